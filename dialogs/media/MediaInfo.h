#pragma once
// What a playing tile receives: stream address, video codec, size and rate, audio codec,
// sample rate and channels. Read-only; sends nothing to the device.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class MediaInfo;
}

class MediaInfo : public DialogTitleBar
{
    Q_OBJECT

public:
    explicit MediaInfo(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MediaInfo() override;

    // The address is shown without any user name or password it carries.
    void setUrl(const QString& url);
    // Codec ids are the application's (video 0 none, 1 H.264, 2 MPEG-4, 3 MJPEG, 4 H.265).
    void setVideoInfo(int codec, int width, int height, int frameRate);
    // Audio ids: 0 none, 1 G.711 A-law, 2 G.711 mu-law, 3 G.726, 4 AAC, 5 G.722, 6 Opus.
    void setAudioInfo(int codec, int sampleRate, int channels);

public slots:
    void slotClose();

private:
    Ui::MediaInfo* ui = nullptr;
};
