// The tile with the real RTSP player against GStreamer's RTSP server on 127.0.0.1: what a
// refused password does to the tile, and that correct credentials then play.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "video_render.h"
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
    // could take for a reason to reconnect) and the tile has been told. The codes are seen here
    // on the player's thread before the tile's own copy is posted, so wait for the tile too.
    bool waitRefusedAndEnded(VideoWidget& tile, int refusals)
    {
        bool ok = QTest::qWaitFor(
            [&] { return count(PLAYER_AUTHFAIL) >= refusals && tile.surface()->text() == "Authenticate failed"; },
            TILE_STREAM_WAIT_MS);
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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return count(PLAYER_AUTHFAIL) == 1 && tile.surface()->text() == "Authentication required"; },
        TILE_STREAM_WAIT_MS))
        << "text: " << tile.surface()->text().toStdString();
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

// Keeps a coarse grid of the luma of every picture a player presents, and how many access units
// the player had received when it presented its first.
struct PresentedPictures
{
    std::mutex m;
    std::vector<std::vector<uint8_t>> luma;
    uint32_t unitsBeforeFirst = 0;
};

class SamplingRender : public CVideoRender
{
public:
    SamplingRender(PresentedPictures* out, const CRtspPlayer* player) : m_out(out), m_player(player) {}
    bool render(AVFrame* f, int) override
    {
        if (f->format != AV_PIX_FMT_YUV420P)
            return false;
        std::vector<uint8_t> luma;
        for (int r = 0; r < 30; r++)
            for (int c = 0; c < 40; c++)
                luma.push_back(f->data[0][(r * f->height / 30) * f->linesize[0] + c * f->width / 40]);
        std::lock_guard<std::mutex> lk(m_out->m);
        if (m_out->luma.empty())
            m_out->unitsBeforeFirst = m_player->framesReceived();
        m_out->luma.push_back(std::move(luma));
        return true;
    }

private:
    PresentedPictures* m_out;
    const CRtspPlayer* m_player;
};

int meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    long sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs((int)a[i] - (int)b[i]);
    return (int)(sum / (long)a.size());
}

class TileKeyFrame : public ::testing::Test, public LiveviewFixture
{
protected:
    void SetUp() override { rtsp_test_pools(); }
    QTemporaryDir dir_;
};

// A tile opened on a camera that already streams joins between two key frames: the scripted
// camera sends still SMPTE bars (H.264, a key frame every 15 pictures) from picture 5 on. What
// the decoder makes of pictures 5 to 14 is its own grey with the changes drawn over it; none of
// that may be shown, and the bars from the key frame on all are.
TEST_F(TileKeyFrame, ATileJoiningBetweenKeyFramesShowsOnlyWholePictures)
{
    const QString clip = dir_.filePath("bars.h264");
    const QString make = "ffmpeg -nostdin -v error -y -f lavfi -i smptebars=size=320x240:rate=15 -t 2 -c:v libx264 "
                         "-g 15 -bf 0 -pix_fmt yuv420p -x264-params aud=1 '" + clip + "'";
    ASSERT_EQ(system(make.toLocal8Bit().constData()), 0) << "ffmpeg could not make the clip";
    GstRtspServer cam({"--log", dir_.filePath("rtsp.log").toStdString(), "--h264", clip.toStdString(), "--from-au", "5"},
                      "rtsp_script_server.py");
    ASSERT_NE(cam.port(), 0) << "the scripted camera did not start";

    PresentedPictures shots;
    setVideoPlayerFactory([&shots](QObject* parent) -> CVideoPlayer* {
        auto* p = new CRtspPlayer(parent);
        p->setRenderFactory([&shots, p](uintptr_t, int w, int h) {
            auto* r = new SamplingRender(&shots, p);
            r->init(0, w, h, 2);
            return r;
        });
        return p;
    });
    auto presented = [&] {
        std::lock_guard<std::mutex> lk(shots.m);
        return shots.luma;
    };
    VideoWidget tile;
    tile.playUrl(QString("rtsp://127.0.0.1:%1/cam").arg(cam.port()), "", "", "127.0.0.1", cam.port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented().size() >= 20; }, TILE_STREAM_WAIT_MS))
        << "text: " << tile.surface()->text().toStdString();
    tile.slotCloseVideo();

    const auto pictures = presented();
    EXPECT_GE(shots.unitsBeforeFirst, 10u) << "a picture from before the key frame was shown";
    for (size_t i = 0; i < pictures.size(); i++)
        EXPECT_LT(meanDifference(pictures[i], pictures.back()), 12) << "picture " << i << " is damaged";
}

}  // namespace
