// The device job against the canned camera and lighttpd: the work runs on another thread on a
// copy of the device, its outcome and the TLS trust it learnt reach the record, the result
// comes back on the GUI thread, the form is locked meanwhile and given back as it was, and a
// camera that says nothing costs the window nothing: closing the dialog, dropping the runner
// or shutting the main window down calls the job off at once and joins its worker.
// Run through scripts/netns.sh.
#include "DeviceJob.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QThread>

#include <memory>
#include <thread>

#include "../dialogs/device_job_harness.h"
#include "../onvif/canned_fixture.h"
#include "DeviceWorkers.h"
#include "client_test_support.h"
#include "dns_zone.h"
#include "missing_peer.h"
#include "onvif_api_ops.h"
#include "onvif_tds_types.h"
#include "onvif_trans.h"
#include "tls_pin.h"

namespace device_job_test {

class DeviceJobTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        ASSERT_TRUE(cam.start());
        rec = cannedCameraRecord(cam.port(), nullptr, 3000);
    }
    void TearDown() override
    {
        cam.stop();
        leaveClientSandbox();
    }

    // One GetHostname as a job of runner; done's result, or ok -1 when done never ran.
    DeviceJobResult runHostname(DeviceJobRunner& runner, std::thread::id* ranOn = nullptr)
    {
        DeviceJobResult got;
        got.ok = -1;
        bool ended = false;
        EXPECT_EQ(DeviceJobStart::Started, runner.start(
            QStringLiteral("Reading"),
            [ranOn](ONVIF_DEVICE* dev) {
                if (ranOn)
                    *ranOn = std::this_thread::get_id();
                tds_GetHostname_RES res = {};
                return onvif_tds_GetHostname(dev, nullptr, &res);
            },
            [&](const DeviceJobResult& r) {
                EXPECT_EQ(QThread::currentThread(), qApp->thread());
                got = r;
                ended = true;
            }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, kJobWaitMs));
        return got;
    }

    CannedDevice cam;
    ONVIF_DEVICE_EX rec;
};

TEST_F(DeviceJobTest, TheOutcomeReachesTheRecordAndTheResultTheGuiThread)
{
    // Only the record's login is let in: the job's copy has to carry it.
    cam.set_digest_user("admin", "secret");
    cam.set_strict(CannedStrict::Credentials);
    QDialog dlg;
    DeviceJobRunner runner(&dlg, &rec);
    std::thread::id ranOn;
    DeviceJobResult r = runHostname(runner, &ranOn);
    EXPECT_EQ(r.ok, 1) << r.errText.toStdString();
    EXPECT_EQ(r.errText, QString("OK"));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    ASSERT_FALSE(requests_of(cam, "GetHostname").empty());
    EXPECT_NE(requests_of(cam, "GetHostname").back().authorization.find("username=\"admin\""), std::string::npos);

    // Refused by the device: the record says so afterwards, as if it had made the call itself.
    cam.fail(CannedFault::SoapFault);
    r = runHostname(runner);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.errCode, ONVIF_ERR_FAULT);
    EXPECT_EQ(rec.err.code, ONVIF_ERR_FAULT);
    EXPECT_EQ(QString::fromUtf8(onvif_GetErrString(&rec)), r.errText);
    EXPECT_FALSE(runner.isBusy());
}

TEST_F(DeviceJobTest, TheTlsTrustLearntReachesTheRecord)
{
    LighttpdDevice tlsCam;
    LighttpdDevice::Options opt;
    opt.https = true;
    if (!tlsCam.start(opt))
        MISSING_PEER() << tlsCam.error();
    ONVIF_DEVICE_EX d = cannedCameraRecord(tlsCam.port(), nullptr, 5000);
    d.probe.xaddr.flags |= ONVIF_XADDR_HTTPS;
    ASSERT_EQ(d.tls.state, TLS_TRUST_NONE);
    QDialog dlg;
    DeviceJobRunner runner(&dlg, &d);
    EXPECT_EQ(runHostname(runner).ok, 1);
    EXPECT_EQ(d.tls.state, TLS_TRUST_UNVERIFIED) << "pinned on first use, on the job's copy";
    EXPECT_STREQ(d.tls_host, "127.0.0.1");
    EXPECT_EQ(d.tls_port, tlsCam.port());
}

TEST_F(DeviceJobTest, TheBusyViewLocksTheFormAndGivesItBackAsItWas)
{
    QDialog dlg;
    auto* label = new QLabel(&dlg);
    auto* apply = new QPushButton(&dlg);
    auto* other = new QPushButton(&dlg);
    other->setEnabled(false);           // off for the dialog's own reasons
    DeviceJobRunner runner(&dlg, &rec);
    runner.setBusyView(label, {apply, other});
    cam.fail(CannedFault::Silence);
    bool sawBusy = false;
    QObject::connect(&runner, &DeviceJobRunner::busyChanged, [&](bool busy) {
        if (!busy)
            return;
        sawBusy = true;
        EXPECT_EQ(label->text(), QString("Reading"));
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_FALSE(other->isEnabled());
        EXPECT_EQ(dlg.cursor().shape(), Qt::BusyCursor);
    });
    ASSERT_EQ(DeviceJobStart::Started, runner.start(QStringLiteral("Reading"), [](ONVIF_DEVICE* dev) {
        tds_GetHostname_RES res = {};
        return onvif_tds_GetHostname(dev, nullptr, &res);
    }, nullptr));
    EXPECT_TRUE(sawBusy);
    bool refusedDoneRan = false;
    EXPECT_EQ(DeviceJobStart::Busy,
              runner.start(QString(), [](ONVIF_DEVICE*) { return 1; },
                           [&](const DeviceJobResult&) { refusedDoneRan = true; }))
        << "one job at a time";
    EXPECT_FALSE(refusedDoneRan) << "a refused job says so in start's outcome alone";
    runner.cancel();
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_FALSE(other->isEnabled());
    EXPECT_NE(dlg.cursor().shape(), Qt::BusyCursor);
}

// Each way a job is called off, against a camera that reads the request and never answers
// within the minute it is given: at once, the worker gone, done never run.
TEST_F(DeviceJobTest, ASilentCameraIsLeftAtOnce)
{
    rec.timeout = 60000;
    cam.fail(CannedFault::Silence);
    enum How { CloseDialog, DropRunner, CancelAll, ShutDownWindow };
    for (How how : {CloseDialog, DropRunner, CancelAll, ShutDownWindow}) {
        SCOPED_TRACE(how);
        cam.clear_requests();
        if (how == ShutDownWindow)
            makeWindow();
        auto* dlg = new QDialog(how == ShutDownWindow ? window() : nullptr);
        QPointer<QDialog> alive(dlg);
        auto* runner = new DeviceJobRunner(dlg, &rec);
        dlg->show();
        DeviceCallGate gate;
        bool doneRan = false;
        ASSERT_EQ(DeviceJobStart::Started, runner->start(QStringLiteral("Reading"), [](ONVIF_DEVICE* dev) {
            tds_GetHostname_RES res = {};
            return onvif_tds_GetHostname(dev, nullptr, &res);
        }, [&](const DeviceJobResult&) { doneRan = true; }));
        // The request is at the camera: the worker is in its wait for the answer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cam.requests().empty(); }, kJobWaitMs));
        EXPECT_EQ(DeviceJobRunner::liveWorkers(), 1);
        switch (how) {
        case CloseDialog: EXPECT_TRUE(closesAtOnce(dlg, gate)); break;
        case DropRunner: delete runner; break;
        case CancelAll: DeviceJobRunner::cancelAll(); break;
        case ShutDownWindow: destroyWindow(); break;
        }
        // The worker is gone, its call called off rather than waited out.
        EXPECT_EQ(DeviceJobRunner::liveWorkers(), 0);
        EXPECT_EQ(gate.lastCode(), ONVIF_ERR_CANCELLED);
        // What the worker posted on its way out is dropped, not shown.
        QCoreApplication::processEvents();
        EXPECT_FALSE(doneRan);
        if (how == ShutDownWindow) {
            EXPECT_TRUE(alive.isNull()) << "the window took its dialog";
        }
        delete alive.data();
    }
}

// A camera by a name the name server never answers: the look-up is called off like any other
// wait, at once, by each of the ways a job ends and by the workers' stop at exit; the
// resolver itself would wait 30 s.
TEST_F(DeviceJobTest, ASilentNameServerIsLeftAtOnce)
{
    DnsZone zone;
    std::string why;
    ASSERT_TRUE(zone.start({{"silent-cam.test", {}, true}}, &why)) << why;
    rec = cannedCameraRecord(cam.port(), nullptr, 60000, "silent-cam.test");
    enum How { CloseDialog, DropRunner, CancelAll, StopWorkers };
    for (How how : {CloseDialog, DropRunner, CancelAll, StopWorkers}) {
        SCOPED_TRACE(how);
        const int asked = zone.asked("silent-cam.test");
        auto* dlg = new QDialog;
        QPointer<QDialog> alive(dlg);
        auto* runner = new DeviceJobRunner(dlg, &rec);
        std::unique_ptr<DeviceWorkers> workers;
        dlg->show();
        DeviceCallGate gate;
        bool doneRan = false;
        if (how == StopWorkers) {
            workers = std::make_unique<DeviceWorkers>(nullptr);
            workers->fetch(&rec);
        } else {
            ASSERT_EQ(runner->start(QStringLiteral("Reading"), [](ONVIF_DEVICE* dev) {
                tds_GetHostname_RES res = {};
                return onvif_tds_GetHostname(dev, nullptr, &res);
            }, [&](const DeviceJobResult&) { doneRan = true; }), DeviceJobStart::Started);
        }
        // The query is at the name server: the worker is in its look-up.
        ASSERT_TRUE(zone.waitAsked("silent-cam.test", asked, kJobWaitMs));
        switch (how) {
        case CloseDialog: EXPECT_TRUE(closesAtOnce(dlg, gate)); break;
        case DropRunner: delete runner; break;
        case CancelAll: DeviceJobRunner::cancelAll(); break;
        case StopWorkers: workers->stop(); break;
        }
        EXPECT_EQ(DeviceJobRunner::liveWorkers(), 0);
        EXPECT_EQ(gate.lastCode(), ONVIF_ERR_CANCELLED);
        QCoreApplication::processEvents();
        EXPECT_FALSE(doneRan);
        workers.reset();
        delete alive.data();
        EXPECT_EQ(cam.requests().size(), 0u) << "nothing reached the camera's port";
    }
}

}  // namespace device_job_test
