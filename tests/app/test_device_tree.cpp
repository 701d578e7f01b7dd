/*
 * Drives a device tree with hand-made mouse events and checks the text a drag carries, how that
 * text is parsed and accepted on a drop, how P2P play binds a stream to a tile, and whether the
 * cards have room for their lines. Most tree tests share one fixture: a registry of three devices
 * whose model the tree shows, so row numbers in the tests follow the order in which SetUp adds
 * them. A press stores the row's values, and a later move turns them into a drag, which a subclass
 * records. The P2P tests call the tree directly with a fake registry, peer and tile grid. The last
 * test runs a real drag between two widgets and needs a display.
 */
#include <string.h>

#include <QDir>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QCursor>
#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QStyledItemDelegate>

#include <gtest/gtest.h>

#include "DeviceData.h"
#include "DeviceDragText.h"
#include "DeviceModel.h"
#include "DeviceTree.h"
#include "device_test_support.h"
#include "drag_helper.h"
#include "log_capture.h"
#include "missing_peer.h"

namespace {

// Records the drag instead of running the platform's drag loop.
class RecordingTree : public DeviceTree
{
public:
    // Counts started drags; formats and payload hold only the latest one, so a test compares the
    // count before and after its gesture.
    int drags = 0;
    QStringList formats;
    QByteArray payload;

protected:
    void startDeviceDrag(QMimeData* mime) override
    {
        drags++;
        formats = mime->formats();
        payload = mime->data(QStringLiteral(DEVICE_DRAG_MIME));
        // The override receives ownership of the MIME object, so it copies what the tests need and
        // then frees it.
        delete mime;
    }
};

class DeviceTreeTest : public ::testing::Test
{
protected:
    // The fixture's tree is a widget member, built before SetUp runs, so the application object
    // has to exist before the first fixture is constructed.
    static void SetUpTestSuite() { testApplication(); }

    // Declared before the tree so that it is destroyed after it: the tree shows this registry's
    // model until its own end.
    DeviceData reg;
    RecordingTree tree;

    void SetUp() override
    {
        ONVIF_DEVICE_EX cam = makeLan("192.168.1.64", 80, "urn:uuid:cam-1", "Acme", "X1");
        strncpy(cam.username, "admin", sizeof(cam.username) - 1);
        // The password holds both ';' and '=', the characters that separate the drag text's
        // fields, to show that it travels unescaped.
        strncpy(cam.password, "p;w=d", sizeof(cam.password) - 1);
        strncpy(cam.rtsp, "rtsp://192.168.1.64:554/Streaming/101", sizeof(cam.rtsp) - 1);
        cam.online.store(1);
        reg.addDevice(&cam);

        // Row 1 has no stream address and no endpoint reference; its url field in the drag text is
        // expected to be empty.
        ONVIF_DEVICE_EX noProfile = makeLan("192.168.1.65", 8080, "", "Acme", "X2");
        strncpy(noProfile.username, "viewer", sizeof(noProfile.username) - 1);
        reg.addDevice(&noProfile);

        ONVIF_DEVICE_EX p2p = makeLan("p2p://u-7", 0, "urn:uuid:u-7");
        p2p.is_p2p = 1;
        strncpy(p2p.full_xaddr, "p2p://u-7/onvif/device_service", sizeof(p2p.full_xaddr) - 1);
        reg.addDevice(&p2p);

        tree.setModel(reg.model);
        // Column 0 is outside the loop and keeps its visibility, so the view shows the card and
        // the state column.
        for (int c = 1; c <= 10; c++)
            tree.setColumnHidden(c, c != DEVICE_COL_STATE);
        tree.setRootIsDecorated(false);
        tree.setIconSize(QSize(DEVICE_ICON_W, DEVICE_ICON_H));
        tree.resize(420, 360);
        tree.show();
        // Event positions come from visualRect, so the view has to be laid out on screen before a
        // test asks for a row's place.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    }

    QPoint rowPoint(int row) { return tree.visualRect(reg.model->index(row, 0)).center(); }

    // Delivers the event synchronously to the viewport, which is where a scroll area receives its
    // mouse input. button is the one that changed and buttons are those held afterwards: a move
    // passes NoButton with the held ones, a release passes its button with none held.
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget* vp = tree.viewport();
        QMouseEvent ev(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &ev);
    }
    void press(int row, Qt::MouseButton b = Qt::LeftButton)
    {
        send(QEvent::MouseButtonPress, rowPoint(row), b, b);
    }
    // dx is measured from the row's centre, the same point press() uses, so it is exactly the
    // distance travelled since the press.
    void moveBy(int row, int dx, Qt::MouseButtons held = Qt::LeftButton)
    {
        send(QEvent::MouseMove, rowPoint(row) + QPoint(dx, 0), Qt::NoButton, held);
    }
};

TEST_F(DeviceTreeTest, DragTextIsExact)
{
    struct Row
    {
        int row;
        const char* want;
    } rows[] = {
        {0, "url=rtsp://192.168.1.64:554/Streaming/101;acct=admin;pass=p;w=d;ip=192.168.1.64;port=80"},
        {1, "url=;acct=viewer;pass=;ip=192.168.1.65;port=8080"},   // no profile yet: empty url
        {2, "url=rtsp://p2p://u-7/onvif/device_service;acct=;pass=;ip=p2p://u-7;port=0"},
    };
    for (const Row& r : rows) {
        const int before = tree.drags;
        press(r.row);
        // A move of exactly startDragDistance() is already enough;
        // ShortMoveStartsNothingAndSelectionStays covers one pixel less.
        moveBy(r.row, QApplication::startDragDistance());
        send(QEvent::MouseButtonRelease, rowPoint(r.row), Qt::LeftButton, Qt::NoButton);
        ASSERT_EQ(tree.drags, before + 1) << r.row;
        EXPECT_EQ(QString::fromLocal8Bit(tree.payload), QString::fromUtf8(r.want));
        // Only our private type: no other application is offered the password.
        EXPECT_EQ(tree.formats, QStringList{DEVICE_DRAG_MIME});
    }
}

TEST_F(DeviceTreeTest, RightPressStoresValuesButStartsNoDrag)
{
    press(0);
    const QPoint start = tree.dragStartPosition();
    // Ends the left gesture, so the right press below starts a new one with no left button held.
    send(QEvent::MouseButtonRelease, rowPoint(0), Qt::LeftButton, Qt::NoButton);

    // A press with either button stores the row and its fields, so the checks expect row 1's
    // values here, while the start position stays where the left press put it.
    send(QEvent::MouseButtonPress, rowPoint(1) + QPoint(5, 3), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(tree.pressedIndex(), reg.model->index(1, 0));
    EXPECT_EQ(tree.pressedFields().acct, "viewer");
    EXPECT_EQ(tree.pressedFields().port, 8080);
    EXPECT_EQ(tree.dragStartPosition(), start);            // only a left press moves it
    moveBy(1, 40, Qt::RightButton);
    EXPECT_EQ(tree.drags, 0);
}

TEST_F(DeviceTreeTest, ShortMoveStartsNothingAndSelectionStays)
{
    press(0);
    moveBy(0, QApplication::startDragDistance() - 1);
    EXPECT_EQ(tree.drags, 0);
    // Back at the press point the distance is zero; the short move before it must not have left a
    // drag pending.
    moveBy(0, 0);
    EXPECT_EQ(tree.drags, 0);

    // A long move drags the pressed row without extending the selection.
    send(QEvent::MouseMove, rowPoint(2), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(tree.drags, 1);
    EXPECT_EQ(tree.selectionModel()->selectedRows(), QModelIndexList{reg.model->index(0, 0)});
}

TEST_F(DeviceTreeTest, PressOutsideRowsKeepsLastValues)
{
    press(0);
    const QModelIndex idx = tree.pressedIndex();
    // Five pixels above the viewport's bottom edge lies below the third card, so the press hits no
    // row. This relies on the three cards being shorter than the tree's 360 pixels.
    send(QEvent::MouseButtonPress, QPoint(10, tree.viewport()->height() - 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(tree.pressedIndex(), idx);
    EXPECT_EQ(tree.pressedFields().ip, "192.168.1.64");
    // The start position follows every left press, even one that hits no row and leaves the stored
    // index and fields alone.
    EXPECT_EQ(tree.dragStartPosition(), QPoint(10, tree.viewport()->height() - 5));
}

// With a model that is not the device registry's, a press stores nothing and the following long
// move has nothing to drag. Row 0 is filled in eleven columns, so empty cells cannot be the
// reason.
TEST(DeviceTreeOtherModel, StoresNothing)
{
    testApplication();
    RecordingTree tree;
    QStandardItemModel m(3, 11);
    for (int c = 0; c < 11; c++)
        m.setData(m.index(0, c), QStringLiteral("v%1").arg(c));
    tree.setModel(&m);
    tree.resize(300, 200);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    const QPoint p = tree.visualRect(m.index(0, 0)).center();
    QMouseEvent pressEv(QEvent::MouseButtonPress, QPointF(p), QPointF(tree.viewport()->mapToGlobal(p)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &pressEv);
    EXPECT_FALSE(tree.pressedIndex().isValid());
    QMouseEvent moveEv(QEvent::MouseMove, QPointF(p + QPoint(50, 0)), QPointF(tree.viewport()->mapToGlobal(p)),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree.viewport(), &moveEv);
    EXPECT_EQ(tree.drags, 0);
}

TEST(DeviceDragText, ParseAndDrop)
{
    testApplication();
    struct Row
    {
        const char* text;
        bool ok;
        const char* url;
        const char* acct;
        const char* pass;
        const char* ip;
        int port;
    } rows[] = {
        {"url=rtsp://h/s;acct=a;pass=b;ip=h;port=554", true, "rtsp://h/s", "a", "b", "h", 554},
        {"url=;acct=;pass=;ip=;port=0", true, "", "", "", "", 0},
        {"url=u;acct=a;pass=x;ip=y;z;ip=10.0.0.1;port=80", true, "u", "a", "x;ip=y;z", "10.0.0.1", 80},
        {"url=u;acct=a;pass=;port=1;ip=h;port=80", true, "u", "a", ";port=1", "h", 80},
        {"url=u;acct=a;pass=b;ip=h;port=", false, "", "", "", "", 0},
        {"url=u;acct=a;pass=b;ip=h;port=70000", false, "", "", "", "", 0},
        {"url=u;acct=a;ip=h;port=80", false, "", "", "", "", 0},
        {"acct=a;url=u;pass=b;ip=h;port=80", false, "", "", "", "", 0},
        {"", false, "", "", "", "", 0},
    };
    for (const Row& r : rows) {
        DeviceDragFields f;
        ASSERT_EQ(DeviceDragText::parse(QString::fromUtf8(r.text), &f), r.ok) << r.text;
        // A refused text has no fields to compare; the expected values in those rows are only
        // fillers.
        if (!r.ok)
            continue;
        EXPECT_EQ(f.url, r.url);
        EXPECT_EQ(f.acct, r.acct);
        EXPECT_EQ(f.pass, r.pass);
        EXPECT_EQ(f.ip, r.ip);
        EXPECT_EQ(f.port, r.port);
        // Building from the parsed fields must give back the same text, which also proves that no
        // part of an odd password was lost.
        EXPECT_EQ(DeviceDragText::build(f), QString::fromUtf8(r.text));
    }

    DeviceDragFields f{"rtsp://h/s", "a", "b", "h", 554};
    std::unique_ptr<QMimeData> ours(DeviceDragText::toMimeData(f));
    // Any non-null source object marks the drop as coming from this application.
    QObject self;
    DeviceDragFields out;
    EXPECT_TRUE(DeviceDragText::fromDrop(ours.get(), &self, &out));
    EXPECT_EQ(out.pass, "b");
    // From another application (no source widget), or as plain text: refused.
    EXPECT_FALSE(DeviceDragText::fromDrop(ours.get(), nullptr, &out));
    // The text itself is valid here and the source is set, so only the missing private MIME type
    // can cause the refusal.
    QMimeData plain;
    plain.setText(DeviceDragText::build(f));
    EXPECT_FALSE(DeviceDragText::fromDrop(&plain, &self, &out));
}

// Records what the tree asks a tile to play. The address of playerObj serves as a non-null player,
// and clearing hasPlayer gives the tile without one.
class FakeTile : public P2PPlayTile
{
public:
    int playerObj = 0;
    bool hasPlayer = true;
    QStringList played;
    QString text;
    void* player() override { return hasPlayer ? &playerObj : nullptr; }
    void playUrl(const QString& url, const QString& user, const QString& pass, const QString& host, int port) override
    {
        played = {url, user, pass, host, QString::number(port)};
    }
    void showText(const QString& t) override { text = t; }
};

class FakeGrid : public P2PTileProvider
{
public:
    FakeTile tile;
    bool hasTile = true;
    // The provider is a global registration, so the destructor takes it back before this object,
    // often a local of a test, is gone.
    FakeGrid() { setP2PTileProvider(this); }
    ~FakeGrid() override { setP2PTileProvider(nullptr); }
    P2PPlayTile* freeOrFirstTile() override { return hasTile ? &tile : nullptr; }
};

// Walks startP2PPlay through its refusals in order: no device, no endpoint reference, no peer, no
// tile, no player, attachment refused. Each step removes the obstacle before it, and each block
// has its own LogCapture, so a line from an earlier block cannot satisfy a later check.
TEST(DeviceTreeP2PPlay, StopsWithTheirLogLines)
{
    testApplication();
    DeviceTree tree;
    FakeP2PRegistry p2p;
    ONVIF_DEVICE_EX dev = makeLan("p2p://u1", 0, "urn:uuid:u1");
    dev.is_p2p = 1;
    strncpy(dev.rtsp, "rtsp://p2p://u1/stream1", sizeof(dev.rtsp) - 1);
    ONVIF_DEVICE_EX noEpr = makeLan("p2p://u1", 0, "");

    {
        LogCapture cap;
        tree.startP2PPlay(nullptr);
        tree.startP2PPlay(&noEpr);
        tree.startP2PPlay(&dev);
        EXPECT_TRUE(cap.contains("[P2P-RTSP] startP2PPlay: dev == NULL")) << cap.text();
        EXPECT_TRUE(cap.contains("[P2P-RTSP] Missing UUID/EPR for device")) << cap.text();
        EXPECT_TRUE(cap.contains("[P2P-RTSP] No active peer found.")) << cap.text();
    }
    // From here on the peer is found, but no grid is registered yet, so the search for a tile is
    // what fails.
    std::shared_ptr<FakePeer> peer = p2p.addPeer("urn:uuid:u1");
    {
        LogCapture cap;
        tree.startP2PPlay(&dev);
        EXPECT_TRUE(cap.contains("[P2P-RTSP] No free VideoWidget available")) << cap.text();
    }
    FakeGrid grid;
    {
        LogCapture cap;
        grid.tile.hasPlayer = false;
        tree.startP2PPlay(&dev);
        EXPECT_TRUE(cap.contains("[P2P-RTSP] No CRtspPlayer in widget")) << cap.text();
        grid.tile.hasPlayer = true;
        peer->acceptAttach = false;
        tree.startP2PPlay(&dev);
        EXPECT_TRUE(cap.contains("[P2P-RTSP] Stream attachment failed.")) << cap.text();
        // Neither the missing player nor the refused attachment may get as far as starting
        // playback.
        EXPECT_TRUE(grid.tile.played.isEmpty());
    }
}

TEST(DeviceTreeP2PPlay, BindsSubStreamWhenNoneChosen)
{
    testApplication();
    DeviceTree tree;
    FakeP2PRegistry p2p;
    FakeGrid grid;
    std::shared_ptr<FakePeer> peer = p2p.addPeer("urn:uuid:u1");
    ONVIF_DEVICE_EX dev = makeLan("p2p://u1", 0, "urn:uuid:u1");
    dev.is_p2p = 1;
    dev.p2pStream = 0;
    strncpy(dev.rtsp, "rtsp://p2p://u1/stream1", sizeof(dev.rtsp) - 1);
    strncpy(dev.username, "admin", sizeof(dev.username) - 1);
    strncpy(dev.password, "pw", sizeof(dev.password) - 1);

    LogCapture cap;
    tree.startP2PPlay(&dev);
    EXPECT_EQ(dev.p2pStream, 3);
    EXPECT_EQ(peer->attachedUrl, "rtsp://p2p://u1/stream3");
    EXPECT_EQ(grid.tile.played, (QStringList{"p2prtp://urn:uuid:u1/stream3", "admin", "pw", "p2p://u1", "0"}));
    EXPECT_EQ(grid.tile.text, "Waiting for P2P video...");
    EXPECT_TRUE(cap.contains("Player bound OK (pseudoUrl=p2prtp://urn:uuid:u1/stream3)")) << cap.text();
}

// Three cards as the main window shows them (one offline), saved for a look.
TEST_F(DeviceTreeTest, ThreeCardsScreenshot)
{
    reg.getDevice(2)->online.store(0);
    reg.getDevice(1)->online.store(1);
    tree.header()->setSectionResizeMode(DEVICE_COL_CARD, QHeaderView::Stretch);
    // Otherwise the last visible section would take up spare width and the state column would not
    // keep its 80 pixels.
    tree.header()->setStretchLastSection(false);
    tree.header()->resizeSection(DEVICE_COL_STATE, 80);
    QCoreApplication::processEvents();

    for (int row = 0; row < 3; row++) {
        const QRect r = tree.visualRect(reg.model->index(row, 0));
        EXPECT_GE(r.height(), DEVICE_CARD_H) << row;
        EXPECT_TRUE(tree.viewport()->rect().contains(r.topLeft())) << row;
        if (row > 0) {
            // QRect::bottom() is the last pixel row inside the rectangle, so a card that starts
            // below it does not overlap the one above.
            EXPECT_GE(r.top(), tree.visualRect(reg.model->index(row - 1, 0)).bottom()) << row;
        }
        EXPECT_TRUE(tree.visualRect(reg.model->index(row, DEVICE_COL_STATE)).isValid()) << row;
    }
    EXPECT_EQ(tree.header()->sectionSize(DEVICE_COL_STATE), 80);
    EXPECT_EQ(reg.model->index(0, 0).data().toString(), "Acme X1\n192.168.1.64:80\nIP Camera");
    EXPECT_EQ(reg.model->index(2, DEVICE_COL_STATE).data().toString(), "Offline");
    EXPECT_EQ(reg.model->index(0, DEVICE_COL_STATE).data().toString(), "Online");

    const QImage shot = tree.grab().toImage();
    // A grab is in device pixels, so on a scaled display it is larger than the widget's logical
    // size.
    EXPECT_EQ(shot.size(), tree.size() * tree.devicePixelRatio());
    const QString dir = qEnvironmentVariableIsSet("MARLUNE_SCREENSHOT_DIR")
                            ? qEnvironmentVariable("MARLUNE_SCREENSHOT_DIR") : QDir::tempPath();
    EXPECT_TRUE(shot.save(dir + "/device_tree.png"));
}

// What the tree's delegate draws a cell from: its style option, filled as for painting.
class CardOption : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::initStyleOption;
};

// A card that says more than three lines (why the device refuses a login, a failing event poll)
// shows every line whole: its text fits the place the style gives the text in its row, with
// the plain style and with the client's style sheet.
TEST_F(DeviceTreeTest, ACardShowsEveryLineWhole)
{
    QFile css(QStringLiteral(MARLUNE_SOURCE_DIR "/Resources/MarluneClient.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(css.readAll());
    // These flags bring out the two additional lines that the card's text must end with, which
    // makes the card taller than its usual three lines.
    ONVIF_DEVICE_EX* d = reg.getDevice(0);
    d->authFailed.store(1);
    d->eventPoll.store(DEVICE_POLL_FAILING);
    onvif_flag_set(&d->pull_point, 1);
    tree.header()->setSectionResizeMode(DEVICE_COL_CARD, QHeaderView::Stretch);
    tree.header()->setStretchLastSection(false);
    for (const bool styled : {false, true}) {
        SCOPED_TRACE(styled ? "style sheet" : "plain");
        qApp->setStyleSheet(styled ? sheet : QString());
        // The flags were stored straight in the record and the style has just changed, so the view
        // is told to measure the row again before its rectangle is read.
        emit reg.model->dataChanged(reg.model->index(0, 0), reg.model->index(0, DEVICE_MODEL_COLUMNS - 1));
        QCoreApplication::processEvents();
        const QModelIndex card = reg.model->index(0, DEVICE_COL_CARD);
        const QString text = card.data().toString();
        ASSERT_TRUE(text.endsWith("\nNot authentication\nevent poll failing")) << text.toStdString();

        // Gathers what the view would hand its delegate, since the style works out the text's
        // place from the font, the icon size and the cell's rectangle.
        QStyleOptionViewItem opt;
        opt.initFrom(tree.viewport());
        opt.widget = &tree;
        opt.font = tree.font();
        opt.decorationSize = tree.iconSize();
        opt.rect = tree.visualRect(card);
        CardOption().initStyleOption(&opt, card);
        const QRect room = tree.style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, &tree);
        // The huge box keeps the text from being wrapped or limited, so the result is the natural
        // size of its lines in the font the delegate settled on.
        const QRect need = QFontMetrics(opt.font).boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, text);
        EXPECT_GE(room.height(), need.height()) << "the card's last lines are cut";
        EXPECT_GE(room.width(), need.width()) << "the card's lines are cut at the side";
        // The cards below move down with it.
        EXPECT_GE(tree.visualRect(reg.model->index(1, 0)).top(), opt.rect.bottom());

        const QImage shot = tree.grab().toImage();
        const QString dir = qEnvironmentVariableIsSet("MARLUNE_SCREENSHOT_DIR")
                                ? qEnvironmentVariable("MARLUNE_SCREENSHOT_DIR") : QDir::tempPath();
        EXPECT_TRUE(shot.save(dir + (styled ? "/device_card_failing_styled.png" : "/device_card_failing.png")));
    }
    // The style sheet belongs to the whole application and would otherwise carry over into later
    // tests.
    qApp->setStyleSheet(QString());
}

} // namespace

namespace {

// A tile-like drop target: takes only our MIME type, only from our own widgets.
class DropTarget : public QWidget
{
public:
    int drops = 0;
    DeviceDragFields got;
    DropTarget() { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        // source() is null when the drag comes from another application, so such a drag is turned
        // away on entry.
        if (e->source() && e->mimeData()->hasFormat(QStringLiteral(DEVICE_DRAG_MIME)))
            e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override
    {
        // Only a drop whose text also parses is counted, so drops and got change together.
        if (DeviceDragText::fromDrop(e->mimeData(), e->source(), &got)) {
            drops++;
            e->acceptProposedAction();
        }
    }
};

// The platform's own drag loop, from the tree onto another widget; needs a real display.
TEST(DeviceTreeRealDrag, DropsOnOurOwnWidget)
{
    testApplication();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        MISSING_PEER() << "needs a display (xvfb-run)";
    // Outlives the window declared after it, and with it the child tree that shows this registry's
    // model.
    DeviceData reg;
    ONVIF_DEVICE_EX cam = makeLan("10.2.0.1", 80, "", "Acme", "X1");
    strncpy(cam.username, "admin", sizeof(cam.username) - 1);
    strncpy(cam.password, "pw", sizeof(cam.password) - 1);
    strncpy(cam.rtsp, "rtsp://10.2.0.1/live", sizeof(cam.rtsp) - 1);
    reg.addDevice(&cam);

    QWidget win;
    // A plain DeviceTree, not the recording one, so the platform's drag loop really runs. The
    // window owns both children and deletes them.
    DeviceTree* tree = new DeviceTree(&win);
    DropTarget* target = new DropTarget;
    target->setParent(&win);
    tree->setModel(reg.model);
    tree->setGeometry(0, 0, 300, 300);
    // The target starts at x 320, beyond the tree's 300 pixels, and the 640 by 320 window shows
    // both in full.
    target->setGeometry(320, 0, 300, 300);
    win.resize(640, 320);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));

    dragRowOnto(tree, reg.model->index(0, 0), target);

    EXPECT_EQ(target->drops, 1);
    EXPECT_EQ(target->got.url, "rtsp://10.2.0.1/live");
    EXPECT_EQ(target->got.pass, "pw");
    EXPECT_EQ(target->got.port, 80);
}

} // namespace
