// The device settings launchers of the main window: each opens its dialog for the current
// device, modal, with the window as parent and only a close button, and nothing without one.
// Run through scripts/netns.sh.
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <gtest/gtest.h>
#include <functional>

#include <QAbstractProxyModel>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "DeviceData.h"
#include "DeviceModel.h"
#include "DeviceView.h"
#include "canned_device.h"
#include "onvif_api.h"
#include "plat_secret.h"
#include "../onvif/timg_answers.h"
#include "client_test_support.h"

namespace {

struct Opened
{
    QString className;
    QString title;
    QWidget* parent = nullptr;
    Qt::WindowFlags flags;
    int count = 0;
};

// Records and closes every modal dialog that comes up while it lives.
class ModalWatcher
{
public:
    // The dialog stays open until ready() holds (its device job runs on a worker, so its first
    // request reaches the camera after the dialog is up), or for 20 s at most.
    explicit ModalWatcher(std::function<bool()> ready = {}) : ready_(std::move(ready))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg || dlg == last_)
                return;
            if (dlg != open_) {
                open_ = dlg;
                since_.start();
                seen.className = QString::fromLatin1(dlg->metaObject()->className());
                seen.title = dlg->windowTitle();
                seen.parent = dlg->parentWidget();
                seen.flags = dlg->windowFlags();
                seen.count++;
            }
            if (ready_ && !ready_() && since_.elapsed() < 20000)
                return;
            last_ = dlg;
            dlg->reject();
        });
        timer_.start(5);
    }
    Opened seen;

private:
    QTimer timer_;
    std::function<bool()> ready_;
    QElapsedTimer since_;
    QDialog* open_ = nullptr;
    QDialog* last_ = nullptr;
};

class ClientSettingsTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override { ASSERT_TRUE(enterClientSandbox()); }
    void TearDown() override { leaveClientSandbox(); }

    QAction* action(const char* text)
    {
        for (QAction* a : window_->findChildren<QAction*>())
            if (a->text() == QLatin1String(text))
                return a;
        return nullptr;
    }
};

TEST_F(ClientSettingsTest, LaunchersOpenTheirDialogForTheCurrentDevice)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    // Without an answer the system log dialog would put its failure box over itself.
    cam.set_answer("GetSystemLog", 200,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                   "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                   "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body><tds:GetSystemLogResponse>"
                   "<tds:SystemLog><tt:String>x</tt:String></tds:SystemLog></tds:GetSystemLogResponse>"
                   "</s:Body></s:Envelope>");
    makeWindow();
    const struct
    {
        const char* entry;
        const char* dialog;
        const char* title;
        const char* firstOp;
        bool needsSource;       // the dialog works on the current profile's video source
    } rows[] = {
        {"Time settings", "TimeSetting", "Time settings - 127.0.0.1", "GetSystemDateAndTime", false},
        {"Network settings", "NetworkSetting", "Network settings - 127.0.0.1", "GetNetworkInterfaces", false},
        {"Image settings", "ImageSetting", "Image settings - 127.0.0.1", "GetImagingSettings", true},
        {"Device information", "DeviceInfo", "Device Information - 127.0.0.1", "GetDeviceInformation", false},
        {"User manager", "UserManager", "User manager - 127.0.0.1", "GetUsers", false},
        {"Relay output settings", "RelayOutputSetting", "Relay Output Setting - 127.0.0.1", "GetRelayOutputs",
         false},
        {"System log", "SystemLog", "System Log - 127.0.0.1", "GetSystemLog", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.entry);
        QAction* a = action(r.entry);
        ASSERT_NE(nullptr, a);
        EXPECT_TRUE(a->isEnabled());
        // The last row's dialog was closed while its job ran: a request that job had already
        // sent may still wait in the camera's queue, and would count as this row's.
        ASSERT_TRUE(cam.settle());

        {
            // No device: nothing opens, nothing is sent.
            ModalWatcher none;
            cam.clear_requests();
            a->trigger();
            QCoreApplication::processEvents();
            EXPECT_EQ(0, none.seen.count);
            EXPECT_TRUE(cam.requests().empty());
        }

        ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port(), window());
        // Online: for an offline device the information dialog shows the address and asks nothing.
        rec.online.store(1);
        ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
        ASSERT_TRUE(selectDevice(dev));
        if (r.needsSource) {
            ASSERT_EQ(1, onvif_api_GetCapabilities(dev)) << onvif_GetErrString(dev);
            ASSERT_EQ(1, onvif_api_GetProfiles(dev)) << onvif_GetErrString(dev);
            ASSERT_EQ(1, onvif_api_GetVideoSources(dev)) << onvif_GetErrString(dev);
            cam.set_answer("imaging.GetImagingSettings", 200,
                           timg_settings_answer("2bad/device-4/media.GetVideoSources.xml"));
            cam.set_answer("imaging.GetOptions", 200,
                           timg_envelope("<timg:GetOptionsResponse><timg:ImagingOptions/></timg:GetOptionsResponse>"));
        }
        cam.clear_requests();
        ModalWatcher watcher([&] { return !cam.requests().empty(); });
        a->trigger();
        EXPECT_EQ(1, watcher.seen.count);
        EXPECT_EQ(QString::fromLatin1(r.dialog), watcher.seen.className);
        EXPECT_EQ(QString::fromLatin1(r.title), watcher.seen.title);
        EXPECT_EQ(window(), watcher.seen.parent);
        EXPECT_TRUE(watcher.seen.flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(watcher.seen.flags.testFlag(Qt::WindowMinimizeButtonHint));
        auto reqs = cam.requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(r.firstOp, reqs.front().op);
        g_pDevData->clearDevices();
    }
}

// The login launcher stores what the operator typed on the device and fetches it again: the
// camera accepts only the new login, so the fetch works only with what was stored.
TEST_F(ClientSettingsTest, SetLoginUserStoresTheLoginAndFetchesAgain)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.set_digest_user("operator", "n3w:pass");
    cam.set_strict(CannedStrict::Credentials);
    makeWindow();
    int finished = 0;
    QObject::connect(window(), &OnvifClient::getDevInfoFinished, window(), [&](void*, bool) { finished++; });
    ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port(), window());
    ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
    ASSERT_TRUE(selectDevice(dev));
    // The old login is refused and not tried again on its own.
    dev->infoForce = 1;
    window()->getDevInfo(dev);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1 && dev->infoThread.load() == 0; }, 20000));
    ASSERT_EQ(1, dev->authFailed.load());

    Opened seen;
    QString shownUser;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg || seen.count)
            return;
        seen.count++;
        seen.className = QString::fromLatin1(dlg->metaObject()->className());
        seen.title = dlg->windowTitle();
        seen.parent = dlg->parentWidget();
        seen.flags = dlg->windowFlags();
        shownUser = dlg->findChild<QLineEdit*>("editUsername")->text();
        dlg->findChild<QLineEdit*>("editUsername")->setText("operator");
        dlg->findChild<QLineEdit*>("editPassword")->setText("n3w:pass");
        dlg->findChild<QComboBox*>("cmbAuthMethod")->setCurrentIndex(0);
        dlg->findChild<QPushButton*>("btnConfirm")->click();
    });
    poll.start(5);
    cam.clear_requests();
    window()->slotSetLoginInfo();
    poll.stop();

    EXPECT_EQ(1, seen.count);
    EXPECT_EQ("SetLoginUser", seen.className);
    EXPECT_EQ("Set login user - 127.0.0.1", seen.title);
    EXPECT_EQ(window(), seen.parent);
    EXPECT_TRUE(seen.flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ("admin", shownUser) << "the dialog opens with the device's login";
    EXPECT_STREQ("operator", dev->username);
    EXPECT_STREQ("n3w:pass", dev->password);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2 && dev->infoThread.load() == 0; }, 20000))
        << "no fetch after the login changed";
    EXPECT_EQ(0, dev->authFailed.load());
    EXPECT_TRUE(deviceHasStreamUri(dev)) << "the fetch with the new login did not get the stream addresses";
    const std::vector<CannedRequest> reqs = cam.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ("GetSystemDateAndTime", reqs.front().op);
    g_pDevData->clearDevices();
}

// The settings file as it is on disk now, "group/key" to value as written: what a client
// killed now would start with.
QMap<QString, QString> settingsOnDisk()
{
    QMap<QString, QString> out;
    QFile f(QSettings().fileName());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    QString group;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        out.insert(group + '/' + line.left(eq).replace('\\', '/'), value);
    }
    return out;
}

// A confirmed login is in the file on disk the moment the dialog closes, its password
// protected, without waiting for a later change of the list or the window's end; a cancelled
// one leaves the stored login alone.
TEST_F(ClientSettingsTest, SetLoginUserIsStoredAtOnce)
{
    makeWindow();
    const struct Row
    {
        const char* name;
        bool confirm;
        int method;
        const char* user;
        const char* authmethod;
        const char* pass;
    } rows[] = {
        {"HTTP Digest", true, 0, "operator", "0", "n3w:pass"},
        {"WS-Username Token", true, 1, "operator", "1", "n3w:pass"},
        {"cancelled", false, 1, "admin", "0", "secret"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Nobody listens there: the fetch after a change fails at once.
        ONVIF_DEVICE_EX rec = cannedCameraRecord(freePort(), window());
        ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
        ASSERT_TRUE(selectDevice(dev));
        window()->saveDeviceList();
        ASSERT_EQ(settingsOnDisk().value("devices/1/user"), "admin");

        bool shown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg || shown)
                return;
            shown = true;
            dlg->findChild<QLineEdit*>("editUsername")->setText("operator");
            dlg->findChild<QLineEdit*>("editPassword")->setText("n3w:pass");
            dlg->findChild<QComboBox*>("cmbAuthMethod")->setCurrentIndex(r.method);
            dlg->findChild<QPushButton*>(r.confirm ? "btnConfirm" : "btnCancel")->click();
        });
        poll.start(5);
        window()->slotSetLoginInfo();
        poll.stop();
        ASSERT_TRUE(shown);

        const QMap<QString, QString> disk = settingsOnDisk();
        EXPECT_EQ(disk.value("devices/size"), "1");
        EXPECT_EQ(disk.value("devices/1/user"), r.user);
        EXPECT_EQ(disk.value("devices/1/authmethod"), r.authmethod);
        EXPECT_TRUE(disk.value("devices/1/pass").startsWith(PLAT_SECRET_PREFIX)) << "not stored protected";
        for (auto it = disk.begin(); it != disk.end(); ++it)
            EXPECT_FALSE(it.value().contains("n3w")) << it.key().toStdString() << " holds the password in clear";
        QList<ONVIF_DEVICE_EX> stored;
        loadDevices(stored);
        ASSERT_EQ(stored.size(), 1);
        EXPECT_STREQ(stored[0].password, r.pass);

        ASSERT_TRUE(QTest::qWaitFor([&] { return dev->infoThread.load() == 0; }, 20000));
        g_pDevData->clearDevices();
    }
}

} // namespace

// Starting the client makes no pictures or videos folder: they are made when a snapshot or a
// recording is first saved.
TEST_F(ClientSettingsTest, StartMakesNoMediaFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    makeWindow();
    QCoreApplication::processEvents();
    const QString pictures = home.path() + "/Pictures/Marlune";
    const QString videos = home.path() + "/Videos/Marlune";
    EXPECT_EQ(config().snapshotPath, pictures);
    EXPECT_EQ(config().recordPath, videos);
    EXPECT_FALSE(QFileInfo::exists(pictures));
    EXPECT_FALSE(QFileInfo::exists(videos));
    destroyWindow();
    qputenv("HOME", oldHome);
}
