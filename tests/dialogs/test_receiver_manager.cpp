// The receiver manager and its edit dialog against the scripted recorder.
#include <gtest/gtest.h>

#include <functional>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "AddReceiver.h"
#include "ReceiverManager.h"
#include "box_watcher.h"
#include "canned_fixture.h"
#include "device_job_harness.h"
#include "dialog_test_support.h"
#include "recorder_fixture.h"

namespace {

// Stands in for the user at the edit dialog. SetUp hands runReceiverEditor to
// ReceiverManager::setExec, and a case assigns a lambda here that fills in the AddReceiver it is
// given, clicks btnConfirm and returns the result. The runner is a plain function without
// captures, so what differs from case to case has to reach it through this global.
std::function<int(AddReceiver*)> g_receiverEditor;

int runReceiverEditor(AddReceiver* dlg)
{
    // An unset hook answers Rejected, as a cancelled dialog would; calling an empty std::function
    // would throw instead.
    return g_receiverEditor ? g_receiverEditor(dlg) : QDialog::Rejected;
}

QString rcell(QTableWidget* t, int row, int col)
{
    // item() returns null for a cell that never got an item or lies outside the table. Both become
    // a null QString, so a missing cell compares equal to an empty one.
    QTableWidgetItem* i = t->item(row, col);
    return i ? i->text() : QString();
}

void typeUri(AddReceiver* d, const QString& text)
{
    auto* e = child<QLineEdit>(d, "editMediaUri");
    e->setFocus();
    e->selectAll();
    // Clearing comes as its own step so that an empty text leaves the field empty. insert() then
    // puts the text in at the cursor in one go, which spares the long rows a key event for each
    // character.
    QTest::keyClick(e, Qt::Key_Delete);
    e->insert(text);
}

// The transport's pools are set up by the suite: a run of these cases alone talks too.
class ReceiverManagerTest : public CannedPoolsTest
{
protected:
    void SetUp() override
    {
        // Comes first because Qt needs an application object before a widget can be built.
        testApplication();
        ReceiverManager::setExec(&runReceiverEditor);
        g_receiverEditor = nullptr;
    }
    void TearDown() override
    {
        // The exec function and the hook both outlive the case, so they are cleared here and no
        // lambda carries over into the next one.
        ReceiverManager::setExec(nullptr);
        g_receiverEditor = nullptr;
    }
    // The ASSERTs in here end only this helper. Callers wrap it in ASSERT_NO_FATAL_FAILURE so that
    // the case stops too and does not go on with a null dialog or table.
    void open(ScriptedRecorder& rec)
    {
        ASSERT_GT(rec.port(), 0);
        dev = rec.device();
        dlg.reset(new ReceiverManager(dev.get(), nullptr, Qt::WindowCloseButtonHint));
        table = child<QTableWidget>(dlg.get(), "tableReceiver");
        settle();
    }
    // The dialog's calls are device jobs: a test looks once they are answered and shown.
    void settle() { ASSERT_TRUE(waitIdle(dlg.get())); }
    // Waits for the jobs the click started, so a caller can look at the table and at the
    // recorder's requests on the next line.
    void click(const char* button)
    {
        child<QPushButton>(dlg.get(), button)->click();
        settle();
    }

    // Declared before dlg on purpose: members are destroyed in reverse order, so the dialog goes
    // before the device whose raw pointer it was given.
    std::unique_ptr<ONVIF_DEVICE_EX> dev;
    std::unique_ptr<ReceiverManager> dlg;
    // Belongs to the dialog, not to the fixture. It dangles once dlg is replaced and has to be
    // looked up again.
    QTableWidget* table = nullptr;
};

TEST_F(ReceiverManagerTest, ReceiverIsCreatedModifiedAndDeleted)
{
    ScriptedRecorder rec(true);
    ASSERT_NO_FATAL_FAILURE(open(rec));
    EXPECT_EQ(table->rowCount(), 0);
    // Column 0 holds the token. It is hidden from the user, but the cases still read it to know
    // which receiver a row stands for.
    EXPECT_TRUE(table->isColumnHidden(0));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Receiver manager - 127.0.0.1"));

    g_receiverEditor = [](AddReceiver* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Add receiver"));
        // The ampersand must be escaped in XML, yet the cell checked after the create has to show
        // it plain.
        typeUri(d, QStringLiteral("rtsp://10.0.0.9/s?a=1&b=2"));
        // Mode index 1 goes out as AlwaysConnect and protocol index 2 as RTSP. The stream type is
        // left alone and goes out as RTP-Unicast.
        child<QComboBox>(d, "cmbMode")->setCurrentIndex(1);
        child<QComboBox>(d, "cmbProtocol")->setCurrentIndex(2);
        child<QPushButton>(d, "btnConfirm")->click();
        return d->result();
    };
    click("btnCreate");
    const std::string create = rec.last("CreateReceiver");
    EXPECT_NE(create.find("<tt:Mode>AlwaysConnect</tt:Mode>"), std::string::npos) << create;
    // One string across neighbouring elements checks their order and nesting as well as their
    // values.
    EXPECT_NE(create.find("<tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"), std::string::npos) << create;
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(rcell(table, 0, 1), QStringLiteral("rtsp://10.0.0.9/s?a=1&b=2"));
    EXPECT_EQ(rcell(table, 0, 2), QStringLiteral("AlwaysConnect"));
    EXPECT_EQ(rcell(table, 0, 4), QStringLiteral("RTSP"));
    // The recorder chose this token; it ties the modify and delete requests below to the receiver
    // just created.
    const QString token = rcell(table, 0, 0);

    table->setCurrentCell(0, 1);
    g_receiverEditor = [](AddReceiver* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Modify receiver"));
        // The form spells the mode with a space, while the request and the table use
        // AlwaysConnect.
        EXPECT_EQ(child<QComboBox>(d, "cmbMode")->currentText(), QStringLiteral("Always Connect"));
        EXPECT_EQ(child<QComboBox>(d, "cmbProtocol")->currentText(), QStringLiteral("RTSP"));
        child<QComboBox>(d, "cmbStreamType")->setCurrentIndex(1);
        child<QComboBox>(d, "cmbMode")->setCurrentIndex(2);
        child<QPushButton>(d, "btnConfirm")->click();
        return d->result();
    };
    click("btnModify");
    const std::string set = rec.last("ConfigureReceiver");
    EXPECT_NE(set.find("<trv:ReceiverToken>" + token.toStdString() + "</trv:ReceiverToken>"), std::string::npos) << set;
    EXPECT_NE(set.find("<tt:Mode>NeverConnect</tt:Mode>"), std::string::npos) << set;
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(rcell(table, 0, 3), QStringLiteral("RTP-Multicast"));
    EXPECT_EQ(rcell(table, 0, 2), QStringLiteral("NeverConnect"));

    table->setCurrentCell(0, 1);
    {
        // The block ends the No answer before the Yes one is made, so each collects only the boxes
        // of its own click.
        BoxAnswer no(QMessageBox::No);
        click("btnDelete");
        ASSERT_EQ(no.texts.size(), 1);
        EXPECT_TRUE(no.texts[0].contains(token)) << no.texts[0].toStdString();
    }
    EXPECT_EQ(rec.count("DeleteReceiver"), 0);
    EXPECT_EQ(table->rowCount(), 1);
    BoxAnswer yes(QMessageBox::Yes);
    click("btnDelete");
    // The angle brackets make the token match as the whole text of an element, not as part of a
    // longer one.
    EXPECT_NE(rec.last("DeleteReceiver").find(">" + token.toStdString() + "<"), std::string::npos);
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(ReceiverManagerTest, FailedCallsKeepTheTableAndSayWhy)
{
    ScriptedRecorder rec(true, R"({"receivers": [{"token": "RV1", "mode": "AutoConnect", "uri": "rtsp://a/1",
        "stream": "RTP-Unicast", "protocol": "UDP"}]})");
    ASSERT_NO_FATAL_FAILURE(open(rec));
    ASSERT_EQ(table->rowCount(), 1);
    // Set only after open(), so the first read succeeds and there is a row to lose.
    rec.fail("DeleteReceiver");
    rec.fail("ConfigureReceiver");
    rec.fail("CreateReceiver");
    table->setCurrentCell(0, 1);
    // Lives to the end of the case and so collects the delete question, the three failures and
    // whatever the second dialog might raise. That is why the checks below search the list instead
    // of comparing it whole.
    BoxAnswer yes(QMessageBox::Yes);
    click("btnDelete");
    g_receiverEditor = [](AddReceiver* d) {
        typeUri(d, QStringLiteral("rtsp://a/2"));
        child<QPushButton>(d, "btnConfirm")->click();
        return d->result();
    };
    click("btnModify");
    click("btnCreate");
    EXPECT_EQ(table->rowCount(), 1);
    // Drops the three earlier faults, so the new dialog meets a failing GetReceivers and nothing
    // else.
    rec.clearFaults();
    rec.fail("GetReceivers");
    dlg.reset(new ReceiverManager(dev.get()));
    // The old table went with the old dialog, so the pointer is fetched anew before settle() and
    // the row check.
    table = child<QTableWidget>(dlg.get(), "tableReceiver");
    settle();
    EXPECT_EQ(table->rowCount(), 0);
    const QStringList want = {
        QStringLiteral("Tips|Delete receiver RV1 failed! reason : Scripted failure of DeleteReceiver"),
        QStringLiteral("Tips|Modify receiver RV1 failed! reason : Scripted failure of ConfigureReceiver"),
        QStringLiteral("Tips|Add new receiver failed! reason : Scripted failure of CreateReceiver"),
    };
    for (const QString& w : want)
        EXPECT_TRUE(yes.texts.contains(w)) << w.toStdString() << "\nseen: " << yes.texts.join(QStringLiteral("; ")).toStdString();
    // A failed first read is said in the form, not in a box, and offers no change.
    for (const QString& t : yes.texts)
        EXPECT_FALSE(t.contains(QStringLiteral("Refresh receivers"))) << t.toStdString();
    EXPECT_EQ(child<QLabel>(dlg.get(), "labelBusy")->text(),
              QStringLiteral("Refresh receivers failed! reason : Scripted failure of GetReceivers"));
    // Without a list that was read, the three buttons that change receivers are off, while
    // btnConfirm stays usable.
    for (const char* b : {"btnCreate", "btnModify", "btnDelete"})
        EXPECT_FALSE(child<QPushButton>(dlg.get(), b)->isEnabled()) << b;
    EXPECT_TRUE(child<QPushButton>(dlg.get(), "btnConfirm")->isEnabled());
    dlg->show();
    shoot(dlg.get(), "receiver_manager_read_failed");
}

TEST_F(ReceiverManagerTest, UnknownModeStaysUnlessChanged)
{
    // "Sometimes" is a mode the dialog does not know; the table shows it as Unknown.
    ScriptedRecorder rec(true, R"({"receivers": [{"token": "RV1", "mode": "Sometimes", "uri": "rtsp://a/1",
        "stream": "RTP-Multicast", "protocol": "HTTP"}]})");
    ASSERT_NO_FATAL_FAILURE(open(rec));
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(rcell(table, 0, 2), QStringLiteral("Unknown"));
    table->setCurrentCell(0, 1);
    // Confirms without touching a field. The mode must go out as Unknown again and not slip to one
    // of the known entries of the combo box.
    g_receiverEditor = [](AddReceiver* d) {
        EXPECT_EQ(child<QComboBox>(d, "cmbMode")->currentText(), QStringLiteral("Unknown"));
        EXPECT_EQ(child<QComboBox>(d, "cmbStreamType")->currentText(), QStringLiteral("RTP Multicast"));
        EXPECT_EQ(child<QComboBox>(d, "cmbProtocol")->currentText(), QStringLiteral("HTTP"));
        shoot(d, "add_receiver_modify");
        child<QPushButton>(d, "btnConfirm")->click();
        return d->result();
    };
    // Double-clicking a row opens it for a change.
    emit table->itemDoubleClicked(table->item(0, 1));
    // The signal was emitted directly and not through click(), so the wait has to be made here.
    settle();
    const std::string set = rec.last("ConfigureReceiver");
    EXPECT_NE(set.find("<tt:Mode>Unknown</tt:Mode>"), std::string::npos) << set;
    EXPECT_NE(set.find("<tt:Protocol>HTTP</tt:Protocol>"), std::string::npos) << set;
}

// Needs no recorder, hence no fixture: each row types a text into a fresh AddReceiver, confirms
// it, and compares the result with the wanted URI.
TEST(AddReceiverTest, UriIsRequiredTakenAsTypedAndCutAtAWholeCharacter)
{
    testApplication();
    struct {
        const char* what;
        QString typed;
        QString want;          // null: refused
    } rows[] = {
        {"empty", QString(), QString()},
        {"blanks only", QStringLiteral("   "), QStringLiteral("   ")},
        {"255 bytes", QString(255, QLatin1Char('a')), QString(255, QLatin1Char('a'))},
        {"256 bytes", QString(256, QLatin1Char('a')), QString(255, QLatin1Char('a'))},
        // 2-byte characters: 127 of them fill 254 bytes, the 128th would be cut in half.
        {"two-byte characters", QString(200, QChar(0xE9)), QString(127, QChar(0xE9))},
    };
    for (const auto& row : rows) {
        AddReceiver d(nullptr);
        // Has to exist before the click, since the refusal box opens while the click is handled.
        BoxWatcher boxes;
        typeUri(&d, row.typed);
        child<QPushButton>(&d, "btnConfirm")->click();
        // Tests for null, not for empty or blank: the row of three spaces is a URI to be accepted
        // exactly as typed.
        if (row.want.isNull()) {
            EXPECT_NE(d.result(), QDialog::Accepted) << row.what;
            EXPECT_EQ(boxes.seen.text, QStringLiteral("Media Uri can not be empty!")) << row.what;
            continue;
        }
        EXPECT_EQ(d.result(), QDialog::Accepted) << row.what;
        EXPECT_EQ(d.receiver().mediaUri, row.want) << row.what;
        // Counts UTF-8 bytes. The 200 two-byte characters would take 400, so a limit counted in
        // characters would let them through and fail here.
        EXPECT_LE(d.receiver().mediaUri.toUtf8().size(), 255) << row.what;
    }
}

TEST(AddReceiverTest, ModifyPreselectsTheReceiversValues)
{
    testApplication();
    RecorderCalls::Receiver r;
    r.token = QStringLiteral("RV1");
    r.mediaUri = QStringLiteral("rtsp://cam/1");
    // These numbers are positions in the combo boxes: mode 2 reads Never Connect, stream 1 RTP
    // Multicast and protocol 3 HTTP. None is 0, so a box left at its first entry would be noticed.
    r.mode = 2;
    r.stream = 1;
    r.protocol = 3;
    // Being given a receiver is what turns the form into "Modify receiver". It gets a pointer, so
    // r is declared first and outlives the dialog.
    AddReceiver d(&r);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Modify receiver"));
    EXPECT_EQ(child<QLineEdit>(&d, "editMediaUri")->text(), QStringLiteral("rtsp://cam/1"));
    EXPECT_EQ(child<QComboBox>(&d, "cmbMode")->currentText(), QStringLiteral("Never Connect"));
    EXPECT_EQ(child<QComboBox>(&d, "cmbStreamType")->currentText(), QStringLiteral("RTP Multicast"));
    EXPECT_EQ(child<QComboBox>(&d, "cmbProtocol")->currentText(), QStringLiteral("HTTP"));
    shoot(&d, "add_receiver");
}

TEST_F(ReceiverManagerTest, Screenshot)
{
    // Two receivers that differ in mode, stream and protocol, so the picture shows more than one
    // value in each of these columns.
    ScriptedRecorder rec(true, R"({"receivers": [{"token": "RV1", "mode": "AutoConnect", "uri": "rtsp://192.0.2.7/stream1",
        "stream": "RTP-Unicast", "protocol": "RTSP"}, {"token": "RV2", "mode": "NeverConnect", "uri": "rtsp://192.0.2.8/main",
        "stream": "RTP-Multicast", "protocol": "UDP"}]})");
    ASSERT_NO_FATAL_FAILURE(open(rec));
    ASSERT_EQ(table->rowCount(), 2);
    dlg->show();
    shoot(dlg.get(), "receiver_manager");
}

} // namespace
