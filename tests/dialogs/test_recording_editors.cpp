// The recording editors and the receiver manager against a recorder that is silent or refuses:
// the window never waits on it, a failed first read is said in the form with Add off, and a
// refused change says the recorder's reason and leaves the editor open for another try.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "AddReceiver.h"
#include "AddRecording.h"
#include "AddRecordingJob.h"
#include "AddTrack.h"
#include "DeviceData.h"
#include "ReceiverManager.h"
#include "box_watcher.h"
#include "canned_device.h"
#include "canned_fixture.h"
#include "device_job_harness.h"
#include "dialog_test_support.h"
#include "onvif_api.h"
#include "recorder_fixture.h"

namespace {

const char* const kRecEdFirst = "SD_DISK_20200422_123501_A2388AB3";

std::string recEdEnvelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// The receiver editor the manager opens: a stream address typed in, confirmed.
int recEdAcceptReceiver(AddReceiver* d)
{
    child<QLineEdit>(d, "editMediaUri")->setText(QStringLiteral("rtsp://192.0.2.9/main"));
    child<QPushButton>(d, "btnConfirm")->click();
    return d->result();
}

// Against a recorder silent when Add is pressed (an editor that reads nothing at opening): the
// window goes on while the call is held before it goes out, the editor shows it is busy and,
// the call let through to the recorder that keeps quiet, closes at once with its worker.
void expectSilentConfirmNeverHoldsTheWindow(CannedDevice& cam, const std::function<QDialog*()>& open,
                                            const std::function<void(QDialog*)>& confirm)
{
    cam.fail(CannedFault::Silence);
    cam.clear_requests();
    BoxWatcher boxes;       // a call that timed out on this thread would say so in a box
    DeviceCallGate gate;
    ASSERT_TRUE(gate.ready());
    std::unique_ptr<QDialog> dlg(open());
    dlg->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(cam.requests().empty()) << "nothing is read at opening";
    gate.close();
    confirm(dlg.get());
    ASSERT_TRUE(goesOnWhileHeld(gate)) << "confirming held the window";
    ASSERT_TRUE(waitBusy(dlg.get()));
    EXPECT_EQ(dlg->cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(child<QPushButton>(dlg.get(), "btnAdd")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(dlg.get(), "btnCancel")->isEnabled());
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cam.requests().empty(); }, kJobWaitMs));
    EXPECT_TRUE(windowRuns());
    EXPECT_TRUE(closesAtOnce(dlg.get(), gate));
    EXPECT_NE(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(QStringLiteral("; ")).toStdString();
    cam.fail(CannedFault::None);
}

class RecordingEditorsSilentTest : public CannedPoolsTest
{
protected:
    void SetUp() override
    {
        testApplication();
        ASSERT_TRUE(cam.start());
        cam.set_answer("GetRecordings", 200, canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/ex_onvif/get_recordings.xml"));
        cam.set_answer("GetReceivers", 200,
                       recEdEnvelope("<trv:GetReceiversResponse><trv:Receivers><tt:Token>RV1</tt:Token><tt:Configuration>"
                                     "<tt:Mode>AutoConnect</tt:Mode><tt:MediaUri>rtsp://192.0.2.7/s1</tt:MediaUri>"
                                     "<tt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
                                     "</tt:Protocol></tt:Transport></tt:StreamSetup></tt:Configuration></trv:Receivers>"
                                     "</trv:GetReceiversResponse>"));
        onvif_SetDevAddr(&dev, "127.0.0.1", cam.port(), 0);
        strncpy(dev.probe.xaddr.path, "/onvif/device_service", sizeof(dev.probe.xaddr.path) - 1);
        onvif_SetAuthInfo(&dev, "admin", "secret");
        // A silent recorder would hold a call on this thread for this long.
        onvif_SetTimeout(&dev, 2000);
        dev.online.store(1);
        ReceiverManager::setExec(&recEdAcceptReceiver);
    }
    void TearDown() override { ReceiverManager::setExec(nullptr); }

    CannedDevice cam;
    ONVIF_DEVICE_EX dev;
};

TEST_F(RecordingEditorsSilentTest, ASilentRecorderNeverHoldsTheWindow)
{
    RecordingConfig recording;
    RecordingConfig modifyRecording;
    modifyRecording.recordingToken = QStringLiteral("R1");
    modifyRecording.sourceId = QStringLiteral("cam-7");
    modifyRecording.retentionSeconds = 3600;
    TrackRecord track;
    track.recordingToken = QStringLiteral("R1");
    RecordingJobConfig job;
    const struct {
        const char* what;
        bool readsAtOpening;
        std::function<QDialog*()> open;
        std::function<void(QDialog*)> confirm;
    } rows[] = {
        {"add recording", false, [&] { return new AddRecording(&dev, &recording); },
         [](QDialog* d) {
             child<QLineEdit>(d, "editSourceId")->setText(QStringLiteral("cam-7"));
             child<QPushButton>(d, "btnAdd")->click();
         }},
        {"modify recording", false, [&] { return new AddRecording(&dev, &modifyRecording); },
         [](QDialog* d) { child<QPushButton>(d, "btnAdd")->click(); }},
        {"add track", false, [&] { return new AddTrack(&dev, &track); },
         [](QDialog* d) {
             child<QPushButton>(d, "btnAdd")->click();
             shoot(d, "add_track_busy");
         }},
        {"add recording job", true, [&] { return new AddRecordingJob(&dev, &job); },
         [](QDialog* d) { child<QPushButton>(d, "btnAdd")->click(); }},
        {"receiver manager", true, [&] { return new ReceiverManager(&dev, nullptr, Qt::WindowCloseButtonHint); },
         [](QDialog* d) {
             child<QPushButton>(d, "btnCreate")->click();
             shoot(d, "receiver_manager_busy");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.readsAtOpening)
            expectSilentCameraNeverHoldsTheWindow(cam, row.open, row.confirm);
        else
            expectSilentConfirmNeverHoldsTheWindow(cam, row.open, row.confirm);
    }
}

// At shutdown the window calls every device job off: a job held by a silent recorder ends at
// once and no worker outlives it, whichever editor started it.
TEST_F(RecordingEditorsSilentTest, ShutdownLeavesNoWorkerBehind)
{
    TrackRecord track;
    track.recordingToken = QStringLiteral("R1");
    RecordingJobConfig job;
    cam.fail(CannedFault::Silence);
    DeviceCallGate gate;
    ASSERT_TRUE(gate.ready());
    std::unique_ptr<QDialog> dialogs[] = {
        std::unique_ptr<QDialog>(new ReceiverManager(&dev)),
        std::unique_ptr<QDialog>(new AddRecordingJob(&dev, &job)),
        std::unique_ptr<QDialog>(new AddTrack(&dev, &track)),
    };
    child<QPushButton>(dialogs[2].get(), "btnAdd")->click();
    for (auto& d : dialogs)
        ASSERT_TRUE(waitBusy(d.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cam.requests().size() >= 3; }, kJobWaitMs));
    DeviceJobRunner::cancelAll();
    EXPECT_EQ(DeviceJobRunner::liveWorkers(), 0);
    // Each call was called off in its wait, none waited out.
    EXPECT_EQ(gate.cancelledCalls(), 3);
    for (auto& d : dialogs)
        EXPECT_FALSE(jobsOf(d.get())->isBusy());
    cam.fail(CannedFault::None);
}

class RecordingEditorsTest : public CannedPoolsTest
{
protected:
    void SetUp() override { testApplication(); }
};

// The job editor's first read against a recorder that refuses part of it: the form says which
// read failed and why, and Add stays off; nothing is guessed.
TEST_F(RecordingEditorsTest, FailedFirstReadIsSaidWithAddOff)
{
    const struct {
        const char* what;
        const char* refused;         // the operation the recorder refuses
        int sourceType;              // the source type chosen after opening
        QString want;
    } rows[] = {
        {"recordings", "GetRecordings", 0, QStringLiteral("Read recordings failed! reason : Scripted failure of GetRecordings")},
        {"profiles", "GetProfiles", 0, QStringLiteral("Read profiles failed! reason : Scripted failure of GetProfiles")},
        {"receivers", "GetReceivers", 1, QStringLiteral("Read receivers failed! reason : Scripted failure of GetReceivers")},
        {"nothing", "", 1, QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedRecorder rec;
        ASSERT_GT(rec.port(), 0);
        if (*row.refused)
            rec.fail(row.refused);
        auto d = rec.device();
        RecordingJobConfig config;
        BoxWatcher boxes;
        AddRecordingJob editor(d.get(), &config);
        ASSERT_TRUE(waitIdle(&editor));
        if (row.sourceType != 0) {
            child<QComboBox>(&editor, "cmbSourceType")->setCurrentIndex(row.sourceType);
            ASSERT_TRUE(waitIdle(&editor));
        }
        EXPECT_EQ(child<QLabel>(&editor, "labelBusy")->text(), row.want);
        EXPECT_EQ(child<QPushButton>(&editor, "btnAdd")->isEnabled(), row.want.isEmpty());
        EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(QStringLiteral("; ")).toStdString();
        if (row.want.isEmpty())
            continue;
        child<QPushButton>(&editor, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(&editor));
        EXPECT_EQ(rec.count("CreateRecordingJob"), 0);
        if (QString::fromLatin1(row.refused) == QLatin1String("GetRecordings"))
            shoot(&editor, "add_recording_job_read_failed");
    }
}

// A change the recorder refuses says its reason; the editor stays open with what was chosen
// and Add is back for another try, which the recorder then takes.
TEST_F(RecordingEditorsTest, RefusedChangeSaysTheRecordersReason)
{
    TrackRecord addTrack;
    addTrack.recordingToken = QString::fromLatin1(kRecEdFirst);
    TrackRecord modifyTrack = addTrack;
    modifyTrack.trackToken = QStringLiteral("VIDEO001");
    modifyTrack.trackType = QStringLiteral("Video");
    RecordingJobConfig addJob;
    const struct {
        const char* op;
        std::function<QDialog*(ONVIF_DEVICE_EX*)> open;
        QString want;
    } rows[] = {
        {"CreateTrack", [&](ONVIF_DEVICE_EX* d) { return new AddTrack(d, &addTrack); },
         QStringLiteral("Tips|Add Track failed!!! reason : Scripted failure of CreateTrack")},
        {"SetTrackConfiguration", [&](ONVIF_DEVICE_EX* d) { return new AddTrack(d, &modifyTrack); },
         QStringLiteral("Tips|Modify Track failed!!! reason : Scripted failure of SetTrackConfiguration")},
        {"CreateRecordingJob", [&](ONVIF_DEVICE_EX* d) { return new AddRecordingJob(d, &addJob); },
         QStringLiteral("Tips|Add Recording Job failed!!! reason : Scripted failure of CreateRecordingJob")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.op);
        ScriptedRecorder rec;
        ASSERT_GT(rec.port(), 0);
        auto d = rec.device();
        std::unique_ptr<QDialog> editor(row.open(d.get()));
        ASSERT_TRUE(waitIdle(editor.get()));
        rec.fail(row.op);
        BoxWatcher boxes;
        auto* add = child<QPushButton>(editor.get(), "btnAdd");
        add->click();
        ASSERT_TRUE(waitIdle(editor.get()));
        EXPECT_EQ(boxes.seen.all, QStringList{row.want});
        EXPECT_NE(editor->result(), QDialog::Accepted);
        EXPECT_TRUE(add->isEnabled());
        rec.clearFaults();
        add->click();
        ASSERT_TRUE(waitIdle(editor.get()));
        EXPECT_EQ(editor->result(), QDialog::Accepted);
        EXPECT_EQ(rec.count(row.op), 2);
    }
}

} // namespace
