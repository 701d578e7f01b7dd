/*
 * Checks the DeviceUtils helpers that judge a device record: recorder or camera, scope matching,
 * picture size, stream choice per channel and the stream suffix of an address. Most tests run a
 * table of rows, and those that need a device build it with NvrFixture, which fills the same
 * linked lists the helpers walk. The number from isNvr is the one deviceTypeName turns into text,
 * so the two tests together fix the meaning of 0, 1 and 2. The selection test ties the rest
 * together, as sources, profiles, sizes and log lines all bear on its result.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceData.h"
#include "DeviceUtils.h"
#include "device_test_support.h"
#include "log_capture.h"

namespace {

// Describes one profile to build. An encoder of 0 x 0 and a missing encoder are different cases:
// 0, 0 still creates a configuration, while -1, -1 creates none.
struct ProfileSpec
{
    const char* source;     // SourceToken, nullptr: no source configuration
    int encW, encH;         // encoder resolution; both -1: no encoder configuration
    int srcW, srcH;         // source bounds
    const char* uri;
};

// A device record that owns its lists and frees them on scope exit.
struct NvrFixture
{
    ONVIF_DEVICE_EX dev;
    // Adds sources and profiles in the order given, and the tests rely on that order: a channel
    // number picks a source by position, and equal profiles are told apart by which comes first.
    // The lists belong to dev, so pointers to their elements must not outlive the fixture.
    NvrFixture(std::vector<const char*> sources, std::vector<ProfileSpec> profiles)
    {
        for (const char* s : sources) {
            ONVIF_VideoSource* v = onvif_add_VideoSource(&dev.video_src);
            strncpy(v->token, s, sizeof(v->token) - 1);
        }
        for (const ProfileSpec& ps : profiles) {
            ONVIF_Profile* p = onvif_add_Profile(&dev.profiles);
            strncpy(p->stream_uri, ps.uri, sizeof(p->stream_uri) - 1);
            if (ps.source) {
                ONVIF_VideoSourceConfiguration* c = onvif_add_VideoSourceConfiguration(&p->VideoSourceConfiguration);
                strncpy(c->SourceToken, ps.source, sizeof(c->SourceToken) - 1);
                c->Bounds.width = ps.srcW;
                c->Bounds.height = ps.srcH;
            }
            // Only a pair of -1 leaves the encoder out. A spec of 1280, 0 therefore gets a
            // configuration with one unusable side, which the pixel count test needs.
            if (ps.encW != -1 || ps.encH != -1) {
                ONVIF_VideoEncoderConfiguration* e = onvif_add_VideoEncoderConfiguration(&p->VideoEncoderConfiguration);
                e->Resolution.Width = ps.encW;
                e->Resolution.Height = ps.encH;
            }
        }
    }
    // Frees the sources, the profiles and the configurations hanging off them in one call, so a
    // test that stops early on a failure still releases them.
    ~NvrFixture() { onvif_free_device(&dev); }
    // Writes to the entry at the old count and then raises the count, so two calls fill entries 0
    // and 1. The text is cut to leave room for the terminator.
    void addScope(const char* text)
    {
        strncpy(dev.probe.scopes[dev.probe.scope_count++].ScopeItem, text, ONVIF_SCOPE_ITEM_LEN - 1);
    }
};

// Type, scope and number of sources can each make a device a recorder without the others. The
// source count tips between 3 and 4: three sources with a camera scope give 0, four with no scope
// give 1.
TEST(DeviceUtils, IsNvrRules)
{
    struct Row
    {
        const char* name;
        uint32_t type;
        int sources;
        const char* scope;
        int want;
    };
    const Row rows[] = {
        {"storage type with one source and no scope", ONVIF_DEVICE_TYPE_NVS, 1, nullptr, 1},
        {"recorder scope in mixed case with %20", ONVIF_DEVICE_TYPE_NVT, 1,
         "onvif://www.onvif.org/Type/Network%20Video%20Recorder", 1},
        {"recorder scope with %20 in capitals elsewhere", 0, 0, "onvif://www.onvif.org/name/NETWORK%20VIDEO%20RECORDER", 1},
        {"nvr type scope", ONVIF_DEVICE_TYPE_NVT, 0, "onvif://www.onvif.org/type/NVR", 1},
        {"camera scope with three sources", ONVIF_DEVICE_TYPE_NVT, 3, "onvif://www.onvif.org/type/video_encoder", 0},
        {"four sources", ONVIF_DEVICE_TYPE_NVT, 4, nullptr, 1},
        {"no sources", ONVIF_DEVICE_TYPE_NONE, 0, nullptr, 0},
        {"recorder words split by a plain %2", ONVIF_DEVICE_TYPE_NVT, 1, "network%2video recorder", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        static const char* const tokens[] = {"v0", "v1", "v2", "v3", "v4"};
        // Takes the first r.sources tokens, so 0 gives an empty list. A row may ask for at most 5,
        // the length of tokens.
        std::vector<const char*> src(tokens, tokens + r.sources);
        // A new device for each row keeps the scope of one row from deciding the next.
        NvrFixture f(src, {});
        f.dev.probe.type = r.type;
        if (r.scope)
            f.addScope(r.scope);
        EXPECT_EQ(DeviceUtils::isNvr(&f.dev), r.want);
    }
    // A missing device is neither camera (0) nor recorder (1); the separate value 2 is the one
    // deviceTypeName shows as Unknown.
    EXPECT_EQ(DeviceUtils::isNvr(nullptr), 2);
}

TEST(DeviceUtils, DeviceTypeNames)
{
    testApplication();
    EXPECT_EQ(DeviceUtils::deviceTypeName(0), "IP Camera");
    EXPECT_EQ(DeviceUtils::deviceTypeName(1), "NVR");
    EXPECT_EQ(DeviceUtils::deviceTypeName(2), "Unknown");
    // Numbers outside the known range get the same text as 2 instead of failing.
    EXPECT_EQ(DeviceUtils::deviceTypeName(-1), "Unknown");
}

TEST(DeviceUtils, HasScope)
{
    // The scopes alone matter here, so the device has no sources or profiles. Two scopes are added
    // to show that the search goes on past the first.
    NvrFixture f({}, {});
    f.addScope("onvif://www.onvif.org/location/Main%20Gate");
    f.addScope("onvif://www.onvif.org/hardware/XK-200");
    struct Row
    {
        const char* pattern;
        bool want;
    } rows[] = {
        {"main gate", true},        // %20 read as a blank, case ignored
        {"MAIN GATE", true},
        {"xk-200", true},           // a later scope
        {"main%20gate", false},     // the pattern is not decoded
        {"", false},
        {nullptr, false},
        {"recorder", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pattern ? r.pattern : "(null)");
        EXPECT_EQ(DeviceUtils::hasScope(&f.dev, r.pattern), r.want);
    }
    EXPECT_FALSE(DeviceUtils::hasScope(nullptr, "gate"));
}

// The encoder resolution counts only when both sides are usable, then the source bounds are tried,
// then 0 is returned. Profile b has a 0 x 0 encoder and so gets 640 x 480 = 307200 from its
// bounds; profile d has 1280 x 0 and empty bounds, which leaves 0.
TEST(DeviceUtils, ProfilePixelCount)
{
    NvrFixture f({}, {
                         {"v0", 1920, 1080, 640, 480, "a"},  // encoder wins
                         {"v0", 0, 0, 640, 480, "b"},        // 0 x 0 encoder: source bounds
                         {"v0", -1, -1, 704, 576, "c"},      // no encoder
                         {"v0", 1280, 0, 0, 0, "d"},         // nothing usable
                         {nullptr, -1, -1, 0, 0, "e"},       // no configurations at all
                     });
    // Same order as the profiles above, since the loop walks the list and this array in step. A
    // profile added to one needs an entry in the other.
    const unsigned int want[] = {1920u * 1080u, 640u * 480u, 704u * 576u, 0u, 0u};
    int i = 0;
    for (const ONVIF_Profile* p = f.dev.profiles; p; p = p->next, i++)
        EXPECT_EQ(DeviceUtils::profilePixelCount(p), want[i]) << "profile " << p->stream_uri;
    EXPECT_EQ(DeviceUtils::profilePixelCount(nullptr), 0u);
}

// The profiles of the channel's source that have an address are taken in list order, and only the
// first two count. Of those, the larger is MAIN and the smaller SUB; a tie keeps list order. With
// 640 x 360, 800 x 600 and 3840 x 2160, MAIN is the 800 x 600 one, because the third is never
// looked at.
TEST(DeviceUtils, SelectNvrVideoSource)
{
    struct Row
    {
        const char* name;
        std::vector<const char*> sources;
        std::vector<ProfileSpec> profiles;
        int channel;
        const char* wantMain;
        const char* wantSub;
        // Null in either log field skips that check for the row.
        const char* wantLog;        // a line that must be logged
        const char* absentLog;      // a line that must not be logged
    };
    const Row rows[] = {
        {"big then small", {"v0"}, {{"v0", 1920, 1080, 0, 0, "rtsp://h/big"}, {"v0", 640, 360, 0, 0, "rtsp://h/small"}},
         0, "rtsp://h/big", "rtsp://h/small", "CAM 0: Selected MAIN (resolution-based)", nullptr},
        {"small then big", {"v0"}, {{"v0", 640, 360, 0, 0, "rtsp://h/small"}, {"v0", 1920, 1080, 0, 0, "rtsp://h/big"}},
         0, "rtsp://h/big", "rtsp://h/small", "CAM 0: Using VideoSource token=v0", nullptr},
        {"equal with encoders", {"v0"}, {{"v0", 800, 600, 0, 0, "rtsp://h/1"}, {"v0", 800, 600, 0, 0, "rtsp://h/2"}},
         0, "rtsp://h/1", "rtsp://h/2", "MAIN/SUB same effective resolution, using order", nullptr},
        {"both size 0 without encoders", {"v0"}, {{"v0", -1, -1, 0, 0, "rtsp://h/1"}, {"v0", -1, -1, 0, 0, "rtsp://h/2"}},
         0, "rtsp://h/1", "rtsp://h/2", "(order-based)", "same effective resolution"},
        {"profile without address skipped", {"v0"},
         {{"v0", 1920, 1080, 0, 0, ""}, {"v0", 640, 360, 0, 0, "rtsp://h/s"}, {"v0", 1280, 720, 0, 0, "rtsp://h/m"}},
         0, "rtsp://h/m", "rtsp://h/s", nullptr, nullptr},
        {"third match never chosen", {"v0"},
         {{"v0", 640, 360, 0, 0, "rtsp://h/a"}, {"v0", 800, 600, 0, 0, "rtsp://h/b"}, {"v0", 3840, 2160, 0, 0, "rtsp://h/c"}},
         0, "rtsp://h/b", "rtsp://h/a", nullptr, nullptr},
        {"zero encoder measured by bounds", {"v0"},
         {{"v0", 0, 0, 1920, 1080, "rtsp://h/bounds"}, {"v0", 1280, 720, 0, 0, "rtsp://h/enc"}},
         0, "rtsp://h/bounds", "rtsp://h/enc", nullptr, nullptr},
        {"single profile for both kinds", {"v0", "v1"}, {{"v0", 1, 1, 0, 0, "x"}, {"v1", 640, 360, 0, 0, "rtsp://h/one"}},
         1, "rtsp://h/one", "rtsp://h/one", "CAM 1: Single profile, using for SUB", nullptr},
        {"channel beyond the sources", {"v0", "v1"}, {{"v0", 640, 360, 0, 0, "rtsp://h/a"}},
         2, "", "", "CAM 2: VideoSource NOT FOUND", nullptr},
        {"no profile for the source", {"v0", "v1"}, {{"v0", 640, 360, 0, 0, "rtsp://h/a"}},
         1, "", "", "CAM 1: No profiles found", nullptr},
        {"token compared exactly", {"V0"}, {{"v0", 640, 360, 0, 0, "rtsp://h/a"}},
         0, "", "", "No profiles found", nullptr},
        {"negative channel", {"v0"}, {{"v0", 640, 360, 0, 0, "rtsp://h/a"}}, -1, "", "", nullptr, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        NvrFixture f(r.sources, r.profiles);
        // Created anew per row and before both calls, so a wanted line may come from the MAIN or
        // the SUB request, but not from an earlier row.
        LogCapture cap;
        // Stream 0 asks for MAIN. The next call passes 5 to show that another number than 0 asks
        // for SUB.
        EXPECT_EQ(DeviceUtils::selectNvrVideoSource(&f.dev, r.channel, 0), QString::fromUtf8(r.wantMain));
        EXPECT_EQ(DeviceUtils::selectNvrVideoSource(&f.dev, r.channel, 5), QString::fromUtf8(r.wantSub));
        if (r.wantLog) {
            EXPECT_TRUE(cap.contains(r.wantLog)) << cap.text();
        }
        // Used for two profiles of unknown size: 0 equals 0, yet that must not be reported as a
        // matching resolution.
        if (r.absentLog) {
            EXPECT_FALSE(cap.contains(r.absentLog)) << cap.text();
        }
    }
    EXPECT_TRUE(DeviceUtils::selectNvrVideoSource(nullptr, 0, 0).isEmpty());
}

// Each stream name with digits is replaced, so stream12 and stream7 both become stream1 when 1 is
// asked for. An address without one gets the name appended, with no second slash after a trailing
// one. Streams 0 and -4 fall back to 3, and an empty address stays empty.
TEST(DeviceUtils, NormalizeStreamName)
{
    struct Row
    {
        const char* url;
        int stream;
        const char* want;
    } rows[] = {
        {"rtsp://p2p://abc/stream1", 3, "rtsp://p2p://abc/stream3"},
        {"rtsp://h/live", 1, "rtsp://h/live/stream1"},
        {"rtsp://h/live/", 0, "rtsp://h/live/stream3"},
        {"rtsp://h/live", -4, "rtsp://h/live/stream3"},
        {"rtsp://h/stream12/x/stream7", 1, "rtsp://h/stream1/x/stream1"},
        {"rtsp://h/Stream1", 2, "rtsp://h/Stream1/stream2"},    // the word is matched as written
        {"rtsp://h/stream", 2, "rtsp://h/stream/stream2"},      // no digits: not a stream name
        {"", 1, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DeviceUtils::normalizeStreamName(QString::fromUtf8(r.url), r.stream), QString::fromUtf8(r.want))
            << r.url << " / " << r.stream;
}

} // namespace
