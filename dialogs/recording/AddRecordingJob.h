#pragma once
// Creates a recording job (empty job token) or changes one: the recording it records into, its
// mode, its priority and its source (a media profile or a receiver of the device). A Modify
// starts from the job as the device holds it: what the form cannot show (a priority outside
// 0 to 100, sources after the first, the first source's tracks) is kept unless the operator
// changes that field, and the form says so. Accepts only when the device took the change.
// Every call is a device job: the choices fill when the recorder answers, a failed read is
// said in the form and leaves Add off, and a silent recorder leaves a busy form that Cancel
// closes at once.
#include "DialogTitleBar.h"
#include "RecordingControl.h"

namespace Ui {
class AddRecordingJob;
}

struct ONVIF_DEVICE_EX;
class DeviceJobRunner;
class QComboBox;

class AddRecordingJob : public DialogTitleBar
{
    Q_OBJECT

public:
    AddRecordingJob(ONVIF_DEVICE_EX* device, const RecordingJobConfig* config, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());
    ~AddRecordingJob() override;

    // Makes the first item whose text is text current; the current item stays when none is.
    static void selectComboText(QComboBox* box, const QString& text);

public slots:
    void slotAdd();
    void slotSourceTypeChanged(int index);

private:
    void initDialog();
    void connectSignalSlots();
    // Reads the recordings (at opening) and the source tokens of sourceType, as one job.
    void loadChoices(bool recordings, int sourceType);
    void showKept();
    // Add is on only while both lists are the device's.
    void updateAdd();

    Ui::AddRecordingJob* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    RecordingJobConfig m_config;
    DeviceJobRunner* m_jobs = nullptr;
    bool m_recordingsRead = false;
    bool m_tokensRead = false;
};
