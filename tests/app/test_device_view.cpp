// The registry's copy of a device's shared lists: values only, and the token that acts on
// the live record is found again under the lock.
#include <string.h>

#include <gtest/gtest.h>

#include "DeviceView.h"
#include "device_test_support.h"
#include "text_buf.h"

namespace {

// Appends a profile to the device and returns the list's own element, so the pointer is good only
// until the profiles are freed. Without a source the profile has no video source configuration and
// therefore no size.
ONVIF_Profile* addProfile(ONVIF_DEVICE* d, const char* token, const char* uri, const char* source = nullptr)
{
    ONVIF_Profile* p = onvif_add_Profile(&d->profiles);
    text_copy(p->token, sizeof(p->token), token);
    text_copy(p->Name, sizeof(p->Name), token);
    text_copy(p->stream_uri, sizeof(p->stream_uri), uri);
    if (source) {
        // The new profile has no configuration yet, so the element returned is also the head of
        // its list and can be stored there.
        p->VideoSourceConfiguration = onvif_add_VideoSourceConfiguration(&p->VideoSourceConfiguration);
        text_copy(p->VideoSourceConfiguration->token, sizeof(p->VideoSourceConfiguration->token), "vsc");
        text_copy(p->VideoSourceConfiguration->SourceToken, sizeof(p->VideoSourceConfiguration->SourceToken), source);
        // No encoder is set up, so these bounds are what the pixel count of the copy comes from.
        p->VideoSourceConfiguration->Bounds.width = 1920;
        p->VideoSourceConfiguration->Bounds.height = 1080;
    }
    return p;
}

// A record whose lists the test frees itself (no registry).
struct Record
{
    // Freed in the destructor. Tests that also free lists by hand depend on the free calls leaving
    // the record fit to be freed once more.
    ONVIF_DEVICE_EX dev;
    ~Record() { onvif_free_device(&dev); }
};

// Fills each list with values that can be told apart, copies the record, frees the lists and only
// then looks at the copy. A pointer kept into the lists would show up as a read of freed memory.
TEST(DeviceView, CopiesTheListsAsValues)
{
    Record r;
    ONVIF_DEVICE_EX& d = r.dev;
    addProfile(&d, "main", "rtsp://cam/main", "src0");
    ONVIF_Profile* sub = addProfile(&d, "sub", "rtsp://cam/sub");
    sub->PTZConfiguration = onvif_add_PTZConfiguration(&sub->PTZConfiguration);
    text_copy(sub->PTZConfiguration->NodeToken, sizeof(sub->PTZConfiguration->NodeToken), "node0");
    ONVIF_MediaProfile* mp = onvif_add_MediaProfile(&d.media_profiles);
    // The same token as the second profile. The view joins the two lists by token, which is how
    // venc2 ends up in profileList[1] although it was stored in the Media2 list.
    text_copy(mp->token, sizeof(mp->token), "sub");
    mp->Configurations.VideoEncoderFlag = 1;
    text_copy(mp->Configurations.VideoEncoder.token, sizeof(mp->Configurations.VideoEncoder.token), "venc2");
    for (const char* t : {"src0", "src1"})
        text_copy(onvif_add_VideoSource(&d.video_src)->token, ONVIF_TOKEN_LEN, t);
    onvif_add_PTZNode(&d.ptz_nodes);
    d.caps.ptz.Supported = 1;
    text_copy(d.devinfo.Model, sizeof(d.devinfo.Model), "M1");
    onvif_set_current_Profile(&d, sub);

    // Has to be taken before the free below, as the copy is the only source of the values checked
    // afterwards.
    DeviceView v = deviceView(&d);
    // The copy outlives the lists it was made from.
    onvif_free_device(&d);
    ASSERT_TRUE(v.valid);
    ASSERT_EQ(v.profileList.size(), 2);
    EXPECT_EQ(v.profileList[0].token, "main");
    EXPECT_EQ(v.profileList[0].streamUri, "rtsp://cam/main");
    EXPECT_EQ(v.profileList[0].videoSourceToken, "src0");
    EXPECT_EQ(v.profileList[0].pixels, 1920u * 1080u);
    EXPECT_FALSE(v.profileList[0].hasPtzConfiguration);
    EXPECT_EQ(v.profileList[1].ptzNodeToken, "node0");
    EXPECT_EQ(v.profileList[1].videoEncoder2Token, "venc2");
    // Both are indexes into profileList. They agree here because sub was chosen and is still in
    // the list; the next test covers the cases where they part.
    EXPECT_EQ(v.current, 1);
    EXPECT_EQ(v.chosen, 1);
    EXPECT_EQ(v.currentProfile()->token, "sub");
    EXPECT_EQ(v.videoSourceTokens, QList<QByteArray>({"src0", "src1"}));
    EXPECT_EQ(v.ptzNodeCount, 1);
    EXPECT_EQ(v.media2ProfileCount, 1);
    EXPECT_EQ(v.capabilities.ptz.Supported, 1u);
    EXPECT_STREQ(v.deviceInfo.Model, "M1");

    // No device gives a view marked as not valid, so callers can test the flag instead of the
    // pointer.
    EXPECT_FALSE(deviceView(nullptr).valid);
}

// current names the profile to use and falls back to index 0, while chosen is -1 unless a choice
// is in force. Profile b has no stream address, so the rows also cover an empty address for the
// current profile.
TEST(DeviceView, CurrentProfileByTokenElseFirst)
{
    struct Row
    {
        const char* name;
        const char* chosenToken;    // null: none chosen
        bool refreshing;            // the cache dropped, as while a refresh replaces the list
        int wantCurrent, wantChosen;
    };
    const Row rows[] = {
        {"nothing chosen: the first", nullptr, false, 0, -1},
        {"chosen token", "b", false, 1, 1},
        {"chosen token gone: the first", "gone", false, 0, -1},
        {"while refreshing: current, not chosen", "b", true, 1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Record r;
        addProfile(&r.dev, "a", "rtsp://a");
        ONVIF_Profile* b = addProfile(&r.dev, "b", "");
        if (row.chosenToken) {
            onvif_set_current_Profile(&r.dev, b);
            // Overwrites the token that choosing b has just stored. For "gone" the cached pointer
            // is cleared as well, otherwise it would still lead to b and the lookup by token would
            // not be tested.
            text_copy(r.dev.cur_profile_token, sizeof(r.dev.cur_profile_token), row.chosenToken);
            if (strcmp(row.chosenToken, "b") != 0)
                r.dev.curProfile = nullptr;
        }
        // Drops the cached pointer but leaves the token, so b is still found as current (1) while
        // chosen reads -1.
        if (row.refreshing)
            deviceAdoptCurrentProfile(&r.dev, nullptr);
        const DeviceView v = deviceView(&r.dev);
        EXPECT_EQ(v.current, row.wantCurrent);
        EXPECT_EQ(v.chosen, row.wantChosen);
        // The single-value helpers read the record directly and must name the same profile as the
        // view does, in the fallback case too.
        EXPECT_EQ(deviceCurrentProfileToken(&r.dev), v.profileList[row.wantCurrent].token);
        EXPECT_EQ(deviceCurrentStreamUri(&r.dev), v.profileList[row.wantCurrent].streamUri);
        EXPECT_EQ(deviceHasStreamUri(&r.dev), !v.profileList[row.wantCurrent].streamUri.isEmpty());
    }
}

// Goes through one record in steps, each building on the token and list the step before left
// behind, so the order of the checks matters.
TEST(DeviceView, ActsByTokenOnTheListAsItIsNow)
{
    Record r;
    addProfile(&r.dev, "a", "rtsp://a");
    addProfile(&r.dev, "b", "rtsp://b");
    const DeviceView before = deviceView(&r.dev);

    // The list is replaced (as a refresh does) after the copy was made: the token still acts.
    onvif_free_device_Profiles(&r.dev);
    // Only b comes back, with another address and at index 0 instead of 1. An index or pointer
    // kept from the old list would now be wrong; the token is not.
    addProfile(&r.dev, "b", "rtsp://b2");
    EXPECT_TRUE(deviceSelectProfile(&r.dev, before.profileList[1].token));
    // The cached pointer must be the element in the new list, which is its head.
    EXPECT_EQ(r.dev.curProfile, r.dev.profiles);
    EXPECT_STREQ(r.dev.cur_profile_token, "b");
    EXPECT_FALSE(deviceSelectProfile(&r.dev, before.profileList[0].token)) << "a is gone";
    EXPECT_STREQ(r.dev.cur_profile_token, "b") << "a refused choice changes nothing";
    // An empty token is refused like an unknown one.
    EXPECT_FALSE(deviceSelectProfile(&r.dev, QByteArray()));

    // A refresh's choice: an element of the list is taken, anything else re-resolves the token.
    ONVIF_Profile* c = addProfile(&r.dev, "c", "rtsp://c");
    deviceAdoptCurrentProfile(&r.dev, c);
    EXPECT_STREQ(r.dev.cur_profile_token, "c");
    // A zeroed profile outside the list stands for a pointer left from a list already replaced. It
    // must not be stored; the token "c" leads back to the listed element.
    ONVIF_Profile stale = {};
    deviceAdoptCurrentProfile(&r.dev, &stale);
    EXPECT_EQ(r.dev.curProfile, c) << "a profile of no list keeps the token's";

    // Writes the address to every profile, b and c alike, not just to the chosen one.
    deviceSetProfileStreams(&r.dev, "rtsp://p2p://x/stream3");
    for (const DeviceProfileView& p : deviceView(&r.dev).profileList)
        EXPECT_EQ(p.streamUri, "rtsp://p2p://x/stream3");
}

// Each lookup fills a structure of the caller's and returns whether the token was found. The
// fields set to 25, 2 and 1 show that the contents were copied and not just the token.
TEST(DeviceView, ElementsCopiedByToken)
{
    Record r;
    ONVIF_VideoSource* s = onvif_add_VideoSource(&r.dev.video_src);
    text_copy(s->token, sizeof(s->token), "src");
    s->Framerate = 25;
    ONVIF_AudioSource* a = onvif_add_AudioSource(&r.dev.audio_src);
    text_copy(a->token, sizeof(a->token), "aud");
    a->Channels = 2;
    ONVIF_PTZNode* n = onvif_add_PTZNode(&r.dev.ptz_nodes);
    text_copy(n->token, sizeof(n->token), "node");
    n->HomeSupported = 1;

    ONVIF_VideoSource vs;
    ONVIF_AudioSource as;
    ONVIF_PTZNode pn;
    ASSERT_TRUE(deviceVideoSource(&r.dev, "src", &vs));
    EXPECT_EQ(vs.Framerate, 25);
    // The copy stands apart from the list, so it must not carry a link into it.
    EXPECT_EQ(vs.next, nullptr);
    ASSERT_TRUE(deviceAudioSource(&r.dev, "aud", &as));
    EXPECT_EQ(as.Channels, 2);
    ASSERT_TRUE(devicePtzNode(&r.dev, "node", &pn));
    EXPECT_EQ(pn.HomeSupported, 1);
    EXPECT_FALSE(deviceVideoSource(&r.dev, "other", &vs));
    // vs still held "src" from the successful call, so an empty token shows that a failed lookup
    // clears the result.
    EXPECT_EQ(vs.token[0], '\0');
    EXPECT_FALSE(devicePtzNode(nullptr, "node", &pn));
}

} // namespace
