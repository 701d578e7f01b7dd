// The motion pop-up: each alarming device plays once, the grid grows 1 -> 4 -> 9 -> 16 -> 32
// and then gives up tile 0, the window stays hidden for 10 s after the operator closed it
// (on a 64-bit clock, so a 32-bit tick's wrap changes nothing), and a real camera stream plays.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include "../liveview/liveview_test_support.h"
#include "../rtsp/rtsp_test_util.h"
#include "DeviceData.h"
#include "MDPopupWindow.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "onvif_device.h"
#include "text_buf.h"

namespace {

#define POPUP_STREAM_WAIT_MS 20000

// A camera record with one profile (or none) and the credentials the pop-up must hand on.
struct Camera
{
    ONVIF_DEVICE_EX dev;
    Camera(const std::string& host, int port, const std::string& streamUri, const char* user = "admin",
           const char* pass = "secret")
    {
        text_copy(dev.probe.xaddr.host, sizeof(dev.probe.xaddr.host), host.c_str());
        dev.probe.xaddr.port = (uint16_t)port;
        text_copy(dev.username, sizeof(dev.username), user);
        text_copy(dev.password, sizeof(dev.password), pass);
        if (!streamUri.empty()) {
            ONVIF_Profile* p = onvif_add_Profile(&dev.profiles);
            text_copy(p->token, sizeof(p->token), "Profile_1");
            text_copy(p->stream_uri, sizeof(p->stream_uri), streamUri.c_str());
        }
    }
    ~Camera() { onvif_free_device_Profiles(&dev); }
};

std::vector<std::unique_ptr<Camera>> cameras(int n)
{
    std::vector<std::unique_ptr<Camera>> out;
    for (int i = 0; i < n; i++) {
        const std::string host = "10.1.0." + std::to_string(i + 1);
        out.emplace_back(new Camera(host, 80, "rtsp://" + host + ":554/live"));
    }
    return out;
}

int playingTiles(WidgetManager* grid)
{
    int n = 0;
    for (int i = 0; i < grid->widgetCount(); i++)
        n += grid->widgetAt(i) && !grid->widgetAt(i)->url().isEmpty();
    return n;
}

// The middle of what the tile draws: the camera's test pattern colour once pictures arrive.
QColor tileCentre(VideoWidget* tile)
{
    VideoSubWidget* s = tile->surface();
    // On X the renderer draws straight into the tile's window, which QWidget::grab() would
    // not see: read the window as the server has it.
    const QImage shot = QGuiApplication::platformName() == QLatin1String("xcb")
                            ? s->screen()->grabWindow(s->winId()).toImage()
                            : s->grab().toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(shot.rect().center());
}

bool isRed(const QColor& c)
{
    return c.red() > 170 && c.green() < 80 && c.blue() < 80;
}

bool isBlue(const QColor& c)
{
    return c.blue() > 170 && c.red() < 80 && c.green() < 80;
}

int64_t g_now = 0;
int64_t testClock()
{
    return g_now;
}

class MDPopupTest : public ::testing::Test, public LiveviewFixture
{
protected:
    void SetUp() override
    {
        g_now = 0;
        MDPopupWindow::setClock(testClock);
    }
    void TearDown() override { MDPopupWindow::setClock(nullptr); }
};

struct GrowthRow
{
    const char* name;
    int devices;
    int tiles;          // grid size after the last device
    int playing;        // tiles with a stream
};

class MDPopupGrowth : public MDPopupTest, public ::testing::WithParamInterface<GrowthRow> {};

TEST_P(MDPopupGrowth, GrowsByTheBusyTileCount)
{
    const GrowthRow& row = GetParam();
    auto cams = cameras(row.devices);
    MDPopupWindow popup;
    EXPECT_EQ(popup.grid()->widgetCount(), 1);
    for (auto& c : cams)
        popup.addDevice(&c->dev);
    EXPECT_EQ(popup.grid()->widgetCount(), row.tiles);
    EXPECT_EQ(playingTiles(popup.grid()), row.playing);
    // The newest device always plays.
    EXPECT_TRUE(popup.isPlaying(QString::fromStdString(cams.back()->dev.probe.xaddr.host), 80));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MDPopupGrowth,
    ::testing::Values(GrowthRow{"OneDeviceOneTile", 1, 1, 1}, GrowthRow{"SecondDeviceGrowsToFour", 2, 4, 2},
                      GrowthRow{"FourthFillsFour", 4, 4, 4}, GrowthRow{"FifthGrowsToNine", 5, 9, 5},
                      GrowthRow{"NinthFillsNine", 9, 9, 9}, GrowthRow{"TenthGrowsToSixteen", 10, 16, 10},
                      GrowthRow{"SeventeenthGrowsToThirtyTwo", 17, 32, 17},
                      GrowthRow{"ThirtySecondFillsThirtyTwo", 32, 32, 32},
                      GrowthRow{"ThirtyThirdStaysAtThirtyTwo", 33, 32, 32}),
    [](const ::testing::TestParamInfo<GrowthRow>& i) { return std::string(i.param.name); });

TEST_F(MDPopupTest, AFullGridGivesUpTileZero)
{
    auto cams = cameras(33);
    MDPopupWindow popup;
    for (int i = 0; i < 32; i++)
        popup.addDevice(&cams[i]->dev);
    ASSERT_EQ(popup.grid()->widgetAt(0)->ip(), "10.1.0.1");
    VideoWidget* second = popup.grid()->widgetAt(1);
    const QString secondIp = second->ip();

    popup.addDevice(&cams[32]->dev);
    EXPECT_EQ(popup.grid()->widgetAt(0)->ip(), "10.1.0.33");
    EXPECT_EQ(popup.grid()->widgetAt(0)->url(), "rtsp://10.1.0.33:554/live");
    EXPECT_FALSE(popup.isPlaying("10.1.0.1", 80));
    EXPECT_EQ(popup.grid()->widgetAt(1), second);
    EXPECT_EQ(second->ip(), secondIp);
}

TEST_F(MDPopupTest, ADeviceThatPlaysIsNotAddedAgain)
{
    Camera cam("10.1.0.1", 8000, "rtsp://10.1.0.1:554/live");
    Camera samehostOtherPort("10.1.0.1", 8001, "rtsp://10.1.0.1:554/other");
    MDPopupWindow popup;
    popup.addDevice(&cam.dev);
    const int made = players.created;
    popup.addDevice(&cam.dev);
    EXPECT_EQ(players.created, made) << "a second alarm must not restart the stream";
    EXPECT_EQ(popup.grid()->widgetCount(), 1);
    // Host and port together name the device.
    popup.addDevice(&samehostOtherPort.dev);
    EXPECT_EQ(popup.grid()->widgetCount(), 4);
    EXPECT_EQ(playingTiles(popup.grid()), 2);
}

TEST_F(MDPopupTest, ADeviceWithoutProfileGetsNoVideo)
{
    Camera playing("10.1.0.1", 80, "rtsp://10.1.0.1:554/live");
    Camera bare("10.1.0.2", 80, "");
    MDPopupWindow popup;
    popup.addDevice(&playing.dev);
    popup.addDevice(&bare.dev);
    EXPECT_EQ(popup.grid()->widgetCount(), 4) << "the grid grew before the profile was looked at";
    EXPECT_EQ(playingTiles(popup.grid()), 1);
    EXPECT_FALSE(popup.isPlaying("10.1.0.2", 80));
}

struct CredentialRow
{
    const char* name;
    const char* uri;
    const char* user;
    const char* pass;
    const char* wantUrl;
    const char* wantAuth;
};

class MDPopupCredentials : public MDPopupTest, public ::testing::WithParamInterface<CredentialRow> {};

// The tile's url is shown in tool tips and saved in layouts: no password in it.
TEST_P(MDPopupCredentials, PasswordsNeverRideInTheTilesUrl)
{
    const CredentialRow& row = GetParam();
    Camera cam("10.1.0.1", 80, row.uri, row.user, row.pass);
    MDPopupWindow popup;
    popup.addDevice(&cam.dev);
    VideoWidget* tile = popup.grid()->widgetAt(0);
    EXPECT_EQ(tile->url().toStdString(), row.wantUrl);
    ASSERT_FALSE(players.alive.isEmpty());
    EXPECT_TRUE(players.alive.last()->calls.contains(row.wantAuth)) << players.alive.last()->calls.join(" ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Uris, MDPopupCredentials,
    ::testing::Values(CredentialRow{"PlainUri", "rtsp://10.1.0.1:554/live", "admin", "secret",
                                    "rtsp://10.1.0.1:554/live", "setAuthInfo(admin,secret)"},
                      CredentialRow{"UriUserDeviceWins", "rtsp://cam:campw@10.1.0.1:554/live", "admin", "secret",
                                    "rtsp://10.1.0.1:554/live", "setAuthInfo(admin,secret)"},
                      CredentialRow{"UriUserWithoutDeviceUser", "rtsp://cam:campw@10.1.0.1:554/live", "", "",
                                    "rtsp://10.1.0.1:554/live", "setAuthInfo(cam,campw)"}),
    [](const ::testing::TestParamInfo<CredentialRow>& i) { return std::string(i.param.name); });

#define WRAP_32 ((int64_t)1 << 32)

struct ShowRow
{
    const char* name;
    bool close;             // the operator closes it at closeAt
    int64_t closeAt;
    int64_t alarmAt;
    bool shown;
};

class MDPopupShow : public MDPopupTest, public ::testing::WithParamInterface<ShowRow> {};

TEST_P(MDPopupShow, ShowsOnlyAfterTenQuietSeconds)
{
    const ShowRow& row = GetParam();
    Camera first("10.1.0.1", 80, "rtsp://10.1.0.1:554/live");
    Camera second("10.1.0.2", 80, "rtsp://10.1.0.2:554/live");
    MDPopupWindow popup;
    g_now = row.closeAt;
    popup.addDevice(&first.dev);
    popup.showIfDue();
    ASSERT_TRUE(popup.isVisible()) << "the first alarm shows it";
    if (row.close)
        popup.close();
    EXPECT_EQ(popup.isVisible(), !row.close);

    g_now = row.alarmAt;
    popup.addDevice(&second.dev);
    popup.showIfDue();
    EXPECT_EQ(popup.isVisible(), row.shown);
    // Hidden or not, the second camera joined the grid and the first plays on.
    EXPECT_TRUE(popup.isPlaying("10.1.0.1", 80));
    EXPECT_TRUE(popup.isPlaying("10.1.0.2", 80));
}

INSTANTIATE_TEST_SUITE_P(
    Times, MDPopupShow,
    ::testing::Values(ShowRow{"FirstAlarmAtClockZero", false, 0, 0, true},
                      ShowRow{"FiveSecondsAfterCloseHidden", true, 100000, 105000, false},
                      ShowRow{"TenSecondsAfterCloseHidden", true, 100000, 110000, false},
                      ShowRow{"JustOverTenSecondsShown", true, 100000, 110001, true},
                      ShowRow{"ElevenSecondsAfterCloseShown", true, 100000, 111000, true},
                      ShowRow{"AcrossTickWrapFiveSecondsHidden", true, WRAP_32 - 2000, WRAP_32 + 3000, false},
                      ShowRow{"AcrossTickWrapElevenSecondsShown", true, WRAP_32 - 1000, WRAP_32 + 10000, true},
                      ShowRow{"WeeksLaterShown", true, 100000, 100000 + 60LL * 86400 * 1000, true}),
    [](const ::testing::TestParamInfo<ShowRow>& i) { return std::string(i.param.name); });

TEST_F(MDPopupTest, ShowsWithTheWindowButtonsAndOneTile)
{
    MDPopupWindow popup;
    EXPECT_EQ(popup.windowTitle(), "Motion detection popup window");
    const Qt::WindowFlags f = popup.windowFlags();
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(popup.grid()->widgetCount(), 1);
    EXPECT_FALSE(popup.isVisible()) << "made hidden; the first alarm shows it";
}

// A camera the pop-up plays for real: GStreamer's RTSP server on 127.0.0.1.
class MDPopupStream : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        testApplication();
        rtsp_test_pools();
        server_ = new GstRtspServer({"--user", "admin", "--password", "right", "--stream", "cam=h264:red",
                                     "--stream", "two=h264:blue"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(server_->port(), 0) << "GStreamer's RTSP server did not start";
        m_previous = videoPlayerFactory();
        setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* { return new CRtspPlayer(parent); });
    }
    void TearDown() override { setVideoPlayerFactory(m_previous); }

    std::string url(const char* mount) const
    {
        return "rtsp://127.0.0.1:" + std::to_string(server_->port()) + "/" + mount;
    }
    static void shoot(QWidget& w, const char* name)
    {
        QDir().mkpath(QStringLiteral("screenshots"));
        EXPECT_TRUE(w.grab().save(QStringLiteral("screenshots/%1.png").arg(QLatin1String(name))));
    }

    static GstRtspServer* server_;
    VideoPlayerFactory m_previous;
};

GstRtspServer* MDPopupStream::server_ = nullptr;

TEST_F(MDPopupStream, PlaysTheAlarmingCamerasStream)
{
    // The device service's port names the camera; both stream from the same server.
    Camera red("127.0.0.1", 8081, url("cam"), "admin", "right");
    Camera blue("127.0.0.1", 8082, url("two"), "admin", "right");
    Camera wrong("127.0.0.1", 8083, url("cam"), "admin", "wrong");
    MDPopupWindow popup;
    popup.resize(800, 600);
    popup.addDevice(&red.dev);
    popup.showIfDue();
    VideoWidget* tile = popup.grid()->widgetAt(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isPlaying(); }, POPUP_STREAM_WAIT_MS))
        << "text: " << tile->surface()->text().toStdString();
    EXPECT_EQ(tile->surface()->text(), "");
    EXPECT_TRUE(QTest::qWaitFor([&] { return isRed(tileCentre(tile)); }, POPUP_STREAM_WAIT_MS))
        << "the tile shows " << tileCentre(tile).name().toStdString();
    shoot(popup, "MDPopupWindow-1");

    popup.addDevice(&blue.dev);
    popup.addDevice(&wrong.dev);
    ASSERT_EQ(popup.grid()->widgetCount(), 4);
    VideoWidget* second = nullptr;
    VideoWidget* third = nullptr;
    for (int i = 0; i < 4; i++) {
        VideoWidget* w = popup.grid()->widgetAt(i);
        if (w->port() == 8082)
            second = w;
        if (w->port() == 8083)
            third = w;
    }
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isPlaying() && third->isStalled(); }, POPUP_STREAM_WAIT_MS))
        << "second: " << second->surface()->text().toStdString() << " third: " << third->surface()->text().toStdString();
    EXPECT_TRUE(tile->isPlaying()) << "the first camera plays on in the grown grid";
    EXPECT_TRUE(QTest::qWaitFor([&] { return isRed(tileCentre(tile)) && isBlue(tileCentre(second)); },
                                POPUP_STREAM_WAIT_MS))
        << tileCentre(tile).name().toStdString() << " " << tileCentre(second).name().toStdString();
    shoot(popup, "MDPopupWindow-4");
    popup.grid()->stopAll();
}

}  // namespace
