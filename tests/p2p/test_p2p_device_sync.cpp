// The device list takes what the sites announce through the real registry: the worker only
// reads, the rows change on the GUI thread.
#include <thread>

#include <QAbstractItemModel>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DeviceData.h"
#include "DeviceModel.h"
#include "P2PRegistry.h"
#include "P2PRegistryIface.h"
#include "P2PRtcPeer.h"
#include "p2p_ui_app.h"

TEST(P2PDeviceSync, AWorkerPassChangesRowsOnTheGuiThread)
{
    p2pUiApplication();
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
    installP2PRegistry();
    auto site = std::make_shared<P2PRtcPeer>("site-1", "");
    site->onDevList(nlohmann::json::parse(R"({"type":"devlist","items":[
        {"uuid":"w-1","name":"One","profiles":[{"uri":"rtsp://10.0.0.1/a/stream1"}]},
        {"uuid":"w-2","name":"Two","online":false}]})"));
    {
        DeviceData reg;
        QThread* insertThread = nullptr;
        int inserted = 0;
        QObject::connect(reg.model, &QAbstractItemModel::rowsInserted, reg.model,
                         [&](const QModelIndex&, int first, int last) {
                             insertThread = QThread::currentThread();
                             inserted += last - first + 1;
                         },
                         Qt::DirectConnection);
        std::thread worker([&] { reg.addP2PDevice(); });
        worker.join();
        EXPECT_EQ(0, reg.getDeviceCount());
        QTRY_COMPARE_WITH_TIMEOUT(reg.getDeviceCount(), 2, 5000);
        EXPECT_EQ(QThread::currentThread(), insertThread);
        EXPECT_EQ(2, inserted);
        ONVIF_DEVICE_EX* two = reg.findDeviceByUuid("w-2");
        ASSERT_NE(nullptr, two);
        EXPECT_EQ(0, two->online.load());
        EXPECT_STREQ("p2p://w-2", two->probe.xaddr.host);

        // The next pass: w-1 gone from the site's list turns offline, nothing is removed.
        site->onDevList(nlohmann::json::parse(R"({"type":"devlist","items":[{"uuid":"w-2"}]})"));
        std::thread again([&] { reg.addP2PDevice(); });
        again.join();
        ONVIF_DEVICE_EX* one = reg.findDeviceByUuid("w-1");
        ASSERT_NE(nullptr, one);
        QTRY_COMPARE_WITH_TIMEOUT(one->online.load(), 0, 5000);
        EXPECT_EQ(2, reg.getDeviceCount());
        EXPECT_EQ(1, two->online.load());
    }
    setP2PRegistry(nullptr);
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
}

// However a site writes the uuid, each camera is one row however often it is announced: a row
// per pass filled the list within minutes when the prefix came in capitals.
TEST(P2PDeviceSync, EachUuidFormIsOneCameraAcrossPasses)
{
    p2pUiApplication();
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
    installP2PRegistry();
    auto site = std::make_shared<P2PRtcPeer>("site-1", "");
    const struct Row {
        const char* announced;
        const char* epr;    // the row's endpoint reference
    } rows[] = {
        {"0a0b0c0d-0000-4000-8000-000000000001", "urn:uuid:0a0b0c0d-0000-4000-8000-000000000001"},
        {"urn:uuid:0a0b0c0d-0000-4000-8000-000000000002", "urn:uuid:0a0b0c0d-0000-4000-8000-000000000002"},
        {"URN:UUID:0a0b0c0d-0000-4000-8000-000000000003", "urn:uuid:0a0b0c0d-0000-4000-8000-000000000003"},
        {"0A0B0C0D-0000-4000-8000-00000000000A", "urn:uuid:0A0B0C0D-0000-4000-8000-00000000000A"},
    };
    nlohmann::json items = nlohmann::json::array();
    for (const Row& r : rows)
        items.push_back({{"uuid", r.announced}, {"name", r.announced}});
    {
        DeviceData reg;
        for (int pass = 0; pass < 10; pass++) {
            site->onDevList({{"type", "devlist"}, {"items", items}});
            reg.addP2PDevice();     // on the GUI thread: applied at once
        }
        EXPECT_EQ(4, reg.getDeviceCount());
        EXPECT_EQ(4, reg.model->rowCount());
        for (const Row& r : rows) {
            SCOPED_TRACE(r.announced);
            ONVIF_DEVICE_EX* d = reg.findDeviceByUuid(r.announced);
            ASSERT_NE(nullptr, d);
            EXPECT_STREQ(r.epr, d->probe.EndpointReference);
            EXPECT_EQ(1, d->online.load());
            EXPECT_EQ(d, reg.findDeviceByEPR(QString::fromLatin1(r.epr)));
        }
    }
    setP2PRegistry(nullptr);
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
}
