// The media information view: which field each setter fills, what it leaves alone, and that
// the stream address never shows the camera's login.
#include "MediaInfo.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <string>

#include "../app/app_instance.h"

namespace {

std::string field(MediaInfo& d, const char* name)
{
    QLineEdit* e = d.findChild<QLineEdit*>(name);
    EXPECT_NE(nullptr, e) << name;
    if (!e)
        return "<missing>";
    EXPECT_TRUE(e->isReadOnly()) << name;
    return e->text().toStdString();
}

TEST(MediaInfo, NewDialogIsEmpty)
{
    testApplication();
    MediaInfo d;
    EXPECT_EQ("Media Information", d.windowTitle().toStdString());
    for (const char* n : {"editVideoCodec", "editResolution", "editFrameRate", "editAudioCodec",
                          "editSampleRate", "editChannel", "editUrl"})
        EXPECT_EQ("", field(d, n)) << n;
}

TEST(MediaInfo, VideoRows)
{
    testApplication();
    struct Row { int codec, w, h, fps; const char* wantCodec; const char* wantRes; const char* wantFps; };
    const Row rows[] = {
        {1, 1920, 1080, 25, "H264", "1920 x 1080", "25"},
        {0, 0, 0, 0, "N/A", "", ""},
        {2, 640, 480, 1, "MP4", "640 x 480", ""},      // a rate of exactly 1 is not shown
        {3, 0, 480, 30, "MJPEG", "", "30"},            // half a size is no size
        {4, 3840, 2160, 2, "H265", "3840 x 2160", "2"},
        {7, 1, 1, 0, "Unknow", "1 x 1", ""},
        {-1, 0, 0, 0, "Unknow", "", ""},
    };
    for (const Row& r : rows) {
        MediaInfo d;
        d.setVideoInfo(r.codec, r.w, r.h, r.fps);
        EXPECT_EQ(r.wantCodec, field(d, "editVideoCodec")) << r.codec;
        EXPECT_EQ(r.wantRes, field(d, "editResolution")) << r.codec;
        EXPECT_EQ(r.wantFps, field(d, "editFrameRate")) << r.codec;
    }
}

TEST(MediaInfo, AudioRows)
{
    testApplication();
    struct Row { int codec, rate, channels; const char* wantCodec; const char* wantRate; const char* wantCh; };
    const Row rows[] = {
        {2, 8000, 1, "G711U", "8000 Hz", "Mono"},
        {1, 8000, 2, "G711A", "8000 Hz", "Stereo"},
        {4, 48000, 6, "AAC", "48000 Hz", "6"},
        {3, 0, 0, "G726", "", ""},
        {5, 16000, -1, "G722", "16000 Hz", ""},
        {6, 48000, 3, "OPUS", "48000 Hz", "3"},
        {0, 0, 0, "N/A", "", ""},
        {7, 0, 0, "Unknow", "", ""},
    };
    for (const Row& r : rows) {
        MediaInfo d;
        d.setAudioInfo(r.codec, r.rate, r.channels);
        EXPECT_EQ(r.wantCodec, field(d, "editAudioCodec")) << r.codec;
        EXPECT_EQ(r.wantRate, field(d, "editSampleRate")) << r.codec;
        EXPECT_EQ(r.wantCh, field(d, "editChannel")) << r.codec;
    }
}

TEST(MediaInfo, UrlNeverShowsTheLogin)
{
    testApplication();
    struct Row { const char* url; const char* want; };
    const Row rows[] = {
        {"rtsp://127.0.0.1:8554/cam", "rtsp://127.0.0.1:8554/cam"},
        {"rtsp://admin:secret@127.0.0.1:8554/cam", "rtsp://127.0.0.1:8554/cam"},
        {"rtsp://admin@127.0.0.1/live?x=1", "rtsp://127.0.0.1/live?x=1"},
    };
    for (const Row& r : rows) {
        MediaInfo d;
        d.setUrl(QString::fromUtf8(r.url));
        EXPECT_EQ(r.want, field(d, "editUrl")) << r.url;
    }
}

TEST(MediaInfo, CloseButtonClosesAndScreenshot)
{
    testApplication();
    MediaInfo d;
    d.setUrl(QStringLiteral("rtsp://127.0.0.1:8554/h264pcmu"));
    d.setVideoInfo(1, 320, 240, 15);
    d.setAudioInfo(2, 8000, 1);
    d.show();
    EXPECT_TRUE(d.isVisible());
    d.grab().save(QStringLiteral("/tmp/marlune-mediainfo.png"));
    QPushButton* close = d.findChild<QPushButton*>("btnClose");
    ASSERT_NE(nullptr, close);
    close->click();
    EXPECT_FALSE(d.isVisible());
}

} // namespace
