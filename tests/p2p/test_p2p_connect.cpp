// The remote access window offscreen: adding, updating, removing and toggling sites, what each
// row shows, the save failure, and the size it takes on a small screen.
#include "P2PConnect.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

#include <functional>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include "P2PManager.h"
#include "camera_agent_fixture.h"
#include "missing_peer.h"
#include "p2p_netns.h"
#include "signal_fixture.h"
#include "P2PRtcPeer.h"
#include "SettingsStore.h"
#include "p2p_ui_app.h"
#include "plat_secret.h"

namespace {

// Runs the real window against a map owned by the fixture. The window, P2PManager and the cases
// share map_, so a case can prepare entries before open() and inspect them after a click. Settings
// and files go to a temporary data folder, apart from what the setters for pins and server store.
class P2PConnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p2pUiApplication();
        QCoreApplication::setOrganizationName("Marlune");
        QCoreApplication::setApplicationName("DOZ");
        ASSERT_TRUE(tmp_.isValid());
        oldXdg_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_.path()));
        // The manager works on the fixture's own map from here on, so map_ must stay alive until
        // TearDown passes nullptr.
        P2PManager::setPeerMap(&map_);
    }
    void TearDown() override
    {
        // The order matters: the window goes first so that no timer or click can reach the map,
        // then the peers are stopped and waited for, and after that the map is taken away from the
        // manager. Deleting a null dlg_ is harmless for cases that never open a window.
        delete dlg_;
        for (auto& kv : map_)
            P2PManager::stopPeer(kv.second);
        EXPECT_TRUE(P2PManager::waitForStops(P2P_STOP_WAIT_MS));
        P2PManager::setPeerMap(nullptr);
        qputenv("XDG_DATA_HOME", oldXdg_);
        plat_secret_forget_key();
    }

    // Does not delete an earlier window; a case that opens a second one deletes dlg_ first, or the
    // first would leak.
    P2PConnect* open()
    {
        dlg_ = new P2PConnect;
        // The once-a-second refresh runs only when a case fires it.
        timer("refreshTimer")->stop();
        return dlg_;
    }
    template <typename T>
    T* w(const char* name)
    {
        T* c = dlg_->findChild<T*>(name);
        // A missing widget is recorded as a failure with its name, but null is still returned, so
        // a case that goes on to use it will crash after that message.
        EXPECT_TRUE(c) << name;
        return c;
    }
    QTableWidget* table() { return w<QTableWidget>("tblClients"); }
    QTimer* timer(const char* name)
    {
        const auto all = dlg_->findChildren<QTimer*>(name);
        // Children are listed in the order they were added, so the last match is the newest. A
        // timer from an earlier toggle may still be waiting for its deferred deletion under the
        // same name.
        return all.isEmpty() ? nullptr : all.last();
    }
    // One tick of t, now.
    static void fire(QTimer* t)
    {
        ASSERT_TRUE(t);
        // An inactive timer has no valid id to put into the event, so a stopped timer must be
        // started before it is fired.
        ASSERT_TRUE(t->isActive());
        // Delivers the timer's own event directly, so the slots run before fire returns and no
        // case has to wait for real time to pass.
        QTimerEvent ev(t->timerId());
        QCoreApplication::sendEvent(t, &ev);
    }
    QString text(int row, int col)
    {
        QTableWidgetItem* it = table()->item(row, col);
        // The placeholder keeps a missing cell apart from an empty one and avoids a null pointer
        // in the comparison.
        return it ? it->text() : QString("<none>");
    }
    // The check box sits inside a holder widget in the cell, so it is searched for below that
    // widget. The result is null when the row has none.
    QCheckBox* box(int row)
    {
        QWidget* holder = table()->cellWidget(row, P2P_COL_ENABLED);
        return holder ? holder->findChild<QCheckBox*>() : nullptr;
    }
    void type(const QString& id, const QString& code)
    {
        w<QLineEdit>("edtDeviceId")->clear();
        w<QLineEdit>("edtVerifyCode")->clear();
        // Real key presses go through the field's validator and length limit; setText would bypass
        // the validator.
        QTest::keyClicks(w<QLineEdit>("edtDeviceId"), id);
        QTest::keyClicks(w<QLineEdit>("edtVerifyCode"), code);
    }
    // Runs act; every message box it raises is recorded as "title|text" and answered.
    QStringList withBoxes(const std::function<void()>& act, QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        QStringList seen;
        QTimer poll;
        // A modal box blocks act in an event loop of its own. A timer with interval 0 keeps firing
        // inside that loop, which is how the box is seen and closed while act has not returned
        // yet.
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->windowTitle() + "|" + box->text();
            // If the box lacks the expected button it is rejected instead, so that act returns and
            // the case fails on its checks rather than hanging.
            QAbstractButton* b = box->button(answer);
            if (b)
                b->click();
            else
                box->reject();
        });
        poll.start();
        act();
        poll.stop();
        return seen;
    }
    void add(const QString& id, const QString& code)
    {
        type(id, code);
        // An add that is meant to succeed raises no box; one that appears is answered and reported
        // with its text.
        const QStringList boxes = withBoxes([&] { w<QPushButton>("btnAddUpdate")->click(); });
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(';').toStdString();
    }
    void selectRow(int r) { table()->selectRow(r); }
    // The form is back in its add state.
    void expectInputsReset()
    {
        EXPECT_TRUE(w<QLineEdit>("edtDeviceId")->text().isEmpty());
        EXPECT_TRUE(w<QLineEdit>("edtVerifyCode")->text().isEmpty());
        EXPECT_FALSE(w<QCheckBox>("chkShowVerifyCode")->isChecked());
        EXPECT_EQ(QLineEdit::Password, w<QLineEdit>("edtVerifyCode")->echoMode());
        EXPECT_EQ("Add device", w<QPushButton>("btnAddUpdate")->text());
        EXPECT_FALSE(w<QPushButton>("btnDelete")->isEnabled());
        EXPECT_TRUE(table()->selectionModel()->selectedRows().isEmpty());
    }
    P2PPeerMap saved()
    {
        // Dropping the cached key makes load read the key file as well, so the result shows what a
        // restarted program would find.
        plat_secret_forget_key();
        return P2PConfig::load();
    }

    QTemporaryDir tmp_;
    QByteArray oldXdg_;
    P2PPeerMap map_;
    // Owned by the fixture through a bare pointer: TearDown deletes it, as do cases that reopen
    // the window.
    P2PConnect* dlg_ = nullptr;
};

TEST_F(P2PConnectTest, FormIsBuiltAsDesigned)
{
    open();
    EXPECT_EQ("Remote Access Devices", dlg_->windowTitle());
    EXPECT_EQ(QSize(680, 400), dlg_->minimumSize());
    EXPECT_EQ(P2P_COL_COUNT, table()->columnCount());
    const QStringList headers = {"Device ID", "Verification", "Status", "Enabled", "Latency", "Traffic"};
    for (int c = 0; c < P2P_COL_COUNT; c++)
        EXPECT_EQ(headers[c], table()->horizontalHeaderItem(c)->text());
    EXPECT_EQ(QHeaderView::Stretch, table()->horizontalHeader()->sectionResizeMode(0));
    for (int c = 1; c < P2P_COL_COUNT; c++)
        EXPECT_EQ(QHeaderView::ResizeToContents, table()->horizontalHeader()->sectionResizeMode(c));
    EXPECT_FALSE(table()->verticalHeader()->isVisible());
    EXPECT_EQ(QAbstractItemView::NoEditTriggers, table()->editTriggers());
    EXPECT_TRUE(w<QPushButton>("btnAddUpdate")->isDefault());
    EXPECT_TRUE(w<QPushButton>("btnAddUpdate")->autoDefault());
    EXPECT_FALSE(w<QPushButton>("pushButton_close")->isDefault());
    EXPECT_FALSE(w<QPushButton>("pushButton_close")->autoDefault());
    EXPECT_FALSE(w<QPushButton>("btnDelete")->isEnabled());
    EXPECT_EQ(QLineEdit::Password, w<QLineEdit>("edtVerifyCode")->echoMode());
    EXPECT_TRUE(w<QLabel>("labelP2PTitle")->property("heading").toBool());
    EXPECT_TRUE(w<QPushButton>("btnDelete")->property("danger").toBool());
    EXPECT_EQ(P2P_CONNECT_REFRESH_MS, timer("refreshTimer")->interval());

    // Tab order as the form gives it: the named widgets come in this order along the chain.
    const QStringList order = {"tblClients", "edtDeviceId", "edtVerifyCode", "chkShowVerifyCode",
                               "btnAddUpdate", "btnDelete", "pushButton_close"};
    QStringList seen;
    // The focus chain is a ring, so the walk starts at the table and ends when it is back there.
    // Widgets outside the list, such as inner parts of the table, are skipped, and a name counts
    // the first time it comes up.
    QWidget* start = w<QWidget>("tblClients");
    QWidget* cur = start;
    do {
        if (order.contains(cur->objectName()) && !seen.contains(cur->objectName()))
            seen << cur->objectName();
        cur = cur->nextInFocusChain();
    } while (cur && cur != start);
    EXPECT_EQ(order, seen);
}

TEST_F(P2PConnectTest, InputAcceptsOnlyLettersAndDigitsUpToTheLimits)
{
    open();
    // In the first row the refused keys drop out one by one and typing goes on, leaving "abcde9"
    // in both fields. The second row types 44 characters: the id keeps the first 40 and the code
    // the first 12.
    struct Row { const char* typed; const char* idWant; const char* codeWant; } rows[] = {
        {"ab-c d!e_9", "abcde9", "abcde9"},
        {"A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8S9t0U1v2", "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8S9t0", "A1b2C3d4E5f6"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        type(QString::fromUtf8(r.typed), QString::fromUtf8(r.typed));
        EXPECT_EQ(r.idWant, w<QLineEdit>("edtDeviceId")->text().toStdString());
        EXPECT_EQ(r.codeWant, w<QLineEdit>("edtVerifyCode")->text().toStdString());
    }
}

TEST_F(P2PConnectTest, EmptyMapAndNothingSelected)
{
    open();
    EXPECT_EQ(0, table()->rowCount());
    // The button is disabled while nothing is selected, so it is enabled by force to reach the
    // handler, which must then neither ask, nor save, nor fail.
    const QStringList boxes = withBoxes([&] { w<QPushButton>("btnDelete")->setEnabled(true); w<QPushButton>("btnDelete")->click(); });
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_FALSE(QFile::exists(P2PConfig::filePath()));
}

TEST_F(P2PConnectTest, EmptyFieldsAreRefused)
{
    open();
    // The third row fixes the order of the checks: with both fields empty just the message about
    // the id appears.
    struct Row { const char* id; const char* code; const char* want; } rows[] = {
        {"", "abc", "P2P|Device ID cannot be empty."},
        {"cam1", "", "P2P|Verify cannot be empty."},
        {"", "", "P2P|Device ID cannot be empty."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.want);
        type(r.id, r.code);
        const QStringList boxes = withBoxes([&] { w<QPushButton>("btnAddUpdate")->click(); });
        EXPECT_EQ(QStringList{r.want}, boxes);
        EXPECT_TRUE(map_.empty());
        EXPECT_EQ(0, table()->rowCount());
    }
    EXPECT_FALSE(QFile::exists(P2PConfig::filePath()));
}

TEST_F(P2PConnectTest, AddShowsTheRowSavesAndResetsTheForm)
{
    open();
    // Switched on beforehand so that expectInputsReset can tell that adding a device hides the
    // code again.
    w<QCheckBox>("chkShowVerifyCode")->setChecked(true);
    EXPECT_EQ(QLineEdit::Normal, w<QLineEdit>("edtVerifyCode")->echoMode());
    // Added in reverse order, so camA in row 0 shows that the rows follow the map's sorting and
    // not the order of entry.
    add("camB", "abc");
    add("camA", "Longer12code");
    expectInputsReset();

    ASSERT_EQ(2u, map_.size());
    ASSERT_EQ(2, table()->rowCount());
    EXPECT_EQ("camA", text(0, P2P_COL_ID));
    EXPECT_EQ("camB", text(1, P2P_COL_ID));
    // One mask for every code: neither the code nor its length shows.
    EXPECT_EQ(P2P_CONNECT_MASK, text(0, P2P_COL_VERIFY));
    EXPECT_EQ(P2P_CONNECT_MASK, text(1, P2P_COL_VERIFY));
    EXPECT_FALSE(table()->item(0, P2P_COL_VERIFY)->flags() & Qt::ItemIsEditable);
    for (int r = 0; r < 2; r++) {
        ASSERT_TRUE(box(r));
        EXPECT_TRUE(box(r)->isChecked());
        EXPECT_EQ("---", text(r, P2P_COL_LATENCY));
        EXPECT_EQ("---", text(r, P2P_COL_TRAFFIC));
    }
    for (const auto& kv : map_) {
        EXPECT_TRUE(kv.second.enabled);
        ASSERT_TRUE(kv.second.peer);
        // Catches a peer attached to the wrong entry, which the presence check above would miss.
        EXPECT_EQ(kv.first.toStdString(), kv.second.peer->deviceId());
    }
    const P2PPeerMap onDisk = saved();
    ASSERT_EQ(2u, onDisk.size());
    EXPECT_EQ("abc", onDisk.at("camB").verify);
    EXPECT_EQ("Longer12code", onDisk.at("camA").verify);
}

TEST_F(P2PConnectTest, UpdateReplacesTheEntryWithANewEnabledPeer)
{
    // Placed in the map before the window opens, disabled and without a peer, so the window has to
    // show an entry it did not add itself.
    P2PPeerEntry e;
    e.id = "cam1";
    e.verify = "old1";
    e.enabled = false;
    map_["cam1"] = e;
    open();
    ASSERT_EQ(1, table()->rowCount());
    EXPECT_EQ("Idle", text(0, P2P_COL_STATUS));
    EXPECT_FALSE(box(0)->isChecked());

    selectRow(0);
    EXPECT_EQ("cam1", w<QLineEdit>("edtDeviceId")->text());
    EXPECT_EQ("old1", w<QLineEdit>("edtVerifyCode")->text());
    EXPECT_EQ(QLineEdit::Password, w<QLineEdit>("edtVerifyCode")->echoMode());
    EXPECT_EQ("Update device", w<QPushButton>("btnAddUpdate")->text());
    EXPECT_TRUE(w<QPushButton>("btnDelete")->isEnabled());

    w<QLineEdit>("edtVerifyCode")->clear();
    QTest::keyClicks(w<QLineEdit>("edtVerifyCode"), "new2");
    EXPECT_TRUE(withBoxes([&] { w<QPushButton>("btnAddUpdate")->click(); }).isEmpty());
    expectInputsReset();
    ASSERT_EQ(1u, map_.size());
    EXPECT_EQ(1, table()->rowCount());
    EXPECT_EQ("new2", map_.at("cam1").verify);
    // The entry was disabled before. Updating a device also enables it and starts a peer.
    EXPECT_TRUE(map_.at("cam1").enabled);
    EXPECT_TRUE(map_.at("cam1").peer);
    EXPECT_TRUE(box(0)->isChecked());
    // Holding this reference keeps the first peer's memory in use, so the second cannot be given
    // the same address and the comparison below is meaningful.
    const std::shared_ptr<P2PRtcPeer> first = map_.at("cam1").peer;

    // Adding the same id again: still one row, another peer.
    add("cam1", "new3");
    ASSERT_EQ(1u, map_.size());
    EXPECT_NE(first, map_.at("cam1").peer);
    EXPECT_EQ("new3", saved().at("cam1").verify);
}

TEST_F(P2PConnectTest, RemoveAsksFirst)
{
    open();
    add("camA", "a1");
    add("camB", "b1");
    // Both sites get a pin so the case can show that removal forgets camB's and leaves camA's
    // alone.
    setP2PPinnedFingerprint("camA", "sha-256 AA:01");
    setP2PPinnedFingerprint("camB", "sha-256 BB:02");
    selectRow(1);
    // Answering No must leave the map and the pin as they were.
    QStringList boxes = withBoxes([&] { w<QPushButton>("btnDelete")->click(); }, QMessageBox::No);
    EXPECT_EQ(QStringList{"Remove remote access device|Remove device camB from remote access?"}, boxes);
    EXPECT_EQ(2u, map_.size());
    EXPECT_EQ("sha-256 BB:02", getP2PPinnedFingerprint("camB"));

    selectRow(1);
    boxes = withBoxes([&] { w<QPushButton>("btnDelete")->click(); }, QMessageBox::Yes);
    EXPECT_EQ(1, boxes.size());
    ASSERT_EQ(1u, map_.size());
    EXPECT_EQ(1u, map_.count("camA"));
    EXPECT_EQ(1, table()->rowCount());
    EXPECT_EQ("camA", text(0, P2P_COL_ID));
    expectInputsReset();
    // Read back from disk, so a removal that changed just the map in memory would be caught.
    const P2PPeerMap onDisk = saved();
    EXPECT_EQ(1u, onDisk.size());
    EXPECT_EQ(1u, onDisk.count("camA"));
    // A removed site is paired anew when it is added again; the others keep their pins.
    EXPECT_EQ("", getP2PPinnedFingerprint("camB"));
    EXPECT_EQ("sha-256 AA:01", getP2PPinnedFingerprint("camA"));
}

TEST_F(P2PConnectTest, ToggleStopsOrStartsAtOnceSpinsAndHoldsTheBox)
{
    open();
    add("camA", "a1");
    add("camB", "b1");
    add("camC", "c1");
    // Rows move: the box that now stands in row 0 is camB's.
    selectRow(0);
    // Deleting camA moves camB into row 0. A handler that remembered row numbers from when the
    // boxes were made would now toggle the wrong site.
    ASSERT_EQ(1u, withBoxes([&] { w<QPushButton>("btnDelete")->click(); }, QMessageBox::Yes).size());
    ASSERT_EQ("camB", text(0, P2P_COL_ID));

    QCheckBox* b = box(0);
    ASSERT_TRUE(b);
    b->click();
    // Switching off takes effect at once: the flag, the peer and the saved file have all changed
    // before any timer has run.
    EXPECT_FALSE(map_.at("camB").enabled);
    EXPECT_FALSE(map_.at("camB").peer);
    EXPECT_TRUE(map_.at("camC").enabled);
    EXPECT_TRUE(map_.at("camC").peer);
    EXPECT_FALSE(saved().at("camB").enabled);
    EXPECT_EQ("Disabled", text(0, P2P_COL_STATUS));
    // The box stays locked until toggleReenableTimer fires, which stops quick repeated clicks from
    // starting and stopping peers.
    EXPECT_FALSE(b->isEnabled());

    QTimer* spin = timer("spinnerTimer");
    QTimer* done = timer("toggleDoneTimer");
    QTimer* again = timer("toggleReenableTimer");
    ASSERT_TRUE(spin && done && again);
    EXPECT_EQ(P2P_CONNECT_SPINNER_MS, spin->interval());
    EXPECT_FALSE(spin->isSingleShot());
    // Two separate single-shot timers share one length: done ends the spinner and brings the text
    // back, again unlocks the box.
    for (QTimer* t : {done, again}) {
        EXPECT_EQ(P2P_CONNECT_TOGGLE_HOLD_MS, t->interval());
        EXPECT_TRUE(t->isSingleShot());
        EXPECT_EQ(Qt::CoarseTimer, t->timerType());
    }
    // Five ticks for four pictures: the last repeats the first to show that the sequence wraps
    // around. Their order does not follow the character codes.
    const QString frames[] = {QString(QChar(0x25D0)), QString(QChar(0x25D3)), QString(QChar(0x25D1)),
                              QString(QChar(0x25D2)), QString(QChar(0x25D0))};
    for (const QString& f : frames) {
        fire(spin);
        EXPECT_EQ(f, text(0, P2P_COL_STATUS));
    }
    EXPECT_NE(frames[0], text(1, P2P_COL_STATUS)) << "camC's row is not touched";

    fire(again);
    EXPECT_TRUE(b->isEnabled());
    // A QPointer becomes null when its object is destroyed, so the end of the timer can be checked
    // without touching freed memory.
    QPointer<QTimer> spinGone(spin);
    fire(done);
    EXPECT_EQ("Disabled", text(0, P2P_COL_STATUS));
    // An object released with deleteLater goes when its deferred delete event is handled. The case
    // runs no event loop at this point, so it hands these events out itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(spinGone.isNull());

    // Enabling makes a new peer and saves.
    b->click();
    EXPECT_TRUE(map_.at("camB").enabled);
    EXPECT_TRUE(map_.at("camB").peer);
    EXPECT_EQ("Enabled", text(0, P2P_COL_STATUS));
    EXPECT_TRUE(saved().at("camB").enabled);

    // A refresh never fires the handler: the box's state follows the map silently.
    map_.at("camC").enabled = false;
    QCheckBox* c = box(1);
    c->setEnabled(true);
    QTimer* refresh = timer("refreshTimer");
    // open() stopped this timer, and fire() insists on an active one.
    refresh->start();
    fire(refresh);
    EXPECT_FALSE(c->isChecked());
    EXPECT_TRUE(c->isEnabled());
    // The flag was changed directly in the map, so the peer is still there. Had setting the box
    // during the refresh triggered the toggle handler, the peer would be gone.
    EXPECT_TRUE(map_.at("camC").peer) << "the refresh toggled camC";
}

TEST_F(P2PConnectTest, ASaveThatFailsShowsTheBoxAndKeepsTheOldFile)
{
    open();
    add("camA", "a1");
    const QString path = P2PConfig::filePath();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Kept byte for byte, since any rewrite, even of the same list, would be a change to the file.
    const QByteArray before = f.readAll();
    f.close();

    ASSERT_EQ(0u, geteuid()) << "the case needs a folder the test user cannot write";
    type("camB", "b1");
    // Lowers this thread's file access to an unprivileged user for the click alone. The effective
    // uid stays 0, so going back to 0 afterwards works.
    setfsuid(65534);
    const QStringList boxes = withBoxes([&] { w<QPushButton>("btnAddUpdate")->click(); });
    setfsuid(0);
    EXPECT_EQ(QStringList{"Configuration not saved|The remote access configuration could not be saved. "
                          "The previous configuration file is still intact."},
              boxes);
    // Memory and file differ after a failed save: camB is in the map with its peer, while the file
    // still lists camA alone.
    EXPECT_EQ(2u, map_.size()) << "the change stays in memory";
    EXPECT_TRUE(map_.at("camB").peer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(before, f.readAll());
}

TEST_F(P2PConnectTest, ColoursFollowTheTables)
{
    // The blink flag changes the background and not the text: "Connecting" goes from #42371F to
    // #51421F. The last row shows that names are matched by case, as "connected" gets the same
    // colours as "Unknown".
    struct StatusRow { const char* status; bool blink; const char* bg; const char* fg; } st[] = {
        {"Connected", false, "#183B2B", "#9BE6B5"},
        {"Connecting", false, "#42371F", "#F4D486"},
        {"Connecting", true, "#51421F", "#F4D486"},
        {"Waiting channel", true, "#51421F", "#F4D486"},
        {"No offer", false, "#42371F", "#F4D486"},
        {"Failed", true, "#4A252C", "#FFAAAA"},
        {"Idle", false, "#293341", "#B8C3D1"},
        {"Verify code error", false, "#55262E", "#FFAAAA"},
        {"Unknown", false, "#3A2830", "#F0B1B8"},
        {"connected", false, "#3A2830", "#F0B1B8"},
    };
    for (const StatusRow& r : st) {
        SCOPED_TRACE(r.status);
        const auto c = P2PConnect::statusColors(r.status, r.blink);
        EXPECT_EQ(r.bg, c.first.toStdString());
        EXPECT_EQ(r.fg, c.second.toStdString());
    }
    // The values sit on both sides of each limit. Exactly 60 and exactly 150 belong to the slower
    // band, so 59.9 is still green and 60.0 already amber.
    struct NumRow { double v; const char* bg; } lat[] = {
        {0.1, "#183B2B"}, {59.9, "#183B2B"}, {60.0, "#42371F"}, {149.9, "#42371F"}, {150.0, "#4A252C"}, {900, "#4A252C"}};
    for (const NumRow& r : lat)
        EXPECT_EQ(r.bg, P2PConnect::latencyColors(r.v).first.toStdString()) << r.v;
    // The same pattern for traffic, with the limits at 1000 and 2000; again the limit itself
    // belongs to the higher band.
    NumRow traf[] = {{0.05, "#183B2B"}, {999.9, "#183B2B"}, {1000.0, "#42371F"}, {1999.9, "#42371F"},
                     {2000.0, "#4A252C"}};
    for (const NumRow& r : traf)
        EXPECT_EQ(r.bg, P2PConnect::trafficColors(r.v).first.toStdString()) << r.v;
}

TEST_F(P2PConnectTest, LatencyAndTrafficTexts)
{
    // Numbers never take the locale's decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // At 0.05 latency is rounded up to "0.1 ms" while traffic still counts as none, so the two
    // texts have different lower limits. 1999.96 shows that rounding carries over into the whole
    // number, giving 2000.0.
    struct Row { double v; const char* lat; const char* traf; } rows[] = {
        {0.0, "---", "---"},
        {0.05, "0.1 ms", "---"},
        {0.1, "0.1 ms", "0.1 kbps"},
        {12.34, "12.3 ms", "12.3 kbps"},
        {1999.96, "2000.0 ms", "2000.0 kbps"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.lat, P2PConnect::latencyText(r.v).toStdString()) << r.v;
        EXPECT_EQ(r.traf, P2PConnect::trafficText(r.v).toStdString()) << r.v;
    }
    // The default locale belongs to the process, so it is set to C again for the cases that
    // follow.
    QLocale::setDefault(QLocale::c());
}

TEST_F(P2PConnectTest, ShrinksToASmallScreenButNotBelowItsMinimum)
{
    const QSize form(980, 650), min(680, 400);
    // The window leaves 48 pixels free in each direction: 1028 - 48 = 980 and 698 - 48 = 650 just
    // fit the form, and one pixel less shrinks it to 979 x 649. For 700 x 420 the result would be
    // 652 x 372, so the minimum of 680 x 400 wins.
    struct Row { QSize avail; QSize want; } rows[] = {
        {{1920, 1080}, {980, 650}},
        {{1028, 698}, {980, 650}},
        {{1027, 697}, {979, 649}},
        {{800, 600}, {752, 552}},
        {{700, 420}, {680, 400}},
        {{320, 240}, {680, 400}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.want, P2PConnect::fittedSize(form, r.avail, min)) << r.avail.width() << "x" << r.avail.height();

    open();
    ASSERT_TRUE(dlg_->screen());
    // The expected size is computed from the screen the test runs on, so the check holds whatever
    // size the platform plugin reports.
    EXPECT_EQ(P2PConnect::fittedSize(form, dlg_->screen()->availableSize(), min), dlg_->size());
}

TEST_F(P2PConnectTest, ShowCodeSwitchesTheEchoMode)
{
    open();
    QCheckBox* show = w<QCheckBox>("chkShowVerifyCode");
    // setChecked emits toggled but not clicked, so the echo mode has to follow the box's state and
    // not just the mouse.
    show->setChecked(true);
    EXPECT_EQ(QLineEdit::Normal, w<QLineEdit>("edtVerifyCode")->echoMode());
    show->setChecked(false);
    EXPECT_EQ(QLineEdit::Password, w<QLineEdit>("edtVerifyCode")->echoMode());
}

} // namespace

namespace {

// The window as the operator sees it: a picture for a person to look at (MARLUNE_SCREENSHOT_DIR)
// and the status cell's colour read back from it.
TEST_F(P2PConnectTest, PictureShowsTheRowsInTheirColours)
{
    P2PPeerEntry idle;
    idle.id = "siteIdle";
    idle.verify = "abc";
    idle.enabled = false;
    map_["siteIdle"] = idle;
    P2PPeerEntry run;
    run.id = "siteRunning";
    run.verify = "Abcdef123456";
    map_["siteRunning"] = run;
    open();
    // The id is already in the map, so this updates the seeded entry and gives it a running peer
    // instead of adding a third row.
    add("siteRunning", "Abcdef123456");
    dlg_->show();
    // Cell positions are reliable once the window is shown and laid out, so the picture is taken
    // after the wait and a pass of the event loop.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_));
    QCoreApplication::processEvents();
    const QImage shot = dlg_->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QByteArray dir = qgetenv("MARLUNE_SCREENSHOT_DIR");
    // Saving the picture is optional; the colour check below works on the image in memory either
    // way.
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + "/p2p_connect.png"));
    }
    const int row = 0;   // siteIdle sorts first
    ASSERT_EQ("siteIdle", text(row, P2P_COL_ID));
    ASSERT_EQ("Idle", text(row, P2P_COL_STATUS));
    const QRect cellRect = table()->visualItemRect(table()->item(row, P2P_COL_STATUS));
    // visualItemRect answers in viewport coordinates, so the point is mapped to the window. It
    // lies 2 pixels from the cell's left edge at half height, to hit the background and not the
    // text.
    const QPoint at = table()->viewport()->mapTo(dlg_, QPoint(cellRect.left() + 2, cellRect.center().y()));
    const qreal dpr = shot.devicePixelRatio();
    // The image is measured in device pixels. At a ratio of 2 the window point (100, 50) is found
    // at (200, 100), hence the multiplication. The colour is the "Idle" background from the status
    // table.
    EXPECT_EQ(QColor("#293341").rgb(), shot.pixelColor(QPoint(int(at.x() * dpr), int(at.y() * dpr))).rgb());
}

// With no signalling server the rows could only say "Idle": the window says why and where the
// server is set; with one set the note is gone.
TEST_F(P2PConnectTest, WithoutASignallingServerItSaysWhereToSetIt)
{
    // The server setting is not part of what TearDown restores, so the case keeps the old value
    // and writes it back at its end.
    const QString before = getP2PSignalServer();
    P2PPeerEntry idle;
    idle.id = "siteIdle";
    idle.verify = "abc";
    idle.enabled = true;
    map_["siteIdle"] = idle;
    const struct {
        const char* server;
        bool note;
    } rows[] = {{"", true}, {"  ", true}, {"wss://signal.example.net:8443", false}};
    // A server made of blanks counts as none, as the second row shows. The server is set before
    // the window is made, so these rows test what a newly opened window displays.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.server);
        setP2PSignalServer(r.server);
        delete dlg_;
        open();
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_));
        QLabel* note = w<QLabel>("labelP2PNoServer");
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisible(), r.note);
        if (!r.note)
            continue;
        EXPECT_TRUE(note->text().startsWith("No signalling server is set")) << note->text().toStdString();
        // The note must name the settings file really in use, so the expected path is taken from
        // QSettings and not written out here.
        EXPECT_TRUE(note->text().contains("p2pSignalServer in the [General] group of " + QSettings().fileName()));
        EXPECT_TRUE(note->text().contains("\"Remote access\" in the README"));
        const QByteArray dir = qgetenv("MARLUNE_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(dir));
            EXPECT_TRUE(dlg_->grab().save(QString::fromLocal8Bit(dir) + "/p2p_connect_no_server.png"));
        }
    }
    // Set while the window is open: the next refresh drops the note.
    setP2PSignalServer("");
    delete dlg_;
    open();
    dlg_->show();
    ASSERT_TRUE(w<QLabel>("labelP2PNoServer")->isVisible());
    setP2PSignalServer("wss://signal.example.net:8443");
    // Started first because open() stopped it; the single tick stands for the refresh that would
    // come within a second.
    timer("refreshTimer")->start();
    fire(timer("refreshTimer"));
    EXPECT_FALSE(w<QLabel>("labelP2PNoServer")->isVisible());
    setP2PSignalServer(before);
}

} // namespace

#define P2P_CONNECT_STOP_WAIT_MS 30000   // a connected link's stop, on a loaded machine

// The operator corrects a refused code: the new code's peer connects with one session. The
// refused attempt must have left the site's offer untouched, or the first answer to it fails and a
// second session follows.
TEST_F(P2PConnectTest, CorrectingARefusedCodeConnectsWithOneSession)
{
    if (!p2pHasAddress(P2P_TEST_VETH_ADDR1))
        MISSING_PEER() << "no " P2P_TEST_VETH_ADDR1 " (veth pair): run inside scripts/netns.sh";
    SignalServer srv;
    if (!srv.start({}))
        MISSING_PEER() << "signal_server.py did not start";
    // A site of its own: the certificate the first connection pins stays for the process.
    static int runs = 0;
    // The counter gives a repeated run in the same process a new name, vc0 and then vc1, so the
    // earlier run's pin does not refuse the new certificate.
    const QString site = QString("vc%1").arg(runs++);
    CameraAgent agent;
    if (!agent.start(srv.url(), site.toStdString(), "right1"))
        MISSING_PEER() << "camera_agent.py did not start";
    // Set before the site is added, because adding it starts the peer, which needs the server's
    // address.
    setP2PSignalServer(QString::fromStdString(srv.url()));
    open();
    add(site, "wrong1");
    ASSERT_TRUE(map_.at(site).peer);
    // qWaitFor keeps handling events while it checks the condition, so the window goes on working
    // during the wait, which ends after 30 seconds at the latest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return map_.at(site).peer->status() == P2PPeerStatus::VerifyCodeError; }, 30000));
    EXPECT_EQ(0u, agent.count("answered")) << "a refused answer never reaches the site";

    // Marks the end of the refused attempt in the server's records; the loop below starts here and
    // counts just what the corrected code caused.
    const size_t mark = srv.records().size();
    selectRow(0);
    w<QLineEdit>("edtVerifyCode")->clear();
    QTest::keyClicks(w<QLineEdit>("edtVerifyCode"), "right1");
    EXPECT_TRUE(withBoxes([&] { w<QPushButton>("btnAddUpdate")->click(); }).isEmpty());
    // A copy of the new peer's pointer: the wait below is about this very peer, and one made later
    // would not satisfy it.
    std::shared_ptr<P2PRtcPeer> peer = map_.at(site).peer;
    ASSERT_TRUE(peer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->status() == P2PPeerStatus::Connected; }, 30000));
    int sessions = 0, answers = 0;
    const std::vector<std::string> rec = srv.records();
    for (size_t i = mark; i < rec.size(); i++) {
        nlohmann::json line = nlohmann::json::parse(rec[i], nullptr, false);
        // Each record is JSON whose "text" field holds the client's message as JSON again, so it
        // is parsed twice. With exceptions turned off, text that is not JSON gives a discarded
        // value, which the is_object() test turns into an empty action.
        nlohmann::json req = nlohmann::json::parse(line.value("text", ""), nullptr, false);
        const std::string action = req.is_object() ? req.value("action", "") : "";
        // Adding the comparison counts 1 for a match and 0 otherwise. A "listen" is counted as a
        // new session, so a second one would mean that the peer had to start over.
        sessions += action == "listen";
        answers += action == "answer";
    }
    EXPECT_EQ(1, sessions);
    EXPECT_EQ(1, answers);
    EXPECT_EQ(1u, agent.count("answered"));
    peer.reset();
    // Stopped here and not left to TearDown: the server and the agent are destroyed when this body
    // ends, before TearDown runs, and a connected link gets the longer wait defined above. The
    // case's own reference is given up first, so it does not keep the peer alive.
    P2PManager::stopPeer(map_.at(site));
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(P2PManager::waitForStops(P2P_CONNECT_STOP_WAIT_MS));
    printf("the peers stopped within %lld ms\n", (long long)stopping.elapsed());
    // Clears the address of a server that is about to go, so later cases do not try to reach it.
    setP2PSignalServer(QString());
}
