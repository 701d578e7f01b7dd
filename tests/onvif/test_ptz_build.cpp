// The PTZ request bodies: exact text for each writer, the same text in a comma-decimal
// locale, no cut text when room runs out, and the moves a PTZ panel sends answered by the
// canned device (run through scripts/netns.sh).
#include "onvif_build_ptz.h"

#include <gtest/gtest.h>
#include <functional>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "canned_device.h"
#include "canned_fixture.h"
#include "golden_body.h"
#include "http_parse.h"
#include "locale_fixture.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_pkt.h"
#include "onvif_test_util.h"
#include "sys_buf.h"

namespace {

// Sets the flag for pan and tilt alone, so a writer leaves the zoom out. The space is optional and
// must fit the fixed array it is copied into.
ONVIF_PTZVector pan_tilt(float x, float y, const char* space = nullptr)
{
    ONVIF_PTZVector v{};
    v.PanTiltFlag = 1;
    v.PanTilt.x = x;
    v.PanTilt.y = y;
    if (space) {
        v.PanTilt.SpaceFlag = 1;
        strcpy(v.PanTilt.space, space);
    }
    return v;
}

// The counterpart for the zoom axis: pan and tilt stay unflagged and are not written.
ONVIF_PTZVector zoom(float x)
{
    ONVIF_PTZVector v{};
    v.ZoomFlag = 1;
    v.Zoom.x = x;
    return v;
}

// One request and the text it must produce, shared by the test in the normal locale and the one
// with decimal commas.
struct Row
{
    // Shown by SCOPED_TRACE when the row fails.
    const char* name;
    // A function and not a finished string, so that the text is written anew under the locale in
    // force when the row is run.
    std::function<std::string()> body;
    // The exact body, or rc= and the return code when the writer must refuse the request.
    std::string want;
};

// The table is built on the first call and kept, so both tests walk the same rows through a
// reference.
const std::vector<Row>& rows()
{
    static const std::vector<Row> r = {
        {"continuous_zoom_only_without_timeout",
         [] {
             tptz_ContinuousMove_REQ q{};
             strcpy(q.ProfileToken, "p1");
             // Just the zoom is flagged, so no PanTilt element appears, and without TimeoutFlag no
             // Timeout does either.
             q.Velocity = zoom(-0.5f);
             return run([&](char* b, int n) { return build_tptz_ContinuousMove_xml(b, n, nullptr, &q); });
         },
         "<tptz:ContinuousMove><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:Velocity>"
         "<tt:Zoom x=\"-0.500000\"></tt:Zoom></tptz:Velocity></tptz:ContinuousMove>"},
        {"continuous_pan_tilt_with_timeout",
         [] {
             tptz_ContinuousMove_REQ q{};
             strcpy(q.ProfileToken, "p1");
             q.Velocity = pan_tilt(-0.25f, 1);
             // The flag makes the writer add the element, and the 5 seconds become the duration
             // PT5S.
             q.TimeoutFlag = 1;
             q.Timeout = 5;
             return run([&](char* b, int n) { return build_tptz_ContinuousMove_xml(b, n, nullptr, &q); });
         },
         "<tptz:ContinuousMove><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:Velocity>"
         "<tt:PanTilt x=\"-0.250000\" y=\"1.000000\"></tt:PanTilt></tptz:Velocity>"
         "<tptz:Timeout>PT5S</tptz:Timeout></tptz:ContinuousMove>"},
        {"absolute_with_space_and_speed",
         [] {
             tptz_AbsoluteMove_REQ q{};
             strcpy(q.ProfileToken, "p1");
             q.Position = pan_tilt(0.5f, 0.25f, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace");
             q.SpeedFlag = 1;
             // The position has pan and tilt while the speed has zoom: the axes of each vector are
             // written by its own flags, and the two need not match.
             q.Speed = zoom(1);
             return run([&](char* b, int n) { return build_tptz_AbsoluteMove_xml(b, n, nullptr, &q); });
         },
         "<tptz:AbsoluteMove><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:Position><tt:PanTilt x=\"0.500000\""
         " y=\"0.250000\" space=\"http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace\"></tt:PanTilt>"
         "</tptz:Position><tptz:Speed><tt:Zoom x=\"1.000000\"></tt:Zoom></tptz:Speed></tptz:AbsoluteMove>"},
        {"relative_empty_vector",
         [] {
             tptz_RelativeMove_REQ q{};
             strcpy(q.ProfileToken, "p1");
             // With no axis flagged the Translation element is still written, but empty.
             return run([&](char* b, int n) { return build_tptz_RelativeMove_xml(b, n, nullptr, &q); });
         },
         "<tptz:RelativeMove><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:Translation></tptz:Translation>"
         "</tptz:RelativeMove>"},
        {"stop_without_axes",
         [] {
             tptz_Stop_REQ q{};
             strcpy(q.ProfileToken, "p1");
             // Neither axis is flagged, so both elements are left out instead of being sent as
             // false.
             return run([&](char* b, int n) { return build_tptz_Stop_xml(b, n, nullptr, &q); });
         },
         "<tptz:Stop><tptz:ProfileToken>p1</tptz:ProfileToken></tptz:Stop>"},
        {"stop_both_axes",
         [] {
             tptz_Stop_REQ q{};
             strcpy(q.ProfileToken, "p1");
             // The flags decide whether an element is written and the values what it says: PanTilt
             // is 1 and gives true, Zoom stays 0 and gives false.
             q.PanTiltFlag = q.ZoomFlag = 1;
             q.PanTilt = 1;
             return run([&](char* b, int n) { return build_tptz_Stop_xml(b, n, nullptr, &q); });
         },
         "<tptz:Stop><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:PanTilt>true</tptz:PanTilt>"
         "<tptz:Zoom>false</tptz:Zoom></tptz:Stop>"},
        {"set_preset_name_before_token",
         [] {
             tptz_SetPreset_REQ q{};
             strcpy(q.ProfileToken, "p1");
             q.PresetNameFlag = q.PresetTokenFlag = 1;
             // The ampersand has to be escaped in the output, or the body would not be well-formed
             // XML.
             strcpy(q.PresetName, "door & gate");
             strcpy(q.PresetToken, "7");
             return run([&](char* b, int n) { return build_tptz_SetPreset_xml(b, n, nullptr, &q); });
         },
         "<tptz:SetPreset><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:PresetName>door &amp; gate</tptz:PresetName>"
         "<tptz:PresetToken>7</tptz:PresetToken></tptz:SetPreset>"},
        {"set_preset_empty_token_left_out",
         [] {
             tptz_SetPreset_REQ q{};
             strcpy(q.ProfileToken, "p1");
             // The flag is set but the token is empty, and the writer then leaves the element out
             // instead of sending an empty token.
             q.PresetTokenFlag = 1;
             return run([&](char* b, int n) { return build_tptz_SetPreset_xml(b, n, nullptr, &q); });
         },
         "<tptz:SetPreset><tptz:ProfileToken>p1</tptz:ProfileToken></tptz:SetPreset>"},
        {"goto_preset_with_speed",
         [] {
             tptz_GotoPreset_REQ q{};
             strcpy(q.ProfileToken, "p1");
             strcpy(q.PresetToken, "3");
             // The speed is optional: with the flag it follows the token, and the home position
             // row below shows a request without one.
             q.SpeedFlag = 1;
             q.Speed = pan_tilt(1, 1);
             return run([&](char* b, int n) { return build_tptz_GotoPreset_xml(b, n, nullptr, &q); });
         },
         "<tptz:GotoPreset><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:PresetToken>3</tptz:PresetToken>"
         "<tptz:Speed><tt:PanTilt x=\"1.000000\" y=\"1.000000\"></tt:PanTilt></tptz:Speed></tptz:GotoPreset>"},
        {"goto_home_without_speed",
         [] {
             tptz_GotoHomePosition_REQ q{};
             strcpy(q.ProfileToken, "p1");
             return run([&](char* b, int n) { return build_tptz_GotoHomePosition_xml(b, n, nullptr, &q); });
         },
         "<tptz:GotoHomePosition><tptz:ProfileToken>p1</tptz:ProfileToken></tptz:GotoHomePosition>"},
        {"set_configuration_flags_zero_writes_the_ramps",
         [] {
             tptz_SetConfiguration_REQ q{};
             ONVIF_PTZConfiguration& c = q.PTZConfiguration;
             strcpy(c.token, "cfg");
             strcpy(c.Name, "ptz");
             c.UseCount = 2;
             strcpy(c.NodeToken, "node");
             // No flag is set in this row, yet the three ramps are written as attributes and the
             // six default spaces as elements.
             c.MoveRamp = 1;
             c.PresetRamp = 2;
             c.PresetTourRamp = 3;
             return run([&](char* b, int n) { return build_tptz_SetConfiguration_xml(b, n, nullptr, &q); });
         },
         "<tptz:SetConfiguration><tptz:PTZConfiguration token=\"cfg\" MoveRamp=\"1\" PresetRamp=\"2\" PresetTourRamp=\"3\">"
         "<tt:Name>ptz</tt:Name><tt:UseCount>2</tt:UseCount><tt:NodeToken>node</tt:NodeToken>"
         "<tt:DefaultAbsolutePantTiltPositionSpace>http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace"
         "</tt:DefaultAbsolutePantTiltPositionSpace><tt:DefaultAbsoluteZoomPositionSpace>"
         "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace</tt:DefaultAbsoluteZoomPositionSpace>"
         "<tt:DefaultRelativePanTiltTranslationSpace>http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace"
         "</tt:DefaultRelativePanTiltTranslationSpace><tt:DefaultRelativeZoomTranslationSpace>"
         "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace</tt:DefaultRelativeZoomTranslationSpace>"
         "<tt:DefaultContinuousPanTiltVelocitySpace>http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace"
         "</tt:DefaultContinuousPanTiltVelocitySpace><tt:DefaultContinuousZoomVelocitySpace>"
         "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace</tt:DefaultContinuousZoomVelocitySpace>"
         "</tptz:PTZConfiguration><tptz:ForcePersistence>false</tptz:ForcePersistence></tptz:SetConfiguration>"},
        {"ptz_configuration_speed_timeout_limits_and_empty_extension",
         [] {
             tptz_SetConfiguration_REQ q{};
             ONVIF_PTZConfiguration& c = q.PTZConfiguration;
             // Switches on the four optional parts left out in the row above: speed, timeout and
             // both kinds of limits.
             c.DefaultPTZSpeedFlag = c.DefaultPTZTimeoutFlag = c.PanTiltLimitsFlag = c.ZoomLimitsFlag = 1;
             c.DefaultPTZSpeed = zoom(0.5f);
             c.DefaultPTZTimeout = 10;
             c.PanTiltLimits.XRange = {-1, 1};
             c.PanTiltLimits.YRange = {-0.5f, 0.5f};
             c.ZoomLimits.XRange = {0, 1};
             // The extension is flagged but has no content, so an empty element is expected.
             q.ExtensionFlag = 1;
             std::string all = run([&](char* b, int n) { return build_PTZConfiguration_xml(b, n, &q); });
             // Skips the part the row above already checks. 40 is the length of the closing tag
             // searched for, so the rest starts right behind it.
             return all.substr(all.find("</tt:DefaultContinuousZoomVelocitySpace>") + 40);
         },
         "<tt:DefaultPTZSpeed><tt:Zoom x=\"0.500000\"></tt:Zoom></tt:DefaultPTZSpeed><tt:DefaultPTZTimeout>PT10S"
         "</tt:DefaultPTZTimeout><tt:PanTiltLimits><tt:Range><tt:URI>http://www.onvif.org/ver10/tptz/PanTiltSpaces/"
         "PositionGenericSpace</tt:URI><tt:XRange><tt:Min>-1.000000</tt:Min><tt:Max>1.000000</tt:Max></tt:XRange>"
         "<tt:YRange><tt:Min>-0.500000</tt:Min><tt:Max>0.500000</tt:Max></tt:YRange></tt:Range></tt:PanTiltLimits>"
         "<tt:ZoomLimits><tt:Range><tt:URI>http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace</tt:URI>"
         "<tt:XRange><tt:Min>0.000000</tt:Min><tt:Max>1.000000</tt:Max></tt:XRange></tt:Range></tt:ZoomLimits>"
         "<tt:Extension></tt:Extension>"},
        {"pt_control_direction",
         [] {
             tptz_SetConfiguration_REQ q{};
             q.PTControlDirectionFlag = 1;
             q.PTControlDirection.EFlipFlag = q.PTControlDirection.ReverseFlag = 1;
             // The modes are written as words: 1 becomes ON here and 2 becomes AUTO on the next
             // line.
             q.PTControlDirection.EFlipMode = 1;
             q.PTControlDirection.ReverseMode = 2;
             return run([&](char* b, int n) { return build_PTControlDirection_xml(b, n, &q); });
         },
         "<tt:PTControlDirection><tt:EFlip><tt:Mode>ON</tt:Mode></tt:EFlip><tt:Reverse><tt:Mode>AUTO</tt:Mode>"
         "</tt:Reverse></tt:PTControlDirection>"},
        {"geo_move_keeps_double_precision",
         [] {
             tptz_GeoMove_REQ q{};
             strcpy(q.ProfileToken, "p1");
             q.Target.lonFlag = q.Target.latFlag = 1;
             // With six decimals, -123.4567891 becomes -123.456789 and 45.1234567 is rounded to
             // 45.123457. A float has too few digits for the longitude and would give -123.456787.
             q.Target.lon = -123.4567891;
             q.Target.lat = 45.1234567;
             q.AreaWidthFlag = 1;
             q.AreaWidth = 20;
             return run([&](char* b, int n) { return build_tptz_GeoMove_xml(b, n, nullptr, &q); });
         },
         "<tptz:GeoMove><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:Target lon=\"-123.456789\" lat=\"45.123457\">"
         "</tptz:Target><tptz:AreaWidth>20.000000</tptz:AreaWidth></tptz:GeoMove>"},
        {"geo_move_refuses_a_coordinate_no_camera_takes",
         [] {
             tptz_GeoMove_REQ q{};
             q.Target.latFlag = 1;
             // The division gives infinity, which has no valid form as a coordinate, so the writer
             // returns -12 instead of a body.
             q.Target.lat = 1.0 / 0.0;
             return run([&](char* b, int n) { return build_tptz_GeoMove_xml(b, n, nullptr, &q); });
         },
         "rc=-12"},
        {"modify_preset_tour_with_spots",
         [] {
             tptz_ModifyPresetTour_REQ q{};
             strcpy(q.ProfileToken, "p1");
             ONVIF_PresetTour& t = q.PresetTour;
             strcpy(t.token, "t1");
             strcpy(t.Name, "round");
             // State 1 is written as the word Touring.
             t.Status.State = (ONVIF_PTZPresetTourState)1;
             // The flag is set while the value stays 0, so the attribute is written as false and
             // not left out.
             t.StartingCondition.RandomPresetOrderFlag = 1;
             t.StartingCondition.RecurringDurationFlag = 1;
             t.StartingCondition.RecurringDuration = 60;
             // Lives on the stack of this lambda, which is long enough because the body is written
             // before it returns. Zeroing it also ends the list after this one spot.
             ONVIF_PresetTourItem spot{};
             spot.PresetTourSpot.PresetDetail.PresetTokenFlag = 1;
             strcpy(spot.PresetTourSpot.PresetDetail.PresetToken, "7");
             spot.PresetTourSpot.StayTimeFlag = 1;
             // Durations use the same form throughout: 10 gives PT10S here, and the 60 above gives
             // PT60S.
             spot.PresetTourSpot.StayTime = 10;
             t.TourSpot = &spot;
             return run([&](char* b, int n) { return build_tptz_ModifyPresetTour_xml(b, n, nullptr, &q); });
         },
         "<tptz:ModifyPresetTour><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:PresetTour token=\"t1\">"
         "<tt:Name>round</tt:Name><tt:Status><tt:State>Touring</tt:State></tt:Status><tt:AutoStart>false</tt:AutoStart>"
         "<tt:StartingCondition RandomPresetOrder=\"false\"><tt:RecurringDuration>PT60S</tt:RecurringDuration>"
         "</tt:StartingCondition><tt:TourSpot><tt:PresetDetail><tt:PresetToken>7</tt:PresetToken></tt:PresetDetail>"
         "<tt:StayTime>PT10S</tt:StayTime></tt:TourSpot></tptz:PresetTour></tptz:ModifyPresetTour>"},
        {"missing_request",
         [] { return run([](char* b, int n) { return build_tptz_ContinuousMove_xml(b, n, nullptr, nullptr); }); },
         "rc=-12"},
    };
    return r;
}

TEST(PtzBodies, ExactText)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.want, row.body());
    }
}

// Under a German locale the C library prints 0,5 for a half, which is not a valid XML number, so
// the writers must not follow the locale.
TEST(PtzBodies, SameTextInACommaDecimalLocale)
{
    CommaLocale loc;
    // A missing locale fails the test, since running on without it would repeat the first test and
    // prove nothing about commas.
    if (!loc.ok())
        FAIL() << "de_DE.UTF-8 unavailable (install the locales package)";
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.want, row.body());
    }
}

TEST(PtzBodies, NoCutVector)
{
    ONVIF_PTZVector v = pan_tilt(0.5f, -0.5f, "space");
    // With both axes flagged, there are two elements and an optional attribute at which a short
    // buffer could cut the text.
    v.ZoomFlag = 1;
    // Holds v by reference, so v must outlive each call of the writer.
    Writer w = [&](char* b, int n) { return build_PTZVector_xml(b, n, &v); };
    // First makes sure that the zoom, as the last part, is written when there is room; otherwise
    // the check below could pass on incomplete text.
    ASSERT_NE(std::string::npos, run(w).find("<tt:Zoom x=\"0.000000\"></tt:Zoom>"));
    expect_never_cut(w);
}

// ---- the moves over the wire ----

class PtzMoves : public CannedPoolsTest {};

// Sends each request through the client functions to a local device and checks both the results
// returned and the requests received.
TEST_F(PtzMoves, MovesReachTheDeviceAndItsAnswersCount)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    const std::string dir = canned_default_answers();
    // Replaces the answers for ContinuousMove here and Stop on the next line, as the requests
    // below leave out the timeout and the axes.
    cam.set_answer("ptz.ContinuousMove", 200, canned_read_file(dir + "/ptz.ContinuousMoveWithoutTimeout.xml"));
    cam.set_answer("ptz.Stop", 200, canned_read_file(dir + "/ptz.StopWithoutAxes.xml"));
    // Zeroed memory, so the device starts with null lists and no error. It is owned by this test
    // and released at the end.
    ONVIF_DEVICE* dev = (ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE));
    // The port is known once the device has started, so start has to come first.
    onvif_SetDevAddr(dev, "127.0.0.1", cam.port(), 0);
    onvif_SetTimeout(dev, 3000);

    tptz_ContinuousMove_REQ move{};
    strcpy(move.ProfileToken, "Profile_1");
    // A tilt of 0 is still sent, because both values belong to one element; the recorded request
    // is checked for it below.
    move.Velocity = pan_tilt(0.5f, 0);
    EXPECT_EQ(1, onvif_tptz_ContinuousMove(dev, &move, nullptr)) << onvif_GetErrString(dev);
    tptz_Stop_REQ stop{};
    strcpy(stop.ProfileToken, "Profile_1");
    EXPECT_EQ(1, onvif_tptz_Stop(dev, &stop, nullptr)) << onvif_GetErrString(dev);
    tptz_GotoPreset_REQ go{};
    strcpy(go.ProfileToken, "Profile_1");
    strcpy(go.PresetToken, "1");
    EXPECT_EQ(1, onvif_tptz_GotoPreset(dev, &go, nullptr)) << onvif_GetErrString(dev);
    tptz_SetPreset_REQ set{};
    strcpy(set.ProfileToken, "Profile_1");
    tptz_SetPreset_RES set_res{};
    EXPECT_EQ(1, onvif_tptz_SetPreset(dev, &set, &set_res)) << onvif_GetErrString(dev);
    // The camera chooses the token for a new preset, so the test asks just that one came back.
    EXPECT_STRNE("", set_res.PresetToken);
    // A preset the camera does not know comes back as a fault.
    cam.set_answer("ptz.GotoPreset", 500, canned_read_file(dir + "/ptz.GotoPresetMissing.xml"));
    EXPECT_EQ(0, onvif_tptz_GotoPreset(dev, &go, nullptr));
    // The code shows that the camera refused the request, as opposed to a call that got no usable
    // answer.
    EXPECT_EQ(ONVIF_ERR_FAULT, dev->err.code);

    auto reqs = cam.requests();
    // Move, stop, go to preset, set preset and the refused go to preset make five: a request
    // answered with a fault counts as well.
    ASSERT_EQ(5u, reqs.size());
    EXPECT_NE(std::string::npos, reqs[0].body.find("<tptz:Velocity><tt:PanTilt x=\"0.500000\" y=\"0.000000\">"));
    EXPECT_EQ("Stop", reqs[1].op);
    // Releases what the device holds before the block itself, which came from calloc and needs its
    // own free.
    onvif_free_device(dev);
    free(dev);
}

} // namespace
