// Layout files through the main window: what a file must hold to be applied, which zones are
// dropped, what a saved file holds (never a password), where an imported stream's login comes
// from, and the question before streams from hosts outside the device list play. Tiles run on
// the fake player.
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <gtest/gtest.h>

#include <string.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

#include "../liveview/fake_player.h"
#include "DeviceData.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "../dialogs/box_watcher.h"
#include "client_test_support.h"
#include "device_test_support.h"

namespace {

const char* const kUser = "operator";
const char* const kPass = "Pa55-w0rd";

class LayoutFileTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        FakePlayer::install(&players_);
    }
    void TearDown() override { leaveClientSandbox(); }

    ONVIF_DEVICE_EX* addDevice(const char* host, int port)
    {
        ONVIF_DEVICE_EX rec = makeLan(host, port);
        strncpy(rec.username, kUser, sizeof(rec.username) - 1);
        strncpy(rec.password, kPass, sizeof(rec.password) - 1);
        ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
        EXPECT_NE(dev, nullptr);
        return dev;
    }
    QString writeFile(const QString& text)
    {
        const QString path = tmp_.filePath(QString("layout%1.xml").arg(++files_));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }
    static QString readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The zones of the wall as "left,right,top,bottom" texts.
    QStringList zones()
    {
        int rows = 0, cols = 0;
        QList<LayoutZone> list;
        wall()->getLayout(rows, cols, list);
        QStringList out;
        for (const LayoutZone& z : list)
            out << QString("%1,%2,%3,%4").arg(z.left).arg(z.right).arg(z.top).arg(z.bottom);
        return out;
    }
    int files_ = 0;
};

const QStringList kDefaultGrid = {"0,0,0,0", "1,1,0,0", "0,0,1,1", "1,1,1,1"};

TEST_F(LayoutFileTest, WhatAFileMustHoldToBeApplied)
{
    const struct
    {
        const char* name;
        const char* text;       // null: no file at all
        const char* error;      // null: nothing reported
        int rows, cols;         // the grid afterwards (0: the default 2 x 2)
        QStringList zones;
    } rows[] = {
        {"64 rows and columns are taken",
         "<?xml version=\"1.0\"?><Layout rows=\"64\" cols=\"64\"><zone left=\"63\" right=\"63\" top=\"63\" "
         "bottom=\"63\"/><zone left=\"0\" right=\"62\" top=\"0\" bottom=\"62\"/></Layout>",
         nullptr, 64, 64, {"63,63,63,63", "0,62,0,62"}},
        {"65 rows are refused", "<Layout rows=\"65\" cols=\"4\"><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/></Layout>",
         "Invalid file format!", 0, 0, kDefaultGrid},
        {"65 columns are refused", "<Layout rows=\"4\" cols=\"65\"><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/></Layout>",
         "Invalid file format!", 0, 0, kDefaultGrid},
        {"0 rows are refused", "<Layout rows=\"0\" cols=\"4\"><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/></Layout>",
         "Invalid file format!", 0, 0, kDefaultGrid},
        {"rows that are no number are refused",
         "<Layout rows=\"three\" cols=\"4\"><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/></Layout>",
         "Invalid file format!", 0, 0, kDefaultGrid},
        {"another root is refused, case counts",
         "<layout rows=\"2\" cols=\"2\"><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/></layout>",
         "Invalid file format!", 0, 0, kDefaultGrid},
        {"no file", nullptr, "Load layout file failed!", 0, 0, kDefaultGrid},
        {"an empty file", "", "Load layout file failed!", 0, 0, kDefaultGrid},
        {"a cut file is not applied in part",
         "<Layout rows=\"2\" cols=\"2\"><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/><zone left=", "Invalid file format!",
         0, 0, kDefaultGrid},
        {"zones outside the grid are dropped",
         "<Layout rows=\"2\" cols=\"3\"><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/>"
         "<zone left=\"2\" right=\"3\" top=\"0\" bottom=\"0\"/><zone left=\"1\" right=\"0\" top=\"0\" bottom=\"0\"/>"
         "<zone left=\"-1\" right=\"0\" top=\"1\" bottom=\"1\"/><zone left=\"0\" right=\"0\" top=\"1\" bottom=\"2\"/>"
         "<zone left=\"2\" right=\"2\" top=\"1\" bottom=\"1\"/></Layout>",
         nullptr, 2, 3, {"0,0,0,0", "2,2,1,1"}},
        {"a zone overlapping an earlier one is dropped",
         "<Layout rows=\"2\" cols=\"2\"><zone left=\"0\" right=\"1\" top=\"0\" bottom=\"0\"/>"
         "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"1\"/><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/>"
         "<zone left=\"0\" right=\"0\" top=\"1\" bottom=\"1\"/><zone left=\"1\" right=\"1\" top=\"1\" bottom=\"1\"/>"
         "<zone left=\"0\" right=\"0\" top=\"1\" bottom=\"1\"/></Layout>",
         nullptr, 2, 2, {"0,1,0,0", "0,0,1,1", "1,1,1,1"}},
        {"other elements are skipped with their content",
         "<Layout rows=\"1\" cols=\"2\"><note><zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\"/></note>"
         "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\"/></Layout>",
         nullptr, 1, 2, {"1,1,0,0"}},
        {"no zones change nothing", "<Layout rows=\"3\" cols=\"3\"></Layout>", nullptr, 0, 0, kDefaultGrid},
        {"no valid zone changes nothing",
         "<Layout rows=\"3\" cols=\"3\"><zone left=\"3\" right=\"3\" top=\"0\" bottom=\"0\"/></Layout>", nullptr, 0, 0,
         kDefaultGrid},
    };
    makeWindow();
    QSignalSpy loaded(window(), &OnvifClient::loadLayoutResult);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wall()->setLayout(4);
        loaded.clear();
        const QString path = r.text ? writeFile(r.text) : tmp_.filePath("missing.xml");
        window()->slotLoadLayoutFromFile(path);
        if (r.error) {
            ASSERT_EQ(loaded.count(), 1);
            EXPECT_EQ(loaded[0][0].toInt(), 0);
            EXPECT_EQ(loaded[0][1].toString(), r.error);
        } else {
            EXPECT_EQ(loaded.count(), 0);
        }
        EXPECT_EQ(wall()->rows(), r.rows ? r.rows : 2);
        EXPECT_EQ(wall()->cols(), r.cols ? r.cols : 2);
        EXPECT_EQ(zones(), r.zones);
    }
}

TEST_F(LayoutFileTest, ASavedFileHoldsTheStreamsButNoLogin)
{
    makeWindow();
    wall()->widgetAt(0)->playUrl("rtsp://10.0.0.5/live", kUser, kPass, "10.0.0.5", 80, 0, 0, 0);
    wall()->widgetAt(3)->playUrl("rtsp://admin:S3cret@10.0.0.6:554/ch1", "admin", "S3cret", "10.0.0.6", 8000, 0, 0, 0);
    QSignalSpy saved(window(), &OnvifClient::saveLayoutResult);
    const QString path = tmp_.filePath("wall.xml");
    window()->slotSaveLayoutToFile(path);
    EXPECT_EQ(saved.count(), 0);
    const QString text = readFile(path);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<Layout rows=\"2\" cols=\"2\">")) << text.toStdString();
    const char* const want[] = {
        "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"rtsp://10.0.0.5/live\" acct=\"\" pass=\"\" "
        "ip=\"10.0.0.5\" port=\"80\"/>",
        "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" url=\"\" acct=\"\" pass=\"\" ip=\"\" port=\"0\"/>",
        "<zone left=\"0\" right=\"0\" top=\"1\" bottom=\"1\" url=\"\" acct=\"\" pass=\"\" ip=\"\" port=\"0\"/>",
        "<zone left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" url=\"rtsp://10.0.0.6:554/ch1\" acct=\"\" pass=\"\" "
        "ip=\"10.0.0.6\" port=\"8000\"/>",
    };
    int from = 0;
    for (const char* z : want) {
        const int at = text.indexOf(z, from);
        EXPECT_GE(at, 0) << z << "\nin\n" << text.toStdString();
        if (at >= 0)
            from = at;
    }
    for (const char* secret : {kPass, "S3cret", kUser})
        EXPECT_FALSE(text.contains(secret)) << secret;

    // Nowhere to write: the caller hears it, and an existing file stays whole.
    window()->slotSaveLayoutToFile(tmp_.filePath("no/such/folder/wall.xml"));
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved[0][0].toInt(), 0);
    EXPECT_EQ(saved[0][1].toString(), "Save layout file failed!");
}

// A saved wall comes back with each stream's login taken from the device list.
TEST_F(LayoutFileTest, RoundTripTakesTheLoginFromTheDeviceList)
{
    addDevice("10.0.0.5", 80);
    addDevice("10.0.0.6", 8000);
    makeWindow();
    wall()->setLayout(6);
    wall()->widgetAt(0)->playUrl("rtsp://10.0.0.5/live", kUser, kPass, "10.0.0.5", 80, 0, 0, 0);
    wall()->widgetAt(5)->playUrl("rtsp://10.0.0.6/ch2", kUser, kPass, "10.0.0.6", 8000, 0, 0, 0);
    const QString path = tmp_.filePath("wall.xml");
    window()->slotSaveLayoutToFile(path);
    wall()->stopAll();
    wall()->setLayout(1);

    BoxAnswer boxes(QMessageBox::No);
    window()->slotLoadLayoutFromFile(path);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("; ").toStdString();
    ASSERT_EQ(wall()->widgetCount(), 6);
    EXPECT_TRUE(ui()->btnLayoutSix->isChecked());
    for (int i : {0, 5}) {
        VideoWidget* t = wall()->widgetAt(i);
        EXPECT_EQ(t->url(), i == 0 ? "rtsp://10.0.0.5/live" : "rtsp://10.0.0.6/ch2");
        EXPECT_EQ(t->acct(), kUser);
        EXPECT_EQ(t->pass(), kPass);
    }
    EXPECT_TRUE(wall()->widgetAt(1)->url().isEmpty());
}

// A stream over P2P names its device by the peer's id, with or without a port: the listed P2P
// device gives the login.
TEST_F(LayoutFileTest, P2PStreamTakesItsDevicesLogin)
{
    ONVIF_DEVICE_EX* dev = addDevice("p2p://UUID-Q", 80);
    ASSERT_NE(dev, nullptr);
    dev->is_p2p = 1;
    const QString file = writeFile(
        "<Layout rows=\"1\" cols=\"3\">"
        "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"rtsp://p2p://UUID-Q/stream2\" "
        "ip=\"p2p://UUID-Q\" port=\"80\"/>"
        "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" url=\"rtsp://p2p://UUID-R/stream2\" "
        "ip=\"p2p://UUID-Q\" port=\"80\"/>"
        "<zone left=\"2\" right=\"2\" top=\"0\" bottom=\"0\" url=\"rtsp://p2p://UUID-Q:80/stream1\" "
        "ip=\"p2p://UUID-Q\" port=\"80\"/></Layout>");
    makeWindow();
    BoxAnswer boxes(QMessageBox::No);
    window()->slotLoadLayoutFromFile(file);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains("p2p://UUID-R")) << boxes.texts[0].toStdString();
    EXPECT_FALSE(boxes.texts[0].contains("UUID-Q")) << boxes.texts[0].toStdString();
    ASSERT_EQ(wall()->widgetCount(), 3);
    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wall()->widgetAt(i)->url(), i == 0 ? "rtsp://p2p://UUID-Q/stream2" : "rtsp://p2p://UUID-Q:80/stream1");
        EXPECT_EQ(wall()->widgetAt(i)->acct(), kUser);
        EXPECT_EQ(wall()->widgetAt(i)->pass(), kPass);
    }
    EXPECT_TRUE(wall()->widgetAt(1)->url().isEmpty());
}

TEST_F(LayoutFileTest, LoginsOnlyForTheDevicesOwnHost)
{
    addDevice("10.0.0.5", 80);
    const QString file = writeFile(
        "<Layout rows=\"1\" cols=\"4\">"
        // The device's own stream; the file's user information and login are not used.
        "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"rtsp://evil:x@10.0.0.5/live\" acct=\"evil\" "
        "pass=\"x\" ip=\"10.0.0.5\" port=\"80\"/>"
        // Names the device but streams from elsewhere: the device's password must not go there.
        "<zone left=\"1\" right=\"1\" top=\"0\" bottom=\"0\" url=\"rtsp://203.0.113.9/cam\" acct=\"\" pass=\"\" "
        "ip=\"10.0.0.5\" port=\"80\"/>"
        // A device the list does not have.
        "<zone left=\"2\" right=\"2\" top=\"0\" bottom=\"0\" url=\"rtsp://198.51.100.7/a\" acct=\"root\" pass=\"pw\" "
        "ip=\"198.51.100.7\" port=\"80\"/>"
        "<zone left=\"3\" right=\"3\" top=\"0\" bottom=\"0\"/></Layout>");
    const struct
    {
        const char* name;
        QMessageBox::StandardButton answer;
        const char* url1;
        const char* url2;
    } rows[] = {
        {"No leaves the strangers empty", QMessageBox::No, "", ""},
        {"Yes plays them without a login", QMessageBox::Yes, "rtsp://203.0.113.9/cam", "rtsp://198.51.100.7/a"},
    };
    makeWindow();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wall()->stopAll();
        wall()->setLayout(1);
        BoxAnswer boxes(r.answer);
        window()->slotLoadLayoutFromFile(file);
        ASSERT_EQ(boxes.texts.size(), 1) << "one question for all strangers";
        EXPECT_TRUE(boxes.texts[0].startsWith("Load layout|"));
        EXPECT_TRUE(boxes.texts[0].contains("203.0.113.9"));
        EXPECT_TRUE(boxes.texts[0].contains("198.51.100.7"));
        EXPECT_FALSE(boxes.texts[0].contains("10.0.0.5"));
        ASSERT_EQ(wall()->widgetCount(), 4);
        VideoWidget* own = wall()->widgetAt(0);
        EXPECT_EQ(own->url(), "rtsp://10.0.0.5/live");
        EXPECT_EQ(own->acct(), kUser);
        EXPECT_EQ(own->pass(), kPass);
        for (int i : {1, 2}) {
            VideoWidget* t = wall()->widgetAt(i);
            EXPECT_EQ(t->url(), i == 1 ? r.url1 : r.url2);
            EXPECT_EQ(t->acct(), "");
            EXPECT_EQ(t->pass(), "");
        }
        EXPECT_TRUE(wall()->widgetAt(3)->url().isEmpty());
    }
}

} // namespace
