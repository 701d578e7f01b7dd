// The main window's device side: discovery merged from the discovery thread, the device list
// across a restart, the information thread against the canned camera, the status thread, and
// deleting a device while its information thread is inside a call.
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include "../liveview/fake_player.h"
#include "AppStartup.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceModel.h"
#include "DeviceTree.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "SettingsStore.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "canned_device.h"
#include "client_test_support.h"
#include "device_test_support.h"
#include "dns_zone.h"
#include "notify_post.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_op_table.h"
#include "onvif_parse_trt.h"
#include "onvif_probe.h"
#include "onvif_device.h"
#include "refusing_port.h"
#include "ws_announcer.h"

namespace {

int infoThreadOf(ONVIF_DEVICE_EX* d)
{
    return d->infoThread.load();
}

// "service.Operation" of a recorded request; "GET name" for a plain download.
std::string opOf(const CannedRequest& r)
{
    if (r.method == "GET")
    {
        const std::string path = r.uri.substr(0, r.uri.find('?'));
        return "GET " + path.substr(path.rfind('/') + 1);
    }
    std::string service = "?";
    if (r.action.find("ver20/media") != std::string::npos)
        service = "media2";
    else if (r.action.find("ver10/media") != std::string::npos)
        service = "media";
    else if (r.action.find("device/wsdl") != std::string::npos)
        service = "device";
    else if (r.action.find("ptz/wsdl") != std::string::npos)
        service = "ptz";
    return service + "." + r.op;
}

// A message box up: its title and text noted, its screenshot saved, answered Yes (else Ok).
bool answerBox(QStringList& seen, const QString& shot)
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return false;
    seen << box->windowTitle() + "|" + box->text();
    saveShot(box, shot);
    QAbstractButton* b = box->button(QMessageBox::Yes);
    (b ? b : box->button(QMessageBox::Ok))->click();
    return true;
}

std::vector<std::string> opsOf(CannedDevice& cam)
{
    std::vector<std::string> ops;
    for (const CannedRequest& r : cam.requests())
        ops.push_back(opOf(r));
    return ops;
}

// want appears in ops in this order (other requests may stand between).
bool inOrder(const std::vector<std::string>& ops, const std::vector<std::string>& want)
{
    size_t i = 0;
    for (const std::string& op : ops) {
        if (i < want.size() && op == want[i])
            i++;
    }
    return i == want.size();
}

std::string joined(const std::vector<std::string>& ops)
{
    std::string s;
    for (const std::string& op : ops)
        s += op + " ";
    return s;
}

ONVIF_PROBE_INFO probeInfo(const char* host, int port, const char* epr, uint32_t flags = 0,
                           const char* path = kServicePath)
{
    ONVIF_PROBE_INFO p;
    memset(&p, 0, sizeof(p));
    p.type = 1;
    strncpy(p.EndpointReference, epr, sizeof(p.EndpointReference) - 1);
    p.MetadataVersion = 7;
    p.scope_count = 2;
    strncpy(p.scopes[0].ScopeItem, "onvif://www.onvif.org/type/video_encoder", sizeof(p.scopes[0].ScopeItem) - 1);
    strncpy(p.scopes[1].ScopeItem, "onvif://www.onvif.org/name/lobby", sizeof(p.scopes[1].ScopeItem) - 1);
    p.xaddr.flags = flags;
    p.xaddr.port = (uint32_t)port;
    strncpy(p.xaddr.host, host, sizeof(p.xaddr.host) - 1);
    strncpy(p.xaddr.path, path, sizeof(p.xaddr.path) - 1);
    return p;
}

// Two Media profiles, for the current-profile rows.
const char* const kTwoProfiles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
    "<s:Body><trt:GetProfilesResponse>"
    "<trt:Profiles token=\"A\" fixed=\"true\"><tt:Name>main</tt:Name></trt:Profiles>"
    "<trt:Profiles token=\"B\" fixed=\"false\"><tt:Name>sub</tt:Name></trt:Profiles>"
    "</trt:GetProfilesResponse></s:Body></s:Envelope>";

// The window over a registry and a settings store of the test's own; tiles play nothing
// unless a test installs the fake player.
class ClientDevicesTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override { ASSERT_TRUE(enterClientSandbox()); }
    void TearDown() override { leaveClientSandbox(); }

    // Counts the handled results of the information threads.
    OnvifClient* makeWindow()
    {
        ClientWindowFixture::makeWindow();
        QObject::connect(
            window_.get(), &OnvifClient::getDevInfoFinished, window_.get(), [this](void*, bool) { finished_++; },
            Qt::QueuedConnection);
        return window_.get();
    }
    // Ends the window and forgets every device, stored ones included, for the next row.
    void reset()
    {
        window_.reset();
        g_pDevData->clearDevices();
        saveDevices({});
        finished_ = 0;
    }

    // A record of the canned camera, as a hand-added device.
    ONVIF_DEVICE_EX* addCamera(int port, int timeoutMs = 3000, const char* host = "127.0.0.1")
    {
        ONVIF_DEVICE_EX rec = cannedCameraRecord(port, window_.get(), timeoutMs, host);
        return g_pDevData->addDevice(&rec);
    }

    // Starts the device's information thread and waits until its result was handled.
    bool fetch(ONVIF_DEVICE_EX* dev, int results = 1)
    {
        const int before = finished_;
        dev->infoForce = 1;
        window_->getDevInfo(dev);
        return QTest::qWaitFor([&] { return finished_ - before >= results && infoThreadOf(dev) == 0; }, 20000);
    }

    void sendProbe(ONVIF_PROBE_INFO info, int kind)
    {
        OnvifClient* w = window_.get();
        std::thread t([&info, kind, w] { OnvifClient::probeCallback(&info, kind, w); });
        t.join();
        EXPECT_TRUE(QTest::qWaitFor([] {
            sys_os_mutex_enter(g_pDevData->queueMutex);
            const bool drained = g_pDevData->probeQueue.isEmpty();
            sys_os_mutex_leave(g_pDevData->queueMutex);
            return drained;
        })) << "the probe queue was never drained";
        QCoreApplication::processEvents();
    }


    int rows() const { return g_pDevData->model->rowCount(); }

    int finished_ = 0;
};

// ---- discovery ----

struct MergeRow
{
    const char* name;
    bool known;                 // a record exists before the probe
    int knownFlag;              // 1: added by hand
    const char* knownHost;
    const char* knownEpr;
    uint32_t knownHttps;
    int knownOnline;
    const char* probeHost;
    const char* probeEpr;
    uint32_t probeHttps;
    const char* probePath;
    // after the merge
    int wantRows;
    const char* wantHost;
    uint32_t wantHttps;
    const char* wantPath;
    bool wantFetch;             // an information thread was started
};

TEST_F(ClientDevicesTest, DiscoveryMergesOnTheGuiThread)
{
    // The camera never answers, so a started information thread is still in its first call
    // when the checks run.
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    const int port = cam.port();

    const MergeRow table[] = {
        {"new device joins with the reported path", false, 0, "", "", 0, 0, "127.0.0.1", "urn:uuid:new", 0,
         "/onvif/dev", 1, "127.0.0.1", 0, "/onvif/dev", true},
        {"known by host and port takes the discovery fields", true, 0, "127.0.0.1", "", 0, 1, "127.0.0.1",
         "urn:uuid:b", ONVIF_XADDR_HTTPS, "/onvif/other", 1, "127.0.0.1", ONVIF_XADDR_HTTPS, "/onvif/other", false},
        {"known by endpoint keeps its host", true, 0, "127.0.0.1", "urn:uuid:c", 0, 1, "127.0.0.9", "urn:uuid:c", 0,
         "/onvif/x", 1, "127.0.0.1", 0, "/onvif/x", false},
        {"discovered HTTPS is never cleared", true, 0, "127.0.0.1", "urn:uuid:d", ONVIF_XADDR_HTTPS, 1, "127.0.0.1",
         "urn:uuid:d", 0, "/onvif/y", 1, "127.0.0.1", ONVIF_XADDR_HTTPS, "/onvif/y", false},
        {"hand-added keeps path and plain HTTP", true, 1, "127.0.0.1", "", 0, 1, "127.0.0.1", "urn:uuid:e",
         ONVIF_XADDR_HTTPS, "/onvif/z", 1, "127.0.0.1", 0, kServicePath, false},
        {"hand-added keeps HTTPS", true, 1, "127.0.0.1", "", ONVIF_XADDR_HTTPS, 1, "127.0.0.1", "urn:uuid:f", 0,
         "/onvif/z", 1, "127.0.0.1", ONVIF_XADDR_HTTPS, kServicePath, false},
        {"offline device is asked again even after failures", true, 0, "127.0.0.1", "urn:uuid:g", 0, 0,
         "127.0.0.1", "urn:uuid:g", 0, kServicePath, 1, "127.0.0.1", 0, kServicePath, true},
    };
    for (const MergeRow& row : table) {
        SCOPED_TRACE(row.name);
        makeWindow();
        ONVIF_DEVICE_EX* known = nullptr;
        if (row.known) {
            known = addCamera(port, 1000, row.knownHost);
            ASSERT_NE(known, nullptr);
            known->flag = row.knownFlag;
            known->online.store(row.knownOnline);
            known->probe.xaddr.flags = row.knownHttps;
            strncpy(known->probe.EndpointReference, row.knownEpr, sizeof(known->probe.EndpointReference) - 1);
            known->infoFailures = 3;    // only a forced fetch starts
        }
        QList<int> repainted;
        QObject::connect(g_pDevData->model, &QAbstractItemModel::dataChanged, window(),
                         [&](const QModelIndex& tl, const QModelIndex&) {
                             if (tl.column() == DEVICE_COL_STATE)
                                 repainted.append(tl.row());
                         });

        sendProbe(probeInfo(row.probeHost, port, row.probeEpr, row.probeHttps, row.probePath), 0);

        ASSERT_EQ(rows(), row.wantRows);
        ONVIF_DEVICE_EX* d = g_pDevData->getDevice(0);
        ASSERT_NE(d, nullptr);
        if (known) {
            EXPECT_EQ(d, known);
        }
        EXPECT_STREQ(d->probe.xaddr.host, row.wantHost);
        EXPECT_EQ(d->probe.xaddr.flags & ONVIF_XADDR_HTTPS, row.wantHttps);
        EXPECT_STREQ(d->probe.xaddr.path, row.wantPath);
        EXPECT_STREQ(d->probe.EndpointReference, row.probeEpr);
        EXPECT_EQ(d->probe.MetadataVersion, 7u);
        ASSERT_EQ(d->probe.scope_count, 2u);
        EXPECT_STREQ(d->probe.scopes[1].ScopeItem, "onvif://www.onvif.org/name/lobby");
        // A discovery packet alone sets nobody online: the silent camera's fetch has not answered.
        EXPECT_EQ(d->online.load(), known ? row.knownOnline : 0);
        EXPECT_EQ(infoThreadOf(d) != 0, row.wantFetch);
        if (known) {
            EXPECT_STREQ(d->username, "admin");
            EXPECT_STREQ(d->password, "secret");
            EXPECT_TRUE(repainted.contains(0));
        } else {
            EXPECT_EQ(d->flag, 0);
            EXPECT_EQ(d->ws_security, 1u);
            EXPECT_EQ(d->client, window());
            EXPECT_EQ(d->termination_time, window()->systemConfig().renewInterval);
        }
        cam.stop();     // ends the held calls, so the window goes quickly
        reset();
        ASSERT_TRUE(cam.start(port));
        cam.fail(CannedFault::Silence);
    }
}

TEST_F(ClientDevicesTest, DiscoveryDropsTheDeviceBeyondTheRegistrySize)
{
    makeWindow();
    const int port = freePort();
    for (int i = 0; i < DEVICE_POOL_SIZE - 1; i++) {
        ONVIF_DEVICE_EX rec = makeLan(QByteArray("10.9.0." + QByteArray::number(i)).constData(), 80);
        ASSERT_NE(g_pDevData->addDevice(&rec), nullptr);
    }
    sendProbe(probeInfo("127.0.0.1", port, "urn:uuid:100th"), 1);
    sendProbe(probeInfo("127.0.0.2", port, "urn:uuid:101st"), 1);
    EXPECT_EQ(rows(), DEVICE_POOL_SIZE);
    EXPECT_NE(g_pDevData->findDeviceByEPR("urn:uuid:100th"), nullptr);
    EXPECT_EQ(g_pDevData->findDeviceByEPR("urn:uuid:101st"), nullptr);
}

TEST_F(ClientDevicesTest, ByeOnlyMarksAKnownDeviceOffline)
{
    struct Row
    {
        const char* name;
        const char* bye;
        int wantOnline;
    };
    const Row table[] = {
        {"known endpoint goes offline", "urn:uuid:cam-1", 0},
        {"unknown endpoint changes nothing", "urn:uuid:other", 1},
        {"endpoint compared with case", "URN:UUID:CAM-1", 1},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        makeWindow();
        ONVIF_DEVICE_EX rec = makeLan("10.1.2.3", 80, "urn:uuid:cam-1");
        rec.online.store(1);
        rec.flag = 1;
        ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
        ASSERT_NE(d, nullptr);
        sendProbe(probeInfo("10.1.2.4", 81, row.bye), 2);
        QCoreApplication::processEvents();
        EXPECT_EQ(rows(), 1);
        EXPECT_EQ(d->online.load(), row.wantOnline);
        EXPECT_STREQ(d->probe.xaddr.host, "10.1.2.3");
        EXPECT_EQ(d->probe.xaddr.port, 80u);
        reset();
    }
}

TEST_F(ClientDevicesTest, DeviceListSurvivesARestartWithoutP2PRecords)
{
    makeWindow();
    ONVIF_DEVICE_EX hand = makeLan("10.1.0.1", 8080, "urn:uuid:hand");
    hand.flag = 1;
    hand.ws_security = 0;
    hand.probe.xaddr.flags = ONVIF_XADDR_HTTPS;
    onvif_SetAuthInfo(&hand, "operator", "pa:ss@word");
    ONVIF_DEVICE_EX found = makeLan("10.1.0.2", 80, "urn:uuid:found");
    found.ws_security = 1;
    ONVIF_DEVICE_EX p2p = makeLan("p2p://abc", 0, "urn:uuid:abc");
    p2p.is_p2p = 1;
    p2p.flag = 1;
    ASSERT_NE(g_pDevData->addDevice(&hand), nullptr);
    ASSERT_NE(g_pDevData->addDevice(&found), nullptr);
    ASSERT_NE(g_pDevData->addDevice(&p2p), nullptr);

    window_.reset();    // saves the list, then empties the registry
    ASSERT_EQ(rows(), 0);
    QList<ONVIF_DEVICE_EX> stored;
    loadDevices(stored);
    EXPECT_EQ(stored.size(), 3);    // P2P devices are saved too

    makeWindow();
    ASSERT_EQ(rows(), 2);
    ONVIF_DEVICE_EX* h = g_pDevData->getDevice(0);
    ONVIF_DEVICE_EX* f = g_pDevData->getDevice(1);
    EXPECT_STREQ(h->probe.xaddr.host, "10.1.0.1");
    EXPECT_EQ(h->probe.xaddr.port, 8080u);
    EXPECT_EQ(h->flag, 1);
    EXPECT_EQ(h->probe.xaddr.flags, ONVIF_XADDR_HTTPS);
    EXPECT_EQ(h->ws_security, 0u);
    EXPECT_STREQ(h->username, "operator");
    EXPECT_STREQ(h->password, "pa:ss@word");
    EXPECT_STREQ(h->probe.xaddr.path, kServicePath);
    EXPECT_EQ(h->client, window());
    EXPECT_EQ(h->termination_time, window()->systemConfig().renewInterval);
    EXPECT_STREQ(f->probe.EndpointReference, "urn:uuid:found");
    EXPECT_EQ(f->flag, 0);
    EXPECT_EQ(g_pDevData->findDeviceByEPR("urn:uuid:abc"), nullptr);
}

// ---- the information thread ----

TEST_F(ClientDevicesTest, InformationThreadReadsTheCameraInOrder)
{
    struct Row
    {
        const char* name;
        int media2;
        bool failMedia2Profiles;        // Media2 GetProfiles answers with a fault
        std::vector<std::string> want;
    };
    const std::vector<std::string> head = {"device.GetSystemDateAndTime", "device.GetDeviceInformation",
                                           "device.GetCapabilities",      "device.GetServices",
                                           "media.GetVideoSources",       "media.GetAudioSources",
                                           "ptz.GetNodes",                "ptz.GetConfigurations"};
    auto with = [&head](std::vector<std::string> tail) {
        std::vector<std::string> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::vector<std::string> media = {"media.GetVideoSourceConfigurations",
                                            "media.GetAudioSourceConfigurations",
                                            "media.GetVideoEncoderConfigurations",
                                            "media.GetAudioEncoderConfigurations",
                                            "media.GetProfiles",
                                            "media.GetStreamUri",
                                            "media.GetSnapshotUri",
                                            "GET snapshot"};
    std::vector<std::string> fallback = {"media2.GetProfiles"};
    fallback.insert(fallback.end(), media.begin(), media.end());
    const Row table[] = {
        {"Media", 0, false, with(media)},
        {"Media2", 1, false,
         with({"media2.GetVideoSourceConfigurations", "media2.GetAudioSourceConfigurations", "media2.GetProfiles",
               "media2.GetStreamUri", "media.GetSnapshotUri", "GET snapshot"})},
        {"Media2 GetProfiles fails, Media in the same thread", 1, true, with(fallback)},
    };

    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        CannedDevice cam;
        ASSERT_TRUE(cam.start());
        if (row.failMedia2Profiles)
            cam.set_answer("media2.GetProfiles", 500, canned_read_file(canned_default_answers() +
                                                                       "/device.UnknownActionFault.xml"));
        cam.set_file("snapshot", std::string("\xff\xd8\xff\xe0 jpeg", 9));
        makeWindow();
        config().media2 = row.media2;
        ONVIF_DEVICE_EX* d = addCamera(cam.port());
        ASSERT_NE(d, nullptr);

        ASSERT_TRUE(fetch(d));
        const std::vector<std::string> ops = opsOf(cam);
        EXPECT_TRUE(inOrder(ops, row.want)) << joined(ops);
        EXPECT_EQ(finished_, 1) << "one thread, one result";
        EXPECT_EQ(d->online.load(), 1);
        EXPECT_EQ(d->authFailed.load(), 0);
        EXPECT_EQ(d->infoFailures, 0);
        ONVIF_Profile* p = onvif_get_current_Profile(d);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->token, "Profile_1");
        EXPECT_EQ(strncmp(p->stream_uri, "rtsp://192.0.2.13", 17), 0) << p->stream_uri;
        EXPECT_EQ(d->snapshotLen, 9);
        EXPECT_EQ(d->iconDirty, 1);
        if (row.media2 && !row.failMedia2Profiles) {
            // The wall tells MAIN from SUB by the encoders' resolutions, which both profiles of
            // this camera share a source with: the copied profiles keep their encoders.
            ONVIF_Profile* sub = p->next;
            ASSERT_NE(sub, nullptr);
            ASSERT_NE(p->VideoEncoderConfiguration, nullptr);
            ASSERT_NE(sub->VideoEncoderConfiguration, nullptr);
            EXPECT_STREQ(onvif_video_encoding_name(p->VideoEncoderConfiguration), "H265");
            EXPECT_EQ(DeviceUtils::profilePixelCount(p), 2560u * 1440u);
            EXPECT_EQ(DeviceUtils::profilePixelCount(sub), 768u * 432u);
        }
        reset();
    }
}

// A camera behind a server that offers only Basic over plain HTTP gets no password until the
// operator allows it for that device; meanwhile the card says why it stays unauthenticated.
TEST_F(ClientDevicesTest, BasicOverPlainHttpWaitsForTheOperator)
{
    LighttpdDevice cam;
    LighttpdDevice::Options opt;
    opt.basic = true;
    ASSERT_TRUE(cam.start(opt)) << cam.error();
    makeWindow();
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    ASSERT_NE(d, nullptr);

    ASSERT_TRUE(fetch(d));
    EXPECT_EQ(d->authFailed.load(), 1);
    EXPECT_STREQ(d->notice, "asks for Basic authentication over an unencrypted connection");
    EXPECT_TRUE(DeviceModel::cardText(d).endsWith("\nasks for Basic authentication over an unencrypted connection"))
        << DeviceModel::cardText(d).toStdString();
    EXPECT_EQ(cam.requests().size(), 0u) << "nothing got past the server's check";

    // What the modify dialog stores when the operator ticks the box.
    onvif_device_lock(d);
    d->plain_basic = 1;
    d->notice[0] = '\0';
    onvif_device_unlock(d);
    d->authFailed.store(0);
    ASSERT_TRUE(fetch(d));
    EXPECT_EQ(d->authFailed.load(), 0);
    EXPECT_STREQ(d->notice, "");
    ONVIF_Profile* p = onvif_get_current_Profile(d);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->token, "Profile_1");
}

// The device says how its certificate is trusted: taken on first use (not verified), or
// refused because it changed, with both fingerprints; the operator's pin lets it in again.
TEST_F(ClientDevicesTest, CertificateTrustIsShownOnTheDevice)
{
    LighttpdDevice cam;
    LighttpdDevice::Options opt;
    opt.https = true;
    ASSERT_TRUE(cam.start(opt)) << cam.error();
    makeWindow();
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    ASSERT_NE(d, nullptr);
    d->probe.xaddr.flags |= ONVIF_XADDR_HTTPS;
    auto fpText = [](const uint8_t* fp) {
        char t[TLS_FP_TEXT_LEN];
        tls_fp_to_text(fp, t, sizeof(t));
        return std::string(t);
    };

    ASSERT_TRUE(fetch(d));
    EXPECT_EQ(d->tls.state, TLS_TRUST_UNVERIFIED);
    const std::string real = fpText(d->tls.fp);
    EXPECT_STREQ(d->notice, "Certificate not verified");
    EXPECT_NE(std::string(d->noticeDetail).find("trusted on first use, SHA-256 " + real), std::string::npos)
        << d->noticeDetail;
    ASSERT_NE(onvif_get_current_Profile(d), nullptr);

    // Another certificate is pinned for the camera's address: what it shows now is refused.
    uint8_t other[TLS_FP_LEN];
    memset(other, 0x5a, sizeof(other));
    ASSERT_TRUE(tls_pin_add("127.0.0.1", (uint16_t)cam.port(), other));
    ASSERT_TRUE(fetch(d));
    EXPECT_EQ(d->tls.state, TLS_TRUST_CHANGED);
    EXPECT_STREQ(d->notice, "Certificate changed: refused");
    const std::string detail = d->noticeDetail;
    EXPECT_NE(detail.find("pinned SHA-256 " + fpText(other) + ", now SHA-256 " + real), std::string::npos) << detail;
    EXPECT_TRUE(DeviceModel::cardText(d).endsWith("\nCertificate changed: refused"));
    EXPECT_EQ(d->authFailed.load(), 0) << "not a password problem";

    // What the modify dialog's box does: the certificate shown becomes the pin.
    ASSERT_TRUE(tls_pin_add(d->tls_host, d->tls_port, d->tls.fp));
    ASSERT_TRUE(fetch(d));
    EXPECT_EQ(d->tls.state, TLS_TRUST_UNVERIFIED);
    EXPECT_STREQ(d->notice, "Certificate not verified");
}

// A camera trusted on first use whose snapshot hangs (served from another box that takes the
// request and never answers): the certificate's state stays the row's notice, and the tip
// says both, one line each. When the snapshot answers again (the operator's Get Snapshot, on a
// copy of the record) the "No answer" goes and the certificate's notice stays.
TEST_F(ClientDevicesTest, TheCertificateStateShowsBesideACallThatHangs)
{
    CannedDevice snaps;
    snaps.hold("GET snapshot");
    snaps.set_file("snapshot", std::string("\xff\xd8\xff\xd9", 4));
    ASSERT_TRUE(snaps.start());
    LighttpdDevice cam;
    LighttpdDevice::Options opt;
    opt.https = true;
    ASSERT_TRUE(cam.start(opt)) << cam.error();
    const std::string snapshotUri = "http://127.0.0.1:" + std::to_string(snaps.port()) + "/onvif/snapshot";
    ASSERT_TRUE(cam.add_answer(
        "media.GetSnapshotUri.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><env:Body>"
        "<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>" +
            snapshotUri +
            "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
            "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetSnapshotUriResponse>"
            "</env:Body></env:Envelope>"));
    onvif_api_set_transfer_timeout(1000);
    struct Back {
        ~Back() { onvif_api_set_transfer_timeout(0); }
    } back;
    makeWindow();
    config().media2 = 0;
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    ASSERT_NE(d, nullptr);
    d->probe.xaddr.flags |= ONVIF_XADDR_HTTPS;
    ASSERT_TRUE(fetch(d));
    EXPECT_EQ(d->tls.state, TLS_TRUST_UNVERIFIED);
    EXPECT_EQ(d->online.load(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snaps.requests().empty(); }, 5000)) << "the snapshot was not asked";

    ASSERT_EQ(1, g_pDevData->model->rowCount());
    const QModelIndex row = g_pDevData->model->index(0, DEVICE_COL_CARD);
    auto tip = [&] { return row.data(Qt::ToolTipRole).toString(); };
    EXPECT_TRUE(DeviceModel::cardText(d).endsWith("\nCertificate not verified")) << DeviceModel::cardText(d).toStdString();
    QStringList lines = tip().split('\n');
    ASSERT_EQ(3, lines.size()) << tip().toStdString();
    EXPECT_TRUE(lines[1].startsWith("Certificate of 127.0.0.1:") && lines[1].contains("trusted on first use"))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QString("127.0.0.1:%1 answers, but not its snapshot request.").arg(cam.port()));

    // The operator's Get Snapshot, once the other box answers.
    snaps.release();
    QDialog owner;
    DeviceJobRunner runner(&owner, d);
    bool done = false, ok = false;
    char* got = nullptr;
    int len = 0;
    ASSERT_EQ(DeviceJobStart::Started,
              runner.start(QStringLiteral("Snapshot"),
                           [&got, &len](ONVIF_DEVICE* dev) { return onvif_api_GetSnapshot(dev, "Profile_1", &got, &len); },
                           [&](const DeviceJobResult& r) {
                               done = true;
                               ok = r.ok;
                           }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_TRUE(ok);
    onvif_free_buf(got);
    EXPECT_TRUE(DeviceModel::cardText(d).endsWith("\nCertificate not verified")) << DeviceModel::cardText(d).toStdString();
    EXPECT_EQ(2, tip().split('\n').size()) << tip().toStdString();
    EXPECT_FALSE(tip().contains("snapshot")) << tip().toStdString();
}

// With event subscription on, the camera is subscribed by its information thread, so a camera
// that is slow to answer Subscribe never holds the window.
TEST_F(ClientDevicesTest, InformationThreadSubscribesEvents)
{
    g_onvifClientOptions.eventAddress = "127.0.0.1";
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.set_answer("Subscribe", 200, kEventSubscribeAnswer);
    makeWindow();
    ASSERT_TRUE(window()->eventConsumerRunning());
    config().subscribeEvent = 1;
    config().media2 = 0;
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    ASSERT_NE(d, nullptr);

    // Subscribed by the time the thread has ended, before its result is handled.
    const int before = finished_;
    d->infoForce = 1;
    window()->getDevInfo(d);
    ASSERT_TRUE(QTest::qWaitFor([&] { return infoThreadOf(d) == 0; }, 20000));
    EXPECT_EQ(d->subscribed, 1u) << joined(opsOf(cam));
    const std::vector<std::string> ops = opsOf(cam);
    auto isSubscribe = [](const std::string& op) { return op.size() > 10 && op.compare(op.size() - 10, 10, ".Subscribe") == 0; };
    auto sub = std::find_if(ops.begin(), ops.end(), isSubscribe);
    ASSERT_NE(sub, ops.end()) << joined(ops);
    EXPECT_LT(std::find(ops.begin(), ops.end(), "media.GetStreamUri"), sub) << "subscribed after the stream addresses";
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ > before; }, 20000));
    EXPECT_EQ(d->online.load(), 1);

    // A second fetch leaves the subscription alone.
    cam.clear_requests();
    ASSERT_TRUE(fetch(d));
    for (const std::string& op : opsOf(cam))
        EXPECT_FALSE(isSubscribe(op)) << op;
    onvif_api_Unsubscribe(d);
}

TEST_F(ClientDevicesTest, InformationThreadFailures)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    makeWindow();

    {
        SCOPED_TRACE("HTML answer: refused login, shown online, not retried");
        cam.fail(CannedFault::Html);
        ONVIF_DEVICE_EX* d = addCamera(cam.port());
        ASSERT_TRUE(fetch(d));
        EXPECT_EQ(finished_, 1);
        EXPECT_EQ(infoThreadOf(d), 0);
        EXPECT_EQ(d->authFailed.load(), 1);
        EXPECT_EQ(d->online.load(), 1);
        EXPECT_EQ(d->infoFailures, 1);
        window()->getDevInfo(d);
        EXPECT_EQ(infoThreadOf(d), 0) << "no fetch while the last answer was a login page";
        cam.fail(CannedFault::None);
    }
    {
        SCOPED_TRACE("connect failure: three attempts, then it waits for a forced fetch");
        const int port = cam.port();
        cam.stop();
        finished_ = 0;
        ONVIF_DEVICE_EX* d = addCamera(port);
        ASSERT_TRUE(fetch(d, 3));
        EXPECT_EQ(finished_, 3);
        EXPECT_EQ(infoThreadOf(d), 0) << "a fourth attempt started";
        EXPECT_EQ(d->infoFailures, 3);
        EXPECT_EQ(d->online.load(), 0);
        ASSERT_TRUE(cam.start(port));
    }
    {
        SCOPED_TRACE("no answer in time: offline, though an earlier fetch left a stream address");
        config().media2 = 0;
        ONVIF_DEVICE_EX* d = addCamera(cam.port(), 1000);
        ASSERT_TRUE(fetch(d));
        ASSERT_TRUE(deviceHasStreamUri(d));
        ASSERT_EQ(d->online.load(), 1);
        cam.clear_requests();
        cam.fail(CannedFault::Silence);
        ASSERT_TRUE(fetch(d));
        EXPECT_EQ(d->online.load(), 0);
        EXPECT_TRUE(deviceHasStreamUri(d)) << "the kept address stays for when it answers again";
        // The silence ends the fetch at its first call: it does not wait out every other one.
        EXPECT_EQ(opsOf(cam), std::vector<std::string>{"device.GetSystemDateAndTime"}) << joined(opsOf(cam));
        cam.fail(CannedFault::None);
        ASSERT_TRUE(fetch(d));
        EXPECT_EQ(d->online.load(), 1);
    }
}

// A double click on a device that answers but gives nothing to play says why: the login it
// refused, with the login dialog offered (and a right login then plays it), or the web page
// its address answers with.
TEST_F(ClientDevicesTest, ADoubleClickSaysWhyNothingPlays)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    makeWindow();
    cam.set_digest_user("admin", "secret");
    cam.set_strict(CannedStrict::Credentials);
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    onvif_SetAuthInfo(d, "admin", "wrong");
    ASSERT_TRUE(fetch(d));
    ASSERT_EQ(d->authFailed.load(), 1);
    const QModelIndex row = g_pDevData->model->index(0, 0);

    QStringList seen;
    QString loginDialog;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (answerBox(seen, QString("double_click_%1.png").arg(seen.size() + 1)))
            return;
        QWidget* w = QApplication::activeModalWidget();
        if (w && QString(w->metaObject()->className()) == "SetLoginUser") {
            loginDialog = w->windowTitle();
            w->findChild<QLineEdit*>("editPassword")->setText("secret");
            w->findChild<QPushButton*>("btnConfirm")->click();
        }
    });
    poll.start();
    const int before = finished_;
    window()->slotDevDoubleClicked(row);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0], "Login refused|127.0.0.1 refused the login of user \"admin\", so nothing of it can be "
                       "played.\n\nChange the login for this device now?");
    EXPECT_EQ(loginDialog, "Set login user - 127.0.0.1");
    // The new login is fetched with: the device plays now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ > before && infoThreadOf(d) == 0; }, 20000));
    EXPECT_EQ(d->authFailed.load(), 0);
    EXPECT_TRUE(deviceHasStreamUri(d));

    // A web page where the service should be: said as such, in the row and on a double click.
    CannedDevice web;
    ASSERT_TRUE(web.start());
    web.fail(CannedFault::Html);
    ONVIF_DEVICE_EX* w = addCamera(web.port());
    ASSERT_TRUE(fetch(w));
    const QModelIndex webRow = g_pDevData->model->index(g_pDevData->model->rowCount() - 1, 0);
    ASSERT_EQ(g_pDevData->model->getDevice(webRow), w);
    EXPECT_TRUE(g_pDevData->model->data(webRow.siblingAtColumn(DEVICE_COL_CARD))
                    .toString()
                    .endsWith("\nThe address answers with a web page, not ONVIF"));
    seen.clear();
    loginDialog.clear();
    window()->slotDevDoubleClicked(webRow);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0], QString("Cannot play|127.0.0.1 cannot be played.\n\n127.0.0.1:%1/onvif/device_service answers "
                               "with a web page, not ONVIF: check the address and the port.")
                           .arg(web.port()));
    EXPECT_TRUE(loginDialog.isEmpty()) << "no login to change for a web page";
    poll.stop();
}

// A camera that answered all but its video sources when it was fetched (busy starting) is online
// with profiles and nothing to play; nothing else asks it again while it stays online. A double
// click says so and asks again, and once it has answered the next double click plays it.
TEST_F(ClientDevicesTest, ADoubleClickOnACameraWithoutVideoSourcesAsksForThemAgain)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.set_answer("GetVideoSources", 500, canned_read_file(canned_default_answers() + "/device.UnknownActionFault.xml"));
    makeWindow();
    config().media2 = 0;
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    ASSERT_TRUE(fetch(d));
    ASSERT_EQ(d->online.load(), 1);
    ASSERT_TRUE(deviceHasStreamUri(d));
    ASSERT_EQ(d->video_src, nullptr);
    const QModelIndex row = g_pDevData->model->index(0, 0);
    VideoWidget* tile = window()->form()->widgetManager->widgetAt(0);
    ASSERT_NE(tile, nullptr);

    QStringList seen;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] { answerBox(seen, "double_click_no_sources.png"); });
    poll.start();
    cam.set_answer("GetVideoSources", 200, canned_read_file(canned_default_answers() + "/media.GetVideoSources.xml"));
    cam.clear_requests();
    const int before = finished_;
    window()->slotDevDoubleClicked(row);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0], "Cannot play|127.0.0.1 cannot be played: it has not told its video sources and streams.\n\n"
                       "They are asked for again; try again in a moment.");
    EXPECT_TRUE(tile->url().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ > before && infoThreadOf(d) == 0; }, 20000));
    const std::vector<std::string> ops = opsOf(cam);
    EXPECT_NE(std::find(ops.begin(), ops.end(), "media.GetVideoSources"), ops.end()) << joined(ops);
    ASSERT_NE(d->video_src, nullptr);

    window()->slotDevDoubleClicked(row);
    EXPECT_EQ(seen.size(), 1) << seen.join(" / ").toStdString();
    EXPECT_FALSE(tile->url().isEmpty()) << "the camera does not play once it told its sources";
    poll.stop();
    tile->slotCloseVideo();
}

// However the device refuses the login, the fetch ends there as an authentication failure: the
// row says "Not authentication", the device counts as answering but not as usable, and nothing
// is fetched again until the credentials change.
TEST_F(ClientDevicesTest, RefusedLoginEndsTheFetch)
{
    static const char* kNotAuthorized =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
        "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ter=\"http://www.onvif.org/ver10/error\">"
        "<env:Body><env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>"
        "ter:NotAuthorized</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">"
        "Sender not Authorized</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
    struct Row
    {
        const char* name;
        int media2;
        uint32_t wsSecurity;
        std::function<void(CannedDevice&, ONVIF_DEVICE_EX*)> refuse;
        const char* lastOp;     // the refused request that ended the fetch
    };
    const Row table[] = {
        {"NotAuthorized fault to a WS-Security token", 0, 1,
         [](CannedDevice& c, ONVIF_DEVICE_EX* d) {
             c.set_strict(CannedStrict::Credentials);
             onvif_SetAuthInfo(d, "admin", "wrong");
         },
         "device.GetDeviceInformation"},
        {"NotAuthorized fault to a Digest answer", 0, 0,
         [](CannedDevice& c, ONVIF_DEVICE_EX* d) {
             c.set_strict(CannedStrict::Credentials);
             onvif_SetAuthInfo(d, "admin", "wrong");
         },
         "device.GetDeviceInformation"},
        {"401 with a page after the Digest answer", 0, 0,
         [](CannedDevice& c, ONVIF_DEVICE_EX*) { c.fail(CannedFault::Always401Html); },
         "device.GetDeviceInformation"},
        {"Media GetProfiles refused", 0, 1,
         [](CannedDevice& c, ONVIF_DEVICE_EX*) { c.set_answer("media.GetProfiles", 400, kNotAuthorized); },
         "media.GetProfiles"},
        {"Media GetStreamUri refused", 0, 1,
         [](CannedDevice& c, ONVIF_DEVICE_EX*) { c.set_answer("media.GetStreamUri", 400, kNotAuthorized); },
         "media.GetStreamUri"},
        {"Media2 GetProfiles refused, no fallback to Media", 1, 1,
         [](CannedDevice& c, ONVIF_DEVICE_EX*) { c.set_answer("media2.GetProfiles", 400, kNotAuthorized); },
         "media2.GetProfiles"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        CannedDevice cam;
        ASSERT_TRUE(cam.start());
        makeWindow();
        config().media2 = row.media2;
        ONVIF_DEVICE_EX* d = addCamera(cam.port());
        ASSERT_NE(d, nullptr);
        d->ws_security = row.wsSecurity;
        row.refuse(cam, d);

        ASSERT_TRUE(fetch(d));
        const std::vector<std::string> ops = opsOf(cam);
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.back(), row.lastOp) << joined(ops);
        EXPECT_EQ(d->authFailed.load(), 1);
        EXPECT_EQ(d->online.load(), 1) << "the device answers";
        EXPECT_EQ(d->infoFailures, 1);
        EXPECT_TRUE(g_pDevData->model->data(g_pDevData->model->index(0, DEVICE_COL_CARD))
                        .toString()
                        .endsWith("Not authentication"));
        window()->updateOperationalStatus();
        EXPECT_NE(window()->form()->labelConnectionStatus->text().toStdString(),
                  "System operational \u2014 all cameras online");
        // No retry: neither the finished fetch nor a later request starts one.
        window()->getDevInfo(d);
        EXPECT_EQ(infoThreadOf(d), 0) << "fetched again with the refused credentials";
        EXPECT_EQ(finished_, 1);

        // New credentials (forced, as the device dialogs do): the fetch runs and succeeds.
        cam.set_strict(CannedStrict::Credentials, false);
        cam.fail(CannedFault::None);
        cam.set_answer(row.lastOp, 200, canned_read_file(canned_default_answers() + "/" +
                                                         std::string(row.lastOp) + ".xml"));
        onvif_SetAuthInfo(d, "admin", "secret");
        d->authFailed.store(0);
        ASSERT_TRUE(fetch(d));
        EXPECT_EQ(d->authFailed.load(), 0) << joined(opsOf(cam));
        EXPECT_EQ(d->infoFailures, 0);
        reset();
    }
}

TEST_F(ClientDevicesTest, CurrentProfileFollowsItsToken)
{
    struct Row
    {
        const char* name;
        const char* before;
        const char* want;
    };
    const Row table[] = {
        {"token still there stays current", "B", "B"},
        {"token gone: the first profile", "gone", "A"},
        {"none chosen: the first profile", "", "A"},
    };
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.set_answer("GetProfiles", 200, kTwoProfiles);
    makeWindow();
    config().media2 = 0;
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        ONVIF_DEVICE_EX* d = addCamera(cam.port());
        strncpy(d->cur_profile_token, row.before, sizeof(d->cur_profile_token) - 1);
        ASSERT_TRUE(fetch(d));
        EXPECT_STREQ(d->cur_profile_token, row.want);
        ONVIF_Profile* p = onvif_get_current_Profile(d);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->token, row.want);
        EXPECT_NE(p->stream_uri[0], '\0');
    }
}

TEST_F(ClientDevicesTest, StreamAddressesCarryNoCredentials)
{
    struct Row
    {
        const char* name;
        const char* host;       // the device's host
        const char* reported;   // what the camera said
        const char* want;
    };
    const Row table[] = {
        {"outside host replaces the private one, port kept", "198.51.100.7",
         "rtsp://192.168.1.20:554/Streaming/101?a=1&b=2", "rtsp://198.51.100.7:554/Streaming/101?a=1&b=2"},
        {"no port stays without one", "198.51.100.7", "rtsp://192.168.1.20/live", "rtsp://198.51.100.7/live"},
        {"credentials dropped on rewrite", "198.51.100.7", "rtsp://admin:secret@192.168.1.20:554/live",
         "rtsp://198.51.100.7:554/live"},
        {"credentials dropped for a local device", "127.0.0.1", "rtsp://admin:p@ss@127.0.0.1:554/live",
         "rtsp://127.0.0.1:554/live"},
        {"local device keeps its reported host", "127.0.0.1", "rtsp://192.168.1.20:554/live",
         "rtsp://192.168.1.20:554/live"},
        {"same host in other case unchanged", "cam.example.net", "rtsp://CAM.example.net:554/live",
         "rtsp://CAM.example.net:554/live"},
        {"IPv6 device host in brackets", "2001:db8::7", "rtsp://[fd00::20]:8554/live", "rtsp://[2001:db8::7]:8554/live"},
        {"no scheme left alone", "198.51.100.7", "not a url", "not a url"},
    };
    makeWindow();
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        ONVIF_DEVICE_EX d = makeLan(row.host, 80);
        ONVIF_Profile* p = onvif_add_Profile(&d.profiles);
        ONVIF_MediaProfile* m = onvif_add_MediaProfile(&d.media_profiles);
        ASSERT_TRUE(p && m);
        strncpy(p->stream_uri, row.reported, sizeof(p->stream_uri) - 1);
        strncpy(m->stream_uri, row.reported, sizeof(m->stream_uri) - 1);
        window()->rewriteStreamUris(&d);
        EXPECT_STREQ(p->stream_uri, row.want);
        EXPECT_STREQ(m->stream_uri, row.want);
        onvif_free_device(&d);
    }
}

// ---- online state ----

TEST_F(ClientDevicesTest, RowRepaintFromAWorkerArrivesOnTheGuiThread)
{
    makeWindow();
    ONVIF_DEVICE_EX rec = makeLan("10.1.0.5", 80);
    ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
    QList<bool> onGui;
    QObject::connect(g_pDevData->model, &QAbstractItemModel::dataChanged, window(),
                     [&](const QModelIndex& tl, const QModelIndex&) {
                         if (tl.column() == DEVICE_COL_STATE)
                             onGui.append(QThread::currentThread() == qApp->thread());
                     },
                     Qt::DirectConnection);
    std::thread t([this, d] { window()->updateDeviceOnline(d, 1); });
    t.join();
    EXPECT_EQ(d->online.load(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !onGui.isEmpty(); }));
    EXPECT_FALSE(onGui.contains(false));
}

TEST_F(ClientDevicesTest, StatusThreadFollowsTheCamera)
{
    g_onvifClientOptions.statusPeriodSeconds = 1;
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    const int port = cam.port();
    makeWindow();
    config().media2 = 0;
    ONVIF_DEVICE_EX* d = addCamera(port, 1000);
    ASSERT_TRUE(fetch(d));
    ASSERT_EQ(d->online.load(), 1);
    d->infoFailures = 3;            // only a forced fetch starts from here

    QList<bool> onGui;
    QObject::connect(g_pDevData->model, &QAbstractItemModel::dataChanged, window(),
                     [&](const QModelIndex& tl, const QModelIndex&) {
                         if (tl.column() == DEVICE_COL_STATE && tl.row() == 0)
                             onGui.append(QThread::currentThread() == qApp->thread());
                     },
                     Qt::DirectConnection);
    window()->startStatusThread();

    cam.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->online.load() == 0; }, 10000));
    cam.clear_requests();
    ASSERT_TRUE(cam.start(port));
    const int before = finished_;
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->online.load() == 1 && finished_ > before; }, 10000));
    window()->stopStatusThread();

    bool fetched = false;
    for (const std::string& op : opsOf(cam))
        fetched = fetched || op == "device.GetDeviceInformation";
    EXPECT_TRUE(fetched) << "coming back online forces a fetch";
    EXPECT_GE(onGui.size(), 2);
    EXPECT_FALSE(onGui.contains(false));
}

// Online means the camera answers: one that refuses connections or gives no answer within its
// time-out is offline; a fault or a refused login is an answer. All start online, as discovery
// leaves them, and the status bar follows the pass.
TEST_F(ClientDevicesTest, StatusPassCountsOnlyAnswersAsOnline)
{
    g_onvifClientOptions.statusPeriodSeconds = 1;
    const struct Row {
        const char* name;
        CannedFault fault;
        bool stopped;       // nothing listens on its port
        int wantOnline;
    } rows[] = {
        {"refusing", CannedFault::None, true, 0},
        {"silent", CannedFault::Silence, false, 0},
        {"faulting", CannedFault::SoapFault, false, 1},
        {"401", CannedFault::Always401, false, 1},
    };
    const int n = (int)(sizeof(rows) / sizeof(rows[0]));
    CannedDevice cams[n];
    // Held for the whole case: no camera started below can be given the port and answer there.
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    makeWindow();
    config().media2 = 0;
    ONVIF_DEVICE_EX* devs[n];
    for (int i = 0; i < n; i++) {
        if (!rows[i].stopped) {
            ASSERT_TRUE(cams[i].start()) << rows[i].name;
            cams[i].fail(rows[i].fault);
        }
        devs[i] = addCamera(rows[i].stopped ? refusing.port() : cams[i].port(), 1000);
        ASSERT_NE(devs[i], nullptr);
        devs[i]->online.store(1);
        devs[i]->infoFailures = 3;      // no fetch of its own beside the pass
    }
    window()->updateOperationalStatus();
    ASSERT_TRUE(ui()->labelConnectionStatus->text().startsWith("System operational \u2014 all cameras online"))
        << ui()->labelConnectionStatus->text().toStdString();

    // Two passes have asked every camera that listens.
    auto asked = [&](int i) {
        int times = 0;
        for (const std::string& op : opsOf(cams[i]))
            times += op == "device.GetSystemDateAndTime";
        return times;
    };
    window()->startStatusThread();
    const bool passed = QTest::qWaitFor([&] {
        for (int i = 0; i < n; i++)
            if (!rows[i].stopped && asked(i) < 2)
                return false;
        return true;
    }, 30000);
    window()->stopStatusThread();
    ASSERT_TRUE(passed);
    QCoreApplication::processEvents();
    for (int i = 0; i < n; i++)
        EXPECT_EQ(devs[i]->online.load(), rows[i].wantOnline) << rows[i].name;
    EXPECT_EQ(ui()->labelDeviceSummary->text(), "2 / 4 online");
    EXPECT_TRUE(ui()->labelConnectionStatus->text().startsWith("Attention required \u2014 2 camera(s) offline"))
        << ui()->labelConnectionStatus->text().toStdString();
}

// A P2P camera is online as its site says: the status thread, which asks the LAN camera beside
// it every pass, never marks it offline for a call the site does not relay.
TEST_F(ClientDevicesTest, StatusThreadLeavesP2PCamerasToTheirSite)
{
    g_onvifClientOptions.statusPeriodSeconds = 1;
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    FakeP2PRegistry p2p;
    p2p.addInfo("cam-p", "Gate", 80, 1, "rtsp://p2p://192.168.1.64/live/stream1");
    p2p.addPeer("cam-p")->channelOpen = true;
    makeWindow();
    ONVIF_DEVICE_EX* lan = addCamera(cam.port(), 1000);
    ASSERT_TRUE(lan);
    lan->online.store(1);
    g_pDevData->addP2PDevice();
    ONVIF_DEVICE_EX* p2pCam = g_pDevData->findDeviceByUuid("cam-p");
    ASSERT_TRUE(p2pCam);
    ASSERT_EQ(1, p2pCam->online.load());
    bool wentOffline = false;
    QObject::connect(g_pDevData->model, &QAbstractItemModel::dataChanged, window(),
                     [&](const QModelIndex&, const QModelIndex&) { wentOffline = wentOffline || p2pCam->online.load() != 1; },
                     Qt::DirectConnection);
    window()->startStatusThread();
    // Two passes over every device.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        int asked = 0;
        for (const std::string& op : opsOf(cam))
            asked += op == "device.GetSystemDateAndTime";
        return asked >= 2;
    }, 10000));
    window()->stopStatusThread();
    QCoreApplication::processEvents();
    EXPECT_FALSE(wentOffline);
    EXPECT_EQ(1, p2pCam->online.load());
    window()->updateOperationalStatus();
    EXPECT_EQ(ui()->labelDeviceSummary->text(), "2 / 2 online");
}

// The status calls that went unanswered, counted as the transport hands them back.
std::atomic<int> g_statusSilent{0};

int countingTrans(HTTPREQ* req, int timeoutMs, int op, ONVIF_DEVICE* dev, void* pReq, void* pRes)
{
    const int ok = http_onvif_trans(req, timeoutMs, op, dev, pReq, pRes);
    const int code = dev->err.code;
    if (op == ONVIF_OP_tds_GetSystemDateAndTime &&
        (code == ONVIF_ERR_CONNECT || code == ONVIF_ERR_SEND || code == ONVIF_ERR_RECV_TIMEOUT))
        g_statusSilent++;
    return ok;
}

// A status is ordered by when its calls went out: no answer to a call sent before a newer one
// went unanswered sets the row Online. Two ways a fetch's call outlives a status pass:
// - GetStreamUri held past the device's time-out by a camera that serves one connection at a
//   time: every call after it waits unanswered too, the fetch's next ones and the status passes
//   beside it. The mirror: the camera answers again, and the next pass sets the row online.
// - The fetch's last call, its snapshot download, held on a connection the camera took before;
//   the next pass's clock is refused (the camera takes no new connection), then the held
//   download is answered: the camera still takes nothing.
// Once any call went unanswered after the last answered one went out the row is offline, and no
// result of the fetch, handled late, brings it back while the camera is silent.
TEST_F(ClientDevicesTest, ALateAnswerNeverOverturnsANewerStatus)
{
    g_onvifClientOptions.statusPeriodSeconds = 1;
    enum class Held { StreamUri, Snapshot };
    const struct Row {
        const char* name;
        Held held;
        bool answersAgain;
    } rows[] = {
        {"stops answering mid-fetch", Held::StreamUri, false},
        {"comes back after the fetch", Held::StreamUri, true},
        {"a held snapshot answered after a refused pass", Held::Snapshot, false},
    };
    const std::string uriAnswer = canned_read_file(canned_default_answers() + "/media.GetStreamUri.xml");
    ASSERT_FALSE(uriAnswer.empty());
    onvif_api_set_trans(countingTrans);
    struct TransBack {
        ~TransBack() { onvif_api_set_trans(nullptr); }
    } transBack;

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Opened at the latest when the row ends, before the camera goes (its thread waits here).
        struct Gate {
            std::mutex mu;
            std::condition_variable cv;
            bool open = true;
            bool reached = false;
            void set(bool o)
            {
                {
                    std::lock_guard<std::mutex> lk(mu);
                    open = o;
                }
                cv.notify_all();
            }
        };
        CannedDevice cam;
        Gate gate;
        struct Opener {
            Gate& g;
            ~Opener() { g.set(true); }
        } opener{gate};
        cam.set_handler("GetStreamUri", [&gate, &uriAnswer](const CannedRequest&) {
            std::unique_lock<std::mutex> lk(gate.mu);
            gate.reached = true;
            gate.cv.wait(lk, [&gate] { return gate.open; });
            return std::make_pair(200, uriAnswer);
        });
        ASSERT_TRUE(cam.start());
        makeWindow();
        config().media2 = 0;
        config().subscribeEvent = 0;
        ONVIF_DEVICE_EX* d = addCamera(cam.port(), 1000);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(fetch(d));
        ASSERT_EQ(d->online.load(), 1);
        d->infoFailures = 3;        // only a forced fetch starts from here

        // The row as the window shows it after every change (and when), and at the fetch's result.
        QList<int> shown;
        QList<qint64> shownAt;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(g_pDevData->model, &QAbstractItemModel::dataChanged, window(),
                         [&](const QModelIndex& tl, const QModelIndex&) {
                             if (tl.column() == DEVICE_COL_STATE) {
                                 shown.append(d->online.load());
                                 shownAt.append(clock.elapsed());
                             }
                         });
        int atResult = -1;
        QObject::connect(window(), &OnvifClient::getDevInfoFinished, window(),
                         [&](void*, bool) { atResult = d->online.load(); }, Qt::QueuedConnection);

        g_statusSilent = 0;
        if (row.held == Held::StreamUri) {
            gate.set(false);
            window()->startStatusThread();
            ASSERT_TRUE(fetch(d));
            std::lock_guard<std::mutex> lk(gate.mu);
            EXPECT_TRUE(gate.reached);
        } else {
            cam.hold("GET snapshot");
            cam.clear_requests();
            const int before = finished_;
            d->infoForce = 1;
            window()->getDevInfo(d);
            ASSERT_TRUE(QTest::qWaitFor([&] { return inOrder(opsOf(cam), {"media.GetStreamUri", "GET snapshot"}); },
                                        20000));
            cam.refuse_new();
            window()->startStatusThread();
            ASSERT_TRUE(QTest::qWaitFor([&] { return d->online.load() == 0; }, 20000)) << "the refused pass";
            cam.release();
            ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ > before && infoThreadOf(d) == 0; }, 20000));
        }
        // The status passes' calls went unanswered, and two more came after the fetch ended.
        const int silentAtResult = g_statusSilent.load();
        EXPECT_EQ(atResult, 0) << "the fetch's late result set the row online";
        EXPECT_EQ(d->online.load(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_statusSilent.load() >= silentAtResult + 2; }, 20000));
        QCoreApplication::processEvents();
        EXPECT_EQ(d->online.load(), 0);
        // Offline once a result said so, and never online again while the camera is silent.
        const int firstOffline = shown.indexOf(0);
        EXPECT_GE(firstOffline, 0);
        EXPECT_EQ(shown.indexOf(1, firstOffline < 0 ? 0 : firstOffline), -1) << "back online while silent";
        qint64 onlineMs = 0;
        for (int i = firstOffline < 0 ? shown.size() : firstOffline; i < shown.size(); i++)
            if (shown[i] == 1)
                onlineMs += (i + 1 < shown.size() ? shownAt[i + 1] : clock.elapsed()) - shownAt[i];
        printf("%s: Online for %lld ms after the first Offline (passes %d s apart)\n", row.name, (long long)onlineMs,
               g_onvifClientOptions.statusPeriodSeconds);
        window()->updateOperationalStatus();
        EXPECT_EQ(ui()->labelDeviceSummary->text(), "0 / 1 online");
        if (row.answersAgain) {
            // The camera answers again: a pass sees it and its forced fetch ends online.
            const int before = finished_;
            gate.set(true);
            EXPECT_TRUE(QTest::qWaitFor([&] { return d->online.load() == 1 && finished_ > before; }, 20000));
            EXPECT_EQ(d->online.load(), 1);
        }
        window()->stopStatusThread();
        gate.set(true);
        cam.stop();
        reset();
    }
}

// The status passes, counted as the transport hands their clock calls back: a pass asks on a
// copy of the record, a fetch on the record itself (g_passRecord).
std::atomic<ONVIF_DEVICE*> g_passRecord{nullptr};
std::atomic<int> g_passes{0};

int passCountingTrans(HTTPREQ* req, int timeoutMs, int op, ONVIF_DEVICE* dev, void* pReq, void* pRes)
{
    const int ok = http_onvif_trans(req, timeoutMs, op, dev, pReq, pRes);
    if (op == ONVIF_OP_tds_GetSystemDateAndTime && dev != g_passRecord.load())
        g_passes++;
    return ok;
}

// A camera that answers its clock and plays, but has one call that hangs: its snapshot (on its
// own address), one profile's stream address (the first: the others are still asked), Subscribe,
// or a pull held past its time-out. The hung call ends unanswered while the camera answers
// everything else, before and after it, so the row stays Online through the passes that follow
// and the status bar counts it; the fetch keeps what it got and is not started again; the row
// says which call hangs, until a call of it is answered again.
TEST_F(ClientDevicesTest, ASlowServiceIsNotASilentCamera)
{
    g_onvifClientOptions.statusPeriodSeconds = 1;
    g_onvifClientOptions.eventAddress = "127.0.0.1";
    onvif_api_set_transfer_timeout(1000);
    onvif_api_set_trans(passCountingTrans);
    struct Back {
        ~Back()
        {
            onvif_api_set_trans(nullptr);
            onvif_api_set_transfer_timeout(0);
            g_passRecord = nullptr;
        }
    } back;
    const struct Row {
        const char* name;
        const char* held;       // as CannedDevice::hold
        const char* bodyPart;
        bool media2;
        bool subscribe;
        bool poll;              // held in the pull loop the operator starts after the fetch
        const char* notice;     // the row's notice afterwards, "" for none
    } rows[] = {
        {"snapshot GET held", "GET snapshot", "", false, false, false, "No answer: snapshot"},
        {"second media2 profile's GetStreamUri held", "media2.GetStreamUri", ">Profile_2<", true, false, false,
         "No answer: stream URI"},
        {"second media profile's GetStreamUri held", "media.GetStreamUri", ">Profile_2<", false, false, false,
         "No answer: stream URI"},
        {"first media profile's GetStreamUri held", "media.GetStreamUri", ">Profile_1<", false, false, false,
         "No answer: stream URI"},
        {"first media2 profile's GetStreamUri held", "media2.GetStreamUri", ">Profile_1<", true, false, false,
         "No answer: stream URI"},
        {"Subscribe held", "Subscribe", "", false, true, false, "No answer: Subscribe"},
        {"PullMessages held", "PullMessages", "", false, false, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CannedDevice cam;
        if (!row.poll)
            cam.hold(row.held, row.bodyPart);
        ASSERT_TRUE(cam.start());
        makeWindow();
        ASSERT_TRUE(window()->eventConsumerRunning());
        config().media2 = row.media2;
        config().subscribeEvent = row.subscribe;
        ONVIF_DEVICE_EX* d = addCamera(cam.port(), 1000);
        ASSERT_NE(d, nullptr);
        d->online.store(1);     // as discovery leaves it
        g_passRecord = d;
        // The device's event action of that text, as its context menu shows it.
        auto eventAction = [&](const char* text) -> QAction* {
            if (!selectDevice(d))
                return nullptr;
            window()->updateEventActions(d);
            for (QAction* act : window()->findChildren<QAction*>())
                if (act->isCheckable() && act->text() == text)
                    return act;
            return nullptr;
        };
        auto heldCalls = [&] {
            int n = 0;
            for (const CannedRequest& r : cam.requests())
                n += (r.op == row.held || opOf(r) == row.held) && r.body.find(row.bodyPart) != std::string::npos;
            return n;
        };

        // The row as the window paints it after every change, and sampled every 100 ms.
        QList<int> shown;
        QObject::connect(g_pDevData->model, &QAbstractItemModel::dataChanged, window(),
                         [&](const QModelIndex& tl, const QModelIndex& br) {
                             if (tl.column() <= DEVICE_COL_STATE && br.column() >= DEVICE_COL_STATE)
                                 shown.append(d->online.load());
                         });
        int samples = 0, offline = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, window(), [&] {
            samples++;
            offline += d->online.load() == 0;
        });
        sampler.start(100);

        // The passes run while the held call waits, and after it.
        const int passesAtStart = g_passes.load();
        window()->startStatusThread();
        EXPECT_TRUE(fetch(d)) << "the fetch did not settle";
        EXPECT_EQ(d->online.load(), 1) << "at the fetch's result";
        if (row.poll) {
            // The operator polls; the camera holds every PullMessages past its time-out. The
            // second one goes out once the first has ended unanswered.
            cam.hold(row.held, row.bodyPart);
            QAction* poll = eventAction("Event poll");
            ASSERT_NE(poll, nullptr);
            poll->trigger();
            ASSERT_TRUE(QTest::qWaitFor([&] { return heldCalls() >= 2; }, 30000));
        }
        EXPECT_GE(heldCalls(), 1) << joined(opsOf(cam));
        // Two whole passes after the held call ended: the third pass's call has come back, so
        // the second's verdict has been posted; it is handled below.
        const int passes = g_passes.load();
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_passes.load() >= passes + 3; }, 30000));
        window()->stopStatusThread();
        QCoreApplication::processEvents();
        printf("%s: Offline in %d of %d samples, %d fetches over %d passes\n", row.name, offline, samples, finished_,
               g_passes.load() - passesAtStart);

        EXPECT_EQ(shown.indexOf(0), -1) << "painted Offline";
        EXPECT_EQ(offline, 0);
        EXPECT_EQ(d->online.load(), 1);
        window()->updateOperationalStatus();
        EXPECT_EQ(ui()->labelDeviceSummary->text(), "1 / 1 online");
        EXPECT_EQ(finished_, 1) << "fetched again";
        EXPECT_TRUE(deviceHasStreamUri(d)) << "the addresses got were dropped";
        const QString card = DeviceModel::cardText(d);
        if (row.notice[0])
            EXPECT_TRUE(card.endsWith(QString("\n") + row.notice)) << card.toStdString();
        else
            EXPECT_FALSE(card.contains("No answer")) << card.toStdString();
        if (row.bodyPart[0]) {
            // The profile that answered keeps its address; the one that hung has none.
            const std::string hung = std::string(row.bodyPart).substr(1, strlen(row.bodyPart) - 2);
            onvif_device_lock(d);
            for (ONVIF_Profile* p = d->profiles; p; p = p->next)
                EXPECT_EQ(p->stream_uri[0] != '\0', hung != p->token) << p->token;
            onvif_device_unlock(d);
        }
        if (row.subscribe) {
            // The operator subscribes once the camera answers Subscribe again: the row no
            // longer says it hangs.
            cam.release();
            cam.set_answer("Subscribe", 200, kEventSubscribeAnswer);
            QAction* subscribe = eventAction("Event subscribe");
            ASSERT_NE(subscribe, nullptr);
            subscribe->trigger();
            ASSERT_TRUE(QTest::qWaitFor([&] { return d->subscribed == 1 && d->eventJobThread.load() == 0; }, 20000));
            EXPECT_FALSE(DeviceModel::cardText(d).contains("No answer")) << DeviceModel::cardText(d).toStdString();
        }
        if (row.poll) {
            if (QAction* stop = eventAction("Stop event poll"))
                stop->trigger();
        }
        sampler.stop();
        g_passRecord = nullptr;
        cam.stop();
        reset();
    }
}

// A ProbeMatch naming the device at 127.0.0.1:port, as the camera's discovery answers a Probe.
QString probeMatchFile(const QString& dir, const char* epr, int port)
{
    const QString xml = QString(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
        " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
        " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
        "<s:Header><a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action>"
        "<a:MessageID>urn:uuid:6f2c1d3e-0000-4000-8000-0000000000a1</a:MessageID></s:Header>"
        "<s:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>%1</a:Address>"
        "</a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
        "<d:Scopes>onvif://www.onvif.org/name/Hung onvif://www.onvif.org/type/video_encoder</d:Scopes>"
        "<d:XAddrs>http://127.0.0.1:%2/onvif/device_service</d:XAddrs>"
        "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>")
                            .arg(epr)
                            .arg(port);
    const QString path = dir + "/probe-match.xml";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml.toUtf8()) != xml.toUtf8().size())
        return QString();
    return path;
}

// A camera whose web service hangs (connections taken, nothing answered) while its discovery
// still answers every Probe: the status passes and the fetches the ProbeMatches start all meet
// the silence. The row stays Offline through as many probe cycles, fetches and status passes as
// two minutes hold at the defaults (30 s each; here 1 s apart), and the status bar never calls
// the system operational; the camera's first answer brings it back Online.
TEST_F(ClientDevicesTest, AHungCameraStaysOfflineThroughDiscoveryUntilItAnswers)
{
    const char* epr = "urn:uuid:hung-cam-0001";
    const int kPeriods = 4;                 // two minutes of 30 s periods
    g_onvifClientOptions.statusPeriodSeconds = 1;
    g_onvifClientOptions.startDiscovery = true;
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    const QString match = probeMatchFile(tmp_.path(), epr, cam.port());
    ASSERT_FALSE(match.isEmpty());
    makeWindow();
    ASSERT_TRUE(window()->discoveryRunning()) << "discovery did not start";
    config().media2 = 0;
    ONVIF_DEVICE_EX* d = addCamera(cam.port(), 1000);
    ASSERT_NE(d, nullptr);
    strncpy(d->probe.EndpointReference, epr, sizeof(d->probe.EndpointReference) - 1);
    ASSERT_TRUE(fetch(d));
    ASSERT_EQ(1, d->online.load());
    ASSERT_TRUE(deviceHasStreamUri(d)) << "the hang must meet a stream address kept from this fetch";

    DeviceModel* model = g_pDevData->model;
    auto rowText = [&] { return model->data(model->index(0, DEVICE_COL_STATE)).toString(); };
    const QString operational = QString::fromUtf8("System operational \u2014 all cameras online");
    // Every state the row is painted in, and a sample of the row and the status bar every 100 ms.
    bool hung = false;
    QStringList painted;
    QObject::connect(model, &QAbstractItemModel::dataChanged, window(),
                     [&](const QModelIndex& tl, const QModelIndex& br) {
                         if (hung && tl.row() <= 0 && br.row() >= 0 && tl.column() <= DEVICE_COL_STATE &&
                             br.column() >= DEVICE_COL_STATE)
                             painted << rowText();
                     });
    int samples = 0, onlineSamples = 0, operationalSamples = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, window(), [&] {
        if (!hung)
            return;
        samples++;
        onlineSamples += rowText() == "Online";
        operationalSamples += ui()->labelConnectionStatus->text() == operational;
    });
    sampler.start(100);
    std::atomic<int> probed{0};
    // After the window's own drain of the probe queue (connected first).
    QObject::connect(window(), &OnvifClient::deviceProbed, window(), [&] { probed++; }, Qt::QueuedConnection);

    window()->startStatusThread();
    onvif_set_probe_interval(1);
    Announcer announcer({match.toStdString()});
    ASSERT_TRUE(announcer.ready());
    ASSERT_TRUE(QTest::qWaitFor([&] { return probed.load() > 0; }, 10000)) << "no ProbeMatch reached the window";

    cam.clear_requests();
    cam.fail(CannedFault::Silence);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowText() == "Offline"; }, 15000)) << qPrintable(rowText());
    hung = true;
    const int probedAtHang = probed.load();
    const int finishedAtHang = finished_;
    auto clockCalls = [&] {
        int n = 0;
        for (const std::string& op : opsOf(cam))
            n += op == "device.GetSystemDateAndTime";
        return n;
    };
    // Each fetch asks the clock once before it meets the silence; the status passes ask it too.
    const bool long_enough = QTest::qWaitFor([&] {
        const int fetches = finished_ - finishedAtHang;
        return probed.load() - probedAtHang >= 2 * kPeriods && fetches >= kPeriods &&
               clockCalls() - fetches > kPeriods;
    }, 120000);
    hung = false;
    EXPECT_TRUE(long_enough) << "ProbeMatches " << probed.load() - probedAtHang << ", fetches "
                             << finished_ - finishedAtHang << ", clock calls " << clockCalls();
    printf("over the hang the row was Online in %d of %d samples, the status bar operational in %d\n",
           onlineSamples, samples, operationalSamples);
    EXPECT_EQ(0, onlineSamples);
    EXPECT_EQ(0, operationalSamples);
    EXPECT_EQ(0, painted.count("Online")) << "of " << painted.size() << " paints";
    EXPECT_EQ(0, d->online.load());
    EXPECT_EQ(1, rows());

    QElapsedTimer back;
    back.start();
    cam.fail(CannedFault::None);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowText() == "Online"; }, 15000)) << qPrintable(rowText());
    printf("the row was Online %lld ms after the camera answered again\n", (long long)back.elapsed());
    EXPECT_EQ(1, d->online.load());
    window()->stopStatusThread();
}

// ---- deleting ----

TEST_F(ClientDevicesTest, DeleteWaitsForTheInformationThread)
{
    struct Row
    {
        const char* name;
        int timeoutMs;          // the camera is silent: the thread stays this long in its call
        bool keptAtFirst;       // still in the registry (without a row) right after the delete
    };
    const Row table[] = {
        {"thread ends within the wait", 150, false},
        {"thread still in its call", 1200, true},
    };
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        makeWindow();
        cam.clear_requests();
        ONVIF_DEVICE_EX* keep = addCamera(freePort(), 1000, "127.0.0.2");
        ONVIF_DEVICE_EX* d = addCamera(cam.port(), row.timeoutMs);
        window()->getDevInfo(d);
        ASSERT_NE(infoThreadOf(d), 0);
        ASSERT_TRUE(selectDevice(d));

        window()->slotDelDevice();
        EXPECT_EQ(rows(), 1);
        EXPECT_EQ(g_pDevData->getDevice(0), keep);
        if (row.keptAtFirst) {
            EXPECT_GE(g_pDevData->indexOfDevice(d), 0) << "freed under its running thread";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_pDevData->indexOfDevice(d) < 0; }, 10000));
        EXPECT_EQ(g_pDevData->getDeviceCount(), 1);
        // The delete calls off the call, perhaps before its request went out; none follows.
        EXPECT_LE(cam.requests().size(), 1u) << "the thread went on after the delete";
        reset();
    }
}

// The call of one device, made for real, then held at a gate before it returns to its thread;
// the calls of other devices pass. The gate opens when the case says so or, so that a window
// waiting for the held thread cannot hang the case for good, after kHeldCallLimitMs.
struct HeldCall
{
    static constexpr int kHeldCallLimitMs = 20000;
    std::mutex mu;
    std::condition_variable cv;
    ONVIF_DEVICE* device = nullptr;
    bool back = false;          // the call came back and waits at the gate
    int code = 0;               // the error it came back with
    bool open = false;
    bool gaveUp = false;        // the gate opened itself: nobody opened it in time

    static HeldCall& the()
    {
        static HeldCall held;
        return held;
    }
    static int trans(HTTPREQ* req, int timeoutMs, int op, ONVIF_DEVICE* dev, void* pReq, void* pRes)
    {
        const int ret = http_onvif_trans(req, timeoutMs, op, dev, pReq, pRes);
        HeldCall& h = the();
        std::unique_lock<std::mutex> lock(h.mu);
        if (dev != h.device || h.back)
            return ret;
        h.back = true;
        h.code = dev->err.code;
        h.cv.notify_all();
        h.gaveUp = !h.cv.wait_for(lock, std::chrono::milliseconds(kHeldCallLimitMs), [&h] { return h.open; });
        return ret;
    }
    void hold(ONVIF_DEVICE* dev)
    {
        std::lock_guard<std::mutex> lock(mu);
        device = dev;
        back = open = gaveUp = false;
        code = 0;
    }
    bool waitBack(int ms)
    {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return back; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mu);
        open = true;
        cv.notify_all();
    }
};

// Installs HeldCall's transport for the case; the gate is open and the transport the real one
// again when it ends.
struct HeldCallSeam
{
    HeldCallSeam() { onvif_api_set_trans(HeldCall::trans); }
    ~HeldCallSeam()
    {
        HeldCall::the().release();
        onvif_api_set_trans(nullptr);
    }
};

// "Delete device" while the device's information thread waits on the network, for a name the
// name server never answers or for a camera that never answers. The window never waits for the
// thread: the delete calls the call off and returns, and the window goes on handling events,
// while the thread is held at a gate the case opens only after that; the record is kept until
// the thread reports, then freed at once, long before the resolver's 30 s or the camera's 60 s
// would have ended the wait. A window that waited for the thread to end would hang at the gate.
TEST_F(ClientDevicesTest, DeleteNeverWaitsOnTheWindow)
{
    DnsZone zone;
    std::string why;
    ASSERT_TRUE(zone.start({{"silent-cam.test", {}, true}}, &why)) << why;
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    struct Row
    {
        const char* name;
        const char* host;
        bool lookUp;            // the thread waits for the name server, else for the camera
    };
    const Row table[] = {
        {"inside a name look-up", "silent-cam.test", true},
        {"inside a call", "127.0.0.1", false},
    };
    HeldCallSeam seam;
    HeldCall& held = HeldCall::the();
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        makeWindow();
        cam.clear_requests();
        ONVIF_DEVICE_EX* d = addCamera(cam.port(), 60000, row.host);
        held.hold(d);
        const int asked = zone.asked(row.host);
        window()->getDevInfo(d);
        ASSERT_NE(infoThreadOf(d), 0);
        if (row.lookUp)
            ASSERT_TRUE(zone.waitAsked(row.host, asked, 20000)) << "the look-up never reached the name server";
        else
            ASSERT_TRUE(QTest::qWaitFor([&] { return !cam.requests().empty(); }, 20000));
        ASSERT_TRUE(selectDevice(d));

        window()->slotDelDevice();
        EXPECT_EQ(rows(), 0);
        // The thread cannot have ended: it is in its call or at the gate.
        EXPECT_GE(g_pDevData->indexOfDevice(d), 0) << "freed under its running thread";
        ASSERT_TRUE(held.waitBack(20000)) << "the delete did not call off the call: it waits for the time-out";
        EXPECT_EQ(held.code, ONVIF_ERR_CANCELLED);
        bool handled = false;
        QMetaObject::invokeMethod(window(), [&handled] { handled = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }, 20000));
        EXPECT_GE(g_pDevData->indexOfDevice(d), 0) << "freed under its running thread";

        held.release();
        EXPECT_TRUE(QTest::qWaitFor([&] { return g_pDevData->indexOfDevice(d) < 0; }, 20000))
            << "the record outlived its thread";
        EXPECT_FALSE(held.gaveUp) << "the window waited for the held thread";
        EXPECT_EQ(cam.requests().size(), row.lookUp ? 0u : 1u) << "the thread went on after the delete";
        reset();
    }
}

TEST_F(ClientDevicesTest, ClearWaitsForEveryInformationThread)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    makeWindow();
    ONVIF_DEVICE_EX* a = addCamera(cam.port(), 1000);
    ONVIF_DEVICE_EX* b = addCamera(cam.port(), 1000);
    ASSERT_TRUE(a && b);
    window()->getDevInfo(a);
    window()->getDevInfo(b);
    window()->slotClearDevices();
    EXPECT_EQ(rows(), 0);
    ASSERT_TRUE(QTest::qWaitFor([] { return g_pDevData->getDeviceCount() == 0; }, 10000));
    // A device added now may reuse a freed record; the late results must leave it alone.
    ONVIF_DEVICE_EX* c = addCamera(freePort(), 1000, "10.9.9.9");
    QCoreApplication::processEvents();
    EXPECT_EQ(c->infoFailures, 0);
    EXPECT_EQ(rows(), 1);
}

TEST_F(ClientDevicesTest, ClosingTheWindowWaitsForRunningThreads)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    makeWindow();
    ONVIF_DEVICE_EX* d = addCamera(cam.port(), 800);
    window()->getDevInfo(d);
    ASSERT_NE(infoThreadOf(d), 0);
    window_.reset();
    EXPECT_EQ(rows(), 0);
}

} // namespace

// ---- adding and modifying by hand ----

namespace {

struct DialogInput
{
    const char* host;
    int port;
    const char* user;
    const char* pass;
    bool https;
    bool accept;
};

// Fills the add/modify dialog once it is up and confirms or closes it. The watcher goes with the
// returned timer: one left running after a row where no dialog came up would answer a later
// case's dialog.
[[nodiscard]] std::unique_ptr<QTimer> answerDeviceDialog(const DialogInput& in)
{
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, t, [t, in] {
        QDialog* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->inherits("AddDevice"))
            return;
        t->stop();
        if (!in.accept) {
            dlg->reject();
            return;
        }
        dlg->findChild<QLineEdit*>("editIp")->setText(in.host);
        dlg->findChild<QCheckBox*>("chkHttps")->setChecked(in.https);
        dlg->findChild<QLineEdit*>("editPort")->setText(QString::number(in.port));
        dlg->findChild<QLineEdit*>("editUser")->setText(in.user);
        dlg->findChild<QLineEdit*>("editPass")->setText(in.pass);
        dlg->findChild<QPushButton*>("btnConfirm")->click();
    });
    t->start(10);
    return timer;
}

} // namespace

// The first message box to come up: its "title|text" kept in *seen, its picture saved as shot,
// closed. Hold the returned timer in a scope inside seen's: a row where no box comes up must not
// leave a watcher that writes through seen once it is gone.
[[nodiscard]] std::unique_ptr<QTimer> answerMessageBox(QString* seen, const QString& shot)
{
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, t, [t, seen, shot] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        t->stop();
        *seen = box->windowTitle() + QLatin1Char('|') + box->text();
        saveShot(box, shot);
        box->done(QMessageBox::Ok);
    });
    t->start(10);
    return timer;
}

TEST_F(ClientDevicesTest, AddDeviceByHand)
{
    enum Listed { Nothing, Same, Full };
    struct Row
    {
        const char* name;
        Listed listed;          // what the list holds before
        DialogInput in;
        int wantRows;
        const char* wantBox;    // "title|text" of the box that says why nothing was added; %1 the port
    };
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    const int port = cam.port();
    const Row table[] = {
        {"new device", Nothing, {"127.0.0.1", port, "admin", "secret", true, true}, 1, ""},
        {"same host and port ignored", Same, {"127.0.0.1", port, "admin", "secret", false, true}, 1,
         "Add camera|127.0.0.1 port %1 is already in the device list: nothing was added."},
        {"closed dialog adds nothing", Nothing, {"127.0.0.1", port, "admin", "secret", false, false}, 0, ""},
        {"full list says so", Full, {"127.0.0.1", port, "admin", "secret", false, true}, DEVICE_POOL_SIZE,
         "Add camera|127.0.0.1 was not added: the device list is full (100 devices). Delete a device to make "
         "room."},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        makeWindow();
        if (row.listed == Same)
            addCamera(port, 500);
        for (int i = 0; row.listed == Full && i < DEVICE_POOL_SIZE; i++) {
            ONVIF_DEVICE_EX other = makeLan("10.9.0.1", 1000 + i);
            ASSERT_NE(g_pDevData->addDevice(&other), nullptr);
        }
        const auto dialogAnswer = answerDeviceDialog(row.in);
        QString box;
        const auto boxAnswer = answerMessageBox(&box, QStringLiteral("add_camera_%1.png").arg(row.listed));
        window()->slotAddDevice();
        ASSERT_EQ(rows(), row.wantRows);
        EXPECT_EQ(box, QString::fromUtf8(row.wantBox).arg(port));
        if (row.listed == Nothing && row.in.accept) {
            ONVIF_DEVICE_EX* d = g_pDevData->getDevice(0);
            EXPECT_EQ(d->flag, 1);
            EXPECT_EQ(d->probe.type, 1u);
            EXPECT_STREQ(d->probe.xaddr.host, "127.0.0.1");
            EXPECT_EQ((int)d->probe.xaddr.port, port);
            EXPECT_EQ(d->probe.xaddr.flags, ONVIF_XADDR_HTTPS);
            EXPECT_STREQ(d->probe.xaddr.path, kServicePath);
            EXPECT_STREQ(d->username, "admin");
            EXPECT_STREQ(d->password, "secret");
            EXPECT_EQ(d->ws_security, 1u);
            EXPECT_EQ(d->client, window());
            EXPECT_NE(infoThreadOf(d), 0) << "no fetch started";
        }
        cam.stop();
        reset();
        ASSERT_TRUE(cam.start(port));
        cam.fail(CannedFault::Silence);
    }
}

TEST_F(ClientDevicesTest, ModifyDeviceForcesAFetch)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    makeWindow();
    ONVIF_DEVICE_EX* d = addCamera(80, 500, "10.7.7.7");
    d->probe.xaddr.flags = ONVIF_XADDR_HTTPS;
    d->authFailed.store(1);
    d->err.non_onvif = 1;       // a login page last time: only a forced fetch starts
    ASSERT_TRUE(selectDevice(d));
    QList<int> hostRepaints;
    QObject::connect(g_pDevData->model, &QAbstractItemModel::dataChanged, window(),
                     [&](const QModelIndex& tl, const QModelIndex&) {
                         if (tl.column() == DEVICE_COL_IP)
                             hostRepaints.append(tl.row());
                     });

    {
        const auto answer = answerDeviceDialog({"127.0.0.1", cam.port(), "viewer", "n3w", false, true});
        window()->slotModDevice();
    }

    EXPECT_STREQ(d->probe.xaddr.host, "127.0.0.1");
    EXPECT_EQ((int)d->probe.xaddr.port, cam.port());
    EXPECT_EQ(d->probe.xaddr.flags, 0u) << "the operator may switch HTTPS off";
    EXPECT_STREQ(d->username, "viewer");
    EXPECT_STREQ(d->password, "n3w");
    EXPECT_EQ(d->authFailed.load(), 0);
    EXPECT_EQ(hostRepaints, QList<int>{0});
    EXPECT_NE(infoThreadOf(d), 0) << "no forced fetch";
    cam.stop();
}

TEST_F(ClientDevicesTest, DeleteStopsTheDeviceTilesAndKeepsP2PRows)
{
    FakePlayer::install(&players_);
    makeWindow();

    ONVIF_DEVICE_EX cam = makeLan("10.7.7.8", 80, "urn:uuid:tile");
    ONVIF_Profile* p = onvif_add_Profile(&cam.profiles);
    ASSERT_NE(p, nullptr);
    strncpy(p->token, "main", sizeof(p->token) - 1);
    strncpy(p->stream_uri, "rtsp://10.7.7.8:554/live", sizeof(p->stream_uri) - 1);
    ONVIF_VideoSource* vs = onvif_add_VideoSource(&cam.video_src);
    ONVIF_VideoSourceConfiguration* vsc = onvif_add_VideoSourceConfiguration(&p->VideoSourceConfiguration);
    ASSERT_TRUE(vs && vsc);
    strncpy(vs->token, "vs0", sizeof(vs->token) - 1);
    strncpy(vsc->SourceToken, "vs0", sizeof(vsc->SourceToken) - 1);
    ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&cam);
    ONVIF_DEVICE_EX peer = makeLan("p2p://abc", 0, "urn:uuid:abc");
    peer.is_p2p = 1;
    peer.online.store(1);
    peer.p2pSeen = 1;
    ONVIF_DEVICE_EX* q = g_pDevData->addDevice(&peer);
    ASSERT_TRUE(d && q);

    VideoWidget* tile = window()->form()->widgetManager->widgetAt(0);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(window()->playDeviceOnWidget(tile, d, 0));
    ASSERT_FALSE(tile->url().isEmpty());

    ASSERT_TRUE(selectDevice(q));
    window()->slotDelDevice();
    EXPECT_EQ(rows(), 2) << "a P2P device stays listed";
    EXPECT_EQ(q->online.load(), 0);
    EXPECT_EQ(q->p2pSeen, 0);

    ASSERT_TRUE(selectDevice(d));
    window()->slotDelDevice();
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(tile->url().isEmpty()) << "the tile still plays a deleted device";
}

TEST_F(ClientDevicesTest, RefreshFetchesEveryDeviceThatNeedsIt)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    makeWindow();
    ONVIF_DEVICE_EX* fresh = addCamera(cam.port(), 500);
    ONVIF_DEVICE_EX* refused = addCamera(cam.port(), 500);
    refused->err.non_onvif = 1;     // a login page: waits for the operator

    window()->slotRefresh();
    QLabel* label = window()->form()->labelConnectionStatus;
    EXPECT_EQ(label->text(), "Discovering and refreshing cameras...");
    EXPECT_EQ(label->property("statusState").toString(), "neutral");
    EXPECT_NE(infoThreadOf(fresh), 0);
    EXPECT_EQ(infoThreadOf(refused), 0);
    cam.stop();
}

// ---- the list stays true ----

// Modify never puts a device onto an address another row holds: two rows at one address would
// both be saved, and the next start would drop the second without a word. The record stays as
// it was and nothing is fetched; its own address, or one nobody holds, is taken.
TEST_F(ClientDevicesTest, ModifyOntoAListedAddressChangesNothing)
{
    const struct Row
    {
        const char* name;
        DialogInput in;         // what the operator types for the second device (10.0.0.6:8081)
        bool refused;
        const char* wantHost;   // the second device afterwards, and after a restart
        int wantPort;
    } table[] = {
        {"onto the first device's address", {"10.0.0.5", 8080, "viewer2", "other", false, true}, true, "10.0.0.6", 8081},
        {"its own address, a new login", {"10.0.0.6", 8081, "viewer2", "other", false, true}, false, "10.0.0.6", 8081},
        {"the first device's host on another port", {"10.0.0.5", 8081, "viewer2", "other", false, true}, false,
         "10.0.0.5", 8081},
        {"an address nobody holds", {"10.0.0.7", 8082, "viewer2", "other", false, true}, false, "10.0.0.7", 8082},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        makeWindow();
        ONVIF_DEVICE_EX* first = addCamera(8080, 500, "10.0.0.5");
        ONVIF_DEVICE_EX* second = addCamera(8081, 500, "10.0.0.6");
        ASSERT_TRUE(first && second);
        onvif_SetAuthInfo(second, "viewer", "pw");
        second->probe.xaddr.flags = ONVIF_XADDR_HTTPS;
        second->ws_security = 1;
        second->authFailed.store(1);
        ONVIF_DEVICE before;
        memcpy(&before, static_cast<ONVIF_DEVICE*>(second), sizeof(before));
        ASSERT_TRUE(selectDevice(second));

        const auto dialogAnswer = answerDeviceDialog(row.in);
        QString box;
        const auto boxAnswer = answerMessageBox(&box, QStringLiteral("modify_refused.png"));
        window()->slotModDevice();
        if (row.refused) {
            EXPECT_EQ(box, "Modify device|10.0.0.5 port 8080 is already in the device list: nothing was changed.");
            EXPECT_EQ(memcmp(&before, static_cast<ONVIF_DEVICE*>(second), sizeof(before)), 0)
                << "the record changed: " << second->probe.xaddr.host << ":" << second->probe.xaddr.port << " "
                << second->username;
            EXPECT_EQ(second->authFailed.load(), 1);
            EXPECT_EQ(infoThreadOf(second), 0) << "a fetch started for a refused change";
        } else {
            EXPECT_EQ(box, "");
            EXPECT_STREQ(second->username, "viewer2");
            EXPECT_EQ(second->probe.xaddr.flags, 0u) << "HTTPS switched off as typed";
        }
        EXPECT_STREQ(second->probe.xaddr.host, row.wantHost);
        EXPECT_EQ((int)second->probe.xaddr.port, row.wantPort);

        // Saved once each, and both come back at the next start.
        window()->saveDeviceList();
        QList<ONVIF_DEVICE_EX> saved;
        loadDevices(saved);
        QStringList addresses;
        for (const ONVIF_DEVICE_EX& d : saved)
            addresses << QString("%1:%2").arg(d.probe.xaddr.host).arg(d.probe.xaddr.port);
        EXPECT_EQ(addresses, QStringList({"10.0.0.5:8080", QString("%1:%2").arg(row.wantHost).arg(row.wantPort)}));
        window_.reset();
        g_pDevData->clearDevices();
        makeWindow();
        ASSERT_EQ(rows(), 2);
        EXPECT_STREQ(g_pDevData->getDevice(1)->probe.xaddr.host, row.wantHost);
        EXPECT_EQ((int)g_pDevData->getDevice(1)->probe.xaddr.port, row.wantPort);
        reset();
    }
}

// "Clear devices" keeps the cameras whose site still serves them, as their site says: one whose
// link is up stays "Connected" and online, and the counts are right at once, not after the
// next synchronisation. One its site lists offline reads offline; LAN rows go.
TEST_F(ClientDevicesTest, ClearKeepsALiveSiteCameraAsItsSiteSays)
{
    FakeP2PRegistry reg;
    reg.addInfo("gate-live", "Gate", 80, 0, "rtsp://p2p://192.168.1.64/live/stream1");
    reg.addInfo("gate-down", "Yard", 80, 0, "rtsp://p2p://192.168.1.65/live/stream1");
    reg.addPeer("gate-live")->channelOpen = true;
    reg.addPeer("gate-down")->st = 2;   // its site is being reached again
    makeWindow();
    ONVIF_DEVICE_EX lan = makeLan("10.0.0.5", 80);
    lan.online.store(1);
    ASSERT_TRUE(g_pDevData->addDevice(&lan));
    g_pDevData->addP2PDevice();
    ONVIF_DEVICE_EX* live = g_pDevData->findDeviceByUuid("gate-live");
    ONVIF_DEVICE_EX* down = g_pDevData->findDeviceByUuid("gate-down");
    ASSERT_TRUE(live && down);
    window()->updateOperationalStatus();
    ASSERT_EQ(ui()->labelDeviceSummary->text(), "2 / 3 online");

    window()->slotClearDevices();
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(g_pDevData->findDeviceByUuid("gate-live"), live);
    auto stateOf = [](ONVIF_DEVICE_EX* d) {
        DeviceModel* m = g_pDevData->model;
        for (int r = 0; r < m->rowCount(); r++)
            if (m->getDevice(m->index(r, 0)) == d)
                return m->data(m->index(r, DEVICE_COL_STATE)).toString();
        return QString("(no row)");
    };
    EXPECT_EQ(stateOf(live), "Connected");
    EXPECT_EQ(stateOf(down), "Offline");
    EXPECT_EQ(ui()->labelDeviceSummary->text(), "1 / 2 online");
    EXPECT_EQ(ui()->labelConnectionStatus->text(), QString::fromUtf8("Attention required \u2014 1 camera(s) offline"));
    // The next synchronisation agrees.
    g_pDevData->addP2PDevice();
    window()->updateOperationalStatus();
    EXPECT_EQ(ui()->labelDeviceSummary->text(), "1 / 2 online");
}

// The state column fits the longest text a row can show, in the window as the client opens it
// (its style sheet, the size of the screen and the form's own), and stays inside the
// list: no state is cut at the list's edge.
TEST_F(ClientDevicesTest, StateColumnFitsEveryStateText)
{
    Q_INIT_RESOURCE(marlune);
    const QString previousSheet = qApp->styleSheet();
    qApp->setStyleSheet(readStyleSheet(MARLUNE_SOURCE_DIR "/Resources/MarluneClient.css"));
    FakeP2PRegistry reg;
    const QSize sizes[] = {{1600, 1000}, {1280, 760}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        makeWindow();
        ONVIF_DEVICE_EX on = makeLan("192.168.255.255", 8000, "", "Acme", "Dome 4K");
        on.online.store(1);
        ASSERT_TRUE(g_pDevData->addDevice(&on));
        ONVIF_DEVICE_EX off = makeLan("192.168.255.254", 8000, "", "Acme", "Bullet IR");
        ASSERT_TRUE(g_pDevData->addDevice(&off));
        // A site camera in every state its peer can be in.
        for (int st = 0; st <= P2P_PEER_STATUS_COUNT; st++) {
            const QByteArray uuid = QByteArray("cam-") + QByteArray::number(st);
            reg.addPeer(QString::fromLatin1(uuid))->st = st;
            ONVIF_DEVICE_EX p = makeLan("p2p://" + uuid, 0, "urn:uuid:" + uuid, "Acme", "Site cam");
            p.is_p2p = 1;
            p.online.store(1);
            ASSERT_TRUE(g_pDevData->addDevice(&p));
        }
        window()->resize(size);
        window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        QCoreApplication::processEvents();
        QTreeView* tree = ui()->devTree;
        // What each state cell needs, as its delegate lays it out in this tree.
        QStyleOptionViewItem opt;
        opt.initFrom(tree);
        opt.widget = tree;
        opt.font = tree->font();    // as the tree paints its items
        QStringList shown;
        int need = 0;
        for (int r = 0; r < tree->model()->rowCount(); r++) {
            const QModelIndex idx = tree->model()->index(r, DEVICE_COL_STATE);
            shown << idx.data().toString();
            need = qMax(need, tree->itemDelegateForIndex(idx)->sizeHint(opt, idx).width());
        }
        EXPECT_TRUE(shown.contains("Site identity changed") && shown.contains("Connected") && shown.contains("Online"))
            << shown.join(", ").toStdString();
        EXPECT_LE(need, tree->columnWidth(DEVICE_COL_STATE)) << "the longest state is cut";
        EXPECT_LE(tree->columnViewportPosition(DEVICE_COL_STATE) + tree->columnWidth(DEVICE_COL_STATE),
                  tree->viewport()->width())
            << "the state column runs past the list's edge";
        // Nor do the cards give up their address line for it.
        EXPECT_GE(tree->columnWidth(DEVICE_COL_CARD),
                  DEVICE_ICON_W + tree->fontMetrics().horizontalAdvance("192.168.255.255:8000"));
        printf("%dx%d: list %d px wide, card column %d px, state column %d px, the longest state needs %d px\n",
               size.width(), size.height(), tree->width(), tree->columnWidth(DEVICE_COL_CARD),
               tree->columnWidth(DEVICE_COL_STATE), need);
        EXPECT_TRUE(saveShot(window(), QString("device_list_states_%1.png").arg(size.width())));
        reset();
        reg.peers.clear();
    }
    qApp->setStyleSheet(previousSheet);
}

// The list the next start reads follows every change at once, not only a clean end: a client
// whose display goes away ends without its window's teardown.
TEST_F(ClientDevicesTest, EveryChangeOfTheListIsStoredAtOnce)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.fail(CannedFault::Silence);
    makeWindow();
    auto stored = [] {
        QList<ONVIF_DEVICE_EX> list;
        loadDevices(list);
        QStringList out;
        for (const ONVIF_DEVICE_EX& d : list)
            out << QStringLiteral("%1:%2").arg(fieldText(d.probe.xaddr.host)).arg(d.probe.xaddr.port);
        return out.join(' ');
    };
    const QString port = QString::number(cam.port());

    {
        const auto answer = answerDeviceDialog({"127.0.0.1", cam.port(), "admin", "secret", false, true});
        window()->slotAddDevice();
    }
    EXPECT_EQ(stored(), "127.0.0.1:" + port) << "added";

    ONVIF_DEVICE_EX other = makeLan("10.9.0.1", 8000);
    ONVIF_DEVICE_EX* second = g_pDevData->addDevice(&other);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(selectDevice(second));
    {
        const auto answer = answerDeviceDialog({"10.9.0.2", 8001, "admin", "secret", false, true});
        window()->slotModDevice();
    }
    EXPECT_EQ(stored(), "127.0.0.1:" + port + " 10.9.0.2:8001") << "modified";

    ASSERT_TRUE(selectDevice(second));
    window()->slotDelDevice();
    EXPECT_EQ(stored(), "127.0.0.1:" + port) << "deleted";

    window()->slotClearDevices();
    EXPECT_EQ(stored(), "") << "cleared";
    cam.stop();
}
