// What the window tells the operator when a device cannot do what was asked, seen as the
// operator sees it: the box comes up over the main window (its parent), its text not cut, and says the words below. Under Xvfb each box is also saved with the
// screen behind it (MARLUNE_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "../dialogs/device_job_harness.h"
#include "AppUtils.h"
#include "DeviceModel.h"
#include "P2PConnect.h"
#include "client_test_support.h"
#include "onvif_api.h"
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
