// The RTSP player against GStreamer's RTSP server on 127.0.0.1 (run under scripts/netns.sh):
// every video codec through decoder, pipeline and a counting renderer; snapshots; credentials;
// and the P2P feed driven by a fake bridge that replays a captured H.264 stream.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QElapsedTimer>
#include <QTemporaryDir>


#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../media/video_test_stream.h"
#include "../rtsp/rtp_fixture.h"
#include "../rtsp/rtsp_session_util.h"
#include "../rtsp/rtsp_test_util.h"
#include "QtUrl.h"
#include "RtspPlayer.h"
#include "player_test_support.h"
#include "qimage_video_render.h"
#include "h264_rtp_rx.h"
#include "log_capture.h"
#include "media_util.h"
#include "video_render.h"
#include "missing_peer.h"

namespace {

#define WAIT_STATE_MS 15000
#define WAIT_FRAMES_MS 20000
#define STREAM_FPS 15                       // the server's test pattern
#define FRAME_US (1000000 / STREAM_FPS)
#define PICTURES_PER_CODEC 75               // about 5 s of stream

// What the renderer saw; outlives the renderer, which the player deletes on close.
struct RenderLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int64_t> pts;
    bool gateClosed = false;
    int blocked = 0;                        // renders waiting at the closed gate
    int64_t windowSize = -1;                // the last size the renderer was given
    int lastFormat = -1, lastW = 0, lastH = 0;
    uint8_t lastCentre[4] = {};             // the first 4 bytes of the last picture's centre pixel

    int count()
    {
        std::lock_guard<std::mutex> lk(m);
        return (int)pts.size();
    }
    bool waitCount(int n, int ms)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return (int)pts.size() >= n; });
    }
    // With nothing new queued the render thread shows the last picture again; those repeats
    // are not pictures of the stream.
    std::vector<int64_t> distinctLocked()
    {
        std::vector<int64_t> out;
        for (int64_t v : pts)
            if (out.empty() || out.back() != v)
                out.push_back(v);
        return out;
    }
    std::vector<int64_t> distinct()
    {
        std::lock_guard<std::mutex> lk(m);
        return distinctLocked();
    }
    bool waitDistinct(int n, int ms)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return (int)distinctLocked().size() >= n; });
    }
    // Until the picture of one of these units (pts in the order sent) was drawn.
    bool waitAnyOf(const std::function<std::vector<int64_t>()>& units, int ms)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            for (int64_t u : units())
                if (std::find(pts.begin(), pts.end(), u) != pts.end())
                    return true;
            return false;
        });
    }
    // Until a picture at or after pts was drawn.
    bool waitPast(int64_t pts, int ms)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            return !this->pts.empty() && (int32_t)(uint32_t)(this->pts.back() - pts) >= 0;
        });
    }
    bool waitWindowSize(int64_t size, int ms)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return windowSize == size; });
    }
    void closeGate()
    {
        std::lock_guard<std::mutex> lk(m);
        gateClosed = true;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lk(m);
        gateClosed = false;
        cv.notify_all();
    }
};

// The picture time of each unit the player hands to its decoder, from the session's thread.
struct UnitLog {
    std::mutex m;
    std::vector<int64_t> pts;              // in the order sent

    std::vector<int64_t> copy()
    {
        std::lock_guard<std::mutex> lk(m);
        return pts;
    }
    // The units from the n-th on.
    std::vector<int64_t> from(size_t n)
    {
        std::lock_guard<std::mutex> lk(m);
        return std::vector<int64_t>(pts.begin() + (ptrdiff_t)std::min(n, pts.size()), pts.end());
    }
};

// Where each drawn picture's unit lies in the units sent, looked for only after the previous
// picture's: a picture drawn after a later one, or never sent, is found nowhere (-1).
std::vector<int> sentOrder(const std::vector<int64_t>& drawn, const std::vector<int64_t>& sent)
{
    std::vector<int> at;
    size_t next = 0;
    for (int64_t v : drawn) {
        auto it = std::find(sent.begin() + (ptrdiff_t)next, sent.end(), v);
        if (it == sent.end()) {
            at.push_back(-1);
            continue;
        }
        at.push_back((int)(it - sent.begin()));
        next = (size_t)at.back() + 1;
    }
    return at;
}

// A null renderer that logs each picture's pts and can be held, like a renderer stuck on a
// slow display.
class LoggingRender : public CNullVideoRender {
public:
    LoggingRender(std::shared_ptr<RenderLog> log, int format) : CNullVideoRender(format), m_log(std::move(log)) {}
    bool render(AVFrame* frame, int mode) override
    {
        std::unique_lock<std::mutex> lk(m_log->m);
        m_log->pts.push_back(frame->pts);
        m_log->lastFormat = frame->format;
        m_log->lastW = frame->width;
        m_log->lastH = frame->height;
        if (frame->format == AV_PIX_FMT_BGRA)
            memcpy(m_log->lastCentre,
                   frame->data[0] + (ptrdiff_t)(frame->height / 2) * frame->linesize[0] + 4 * (frame->width / 2), 4);
        m_log->cv.notify_all();
        if (m_log->gateClosed) {
            m_log->blocked++;
            m_log->cv.notify_all();
            m_log->cv.wait(lk, [&] { return !m_log->gateClosed; });
            m_log->blocked--;
        }
        lk.unlock();
        return CNullVideoRender::render(frame, mode);
    }
    void resize(int64_t size) override
    {
        {
            std::lock_guard<std::mutex> lk(m_log->m);
            m_log->windowSize = size;
            m_log->cv.notify_all();
        }
        CNullVideoRender::resize(size);
    }

private:
    std::shared_ptr<RenderLog> m_log;
};

// The renderer takes YUV420P (application id 2) unless told another format (8: BGRA, as the
// X11 tiles take it).
VideoRenderFactory loggingFactory(std::shared_ptr<RenderLog> log, int format = 2)
{
    return [log, format](uintptr_t window, int w, int h) -> CVideoRender* {
        LoggingRender* r = new LoggingRender(log, format);
        r->init(window, w, h, format);
        return r;
    };
}

class RtspPlayerGst : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        playerTestApp();
        server_ = new GstRtspServer({"--stream", "h264=h264", "--stream", "h265=h265", "--stream", "jpeg=jpeg",
                                     "--stream", "mp4v=mp4v", "--stream", "mp4vpacked=mp4vpacked"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (server_->port() == 0)
            MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0)";
    }
    QString url(const char* mount) const
    {
        return QString("rtsp://127.0.0.1:%1/%2").arg(server_->port()).arg(mount);
    }
    // Opens with the logging renderer, plays and waits for code 3.
    void start(CRtspPlayer* p, const char* mount)
    {
        p->setRenderFactory(loggingFactory(render));
        states.attach(p);
        ASSERT_TRUE(p->open(url(mount), 0));
        ASSERT_TRUE(p->play());
        ASSERT_TRUE(states.waitFor(PLAYER_PLAYING, WAIT_STATE_MS)) << mount;
    }

    static GstRtspServer* server_;
    std::shared_ptr<RenderLog> render = std::make_shared<RenderLog>();
    PlayerStates states;
};

GstRtspServer* RtspPlayerGst::server_ = nullptr;

/* ---- every codec plays ---- */

struct CodecRow {
    const char* mount;
    int codec;
};

class RtspPlayerCodec : public RtspPlayerGst, public ::testing::WithParamInterface<CodecRow> {};

TEST_P(RtspPlayerCodec, PlaysEveryPictureInStreamOrderAtTheStreamSpacing)
{
    const CodecRow& row = GetParam();
    LogCapture cap(LOG_LV_INFO);
    CRtspPlayer p;
    auto units = std::make_shared<UnitLog>();
    p.setUnitHook([units](int64_t pts, const uint8_t*, int) {
        std::lock_guard<std::mutex> lk(units->m);
        units->pts.push_back(pts);
    });
    start(&p, row.mount);
    EXPECT_TRUE(p.isPlaying());
    EXPECT_TRUE(p.isVideoInited()) << "decoders open before code 3 is sent";
    EXPECT_EQ(p.getVideoCodec(), row.codec);
    EXPECT_EQ(p.getVideoClock(), 90000);

    ASSERT_TRUE(render->waitDistinct(PICTURES_PER_CODEC, WAIT_FRAMES_MS))
        << "rendered " << render->count() << ", received " << p.framesReceived() << ", decoded "
        << p.framesDecoded() << "\n" << cap.text().substr(0, 4000);
    // Every picture sent to the decoder from the first one drawn on is drawn once the renderer
    // is at the last unit sent by now, or past it. Only a live queue may leave some out, to
    // catch up when this machine held the renderer back, and it counts them; counts taken while
    // pictures are on their way would say nothing.
    const size_t sentBefore = units->copy().size();
    ASSERT_GT(sentBefore, 0u);
    ASSERT_TRUE(render->waitAnyOf([&] { return units->from(sentBefore - 1); }, WAIT_FRAMES_MS));
    std::vector<int64_t> pts = render->distinct();
    const std::vector<int64_t> sent = units->copy();   // after: it holds the unit of every picture drawn
    int presented = (int)pts.size();
    // In the order sent. Their times alone cannot tell: at the sender's first report the
    // player puts them on the sender's clock, back by as late as the first units came (a busy
    // encoder and machine: several frame intervals).
    const std::vector<int> at = sentOrder(pts, sent);
    const int out_of_order = (int)std::count(at.begin(), at.end(), -1);
    EXPECT_EQ(out_of_order, 0) << "drawn pts@index sent:" << [&] {
        std::string t;
        for (size_t i = 0; i < pts.size(); i++)
            t += " " + std::to_string(pts[i]) + "@" + std::to_string(at[i]);
        return t;
    }();
    const std::set<int> drawnAt(at.begin(), at.end());
    std::string lost;
    int missing = 0;
    const int first = at.front() >= 0 ? at.front() : (int)sent.size();
    const int last = *std::max_element(at.begin(), at.end());
    for (int i = first; i <= last; i++)
        if (!drawnAt.count(i)) {
            missing++;
            lost += " " + std::to_string(sent[(size_t)i]);
        }
    EXPECT_LE(missing, (int)p.framesDropped()) << "of " << sent.size() << " sent, not drawn:" << lost;
    RecordProperty("dropped_to_catch_up", (int)p.framesDropped());
    EXPECT_LE(p.queuedFrames(), 10);
    EXPECT_EQ(p.getVideoWidth(), 320);
    EXPECT_EQ(p.getVideoHeight(), 240);

    // Pictures carry their RTP time: mostly one frame interval (6000 ticks at 90 kHz) apart.
    std::vector<int64_t> steps;
    for (size_t i = 1; i < pts.size(); i++)
        steps.push_back((int64_t)(int32_t)(uint32_t)(pts[i] - pts[i - 1]));
    ASSERT_FALSE(steps.empty());
    std::sort(steps.begin(), steps.end());
    EXPECT_NEAR(steps[steps.size() / 2], FRAME_US, 1000);
    // Play time counts stream time from the PLAY answer's rtptime, not wall time.
    EXPECT_GE(p.getPlayTime(), (int64_t)(presented - STREAM_FPS) * 1000 / STREAM_FPS);

    p.close();
    EXPECT_FALSE(p.isPlaying());
    EXPECT_FALSE(p.isVideoInited());
    std::vector<int> codes = states.all();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], PLAYER_CONNECTING);
    EXPECT_EQ(codes[1], PLAYER_PLAYING);

    // Nothing is emitted once close has returned.
    size_t after = codes.size();
    int rendered = render->count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(states.all().size(), after);
    EXPECT_EQ(render->count(), rendered);
}

const CodecRow kCodecs[] = {
    {"h264", VIDEO_CODEC_H264},
    {"h265", VIDEO_CODEC_H265},
    {"jpeg", VIDEO_CODEC_JPEG},
    {"mp4v", VIDEO_CODEC_MP4},
    {"mp4vpacked", VIDEO_CODEC_MP4},   // many VOPs to a packet
};

INSTANTIATE_TEST_SUITE_P(RtspPlayer, RtspPlayerCodec, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<CodecRow>& i) { return std::string(i.param.mount); });

/* ---- cameras of more than 8 bits and of full chroma ---- */

// An H.265 camera in 10 bits (Main10) or in 4:4:4 at 12 bits (range extensions), coded by ffmpeg
// and served by GStreamer, shown in a BGRA tile smaller than the picture and in one larger:
// every picture of the clip reaches the tile, in the tile's format and at its size, in its own
// colours, and none of them went through the scaler on the thread that receives and decodes.
TEST(RtspPlayerDepth, TenAndTwelveBitCamerasShowEveryPicture)
{
    playerTestApp();
    const int kPictures = 50;   // 2 s at 25 fps
    const struct {
        const char* name;
        const char* pixfmt;
    } clips[] = {{"Main10 4:2:0", "yuv420p10le"}, {"4:4:4 12-bit", "yuv444p12le"}};
    const struct {
        const char* name;
        int W, H, wantW, wantH;
    } tiles[] = {{"in a 160x120 tile", 160, 120, 160, 120}, {"in a tile larger than the picture", 640, 480, 320, 240}};
    QTemporaryDir dir;
    for (const auto& c : clips) {
        // A flat colour whose RGB comes back within coding and rounding: (64, 128, 192).
        const QString clip = dir.filePath(QString(c.pixfmt) + ".mp4");
        const QString make = QString("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x4080C0:size=320x240:rate=25 "
                                     "-t 2 -c:v libx265 -preset ultrafast -pix_fmt %1 "
                                     "-x265-params keyint=25:bframes=0:log-level=error '%2'")
                                 .arg(c.pixfmt, clip);
        ASSERT_EQ(system(make.toLocal8Bit().constData()), 0) << c.name << ": ffmpeg could not make the clip";
        for (const auto& t : tiles) {
            const std::string name = std::string(c.name) + " " + t.name;
            GstRtspServer server({"--stream", "cam=h265file:" + clip.toStdString()});
            if (server.port() == 0)
                MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0)";
            auto render = std::make_shared<RenderLog>();
            PlayerStates states;
            CRtspPlayer p;
            // Every picture is to be shown, so this machine's speed must not count: a lag clock
            // that stands still reads each unit as on time, and a decoder slowed by a sanitizer
            // or a loaded core is never taken for a camera fallen behind and skipped to a key
            // frame. What it costs to keep up is the benchmark's matter.
            p.setLagClock([] { return 1000000u; });
            p.setRenderFactory(loggingFactory(render, 8));
            p.setWindowSize(video_window_size(t.W, t.H));
            states.attach(&p);
            ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/cam").arg(server.port()), 0)) << name;
            ASSERT_TRUE(p.play()) << name;
            ASSERT_TRUE(render->waitDistinct(kPictures, WAIT_FRAMES_MS))
                << name << ": shown " << render->distinct().size() << ", received " << p.framesReceived()
                << ", decoded " << p.framesDecoded() << ", dropped " << p.framesDropped() << ", lag skips "
                << p.lagSkips();
            EXPECT_EQ((int)p.framesReceived(), kPictures) << name;
            EXPECT_EQ(p.framesDropped(), 0u) << name;
            EXPECT_EQ(p.scalerConversions(), 0u) << name << ": converted by the scaler on the receive thread";
            {
                std::lock_guard<std::mutex> lk(render->m);
                EXPECT_EQ(render->lastFormat, AV_PIX_FMT_BGRA) << name;
                EXPECT_TRUE(render->lastW == t.wantW && render->lastH == t.wantH)
                    << name << ": " << render->lastW << "x" << render->lastH;
                const uint8_t* px = render->lastCentre;
                EXPECT_TRUE(abs(px[2] - 64) <= 4 && abs(px[1] - 128) <= 4 && abs(px[0] - 192) <= 4)
                    << name << ": R " << (int)px[2] << " G " << (int)px[1] << " B " << (int)px[0];
            }
            p.close();
        }
    }
}

// An H.264 camera in a tile smaller than its picture: each picture is shrunk band by band as the
// decoder finishes its rows (while they are still in the cache), and every picture reaches the
// tile in its own colours. Only the first ones, queued before the renderer chose its format,
// are converted whole.
TEST(RtspPlayerBands, AnH264CameraInASmallTileIsShrunkAsItIsDecoded)
{
    playerTestApp();
    const int kPictures = 50;
    QTemporaryDir dir;
    const QString clip = dir.filePath("h264.mp4");
    const QString make = QString("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x4080C0:size=320x240:rate=25 "
                                 "-t 2 -c:v libx264 -preset ultrafast -bf 0 -g 25 -x264-params slices=2 '%1'")
                             .arg(clip);
    ASSERT_EQ(system(make.toLocal8Bit().constData()), 0) << "ffmpeg could not make the clip";
    GstRtspServer server({"--stream", "cam=h264file:" + clip.toStdString()});
    if (server.port() == 0)
        MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0)";
    auto render = std::make_shared<RenderLog>();
    CRtspPlayer p;
    p.setLagClock([] { return 1000000u; });   // every picture is to be shown, however slow the machine
    p.setRenderFactory(loggingFactory(render, 8));
    p.setWindowSize(video_window_size(160, 120));
    ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/cam").arg(server.port()), 0));
    ASSERT_TRUE(p.play());
    ASSERT_TRUE(render->waitDistinct(kPictures, WAIT_FRAMES_MS))
        << "shown " << render->distinct().size() << ", received " << p.framesReceived();
    EXPECT_EQ(p.framesDropped(), 0u);
    EXPECT_EQ(p.scalerConversions(), 0u);
    EXPECT_GE((int)p.bandConversions(), kPictures - 5) << "of " << kPictures << " pictures";
    {
        std::lock_guard<std::mutex> lk(render->m);
        EXPECT_EQ(render->lastFormat, AV_PIX_FMT_BGRA);
        EXPECT_TRUE(render->lastW == 160 && render->lastH == 120) << render->lastW << "x" << render->lastH;
        const uint8_t* px = render->lastCentre;
        EXPECT_TRUE(abs(px[2] - 64) <= 4 && abs(px[1] - 128) <= 4 && abs(px[0] - 192) <= 4)
            << "R " << (int)px[2] << " G " << (int)px[1] << " B " << (int)px[0];
    }
    p.close();
}

/* ---- a renderer that falls behind ---- */

TEST_F(RtspPlayerGst, SlowRendererKeepsTenNewestPicturesAndDropsTheOldest)
{
    CRtspPlayer p;
    start(&p, "h264");
    ASSERT_TRUE(render->waitCount(3, WAIT_FRAMES_MS));
    render->closeGate();
    {
        std::unique_lock<std::mutex> lk(render->m);
        ASSERT_TRUE(render->cv.wait_for(lk, std::chrono::milliseconds(WAIT_FRAMES_MS),
                                        [&] { return render->blocked > 0; }));
    }
    int64_t held = render->pts.back();
    uint32_t decoded = p.framesDecoded();
    // 20 pictures arrive while the renderer is stuck: twice what the queue may hold.
    for (int i = 0; i < 2000 && p.framesDecoded() < decoded + 20; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(p.framesDecoded(), decoded + 20);
    EXPECT_EQ(p.queuedFrames(), 10);
    int before = render->count();
    render->openGate();
    ASSERT_TRUE(render->waitCount(before + 1, WAIT_FRAMES_MS));
    int64_t next = render->pts[(size_t)before];
    // The oldest ten of the twenty were dropped: the next picture is at least ten frames on.
    EXPECT_GE((int64_t)(int32_t)(uint32_t)(next - held), 9 * FRAME_US);
    p.close();
}

// A GStreamer live mount leaves a PLAY with a Range after PAUSE unanswered and its whole
// server stuck, so this runs its own server and checks the requests and the flags only.
// A live H.264 session already showing pictures, with its requests logged.
class RtspPlayerPause : public RtspPlayerGst {
protected:
    void SetUp() override
    {
        RtspPlayerGst::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        start(&p, "h264");
        ASSERT_TRUE(render->waitDistinct(3, WAIT_FRAMES_MS));
    }
    LogCapture cap{LOG_LV_DEBUG};
    CRtspPlayer p;
};

TEST_F(RtspPlayerPause, PauseAndResumeSendTheirRequestsAndFlipTheFlags)
{
    EXPECT_TRUE(p.pause());
    EXPECT_TRUE(p.isPaused());
    EXPECT_FALSE(p.isPlaying());
    EXPECT_TRUE(cap.contains("TX >> PAUSE "));
    EXPECT_FALSE(p.pause()) << "resumed: no longer paused";
    EXPECT_TRUE(p.isPlaying());
    EXPECT_FALSE(p.isPaused());
    std::string log = cap.text();
    EXPECT_NE(log.find("TX >> PLAY ", log.find("TX >> PAUSE ")), std::string::npos);
    p.stop();
    EXPECT_FALSE(p.isPlaying());
    EXPECT_FALSE(p.pause()) << "neither playing nor paused";
    p.close();
}

// The player's own play() on a paused live session resumes it as pause() does: a PLAY without
// a Range (after PAUSE a Range makes GStreamer's live mount seek, and its pictures stall), and
// the pictures come again at once.
TEST_F(RtspPlayerPause, PlayOnAPausedLiveSessionResumesWithoutARange)
{
    ASSERT_TRUE(p.pause());

    const int before = (int)render->distinct().size();
    const auto resumed = std::chrono::steady_clock::now();
    EXPECT_TRUE(p.play());
    EXPECT_TRUE(p.isPlaying());
    EXPECT_FALSE(p.isPaused());
    ASSERT_TRUE(render->waitDistinct(before + 1, WAIT_FRAMES_MS)) << "no picture after the resume";
    RecordProperty("resume_to_picture_ms",
                   (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resumed)
                       .count());
    EXPECT_TRUE(render->waitDistinct(before + 10, WAIT_FRAMES_MS)) << "the pictures did not go on";
    // The request that resumed: the PLAY after the PAUSE, up to the next message logged.
    const std::string log = cap.text();
    const size_t pause = log.find("TX >> PAUSE ");
    ASSERT_NE(pause, std::string::npos);
    const size_t play = log.find("TX >> PLAY ", pause);
    ASSERT_NE(play, std::string::npos);
    const size_t next = std::min(log.find("TX >> ", play + 6), log.find("RX << ", play));
    const std::string resume = log.substr(play, next == std::string::npos ? std::string::npos : next - play);
    EXPECT_EQ(resume.find("Range:"), std::string::npos) << resume;
    p.close();
}

// The tile hands over only its window id; the player finds the tile's surface from it, so where
// the X11 renderer cannot draw into the window (another platform than xcb, or a window of a
// visual it does not take: a translucent one's 32-bit ARGB) the pictures land in that widget as
// images.
TEST_F(RtspPlayerGst, PicturesReachTheImageSurfaceWhereTheWindowCannotTakeThem)
{
    VideoImageSurface surface;
    surface.setAttribute(Qt::WA_TranslucentBackground);
    surface.resize(320, 240);
    surface.show();
    CRtspPlayer p;
    states.attach(&p);
    ASSERT_TRUE(p.open(url("h264"), (uintptr_t)surface.winId()));
    ASSERT_TRUE(p.play());
    QElapsedTimer t;
    t.start();
    while (surface.frameImage().isNull() && t.elapsed() < WAIT_FRAMES_MS)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    p.close();
    QImage img = surface.frameImage();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(320, 240));
}

// The tile resizes while the session thread opens the decoder: the size set last is the one
// the renderer ends up with.
TEST_F(RtspPlayerGst, WindowSizeSetWhileTheDecoderOpensReachesTheRenderer)
{
    CRtspPlayer p;
    p.setRenderFactory(loggingFactory(render));
    states.attach(&p);
    ASSERT_TRUE(p.open(url("h264"), 0));
    ASSERT_TRUE(p.play());
    int w = 100;
    QElapsedTimer t;
    t.start();
    while (render->count() < 5 && t.elapsed() < WAIT_FRAMES_MS)
        p.setWindowSize(video_window_size(++w, 200));
    ASSERT_GE(render->count(), 5);
    const int64_t last = video_window_size(w + 1, 200);
    p.setWindowSize(last);
    EXPECT_EQ(p.windowSize(), last);
    EXPECT_TRUE(render->waitWindowSize(last, WAIT_FRAMES_MS)) << "after " << w - 100 << " sizes";
    p.close();
}

// The GUI asks for the stream's facts while the session thread learns them: every answer is
// one the stream really has, and the last ones are right.
TEST_F(RtspPlayerGst, StreamFactsAskedWhileTheSessionStartsAreWhole)
{
    GstRtspServer srv({"--stream", "av=h264+aac"});
    ASSERT_GT(srv.port(), 0);
    CRtspPlayer p;
    p.setRenderFactory(loggingFactory(render));
    states.attach(&p);
    ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/av").arg(srv.port()), 0));
    ASSERT_TRUE(p.play());
    int odd = 0;
    long asked = 0;
    QElapsedTimer t;
    t.start();
    while (render->count() < 10 && t.elapsed() < WAIT_FRAMES_MS) {
        const int v = p.getVideoCodec();
        const int a = p.getAudioCodec();
        const int clock = p.getAudioClock();
        odd += v != VIDEO_CODEC_NONE && v != VIDEO_CODEC_H264;
        odd += a != AUDIO_CODEC_NONE && a != AUDIO_CODEC_AAC;
        odd += clock != 0 && clock != 16000;   // the server's AAC runs at 16 kHz
        odd += p.getDuration() != 0;           // a live stream has no end
        odd += p.getPlayTime() < 0;
        asked++;
    }
    ASSERT_GE(render->count(), 10);
    EXPECT_EQ(odd, 0) << asked << " rounds";
    EXPECT_EQ(p.getVideoCodec(), VIDEO_CODEC_H264);
    EXPECT_EQ(p.getAudioCodec(), AUDIO_CODEC_AAC);
    EXPECT_EQ(p.getAudioClock(), 16000);
    p.close();
    EXPECT_EQ(p.getAudioClock(), 0);
    EXPECT_EQ(p.getVideoCodec(), VIDEO_CODEC_NONE);
}

// What the media information view shows of a playing stream: the audio track's rate and
// channels as its SDP describes them, the picture size and rate once pictures are decoded, and
// nothing of either once the player is closed.
TEST_F(RtspPlayerGst, AudioFormatComesFromTheSdpAndPictureFactsFromTheDecoder)
{
    GstRtspServer srv({"--stream", "mulaw=h264+pcmu", "--stream", "aac=h264+aac", "--stream", "mute=h264"});
    ASSERT_GT(srv.port(), 0);
    struct Row {
        const char* mount;
        int codec, rate, channels;
    };
    const Row rows[] = {
        {"mulaw", AUDIO_CODEC_G711U, 8000, 1},
        {"aac", AUDIO_CODEC_AAC, 16000, 2},     // the server encodes 16 kHz stereo
        {"mute", AUDIO_CODEC_NONE, 0, 0},       // not the session's 8000 Hz mono default
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mount);
        auto log = std::make_shared<RenderLog>();
        PlayerStates st;
        CRtspPlayer p;
        p.setRenderFactory(loggingFactory(log));
        st.attach(&p);
        ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/%2").arg(srv.port()).arg(r.mount), 0));
        ASSERT_TRUE(p.play());
        ASSERT_TRUE(st.waitFor(PLAYER_PLAYING, WAIT_STATE_MS));
        ASSERT_TRUE(log->waitCount(3, WAIT_FRAMES_MS));
        EXPECT_EQ(p.getVideoCodec(), VIDEO_CODEC_H264);
        EXPECT_EQ(p.getAudioCodec(), r.codec);
        EXPECT_EQ(p.getSampleRate(), r.rate);
        EXPECT_EQ(p.getChannels(), r.channels);
        EXPECT_EQ(p.getVideoWidth(), 320);
        EXPECT_EQ(p.getVideoHeight(), 240);
        EXPECT_EQ((int)p.getFrameRate(), STREAM_FPS);
        p.close();
        EXPECT_EQ(p.getSampleRate(), 0);
        EXPECT_EQ(p.getChannels(), 0);
        EXPECT_EQ(p.getVideoWidth(), 0);
        EXPECT_EQ(p.getFrameRate(), 0);
    }
}

/* ---- snapshots ---- */

struct SnapshotLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<AVFrame*> frames;
    ~SnapshotLog()
    {
        for (AVFrame* f : frames)
            av_frame_free(&f);
    }
    bool waitCount(size_t n, int ms)
    {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return frames.size() >= n; });
    }
};

QImage bgrImage(const AVFrame* f)
{
    return QImage(f->data[0], f->width, f->height, f->linesize[0], QImage::Format_BGR888).copy();
}

TEST_F(RtspPlayerGst, SnapshotIsAValidJpegTheReceiverOwnsWhileFramesKeepComing)
{
    CRtspPlayer p;
    SnapshotLog snaps;
    QObject::connect(&p, &CVideoPlayer::snapshoted, &p, [&](AVFrame* f) {
        std::lock_guard<std::mutex> lk(snaps.m);
        snaps.frames.push_back(f);
        snaps.cv.notify_all();
    }, Qt::DirectConnection);
    start(&p, "h264");
    ASSERT_TRUE(render->waitCount(5, WAIT_FRAMES_MS));

    ASSERT_TRUE(p.snapshot(PLAYER_SNAPSHOT_DEFAULT_FORMAT));
    ASSERT_TRUE(snaps.waitCount(1, WAIT_FRAMES_MS));
    AVFrame* first = snaps.frames[0];
    ASSERT_EQ(first->format, AV_PIX_FMT_BGR24);
    QImage firstCopy = bgrImage(first);

    QTemporaryDir dir;
    QString path = dir.path() + "/snap.jpg";
    ASSERT_TRUE(bgrImage(first).save(path, "JPEG", 90));
    QImage loaded(path);
    EXPECT_EQ(loaded.width(), 320);
    EXPECT_EQ(loaded.height(), 240);
    if (system("command -v ffprobe >/dev/null 2>&1") == 0) {
        std::string cmd = "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                          path.toStdString() + "'";
        FILE* f = popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[128] = {0};
        ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
        EXPECT_EQ(pclose(f), 0);
        EXPECT_EQ(std::string(line), "mjpeg,320,240\n");
    }

    // A second snapshot, then close: the first frame is still the receiver's, unchanged.
    int rendered = render->count();
    ASSERT_TRUE(p.snapshot(PLAYER_SNAPSHOT_DEFAULT_FORMAT));
    ASSERT_TRUE(snaps.waitCount(2, WAIT_FRAMES_MS));
    EXPECT_NE(snaps.frames[1]->data[0], first->data[0]);
    EXPECT_TRUE(render->waitCount(rendered + 5, WAIT_FRAMES_MS)) << "pictures stopped after a snapshot";
    p.close();
    EXPECT_TRUE(bgrImage(first) == firstCopy);
}

TEST_F(RtspPlayerGst, SnapshotAskedBeforeTheDecoderOpensIsTakenFromTheFirstPicture)
{
    CRtspPlayer p;
    SnapshotLog snaps;
    QObject::connect(&p, &CVideoPlayer::snapshoted, &p, [&](AVFrame* f) {
        std::lock_guard<std::mutex> lk(snaps.m);
        snaps.frames.push_back(f);
        snaps.cv.notify_all();
    }, Qt::DirectConnection);
    p.setRenderFactory(loggingFactory(render));
    ASSERT_TRUE(p.open(url("h264"), 0));
    EXPECT_TRUE(p.snapshot(PLAYER_SNAPSHOT_DEFAULT_FORMAT));
    ASSERT_TRUE(p.play());
    ASSERT_TRUE(snaps.waitCount(1, WAIT_FRAMES_MS));
    EXPECT_EQ(snaps.frames[0]->width, 320);
    p.close();
}

/* ---- credentials ---- */

struct AuthRow {
    const char* name;
    const char* user;
    const char* pass;
    bool inUrl;
    int want;                               // the state code that must come
    int never;                              // and the one that must not
};

class RtspPlayerAuth : public ::testing::TestWithParam<AuthRow> {};

TEST_P(RtspPlayerAuth, CredentialsDecideBetweenPlayingAndCode6AndNeverReachTheLog)
{
    const AuthRow& row = GetParam();
    playerTestApp();
    GstRtspServer server({"--user", "admin", "--password", "s3cret-Pw", "--stream", "h264=h264"});
    if (server.port() == 0)
        MISSING_PEER() << "GStreamer's RTSP server did not start";
    LogCapture cap;
    PlayerStates states;
    CRtspPlayer p;
    p.setRenderFactory(loggingFactory(std::make_shared<RenderLog>()));
    states.attach(&p);
    QString url = row.inUrl ? QString("rtsp://%1:%2@127.0.0.1:%3/h264").arg(row.user, row.pass).arg(server.port())
                            : QString("rtsp://127.0.0.1:%1/h264").arg(server.port());
    ASSERT_TRUE(p.open(url, 0));
    if (!row.inUrl)
        p.setAuthInfo(row.user, row.pass);
    ASSERT_TRUE(p.play());
    EXPECT_TRUE(states.waitFor(row.want, WAIT_STATE_MS));
    p.close();
    std::vector<int> codes = states.all();
    EXPECT_EQ(std::find(codes.begin(), codes.end(), row.never), codes.end());
    EXPECT_FALSE(cap.contains(row.pass)) << "a password reached the log";
}

const AuthRow kAuth[] = {
    {"right_by_setter", "admin", "s3cret-Pw", false, PLAYER_PLAYING, PLAYER_AUTHFAIL},
    {"right_in_url", "admin", "s3cret-Pw", true, PLAYER_PLAYING, PLAYER_AUTHFAIL},
    {"wrong_by_setter", "admin", "wrong-Pw1", false, PLAYER_AUTHFAIL, PLAYER_PLAYING},
    {"wrong_in_url", "admin", "wrong-Pw2", true, PLAYER_AUTHFAIL, PLAYER_PLAYING},
};

INSTANTIATE_TEST_SUITE_P(RtspPlayer, RtspPlayerAuth, ::testing::ValuesIn(kAuth),
                         [](const ::testing::TestParamInfo<AuthRow>& i) { return std::string(i.param.name); });

/* ---- a server's refusal reaches the tile ---- */

struct RefusalRow {
    const char* name;
    const char* describe;       // status line of the DESCRIBE answer
    const char* sdp;            // its body when 200
    int want;
    int code;
    const char* text;
};

class RtspPlayerRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RtspPlayerRefusal, CodeAndTextComeThroughAndNothingFollows)
{
    const RefusalRow& row = GetParam();
    playerTestApp();
    FakeRtspServer server([&](FakeConn& c) {
        std::string r = c.read_request();
        c.reply(r, "200 OK");
        r = c.read_request();
        c.reply(r, row.describe, "", row.sdp);
        while (!c.read_request().empty()) {
        }
    });
    PlayerStates states;
    CRtspPlayer p;
    p.setRenderFactory(loggingFactory(std::make_shared<RenderLog>()));
    states.attach(&p);
    EXPECT_EQ(p.lastStatusText(), QString());
    ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/cam").arg(server.port()), 0));
    ASSERT_TRUE(p.play());
    ASSERT_TRUE(states.waitFor(row.want, WAIT_STATE_MS));
    server.join();  // the server saw the connection close: the session has ended
    // The ending code is the session's last word: a STOPPED after it would read as a drop.
    EXPECT_EQ(states.all(), (std::vector<int>{PLAYER_CONNECTING, row.want}));
    // Read on this thread while the session thread wrote it.
    EXPECT_EQ(p.lastStatusText(), QString(row.text));
    EXPECT_EQ(p.lastStatusCode(), row.code);
    p.close();
}

const RefusalRow kRefusal[] = {
    {"not_found", "404 Not Found", "", PLAYER_STATUSERR, 404, "404 Not Found"},
    {"moved", "301 Moved Permanently", "", PLAYER_STATUSERR, 301, "301 Moved Permanently"},
    {"no_playable_codec", "200 OK",
     "v=0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 97\r\na=rtpmap:97 VP8/90000\r\na=control:t1\r\n",
     PLAYER_NOCODEC, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(RtspPlayer, RtspPlayerRefusal, ::testing::ValuesIn(kRefusal),
                         [](const ::testing::TestParamInfo<RefusalRow>& i) { return std::string(i.param.name); });

/* ---- opening: schemes, ports and P2P addresses, without traffic ---- */

struct OpenRow {
    const char* name;
    const char* url;
    bool ok;
    bool p2p;
    int port;                               // the session's port after a good open
};

const OpenRow kOpen[] = {
    {"rtsp_default_port", "rtsp://10.0.0.1/live", true, false, 554},
    {"scheme_in_capitals", "RTSP://10.0.0.1/live", true, false, 554},
    {"port_in_url_wins", "rtsp://10.0.0.1:8554/live", true, false, 8554},
    {"rtsps_default", "rtsps://10.0.0.1/live", true, false, 322},
    {"http_default", "http://10.0.0.1/live", true, false, 80},
    {"https_default", "https://10.0.0.1/live", true, false, 443},
    {"ws_default", "ws://10.0.0.1/live", true, false, 80},
    {"wss_default", "wss://10.0.0.1/live", true, false, 443},
    {"ftp_refused", "ftp://10.0.0.1/live", false, false, 0},
    {"empty_host_refused", "rtsp:///live", false, false, 0},
    {"p2p", "rtsp://p2p://4f2a/live", true, true, 0},
    {"p2p_in_capitals", "RTSP://P2P://4f2a/live", true, true, 0},
};

TEST(RtspPlayerOpen, SchemeDecidesPortAndModeIgnoringCase)
{
    playerTestApp();
    for (const OpenRow& row : kOpen) {
        CRtspPlayer p;
        EXPECT_EQ(p.open(row.url, 0), row.ok) << row.name;
        EXPECT_EQ(p.isP2PMode(), row.p2p) << row.name;
        EXPECT_EQ(p.isPlaying(), row.p2p) << row.name << ": only P2P plays at open";
        if (row.ok && !row.p2p) {
            EXPECT_EQ((int)p.session()->port, row.port) << row.name;
        }
    }
}

TEST(RtspPlayerOpen, CredentialsInTheUrlReplaceTheStoredOnesAndAreRedactedInLogs)
{
    playerTestApp();
    LogCapture cap;
    CRtspPlayer p;
    p.setAuthInfo("old", "oldpw");
    ASSERT_TRUE(p.open("rtsp://cam:Pa55-word@10.0.0.1/live", 0));
    EXPECT_EQ(p.user(), "cam");
    ASSERT_TRUE(p.open("rtsp://p2p://cam:Pa55-word@4f2a/live", 0));
    EXPECT_FALSE(p.open("ftp://cam:Pa55-word@10.0.0.1/live", 0));
    EXPECT_TRUE(cap.contains("P2P MODE ACTIVATED for url=rtsp://p2p://***@4f2a/live"));
    EXPECT_FALSE(cap.contains("Pa55-word"));
}

TEST(RtspPlayerOpen, RedactionRemovesEveryUserInfo)
{
    struct {
        const char* in;
        const char* want;
    } rows[] = {
        {"rtsp://u:p@h/x", "rtsp://***@h/x"},
        {"rtsp://h:554/x?a=b@c", "rtsp://h:554/x?a=b@c"},
        {"rtsp://p2p://u:p@id/x", "rtsp://p2p://***@id/x"},
        {"rtsp://u:p@h", "rtsp://***@h"},
        {"rtsp://a@b:c@h/x", "rtsp://***@h/x"},
        {"plain text", "plain text"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(QtUrl::redact(r.in).toStdString(), r.want) << r.in;
}

/* ---- clock anchors from RTCP ---- */

std::vector<uint8_t> senderReport(uint8_t first, uint8_t pt, uint32_t ntpSec, uint32_t ntpFrac, uint32_t rtp,
                                  size_t len = 28)
{
    std::vector<uint8_t> p(len, 0);
    p[0] = first;
    p[1] = pt;
    if (len >= 20) {
        put_be32(&p[8], ntpSec);
        put_be32(&p[12], ntpFrac);
        put_be32(&p[16], rtp);
    }
    return p;
}

TEST(RtspPlayerRtcp, OnlyAVersion2SenderReportReplacesTheAnchor)
{
    playerTestApp();
    struct {
        const char* name;
        std::vector<uint8_t> pkt;
        int media;
        bool changes;
        uint32_t sec, usec;
    } rows[] = {
        {"video_sr", senderReport(0x80, 200, 2208988800u + 100, 0x80000000u, 1234), 0, true, 100, 500000},
        {"audio_sr", senderReport(0x81, 200, 2208988800u + 7, 0x40000000u, 99), 1, true, 7, 250000},
        {"nineteen_bytes", senderReport(0x80, 200, 2208988800u + 1, 0, 1, 19), 0, false, 0, 0},
        {"receiver_report", senderReport(0x80, 201, 2208988800u + 1, 0, 1), 0, false, 0, 0},
        {"version_1", senderReport(0x40, 200, 2208988800u + 1, 0, 1), 0, false, 0, 0},
    };
    for (auto& r : rows) {
        CRtspPlayer p;
        p.onRtcpSR(r.pkt.data(), (int)r.pkt.size(), r.media);
        MEDIA_CLOCK_ANCHOR a = r.media == 0 ? p.videoAnchor() : p.audioAnchor();
        EXPECT_EQ(a.sec, r.sec) << r.name;
        EXPECT_EQ(a.usec, r.usec) << r.name;
        if (r.changes) {
            EXPECT_EQ(a.rtp_ts, get_be32(&r.pkt[16])) << r.name;
        }
    }
}

// Pictures and sound stay on one clock: a stream's report alone leaves both on their arrival
// times (the sender's report time may be seconds off them); once every stream that plays
// reported, both follow the sender, and later reports apply at once.
TEST(RtspPlayerRtcp, StreamsMoveToTheSendersClockTogether)
{
    playerTestApp();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto video = senderReport(0x80, 200, 2208988800u + 100, 0, 9000);
    const auto audio = senderReport(0x80, 200, 2208988800u + 101, 0, 800);
    const auto videoLater = senderReport(0x80, 200, 2208988800u + 105, 0, 459000);
    struct {
        const char* name;
        bool withAudio;
        int firstMedia;
    } rows[] = {{"video_reports_first", true, 0}, {"audio_reports_first", true, 1}, {"video_only", false, 0}};
    for (const auto& r : rows) {
        CRtspPlayer p;
        ASSERT_TRUE(p.openVideo(VIDEO_CODEC_H264, nullptr, 0)) << r.name;
        if (r.withAudio) {
            ASSERT_TRUE(p.openAudio(AUDIO_CODEC_G711U, 8000, 1, 16)) << r.name;
        }
        const auto& first = r.firstMedia == 0 ? video : audio;
        p.onRtcpSR(first.data(), (int)first.size(), r.firstMedia);
        if (r.withAudio) {
            EXPECT_EQ(p.videoAnchor().sec, 0u) << r.name;
            EXPECT_EQ(p.audioAnchor().sec, 0u) << r.name;
            EXPECT_FALSE(p.hasSenderClock()) << r.name;
            const auto& second = r.firstMedia == 0 ? audio : video;
            p.onRtcpSR(second.data(), (int)second.size(), 1 - r.firstMedia);
            EXPECT_EQ(p.audioAnchor().sec, 101u) << r.name;
            EXPECT_EQ(p.audioAnchor().rtp_ts, 800u) << r.name;
        }
        EXPECT_EQ(p.videoAnchor().sec, 100u) << r.name;
        EXPECT_EQ(p.videoAnchor().rtp_ts, 9000u) << r.name;
        EXPECT_TRUE(p.hasSenderClock()) << r.name;
        p.onRtcpSR(videoLater.data(), (int)videoLater.size(), 0);
        EXPECT_EQ(p.videoAnchor().sec, 105u) << r.name;
        p.close();
    }
}

/* ---- replay options and seeking ---- */

TEST(RtspPlayerReplay, ScaleFramesAndSeekFollowTheirRules)
{
    playerTestApp();
    CRtspPlayer p;
    ASSERT_TRUE(p.open("rtsp://10.0.0.1/rec", 0));
    const rtsp_client_ctx* s = p.session();
    p.setScale(0.5);
    EXPECT_EQ(s->replay.scale, 50);
    EXPECT_TRUE(s->replay.options & 0x01);
    p.setScale(0);
    EXPECT_FALSE(s->replay.options & 0x01);
    p.setFramesFlag(3, -5);
    EXPECT_EQ(s->replay.frames, 0u);
    EXPECT_EQ(s->replay.frames_interval, 0u);
    p.setFramesFlag(2, 500);
    EXPECT_EQ(s->replay.frames, 2u);
    EXPECT_EQ(s->replay.frames_interval, 500u);
    EXPECT_EQ(s->replay.options & 0x18, 0x18);

    // No range in the SDP: nothing to seek in.
    EXPECT_FALSE(p.seek(50));
    EXPECT_FALSE(p.seek(101));
}

/* ---- P2P: a fake bridge replays a captured H.264 stream ---- */

struct AccessUnits {
    std::vector<uint8_t> config;            // SPS and PPS, Annex B
    std::vector<std::vector<uint8_t>> units;
    int pictures = 0;
};

AccessUnits capturedH264()
{
    AccessUnits out;
    RtpFixture fx = load_rtp_fixture("h264_fua_stap");
    FrameSink sink;
    rtp_rx_ctx c;
    h264_rx_init(&c, FrameSink::cb, &sink);
    feed_packets(&c, h264_rtp_rx, fx.packets);
    h264_rx_deinit(&c);
    for (auto& f : sink.frames) {
        AVC_PARAM_SETS ps;
        memset(&ps, 0, sizeof(ps));
        bool picture = avc_has_picture(f.data.data(), (int)f.data.size(), VIDEO_CODEC_H264) == 1;
        if (out.config.empty() && avc_get_param_sets(f.data.data(), (int)f.data.size(), VIDEO_CODEC_H264, &ps) &&
            ps.sps_len > 0 && ps.pps_len > 0) {
            out.config.assign(ps.sps, ps.sps + ps.sps_len);
            out.config.insert(out.config.end(), ps.pps, ps.pps + ps.pps_len);
        }
        out.pictures += picture;
        out.units.push_back(f.data);
    }
    return out;
}

TEST(RtspPlayerP2P, FakeBridgeFeedsConfigurationThenAccessUnits)
{
    playerTestApp();
    AccessUnits au = capturedH264();
    ASSERT_FALSE(au.config.empty());
    ASSERT_GT(au.pictures, 5);

    LogCapture cap;
    auto render = std::make_shared<RenderLog>();
    PlayerStates states;
    CRtspPlayer p;
    p.setRenderFactory(loggingFactory(render));
    states.attach(&p);
    ASSERT_TRUE(p.open("rtsp://p2p://4f2a9c/stream1", 0));
    ASSERT_TRUE(p.play());
    EXPECT_TRUE(cap.contains("play(): P2P mode, no RTSP start"));
    EXPECT_FALSE(p.isRecordReady());
    EXPECT_TRUE(p.record("cam1")) << "a record before the configuration is deferred";
    EXPECT_EQ(p.getPlayTime(), 0);

    // The bridge: configuration first, then each access unit once the previous one is drawn.
    std::thread bridge([&] {
        p.onP2PConfig(VIDEO_CODEC_H264, au.config.data(), (int)au.config.size());
        int drawn = 0;
        for (auto& u : au.units) {
            bool picture = avc_has_picture(u.data(), (int)u.size(), VIDEO_CODEC_H264) == 1;
            p.onP2PVideoFrame(u.data(), (int)u.size());
            if (picture)
                render->waitCount(++drawn, WAIT_FRAMES_MS);
        }
    });
    bridge.join();

    // A P2P feed has no timestamps, so a repeat of the last picture (the render thread shows
    // it again when the bridge is slow) can't be told apart by pts: count what was decoded.
    EXPECT_EQ((int)p.framesDecoded(), au.pictures);
    EXPECT_GE(render->count(), au.pictures);
    EXPECT_EQ(p.getVideoCodec(), VIDEO_CODEC_H264);
    EXPECT_TRUE(p.isRecordReady());
    EXPECT_TRUE(cap.contains("onP2PConfig(): codec=1 extra_len="));
    EXPECT_TRUE(cap.contains("P2P CONFIG ready → retry record('cam1')"));
    EXPECT_GT(p.getVideoWidth(), 0);
    EXPECT_TRUE(states.all().empty()) << "no RTSP session, so no state codes";

    // Soft pause sends nothing and holds the picture; resuming restarts the play-time count.
    EXPECT_TRUE(p.pause());
    EXPECT_TRUE(p.isPaused());
    EXPECT_FALSE(p.isPlaying());
    EXPECT_FALSE(p.pause());
    EXPECT_TRUE(p.isPlaying());
    EXPECT_LT(p.getPlayTime(), 1000);
    EXPECT_TRUE(cap.contains("[P2P] Soft pause toggled paused=1"));

    p.close();
    EXPECT_FALSE(p.isP2PMode());
    EXPECT_FALSE(p.isVideoInited());
}

std::string shell(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return "popen failed";
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// A record asked for before the bridge's configuration waits for it, then the file holds every
// access unit the bridge sent after it, and other programs read it.
TEST(RtspPlayerP2P, DeferredRecordWritesAFileOnceTheConfigurationComes)
{
    playerTestApp();
    AccessUnits au = capturedH264();
    ASSERT_FALSE(au.config.empty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto render = std::make_shared<RenderLog>();
    CRtspPlayer p;
    p.setRenderFactory(loggingFactory(render));
    p.setRecordSettings(dir.path(), 0, 0);
    ASSERT_TRUE(p.open("rtsp://p2p://4f2a9c/stream1", 0));
    ASSERT_TRUE(p.play());
    ASSERT_TRUE(p.record("p2p:cam/1"));
    EXPECT_FALSE(p.isRecording()) << "deferred: nothing to describe the stream with yet";
    EXPECT_TRUE(p.recordFiles().empty());

    p.onP2PConfig(VIDEO_CODEC_H264, au.config.data(), (int)au.config.size());
    ASSERT_TRUE(p.isRecording()) << "the configuration starts the deferred recording";
    int drawn = 0;
    for (auto& u : au.units) {
        bool picture = avc_has_picture(u.data(), (int)u.size(), VIDEO_CODEC_H264) == 1;
        p.onP2PVideoFrame(u.data(), (int)u.size());
        if (picture) {
            ASSERT_TRUE(render->waitCount(++drawn, WAIT_FRAMES_MS));
        }
    }
    p.stopRecord();
    const int width = p.getVideoWidth(), height = p.getVideoHeight();
    p.close();

    std::vector<std::string> files = p.recordFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string f = files[0];
    // The base name's colon and slash become underscores.
    EXPECT_EQ(QFileInfo(QString::fromStdString(f)).fileName().left(10), "p2p_cam_1_");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(f + ".idx")));
    EXPECT_EQ(shell("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height "
                    "-of csv=p=0 '" + f + "' 2>&1"),
              "h264," + std::to_string(width) + "," + std::to_string(height) + "\n");
    EXPECT_EQ(shell("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                    "-of csv=p=0 '" + f + "' 2>&1"),
              std::to_string(au.pictures) + "\n");
    EXPECT_EQ(shell("ffmpeg -nostdin -v error -i '" + f + "' -f null - 2>&1"), "");
}

TEST(RtspPlayerP2P, FramesWithoutConfigurationOpenH264AndIgnoreEmptyInput)
{
    playerTestApp();
    CRtspPlayer p;
    auto render = std::make_shared<RenderLog>();
    p.setRenderFactory(loggingFactory(render));
    ASSERT_TRUE(p.open("rtsp://p2p://4f2a9c/stream1", 0));
    p.onP2PVideoFrame(nullptr, 10);
    uint8_t one = 0;
    p.onP2PVideoFrame(&one, 0);
    EXPECT_FALSE(p.isVideoInited());
    AccessUnits au = capturedH264();
    for (auto& u : au.units)
        p.onP2PVideoFrame(u.data(), (int)u.size());
    EXPECT_TRUE(p.isVideoInited());
    EXPECT_TRUE(render->waitCount(1, WAIT_FRAMES_MS));
    p.close();
    p.close();
}

// The bridge hands whole RTP packets; the player depacketizes them as a session's and each
// picture of the captured stream is decoded once.
TEST(RtspPlayerP2P, RtpPacketsAfterTheConfigurationDecodeEveryPicture)
{
    playerTestApp();
    AccessUnits au = capturedH264();
    RtpFixture fx = load_rtp_fixture("h264_fua_stap");
    ASSERT_GT(au.pictures, 5);
    auto render = std::make_shared<RenderLog>();
    CRtspPlayer p;
    p.setRenderFactory(loggingFactory(render));
    ASSERT_TRUE(p.open("rtsp://p2p://4f2a9c/stream1", 0));
    p.inputP2PRtp(nullptr, 12);
    uint8_t none = 0;
    p.inputP2PRtp(&none, 0);
    EXPECT_FALSE(p.isVideoInited()) << "empty input opens nothing";

    p.onP2PConfig(VIDEO_CODEC_H264, au.config.data(), (int)au.config.size());
    ASSERT_TRUE(p.openVideo(VIDEO_CODEC_H264, au.config.data(), (int)au.config.size()));
    for (auto& pkt : fx.packets) {
        std::vector<uint8_t> copy(pkt);
        p.inputP2PRtp(copy.data(), (int)copy.size());
    }
    EXPECT_EQ((int)p.framesDecoded(), au.pictures);
    EXPECT_TRUE(render->waitCount(1, WAIT_FRAMES_MS));
    EXPECT_GT(p.getPlayTime(), -1);
    p.close();
    EXPECT_FALSE(p.isVideoInited());
}

// A player destroyed while a bridge thread delivers into it waits for that delivery; later
// deliveries find the link empty.
TEST(RtspPlayerP2P, DestroyingThePlayerWaitsForTheDeliveryInFlight)
{
    playerTestApp();
    RtpFixture fx = load_rtp_fixture("h264_fua_stap");
    CRtspPlayer* p = new CRtspPlayer();
    p->setRenderFactory(loggingFactory(std::make_shared<RenderLog>()));
    ASSERT_TRUE(p->open("rtsp://p2p://4f2a9c/stream1", 0));
    std::shared_ptr<CP2PFeedLink> link = p->p2pFeedLink();
    std::atomic<int> delivered{0};
    std::atomic<bool> refused{false};
    std::mutex m;
    std::condition_variable cv;
    std::thread bridge([&] {
        for (int round = 0; !refused; round++) {
            for (auto& pkt : fx.packets) {
                std::vector<uint8_t> copy(pkt);
                if (!link->deliver([&](CRtspPlayer* pl) { pl->inputP2PRtp(copy.data(), (int)copy.size()); })) {
                    refused = true;
                    break;
                }
                if (delivered++ == 0) {
                    std::lock_guard<std::mutex> lk(m);
                    cv.notify_all();
                }
            }
        }
    });
    {
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return delivered.load() > 0; }));
    }
    delete p;
    bridge.join();
    EXPECT_TRUE(refused.load());
    EXPECT_FALSE(link->deliver([](CRtspPlayer*) {}));
}

/* ---- before play ---- */

// A live camera's units as the session hands them over, with the arrival clock and what waits
// behind each unit in the test's hand: after a stall the backlog's predicted pictures are skipped
// up to the next key frame, so the tile is live again at once instead of decoding seconds of the
// past; a sender whose clock steps is followed, not skipped for good. A unit late with nothing
// behind it was sent late: skipping would drop pictures as live as any. Replays decode everything.
TEST(RtspPlayerLag, ALiveTileSkipsWhatIsLateToTheNextKeyFrame)
{
    playerTestApp();
    // 12 s at 25 fps, a key frame every second (units 0, 25, 50, ...).
    static TestStream stream = split_access_units(
        make_ffmpeg_stream("testsrc=size=160x120:rate=25", "-t 12 -c:v libx264 -g 25 -keyint_min 25 -bf 0 -f h264",
                           "h264"),
        AV_CODEC_ID_H264);
    ASSERT_GE(stream.units.size(), 300u) << "ffmpeg could not make the stream";
    enum Behind { kNothing, kTheBurst, kAlways };   // what waits behind a unit as it is handed over
    struct Row {
        const char* name;
        bool replay;
        int stallAt, stallUnits;    // the link stalls before unit stallAt for so many units
        int stepAt;                 // from this unit on the timestamps step by stepUs
        int64_t stepUs;
        int arrivalUs;              // the units' spacing as they arrive (sent every 40 ms)
        Behind behind;
        int skipped_lo, skipped_hi; // units not decoded
        int lastSkipped_hi;         // no unit after this one is skipped
    } rows[] = {
        {"steady", false, -1, 0, -1, 0, 40000, kNothing, 0, 0, -1},
        // The backlog of units 101..174 arrives 1 ms apart: of it only the key frames 125 and
        // 150 are decoded; 175 is the next key frame, on time.
        {"3 s stall", false, 101, 75, -1, 0, 40000, kTheBurst, 70, 74, 174},
        {"3 s stall of a replay", true, 101, 75, -1, 0, 40000, kTheBurst, 0, 0, -1},
        {"timestamps step 2 s forward", false, -1, 0, 100, 2000000, 40000, kNothing, 0, 0, -1},
        {"timestamps step 2 s back", false, -1, 0, 101, -2000000, 40000, kNothing, 0, 0, -1},
        // Read as behind for good while data waits: skipped for up to a second and to the key
        // frame after it.
        {"timestamps step 2 s back, data waiting", false, -1, 0, 101, -2000000, 40000, kAlways, 0, 49, 149},
        // Each unit 5 ms later than the last, a second behind after 200 units.
        {"sender falling behind its own clock", false, -1, 0, -1, 0, 45000, kNothing, 0, 0, -1},
        {"decoder falling behind", false, -1, 0, -1, 0, 45000, kAlways, 1, 300, 299},
    };
    for (const Row& r : rows) {
        CRtspPlayer p;
        uint32_t nowUs = 1000000;
        std::set<int> decoded;
        std::vector<int64_t> ptsSeen;
        bool waiting = false;
        p.setLagClock([&] { return nowUs; });
        p.setLagBacklog([&] { return waiting; });
        p.setUnitHook([&](int64_t pts, const uint8_t*, int) { ptsSeen.push_back(pts); });
        p.setRenderFactory([](uintptr_t, int, int) -> CVideoRender* { return nullptr; });
        ASSERT_TRUE(p.open("rtsp://127.0.0.1:9/live", 0)) << r.name;
        p.setReplayFlag(r.replay);
        ASSERT_TRUE(p.openVideo(VIDEO_CODEC_H264, nullptr, 0)) << r.name;
        uint32_t stallEndUs = 0;
        for (int i = 0; i < 300; i++) {
            int64_t senderUs = (int64_t)i * 40000 + (r.stepAt >= 0 && i >= r.stepAt ? r.stepUs : 0);
            uint32_t ts = 5000 + (uint32_t)(senderUs * 9 / 100);
            uint32_t at = 1000000 + (uint32_t)i * (uint32_t)r.arrivalUs;
            const bool inBurst = r.stallAt >= 0 && i >= r.stallAt && i < r.stallAt + r.stallUnits;
            if (inBurst) {
                if (i == r.stallAt)
                    stallEndUs = 1000000 + (uint32_t)(r.stallAt + r.stallUnits) * 40000;
                at = stallEndUs + (uint32_t)(i - r.stallAt) * 1000;
            }
            waiting = r.behind == kAlways || (r.behind == kTheBurst && inBurst && i + 1 < r.stallAt + r.stallUnits);
            if (i > 0 && (int32_t)(at - nowUs) < 0)
                at = nowUs;   // the backlog's tail: the next unit was already waiting
            nowUs = at;
            size_t before = ptsSeen.size();
            std::vector<uint8_t> unit(stream.units[i]);
            p.playVideo(unit.data(), (int)unit.size(), ts, (uint16_t)i);
            if (ptsSeen.size() > before)
                decoded.insert(i);
        }
        int skipped = 0, lastSkipped = -1;
        for (int i = 0; i < 300; i++)
            if (!decoded.count(i)) {
                skipped++;
                lastSkipped = i;
            }
        EXPECT_GE(skipped, r.skipped_lo) << r.name;
        EXPECT_LE(skipped, r.skipped_hi) << r.name;
        EXPECT_LE(lastSkipped, r.lastSkipped_hi) << r.name;
        if (r.skipped_lo > 0) {
            EXPECT_GT(p.lagSkips(), 0u) << r.name;
        }
        if (r.skipped_hi == 0) {
            EXPECT_EQ(p.lagSkips(), 0u) << r.name;
        }
        p.close();
    }
}


// Over the wire: the scripted camera's link stalls for 2.5 s and then hands over its backlog in
// one burst, as TCP keeps everything. Of the backlog up to its last key frame only key frames are
// decoded; what follows that key frame is less than half a second late and decoded, as are the
// pictures after the burst.
TEST(RtspPlayerLag, AStalledLinksBacklogIsSkippedToItsKeyFrames)
{
    playerTestApp();
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.h264");
    // 15 fps, a key frame every 15 pictures, a delimiter before each unit for the server.
    const QString make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=15 -t 8 -c:v libx264 "
                         "-g 15 -keyint_min 15 -bf 0 -pix_fmt yuv420p -x264-params aud=1 '" + clip + "'";
    ASSERT_EQ(system(make.toLocal8Bit().constData()), 0) << "ffmpeg could not make the clip";
    // The tile has seen two key frames, and so their spacing, when the link stalls.
    GstRtspServer cam({"--log", dir.filePath("rtsp.log").toStdString(), "--h264", clip.toStdString(), "--stall-at-ms",
                       "2000", "--stall-ms", "2500"},
                      "rtsp_script_server.py");
    ASSERT_NE(cam.port(), 0) << "the scripted camera did not start";

    auto render = std::make_shared<RenderLog>();
    auto units = std::make_shared<UnitLog>();
    PlayerStates states;
    CRtspPlayer p;
    p.setUnitHook([units](int64_t pts, const uint8_t*, int) {
        std::lock_guard<std::mutex> lk(units->m);
        units->pts.push_back(pts);
    });
    p.setRenderFactory(loggingFactory(render));
    states.attach(&p);
    ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/cam").arg(cam.port()), 0));
    ASSERT_TRUE(p.play());
    ASSERT_TRUE(states.waitFor(PLAYER_PLAYING, WAIT_STATE_MS));
    ASSERT_TRUE(render->waitDistinct(2, WAIT_FRAMES_MS));   // the second went through the hook first
    ASSERT_FALSE(units->copy().empty());
    // The camera's first unit has timestamp 0, which the player takes for the SDP's parameter
    // sets and does not count: the first counted is unit 1.
    const int64_t pts0 = units->copy().front() - 66667;
    // Unit k is sent k / 15 s after the first; the stall holds back units 30 to 67.
    auto unitOf = [pts0](int64_t pts) { return (int)(((int64_t)(int32_t)(uint32_t)(pts - pts0) + 33333) / 66667); };
    ASSERT_TRUE(render->waitPast(pts0 + 95 * 66667, WAIT_FRAMES_MS)) << "the pictures after the stall are shown";
    p.close();

    int fromBacklog = 0;
    std::set<int> decoded;
    for (int64_t pts : units->copy())
        decoded.insert(unitOf(pts));
    // Units 31 to 52 are over a second late; the key frame 60 is in the backlog too.
    for (int k = 31; k <= 59; k++)
        fromBacklog += decoded.count(k) ? 1 : 0;
    EXPECT_GE(p.lagSkips(), 1u);
    EXPECT_LE(fromBacklog, 3) << "of the 29 units before the key frame 60, only the key frame 45 is worth decoding";
    for (int k = 76; k <= 95; k++)
        EXPECT_TRUE(decoded.count(k)) << "unit " << k << " after the stall";
}


// Over the wire: a hiccup of the scripted camera's link (its units then arrive in one burst) with
// a key frame only every 5 s. Decoding so short a backlog takes milliseconds and the pipeline
// drops what is too late to show; skipping to the next key frame instead would freeze the tile
// for seconds. The tile is live (the picture shown within 200 ms of the newest unit that
// arrived) before the next key frame arrives. Judged against what arrived, not against the
// camera's schedule: a sender on a busy core falls behind it now and then, which no player can
// hide.
TEST(RtspPlayerLag, AShortHiccupDoesNotFreezeALongGop)
{
    playerTestApp();
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.h264");
    // 15 fps, a key frame every 75 pictures (units 0, 75, 150 of the loop).
    const QString make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=15 -t 10 -c:v libx264 "
                         "-g 75 -keyint_min 75 -bf 0 -pix_fmt yuv420p -x264-params aud=1 '" + clip + "'";
    ASSERT_EQ(system(make.toLocal8Bit().constData()), 0) << "ffmpeg could not make the clip";
    for (int stallMs : {600, 1200}) {
        SCOPED_TRACE(stallMs);
        // Units from 30 on are held back and sent with the one due when the stall ends.
        const int burstUnit = (2000 + stallMs) * 15 / 1000;
        GstRtspServer cam({"--log", dir.filePath("rtsp.log").toStdString(), "--h264", clip.toStdString(),
                           "--stall-at-ms", "2000", "--stall-ms", std::to_string(stallMs)},
                          "rtsp_script_server.py");
        ASSERT_NE(cam.port(), 0) << "the scripted camera did not start";

        auto render = std::make_shared<RenderLog>();
        auto units = std::make_shared<UnitLog>();
        std::mutex shownM;
        std::vector<std::pair<int64_t, int64_t>> shown;     // (wall us, pts) of each picture drawn
        std::vector<std::pair<int64_t, int64_t>> arrived;   // (wall us, pts) of each unit handed over
        auto wallUs = [] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        PlayerStates states;
        CRtspPlayer p;
        p.setUnitHook([units](int64_t pts, const uint8_t*, int) {
            std::lock_guard<std::mutex> lk(units->m);
            units->pts.push_back(pts);
        });
        p.setArrivalHook([&](int64_t pts, const uint8_t*, int) {
            const int64_t wall = wallUs();
            std::lock_guard<std::mutex> lk(shownM);
            arrived.push_back({wall, pts});
        });
        p.setPresentHook([&](int64_t pts, int32_t) {
            const int64_t wall = wallUs();
            std::lock_guard<std::mutex> lk(shownM);
            shown.push_back({wall, pts});
        });
        p.setRenderFactory(loggingFactory(render));
        states.attach(&p);
        ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/cam").arg(cam.port()), 0));
        ASSERT_TRUE(p.play());
        ASSERT_TRUE(states.waitFor(PLAYER_PLAYING, WAIT_STATE_MS));
        ASSERT_TRUE(render->waitDistinct(2, WAIT_FRAMES_MS));
        ASSERT_FALSE(units->copy().empty());
        // Unit 0 has timestamp 0 and is not counted (see above): the first counted is unit 1.
        const int64_t pts0 = units->copy().front() - 66667;
        // Past the key frame at unit 75, which a tile that skipped waits for.
        ASSERT_TRUE(render->waitPast(pts0 + 90 * 66667, WAIT_FRAMES_MS)) << "the pictures after the stall are shown";
        p.close();

        // (wall, stream us since unit 0) of each picture drawn (once) and of each unit in.
        auto streamUs = [pts0](int64_t pts) { return (int64_t)(int32_t)(uint32_t)(pts - pts0); };
        std::vector<std::pair<int64_t, int64_t>> s, in;
        {
            std::lock_guard<std::mutex> lk(shownM);
            for (const auto& w : shown)
                if (s.empty() || s.back().second != streamUs(w.second))
                    s.push_back({w.first, streamUs(w.second)});
            for (const auto& a : arrived)
                in.push_back({a.first, streamUs(a.second)});
        }
        // The burst is in when the unit due as the stall ended arrived; the key frame after it
        // (unit 75) is what a tile that skipped, or one that never caught up, is still waiting
        // for or behind when the server sends it, at its own pace.
        int64_t burstAt = -1, keyAt = -1;
        for (const auto& a : in) {
            if (burstAt < 0 && a.second >= burstUnit * 66667 - 33333)
                burstAt = a.first;
            if (keyAt < 0 && a.second >= 75 * 66667 - 33333)
                keyAt = a.first;
        }
        ASSERT_GE(burstAt, 0) << "the burst did not arrive";
        ASSERT_GT(keyAt, burstAt) << "the key frame after the burst did not arrive";
        ASSERT_TRUE(!s.empty() && s.front().first < burstAt) << "nothing was shown before the burst";
        // The last moment the picture on screen was more than 200 ms behind the newest unit that
        // had come 100 ms before (the player's time to decode and draw what comes).
        const int64_t reactUs = 100000;
        int64_t liveAt = burstAt, newest = 0;
        size_t k = 0;
        for (size_t i = 0; i + 1 < s.size(); i++) {
            while (k < in.size() && in[k].first <= s[i + 1].first - reactUs)
                newest = std::max(newest, in[k++].second);
            if (s[i + 1].first > burstAt && newest - s[i].second > 200000)
                liveAt = std::max(liveAt, s[i + 1].first);
        }
        const int64_t catchUpMs = (liveAt - burstAt) / 1000;
        RecordProperty("catch_up_ms_" + std::to_string(stallMs), (int)catchUpMs);
        EXPECT_LT(liveAt, keyAt) << "live again " << catchUpMs << " ms after the burst, only with the key frame "
                                 << (keyAt - burstAt) / 1000 << " ms after it; " << p.lagSkips()
                                 << " skips to a key frame";
    }
}

TEST(RtspPlayerLifecycle, VideoBeforeTheDecoderOpensIsLoggedAndDropped)
{
    playerTestApp();
    LogCapture cap;
    CRtspPlayer p;
    ASSERT_TRUE(p.open("rtsp://10.0.0.1/live", 0));
    uint8_t au[] = {0, 0, 0, 1, 0x65, 0x88};
    p.playVideo(au, sizeof(au), 0, 1);
    EXPECT_TRUE(cap.contains("playVideo called but m_bVideoInited=0, skipping decode."));
    EXPECT_EQ(p.videoAnchor().sec, 0u) << "a zero timestamp leaves the anchor alone";
    p.playVideo(au, sizeof(au), 9000, 2);
    EXPECT_NE(p.videoAnchor().sec, 0u);
    EXPECT_TRUE(p.openVideo(VIDEO_CODEC_H264, nullptr, 0));
    EXPECT_TRUE(p.openVideo(VIDEO_CODEC_H264, nullptr, 0)) << "a second open keeps the first";
    p.close();
    p.close();
}

}  // namespace
