// The tile's media information view as the shell opens it: which facts land in which field,
// an unset view for a tile without a player, no login in the address, and a modal run without
// a parent that the Close button ends.
#include "TileMediaInfo.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>

#include "MediaInfo.h"
#include "app_instance.h"

namespace {

const char* const kFields[] = {"editVideoCodec", "editResolution", "editFrameRate", "editAudioCodec",
                               "editSampleRate", "editChannel", "editUrl"};

std::string text(QWidget* d, const char* name)
{
    QLineEdit* e = d->findChild<QLineEdit*>(name);
    return e ? e->text().toStdString() : std::string("<missing>");
}

VideoMediaFacts facts(const char* url, int vc, int w, int h, int fps, int ac, int rate, int ch)
{
    VideoMediaFacts f;
    f.hasPlayer = true;
    f.url = QString::fromUtf8(url);
    f.videoCodec = vc;
    f.width = w;
    f.height = h;
    f.frameRate = fps;
    f.audioCodec = ac;
    f.sampleRate = rate;
    f.channels = ch;
    return f;
}

TEST(TileMediaInfo, FactsFillTheirFields)
{
    testApplication();
    struct Row
    {
        const char* name;
        VideoMediaFacts in;
        const char* want[7];    // in the order of kFields
    };
    const Row rows[] = {
        {"h264 and mu-law, login removed",
         facts("rtsp://admin:secret@127.0.0.1:8554/av", 1, 320, 240, 15, 2, 8000, 1),
         {"H264", "320 x 240", "15", "G711U", "8000 Hz", "Mono", "rtsp://127.0.0.1:8554/av"}},
        {"h265 and stereo AAC",
         facts("rtsp://127.0.0.1/live", 4, 1920, 1080, 25, 4, 16000, 2),
         {"H265", "1920 x 1080", "25", "AAC", "16000 Hz", "Stereo", "rtsp://127.0.0.1/live"}},
        {"no decoder and no audio yet",
         facts("rtsp://127.0.0.1/x", 3, 0, 0, 0, 0, 0, 0),
         {"MJPEG", "", "", "N/A", "", "", "rtsp://127.0.0.1/x"}},
        {"no player: every field unset", VideoMediaFacts(), {"", "", "", "", "", "", ""}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MediaInfo d;
        fillTileMediaInfo(&d, r.in);
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(r.want[i], text(&d, kFields[i])) << kFields[i];
    }
}

// The view runs modally with no parent; Close ends the run.
TEST(TileMediaInfo, OpensModallyWithoutParentAndCloses)
{
    testApplication();
    MediaInfo* seen = nullptr;
    bool parentless = false;
    std::string url;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<MediaInfo*>(QApplication::activeModalWidget());
        if (!d)
            return;
        poll.stop();
        seen = d;
        parentless = d->parentWidget() == nullptr;
        url = text(d, "editUrl");
        d->findChild<QPushButton*>("btnClose")->click();
    });
    poll.start();
    QTimer guard;
    guard.setSingleShot(true);
    // Only ends a run that the Close button did not: the test then fails on seen.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    guard.start(10000);
    openTileMediaInfo(facts("rtsp://u:p@127.0.0.1:8554/av", 1, 320, 240, 15, 2, 8000, 1));
    ASSERT_NE(seen, nullptr) << "the view did not run modally";
    EXPECT_TRUE(parentless);
    EXPECT_EQ("rtsp://127.0.0.1:8554/av", url);
}

} // namespace
