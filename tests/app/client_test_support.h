#pragma once
// The main window's tests and benchmark: a window as main() builds it, minus discovery, the
// status thread and the log, over a settings store, a data folder, a device registry, client
// options and a player factory of the test's own, all put back when the test ends; and the
// helpers those tests share (a free port, the canned camera's record, screenshots, the built
// client's environment).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <QAbstractProxyModel>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWidget>

#include "../liveview/fake_player.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "OnvifClient.h"
#include "SettingsStore.h"
#include "app_instance.h"
#include "canned_device.h"
#include "http_parse.h"
#include "net_util.h"
#include "onvif_api.h"
#include "sys_buf.h"
#include "ui_OnvifClient.h"

// Where the canned camera and the saved test devices serve ONVIF.
const char* const kServicePath = "/onvif/device_service";

// The title bar buttons main() gives the window.
const Qt::WindowFlags kClientWindowFlags = Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;

// A TCP port on loopback nobody listens on right now (the kernel's pick, released again).
inline int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = 0;
    if (bind(s, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(s, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A hand-added record of the canned camera on loopback, logging in as admin.
inline ONVIF_DEVICE_EX cannedCameraRecord(int port, void* client = nullptr, int timeoutMs = 3000,
                                          const char* host = "127.0.0.1")
{
    ONVIF_DEVICE_EX rec;
    strncpy(rec.probe.xaddr.host, host, sizeof(rec.probe.xaddr.host) - 1);
    rec.probe.xaddr.port = (uint32_t)port;
    strncpy(rec.probe.xaddr.path, kServicePath, sizeof(rec.probe.xaddr.path) - 1);
    onvif_SetAuthInfo(&rec, "admin", "secret");
    rec.flag = 1;
    rec.timeout = timeoutMs;
    rec.client = client;
    return rec;
}

// The canned camera's stream address answer (file of the default answers), pointing at url.
inline std::string cannedStreamUriAnswer(const std::string& file, const std::string& url)
{
    QString text = QString::fromStdString(canned_read_file(canned_default_answers() + "/" + file));
    text.replace(QRegularExpression("(<[a-z0-9]+:Uri>)[^<]*(</[a-z0-9]+:Uri>)"),
                 QString("\\1%1\\2").arg(QString::fromStdString(url)));
    return text.toStdString();
}

// Saves a picture as name under MARLUNE_SCREENSHOT_DIR, or under orDir where that is not set.
// Returns the file's path; empty when there was nowhere to save or the file was not written.
inline QString saveShot(const QImage& picture, const QString& name, const QString& orDir = QString())
{
    const QByteArray env = qgetenv("MARLUNE_SCREENSHOT_DIR");
    const QString dir = env.isEmpty() ? orDir : QString::fromLocal8Bit(env);
    if (dir.isEmpty())
        return QString();
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    return picture.save(path) ? path : QString();
}

// A widget's own picture after its pending layout passes, saved as above. False when the grab
// came out empty or the file was not written; without MARLUNE_SCREENSHOT_DIR only the grab counts.
inline bool saveShot(QWidget* w, const QString& name)
{
    QCoreApplication::processEvents();
    const QImage picture = w->grab().toImage();
    if (picture.isNull())
        return false;
    return qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR") || !saveShot(picture, name).isEmpty();
}

// The built client's environment: its temporary files and lock under tmp, its settings and
// data under home.
inline QProcessEnvironment clientEnvironment(const QString& tmp, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_RUNTIME_DIR", tmp);
    return env;
}

// Holds what a main-window test replaces in the process and the window it makes. A gtest
// fixture calls enterClientSandbox() from SetUp and leaveClientSandbox() from TearDown.
class ClientWindowFixture
{
public:
    // False when the temporary folder could not be made; nothing was changed then.
    bool enterClientSandbox()
    {
        testApplication();
        if (!tmp_.isValid())
            return false;
        QCoreApplication::setOrganizationName("Marlune");
        QCoreApplication::setApplicationName("DOZ");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp_.path() + "/config");
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_.path() + "/data"));
        setEnableLog(0);
        // As main() sizes them; the first call in the process wins.
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
        previousRegistry_ = g_pDevData;
        registry_ = std::make_unique<DeviceData>();
        g_pDevData = registry_.get();
        savedOptions_ = g_onvifClientOptions;
        g_onvifClientOptions.startDiscovery = false;
        g_onvifClientOptions.startStatusThread = false;
        g_onvifClientOptions.eventPort = freePort();
        previousFactory_ = videoPlayerFactory();
        entered_ = true;
        return true;
    }

    // Ends the window, then puts back what enterClientSandbox() replaced; does nothing when it
    // was never entered (a skipped test).
    void leaveClientSandbox()
    {
        window_.reset();
        if (!entered_)
            return;
        registry_.reset();
        g_pDevData = previousRegistry_;
        g_onvifClientOptions = savedOptions_;
        setVideoPlayerFactory(previousFactory_);
        entered_ = false;
    }

    OnvifClient* makeWindow(Qt::WindowFlags flags = Qt::WindowFlags())
    {
        window_ = std::make_unique<OnvifClient>(nullptr, flags);
        return window_.get();
    }
    void destroyWindow() { window_.reset(); }
    OnvifClient* window() { return window_.get(); }
    Ui::OnvifClient* ui() { return window_->form(); }
    WidgetManager* wall() { return ui()->widgetManager; }
    SystemConfig& config() { return const_cast<SystemConfig&>(window_->systemConfig()); }

    // Makes the device the tree's current row, through whatever proxies the tree shows.
    bool selectDevice(ONVIF_DEVICE_EX* dev)
    {
        QTreeView* tree = window_->form()->devTree;
        QAbstractItemModel* m = tree->model();
        for (int row = 0; row < m->rowCount(); row++) {
            QModelIndex idx = m->index(row, 0);
            QModelIndex src = idx;
            while (auto* proxy = qobject_cast<const QAbstractProxyModel*>(src.model()))
                src = proxy->mapToSource(src);
            if (g_pDevData->model->getDevice(src) == dev) {
                tree->setCurrentIndex(idx);
                return window_->currentDevice() == dev;
            }
        }
        return false;
    }

protected:
    QTemporaryDir tmp_;
    FakePlayer::Log players_;   // outlives the window's tiles
    std::unique_ptr<OnvifClient> window_;

private:
    bool entered_ = false;
    DeviceData* previousRegistry_ = nullptr;
    std::unique_ptr<DeviceData> registry_;
    OnvifClientOptions savedOptions_;
    VideoPlayerFactory previousFactory_;
};
