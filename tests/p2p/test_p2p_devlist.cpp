#include "P2PDeviceList.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QObject>

#include "P2PManager.h"
#include "P2PRegistry.h"
#include "P2PRtcPeer.h"
#include "log_capture.h"
#include "p2p_ui_app.h"

using nlohmann::json;

namespace {

struct Want {
    std::string uuid, name, xaddr, ip, mac, firmware, manufacturer, model, user, pass, profiles;
    int online, flag, port;
};

void expectRecord(const P2PDeviceRecord& r, const Want& w)
{
    EXPECT_EQ(w.uuid, r.uuid);
    EXPECT_EQ(w.name, r.name);
    EXPECT_EQ(w.xaddr, r.xaddr);
    EXPECT_EQ(w.ip, r.ip);
    EXPECT_EQ(w.mac, r.mac);
    EXPECT_EQ(w.firmware, r.firmware);
    EXPECT_EQ(w.manufacturer, r.manufacturer);
    EXPECT_EQ(w.model, r.model);
    EXPECT_EQ(w.user, r.user);
    EXPECT_EQ(w.pass, r.pass);
    EXPECT_EQ(w.profiles, r.profiles);
    EXPECT_EQ(w.online, r.online);
    EXPECT_EQ(w.flag, r.flag);
    EXPECT_EQ(w.port, r.port);
    EXPECT_EQ(0, r.routeState);
}

std::vector<P2PDeviceRecord> parse(const char* text, int* result)
{
    std::vector<P2PDeviceRecord> out;
    *result = p2pParseDevList(json::parse(text), out);
    return out;
}

} // namespace

TEST(P2PDevList, OneItemTakesEveryKeyOrItsDefault)
{
    struct Row {
        const char* name;
        const char* item;
        Want want;
    } rows[] = {
        {"only a uuid", R"({"uuid":"u1"})",
         {"u1", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"every key",
         R"({"uuid":"u2","name":"Gate","xaddr":"http://10.0.0.5:8080/onvif/device_service","ip":"10.0.0.5",
             "mac":"00:11:22:33:44:55","firmware":"V5.1","manufacturer":"Acme","model":"X1","online":0,
             "port":8080,"auth":{"user":"viewer","pass":"pw"},"profiles":[{"uri":"rtsp://10.0.0.5:554/ch1"}],
             "extra":{"ignored":true}})",
         {"u2", "Gate", "p2p://10.0.0.5:8080/onvif/device_service", "10.0.0.5", "00:11:22:33:44:55", "V5.1",
          "Acme", "X1", "viewer", "pw", "rtsp://p2p://10.0.0.5:554/ch1", 0, 1, 8080}},
        {"https xaddr", R"({"uuid":"u","xaddr":"https://h/onvif"})",
         {"u", "Unknown", "p2p://h/onvif", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"p2p xaddr kept", R"({"uuid":"u","xaddr":"p2p://h:80/x"})",
         {"u", "Unknown", "p2p://h:80/x", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"xaddr without scheme", R"({"uuid":"u","xaddr":"10.1.1.1/onvif"})",
         {"u", "Unknown", "p2p://10.1.1.1/onvif", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"online true", R"({"uuid":"u","online":true})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"online false", R"({"uuid":"u","online":false})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 0, 1, 0}},
        {"online 7 is online", R"({"uuid":"u","online":7})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"port out of range", R"({"uuid":"u","port":70000})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"negative port", R"({"uuid":"u","port":-5})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
        // No built-in login: without credentials from the site they stay empty.
        {"auth with user only", R"({"uuid":"u","auth":{"user":"op"}})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "op", "", "", 1, 1, 0}},
        {"auth not an object", R"({"uuid":"u","auth":"admin:admin"})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"three profiles: the first", R"({"uuid":"u","profiles":[{"uri":"rtsp://a/1/2"},{"uri":"rtsp://b/1"},{"uri":"rtsp://c/1"}]})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "rtsp://p2p://a/1/2", 1, 1, 0}},
        {"profile address with a login", R"({"uuid":"u","profiles":[{"uri":"rtsp://admin:secret@10.0.0.5:554/ch1"}]})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "rtsp://p2p://10.0.0.5:554/ch1", 1, 1, 0}},
        {"p2p profile address kept", R"({"uuid":"u","profiles":[{"uri":"rtsp://p2p://u/main/stream1"}]})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "rtsp://p2p://u/main/stream1", 1, 1, 0}},
        {"empty profiles", R"({"uuid":"u","profiles":[]})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"profile without uri", R"({"uuid":"u","profiles":[{"token":"p1"}]})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
        {"profiles not a list", R"({"uuid":"u","profiles":"rtsp://x/1"})",
         {"u", "Unknown", "p2p://", "", "", "", "", "", "", "", "", 1, 1, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int result = -100;
        std::vector<P2PDeviceRecord> recs = parse((std::string(R"({"type":"devlist","items":[)") + r.item + "]}").c_str(), &result);
        ASSERT_EQ(1, result);
        ASSERT_EQ(1u, recs.size());
        expectRecord(recs[0], r.want);
    }
}

TEST(P2PDevList, AFieldOfTheWrongTypeDropsTheWholeList)
{
    const char* items[] = {
        R"("a string")",
        R"({"uuid":42})",
        R"({"uuid":"u","name":5})",
        R"({"uuid":"u","port":"80"})",
        R"({"uuid":"u","port":80.5})",
        R"({"uuid":"u","online":"yes"})",
        R"({"uuid":"u","auth":{"user":1,"pass":"p"}})",
        R"({"uuid":"u","profiles":["rtsp://x/1"]})",
        R"({"uuid":"u","profiles":[{"uri":7}]})",
        R"({"uuid":"u","xaddr":null})",
    };
    for (const char* item : items) {
        SCOPED_TRACE(item);
        std::vector<P2PDeviceRecord> out(1);
        snprintf(out[0].uuid, sizeof(out[0].uuid), "kept");
        const std::string text = std::string(R"({"type":"devlist","items":[{"uuid":"good"},)") + item + "]}";
        EXPECT_EQ(P2P_DEVLIST_BAD_TYPE, p2pParseDevList(json::parse(text), out));
        ASSERT_EQ(1u, out.size());
        EXPECT_STREQ("kept", out[0].uuid);
    }
}

TEST(P2PDevList, ItemsMissingOrNoList)
{
    for (const char* text : {R"({"type":"devlist"})", R"({"type":"devlist","items":{}})",
                             R"({"type":"devlist","items":"x"})", R"([1,2])"}) {
        SCOPED_TRACE(text);
        std::vector<P2PDeviceRecord> out;
        EXPECT_EQ(P2P_DEVLIST_BAD_ITEMS, p2pParseDevList(json::parse(text), out));
    }
    int result = -100;
    EXPECT_TRUE(parse(R"({"type":"devlist","items":[]})", &result).empty());
    EXPECT_EQ(0, result);
}

TEST(P2PDevList, ItemsWithoutUuidAreSkippedNotMerged)
{
    LogCapture log;
    int result = -100;
    std::vector<P2PDeviceRecord> recs =
        parse(R"({"type":"devlist","items":[{"name":"no id"},{"uuid":""},{"uuid":"d","name":"A"},{"uuid":"d","name":"B"}]})",
              &result);
    ASSERT_EQ(2, result);
    EXPECT_STREQ("A", recs[0].name);
    EXPECT_STREQ("B", recs[1].name);
    const std::string text = log.text();
    size_t count = 0;
    for (size_t at = text.find("Device skipped (missing UUID)"); at != std::string::npos;
         at = text.find("Device skipped (missing UUID)", at + 1))
        count++;
    EXPECT_EQ(2u, count);
}

TEST(P2PDevList, HostileSizesAreCut)
{
    json items = json::array();
    for (int i = 0; i < 101; i++) {
        char id[16];
        snprintf(id, sizeof(id), "d-%03d", i);
        items.push_back({{"uuid", id}});
    }
    std::vector<P2PDeviceRecord> out;
    ASSERT_EQ(P2P_DEVLIST_MAX_ITEMS, p2pParseDevList(json{{"type", "devlist"}, {"items", items}}, out));
    EXPECT_STREQ("d-099", out.back().uuid);

    const std::string longText(100000, 'x');
    json item = {{"uuid", std::string(64, 'u') + "tail"},
                 {"name", longText},
                 {"xaddr", "http://" + longText},
                 {"auth", {{"user", longText}, {"pass", longText}}},
                 {"profiles", json::array({{{"uri", "rtsp://" + longText}}})}};
    ASSERT_EQ(1, p2pParseDevList(json{{"type", "devlist"}, {"items", json::array({item})}}, out));
    const P2PDeviceRecord& r = out[0];
    EXPECT_EQ(std::string(63, 'u'), r.uuid);
    EXPECT_EQ(sizeof(r.name) - 1, strlen(r.name));
    EXPECT_EQ("p2p://" + std::string(sizeof(r.xaddr) - 7, 'x'), r.xaddr);
    EXPECT_EQ(sizeof(r.user) - 1, strlen(r.user));
    EXPECT_EQ(sizeof(r.pass) - 1, strlen(r.pass));
    EXPECT_EQ("rtsp://p2p://" + std::string(sizeof(r.profiles) - 14, 'x'), r.profiles);
}

TEST(P2PDevList, StreamAddresses)
{
    struct Row {
        const char* in;
        const char* want;
    } rows[] = {
        {"rtsp://10.0.0.5/ch1", "rtsp://p2p://10.0.0.5/ch1"},
        {"rtsp://user:p@ss@10.0.0.5:554/a/b", "rtsp://p2p://10.0.0.5:554/a/b"},
        {"RTSP://P2P://cam/x/y", "RTSP://P2P://cam/x/y"},
        {"rtsp://p2p://op:pw@cam/x/y", "rtsp://p2p://cam/x/y"},
        {"http://10.0.0.5/live", "rtsp://p2p://10.0.0.5/live"},
        {"p2p://cam/x/y", "rtsp://p2p://cam/x/y"},
        {"cam/x/y", "rtsp://p2p://cam/x/y"},
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.want, p2pStreamAddress(r.in)) << r.in;
}

namespace {

class P2PDevListPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        P2PRegistry::clearForTest();
        P2PUtil::clearDeviceTableForTest();
        p2pUiApplication();
        P2PManager::setDeviceSyncHook(&context, [this] { notified++; });
    }
    void TearDown() override
    {
        P2PManager::setDeviceSyncHook(nullptr, nullptr);
        P2PRegistry::clearForTest();
        P2PUtil::clearDeviceTableForTest();
    }
    // The main window's synchronisation is queued to its thread: count the calls that ran.
    int runQueued()
    {
        QCoreApplication::sendPostedEvents(&context);
        return notified;
    }
    QObject context;
    int notified = 0;
};

} // namespace

TEST_F(P2PDevListPeer, EachListReplacesThePeersDevices)
{
    auto peer = std::make_shared<P2PRtcPeer>("site", "");
    peer->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"c1"},{"uuid":"c2"}]})"));
    EXPECT_EQ(1, runQueued());
    EXPECT_EQ(peer, P2PRegistry::findPeer("c1"));
    EXPECT_EQ(peer, P2PRegistry::findPeer("c2"));

    // A broken list changes nothing and tells nobody.
    peer->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"c3","name":[]}]})"));
    peer->onDevList(json::parse(R"({"type":"devlist"})"));
    EXPECT_EQ(1, runQueued());
    EXPECT_EQ(2, P2PRegistry::copyDeviceRecords(nullptr, 0));

    peer->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"c2"}]})"));
    EXPECT_EQ(nullptr, P2PRegistry::findPeer("c1"));
    EXPECT_EQ(2, runQueued());

    // An empty list empties it, and the main window is still told.
    LogCapture log(LOG_LV_DEBUG);
    peer->onDevList(json::parse(R"({"type":"devlist","items":[]})"));
    EXPECT_EQ(0, P2PRegistry::copyDeviceRecords(nullptr, 0));
    EXPECT_EQ(3, runQueued());
    EXPECT_TRUE(log.contains("Final device count: 0"));
}
