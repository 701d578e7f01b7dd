// The device refresh functions: the main road against lighttpd with Digest and with
// WS-Security only, lists and blocks replaced only on success, and the transfers that may
// carry the device's credentials only to the device. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "canned_device.h"
#include "canned_fixture.h"
#include "http/peer.h"
#include "http_auth_cache.h"
#include "http_parse.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_tds_types.h"
#include "onvif_test_util.h"
#include "onvif_trt_types.h"
#include "sys_buf.h"
#include "wire_tap.h"

namespace {

int count_profiles(ONVIF_DEVICE* d)
{
    int n = 0;
    for (ONVIF_Profile* p = d->profiles; p; p = p->next)
        n++;
    return n;
}

const char* k_soap_open =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
    "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>";
const char* k_soap_close = "</s:Body></s:Envelope>";

std::string envelope(const std::string& body)
{
    return k_soap_open + body + k_soap_close;
}

std::string temp_path()
{
    char path[] = "/tmp/marlune-api-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    unlink(path);
    return path;
}

class OnvifApiTest : public CannedPoolsTest {};

// ---- the main road behind a real HTTP server ----

struct RoadRow {
    const char* name;
    bool digest;        // lighttpd asks for HTTP Digest
    bool wsse;          // the device checks WS-Security tokens
    bool https;
};

class OnvifMainRoad : public OnvifApiTest, public ::testing::WithParamInterface<RoadRow> {};

TEST_P(OnvifMainRoad, FillsTheRecord)
{
    const RoadRow& row = GetParam();
    LighttpdDevice cam;
    LighttpdDevice::Options opt;
    opt.digest = row.digest;
    opt.wsse = row.wsse;
    opt.https = row.https;
    ASSERT_TRUE(cam.start(opt)) << cam.error();
    DevPtr dev = make_device(cam.port());
    onvif_SetDevAddr(dev.get(), "127.0.0.1", cam.port(), row.https);
    onvif_SetAuthMethod(dev.get(), row.wsse ? 1 : 0);

    ASSERT_EQ(1, onvif_api_GetSystemDateAndTime(dev.get())) << onvif_GetErrString(dev.get());
    EXPECT_EQ((uint32_t)ONVIF_TIME_SYNC_UTC, dev->time_sync);
    EXPECT_EQ(2026, dev->dev_time.Year);
    EXPECT_EQ(10, dev->dev_time.Month);
    EXPECT_EQ(7, dev->dev_time.Day);
    EXPECT_EQ(17, dev->dev_time.Hour);
    EXPECT_EQ(46, dev->dev_time.Minute);

    ASSERT_EQ(1, onvif_api_GetCapabilities(dev.get())) << onvif_GetErrString(dev.get());
    EXPECT_STREQ("127.0.0.1", dev->caps.media.XAddr.host);
    EXPECT_EQ((uint32_t)cam.port(), dev->caps.media.XAddr.port);
    EXPECT_STREQ("/onvif/Media", dev->caps.media.XAddr.path);
    ASSERT_EQ(1, onvif_api_GetServices(dev.get())) << onvif_GetErrString(dev.get());
    EXPECT_STREQ("/onvif/Media2", dev->caps.media2.XAddr.path);

    ASSERT_EQ(1, onvif_api_GetDeviceInformation(dev.get())) << onvif_GetErrString(dev.get());
    EXPECT_STREQ("EZVIZ", dev->devinfo.Manufacturer);

    ASSERT_EQ(1, onvif_api_GetProfiles(dev.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(2, count_profiles(dev.get()));
    EXPECT_EQ(1, onvif_api_GetStreamUris(dev.get(), 2 /* RTSP */));
    for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
        EXPECT_STREQ("rtsp://192.0.2.13:554/Streaming/Channels/101?transportmode=unicast&profile=Profile_1",
                     p->stream_uri)
            << p->token;

    std::string jpeg("\xff\xd8\xff\xe0 snapshot \xff\xd9", 16);
    ASSERT_TRUE(cam.add_file("snapshot", jpeg));
    char* buf = nullptr;
    int len = 0;
    ASSERT_EQ(1, onvif_api_GetSnapshot(dev.get(), dev->profiles->token, &buf, &len))
        << onvif_GetErrString(dev.get());
    EXPECT_EQ(jpeg, std::string(buf, (size_t)len));
    onvif_free_buf(buf);

    auto reqs = cam.requests();
    int media_calls = 0;
    for (size_t i = 0; i < reqs.size(); i++) {
        const CannedRequest& r = reqs[i];
        SCOPED_TRACE(r.op);
        if (r.op == "GetProfiles" || r.op == "GetStreamUri" || r.op == "GetSnapshotUri") {
            // Media calls go to the media path the device announced.
            EXPECT_EQ("/onvif/Media", r.uri);
            media_calls++;
        }
        bool first_clock_read = i == 0;
        if (row.wsse && !first_clock_read && r.method == "POST") {
            EXPECT_NE(std::string::npos, r.body.find("PasswordDigest"));
        }
        if (!row.wsse) {
            EXPECT_EQ(std::string::npos, r.body.find("UsernameToken"));
        }
    }
    EXPECT_EQ(4, media_calls);
}

INSTANTIATE_TEST_SUITE_P(Auth, OnvifMainRoad,
                         ::testing::Values(RoadRow{"digest", true, false, false},
                                           RoadRow{"ws_security_only", false, true, false},
                                           RoadRow{"https_digest", true, false, true}),
                         [](const ::testing::TestParamInfo<RoadRow>& i) { return i.param.name; });

TEST_F(OnvifApiTest, AWrongPasswordReadsAsAnAuthenticationFailure)
{
    const RoadRow rows[] = {{"digest", true, false, false}, {"ws_security_only", false, true, false}};
    for (const RoadRow& row : rows) {
        SCOPED_TRACE(row.name);
        LighttpdDevice cam;
        LighttpdDevice::Options opt;
        opt.digest = row.digest;
        opt.wsse = row.wsse;
        ASSERT_TRUE(cam.start(opt)) << cam.error();
        DevPtr dev = make_device(cam.port(), "wrong");
        onvif_SetAuthMethod(dev.get(), row.wsse ? 1 : 0);
        dev->sync_time = 1;
        EXPECT_EQ(0, onvif_api_GetDeviceInformation(dev.get()));
        EXPECT_STREQ("Authentication failed", onvif_GetErrString(dev.get()));
        EXPECT_STREQ("", dev->devinfo.Manufacturer);
    }
}

// Basic puts the password on the wire readable: only inside TLS, or where the operator allowed
// it for this device.
TEST_F(OnvifApiTest, BasicGoesOnlyOverTlsOrWhereTheDeviceAllowsIt)
{
    struct Row {
        const char* name;
        bool https;
        uint32_t plain_basic;
        int want_ok;
        const char* want_text;
    };
    const Row rows[] = {
        {"plain connection is refused with the reason", false, 0, 0,
         "asks for Basic authentication over an unencrypted connection"},
        {"plain connection the operator allowed", false, 1, 1, "OK"},
        {"inside TLS", true, 0, 1, "OK"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LighttpdDevice cam;
        LighttpdDevice::Options opt;
        opt.basic = true;
        opt.https = r.https;
        ASSERT_TRUE(cam.start(opt)) << cam.error();
        DevPtr dev = make_device(cam.port());
        onvif_SetDevAddr(dev.get(), "127.0.0.1", cam.port(), r.https);
        onvif_SetAuthMethod(dev.get(), 0);
        dev->plain_basic = r.plain_basic;
        dev->sync_time = 1;
        EXPECT_EQ(r.want_ok, onvif_api_GetDeviceInformation(dev.get()));
        EXPECT_STREQ(r.want_text, onvif_GetErrString(dev.get()));
        EXPECT_STREQ(r.want_ok ? "EZVIZ" : "", dev->devinfo.Manufacturer);
        EXPECT_EQ(r.want_ok ? 1u : 0u, cam.requests().size()) << "a refused device never got the password";
    }
}

// ---- one round of authentication per call ----

// The head of the request whose body holds what (the last request head before it).
std::string head_before(const std::string& wire, const std::string& what)
{
    const size_t at = wire.find(what);
    if (at == std::string::npos)
        return std::string();
    const size_t start = wire.rfind("POST ", at);
    const size_t end = wire.find("\r\n\r\n", start == std::string::npos ? 0 : start);
    if (start == std::string::npos || end == std::string::npos || end > at)
        return std::string();
    return wire.substr(start, end - start + 2);
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

// These cases count rounds and nonces, not time: on two loaded cores under the sanitizer a
// call through the tap to lighttpd's answer script can take longer than the usual 3 s.
const int kRoundsCallMs = 20000;

// lighttpd asking for Digest behind a tap that sees the wire, and a device record pointed at
// the tap. Every test starts with nothing remembered of any server.
class OnvifDigestRounds : public OnvifApiTest
{
protected:
    void SetUp() override
    {
        http_auth_cache_clear();
        LighttpdDevice::Options opt;
        ASSERT_TRUE(cam.start(opt)) << cam.error();
        ASSERT_TRUE(cam.add_answer("device.CreateUsers.xml", envelope("<tds:CreateUsersResponse/>")));
        ASSERT_TRUE(tap.start(cam.port()));
        dev = rounds_device(tap.port());
    }
    void TearDown() override
    {
        http_auth_cache_clear();
        if (!image_path_.empty())
            unlink(image_path_.c_str());
    }

    // A device at port whose calls start without a login and wait kRoundsCallMs at most.
    static DevPtr rounds_device(int port)
    {
        DevPtr d = make_device(port);
        onvif_SetAuthMethod(d.get(), 0);
        onvif_SetTimeout(d.get(), kRoundsCallMs);
        d->sync_time = 1;     // the clock read is not what these tests count
        return d;
    }

    // The python front before lighttpd on port, in mode (tests/onvif/device/empty_post_front.py),
    // listening when this returns.
    void startFront(peer::Proc& front, peer::TempDir& dir, int port, const char* mode)
    {
        ASSERT_TRUE(front.start({"python3", peer::source_dir() + "/tests/onvif/device/empty_post_front.py",
                                 std::to_string(port), std::to_string(cam.port()), mode},
                                dir / "out"));
        // A loaded machine may take long to start python; only a broken front reaches this.
        ASSERT_TRUE(peer::wait_for([&] { return peer::read_file(dir / "out").find("listening") != std::string::npos; },
                                   120000))
            << peer::read_file(dir / "out");
    }

    // The front in mode on a free port, and a tap before it that keeps what is sent.
    struct TappedFront
    {
        peer::TempDir dir;
        peer::Proc front;
        WireTap wire;
    };
    void startTappedFront(TappedFront& t, const char* mode)
    {
        const int port = peer::free_port();
        startFront(t.front, t.dir, port, mode);
        if (!HasFatalFailure()) {
            ASSERT_TRUE(t.wire.start(port));
        }
    }

    // A 100 KB firmware image in a temporary file, gone at the end of the test.
    const std::string& image()
    {
        if (image_path_.empty()) {
            image_ = "FIRMWARE-IMAGE-";
            while (image_.size() < 100000)
                image_ += "0123456789abcdef";
            char path[] = "/tmp/marlune-fw-XXXXXX";
            int fd = mkstemp(path);
            if (fd >= 0 && write(fd, image_.data(), image_.size()) == (ssize_t)image_.size())
                image_path_ = path;
            if (fd >= 0)
                close(fd);
        }
        return image_;
    }
    int upload_image(int port, ONVIF_DEVICE* d)
    {
        image();
        HTTPREQ req;
        http_cln_req_init(&req);
        req.port = (uint16_t)port;
        snprintf(req.host, sizeof(req.host), "127.0.0.1");
        snprintf(req.url, sizeof(req.url), "/onvif/firmware");
        snprintf(req.auth_info.auth_name, sizeof(req.auth_info.auth_name), "admin");
        snprintf(req.auth_info.auth_pwd, sizeof(req.auth_info.auth_pwd), "secret");
        return http_onvif_file_upload(&req, kRoundsCallMs, image_path_.c_str(), d);
    }
    static int create_user(ONVIF_DEVICE* d)
    {
        tds_CreateUsers_REQ req;
        memset(&req, 0, sizeof(req));
        snprintf(req.User.Username, sizeof(req.User.Username), "operator2");
        req.User.PasswordFlag = 1;
        snprintf(req.User.Password, sizeof(req.User.Password), "%s", kNewPassword);
        req.User.UserLevel = ONVIF_UserLevel_Operator;
        return onvif_tds_CreateUsers(d, &req, NULL);
    }
    static constexpr const char* kNewPassword = "n3w-Us3r-pa55";

    size_t requests() { return count_of(tap.sent(), " HTTP/1.1\r\nHost: "); }
    size_t refusals() { return count_of(tap.answered(), "HTTP/1.1 401 "); }

    // The remembered nonce of the server at port (the tap's by default) as lighttpd would have
    // given it long ago ("<hex time>:<hash>").
    void age_remembered_nonce(int port = 0)
    {
        if (!port)
            port = tap.port();
        HTTP_AUTH_INFO info;
        ASSERT_EQ(1, http_auth_cache_peek(0, "127.0.0.1", (uint16_t)port, "admin", &info));
        std::string nonce = info.auth_nonce;
        size_t colon = nonce.find(':');
        ASSERT_NE(std::string::npos, colon) << nonce;
        unsigned long t = strtoul(nonce.substr(0, colon).c_str(), nullptr, 16);
        char old[16];
        snprintf(old, sizeof(old), "%08lx", t - 86400);
        nonce = old + nonce.substr(colon);
        snprintf(info.auth_nonce, sizeof(info.auth_nonce), "%s", nonce.c_str());
        http_auth_cache_put(0, "127.0.0.1", (uint16_t)port, "admin", &info);
    }

    LighttpdDevice cam;
    WireTap tap;
    DevPtr dev;
    std::string image_;
    std::string image_path_;
};

TEST_F(OnvifDigestRounds, ASessionIsRefusedOnceAndAStaleNonceCostsOneRound)
{
    int (*const calls[])(ONVIF_DEVICE*) = {onvif_api_GetDeviceInformation, onvif_api_GetCapabilities,
                                           onvif_api_GetServices, onvif_api_GetProfiles,
                                           onvif_api_GetVideoSources};
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(1, calls[i % 5](dev.get())) << i << ": " << onvif_GetErrString(dev.get());
    EXPECT_EQ(1u, refusals()) << "only the first call learns the challenge";
    EXPECT_EQ(21u, requests());

    age_remembered_nonce();
    tap.clear();
    ASSERT_EQ(1, onvif_api_GetDeviceInformation(dev.get())) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1u, refusals());
    EXPECT_NE(std::string::npos, tap.answered().find("stale=true")) << "the device called the nonce stale";
    EXPECT_EQ(2u, requests());

    tap.clear();
    ASSERT_EQ(1, onvif_api_GetDeviceInformation(dev.get()));
    EXPECT_EQ(0u, refusals()) << "the new nonce is answered at once";
    EXPECT_EQ(1u, requests());
}

// Device jobs, the status thread and the event threads call one device at once, each on its
// own copy of the record: each takes its own nonce count and none is refused.
TEST_F(OnvifDigestRounds, CallsOnSeveralThreadsShareTheChallenge)
{
    ASSERT_EQ(1, onvif_api_GetDeviceInformation(dev.get()));
    tap.clear();
    constexpr int kThreads = 4;
    constexpr int kCalls = 5;
    std::atomic<int> failed{0};
    std::mutex why_mu;
    std::string why;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            DevPtr own = make_device(tap.port());
            onvif_SetAuthMethod(own.get(), 0);
            onvif_SetTimeout(own.get(), kRoundsCallMs);
            own->sync_time = 1;
            for (int i = 0; i < kCalls; i++)
                if (!onvif_api_GetDeviceInformation(own.get())) {
                    failed++;
                    std::lock_guard<std::mutex> l(why_mu);
                    why = onvif_GetErrString(own.get());
                }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failed.load()) << why;
    EXPECT_EQ(0u, refusals());
    EXPECT_EQ((size_t)(kThreads * kCalls), requests());
    std::set<std::string> counts;
    const std::string wire = tap.sent();
    for (size_t at = wire.find(", nc="); at != std::string::npos; at = wire.find(", nc=", at + 1))
        counts.insert(wire.substr(at + 5, 8));
    EXPECT_EQ((size_t)(kThreads * kCalls), counts.size()) << "every request its own nonce count";
}

// A new user's password, and a firmware image, cross the wire once: never in a copy the
// server refuses unread.
TEST_F(OnvifDigestRounds, ASecretOrLargeBodyIsSentOnce)
{
    struct Row {
        const char* name;
        bool known;             // a call before has learnt the challenge
        bool stale;             // and the device no longer takes its nonce
        bool upload;            // the image, else CreateUsers
        size_t requests;
        size_t refusals;
    };
    const Row rows[] = {
        {"new user, challenge not known: a stand-in without it first", false, false, false, 2, 1},
        {"new user, challenge known: the stand-in shows the nonce taken", true, false, false, 2, 0},
        {"new user, remembered nonce stale: the stand-in is refused", true, true, false, 2, 1},
        {"upload, challenge not known: a body-less probe first", false, false, true, 2, 1},
        {"upload, challenge known: answered at once", true, false, true, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        http_auth_cache_clear();
        if (r.known) {
            ASSERT_EQ(1, onvif_api_GetDeviceInformation(dev.get()));
        }
        if (r.stale)
            age_remembered_nonce();
        tap.clear();
        if (r.upload) {
            EXPECT_EQ(1, upload_image(tap.port(), dev.get()));
            EXPECT_EQ(1u, count_of(tap.sent(), "FIRMWARE-IMAGE-"));
        } else {
            EXPECT_EQ(1, create_user(dev.get())) << onvif_GetErrString(dev.get());
            EXPECT_EQ(1u, count_of(tap.sent(), kNewPassword));
            EXPECT_NE(std::string::npos, head_before(tap.sent(), kNewPassword).find("\r\nAuthorization: Digest "));
        }
        EXPECT_EQ(r.requests, requests());
        EXPECT_EQ(r.refusals, refusals());
    }
}

// Servers that read a request before they authenticate it answer a POST without a body
// with a fault, or not at all, or hang up; lighttpd behind such a front still asks for
// Digest. A new user's password goes once, with Digest, and a probe left unanswered costs
// its own short wait, not the call's time-out.
TEST_F(OnvifDigestRounds, NoSecretBeforeTheChallengeWhateverAnEmptyPostDraws)
{
    for (const char* mode : {"400", "silent", "close"}) {
        SCOPED_TRACE(mode);
        TappedFront tapped;
        startTappedFront(tapped, mode);
        if (HasFatalFailure())
            return;
        WireTap& wire = tapped.wire;
        DevPtr d = rounds_device(wire.port());

        for (bool known : {false, true}) {
            SCOPED_TRACE(known ? "challenge known" : "challenge not known");
            http_auth_cache_clear();
            if (known) {
                ASSERT_EQ(1, onvif_api_GetDeviceInformation(d.get())) << onvif_GetErrString(d.get());
            }
            wire.clear();
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(1, create_user(d.get())) << onvif_GetErrString(d.get());
            const auto took = std::chrono::steady_clock::now() - t0;
            EXPECT_EQ(1u, count_of(wire.sent(), kNewPassword));
            EXPECT_NE(std::string::npos,
                      head_before(wire.sent(), kNewPassword).find("\r\nAuthorization: Digest "));
            // A wait for a silent server's answer would take the call's whole time-out.
            EXPECT_LT(took, std::chrono::milliseconds(kRoundsCallMs / 2));
        }

        // The image is no secret: once the probe has told nothing, it goes as it would.
        http_auth_cache_clear();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(1, upload_image(wire.port(), d.get()));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kRoundsCallMs / 2));
        ASSERT_FALSE(cam.uploads().empty());
        EXPECT_EQ(image(), cam.uploads().back());
    }
}

// The heads of the requests whose bodies hold what, in wire order.
std::vector<std::string> heads_with(const std::string& wire, const std::string& what)
{
    std::vector<std::string> heads;
    for (size_t at = wire.find(what); at != std::string::npos; at = wire.find(what, at + what.size())) {
        const size_t start = wire.rfind("POST ", at);
        const size_t end = wire.find("\r\n\r\n", start == std::string::npos ? 0 : start);
        heads.push_back(start == std::string::npos || end == std::string::npos || end > at
                            ? std::string()
                            : wire.substr(start, end - start + 2));
    }
    return heads;
}

// A device that answers the stand-in itself, without asking for a login (it does not implement
// GetUsers, or its GetUsers needs none), in front of lighttpd asking for Digest. The secret then
// goes the way the stand-in went: without a login, or with a remembered nonce that may have gone
// stale. A 401 to it gives the challenge the secret answers once more; a second 401 is final. The
// secret crosses at most twice, the last time with Digest, and once where the nonce holds.
TEST_F(OnvifDigestRounds, AStandInAnsweredWithoutAChallengeStillLetsTheSecretLogIn)
{
    enum Known { kNone, kFresh, kStale };
    struct Row
    {
        const char* name;
        Known known;            // what is remembered of the server's challenge
        const char* pass;       // the device record's password
        int ok;
        size_t crossings;       // requests that carried the new user's password
        const char* text;
    };
    const Row rows[] = {
        {"nothing remembered: bare, then with Digest", kNone, "secret", 1, 2, "OK"},
        {"a fresh nonce remembered: taken at once", kFresh, "secret", 1, 1, "OK"},
        {"a stale nonce remembered: refused, then the new one", kStale, "secret", 1, 2, "OK"},
        {"a wrong password: refused twice", kNone, "wrong", 0, 2, "Authentication failed"},
    };
    for (const char* mode : {"getusers-fault", "getusers-open"}) {
        SCOPED_TRACE(mode);
        TappedFront tapped;
        startTappedFront(tapped, mode);
        if (HasFatalFailure())
            return;
        WireTap& wire = tapped.wire;
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            http_auth_cache_clear();
            DevPtr d = rounds_device(wire.port());
            if (r.known != kNone) {
                ASSERT_EQ(1, onvif_api_GetDeviceInformation(d.get())) << onvif_GetErrString(d.get());
            }
            if (r.known == kStale)
                age_remembered_nonce(wire.port());
            onvif_SetAuthInfo(d.get(), "admin", r.pass);
            wire.clear();
            EXPECT_EQ(r.ok, create_user(d.get()));
            EXPECT_STREQ(r.text, onvif_GetErrString(d.get()));
            const std::vector<std::string> heads = heads_with(wire.sent(), kNewPassword);
            EXPECT_EQ(r.crossings, heads.size());
            if (!heads.empty()) {
                EXPECT_NE(std::string::npos, heads.back().find("\r\nAuthorization: Digest ")) << heads.back();
            }
        }
    }
}

// ---- refreshes keep the old data on failure ----

class OnvifRefresh : public CannedDeviceTest {};

TEST_F(OnvifRefresh, ListsAreReplacedOnlyOnSuccess)
{
    expect_replaced_only_on_success(
        {
            {"GetProfiles", onvif_api_GetProfiles, [](ONVIF_DEVICE* d) { return (void*)d->profiles; }},
            {"GetVideoSources", onvif_api_GetVideoSources,
             [](ONVIF_DEVICE* d) { return (void*)d->video_src; }},
            {"GetVideoSourceConfigurations", onvif_api_GetVideoSourceConfigurations,
             [](ONVIF_DEVICE* d) { return (void*)d->v_src_cfg; }},
            {"GetVideoEncoderConfigurations", onvif_api_GetVideoEncoderConfigurations,
             [](ONVIF_DEVICE* d) { return (void*)d->v_enc_cfg; }},
        },
        {CannedFault::SoapFault, CannedFault::Garbage, CannedFault::Close}, 1000);
    if (HasFatalFailure())
        return;
    // Lists the device has no answer for: refused, and the empty list stays empty.
    EXPECT_EQ(0, onvif_api_GetAudioSources(dev.get()));
    EXPECT_EQ(ONVIF_ERR_FAULT, dev->err.code);
    EXPECT_EQ(nullptr, dev->audio_src);
}

TEST_F(OnvifRefresh, BlocksAreReplacedOnlyOnSuccess)
{
    ASSERT_EQ(1, onvif_api_GetSystemDateAndTime(dev.get()));
    ASSERT_EQ(1, onvif_api_GetCapabilities(dev.get()));
    ASSERT_EQ(1, onvif_api_GetDeviceInformation(dev.get()));
    ONVIF_CAPABILITIES caps = dev->caps;
    tds_GetDeviceInformation_RES info = dev->devinfo;
    ONVIF_DateTime clock = dev->dev_time;
    int64_t sync = dev->sync_time;

    for (CannedFault f : {CannedFault::SoapFault, CannedFault::OtherAnswer, CannedFault::Html}) {
        cam.fail(f);
        EXPECT_EQ(0, onvif_api_GetCapabilities(dev.get()));
        EXPECT_EQ(0, onvif_api_GetServices(dev.get()));
        EXPECT_EQ(0, onvif_api_GetDeviceInformation(dev.get()));
        EXPECT_EQ(0, onvif_api_GetSystemDateAndTime(dev.get()));
        cam.fail(CannedFault::None);
        EXPECT_EQ(0, memcmp(&caps, &dev->caps, sizeof(caps)));
        EXPECT_EQ(0, memcmp(&info, &dev->devinfo, sizeof(info)));
        EXPECT_EQ(0, memcmp(&clock, &dev->dev_time, sizeof(clock)));
        EXPECT_EQ(sync, dev->sync_time);
        EXPECT_EQ((uint32_t)ONVIF_TIME_SYNC_UTC, dev->time_sync);
    }
}

TEST_F(OnvifRefresh, TheClockModeFollowsWhatTheDeviceSaid)
{
    const std::string time_utc = "<tt:UTCDateTime><tt:Time><tt:Hour>23</tt:Hour><tt:Minute>59</tt:Minute>"
                                 "<tt:Second>30</tt:Second></tt:Time><tt:Date><tt:Year>2025</tt:Year>"
                                 "<tt:Month>12</tt:Month><tt:Day>31</tt:Day></tt:Date></tt:UTCDateTime>";
    const std::string time_local = "<tt:LocalDateTime><tt:Time><tt:Hour>8</tt:Hour><tt:Minute>1</tt:Minute>"
                                   "<tt:Second>2</tt:Second></tt:Time><tt:Date><tt:Year>2024</tt:Year>"
                                   "<tt:Month>2</tt:Month><tt:Day>29</tt:Day></tt:Date></tt:LocalDateTime>";
    struct Row {
        const char* name;
        std::string inner;
        uint32_t mode;
        int hour;
    } rows[] = {
        {"UTC and local", time_utc + time_local, ONVIF_TIME_SYNC_UTC, 23},
        {"local only", time_local, ONVIF_TIME_SYNC_LOCAL, 8},
        {"neither", "", ONVIF_TIME_SYNC_NONE, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer("GetSystemDateAndTime", 200,
                       envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                                "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false"
                                "</tt:DaylightSavings>" +
                                r.inner + "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"));
        dev->dev_time.Hour = -1;
        EXPECT_EQ(1, onvif_api_GetSystemDateAndTime(dev.get()));
        EXPECT_EQ(r.mode, dev->time_sync);
        EXPECT_EQ(r.hour, dev->dev_time.Hour);
    }
}

TEST_F(OnvifRefresh, StreamUrisSkipProfilesWhoseCallFailed)
{
    ASSERT_EQ(1, onvif_api_GetProfiles(dev.get()));
    cam.set_answer("GetStreamUri", 500, canned_read_file(canned_default_answers() + "/device.UnknownActionFault.xml"));
    EXPECT_EQ(1, onvif_api_GetStreamUris(dev.get(), 2));
    for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
        EXPECT_STREQ("", p->stream_uri);
    EXPECT_EQ(2u, cam.requests().size() - 1);

    onvif_free_device_Profiles(dev.get());
    cam.clear_requests();
    EXPECT_EQ(1, onvif_api_GetStreamUris(dev.get(), 2));
    EXPECT_TRUE(cam.requests().empty());
}

// A stream address whose host is no host (markup, a line break) is not taken: the profile has
// no address, as for a refused call, and the walk goes on to the next profile.
TEST_F(OnvifRefresh, StreamUrisWhoseHostIsNoHostAreNotTaken)
{
    ASSERT_EQ(1, onvif_api_GetProfiles(dev.get()));
    const struct Row {
        const char* uri;        // as the answer carries it
        const char* taken;
    } rows[] = {
        {"rtsp://&lt;h1&gt;RE-ENTER PASSWORD&lt;/h1&gt;/live", ""},
        {"rtsp://cam\n.lan/live", ""},
        {"rtsp://127.0.0.1:554/live?a=&lt;b&gt;", "rtsp://127.0.0.1:554/live?a=<b>"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uri);
        onvif_device_lock(dev.get());
        for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
            p->stream_uri[0] = '\0';
        onvif_device_unlock(dev.get());
        cam.set_answer("GetStreamUri", 200,
                       envelope(std::string("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>") + r.uri +
                                "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>"));
        cam.clear_requests();
        EXPECT_EQ(1, onvif_api_GetStreamUris(dev.get(), 2));
        EXPECT_EQ(2u, requests_of("GetStreamUri").size());
        for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
            EXPECT_STREQ(r.taken, p->stream_uri);
    }
}

// A profile whose GetStreamUri goes unanswered is skipped, each asked within its own time-out,
// and the walk goes on to the others; two in a row unanswered say the service or the camera
// hangs, and the walk stops there instead of waiting out a time-out for each profile left. A
// login refused stops it at once. The list is then not whole: 0, with the unanswered call's
// outcome in the record.
TEST_F(OnvifRefresh, StreamUrisGoPastAProfileThatHangsButNotAServiceThatDoes)
{
    const struct Row {
        const char* name;
        std::vector<std::string> held;  // tokens whose call the camera holds
        CannedFault fault;              // of every call
        std::vector<int> got;           // whether each profile got an address
        size_t asked;                   // profiles asked
        int ret;
        int code;                       // the record's error code afterwards
    } rows[] = {
        {"every profile answers", {}, CannedFault::None, {1, 1, 1}, 3, 1, ONVIF_ERR_OK},
        {"the first profile's call held", {"P_a"}, CannedFault::None, {0, 1, 1}, 3, 0, ONVIF_ERR_RECV_TIMEOUT},
        {"the first and the last held", {"P_a", "P_c"}, CannedFault::None, {0, 1, 0}, 3, 0, ONVIF_ERR_RECV_TIMEOUT},
        {"the first two held: the service hangs", {"P_a", "P_b"}, CannedFault::None, {0, 0, 0},
         ONVIF_STREAM_URI_HUNG_MAX, 0, ONVIF_ERR_RECV_TIMEOUT},
        {"the camera silent", {}, CannedFault::Silence, {0, 0, 0}, ONVIF_STREAM_URI_HUNG_MAX, 0, ONVIF_ERR_RECV_TIMEOUT},
        {"the login refused", {}, CannedFault::Always401, {0, 0, 0}, 1, 0, ONVIF_ERR_AUTH},
    };
    onvif_SetTimeout(dev.get(), 500);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        onvif_free_device_Profiles(dev.get());
        for (const char* token : {"P_a", "P_b", "P_c"}) {
            ONVIF_Profile* p = onvif_add_Profile(&dev->profiles);
            ASSERT_NE(nullptr, p);
            strcpy(p->token, token);
        }
        for (const std::string& t : r.held)
            cam.hold("GetStreamUri", ">" + t + "<");
        cam.fail(r.fault);
        cam.clear_requests();
        EXPECT_EQ(r.ret, onvif_api_GetStreamUris(dev.get(), 2));
        EXPECT_EQ(r.code, dev->err.code) << onvif_GetErrString(dev.get());
        std::vector<int> got;
        for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
            got.push_back(p->stream_uri[0] != '\0');
        EXPECT_EQ(r.got, got);
        cam.fail(CannedFault::None);
        cam.release();
        ASSERT_TRUE(cam.settle());
        std::set<std::string> asked;
        for (const CannedRequest& q : requests_of("GetStreamUri"))
            for (const char* token : {"P_a", "P_b", "P_c"})
                if (q.body.find(std::string(">") + token + "<") != std::string::npos)
                    asked.insert(token);
        EXPECT_EQ(r.asked, asked.size());
    }
}

TEST_F(OnvifRefresh, ListReadersUnderTheDeviceLockNeverSeeAFreedList)
{
    ASSERT_EQ(1, onvif_api_GetProfiles(dev.get()));
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::thread reader([&] {
        while (!stop) {
            onvif_device_lock(dev.get());
            size_t n = 0;
            for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
                n += strlen(p->token);
            onvif_device_unlock(dev.get());
            if (n)
                walks++;
        }
    });
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(1, onvif_api_GetProfiles(dev.get()));
    stop = true;
    reader.join();
    EXPECT_GT(walks.load(), 0);
    EXPECT_EQ(2, count_profiles(dev.get()));
}

// ---- transfers ----

std::string snapshot_answer(const std::string& uri)
{
    return envelope("<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>" + uri +
                    "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                    "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
                    "</trt:MediaUri></trt:GetSnapshotUriResponse>");
}

TEST_F(OnvifRefresh, CredentialsGoOnlyToTheDeviceItself)
{
    CannedDevice other;
    ASSERT_TRUE(other.start());
    std::string jpeg("\xff\xd8 image \xff\xd9", 11);
    cam.set_file("snap.jpg", jpeg);
    other.set_file("snap.jpg", jpeg);
    std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.port()) + "/snap.jpg";
    struct Row {
        const char* name;
        std::string uri;
        CannedDevice* server;
        int ok;
        const char* want_uri;
    } rows[] = {
        {"the device's own address, &amp; undone", "http://@SELF@/cgi/snap.jpg?a=1&amp;amp;b=2", &cam, 1,
         "/cgi/snap.jpg?a=1&b=2"},
        {"another port on the same host", elsewhere, &other, 0, "/snap.jpg"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer("GetSnapshotUri", 200, snapshot_answer(r.uri));
        r.server->fail(CannedFault::Digest401);
        cam.clear_requests();
        other.clear_requests();
        char* buf = nullptr;
        int len = 0;
        EXPECT_EQ(r.ok, onvif_api_GetSnapshot(dev.get(), "Profile_1", &buf, &len));
        std::vector<CannedRequest> gets;
        for (const auto& q : r.server->requests())
            if (q.method == "GET")
                gets.push_back(q);
        if (r.ok) {
            EXPECT_EQ(jpeg, std::string(buf, (size_t)len));
            onvif_free_buf(buf);
            // The address call before it learnt the device's challenge: answered at once.
            ASSERT_EQ(1u, gets.size());
            EXPECT_EQ(r.want_uri, gets[0].uri);
            EXPECT_NE(std::string::npos, gets[0].authorization.find("username=\"admin\""));
        } else {
            ASSERT_EQ(1u, gets.size());
            EXPECT_EQ("", gets[0].authorization);
            EXPECT_EQ(nullptr, buf);
        }
        r.server->fail(CannedFault::None);
    }
}

// A snapshot that cannot be had says why, as lighttpd refuses it: the picture is not there, or
// only Basic is offered for it over a plain connection (SOAP itself goes by WS-Security).
TEST_F(OnvifApiTest, ASnapshotFailureSaysWhatFailed)
{
    const std::string jpeg("\xff\xd8 image \xff\xd9", 11);
    struct Row {
        const char* name;
        bool file;              // the device has the picture
        bool basic;             // the picture asks for Basic, else for Digest
        uint32_t plain_basic;   // the operator allows Basic without TLS for the device
        int ok;
        const char* text;
    } rows[] = {
        {"not there", false, false, 0, 0, "Not found (HTTP 404)"},
        {"only Basic over plain HTTP", true, true, 0, 0, "asks for Basic authentication over an unencrypted connection"},
        {"Basic the operator allowed", true, true, 1, 1, "OK"},
        {"Digest", true, false, 0, 1, "OK"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LighttpdDevice cam;
        LighttpdDevice::Options opt;
        opt.wsse = true;
        opt.basic = r.basic;
        opt.auth_gets_only = true;
        ASSERT_TRUE(cam.start(opt)) << cam.error();
        if (r.file) {
            ASSERT_TRUE(cam.add_file("snapshot", jpeg));
        }
        DevPtr dev = make_device(cam.port());
        onvif_SetAuthMethod(dev.get(), 1);
        dev->plain_basic = r.plain_basic;
        dev->sync_time = 1;
        char* buf = nullptr;
        int len = 0;
        EXPECT_EQ(r.ok, onvif_api_GetSnapshot(dev.get(), "Profile_1", &buf, &len));
        EXPECT_STREQ(r.text, onvif_GetErrString(dev.get()));
        if (r.ok) {
            EXPECT_EQ(jpeg, std::string(buf, (size_t)len));
        }
        onvif_free_buf(buf);
        // The address came over SOAP: the refusal is the picture's alone.
        const std::vector<CannedRequest> seen = cam.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ("GetSnapshotUri", seen[0].op);
    }
}

TEST_F(OnvifRefresh, UnusableSnapshotAddressesFetchNothing)
{
    std::string too_long = "http://@SELF@/" + std::string(400, 'a');
    struct Row {
        const char* name;
        std::string uri;
    } rows[] = {
        {"longer than the field", too_long},
        {"no address at all", "snap"},
        {"path too long for the request", "http://@SELF@/" + std::string(200, 'p')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer("GetSnapshotUri", 200, snapshot_answer(r.uri));
        cam.clear_requests();
        char* buf = nullptr;
        int len = 0;
        EXPECT_EQ(0, onvif_api_GetSnapshot(dev.get(), "Profile_1", &buf, &len));
        for (const auto& q : cam.requests())
            EXPECT_EQ("POST", q.method);
    }
    char* buf = nullptr;
    int len = 0;
    cam.clear_requests();
    EXPECT_EQ(0, onvif_api_GetSnapshot(dev.get(), nullptr, &buf, &len));
    EXPECT_TRUE(cam.requests().empty());
}

TEST_F(OnvifRefresh, BackupIsWrittenOnlyWhenTheDeviceNamesOne)
{
    std::string backup(5000, '\0');
    for (size_t i = 0; i < backup.size(); i++)
        backup[i] = (char)(i * 13);
    cam.set_file("backup.bin", backup, "application/octet-stream");
    struct Row {
        const char* name;
        std::string uris;
        int ok;
    } rows[] = {
        {"backup address", "<tds:SystemBackupUri>http://@SELF@/files/backup.bin</tds:SystemBackupUri>", 1},
        {"no backup address", "<tds:SupportInfoUri>http://@SELF@/files/info.txt</tds:SupportInfoUri>", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = temp_path();
        cam.set_answer("GetSystemUris", 200,
                       envelope("<tds:GetSystemUrisResponse>" + r.uris + "</tds:GetSystemUrisResponse>"));
        EXPECT_EQ(r.ok, onvif_api_SystemBackup(dev.get(), path.c_str()));
        if (r.ok) {
            EXPECT_EQ(backup, canned_read_file(path));
        }
        else
            EXPECT_NE(0, access(path.c_str(), F_OK));
        unlink(path.c_str());
    }
}

TEST_F(OnvifRefresh, FirmwareAndRestoreGoToTheAddressTheDeviceGave)
{
    std::string path = temp_path();
    std::string image(9000, 'F');
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    struct Row {
        const char* op;
        int (*fn)(ONVIF_DEVICE*, const char*);
    } rows[] = {{"StartFirmwareUpgrade", onvif_api_FirmwareUpgrade}, {"StartSystemRestore", onvif_api_SystemRestore}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.op);
        cam.set_answer(r.op, 200,
                       envelope(std::string("<tds:") + r.op + "Response><tds:UploadUri>http://@SELF@/upload/" +
                                r.op + "</tds:UploadUri><tds:ExpectedDownTime>PT60S</tds:ExpectedDownTime></tds:" +
                                r.op + "Response>"));
        cam.clear_requests();
        cam.fail(CannedFault::Digest401);
        EXPECT_EQ(1, r.fn(dev.get(), path.c_str())) << onvif_GetErrString(dev.get());
        cam.fail(CannedFault::None);
        auto reqs = cam.requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(std::string("/upload/") + r.op, reqs.back().uri);
        EXPECT_EQ(image, reqs.back().body);
        EXPECT_NE(std::string::npos, reqs.back().authorization.find("Digest "));
    }
    unlink(path.c_str());
}

// Unsubscribe goes to the subscription's own address and says whether the device ended it;
// the client stops renewing either way.
TEST_F(OnvifRefresh, UnsubscribeGoesToTheSubscriptionAndReportsARefusal)
{
    struct Row
    {
        CannedFault fault;
        int ok;
    } rows[] = {{CannedFault::None, 1}, {CannedFault::SoapFault, 0}};
    for (const Row& r : rows) {
        dev->subscribed = 1;
        snprintf(dev->subscription_addr, sizeof(dev->subscription_addr), "http://127.0.0.1:%d/onvif/Subscription?Idx=3",
                 cam.port());
        cam.clear_requests();
        cam.fail(r.fault);
        EXPECT_EQ(r.ok, onvif_api_Unsubscribe(dev.get()));
        EXPECT_EQ(0u, dev->subscribed);
        auto reqs = cam.requests();
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ("Unsubscribe", reqs[0].op);
        EXPECT_EQ("/onvif/Subscription?Idx=3", reqs[0].uri);
        cam.fail(CannedFault::None);
    }
}

TEST_F(OnvifApiTest, TheLocalAddressOnTheDeviceSubnetIsFound)
{
    char ip[64] = "unchanged";
    EXPECT_EQ(1, onvif_get_local_ip_for_device("127.0.0.1", ip, sizeof(ip)));
    EXPECT_STREQ("127.0.0.1", ip);
    snprintf(ip, sizeof(ip), "unchanged");
    EXPECT_EQ(0, onvif_get_local_ip_for_device("camera.invalid", ip, sizeof(ip)));
    EXPECT_STREQ("unchanged", ip);
}

TEST_F(OnvifApiTest, SettersKeepWhatFits)
{
    DevPtr dev = make_device(80);
    std::string long_user(40, 'u');
    onvif_SetAuthInfo(dev.get(), long_user.c_str(), "pw");
    EXPECT_EQ(std::string(31, 'u'), dev->username);
    EXPECT_STREQ("pw", dev->password);
    EXPECT_STREQ("/onvif/device_service", onvif_SetDevAddr(dev.get(), "fe80::1", 8443, 1));
    EXPECT_EQ(ONVIF_XADDR_HTTPS, dev->probe.xaddr.flags);
    EXPECT_EQ(8443u, dev->probe.xaddr.port);
    EXPECT_STREQ("fe80::1", dev->probe.xaddr.host);
    for (int m : {1, 0, 2}) {
        onvif_SetAuthMethod(dev.get(), m);
        EXPECT_EQ(m == 1 ? 1u : 0u, dev->ws_security);
    }
}

} // namespace
