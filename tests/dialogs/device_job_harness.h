#pragma once
// What every test of a dialog that talks to a device asks of it, whatever the camera does:
// - DeviceCallGate / goesOnWhileHeld: the window never waits on the device. Its call is held
//   at a gate in the ONVIF transport that the case opens only after the window has shown it
//   went on; a window that waited on the call would hang at the gate, which opens itself after
//   kHeldCallLimitMs and fails the case. No clock decides anything;
// - jobsOf / waitIdle / waitBusy: the dialog's device jobs (DeviceJob.h);
// - closesAtOnce: the dialog closed while a job is out is gone at once and its worker with it;
// - expectSilentCameraNeverHoldsTheWindow: all of it against the canned device made silent
//   (CannedFault::Silence) at opening and at confirm.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include "DeviceJob.h"
#include "canned_device.h"
#include "net_cancel.h"
#include "onvif_api_ops.h"
#include "onvif_trans.h"

// A job against a camera that answers (or a time-out of the test's own choosing) ends well
// within this.
const int kJobWaitMs = 20000;
// How long a call waits at a closed gate before it opens itself: far beyond anything the case
// waits for, so only a window that waited on the held call (and so never let the case open
// the gate) gets there.
const int kHeldCallLimitMs = 20000;

// A gate in the ONVIF transport. While it is closed every device call of the process waits at
// it before it goes out, until the case opens it, the calling thread's job is called off
// (net_cancel.h: it then goes out and fails at once, as a called-off call does) or
// kHeldCallLimitMs have passed (gaveUp(); the gate then stays open). Open, calls pass. Either
// way the outcome of each call is kept. One gate at a time; it is open and the real transport
// back when it goes.
class DeviceCallGate
{
public:
    explicit DeviceCallGate(bool closed = false)
    {
        if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
            m_fds[0] = m_fds[1] = -1;
        if (!closed)
            open();
        current() = this;
        onvif_api_set_trans(&DeviceCallGate::trans);
    }
    ~DeviceCallGate()
    {
        open();
        onvif_api_set_trans(nullptr);
        // A call still at the gate has been let through; it reads no more of this.
        std::unique_lock<std::mutex> lock(m_mu);
        m_cv.wait(lock, [this] { return m_inside == 0; });
        current() = nullptr;
        lock.unlock();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    DeviceCallGate(const DeviceCallGate&) = delete;
    DeviceCallGate& operator=(const DeviceCallGate&) = delete;

    bool ready() const { return m_fds[0] >= 0; }
    // Calls from now on wait at the gate, or with op (ONVIF_OP_*) only calls of that operation,
    // others passing as through an open gate unseen; the counts start again.
    void close(int op = 0)
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_op = op;
        char c[8];
        while (read(m_fds[0], c, sizeof c) > 0) {
        }
        m_open = false;
        m_arrived = m_calledOff = m_cancelled = 0;
        m_lastCode = 0;
        m_gaveUp = false;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        openLocked();
    }
    // A call came to the gate since it was closed.
    bool waitArrived(int ms = kJobWaitMs)
    {
        std::unique_lock<std::mutex> lock(m_mu);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_arrived > 0; });
    }
    int heldNow()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_held;
    }
    // Calls that left the gate because their job was called off.
    int calledOff()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_calledOff;
    }
    // A call waited out kHeldCallLimitMs: nobody opened the gate, or called its job off, in time.
    bool gaveUp()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_gaveUp;
    }
    // The error (ONVIF_ERR_*) the last call that ended came back with; 0 for none yet.
    int lastCode()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_lastCode;
    }

    // Calls that came back called off (ONVIF_ERR_CANCELLED), at the gate or in their wait.
    int cancelledCalls()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_cancelled;
    }

private:
    static DeviceCallGate*& current()
    {
        static DeviceCallGate* gate = nullptr;
        return gate;
    }
    static int trans(HTTPREQ* req, int timeoutMs, int op, ONVIF_DEVICE* dev, void* pReq, void* pRes)
    {
        DeviceCallGate* g = current();
        if (!g)
            return http_onvif_trans(req, timeoutMs, op, dev, pReq, pRes);
        bool seen;
        {
            std::lock_guard<std::mutex> lock(g->m_mu);
            ++g->m_inside;
            seen = g->m_op == 0 || g->m_op == op;
            if (seen) {
                ++g->m_arrived;
                ++g->m_held;
                g->m_cv.notify_all();
            }
        }
        if (seen) {
            pollfd p = {g->m_fds[0], POLLIN, 0};
            const int r = net_poll(&p, 1, kHeldCallLimitMs);
            const bool calledOff = r < 0 && errno == ECANCELED;
            std::lock_guard<std::mutex> lock(g->m_mu);
            --g->m_held;
            if (calledOff)
                ++g->m_calledOff;
            if (r == 0) {
                g->m_gaveUp = true;
                g->openLocked();
            }
        }
        const int ret = http_onvif_trans(req, timeoutMs, op, dev, pReq, pRes);
        std::lock_guard<std::mutex> lock(g->m_mu);
        if (seen) {
            g->m_lastCode = ret ? 0 : dev->err.code;
            if (g->m_lastCode == ONVIF_ERR_CANCELLED)
                ++g->m_cancelled;
        }
        --g->m_inside;
        g->m_cv.notify_all();
        return ret;
    }
    void openLocked()
    {
        if (m_open)
            return;
        m_open = true;
        const char c = 1;
        (void)!write(m_fds[1], &c, 1);  // stays readable: every waiting call sees it
    }

    int m_op = 0;
    int m_fds[2] = {-1, -1};
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_inside = 0;
    int m_arrived = 0;
    int m_held = 0;
    int m_calledOff = 0;
    int m_lastCode = 0;
    int m_cancelled = 0;
    bool m_gaveUp = false;
};

// The GUI thread handles an event posted now: nothing holds it.
inline bool windowRuns(int ms = kJobWaitMs)
{
    auto handled = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(qApp, [handled] { *handled = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([handled] { return *handled; }, ms);
}

// After the action the case just did on the GUI thread: a device call came to the closed gate,
// and the window handled the next event while the call is still held there. An action that
// made the call on the GUI thread, or waited for it, returns only when the gate gave up. The
// case stops there (ASSERT_TRUE): what follows would wait on the call's outcome.
inline ::testing::AssertionResult goesOnWhileHeld(DeviceCallGate& gate)
{
    if (!gate.waitArrived())
        return ::testing::AssertionFailure() << "no device call came to the gate";
    // Said before the window handles what such a call left behind (a failure box would wait
    // for an operator).
    if (gate.gaveUp())
        return ::testing::AssertionFailure() << "the window waited on the held call until the gate opened itself";
    if (!windowRuns())
        return ::testing::AssertionFailure() << "the window did not handle the next event";
    if (gate.gaveUp())
        return ::testing::AssertionFailure() << "the window waited on the held call until the gate opened itself";
    if (gate.heldNow() == 0)
        return ::testing::AssertionFailure() << "the call left the gate before the window went on";
    return ::testing::AssertionSuccess();
}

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
// ended by the time close() returned, its call having been called off (at the gate or in its
// wait on the camera), not waited out.
inline ::testing::AssertionResult closesAtOnce(QDialog* dlg, DeviceCallGate& gate)
{
    dlg->close();
    if (dlg->isVisible())
        return ::testing::AssertionFailure() << "still shown after close()";
    if (DeviceJobRunner::liveWorkers() != 0)
        return ::testing::AssertionFailure() << DeviceJobRunner::liveWorkers() << " worker(s) still running";
    if (gate.gaveUp())
        return ::testing::AssertionFailure() << "close() waited on the held call until the gate opened itself";
    if (gate.lastCode() != ONVIF_ERR_CANCELLED)
        return ::testing::AssertionFailure() << "the call was not called off: it ended with " << gate.lastCode();
    return ::testing::AssertionSuccess();
}

// Opens the dialog (open() builds it; the harness shows it) against a camera that says nothing
// from the start; then, when confirm is given, against one that answers the opening and falls
// silent before confirm() makes a change and presses the dialog's button. Each time the window
// goes on while the dialog's call is held at the gate, the dialog shows it is busy, and, the
// call let through to the camera that keeps quiet, it closes at once with its worker.
inline void expectSilentCameraNeverHoldsTheWindow(CannedDevice& cam, const std::function<QDialog*()>& open,
                                                  const std::function<void(QDialog*)>& confirm)
{
    for (bool atOpening : {true, false}) {
        if (!atOpening && !confirm)
            break;
        SCOPED_TRACE(atOpening ? "silent at opening" : "silent at confirm");
        cam.fail(atOpening ? CannedFault::Silence : CannedFault::None);
        cam.clear_requests();
        DeviceCallGate gate(atOpening);
        ASSERT_TRUE(gate.ready());
        std::unique_ptr<QDialog> dlg(open());
        dlg->show();
        if (atOpening) {
            ASSERT_TRUE(goesOnWhileHeld(gate)) << "opening held the window";
        } else {
            QCoreApplication::processEvents();
            ASSERT_TRUE(waitIdle(dlg.get()));
            cam.fail(CannedFault::Silence);
            cam.clear_requests();
            gate.close();
            confirm(dlg.get());
            ASSERT_TRUE(goesOnWhileHeld(gate)) << "confirming held the window";
        }
        ASSERT_TRUE(waitBusy(dlg.get()));
        EXPECT_EQ(dlg->cursor().shape(), Qt::BusyCursor);
        // Let through, the call reaches the camera, which keeps quiet; the window goes on.
        gate.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cam.requests().empty(); }, kJobWaitMs));
        EXPECT_TRUE(windowRuns());
        EXPECT_TRUE(closesAtOnce(dlg.get(), gate));
        dlg.reset();
        cam.fail(CannedFault::None);
    }
}
