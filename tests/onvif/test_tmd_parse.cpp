// The device IO answers: real cameras' relay answers (the device service's, which share the
// elements), hand-made answers for the rest, the serial data buffer the record owns, options
// bits, caps of every repeat, tokens that do not fit, and cut answers read without harm.
#include "onvif_parse_tmd.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "locale_fixture.h"
#include "onvif_device.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"
#include "onvif_test_util.h"

namespace tmd_parse {

// Puts a hand-made body into a SOAP envelope that declares tt and tmd, so that the test bodies can
// use both prefixes without declaring them.
std::string env(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"",
                         body);
}

std::string own(const char* name)
{
    std::string t = read_own_fixture(std::string("deviceio/") + name);
    // An ASSERT cannot be used in a function that returns a value. A missing fixture is recorded
    // by name here, and the caller goes on with empty text.
    EXPECT_FALSE(t.empty()) << name;
    return t;
}

// Every operation of the three services can be sent and its answer read (or accepted on its
// element), so none fails as "Not implemented".
TEST(TmdParse, EveryOperationIsBuilt)
{
    // The three loops walk the operation numbers from the first to the last of each service, so
    // they need those numbers to be contiguous. An operation added inside a range is picked up
    // without a change here.
    std::vector<int> ops;
    for (int op = ONVIF_OP_tmd_GetServiceCapabilities; op <= ONVIF_OP_tmd_SendReceiveSerialCommand; op++)
        ops.push_back(op);
    for (int op = ONVIF_OP_tth_GetServiceCapabilities; op <= ONVIF_OP_tth_GetRadiometryConfigurationOptions; op++)
        ops.push_back(op);
    for (int op = ONVIF_OP_tpv_GetServiceCapabilities; op <= ONVIF_OP_tpv_GetUsage; op++)
        ops.push_back(op);
    // Guards the ranges: when an operation is added to one of the services or moved out of its
    // range, this count stops the test until it is brought up to date.
    ASSERT_EQ(29u, ops.size());
    for (int op : ops) {
        EXPECT_EQ(1, onvif_pkt_has_writer(op)) << op;
        // An operation needs one of two ways to have its answer read: a parser that fills a
        // record, or a mere check that the response element is there.
        EXPECT_TRUE(onvif_rly_presence_only(op) || onvif_rly_has_parser(op)) << op;
    }
}

TEST(TmdParse, RelayOutputsOfRealCameras)
{
    // One recorded answer and what its first relay should hold. The later relays are only counted,
    // as with the eleven of device-3.
    struct Row
    {
        const char* file;
        // When this is 0 the remaining columns are placeholders, because the checks on the first
        // relay are skipped.
        int count;
        const char* first_token;
        ONVIF_RelayMode mode;
        XSDDuration delay;
        ONVIF_RelayIdleState idle;
    } rows[] = {
        {"2bad/device-1/device.GetRelayOutputs.xml", 0, "", ONVIF_RelayMode_Monostable, 0, ONVIF_RelayIdleState_closed},
        {"2bad/device-2/device.GetRelayOutputs.xml", 1, "0", ONVIF_RelayMode_Monostable, 20, ONVIF_RelayIdleState_closed},
        {"2bad/device-3/device.GetRelayOutputs.xml", 11, "{00000000-0000-4000-8000-000000000011}",
         ONVIF_RelayMode_Monostable, 5, ONVIF_RelayIdleState_closed},
        {"2bad/device-4/device.GetRelayOutputs.xml", 0, "", ONVIF_RelayMode_Monostable, 0, ONVIF_RelayIdleState_closed},
        {"onvif-nvt/family-a/core/GetRelayOutputs.Response.xml", 0, "", ONVIF_RelayMode_Monostable, 0,
         ONVIF_RelayIdleState_closed},
        {"onvif-nvt/family-c/core/GetRelayOutputs.Response.xml", 0, "", ONVIF_RelayMode_Monostable, 0,
         ONVIF_RelayIdleState_closed},
        {"onvif-nvt/family-d/core/GetRelayOutputs.Response.xml", 1, "PCP2##0", ONVIF_RelayMode_Monostable, 0,
         ONVIF_RelayIdleState_open},
        {"onvif-nvt/family-e/core/GetRelayOutputs.Response.xml", 0, "", ONVIF_RelayMode_Monostable, 0,
         ONVIF_RelayIdleState_closed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        std::string text = read_fixture(r.file);
        ASSERT_FALSE(text.empty());
        tmd_GetRelayOutputs_RES res;
        // For the answers without relays a head left alone would send count() to address 1.
        res.RelayOutputs = (ONVIF_RelayOutput*)0x1;    // the dispatcher clears the head first
        // An answer that lists no relays is still a success: the result is 1 and the list is
        // empty.
        ASSERT_EQ(1, dispatch(text, ONVIF_OP_tmd_GetRelayOutputs, &res));
        EXPECT_EQ(r.count, count(res.RelayOutputs));
        if (r.count > 0) {
            EXPECT_STREQ(r.first_token, res.RelayOutputs->token);
            EXPECT_EQ(r.mode, res.RelayOutputs->Properties.Mode);
            EXPECT_EQ(r.delay, res.RelayOutputs->Properties.DelayTime);
            EXPECT_EQ(r.idle, res.RelayOutputs->Properties.IdleState);
        }
        // The list belongs to the caller once the answer has been read, so each pass frees its
        // own.
        onvif_free_RelayOutputs(&res.RelayOutputs);
    }
    // The device service's answers to the setters are accepted as device IO's.
    EXPECT_EQ(1, dispatch(read_fixture("2bad/device-2/device.SetRelayOutputSettings.xml"),
                          ONVIF_OP_tmd_SetRelayOutputSettings, (void*)nullptr));
    // These setters return no values, so there is no record to fill and a null pointer is passed
    // for it.
    EXPECT_EQ(1, dispatch(read_fixture("2bad/device-2/device.SetRelayOutputState.xml"),
                          ONVIF_OP_tmd_SetRelayOutputState, (void*)nullptr));
    // The answer to one setter must not pass for the other's: acceptance depends on the name of
    // the response element, not just on a body being there.
    EXPECT_EQ(0, dispatch(read_fixture("2bad/device-2/device.SetRelayOutputState.xml"),
                          ONVIF_OP_tmd_SetRelayOutputSettings, (void*)nullptr));
}

TEST(TmdParse, ServiceCapabilities)
{
    tmd_GetServiceCapabilities_RES res;
    // The fill makes stale bytes visible: a field that the reader neither sets nor clears would
    // show 0xA5 and not a plausible 0.
    memset(&res, 0xA5, sizeof(res));
    ASSERT_EQ(1, dispatch(own("deviceio.GetServiceCapabilities.xml"), ONVIF_OP_tmd_GetServiceCapabilities, &res));
    const ONVIF_DeviceIOCapabilities& c = res.Capabilities;
    EXPECT_EQ(1u, c.Supported);
    EXPECT_EQ(2, c.VideoSources);
    // Flag 1 with value 0 means that the camera stated it has no video outputs, which differs from
    // leaving the attribute out.
    EXPECT_EQ(1u, c.VideoOutputsFlag);
    EXPECT_EQ(0, c.VideoOutputs);
    EXPECT_EQ(2, c.RelayOutputs);
    EXPECT_EQ(1, c.SerialPorts);
    EXPECT_EQ(1u, c.DigitalInputOptionsFlag);
    EXPECT_EQ(1u, c.DigitalInputOptions);
    // Comes back as 0 and not as the fill pattern, so the record is cleared as part of reading the
    // answer.
    EXPECT_EQ(0, c.XAddr.port);

    // The record is deliberately not initialised. Reading Supported afterwards is only valid
    // because a failed answer leaves the record cleared too.
    tmd_GetServiceCapabilities_RES none;
    EXPECT_EQ(0, dispatch(env("<tmd:GetServiceCapabilitiesResponse/>"), ONVIF_OP_tmd_GetServiceCapabilities, &none));
    EXPECT_EQ(0u, none.Capabilities.Supported);
}

TEST(TmdParse, RelayOutputOptionModes)
{
    tmd_GetRelayOutputOptions_RES res{};
    ASSERT_EQ(1, dispatch(own("deviceio.GetRelayOutputOptions.xml"), ONVIF_OP_tmd_GetRelayOutputOptions, &res));
    // The count has to stop the test when it is wrong, because the lines below follow the list to
    // its second item.
    ASSERT_EQ(2, count(res.RelayOutputOptions));
    const ONVIF_RelayOutputOptions* a = res.RelayOutputOptions;
    EXPECT_STREQ("RelayOutput_1", a->token);
    EXPECT_EQ(1u, a->BistableFlag) << "Monostable and Bistable set bits 0 and 1";
    EXPECT_EQ(1u, a->MonostableFlag);
    EXPECT_EQ(1u, a->DelayTimesFlag);
    EXPECT_STREQ("1 120", a->DelayTimes);
    // Discrete is present and false here: the flag tells whether the element came, the value what
    // it said.
    EXPECT_EQ(1u, a->DiscreteFlag);
    EXPECT_EQ(0, a->Discrete);
    const ONVIF_RelayOutputOptions* b = a->next;
    EXPECT_EQ(1u, b->BistableFlag);
    // The second item has Bistable alone, which shows that the mode bits are kept for each item
    // and do not carry over from the first.
    EXPECT_EQ(0u, b->MonostableFlag);
    EXPECT_EQ(1, b->Discrete);
    onvif_free_RelayOutputOptions(&res.RelayOutputOptions);

    // Each case puts its elements inside one options item and states the four flags it should
    // give, one digit for each.
    struct Row
    {
        const char* what;
        std::string inner;
        const char* want;       // Bistable Monostable DelayTimes Discrete
    } rows[] = {
        {"modes end at one without text", "<tmd:Mode>Monostable</tmd:Mode><tmd:Mode/><tmd:Mode>Bistable</tmd:Mode>",
         "0100"},
        {"case ignored, unknown modes skipped", "<tmd:Mode>BISTABLE</tmd:Mode><tmd:Mode>Pulse</tmd:Mode>", "1000"},
        {"empty DelayTimes and Discrete", "<tmd:DelayTimes/><tmd:Discrete></tmd:Discrete>", "0000"},
        {"DelayTimes longer than its field", "<tmd:DelayTimes>" + std::string(150, '1') + "</tmd:DelayTimes>",
         "0000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tmd_GetRelayOutputOptions_RES one{};
        // In the first case Monostable is taken and the empty Mode ends the run, so the Bistable
        // after it is never reached, giving "0100". An unknown word such as Pulse does not end
        // anything; it just sets no bit. The 150 digit DelayTimes is dropped whole and not
        // shortened, since a cut list of times would be a wrong one.
        ASSERT_EQ(1, dispatch(env("<tmd:GetRelayOutputOptionsResponse><tmd:RelayOutputOptions token=\"R\">" + r.inner +
                                  "</tmd:RelayOutputOptions></tmd:GetRelayOutputOptionsResponse>"),
                              ONVIF_OP_tmd_GetRelayOutputOptions, &one));
        ASSERT_EQ(1, count(one.RelayOutputOptions));
        const ONVIF_RelayOutputOptions* o = one.RelayOutputOptions;
        std::string got;
        // The casts give the braced list a single element type. The order has to match the digits
        // in want.
        for (uint32_t f : {(uint32_t)o->BistableFlag, (uint32_t)o->MonostableFlag, (uint32_t)o->DelayTimesFlag,
                           (uint32_t)o->DiscreteFlag})
            got += f ? '1' : '0';
        EXPECT_EQ(r.want, got);
        // Holds for every row above because none has a DelayTimes that can be kept. A row with a
        // usable one would need its own expectation here.
        EXPECT_STREQ("", o->DelayTimes);
        onvif_free_RelayOutputOptions(&one.RelayOutputOptions);
    }
}

TEST(TmdParse, DigitalInputsAndTheirOptions)
{
    tmd_GetDigitalInputs_RES in{};
    ASSERT_EQ(1, dispatch(own("deviceio.GetDigitalInputs.xml"), ONVIF_OP_tmd_GetDigitalInputs, &in));
    // The second item is read through next below, so a wrong count must stop the test first.
    ASSERT_EQ(2, count(in.DigitalInputs));
    EXPECT_STREQ("DigitalInput_1", in.DigitalInputs->token);
    EXPECT_EQ(1u, in.DigitalInputs->IdleStateFlag);
    EXPECT_EQ(ONVIF_DigitalIdleState_closed, in.DigitalInputs->IdleState);
    EXPECT_STREQ("DigitalInput_2", in.DigitalInputs->next->token);
    // The second input came without an idle state, so only the flag is checked; the value means
    // nothing when the flag is 0.
    EXPECT_EQ(0u, in.DigitalInputs->next->IdleStateFlag);
    onvif_free_DigitalInputs(&in.DigitalInputs);

    // The last two columns are the bits expected for the idle states the camera offers.
    struct Row
    {
        const char* what;
        std::string answer;
        unsigned closed, open;
    } rows[] = {
        {"both", own("deviceio.GetDigitalInputConfigurationOptions.xml"), 1, 1},
        {"open only, any case",
         env("<tmd:GetDigitalInputConfigurationOptionsResponse><tmd:DigitalInputOptions><tmd:IdleState>OPEN"
             "</tmd:IdleState></tmd:DigitalInputOptions></tmd:GetDigitalInputConfigurationOptionsResponse>"),
         0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tmd_GetDigitalInputConfigurationOptions_RES res;
        // With all bits set beforehand, the 0 expected for closed in the second row can only come
        // from the reader clearing it.
        memset(&res, 0xFF, sizeof(res));
        ASSERT_EQ(1, dispatch(r.answer, ONVIF_OP_tmd_GetDigitalInputConfigurationOptions, &res));
        EXPECT_EQ(r.closed, res.closed);
        EXPECT_EQ(r.open, res.open);
    }
    // A response element without options inside is a failure, and not an input that allows neither
    // state.
    tmd_GetDigitalInputConfigurationOptions_RES none;
    EXPECT_EQ(0, dispatch(env("<tmd:GetDigitalInputConfigurationOptionsResponse/>"),
                          ONVIF_OP_tmd_GetDigitalInputConfigurationOptions, &none));
}

TEST(TmdParse, SerialPortsTheirSettingsAndOptions)
{
    tmd_GetSerialPorts_RES ports{};
    ASSERT_EQ(1, dispatch(own("deviceio.GetSerialPorts.xml"), ONVIF_OP_tmd_GetSerialPorts, &ports));
    ASSERT_EQ(2, count(ports.SerialPorts));
    EXPECT_STREQ("SerialPort_2", ports.SerialPorts->next->token);
    onvif_free_SerialPorts(&ports.SerialPorts);

    // The comma locale must not turn "1.5" into 1.
    CommaLocale loc;
    ASSERT_TRUE(loc.ok());
    tmd_GetSerialPortConfiguration_RES cfg;
    // The locale object lives to the end of the test, so the StopBitList values further down are
    // read under the comma locale as well.
    memset(&cfg, 0xA5, sizeof(cfg));
    ASSERT_EQ(1, dispatch(own("deviceio.GetSerialPortConfiguration.xml"), ONVIF_OP_tmd_GetSerialPortConfiguration, &cfg));
    const ONVIF_SerialPortConfiguration& c = cfg.SerialPortConfiguration;
    EXPECT_STREQ("SerialPort_1", c.token);
    EXPECT_EQ(ONVIF_SerialPortType_RS485HalfDuplex, c.type);
    EXPECT_EQ(9600, c.BaudRate);
    EXPECT_EQ(ONVIF_ParityBit_Odd, c.ParityBit);
    EXPECT_EQ(7, c.CharacterLength);
    EXPECT_FLOAT_EQ(1.5f, c.StopBit);

    tmd_GetSerialPortConfigurationOptions_RES opt;
    memset(&opt, 0xA5, sizeof(opt));
    ASSERT_EQ(1, dispatch(own("deviceio.GetSerialPortConfigurationOptions.xml"),
                          ONVIF_OP_tmd_GetSerialPortConfigurationOptions, &opt));
    const ONVIF_SerialPortConfigurationOptions& o = opt.SerialPortOptions;
    EXPECT_STREQ("SerialPort_1", o.token);
    // Each list has its own count, which is checked before an item is read, as only the items
    // below it were filled from the answer.
    ASSERT_EQ(3u, o.BaudRateList.count);
    EXPECT_EQ(115200, o.BaudRateList.items[2]);
    ASSERT_EQ(3u, o.ParityBitList.count);
    // The items keep the order of the answer: None first and Odd third.
    EXPECT_EQ(ONVIF_ParityBit_None, o.ParityBitList.items[0]);
    EXPECT_EQ(ONVIF_ParityBit_Odd, o.ParityBitList.items[2]);
    ASSERT_EQ(2u, o.CharacterLengthList.count);
    EXPECT_EQ(8, o.CharacterLengthList.items[1]);
    ASSERT_EQ(3u, o.StopBitList.count);
    EXPECT_FLOAT_EQ(1.5f, o.StopBitList.items[1]);

    // Twelve parities keep ten; the run ends at one without text.
    std::string items;
    // Two more than the list can hold, to show that the surplus is dropped and nothing is written
    // past the end.
    for (int i = 0; i < 12; i++)
        items += "<tmd:Items>Mark</tmd:Items>";
    tmd_GetSerialPortConfigurationOptions_RES many{};
    // The baud rates use the tt prefix and the parities tmd, and both are accepted. Of 1200, an
    // empty item and 2400 only the first is kept, so the count is 1.
    ASSERT_EQ(1, dispatch(env("<tmd:GetSerialPortConfigurationOptionsResponse><tmd:SerialPortOptions token=\"S\">"
                              "<tmd:ParityBitList>" + items + "</tmd:ParityBitList><tmd:BaudRateList><tt:Items>1200"
                              "</tt:Items><tt:Items/><tt:Items>2400</tt:Items></tmd:BaudRateList>"
                              "</tmd:SerialPortOptions></tmd:GetSerialPortConfigurationOptionsResponse>"),
                          ONVIF_OP_tmd_GetSerialPortConfigurationOptions, &many));
    // Too many items are no failure: the answer is still read and the last slot, index 9, holds a
    // proper value.
    EXPECT_EQ(10u, many.SerialPortOptions.ParityBitList.count);
    EXPECT_EQ(ONVIF_ParityBit_Mark, many.SerialPortOptions.ParityBitList.items[9]);
    EXPECT_EQ(1u, many.SerialPortOptions.BaudRateList.count);

    // No configuration in the answer: a failure, and cleared, not stale.
    memset(&cfg, 0xA5, sizeof(cfg));
    ASSERT_EQ(0, dispatch(env("<tmd:GetSerialPortConfigurationResponse/>"), ONVIF_OP_tmd_GetSerialPortConfiguration, &cfg));
    EXPECT_STREQ("", cfg.SerialPortConfiguration.token);
    EXPECT_EQ(0, cfg.SerialPortConfiguration.BaudRate);
}

// A token that does not fit would name another relay, input or port: the item fails and the
// whole list goes back freed (ASan sees the items).
TEST(TmdParse, TokensThatDoNotFit)
{
    // ONVIF_TOKEN_LEN includes the terminating zero, so a token of that many characters is one too
    // long and the next string is the longest that fits.
    std::string longtok(ONVIF_TOKEN_LEN, 'T');
    std::string fits(ONVIF_TOKEN_LEN - 1, 'T');
    tmd_GetDigitalInputs_RES in{};
    // The first input is good and the second is not. The list must come back null, not with "a"
    // alone, or the caller would take a partial list for a complete one.
    EXPECT_EQ(0, dispatch(env("<tmd:GetDigitalInputsResponse><tmd:DigitalInputs token=\"a\"/><tmd:DigitalInputs token=\"" +
                              longtok + "\"/></tmd:GetDigitalInputsResponse>"),
                          ONVIF_OP_tmd_GetDigitalInputs, &in));
    EXPECT_EQ(nullptr, in.DigitalInputs);
    // The other side of the limit: the longest token that fits is accepted and comes back in full.
    ASSERT_EQ(1, dispatch(env("<tmd:GetDigitalInputsResponse><tmd:DigitalInputs token=\"" + fits +
                              "\"/></tmd:GetDigitalInputsResponse>"),
                          ONVIF_OP_tmd_GetDigitalInputs, &in));
    ASSERT_EQ(1, count(in.DigitalInputs));
    EXPECT_EQ(fits, in.DigitalInputs->token);
    onvif_free_DigitalInputs(&in.DigitalInputs);

    tmd_GetSerialPortConfiguration_RES cfg;
    memset(&cfg, 0xA5, sizeof(cfg));
    // The baud rate in this answer is good, yet the check below expects 0: a bad token fails the
    // configuration as a whole and none of its values may remain.
    EXPECT_EQ(0, dispatch(env("<tmd:GetSerialPortConfigurationResponse><tmd:SerialPortConfiguration token=\"" + longtok +
                              "\"><tmd:BaudRate>9600</tmd:BaudRate></tmd:SerialPortConfiguration>"
                              "</tmd:GetSerialPortConfigurationResponse>"),
                          ONVIF_OP_tmd_GetSerialPortConfiguration, &cfg));
    EXPECT_EQ(0, cfg.SerialPortConfiguration.BaudRate);

    tmd_GetRelayOutputs_RES relays{};
    // The relay reader applies the same rule, even when the bad item is the only one.
    EXPECT_EQ(0, dispatch(env("<tmd:GetRelayOutputsResponse><tmd:RelayOutputs token=\"" + longtok +
                              "\"/></tmd:GetRelayOutputsResponse>"),
                          ONVIF_OP_tmd_GetRelayOutputs, &relays));
    EXPECT_EQ(nullptr, relays.RelayOutputs);
}

// Wraps the given elements in the serial command's response; empty text gives a response with
// nothing inside.
std::string serial_answer(const std::string& inner)
{
    return env("<tmd:SendReceiveSerialCommandResponse>" + inner + "</tmd:SendReceiveSerialCommandResponse>");
}

TEST(TmdParse, SerialDataOwnsItsBuffer)
{
    // The cases separate three things: whether SerialData came at all, which form it had, and
    // whether there was any data to hold.
    struct Row
    {
        const char* what;
        std::string inner;
        // Set as soon as the SerialData element is there, even when it is empty, so a set bit does
        // not promise a buffer.
        unsigned bit;
        // 0 in the rows that end up without a buffer, including the one whose String element is
        // present but empty.
        int form;
        const char* data;       // nullptr: no buffer
    } rows[] = {
        {"no SerialData", "", 0, 0, nullptr},
        {"empty SerialData", "<tmd:SerialData/>", 1, 0, nullptr},
        {"empty String", "<tmd:SerialData><tmd:String></tmd:String></tmd:SerialData>", 1, 0, nullptr},
        {"Binary", "<tmd:SerialData><tmd:Binary>AQID</tmd:Binary></tmd:SerialData>", 1, ONVIF_SERIAL_DATA_BINARY, "AQID"},
        {"String escaped", "<tmd:SerialData><tmd:String>a &amp; &lt;b&gt;</tmd:String></tmd:SerialData>", 1,
         ONVIF_SERIAL_DATA_STRING, "a & <b>"},
        {"Binary then String keeps the String",
         "<tmd:SerialData><tmd:Binary>" + std::string(300, 'B') + "</tmd:Binary><tmd:String>OK</tmd:String></tmd:SerialData>",
         1, ONVIF_SERIAL_DATA_STRING, "OK"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tmd_SendReceiveSerialCommand_RES res;
        // The fill leaves a wild value in the data pointer. Reading must clear the record before
        // it looks for an old buffer to free, or it would free this address.
        memset(&res, 0xA5, sizeof(res));
        // In the last row the 300 characters of Binary are read first and then give way to the
        // String, so the buffer of the first has to be released on the way.
        ASSERT_EQ(1, dispatch(serial_answer(r.inner), ONVIF_OP_tmd_SendReceiveSerialCommand, &res));
        EXPECT_EQ(r.bit, res.SerialData.SerialDataFlag);
        EXPECT_EQ(r.form, res.SerialData.form);
        if (r.data)
            EXPECT_STREQ(r.data, res.SerialData.data);
        else
            EXPECT_EQ(nullptr, res.SerialData.data);
        // Runs for the rows without a buffer as well, so freeing has to accept null data. It also
        // resets the pointer, which the next line checks.
        onvif_free_SerialData(&res.SerialData);
        EXPECT_EQ(nullptr, res.SerialData.data);
    }

    // A long text is kept whole, in a buffer of its own size.
    std::string big(20000, 'x');
    tmd_SendReceiveSerialCommand_RES res{};
    ASSERT_EQ(1, dispatch(serial_answer("<tmd:SerialData><tmd:String>" + big + "</tmd:String></tmd:SerialData>"),
                          ONVIF_OP_tmd_SendReceiveSerialCommand, &res));
    EXPECT_EQ(big, res.SerialData.data);
    // A second answer read into a record that still holds data replaces it (the reader frees
    // the old buffer, not the caller).
    Answer again(serial_answer("<tmd:SerialData><tmd:Binary>AA==</tmd:Binary></tmd:SerialData>"),
                 "SendReceiveSerialCommand");
    // The parser needs the response element itself, so the test stops here if it was not found.
    ASSERT_NE(nullptr, again.resp);
    // Called directly because the usual path clears the record first and would lose the only
    // pointer to the 20000 character buffer. This way the parser sees the old data and has to
    // release it.
    ASSERT_EQ(1, onvif_parse_tmd_SendReceiveSerialCommand(again.resp, &res));
    EXPECT_STREQ("AA==", res.SerialData.data);
    onvif_free_SerialData(&res.SerialData);
}

// Stands in for calloc and fails each time, which makes every list or buffer allocation in the
// readers come back empty-handed.
void* no_memory(size_t, size_t)
{
    return nullptr;
}

// With nothing to allocate from, the answer is still read: bit 0, no data.
TEST(TmdParse, SerialDataWithoutMemory)
{
    // The hook is global and stays in place until it is reset below. Between the two calls the
    // results are only stored: an ASSERT there could leave the test early and every later test
    // without memory.
    onvif_set_list_calloc(no_memory);
    tmd_SendReceiveSerialCommand_RES res;
    memset(&res, 0xA5, sizeof(res));
    // The answer holds both forms, so the reader meets a failed allocation twice in a row.
    int rc = dispatch(serial_answer("<tmd:SerialData><tmd:Binary>AQID</tmd:Binary><tmd:String>x</tmd:String>"
                                    "</tmd:SerialData>"),
                      ONVIF_OP_tmd_SendReceiveSerialCommand, &res);
    tmd_GetSerialPorts_RES ports{};
    int rc2 = dispatch(own("deviceio.GetSerialPorts.xml"), ONVIF_OP_tmd_GetSerialPorts, &ports);
    // Null brings back the normal allocator, which the allocations at the end of this test depend
    // on.
    onvif_set_list_calloc(nullptr);
    EXPECT_EQ(1, rc);
    EXPECT_EQ(1u, res.SerialData.SerialDataFlag);
    EXPECT_EQ(nullptr, res.SerialData.data);
    // Running out of memory shortens the list but does not fail the answer, in contrast to a token
    // that does not fit.
    EXPECT_EQ(1, rc2);
    EXPECT_EQ(nullptr, ports.SerialPorts);

    ONVIF_SerialData d{};
    // A size of 0 is refused and leaves no buffer, so data is either null or has room for
    // something.
    EXPECT_EQ(0, onvif_alloc_SerialData(&d, ONVIF_SERIAL_DATA_STRING, 0));
    EXPECT_EQ(nullptr, d.data);
    EXPECT_EQ(1, onvif_alloc_SerialData(&d, ONVIF_SERIAL_DATA_BINARY, 8));
    // New buffers come zero-filled, so text copied in one byte short of the size is already
    // terminated.
    EXPECT_EQ(0, memcmp(d.data, "\0\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(1, onvif_alloc_SerialData(&d, ONVIF_SERIAL_DATA_STRING, 4));   // the first one freed (ASan)
    EXPECT_EQ(ONVIF_SERIAL_DATA_STRING, d.form);
    onvif_free_SerialData(&d);
    // Freeing takes a null record without complaint, so callers need no check of their own.
    onvif_free_SerialData(nullptr);
}

// Every answer cut at every 7th byte goes through every reader of the service without harm
// (ASan and UBSan watch); what a reader kept is freed.
TEST(TmdParse, CutAnswers)
{
    // One full answer for each reader with something to parse. The relay list with eleven items
    // gives cuts that fall in the middle of a longer list.
    std::vector<std::string> answers = {
        own("deviceio.GetServiceCapabilities.xml"), own("deviceio.GetRelayOutputOptions.xml"),
        own("deviceio.GetDigitalInputs.xml"), own("deviceio.GetDigitalInputConfigurationOptions.xml"),
        own("deviceio.GetSerialPorts.xml"), own("deviceio.GetSerialPortConfiguration.xml"),
        own("deviceio.GetSerialPortConfigurationOptions.xml"), own("deviceio.SendReceiveSerialCommand.xml"),
        read_fixture("2bad/device-3/device.GetRelayOutputs.xml")};
    for (const std::string& whole : answers) {
        // Starts with an empty text and moves on by 7 bytes, so the cuts fall at varying places in
        // tags, attributes and values without trying each length.
        for (size_t cut = 0; cut < whole.size(); cut += 7) {
            Answer a(whole.substr(0, cut), "");
            XML_NODE* body = a.root ? xml_node_soap_get(a.root, "Body") : nullptr;
            // A cut that leaves no Body gives the readers nothing to work on, so it only exercises
            // the XML parser.
            if (!body)
                continue;
            // Each cut goes to all the readers and not just to its own, so they also meet answers
            // meant for another operation.
            for (int op = ONVIF_OP_tmd_GetServiceCapabilities; op <= ONVIF_OP_tmd_SendReceiveSerialCommand; op++) {
                union {
                    tmd_GetServiceCapabilities_RES caps;
                    tmd_GetRelayOutputs_RES relays;
                    tmd_GetRelayOutputOptions_RES options;
                    tmd_GetDigitalInputs_RES inputs;
                    tmd_GetSerialPorts_RES ports;
                    tmd_GetSerialPortConfigurationOptions_RES port_options;
                    tmd_SendReceiveSerialCommand_RES serial;
                } res;
                // Zeroed so that a reader that gives up early leaves a null list or buffer, which
                // the free calls below can take.
                memset(&res, 0, sizeof(res));
                // The result is ignored on purpose: a cut answer may be read or refused, and what
                // counts is that memory stays intact.
                onvif_rly_handler(body, op, nullptr, &res);
                // Only the member that belongs to this operation may be freed. The members share
                // storage, so going through another one would take unrelated bytes for a pointer.
                // Operations not named here keep nothing allocated.
                if (op == ONVIF_OP_tmd_GetRelayOutputs)
                    onvif_free_RelayOutputs(&res.relays.RelayOutputs);
                else if (op == ONVIF_OP_tmd_GetRelayOutputOptions)
                    onvif_free_RelayOutputOptions(&res.options.RelayOutputOptions);
                else if (op == ONVIF_OP_tmd_GetDigitalInputs)
                    onvif_free_DigitalInputs(&res.inputs.DigitalInputs);
                else if (op == ONVIF_OP_tmd_GetSerialPorts)
                    onvif_free_SerialPorts(&res.ports.SerialPorts);
                else if (op == ONVIF_OP_tmd_SendReceiveSerialCommand)
                    onvif_free_SerialData(&res.serial.SerialData);
            }
        }
    }
}

} // namespace tmd_parse
