// The canned device's OSD store through the client's own Media and Media2 calls: creates,
// changes and deletes show in the next list, and texts with markup characters travel escaped
// and read back equal. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <string.h>

#include "canned_fixture.h"
#include "canned_osd_store.h"
#include "onvif_api_ops.h"
#include "onvif_tr2_types.h"
#include "onvif_trt_types.h"

namespace {

// Drives one in-memory OSD store from two sides: the client's Media and Media2 calls go over the
// wire to the canned device, while the tests also look straight into the store with tokens() and
// children(). The fixture seeds the store from a recorded GetOSDs answer, then attaches it to the
// device, so each test begins with the same two OSDs. Changes made through one service are read
// back through a list, a get or the other service.
std::string shared_fixture(const std::string& rel)
{
    return canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel);
}

class OsdStoreTest : public CannedDeviceTest
{
protected:
    void SetUp() override
    {
        CannedDeviceTest::SetUp();
        // A failed seed ends SetUp here, before the attach, and GoogleTest then skips the test
        // body.
        ASSERT_TRUE(store.seed(shared_fixture("ex_onvif/get_media_osds.xml")));
        store.attach(cam);
    }
    // Builds a plain-text OSD in the upper left corner. Both strings are copied without a length
    // check, so they must fit the struct's arrays.
    static ONVIF_OSDConfiguration plain(const char* token, const char* text)
    {
        ONVIF_OSDConfiguration o;
        // Zeroing leaves the optional parts that are not set below marked absent and the next
        // pointer null.
        memset(&o, 0, sizeof(o));
        strcpy(o.token, token);
        strcpy(o.VideoSourceConfigurationToken, "VideoSourceToken");
        o.Type = ONVIF_OSDType_Text;
        o.Position.Type = ONVIF_OSDPosType_UpperLeft;
        o.TextStringFlag = 1;
        o.TextString.Type = ONVIF_OSDTextType_Plain;
        o.TextString.PlainTextFlag = 1;
        strcpy(o.TextString.PlainText, text);
        return o;
    }
    CannedOsdStore store;
};

TEST_F(OsdStoreTest, SeededFromRealAnswer)
{
    // The order counts: later tests expect OsdToken_101 ahead of OsdToken_100.
    EXPECT_EQ(store.tokens(), (std::vector<std::string>{"OsdToken_101", "OsdToken_100"}));
    EXPECT_EQ(store.seed(shared_fixture("onvif-nvt/family-a/media/GetOSDs.Error.xml")), false);
}

TEST_F(OsdStoreTest, MediaCreateSetDeleteShowInTheList)
{
    // Holds all five characters that XML predefines entities for.
    const char* text = "Gate <1> & \"A\" 'b'";
    trt_CreateOSD_REQ c;
    c.OSD = plain("osdtoken_x", text);
    trt_CreateOSD_RES cr;
    memset(&cr, 0, sizeof(cr));
    ASSERT_EQ(1, onvif_trt_CreateOSD(dev.get(), &c, &cr)) << onvif_GetErrString(dev.get());
    EXPECT_STREQ(cr.OSDToken, "osdtoken_x");
    // On the wire the text is escaped; raw markup would break the camera's parser.
    EXPECT_NE(store.children("osdtoken_x").find("Gate &lt;1&gt; &amp; &quot;A&quot; &apos;b&apos;"), std::string::npos)
        << store.children("osdtoken_x");

    trt_GetOSDs_RES l;
    memset(&l, 0, sizeof(l));
    ASSERT_EQ(1, onvif_trt_GetOSDs(dev.get(), nullptr, &l));
    int n = 0;
    ONVIF_OSDConfiguration* last = nullptr;
    for (ONVIF_OSDConfiguration* o = l.OSDs; o; o = o->next, n++)
        last = o;
    // Two seeded plus one created. Stopping here on a mismatch also keeps last from being read
    // while null.
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(last->token, "osdtoken_x");
    EXPECT_STREQ(last->TextString.PlainText, text);
    onvif_free_OSDConfigurations(&l.OSDs);

    trt_SetOSD_REQ s;
    s.OSD = plain("OsdToken_100", "Hall");
    ASSERT_EQ(1, onvif_trt_SetOSD(dev.get(), &s, nullptr));
    trt_GetOSD_REQ g = {};
    strcpy(g.OSDToken, "OsdToken_100");
    trt_GetOSD_RES gr;
    memset(&gr, 0, sizeof(gr));
    ASSERT_EQ(1, onvif_trt_GetOSD(dev.get(), &g, &gr));
    EXPECT_STREQ(gr.OSD.TextString.PlainText, "Hall");

    trt_DeleteOSD_REQ d = {};
    strcpy(d.OSDToken, "OsdToken_100");
    ASSERT_EQ(1, onvif_trt_DeleteOSD(dev.get(), &d, nullptr));
    EXPECT_EQ(store.tokens(), (std::vector<std::string>{"OsdToken_101", "osdtoken_x"}));
    // The request still names OsdToken_100, which the call above removed.
    EXPECT_EQ(0, onvif_trt_DeleteOSD(dev.get(), &d, nullptr)) << "gone, so the second delete fails";
    EXPECT_EQ(0, onvif_trt_GetOSD(dev.get(), &g, &gr));
}

TEST_F(OsdStoreTest, Media2SharesTheStore)
{
    tr2_CreateOSD_REQ c;
    c.OSD = plain("", "Lobby");
    tr2_CreateOSD_RES cr;
    memset(&cr, 0, sizeof(cr));
    ASSERT_EQ(1, onvif_tr2_CreateOSD(dev.get(), &c, &cr)) << onvif_GetErrString(dev.get());
    EXPECT_STREQ(cr.OSDToken, "OsdToken_201") << "an empty token gets one of the store's";

    tr2_GetOSDs_REQ q;
    memset(&q, 0, sizeof(q));
    // With the flag set the token narrows the answer to one OSD, although the store now holds
    // three.
    q.OSDTokenFlag = 1;
    strcpy(q.OSDToken, "OsdToken_201");
    tr2_GetOSDs_RES l;
    memset(&l, 0, sizeof(l));
    ASSERT_EQ(1, onvif_tr2_GetOSDs(dev.get(), &q, &l));
    ASSERT_NE(l.OSDs, nullptr);
    EXPECT_EQ(l.OSDs->next, nullptr);
    EXPECT_STREQ(l.OSDs->TextString.PlainText, "Lobby");
    onvif_free_OSDConfigurations(&l.OSDs);

    // Deleted through Media2 but listed through Media: with OsdToken_101 gone, OsdToken_100 moves
    // up to first place.
    tr2_DeleteOSD_REQ d = {};
    strcpy(d.OSDToken, "OsdToken_101");
    ASSERT_EQ(1, onvif_tr2_DeleteOSD(dev.get(), &d, nullptr));
    trt_GetOSDs_RES all;
    memset(&all, 0, sizeof(all));
    ASSERT_EQ(1, onvif_trt_GetOSDs(dev.get(), nullptr, &all));
    ASSERT_NE(all.OSDs, nullptr);
    EXPECT_STREQ(all.OSDs->token, "OsdToken_100");
    onvif_free_OSDConfigurations(&all.OSDs);
}

}  // namespace
