#pragma once
// What every test of a dialog that talks to a device asks of it, whatever the camera does:
// - LagProbe: a timer on the GUI thread; the window is responsive while no tick comes more
//   than kMaxLateMs after it was due (a handler that held the thread shows as a late tick);
// - jobsOf / waitIdle / waitBusy: the dialog's device jobs (DeviceJob.h);
// - closesAtOnce: the dialog closed while a job is out is gone at once and its worker with it.
// The camera is made silent with CannedDevice::fail(CannedFault::Silence).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "DeviceJob.h"

// The longest an event may wait for the GUI thread.
const int kMaxLateMs = 100;
// A job against a camera that answers (or a time-out of the test's own choosing) ends well
// within this.
const int kJobWaitMs = 20000;

class LagProbe
{
public:
    explicit LagProbe(int intervalMs = 10) : m_interval(intervalMs)
    {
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
        m_last = m_clock.elapsed();
        m_worst = 0;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 late = now - m_last - m_interval;
        if (late > m_worst)
            m_worst = late;
        m_last = now;
    }

    int m_interval;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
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

// Closes the dialog as its close button does; true when it was hidden and every worker had
// ended by the time close() returned, and the GUI thread was not held meanwhile.
inline ::testing::AssertionResult closesAtOnce(QDialog* dlg, LagProbe& probe)
{
    QElapsedTimer t;
    t.start();
    dlg->close();
    const qint64 took = t.elapsed();
    if (dlg->isVisible())
        return ::testing::AssertionFailure() << "still shown after close()";
    if (DeviceJobRunner::liveWorkers() != 0)
        return ::testing::AssertionFailure() << DeviceJobRunner::liveWorkers() << " worker(s) still running";
    if (took > kMaxLateMs)
        return ::testing::AssertionFailure() << "close() took " << took << " ms";
    const qint64 late = probe.worstLateMs();
    if (late > kMaxLateMs)
        return ::testing::AssertionFailure() << "a tick came " << late << " ms late";
    return ::testing::AssertionSuccess();
}
