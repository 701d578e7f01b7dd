#pragma once
// The video poll's three values: how many tiles a cycle fills, how long a cycle lasts and
// whether the poll starts with the program. Confirmed, they are stored at once and the caller
// takes the dialog's copy; Cancel stores nothing.
#include "DialogTitleBar.h"

namespace Ui {
class VideoPollSetting;
}

#define POLL_INTERVAL_MIN_S 10
#define POLL_INTERVAL_MAX_S 10000

struct VideoPollConfig
{
    int numOfPollWindows = 4;
    int pollInterval = 60;      // seconds
    int autoStartPoll = 0;
};

class VideoPollSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    VideoPollSetting(const VideoPollConfig& config, QWidget* parent = nullptr,
                     Qt::WindowFlags flags = Qt::WindowFlags());
    ~VideoPollSetting() override;

    const VideoPollConfig& config() const { return m_config; }

public slots:
    void slotConfirm();

private:
    VideoPollConfig m_config;
    Ui::VideoPollSetting* ui;
};
