// The PTZ answers of real devices read into records, and the small cases that show how the
// readers treat odd or hostile answers.
#include "onvif_parse_ptz.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_test_util.h"

namespace {

// Binds the two prefixes, tt and tptz, that the hand-written bodies below use. A body that needs
// another prefix must have it declared here as well.
std::string envelope(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"",
                         body);
}

// Packs the eight space flags into one number so that a table row can state them all at once. Bit
// 0 is absolute pan/tilt and bit 7 is zoom speed, so 0x10 means continuous pan/tilt velocity alone
// and 0x7f means every space but zoom speed. The shift binds tighter than the bitwise or, and each
// flag has to be 0 or 1 or it would spill into its neighbour's bit.
unsigned space_bits(const ONVIF_PTZSpaces& s)
{
    return s.AbsolutePanTiltPositionSpaceFlag | s.AbsoluteZoomPositionSpaceFlag << 1 |
           s.RelativePanTiltTranslationSpaceFlag << 2 | s.RelativeZoomTranslationSpaceFlag << 3 |
           s.ContinuousPanTiltVelocitySpaceFlag << 4 | s.ContinuousZoomVelocitySpaceFlag << 5 |
           s.PanTiltSpeedSpaceFlag << 6 | s.ZoomSpeedSpaceFlag << 7;
}

// ---- nodes ----

struct NodeRow
{
    // Becomes the last part of the test's name, so it must be unique among the rows and use only
    // letters, digits and underscores. The rows are filled by position, so a new field has to be
    // added to each row in the same place.
    const char* name;
    const char* file;
    // The length of the whole list; the fields from token onwards describe its first node only.
    int nodes;
    const char* token;
    const char* node_name;      // "" when the node has none
    // The mask built by space_bits.
    unsigned spaces;
    int presets;
    int home;
    // The number of commands kept, not the number sent: one row expects exactly
    // ONVIF_MAX_AUX_COMMANDS.
    unsigned aux;
    // Compared only when aux is not zero.
    const char* first_aux;
    int tour_start, tour_stop, max_tours;
    float cont_x_max;           // ContinuousPanTiltVelocitySpace XRange.Max
};

// Adds nothing of its own; it only gives TEST_P the row type that GetParam returns.
class PtzNodes : public ::testing::TestWithParam<NodeRow> {};

// Runs once for each row of the table below, reading the file and comparing the first node with
// the row.
TEST_P(PtzNodes, ReadsEveryNode)
{
    const NodeRow& row = GetParam();
    Answer a(read_fixture(row.file), "GetNodes");
    ASSERT_NE(nullptr, a.resp) << row.file;
    // Starts zeroed, so a row's 0 or "" also shows that the reader wrote nothing where the device
    // sent nothing.
    tptz_GetNodes_RES res{};
    // A fatal check, because the list is of no use to the checks below once the reader has failed.
    ASSERT_EQ(1, onvif_parse_tptz_GetNodes(a.resp, &res));
    EXPECT_EQ(row.nodes, count(res.PTZNode));
    ONVIF_PTZNode* n = res.PTZNode;
    // A wrong count above is not fatal, so an empty list has to stop the test here before n is
    // dereferenced.
    ASSERT_NE(nullptr, n);
    EXPECT_STREQ(row.token, n->token);
    EXPECT_STREQ(row.node_name, n->Name);
    // The expected flag comes from the expected name: "PTZNODE" gives 1, and the "" of
    // family_a_no_name gives 0.
    EXPECT_EQ(row.node_name[0] ? 1u : 0u, n->NameFlag);
    EXPECT_EQ(row.spaces, space_bits(n->SupportedPTZSpaces));
    EXPECT_EQ(row.presets, n->MaximumNumberOfPresets);
    EXPECT_EQ(row.home, n->HomeSupported);
    EXPECT_EQ(row.aux, n->AuxiliaryCommands_count);
    // With no commands expected there is no first entry to compare.
    if (row.aux) {
        EXPECT_STREQ(row.first_aux, n->AuxiliaryCommands[0]);
    }
    // The row holds plain ints while the fields are compared as unsigned, so the casts keep both
    // sides of the same signedness.
    EXPECT_EQ((unsigned)row.tour_start, n->Extension.SupportedPresetTour.Start);
    EXPECT_EQ((unsigned)row.tour_stop, n->Extension.SupportedPresetTour.Stop);
    EXPECT_EQ(row.max_tours, n->Extension.SupportedPresetTour.MaximumNumberOfPresetTours);
    // Compares within a few float steps, which a value such as 0.1f needs because it has no exact
    // binary form.
    EXPECT_FLOAT_EQ(row.cont_x_max, n->SupportedPTZSpaces.ContinuousPanTiltVelocitySpace.XRange.Max);
    // The caller owns the list the reader built; the function takes the address of the head
    // pointer.
    onvif_free_PTZNodes(&res.PTZNode);
}

// The lambda turns a row's name into the test suffix, as in
// Devices/PtzNodes.ReadsEveryNode/device2_all_spaces, so a failure names the device instead of a
// row index.
INSTANTIATE_TEST_SUITE_P(
    Devices, PtzNodes,
    ::testing::Values(
        NodeRow{"device2_all_spaces", "2bad/device-2/ptz.GetNodes.xml", 1, "PTZToken", "PTZconfig",
                0xff, 0, 0, 0, "", 0, 0, 0, 1},
        NodeRow{"device3_many_nodes_with_tours", "2bad/device-3/ptz.GetNodes.xml", 22,
                "entities_13_0_256", "entities_13_0_256", 0xff, 255, 0, 0, "", 1, 1, 16, 0.1f},
        NodeRow{"device4_first_of_two_velocity_spaces", "2bad/device-4/ptz.GetNodes.xml", 1,
                "PTZNodeToken_1", "PTZNODE", 0x10, 12, 0, 0, "", 0, 0, 0, 1},
        NodeRow{"ex_onvif_auxiliary_commands_capped", "ex_onvif/get_ptz_nodes.xml", 1, "PTZNodeToken",
                "PTZNode", 0xff, 300, 1, ONVIF_MAX_AUX_COMMANDS, "focusout", 1, 0, 8, 1},
        NodeRow{"family_a_no_name", "onvif-nvt/family-a/ptz/GetNodes.Response.xml", 1, "1", "", 0xff,
                256, 1, 1, "reset", 0, 0, 0, 1},
        NodeRow{"family_b_empty_auxiliary_command_ends_the_list",
                "onvif-nvt/family-b/ptz/GetNodes.Response.xml", 1, "PTZNODETOKEN", "PTZNODE", 0xff, 256, 1,
                0, "", 0, 0, 0, 1},
        NodeRow{"family_d", "onvif-nvt/family-d/ptz/GetNodes.Response.xml", 1, "PTZID-0",
                "PtzHardwareDriver", 0x7f, 256, 1, 0, "", 0, 0, 0, 1}),
    [](const ::testing::TestParamInfo<NodeRow>& i) { return std::string(i.param.name); });

// May share the name PtzNodes with the table tests because those run as Devices/PtzNodes. A filter
// of PtzNodes.* therefore selects only this test.
TEST(PtzNodes, HandMadeNodes)
{
    // Two unlike nodes in one answer: the first has attributes, one space and a tour extension,
    // the second only an empty ZoomSpeedSpace. Anything carried over from the first node would
    // show up in the second.
    Answer a(envelope(
                 "<tptz:GetNodesResponse>"
                 "<tptz:PTZNode token=\"n1\" FixedHomePosition=\"true\" GeoMove=\"true\"><tt:SupportedPTZSpaces>"
                 "<tt:AbsolutePanTiltPositionSpace><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
                 "</tt:AbsolutePanTiltPositionSpace></tt:SupportedPTZSpaces><tt:Extension><tt:SupportedPresetTour>"
                 "<tt:MaximumNumberOfPresetTours>4</tt:MaximumNumberOfPresetTours>"
                 "<tt:PTZPresetTourOperation>Start</tt:PTZPresetTourOperation>"
                 "<tt:PTZPresetTourOperation>Pause</tt:PTZPresetTourOperation></tt:SupportedPresetTour>"
                 "</tt:Extension></tptz:PTZNode>"
                 "<tptz:PTZNode token=\"n2\"><tt:SupportedPTZSpaces><tt:ZoomSpeedSpace/></tt:SupportedPTZSpaces>"
                 "</tptz:PTZNode></tptz:GetNodesResponse>"),
             "GetNodes");
    tptz_GetNodes_RES res{};
    ASSERT_EQ(1, onvif_parse_tptz_GetNodes(a.resp, &res));
    // Fatal, since n1->next is dereferenced below and needs a second node.
    ASSERT_EQ(2, count(res.PTZNode));
    ONVIF_PTZNode* n1 = res.PTZNode;
    ONVIF_PTZNode* n2 = n1->next;
    EXPECT_EQ(1, n1->FixedHomePosition);
    EXPECT_EQ(1, n1->GeoMove);
    EXPECT_EQ(1u, n1->ExtensionFlag);
    EXPECT_EQ(1u, n1->Extension.SupportedPresetTourFlag);
    EXPECT_EQ(1u, n1->Extension.SupportedPresetTour.Start);
    EXPECT_EQ(1u, n1->Extension.SupportedPresetTour.Pause);
    // Start and Pause were listed and Stop was not, so an operation that is not offered stays 0.
    EXPECT_EQ(0u, n1->Extension.SupportedPresetTour.Stop);
    // Only AbsolutePanTiltPositionSpace was sent, which is bit 0.
    EXPECT_EQ(0x1u, space_bits(n1->SupportedPTZSpaces));
    // The second node's spaces are its own.
    EXPECT_EQ(0x80u, space_bits(n2->SupportedPTZSpaces));
    // The second node has no Extension element, so its flag must stay clear although the first
    // node's was set.
    EXPECT_EQ(0u, n2->ExtensionFlag);
    onvif_free_PTZNodes(&res.PTZNode);

    // The second token is ONVIF_TOKEN_LEN characters long, which leaves no room for a terminator
    // within that length. The reader must refuse it rather than shorten it, and one refused node
    // fails the whole answer.
    Answer bad(envelope("<tptz:GetNodesResponse><tptz:PTZNode token=\"ok\"/><tptz:PTZNode token=\"" +
                        std::string(ONVIF_TOKEN_LEN, 'x') + "\"/></tptz:GetNodesResponse>"),
               "GetNodes");
    tptz_GetNodes_RES r2{};
    EXPECT_EQ(0, onvif_parse_tptz_GetNodes(bad.resp, &r2));
    // The good first node must not be handed back either, so after a failure the caller has
    // nothing to free.
    EXPECT_EQ(nullptr, r2.PTZNode);

    // The single-node answer is read into a record held by value, so no list has to be freed.
    Answer one(read_fixture("2bad/device-4/ptz.GetNode.xml"), "GetNode");
    ASSERT_NE(nullptr, one.resp);
    tptz_GetNode_RES node{};
    EXPECT_EQ(1, onvif_parse_tptz_GetNode(one.resp, &node));
    EXPECT_STREQ("PTZNodeToken_1", node.PTZNode.token);
}

// ---- configurations ----

TEST(PtzConfigurations, RealDevices)
{
    struct Row
    {
        // Token, node and timeout describe the first configuration of the file; count covers the
        // whole list.
        const char* file;
        int count;
        const char* token;
        const char* node;
        int timeout;
    } rows[] = {
        {"2bad/device-2/ptz.GetConfigurations.xml", 1, "PTZToken", "PTZToken", 10},
        {"2bad/device-3/ptz.GetConfigurations.xml", 22, "entities_13_0_256", "entities_13_0_256", 1},
        {"2bad/device-4/ptz.GetConfigurations.xml", 1, "PTZToken", "PTZNodeToken_1", 300},
        {"ex_onvif/get_ptz_configurations.xml", 1, "PTZToken", "PTZNodeToken", 1},
        {"onvif-nvt/family-a/ptz/GetConfigurations.Response.xml", 1, "0", "1", 2147},
        {"onvif-nvt/family-b/ptz/GetConfigurations.Response.xml", 1, "PTZToken", "PTZNODETOKEN", 300},
        {"onvif-nvt/family-d/ptz/GetConfigurations.Response.xml", 1, "0", "PTZID-0", 16},
    };
    // A fatal check leaves the whole test and not just this round, so the rows after a broken file
    // are not tried. The trace adds the file name to failure messages, which would otherwise show
    // only the line.
    for (auto& row : rows) {
        SCOPED_TRACE(row.file);
        Answer a(read_fixture(row.file), "GetConfigurations");
        ASSERT_NE(nullptr, a.resp);
        // A fresh zeroed record each round keeps one device's values from passing as the next
        // one's.
        tptz_GetConfigurations_RES res{};
        ASSERT_EQ(1, onvif_parse_tptz_GetConfigurations(a.resp, &res));
        EXPECT_EQ(row.count, count(res.PTZConfiguration));
        ASSERT_NE(nullptr, res.PTZConfiguration);
        EXPECT_STREQ(row.token, res.PTZConfiguration->token);
        EXPECT_STREQ(row.node, res.PTZConfiguration->NodeToken);
        EXPECT_EQ(row.timeout, res.PTZConfiguration->DefaultPTZTimeout);
        onvif_free_PTZConfigurations(&res.PTZConfiguration);
    }
    // The single form fills one record by value, and there is no list to release.
    Answer one(read_fixture("2bad/device-4/ptz.GetConfiguration.xml"), "GetConfiguration");
    ASSERT_NE(nullptr, one.resp);
    tptz_GetConfiguration_RES c{};
    EXPECT_EQ(1, onvif_parse_tptz_GetConfiguration(one.resp, &c));
    EXPECT_STREQ("PTZToken", c.PTZConfiguration.token);
}

// ---- presets, status, tours ----

TEST(PtzPresets, RealDevices)
{
    struct Row
    {
        // The first row has no presets, and that still counts as a successful read: the reader
        // returns 1 with an empty list.
        const char* file;
        int count;
        const char* token;
        const char* name;
        unsigned position;
        float x;
    } rows[] = {
        {"2bad/device-4/ptz.GetPresets.xml", 0, "", "", 0, 0},
        {"2bad/device-4/ptz.GetPresetsWithPreset.xml", 1, "1", "onviftest", 0, 0},
        {"ex_onvif/unverified/get_ptz_presets.xml", 2, "PresetToken001", "Entrance", 1, 0.5f},
        {"onvif-nvt/family-a/ptz/GetPresets.Response.xml", 21, "22", "Living Room", 1, -4.66240772E-06f},
        {"onvif-nvt/family-b/ptz/GetPresets.Response.xml", 255, "1", "preset 1", 0, 0},
        {"onvif-nvt/family-d/ptz/GetPresets.Response.xml", 6, "b8eb9b60-96b2-415e-aaa5-82a40217b93d",
         "Shane's Room", 1, -0.26f},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.file);
        Answer a(read_fixture(row.file), "GetPresets");
        ASSERT_NE(nullptr, a.resp);
        tptz_GetPresets_RES res{};
        ASSERT_EQ(1, onvif_parse_tptz_GetPresets(a.resp, &res));
        EXPECT_EQ(row.count, count(res.Preset));
        // An empty list has no first preset to look at and nothing to free.
        if (!row.count)
            continue;
        EXPECT_STREQ(row.token, res.Preset->token);
        EXPECT_STREQ(row.name, res.Preset->Name);
        // Tells a preset without a position from one at 0: both would leave x at 0, and only the
        // flag differs.
        EXPECT_EQ(row.position, res.Preset->PTZPositionFlag);
        // The family-a value, -4.66240772E-06, passes only if the exponent is read too; without it
        // x would be about -4.66.
        EXPECT_FLOAT_EQ(row.x, res.Preset->PTZPosition.PanTilt.x);
        onvif_free_PTZPresets(&res.Preset);
    }
    Answer set(read_fixture("2bad/device-4/ptz.SetPreset.xml"), "SetPreset");
    ASSERT_NE(nullptr, set.resp);
    tptz_SetPreset_RES sp{};
    EXPECT_EQ(1, onvif_parse_tptz_SetPreset(set.resp, &sp));
    // The check asks only for a token that is not empty, whatever the device chose.
    EXPECT_STRNE("", sp.PresetToken);
}

TEST(PtzStatus, RealDevicesAndAStatusWithoutMoveStatus)
{
    struct Row
    {
        // Holds the answer's XML itself and not a file name, so recorded files and a hand-written
        // answer can share the table.
        std::string text;
        int rc;
        // The expected PositionFlag and MoveStatusFlag. The rows show that either part may be
        // absent from a status that still reads successfully.
        unsigned position, move;
        int pan_tilt;
        const char* error;
    } rows[] = {
        {read_fixture("2bad/device-4/ptz.GetStatusMoving.xml"), 1, 0, 1, 1, "NO error"},
        {read_fixture("ex_onvif/get_ptz_status.xml"), 1, 1, 1, 0, ""},
        {read_fixture("onvif-nvt/family-b/ptz/GetStatus.Response.xml"), 1, 1, 0, 0, "NO error"},
        {envelope("<tptz:GetStatusResponse/>"), 0, 0, 0, 0, ""},
    };
    for (auto& row : rows) {
        Answer a(row.text, "GetStatus");
        // Holds for the empty answer as well: its response element is found, and it is the reader
        // that turns it down with 0.
        ASSERT_NE(nullptr, a.resp);
        tptz_GetStatus_RES res{};
        EXPECT_EQ(row.rc, onvif_parse_tptz_GetStatus(a.resp, &res));
        const ONVIF_PTZStatus& s = res.PTZStatus;
        EXPECT_EQ(row.position, s.PositionFlag);
        EXPECT_EQ(row.move, s.MoveStatusFlag);
        EXPECT_EQ(row.pan_tilt, s.MoveStatus.PanTilt);
        EXPECT_STREQ(row.error, s.Error);
        // The time differs from file to file, so it only has to be set, and only where the read
        // succeeded.
        if (row.rc) {
            EXPECT_GT(s.UtcTime, 0);
        }
    }
}

TEST(PtzTours, ToursWithSpots)
{
    // One tour with two kinds of spot: the first names a preset and a stay time, the second goes
    // to the home position and gives no stay time.
    Answer a(envelope("<tptz:GetPresetToursResponse><tptz:PresetTour token=\"t1\"><tt:Name>round</tt:Name>"
                      "<tt:Status><tt:State>Touring</tt:State></tt:Status><tt:AutoStart>true</tt:AutoStart>"
                      "<tt:StartingCondition RandomPresetOrder=\"true\"><tt:RecurringTime>3</tt:RecurringTime>"
                      "<tt:Direction>Backward</tt:Direction></tt:StartingCondition>"
                      "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>p1</tt:PresetToken></tt:PresetDetail>"
                      "<tt:StayTime>PT10S</tt:StayTime></tt:TourSpot>"
                      "<tt:TourSpot><tt:PresetDetail><tt:Home>true</tt:Home></tt:PresetDetail></tt:TourSpot>"
                      "</tptz:PresetTour></tptz:GetPresetToursResponse>"),
             "GetPresetTours");
    tptz_GetPresetTours_RES res{};
    ASSERT_EQ(1, onvif_parse_tptz_GetPresetTours(a.resp, &res));
    ASSERT_EQ(1, count(res.PresetTour));
    ONVIF_PresetTour* t = res.PresetTour;
    EXPECT_STREQ("t1", t->token);
    EXPECT_EQ(1, t->AutoStart);
    EXPECT_EQ(ONVIF_PTZPresetTourState_Touring, t->Status.State);
    EXPECT_EQ(1u, t->StartingCondition.RandomPresetOrderFlag);
    EXPECT_EQ(3, t->StartingCondition.RecurringTime);
    EXPECT_EQ(1u, t->StartingCondition.DirectionFlag);
    // Fatal, because the checks below follow TourSpot and its next pointer.
    ASSERT_EQ(2, count(t->TourSpot));
    EXPECT_STREQ("p1", t->TourSpot->PresetTourSpot.PresetDetail.PresetToken);
    // Durations are stored in seconds, so PT10S becomes 10.
    EXPECT_EQ(10, t->TourSpot->PresetTourSpot.StayTime);
    EXPECT_EQ(1u, t->TourSpot->PresetTourSpot.StayTimeFlag);
    EXPECT_EQ(1u, t->TourSpot->next->PresetTourSpot.PresetDetail.HomeFlag);
    onvif_free_PresetTours(&res.PresetTour);

    // A spot whose preset token would be cut fails the tour, and nothing is left behind.
    Answer bad(envelope("<tptz:GetPresetTourResponse><tptz:PresetTour token=\"t1\"><tt:TourSpot>"
                        "<tt:PresetDetail><tt:PresetToken>ok</tt:PresetToken></tt:PresetDetail></tt:TourSpot>"
                        "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>" + std::string(ONVIF_TOKEN_LEN, 'p') +
                        "</tt:PresetToken></tt:PresetDetail></tt:TourSpot></tptz:PresetTour>"
                        "</tptz:GetPresetTourResponse>"),
               "GetPresetTour");
    tptz_GetPresetTour_RES one{};
    EXPECT_EQ(0, onvif_parse_tptz_GetPresetTour(bad.resp, &one));
    // The first spot, with token "ok", had nothing wrong with it, yet it must be gone too. The
    // tour is held by value, so its spot list is the part a caller could be left to free.
    EXPECT_EQ(nullptr, one.PresetTour.TourSpot);

    // A response element without a PresetTour inside is a failure, unlike the preset list above,
    // where an empty answer succeeds.
    Answer none(envelope("<tptz:GetPresetTourResponse/>"), "GetPresetTour");
    tptz_GetPresetTour_RES empty{};
    EXPECT_EQ(0, onvif_parse_tptz_GetPresetTour(none.resp, &empty));
}

TEST(PtzOptions, ConfigurationOptionsOfRealDevices)
{
    struct Row
    {
        // The XML itself, as in the status table.
        std::string text;
        int rc;
        unsigned spaces;
        int min, max;
        unsigned direction;     // PTControlDirection flag, EFlip ON, Reverse AUTO
    } rows[] = {
        {read_fixture("2bad/device-4/ptz.GetConfigurationOptions.xml"), 1, 0x10, 1, 600, 0},
        {read_fixture("onvif-nvt/family-a/ptz/GetConfigurationOptions.Response.xml"), 1, 0xff, 0, 2147, 0},
        {read_fixture("onvif-nvt/family-b/ptz/GetConfigurationOptions.Response.xml"), 1, 0xff, 1, 600, 0},
        {read_fixture("onvif-nvt/family-d/ptz/GetConfigurationOptions.Response.xml"), 1, 0x7f, 0, 30, 0},
        {envelope("<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:PTZTimeout>"
                  "<tt:Min>PT1S</tt:Min><tt:Max>PT60S</tt:Max></tt:PTZTimeout><tt:PTControlDirection><tt:EFlip>"
                  "<tt:Mode>OFF</tt:Mode><tt:Mode>on</tt:Mode></tt:EFlip><tt:Reverse><tt:Mode>AUTO</tt:Mode>"
                  "</tt:Reverse></tt:PTControlDirection></tptz:PTZConfigurationOptions>"
                  "</tptz:GetConfigurationOptionsResponse>"),
         1, 0, 1, 60, 0x7},
        {envelope("<tptz:GetConfigurationOptionsResponse/>"), 0, 0, 0, 0, 0},
    };
    for (auto& row : rows) {
        Answer a(row.text, "GetConfigurationOptions");
        ASSERT_NE(nullptr, a.resp);
        tptz_GetConfigurationOptions_RES res{};
        // The empty answer must return 0 and also leave the record zeroed, since its row goes
        // through the same comparisons as the others.
        EXPECT_EQ(row.rc, onvif_parse_tptz_GetConfigurationOptions(a.resp, &res));
        const ONVIF_PTZConfigurationOptions& o = res.PTZConfigurationOptions;
        EXPECT_EQ(row.spaces, space_bits(o.Spaces));
        // The limits are in seconds: in the hand-written row PT1S gives 1 and PT60S gives 60.
        EXPECT_EQ(row.min, o.PTZTimeout.Min);
        EXPECT_EQ(row.max, o.PTZTimeout.Max);
        // The hand-written row offers the modes OFF, "on" and AUTO. The control flag gives 1,
        // EFlipON gives 2 and ReverseAUTO gives 4, together 0x7. That "on" counts as ON shows that
        // the case of a mode does not matter.
        EXPECT_EQ(row.direction, o.PTControlDirectionFlag | o.PTControlDirection.EFlipON << 1 |
                                     o.PTControlDirection.ReverseAUTO << 2);
        // Only the hand-written row gets here. OFF must be recorded next to ON, and a Reverse that
        // lists only AUTO must not also offer ON.
        if (row.direction) {
            EXPECT_EQ(1u, o.PTControlDirection.EFlipOFF);
            EXPECT_EQ(0u, o.PTControlDirection.ReverseON);
        }
    }
}

TEST(PtzOptions, PresetTourOptions)
{
    std::string tokens;
    // Writes three tokens more than the record can take, numbered from p0, so a token's text gives
    // its place in the list.
    for (int i = 0; i < TPTZ_MAX_TOUR_PRESET_TOKENS + 3; i++)
        tokens += "<tt:PresetToken>p" + std::to_string(i) + "</tt:PresetToken>";
    Answer a(envelope("<tptz:GetPresetTourOptionsResponse><tptz:Options><tt:AutoStart>true</tt:AutoStart>"
                      "<tt:StartingCondition><tt:RecurringTime><tt:Min>1</tt:Min><tt:Max>10</tt:Max></tt:RecurringTime>"
                      "<tt:RecurringDuration><tt:Min>PT10S</tt:Min><tt:Max>PT1H</tt:Max></tt:RecurringDuration>"
                      "<tt:Direction>forward</tt:Direction><tt:Direction>Backward</tt:Direction></tt:StartingCondition>"
                      "<tt:TourSpot><tt:PresetDetail>" + tokens + "<tt:Home>true</tt:Home></tt:PresetDetail>"
                      "<tt:StayTime><tt:Min>PT1S</tt:Min><tt:Max>PT5M</tt:Max></tt:StayTime></tt:TourSpot>"
                      "</tptz:Options></tptz:GetPresetTourOptionsResponse>"),
             "GetPresetTourOptions");
    // The parentheses after the type zero the record, as the empty braces do in the other tests. A
    // plain delete is all that releases it.
    tptz_GetPresetTourOptions_RES* res = new tptz_GetPresetTourOptions_RES();
    ASSERT_EQ(1, onvif_parse_tptz_GetPresetTourOptions(a.resp, res));
    const ONVIF_PTZPresetTourOptions& o = res->Options;
    EXPECT_EQ(1, o.AutoStart);
    EXPECT_EQ(1u, o.StartingCondition.RecurringTimeFlag);
    EXPECT_EQ(10, o.StartingCondition.RecurringTime.Max);
    // PT1H is 3600 seconds, and the PT5M checked further down is 300.
    EXPECT_EQ(3600, o.StartingCondition.RecurringDuration.Max);
    // Direction values are case-sensitive: "forward" offers nothing.
    EXPECT_EQ(0u, o.StartingCondition.DirectionForward);
    EXPECT_EQ(1u, o.StartingCondition.DirectionBackward);
    // The three extra tokens are dropped without failing the read.
    EXPECT_EQ((uint32_t)TPTZ_MAX_TOUR_PRESET_TOKENS, o.TourSpot.PresetDetail.PresetToken_count);
    // Entry 99 holding p99 shows that order is kept with no gaps. The index needs
    // TPTZ_MAX_TOUR_PRESET_TOKENS to be at least 100.
    EXPECT_STREQ("p99", o.TourSpot.PresetDetail.PresetToken[99]);
    // Home stands after the surplus tokens, so the flag shows that reading goes on once the token
    // array is full.
    EXPECT_EQ(1u, o.TourSpot.PresetDetail.HomeFlag);
    EXPECT_EQ(300, o.TourSpot.StayTime.Max);
    delete res;
}

TEST(PtzCapabilities, ServiceCapabilitiesOfRealDevices)
{
    // The two files are checked only for being accepted and marked as supported; their individual
    // capabilities are not compared.
    for (const char* file : {"ex_onvif/get_ptz_service_capabilities.xml", "2bad/device-4/ptz.GetServiceCapabilities.xml"}) {
        SCOPED_TRACE(file);
        Answer a(read_fixture(file), "GetServiceCapabilities");
        ASSERT_NE(nullptr, a.resp);
        tptz_GetServiceCapabilities_RES c{};
        EXPECT_EQ(1, onvif_parse_tptz_GetServiceCapabilities(a.resp, &c));
        EXPECT_EQ(1u, c.Capabilities.Supported);
    }
    // A response without a Capabilities element must be refused, not taken as a service that has
    // none.
    Answer none(envelope("<tptz:GetServiceCapabilitiesResponse/>"), "GetServiceCapabilities");
    tptz_GetServiceCapabilities_RES n{};
    EXPECT_EQ(0, onvif_parse_tptz_GetServiceCapabilities(none.resp, &n));
}

} // namespace
