#pragma once
// Adds a track to a recording (empty track token) or changes one: its type and description.
// A track of the "Extended" type keeps that type unless the operator picks another. Accepts
// only when the device took the change; the call is a device job, so a silent recorder leaves
// a busy form that Cancel closes at once.
#include "DialogTitleBar.h"
#include "RecordingControl.h"

namespace Ui {
class AddTrack;
}

struct ONVIF_DEVICE_EX;
class DeviceJobRunner;

class AddTrack : public DialogTitleBar
{
    Q_OBJECT

public:
    AddTrack(ONVIF_DEVICE_EX* device, const TrackRecord* record, QWidget* parent = nullptr,
             Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddTrack() override;

public slots:
    void slotAdd();

private:
    void initDialog();
    void connectSignalSlots();

    Ui::AddTrack* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    TrackRecord m_record;
    DeviceJobRunner* m_jobs = nullptr;
};
