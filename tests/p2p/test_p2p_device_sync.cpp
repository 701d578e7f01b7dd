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
