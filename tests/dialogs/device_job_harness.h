#pragma once
// What every test of a dialog that talks to a device asks of it, whatever the camera does:
// - LagProbe: a timer on the GUI thread; the window is responsive while no tick comes more
//   than kMaxLateMs after it was due (a handler that held the thread shows as a late tick).
//   Time the thread spent ready but waiting for a core is not the dialog's doing and is not
//   counted: a loaded machine starves every thread alike, a held thread is not waiting for one.
//   Nor is the address sanitizer's deferred freeing: a probe starts with it settled;
// - jobsOf / waitIdle / waitBusy: the dialog's device jobs (DeviceJob.h);
// - closesAtOnce: the dialog closed while a job is out is gone at once and its worker with it;
// - expectSilentCameraNeverHoldsTheWindow: all of it against the canned device made silent
//   (CannedDevice::fail(CannedFault::Silence)) at opening and at confirm.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "DeviceJob.h"
#include "canned_device.h"

// The longest an event may wait for the GUI thread. A handler that waited on a silent camera
// would be late by the camera's time-out, 2 s or more in these tests; a loaded two-core machine
// under the sanitizers is late by up to a few hundred ms without any such wait.
const int kMaxLateMs = 500;
// A job against a camera that answers (or a time-out of the test's own choosing) ends well
// within this.
const int kJobWaitMs = 20000;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" void __sanitizer_purge_allocator(void);
#endif

// Under the address sanitizer a freed block waits in a quarantine, and whichever thread's free()
// overflows it recycles a tenth of it then and there: some 25 MB of small blocks scattered over
// the heap, a quarter to half a second on a core inside an unrelated free() of the GUI thread.
// A build without the sanitizer has no such cost. Recycling the whole quarantine before a window
// opens leaves the window only its own frees, far too few to overflow it again.
inline void settleSanitizerFrees()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
}

// The calling thread's time on a core and time ready but waiting for one, in ms, from the
// kernel's scheduler statistics; both 0 where the kernel does not keep them.
struct ThreadCpuMs
{
    qint64 onCore = 0;
    qint64 waiting = 0;
};
inline ThreadCpuMs threadCpuMs()
{
    std::ifstream f("/proc/self/task/" + std::to_string((long)syscall(SYS_gettid)) + "/schedstat");
    unsigned long long onCore = 0, waiting = 0;
    if (!(f >> onCore >> waiting))
        return {};
    return {(qint64)(onCore / 1000000ULL), (qint64)(waiting / 1000000ULL)};
}
inline qint64 threadRunQueueMs() { return threadCpuMs().waiting; }

class LagProbe
{
public:
    explicit LagProbe(int intervalMs = 10) : m_interval(intervalMs)
    {
        settleSanitizerFrees();
        m_lastCpu = threadCpuMs();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The worst lateness seen so far, including the time since the last tick.
    qint64 worstLateMs()
    {
        tick();
        return m_worst;
    }
    void reset()
    {
        settleSanitizerFrees();
        m_last = m_clock.elapsed();
        m_lastCpu = threadCpuMs();
        m_worst = 0;
        m_worstOnCore = 0;
        m_starved = 0;
    }
    // The most a tick was held back by waiting for a core, not counted in worstLateMs().
    qint64 starvedMs() const { return m_starved; }
    // Of the worst late tick's wait, the time the GUI thread spent on a core: the rest it slept
    // (a join, a lock, a blocking call).
    qint64 worstOnCoreMs() const { return m_worstOnCore; }
    std::string detail() const
    {
        return "(the worst tick's wait: " + std::to_string(m_worstOnCore) + " ms of it on a core; up to " +
               std::to_string(m_starved) + " ms waiting for a core not counted) ";
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const ThreadCpuMs cpu = threadCpuMs();
        const qint64 starved = cpu.waiting - m_lastCpu.waiting;
        const qint64 late = now - m_last - m_interval - starved;
        if (late > m_worst) {
            m_worst = late;
            m_worstOnCore = cpu.onCore - m_lastCpu.onCore;
        }
        if (starved > m_starved)
            m_starved = starved;
        m_last = now;
        m_lastCpu = cpu;
    }

    int m_interval;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    ThreadCpuMs m_lastCpu;
    qint64 m_worst = 0;
    qint64 m_worstOnCore = 0;
    qint64 m_starved = 0;
};

// The dialog's job runner; null when it has none (a dialog that still calls on this thread).
inline DeviceJobRunner* jobsOf(QWidget* dlg)
{
    return dlg->findChild<DeviceJobRunner*>();
}

inline bool waitBusy(QWidget* dlg, int ms = kJobWaitMs)
{
    return QTest::qWaitFor([dlg] { DeviceJobRunner* j = jobsOf(dlg); return j && j->isBusy(); }, ms);
}

// The dialog's jobs have all ended (and their results shown).
inline bool waitIdle(QWidget* dlg, int ms = kJobWaitMs)
{
    return QTest::qWaitFor([dlg] { DeviceJobRunner* j = jobsOf(dlg); return j && !j->isBusy(); }, ms);
}

// Every device job of w (a window's actions run on runners of their own) has ended and its
// result has been shown.
inline bool waitJobsOf(QWidget* w, int ms = kJobWaitMs)
{
    return QTest::qWaitFor(
        [w] {
            for (DeviceJobRunner* r : w->findChildren<DeviceJobRunner*>())
                if (r->isBusy())
                    return false;
            return true;
        },
        ms);
}

// Closes the dialog as its close button does; true when it was hidden and every worker had
// ended by the time close() returned, and the GUI thread was not held meanwhile.
inline ::testing::AssertionResult closesAtOnce(QDialog* dlg, LagProbe& probe)
{
    QElapsedTimer t;
    t.start();
    const qint64 queuedBefore = threadRunQueueMs();
    dlg->close();
    const qint64 took = t.elapsed() - (threadRunQueueMs() - queuedBefore);
    if (dlg->isVisible())
        return ::testing::AssertionFailure() << "still shown after close()";
    if (DeviceJobRunner::liveWorkers() != 0)
        return ::testing::AssertionFailure() << DeviceJobRunner::liveWorkers() << " worker(s) still running";
    if (took > kMaxLateMs)
        return ::testing::AssertionFailure() << "close() took " << took << " ms";
    const qint64 late = probe.worstLateMs();
    if (late > kMaxLateMs)
        return ::testing::AssertionFailure() << "a tick came " << late << " ms late " << probe.detail();
    return ::testing::AssertionSuccess();
}

// Opens the dialog (open() builds it; the harness shows it) against a camera that says nothing
// from the start; then, when confirm is given, against one that answers the opening and falls
// silent before confirm() makes a change and presses the dialog's button. Each time the window
// is never held, the dialog shows it is busy, and it closes at once with its worker.
// Building a form is the GUI thread's own work, whatever the camera does: the opening is
// measured against the same dialog opened on a camera that answers, in the same run.
inline void expectSilentCameraNeverHoldsTheWindow(CannedDevice& cam, const std::function<QDialog*()>& open,
                                                  const std::function<void(QDialog*)>& confirm)
{
    qint64 building = 0;
    {
        cam.fail(CannedFault::None);
        LagProbe probe;
        std::unique_ptr<QDialog> dlg(open());
        dlg->show();
        QCoreApplication::processEvents();     // its first layout and paint
        building = probe.worstLateMs();
        ASSERT_TRUE(waitIdle(dlg.get()));
    }
    for (bool atOpening : {true, false}) {
        if (!atOpening && !confirm)
            break;
        SCOPED_TRACE(atOpening ? "silent at opening" : "silent at confirm");
        cam.fail(atOpening ? CannedFault::Silence : CannedFault::None);
        cam.clear_requests();
        LagProbe probe;
        std::unique_ptr<QDialog> dlg(open());
        dlg->show();
        QCoreApplication::processEvents();
        EXPECT_LE(probe.worstLateMs(), building + kMaxLateMs) << probe.detail() << "opening held the window";
        probe.reset();
        if (!atOpening) {
            ASSERT_TRUE(waitIdle(dlg.get()));
            cam.fail(CannedFault::Silence);
            cam.clear_requests();
            probe.reset();
            confirm(dlg.get());
            EXPECT_LE(probe.worstLateMs(), kMaxLateMs) << probe.detail() << "confirming held the window";
        }
        ASSERT_TRUE(waitBusy(dlg.get()));
        EXPECT_EQ(dlg->cursor().shape(), Qt::BusyCursor);
        // The camera has the request and keeps quiet; the window goes on meanwhile.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cam.requests().empty(); }, kJobWaitMs));
        QTest::qWait(kMaxLateMs);
        EXPECT_LE(probe.worstLateMs(), kMaxLateMs) << probe.detail();
        EXPECT_TRUE(closesAtOnce(dlg.get(), probe));
        dlg.reset();
        cam.fail(CannedFault::None);
    }
}
