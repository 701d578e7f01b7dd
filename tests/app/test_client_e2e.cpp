// The client end to end in real X11 windows, inside the test network namespace: a WS-Discovery
// Hello announces the canned ONVIF camera on loopback, the information thread reads its
// profiles and stream address (GStreamer's RTSP server), a double click in the device tree
// plays it on the wall, and a restart brings the device and the wall back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QSignalSpy>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../rtsp/rtsp_test_util.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "DeviceTree.h"
#include "FloatWidget.h"
#include "OnvifClient.h"
#include "RtspPlayer.h"
#include "SettingsStore.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "canned_device.h"
#include "client_test_support.h"
#include "ui_FloatWidget.h"
#include "ui_OnvifClient.h"
#include "ws_announcer.h"
#include "missing_peer.h"

namespace {

#define E2E_WAIT_MS 20000

bool on_x11_here()
{
    const char* qpa = getenv("QT_QPA_PLATFORM");
    return getenv("DISPLAY") != nullptr && qpa != nullptr && strcmp(qpa, "xcb") == 0;
}

// The renderer draws into the tile's own X window, which QWidget::grab() would not see.
QImage grab_screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

bool is_red(const QColor& c)
{
    return c.red() > 170 && c.green() < 80 && c.blue() < 80;
}

bool tile_shows_red(VideoWidget* tile, QImage* shot)
{
    *shot = grab_screen();
    VideoSubWidget* s = tile->surface();
    QPoint c = s->mapToGlobal(s->rect().center());
    for (QPoint d : {QPoint(0, 0), QPoint(-10, -10), QPoint(10, 10)})
        if (!is_red(shot->pixelColor(c + d)))
            return false;
    return true;
}

QString hello_file(const QTemporaryDir& dir, int device_port)
{
    QString xml = QString(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
        " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
        " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
        "<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</a:Action>"
        "<a:MessageID>urn:uuid:6f2c1d3e-0000-4000-8000-000000000001</a:MessageID></s:Header>"
        "<s:Body><d:Hello><a:EndpointReference><a:Address>urn:uuid:e2e-cam-0001</a:Address>"
        "</a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
        "<d:Scopes>onvif://www.onvif.org/name/E2ECam onvif://www.onvif.org/type/video_encoder</d:Scopes>"
        "<d:XAddrs>http://127.0.0.1:%1/onvif/device_service</d:XAddrs>"
        "<d:MetadataVersion>1</d:MetadataVersion></d:Hello></s:Body></s:Envelope>")
                      .arg(device_port);
    QString path = dir.filePath("hello.xml");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(xml.toUtf8());
    return path;
}

// The real RTSP player, with the log on as an operator runs it; the window over a registry and
// a settings store of the test's own.
class ClientEndToEnd : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        if (!on_x11_here())
            MISSING_PEER() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(enterClientSandbox());
        setEnableLog(1);
        rtsp_test_pools();
        installRtspPlayerFactory();

        server_.reset(new GstRtspServer({"--stream", "cam=h264:red"}));
        if (server_->port() <= 0)
            MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0)";
        rtsp_url_ = "rtsp://127.0.0.1:" + std::to_string(server_->port()) + "/cam";
        ASSERT_TRUE(camera_.start());
        camera_.set_answer("media.GetStreamUri", 200, cannedStreamUriAnswer("media.GetStreamUri.xml", rtsp_url_));
        camera_.set_answer("media2.GetStreamUri", 200, cannedStreamUriAnswer("media2.GetStreamUri.xml", rtsp_url_));
    }
    void TearDown() override
    {
        destroyWindow();
        leaveClientSandbox();
    }

    OnvifClient* start_window(bool discovery)
    {
        g_onvifClientOptions.startDiscovery = discovery;
        OnvifClient* w = makeWindow(kClientWindowFlags);
        w->resize(1280, 760);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    void stop_window()
    {
        window_->close();
        destroyWindow();
    }

    ONVIF_DEVICE_EX* the_camera()
    {
        return g_pDevData->findDevice("127.0.0.1", camera_.port());
    }

    std::unique_ptr<GstRtspServer> server_;
    CannedDevice camera_;
    std::string rtsp_url_;
};

TEST_F(ClientEndToEnd, HelloThenDoubleClickPlaysAndRestartRestores)
{
    // A camera that checks the media2 profile type and serves its subscriptions only at their
    // own addresses, read over Media2.
    camera_.set_strict(CannedStrict::Media2ProfileType);
    camera_.set_strict(CannedStrict::SubscriptionAddress);
    OnvifClient* w = start_window(true);
    config().media2 = 1;
    ASSERT_TRUE(w->discoveryRunning()) << "discovery did not start";
    EXPECT_TRUE(w->eventConsumerRunning()) << "the event consumer did not start";

    Announcer announcer({});
    const std::string hello = hello_file(tmp_, camera_.port()).toStdString();
    // The announcer needs a moment to join the group; Hello again until the device shows up.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (the_camera())
            return true;
        announcer.send_file(hello);
        QTest::qWait(300);
        return the_camera() != nullptr;
    }, E2E_WAIT_MS)) << "the Hello did not add the camera";

    ONVIF_DEVICE_EX* dev = the_camera();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dev->online.load() == 1 && dev->infoThread.load() == 0 && dev->profiles != nullptr; },
                                E2E_WAIT_MS))
        << "the information thread did not read the camera";
    bool media2 = false;
    for (const CannedRequest& r : camera_.requests())
        media2 = media2 || (r.op == "GetStreamUri" && r.action.find("ver20/media") != std::string::npos);
    EXPECT_TRUE(media2) << "the camera was not read over Media2";
    ASSERT_NE(dev->profiles->VideoEncoderConfiguration, nullptr) << "the Media2 profiles came without encoders";
    DeviceModel* model = g_pDevData->model;
    QModelIndex row;
    for (int i = 0; i < model->rowCount() && !row.isValid(); i++)
        if (model->getDevice(model->index(i, 0)) == dev)
            row = model->index(i, 0);
    ASSERT_TRUE(row.isValid()) << "the camera has no row in the tree";

    // A real double click on the row.
    Ui::OnvifClient* ui = w->form();
    QRect r = ui->devTree->visualRect(row);
    // Through the window system's road, as the operator's double click comes.
    QSignalSpy doubleClicks(ui->devTree, &QAbstractItemView::doubleClicked);
    QPoint at = ui->devTree->viewport()->mapTo(w, r.center());
    QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(doubleClicks.count(), 1);

    VideoWidget* tile = ui->widgetManager->widgetAt(0);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tile->url().isEmpty(); }, E2E_WAIT_MS)) << "the double click played nothing";
    EXPECT_EQ(tile->url().toStdString(), rtsp_url_);
    QImage shot;
    bool red = QTest::qWaitFor([&] { return tile_shows_red(tile, &shot); }, E2E_WAIT_MS);
    w->updateOperationalStatus();
    // The screenshot with the status bar repainted.
    QCoreApplication::processEvents();
    if (red)
        red = QTest::qWaitFor([&] { return tile_shows_red(tile, &shot); }, E2E_WAIT_MS);
    QString path = saveShot(shot, "marlune_e2e_live_tile.png", QDir::tempPath());
    ASSERT_TRUE(red) << "the tile does not show the stream; screen saved to " << path.toStdString();
    EXPECT_EQ(ui->labelDeviceSummary->text(), "1 / 1 online");
    EXPECT_EQ(ui->labelOperationalStatus->text(), "Live streams: 1 / 4");

    stop_window();
    EXPECT_EQ(g_pDevData->getDeviceCount(), 0) << "the registry is emptied at shutdown";

    // Restart without discovery: the device list and the wall come back from the settings.
    w = start_window(false);
    ASSERT_NE(the_camera(), nullptr) << "the device list did not survive the restart";
    tile = w->form()->widgetManager->widgetAt(0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->url().toStdString(), rtsp_url_);
    red = QTest::qWaitFor([&] { return tile_shows_red(tile, &shot); }, E2E_WAIT_MS);
    path = saveShot(shot, "marlune_e2e_restored_tile.png", QDir::tempPath());
    EXPECT_TRUE(red) << "the restored tile does not play; screen saved to " << path.toStdString();
}

// A camera that refuses the login: the row says so, the status bar does not call the system
// operational, and the right password (a forced fetch, as the device dialog gives) plays it.
TEST_F(ClientEndToEnd, RefusedLoginShowsNotAuthentication)
{
    camera_.set_strict(CannedStrict::Credentials);
    OnvifClient* w = start_window(true);
    Announcer announcer({});
    const std::string hello = hello_file(tmp_, camera_.port()).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (the_camera())
            return true;
        announcer.send_file(hello);
        QTest::qWait(300);
        return the_camera() != nullptr;
    }, E2E_WAIT_MS)) << "the Hello did not add the camera";
    ONVIF_DEVICE_EX* dev = the_camera();

    DeviceModel* model = g_pDevData->model;
    auto card = [&] {
        for (int i = 0; i < model->rowCount(); i++)
            if (model->getDevice(model->index(i, 0)) == dev)
                return model->data(model->index(i, DEVICE_COL_CARD)).toString();
        return QString();
    };
    auto refused = [&](const char* pass) {
        onvif_SetAuthInfo(dev, "admin", pass);
        dev->authFailed.store(0);
        dev->infoForce = 1;
        w->getDevInfo(dev);
        return QTest::qWaitFor([&] { return dev->infoThread.load() == 0 && dev->authFailed.load() == 1; }, E2E_WAIT_MS);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return dev->infoThread.load() == 0 && dev->authFailed.load() == 1; }, E2E_WAIT_MS))
        << "a camera without a login was not marked";
    ASSERT_TRUE(refused("wrong")) << "the wrong password was not refused";
    w->updateOperationalStatus();
    QTest::qWait(100);
    const QString path = saveShot(grab_screen(), "marlune_e2e_not_authentication.png", QDir::tempPath());
    EXPECT_TRUE(card().endsWith("Not authentication")) << card().toStdString() << "; screen saved to " << path.toStdString();
    EXPECT_EQ(dev->online.load(), 1) << "the camera answers";
    EXPECT_EQ(w->form()->labelConnectionStatus->text(),
              QString::fromUtf8("Attention required \u2014 1 camera(s) need a valid login"));
    EXPECT_EQ(dev->profiles, nullptr) << "profiles read with refused credentials";

    // The right password: read and played.
    onvif_SetAuthInfo(dev, "admin", "secret");
    dev->authFailed.store(0);
    dev->infoForce = 1;
    w->getDevInfo(dev);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dev->infoThread.load() == 0 && dev->profiles != nullptr; }, E2E_WAIT_MS));
    EXPECT_EQ(dev->authFailed.load(), 0);
    EXPECT_FALSE(card().contains("Not authentication"));
    VideoWidget* tile = w->form()->widgetManager->widgetAt(0);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(w->playDeviceOnWidget(tile, dev, 0));
    EXPECT_EQ(tile->url().toStdString(), rtsp_url_);
}

// The built client itself: started with a saved wall whose tile plays the stream, it finds the
// camera from a Hello, reads it, shows it, and keeps it through a stop and a restart.
TEST_F(ClientEndToEnd, BuiltClientDiscoversTheCameraAndKeepsIt)
{
    const QString home = tmp_.path() + "/client";
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + "/config");
    VideoLayout wall;
    wall.rows = 2;
    wall.cols = 2;
    LayoutZone zone(0, 0, 0, 0);
    zone.url = QString::fromStdString(rtsp_url_);
    zone.ip = "127.0.0.1";
    zone.port = camera_.port();
    wall.zones << zone << LayoutZone(1, 1, 0, 0) << LayoutZone(0, 0, 1, 1) << LayoutZone(1, 1, 1, 1);
    saveLayoutSettings(wall);

    auto start = [&] {
        auto* p = new QProcess();
        p->setProcessEnvironment(clientEnvironment(tmp_.path(), home));
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        // The client starts with nothing but its standard streams, so every other descriptor
        // it holds is its own.
        p->setChildProcessModifier([] { close_range(3, ~0U, 0); });
        p->start(MARLUNE_CLIENT_BIN, QStringList());
        EXPECT_TRUE(p->waitForStarted(E2E_WAIT_MS));
        return std::unique_ptr<QProcess>(p);
    };
    // The client's own descriptors that a program it starts (an event action's) would inherit:
    // those without close-on-exec ("fd -> target").
    auto inherited = [](QProcess* p) {
        QStringList out;
        const QString proc = QStringLiteral("/proc/%1").arg(p->processId());
        for (const QString& fd : QDir(proc + "/fd").entryList(QDir::Files | QDir::System)) {
            if (fd.toInt() <= 2)
                continue;
            QFile info(proc + "/fdinfo/" + fd);
            if (!info.open(QIODevice::ReadOnly))
                continue;       // closed meanwhile
            const QByteArray text = info.readAll();
            const int at = text.indexOf("flags:");
            bool ok = false;
            const qulonglong flags = at < 0 ? 0 : text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().toULongLong(&ok, 8);
            if (ok && !(flags & O_CLOEXEC)) {
                char target[256] = {};
                const ssize_t n = readlink(QFile::encodeName(proc + "/fd/" + fd).constData(), target, sizeof(target) - 1);
                out << fd + " -> " + QString::fromLocal8Bit(target, n > 0 ? (int)n : 0);
            }
        }
        return out;
    };
    auto stop = [](QProcess* p) {
        kill((pid_t)p->processId(), SIGTERM);
        EXPECT_TRUE(p->waitForFinished(E2E_WAIT_MS));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    };
    auto read_profiles = [&] {
        for (const CannedRequest& r : camera_.requests())
            if (r.op == "GetStreamUri")
                return true;
        return false;
    };

    std::unique_ptr<QProcess> client = start();
    Announcer announcer({});
    const std::string hello = hello_file(tmp_, camera_.port()).toStdString();
    // Hello until the client has read the camera's stream addresses over ONVIF.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        announcer.send_file(hello);
        QTest::qWait(300);
        return read_profiles();
    }, E2E_WAIT_MS)) << "the client never read the announced camera";
    // Up and working (discovery, the event consumer, a tile, the quit pipe): nothing of it leaks
    // into a started program.
    EXPECT_EQ(inherited(client.get()).join(", ").toStdString(), "");
    // For the screenshot only: one status refresh (2 s) later the other process's tree and
    // status bar show the camera online. Nothing below depends on it.
    QTest::qWait(2600);
    QString path = saveShot(grab_screen(), "marlune_e2e_client_binary.png", QDir::tempPath());
    stop(client.get());

    // Our camera once, whatever else the namespace announced.
    auto saved_cameras = [&] {
        QList<ONVIF_DEVICE_EX> saved;
        loadDevices(saved);
        int n = 0;
        for (const ONVIF_DEVICE_EX& d : saved)
            if (strcmp(d.probe.EndpointReference, "urn:uuid:e2e-cam-0001") == 0) {
                n++;
                EXPECT_STREQ(d.probe.xaddr.host, "127.0.0.1");
                EXPECT_EQ((int)d.probe.xaddr.port, camera_.port());
            }
        return n;
    };
    EXPECT_EQ(saved_cameras(), 1) << "screen saved to " << path.toStdString();

    // Restarted without any announcement, it still has the camera and reads it again.
    camera_.clear_requests();
    client = start();
    EXPECT_TRUE(QTest::qWaitFor(read_profiles, E2E_WAIT_MS)) << "the restored camera was not read again";
    stop(client.get());
    EXPECT_EQ(saved_cameras(), 1);
}

// "Media information ..." on a tile playing video with mu-law audio from a camera that wants a
// login: the view shows what the stream carries and its address without the login.
TEST_F(ClientEndToEnd, MediaInformationOfAPlayingTile)
{
    GstRtspServer av({"--user", "admin", "--password", "s3cret", "--stream", "av=h264+pcmu"});
    ASSERT_GT(av.port(), 0) << "GStreamer's RTSP server did not start";
    OnvifClient* w = start_window(false);
    VideoWidget* tile = w->form()->widgetManager->widgetAt(0);
    ASSERT_NE(tile, nullptr);
    const QString plain = QString("rtsp://127.0.0.1:%1/av").arg(av.port());
    const QString withLogin = QString("rtsp://admin:s3cret@127.0.0.1:%1/av").arg(av.port());
    tile->playUrl(withLogin, "", "", "127.0.0.1", av.port());
    // Size and rate are known once the decoder has given pictures.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        CVideoPlayer* p = tile->player();
        return tile->isPlaying() && p && p->getVideoWidth() > 0 && p->getFrameRate() >= 1;
    }, E2E_WAIT_MS)) << "the tile did not play the stream";

    QAction* entry = nullptr;
    for (QAction* a : tile->contextActions())
        if (a->text() == "Media information ...")
            entry = a;
    ASSERT_NE(entry, nullptr);

    const char* const names[] = {"editVideoCodec", "editResolution", "editFrameRate", "editAudioCodec",
                                 "editSampleRate", "editChannel", "editUrl"};
    QStringList shown;
    QString shotPath;
    bool parentless = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* d = QApplication::activeModalWidget();
        if (!d || d->objectName() != "MediaInfo" || !d->windowHandle() || !d->windowHandle()->isExposed())
            return;
        poll.stop();
        parentless = d->parentWidget() == nullptr;
        for (const char* n : names) {
            QLineEdit* e = d->findChild<QLineEdit*>(n);
            shown << (e ? e->text() : QString("<missing %1>").arg(n));
        }
        QCoreApplication::processEvents();
        shotPath = saveShot(d->grab().toImage(), "marlune_e2e_media_info.png", QDir::tempPath());
        if (QPushButton* close = d->findChild<QPushButton*>("btnClose"))
            close->click();
    });
    poll.start();
    QTimer guard;
    guard.setSingleShot(true);
    // Ends a view the poll never found, so the test fails instead of hanging.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* m = QApplication::activeModalWidget())
            m->close();
    });
    guard.start(E2E_WAIT_MS);
    entry->trigger();
    guard.stop();
    ASSERT_EQ(shown.size(), 7) << "the media information view did not open";
    EXPECT_TRUE(parentless);
    EXPECT_EQ(shown, QStringList({"H264", "320 x 240", "15", "G711U", "8000 Hz", "Mono", plain}))
        << "screenshot: " << shotPath.toStdString();
    EXPECT_FALSE(shotPath.isEmpty());
}

// A PTZ camera's tile playing from the RTSP server: the cursor over the selected tile brings
// the control panel up over the video with both tabs, and a real press and release of the pad
// moves the camera once and stops it once.
TEST_F(ClientEndToEnd, PtzTileShowsItsPanelOnHover)
{
    const std::string answers = canned_default_answers();
    camera_.set_answer("ptz.GetPresets", 200, canned_read_file(answers + "/ptz.GetPresetsWithPreset.xml"));
    camera_.set_answer("ptz.Stop", 200, canned_read_file(answers + "/ptz.StopWithoutAxes.xml"));
    camera_.set_answer("ptz.ContinuousMove", 200,
                       canned_read_file(std::string(MARLUNE_FIXTURES_DIR) +
                                        "/onvif/onvif-nvt/family-a/ptz/ContinuousMove.Response.xml"));
    camera_.set_answer("imaging.GetMoveOptions", 200,
                       "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
                       " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
                       " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"><s:Body>"
                       "<timg:GetMoveOptionsResponse><timg:MoveOptions>"
                       "<tt:Absolute><tt:Position><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:Position></tt:Absolute>"
                       "<tt:Continuous><tt:Speed><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:Speed></tt:Continuous>"
                       "</timg:MoveOptions></timg:GetMoveOptionsResponse></s:Body></s:Envelope>");
    OnvifClient* w = start_window(false);
    ONVIF_DEVICE_EX rec = cannedCameraRecord(camera_.port());
    ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
    ASSERT_NE(dev, nullptr);
    // Read as the information thread reads a device, stream addresses included.
    dev->infoForce = 1;
    w->getDevInfo(dev);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dev->infoThread.load() == 0 && dev->profiles && dev->profiles->stream_uri[0]; },
                                E2E_WAIT_MS))
        << "the camera was not read";
    VideoWidget* tile = w->form()->widgetManager->widgetAt(0);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(w->playDeviceOnWidget(tile, dev, 0));
    QImage shot;
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isPlaying() && tile_shows_red(tile, &shot); }, E2E_WAIT_MS))
        << "the tile did not play; screen saved to "
        << saveShot(shot, "marlune_e2e_ptz_tile.png", QDir::tempPath()).toStdString();

    // Select it with a click, then rest the cursor on it. The pointer starts outside the tile
    // first: one left over the tile by an earlier case (a drag ends over its drop) entered the
    // tile before it played, and moving within the tile enters nothing.
    const QPoint centre = tile->surface()->mapTo(w, tile->surface()->rect().center());
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_EQ(VideoWidget::currentWidget(), tile);
    const QPoint outside = w->form()->labelProductName->mapTo(w, w->form()->labelProductName->rect().center());
    QCursor::setPos(w->mapToGlobal(outside));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tile->underMouse(); }, E2E_WAIT_MS)) << "the pointer stays on the tile";
    QCursor::setPos(w->mapToGlobal(centre));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->floatWidget() && tile->floatWidget()->isVisible(); }, E2E_WAIT_MS))
        << "no panel on hover";
    FloatWidget* panel = tile->floatWidget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Its presets, node and focus options come from the camera after it shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isBusy(); }, E2E_WAIT_MS)) << "the panel's reads never ended";
    // Over the video, never narrower than its own controls need.
    EXPECT_EQ(panel->geometry().topLeft(), tile->surface()->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(panel->height(), tile->surface()->height());
    EXPECT_GE(panel->width(), tile->surface()->width());
    EXPECT_TRUE(panel->ui->listPreset->isVisible());
    EXPECT_TRUE(panel->ui->btnLeft->isVisible());
    ASSERT_EQ(panel->ui->listPreset->count(), 1);
    EXPECT_EQ(panel->ui->listPreset->item(0)->text(), "onviftest");

    panel->ui->tabWidget->setCurrentIndex(0);
    QTest::qWait(200);
    QString ptzShot = saveShot(grab_screen(), "marlune_e2e_panel_ptz.png", QDir::tempPath());
    panel->ui->tabWidget->setCurrentIndex(1);
    EXPECT_TRUE(panel->ui->tabWidget->isTabVisible(1));
    QTest::qWait(200);
    QString focusShot = saveShot(grab_screen(), "marlune_e2e_panel_focus.png", QDir::tempPath());
    EXPECT_FALSE(ptzShot.isEmpty());
    EXPECT_FALSE(focusShot.isEmpty());
    panel->ui->tabWidget->setCurrentIndex(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->ui->btnLeft->isVisible(); }, E2E_WAIT_MS));

    // The pad through the window system.
    camera_.clear_requests();
    const QPoint left = panel->ui->btnLeft->mapTo(panel, panel->ui->btnLeft->rect().center());
    QTest::mousePress(panel->windowHandle(), Qt::LeftButton, Qt::NoModifier, left);
    QTest::mouseRelease(panel->windowHandle(), Qt::LeftButton, Qt::NoModifier, left);
    // The move and its Stop go out on the device's PTZ lane.
    ASSERT_TRUE(QTest::qWaitFor([] { return !PtzControl::lanesBusy(); }, E2E_WAIT_MS));
    std::vector<std::string> ops;
    for (const CannedRequest& r : camera_.requests())
        if (r.action.find("ptz/wsdl") != std::string::npos)
            ops.push_back(r.op);
    ASSERT_EQ(ops.size(), 2u) << "screens: " << ptzShot.toStdString();
    EXPECT_EQ(ops[0], "ContinuousMove");
    EXPECT_EQ(ops[1], "Stop");
}

}  // namespace
