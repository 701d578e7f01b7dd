// The configuration tree of the media profile managers: rows as (depth, label, value) for
// hand-made records covering the optional parts, and for a real camera's profile.
#include "ProfileConfigTree.h"

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../app/app_instance.h"
#include "fixture_file.h"
#include "locale_fixture.h"
#include "onvif_parse_ptz.h"
#include "onvif_parse_tr2.h"
#include "onvif_parse_trt.h"
#include "xml_doc.h"

namespace {

// One tree item in flattened form: column 0 as label, column 1 as value, and its nesting relative
// to where flatten started. Whole vectors of these are compared, so both content and order count.
struct Row
{
    int depth;
    std::string label;
    std::string value;
    bool operator==(const Row& o) const { return depth == o.depth && label == o.label && value == o.value; }
};

// gtest finds this by argument-dependent lookup, which works because it shares Row's namespace.
// Without it, a mismatch would print the raw bytes of the struct instead of readable rows.
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "{" << r.depth << ", \"" << r.label << "\", \"" << r.value << "\"}";
}

// Walks the subtree depth first and appends to out. The starting item itself is not emitted; its
// direct children get the depth passed in.
void flatten(const QTreeWidgetItem* item, int depth, std::vector<Row>& out)
{
    for (int i = 0; i < item->childCount(); i++) {
        const QTreeWidgetItem* c = item->child(i);
        // The row is pushed before the recursion, so a parent comes directly ahead of its own
        // children and siblings keep their tree order.
        out.push_back({depth, c->text(0).toStdString(), c->text(1).toStdString()});
        flatten(c, depth + 1, out);
    }
}

// The rows under one parent item, filled by a builder.
template <typename F>
std::vector<Row> rowsOf(F build)
{
    testApplication();
    // A stack item that belongs to no tree. Its destructor deletes the children the builder
    // attached, which is fine because the returned rows hold their own std::string copies.
    QTreeWidgetItem parent;
    build(&parent);
    std::vector<Row> out;
    flatten(&parent, 0, out);
    return out;
}

// Same walk for a whole widget: top-level items hang off the invisible root, so they come out at
// depth 0 and the root adds no row.
std::vector<Row> treeRows(const QTreeWidget& tree)
{
    std::vector<Row> out;
    flatten(tree.invisibleRootItem(), 0, out);
    return out;
}

const char* kCtx = "ChannelManager";

// Owns the source and node lists hung on dev, whether a test adds entries by hand or assigns a
// parser's result. Pass it by reference; a copy would carry the same lists and free them a second
// time.
struct Device
{
    ONVIF_DEVICE dev{};
    // Also runs when an ASSERT_ macro returns early from a test, so lists already handed to dev
    // are released on that path too.
    ~Device()
    {
        onvif_free_VideoSources(&dev.video_src);
        onvif_free_AudioSources(&dev.audio_src);
        onvif_free_PTZNodes(&dev.ptz_nodes);
    }
    // The context refers to dev by address, so this Device has to outlive the context and the
    // builder calls that use it.
    ProfileTree::Context ctx() const { return {&dev, kCtx}; }
};

// Checks that a float prints with no more digits than it needs: 50.f gives "50" without a
// fraction, and 12.25f keeps both decimals.
TEST(ProfileConfigTree, FloatsAreShortestWithAPoint)
{
    // 0.1f is the telling entry: widened to double it is about 0.100000001490116, so "0.1" comes
    // out only if the digits are chosen for float precision.
    const struct { float v; const char* want; } rows[] = {
        {0.5f, "0.5"}, {50.f, "50"}, {0.1f, "0.1"}, {-1.f, "-1"}, {0.f, "0"}, {12.25f, "12.25"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.want, ProfileTree::formatFloat(r.v).toStdString()) << r.v;
}

TEST(ProfileConfigTree, ProfileWithoutConfigurationsHasThreeRows)
{
    // Has to come before the QTreeWidget below, because Qt aborts when a widget is constructed
    // with no application object.
    testApplication();
    Device d;
    // Value-initialised, so no configuration is present and the item gets just the name, token and
    // fixed children.
    ONVIF_Profile p{};
    snprintf(p.Name, sizeof(p.Name), "%s", "Lobby");
    snprintf(p.token, sizeof(p.token), "%s", "prof_1");
    p.fixed = 1;
    QTreeWidget tree;
    ProfileTree::setupColumns(&tree, kCtx);
    ProfileTree::addProfileItem(&tree, d.ctx(), &p);
    // The same profile is added a second time on purpose: the call must append another top-level
    // item, neither replacing nor merging with the first.
    ProfileTree::addProfileItem(&tree, d.ctx(), &p);
    EXPECT_EQ(2, tree.columnCount());
    EXPECT_EQ("Key", tree.headerItem()->text(0).toStdString());
    EXPECT_EQ("Details", tree.headerItem()->text(1).toStdString());
    EXPECT_EQ(300, tree.columnWidth(0));
    ASSERT_EQ(2, tree.topLevelItemCount());
    EXPECT_EQ("Lobby", tree.topLevelItem(0)->text(0).toStdString());
    // The visible text is the profile's name. The token sits in the UserRole data of column 0,
    // which identifies the profile even when two share a name.
    EXPECT_EQ("prof_1", tree.topLevelItem(0)->data(0, Qt::UserRole).toString().toStdString());
    std::vector<Row> want = {
        {0, "Lobby", ""}, {1, "name", "Lobby"}, {1, "token", "prof_1"}, {1, "fixed", "true"},
        {0, "Lobby", ""}, {1, "name", "Lobby"}, {1, "token", "prof_1"}, {1, "fixed", "true"},
    };
    EXPECT_EQ(want, treeRows(tree));
}

// A configuration names its source or node by token only. The builder adds the nested item when
// that token is found in the device's lists and otherwise shows just the configuration's own rows.
TEST(ProfileConfigTree, SourceAndNodeLookupsUseOnlyTheDeviceLists)
{
    Device d;
    // The add call links a new entry into the list and returns it for filling in. The entry
    // belongs to d, whose destructor frees it.
    ONVIF_VideoSource* vs = onvif_add_VideoSource(&d.dev.video_src);
    snprintf(vs->token, sizeof(vs->token), "%s", "VS_1");
    vs->Framerate = 25;
    vs->Resolution = {1920, 1080};
    ONVIF_AudioSource* as = onvif_add_AudioSource(&d.dev.audio_src);
    snprintf(as->token, sizeof(as->token), "%s", "AS_1");
    as->Channels = 2;
    ONVIF_PTZNode* n = onvif_add_PTZNode(&d.dev.ptz_nodes);
    snprintf(n->token, sizeof(n->token), "%s", "N_1");

    struct Case { const char* name; const char* token; bool found; };
    // "vs_1" differs from the stored "VS_1" only in case and must not match, so token comparison
    // is case-sensitive.
    const Case cases[] = {{"exact", "VS_1", true}, {"other case", "vs_1", false}, {"absent", "X", false}};
    for (const Case& c : cases) {
        ONVIF_VideoSourceConfiguration v{};
        snprintf(v.SourceToken, sizeof(v.SourceToken), "%s", c.token);
        auto rows = rowsOf([&](QTreeWidgetItem* p) { ProfileTree::showVideoSourceConfiguration(d.ctx(), &v, p); });
        // Looks for the nested item by label, since the configuration's own rows appear whether or
        // not the lookup succeeds.
        bool has = false;
        for (const Row& r : rows)
            has |= r.label == "Video Source";
        EXPECT_EQ(c.found, has) << c.name;
        if (c.found) {
            // Being last and at depth 1 shows that the resolution sits inside the "Video Source"
            // item and that nothing follows it. The text is width first: {1920, 1080} gives
            // "1920x1080".
            EXPECT_EQ((Row{1, "resolution", "1920x1080"}), rows.back()) << c.name;
        }
    }
    // The configuration's own name and token stay empty, so the "AS_1" expected at depth 1 can
    // only come from the matched source record.
    ONVIF_AudioSourceConfiguration a{};
    snprintf(a.SourceToken, sizeof(a.SourceToken), "%s", "AS_1");
    EXPECT_EQ((std::vector<Row>{{0, "name", ""}, {0, "token", ""}, {0, "use count", "0"},
                                {0, "Audio Source", ""}, {1, "token", "AS_1"}, {1, "channels", "2"}}),
              rowsOf([&](QTreeWidgetItem* p) { ProfileTree::showAudioSourceConfiguration(d.ctx(), &a, p); }));
    // Reuses the record with a token that is not in the list, which leaves the three own rows:
    // name, token and use count.
    snprintf(a.SourceToken, sizeof(a.SourceToken), "%s", "AS_2");
    EXPECT_EQ(3u, rowsOf([&](QTreeWidgetItem* p) { ProfileTree::showAudioSourceConfiguration(d.ctx(), &a, p); }).size());

    // The list holds only "N_1", so "N_2" finds no node. No limits, speed or timeout are set
    // either, leaving name, token and use count.
    ONVIF_PTZConfiguration z{};
    snprintf(z.NodeToken, sizeof(z.NodeToken), "%s", "N_2");
    EXPECT_EQ(3u, rowsOf([&](QTreeWidgetItem* p) { ProfileTree::showPTZConfiguration(d.ctx(), &z, p); }).size());
    // A device whose lists were never fetched shows the configuration's own rows.
    ONVIF_DEVICE empty{};
    // Here "VS_1" has no list to match against. Four rows remain rather than the audio case's
    // three, because a video source configuration also shows its bounds.
    ProfileTree::Context none{&empty, kCtx};
    EXPECT_EQ(4u, rowsOf([&](QTreeWidgetItem* p) {
        ONVIF_VideoSourceConfiguration v{};
        snprintf(v.SourceToken, sizeof(v.SourceToken), "%s", "VS_1");
        ProfileTree::showVideoSourceConfiguration(none, &v, p);
    }).size());
}

// Table of small records, each run through one builder. The lambdas capture the records by
// reference, so the records must stay alive until the loop at the end has run.
TEST(ProfileConfigTree, EdgeCasesOfTheBuilders)
{
    Device d;
    const auto c = d.ctx();

    ONVIF_ImagingSettings img{};
    // Only brightness is flagged as present, so it must be the only row; the other settings are
    // left out rather than shown as zero.
    img.BrightnessFlag = 1;
    img.Brightness = 50;
    ONVIF_Exposure ex{};
    // The row reads left, top, width, height: 10 and 20 are taken as they are, 110 - 10 gives 100
    // and 70 - 20 gives 50, hence "10,20,100,50".
    ex.Window = {70, 20, 110, 10};    // bottom, top, right, left
    ONVIF_WhiteBalance wb{};
    ONVIF_PTZConfiguration zoomOnly{};
    zoomOnly.DefaultPTZSpeedFlag = 1;
    zoomOnly.DefaultPTZSpeed.ZoomFlag = 1;
    zoomOnly.DefaultPTZSpeed.Zoom.x = 0.5f;
    // Copied after the zoom fields were set, so it inherits zoom 0.5 and needs only pan and tilt
    // added.
    ONVIF_PTZConfiguration all = zoomOnly;
    all.DefaultPTZSpeed.PanTiltFlag = 1;
    all.DefaultPTZSpeed.PanTilt.x = 1;
    all.DefaultPTZSpeed.PanTilt.y = -1;
    ONVIF_PTZNode node{};
    ONVIF_VideoEncoder2Configuration enc2{};
    // Media2 carries the codec as text, so this string appears unchanged in the encoding row.
    snprintf(enc2.Encoding, sizeof(enc2.Encoding), "%s", "H265");
    enc2.Resolution = {2560, 1440};
    enc2.Quality = 4.5f;
    enc2.RateControlFlag = 1;
    enc2.RateControl.FrameRateLimit = 12.5f;
    enc2.RateControl.BitrateLimit = 2048;
    // Feeds the "encoding interval" row, after the limits set above: 12.5 keeps its fraction and
    // 2048 gains the "kbps" suffix.
    enc2.GovLength = 50;
    ONVIF_VideoEncoderConfiguration enc{};
    // With -1 as the enum value, the encoding row has to come from EncodingText. The rest of the
    // record is zero, yet this builder still lists the multicast item, unlike the Media2 one
    // above.
    enc.Encoding = ONVIF_VideoEncoding(-1);
    snprintf(enc.EncodingText, sizeof(enc.EncodingText), "%s", "H265");

    struct Case { const char* name; std::function<void(QTreeWidgetItem*)> build; std::vector<Row> want; };
    const std::vector<Case> cases = {
        {"imaging with brightness only", [&](QTreeWidgetItem* p) { ProfileTree::showImagingSettings(c, &img, p); },
         {{0, "brightness", "50"}}},
        {"exposure without optional parts", [&](QTreeWidgetItem* p) { ProfileTree::showExposure(c, &ex, p); },
         {{0, "mode", "AUTO"}, {0, "window", "10,20,100,50"}}},
        {"white balance without gains", [&](QTreeWidgetItem* p) {
             // Neither gain is flagged, so the text must stop after the mode, with no "CrGain=0"
             // or trailing comma.
             ONVIF_ImagingSettings i{};
             i.WhiteBalanceFlag = 1;
             i.WhiteBalance = wb;
             i.WhiteBalance.Mode = ONVIF_WhiteBalanceMode_MANUAL;
             ProfileTree::showImagingSettings(c, &i, p);
         }, {{0, "white balance", "mode=MANUAL"}}},
        {"white balance Cr before Cb", [&](QTreeWidgetItem* p) {
             ONVIF_ImagingSettings i{};
             i.WhiteBalanceFlag = 1;
             i.WhiteBalance.Mode = ONVIF_WhiteBalanceMode_MANUAL;
             // Cb is filled in first and the two gains differ, so the expected text catches both a
             // swapped order and swapped values: CrGain=10 comes before CbGain=20.
             i.WhiteBalance.CbGainFlag = 1;
             i.WhiteBalance.CbGain = 20;
             i.WhiteBalance.CrGainFlag = 1;
             i.WhiteBalance.CrGain = 10;
             ProfileTree::showImagingSettings(c, &i, p);
         }, {{0, "white balance", "mode=MANUAL, CrGain=10, CbGain=20"}}},
        {"ptz speed zoom only", [&](QTreeWidgetItem* p) { ProfileTree::showPTZConfiguration(c, &zoomOnly, p); },
         {{0, "name", ""}, {0, "token", ""}, {0, "use count", "0"}, {0, "default ptz speed", "zoom=0.5"}}},
        {"ptz speed pan tilt zoom", [&](QTreeWidgetItem* p) { ProfileTree::showPTZConfiguration(c, &all, p); },
         {{0, "name", ""}, {0, "token", ""}, {0, "use count", "0"},
          {0, "default ptz speed", "pan=1, tilt=-1, zoom=0.5"}}},
        {"ptz node without aux commands", [&](QTreeWidgetItem* p) { ProfileTree::showPTZNode(c, &node, p); },
         {{0, "name", ""}, {0, "token", ""}, {0, "home supported", "false"}, {0, "fixed home position", "false"},
          {0, "maximum number of presets", "0"}, {0, "geo move", "false"},
          {0, "supported ptz spaces", "onvif.service.PTZSpaces"}}},
        {"media2 encoder with rate control, no multicast",
         [&](QTreeWidgetItem* p) { ProfileTree::showVideoEncoder2Configuration(c, &enc2, p); },
         {{0, "name", ""}, {0, "token", ""}, {0, "use count", "0"}, {0, "encoding", "H265"},
          {0, "resolution", "2560x1440"}, {0, "quality", "4.5"}, {0, "frame rate", "12.5"},
          {0, "bitrate", "2048kbps"}, {0, "encoding interval", "50"}}},
        {"media encoder keeps the camera's codec text",
         [&](QTreeWidgetItem* p) { ProfileTree::showVideoEncoderConfiguration(c, &enc, p); },
         {{0, "name", ""}, {0, "token", ""}, {0, "use count", "0"}, {0, "encoding", "H265"},
          {0, "resolution", "0x0"}, {0, "session timeout", "0s"}, {0, "quality", "0"}, {0, "multicast", ""},
          {1, "ip address", ""}, {1, "port", "0"}, {1, "TTL", "0"}, {1, "auto start", "false"}}},
    };
    // Each case gets a fresh parent inside rowsOf, so no rows carry over. EXPECT_EQ lets the
    // remaining cases run after a mismatch, and the name tells which one failed.
    for (const Case& k : cases)
        EXPECT_EQ(k.want, rowsOf(k.build)) << k.name;
}

// Modules and rules become plain "name" rows at the same depth as the configuration's own rows,
// modules first and then rules, each in list order.
TEST(ProfileConfigTree, AnalyticsModulesAndRulesSitUnderTheConfiguration)
{
    Device d;
    ONVIF_VideoAnalyticsConfiguration va{};
    snprintf(va.Name, sizeof(va.Name), "%s", "VA");
    for (const char* m : {"Motion", "Tamper"})
        snprintf(onvif_add_Config(&va.AnalyticsEngineConfiguration)->Name, ONVIF_NAME_LEN, "%s", m);
    snprintf(onvif_add_Config(&va.RuleEngineConfiguration)->Name, ONVIF_NAME_LEN, "%s", "Rule1");
    auto rows = rowsOf([&](QTreeWidgetItem* p) { ProfileTree::showVideoAnalyticsConfiguration(d.ctx(), &va, p); });
    // These lists hang off the local va, not off d, so Device's destructor does not cover them.
    // Freeing them before the comparison is fine because rows holds copied strings.
    onvif_free_VideoAnalyticsConfiguration_cfgs(&va);
    EXPECT_EQ((std::vector<Row>{{0, "name", "VA"}, {0, "token", ""}, {0, "use count", "0"},
                                {0, "name", "Motion"}, {0, "name", "Tamper"}, {0, "name", "Rule1"}}),
              rows);
}

// A real camera's first Media profile with its sources and PTZ node, under a comma-decimal
// locale; the expected rows were read off the device's answers by hand.
TEST(ProfileConfigTree, RealMediaProfileWithPtzAndAnalytics)
{
    testApplication();
    // Entered before the parsing, so both reading and printing numbers run under it. A
    // locale-dependent conversion would turn the expected "pan=0.1" into "pan=0,1" or lose the
    // fraction while reading.
    ASSERT_TRUE(enter_comma_locale());
    Device d;
    const std::string dir = "onvif-nvt/family-b/";
    Xml vs(read_fixture(dir + "media/GetVideoSources.Response.xml"));
    trt_GetVideoSources_RES vres{};
    ASSERT_EQ(1, onvif_parse_trt_GetVideoSources(vs.answer(), &vres));
    // Hands the parsed list to d, which frees it; vres must not be freed as well. Doing this
    // before the next ASSERT_ means an early return still releases it.
    d.dev.video_src = vres.VideoSources;
    Xml as(read_fixture(dir + "media/GetAudioSources.Response.xml"));
    trt_GetAudioSources_RES ares{};
    ASSERT_EQ(1, onvif_parse_trt_GetAudioSources(as.answer(), &ares));
    d.dev.audio_src = ares.AudioSources;
    Xml pn(read_fixture(dir + "ptz/GetNodes.Response.xml"));
    tptz_GetNodes_RES nres{};
    ASSERT_EQ(1, onvif_parse_tptz_GetNodes(pn.answer(), &nres));
    d.dev.ptz_nodes = nres.PTZNode;
    Xml gp(read_fixture(dir + "media/GetProfiles.Response.xml"));
    trt_GetProfiles_RES pres{};
    ASSERT_EQ(1, onvif_parse_trt_GetProfiles(gp.answer(), &pres));
    // The list head is passed on as the profile to show, so an answer that parses but holds no
    // profile has to stop the test here.
    ASSERT_NE(nullptr, pres.Profiles);

    QTreeWidget tree;
    ProfileTree::addProfileItem(&tree, d.ctx(), pres.Profiles);
    // Freed before the tree is read, so the items must hold their own copies of the text and not
    // refer back to the profile records.
    onvif_free_Profiles(&pres.Profiles);
    // The locale is process-wide, so it is put back for the tests that follow. The item texts were
    // already formatted under the comma locale by this point.
    setlocale(LC_ALL, "C");
    std::vector<Row> rows = treeRows(tree);
    // Optional parts depend on presence, not value: this camera sends both white balance gains as
    // zero and they are shown, whereas the hand-made record without gain flags shows none. The
    // depth 3 rows under "Video Source" and "PTZ Node" confirm the token lookups against the lists
    // filled above.
    const std::vector<Row> want = {
        {0, "mainStream", ""}, {1, "name", "mainStream"}, {1, "token", "Profile_1"}, {1, "fixed", "true"},
        {1, "Video Source Configuration", ""},
        {2, "name", "VideoSourceConfig"}, {2, "token", "VideoSourceToken"}, {2, "use count", "3"},
        {2, "bounds", "0, 0, 1280, 960"},
        {2, "Video Source", ""}, {3, "token", "VideoSource_1"}, {3, "framerate", "30"}, {3, "resolution", "1280x960"},
        {3, "Imaging Settings", ""},
        {4, "brightness", "50"}, {4, "color saturation", "50"}, {4, "contrast", "50"}, {4, "sharpness", "50"},
        {4, "IrCut filter", "ON"}, {4, "backlight compensation", "mode=OFF, level=0"},
        {4, "white balance", "mode=AUTO, CrGain=0, CbGain=0"}, {4, "wide dynamic range", "mode=OFF, level=0"},
        {4, "exposure", ""},
        {5, "mode", "AUTO"}, {5, "window", "0,0,0,0"}, {5, "priority", "LowNoise"}, {5, "exposure time", "16666"},
        {5, "min exposure time", "33"}, {5, "max exposure time", "16666"}, {5, "gain", "0"}, {5, "min gain", "0"},
        {5, "max gain", "0"}, {5, "Iris", "-3"}, {5, "min Iris", "-22"}, {5, "max Iris", "-3"},
        {4, "focus", ""},
        {5, "auto focus mode", "MANUAL"}, {5, "default speed", "1"}, {5, "near limit", "2000"}, {5, "far limit", "0"},
        {1, "Audio Source Configuration", ""},
        {2, "name", "AudioSourceConfig"}, {2, "token", "AudioSourceConfigToken"}, {2, "use count", "3"},
        {2, "Audio Source", ""}, {3, "token", "AudioSourceChannel1"}, {3, "channels", "1"},
        {1, "Video Encoder Configuration", ""},
        {2, "name", "VideoEncoder_1"}, {2, "token", "VideoEncoderToken_1"}, {2, "use count", "1"},
        {2, "encoding", "H264"}, {2, "resolution", "1280x720"}, {2, "session timeout", "5s"}, {2, "quality", "4"},
        {2, "frame rate", "10"}, {2, "bitrate", "4096kbps"}, {2, "encoding interval", "1"},
        {2, "multicast", ""}, {3, "ip address", "0.0.0.0"}, {3, "port", "8600"}, {3, "TTL", "1"},
        {3, "auto start", "false"},
        {1, "Audio Encoder Configuration", ""},
        {2, "name", "AudioEncoderConfig"}, {2, "token", "MainAudioEncoderToken"}, {2, "use count", "3"},
        {2, "encoding", "G711"}, {2, "bitrate", "64kbps"}, {2, "sample rate", "8k"}, {2, "session timeout", "5s"},
        {2, "multicast", ""}, {3, "ip address", "0.0.0.0"}, {3, "port", "8600"}, {3, "TTL", "1"},
        {3, "auto start", "false"},
        {1, "PTZ Configuration", ""},
        {2, "name", "PTZ"}, {2, "token", "PTZToken"}, {2, "use count", "3"},
        {2, "pan tilt limits", "(-1, 1), (-1, 1)"}, {2, "zoom limits", "(0, 1)"},
        {2, "default ptz speed", "pan=0.1, tilt=0.1, zoom=1"}, {2, "default ptz timeout", "300s"},
        {2, "PTZ Node", ""}, {3, "name", "PTZNODE"}, {3, "token", "PTZNODETOKEN"}, {3, "home supported", "true"},
        {3, "fixed home position", "false"}, {3, "maximum number of presets", "256"}, {3, "geo move", "false"},
        {3, "supported ptz spaces", "onvif.service.PTZSpaces"},
        {1, "Video Analytics Configuration", ""},
        {2, "name", "VideoAnalyticsName"}, {2, "token", "VideoAnalyticsToken"}, {2, "use count", "3"},
        {2, "name", "MyCellMotionModule"}, {2, "name", "MyTamperDetecModule"},
        {2, "name", "MyMotionDetectorRule"}, {2, "name", "MyTamperDetectorRule"},
    };
    EXPECT_EQ(want, rows);
}

// A real camera's first Media2 profile. The device record holds no source or node lists,
// so no "Video Source", "Audio Source" or "PTZ Node" item appears; the audio output and
// decoder it carries are not shown.
TEST(ProfileConfigTree, RealMedia2Profile)
{
    testApplication();
    // A bare record is enough here: nothing is added to its lists, so there is nothing for the
    // Device wrapper to free.
    ONVIF_DEVICE dev{};
    Xml gp(read_fixture("2bad/device-2/media2.GetProfiles.xml"));
    tr2_GetProfiles_RES pres{};
    ASSERT_EQ(1, onvif_parse_tr2_GetProfiles(gp.answer(), &pres));
    ASSERT_NE(nullptr, pres.Profiles);
    QTreeWidget tree;
    // The same entry point takes a Media2 profile and produces the same section labels, here with
    // a different context string from the other tests.
    ProfileTree::addProfileItem(&tree, {&dev, "ChannelManager2"}, pres.Profiles);
    // Media2 profiles have their own free function. As in the Media test, it runs before the rows
    // are read, so the tree cannot lean on the parsed records.
    onvif_free_MediaProfiles(&pres.Profiles);
    // Unlike the Media profile, the encoder sections have no "session timeout" row, while the
    // metadata section does. Empty event fields still get a row with a blank value, and the audio
    // encoding is the text "PCMA".
    const std::vector<Row> want = {
        {0, "profile1", ""}, {1, "name", "profile1"}, {1, "token", "profile1"}, {1, "fixed", "true"},
        {1, "Video Source Configuration", ""},
        {2, "name", "VideoSource_1"}, {2, "token", "VideoSource_token_1"}, {2, "use count", "3"},
        {2, "bounds", "0, 0, 1920, 1080"},
        {1, "Audio Source Configuration", ""},
        {2, "name", "AudioSource_1"}, {2, "token", "AudioSource_token_1"}, {2, "use count", "3"},
        {1, "Video Encoder Configuration", ""},
        {2, "name", "VideoEncode_1"}, {2, "token", "VideoEncode_token_1"}, {2, "use count", "1"},
        {2, "encoding", "H264"}, {2, "resolution", "1920x1080"}, {2, "quality", "3"}, {2, "frame rate", "25"},
        {2, "bitrate", "3072kbps"}, {2, "encoding interval", "100"},
        {2, "multicast", ""}, {3, "ip address", "239.0.0.0"}, {3, "port", "50554"}, {3, "TTL", "1"},
        {3, "auto start", "false"},
        {1, "Audio Encoder Configuration", ""},
        {2, "name", "AudioEncode_1"}, {2, "token", "AudioEncode_token_1"}, {2, "use count", "3"},
        {2, "encoding", "PCMA"}, {2, "bitrate", "128kbps"}, {2, "sample rate", "8k"},
        {2, "multicast", ""}, {3, "ip address", "239.0.0.3"}, {3, "port", "53554"}, {3, "TTL", "1"},
        {3, "auto start", "false"},
        {1, "PTZ Configuration", ""},
        {2, "name", "PTZconfig"}, {2, "token", "PTZToken"}, {2, "use count", "3"},
        {2, "pan tilt limits", "(-1, 1), (-1, 1)"}, {2, "zoom limits", "(0, 1)"},
        {2, "default ptz speed", "pan=0.5, tilt=0.5, zoom=0.5"}, {2, "default ptz timeout", "60s"},
        {1, "Video Analytics Configuration", ""},
        {2, "name", "MotionAnalytics_0"}, {2, "token", "VideoAnalytics0"}, {2, "use count", "3"},
        {2, "name", "CellMotionModule"}, {2, "name", "MotionDetectorRule0"},
        {1, "Metadata Configuration", ""},
        {2, "name", "Metadata_1"}, {2, "token", "Metadata_token_1"}, {2, "use count", "3"},
        {2, "session timeout", "0s"}, {2, "geo location", "false"}, {2, "shape polygon", "false"},
        {2, "analytics", "false"}, {2, "events dialect", ""}, {2, "events topic expression", ""},
        {2, "multicast", ""}, {3, "ip address", "239.0.0.4"}, {3, "port", "54554"}, {3, "TTL", "1"},
        {3, "auto start", "false"},
    };
    EXPECT_EQ(want, treeRows(tree));
}

} // namespace
