// What the window tells the operator when a device cannot do what was asked, seen as the
// operator sees it: the box comes up over the main window (its parent), its text not cut, and says the words below. Under Xvfb each box is also saved with the
// screen behind it (MARLUNE_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include "../dialogs/device_job_harness.h"
#include "AppUtils.h"
#include "DeviceModel.h"
#include "FieldText.h"
#include "P2PConnect.h"
#include "client_test_support.h"
#include "drawn_text.h"
#include "onvif_api.h"
#include "onvif_probe.h"
#include "text_buf.h"
#include "ui_OnvifClient.h"

namespace {

// The screen as it is now, when there is one to grab (not under offscreen).
void saveScreen(const QString& name)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (QScreen* s = QGuiApplication::primaryScreen())
        saveShot(s->grabWindow(0).toImage(), name);
}

// Whether the label shows all of its text at the size it was given.
bool labelWhole(const QLabel* label)
{
    if (!label || !label->isVisible())
        return false;
    const QSize need = label->wordWrap() ? QSize(label->minimumSizeHint().width(),
                                                 label->heightForWidth(label->width()))
                                         : label->sizeHint();
    return label->width() >= need.width() && label->height() >= need.height();
}

struct BoxShown
{
    QString text;               // "title|text"
    bool parented = false;      // its parent is the main window
    bool overWindow = false;    // wholly over the main window, where the operator looks
    bool textWhole = false;
    bool modal = false;         // the window's active modal widget
};

class FailureTextsTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        g_onvifClientOptions.eventAddress = "127.0.0.1";
        makeWindow();
        window()->resize(1280, 760);
        window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }
    void TearDown() override { leaveClientSandbox(); }

    ONVIF_DEVICE_EX* addCamera(int port)
    {
        ONVIF_DEVICE_EX rec = cannedCameraRecord(port, window(), 3000);
        ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
        ui()->devTree->setCurrentIndex(g_pDevData->model->index(g_pDevData->model->rowCount() - 1, 0));
        return d;
    }
    // The information thread has read the device and the window has its result.
    bool fetch(ONVIF_DEVICE_EX* d, const std::function<bool()>& done)
    {
        d->infoForce = 1;
        window()->getDevInfo(d);
        const bool ok = QTest::qWaitFor([&] { return d->infoThread.load() == 0 && done(); }, kJobWaitMs);
        QCoreApplication::processEvents();
        return ok;
    }

    // Runs act; the first message box that comes up within kJobWaitMs is looked at, saved as
    // shot and answered with its default button (No where it asks).
    BoxShown boxOf(const std::function<void()>& act, const QString& shot)
    {
        BoxShown seen;
        bool done = false;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || done || !box->isVisible())
                return;
            QCoreApplication::processEvents();
            seen.text = box->windowTitle() + QLatin1Char('|') + box->text();
            seen.parented = box->parentWidget() == window();
            seen.modal = QApplication::activeModalWidget() == box;
            seen.overWindow = window()->frameGeometry().contains(box->frameGeometry());
            seen.textWhole = labelWhole(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")));
            saveShot(box, shot + QStringLiteral(".png"));
            saveScreen(shot + QStringLiteral("_screen.png"));
            done = true;
            QAbstractButton* no = box->button(QMessageBox::No);
            if (no)
                no->click();
            else
                box->done(QMessageBox::Ok);
        });
        poll.start();
        act();
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kJobWaitMs)) << "no message box came up";
        return seen;
    }
};

} // namespace

TEST_F(FailureTextsTest, EachFailureIsSaidOverTheWindow)
{
    // A camera that refuses the login, one whose address is a web page, one that refuses
    // subscriptions and one that answers everything.
    CannedDevice refusing, web, noEvents, fine;
    for (CannedDevice* c : {&refusing, &web, &noEvents, &fine})
        ASSERT_TRUE(c->start());
    refusing.set_digest_user("admin", "secret");
    refusing.set_strict(CannedStrict::Credentials);
    web.fail(CannedFault::Html);

    ONVIF_DEVICE_EX* login = addCamera(refusing.port());
    onvif_SetAuthInfo(login, "admin", "wrong");
    ASSERT_TRUE(fetch(login, [&] { return login->authFailed.load() != 0; }));
    ONVIF_DEVICE_EX* page = addCamera(web.port());
    ASSERT_TRUE(fetch(page, [&] {
        onvif_device_lock(page);
        const bool said = page->notice[0] != '\0';
        onvif_device_unlock(page);
        return said;
    }));
    ONVIF_DEVICE_EX* events = addCamera(noEvents.port());
    events->online.store(1);
    events->caps.events.Supported = 1;
    noEvents.fail(CannedFault::SoapFault);
    ONVIF_DEVICE_EX* player = addCamera(fine.port());
    player->online.store(1);

    auto select = [&](ONVIF_DEVICE_EX* d) {
        const int row = g_pDevData->indexOfDevice(d);
        ASSERT_GE(row, 0);
        ui()->devTree->setCurrentIndex(g_pDevData->model->index(row, 0));
        ASSERT_EQ(window()->currentDevice(), d);
    };
    auto rowOf = [&](ONVIF_DEVICE_EX* d) { return g_pDevData->model->index(g_pDevData->indexOfDevice(d), 0); };
    QAction* subscribe = nullptr;
    for (QAction* a : window()->findChildren<QAction*>())
        if (a->isCheckable() && a->text() == "Event subscribe")
            subscribe = a;
    ASSERT_NE(subscribe, nullptr);

    const QString offline = "Playback|127.0.0.1 is offline: it does not answer, so its recordings cannot be played "
                            "back now.";
    const struct Row {
        const char* shot;
        std::function<void()> act;
        QString want;
    } rows[] = {
        {"login_refused", [&] { window()->slotDevDoubleClicked(rowOf(login)); },
         "Login refused|127.0.0.1 refused the login of user \"admin\", so nothing of it can be played.\n\n"
         "Change the login for this device now?"},
        {"web_page", [&] { window()->slotDevDoubleClicked(rowOf(page)); },
         QString("Cannot play|127.0.0.1 cannot be played.\n\n127.0.0.1:%1/onvif/device_service answers with a web "
                 "page, not ONVIF: check the address and the port.")
             .arg(web.port())},
        {"event_subscribe_failed",
         [&] {
             select(events);
             window()->updateEventActions(events);
             subscribe->trigger();
         },
         "Tips|Event subscribe to device 127.0.0.1 failed. reason : Optional Action Not Implemented"},
        {"playback_without_replay",
         [&] {
             select(player);
             ui()->btnNavPlayback->click();
         },
         "Playback|127.0.0.1 has no recording search and replay service: there are no recordings on it to play "
         "back."},
        {"playback_offline",
         [&] {
             player->online.store(0);
             select(player);
             ui()->btnNavPlayback->click();
         },
         offline},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shot);
        const BoxShown b = boxOf(r.act, QString::fromLatin1(r.shot));
        EXPECT_EQ(b.text, r.want);
        EXPECT_TRUE(b.parented) << "not a box of the main window";
        EXPECT_TRUE(b.modal);
        EXPECT_TRUE(b.overWindow) << "not over the main window";
        EXPECT_TRUE(b.textWhole) << "its text is cut";
    }
}

QString g_pickedFile;
QString pickFile(QWidget*, const QString&, const QString&, const QString&)
{
    return g_pickedFile;
}

// A maintenance failure is one finished sentence, a far address cut to a line; an import that
// leaves rows out names them. Both fit their box.
TEST_F(FailureTextsTest, MaintenanceAndImportBoxesSayItWhole)
{
    CannedDevice cam, up;
    ASSERT_TRUE(cam.start());
    ASSERT_TRUE(up.start());
    cam.set_answer("StartFirmwareUpgrade", 200,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/"
                   "soap-envelope\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body>"
                   "<tds:StartFirmwareUpgradeResponse><tds:UploadUri>http://127.0.0.1:" +
                       std::to_string(up.port()) +
                       "/upload</tds:UploadUri><tds:UploadDelay>PT1S</tds:UploadDelay><tds:ExpectedDownTime>PT60S"
                       "</tds:ExpectedDownTime></tds:StartFirmwareUpgradeResponse></s:Body></s:Envelope>");
    up.set_fault_body("", 302, "Location: https://10.0.0.9/" + std::string(300, 'u') + "\r\n");
    up.fail(CannedFault::SoapFault);
    addCamera(cam.port());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    g_pickedFile = dir.filePath("image.bin");
    {
        QFile f(g_pickedFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    appSetFileDialogs(pickFile, pickFile);
    BoxShown b = boxOf([&] { window()->slotFirmwareUpgrade(); }, "firmware_upgrade_failed");
    EXPECT_EQ(b.text, "Firmware upgrade|Firmware upgrade failed: Moved to https://10.0.0.9/" + QString(59, 'u') +
                          "... (HTTP 302).");
    EXPECT_TRUE(b.parented);
    EXPECT_TRUE(b.overWindow) << "not over the main window";
    EXPECT_TRUE(b.textWhole) << "its text is cut";
    ASSERT_TRUE(waitJobsOf(window()));

    std::string rows;
    for (int i = 0; i < 6; i++) {
        const std::string host = "10.9.0." + std::to_string(i);
        rows += "<device ip=\"" + host + "\" port=\"80\" type=\"1\" host=\"" + host + "\" user=\"u\" pass=\"\" flag=\"1\" https=\"0\"/>";
        ONVIF_DEVICE_EX rec;
        text_copy(rec.probe.xaddr.host, sizeof(rec.probe.xaddr.host), host.c_str());
        rec.probe.xaddr.port = 80;
        ASSERT_NE(g_pDevData->addDevice(&rec), nullptr);
    }
    rows += "<device ip=\"p2p://cam-9\" port=\"0\" type=\"1\" host=\"p2p://cam-9\" user=\"u\" pass=\"\" flag=\"1\" "
            "https=\"0\" is_p2p=\"1\"/>";
    g_pickedFile = dir.filePath("list.xml");
    {
        QFile f(g_pickedFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("<?xml version=\"1.0\"?><MarluneDOZ version=\"1.0.0\">" + rows + "</MarluneDOZ>").c_str());
    }
    b = boxOf([&] { window()->slotImportDevList(); }, "import_rows_left_out");
    EXPECT_EQ(b.text, "Import device list|6 device(s) already in the list, kept as they are: 10.9.0.0 port 80, "
                      "10.9.0.1 port 80, 10.9.0.2 port 80, 10.9.0.3 port 80, 10.9.0.4 port 80 and 1 more.\n"
                      "1 remote access device(s) not added: their site lists them.");
    EXPECT_TRUE(b.parented);
    EXPECT_TRUE(b.overWindow) << "not over the main window";
    EXPECT_TRUE(b.textWhole) << "its text is cut";

    // A list the window cannot take says what and where, every line of it in the box.
    const struct
    {
        const char* fixture;
        const char* shot;
        QString want;
    } broken[] = {
        {"cut_off.xml", "import_cut_off",
         "Import device list|cut_off.xml is broken at line 5, column 64: Premature end of document. Nothing was "
         "imported."},
        {"host_line_break.xml", "import_bad_hosts",
         "Import device list|Nothing was imported from host_line_break.xml. The device list cannot take:\n"
         "2 device(s) whose host is no IP address or host name (lines 5, 6)."},
    };
    for (const auto& r : broken) {
        SCOPED_TRACE(r.fixture);
        g_pickedFile = QString(MARLUNE_SOURCE_DIR "/tests/fixtures/devlist/") + r.fixture;
        b = boxOf([&] { window()->slotImportDevList(); }, r.shot);
        EXPECT_EQ(b.text, r.want);
        EXPECT_TRUE(b.parented);
        EXPECT_TRUE(b.overWindow) << "not over the main window";
        EXPECT_TRUE(b.textWhole) << "its text is cut";
    }
    appSetFileDialogs(nullptr, nullptr);
}

// Remote access without a signalling server says so, and where to set it, in words that fit.
TEST_F(FailureTextsTest, RemoteAccessWithoutAServerSaysWhereToSetIt)
{
    ui()->btnNavRemoteAccess->click();
    const QList<P2PConnect*> dialogs = window()->findChildren<P2PConnect*>();
    ASSERT_EQ(1, dialogs.size());
    P2PConnect* dlg = dialogs[0];
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    auto* note = dlg->findChild<QLabel*>("labelP2PNoServer");
    ASSERT_NE(note, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith("No signalling server is set, so no site can connect and each stays Idle. "
                                        "Set the server as p2pSignalServer in the [General] group of "))
        << note->text().toStdString();
    EXPECT_TRUE(labelWhole(note)) << "the note is cut";
    EXPECT_EQ(dlg->parentWidget(), window());
    saveShot(dlg, "remote_access_no_server.png");
    saveScreen("remote_access_no_server_screen.png");
    dlg->close();
}

// ---- a peer's words drawn as words ----

namespace {

QString xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// A SOAP fault whose reason is text.
std::string faultSaying(const QString& text)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:ter=\"http://www.onvif.org/ver10/error\"><s:Body><s:Fault><s:Code><s:Value>s:Receiver</s:Value>"
           "<s:Subcode><s:Value>ter:Action</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">" +
           xmlEscaped(text).toStdString() + "</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>";
}

// GetUsers naming one user.
std::string usersNaming(const QString& name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Body><tds:GetUsersResponse><tds:User><tt:Username>" +
           xmlEscaped(name).toStdString() +
           "</tt:Username><tt:UserLevel>User</tt:UserLevel></tds:User></tds:GetUsersResponse></s:Body></s:Envelope>";
}

// One surface the window showed the peer's text on.
struct Shown
{
    QString where;      // "box: <title>", "label: <name>", "tool tip"
    DrawnText drawn;
};

QString g_upgradeFile;
QString pickUpgradeFile(QWidget*, const QString&, const QString&, const QString&)
{
    return g_upgradeFile;
}

} // namespace

// Every surface a camera's words reach, fed markup as a fault's reason, a user's name and a
// notice: each shows the words letter for letter, never a link, a picture or a heading. The
// real paths: the canned camera answers, the window's own slots and dialogs show.
TEST_F(FailureTextsTest, APeersWordsAreDrawnAsWords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A picture on the operator's own disk, as a camera could name it.
    const QString picture = dir.filePath("tampered.png");
    {
        QImage img(300, 300, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(picture));
    }
    g_upgradeFile = dir.filePath("firmware.bin");
    {
        QFile f(g_upgradeFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    appSetFileDialogs(pickUpgradeFile, pickUpgradeFile);

    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    ONVIF_DEVICE_EX* dev = addCamera(cam.port());
    dev->online.store(1);
    ASSERT_EQ(onvif_api_GetProfiles(dev), 1);
    onvif_set_current_Profile(dev, dev->profiles);

    const auto faulting = [&](const QString& text) {
        cam.set_fault_body(faultSaying(text));
        cam.fail(CannedFault::SoapFault);
    };
    bool asked = false;
    // How the peer's text gets to the camera's answers, and how the operator comes to see it:
    // a slot of the window, or the pointer resting on the device's card (no act). A dialog the
    // act opens runs inDialog on each turn it is the modal widget, until it says the row is done
    // with it; then it is closed.
    const struct Row
    {
        const char* surface;
        std::function<void(const QString&)> peerSays;
        std::function<void()> act;
        std::function<bool(QWidget*, QList<Shown>&)> inDialog;
    } rows[] = {
        {"reboot_failure_box", faulting, [&] { window()->slotReboot(); }, nullptr},
        {"firmware_failure_box", faulting, [&] { window()->slotFirmwareUpgrade(); }, nullptr},
        {"snapshot_failure_box", faulting, [&] { window()->slotGetSnapshot(); }, nullptr},
        {"delete_user_question",
         [&](const QString& text) {
             cam.fail(CannedFault::None);
             cam.set_answer("GetUsers", 200, usersNaming(text));
             asked = false;
         },
         [&] { window()->slotUserManager(); },
         [&](QWidget* dlg, QList<Shown>& shown) {
             auto* table = dlg->findChild<QTableWidget*>(QStringLiteral("tableUser"));
             if (!asked && table && table->rowCount() > 0 && waitIdle(dlg, 0)) {
                 asked = true;
                 table->setCurrentCell(0, 0);
                 // From the event loop: the question runs a loop of its own.
                 QTimer::singleShot(0, dlg->findChild<QPushButton*>(QStringLiteral("btnDeleteUser")),
                                    &QPushButton::click);
             }
             return !shown.isEmpty();
         }},
        {"users_status_line", faulting, [&] { window()->slotUserManager(); },
         [&](QWidget* dlg, QList<Shown>& shown) {
             auto* status = dlg->findChild<QLabel*>(QStringLiteral("labStatus"));
             if (!status || !waitIdle(dlg, 0) || status->text().isEmpty())
                 return false;
             shown.append({QStringLiteral("label: labStatus"), drawnText(status)});
             return true;
         }},
        // The card's tip begins with the host: the first line decides whether Qt reads markup.
        // Discovery no longer lists such a host, but the tip must not depend on that.
        {"device_card_tool_tip",
         [&](const QString& text) {
             cam.fail(CannedFault::None);
             onvif_device_lock(dev);
             setFieldText(dev->probe.xaddr.host, text);
             setFieldText(dev->notice, QStringLiteral("Certificate changed: refused"));
             setFieldText(dev->noticeDetail, text);
             onvif_device_unlock(dev);
         },
         nullptr, nullptr},
    };

    for (const PeerText& p : peerTexts(picture)) {
        for (const Row& r : rows) {
            const QString shot = QStringLiteral("%1_%2").arg(QLatin1String(r.surface), QLatin1String(p.name));
            SCOPED_TRACE(shot.toStdString());
            r.peerSays(p.text);
            QList<Shown> shown;
            bool over = false;
            QTimer poll;
            poll.setInterval(0);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || !modal->isVisible() || over)
                    return;
                if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    QCoreApplication::processEvents();
                    // The operator's own question (reboot?) is answered yes; a box with the
                    // peer's text is looked at and answered no.
                    if (!box->text().contains(p.text)) {
                        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                            yes->click();
                        else
                            box->done(QMessageBox::Ok);
                        return;
                    }
                    shown.append({QStringLiteral("box: ") + box->windowTitle(),
                                  drawnText(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))});
                    saveShot(box, shot + QStringLiteral(".png"));
                    saveScreen(shot + QStringLiteral("_screen.png"));
                    if (QAbstractButton* no = box->button(QMessageBox::No))
                        no->click();
                    else
                        box->done(QMessageBox::Ok);
                    over = !r.inDialog;
                    return;
                }
                if (r.inDialog && r.inDialog(modal, shown)) {
                    saveShot(modal, shot + QStringLiteral("_dialog.png"));
                    saveScreen(shot + QStringLiteral("_dialog_screen.png"));
                    over = true;
                    qobject_cast<QDialog*>(modal)->reject();
                }
            });
            poll.start();
            if (r.act) {
                r.act();
            } else {
                // The pointer rests on the device's card.
                QTreeView* tree = ui()->devTree;
                QModelIndex index = g_pDevData->model->index(g_pDevData->indexOfDevice(dev), 0);
                if (auto* proxy = qobject_cast<QAbstractProxyModel*>(tree->model()))
                    index = proxy->mapFromSource(index);
                const QPoint at = tree->visualRect(index).center();
                QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
                QApplication::sendEvent(tree->viewport(), &help);
                QLabel* tip = shownToolTip();
                ASSERT_NE(tip, nullptr) << "no tool tip came up";
                saveShot(tip, shot + QStringLiteral(".png"));
                saveScreen(shot + QStringLiteral("_screen.png"));
                shown.append({QStringLiteral("tool tip"), drawnText(tip)});
                QToolTip::hideText();
                onvif_device_lock(dev);
                setFieldText(dev->probe.xaddr.host, QStringLiteral("127.0.0.1"));
                onvif_device_unlock(dev);
                over = true;
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return over; }, kJobWaitMs)) << "the surface never came up";
            poll.stop();
            ASSERT_TRUE(waitJobsOf(window()));
            ASSERT_FALSE(shown.isEmpty()) << "the peer's text never reached the surface";
            for (const Shown& s : shown)
                EXPECT_TRUE(s.drawn.showsLiterally(p.text)) << s.where.toStdString() << " drew " << s.drawn.describe();
        }
    }
    appSetFileDialogs(nullptr, nullptr);
}

// A device announcing an address whose host is no host (markup, a line break) is not listed:
// none of its text reaches the window and nothing connects to it. One that names a good address
// beside it is listed by that one. The datagrams go through discovery's own reading.
TEST_F(FailureTextsTest, AnAnnouncedHostThatIsNoHostIsNotListed)
{
    struct ProbeCallback
    {
        explicit ProbeCallback(OnvifClient* w) { onvif_set_probe_cb(&OnvifClient::probeCallback, w); }
        ~ProbeCallback() { onvif_set_probe_cb(nullptr, nullptr); }
    } callback(window());
    const struct Row
    {
        const char* what;
        std::string xaddrs;     // as the datagram carries it
        const char* host;       // the host listed; null: not listed
    } rows[] = {
        {"heading for a host", "http://&lt;h1&gt;RE-ENTER PASSWORD&lt;/h1&gt;/onvif/device_service", nullptr},
        {"link for a host", "http://&lt;a href=&quot;x&quot;&gt;admin&lt;/a&gt;/onvif/device_service", nullptr},
        {"line break in the host", "http://cam\r\n.lan/onvif/device_service", nullptr},
        {"line break before a header", "http://cam\r\nInjected: x/onvif/device_service", nullptr},
        {"line break written as a reference", "http://cam&#13;&#10;Injected: x/onvif/device_service", nullptr},
        {"markup beside an address", "http://&lt;h1&gt;x&lt;/h1&gt;/onvif http://127.0.0.9:1/onvif/device_service",
         "127.0.0.9"},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string epr = "urn:uuid:00000000-0000-4000-8000-00000000000" + std::to_string(++n);
        const std::string datagram =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
            "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
            "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header/><s:Body><d:ProbeMatches><d:ProbeMatch>"
            "<a:EndpointReference><a:Address>" + epr + "</a:Address></a:EndpointReference>"
            "<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>onvif://www.onvif.org/name/cam</d:Scopes>"
            "<d:XAddrs>" + r.xaddrs + "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>"
            "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
        const int before = g_pDevData->model->rowCount();
        std::vector<char> buf(datagram.begin(), datagram.end());
        buf.push_back('\0');
        ASSERT_EQ(onvif_probe_datagram(buf.data(), (int)datagram.size()), 1);
        ASSERT_TRUE(QTest::qWaitFor([] {
            sys_os_mutex_enter(g_pDevData->queueMutex);
            const bool drained = g_pDevData->probeQueue.isEmpty();
            sys_os_mutex_leave(g_pDevData->queueMutex);
            return drained;
        }));
        QCoreApplication::processEvents();
        ONVIF_DEVICE_EX* listed = nullptr;
        for (int row = 0; row < g_pDevData->model->rowCount(); row++) {
            ONVIF_DEVICE_EX* d = g_pDevData->model->getDevice(g_pDevData->model->index(row, 0));
            if (d && epr == d->probe.EndpointReference)
                listed = d;
        }
        if (!r.host) {
            EXPECT_EQ(listed, nullptr) << "listed as " << (listed ? listed->probe.xaddr.host : "");
            EXPECT_EQ(g_pDevData->model->rowCount(), before);
            continue;
        }
        ASSERT_NE(listed, nullptr);
        EXPECT_STREQ(listed->probe.xaddr.host, r.host);
        const QString tip = g_pDevData->model->index(g_pDevData->indexOfDevice(listed), 0).data(Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.startsWith(QString::fromLatin1(r.host) + QLatin1Char(':'))) << tip.toStdString();
    }
    ASSERT_TRUE(waitJobsOf(window()));
}
