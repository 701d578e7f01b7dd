// The tile with the real RTSP player against GStreamer's RTSP server on 127.0.0.1: what a
// refused password does to the tile, and that correct credentials then play.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <mutex>
#include <vector>

#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "liveview_test_support.h"

namespace {

#define TILE_STREAM_WAIT_MS 20000

class TileStream : public ::testing::Test, public LiveviewFixture
{
protected:
    static void SetUpTestSuite()
    {
        testApplication();
        rtsp_test_pools();
        server_ = new GstRtspServer({"--user", "admin", "--password", "right", "--stream", "cam=h264"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(server_->port(), 0) << "GStreamer's RTSP server did not start";
        // Real players, each watched from its first state code on.
        setVideoPlayerFactory([this](QObject* parent) -> CVideoPlayer* {
            auto* p = new CRtspPlayer(parent);
            made_++;
            QObject::connect(p, &CVideoPlayer::notify, p, [this](int code) {
                std::lock_guard<std::mutex> lk(m_);
                codes_.push_back(code);
            }, Qt::DirectConnection);
            return p;
        });
    }

    QString url() const { return QString("rtsp://127.0.0.1:%1/cam").arg(server_->port()); }
    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> lk(m_);
        return codes_;
    }
    int count(int code)
    {
        int n = 0;
        for (int c : codes())
            n += c == code;
        return n;
    }
    // The session has ended with its refusal (its last code: no STOPPED follows that a tile
    // could take for a reason to reconnect) and the tile has been told.
    bool waitRefusedAndEnded(VideoWidget& tile, int refusals)
    {
        bool ok = QTest::qWaitFor([&] { return count(PLAYER_AUTHFAIL) >= refusals; }, TILE_STREAM_WAIT_MS);
        deliverQueued();
        return ok && count(PLAYER_STOPPED) == 0 && tile.surface()->text() == "Authenticate failed";
    }

    static GstRtspServer* server_;
    int made_ = 0;
    std::mutex m_;
    std::vector<int> codes_;
};

GstRtspServer* TileStream::server_ = nullptr;

TEST_F(TileStream, RefusedPasswordIsTriedOncePerPlay)
{
    VideoWidget tile;
    const int standby = made_;   // the tile's standby player, never opened
    QTimer* retry = tile.findChild<QTimer*>("reconnectTimer");
    ASSERT_NE(retry, nullptr);

    tile.playUrl(url(), "admin", "wrong", "127.0.0.1", server_->port());
    ASSERT_TRUE(waitRefusedAndEnded(tile, 1)) << "text: " << tile.surface()->text().toStdString();
    EXPECT_EQ(count(PLAYER_CONNECTING), 1);
    EXPECT_EQ(made_, standby + 1);
    EXPECT_TRUE(tile.isStalled());
    EXPECT_FALSE(tile.isPlaying());
    EXPECT_FALSE(retry->isActive()) << "no retry may be armed after a refused password";
    // Even a retry that fired anyway opens nothing.
    tile.slotReconn();
    EXPECT_EQ(made_, standby + 1);

    // The operator plays the stream again: exactly one more attempt.
    tile.playUrl(url(), "admin", "wrong", "127.0.0.1", server_->port());
    ASSERT_TRUE(waitRefusedAndEnded(tile, 2));
    EXPECT_EQ(count(PLAYER_CONNECTING), 2);
    EXPECT_EQ(made_, standby + 2);
    EXPECT_FALSE(retry->isActive());

    // Corrected credentials play.
    tile.playUrl(url(), "admin", "right", "127.0.0.1", server_->port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.isPlaying(); }, TILE_STREAM_WAIT_MS))
        << "text: " << tile.surface()->text().toStdString();
    EXPECT_EQ(tile.surface()->text(), "");
    EXPECT_FALSE(tile.isStalled());
    EXPECT_EQ(count(PLAYER_AUTHFAIL), 2);
    tile.slotCloseVideo();
}

// A camera that asks for a login the tile was given none for: no login is sent, the tile says
// what is missing and waits for the operator, who plays it again with credentials.
TEST_F(TileStream, WithoutCredentialsNoLoginIsTriedAndTheTileSaysOneIsNeeded)
{
    VideoWidget tile;
    QTimer* retry = tile.findChild<QTimer*>("reconnectTimer");
    ASSERT_NE(retry, nullptr);
    tile.playUrl(url(), "", "", "127.0.0.1", server_->port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(PLAYER_AUTHFAIL) == 1; }, TILE_STREAM_WAIT_MS));
    deliverQueued();
    EXPECT_EQ(tile.surface()->text(), "Authentication required");
    EXPECT_EQ(count(PLAYER_STOPPED), 0);
    EXPECT_TRUE(tile.isStalled());
    EXPECT_FALSE(retry->isActive());

    tile.playUrl(url(), "admin", "right", "127.0.0.1", server_->port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.isPlaying(); }, TILE_STREAM_WAIT_MS))
        << "text: " << tile.surface()->text().toStdString();
    EXPECT_EQ(count(PLAYER_AUTHFAIL), 1);
    tile.slotCloseVideo();
}

}  // namespace
