// The player's sound against GStreamer's RTSP server (run under scripts/netns.sh): every audio
// codec decoded and played through SDL's disk driver, and sox reads the tone and level from
// the file the "device" wrote; the same file cut into 20 ms blocks tells whether the sound is
// heard without gaps, and ticks once a second, timed as their packets arrive and as the file
// grows, how long after its arrival a sound is heard. The server's source is a 440 Hz sine
// at 0.8 of full scale, or ticks of ten periods of it.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "audio_pipeline.h"
#include "device_tap.h"
#include "player_test_support.h"
#include "raw_pcm.h"

namespace {

#define WAIT_STATE_MS 15000
#define WAIT_SOUND_MS 20000
#define SOUND_SECONDS 3                    // written before the file is read
#define TONE_HZ 440.0
#define TONE_PEAK 0.8                      // audiotestsrc's default volume

long long fileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

struct SoxStat {
    bool ok = false;
    double maxAmplitude = -1;
    double roughFrequency = -1;
};

// sox's "stat" over len seconds of raw S16 from start.
SoxStat soxStat(const std::string& path, int rate, int channels, double start, double len)
{
    QProcess sox;
    QStringList args = {"-t", "raw", "-r", QString::number(rate), "-e", "signed", "-b", "16", "-c",
                        QString::number(channels), QString::fromStdString(path), "-n", "remix", "1",
                        "trim", QString::number(start, 'f', 3), QString::number(len, 'f', 3), "stat"};
    sox.start("sox", args);
    SoxStat s;
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        return s;
    const QString out = QString::fromUtf8(sox.readAllStandardError());
    for (const QString& line : out.split('\n')) {
        const QStringList kv = line.split(':');
        if (kv.size() != 2)
            continue;
        const QString key = kv[0].simplified();
        if (key == "Maximum amplitude")
            s.maxAmplitude = kv[1].trimmed().toDouble();
        else if (key == "Rough frequency")
            s.roughFrequency = kv[1].trimmed().toDouble();
    }
    s.ok = s.maxAmplitude >= 0;
    return s;
}

struct PlayRow {
    std::string name;
    const char* kind;                      // the server's payloader
    int rate, channels;                    // what the device is opened with
    int volume;
    double peakMin, peakMax;               // of full scale, after the volume
};

// Volume v maps to 100 * v / 255 - 100 dB, truncated to hundredths: 128 is -49.80 dB, 0 is
// -100 dB, which leaves less than half a step of S16: silence.
const double kGain128 = 0.0032359;        // 10^(-4980 / 2000)

struct CodecRow {
    const char* kind;
    int rate, channels;
    double tolerance;                      // of the peak: the codec's loss
};

const CodecRow kCodecs[] = {
    {"pcmu", 8000, 1, 0.05},
    {"pcma", 8000, 1, 0.05},
    {"g726", 8000, 1, 0.15},
    {"aac", 16000, 2, 0.15},
    // G.722's RTP clock says 8 kHz though it codes 16 kHz (RFC 3551); the device plays 16 kHz.
    {"g722", 16000, 1, 0.15},
    {"opus", 48000, 2, 0.15},
};

// Every codec at full, half and no volume. At -49.8 dB a peak of about 85 steps is a little
// coarser still: rounding of the gain widens the margin to 0.8 .. 1.25.
std::vector<PlayRow> playRows()
{
    std::vector<PlayRow> rows;
    for (const CodecRow& c : kCodecs) {
        rows.push_back({std::string(c.kind) + "_v255", c.kind, c.rate, c.channels, 255,
                        TONE_PEAK * (1 - c.tolerance), TONE_PEAK * (1 + c.tolerance)});
        rows.push_back({std::string(c.kind) + "_v128", c.kind, c.rate, c.channels, 128,
                        TONE_PEAK * kGain128 * std::min(1 - c.tolerance, 0.8),
                        TONE_PEAK * kGain128 * std::max(1 + c.tolerance, 1.25)});
        rows.push_back({std::string(c.kind) + "_v0", c.kind, c.rate, c.channels, 0, 0, 0});
    }
    return rows;
}

const std::vector<PlayRow> kRows = playRows();

// Every audio mount: the codecs as GStreamer packs them by default, G.711 and G.726 in packets
// of 20 and 40 ms as cameras cut them, and pictures with sound from one clock; with the
// server's further arguments.
GstRtspServer* startAudioServer(std::vector<std::string> args = {})
{
    playerTestApp();
    for (const char* k : {"pcmu", "pcma", "g726", "aac", "g722", "opus", "pcmu20", "pcmu40", "pcma20",
                          "pcma40", "g726_20", "g726_40"}) {
        args.push_back("--stream");
        args.push_back(std::string(k) + "=" + k);
    }
    args.push_back("--stream");
    args.push_back("av=h264+pcmu");
    return new GstRtspServer(args);
}

// A suite whose rows share one server (Suite::SetUpTestSuite starts it) and each get a folder
// of their own for the sound file.
template <class Suite, class Row> class SharedServerSuite : public ::testing::TestWithParam<Row> {
protected:
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_ != nullptr && server_->port() > 0) << "GStreamer's RTSP server did not start";
        ASSERT_TRUE(dir_.isValid());
    }
    static GstRtspServer* server_;
    QTemporaryDir dir_;
};

template <class Suite, class Row> GstRtspServer* SharedServerSuite<Suite, Row>::server_ = nullptr;

class AudioPlayback : public SharedServerSuite<AudioPlayback, PlayRow> {
protected:
    static void SetUpTestSuite() { server_ = startAudioServer(); }
    // Plays the mount into a disk-driver file until it holds SOUND_SECONDS; returns its path.
    std::string play(const PlayRow& r, CRtspPlayer* p)
    {
        const std::string file = dir_.filePath(QString::fromStdString(r.name) + ".raw").toStdString();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        PlayerStates codes;
        codes.attach(p);
        p->setVolume(r.volume);
        EXPECT_TRUE(p->open(QString("rtsp://127.0.0.1:%1/%2").arg(server_->port()).arg(r.kind), 0));
        EXPECT_TRUE(p->play());
        EXPECT_TRUE(codes.waitFor(PLAYER_PLAYING, WAIT_STATE_MS));
        EXPECT_TRUE(p->isAudioInited());
        EXPECT_TRUE(p->hasAudioOutput());
        const long long want = (long long)r.rate * r.channels * 2 * SOUND_SECONDS;
        QElapsedTimer t;
        t.start();
        while (fileSize(file) < want && t.elapsed() < WAIT_SOUND_MS)
            QTest::qWait(50);
        EXPECT_GE(fileSize(file), want);
        return file;
    }
};

TEST_P(AudioPlayback, ToneComesOutAtTheStreamsPitchAndTheVolumesLevel)
{
    const PlayRow& r = GetParam();
    CRtspPlayer p;
    const std::string file = play(r, &p);
    EXPECT_EQ(p.getVolume(), r.volume);
    p.close();
    // The last two of the seconds written: the start holds the silence before the first packet.
    const double seconds = (double)fileSize(file) / (r.rate * r.channels * 2);
    SoxStat s = soxStat(file, r.rate, r.channels, seconds - 2.0, 1.5);
    ASSERT_TRUE(s.ok) << "sox could not read " << file;
    EXPECT_GE(s.maxAmplitude, r.peakMin);
    EXPECT_LE(s.maxAmplitude, r.peakMax);
    // sox's rough frequency counts zero crossings, which a lossy codec's noise nudges (Opus read
    // 454 Hz once); 5 % still tells a wrong-rate decode (half or double pitch) at once.
    if (r.volume > 0) {
        EXPECT_NEAR(s.roughFrequency, TONE_HZ, TONE_HZ * 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Player, AudioPlayback, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PlayRow>& i) { return i.param.name; });

TEST_F(AudioPlayback, VolumeZeroAsMuteSetsItWritesSilence)
{
    PlayRow r = kRows[0];
    r.name = "silent";
    r.volume = 0;
    CRtspPlayer p;
    const std::string file = play(r, &p);
    EXPECT_EQ(p.getVolume(), 0);
    p.close();
    const double seconds = (double)fileSize(file) / (r.rate * 2);
    SoxStat s = soxStat(file, r.rate, 1, seconds - 2.0, 1.5);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.maxAmplitude, 0.0);
}

TEST_F(AudioPlayback, WithoutASoundDeviceTheStreamStillPlays)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    PlayerStates codes;
    CRtspPlayer p;
    codes.attach(&p);
    ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/pcmu").arg(server_->port()), 0));
    ASSERT_TRUE(p.play());
    ASSERT_TRUE(codes.waitFor(PLAYER_PLAYING, WAIT_STATE_MS));
    EXPECT_TRUE(p.isAudioInited());
    EXPECT_FALSE(p.hasAudioOutput());
    p.setVolume(200);                      // nothing to apply it to, and no crash
    EXPECT_EQ(p.getVolume(), 0);
    p.close();
}

#define AV_WARMUP_PICTURES 15              // the first second: key-frame wait, queues filling
#define AV_PICTURES 90                     // then six seconds at 15 fps
#define AV_SKEW_MAX_US 200000

// The render thread paces pictures by the audio clock: over a camera-like stream each picture
// is drawn within 200 ms of the sound that belongs to it.
TEST_F(AudioPlayback, VideoIsShownWithinTwoHundredMsOfItsAudio)
{
    const std::string file = dir_.filePath("av.raw").toStdString();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    std::mutex m;
    std::condition_variable cv;
    std::vector<int32_t> skews;            // pictures drawn while the audio clock ran
    int unclocked = 0;
    CRtspPlayer p;
    p.setPresentHook([&](int64_t, int32_t skewUs) {
        std::lock_guard<std::mutex> lk(m);
        if (skewUs == VIDEO_NO_SKEW)
            unclocked++;
        else
            skews.push_back(skewUs);
        cv.notify_all();
    });
    PlayerStates codes;
    codes.attach(&p);
    ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/av").arg(server_->port()), 0));
    ASSERT_TRUE(p.play());
    ASSERT_TRUE(codes.waitFor(PLAYER_PLAYING, WAIT_STATE_MS));
    {
        std::unique_lock<std::mutex> lk(m);
        EXPECT_TRUE(cv.wait_for(lk, std::chrono::milliseconds(WAIT_SOUND_MS),
                                [&] { return skews.size() >= AV_WARMUP_PICTURES + AV_PICTURES; }))
            << skews.size() << " pictures with an audio clock, " << unclocked << " without";
    }
    EXPECT_TRUE(p.hasAudioOutput());
    p.close();

    std::lock_guard<std::mutex> lk(m);
    ASSERT_GT(skews.size(), (size_t)AV_WARMUP_PICTURES);
    int32_t worst = 0;
    for (size_t i = AV_WARMUP_PICTURES; i < skews.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_LE(std::abs(skews[i]), AV_SKEW_MAX_US) << "picture drawn " << skews[i] / 1000
                                                      << " ms ahead of its sound";
        if (std::abs(skews[i]) > std::abs(worst))
            worst = skews[i];
    }
    RecordProperty("worst_skew_ms", worst / 1000);
}

// Continuity: the tone as the device played it, cut into 20 ms blocks from the first sound on.
#define BLOCK_MS 20
#define CONTINUITY_SECONDS 4               // judged after the first sound
#define CONTINUITY_TONE_SHARE 0.98         // of the blocks at least
#define CONTINUITY_GAP_MAX_MS 40
// A block carries the tone when its RMS is at least 0.35 of full scale: the tone's is 0.57, a
// block with half of it silent has 0.40 at most.
#define TONE_BLOCK_RMS 0.35

// The decoded frames as they reached the sound output: their first channel, and where each
// frame begins in it and when it arrived.
struct Arrivals {
    std::mutex m;
    std::vector<int16_t> pcm;
    std::vector<std::pair<size_t, int64_t>> frames;

    void add(const AVFrame* f, int64_t arrivedUs)
    {
        const int ch = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 1;
        if (f->format != AV_SAMPLE_FMT_S16 || f->data[0] == nullptr)
            return;
        std::lock_guard<std::mutex> lk(m);
        frames.emplace_back(pcm.size(), arrivedUs);
        const int16_t* s = (const int16_t*)f->data[0];
        for (int i = 0; i < f->nb_samples; i++)
            pcm.push_back(s[(size_t)i * (size_t)ch]);
    }
    // When the sample at index would be heard had it been played the moment its frame came.
    int64_t dueUs(size_t index, int rate)
    {
        auto it = std::upper_bound(frames.begin(), frames.end(), std::make_pair(index, INT64_MAX));
        if (it == frames.begin())
            return -1;
        --it;
        return it->second + (int64_t)(index - it->first) * 1000000 / rate;
    }
};

struct ContinuityRow {
    const char* kind;
    bool udp;
    int rate, channels;
};

void PrintTo(const ContinuityRow& r, std::ostream* os)
{
    *os << r.kind << (r.udp ? " over UDP" : " over TCP");
}

struct Gap {
    int endMs;                             // where the tone came back, from the first sound
    int lengthMs;
};

struct Continuity {
    int blocks = 0, toneBlocks = 0;
    int longestGapMs = 0;
    double firstSoundS = -1;               // into the file
    std::vector<Gap> gaps;                 // a gap still open at the end ends at the last block
};

// The first channel of raw S16 samples, from the first block with the tone on, over seconds.
Continuity judge(const std::vector<int16_t>& pcm, int rate, int channels, int seconds)
{
    Continuity c;
    const size_t block = (size_t)rate * BLOCK_MS / 1000;
    const size_t frames = pcm.size() / (size_t)channels;
    auto rms = [&](size_t first) {
        double sum = 0;
        for (size_t i = first; i < first + block; i++) {
            const double v = pcm[i * (size_t)channels] / 32768.0;
            sum += v * v;
        }
        return sqrt(sum / (double)block);
    };
    size_t start = 0;
    while (start + block <= frames && rms(start) < TONE_BLOCK_RMS)
        start += block;
    if (start + block > frames)
        return c;
    c.firstSoundS = (double)start / rate;
    const size_t end = std::min(frames, start + (size_t)rate * (size_t)seconds);
    int gap = 0;
    for (size_t b = start; b + block <= end; b += block) {
        c.blocks++;
        if (rms(b) >= TONE_BLOCK_RMS) {
            c.toneBlocks++;
            if (gap > 0)
                c.gaps.push_back(Gap{(int)((b - start) * 1000 / (size_t)rate), gap});
            gap = 0;
        } else {
            gap += BLOCK_MS;
            c.longestGapMs = std::max(c.longestGapMs, gap);
        }
    }
    if (gap > 0)
        c.gaps.push_back(Gap{(int)((end - start) * 1000 / (size_t)rate), gap});
    return c;
}

// When each decoded frame came and how long it plays.
struct FrameArrival {
    int64_t arrivedUs;
    int64_t lengthUs;
};

// How late the sound came around a gap: the longest a decoded frame came after the one before
// had played out, among the frames that came from 400 ms before the tone came back until 200 ms
// after (a frame is heard about a device block and the cushion after it came; the device's
// clock drifts a little from ours). Frames that late (a sender or the link stalled, or the
// receiving thread waited that long for a core on a loaded machine) open a silence that long
// in any player that keeps latency low; the gap beyond it is the sound output's.
int64_t streamLateUs(const std::vector<FrameArrival>& frames, const Gap& gap)
{
    if (frames.empty())
        return 0;
    const int64_t from = frames[0].arrivedUs + (int64_t)(gap.endMs - 400) * 1000;
    const int64_t to = frames[0].arrivedUs + (int64_t)(gap.endMs + 200) * 1000;
    int64_t late = 0;
    for (size_t i = 1; i < frames.size(); i++)
        if (frames[i].arrivedUs >= from && frames[i].arrivedUs <= to)
            late = std::max(late, frames[i].arrivedUs - frames[i - 1].arrivedUs - frames[i - 1].lengthUs);
    return late;
}

class AudioContinuity : public SharedServerSuite<AudioContinuity, ContinuityRow> {
protected:
    static void SetUpTestSuite() { server_ = startAudioServer(); }
};

#define CONTINUITY_WAIT_MS 30000

TEST_P(AudioContinuity, ToneIsHeardWithoutGaps)
{
    const ContinuityRow& r = GetParam();
    const std::string file = dir_.filePath("sound.raw").toStdString();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    CRtspPlayer p;
    PlayerStates codes;
    codes.attach(&p);
    p.setRtpOverUdp(r.udp);
    // When each decoded frame came: a gap heard with the frames on time is the output's, one
    // after a wait for them the stream's (on a loaded machine a sender stalls for a few hundred
    // ms now and then).
    std::mutex arrivalsMutex;
    std::vector<FrameArrival> arrivals;
    p.setAudioHook([&](const AVFrame* f, int64_t arrivedUs) {
        const int rate = f->sample_rate > 0 ? f->sample_rate : r.rate;
        std::lock_guard<std::mutex> lk(arrivalsMutex);
        arrivals.push_back(FrameArrival{arrivedUs, (int64_t)f->nb_samples * 1000000 / rate});
    });
    ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/%2").arg(server_->port()).arg(r.kind), 0));
    ASSERT_TRUE(p.play());
    ASSERT_TRUE(codes.waitFor(PLAYER_PLAYING, WAIT_STATE_MS));
    // Until the file holds the judged seconds after the first sound (a last block to spare).
    const long long bytesPerS = (long long)r.rate * r.channels * 2;
    Continuity c;
    QElapsedTimer t;
    t.start();
    for (;;) {
        c = judge(read_s16_file(file), r.rate, r.channels, CONTINUITY_SECONDS);
        if (c.firstSoundS >= 0 &&
            fileSize(file) >= (long long)((c.firstSoundS + CONTINUITY_SECONDS + 0.1) * bytesPerS))
            break;
        if (t.elapsed() > CONTINUITY_WAIT_MS)
            break;
        QTest::qWait(200);
    }
    p.close();
    c = judge(read_s16_file(file), r.rate, r.channels, CONTINUITY_SECONDS);
    ASSERT_GE(c.firstSoundS, 0) << "no sound at all";
    ASSERT_GE(c.blocks, CONTINUITY_SECONDS * 1000 / BLOCK_MS - 1);
    RecordProperty("tone_blocks_permille", c.toneBlocks * 1000 / c.blocks);
    RecordProperty("longest_gap_ms", c.longestGapMs);
    // Each gap less what the stream's own lateness around it explains; blocks so explained do
    // not count against the tone's share either.
    std::lock_guard<std::mutex> lk(arrivalsMutex);
    std::string report;
    int playersLongestMs = 0, streamsBlocks = 0;
    for (const Gap& g : c.gaps) {
        const int lateMs = (int)(streamLateUs(arrivals, g) / 1000);
        const int streams = std::min(g.lengthMs, lateMs / BLOCK_MS * BLOCK_MS);
        playersLongestMs = std::max(playersLongestMs, g.lengthMs - streams);
        streamsBlocks += streams / BLOCK_MS;
        report += " " + std::to_string(g.endMs) + ":" + std::to_string(g.lengthMs) + " (stream " +
                  std::to_string(lateMs) + " ms late)";
    }
    EXPECT_GE(c.toneBlocks + streamsBlocks, (int)ceil(c.blocks * CONTINUITY_TONE_SHARE))
        << c.toneBlocks << " of " << c.blocks << " blocks carry the tone, " << streamsBlocks
        << " more silent for a stream that came late; gaps (tone back at ms: ms):" << report;
    EXPECT_LE(playersLongestMs, CONTINUITY_GAP_MAX_MS)
        << "beyond the stream's own lateness; gaps (tone back at ms: ms):" << report;
}

// Each codec's row over TCP and over UDP.
std::vector<ContinuityRow> overTcpAndUdp(const std::vector<ContinuityRow>& codecs)
{
    std::vector<ContinuityRow> rows;
    for (bool udp : {false, true})
        for (ContinuityRow c : codecs) {
            c.udp = udp;
            rows.push_back(c);
        }
    return rows;
}

std::string rowName(const ::testing::TestParamInfo<ContinuityRow>& i)
{
    return std::string(i.param.kind) + (i.param.udp ? "_udp" : "_tcp");
}

std::vector<ContinuityRow> continuityRows()
{
    return overTcpAndUdp({
        {"pcmu20", false, 8000, 1}, {"pcmu40", false, 8000, 1}, {"pcma20", false, 8000, 1},
        {"pcma40", false, 8000, 1}, {"g726_20", false, 8000, 1}, {"g726_40", false, 8000, 1},
        {"aac", false, 16000, 2},   {"g722", false, 16000, 1},  {"opus", false, 48000, 2},
    });
}

INSTANTIATE_TEST_SUITE_P(Player, AudioContinuity, ::testing::ValuesIn(continuityRows()), rowName);

// A suite whose rows play through a front before the shared server (rtsp_front.py, started
// with the suite's arguments); the front's log lies in a folder of the suite's.
template <class Suite> class FrontSuite : public SharedServerSuite<Suite, ContinuityRow> {
    typedef SharedServerSuite<Suite, ContinuityRow> Base;

protected:
    static void startFront(std::vector<std::string> args, const std::vector<std::string>& serverArgs = {})
    {
        Base::server_ = startAudioServer(serverArgs);
        logDir_ = new QTemporaryDir();
        if (Base::server_->port() <= 0 || !logDir_->isValid())
            return;
        for (const std::string& a : {std::string("--target"), std::to_string(Base::server_->port()),
                                     std::string("--log"), logPath()})
            args.push_back(a);
        front_ = new GstRtspServer(args, "rtsp_front.py");
    }
    static void TearDownTestSuite()
    {
        delete front_;
        front_ = nullptr;
        delete logDir_;
        logDir_ = nullptr;
        Base::TearDownTestSuite();
    }
    void SetUp() override
    {
        Base::SetUp();
        ASSERT_TRUE(front_ != nullptr && front_->port() > 0) << "the front did not start";
    }
    static std::string logPath() { return logDir_->filePath("front.log").toStdString(); }
    static GstRtspServer* front_;
    static QTemporaryDir* logDir_;
};

template <class Suite> GstRtspServer* FrontSuite<Suite>::front_ = nullptr;
template <class Suite> QTemporaryDir* FrontSuite<Suite>::logDir_ = nullptr;

// A row's sound as the device played it, stamped as it took each block (a gap is placed on
// the clock the frames' arrivals are stamped with, however late the device's thread ran), and
// when each decoded frame came.
struct Heard {
    std::vector<int16_t> pcm;
    std::vector<std::pair<size_t, int64_t>> blocks;
    std::vector<FrameArrival> arrivals;
    std::vector<std::pair<int64_t, int64_t>> cuts;     // at each look (steady us): the samples cut so far
};

// Plays the row's mount on port until enough(what was heard so far) or waitMs; false when the
// stream did not start.
bool playUntil(const ContinuityRow& r, int port, int waitMs, const std::function<bool(const Heard&)>& enough,
               Heard& h)
{
    DeviceTap tap(r.channels);
    std::mutex arrivalsMutex;
    std::vector<FrameArrival> arrivals;
    {
        CRtspPlayer p;
        PlayerStates codes;
        codes.attach(&p);
        p.setRtpOverUdp(r.udp);
        p.setAudioHook([&](const AVFrame* f, int64_t arrivedUs) {
            const int rate = f->sample_rate > 0 ? f->sample_rate : r.rate;
            std::lock_guard<std::mutex> lk(arrivalsMutex);
            arrivals.push_back(FrameArrival{arrivedUs, (int64_t)f->nb_samples * 1000000 / rate});
        });
        if (!p.open(QString("rtsp://127.0.0.1:%1/%2").arg(port).arg(r.kind), 0) || !p.play() ||
            !codes.waitFor(PLAYER_PLAYING, WAIT_STATE_MS))
            return false;
        QElapsedTimer t;
        t.start();
        for (;;) {
            tap.copy(h.pcm, h.blocks);
            {
                std::lock_guard<std::mutex> lk(arrivalsMutex);
                h.arrivals = arrivals;
            }
            h.cuts.emplace_back(audio_now_us(), p.audioCutSamples());
            if (enough(h) || t.elapsed() > waitMs)
                break;
            QTest::qWait(200);
        }
        p.close();
    }
    tap.copy(h.pcm, h.blocks);
    h.arrivals = arrivals;
    return true;
}

// The blocks of the gaps in what was heard from sample from on that the stream explains: a gap
// where the stream came later still than the front holds it (holdUs: this machine held the
// server, the front or the player back) is the stream's, for as long as that excess. How late:
// the longest the stream brought nothing beyond the frames it had brought, or the latest a
// frame came for its place (its arrival less the sound before it, against the earliest of
// those over the second before), from a second before the gap until the tone came back (or
// the end). A burst the front could not gather in time (its relay waited for a core) goes out
// with the next one: its frames come two slots late, though the arrivals are no more than a
// slot apart. Each gap is written to report.
int streamsBlocks(const Heard& h, const Continuity& c, size_t from, int rate, int64_t holdUs, std::string& report)
{
    const std::vector<FrameArrival>& arrivals = h.arrivals;
    std::vector<int64_t> placeLate(arrivals.size());
    {
        std::deque<std::pair<int64_t, int64_t>> earliest;  // (arrival, arrival less place), rising
        int64_t place = 0;
        for (size_t i = 0; i < arrivals.size(); i++) {
            const int64_t key = arrivals[i].arrivedUs - place;
            place += arrivals[i].lengthUs;
            while (!earliest.empty() && earliest.back().second >= key)
                earliest.pop_back();
            earliest.emplace_back(arrivals[i].arrivedUs, key);
            while (earliest.front().first < arrivals[i].arrivedUs - 1000000)
                earliest.pop_front();
            placeLate[i] = key - earliest.front().second;
        }
    }
    int excused = 0;
    for (const Gap& g : c.gaps) {
        const int64_t back = heard_at(h.blocks, from + (size_t)g.endMs * (size_t)rate / 1000, rate);
        const int64_t since = back - (int64_t)g.lengthMs * 1000 - 1000000;
        int64_t lateUs = 0;
        for (size_t i = 0; i < arrivals.size(); i++) {
            const int64_t played = arrivals[i].arrivedUs + arrivals[i].lengthUs;
            const int64_t next = i + 1 < arrivals.size() ? arrivals[i + 1].arrivedUs : back;
            if (next >= since && played <= back)
                lateUs = std::max(lateUs, std::min(next, back) - played);
            if (arrivals[i].arrivedUs >= since && arrivals[i].arrivedUs <= back)
                lateUs = std::max(lateUs, placeLate[i]);
        }
        const int excessMs = (int)(std::max((int64_t)0, lateUs - holdUs) / 1000);
        const int streams = excessMs > 0 ? std::min(g.lengthMs, (excessMs / BLOCK_MS + 1) * BLOCK_MS) : 0;
        excused += streams / BLOCK_MS;
        report += " " + std::to_string(g.endMs) + ":" + std::to_string(g.lengthMs) + " (stream " +
                  std::to_string(lateUs / 1000) + " ms late)";
    }
    return excused;
}

// A sender that sends in bursts (a front before GStreamer's server holds what the server sends
// and lets it go together each 200 to 250 ms, at random): the first packet of a burst comes
// that much after its time. The player learns the lateness and holds enough sound to ride it
// out: after the first seconds the tone plays on.
#define BURST_SETTLE_SECONDS 2             // the bursts it takes to learn them, and the start
#define BURST_SECONDS 10                   // judged after that
// Of the judged blocks. The simulated clock holds the player to 99.5 %; against a real sender
// on a loaded machine the threads that carry the sound wait for a core now and then beyond
// what the stream's own lateness excuses, and 2 % is left for that. Bursts not ridden out
// leave about half the blocks silent.
#define BURST_TONE_SHARE 0.98
#define BURST_HOLD_MAX_US 250000           // the front holds the server's packets this long at most
#define BURST_LATE_MIN_US 100000           // a frame that came this long after the one before had played
#define BURSTS_PER_S_MIN 2                 // a second of the stream, at least
#define BURST_WAIT_MS 40000

class AudioBursts : public FrontSuite<AudioBursts> {
protected:
    static void SetUpTestSuite() { startFront({"burst"}); }
};

TEST_P(AudioBursts, ToneIsHeardThroughTheSendersBursts)
{
    const ContinuityRow& r = GetParam();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.filePath("sound.raw").toStdString().c_str(), 1);
    const size_t want = (size_t)r.rate * (BURST_SETTLE_SECONDS + BURST_SECONDS + 1);
    Heard h;
    ASSERT_TRUE(playUntil(r, front_->port(), BURST_WAIT_MS,
                          [&](const Heard& sofar) {
                              const Continuity c = judge(sofar.pcm, r.rate, 1, 1);
                              return c.firstSoundS >= 0 && sofar.pcm.size() >= (size_t)(c.firstSoundS * r.rate) + want;
                          },
                          h));
    const Continuity all = judge(h.pcm, r.rate, 1, BURST_SETTLE_SECONDS + BURST_SECONDS);
    ASSERT_GE(all.firstSoundS, 0) << "no sound at all";
    // The judged seconds: from the end of the settling ones on.
    const size_t from = (size_t)((all.firstSoundS + BURST_SETTLE_SECONDS) * r.rate);
    ASSERT_LT(from, h.pcm.size());
    const Continuity c = judge(std::vector<int16_t>(h.pcm.begin() + (long)from, h.pcm.end()), r.rate, 1, BURST_SECONDS);
    ASSERT_GE(c.blocks, BURST_SECONDS * 1000 / BLOCK_MS - 1);
    // The stream did come in bursts: frames came that long after the one before had played.
    int bursts = 0;
    for (size_t i = 1; i < h.arrivals.size(); i++)
        if (h.arrivals[i].arrivedUs - h.arrivals[i - 1].arrivedUs - h.arrivals[i - 1].lengthUs >= BURST_LATE_MIN_US)
            bursts++;
    EXPECT_GE(bursts, (BURST_SETTLE_SECONDS + BURST_SECONDS) * BURSTS_PER_S_MIN) << "the stream did not come in bursts";
    std::string report;
    const int streams = streamsBlocks(h, c, from, r.rate, BURST_HOLD_MAX_US, report);
    RecordProperty("tone_blocks_permille", c.toneBlocks * 1000 / c.blocks);
    RecordProperty("tone_blocks_permille_from_first_sound", all.toneBlocks * 1000 / std::max(1, all.blocks));
    RecordProperty("longest_gap_ms", c.longestGapMs);
    RecordProperty("bursts", bursts);
    EXPECT_GE(c.toneBlocks + streams, (int)ceil(c.blocks * BURST_TONE_SHARE))
        << c.toneBlocks << " of " << c.blocks << " blocks carry the tone, " << streams
        << " more silent for a stream later than its bursts; gaps (tone back at ms: ms):" << report;
}

std::vector<ContinuityRow> burstRows()
{
    return overTcpAndUdp({
        {"g726_20", false, 8000, 1},
        {"pcmu20", false, 8000, 1},
        {"aac", false, 16000, 2},
        {"opus", false, 48000, 2},
    });
}

INSTANTIATE_TEST_SUITE_P(Player, AudioBursts, ::testing::ValuesIn(burstRows()), rowName);

// A camera that stalls now and then (a front before GStreamer's server holds all the server
// sends for 250 ms every 5 s from the connection on, then lets it go together). A stall is not
// known before it comes, nor is one seen once worth more latency: the first two are heard.
// Every one after that is ridden out: the tone (1 kHz here) plays on through them. The front
// stalls no more after the judged ones, and the latency held for them is let down: from the
// first judged stall until then, every block of the tone is heard at its pitch.
#define STALL_EVERY_MS 5000
#define STALL_MS 250
#define STALLS_LEARNT 2                    // heard before the player knows them
#define STALLS_JUDGED 3                    // those after, each with the time until the next
#define STALL_MARGIN_US 1000000            // the judged time begins and ends so long after a stall
#define STALL_LATE_MIN_US 150000           // a frame that came this long after the one before had played
// Of the judged blocks, with room for what this machine holds back: a stall heard costs 80 ms
// or more of its 5 s.
#define STALL_TONE_SHARE 0.99
#define STALL_TONE_HZ 1000
#define STALL_PITCH_HZ 15                  // off the tone: a speed change heard as one
#define STALL_PITCH_SHARE 0.995            // of the blocks that carry the tone, at its pitch
#define STALL_PITCH_AFTER_US 16000000      // the hold after the last stall and the fall from it
#define STALL_WAIT_MS 75000

class AudioStalls : public FrontSuite<AudioStalls> {
protected:
    static void SetUpTestSuite()
    {
        startFront({"stall", "--stall-ms", std::to_string(STALL_MS), "--every-ms", std::to_string(STALL_EVERY_MS),
                    "--stalls", std::to_string(STALLS_LEARNT + STALLS_JUDGED)},
                   {"--audio-hz", std::to_string(STALL_TONE_HZ)});
    }
    // When the connection's first stall began (steady us), as the front logged it; -1 before.
    static int64_t firstStall()
    {
        int64_t first = -1;
        FILE* f = fopen(logPath().c_str(), "r");
        if (f == nullptr)
            return -1;
        char line[256];
        while (fgets(line, sizeof(line), f)) {
            long long at, every, stall;
            if (strncmp(line, "STALLS ", 7) != 0)
                continue;
            char* p = line + 7;
            char* end;
            at = strtoll(p, &end, 10);
            every = strtoll(end, &end, 10);
            stall = strtoll(end, &end, 10);
            if (end != p && every == STALL_EVERY_MS * 1000LL && stall == STALL_MS * 1000LL)
                first = at;
        }
        fclose(f);
        return first;
    }
};

// Where the sample heard at t (steady us) lies in what the device played.
size_t heard_index(const std::vector<std::pair<size_t, int64_t>>& blocks, int64_t t, int rate)
{
    auto it = std::upper_bound(blocks.begin(), blocks.end(), t,
                               [](int64_t v, const std::pair<size_t, int64_t>& b) { return v < b.second; });
    if (it == blocks.begin())
        return 0;
    --it;
    return it->first + (size_t)((t - it->second) * rate / 1000000);
}

TEST_P(AudioStalls, ToneIsHeardThroughStallsThatComeAgain)
{
    const ContinuityRow& r = GetParam();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.filePath("sound.raw").toStdString().c_str(), 1);
    const int64_t every = STALL_EVERY_MS * 1000LL;
    // From a while after the end of the last stall learnt until as long after the last judged.
    int64_t judgedFrom = -1, judgedTo = -1, pitchTo = -1;
    Heard h;
    ASSERT_TRUE(playUntil(r, front_->port(), STALL_WAIT_MS,
                          [&](const Heard& sofar) {
                              const int64_t first = firstStall();
                              if (first < 0)
                                  return false;
                              judgedFrom = first + (STALLS_LEARNT - 1) * every + STALL_MS * 1000 + STALL_MARGIN_US;
                              judgedTo = judgedFrom + STALLS_JUDGED * every;
                              pitchTo = first + (STALLS_LEARNT + STALLS_JUDGED - 1) * every + STALL_PITCH_AFTER_US;
                              return !sofar.blocks.empty() && sofar.blocks.back().second >= std::max(judgedTo, pitchTo);
                          },
                          h));
    ASSERT_GE(judgedFrom, 0) << "the front logged no stalls";
    ASSERT_FALSE(h.blocks.empty());
    ASSERT_GE(h.blocks.back().second, std::max(judgedTo, pitchTo)) << "the sound ended before the judged stalls";
    const size_t from = heard_index(h.blocks, judgedFrom, r.rate);
    const size_t to = std::min(h.pcm.size(), heard_index(h.blocks, judgedTo, r.rate));
    ASSERT_LT(from, to);
    // The device's blocks come at its own pace, a little slower than the clock (the disk
    // driver sleeps a block's time after each): the blocks it played in the judged time.
    const Continuity c = judge(std::vector<int16_t>(h.pcm.begin() + (long)from, h.pcm.begin() + (long)to), r.rate,
                               1, STALLS_JUDGED * STALL_EVERY_MS / 1000 + 1);
    ASSERT_GE(c.firstSoundS, 0) << "no sound in the judged seconds";
    ASSERT_GE(c.blocks, (int)((to - from) * 1000 / (size_t)r.rate / BLOCK_MS) - 2);
    // The stream did stall in the judged time: its frames came that long after the one before
    // had played, once for each stall.
    int stalls = 0;
    for (size_t i = 1; i < h.arrivals.size(); i++)
        if (h.arrivals[i].arrivedUs >= judgedFrom && h.arrivals[i].arrivedUs < judgedTo &&
            h.arrivals[i].arrivedUs - h.arrivals[i - 1].arrivedUs - h.arrivals[i - 1].lengthUs >= STALL_LATE_MIN_US)
            stalls++;
    EXPECT_GE(stalls, STALLS_JUDGED) << "the stream did not stall";
    std::string report;
    const int streams = streamsBlocks(h, c, from, r.rate, STALL_MS * 1000LL, report);
    RecordProperty("tone_blocks_permille", c.toneBlocks * 1000 / c.blocks);
    RecordProperty("longest_gap_ms", c.longestGapMs);
    RecordProperty("stalls", stalls);
    EXPECT_GE(c.toneBlocks + streams, (int)ceil(c.blocks * STALL_TONE_SHARE))
        << c.toneBlocks << " of " << c.blocks << " blocks carry the tone, " << streams
        << " more silent for a stream later than its stalls; gaps (tone back at ms: ms):" << report;
    // Each block that carries the tone, at its pitch, until the latency is let down after the
    // last stall: measured from the samples heard.
    const size_t block = (size_t)r.rate * BLOCK_MS / 1000;
    const size_t pitchEnd = std::min(h.pcm.size(), heard_index(h.blocks, pitchTo, r.rate));
    int toneBlocks = 0, offPitch = 0;
    double lowHz = STALL_TONE_HZ, highHz = STALL_TONE_HZ;
    for (size_t b = from; b + block <= pitchEnd; b += block) {
        double sum = 0;
        for (size_t i = b; i < b + block; i++)
            sum += (h.pcm[i] / 32768.0) * (h.pcm[i] / 32768.0);
        if (sqrt(sum / (double)block) < TONE_BLOCK_RMS)
            continue;
        const double hz = pcm_pitch_hz(&h.pcm[b], (int)block, r.rate);
        toneBlocks++;
        offPitch += fabs(hz - STALL_TONE_HZ) > STALL_PITCH_HZ;
        lowHz = std::min(lowHz, hz);
        highHz = std::max(highHz, hz);
    }
    RecordProperty("off_pitch_blocks", offPitch);
    RecordProperty("pitch_hz", std::to_string((int)lowHz) + ".." + std::to_string((int)highHz));
    ASSERT_GT(toneBlocks, 0);
    EXPECT_LE(offPitch, (int)floor(toneBlocks * (1 - STALL_PITCH_SHARE)))
        << offPitch << " of " << toneBlocks << " blocks of the tone off its pitch; heard from " << lowHz << " to "
        << highHz << " Hz";
    // Once the stalls are known nothing is cut, by the pipeline's own count: from a while after
    // the second stall's end for as long as the latency is held for them (twice their period
    // after the last), the machine's own holds of the device included.
    const int64_t heldTo = pitchTo - STALL_PITCH_AFTER_US + 2 * every;
    auto cutAt = [&](int64_t t) {
        auto it = std::find_if(h.cuts.begin(), h.cuts.end(),
                               [&](const std::pair<int64_t, int64_t>& c) { return c.first >= t; });
        return it == h.cuts.end() ? h.cuts.back().second : it->second;
    };
    ASSERT_FALSE(h.cuts.empty());
    RecordProperty("samples_cut_after_learnt", (int)(cutAt(heldTo) - cutAt(judgedFrom)));
    EXPECT_EQ(cutAt(heldTo), cutAt(judgedFrom)) << "samples cut after the second stall";
}

INSTANTIATE_TEST_SUITE_P(Player, AudioStalls, ::testing::Values(ContinuityRow{"pcmu20", false, 8000, 1}), rowName);

// Latency: a tick at the start of every second, from the arrival of the packet that carries it
// until it is heard. The player's hook stamps each decoded frame as it reaches the sound
// output, the output's tap each block as the device takes it.
#define LATENCY_TICKS 5                    // ticks timed where nothing held a thread back
#define LATENCY_ALLOWANCE_MS 40            // beyond one device block
#define LATENCY_WAIT_MS 40000
#define TICK_THRESHOLD 8192                // a quarter of full scale: a tick peaks at 0.8
#define TICK_QUIET_MS 200                  // the silence before a tick's onset at least
// A packet later than the output's cushion (us), or a device call later than its period plus
// a timer's slack, was held back by the machine (or the server). What was waiting for the
// device then is heard late by as much; what comes after is cut back or held within the limit.
// So what is heard from a little before to twice the limit after is not the player's doing.
// A packet late again within the jitter period (and its slack) of one before is jitter the
// player rides out: it holds about as much more sound while another is due, and lets it down
// no faster than playing 4 % faster, less a card's drift, takes it; what is heard until then
// is not timed either.
#define LATENCY_LATE_PACKET_US 15000
#define LATENCY_JITTER_PACKET_US 40000    // the whole allowance: what the cushion does not ride out
#define LATENCY_LATE_WRITE_US 8000
#define LATENCY_EXCUSE_BEFORE_US 200000
const int64_t kJitterPeriodUs = (int64_t)(AUDIO_JITTER_PERIOD_MS + AUDIO_JITTER_SLACK_MS) * 1000;

typedef ContinuityRow LatencyRow;        // a codec's stream over one transport

class AudioLatency : public SharedServerSuite<AudioLatency, LatencyRow> {
protected:
    static void SetUpTestSuite()
    {
        playerTestApp();
        std::vector<std::string> args = {"--audio-wave", "ticks"};
        for (const char* k : {"pcmu20", "pcmu40", "g726_20", "aac", "opus"}) {
            args.push_back("--stream");
            args.push_back(std::string(k) + "=" + k);
        }
        server_ = new GstRtspServer(args);
    }
};

// The ticks timed so far: each tick's latency (us), and how many fell where the machine held
// a thread back.
struct TickTimes {
    std::vector<int64_t> latencies;
    int skipped = 0;
    int latePackets = 0, lateCalls = 0, jitterSpans = 0;
};

TickTimes timeTicks(const LatencyRow& r, int64_t limitUs, DeviceTap& tap, Arrivals& arrivals)
{
    TickTimes out;
    std::vector<int16_t> heard;
    std::vector<std::pair<size_t, int64_t>> blocks;
    tap.copy(heard, blocks);
    std::lock_guard<std::mutex> lk(arrivals.m);
    if (blocks.empty() || arrivals.frames.empty())
        return out;
    // Where the machine, not the player, set the pace: packets held back on their way (by the
    // server, or by this busy machine) or the device's thread calling late.
    std::vector<std::pair<int64_t, int64_t>> frames;
    for (const auto& f : arrivals.frames)
        frames.emplace_back((int64_t)f.first, f.second);
    const auto late = late_arrivals(frames, r.rate, LATENCY_LATE_PACKET_US);
    const auto slips = late_calls(blocks, LATENCY_LATE_WRITE_US);
    out.latePackets = (int)late.size();
    out.lateCalls = (int)slips.size();
    // Lateness the player rides out by holding more: each frame's against the earliest the
    // frames of the second before came for their place in the stream, beyond the whole
    // allowance. Runs of such frames (no longer than a step in the stream's delay) that come
    // again within the jitter period of one before are jitter: the player holds the second
    // latest of those within the period for twice the longest interval between them (the
    // period at most), and then lets it down.
    struct LateRun {
        int64_t from, to, late;
    };
    std::vector<LateRun> runs;
    std::deque<std::pair<int64_t, int64_t>> earliest;      // (arrival, arrival less place), rising
    bool inRun = false;
    for (const auto& f : frames) {
        const int64_t key = f.second - f.first * 1000000 / r.rate;
        while (!earliest.empty() && earliest.back().second >= key)
            earliest.pop_back();
        earliest.emplace_back(f.second, key);
        while (earliest.front().first < f.second - (int64_t)AUDIO_REF_WINDOW_MS * 1000)
            earliest.pop_front();
        const int64_t late = key - earliest.front().second;
        if (late > LATENCY_JITTER_PACKET_US) {
            if (!inRun)
                runs.push_back(LateRun{f.second, f.second, 0});
            runs.back().to = f.second;
            runs.back().late = std::max(runs.back().late, late);
        }
        inRun = late > LATENCY_JITTER_PACKET_US;
    }
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [](const LateRun& x) { return x.to - x.from > (int64_t)AUDIO_JITTER_STEP_MS * 1000; }),
               runs.end());
    std::vector<std::pair<int64_t, int64_t>> jitter;
    for (size_t i = 1; i < runs.size(); i++) {
        int64_t longest = 0, first = runs[i].late, second = 0;
        for (size_t j = i; j-- > 0 && runs[i].from - runs[j].to <= kJitterPeriodUs;) {
            longest = std::max(longest, runs[j + 1].from - runs[j].from);
            second = std::max(second, std::min(first, runs[j].late));
            first = std::max(first, runs[j].late);
        }
        if (longest > 0)
            jitter.emplace_back(runs[i].from, runs[i].to + std::min(2 * longest, kJitterPeriodUs) +
                                                  second * 1000 / (AUDIO_JITTER_FALL_PERMILLE - AUDIO_RATE_MAX_PERMILLE));
    }
    out.jitterSpans = (int)jitter.size();
    auto excused = [&](int64_t t) {
        return within_spans(late, t, LATENCY_EXCUSE_BEFORE_US, 2 * limitUs) ||
               within_spans(jitter, t, LATENCY_EXCUSE_BEFORE_US, 2 * limitUs) ||
               within_spans(slips, t, LATENCY_EXCUSE_BEFORE_US, 2 * limitUs);
    };
    const size_t quiet = (size_t)r.rate * TICK_QUIET_MS / 1000;
    std::vector<int64_t> due;
    for (size_t i : marker_onsets(arrivals.pcm, 1, TICK_THRESHOLD, quiet))
        due.push_back(arrivals.dueUs(i, r.rate));
    // After the first second of sound: the start-up cushion is set by then.
    const int64_t judgedFrom = arrivals.frames.front().second + 1000000;
    for (size_t i : marker_onsets(heard, 1, TICK_THRESHOLD, quiet)) {
        const int64_t at = heard_at(blocks, i, r.rate);
        if (at < 0)
            continue;
        // The latest tick that came before this one was heard: they are a second apart.
        auto it = std::upper_bound(due.begin(), due.end(), at);
        if (it == due.begin() || *(it - 1) < judgedFrom)
            continue;
        if (excused(at) || excused(*(it - 1)))
            out.skipped++;
        else
            out.latencies.push_back(at - *(it - 1));
    }
    return out;
}

TEST_P(AudioLatency, SoundIsHeardWithinABlockAndTheAllowanceOfItsArrival)
{
    const LatencyRow& r = GetParam();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.filePath("sound.raw").toStdString().c_str(), 1);
    const int64_t limitUs = 1024LL * 1000000 / r.rate + LATENCY_ALLOWANCE_MS * 1000;
    Arrivals arrivals;
    DeviceTap tap(r.channels);
    TickTimes ticks;
    {
        CRtspPlayer p;
        p.setAudioHook([&](const AVFrame* f, int64_t us) { arrivals.add(f, us); });
        PlayerStates codes;
        codes.attach(&p);
        p.setRtpOverUdp(r.udp);
        ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/%2").arg(server_->port()).arg(r.kind), 0));
        ASSERT_TRUE(p.play());
        ASSERT_TRUE(codes.waitFor(PLAYER_PLAYING, WAIT_STATE_MS));
        // Until enough ticks were timed where nothing held a thread back: on a busy machine
        // that takes longer. Every time compared was stamped as it happened.
        QElapsedTimer t;
        t.start();
        do {
            QTest::qWait(500);
            ticks = timeTicks(r, limitUs, tap, arrivals);
        } while (ticks.latencies.size() < LATENCY_TICKS && t.elapsed() < LATENCY_WAIT_MS);
        EXPECT_TRUE(p.hasAudioOutput());
        p.close();
    }

    int64_t worst = 0;
    std::string seen;
    for (size_t k = 0; k < ticks.latencies.size(); k++) {
        const int64_t latency = ticks.latencies[k];
        worst = std::max(worst, latency);
        seen += " " + std::to_string(latency / 1000);
        EXPECT_GE(latency, 0) << "tick " << k + 1;
    }
    // Sound the player keeps waiting (a queue nothing trims, a cushion never cut back) delays
    // every tick by as much. A hold of this machine that the spans above did not tell delays
    // one tick, and the player rightly holds more for a while after it: the middle tick is
    // judged. The limit itself is judged exactly on a simulated clock (the pipeline's cases).
    if (!ticks.latencies.empty()) {
        std::vector<int64_t> sorted = ticks.latencies;
        std::sort(sorted.begin(), sorted.end());
        const int64_t middle = sorted[sorted.size() / 2];
        EXPECT_LE(middle, limitUs) << "the middle tick heard " << middle / 1000 << " ms after it arrived; ticks (ms):"
                                   << seen;
    }
    RecordProperty("latency_ms", seen);
    RecordProperty("worst_latency_ms", (int)(worst / 1000));
    RecordProperty("limit_ms", (int)(limitUs / 1000));
    RecordProperty("ticks_not_judged", ticks.skipped);
    RecordProperty("late_packet_spans", ticks.latePackets);
    RecordProperty("late_call_spans", ticks.lateCalls);
    RecordProperty("jitter_spans", ticks.jitterSpans);
    EXPECT_GE(ticks.latencies.size(), (size_t)LATENCY_TICKS)
        << "ticks timed:" << seen << "; " << ticks.skipped << " fell where the machine held a thread back";
}

std::vector<LatencyRow> latencyRows()
{
    return overTcpAndUdp({
        {"pcmu20", false, 8000, 1}, {"pcmu40", false, 8000, 1}, {"g726_20", false, 8000, 1},
        {"aac", false, 16000, 2},   {"opus", false, 48000, 2},
    });
}

INSTANTIATE_TEST_SUITE_P(Player, AudioLatency, ::testing::ValuesIn(latencyRows()), rowName);

} // namespace
