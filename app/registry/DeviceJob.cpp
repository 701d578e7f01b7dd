#include "DeviceJob.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include <QDialog>
#include <QLabel>
#include <QSet>
#include <QWidget>

#include "net_cancel.h"
#include "onvif_answers.h"
#include "onvif_api.h"
#include "onvif_trans.h"
#include "PlainText.h"
#include "plat_secret.h"
#include "sys_log.h"

namespace {

std::atomic<int> s_liveWorkers{0};
// Held while a worker posts its result and taken by the GUI thread before it reads the post:
// Qt's own queue is not seen by ThreadSanitizer when Qt is not instrumented, this lock is.
std::mutex s_postMu;
// Runners live and die on the GUI thread only.
QSet<DeviceJobRunner*> s_runners;

} // namespace

void deviceJobCopyIn(ONVIF_DEVICE* out, ONVIF_DEVICE* from)
{
    onvif_copy_for_calls(out, from);
}

void deviceJobCopyBack(ONVIF_DEVICE* to, const ONVIF_DEVICE* from)
{
    onvif_device_lock(to);
    to->err = from->err;
    to->tls = from->tls;
    memcpy(to->tls_host, from->tls_host, sizeof(to->tls_host));
    to->tls_port = from->tls_port;
    // Whether the camera answered counts wherever the call was made; the status pass shows it.
    onvif_merge_answers(to, from);
    onvif_device_unlock(to);
}

QString deviceJobErrText(ONVIF_DEVICE* dev)
{
    return QString::fromUtf8(onvif_GetErrString(dev));
}

struct DeviceJobRunner::Job
{
    Job() : dev() {}
    ~Job()
    {
        plat_secret_wipe(dev.password, sizeof(dev.password));
        net_cancel_free(token);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    ONVIF_DEVICE dev;                   // the copy the work talks through; no lists
    Work work;
    Done done;
    NET_CANCEL* token = nullptr;
    std::thread thread;
    DeviceJobResult result;
};

DeviceJobRunner::DeviceJobRunner(QWidget* owner, ONVIF_DEVICE* device)
    : QObject(owner), m_owner(owner), m_device(device)
{
    s_runners.insert(this);
    if (auto* dlg = qobject_cast<QDialog*>(owner))
        connect(dlg, &QDialog::finished, this, &DeviceJobRunner::cancel);
}

DeviceJobRunner::~DeviceJobRunner()
{
    // Joined before QObject's destructor drops a result still posted to this runner. The owner
    // is usually being destroyed around us (we are its child): its own part is gone, so it is
    // neither told nor touched.
    blockSignals(true);
    m_busyLabel.clear();
    m_lock.clear();
    m_owner.clear();
    cancel();
    s_runners.remove(this);
}

void DeviceJobRunner::setBusyView(QLabel* label, std::initializer_list<QWidget*> lock)
{
    m_busyLabel = label;
    m_busyCursor = true;
    m_lock.clear();
    for (QWidget* w : lock)
        m_lock.emplace_back(w);
}

bool DeviceJobRunner::isBusy() const
{
    return m_job != nullptr;
}

DeviceJobStart DeviceJobRunner::start(const QString& busyText, Work work, Done done)
{
    if (m_job || (!m_device && !m_noDevice))
        return DeviceJobStart::Busy;
    auto job = std::make_shared<Job>();
    if (m_device)
        deviceJobCopyIn(&job->dev, m_device);
    job->work = std::move(work);
    job->done = std::move(done);
    // Without a token the job still runs; only calling it off waits for its time-out.
    job->token = net_cancel_new();

    m_job = job;
    showBusy(busyText);
    s_liveWorkers++;
    try {
        job->thread = std::thread([this, job] {
            net_cancel_bind(job->token);
            job->result.ok = job->work ? job->work(&job->dev) : 0;
            job->result.errCode = job->dev.err.code;
            job->result.errText = deviceJobErrText(&job->dev);
            net_cancel_bind(nullptr);
            // The runner outlives this thread: its destructor joins it first. A result for a
            // job called off meanwhile is recognised and dropped by finish.
            std::lock_guard<std::mutex> posting(s_postMu);
            QMetaObject::invokeMethod(
                this,
                [this, job] {
                    { std::lock_guard<std::mutex> posted(s_postMu); }
                    finish(job);
                },
                Qt::QueuedConnection);
            s_liveWorkers--;
        });
    } catch (const std::system_error&) {
        s_liveWorkers--;
        log_print_lv(LOG_LV_ERROR, "%s, cannot start a worker thread\r\n", "DeviceJobRunner::start");
        m_job.reset();
        hideBusy();
        DeviceJobResult failed;
        failed.errText = tr("Cannot start a worker thread");
        if (job->done)
            job->done(failed);
        return DeviceJobStart::NoThread;
    }
    emit busyChanged(true);
    return DeviceJobStart::Started;
}

void DeviceJobRunner::tellBusy()
{
    QWidget* parent = m_owner ? m_owner.data() : nullptr;
    appInformation(parent, tr("Tips"),
                   tr("The device is still answering the last request. Try again when it has."));
}

void DeviceJobRunner::finish(const std::shared_ptr<Job>& job)
{
    if (job != m_job)
        return;                         // called off: its thread is joined already
    if (job->thread.joinable())
        job->thread.join();             // it has posted this; it is ending
    m_job.reset();
    if (m_device && (!m_alive || m_alive()))
        deviceJobCopyBack(m_device, &job->dev);
    hideBusy();
    emit busyChanged(false);
    if (job->done)
        job->done(job->result);
}

void DeviceJobRunner::cancel()
{
    if (!m_job)
        return;
    std::shared_ptr<Job> job = std::move(m_job);
    m_job.reset();
    net_cancel_fire(job->token);
    if (job->thread.joinable())
        job->thread.join();
    hideBusy();
    emit busyChanged(false);
}

DeviceJobRunner* DeviceJobRunner::runOnce(QWidget* owner, ONVIF_DEVICE* device, std::function<bool()> alive, Work work,
                                          Done done)
{
    auto* r = new DeviceJobRunner(owner, device);
    r->m_noDevice = device == nullptr;
    r->setRecordCheck(std::move(alive));
    // Deleted later: done runs inside the runner's own finish.
    // A new runner runs nothing yet: it is never Busy, and a thread that cannot start has
    // been told to done, which deletes the runner.
    const DeviceJobStart started = r->start(QString(), std::move(work), [r, done](const DeviceJobResult& res) {
        if (done)
            done(res);
        r->deleteLater();
    });
    if (started == DeviceJobStart::Busy)
        r->deleteLater();
    return r;
}

void DeviceJobRunner::cancelAll()
{
    const QList<DeviceJobRunner*> all = s_runners.values();
    for (DeviceJobRunner* r : all)
        r->cancel();
}

int DeviceJobRunner::liveWorkers()
{
    return s_liveWorkers.load();
}

void DeviceJobRunner::showBusy(const QString& text)
{
    if (m_busyLabel)
        appSetPlainText(m_busyLabel, text);
    m_lockWasEnabled.clear();
    for (const QPointer<QWidget>& w : m_lock) {
        // The widget's own state, not the one it inherits: given back as it was.
        m_lockWasEnabled.push_back(w && !w->testAttribute(Qt::WA_ForceDisabled));
        if (w)
            w->setEnabled(false);
    }
    if (m_owner && m_busyCursor)
        m_owner->setCursor(Qt::BusyCursor);
}

void DeviceJobRunner::hideBusy()
{
    if (m_busyLabel)
        m_busyLabel->clear();
    for (size_t i = 0; i < m_lock.size() && i < m_lockWasEnabled.size(); i++)
        if (m_lock[i])
            m_lock[i]->setEnabled(m_lockWasEnabled[i]);
    m_lockWasEnabled.clear();
    if (m_owner && m_busyCursor)
        m_owner->unsetCursor();
}
