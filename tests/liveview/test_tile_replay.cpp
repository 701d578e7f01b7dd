// A replay tile with the real RTSP player against GStreamer's ONVIF server without replay
// support: the refusal (551) is what the operator reads on the tile, and it is retried.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QTimer>

#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "liveview_test_support.h"

namespace {

#define TILE_REPLAY_WAIT_MS 20000

class TileReplay : public ::testing::Test, public LiveviewFixture
{
protected:
    void SetUp() override
    {
        rtsp_test_pools();
        setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* { return new CRtspPlayer(parent); });
    }
};

TEST_F(TileReplay, UnsupportedReplayShowsTheRefusalOnTheTile)
{
    GstRtspServer srv({"--stream", "rec=h264", "--onvif-replay", "no"});
    ASSERT_NE(srv.port(), 0) << "GStreamer's ONVIF server did not start";
    VideoWidget tile;
    tile.resize(480, 270);
    tile.show();
    QTimer* retry = tile.findChild<QTimer*>("reconnectTimer");
    ASSERT_NE(retry, nullptr);

    const QString url = QString("rtsp://127.0.0.1:%1/rec").arg(srv.port());
    // 2026-01-01T09:30:15Z to 10:00:00Z.
    tile.playUrl(url, "", "", "127.0.0.1", srv.port(), 1, 1767259815, 1767261600);
    // RFC 2326's words for 551, as the server sends them.
    const QString want = "551 Option not supported";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.surface()->text() == want; }, TILE_REPLAY_WAIT_MS))
        << "text: " << tile.surface()->text().toStdString();
    EXPECT_FALSE(tile.isPlaying());
    EXPECT_TRUE(retry->isActive()) << "a refusal is retried";

    const QString shot = QDir::tempPath() + "/marlune_tile_replay_551.png";
    ASSERT_TRUE(tile.grab().save(shot));
    RecordProperty("screenshot", shot.toStdString());
    tile.slotCloseVideo();
}

}  // namespace
