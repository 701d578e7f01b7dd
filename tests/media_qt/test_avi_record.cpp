// Recording with the RTSP player against GStreamer's RTSP server on 127.0.0.1: each video codec
// (with its audio where the camera would send some) into AVI files that ffprobe and ffmpeg read
// back, a second recording from the same player, and roll-over by size and by time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell_out.h"
#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "player_test_support.h"
#include "log_capture.h"

namespace {

#define REC_WAIT_STATE_MS 20000
#define REC_STREAM_FPS 15           // the server's test pattern
#define REC_CLIP_FRAMES 75          // 5 s of stream per recording
#define REC_WAIT_FRAMES_MS 30000

std::string probe(const std::string& file, const std::string& args)
{
    return shell_out("ffprobe -v error " + args + " -of default=nw=1:nk=1 '" + file + "'");
}

int countLines(const std::string& text, const std::string& line)
{
    int n = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        n += text.compare(at, end - at, line) == 0;
        at = end + 1;
    }
    return n;
}

// Waits until the player has taken n more pictures of the stream.
bool waitFrames(CRtspPlayer& p, uint32_t n)
{
    const uint32_t until = p.framesReceived() + n;
    QElapsedTimer t;
    t.start();
    while (p.framesReceived() < until) {
        if (t.elapsed() > REC_WAIT_FRAMES_MS)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // polling, not ordering
    }
    return true;
}

// One recorded file read back: codecs, no side file, clean decode, key frames where they belong.
void checkFile(const std::string& f, const char* vcodec, const char* acodec)
{
    SCOPED_TRACE(f);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(f + ".idx")));
    EXPECT_EQ(probe(f, "-select_streams v -show_entries stream=codec_name"), std::string(vcodec) + "\n");
    EXPECT_EQ(probe(f, "-select_streams a -show_entries stream=codec_name"), acodec ? std::string(acodec) + "\n" : "");
    EXPECT_EQ(shell_out("ffmpeg -nostdin -v error -i '" + f + "' -f null - 2>&1"), "");
    std::string keys = probe(f, "-select_streams v -show_entries frame=key_frame");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.substr(0, 2), "1\n") << "the first picture is a key frame";
    // Every packet flagged key holds a key picture and every key picture is flagged.
    std::string flags = probe(f, "-select_streams v -show_entries packet=flags");
    int flagged = countLines(flags, "K__") + countLines(flags, "K_");
    EXPECT_EQ(flagged, countLines(keys, "1"));
}

class AviRecordGst : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        playerTestApp();
        server_ = new GstRtspServer({"--stream", "hav=h264+aac", "--stream", "h265=h265", "--stream",
                                     "jpcmu=jpeg+pcmu", "--stream", "mp4v=mp4v"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(server_->port(), 0) << "GStreamer's RTSP server did not start"; }
    void start(CRtspPlayer* p, const char* mount)
    {
        {
            std::lock_guard<std::mutex> lk(states.m);
            states.codes.clear();   // the codes of this row's player only
        }
        states.attach(p);
        ASSERT_TRUE(p->open(QString("rtsp://127.0.0.1:%1/%2").arg(server_->port()).arg(mount), 0));
        ASSERT_TRUE(p->play());
        ASSERT_TRUE(states.waitFor(PLAYER_PLAYING, REC_WAIT_STATE_MS)) << mount;
    }
    static GstRtspServer* server_;
    PlayerStates states;
};

GstRtspServer* AviRecordGst::server_ = nullptr;

struct CodecRow {
    const char* mount;
    const char* vcodec;
    const char* acodec;
};

TEST_F(AviRecordGst, EachCodecRecordsWhatFfprobeReadsBackTwice)
{
    const CodecRow rows[] = {
        {"hav", "h264", "aac"},
        {"h265", "hevc", nullptr},
        {"jpcmu", "mjpeg", "pcm_mulaw"},
        {"mp4v", "mpeg4", nullptr},
    };
    for (const CodecRow& r : rows) {
        SCOPED_TRACE(r.mount);
        QTemporaryDir dir;
        CRtspPlayer p;
        start(&p, r.mount);
        p.setRecordSettings(dir.path(), 0, 0);
        for (int take = 0; take < 2; take++) {
            LogCapture cap(LOG_LV_INFO);
            const uint32_t before = p.framesReceived();
            ASSERT_TRUE(p.record("127.0.0.1:554")) << cap.text();
            EXPECT_TRUE(p.isRecording());
            ASSERT_TRUE(waitFrames(p, take == 0 ? REC_CLIP_FRAMES : REC_CLIP_FRAMES * 2 / 5));
            p.stopRecord();
            // The stream time the server sent meanwhile, however fast it came.
            const double sent = (p.framesReceived() - before) / (double)REC_STREAM_FPS;
            EXPECT_FALSE(p.isRecording());
            std::vector<std::string> files = p.recordFiles();
            ASSERT_EQ(files.size(), 1u);
            const std::string f = files[0];
            EXPECT_EQ(QFileInfo(QString::fromStdString(f)).absolutePath(), QDir(dir.path()).absolutePath());
            EXPECT_EQ(QFileInfo(QString::fromStdString(f)).fileName().left(16), "127.0.0.1_554_20");
            checkFile(f, r.vcodec, r.acodec);
            const double dur = atof(probe(f, "-select_streams v -show_entries stream=duration").c_str());
            // The pictures from the first key frame on (a GOP is a second), each as long as the
            // stream made it.
            EXPECT_LE(dur, sent + 0.15) << "take " << take;
            EXPECT_GE(dur, sent - 1.15) << "take " << take;
            EXPECT_GT(QFileInfo(QString::fromStdString(f)).size(), 10000);
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QStringList() << "*.avi", QDir::Files).size(), 2);
        EXPECT_EQ(QDir(dir.path()).entryList(QStringList() << "*.idx", QDir::Files).size(), 0);
        p.close();
    }
}

struct RollRow {
    const char* what;
    int64_t sizeKB;
    int timeSec;
};

TEST_F(AviRecordGst, RollsOverToFilesThatEachPlayFromAKeyFrame)
{
    const RollRow rows[] = {{"by size", 64, 0}, {"by time", 0, 2}};
    for (const RollRow& r : rows) {
        SCOPED_TRACE(r.what);
        QTemporaryDir dir;
        CRtspPlayer p;
        start(&p, "hav");
        p.setRecordSettings(dir.path(), r.sizeKB, r.timeSec);
        ASSERT_TRUE(p.record("cam"));
        ASSERT_TRUE(waitFrames(p, REC_CLIP_FRAMES * 4 / 5));
        p.stopRecord();
        std::vector<std::string> files = p.recordFiles();
        ASSERT_GE(files.size(), 2u);
        for (size_t i = 0; i + 1 < files.size(); i++) {
            checkFile(files[i], "h264", "aac");
            if (r.timeSec) {
                const double dur = atof(probe(files[i], "-show_entries format=duration").c_str());
                EXPECT_NEAR(dur, r.timeSec, 1.0) << files[i];
            } else {
                EXPECT_LT(QFileInfo(QString::fromStdString(files[i])).size(), r.sizeKB * 1024 + 64 * 1024);
            }
        }
        p.close();
    }
}

}  // namespace
