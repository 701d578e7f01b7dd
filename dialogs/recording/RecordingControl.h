#pragma once
// The recordings, their tracks and the recording jobs of one recorder, each in its own table
// with its own buttons. Adding and changing go through the editor dialogs, which send their
// one operation themselves; deleting, starting and stopping call the device from here. Every
// request is a device job: the window never waits for the recorder, the form shows it is busy
// and closing leaves at once. A failed refresh keeps what the table showed and says why, so a
// recorder that did not answer never looks like an empty one.
#include <functional>

#include <QString>
#include <QVector>

#include "DialogTitleBar.h"
#include "RecorderCalls.h"

namespace RecorderCalls {
struct RecordingsRead;
struct JobsRead;
}

namespace Ui {
class RecordingControl;
}

struct ONVIF_DEVICE;
struct ONVIF_DEVICE_EX;
class DeviceJobRunner;
class QTableWidget;
class QTableWidgetItem;

// What the recording control hands its editors; an empty first token means "create".
struct TrackRecord
{
    QString recordingToken;
    QString trackToken;
    QString trackType;
    QString description;
};

struct RecordingConfig
{
    QString recordingToken;
    QString sourceId;
    QString name;
    QString location;
    QString description;
    QString address;
    QString content;
    QString retentionTime;      // "H:mm:ss", hours not reduced to days
    int retentionSeconds = -1;  // what the device holds; -1 when it named none
};

struct RecordingJobConfig
{
    QString jobToken;
    QString recordingToken;
    QString mode;
    int priority = 0;
    QString sourceToken;
    QString sourceType;
    // The job as the device holds it, so a change of one field keeps every other one.
    bool hasWhole = false;
    RecorderCalls::JobConfig whole;
};

class RecordingControl : public DialogTitleBar
{
    Q_OBJECT

public:
    RecordingControl(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~RecordingControl() override;

    // Runs an editor dialog; tests put their own runner in (null: exec()).
    typedef int (*ExecFn)(QDialog* dlg);
    static void setExec(ExecFn fn);

    // A request is out to the recorder.
    bool isBusy() const;

public slots:
    void slotAddTrack();
    void slotModifyTrack();
    void slotDeleteTrack();
    void slotRefreshTrack();
    void slotAddRecording();
    void slotModifyRecording();
    void slotDeleteRecording();
    void slotRefreshRecording();
    void slotRefreshRecordingJob();
    void slotAddRecordingJob();
    void slotModifyRecordingJob();
    void slotDeleteRecordingJob();
    void slotStartRecordingJob();
    void slotStopRecordingJob();
    void slotRecordingChanged(QTableWidgetItem* current, QTableWidgetItem* previous);

private:
    struct Run;
    // A change on the worker: true when the recorder took it.
    using RecorderStep = std::function<bool(ONVIF_DEVICE* dev)>;
    // Sends step (none: nothing), then reads again what it touched: the recordings, the jobs,
    // the tracks of one recording. A refused step shows failure (its last %n the reason) and
    // reads nothing.
    void run(const QString& busyText, RecorderStep step, const QString& failure, bool recordings, bool jobs,
             const QString& tracksOf = QString());
    void showRecordings(const RecorderCalls::RecordingsRead& r);
    void showJobs(const RecorderCalls::JobsRead& r);
    void showTracks(const QString& recordingToken, bool ok, const RecorderCalls::RecordingInfo& info,
                    const QString& why);
    void initDialog();
    void initTableHeaders();
    void connectSignalSlots();
    void addRecordingRow(const RecorderCalls::Recording& item, bool infoOk, const RecorderCalls::RecordingInfo& info);
    void addRecordingJobRow(const RecorderCalls::Job& item, bool stateOk, const QString& state);
    void loadTracks(const QString& recordingToken);
    void addTrackRow(const RecorderCalls::TrackInfo& track);
    void setJobMode(const char* mode, const QString& what);
    bool confirmDelete(const QString& question);
    void reportFailure(const QString& text);
    QString currentText(QTableWidget* table, int column) const;

    Ui::RecordingControl* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_runner = nullptr;
    // The recordings and jobs behind the rows, in row order, as the last refresh read them.
    QVector<RecorderCalls::Recording> m_recordings;
    QVector<RecorderCalls::Job> m_jobs;
};
