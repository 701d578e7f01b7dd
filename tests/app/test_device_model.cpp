/*
 * Drives the device registry's item model the way a view would, through indexes and roles, and
 * checks the texts, colours, icons and refusals it gives back. A test fills a device record, hands
 * it to the registry and reads cells; later changes go straight into the registry's record, so the
 * following read shows whether the model looks at live data or at a cached icon. Most of the cases
 * run on the main thread alone, while one lets a second thread refetch a device from a canned
 * camera during the reads. The tree node under the model is also exercised by itself, without
 * registry or model.
 */
#include <stdlib.h>
#include <string.h>

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DeviceData.h"
#include "DeviceModel.h"
#include "canned_device.h"
#include "device_test_support.h"
#include "http_parse.h"
#include "log_capture.h"
#include "net_util.h"
#include "onvif_api.h"
#include "sys_buf.h"

namespace {

// The registry is a member, so each test starts with an empty one and row numbers count from 0 in
// the order of the adds. The model belongs to the registry and is reached through it.
class DeviceModelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testApplication(); }
    DeviceData reg;
    DeviceModel* model() { return reg.model; }

    // The returned pointer is the record the model reads. A test that changes a device after
    // adding it must go through this pointer or reg.getDevice(), not through the local it passed
    // in.
    ONVIF_DEVICE_EX* add(const ONVIF_DEVICE_EX& d) { return reg.addDevice(&d); }
    // Builds a top-level index without checking it first: a row or column out of range gives an
    // invalid index, and the read then returns whatever the model answers for that.
    QVariant cell(int row, int col, int role = Qt::DisplayRole)
    {
        return model()->data(model()->index(row, col), role);
    }
};

// Fills snapshotData with a JPEG of the given size, as the snapshot download does (malloc).
void setSnapshot(ONVIF_DEVICE_EX* d, int w, int h, QColor color)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    // ASSERT in a helper returns from the helper only. A failed encode therefore leaves the
    // record's old snapshot in place, and the calling test carries on.
    ASSERT_TRUE(img.save(&buf, "JPEG"));
    // The record owns a malloc'd buffer, so a second snapshot on the same device has to release
    // the first or it leaks.
    if (d->snapshotData)
        free(d->snapshotData);
    d->snapshotData = (uint8_t*)malloc((size_t)jpeg.size());
    memcpy(d->snapshotData, jpeg.constData(), (size_t)jpeg.size());
    d->snapshotLen = (int)jpeg.size();
    // Set once the new bytes and length are in place; without it the model would go on handing out
    // the icon it built earlier.
    d->iconDirty = 1;
}

TEST_F(DeviceModelTest, ModelTesterThroughAddsAndRemovals)
{
    // Listens to the model's signals and aborts the program at the first inconsistency, so it has
    // to exist before the first row is added.
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    FakeP2PRegistry p2p;
    p2p.addPeer("p1");
    // Ports 80 to 84 on one address make five separate devices; the P2P record added afterwards
    // makes the sixth row.
    for (int i = 0; i < 5; i++) {
        ONVIF_DEVICE_EX d = makeLan("10.0.0.1", 80 + i, "", "Acme", "X1");
        add(d);
    }
    ONVIF_DEVICE_EX p = makeLan("p2p://p1", 0, "urn:uuid:p1");
    p.is_p2p = 1;
    add(p);
    EXPECT_EQ(model()->rowCount(), 6);
    model()->removeRows(1, 2);
    EXPECT_EQ(model()->rowCount(), 4);
    // Rows 3 to 7 are asked for but only row 3 exists. The request is refused as a whole rather
    // than cut down to the rows that are there.
    EXPECT_FALSE(model()->removeRows(3, 5));
    EXPECT_EQ(model()->rowCount(), 4);
    // Three LAN rows and one P2P row are present at this point, and clearing leaves one row, not
    // an empty model.
    reg.clearDevices();
    EXPECT_EQ(model()->rowCount(), 1);
    // Every row is a leaf.
    EXPECT_EQ(model()->rowCount(model()->index(0, 0)), 0);
    EXPECT_FALSE(model()->index(0, 0, model()->index(0, 0)).isValid());
}

// The title rules differ by kind. On the LAN the model name decides: without it the title is
// "Unknown Model" even when the manufacturer is known. A P2P title is made of the P2P name and the
// manufacturer and leaves the model name out, so "Door", "Acme", "X1" gives "Door Acme".
TEST_F(DeviceModelTest, CardTitles)
{
    struct Row
    {
        const char* name;
        int p2p;
        const char* p2pName;
        const char* manu;
        const char* model;
        const char* title;
    } rows[] = {
        {"LAN both", 0, "", "Acme", "X1", "Acme X1"},
        {"LAN manufacturer only", 0, "", "Acme", "", "Unknown Model"},
        {"LAN model only", 0, "", "", "X1", "X1"},
        {"LAN neither", 0, "", "", "", "Unknown Model"},
        {"LAN ignores the P2P name", 0, "Door", "Acme", "X1", "Acme X1"},
        {"P2P name and manufacturer", 1, "Door", "Acme", "X1", "Door Acme"},
        {"P2P name only", 1, "Door", "", "X1", "Door"},
        {"P2P manufacturer only", 1, "", "Acme", "X1", "Acme"},
        {"P2P neither", 1, "", "", "X1", "P2P IP Camera"},
        {"UTF-8 text", 0, "", "K\xC3\xA4mera", "\xE2\x85\xA0", "K\xC3\xA4mera \xE2\x85\xA0"},
    };
    // Devices pile up in the registry across the loop, so table index i is also the row of the
    // device just added.
    for (int i = 0; i < (int)(sizeof(rows) / sizeof(rows[0])); i++) {
        const Row& r = rows[i];
        ONVIF_DEVICE_EX d = makeLan("10.0.0.7", 8080, "", r.manu, r.model);
        d.is_p2p = r.p2p;
        strncpy(d.p2pName, r.p2pName, sizeof(d.p2pName) - 1);
        ASSERT_NE(add(d), nullptr);
        const QString card = cell(i, DEVICE_COL_CARD).toString();
        EXPECT_EQ(card, QString::fromUtf8(r.title) + "\n10.0.0.7:8080\nIP Camera") << r.name;
    }
}

TEST_F(DeviceModelTest, CardKindAuthLineAndToolTip)
{
    ONVIF_DEVICE_EX nvr = makeLan("10.0.0.8", 80, "", "Acme", "R16");
    nvr.probe.type = ONVIF_DEVICE_TYPE_NVS;
    nvr.authFailed.store(1);
    add(nvr);
    EXPECT_EQ(cell(0, DEVICE_COL_CARD).toString(), "Acme R16\n10.0.0.8:80\nNVR\nNot authentication");
    EXPECT_EQ(cell(0, DEVICE_COL_CARD, Qt::ToolTipRole).toString(), "10.0.0.8:80\nNot authentication");
    EXPECT_FALSE(cell(0, DEVICE_COL_IP, Qt::ToolTipRole).isValid());

    // Changed in the registry's record with no signal sent: the next read must already have
    // dropped the line. Two newlines mean three lines: title, address and kind.
    reg.getDevice(0)->authFailed.store(0);
    EXPECT_EQ(cell(0, DEVICE_COL_CARD, Qt::ToolTipRole).toString(), "10.0.0.8:80");
    EXPECT_EQ(cell(0, DEVICE_COL_CARD).toString().count('\n'), 2);
}

// The information thread swaps a device's lists and texts under the device lock and frees the
// old ones while the tree repaints. Under ASan a card read from a freed list shows here.
TEST_F(DeviceModelTest, CardAndStreamTextsWhileTheInformationThreadRefreshes)
{
    network_init();
    sys_buf_init(400);
    http_msg_buf_init(400);
    const std::string ns = "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
                           "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";
    std::string sources;
    for (int i = 1; i <= 5; i++)
        sources += "<trt:VideoSources token=\"VS" + std::to_string(i) + "\"><tt:Framerate>25</tt:Framerate>"
                   "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>480</tt:Height></tt:Resolution>"
                   "</trt:VideoSources>";
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.set_answer("device.GetDeviceInformation", 200,
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" " + ns +
                       "><s:Body><tds:GetDeviceInformationResponse><tds:Manufacturer>Acme</tds:Manufacturer>"
                       "<tds:Model>R16</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>"
                       "<tds:SerialNumber>42</tds:SerialNumber><tds:HardwareId>7</tds:HardwareId>"
                       "</tds:GetDeviceInformationResponse></s:Body></s:Envelope>");
    cam.set_answer("media.GetVideoSources", 200,
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" " + ns +
                       "><s:Body><trt:GetVideoSourcesResponse>" + sources +
                       "</trt:GetVideoSourcesResponse></s:Body></s:Envelope>");

    // Added before anything is fetched, so that the fetches below and the worker thread write into
    // the very record the model reads.
    ONVIF_DEVICE_EX* d = add(makeLan("127.0.0.1", cam.port()));
    ASSERT_NE(d, nullptr);
    onvif_SetDevAddr(d, "127.0.0.1", cam.port(), 0);
    onvif_SetTimeout(d, 3000);
    // One complete round on this thread first, so the expected card can be checked before any race
    // begins. The canned answers stay the same, so a later refresh replaces the lists and texts
    // with equal ones and the card may change only by its auth line.
    ASSERT_EQ(1, onvif_api_GetCapabilities(d));
    ASSERT_EQ(1, onvif_api_GetDeviceInformation(d));
    ASSERT_EQ(1, onvif_api_GetVideoSources(d));
    // The kind reads "NVR" here, while a bare makeLan() device reads "IP Camera": it comes from
    // what the fetches left in the record.
    const QString want = QStringLiteral("Acme R16\n127.0.0.1:%1\nNVR").arg(cam.port());
    ASSERT_EQ(cell(0, DEVICE_COL_CARD).toString(), want);

    std::atomic<bool> stop{false};
    std::atomic<int> fetches{0};
    // From here to the join only EXPECT may be used. A failing ASSERT would return with the thread
    // still joinable, and destroying it then ends the program.
    std::thread info([&] {
        while (!stop) {
            onvif_api_GetDeviceInformation(d);
            onvif_api_GetVideoSources(d);
            onvif_api_GetProfiles(d);
            // As the information thread marks a login page and clears it after a good fetch.
            d->authFailed.store(fetches.load() & 1);
            // The count also drives the auth flag above: even rounds clear it and odd rounds set
            // it, so the reader meets both forms of the card.
            fetches++;
        }
    });
    int reads = 0;
    int bad = 0;
    // Each freed list is a chance for ASan to see a walk over it; a few hundred make one likely.
    while (fetches.load() < 400) {
        const QString card = cell(0, DEVICE_COL_CARD).toString();
        // Adds 1 only for a text that is neither of the two legal cards, such as one with half a
        // name or the wrong kind.
        bad += card != want && card != want + "\nNot authentication";
        // The values are thrown away; walking the profiles, texts and flag while they are being
        // replaced is the point of these reads.
        cell(0, DEVICE_COL_RTSP);
        cell(0, DEVICE_COL_CARD, Qt::ToolTipRole);
        cell(0, DEVICE_COL_AUTH, Qt::EditRole);
        reads++;
    }
    // The worker looks at the flag at the top of its loop, so the join waits for the round in
    // progress to finish.
    stop = true;
    info.join();
    EXPECT_EQ(bad, 0) << reads << " reads";
    // Guards against an empty pass: more reads than refresh rounds means the model really was read
    // while the lists were changing.
    EXPECT_GT(reads, 400);
    onvif_free_device(d);
}

// A trust refusal names its reason on the card and in the tip instead of the bare auth line.
TEST_F(DeviceModelTest, NoticeTakesTheAuthLinesPlace)
{
    ONVIF_DEVICE_EX cam = makeLan("10.0.0.9", 80, "", "Acme", "C1");
    cam.authFailed.store(1);
    snprintf(cam.notice, sizeof(cam.notice), "%s", "asks for Basic authentication over an unencrypted connection");
    add(cam);
    EXPECT_EQ(cell(0, DEVICE_COL_CARD).toString(),
              "Acme C1\n10.0.0.9:80\nIP Camera\nasks for Basic authentication over an unencrypted connection");
    EXPECT_EQ(cell(0, DEVICE_COL_CARD, Qt::ToolTipRole).toString(),
              "10.0.0.9:80\nasks for Basic authentication over an unencrypted connection");
    // An empty notice hands the place back to the plain auth line, because authFailed is still 1.
    reg.getDevice(0)->notice[0] = '\0';
    EXPECT_EQ(cell(0, DEVICE_COL_CARD, Qt::ToolTipRole).toString(), "10.0.0.9:80\nNot authentication");
}

TEST_F(DeviceModelTest, TypeColumn)
{
    // The values 0 and 7 have no name and both show "Unknown", yet the edit role still returns the
    // raw number, so 7 stays 7.
    const struct
    {
        uint32_t type;
        const char* text;
    } rows[] = {{0, "Unknown"}, {1, "NVT"}, {2, "NVD"}, {3, "NVS"}, {4, "NVA"}, {7, "Unknown"}};
    int row = 0;
    for (const auto& r : rows) {
        ONVIF_DEVICE_EX d = makeLan("10.0.0.1", 80);
        d.probe.type = r.type;
        add(d);
        EXPECT_EQ(cell(row, DEVICE_COL_TYPE).toString(), r.text) << r.type;
        EXPECT_EQ(cell(row, DEVICE_COL_TYPE, Qt::EditRole).toInt(), (int)r.type);
        row++;
    }
}

TEST_F(DeviceModelTest, StreamColumnChoice)
{
    struct Row
    {
        const char* name;
        int p2p;
        const char* rtsp;
        const char* fullXaddr;
        const char* profileUri;     // nullptr: no profile
        const char* want;           // nullptr: invalid
    } rows[] = {
        {"own rtsp first", 1, "rtsp://p2p://u/stream3", "p2p://u/onvif/device_service", nullptr, "rtsp://p2p://u/stream3"},
        {"LAN own rtsp beats the profile", 0, "rtsp://10.0.0.1/own", "", "rtsp://10.0.0.1/profile", "rtsp://10.0.0.1/own"},
        {"P2P xaddr gets rtsp://", 1, "", "P2P://u:80/onvif/device_service", nullptr, "rtsp://P2P://u:80/onvif/device_service"},
        {"P2P rtsp xaddr kept", 1, "", "RTSP://p2p://u/x", nullptr, "RTSP://p2p://u/x"},
        {"P2P empty xaddr uses host", 1, "", "", nullptr, "rtsp://p2p://p2p://u"},
        {"P2P other xaddr uses host", 1, "", "http://u/", nullptr, "rtsp://p2p://p2p://u"},
        {"LAN current profile", 0, "", "", "rtsp://10.0.0.1/profile", "rtsp://10.0.0.1/profile"},
        {"LAN without profile", 0, "", "", nullptr, nullptr},
    };
    for (int i = 0; i < (int)(sizeof(rows) / sizeof(rows[0])); i++) {
        const Row& r = rows[i];
        ONVIF_DEVICE_EX d = makeLan(r.p2p ? "p2p://u" : "10.0.0.1", 80);
        d.is_p2p = r.p2p;
        strncpy(d.rtsp, r.rtsp, sizeof(d.rtsp) - 1);
        strncpy(d.full_xaddr, r.fullXaddr, sizeof(d.full_xaddr) - 1);
        if (r.profileUri) {
            ONVIF_Profile* p = onvif_add_Profile(&d.profiles);
            strncpy(p->stream_uri, r.profileUri, sizeof(p->stream_uri) - 1);
        }
        add(d);
        // A fresh capture for each row, opened after the add, so a message logged for an earlier
        // row cannot satisfy this row's check.
        LogCapture cap;
        const QVariant raw = cell(i, DEVICE_COL_RTSP, Qt::EditRole);
        const QVariant shown = cell(i, DEVICE_COL_RTSP, Qt::DisplayRole);
        if (r.want) {
            EXPECT_EQ(raw.toString(), r.want) << r.name;
            EXPECT_EQ(shown.toString(), r.want) << r.name;
        } else {
            EXPECT_FALSE(raw.isValid()) << r.name;
            EXPECT_TRUE(cap.contains("[TreeItem]")) << r.name;
            EXPECT_TRUE(cap.contains("No RTSP URL available for device")) << r.name;
        }
    }
}

TEST_F(DeviceModelTest, PasswordNeverReachesViews)
{
    ONVIF_DEVICE_EX d = makeLan("10.0.0.1", 80);
    strncpy(d.username, "operator", sizeof(d.username) - 1);
    strncpy(d.password, "Xy!9secret", sizeof(d.password) - 1);
    add(d);
    // Sweeps every column with every role number from 0 to two past SizeHintRole, so a password
    // leaking through a role nobody thought of, such as a tool tip, is caught too.
    for (int col = 0; col < DEVICE_MODEL_COLUMNS; col++)
        for (int role = 0; role <= Qt::SizeHintRole + 2; role++)
            EXPECT_FALSE(cell(0, col, role).toString().contains("Xy!9secret")) << col << "/" << role;
    EXPECT_EQ(cell(0, DEVICE_COL_USER, Qt::EditRole).toString(), "operator");
    EXPECT_FALSE(cell(0, DEVICE_COL_PASS, Qt::EditRole).isValid());
}

TEST_F(DeviceModelTest, RawColumnsAndRoles)
{
    ONVIF_DEVICE_EX d = makeLan("10.0.0.3", 8899);
    d.flag = 1;
    d.online.store(1);
    d.authFailed.store(1);
    add(d);
    EXPECT_EQ(cell(0, DEVICE_COL_IP).toString(), "10.0.0.3");
    EXPECT_EQ(cell(0, DEVICE_COL_HOST, Qt::EditRole).toString(), "10.0.0.3");
    EXPECT_EQ(cell(0, DEVICE_COL_PORT).toString(), "8899");
    // The display role gives the port as text, the edit role as a number.
    EXPECT_EQ(cell(0, DEVICE_COL_PORT, Qt::EditRole).toInt(), 8899);
    EXPECT_EQ(cell(0, DEVICE_COL_FLAG, Qt::EditRole).toInt(), 1);
    EXPECT_EQ(cell(0, DEVICE_COL_STATE, Qt::EditRole).toInt(), 1);
    EXPECT_EQ(cell(0, DEVICE_COL_AUTH, Qt::EditRole).toInt(), 1);
    EXPECT_FALSE(cell(0, DEVICE_COL_FLAG).isValid());
    EXPECT_FALSE(cell(0, DEVICE_COL_CARD, Qt::EditRole).isValid());
    EXPECT_EQ(cell(0, DEVICE_COL_CARD, Qt::SizeHintRole).toSize(), QSize(300, 66));
    EXPECT_FALSE(cell(0, DEVICE_COL_IP, Qt::SizeHintRole).isValid());
    EXPECT_FALSE(cell(0, DEVICE_COL_CARD, Qt::SizeHintRole + 1).isValid());

    // Rows have no children, so an otherwise valid position under a parent gives an invalid index.
    EXPECT_FALSE(model()->index(0, 5, model()->index(0, 2)).isValid());
    EXPECT_FALSE(model()->index(0, DEVICE_MODEL_COLUMNS).isValid());
    EXPECT_EQ(model()->flags(model()->index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model()->flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_EQ(model()->getDevice(QModelIndex()), nullptr);
    EXPECT_EQ(model()->getDevice(model()->index(0, 3)), reg.getDevice(0));

    // The spy spans both setData calls below. A count of 1 shows that the refused display-role
    // call sent nothing, while the edit-role call announced a change although the address stays as
    // it was.
    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    EXPECT_FALSE(model()->setData(model()->index(0, 1), "x", Qt::DisplayRole));
    EXPECT_TRUE(model()->setData(model()->index(0, 1), "10.9.9.9", Qt::EditRole));
    EXPECT_EQ(cell(0, DEVICE_COL_IP).toString(), "10.0.0.3");      // nothing stored
    EXPECT_EQ(changed.count(), 1);

    EXPECT_FALSE(model()->setHeaderData(1, Qt::Horizontal, "x"));
    EXPECT_FALSE(model()->insertColumns(0, 1));
    EXPECT_FALSE(model()->removeColumns(0, 1));
    EXPECT_EQ(model()->columnCount(), 11);
}

TEST_F(DeviceModelTest, Headers)
{
    // Indexed by column; nullptr marks a column whose header must be invalid rather than an empty
    // text.
    const char* const want[DEVICE_MODEL_COLUMNS] = {nullptr, "IP", "PORT", "Type", "Host", "Rtspuri",
                                                     nullptr, nullptr, nullptr, "State", nullptr};
    for (int s = 0; s < DEVICE_MODEL_COLUMNS; s++) {
        const QVariant h = model()->headerData(s, Qt::Horizontal, Qt::DisplayRole);
        if (want[s])
            EXPECT_EQ(h.toString(), want[s]) << s;
        else
            EXPECT_FALSE(h.isValid()) << s;
    }
    EXPECT_FALSE(model()->headerData(1, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

// For a LAN device the online flag decides alone. A P2P device must be online and also have a
// peer, whose status then supplies the text: a connected peer does not help an offline device, and
// an online device without a peer is "Offline".
TEST_F(DeviceModelTest, StateColumn)
{
    FakeP2PRegistry p2p;
    p2p.addPeer("abc-def")->st = 4;
    struct Row
    {
        const char* name;
        int p2p;
        int online;
        const char* epr;
        const char* want;
    } rows[] = {
        {"LAN online", 0, 1, "", "Online"},
        {"LAN offline", 0, 0, "", "Offline"},
        {"P2P offline", 1, 0, "urn:uuid:abc-def", "Offline"},
        {"P2P peer status", 1, 1, " URN:UUID:{ABC-Def} ", "Connected"},
        {"P2P without peer", 1, 1, "urn:uuid:zzz", "Offline"},
    };
    for (int i = 0; i < (int)(sizeof(rows) / sizeof(rows[0])); i++) {
        const Row& r = rows[i];
        ONVIF_DEVICE_EX d = makeLan("h", 80, r.epr);
        d.is_p2p = r.p2p;
        d.online.store(r.online);
        add(d);
        EXPECT_EQ(cell(i, DEVICE_COL_STATE).toString(), r.want) << r.name;
    }
    // The peer's status is read live.
    p2p.peers["abc-def"]->st = 2;
    // Row 3 is the device with the untidy endpoint text. Only the peer was changed, not the
    // record, and the text still follows.
    EXPECT_EQ(cell(3, DEVICE_COL_STATE).toString(), "Connecting");
    EXPECT_EQ(p2p.lastKey, "abc-def");
}

TEST_F(DeviceModelTest, IconBuiltOncePerSnapshot)
{
    ONVIF_DEVICE_EX d = makeLan("10.0.0.1", 80);
    ONVIF_DEVICE_EX* rec = add(d);

    const QImage def = cell(0, 0, Qt::DecorationRole).value<QImage>();
    ASSERT_FALSE(def.isNull());                 // the default camera picture
    EXPECT_LE(def.width(), DEVICE_ICON_W);
    EXPECT_LE(def.height(), DEVICE_ICON_H);
    // Equal cache keys mean both images share the same pixel data, so the second read returned the
    // kept picture and did not build another.
    EXPECT_EQ(cell(0, 0, Qt::DecorationRole).value<QImage>().cacheKey(), def.cacheKey());

    setSnapshot(rec, 320, 180, Qt::red);
    const QImage snap = cell(0, 0, Qt::DecorationRole).value<QImage>();
    EXPECT_NE(snap.cacheKey(), def.cacheKey());
    // 320 x 180 is limited by width: 72/320 is 0.225, and 180 times 0.225 is 40.5, cut to 40.
    EXPECT_EQ(snap.size(), QSize(72, 40));      // 16:9 kept inside 72 x 48
    // JPEG is lossy, so the colour is checked against a threshold and not for exact red.
    EXPECT_GT(qRed(snap.pixel(36, 20)), 200);
    EXPECT_EQ(rec->iconDirty, 0);
    EXPECT_EQ(cell(0, 0, Qt::DecorationRole).value<QImage>().cacheKey(), snap.cacheKey());

    setSnapshot(rec, 100, 100, Qt::blue);
    const QImage next = cell(0, 0, Qt::DecorationRole).value<QImage>();
    // A square is limited by height: 100 x 100 shrinks to 48 x 48.
    EXPECT_EQ(next.size(), QSize(48, 48));
    EXPECT_GT(qBlue(next.pixel(24, 24)), 200);

    EXPECT_FALSE(cell(0, 1, Qt::DecorationRole).isValid());
}

TEST_F(DeviceModelTest, BrokenSnapshotCachesNullAndSkipsMark)
{
    ONVIF_DEVICE_EX d = makeLan("p2p://u", 0);
    d.is_p2p = 1;
    ONVIF_DEVICE_EX* rec = add(d);
    // Four bytes that are no picture. The failed decode is kept as a null image and the dirty flag
    // is cleared, so it is not tried again on each repaint. The device is P2P on purpose for the
    // mark step, which has to cope with having no image to paint on.
    rec->snapshotData = (uint8_t*)malloc(4);
    memcpy(rec->snapshotData, "nope", 4);
    rec->snapshotLen = 4;
    rec->iconDirty = 1;
    EXPECT_TRUE(cell(0, 0, Qt::DecorationRole).value<QImage>().isNull());
    EXPECT_EQ(rec->iconDirty, 0);
}

TEST_F(DeviceModelTest, P2PIconCarriesMark)
{
    ONVIF_DEVICE_EX lan = makeLan("10.0.0.1", 80);
    ONVIF_DEVICE_EX p2p = makeLan("p2p://u", 0);
    p2p.is_p2p = 1;
    // 144 x 96 is exactly twice 72 x 48, so the picture fills the icon, and on black any bright
    // pixel can only come from the mark. The LAN device is the control without one.
    setSnapshot(add(lan), 144, 96, Qt::black);
    setSnapshot(add(p2p), 144, 96, Qt::black);
    const QImage a = cell(0, 0, Qt::DecorationRole).value<QImage>();
    const QImage b = cell(1, 0, Qt::DecorationRole).value<QImage>();
    ASSERT_EQ(a.size(), b.size());
    // White text in the bottom-right strip, nothing elsewhere.
    int brightA = 0, brightB = 0, brightTop = 0;
    for (int y = 0; y < b.height(); y++)
        for (int x = 0; x < b.width(); x++) {
            // For a 48-high, 72-wide icon the strip is y from 36 and x from 36.
            const bool strip = y >= b.height() - 12 && x >= b.width() / 2;
            if (qGray(b.pixel(x, y)) > 128)
                (strip ? brightB : brightTop)++;
            if (qGray(a.pixel(x, y)) > 128)
                brightA++;
        }
    EXPECT_EQ(brightA, 0);
    // How many pixels light up depends on the font, so only a small lower bound is asked for.
    EXPECT_GT(brightB, 5);
    EXPECT_EQ(brightTop, 0);
}

TEST_F(DeviceModelTest, NullRecordRows)
{
    // A row may hold no record: it still counts as a row and shows a placeholder text, but has no
    // icon and no column values.
    ASSERT_TRUE(model()->insertDevice(0, nullptr));
    EXPECT_EQ(cell(0, 0).toString(), "Unknown Device");
    EXPECT_FALSE(cell(0, 0, Qt::DecorationRole).isValid());
    EXPECT_FALSE(cell(0, DEVICE_COL_IP).isValid());
    // With one row present only positions 0 and 1 can take an insert; 5 and -1 are refused.
    EXPECT_FALSE(model()->insertDevice(5, nullptr));
    EXPECT_FALSE(model()->insertDevice(-1, nullptr));
    EXPECT_EQ(reg.getDevice(0), nullptr);
    model()->removeRows(0, 1);
}

TEST(DeviceTreeItem, ChildrenAndRows)
{
    TreeItem root(nullptr, nullptr);
    ONVIF_DEVICE_EX a, b;
    EXPECT_EQ(root.row(), 0);
    // An insert position may be at most the child count, so 1 is refused while the root is empty.
    EXPECT_FALSE(root.insertChild(1, &a));
    ASSERT_TRUE(root.insertChild(0, &a));
    // Inserting at 0 pushes the earlier child down, so a moves to row 1.
    ASSERT_TRUE(root.insertChild(0, &b));
    EXPECT_EQ(root.child(0)->record(), &b);
    EXPECT_EQ(root.child(1)->row(), 1);
    EXPECT_EQ(root.child(2), nullptr);
    EXPECT_EQ(root.child(-1), nullptr);
    EXPECT_FALSE(root.data(1).isValid());           // no record
    EXPECT_FALSE(root.setData(1, 0));
    // An item with a record accepts columns 0 to 10 and refuses 11; the root, having no record,
    // refuses even column 0.
    EXPECT_TRUE(root.child(0)->setData(10, 0));
    EXPECT_FALSE(root.child(0)->setData(11, 0));
    EXPECT_FALSE(root.child(0)->data(11).isValid());
    EXPECT_EQ(root.columnCount(), 11);
    // Two children starting at position 1 would reach past the end, so nothing is removed. A count
    // of 0 succeeds without removing anything, and the last call takes out b and leaves a.
    EXPECT_FALSE(root.removeChildren(1, 2));
    EXPECT_TRUE(root.removeChildren(1, 0));
    EXPECT_TRUE(root.removeChildren(0, 1));
    EXPECT_EQ(root.childCount(), 1);
    EXPECT_EQ(root.child(0)->record(), &a);
}

} // namespace
