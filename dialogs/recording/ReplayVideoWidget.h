#pragma once
// The tile of the recording playback dialog. It plays through the tile's own replay path (stream
// kind 1: ONVIF replay with rate control and a clock range); being a class of its own keeps it
// apart from the tiles of the live wall for anything that looks tiles up by type.
#include "VideoWidget.h"

class ReplayVideoWidget : public VideoWidget
{
    Q_OBJECT

public:
    explicit ReplayVideoWidget(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~ReplayVideoWidget() override;
};
