// The thermal and provisioning request bodies: the exact text of each writer, optional
// elements and attributes by their presence bits, floats with six decimals whatever the locale
// (a rounding carry, a small negative), escaped values, well-formed documents, and records the
// writers refuse.
#include "onvif_build_tpv.h"
#include "onvif_build_tth.h"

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

namespace tth_build {

// Builds the shared starting record. It gives the NUC table, the cooler and their inner values
// real contents but leaves their presence bits at 0, so a row that omits those parts shows that
// the bits decide and not the values. The empty braces matter: strcpy fills only the strings, and
// a bit left to chance would change the expected text.
tth_SetConfiguration_REQ thermal()
{
    tth_SetConfiguration_REQ r{};
    strcpy(r.VideoSourceToken, "VS1");
    strcpy(r.Configuration.ColorPalette.token, "pal1");
    strcpy(r.Configuration.ColorPalette.Type, "Rainbow");
    strcpy(r.Configuration.ColorPalette.Name, "Rainbow 1");
    r.Configuration.Polarity = ONVIF_Polarity_BlackHot;
    strcpy(r.Configuration.NUCTable.token, "nuc1");
    strcpy(r.Configuration.NUCTable.Name, "Low range");
    r.Configuration.NUCTable.LowTemperature = -40.0f;
    r.Configuration.NUCTable.HighTemperature = 150.25f;
    r.Configuration.Cooler.Enabled = 1;
    r.Configuration.Cooler.RunTime = 1234.5f;
    return r;
}

// Expected text up to the end of Polarity for the values thermal() sets. It fits only while the
// source token, palette and polarity are unchanged; a row that changes one of them must spell out
// its own opening, as the last SetConfiguration row does.
const char* const kHead =
    "<tth:SetConfiguration><tth:VideoSourceToken>VS1</tth:VideoSourceToken><tth:Configuration>"
    "<tth:ColorPalette token=\"pal1\" Type=\"Rainbow\"><tth:Name>Rainbow 1</tth:Name></tth:ColorPalette>"
    "<tth:Polarity>BlackHot</tth:Polarity>";
const char* const kTail = "</tth:Configuration></tth:SetConfiguration>";

// One record is changed step by step, so each row inherits what earlier rows set, and moving a row
// or a change alters the expected text of those after it. Each optional part is first shown
// absent, then present, with its value already in the record.
std::vector<GoldenRow> rows()
{
    std::vector<GoldenRow> r;

    tth_SetConfiguration_REQ c = thermal();
    // kHead has to become a std::string first, because two plain character pointers cannot be
    // joined with a plus sign.
    r.push_back({"SetConfiguration without NUC table and cooler", writer(c, build_tth_SetConfiguration_xml),
                 std::string(kHead) + kTail});
    // Only the table's own bit is set. LowTemperature holds -40 and HighTemperature 150.25
    // already, yet neither attribute may appear until its own bit is set too.
    c.Configuration.NUCTableFlag = 1;
    r.push_back({"SetConfiguration NUC table without bits", writer(c, build_tth_SetConfiguration_xml),
                 std::string(kHead) + "<tth:NUCTable token=\"nuc1\"><tth:Name>Low range</tth:Name></tth:NUCTable>" +
                     kTail});
    c.Configuration.NUCTable.LowTemperatureFlag = 1;
    c.Configuration.NUCTable.HighTemperatureFlag = 1;
    // The cooler appears with Enabled alone. RunTime is 1234.5 since thermal(), but its bit is
    // still clear, so no RunTime element is expected.
    c.Configuration.CoolerFlag = 1;
    r.push_back({"SetConfiguration NUC temperatures and cooler without RunTime", writer(c, build_tth_SetConfiguration_xml),
                 std::string(kHead) + "<tth:NUCTable token=\"nuc1\" LowTemperature=\"-40.000000\" "
                                      "HighTemperature=\"150.250000\"><tth:Name>Low range</tth:Name></tth:NUCTable>"
                                      "<tth:Cooler><tth:Enabled>true</tth:Enabled></tth:Cooler>" + kTail});
    // The two temperature bits stay set from the previous row. The table's own bit overrules them,
    // so the whole NUCTable element disappears.
    c.Configuration.NUCTableFlag = 0;
    c.Configuration.Cooler.RunTimeFlag = 1;
    // Enabled has no presence bit in these rows: with the cooler present, 0 is written as false
    // and not left out.
    c.Configuration.Cooler.Enabled = 0;
    c.Configuration.Polarity = ONVIF_Polarity_WhiteHot;
    // The name goes out as element text and the type as an attribute value, so the two strings
    // cover both places: angle brackets and an ampersand in text, and a double quote that would
    // otherwise end the attribute early.
    strcpy(c.Configuration.ColorPalette.Name, "<hot & cold>");
    strcpy(c.Configuration.ColorPalette.Type, "a\"b");
    r.push_back({"SetConfiguration cooler RunTime and escaped palette", writer(c, build_tth_SetConfiguration_xml),
                 "<tth:SetConfiguration><tth:VideoSourceToken>VS1</tth:VideoSourceToken><tth:Configuration>"
                 "<tth:ColorPalette token=\"pal1\" Type=\"a&quot;b\"><tth:Name>&lt;hot &amp; cold&gt;</tth:Name>"
                 "</tth:ColorPalette><tth:Polarity>WhiteHot</tth:Polarity><tth:Cooler><tth:Enabled>false</tth:Enabled>"
                 "<tth:RunTime>1234.500000</tth:RunTime></tth:Cooler>" + std::string(kTail)});

    tth_SetRadiometryConfiguration_REQ rad{};
    strcpy(rad.VideoSourceToken, "VS1");
    rad.Configuration.RadiometryGlobalParameters.Emissivity = 0.9f;   // not written without bit 0
    // With the parameters bit clear the Configuration element is still written, but empty. The
    // request keeps its shape even when there is nothing to set.
    r.push_back({"SetRadiometryConfiguration without parameters", writer(rad, build_tth_SetRadiometryConfiguration_xml),
                 "<tth:SetRadiometryConfiguration><tth:VideoSourceToken>VS1</tth:VideoSourceToken>"
                 "<tth:Configuration></tth:Configuration></tth:SetRadiometryConfiguration>"});
    rad.Configuration.RadiometryGlobalParametersFlag = 1;
    // A reference into rad, so the changes made through p below reach the record that the next two
    // rows pass to the writer.
    ONVIF_RadiometryGlobalParameters& p = rad.Configuration.RadiometryGlobalParameters;
    // The nearest float is about 2.99999976. Rounding to six decimals carries through every digit
    // into the whole part, so the text must be 3.000000; rounding the fraction apart from the
    // whole part would go wrong here.
    p.ReflectedAmbientTemperature = 2.9999997f;
    // Replaces the 0.9 set earlier. The value is written as it is, so the writer sets no upper
    // limit of 1 on it.
    p.Emissivity = 2.5f;
    // The whole part of -0.5 is 0, which carries no sign. A writer that printed whole part and
    // fraction separately would lose the minus unless it handled the sign by itself.
    p.DistanceToObject = -0.5f;
    p.RelativeHumidity = 0.45f;         // not written without their bits
    p.ExtOpticsTransmittance = 0.8f;
    r.push_back({"SetRadiometryConfiguration required three, carry and small negative",
                 writer(rad, build_tth_SetRadiometryConfiguration_xml),
                 "<tth:SetRadiometryConfiguration><tth:VideoSourceToken>VS1</tth:VideoSourceToken><tth:Configuration>"
                 "<tth:RadiometryGlobalParameters><tth:ReflectedAmbientTemperature>3.000000"
                 "</tth:ReflectedAmbientTemperature><tth:Emissivity>2.500000</tth:Emissivity>"
                 "<tth:DistanceToObject>-0.500000</tth:DistanceToObject></tth:RadiometryGlobalParameters>"
                 "</tth:Configuration></tth:SetRadiometryConfiguration>"});
    // Sets the remaining bits. RelativeHumidity and ExtOpticsTransmittance get no new value: the
    // 0.45 and 0.8 stored for the previous row now appear, which shows that the bit alone had held
    // them back.
    p.RelativeHumidityFlag = 1;
    p.AtmosphericTemperatureFlag = 1;
    p.AtmosphericTemperature = 21.125f;
    p.AtmosphericTransmittanceFlag = 1;
    p.AtmosphericTransmittance = 1.0f;
    p.ExtOpticsTemperatureFlag = 1;
    // No float is exactly -273.15. The nearest is about -273.149994, and six decimals show that
    // difference, so the expected text ends in 149994 and not in 150000.
    p.ExtOpticsTemperature = -273.15f;
    p.ExtOpticsTransmittanceFlag = 1;
    r.push_back({"SetRadiometryConfiguration every optional parameter",
                 writer(rad, build_tth_SetRadiometryConfiguration_xml),
                 "<tth:SetRadiometryConfiguration><tth:VideoSourceToken>VS1</tth:VideoSourceToken><tth:Configuration>"
                 "<tth:RadiometryGlobalParameters><tth:ReflectedAmbientTemperature>3.000000"
                 "</tth:ReflectedAmbientTemperature><tth:Emissivity>2.500000</tth:Emissivity>"
                 "<tth:DistanceToObject>-0.500000</tth:DistanceToObject>"
                 "<tth:RelativeHumidity>0.450000</tth:RelativeHumidity>"
                 "<tth:AtmosphericTemperature>21.125000</tth:AtmosphericTemperature>"
                 "<tth:AtmosphericTransmittance>1.000000</tth:AtmosphericTransmittance>"
                 "<tth:ExtOpticsTemperature>-273.149994</tth:ExtOpticsTemperature>"
                 "<tth:ExtOpticsTransmittance>0.800000</tth:ExtOpticsTransmittance>"
                 "</tth:RadiometryGlobalParameters></tth:Configuration></tth:SetRadiometryConfiguration>"});
    return r;
}

// Rows for the provisioning moves. Direction is expected in every one, while Timeout depends on
// its bit and is written as a duration in seconds.
std::vector<GoldenRow> move_rows()
{
    std::vector<GoldenRow> r;
    tpv_PanMove_REQ pan{};
    strcpy(pan.VideoSource, "VS1");
    pan.Direction = ONVIF_PanDirection_Left;
    pan.TimeoutFlag = 1;
    pan.Timeout = 5;
    r.push_back({"PanMove Left with Timeout", writer(pan, build_tpv_PanMove_xml),
                 "<tpv:PanMove><tpv:VideoSource>VS1</tpv:VideoSource><tpv:Direction>Left</tpv:Direction>"
                 "<tpv:Timeout>PT5S</tpv:Timeout></tpv:PanMove>"});
    // Timeout still holds 5 here. Clearing the bit is enough to drop the element, so a caller need
    // not reset the value.
    pan.TimeoutFlag = 0;
    pan.Direction = ONVIF_PanDirection_Right;
    r.push_back({"PanMove Right without Timeout", writer(pan, build_tpv_PanMove_xml),
                 "<tpv:PanMove><tpv:VideoSource>VS1</tpv:VideoSource><tpv:Direction>Right</tpv:Direction>"
                 "</tpv:PanMove>"});
    tpv_TiltMove_REQ tilt{};
    strcpy(tilt.VideoSource, "V&S");
    tilt.Direction = ONVIF_TiltDirection_Down;
    r.push_back({"TiltMove Down escaped source", writer(tilt, build_tpv_TiltMove_xml),
                 "<tpv:TiltMove><tpv:VideoSource>V&amp;S</tpv:VideoSource><tpv:Direction>Down</tpv:Direction>"
                 "</tpv:TiltMove>"});
    tpv_ZoomMove_REQ zoom{};
    strcpy(zoom.VideoSource, "VS1");
    zoom.Direction = ONVIF_ZoomDirection_Telephoto;
    // Timeout is 0 from the empty braces. A present zero is not the same as an absent timeout:
    // with the bit set it must go out as PT0S.
    zoom.TimeoutFlag = 1;
    r.push_back({"ZoomMove Telephoto Timeout 0", writer(zoom, build_tpv_ZoomMove_xml),
                 "<tpv:ZoomMove><tpv:VideoSource>VS1</tpv:VideoSource><tpv:Direction>Telephoto</tpv:Direction>"
                 "<tpv:Timeout>PT0S</tpv:Timeout></tpv:ZoomMove>"});
    tpv_RollMove_REQ roll{};
    strcpy(roll.VideoSource, "VS1");
    roll.Direction = ONVIF_RollDirection_Counterclockwise;
    r.push_back({"RollMove Counterclockwise", writer(roll, build_tpv_RollMove_xml),
                 "<tpv:RollMove><tpv:VideoSource>VS1</tpv:VideoSource><tpv:Direction>Counterclockwise</tpv:Direction>"
                 "</tpv:RollMove>"});
    tpv_FocusMove_REQ focus{};
    strcpy(focus.VideoSource, "VS1");
    focus.Direction = ONVIF_FocusDirection_Auto;
    focus.TimeoutFlag = 1;
    // The seconds are not turned into larger units: 3600 becomes PT3600S and not PT1H.
    focus.Timeout = 3600;
    r.push_back({"FocusMove Auto an hour", writer(focus, build_tpv_FocusMove_xml),
                 "<tpv:FocusMove><tpv:VideoSource>VS1</tpv:VideoSource><tpv:Direction>Auto</tpv:Direction>"
                 "<tpv:Timeout>PT3600S</tpv:Timeout></tpv:FocusMove>"});
    focus.Direction = (ONVIF_FocusDirection)7;
    // Without the bit the 3600 of the previous row stays out, so this row differs from that one
    // both in Direction and in the missing Timeout.
    focus.TimeoutFlag = 0;
    r.push_back({"FocusMove a direction out of range goes out as Near", writer(focus, build_tpv_FocusMove_xml),
                 "<tpv:FocusMove><tpv:VideoSource>VS1</tpv:VideoSource><tpv:Direction>Near</tpv:Direction>"
                 "</tpv:FocusMove>"});
    return r;
}

// An empty fixture whose only work is to carry one row as the test parameter. The thermal and
// provisioning rows have a fixture each, so a failure names the service it belongs to.
class TthBodies : public ::testing::TestWithParam<GoldenRow> {};
TEST_P(TthBodies, ExactTextOrNothing)
{
    expect_whole_or_nothing(GetParam());
}
// Each row becomes a test of its own. golden_name supplies the last part of the test name, and
// googletest needs those names to be unique within the suite, so two rows must not lead to the
// same one.
INSTANTIATE_TEST_SUITE_P(Rows, TthBodies, ::testing::ValuesIn(rows()), golden_name);

class TpvBodies : public ::testing::TestWithParam<GoldenRow> {};
TEST_P(TpvBodies, ExactTextOrNothing)
{
    expect_whole_or_nothing(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Rows, TpvBodies, ::testing::ValuesIn(move_rows()), golden_name);

TEST(TthBodiesDoc, WellFormed)
{
    // The bodies use the tth and tpv prefixes without declaring them, and a document may have only
    // one root. The wrapper supplies both, so all rows can be checked in one run.
    std::string doc = "<r xmlns:tth=\"http://www.onvif.org/ver10/thermal/wsdl\" "
                      "xmlns:tpv=\"http://www.onvif.org/ver10/provisioning/wsdl\">" +
                      all_bodies(rows()) + all_bodies(move_rows()) + "</r>";
    EXPECT_EQ("", xmllint(doc));
}

TEST(TthBodiesDoc, SameTextUnderAnotherLocale)
{
    CommaLocale loc;
    // Stops here if the locale could not be set, since matching text would then prove nothing
    // about it. Only the thermal rows are compared; the provisioning rows contain no decimal
    // fractions.
    ASSERT_TRUE(loc.ok());
    expect_rows_text(rows());
}

TEST(TthBodiesDoc, RefusedRecords)
{
    char buf[512];
    // In these four calls the last argument, the record, is null, and that is what gets refused.
    // The third argument is null in the accepted TiltMove call below as well, so it is not the
    // reason.
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tth_SetConfiguration_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tth_SetRadiometryConfiguration_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tpv_PanMove_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tpv_FocusMove_xml(buf, sizeof(buf), nullptr, nullptr));
    // "PT-5S" is no duration; without its bit the value is not looked at.
    tpv_TiltMove_REQ tilt{};
    tilt.TimeoutFlag = 1;
    tilt.Timeout = -5;
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tpv_TiltMove_xml(buf, sizeof(buf), nullptr, &tilt));
    tilt.TimeoutFlag = 0;
    // Success is a number above 0. The source is an empty string in this zeroed record, and that
    // alone does not make the writer refuse.
    EXPECT_GT(build_tpv_TiltMove_xml(buf, sizeof(buf), nullptr, &tilt), 0);
    // A value no camera could take goes out as an empty element, which it refuses.
    tth_SetRadiometryConfiguration_REQ rad{};
    rad.Configuration.RadiometryGlobalParametersFlag = 1;
    rad.Configuration.RadiometryGlobalParameters.Emissivity = 1.0f / 0.0f;
    // Looks for this one element only, so the test does not fix the rest of the body. The writer
    // still has to produce a text: an infinite value empties its element and does not fail the
    // request.
    EXPECT_NE(std::string::npos, run(writer(rad, build_tth_SetRadiometryConfiguration_xml))
                                     .find("<tth:Emissivity></tth:Emissivity>"));
}

// The token-only requests and Stop, as the transport writes them.
TEST(TthBodiesDoc, Envelopes)
{
    ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    struct Row
    {
        int op;
        const char* body;
    } rows[] = {
        {ONVIF_OP_tth_GetConfiguration,
         "<tth:GetConfiguration><tth:VideoSourceToken>V&lt;1</tth:VideoSourceToken></tth:GetConfiguration>"},
        {ONVIF_OP_tth_GetConfigurationOptions,
         "<tth:GetConfigurationOptions><tth:VideoSourceToken>V&lt;1</tth:VideoSourceToken></tth:GetConfigurationOptions>"},
        {ONVIF_OP_tth_GetRadiometryConfiguration, "<tth:GetRadiometryConfiguration><tth:VideoSourceToken>V&lt;1"
                                                  "</tth:VideoSourceToken></tth:GetRadiometryConfiguration>"},
        {ONVIF_OP_tth_GetRadiometryConfigurationOptions,
         "<tth:GetRadiometryConfigurationOptions><tth:VideoSourceToken>V&lt;1</tth:VideoSourceToken>"
         "</tth:GetRadiometryConfigurationOptions>"},
    };
    // One record serves all four operations, so the test relies on each of them finding
    // VideoSourceToken where tth_GetConfiguration_REQ has it. The less-than sign in the token
    // shows that this path escapes text too.
    tth_GetConfiguration_REQ one{};
    strcpy(one.VideoSourceToken, "V<1");
    for (const Row& r : rows) {
        int n = onvif_build_soap_req(buf.data(), (int)buf.size(), r.op, &dev, &one);
        // Must stop the test: a negative result turned into size_t below would become a huge
        // length and read far past the buffer.
        ASSERT_GT(n, 0) << r.op;
        std::string doc(buf.data(), (size_t)n);
        // Body tags are part of the searched text, so anything extra before or after the request
        // element inside the body fails the check.
        EXPECT_NE(std::string::npos, doc.find(std::string("<s:Body>") + r.body + "</s:Body>")) << doc;
    }
    tpv_Stop_REQ stop{};
    strcpy(stop.VideoSource, "VS1");
    int n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tpv_Stop, &dev, &stop);
    ASSERT_GT(n, 0);
    std::string doc(buf.data(), (size_t)n);
    EXPECT_NE(std::string::npos, doc.find("<s:Body><tpv:Stop><tpv:VideoSource>VS1</tpv:VideoSource></tpv:Stop></s:Body>"));
    EXPECT_EQ("", xmllint(doc));
    // These requests carry no parameters and must be built from a null record. The order counts:
    // the check after the loop reads what the last operation left in buf and n, so the
    // provisioning one has to stay at the end.
    for (int op : {ONVIF_OP_tth_GetServiceCapabilities, ONVIF_OP_tth_GetConfigurations,
                   ONVIF_OP_tpv_GetServiceCapabilities}) {
        n = onvif_build_soap_req(buf.data(), (int)buf.size(), op, &dev, nullptr);
        ASSERT_GT(n, 0) << op;
    }
    EXPECT_NE(std::string::npos, std::string(buf.data(), (size_t)n).find("<s:Body><tpv:GetServiceCapabilities /></s:Body>"));
}

} // namespace tth_build
