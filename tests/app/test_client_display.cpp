// The built client and the X servers it draws on, each server of its own started by the case
// through scripts/xvfb.sh: a client started with -display draws its tiles on that display and
// nowhere else, even where another client on DISPLAY has windows of the same ids; and a client
// whose X server dies, while it plays a tile and holds an event subscription, ends with Qt's
// exit code 1, not an abort.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <xcb/xcb.h>

#include "../rtsp/rtsp_test_util.h"
#include "SettingsStore.h"
#include "VideoLayout.h"
#include "canned_device.h"
#include "client_test_support.h"
#include "event_answers.h"
#include "missing_peer.h"

namespace {

#define DISPLAY_WAIT_MS 30000

// A private X server (scripts/xvfb.sh: a display number of its own under a lock, as every
// test entry gets its own), kept until the case ends. The script's command reports the
// display and the server's pid, then waits on its input: closing that ends the server.
class XvfbServer {
public:
    ~XvfbServer()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(DISPLAY_WAIT_MS))
            proc_.kill();
        proc_.waitForFinished(DISPLAY_WAIT_MS);
    }

    bool start()
    {
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(MARLUNE_SOURCE_DIR "/scripts/xvfb.sh",
                    {"sh", "-c", "echo \"$DISPLAY\"; pgrep -P \"$PPID\" -x Xvfb; exec cat"});
        if (!proc_.waitForStarted(DISPLAY_WAIT_MS))
            return false;
        QByteArray lines[2];
        for (QByteArray& line : lines) {
            while (!proc_.canReadLine())
                if (!proc_.waitForReadyRead(DISPLAY_WAIT_MS))
                    return false;
            line = proc_.readLine().trimmed();
        }
        display_ = lines[0].toStdString();
        pid_ = (pid_t)lines[1].toInt();
        return display_.size() > 1 && display_[0] == ':' && pid_ > 0;
    }

    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    QProcess proc_;
    std::string display_;
    pid_t pid_ = 0;
};

// A connection of the case's own to an X server: its screen as a picture, its windows.
class XScreen {
public:
    explicit XScreen(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~XScreen() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }

    QImage grab()
    {
        const xcb_screen_t* s = screen();
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels, ~0u),
            nullptr);
        if (r == nullptr)
            return QImage();
        QImage img(s->width_in_pixels, s->height_in_pixels, QImage::Format_RGB32);
        // The servers run at depth 24: 32-bit pixels, rows without padding.
        const int bytes = xcb_get_image_data_length(r);
        if (bytes == (int)img.sizeInBytes())
            memcpy(img.bits(), xcb_get_image_data(r), (size_t)bytes);
        else
            img = QImage();
        free(r);
        return img;
    }

    // Whether a top-level window of the built client is mapped there.
    bool showsClient()
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen()->root), nullptr);
        if (tree == nullptr)
            return false;
        bool shown = false;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; i++) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, kids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
            const QByteArray cls = p ? QByteArray((const char*)xcb_get_property_value(p), xcb_get_property_value_length(p))
                                     : QByteArray();
            shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE && cls.contains("MarluneClient");
            free(a);
            free(p);
        }
        free(tree);
        return shown;
    }

private:
    const xcb_screen_t* screen() { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
    xcb_connection_t* c_;
};

// The red camera's picture: pixels of it (every other row and column counted). A tile shows
// tens of thousands; the red status texts ("Connecting") a few hundred.
int redPixels(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) {
            const QRgb p = img.pixel(x, y);
            n += qRed(p) > 170 && qGreen(p) < 80 && qBlue(p) < 80;
        }
    return n;
}
const int kShowsTheCamera = 5000;

class ClientDisplay : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        server_.reset(new GstRtspServer({"--stream", "cam=h264:red"}));
        if (server_->port() <= 0)
            MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0)";
        url_ = QString("rtsp://127.0.0.1:%1/cam").arg(server_->port());
    }
    void TearDown() override
    {
        for (auto& c : clients_)
            if (c->state() != QProcess::NotRunning) {
                kill((pid_t)c->processId(), SIGKILL);
                c->waitForFinished(DISPLAY_WAIT_MS);
            }
        clients_.clear();
        leaveClientSandbox();
    }

    bool startServer(XvfbServer& x)
    {
        if (system("command -v Xvfb >/dev/null 2>&1") != 0)
            return false;
        return x.start();
    }

    // A home of the client's own, its settings written by fill; returns its folder.
    QString makeHome(const QString& name, const std::function<void()>& fill)
    {
        const QString home = tmp_.path() + "/" + name;
        QDir().mkpath(home + "/tmp");
        QFile::setPermissions(home + "/tmp", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + "/config");
        if (fill)
            fill();
        return home;
    }

    // The wall of 2 x 2 whose first tile plays the red camera.
    void saveWall()
    {
        VideoLayout wall;
        wall.rows = 2;
        wall.cols = 2;
        LayoutZone zone(0, 0, 0, 0);
        zone.url = url_;
        zone.ip = "127.0.0.1";
        zone.port = server_->port();
        wall.zones << zone << LayoutZone(1, 1, 0, 0) << LayoutZone(0, 0, 1, 1) << LayoutZone(1, 1, 1, 1);
        saveLayoutSettings(wall);
    }

    QProcess* startClient(const QString& home, const std::string& display, const QStringList& args = {})
    {
        auto* p = new QProcess();
        clients_.emplace_back(p);
        QProcessEnvironment env = clientEnvironment(home + "/tmp", home);
        env.insert("DISPLAY", QString::fromStdString(display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        p->setProcessEnvironment(env);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(MARLUNE_CLIENT_BIN, args);
        EXPECT_TRUE(p->waitForStarted(DISPLAY_WAIT_MS));
        return p;
    }

    static void stopClient(QProcess* p)
    {
        kill((pid_t)p->processId(), SIGTERM);
        EXPECT_TRUE(p->waitForFinished(DISPLAY_WAIT_MS));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }

    std::unique_ptr<GstRtspServer> server_;
    QString url_;
    std::vector<std::unique_ptr<QProcess>> clients_;
};

// Two servers, A and B. On B a client with an empty home; then, with DISPLAY=B, a client told
// -display A whose wall plays the camera. Each client is the second of its server (after the
// case's own look), so their windows have the same ids: a renderer that asked DISPLAY drew
// into B's client's tile and left A's at "Connecting".
TEST_F(ClientDisplay, TilesDrawOnTheDisplayQtWasGiven)
{
    XvfbServer a, b;
    if (!startServer(a) || !startServer(b))
        MISSING_PEER() << "no Xvfb servers of the case's own (Xvfb, scripts/xvfb.sh)";
    XScreen screenA(a.display()), screenB(b.display());
    ASSERT_TRUE(screenA.ok() && screenB.ok());

    const QString homeB = makeHome("b", nullptr);
    const QString homeA = makeHome("a", [this] { saveWall(); });
    QProcess* clientB = startClient(homeB, b.display());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenB.showsClient(); }, DISPLAY_WAIT_MS)) << "B's client never showed";
    QProcess* clientA = startClient(homeA, b.display(), {"-display", QString::fromStdString(a.display())});

    QImage shotA, shotB;
    const bool shown = QTest::qWaitFor([&] {
        shotA = screenA.grab();
        return redPixels(shotA) >= kShowsTheCamera;
    }, DISPLAY_WAIT_MS);
    shotB = screenB.grab();
    const QString pathA = saveShot(shotA, "marlune_display_a.png", QDir::tempPath());
    const QString pathB = saveShot(shotB, "marlune_display_b.png", QDir::tempPath());
    EXPECT_TRUE(shown) << "A's tile does not show the camera (" << redPixels(shotA) << " red points); screens saved to "
                       << pathA.toStdString() << " and " << pathB.toStdString();
    ASSERT_FALSE(shotB.isNull());
    EXPECT_LT(redPixels(shotB), kShowsTheCamera) << "the camera is drawn on B; screen saved to " << pathB.toStdString();

    stopClient(clientA);
    stopClient(clientB);
}

// The X server goes away under a client that plays a tile and is subscribed to the camera's
// events (its renew timer running): Qt ends the process with exit(1), which must end it with
// that code, not in an abort while static objects are destroyed under running threads.
TEST_F(ClientDisplay, LosingTheXServerEndsWithCodeOne)
{
    XvfbServer x;
    if (!startServer(x))
        MISSING_PEER() << "no Xvfb server of the case's own (Xvfb, scripts/xvfb.sh)";
    XScreen screen(x.display());
    ASSERT_TRUE(screen.ok());
    CannedDevice camera;
    ASSERT_TRUE(camera.start());
    camera.set_answer("Subscribe", 200, kEventSubscribeAnswer);
    camera.set_answer("media.GetStreamUri", 200, cannedStreamUriAnswer("media.GetStreamUri.xml", url_.toStdString()));
    camera.set_answer("media2.GetStreamUri", 200, cannedStreamUriAnswer("media2.GetStreamUri.xml", url_.toStdString()));

    const QString home = makeHome("x", [&] {
        saveWall();
        saveDevices({cannedCameraRecord(camera.port())});
        setSubscribeEvent(1);
    });
    QProcess* client = startClient(home, x.display());
    auto subscribed = [&] {
        for (const CannedRequest& r : camera.requests())
            if (r.op == "Subscribe")
                return true;
        return false;
    };
    QImage shot;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        shot = screen.grab();
        return subscribed() && redPixels(shot) >= kShowsTheCamera;
    }, DISPLAY_WAIT_MS)) << "the client did not play and subscribe; screen saved to "
                         << saveShot(shot, "marlune_display_lost.png", QDir::tempPath()).toStdString();

    ASSERT_EQ(kill(x.pid(), SIGKILL), 0);
    ASSERT_TRUE(client->waitForFinished(DISPLAY_WAIT_MS)) << "the client outlived its X server";
    const std::string err = client->readAllStandardError().toStdString();
    EXPECT_EQ(client->exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(client->exitCode(), 1) << err;
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
}

}  // namespace
