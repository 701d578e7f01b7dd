// The recording control dialog and its three editors against the scripted recorder: what the
// tables show, what each button sends, and that every change shows on the next refresh.
#include <gtest/gtest.h>

#include <functional>

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "AddRecording.h"
#include "AddRecordingJob.h"
#include "AddTrack.h"
#include "RecordingControl.h"
#include "box_watcher.h"
#include "device_job_harness.h"
#include "dialog_test_support.h"
#include "recorder_fixture.h"

namespace {

// A recording the recorder serves by default. Cases look its row up by this token, so they do not
// depend on the order of the rows.
const char* const kFirst = "SD_DISK_20200422_123501_A2388AB3";
// The single job the recorder starts with. Its row shows this same string in both column 0 and
// column 1.
const char* const kJob = "SD_DISK_20241120_211729_9C896594";
// The ONVIF source type for a media profile. It is checked as the text of a job's last column and
// as the Type attribute of a SourceToken in the request.
const char* const kProfileType = "http://www.onvif.org/ver10/schema/Profile";

// What the editor runner does with each editor the dialog opens; it returns the result.
std::function<int(QDialog*)> g_editor;

// Serves the recording, track and job editors alike, so it takes a plain QDialog and the lambdas
// tell them apart by window title. With no hook set it answers Rejected, as a cancelled editor
// would.
int runEditor(QDialog* dlg)
{
    return g_editor ? g_editor(dlg) : QDialog::Rejected;
}

QString cell(QTableWidget* t, int row, int col)
{
    // A cell without an item reads as a null QString, which compares equal to an empty text. The
    // checks for empty columns therefore pass whether the dialog left the item out or gave it no
    // text.
    QTableWidgetItem* i = t->item(row, col);
    return i ? i->text() : QString();
}

// Finds the first row whose column 0 holds the token, or -1. Cases call it again after a change,
// because a refresh may put the row elsewhere; -1 also serves as proof that a deleted row is gone.
int findRow(QTableWidget* t, const QString& token)
{
    for (int r = 0; r < t->rowCount(); r++)
        if (cell(t, r, 0) == token)
            return r;
    return -1;
}

// Local time of an xsd:dateTime, as the operator's clock shows it.
QString local(const char* utc)
{
    // The trailing Z makes Qt read the time as UTC before it is converted, so the expected text
    // follows the time zone of the machine running the tests. At UTC+2, 2020-04-22T12:35:01Z
    // becomes "2020-04-22 14:35:01".
    return QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Replaces the content by key events, so a mask or validator on the field sees each character. The
// first key overwrites the selection; an empty text has no key to do that, so Delete is pressed
// instead.
void type(QLineEdit* e, const QString& text)
{
    e->setFocus();
    e->selectAll();
    if (text.isEmpty())
        QTest::keyClick(e, Qt::Key_Delete);
    else
        QTest::keyClicks(e, text);
}

// The transport's pools are up whichever suite ran first.
class RecordingControlTest : public CannedPoolsTest
{
protected:
    void SetUp() override
    {
        testApplication();
        // From here on the dialog runs its editors through g_editor. The hook starts out empty, so
        // a case that sets none has its editors cancelled.
        RecordingControl::setExec(&runEditor);
        g_editor = nullptr;
    }
    void TearDown() override
    {
        // The hook must not survive the case: some lambdas capture locals of the test body by
        // reference.
        RecordingControl::setExec(nullptr);
        g_editor = nullptr;
    }

    // Builds the dialog on the recorder's device, looks up its tables and waits for the first
    // read. A failed ASSERT returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. It may be called again in one case, as the silent recorder case
    // does; dialog, device and tables are then replaced.
    void open(ScriptedRecorder& rec)
    {
        ASSERT_GT(rec.port(), 0);
        dev = rec.device();
        dlg.reset(new RecordingControl(dev.get(), nullptr, Qt::WindowCloseButtonHint));
        recordings = child<QTableWidget>(dlg.get(), "tableRecording");
        tracks = child<QTableWidget>(dlg.get(), "tableTrack");
        jobs = child<QTableWidget>(dlg.get(), "tableRecordingJob");
        settle();
    }
    // The dialog's requests are device jobs: a test looks once they are answered and shown.
    void settle() { ASSERT_TRUE(waitIdle(dlg.get())); }
    // Returns when the jobs started by the click are done, including those run after an editor was
    // accepted, so the tables and the request log can be checked at once.
    void click(const char* button)
    {
        child<QPushButton>(dlg.get(), button)->click();
        settle();
    }

    // Declared before dlg so that it is destroyed after it; the dialog works with the raw pointer.
    std::unique_ptr<ONVIF_DEVICE_EX> dev;
    std::unique_ptr<RecordingControl> dlg;
    // The three tables are children of dlg and are valid only as long as that dialog lives.
    QTableWidget* recordings = nullptr;
    QTableWidget* tracks = nullptr;
    QTableWidget* jobs = nullptr;
};

TEST_F(RecordingControlTest, EmptyRecorderShowsThreeEmptyTablesAndNoMessage)
{
    ScriptedRecorder rec(true);
    // Made before open(), so a box raised by the first read would be counted too.
    BoxWatcher boxes;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    EXPECT_EQ(recordings->rowCount(), 0);
    EXPECT_EQ(tracks->rowCount(), 0);
    EXPECT_EQ(jobs->rowCount(), 0);
    EXPECT_EQ(boxes.seen.count, 0) << boxes.seen.all.join(QStringLiteral("; ")).toStdString();
    // Opening costs one request for each list, even when there is nothing to list.
    EXPECT_EQ(rec.count("GetRecordings"), 1);
    EXPECT_EQ(rec.count("GetRecordingJobs"), 1);
    // The other cases address cells by column number; a column added or dropped shows up here
    // first.
    EXPECT_EQ(recordings->columnCount(), 11);
    EXPECT_EQ(tracks->columnCount(), 5);
    EXPECT_EQ(jobs->columnCount(), 7);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Recording control - 127.0.0.1"));
}

TEST_F(RecordingControlTest, RowsShowEachRecordingWithItsInformationAndEachJobWithItsState)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    ASSERT_EQ(recordings->rowCount(), 3);
    // The list of recordings does not carry status and times, so each of the three rows costs one
    // more request.
    EXPECT_EQ(rec.count("GetRecordingInformation"), 3);
    const int r = findRow(recordings, QString::fromLatin1(kFirst));
    ASSERT_GE(r, 0);
    // Status and times (2 to 4) come from the information request, the other columns from the
    // recording's configuration. The times are compared in local time, and the retention in column
    // 10 is shown as hours, minutes and seconds.
    struct { int col; QString want; } cols[] = {
        {1, QString()}, {2, QStringLiteral("Stopped")}, {3, local("2020-04-22T12:35:01Z")},
        {4, local("2020-04-22T13:35:01Z")}, {5, QStringLiteral("paolo")}, {9, QStringLiteral("beta cam 1")},
        {10, QStringLiteral("01:00:00")},
    };
    for (const auto& c : cols)
        EXPECT_EQ(cell(recordings, r, c.col), c.want) << "column " << c.col;

    ASSERT_EQ(jobs->rowCount(), 1);
    EXPECT_EQ(rec.count("GetRecordingJobState"), 1);
    // Indexed by column: entry c is the text wanted in cell c. The first "Active" is the
    // configured mode, the second the state.
    const QString want[] = {QString::fromLatin1(kJob), QString::fromLatin1(kJob), QStringLiteral("Active"),
                            QStringLiteral("Active"), QStringLiteral("9"), QStringLiteral("profile_1_h264"),
                            QString::fromLatin1(kProfileType)};
    for (int c = 0; c < 7; c++)
        EXPECT_EQ(cell(jobs, 0, c), want[c]) << "column " << c;
    EXPECT_EQ(tracks->rowCount(), 0) << "no recording is current yet";
}

TEST_F(RecordingControlTest, TracksLoadOnlyWhenTheCurrentRecordingChanges)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    // Opening has already asked for information on each recording, so only the growth from here on
    // counts.
    const int before = rec.count("GetRecordingInformation");
    recordings->setCurrentCell(0, 0);
    settle();
    ASSERT_EQ(tracks->rowCount(), 3);
    EXPECT_EQ(cell(tracks, 0, 0), QStringLiteral("VIDEO001"));
    EXPECT_EQ(cell(tracks, 1, 1), QStringLiteral("Audio"));
    EXPECT_EQ(cell(tracks, 2, 1), QStringLiteral("Metadata"));
    EXPECT_EQ(cell(tracks, 0, 2), local("2020-04-22T12:35:01Z"));
    // Loading the tracks costs exactly one information request, for the recording that became
    // current.
    EXPECT_EQ(rec.count("GetRecordingInformation"), before + 1);
    // Moves to another column of the same row. The current cell changes but the recording does
    // not, so no request may follow.
    recordings->setCurrentCell(0, 5);
    settle();
    EXPECT_EQ(rec.count("GetRecordingInformation"), before + 1) << "same row: no reload";
    recordings->setCurrentCell(1, 5);
    settle();
    EXPECT_EQ(rec.count("GetRecordingInformation"), before + 2);
    // The request must name the token of row 1; a count alone would also pass if the old recording
    // were read again.
    EXPECT_NE(rec.last("GetRecordingInformation").find(cell(recordings, 1, 0).toStdString()), std::string::npos);
}

TEST_F(RecordingControlTest, FailedInformationLeavesStatusAndTimesEmpty)
{
    ScriptedRecorder rec;
    // The second argument limits the fault to requests about this recording; the others are
    // answered. It is set before open() because the information is read at opening.
    rec.fail("GetRecordingInformation", kFirst);
    ASSERT_NO_FATAL_FAILURE(open(rec));
    ASSERT_EQ(recordings->rowCount(), 3);
    const int r = findRow(recordings, QString::fromLatin1(kFirst));
    ASSERT_GE(r, 0);
    for (int c : {2, 3, 4})
        EXPECT_EQ(cell(recordings, r, c), QString()) << "column " << c;
    // The name comes with the list of recordings and so survives the failed information request.
    EXPECT_EQ(cell(recordings, r, 5), QStringLiteral("paolo"));
    // Picks a row that is certainly not r: row 1 if r is 0, otherwise row 0. It shows that one
    // failure leaves the neighbours filled.
    const int other = r == 0 ? 1 : 0;
    EXPECT_EQ(cell(recordings, other, 2), QStringLiteral("Stopped"));
}

TEST_F(RecordingControlTest, FailedRefreshKeepsTheRowsAndSaysWhy)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    ASSERT_EQ(recordings->rowCount(), 3);
    // Set after a good first read, so there are rows that a failed refresh could wrongly clear.
    rec.fail("GetRecordings");
    rec.fail("GetRecordingJobs");
    BoxWatcher boxes;
    click("btnRefreshRecording");
    click("btnRefreshRecordingJob");
    EXPECT_EQ(recordings->rowCount(), 3);
    EXPECT_EQ(jobs->rowCount(), 1);
    // Compares the whole list, so the order counts and an extra box would fail the case.
    EXPECT_EQ(boxes.seen.all, QStringList({QStringLiteral("Tips|Refresh recordings failed! reason : Scripted failure of GetRecordings"),
                                           QStringLiteral("Tips|Refresh recording jobs failed! reason : Scripted failure of GetRecordingJobs")}));
}

TEST_F(RecordingControlTest, RecorderThatDoesNotAnswerAtOpeningSaysSo)
{
    ScriptedRecorder rec;
    // Set before open(), so the very first read is the one that fails and no earlier rows exist to
    // keep.
    rec.fail("GetRecordings");
    BoxWatcher boxes;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    EXPECT_EQ(recordings->rowCount(), 0);
    EXPECT_TRUE(boxes.seen.all.contains(QStringLiteral("Tips|Refresh recordings failed! reason : Scripted failure of GetRecordings")))
        << boxes.seen.all.join(QStringLiteral("; ")).toStdString();
}

TEST_F(RecordingControlTest, RecordingIsCreatedModifiedAndDeleted)
{
    ScriptedRecorder rec(true);
    ASSERT_NO_FATAL_FAILURE(open(rec));
    // Plays the user in the add form. The click on btnAdd only starts a device job, and the form
    // has its result once that is answered, hence waitIdle before result() is returned.
    g_editor = [](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Add Recording"));
        type(child<QLineEdit>(d, "editSourceId"), QStringLiteral("cam-7"));
        type(child<QLineEdit>(d, "editName"), QStringLiteral("Gate & yard"));
        type(child<QLineEdit>(d, "editContent"), QStringLiteral("north"));
        // 25 hours, 1 minute and 1 second are 90000 + 60 + 1 = 90061 seconds. More than a day must
        // neither wrap nor be cut: the request carries PT90061S and the table shows 25:01:01
        // again.
        type(child<QLineEdit>(d, "editRetentionTime"), QStringLiteral("25:01:01"));
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnAddRecording");
    EXPECT_NE(rec.last("CreateRecording").find("<tt:MaximumRetentionTime>PT90061S</tt:MaximumRetentionTime>"), std::string::npos)
        << rec.last("CreateRecording");
    ASSERT_EQ(recordings->rowCount(), 1);
    EXPECT_EQ(cell(recordings, 0, 1), QStringLiteral("cam-7"));
    EXPECT_EQ(cell(recordings, 0, 5), QStringLiteral("Gate & yard"));
    EXPECT_EQ(cell(recordings, 0, 10), QStringLiteral("25:01:01"));
    // The token was given by the recorder; the modify and delete requests below must carry it.
    const QString token = cell(recordings, 0, 0);

    recordings->setCurrentCell(0, 0);

    // Making the recording current starts loading its tracks. That has to finish before the next
    // button is used.
    settle();
    // Checks that the form starts with the stored values, then changes the location alone. The
    // retention in the request must therefore come through unchanged.
    g_editor = [](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Modify Recording"));
        EXPECT_EQ(child<QLineEdit>(d, "editRetentionTime")->text(), QStringLiteral("25:01:01"));
        EXPECT_EQ(child<QLineEdit>(d, "editSourceId")->text(), QStringLiteral("cam-7"));
        type(child<QLineEdit>(d, "editLocation"), QStringLiteral("gate"));
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnModifyRecording");
    const std::string set = rec.last("SetRecordingConfiguration");
    EXPECT_NE(set.find("<tt:MaximumRetentionTime>PT90061S</tt:MaximumRetentionTime>"), std::string::npos) << set;
    EXPECT_NE(set.find(">" + token.toStdString() + "<"), std::string::npos) << set;
    ASSERT_EQ(recordings->rowCount(), 1);
    EXPECT_EQ(cell(recordings, 0, 6), QStringLiteral("gate"));
    EXPECT_EQ(cell(recordings, 0, 10), QStringLiteral("25:01:01"));

    recordings->setCurrentCell(0, 0);

    settle();
    BoxAnswer yes(QMessageBox::Yes);
    click("btnDeleteRecording");
    // One box is the question itself. A second would mean that the delete had failed.
    ASSERT_EQ(yes.texts.size(), 1);
    EXPECT_TRUE(yes.texts[0].contains(token)) << yes.texts[0].toStdString();
    EXPECT_NE(rec.last("DeleteRecording").find(">" + token.toStdString() + "<"), std::string::npos);
    EXPECT_EQ(recordings->rowCount(), 0);
}

TEST_F(RecordingControlTest, LongRetentionIsKeptByAModifyThatDoesNotTouchIt)
{
    // The script gives the retention in seconds: 90061 is 25:01:01, longer than a clock time can
    // hold.
    ScriptedRecorder rec(true, R"({"recordings": [{"token": "R1", "source": {"SourceId": "s1", "Name": "n"},
        "content": "c", "retention": 90061}]})");
    ASSERT_NO_FATAL_FAILURE(open(rec));
    ASSERT_EQ(recordings->rowCount(), 1);
    EXPECT_EQ(cell(recordings, 0, 10), QStringLiteral("25:01:01"));
    recordings->setCurrentCell(0, 0);
    settle();
    // Changes the name and leaves the retention field alone, so the 90061 seconds must go out just
    // as they came in.
    g_editor = [](QDialog* d) {
        type(child<QLineEdit>(d, "editName"), QStringLiteral("renamed"));
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnModifyRecording");
    EXPECT_NE(rec.last("SetRecordingConfiguration").find("PT90061S"), std::string::npos) << rec.last("SetRecordingConfiguration");
    EXPECT_EQ(cell(recordings, 0, 10), QStringLiteral("25:01:01"));
}

TEST_F(RecordingControlTest, AddRecordingChecksItsFieldsAndStaysOpenOnFailure)
{
    // Drives the editor alone, without the control dialog around it, so it can be kept open over
    // several attempts.
    ScriptedRecorder rec(true);
    ASSERT_GT(rec.port(), 0);
    auto d = rec.device();
    // Declared before the editor, which gets a pointer to it.
    RecordingConfig config;
    config.retentionTime = QStringLiteral("00:00:00");
    AddRecording editor(d.get(), &config);
    BoxWatcher boxes;
    child<QPushButton>(&editor, "btnAdd")->click();
    EXPECT_TRUE(waitIdle(&editor));
    EXPECT_EQ(boxes.seen.text, QStringLiteral("Please input source id"));
    // The missing source id is caught in the form, before a request goes out.
    EXPECT_EQ(rec.count("CreateRecording"), 0);

    // Hours may have one, two or three digits: 1:30:00 is 3600 + 1800 = 5400 seconds and 100:00:00
    // is 360000. 0:00:00 is sent as PT0S and is not treated as missing.
    struct { const char* typed; const char* want; } rows[] = {
        {"1:30:00", "PT5400S"}, {"23:59:59", "PT86399S"}, {"0:00:00", "PT0S"}, {"100:00:00", "PT360000S"},
    };
    type(child<QLineEdit>(&editor, "editSourceId"), QStringLiteral("s"));
    // With each create failing, the editor stays open and the same form can be used for all four
    // rows.
    rec.fail("CreateRecording");
    for (const auto& row : rows) {
        type(child<QLineEdit>(&editor, "editRetentionTime"), QString::fromLatin1(row.typed));
        child<QPushButton>(&editor, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(&editor));
        // Even a request that is answered with a fault is logged, so its body can be checked.
        EXPECT_NE(rec.last("CreateRecording").find(std::string(">") + row.want + "<"), std::string::npos) << row.typed;
        EXPECT_EQ(boxes.seen.text, QStringLiteral("Add Recording failed!!! reason : Scripted failure of CreateRecording"));
        EXPECT_NE(editor.result(), QDialog::Accepted);
    }
    const std::string body = rec.last("CreateRecording");
    // Fields left blank are still sent, as empty elements.
    for (const char* empty : {"<tt:Location></tt:Location>", "<tt:Content></tt:Content>", "<tt:Address></tt:Address>"})
        EXPECT_NE(body.find(empty), std::string::npos) << empty;
    rec.clearFaults();
    // The same form, with its fields untouched since the last failure, succeeds once the recorder
    // does.
    child<QPushButton>(&editor, "btnAdd")->click();
    EXPECT_TRUE(waitIdle(&editor));
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    // Four failed attempts and the accepted one; the refused click at the start sent nothing.
    EXPECT_EQ(rec.count("CreateRecording"), 5);
}

TEST_F(RecordingControlTest, TrackIsCreatedModifiedAndDeleted)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    const int r = findRow(recordings, QString::fromLatin1(kFirst));
    // A track belongs to a recording, so one has to be current, and its tracks loaded, before the
    // track buttons do anything.
    recordings->setCurrentCell(r, 0);
    settle();
    ASSERT_EQ(tracks->rowCount(), 3);
    g_editor = [](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Add Track"));
        // Index 1 is Audio; the modify below uses index 2, Metadata.
        child<QComboBox>(d, "cmbTrackType")->setCurrentIndex(1);
        type(child<QLineEdit>(d, "editDescription"), QStringLiteral("mic"));
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnAddTrack");
    const std::string create = rec.last("CreateTrack");
    // Type and description are matched as one string, so they must also follow each other in this
    // order.
    EXPECT_NE(create.find("<tt:TrackType>Audio</tt:TrackType><tt:Description>mic</tt:Description>"), std::string::npos) << create;
    ASSERT_EQ(tracks->rowCount(), 4);
    EXPECT_EQ(cell(tracks, 3, 4), QStringLiteral("mic"));
    // The new track is the last of the four. Its token is needed later to check what the delete
    // names.
    const QString token = cell(tracks, 3, 0);

    tracks->setCurrentCell(3, 0);
    g_editor = [](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Modify Track"));
        EXPECT_EQ(child<QComboBox>(d, "cmbTrackType")->currentText(), QStringLiteral("Audio"));
        child<QComboBox>(d, "cmbTrackType")->setCurrentIndex(2);
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnModifyTrack");
    EXPECT_NE(rec.last("SetTrackConfiguration").find("<tt:TrackType>Metadata</tt:TrackType>"), std::string::npos);
    ASSERT_EQ(tracks->rowCount(), 4);
    EXPECT_EQ(cell(tracks, 3, 1), QStringLiteral("Metadata"));

    // The current row is set again because the modify was followed by a reload of the tracks.
    tracks->setCurrentCell(3, 0);
    BoxAnswer yes(QMessageBox::Yes);
    click("btnDeleteTrack");
    const std::string del = rec.last("DeleteTrack");
    EXPECT_NE(del.find(">" + token.toStdString() + "<"), std::string::npos) << del;
    // A track token is looked up within a recording, so the request must name both.
    EXPECT_NE(del.find(std::string(">") + kFirst + "<"), std::string::npos) << del;
    EXPECT_EQ(tracks->rowCount(), 3);
}

TEST_F(RecordingControlTest, ExtendedTrackKeepsItsTypeThroughModify)
{
    // Extended is a track type beyond the Video, Audio and Metadata seen in the other cases.
    ScriptedRecorder rec(true, R"({"recordings": [{"token": "R1", "source": {"SourceId": "s1"}, "content": "",
        "retention": 3600, "tracks": [{"token": "X1", "type": "Extended", "description": "radar",
        "from": "2021-01-01T00:00:00Z", "to": "2021-01-02T00:00:00Z"}]}]})");
    ASSERT_NO_FATAL_FAILURE(open(rec));
    recordings->setCurrentCell(0, 0);
    settle();
    ASSERT_EQ(tracks->rowCount(), 1);
    EXPECT_EQ(cell(tracks, 0, 1), QStringLiteral("Extended"));
    tracks->setCurrentCell(0, 0);
    // Confirms without a change. The form has to offer Extended as the current type, or the track
    // would be sent back as something else.
    g_editor = [](QDialog* d) {
        EXPECT_EQ(child<QComboBox>(d, "cmbTrackType")->currentText(), QStringLiteral("Extended"));
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnModifyTrack");
    const std::string set = rec.last("SetTrackConfiguration");
    EXPECT_NE(set.find("<tt:TrackType>Extended</tt:TrackType><tt:Description>radar</tt:Description>"), std::string::npos) << set;
    EXPECT_EQ(cell(tracks, 0, 1), QStringLiteral("Extended"));
}

TEST_F(RecordingControlTest, JobIsCreatedModifiedStartedStoppedAndDeleted)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    // The job editor reads the recordings and the source tokens from the recorder when it opens,
    // so this lambda waits before it looks at the boxes. Without the wait the count of 3 could be
    // checked while the list is still empty.
    g_editor = [](QDialog* d) {
        EXPECT_TRUE(waitIdle(d));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Add Recording Job"));
        auto* recording = child<QComboBox>(d, "cmbRecording");
        EXPECT_EQ(recording->count(), 3);
        // Selects by text, so the order of the recordings in the box does not matter.
        AddRecordingJob::selectComboText(recording, QString::fromLatin1(kFirst));
        child<QComboBox>(d, "cmbMode")->setCurrentIndex(1);
        child<QSpinBox>(d, "spinPriority")->setValue(5);
        auto* tokens = child<QComboBox>(d, "cmbSourceToken");
        EXPECT_EQ(tokens->itemText(0), QStringLiteral("profile_token_1"));
        // Index 1 is profile_token_2. It differs from the first entry, so the request shows
        // whether the choice was used.
        tokens->setCurrentIndex(1);
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnAddRecordingJob");
    const std::string create = rec.last("CreateRecordingJob");
    // Recording, mode and priority are matched as one string, in the order they are sent.
    EXPECT_NE(create.find(std::string("<tt:RecordingToken>") + kFirst + "</tt:RecordingToken><tt:Mode>Active</tt:Mode><tt:Priority>5</tt:Priority>"),
              std::string::npos) << create;
    EXPECT_NE(create.find(std::string("<tt:SourceToken Type=\"") + kProfileType + "\"><tt:Token>profile_token_2</tt:Token></tt:SourceToken>"),
              std::string::npos) << create;
    ASSERT_EQ(jobs->rowCount(), 2);
    // The created job is the last row. Its token is kept, and from here on the row is found by it.
    const int row = jobs->rowCount() - 1;
    const QString token = cell(jobs, row, 0);
    EXPECT_EQ(cell(jobs, row, 5), QStringLiteral("profile_token_2"));

    jobs->setCurrentCell(row, 0);
    // Stop and start use the same request, SetRecordingJobMode, with mode Idle or Active. The new
    // job is already Active, so it is stopped first to make both changes visible.
    click("btnStopRecordingJob");
    EXPECT_NE(rec.last("SetRecordingJobMode").find("<trc:Mode>Idle</trc:Mode>"), std::string::npos) << rec.last("SetRecordingJobMode");
    EXPECT_EQ(cell(jobs, findRow(jobs, token), 2), QStringLiteral("Idle"));
    // Each change refreshes the table, so the job is looked up and made current again before the
    // next button.
    jobs->setCurrentCell(findRow(jobs, token), 0);
    click("btnStartRecordingJob");
    EXPECT_NE(rec.last("SetRecordingJobMode").find("<trc:Mode>Active</trc:Mode>"), std::string::npos);
    EXPECT_EQ(cell(jobs, findRow(jobs, token), 2), QStringLiteral("Active"));

    jobs->setCurrentCell(findRow(jobs, token), 0);
    // The form must open with the source chosen at creation, not with the first one in the list.
    g_editor = [](QDialog* d) {
        EXPECT_TRUE(waitIdle(d));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Modify Recording Job"));
        EXPECT_EQ(child<QComboBox>(d, "cmbSourceToken")->currentText(), QStringLiteral("profile_token_2"));
        child<QSpinBox>(d, "spinPriority")->setValue(7);
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnModifyRecordingJob");
    EXPECT_NE(rec.last("SetRecordingJobConfiguration").find("<tt:Priority>7</tt:Priority>"), std::string::npos);
    EXPECT_EQ(cell(jobs, findRow(jobs, token), 4), QStringLiteral("7"));

    jobs->setCurrentCell(findRow(jobs, token), 0);
    BoxAnswer yes(QMessageBox::Yes);
    click("btnDeleteRecordingJob");
    EXPECT_NE(rec.last("DeleteRecordingJob").find(">" + token.toStdString() + "<"), std::string::npos);
    EXPECT_EQ(jobs->rowCount(), 1);
    // The count shows that one job went; the missing token shows that it was the right one.
    EXPECT_EQ(findRow(jobs, token), -1);
}

TEST_F(RecordingControlTest, JobModifyKeepsWhatTheFormCannotShow)
{
    // A job with more than the form can hold: a priority of 150, a second source of the receiver
    // type, and track tags on both sources.
    ScriptedRecorder rec(false, R"({"jobs": [{"token": "J2", "recording": "SD_DISK_20200422_123501_A2388AB3",
        "mode": "Paused", "priority": "150", "sources": [
          {"token": "profile_token_1", "type": "http://www.onvif.org/ver10/schema/Profile", "auto": "false",
           "tracks": [["tag0", "VIDEO001"]]},
          {"token": "RCV9", "type": "http://www.onvif.org/ver10/schema/Receiver", "auto": "true",
           "tracks": [["tag1", "AUDIO001"]]}]}]})");
    ASSERT_NO_FATAL_FAILURE(open(rec));
    const int row = findRow(jobs, QStringLiteral("J2"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(cell(jobs, row, 3), QStringLiteral("Paused"));
    EXPECT_EQ(cell(jobs, row, 4), QStringLiteral("150"));
    jobs->setCurrentCell(row, 0);
    // Filled by the lambda through a reference. It is still alive then, because the editor runs
    // inside the click() below.
    QString kept;
    g_editor = [&kept](QDialog* d) {
        EXPECT_TRUE(waitIdle(d));
        EXPECT_EQ(child<QComboBox>(d, "cmbMode")->currentText(), QStringLiteral("Paused"));
        // The spin box ends at 100 and so shows 100 for the stored 150. Sending its value back
        // would change the job, so the untouched priority has to be kept apart from the box.
        EXPECT_EQ(child<QSpinBox>(d, "spinPriority")->value(), 100);
        auto* note = child<QLabel>(d, "labelKept");
        // isHidden() tells whether the label itself was hidden. isVisible() would also be false
        // for a dialog that has not been shown.
        EXPECT_FALSE(note->isHidden());
        kept = note->text();
        shoot(d, "add_recording_job_modify");
        child<QPushButton>(d, "btnAdd")->click();
        EXPECT_TRUE(waitIdle(d));
        return d->result();
    };
    click("btnModifyRecordingJob");
    // The note has to tell the user the real priority, since the spin box cannot.
    EXPECT_TRUE(kept.contains(QStringLiteral("150"))) << kept.toStdString();
    const std::string set = rec.last("SetRecordingJobConfiguration");
    // Both sources, both tags, the mode and the real priority must be in the request, although the
    // user only pressed the button.
    for (const char* want : {"<tt:Mode>Paused</tt:Mode>", "<tt:Priority>150</tt:Priority>", "<tt:Token>profile_token_1</tt:Token>",
                             "<tt:Token>RCV9</tt:Token>", "<tt:SourceTag>tag0</tt:SourceTag>", "<tt:SourceTag>tag1</tt:SourceTag>",
                             "<tt:AutoCreateReceiver>true</tt:AutoCreateReceiver>"})
        EXPECT_NE(set.find(want), std::string::npos) << want << "\n" << set;
    const int again = findRow(jobs, QStringLiteral("J2"));
    EXPECT_EQ(cell(jobs, again, 3), QStringLiteral("Paused"));
    EXPECT_EQ(cell(jobs, again, 4), QStringLiteral("150"));
}

TEST_F(RecordingControlTest, AddRecordingJobNeedsARecordingAndASource)
{
    ScriptedRecorder rec(true);
    ASSERT_GT(rec.port(), 0);
    auto d = rec.device();
    RecordingJobConfig config;
    AddRecordingJob editor(d.get(), &config);
    // Opening reads the recordings and the profiles. Once that is over, no request of its own
    // mixes with the counts below.
    ASSERT_TRUE(waitIdle(&editor));
    BoxWatcher boxes;
    child<QPushButton>(&editor, "btnAdd")->click();
    EXPECT_TRUE(waitIdle(&editor));
    // An empty recorder has no recording to offer, so the click is refused in the form and no
    // create is sent.
    EXPECT_EQ(boxes.seen.text, QStringLiteral("Please select recording"));
    EXPECT_EQ(rec.count("CreateRecordingJob"), 0);
    // The receiver type lists the receivers (none here); the profile type asks again.
    const int profiles = rec.count("GetProfiles");
    // Index 1 is the receiver type. Changing the type fills the token box from another request,
    // hence the wait after each change.
    child<QComboBox>(&editor, "cmbSourceType")->setCurrentIndex(1);
    ASSERT_TRUE(waitIdle(&editor));
    EXPECT_EQ(rec.count("GetReceivers"), 1);
    EXPECT_EQ(child<QComboBox>(&editor, "cmbSourceToken")->count(), 0);
    child<QComboBox>(&editor, "cmbSourceType")->setCurrentIndex(0);
    ASSERT_TRUE(waitIdle(&editor));
    // Going back to profiles reads them anew, one request more than before, instead of using the
    // list from opening.
    EXPECT_EQ(rec.count("GetProfiles"), profiles + 1);
    // The three profiles of the media answer the recorder serves.
    auto* tokens = child<QComboBox>(&editor, "cmbSourceToken");
    ASSERT_EQ(tokens->count(), 3);
    EXPECT_EQ(tokens->itemText(2), QStringLiteral("profile_token_3"));
}

// Each delete asks first, naming what goes; No sends nothing.
TEST_F(RecordingControlTest, DeclinedDeleteSendsNothing)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    recordings->setCurrentCell(0, 0);
    // The tracks of the recording must be loaded before a track row can be made current.
    settle();
    tracks->setCurrentCell(0, 0);
    jobs->setCurrentCell(0, 0);
    // For each button, the request that must not be sent and the token that the question has to
    // name.
    struct { const char* button; const char* op; QString named; } rows[] = {
        {"btnDeleteRecording", "DeleteRecording", cell(recordings, 0, 0)},
        {"btnDeleteTrack", "DeleteTrack", cell(tracks, 0, 0)},
        {"btnDeleteRecordingJob", "DeleteRecordingJob", cell(jobs, 0, 0)},
    };
    for (const auto& row : rows) {
        // The total covers requests of all kinds, so a refresh after a declined delete would be
        // noticed as well.
        const size_t before = rec.total();
        BoxAnswer no(QMessageBox::No);
        click(row.button);
        ASSERT_EQ(no.texts.size(), 1) << row.button;
        EXPECT_TRUE(no.texts[0].contains(row.named)) << no.texts[0].toStdString();
        EXPECT_EQ(rec.count(row.op), 0) << row.op;
        EXPECT_EQ(rec.total(), before) << row.button;
    }
    EXPECT_EQ(recordings->rowCount(), 3);
    EXPECT_EQ(tracks->rowCount(), 3);
    EXPECT_EQ(jobs->rowCount(), 1);
}

TEST_F(RecordingControlTest, FailedDeleteStartOrStopKeepsTheRowsAndShowsTheError)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    recordings->setCurrentCell(0, 0);
    settle();
    tracks->setCurrentCell(0, 0);
    jobs->setCurrentCell(0, 0);
    // Start and stop share SetRecordingJobMode, so four faults cover the five buttons.
    for (const char* op : {"DeleteRecording", "DeleteTrack", "DeleteRecordingJob", "SetRecordingJobMode"})
        rec.fail(op);
    // Read before the clicks, since each message has to name the token of the row that was
    // current.
    const QString recording = cell(recordings, 0, 0);
    const QString track = cell(tracks, 0, 0);
    const QString job = cell(jobs, 0, 0);
    struct { const char* button; QString want; } rows[] = {
        {"btnDeleteRecording", QStringLiteral("Delete recording %1 failed! reason : Scripted failure of DeleteRecording").arg(recording)},
        {"btnDeleteTrack", QStringLiteral("Delete track %1 failed! reason : Scripted failure of DeleteTrack").arg(track)},
        {"btnDeleteRecordingJob", QStringLiteral("Delete recording job %1 failed! reason : Scripted failure of DeleteRecordingJob").arg(job)},
        {"btnStartRecordingJob", QStringLiteral("Start recording job %1 failed! reason : Scripted failure of SetRecordingJobMode").arg(job)},
        {"btnStopRecordingJob", QStringLiteral("Stop recording job %1 failed! reason : Scripted failure of SetRecordingJobMode").arg(job)},
    };
    for (const auto& row : rows) {
        BoxAnswer yes(QMessageBox::Yes);
        click(row.button);
        // The delete buttons also raise their question, so the failure is searched for among the
        // texts and not taken as the only one.
        EXPECT_TRUE(yes.texts.contains(QStringLiteral("Tips|") + row.want)) << row.button << ": "
                                                                           << yes.texts.join(QStringLiteral("; ")).toStdString();
    }
    // A failed change must not remove a row, neither directly nor by a reload.
    EXPECT_EQ(recordings->rowCount(), 3);
    EXPECT_EQ(tracks->rowCount(), 3);
    EXPECT_EQ(jobs->rowCount(), 1);
}

TEST_F(RecordingControlTest, ButtonsWithoutACurrentRowDoNothing)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    // Nothing has been made current since opening, so from here on the number of requests must
    // stand still.
    const size_t before = rec.total();
    int opened = 0;
    // Counts the editors that open. A modify or add button without its row must stop before that
    // point, not only be cancelled afterwards.
    g_editor = [&opened](QDialog*) {
        opened++;
        return (int)QDialog::Rejected;
    };
    BoxWatcher boxes;
    // These ten buttons work on a current recording, track or job. The add and refresh buttons for
    // recordings and jobs are left out because they need no row.
    for (const char* b : {"btnModifyRecording", "btnDeleteRecording", "btnRefreshTrack", "btnAddTrack", "btnModifyTrack",
                          "btnDeleteTrack", "btnModifyRecordingJob", "btnDeleteRecordingJob", "btnStartRecordingJob",
                          "btnStopRecordingJob"})
        click(b);
    EXPECT_EQ(rec.total(), before);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(boxes.seen.count, 0);
}

// A recorder that falls silent costs the operator nothing but a busy form: opening, a refresh
// and a confirmed delete each let the window go on while their request is held before it goes
// out, and, the request let through to the recorder that keeps quiet, the dialog closes at once.
TEST_F(RecordingControlTest, ASilentRecorderNeverHoldsTheWindow)
{
    ScriptedRecorder rec;
    ASSERT_GT(rec.port(), 0);
    dev = rec.device();
    // One row for each way to start a request: act starts it, and busyText is what the form must
    // say meanwhile.
    const struct {
        const char* what;
        bool opened;                        // the dialog is open before the recorder falls silent
        std::function<void()> act;
        QString busyText;
    } rows[] = {
        {"at opening", false,
         [this] {
             // Builds the dialog by hand, since open() would wait for an answer that does not
             // come.
             dlg.reset(new RecordingControl(dev.get(), nullptr, Qt::WindowCloseButtonHint));
             dlg->show();
         },
         QStringLiteral("Reading the recordings and jobs...")},
        {"at refresh", true, [this] { child<QPushButton>(dlg.get(), "btnRefreshRecordingJob")->click(); },
         QStringLiteral("Reading the recording jobs...")},
        {"at a confirmed delete", true,
         [this] {
             jobs->setCurrentCell(0, 0);
             // Needed only while the click runs: the question is answered inside it, and the
             // delete then goes on as a job.
             BoxAnswer yes(QMessageBox::Yes);
             child<QPushButton>(dlg.get(), "btnDeleteRecordingJob")->click();
         },
         QStringLiteral("Deleting recording job %1...").arg(QString::fromLatin1(kJob))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // The recorder still answers at this point, so the dialog starts with its rows loaded. In
        // the first row the opening itself is what gets held, and act builds the dialog.
        if (r.opened) {
            open(rec);
            dlg->show();
        }
        rec.silence(true);
        // Taken before the act, so that the request can be seen to arrive once the gate is opened.
        const size_t asked = rec.total();
        // Has to be in place before the act starts its request, or the request could slip out
        // before it is held.
        DeviceCallGate gate(true);
        ASSERT_TRUE(gate.ready());
        r.act();
        ASSERT_TRUE(goesOnWhileHeld(gate)) << "the request held the window";
        ASSERT_TRUE(dlg->isBusy());
        // While a request is out the form shows the busy cursor, its text names the work, and its
        // buttons are off, even the refresh of a table the request is not about.
        EXPECT_EQ(dlg->cursor().shape(), Qt::BusyCursor);
        EXPECT_EQ(child<QLabel>(dlg.get(), "labelBusy")->text(), r.busyText);
        EXPECT_FALSE(child<QPushButton>(dlg.get(), "btnRefreshRecording")->isEnabled());
        // Let through, the request reaches the recorder, which keeps quiet; the window goes on.
        gate.open();
        // The recorder counts a request when it arrives, answered or not, so a growing total shows
        // that the request is past the gate and now waits for a reply.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rec.total() > asked; }, kJobWaitMs));
        EXPECT_TRUE(windowRuns());
        // Adding 3 skips the "at " of the row's name, and spaces become underscores: "at a
        // confirmed delete" gives recording_control_silent_a_confirmed_delete.
        shoot(dlg.get(), ("recording_control_silent_" + QString(r.what + 3).replace(' ', '_')).toUtf8().constData());
        EXPECT_TRUE(closesAtOnce(dlg.get(), gate));
        // The dialog is gone before the recorder speaks again, and the next row starts with a new
        // one.
        dlg.reset();
        rec.silence(false);
    }
}

TEST_F(RecordingControlTest, Screenshots)
{
    ScriptedRecorder rec;
    ASSERT_NO_FATAL_FAILURE(open(rec));
    // Makes a recording current so that the tracks table is filled in the picture too.
    recordings->setCurrentCell(0, 0);
    settle();
    dlg->show();
    shoot(dlg.get(), "recording_control");
    auto d = rec.device();
    RecordingConfig rc;
    rc.recordingToken = QStringLiteral("R1");
    rc.sourceId = QStringLiteral("cam-7");
    // Text and seconds say the same: 25 * 3600 + 61 = 90061.
    rc.retentionTime = QStringLiteral("25:01:01");
    rc.retentionSeconds = 90061;
    // Shown first: a spin box fills in its text when it shows.
    AddRecording ar(d.get(), &rc);
    ar.show();
    shoot(&ar, "add_recording");
    TrackRecord tr;
    AddTrack at(d.get(), &tr);
    at.show();
    shoot(&at, "add_track");
    RecordingJobConfig jc;
    AddRecordingJob aj(d.get(), &jc);
    aj.show();
    // The job editor fills its lists by requests of its own; without the wait the picture could
    // show them empty.
    ASSERT_TRUE(waitIdle(&aj));
    shoot(&aj, "add_recording_job");
    // Looks for one of the files on disk, relative to the working directory, as proof that the
    // pictures are really written.
    EXPECT_TRUE(QFile::exists(QStringLiteral("screenshots/recording_control.png")));
}

} // namespace
