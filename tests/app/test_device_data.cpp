#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "DeviceData.h"
#include "log_capture.h"
#include "DeviceModel.h"
#include "device_test_support.h"
#include "log_capture.h"

namespace {

class DeviceDataTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testApplication(); }
    DeviceData reg;

    ONVIF_DEVICE_EX* add(const char* host, int port, const char* epr = "")
    {
        ONVIF_DEVICE_EX d = makeLan(host, port, epr);
        return reg.addDevice(&d);
    }
};

TEST_F(DeviceDataTest, PoolHoldsHundredRecords)
{
    ONVIF_DEVICE_EX d = makeLan("10.0.0.1", 80);
    d.username[0] = 'u';
    ONVIF_DEVICE_EX* first = reg.addDevice(&d);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, &d);                       // a copy in the pool
    EXPECT_STREQ(first->username, "u");
    for (int i = 1; i < DEVICE_POOL_SIZE; i++)
        ASSERT_NE(reg.addDevice(&d), nullptr) << i;
    EXPECT_EQ(reg.addDevice(&d), nullptr);
    EXPECT_EQ(reg.model->rowCount(), DEVICE_POOL_SIZE);
    EXPECT_EQ(reg.getDeviceCount(), DEVICE_POOL_SIZE);

    // A freed unit is handed out again, zeroed apart from what is copied in.
    ONVIF_DEVICE_EX* last = reg.getDevice(DEVICE_POOL_SIZE - 1);
    last->iconDirty = 1;
    reg.model->removeRows(DEVICE_POOL_SIZE - 1, 1);
    reg.removeDevice(last);
    ONVIF_DEVICE_EX fresh = makeLan("10.0.0.2", 81);
    ONVIF_DEVICE_EX* again = reg.addDevice(&fresh);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->iconDirty, 0);
    EXPECT_STREQ(again->probe.xaddr.host, "10.0.0.2");
}

// A full list is logged once per full spell, however often discovery or a pass retries.
TEST_F(DeviceDataTest, FullPoolIsSaidOnce)
{
    ONVIF_DEVICE_EX d = makeLan("10.0.0.1", 80);
    for (int i = 0; i < DEVICE_POOL_SIZE; i++)
        ASSERT_NE(reg.addDevice(&d), nullptr) << i;
    const std::string said = "The device list is full (100 devices)";
    auto times = [&](const LogCapture& cap) {
        const std::string t = cap.text();
        int n = 0;
        for (size_t at = t.find(said); at != std::string::npos; at = t.find(said, at + 1))
            n++;
        return n;
    };
    {
        LogCapture cap(LOG_LV_WARN);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(reg.addDevice(&d), nullptr);
        EXPECT_EQ(times(cap), 1) << cap.text();
    }
    // Room made and taken again: the next refusal is a new spell, said again.
    ONVIF_DEVICE_EX* last = reg.getDevice(DEVICE_POOL_SIZE - 1);
    reg.model->removeRows(DEVICE_POOL_SIZE - 1, 1);
    reg.removeDevice(last);
    ASSERT_NE(reg.addDevice(&d), nullptr);
    LogCapture cap(LOG_LV_WARN);
    EXPECT_EQ(reg.addDevice(&d), nullptr);
    EXPECT_EQ(reg.addDevice(&d), nullptr);
    EXPECT_EQ(times(cap), 1) << cap.text();
}

TEST_F(DeviceDataTest, FindExistingDevice)
{
    ONVIF_DEVICE_EX* a = add("10.0.0.1", 80, "urn:uuid:aaaa");
    ONVIF_DEVICE_EX* b = add("10.0.0.2", 80, "");
    struct Row
    {
        const char* name;
        const char* host;
        int port;
        const char* epr;
        ONVIF_DEVICE_EX* want;
    } rows[] = {
        {"same host and port, other EPR", "10.0.0.1", 80, "urn:uuid:zzzz", a},
        {"other host, same EPR", "10.9.9.9", 8080, "urn:uuid:aaaa", a},
        {"empty EPRs, other port", "10.0.0.2", 8080, "", nullptr},
        {"empty EPRs, same host and port", "10.0.0.2", 80, "", b},
        {"EPR differs in case", "10.9.9.9", 80, "urn:uuid:AAAA", nullptr},
        {"host compared byte for byte", "10.0.0.1 ", 80, "", nullptr},
    };
    for (const Row& r : rows) {
        ONVIF_DEVICE_EX q = makeLan(r.host, r.port, r.epr);
        EXPECT_EQ(reg.findExistingDevice(&q), r.want) << r.name;
    }
    EXPECT_EQ(reg.findExistingDevice(nullptr), nullptr);
}

TEST_F(DeviceDataTest, FindByEprAndUuid)
{
    ONVIF_DEVICE_EX* withPrefix = add("10.0.0.1", 80, "urn:uuid:1111-aa");
    ONVIF_DEVICE_EX* bare = add("10.0.0.2", 80, "2222-bb");
    EXPECT_EQ(reg.findDeviceByEPR("urn:uuid:1111-aa"), withPrefix);
    EXPECT_EQ(reg.findDeviceByEPR("URN:UUID:1111-aa"), nullptr);
    EXPECT_EQ(reg.findDeviceByEPR("1111-aa"), nullptr);

    struct Row
    {
        const char* key;
        ONVIF_DEVICE_EX* want;
    } rows[] = {
        {"1111-aa", withPrefix},
        {"urn:uuid:1111-aa", withPrefix},
        {"2222-bb", bare},
        {"urn:uuid:2222-bb", bare},
        {"URN:UUID:2222-bb", bare},         // the prefix in any case, as a site may send it
        {"Urn:Uuid:1111-aa", withPrefix},
        {"1111-AA", nullptr},
        {"urn:uuid:", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Row& r : rows)
        EXPECT_EQ(reg.findDeviceByUuid(r.key), r.want) << (r.key ? r.key : "(null)");
}

TEST_F(DeviceDataTest, FindDeviceByAddress)
{
    ONVIF_DEVICE_EX* cam80 = add("192.168.1.64", 80);
    ONVIF_DEVICE_EX* cam554 = add("192.168.1.64", 554);
    ONVIF_DEVICE_EX* v6 = add("fe80::1", 80);
    ONVIF_DEVICE_EX* named = add("Cam-Yard.lan", 8000);
    ONVIF_DEVICE_EX p2p = makeLan("192.168.1.99", 80);
    p2p.is_p2p = 1;
    ASSERT_NE(reg.addDevice(&p2p), nullptr);

    struct Row
    {
        const char* name;
        const char* text;
        int port;
        ONVIF_DEVICE_EX* want;
    } rows[] = {
        {"URL port ignored, argument used", "rtsp://192.168.1.64:554/Streaming/Channels/101", 80, cam80},
        {"same URL with port 554", "rtsp://192.168.1.64:554/Streaming/Channels/101", 554, cam554},
        {"bare host", "192.168.1.64", 80, cam80},
        {"host and path", "192.168.1.64/onvif/device_service", 554, cam554},
        {"blanks around", "  rtsp://192.168.1.64/live  ", 80, cam80},
        {"user-info", "rtsp://admin:pa:ss@192.168.1.64:554/live", 554, cam554},
        {"user-info with @ in the password", "rtsp://admin:p@ss@192.168.1.64/live", 80, cam80},
        {"IPv6 URL", "rtsp://[fe80::1]:554/media", 80, v6},
        {"bare IPv6", "fe80::1", 80, v6},
        {"host names ignore case", "rtsp://cam-yard.LAN:554/x", 8000, named},
        {"http address", "http://192.168.1.64/onvif/device_service", 80, cam80},
        {"no such port", "rtsp://192.168.1.64/live", 8080, nullptr},
        {"P2P record never returned", "rtsp://192.168.1.99/live", 80, nullptr},
        {"p2p scheme with a blank and capitals", " P2P://abcd", 80, nullptr},
        {"P2P stream address", "RTSP://P2P://abcd/stream1", 80, nullptr},
        {"empty", "", 80, nullptr},
    };
    for (const Row& r : rows)
        EXPECT_EQ(reg.findDevice(QString::fromUtf8(r.text), r.port), r.want) << r.name;
}

TEST_F(DeviceDataTest, FindDeviceLogsNoCredentials)
{
    add("10.1.1.1", 554);
    LogCapture cap;
    EXPECT_NE(reg.findDevice("rtsp://admin:Hunter2@10.1.1.1/live", 554), nullptr);
    EXPECT_EQ(reg.findDevice("rtsp://admin:Hunter2@10.1.1.2/live", 554), nullptr);
    EXPECT_EQ(reg.findDevice("rtsp://admin:Hunter2@[bad/live", 554), nullptr);
    EXPECT_TRUE(cap.contains("[FIND-DEVICE] MATCH host=10.1.1.1 port=554")) << cap.text();
    EXPECT_TRUE(cap.contains("[FIND-DEVICE] NO MATCH ip=rtsp://10.1.1.2/live port=554")) << cap.text();
    EXPECT_FALSE(cap.contains("Hunter2")) << cap.text();
}

TEST_F(DeviceDataTest, IndexLookups)
{
    ONVIF_DEVICE_EX* a = add("10.0.0.1", 80);
    ONVIF_DEVICE_EX* b = add("10.0.0.2", 80);
    EXPECT_EQ(reg.getDevice(0), a);
    EXPECT_EQ(reg.getDevice(1), b);
    EXPECT_EQ(reg.getDevice(-1), nullptr);
    EXPECT_EQ(reg.getDevice(2), nullptr);

    const int ib = reg.getDeviceIndex(b);
    ASSERT_GE(ib, 0);
    EXPECT_EQ(reg.getDeviceByIndex((uint32_t)ib), b);
    EXPECT_EQ(reg.indexOfDevice(b), ib);
    EXPECT_EQ(reg.getDeviceByIndex(DEVICE_POOL_SIZE), nullptr);

    ONVIF_DEVICE_EX outside;
    EXPECT_EQ(reg.getDeviceIndex(&outside), -1);
    EXPECT_EQ(reg.getDeviceIndex((ONVIF_DEVICE_EX*)((char*)b + 8)), -1);   // not on a unit boundary
    EXPECT_EQ(reg.indexOfDevice(&outside), -1);

    // A unit that is not in use still has an index but is not "of" the registry.
    ONVIF_DEVICE_EX* spare = reg.getDeviceByIndex(DEVICE_POOL_SIZE - 1);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(reg.indexOfDevice(spare), -1);
}

TEST_F(DeviceDataTest, RemoveDeviceReleasesContents)
{
    ONVIF_DEVICE_EX* a = add("10.0.0.1", 80);
    ASSERT_NE(onvif_add_Profile(&a->profiles), nullptr);
    a->snapshotData = (uint8_t*)malloc(16);
    a->snapshotLen = 16;
    reg.model->removeRows(0, 1);
    reg.removeDevice(a);
    EXPECT_EQ(reg.getDeviceCount(), 0);
    EXPECT_EQ(a->profiles, nullptr);
    EXPECT_EQ(a->snapshotData, nullptr);

    // Not in the list: its lists go, the pool does not move.
    ONVIF_DEVICE_EX outside = makeLan("10.0.0.9", 80);
    ASSERT_NE(onvif_add_Profile(&outside.profiles), nullptr);
    outside.snapshotData = (uint8_t*)malloc(8);
    outside.snapshotLen = 8;
    add("10.0.0.2", 80);
    reg.removeDevice(&outside);
    EXPECT_EQ(outside.profiles, nullptr);
    EXPECT_EQ(outside.snapshotData, nullptr);
    EXPECT_EQ(outside.snapshotLen, 0);
    EXPECT_EQ(reg.getDeviceCount(), 1);
    reg.removeDevice(nullptr);
}

TEST_F(DeviceDataTest, ClearDevicesKeepsLiveP2PDevices)
{
    FakeP2PRegistry p2p;
    p2p.addPeer("live-1");
    add("10.0.0.1", 80);
    ONVIF_DEVICE_EX live = makeLan("p2p://live-1", 0, "urn:uuid:live-1");
    live.is_p2p = 1;
    live.online.store(1);
    live.p2pSeen = 1;
    ONVIF_DEVICE_EX gone = makeLan("p2p://gone-2", 0, "urn:uuid:gone-2");
    gone.is_p2p = 1;
    gone.online.store(1);
    ONVIF_DEVICE_EX* keep = reg.addDevice(&live);
    reg.addDevice(&gone);

    QSignalSpy changed(reg.model, &QAbstractItemModel::dataChanged);
    std::string out, logged;
    {
        LogCapture cap;
        testing::internal::CaptureStdout();
        reg.clearDevices();
        out = testing::internal::GetCapturedStdout();
        logged = cap.text();
    }

    EXPECT_EQ(reg.model->rowCount(), 1);
    EXPECT_EQ(reg.getDeviceCount(), 1);
    EXPECT_EQ(reg.getDevice(0), keep);
    EXPECT_EQ(keep->online.load(), 0);
    EXPECT_EQ(keep->p2pSeen, 0);
    EXPECT_GE(changed.count(), 1);
    // Removal of the vanished peer's row and record is reported to the log, never to stdout.
    EXPECT_NE(logged.find("P2P device removed: peer gone"), std::string::npos) << logged;
    EXPECT_NE(logged.find("P2P device freed: peer gone"), std::string::npos) << logged;
    EXPECT_EQ(out, "");

    // Two units went back: 99 more fit, the 100th does not.
    ONVIF_DEVICE_EX d = makeLan("10.0.0.5", 80);
    for (int i = 0; i < DEVICE_POOL_SIZE - 1; i++)
        ASSERT_NE(reg.addDevice(&d), nullptr) << i;
    EXPECT_EQ(reg.addDevice(&d), nullptr);
}

TEST_F(DeviceDataTest, ProbeQueueFromTwoThreads)
{
    const int perThread = 300;
    std::atomic<bool> go{false};
    auto producer = [&](const char* host) {
        ONVIF_DEVICE_EX d = makeLan(host, 80);
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < perThread; i++) {
            d.probe.xaddr.port = (uint32_t)i;
            reg.addProbedDevice(&d);
        }
    };
    std::thread t1(producer, "10.0.0.1");
    std::thread t2(producer, "10.0.0.2");
    go = true;

    // Drain as the main window does while the producers run.
    int seen[2] = {0, 0};
    int lastPort[2] = {-1, -1};
    bool ordered = true;
    while (seen[0] + seen[1] < 2 * perThread) {
        sys_os_mutex_enter(reg.queueMutex);
        QList<ONVIF_DEVICE_EX> taken;
        taken.swap(reg.probeQueue);
        sys_os_mutex_leave(reg.queueMutex);
        for (const ONVIF_DEVICE_EX& d : taken) {
            const int which = strcmp(d.probe.xaddr.host, "10.0.0.1") == 0 ? 0 : 1;
            ordered = ordered && (int)d.probe.xaddr.port == lastPort[which] + 1;
            lastPort[which] = (int)d.probe.xaddr.port;
            seen[which]++;
        }
        std::this_thread::yield();
    }
    t1.join();
    t2.join();
    EXPECT_EQ(seen[0], perThread);
    EXPECT_EQ(seen[1], perThread);
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(reg.probeQueue.isEmpty());
}

TEST_F(DeviceDataTest, RefreshRepaintsStateColumn)
{
    add("10.0.0.1", 80);
    add("10.0.0.2", 80);
    QSignalSpy spy(reg.model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(spy.wait(3000));
    const QModelIndex from = spy.at(0).at(0).value<QModelIndex>();
    const QModelIndex to = spy.at(0).at(1).value<QModelIndex>();
    EXPECT_EQ(from.row(), 0);
    EXPECT_EQ(from.column(), DEVICE_COL_STATE);
    EXPECT_EQ(to.row(), 1);
    EXPECT_EQ(to.column(), DEVICE_COL_STATE);
    EXPECT_EQ(spy.at(0).at(2).value<QList<int>>(), QList<int>{Qt::DisplayRole});
}

TEST(DeviceDataP2P, SetP2PDeviceAddress)
{
    struct Row
    {
        int port;
        uint32_t wantPort;
        const char* wantFull;
    } rows[] = {
        {0, 0, "p2p://u-1/onvif/device_service"},
        {8000, 8000, "p2p://u-1:8000/onvif/device_service"},
        {-5, 0, "p2p://u-1/onvif/device_service"},
    };
    for (const Row& r : rows) {
        ONVIF_DEVICE_EX d;
        setP2PDeviceAddress(&d, "u-1", r.port);
        EXPECT_STREQ(d.probe.xaddr.host, "p2p://u-1");
        EXPECT_EQ(d.probe.xaddr.port, r.wantPort);
        EXPECT_STREQ(d.probe.xaddr.path, "/onvif/device_service");
        EXPECT_STREQ(d.full_xaddr, r.wantFull);
    }
    ONVIF_DEVICE_EX d;
    setP2PDeviceAddress(&d, "", 80);
    EXPECT_STREQ(d.probe.xaddr.host, "");
    setP2PDeviceAddress(nullptr, "u", 80);
}

class DeviceDataP2PSync : public DeviceDataTest
{
protected:
    FakeP2PRegistry p2p;
};

TEST_F(DeviceDataP2PSync, NewDeviceFields)
{
    int clientTag = 0;
    reg.setClient(&clientTag);
    p2p.addInfo("cam-a", "Front door", 8000, 0, "rtsp://p2p://cam-a/stream1");
    p2p.addInfo("", "no uuid", 0, 1, "");
    p2p.addPeer("cam-a")->channelOpen = true;
    reg.addP2PDevice();

    ASSERT_EQ(reg.getDeviceCount(), 1);
    ASSERT_EQ(reg.model->rowCount(), 1);
    ONVIF_DEVICE_EX* d = reg.getDevice(0);
    EXPECT_EQ(d->is_p2p, 1);
    EXPECT_EQ(d->flag, 1);
    EXPECT_EQ(d->p2pSeen, 1);
    EXPECT_EQ(d->authFailed.load(), 0) << "no call was refused yet";
    EXPECT_EQ(d->err.non_onvif, 0u);
    EXPECT_EQ(d->online.load(), 1);                        // channel open beats the record's 0
    EXPECT_STREQ(d->probe.EndpointReference, "urn:uuid:cam-a");
    EXPECT_STREQ(d->full_xaddr, "p2p://cam-a:8000/onvif/device_service");
    EXPECT_EQ(d->p2pStream, 3);
    EXPECT_STREQ(d->rtsp, "rtsp://p2p://cam-a/stream3");
    EXPECT_STREQ(d->username, "admin");
    EXPECT_STREQ(d->password, "s3cret");
    EXPECT_EQ(d->ws_security, 1u);
    EXPECT_EQ(d->client, &clientTag);
}

TEST_F(DeviceDataP2PSync, AbsentTurnsOfflineAndReturns)
{
    p2p.addInfo("cam-a", "A", 0, 1, "rtsp://p2p://cam-a/stream1");
    reg.addP2PDevice();
    ASSERT_EQ(reg.getDeviceCount(), 1);
    ONVIF_DEVICE_EX* d = reg.getDevice(0);
    EXPECT_EQ(d->online.load(), 1);
    EXPECT_STREQ(d->full_xaddr, "p2p://cam-a/onvif/device_service");

    const P2PDeviceInfo saved = p2p.devices.takeFirst();
    reg.addP2PDevice();
    EXPECT_EQ(d->online.load(), 0);
    EXPECT_EQ(d->p2pSeen, 0);

    // Back with a new name and the main stream chosen by the operator.
    p2p.devices.append(saved);
    strncpy(p2p.devices[0].name, "Renamed", sizeof(p2p.devices[0].name) - 1);
    d->p2pStream = 1;
    reg.addP2PDevice();
    EXPECT_EQ(reg.getDeviceCount(), 1);
    EXPECT_EQ(reg.model->rowCount(), 1);
    EXPECT_EQ(d->online.load(), 1);
    EXPECT_EQ(d->p2pSeen, 1);
    EXPECT_STREQ(d->p2pName, "Renamed");
    EXPECT_STREQ(d->rtsp, "rtsp://p2p://cam-a/stream1");
}

TEST_F(DeviceDataP2PSync, KnownDeviceProfilesFollowTheStream)
{
    ONVIF_DEVICE_EX known = makeLan("p2p://cam-b", 0, "cam-b");     // EPR without the prefix
    ASSERT_NE(onvif_add_Profile(&known.profiles), nullptr);
    ASSERT_NE(onvif_add_Profile(&known.profiles), nullptr);
    ONVIF_DEVICE_EX* d = reg.addDevice(&known);
    p2p.addInfo("cam-b", "", 0, 0, "rtsp://p2p://cam-b/stream1");
    reg.addP2PDevice();
    EXPECT_EQ(reg.getDeviceCount(), 1);
    EXPECT_STREQ(d->probe.EndpointReference, "urn:uuid:cam-b");
    EXPECT_STREQ(d->rtsp, "rtsp://p2p://cam-b/stream3");
    for (ONVIF_Profile* p = d->profiles; p; p = p->next)
        EXPECT_STREQ(p->stream_uri, "rtsp://p2p://cam-b/stream3");
    EXPECT_EQ(onvif_get_current_Profile(d), d->profiles);
    EXPECT_EQ(d->online.load(), 0);
}

TEST_F(DeviceDataP2PSync, FullTableSkipsUntilNextPass)
{
    p2p.tableMax = 1;
    p2p.addInfo("cam-a", "A", 0, 1, "");
    p2p.addInfo("cam-b", "B", 0, 1, "");
    {
        LogCapture cap(LOG_LV_WARN);
        for (int pass = 0; pass < 3; pass++)
            reg.addP2PDevice();
        const std::string t = cap.text();
        const std::string said = "The P2P device table is full";
        ASSERT_NE(t.find(said), std::string::npos) << t;
        EXPECT_EQ(t.find(said, t.find(said) + 1), std::string::npos) << "said more than once: " << t;
    }
    EXPECT_EQ(reg.getDeviceCount(), 1);
    p2p.tableMax = 2;
    reg.addP2PDevice();
    EXPECT_EQ(reg.getDeviceCount(), 2);
    EXPECT_NE(reg.findDeviceByUuid("cam-b"), nullptr);
}

TEST_F(DeviceDataP2PSync, WorkerPassChangesRowsOnGuiThread)
{
    p2p.addInfo("cam-w", "W", 0, 1, "rtsp://p2p://cam-w/stream1");
    QThread* insertThread = nullptr;
    QObject::connect(reg.model, &QAbstractItemModel::rowsInserted, reg.model,
                     [&] { insertThread = QThread::currentThread(); }, Qt::DirectConnection);
    std::thread worker([&] { reg.addP2PDevice(); });
    worker.join();
    EXPECT_EQ(reg.getDeviceCount(), 0);             // nothing written by the worker itself
    QTRY_COMPARE_WITH_TIMEOUT(reg.getDeviceCount(), 1, 5000);
    EXPECT_EQ(insertThread, QThread::currentThread());
    EXPECT_EQ(reg.model->rowCount(), 1);
}

TEST_F(DeviceDataP2PSync, NoRegistryMeansNoPass)
{
    ONVIF_DEVICE_EX p = makeLan("p2p://x", 0, "urn:uuid:x");
    p.is_p2p = 1;
    p.online.store(1);
    ONVIF_DEVICE_EX* d = reg.addDevice(&p);
    setP2PRegistry(nullptr);
    reg.addP2PDevice();
    EXPECT_EQ(d->online.load(), 1);
    EXPECT_FALSE(reg.hasLivePeer(d));
    EXPECT_FALSE(reg.isP2POnline("x"));
    setP2PRegistry(&p2p);
}

TEST_F(DeviceDataP2PSync, LivePeerAndOnline)
{
    p2p.addPeer("u1")->channelOpen = true;
    p2p.addPeer("u2")->channelOpen = false;
    struct Row
    {
        const char* epr;
        int isP2p;
        bool want;
    } rows[] = {
        {"urn:uuid:u1", 1, true},
        {"urn:uuid:u2", 1, true},
        {"urn:uuid:u1", 0, false},  // a LAN record never has a peer
        {"u1", 1, false},           // no prefix
        {"URN:UUID:u1", 1, false},
        {"urn:uuid:", 1, false},
        {"urn:uuid:u3", 1, false},
    };
    for (const Row& r : rows) {
        ONVIF_DEVICE_EX d = makeLan("p2p://x", 0, r.epr);
        d.is_p2p = r.isP2p;
        EXPECT_EQ(reg.hasLivePeer(&d), r.want) << r.epr << " p2p=" << r.isP2p;
    }
    EXPECT_FALSE(reg.hasLivePeer(nullptr));
    EXPECT_TRUE(reg.isP2POnline("u1"));
    EXPECT_FALSE(reg.isP2POnline("u2"));
    EXPECT_FALSE(reg.isP2POnline("u3"));
    EXPECT_FALSE(reg.isP2POnline(""));
}

// A clear keeps the P2P devices whose peer is registered and leaves each as the next
// synchronisation pass would show it: online while its control channel is open or its site
// lists it online, offline when its site lists it offline or no longer lists it. The LAN device
// and the one without a peer go; every kept row is repainted, its state column included.
TEST_F(DeviceDataP2PSync, ClearLeavesKeptDevicesAsTheirSiteSays)
{
    const struct Row
    {
        const char* uuid;
        bool open;              // its peer's control channel
        int listed;             // -1: not in its site's list; else the list's online value
        int wantOnline;
    } rows[] = {
        {"open-listed-offline", true, 0, 1},
        {"closed-listed-online", false, 1, 1},
        {"closed-listed-offline", false, 0, 0},
        {"open-not-listed", true, -1, 0},
    };
    for (const Row& r : rows) {
        p2p.addPeer(r.uuid)->channelOpen = r.open;
        if (r.listed >= 0)
            p2p.addInfo(r.uuid, "", 0, r.listed, "");
    }
    // A site spelling the prefix in capitals finds its device all the same.
    p2p.addPeer("caps")->channelOpen = false;
    p2p.addInfo("URN:UUID:caps", "", 0, 1, "");

    add("10.0.0.1", 80);
    QList<ONVIF_DEVICE_EX*> kept;
    for (const char* uuid : {"open-listed-offline", "closed-listed-online", "closed-listed-offline",
                             "open-not-listed", "caps"}) {
        ONVIF_DEVICE_EX p = makeLan(qPrintable(QString("p2p://%1").arg(uuid)), 0,
                                    qPrintable(QString("urn:uuid:%1").arg(uuid)));
        p.is_p2p = 1;
        p.online.store(1 - (int)kept.size() % 2);   // whatever the last pass left
        p.p2pSeen = 1;
        kept.append(reg.addDevice(&p));
    }
    ONVIF_DEVICE_EX gone = makeLan("p2p://gone", 0, "urn:uuid:gone");
    gone.is_p2p = 1;
    reg.addDevice(&gone);

    QSignalSpy changed(reg.model, &QAbstractItemModel::dataChanged);
    reg.clearDevices();
    ASSERT_EQ(reg.model->rowCount(), 5);
    ASSERT_EQ(reg.getDeviceCount(), 5);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(rows[i].uuid);
        EXPECT_EQ(reg.getDevice(i), kept[i]);
        EXPECT_EQ(kept[i]->online.load(), rows[i].wantOnline);
        EXPECT_EQ(kept[i]->p2pSeen, rows[i].listed >= 0 ? 1 : 0);
    }
    EXPECT_EQ(kept[4]->online.load(), 1);
    bool stateRepainted = false;
    for (const QList<QVariant>& c : changed) {
        const QModelIndex tl = c[0].toModelIndex(), br = c[1].toModelIndex();
        stateRepainted = stateRepainted || (tl.row() == 0 && br.row() == 4 && tl.column() <= DEVICE_COL_STATE &&
                                            br.column() >= DEVICE_COL_STATE);
    }
    EXPECT_TRUE(stateRepainted);

    // The next pass agrees with every kept device.
    reg.addP2PDevice();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(kept[i]->online.load(), rows[i].wantOnline) << rows[i].uuid;
    EXPECT_EQ(kept[4]->online.load(), 1);
}

} // namespace
