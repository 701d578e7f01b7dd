#pragma once
// A device job: the one way a dialog or a launcher talks to a device without holding the
// window. A slow, silent or refusing camera then costs the operator nothing but a busy form.
//
//   m_jobs = new DeviceJobRunner(this, device);                 // a child of the dialog
//   m_jobs->setBusyView(ui->labelBusy, {ui->tabWidget, ui->btnConfirm});
//   auto got = std::make_shared<tds_GetHostname_RES>();
//   if (m_jobs->start(tr("Reading the host name..."),
//                     [got](ONVIF_DEVICE* dev) { return onvif_tds_GetHostname(dev, nullptr, got.get()); },
//                     [this, got](const DeviceJobResult& r) { ...fill the form, or say r.errText... })
//       == DeviceJobStart::Busy)
//       m_jobs->tellBusy();
//
// The work runs on a thread the runner owns, on a copy of what a call needs of the device
// (address, credentials, clock, capabilities, TLS trust) taken under the device lock when the
// job starts; it touches nothing else but what it captured by value. Back on the GUI thread,
// the outcome of its last call and the TLS trust it learnt go into the device record under
// the lock (while the record check, if any, says it is still that device's), the busy view
// is lifted, then done runs. Closing the dialog (QDialog::finished),
// destroying the runner or cancelAll() at shutdown calls the job off: its network wait ends at
// once (net_cancel.h), done does not run, and the thread is joined before the call returns.
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "onvif_device.h"

class QLabel;
class QWidget;

// What a call needs of a device, copied out of the record under its lock: address,
// credentials, clock, capabilities, TLS trust and the call that hangs (onvif_copy_for_calls);
// none of the lists other threads replace.
void deviceJobCopyIn(ONVIF_DEVICE* out, ONVIF_DEVICE* from);
// What a call learnt that the record keeps: the outcome and the TLS trust seen.
void deviceJobCopyBack(ONVIF_DEVICE* to, const ONVIF_DEVICE* from);
// The text of the last outcome on a job's copy, for the form.
QString deviceJobErrText(ONVIF_DEVICE* dev);

// What start did; the outcome must be looked at (unused results do not compile).
enum class [[nodiscard]] DeviceJobStart {
    Started,    // the job runs; done runs after it unless it is called off
    Busy,       // another job of the runner runs: nothing started and done does not run
    NoThread,   // no thread could be started: done has already heard it as a failure
};

struct DeviceJobResult
{
    int ok = 0;                         // what the work returned
    int errCode = 0;                    // ONVIF_ERR_* of its last call
    QString errText;                    // onvif_GetErrString of its last call
};

class DeviceJobRunner : public QObject
{
    Q_OBJECT

public:
    // Runs on the worker with the job's copy of the device; its return value is the result's ok.
    using Work = std::function<int(ONVIF_DEVICE* dev)>;
    // Runs on the GUI thread after the work, unless the job was called off; never for a job
    // start refused as Busy.
    using Done = std::function<void(const DeviceJobResult& result)>;

    // owner: the dialog (or window) whose jobs these are; when it is a QDialog its finished()
    // calls the running job off. device: the record jobs copy from and report to.
    DeviceJobRunner(QWidget* owner, ONVIF_DEVICE* device);
    ~DeviceJobRunner() override;

    // Shows busy while a job runs: label gets the job's text, each of lock is disabled (and
    // given back its own state after), the owner shows a busy cursor.
    void setBusyView(QLabel* label, std::initializer_list<QWidget*> lock);
    // Whether the record is still the one the job was for when its result comes back (the
    // main window's jobs outlive a delete of the device); no check: always.
    void setRecordCheck(std::function<bool()> alive) { m_alive = std::move(alive); }

    // Starts a job; see DeviceJobStart. With no device record nothing starts either (Busy), but
    // for a job of none (runOnce).
    [[nodiscard]] DeviceJobStart start(const QString& busyText, Work work, Done done);
    bool isBusy() const;
    // Tells the operator that an action was not started because the last job still runs.
    void tellBusy();
    // Calls the running job off and joins its thread; at once, whatever the device does.
    void cancel();

    // One job on a runner of its own, a child of owner that goes when the job has ended (or
    // with owner, which calls the job off). For actions of a window, not of a dialog. With no
    // device it is a job of none (reading a file, say): nothing is copied in or back, and the
    // work gets an empty record.
    static DeviceJobRunner* runOnce(QWidget* owner, ONVIF_DEVICE* device, std::function<bool()> alive, Work work,
                                    Done done);

    // Every runner of the process, at shutdown before the pools go: no worker outlives it.
    static void cancelAll();
    // Worker threads that have not ended yet, in the whole process.
    static int liveWorkers();

signals:
    void busyChanged(bool busy);

private:
    struct Job;
    void finish(const std::shared_ptr<Job>& job);
    void showBusy(const QString& text);
    void hideBusy();

    QPointer<QWidget> m_owner;
    ONVIF_DEVICE* m_device;
    std::shared_ptr<Job> m_job;
    QPointer<QLabel> m_busyLabel;
    std::vector<QPointer<QWidget>> m_lock;
    std::vector<bool> m_lockWasEnabled;
    bool m_busyCursor = false;
    std::function<bool()> m_alive;
    bool m_noDevice = false;            // a job of no device (runOnce without one)
};
