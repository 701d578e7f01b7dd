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
#include "http_parse.h"
#include "locale_fixture.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_pkt.h"
#include "sys_buf.h"

namespace {

typedef std::function<int(char*, int)> Writer;

std::string run(const Writer& w, int room = 8192)
{
    std::vector<char> buf((size_t)room + 1, '\0');
    int n = w(buf.data(), room);
    if (n < 0)
        return "rc=" + std::to_string(n);
    return std::string(buf.data(), (size_t)n);
}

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

ONVIF_PTZVector zoom(float x)
{
    ONVIF_PTZVector v{};
    v.ZoomFlag = 1;
    v.Zoom.x = x;
    return v;
}

struct Row
{
    const char* name;
    std::function<std::string()> body;
    std::string want;
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> r = {
        {"continuous_zoom_only_without_timeout",
         [] {
             tptz_ContinuousMove_REQ q{};
             strcpy(q.ProfileToken, "p1");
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
             return run([&](char* b, int n) { return build_tptz_RelativeMove_xml(b, n, nullptr, &q); });
         },
         "<tptz:RelativeMove><tptz:ProfileToken>p1</tptz:ProfileToken><tptz:Translation></tptz:Translation>"
         "</tptz:RelativeMove>"},
        {"stop_without_axes",
         [] {
             tptz_Stop_REQ q{};
             strcpy(q.ProfileToken, "p1");
             return run([&](char* b, int n) { return build_tptz_Stop_xml(b, n, nullptr, &q); });
         },
         "<tptz:Stop><tptz:ProfileToken>p1</tptz:ProfileToken></tptz:Stop>"},
        {"stop_both_axes",
         [] {
             tptz_Stop_REQ q{};
             strcpy(q.ProfileToken, "p1");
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
             q.PresetTokenFlag = 1;
             return run([&](char* b, int n) { return build_tptz_SetPreset_xml(b, n, nullptr, &q); });
         },
         "<tptz:SetPreset><tptz:ProfileToken>p1</tptz:ProfileToken></tptz:SetPreset>"},
        {"goto_preset_with_speed",
         [] {
             tptz_GotoPreset_REQ q{};
             strcpy(q.ProfileToken, "p1");
             strcpy(q.PresetToken, "3");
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

TEST(PtzBodies, SameTextInACommaDecimalLocale)
{
    CommaLocale loc;
    if (!loc.ok())
        GTEST_SKIP() << "de_DE.UTF-8 unavailable (install the locales package)";
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.want, row.body());
    }
}

TEST(PtzBodies, NoCutVector)
{
    ONVIF_PTZVector v = pan_tilt(0.5f, -0.5f, "space");
    v.ZoomFlag = 1;
    std::string whole = run([&](char* b, int n) { return build_PTZVector_xml(b, n, &v); });
    ASSERT_NE(std::string::npos, whole.find("<tt:Zoom x=\"0.000000\"></tt:Zoom>"));
    for (int room = 1; room <= (int)whole.size(); room++)
        ASSERT_EQ("rc=-1", run([&](char* b, int n) { return build_PTZVector_xml(b, n, &v); }, room));
}

// ---- the moves over the wire ----

class PtzMoves : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
    }
};

TEST_F(PtzMoves, MovesReachTheDeviceAndItsAnswersCount)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    const std::string dir = canned_default_answers();
    cam.set_answer("ptz.ContinuousMove", 200, canned_read_file(dir + "/ptz.ContinuousMoveWithoutTimeout.xml"));
    cam.set_answer("ptz.Stop", 200, canned_read_file(dir + "/ptz.StopWithoutAxes.xml"));
    ONVIF_DEVICE* dev = (ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE));
    onvif_SetDevAddr(dev, "127.0.0.1", cam.port(), 0);
    onvif_SetTimeout(dev, 3000);

    tptz_ContinuousMove_REQ move{};
    strcpy(move.ProfileToken, "Profile_1");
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
    EXPECT_STRNE("", set_res.PresetToken);
    // A preset the camera does not know comes back as a fault.
    cam.set_answer("ptz.GotoPreset", 500, canned_read_file(dir + "/ptz.GotoPresetMissing.xml"));
    EXPECT_EQ(0, onvif_tptz_GotoPreset(dev, &go, nullptr));
    EXPECT_EQ(ONVIF_ERR_FAULT, dev->err.code);

    auto reqs = cam.requests();
    ASSERT_EQ(5u, reqs.size());
    EXPECT_NE(std::string::npos, reqs[0].body.find("<tptz:Velocity><tt:PanTilt x=\"0.500000\" y=\"0.000000\">"));
    EXPECT_EQ("Stop", reqs[1].op);
    onvif_free_device(dev);
    free(dev);
}

} // namespace
