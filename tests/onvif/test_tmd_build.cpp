// The device IO request bodies: the exact text of each writer, optional elements by their
// presence bits, the serial port's values inside the element that names the port, StopBit with
// one decimal whatever the locale, escaped values, well-formed documents, and records the
// writers refuse.
#include "onvif_build_tmd.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "golden_body.h"
#include "locale_fixture.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_req_types.h"
#include "onvif_test_util.h"

namespace tmd_build {

// A list of digital inputs that lives as long as the test binary: rows copy the request,
// which only points at it.
ONVIF_DigitalInput* inputs()
{
    // Static storage starts zeroed, so in[1].IdleStateFlag is 0 and in[2].next is null, which ends
    // the list. rows() runs more than once, and each call writes the same values again, so rows
    // built earlier still see the same list.
    static ONVIF_DigitalInput in[3];
    strcpy(in[0].token, "DI_0");
    in[0].IdleStateFlag = 1;
    in[0].IdleState = ONVIF_DigitalIdleState_open;
    // The ampersand makes this token need escaping inside an attribute: DI&1 is expected as
    // DI&amp;1.
    strcpy(in[1].token, "DI&1");
    in[1].IdleState = ONVIF_DigitalIdleState_open;      // not written without its bit
    strcpy(in[2].token, "DI_2");
    in[2].IdleStateFlag = 1;
    in[2].IdleState = ONVIF_DigitalIdleState_closed;
    in[0].next = &in[1];
    in[1].next = &in[2];
    return &in[0];
}

// Builds the request shared by the serial port rows; only StopBit varies, so a difference between
// their bodies comes from the stop bit or from what the caller sets afterwards.
tmd_SetSerialPortConfiguration_REQ serial_port(float stop_bit)
{
    // Value initialisation leaves ForcePersistance at 0, which serial_body() expects as "false"
    // unless the caller sets it.
    tmd_SetSerialPortConfiguration_REQ r{};
    strcpy(r.SerialPortConfiguration.token, "SP1");
    r.SerialPortConfiguration.type = ONVIF_SerialPortType_RS485HalfDuplex;
    r.SerialPortConfiguration.BaudRate = 115200;
    r.SerialPortConfiguration.ParityBit = ONVIF_ParityBit_Even;
    r.SerialPortConfiguration.CharacterLength = 8;
    r.SerialPortConfiguration.StopBit = stop_bit;
    return r;
}

// Expected body for serial_port(). The stop bit and the persist flag come in as ready text, so the
// expectation does no number formatting of its own and cannot shift with the locale along with the
// writer.
std::string serial_body(const char* stop, const char* persist)
{
    // The line break after each of the four inner elements is part of the exact text. BaudRate,
    // ParityBit, CharacterLength and StopBit have to stay inside the element that carries the
    // token, with ForcePersistance after it.
    return std::string("<tmd:SetSerialPortConfiguration><tmd:SerialPortConfiguration token=\"SP1\" "
                       "type=\"RS485HalfDuplex\"><tmd:BaudRate>115200</tmd:BaudRate>\r\n"
                       "<tmd:ParityBit>Even</tmd:ParityBit>\r\n<tmd:CharacterLength>8</tmd:CharacterLength>\r\n"
                       "<tmd:StopBit>") + stop + "</tmd:StopBit>\r\n</tmd:SerialPortConfiguration>"
                       "<tmd:ForcePersistance>" + persist + "</tmd:ForcePersistance></tmd:SetSerialPortConfiguration>";
}

// Each row pairs a name and a bound writer call with the body expected from it. Since the request
// is copied into the row, a local record can be changed and used again for the next one. The exact
// text, well-formedness and locale tests all take their cases from here, so a new row is covered
// by all three.
std::vector<GoldenRow> rows()
{
    std::vector<GoldenRow> r;

    tmd_GetRelayOutputOptions_REQ ro{};
    // The token is filled while its flag stays 0, so a writer that went by the text instead of the
    // flag would put it out and fail the row.
    strcpy(ro.RelayOutputToken, "never-written");
    r.push_back({"GetRelayOutputOptions without its token", writer(ro, build_tmd_GetRelayOutputOptions_xml),
                 "<tmd:GetRelayOutputOptions></tmd:GetRelayOutputOptions>"});
    ro.RelayOutputTokenFlag = 1;
    strcpy(ro.RelayOutputToken, "R<1>");
    r.push_back({"GetRelayOutputOptions with an escaped token", writer(ro, build_tmd_GetRelayOutputOptions_xml),
                 "<tmd:GetRelayOutputOptions><tmd:RelayOutputToken>R&lt;1&gt;</tmd:RelayOutputToken>"
                 "</tmd:GetRelayOutputOptions>"});

    tmd_SetRelayOutputSettings_REQ rs{};
    strcpy(rs.RelayOutput.token, "0");
    // RelayOutput is written in the tmd namespace but Properties and its children in tt, so the
    // prefix changes one level down.
    rs.RelayOutput.Properties.Mode = ONVIF_RelayMode_Bistable;
    // The delay is a number of seconds that goes out as an XML duration: 20 becomes PT20S.
    rs.RelayOutput.Properties.DelayTime = 20;
    rs.RelayOutput.Properties.IdleState = ONVIF_RelayIdleState_open;
    r.push_back({"SetRelayOutputSettings", writer(rs, build_tmd_SetRelayOutputSettings_xml),
                 "<tmd:SetRelayOutputSettings><tmd:RelayOutput token=\"0\"><tt:Properties><tt:Mode>Bistable</tt:Mode>"
                 "<tt:DelayTime>PT20S</tt:DelayTime><tt:IdleState>open</tt:IdleState></tt:Properties>"
                 "</tmd:RelayOutput></tmd:SetRelayOutputSettings>"});
    // A raw double quote would end the attribute early. The writer is expected to escape the
    // apostrophe too, although XML would allow it between double quotes.
    strcpy(rs.RelayOutput.token, "a\"b'c");
    rs.RelayOutput.Properties.Mode = ONVIF_RelayMode_Monostable;
    // A zero delay is a value like others: the element is still written, as PT0S, and not dropped.
    rs.RelayOutput.Properties.DelayTime = 0;
    rs.RelayOutput.Properties.IdleState = ONVIF_RelayIdleState_closed;
    r.push_back({"SetRelayOutputSettings quotes in the token attribute", writer(rs, build_tmd_SetRelayOutputSettings_xml),
                 "<tmd:SetRelayOutputSettings><tmd:RelayOutput token=\"a&quot;b&apos;c\"><tt:Properties>"
                 "<tt:Mode>Monostable</tt:Mode><tt:DelayTime>PT0S</tt:DelayTime><tt:IdleState>closed</tt:IdleState>"
                 "</tt:Properties></tmd:RelayOutput></tmd:SetRelayOutputSettings>"});

    tmd_GetDigitalInputConfigurationOptions_REQ dio{};
    r.push_back({"GetDigitalInputConfigurationOptions without its token",
                 writer(dio, build_tmd_GetDigitalInputConfigurationOptions_xml),
                 "<tmd:GetDigitalInputConfigurationOptions></tmd:GetDigitalInputConfigurationOptions>"});
    dio.TokenFlag = 1;
    strcpy(dio.Token, "DI_0");
    r.push_back({"GetDigitalInputConfigurationOptions with its token",
                 writer(dio, build_tmd_GetDigitalInputConfigurationOptions_xml),
                 "<tmd:GetDigitalInputConfigurationOptions><tmd:Token>DI_0</tmd:Token>"
                 "</tmd:GetDigitalInputConfigurationOptions>"});

    // A null list gives an empty operation element and counts as a good request, unlike the null
    // request in RefusedRecords.
    tmd_SetDigitalInputConfigurations_REQ di{};
    r.push_back({"SetDigitalInputConfigurations empty", writer(di, build_tmd_SetDigitalInputConfigurations_xml),
                 "<tmd:SetDigitalInputConfigurations></tmd:SetDigitalInputConfigurations>"});
    // The list is written in its link order, one self-closed element for each input, and the
    // middle one has no IdleState attribute because its flag is 0.
    di.DigitalInputs = inputs();
    r.push_back({"SetDigitalInputConfigurations three inputs, one without IdleState",
                 writer(di, build_tmd_SetDigitalInputConfigurations_xml),
                 "<tmd:SetDigitalInputConfigurations><tmd:DigitalInputs token=\"DI_0\" IdleState=\"open\" />"
                 "<tmd:DigitalInputs token=\"DI&amp;1\" />"
                 "<tmd:DigitalInputs token=\"DI_2\" IdleState=\"closed\" /></tmd:SetDigitalInputConfigurations>"});

    r.push_back({"SetSerialPortConfiguration StopBit 1.5", writer(serial_port(1.5f), build_tmd_SetSerialPortConfiguration_xml),
                 serial_body("1.5", "false")});
    tmd_SetSerialPortConfiguration_REQ sp = serial_port(2.0f);
    // This flag belongs to the request and not to the port's configuration, so it changes only the
    // element that follows SerialPortConfiguration.
    sp.ForcePersistance = 1;
    r.push_back({"SetSerialPortConfiguration StopBit 2 persisted", writer(sp, build_tmd_SetSerialPortConfiguration_xml),
                 serial_body("2.0", "true")});
    r.push_back({"SetSerialPortConfiguration StopBit 1.04 rounds to 1.0",
                 writer(serial_port(1.04f), build_tmd_SetSerialPortConfiguration_xml), serial_body("1.0", "false")});

    tmd_SendReceiveSerialCommand_REQ cmd{};
    // The token has no presence flag here, so it is expected even when nothing else is set.
    strcpy(cmd.Token, "SP1");
    r.push_back({"SendReceiveSerialCommand with nothing optional", writer(cmd, build_tmd_SendReceiveSerialCommand_xml),
                 "<tmd:SendReceiveSerialCommand><tmd:Token>SP1</tmd:Token></tmd:SendReceiveSerialCommand>"});
    // The request holds only a pointer to the data, so the text must be static: the row is run
    // after this function has returned.
    static char text[] = "PING <1> & \"2\"";
    cmd.SerialData.SerialDataFlag = 1;
    cmd.SerialData.form = ONVIF_SERIAL_DATA_STRING;
    cmd.SerialData.data = text;
    cmd.SerialData.TimeOutFlag = 1;
    // Above the signed 32-bit limit of 2147483647: printed as a signed int it would come out as
    // PT-294967296S.
    cmd.SerialData.TimeOut = 4000000000u;
    cmd.SerialData.DataLengthFlag = 1;
    // The text has 14 characters, yet 16 is expected in the body: DataLength is written as given
    // and not worked out from the data.
    cmd.SerialData.DataLength = 16;
    cmd.SerialData.DelimiterFlag = 1;
    // An XML parser turns a raw CR LF into a single LF, so the CR has to travel as &#13; to reach
    // the far side. The LF can stay as it is.
    strcpy(cmd.SerialData.Delimiter, "\r\n");
    r.push_back({"SendReceiveSerialCommand String and every option", writer(cmd, build_tmd_SendReceiveSerialCommand_xml),
                 "<tmd:SendReceiveSerialCommand><tmd:Token>SP1</tmd:Token><tmd:SerialData>"
                 "<tmd:String>PING &lt;1&gt; &amp; &quot;2&quot;</tmd:String></tmd:SerialData>"
                 "<tmd:TimeOut>PT4000000000S</tmd:TimeOut><tmd:DataLength>16</tmd:DataLength>"
                 "<tmd:Delimiter>&#13;\n</tmd:Delimiter></tmd:SendReceiveSerialCommand>"});
    static char b64[] = "AQID";
    // Clears the TimeOut, DataLength and Delimiter flags of the row before, which would otherwise
    // add their elements here. Token lies outside SerialData and keeps "SP1".
    cmd.SerialData = ONVIF_SerialData{};
    cmd.SerialData.SerialDataFlag = 1;
    cmd.SerialData.form = ONVIF_SERIAL_DATA_BINARY;
    // Binary data reaches the writer already in base64 and goes out unchanged; the writer does no
    // encoding of its own.
    cmd.SerialData.data = b64;
    r.push_back({"SendReceiveSerialCommand Binary only", writer(cmd, build_tmd_SendReceiveSerialCommand_xml),
                 "<tmd:SendReceiveSerialCommand><tmd:Token>SP1</tmd:Token><tmd:SerialData><tmd:Binary>AQID</tmd:Binary>"
                 "</tmd:SerialData></tmd:SendReceiveSerialCommand>"});
    return r;
}

class TmdBodies : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TmdBodies, ExactTextOrNothing)
{
    expect_whole_or_nothing(GetParam());
}

// Every row becomes a test of its own, so one wrong body does not keep the others from being
// checked.
INSTANTIATE_TEST_SUITE_P(Rows, TmdBodies, ::testing::ValuesIn(rows()), golden_name);

TEST(TmdBodiesDoc, WellFormed)
{
    // The bodies use the tmd and tt prefixes without declaring them, and a document may have only
    // one root. The wrapper supplies both, so that xmllint judges the bodies themselves.
    std::string doc = "<r xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\" "
                      "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" + all_bodies(rows()) + "</r>";
    EXPECT_EQ("", xmllint(doc));
}

TEST(TmdBodiesDoc, SameTextUnderAnotherLocale)
{
    // The locale must be in force before the writers run: a stop bit printed through it would read
    // "1,5". If it cannot be set the test stops, since a pass would then prove nothing.
    CommaLocale loc;
    ASSERT_TRUE(loc.ok());
    expect_rows_text(rows());
}

TEST(TmdBodiesDoc, RefusedRecords)
{
    char buf[512];
    // A null request gives an error code here, not an empty body.
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tmd_GetRelayOutputOptions_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tmd_SetRelayOutputSettings_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tmd_SetDigitalInputConfigurations_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tmd_SetSerialPortConfiguration_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tmd_SendReceiveSerialCommand_xml(buf, sizeof(buf), nullptr, nullptr));

    // "PT-1S" is no duration.
    tmd_SetRelayOutputSettings_REQ rs{};
    rs.RelayOutput.Properties.DelayTime = -1;
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tmd_SetRelayOutputSettings_xml(buf, sizeof(buf), nullptr, &rs));
    // A control character cannot go out in XML, escaped or not.
    tmd_SendReceiveSerialCommand_REQ cmd{};
    static char bell[] = "ring\x07";
    cmd.SerialData.SerialDataFlag = 1;
    cmd.SerialData.form = ONVIF_SERIAL_DATA_STRING;
    cmd.SerialData.data = bell;
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tmd_SendReceiveSerialCommand_xml(buf, sizeof(buf), nullptr, &cmd));
    // SerialData announced without a buffer writes an empty String rather than reading NULL.
    cmd.SerialData.data = nullptr;
    // Token is empty as well and still appears as an empty element, since nothing marks it as
    // optional.
    EXPECT_EQ("<tmd:SendReceiveSerialCommand><tmd:Token></tmd:Token><tmd:SerialData><tmd:String></tmd:String>"
              "</tmd:SerialData></tmd:SendReceiveSerialCommand>",
              run(writer(cmd, build_tmd_SendReceiveSerialCommand_xml)));
}

// Every device IO operation as the transport writes it, and a serial command too large for the
// request buffer refused whole.
TEST(TmdBodiesDoc, EnvelopesAndRequestTooLarge)
{
    // The device record has to start zeroed, because the builder reads it for the envelope and
    // leaves its error code there, which is checked further down.
    ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);

    tmd_GetSerialPortConfiguration_REQ port{};
    strcpy(port.SerialPortToken, "SP&1");
    // A positive result is the length of the text in the buffer; an error comes back as its code
    // in the same value, so the result is checked before it is used as a length.
    int n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tmd_GetSerialPortConfiguration, &dev, &port);
    ASSERT_GT(n, 0) << n;
    std::string doc(buf.data(), (size_t)n);
    EXPECT_NE(std::string::npos, doc.find("<s:Body><tmd:GetSerialPortConfiguration><tmd:SerialPortToken>SP&amp;1"
                                          "</tmd:SerialPortToken></tmd:GetSerialPortConfiguration></s:Body>"))
        << doc;
    EXPECT_NE(std::string::npos, doc.find("xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\""));
    EXPECT_EQ("", xmllint(doc));

    tmd_SetRelayOutputState_REQ state{};
    strcpy(state.RelayOutputToken, "0");
    state.LogicalState = ONVIF_RelayLogicalState_inactive;
    // The relay state operation is sent in the device service's tds namespace, although its
    // operation number belongs to device IO.
    n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tmd_SetRelayOutputState, &dev, &state);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string::npos, std::string(buf.data(), (size_t)n)
                                     .find("<s:Body><tds:SetRelayOutputState><tds:RelayOutputToken>0"
                                           "</tds:RelayOutputToken><tds:LogicalState>inactive</tds:LogicalState>"
                                           "</tds:SetRelayOutputState></s:Body>"));
    // An operation without parameters takes a null request and is written as one self-closed
    // element.
    n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tmd_GetRelayOutputs, &dev, nullptr);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string::npos, std::string(buf.data(), (size_t)n).find("<s:Body><tds:GetRelayOutputs /></s:Body>"));
    // The buffer is used again on each pass, so after the loop it holds the last operation. The
    // check below relies on GetSerialPorts staying at the end of this list.
    for (int op : {ONVIF_OP_tmd_GetServiceCapabilities, ONVIF_OP_tmd_GetDigitalInputs, ONVIF_OP_tmd_GetSerialPorts}) {
        n = onvif_build_soap_req(buf.data(), (int)buf.size(), op, &dev, nullptr);
        ASSERT_GT(n, 0) << op;
    }
    EXPECT_NE(std::string::npos, std::string(buf.data(), (size_t)n).find("<s:Body><tmd:GetSerialPorts /></s:Body>"));

    // 30000 '&' escape to 150000 bytes: far past the buffer; nothing goes out.
    std::string big(30000, '&');
    tmd_SendReceiveSerialCommand_REQ cmd{};
    cmd.SerialData.SerialDataFlag = 1;
    cmd.SerialData.form = ONVIF_SERIAL_DATA_STRING;
    cmd.SerialData.data = &big[0];
    n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tmd_SendReceiveSerialCommand, &dev, &cmd);
    // The failure is reported twice, as the return value and as the code kept in the device, and
    // the latter has to have a readable text.
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, n);
    EXPECT_STREQ("Request too large", onvif_pkt_err_text(dev.err.code));
    // 5000 of them fit, escaped and whole.
    big.assign(5000, '&');
    // The pointer is taken again because assign may move the string's storage.
    cmd.SerialData.data = &big[0];
    n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tmd_SendReceiveSerialCommand, &dev, &cmd);
    // Each ampersand takes five bytes once escaped, so the data alone is 25000 bytes. A longer
    // result shows that nothing was cut off.
    ASSERT_GT(n, 25000);
    EXPECT_EQ("", xmllint(std::string(buf.data(), (size_t)n)));
}

} // namespace tmd_build
