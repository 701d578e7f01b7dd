// The thermal and provisioning answers: hand-made answers after the services' examples, the
// presence bits of optional parameters and ranges, floats whatever the locale, the caps of the
// provisioning sources, Stop answered by the element PTZ and imaging share, and cut answers
// read without harm.
#include "onvif_parse_tpv.h"
#include "onvif_parse_tth.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "locale_fixture.h"
#include "onvif_device.h"
#include "onvif_op_table.h"
#include "onvif_rly.h"
#include "onvif_test_util.h"

namespace tth_parse {

// Wraps a hand-written body in an envelope that declares the tt, tth and tpv prefixes, so the
// inline answers can use them without declaring them each time.
std::string env(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:tth=\"http://www.onvif.org/ver10/thermal/wsdl\" "
                         "xmlns:tpv=\"http://www.onvif.org/ver10/provisioning/wsdl\"",
                         body);
}

// Reads a stored answer and reports a missing or empty one by name. It uses EXPECT and not ASSERT
// because googletest's fatal checks return without a value and so do not compile in a function
// that returns a string.
std::string own(const std::string& name)
{
    std::string t = read_own_fixture(name);
    EXPECT_FALSE(t.empty()) << name;
    return t;
}

TEST(TthParse, CapabilitiesOfBothServices)
{
    tth_GetServiceCapabilities_RES th;
    // Fills the record with a pattern before the call. A field the handler neither sets nor clears
    // keeps the pattern and fails its check, where a zeroed record would hide it; Version.Major
    // below must come out as 0.
    memset(&th, 0xA5, sizeof(th));
    ASSERT_EQ(1, dispatch(own("thermal/thermal.GetServiceCapabilities.xml"), ONVIF_OP_tth_GetServiceCapabilities, &th));
    EXPECT_EQ(1u, th.Capabilities.Radiometry);
    EXPECT_EQ(1u, th.Capabilities.Supported);
    EXPECT_EQ(0, th.Capabilities.Version.Major);

    tpv_GetServiceCapabilities_RES pv;
    memset(&pv, 0xA5, sizeof(pv));
    ASSERT_EQ(1, dispatch(own("provisioning/provisioning.GetServiceCapabilities.xml"),
                          ONVIF_OP_tpv_GetServiceCapabilities, &pv));
    const ONVIF_ProvisioningCapabilities& c = pv.Capabilities;
    EXPECT_EQ(1u, c.Supported);
    EXPECT_EQ(60, c.DefaultTimeout);
    // Fatal because the checks below read Source[0], which means something only if one source was
    // stored.
    ASSERT_EQ(1u, c.Source_count);
    EXPECT_STREQ("VideoSource_1", c.Source[0].VideoSourceToken);
    EXPECT_EQ(1000, c.Source[0].MaximumPanMoves);
    EXPECT_EQ(500, c.Source[0].MaximumZoomMoves);
    // A limit the source does not state has a clear bit. That keeps it apart from a stated limit
    // of 0.
    EXPECT_EQ(0u, c.Source[0].MaximumRollMovesFlag);
    EXPECT_EQ(1u, c.Source[0].AutoLevelFlag);
    EXPECT_EQ(1u, c.Source[0].AutoLevel);
    // Here the bit and the value differ: AutoFocus was given, and given as false. Reading the
    // value alone could not tell this from a source that says nothing about it.
    EXPECT_EQ(1u, c.Source[0].AutoFocusFlag);
    EXPECT_EQ(0u, c.Source[0].AutoFocus);

    // A fifth source and beyond are ignored.
    std::string sources;
    // Each of the six sources gets its own number as token and as tilt limit, so the test can tell
    // which of them ended up in a slot.
    for (int i = 1; i <= 6; i++)
        sources += "<tpv:Source VideoSourceToken=\"VS" + std::to_string(i) + "\" MaximumTiltMoves=\"" +
                   std::to_string(i) + "\"/>";
    tpv_GetServiceCapabilities_RES six{};
    ASSERT_EQ(1, dispatch(env("<tpv:GetServiceCapabilitiesResponse><tpv:Capabilities>" + sources +
                              "</tpv:Capabilities></tpv:GetServiceCapabilitiesResponse>"),
                          ONVIF_OP_tpv_GetServiceCapabilities, &six));
    // Slot 3 must hold source 4. If the sources past the cap were written over the last slot, it
    // would show VS5 or VS6 while the count still read 4.
    ASSERT_EQ(4u, six.Capabilities.Source_count);
    EXPECT_STREQ("VS4", six.Capabilities.Source[3].VideoSourceToken);
    EXPECT_EQ(4, six.Capabilities.Source[3].MaximumTiltMoves);

    for (int op : {ONVIF_OP_tth_GetServiceCapabilities, ONVIF_OP_tpv_GetServiceCapabilities}) {
        // An answer without Capabilities has to fail for both services. One provisioning record is
        // handed to both operations, so it must not be smaller than the thermal one.
        tpv_GetServiceCapabilities_RES none;
        EXPECT_EQ(0, dispatch(env("<tth:GetServiceCapabilitiesResponse/>"), op, &none)) << op;
    }
}

TEST(TthParse, Configurations)
{
    tth_GetConfigurations_RES all;
    // An address that must not be followed. The handler has to set the list head without looking
    // at its old value; if it appended to that list or freed it, the test would crash here.
    all.Configurations = (ONVIF_ThermalConfiguration*)0x1;
    ASSERT_EQ(1, dispatch(own("thermal/thermal.GetConfigurations.xml"), ONVIF_OP_tth_GetConfigurations, &all));
    // Fatal because the code below follows a->next, which needs a second entry.
    ASSERT_EQ(2, count(all.Configurations));
    const ONVIF_ThermalConfiguration* a = all.Configurations;
    EXPECT_STREQ("VideoSource_1", a->token);
    EXPECT_EQ(1u, a->Configuration.NUCTableFlag);
    EXPECT_EQ(1u, a->Configuration.CoolerFlag);
    const ONVIF_ThermalConfiguration* b = a->next;
    EXPECT_STREQ("VideoSource_2", b->token);
    EXPECT_STREQ("Rainbow", b->Configuration.ColorPalette.Type);
    EXPECT_EQ(ONVIF_Polarity_BlackHot, b->Configuration.Polarity);
    // The second configuration has neither optional part. Its clear bits, next to the set ones of
    // the first, show that nothing carries over from one list entry to the next.
    EXPECT_EQ(0u, b->Configuration.NUCTableFlag);
    EXPECT_EQ(0u, b->Configuration.CoolerFlag);
    // The list belongs to the caller once the handler has succeeded, so each test that gets one
    // frees it.
    onvif_free_ThermalConfigurations(&all.Configurations);

    // Set before the single configuration is read, so the floats below are parsed under this
    // locale. A reader that took a comma as decimal sign would stop at the point and turn 12.5
    // into 12.
    CommaLocale loc;
    ASSERT_TRUE(loc.ok());
    tth_GetConfiguration_RES one;
    memset(&one, 0xA5, sizeof(one));
    ASSERT_EQ(1, dispatch(own("thermal/thermal.GetConfiguration.xml"), ONVIF_OP_tth_GetConfiguration, &one));
    const ONVIF_ThermalConfigurationBody& c = one.Configuration;
    EXPECT_STREQ("ColorPalette_1", c.ColorPalette.token);
    EXPECT_STREQ("Grayscale", c.ColorPalette.Type);
    EXPECT_STREQ("White Hot Gray", c.ColorPalette.Name);
    EXPECT_EQ(ONVIF_Polarity_WhiteHot, c.Polarity);
    EXPECT_STREQ("NUCTable_1", c.NUCTable.token);
    EXPECT_EQ(1u, c.NUCTable.LowTemperatureFlag);
    EXPECT_FLOAT_EQ(-20.5f, c.NUCTable.LowTemperature);
    EXPECT_EQ(1u, c.NUCTable.HighTemperatureFlag);
    EXPECT_FLOAT_EQ(120.0f, c.NUCTable.HighTemperature);
    EXPECT_STREQ("Low", c.NUCTable.Name);
    EXPECT_EQ(1, c.Cooler.Enabled);
    EXPECT_EQ(1u, c.Cooler.RunTimeFlag);
    EXPECT_FLOAT_EQ(12.5f, c.Cooler.RunTime);

    // A cooler whose RunTime has no text leaves its bit clear.
    tth_GetConfiguration_RES bare{};
    ASSERT_EQ(1, dispatch(env("<tth:GetConfigurationResponse><tth:Configuration><tth:Cooler><tth:Enabled>true"
                              "</tth:Enabled><tth:RunTime/></tth:Cooler></tth:Configuration></tth:GetConfigurationResponse>"),
                          ONVIF_OP_tth_GetConfiguration, &bare));
    // The Cooler element is there, so its own bit is set even though its RunTime gives no value.
    // The two bits are decided separately.
    EXPECT_EQ(1u, bare.Configuration.CoolerFlag);
    EXPECT_EQ(0u, bare.Configuration.Cooler.RunTimeFlag);
}

TEST(TthParse, ConfigurationOptions)
{
    tth_GetConfigurationOptions_RES res;
    memset(&res, 0xA5, sizeof(res));
    ASSERT_EQ(1, dispatch(own("thermal/thermal.GetConfigurationOptions.xml"), ONVIF_OP_tth_GetConfigurationOptions, &res));
    // Fatal because nth counts from 0 and the next line follows the pointer of the third entry.
    ASSERT_EQ(3, count(res.ColorPalette));
    EXPECT_STREQ("Iron", nth(res.ColorPalette, 2)->Name);
    ASSERT_EQ(2, count(res.NUCTable));
    EXPECT_EQ(0u, nth(res.NUCTable, 1)->LowTemperatureFlag);
    // Two separate facts: the flag says that the answer had cooler options at all, the other field
    // is the value they gave.
    EXPECT_EQ(1u, res.CoolerOptionsFlag);
    EXPECT_EQ(1, res.CoolerOptionsEnabled);
    onvif_free_ColorPalettes(&res.ColorPalette);
    onvif_free_NUCTables(&res.NUCTable);

    // A table whose token does not fit fails the answer with both lists freed.
    tth_GetConfigurationOptions_RES bad{};
    // The valid palette comes before the failing table on purpose, so a list already exists when
    // the failure happens. The token has ONVIF_TOKEN_LEN characters, which leaves no room for the
    // closing zero.
    EXPECT_EQ(0, dispatch(env("<tth:GetConfigurationOptionsResponse><tth:ConfigurationOptions>"
                              "<tth:ColorPalette token=\"p\"/><tth:NUCTable token=\"" +
                              std::string(ONVIF_TOKEN_LEN, 'n') +
                              "\"/></tth:ConfigurationOptions></tth:GetConfigurationOptionsResponse>"),
                          ONVIF_OP_tth_GetConfigurationOptions, &bad));
    // The heads must be null again as well as freed. A caller that runs the usual free calls after
    // a failure would otherwise release the same entries twice.
    EXPECT_EQ(nullptr, bad.ColorPalette);
    EXPECT_EQ(nullptr, bad.NUCTable);
}

TEST(TthParse, Radiometry)
{
    // Held for the whole test, so both the radiometry values and their allowed ranges are read
    // under this locale.
    CommaLocale loc;
    ASSERT_TRUE(loc.ok());
    tth_GetRadiometryConfiguration_RES res;
    memset(&res, 0xA5, sizeof(res));
    ASSERT_EQ(1, dispatch(own("thermal/thermal.GetRadiometryConfiguration.xml"),
                          ONVIF_OP_tth_GetRadiometryConfiguration, &res));
    ASSERT_EQ(1u, res.Configuration.RadiometryGlobalParametersFlag);
    const ONVIF_RadiometryGlobalParameters& p = res.Configuration.RadiometryGlobalParameters;
    EXPECT_FLOAT_EQ(293.15f, p.ReflectedAmbientTemperature);
    EXPECT_FLOAT_EQ(0.98f, p.Emissivity);
    EXPECT_FLOAT_EQ(12.5f, p.DistanceToObject);
    EXPECT_EQ(1u, p.RelativeHumidityFlag);
    EXPECT_FLOAT_EQ(0.45f, p.RelativeHumidity);
    // Of the five optional parameters only RelativeHumidity and AtmosphericTransmittance are
    // expected. Checking the clear bits too catches a handler that sets them as a group.
    EXPECT_EQ(0u, p.AtmosphericTemperatureFlag);
    EXPECT_EQ(1u, p.AtmosphericTransmittanceFlag);
    EXPECT_FLOAT_EQ(0.9f, p.AtmosphericTransmittance);
    EXPECT_EQ(0u, p.ExtOpticsTemperatureFlag);
    EXPECT_EQ(0u, p.ExtOpticsTransmittanceFlag);

    // Without parameters, or with an optional one that has no text, its bit stays clear.
    tth_GetRadiometryConfiguration_RES none;
    memset(&none, 0xA5, sizeof(none));
    ASSERT_EQ(1, dispatch(env("<tth:GetRadiometryConfigurationResponse><tth:Configuration/>"
                              "</tth:GetRadiometryConfigurationResponse>"),
                          ONVIF_OP_tth_GetRadiometryConfiguration, &none));
    EXPECT_EQ(0u, none.Configuration.RadiometryGlobalParametersFlag);
    // The fill pattern read as a float is about -2.9e-16, which looks like 0 when rounded but does
    // not equal it. The exact comparison therefore shows whether the field was really cleared.
    EXPECT_EQ(0.0f, none.Configuration.RadiometryGlobalParameters.Emissivity);
    tth_GetRadiometryConfiguration_RES empty{};
    ASSERT_EQ(1, dispatch(env("<tth:GetRadiometryConfigurationResponse><tth:Configuration><tth:RadiometryGlobalParameters>"
                              "<tth:RelativeHumidity/></tth:RadiometryGlobalParameters></tth:Configuration>"
                              "</tth:GetRadiometryConfigurationResponse>"),
                          ONVIF_OP_tth_GetRadiometryConfiguration, &empty));
    // The group's bit follows its element and not its contents: it is set although the only
    // parameter inside has no text.
    EXPECT_EQ(1u, empty.Configuration.RadiometryGlobalParametersFlag);
    EXPECT_EQ(0u, empty.Configuration.RadiometryGlobalParameters.RelativeHumidityFlag);

    tth_GetRadiometryConfigurationOptions_RES opt;
    memset(&opt, 0xA5, sizeof(opt));
    ASSERT_EQ(1, dispatch(own("thermal/thermal.GetRadiometryConfigurationOptions.xml"),
                          ONVIF_OP_tth_GetRadiometryConfigurationOptions, &opt));
    const ONVIF_RadiometryGlobalParameterOptions& o = opt.RadiometryGlobalParameterOptions;
    EXPECT_FLOAT_EQ(233.15f, o.ReflectedAmbientTemperature.Min);
    EXPECT_FLOAT_EQ(373.15f, o.ReflectedAmbientTemperature.Max);
    EXPECT_FLOAT_EQ(0.1f, o.Emissivity.Min);
    EXPECT_FLOAT_EQ(1000.0f, o.DistanceToObject.Max);
    // Optional ranges have a bit like the optional parameters have. Here RelativeHumidity and
    // ExtOpticsTransmittance are given, and the other three must stay clear.
    EXPECT_EQ(1u, o.RelativeHumidityFlag);
    EXPECT_EQ(0u, o.AtmosphericTemperatureFlag);
    EXPECT_EQ(0u, o.AtmosphericTransmittanceFlag);
    EXPECT_EQ(0u, o.ExtOpticsTemperatureFlag);
    EXPECT_EQ(1u, o.ExtOpticsTransmittanceFlag);
    EXPECT_FLOAT_EQ(0.5f, o.ExtOpticsTransmittance.Min);

    // Only an Emissivity range: that one filled, the others left 0.
    tth_GetRadiometryConfigurationOptions_RES only;
    memset(&only, 0xA5, sizeof(only));
    ASSERT_EQ(1, dispatch(env("<tth:GetRadiometryConfigurationOptionsResponse><tth:ConfigurationOptions>"
                              "<tth:RadiometryGlobalParameterOptions><tth:Emissivity><tt:Min>0.5</tt:Min>"
                              "<tt:Max>0.99</tt:Max></tth:Emissivity></tth:RadiometryGlobalParameterOptions>"
                              "</tth:ConfigurationOptions></tth:GetRadiometryConfigurationOptionsResponse>"),
                          ONVIF_OP_tth_GetRadiometryConfigurationOptions, &only));
    const ONVIF_RadiometryGlobalParameterOptions& e = only.RadiometryGlobalParameterOptions;
    EXPECT_FLOAT_EQ(0.5f, e.Emissivity.Min);
    EXPECT_FLOAT_EQ(0.99f, e.Emissivity.Max);
    // No bit is checked for this range, so an answer that leaves it out can be told only by its
    // zero limits.
    EXPECT_EQ(0.0f, e.ReflectedAmbientTemperature.Max);
    EXPECT_EQ(0.0f, e.ExtOpticsTransmittance.Max);
    // Joining the five bits with or gives 0 only if all of them are clear, so one check covers
    // them all.
    EXPECT_EQ(0u, e.RelativeHumidityFlag | e.AtmosphericTemperatureFlag | e.AtmosphericTransmittanceFlag |
                      e.ExtOpticsTemperatureFlag | e.ExtOpticsTransmittanceFlag);
}

TEST(TthParse, Usage)
{
    // Each row gives an answer, the expected return value, the expected presence bits as a string
    // of five digits, and the expected Zoom count. 11101, for instance, means that all counters
    // but Roll were given.
    struct Row
    {
        const char* what;
        std::string answer;
        int rc;
        const char* bits;       // Pan Tilt Zoom Roll Focus
        int zoom;
    } rows[] = {
        {"hand-made", own("provisioning/provisioning.GetUsage.xml"), 1, "11101", 12},
        {"only Zoom 12", env("<tpv:GetUsageResponse><tpv:Usage><tpv:Zoom>12</tpv:Zoom></tpv:Usage></tpv:GetUsageResponse>"),
         1, "00100", 12},
        // Nothing to show is not a device that used nothing: it fails, and leaves no stale counter.
        {"no Usage", env("<tpv:GetUsageResponse/>"), 0, "00000", 0},
        {"counters without text", env("<tpv:GetUsageResponse><tpv:Usage><tpv:Pan/><tpv:Roll></tpv:Roll></tpv:Usage>"
                                      "</tpv:GetUsageResponse>"),
         1, "00000", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tpv_GetUsage_RES res;
        // Matters most for the row that fails: its bits and Zoom must read 0 afterwards, so the
        // handler has to clear the record even when it returns 0.
        memset(&res, 0xA5, sizeof(res));
        ASSERT_EQ(r.rc, dispatch(r.answer, ONVIF_OP_tpv_GetUsage, &res));
        const ONVIF_Usage& u = res.Usage;
        std::string got;
        // The casts give the braced list one element type, without which the loop would not
        // compile. The order has to match the digits in the rows: Pan, Tilt, Zoom, Roll, Focus.
        for (uint32_t f : {(uint32_t)u.PanFlag, (uint32_t)u.TiltFlag, (uint32_t)u.ZoomFlag, (uint32_t)u.RollFlag,
                           (uint32_t)u.FocusFlag})
            got += f ? '1' : '0';
        EXPECT_EQ(r.bits, got);
        EXPECT_EQ(r.zoom, u.Zoom);
    }
}

// Provisioning Stop is answered by "StopResponse", the element of PTZ Stop and imaging
// FocusStop too: each finds it by its own operation id; no other element will do.
TEST(TthParse, StopAndTheMovesAreAcceptedOnTheirElements)
{
    // Pairs an operation with a response element and says whether it is accepted. The prefix does
    // not count: Stop is found with tpv and with none, and the PTZ and imaging operations accept
    // the tpv one as well. The local name does count, so FocusStopResponse does not pass for
    // StopResponse.
    struct Row
    {
        int op;
        const char* element;
        int want;
    } rows[] = {
        {ONVIF_OP_tpv_Stop, "tpv:StopResponse", 1},
        {ONVIF_OP_tpv_Stop, "StopResponse", 1},
        {ONVIF_OP_tptz_Stop, "tpv:StopResponse", 1},
        {ONVIF_OP_timg_FocusStop, "tpv:StopResponse", 1},
        {ONVIF_OP_tpv_Stop, "tpv:PanMoveResponse", 0},
        {ONVIF_OP_tpv_Stop, "tpv:FocusStopResponse", 0},
        {ONVIF_OP_tpv_PanMove, "tpv:PanMoveResponse", 1},
        {ONVIF_OP_tpv_FocusMove, "tpv:FocusMoveResponse", 1},
        {ONVIF_OP_tpv_FocusMove, "tpv:StopResponse", 0},
        {ONVIF_OP_tth_SetConfiguration, "tth:SetConfigurationResponse", 1},
        {ONVIF_OP_tth_SetRadiometryConfiguration, "tth:SetRadiometryConfigurationResponse", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.op) + " " + r.element);
        // A presence-only operation leaves even a given record as it was.
        unsigned char rec[16];
        memset(rec, 0x5A, sizeof(rec));
        EXPECT_EQ(r.want, dispatch(env(std::string("<") + r.element + "/>"), r.op, rec));
        // A single changed byte in the record shows that the handler wrote to it. This holds for
        // the refused elements as well as for the accepted ones.
        for (unsigned char c : rec)
            ASSERT_EQ(0x5A, c);
    }
}

TEST(TthParse, CutAnswers)
{
    std::vector<std::string> answers = {
        own("thermal/thermal.GetServiceCapabilities.xml"), own("thermal/thermal.GetConfigurations.xml"),
        own("thermal/thermal.GetConfiguration.xml"), own("thermal/thermal.GetConfigurationOptions.xml"),
        own("thermal/thermal.GetRadiometryConfiguration.xml"),
        own("thermal/thermal.GetRadiometryConfigurationOptions.xml"),
        own("provisioning/provisioning.GetServiceCapabilities.xml"), own("provisioning/provisioning.GetUsage.xml")};
    std::vector<int> ops;
    // Walks from the first thermal operation to the last getter by number, so it depends on the
    // ids in each service being consecutive. An operation numbered outside these two ranges is not
    // tried.
    for (int op = ONVIF_OP_tth_GetServiceCapabilities; op <= ONVIF_OP_tth_GetRadiometryConfigurationOptions; op++)
        ops.push_back(op);
    for (int op = ONVIF_OP_tpv_GetServiceCapabilities; op <= ONVIF_OP_tpv_GetUsage; op++)
        ops.push_back(op);
    for (const std::string& whole : answers) {
        // Takes the first 0, 5, 10 and so on characters of an answer, always short of its full
        // length. Steps of 5 keep the number of runs down while still cutting inside tags,
        // attributes and text.
        for (size_t cut = 0; cut < whole.size(); cut += 5) {
            Answer a(whole.substr(0, cut), "");
            // Many cuts leave no tree or no Body. Those have nothing to hand to the handler and
            // are skipped.
            XML_NODE* body = a.root ? xml_node_soap_get(a.root, "Body") : nullptr;
            if (!body)
                continue;
            // Each cut body goes to all the operations, not just to the one it answers, so
            // handlers also meet elements they do not expect.
            for (int op : ops) {
                // A union is large enough and suitably aligned for the biggest of these records,
                // so one variable can serve whichever operation is running.
                union {
                    tth_GetServiceCapabilities_RES tcaps;
                    tth_GetConfigurations_RES list;
                    tth_GetConfiguration_RES one;
                    tth_GetConfigurationOptions_RES options;
                    tth_GetRadiometryConfiguration_RES rad;
                    tth_GetRadiometryConfigurationOptions_RES rad_options;
                    tpv_GetServiceCapabilities_RES pcaps;
                    tpv_GetUsage_RES usage;
                } res;
                // Needed on each round: it makes the list heads null, so the free calls below have
                // nothing to release if the handler returns before storing a list.
                memset(&res, 0, sizeof(res));
                // The return value is ignored on purpose, because a cut answer may rightly succeed
                // or fail. What counts is that the call and the clean-up after it do no damage.
                onvif_rly_handler(body, op, nullptr, &res);
                // Of the records in the union these two hold lists, and each is freed through the
                // member that belongs to its operation. Reading a list head through another member
                // would treat unrelated bytes as a pointer.
                if (op == ONVIF_OP_tth_GetConfigurations) {
                    onvif_free_ThermalConfigurations(&res.list.Configurations);
                } else if (op == ONVIF_OP_tth_GetConfigurationOptions) {
                    onvif_free_ColorPalettes(&res.options.ColorPalette);
                    onvif_free_NUCTables(&res.options.NUCTable);
                }
            }
        }
    }
}

} // namespace tth_parse
