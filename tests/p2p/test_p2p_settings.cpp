// What the device list keeps of P2P devices in the settings: never a password or a login in
// a stream address in the clear.
#include <string.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DeviceData.h"
#include "P2PRegistry.h"
#include "P2PRegistryIface.h"
#include "P2PRtcPeer.h"
#include "SettingsStore.h"
#include "p2p_ui_app.h"
#include "plat_secret.h"

TEST(P2PSettings, DevicesFromTheSiteListAreStoredWithoutSecretsInTheClear)
{
    p2pUiApplication();
    QCoreApplication::setOrganizationName("Marlune");
    QCoreApplication::setApplicationName("DOZ");
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.path() + "/data"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path() + "/config");

    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
    installP2PRegistry();
    auto site = std::make_shared<P2PRtcPeer>("site-1", "");
    site->onDevList(nlohmann::json::parse(R"({"type":"devlist","items":[
        {"uuid":"cam-s","name":"Yard","auth":{"user":"yardop","pass":"Pw-9f3kZ"},
         "profiles":[{"uri":"rtsp://yardop:Pw-9f3kZ@10.0.0.9:554/Streaming/stream1"}]},
        {"uuid":"cam-t","name":"Shed"}]})"));

    {
        DeviceData reg;
        reg.addP2PDevice();
        ASSERT_EQ(2, reg.getDeviceCount());
        ONVIF_DEVICE_EX* yard = reg.findDeviceByUuid("cam-s");
        ASSERT_NE(nullptr, yard);
        EXPECT_STREQ("yardop", yard->username);
        EXPECT_STREQ("Pw-9f3kZ", yard->password);
        EXPECT_STREQ("rtsp://p2p://10.0.0.9:554/Streaming/stream3", yard->rtsp);
        ONVIF_DEVICE_EX* shed = reg.findDeviceByUuid("cam-t");
        ASSERT_NE(nullptr, shed);
        // No login from the site: none is made up.
        EXPECT_STREQ("", shed->username);
        EXPECT_STREQ("", shed->password);

        QList<ONVIF_DEVICE_EX> list;
        for (int i = 0; i < reg.getDeviceCount(); i++)
            list.append(*reg.getDevice(i));
        saveDevices(list);
    }
    QFile f(QSettings().fileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.contains("cam-s"));
    EXPECT_FALSE(bytes.contains("Pw-9f3kZ"));
    EXPECT_FALSE(bytes.contains("yardop:"));
    EXPECT_FALSE(bytes.contains("qorel"));

    // What was stored reads back, the password included.
    QList<ONVIF_DEVICE_EX> loaded;
    loadDevices(loaded);
    ASSERT_EQ(2, loaded.size());
    EXPECT_STREQ("Pw-9f3kZ", loaded[0].password);

    setP2PRegistry(nullptr);
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
    qputenv("XDG_DATA_HOME", oldXdg);
    plat_secret_forget_key();
}
