// The built client and the X server it draws on, a server of the case's own started through
// scripts/xvfb.sh: a client whose X server dies, while it plays a tile and holds an event
// subscription, ends with Qt's exit code 1, not an abort.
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

// A connection of the case's own to an X server: its screen as a picture.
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

    std::unique_ptr<GstRtspServer> server_;
    QString url_;
    std::vector<std::unique_ptr<QProcess>> clients_;
};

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
