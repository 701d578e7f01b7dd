#pragma once
// Creates a recording (empty token) or changes the configuration of one. The retention time
// takes any number of hours, and a Modify whose retention was left alone sends what the device
// holds (nothing when it named none). Accepts only when the device took the change; the call
// is a device job, so a silent recorder leaves a busy form that Cancel closes at once.
#include "DialogTitleBar.h"
#include "RecordingControl.h"

namespace Ui {
class AddRecording;
}

struct ONVIF_DEVICE_EX;
class DeviceJobRunner;

class AddRecording : public DialogTitleBar
{
    Q_OBJECT

public:
    AddRecording(ONVIF_DEVICE_EX* device, const RecordingConfig* config, QWidget* parent = nullptr,
                 Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddRecording() override;

public slots:
    void slotAdd();

private:
    void initDialog();
    void connectSignalSlots();

    Ui::AddRecording* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    RecordingConfig m_config;
    bool m_retentionEdited = false;
    DeviceJobRunner* m_jobs = nullptr;
};
