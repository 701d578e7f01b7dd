// The RTSP session against servers that misbehave: slow or lying answers, refusals, credentials
// that do not work, tracks we cannot decode. Scripted servers on 127.0.0.1 inside the test
// network namespace.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>

#include "log_capture.h"
#include "refusing_port.h"
#include "rtsp_auth.h"
#include "rtsp_codec.h"
#include "rtsp_session_util.h"
#include "tls_pin.h"

namespace {

using Ms = std::chrono::milliseconds;

int elapsed_ms(SteadyClock::time_point since)
{
    return (int)std::chrono::duration_cast<Ms>(SteadyClock::now() - since).count();
}

// Every request the script reads after its last answer, until the client hangs up.
std::vector<std::string> rest_of(FakeConn& c)
{
    std::vector<std::string> out;
    for (std::string r = c.read_request(8000); !r.empty(); r = c.read_request(8000))
        out.push_back(FakeConn::method(r));
    return out;
}

/* ---- deadlines ---- */

struct DeadlineRow {
    const char* name;
    uint32_t req_ms;
    uint32_t start_ms;
    // What the server does; the client must give up within the deadline that applies.
    std::function<void(FakeConn&)> script;
    int give_up_ms;             // the deadline that applies
    bool udp = false;           // RTP asked for over UDP
    FakeTls tls = FakeTls::None; // rtsps, and how the server's handshake goes
};

void trickle(FakeConn& c, const std::string& text)
{
    // One byte a second, until the client hangs up.
    for (char ch : text) {
        if (!c.send_text(std::string(1, ch)))
            return;
        std::this_thread::sleep_for(Ms(1000));
    }
}

// The Transport line of a request, as a server echoes it.
std::string transport_of(const std::string& req)
{
    size_t at = req.find("Transport: ");
    if (at == std::string::npos)
        return "";
    at += 11;
    return req.substr(at, req.find("\r\n", at) - at);
}

// Under every wrong deadline a row can meet; a loaded machine's lateness stays far under it.
const int kOtherDeadlineFarMs = 5000;

class RtspFakeDeadline : public ::testing::TestWithParam<DeadlineRow> {};

TEST_P(RtspFakeDeadline, SlowServerEndsWithTimeout)
{
    const DeadlineRow& row = GetParam();
    FakeRtspServer srv(row.script, row.tls);
    // The server's certificate is new to this process: no earlier test's pin may refuse it.
    tls_pin_clear();
    TestSession s;
    s.ctx->req_timeout_ms = row.req_ms;
    s.ctx->start_timeout_ms = row.start_ms;
    rtsp_set_rtp_over_udp(s.ctx, row.udp);
    // Before PLAY is answered no media is owed: a silence there is the deadline's alone,
    // however soon "no data" would come.
    s.ctx->nodata_passes = 1;
    auto t0 = SteadyClock::now();
    const std::string url = rtsp_url(srv.port(), "cam");
    ASSERT_EQ(1, rtsp_start_url(s.ctx, (row.tls == FakeTls::None ? url : "rtsps" + url.substr(4)).c_str(), "", ""));
    // The wrong deadline ends a session far later or never: the 20 s start time where a
    // request's 2 s applies (a clock each byte restarts does that too), and no time-out at all
    // where the answers come within their own deadline but the start does not.
    ASSERT_TRUE(s.wait_event(RTSP_EVE_TIMEOUT, row.give_up_ms + kOtherDeadlineFarMs));
    int took = elapsed_ms(t0);
    RecordProperty("took_ms", took);
    ASSERT_TRUE(s.wait_ended(3000));
    // No STOPPED after it: the time-out is the session's last word.
    EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_TIMEOUT}), s.events_copy());
    // Not before the deadline, however fast the machine.
    EXPECT_GE(took, row.give_up_ms - 100);
    s.close();
}

INSTANTIATE_TEST_SUITE_P(
    Deadline, RtspFakeDeadline,
    ::testing::Values(
        DeadlineRow{"AnswerAtOneBytePerSecond", 2000, 20000,
                    [](FakeConn& c) {
                        std::string r = c.read_request();
                        trickle(c, "RTSP/1.0 200 OK\r\nCSeq: " + FakeConn::cseq(r) +
                                       "\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY\r\n\r\n");
                    },
                    2000},
        DeadlineRow{"NoAnswerToDescribe", 2000, 20000,
                    [](FakeConn& c) {
                        std::string r = c.read_request();
                        c.reply(r, "200 OK");
                        rest_of(c);
                    },
                    2000},
        // It accepts and never says a word.
        DeadlineRow{"SilentServer", 2000, 20000, [](FakeConn& c) { rest_of(c); }, 2000},
        DeadlineRow{"SilentServerOverUdp", 2000, 20000, [](FakeConn& c) { rest_of(c); }, 2000, true},
        // The UDP receive thread runs from the last SETUP on; the PLAY answer never comes.
        DeadlineRow{"NoAnswerToPlayOverUdp", 2000, 20000,
                    [](FakeConn& c) {
                        for (std::string r = c.read_request(); !r.empty(); r = c.read_request()) {
                            std::string m = FakeConn::method(r);
                            if (m == "OPTIONS")
                                c.reply(r, "200 OK");
                            else if (m == "DESCRIBE")
                                c.reply(r, "200 OK", "", fake_h264_sdp());
                            else if (m == "SETUP")
                                c.reply(r, "200 OK", "Session: u1\r\nTransport: " + transport_of(r) +
                                                         ";server_port=50000-50001\r\n");
                        }
                    },
                    2000, true},
        // Each answer comes within its own deadline, the whole start does not.
        DeadlineRow{"EveryAnswerLateWholeStartTooLong", 3000, 4000,
                    [](FakeConn& c) {
                        for (int i = 0; i < 4; i++) {
                            std::string r = c.read_request(8000);
                            if (r.empty())
                                return;
                            std::this_thread::sleep_for(Ms(1600));
                            if (FakeConn::method(r) == "OPTIONS")
                                c.reply(r, "200 OK");
                            else if (FakeConn::method(r) == "DESCRIBE")
                                c.reply(r, "200 OK", "", fake_h264_sdp());
                            else if (FakeConn::method(r) == "SETUP")
                                c.reply(r, "200 OK", "Session: d1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
                            else
                                c.reply(r, "200 OK", "Session: d1\r\n");
                        }
                    },
                    4000},
        // Over TLS, an answer whose one record comes a byte every 100 ms (13 s in all): its
        // request's time-out ends it, not the record's last byte.
        DeadlineRow{"TlsAnswerRecordTrickled", 1000, 20000,
                    [](FakeConn& c) {
                        std::string r = c.read_request();
                        c.send_trickled(FakeConn::reply_text(
                            r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER\r\n"));
                    },
                    1000, false, FakeTls::Quick},
        // OPTIONS is answered at once; DESCRIBE's answer trickles past the start time, though
        // within its request's own.
        DeadlineRow{"TlsDescribeTrickledPastTheStartTime", 20000, 2000,
                    [](FakeConn& c) {
                        std::string r = c.read_request();
                        c.reply(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY\r\n");
                        r = c.read_request();
                        c.send_trickled(FakeConn::reply_text(r, "200 OK", "", fake_h264_sdp()));
                    },
                    2000, false, FakeTls::Quick},
        // The handshake itself trickles: the start time ends it.
        DeadlineRow{"TlsHandshakeTrickled", 1000, 2000, [](FakeConn& c) { rest_of(c); }, 2000, false,
                    FakeTls::TrickledHandshake}),
    [](const auto& i) { return std::string(i.param.name); });

/* ---- bytes that are no media ---- */

// An RTCP sender report of the stream's source: NTP and RTP time, no packets counted.
std::vector<uint8_t> rtcp_sender_report(uint32_t ssrc, uint32_t rtp_ts)
{
    std::vector<uint8_t> p = {0x80, 200, 0x00, 0x06};
    auto be32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            p.push_back((uint8_t)(v >> (24 - 8 * i)));
    };
    be32(ssrc);
    be32(0xE8000000u);
    be32(0);
    be32(rtp_ts);
    be32(0);
    be32(0);
    return p;
}

// Sends unit every 250 ms until the client goes.
void keep_sending(FakeConn& c, const std::string& unit)
{
    while (c.send_text(unit)) {
        pollfd p = {c.fd, POLLIN, 0};
        char b[4096];
        if (poll(&p, 1, 250) > 0 && recv(c.fd, b, sizeof(b), 0) <= 0)
            return;
    }
}

struct NoMediaRow {
    const char* name;
    // What comes after the PLAY answer.
    std::function<void(FakeConn&)> after_play;
};

class RtspFakeNoMedia : public ::testing::TestWithParam<NoMediaRow> {};

// A camera whose encoder stalled while its session lives on: only media packets handed to a
// depacketizer count, so each of these gives "no data" as plain silence does, at the same time.
TEST_P(RtspFakeNoMedia, GivesNoDataWithinTheBoundOfSilence)
{
    const NoMediaRow& row = GetParam();
    const int bound_ms = 2000;
    FakeRtspServer srv([&](FakeConn& c) {
        if (!c.handshake(fake_h264_sdp()))
            return;
        row.after_play(c);
    });
    TestSession s;
    s.ctx->nodata_passes = bound_ms / RTSP_NODATA_PASS_MS;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, 10000)) << ::testing::PrintToString(s.events_copy());
    auto t0 = SteadyClock::now();
    ASSERT_TRUE(s.wait_event(RTSP_EVE_NODATA, bound_ms + 5000)) << ::testing::PrintToString(s.events_copy());
    int took = elapsed_ms(t0);
    s.close();
    srv.join();
    EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_CONNSUCC, RTSP_EVE_NODATA}), s.events_copy());
    EXPECT_EQ(0u, s.frame_count());
    // Checked at least once a second.
    EXPECT_GE(took, bound_ms - 200);
    EXPECT_LE(took, bound_ms + 1500);
}

INSTANTIATE_TEST_SUITE_P(
    NoMedia, RtspFakeNoMedia,
    ::testing::Values(
        NoMediaRow{"Silence", [](FakeConn& c) { rest_of(c); }},
        NoMediaRow{"SenderReportsOnly",
                   [](FakeConn& c) { keep_sending(c, interleaved(1, rtcp_sender_report(0x1234, 9000))); }},
        NoMediaRow{"JunkOnly", [](FakeConn& c) { keep_sending(c, std::string("\x17\x03\x03junk\r\n\x00\xff", 12)); }},
        // Framed on the video channel, but no RTP: version 0, or too short for a header.
        NoMediaRow{"NoRtpOnTheMediaChannel",
                   [](FakeConn& c) {
                       std::vector<uint8_t> v0(40, 0x11);
                       v0[0] = 0x00;
                       keep_sending(c, interleaved(0, v0) + interleaved(0, std::vector<uint8_t>(6, 0x80)));
                   }},
        // One whole packet would be media; it never completes within the bound.
        NoMediaRow{"OnePacketAtOneBytePerSecond",
                   [](FakeConn& c) { trickle(c, interleaved(0, rtp_h264_packet(1, 3000, 0x1234, 1400))); }}),
    [](const auto& i) { return std::string(i.param.name); });

// A paused stream owes nothing: its silence is no "no data", and the resume asks the server
// to go on where it paused (no Range), after which the silence is watched again.
TEST(RtspFakeSession, PauseOwesNoMediaAndResumeGoesOnWhereItPaused)
{
    const int bound_ms = 2000;
    std::string resume;
    FakeRtspServer srv([&](FakeConn& c) {
        if (!c.handshake(fake_h264_sdp()))
            return;
        c.send_text(interleaved(0, rtp_h264_packet(1, 3000, 0x1234)));
        std::string r = c.read_request(10000);
        if (FakeConn::method(r) != "PAUSE" || !c.reply(r, "200 OK", "Session: fake1\r\n"))
            return;
        resume = c.read_request(3 * bound_ms + 5000);
        c.reply(resume, "200 OK", "Session: fake1\r\nRange: npt=0.040-\r\n");
        c.send_text(interleaved(0, rtp_h264_packet(2, 6000, 0x1234)));
        rest_of(c);
    });
    TestSession s;
    s.ctx->nodata_passes = bound_ms / RTSP_NODATA_PASS_MS;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_frames(1, 10000));
    ASSERT_EQ(1, rtsp_pause(s.ctx));
    // Longer paused than "no data" takes.
    EXPECT_FALSE(s.wait_event(RTSP_EVE_NODATA, 2 * bound_ms + 1500));
    ASSERT_EQ(1, rtsp_resume(s.ctx, 40));
    ASSERT_TRUE(s.wait_frames(2, 10000));
    // Nothing more comes: watched again.
    EXPECT_TRUE(s.wait_event(RTSP_EVE_NODATA, bound_ms + 5000));
    s.close();
    srv.join();
    EXPECT_EQ("PLAY", FakeConn::method(resume));
    EXPECT_EQ(std::string::npos, resume.find("Range:")) << resume;
    EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_CONNSUCC, RTSP_EVE_NODATA}), s.events_copy());
}

/* ---- refusals ---- */

struct RefusalRow {
    const char* name;
    const char* method;         // the request the server refuses
    const char* status;         // its status line after "RTSP/1.0 "
    const char* headers;
    uint32_t code;
    const char* text;           // what the player gets to show
};

class RtspFakeRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RtspFakeRefusal, EndsWithStatusAndText)
{
    const RefusalRow& row = GetParam();
    std::vector<std::string> after;
    FakeRtspServer srv([&](FakeConn& c) {
        for (;;) {
            std::string r = c.read_request();
            std::string m = FakeConn::method(r);
            if (r.empty())
                return;
            if (m == row.method) {
                c.reply(r, row.status, row.headers);
                after = rest_of(c);
                return;
            }
            if (m == "OPTIONS")
                c.reply(r, "200 OK");
            else if (m == "DESCRIBE")
                c.reply(r, "200 OK", "", fake_h264_sdp());
            else if (m == "SETUP")
                c.reply(r, "200 OK", "Session: r1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        }
    });
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_STATUSERR, 10000)) << ::testing::PrintToString(s.events_copy());
    ASSERT_TRUE(s.wait_ended(5000));
    EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_STATUSERR}), s.events_copy());
    EXPECT_EQ(row.code, s.ctx->status_code);
    EXPECT_STREQ(row.text, s.ctx->status_text);
    s.close();
    srv.join();
    // Nothing is asked after the refusal, and a redirection is not followed.
    EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, RtspFakeRefusal,
    ::testing::Values(
        RefusalRow{"OptionsForbidden", "OPTIONS", "403 Forbidden", "", 403, "403 Forbidden"},
        RefusalRow{"DescribeNotFound", "DESCRIBE", "404 Not Found", "", 404, "404 Not Found"},
        RefusalRow{"DescribeRedirected", "DESCRIBE", "302 Moved Temporarily",
                   "Location: rtsp://127.0.0.2:554/elsewhere\r\n", 302, "302 Moved Temporarily"},
        RefusalRow{"PlaySessionNotFound", "PLAY", "454 Session Not Found", "", 454,
                   "454 Session Not Found"},
        RefusalRow{"ControlBytesInTheReason", "DESCRIBE", "503 Busy\x01\x7f now", "", 503,
                   "503 Busy?? now"}),
    [](const auto& i) { return std::string(i.param.name); });

/* ---- answers that do not match their request ---- */

struct CseqRow {
    const char* name;
    const char* cseq_line;      // the lying answer's CSeq line, "" for none
};

class RtspFakeCseq : public ::testing::TestWithParam<CseqRow> {};

// A refusal under a wrong CSeq comes first; taken as the answer it would end the session.
TEST_P(RtspFakeCseq, OnlyTheMatchingAnswerCounts)
{
    const CseqRow& row = GetParam();
    FakeRtspServer srv([&](FakeConn& c) {
        std::string r = c.read_request();
        c.send_text(std::string("RTSP/1.0 404 Not Found\r\n") + row.cseq_line + "\r\n");
        c.reply(r, "200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY\r\n");
        r = c.read_request();
        if (FakeConn::method(r) != "DESCRIBE" || !c.reply(r, "200 OK", "", fake_h264_sdp()))
            return;
        r = c.read_request();
        if (!c.reply(r, "200 OK", "Session: c1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
            return;
        r = c.read_request();
        c.reply(r, "200 OK", "Session: c1\r\n");
        rest_of(c);
    });
    LogCapture cap(LOG_LV_WARN);
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    EXPECT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, 10000)) << ::testing::PrintToString(s.events_copy());
    EXPECT_FALSE(s.has_event(RTSP_EVE_STATUSERR));
    EXPECT_NE(std::string::npos, cap.text().find("dropped"));
    s.close();
}

INSTANTIATE_TEST_SUITE_P(Cseq, RtspFakeCseq,
                         ::testing::Values(CseqRow{"AnotherRequests", "CSeq: 7\r\n"},
                                           CseqRow{"Negative", "CSeq: -1\r\n"},
                                           CseqRow{"Overflowing", "CSeq: 99999999999999999999\r\n"},
                                           CseqRow{"WrapsToTheRightOne", "CSeq: 4294967297\r\n"},
                                           CseqRow{"TrailingGarbage", "CSeq: 1abc\r\n"},
                                           CseqRow{"Hexadecimal", "CSeq: 0x1\r\n"},
                                           CseqRow{"Empty", "CSeq: \r\n"},
                                           CseqRow{"Missing", ""}),
                         [](const auto& i) { return std::string(i.param.name); });

/* ---- authentication ---- */

std::string md5_hex(const std::string& s)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; i++) {
        out.push_back(hex[d[i] >> 4]);
        out.push_back(hex[d[i] & 15]);
    }
    return out;
}

std::string auth_param(const std::string& req, const std::string& name)
{
    size_t a = req.find("Authorization: ");
    if (a == std::string::npos)
        return "";
    std::string line = req.substr(a, req.find("\r\n", a) - a);
    size_t p = line.find(" " + name + "=\"");
    if (p == std::string::npos)
        return "";
    p += name.size() + 3;
    return line.substr(p, line.find('"', p) - p);
}

std::string request_uri(const std::string& req)
{
    size_t a = req.find(' ') + 1;
    return req.substr(a, req.find(' ', a) - a);
}

// A strict camera: Digest over each request's own URI, checked on every request.
TEST(RtspFakeAuth, DigestSignsEachRequestsOwnUri)
{
    const std::string realm = "cam";
    const std::string nonce = "n0nce42";
    std::vector<std::string> bad;
    std::map<std::string, std::string> uri_of;
    FakeRtspServer srv([&](FakeConn& c) {
        const std::string challenge = "WWW-Authenticate: Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\"\r\n";
        bool challenged = false;
        for (std::string r = c.read_request(); !r.empty(); r = c.read_request()) {
            std::string m = FakeConn::method(r);
            if (!challenged) {
                challenged = true;
                c.reply(r, "401 Unauthorized", challenge);
                continue;
            }
            std::string uri = auth_param(r, "uri");
            std::string want = md5_hex(md5_hex("op:" + realm + ":pa55") + ":" + nonce + ":" +
                                       md5_hex(m + ":" + request_uri(r)));
            uri_of[m] = uri;
            if (uri != request_uri(r) || auth_param(r, "response") != want) {
                bad.push_back(m + " signed " + uri + " for " + request_uri(r));
                c.reply(r, "401 Unauthorized", challenge);
                continue;
            }
            if (m == "OPTIONS")
                c.reply(r, "200 OK");
            else if (m == "DESCRIBE")
                c.reply(r, "200 OK", "Content-Base: rtsp://127.0.0.1/cam/\r\n", fake_h264_sdp());
            else if (m == "SETUP")
                c.reply(r, "200 OK", "Session: a1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
            else
                c.reply(r, "200 OK", "Session: a1\r\n");
        }
    });
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "op", "pa55"));
    EXPECT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, 10000)) << ::testing::PrintToString(s.events_copy());
    s.close();
    srv.join();
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
    EXPECT_EQ("rtsp://127.0.0.1/cam/track1", uri_of["SETUP"]);
    EXPECT_EQ("rtsp://127.0.0.1/cam/", uri_of["PLAY"]);
}

struct LoginRow {
    const char* name;
    const char* user;
    const char* pass;
    const char* challenge;                  // WWW-Authenticate value of every 401
    std::vector<std::string> want_seen;     // requests, "+auth" when they carry Authorization
    uint32_t status;                        // what the player gets to show
    const char* text;
};

class RtspFakeLogin : public ::testing::TestWithParam<LoginRow> {};

// A refused password is tried once per play; without a user name no login can succeed, so
// none is sent at all: the camera counts no failed login.
TEST_P(RtspFakeLogin, OneTryOrNoneThenAuthFailed)
{
    const LoginRow& row = GetParam();
    std::vector<std::string> seen;
    FakeRtspServer srv([&](FakeConn& c) {
        for (std::string r = c.read_request(); !r.empty(); r = c.read_request()) {
            seen.push_back(FakeConn::method(r) + (r.find("Authorization:") != std::string::npos ? "+auth" : ""));
            c.reply(r, "401 Unauthorized", std::string("WWW-Authenticate: ") + row.challenge + "\r\n");
        }
    });
    LogCapture cap(LOG_LV_DEBUG);
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), row.user, row.pass));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_AUTHFAILED, 10000));
    ASSERT_TRUE(s.wait_ended(5000));
    EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_AUTHFAILED}), s.events_copy());
    EXPECT_EQ(row.status, s.ctx->status_code);
    EXPECT_STREQ(row.text, s.ctx->status_text);
    s.close();
    srv.join();
    EXPECT_EQ(row.want_seen, seen);
    EXPECT_EQ(std::string::npos, cap.text().find("username=\"\"")) << cap.text();
}

INSTANTIATE_TEST_SUITE_P(
    Login, RtspFakeLogin,
    ::testing::Values(
        LoginRow{"RefusedPassword", "op", "wrong", "Digest realm=\"cam\", nonce=\"n1\"", {"OPTIONS", "OPTIONS+auth"}, 0, ""},
        LoginRow{"UserWithoutPassword", "op", "", "Digest realm=\"cam\", nonce=\"n1\"", {"OPTIONS", "OPTIONS+auth"}, 0, ""},
        LoginRow{"NoCredentials", "", "", "Digest realm=\"cam\", nonce=\"n1\"", {"OPTIONS"}, 401,
                 RTSP_AUTH_REQUIRED_TEXT},
        LoginRow{"PasswordWithoutUser", "", "secret", "Digest realm=\"cam\", nonce=\"n1\"", {"OPTIONS"}, 401,
                 RTSP_AUTH_REQUIRED_TEXT},
        LoginRow{"NoCredentialsBasicOnly", "", "", "Basic realm=\"cam\"", {"OPTIONS"}, 401, RTSP_AUTH_REQUIRED_TEXT}),
    [](const auto& i) { return std::string(i.param.name); });

// An '@' and a '/' of the password inside the URL: the host is what follows the last '@',
// the login uses the whole user information, and no log line shows a piece of it.
TEST(RtspFakeAuth, PasswordWithAtAndSlashReachesOnlyTheLogin)
{
    const std::string user = "us er@x";
    const std::string pass = "p@ss:w/rd% x";
    const std::string nonce = "n0nce7";
    std::string bad;
    FakeRtspServer srv([&](FakeConn& c) {
        const std::string challenge = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"" + nonce + "\"\r\n";
        for (std::string r = c.read_request(); !r.empty(); r = c.read_request()) {
            std::string m = FakeConn::method(r);
            std::string want = md5_hex(md5_hex(user + ":cam:" + pass) + ":" + nonce + ":" +
                                       md5_hex(m + ":" + request_uri(r)));
            if (auth_param(r, "response") != want) {
                if (r.find("Authorization:") != std::string::npos)
                    bad += m + " as " + auth_param(r, "username") + "; ";
                c.reply(r, "401 Unauthorized", challenge);
            } else if (m == "OPTIONS") {
                c.reply(r, "200 OK");
            } else if (m == "DESCRIBE") {
                c.reply(r, "200 OK", "", fake_h264_sdp());
            } else if (m == "SETUP") {
                c.reply(r, "200 OK", "Session: w1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
            } else {
                c.reply(r, "200 OK", "Session: w1\r\n");
            }
        }
    });
    // Nothing answers there: the connect fails and says so.
    RefusingPort refusing;
    const int dead_port = refusing.port();
    ASSERT_NE(0, dead_port);
    LogCapture cap(LOG_LV_DEBUG);
    for (int port : {dead_port, srv.port()}) {
        SCOPED_TRACE(port);
        const std::string url = "rtsp://" + user + ":" + pass + "@127.0.0.1:" + std::to_string(port) + "/v";
        TestSession s;
        ASSERT_EQ(1, rtsp_start_url(s.ctx, url.c_str(), "", ""));
        const int want = port == dead_port ? RTSP_EVE_CONNFAIL : RTSP_EVE_CONNSUCC;
        EXPECT_TRUE(s.wait_event(want, 10000)) << ::testing::PrintToString(s.events_copy());
        EXPECT_STREQ("127.0.0.1", s.ctx->host);
        s.close();
    }
    srv.join();
    EXPECT_EQ("", bad);
    const std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("rtsp://***@127.0.0.1:" + std::to_string(dead_port) + "/v connect fail"))
        << log;
    for (const char* piece : {"p@ss", "ss:w", "w/rd", "rd% x", "er@x"})
        EXPECT_EQ(std::string::npos, log.find(piece)) << piece << " in\n" << log;
}

/* ---- which video track ---- */

struct TrackRow {
    const char* name;
    const char* sdp_media;
    const char* setup_uri_end;  // "" when nothing may be set up
    uint32_t codec;
};

class RtspFakeTrack : public ::testing::TestWithParam<TrackRow> {};

TEST_P(RtspFakeTrack, FirstDecodableVideoIsSetUp)
{
    const TrackRow& row = GetParam();
    std::vector<std::string> setups;
    FakeRtspServer srv([&](FakeConn& c) {
        std::string sdp = std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=t\r\nt=0 0\r\n") + row.sdp_media;
        for (std::string r = c.read_request(); !r.empty(); r = c.read_request()) {
            std::string m = FakeConn::method(r);
            if (m == "OPTIONS")
                c.reply(r, "200 OK");
            else if (m == "DESCRIBE")
                c.reply(r, "200 OK", "", sdp);
            else if (m == "SETUP") {
                setups.push_back(request_uri(r));
                c.reply(r, "200 OK", "Session: t1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
            } else
                c.reply(r, "200 OK", "Session: t1\r\n");
        }
    });
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    bool plays = row.setup_uri_end[0] != '\0';
    int want = plays ? RTSP_EVE_CONNSUCC : RTSP_EVE_NOCODEC;
    ASSERT_TRUE(s.wait_event(want, 10000)) << ::testing::PrintToString(s.events_copy());
    if (plays) {
        EXPECT_EQ(row.codec, s.ctx->media_info.v_codec);
    } else {
        ASSERT_TRUE(s.wait_ended(5000));
        EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_NOCODEC}), s.events_copy());
    }
    s.close();
    srv.join();
    if (plays) {
        ASSERT_EQ(1u, setups.size());
        EXPECT_EQ(row.setup_uri_end, setups[0].substr(setups[0].rfind('/') + 1));
    } else {
        EXPECT_TRUE(setups.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Track, RtspFakeTrack,
    ::testing::Values(
        TrackRow{"UnknownFirstThenH264", "m=video 0 RTP/AVP 97\r\na=rtpmap:97 VP8/90000\r\na=control:t1\r\n"
                 "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:t2\r\n", "t2", VIDEO_CODEC_H264},
        TrackRow{"H265First", "m=video 0 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\na=control:t1\r\n"
                 "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:t2\r\n", "t1", VIDEO_CODEC_H265},
        TrackRow{"StaticJpegAfterUnknown", "m=video 0 RTP/AVP 97\r\na=rtpmap:97 AV1/90000\r\na=control:t1\r\n"
                 "m=video 0 RTP/AVP 26\r\na=control:t2\r\n", "t2", VIDEO_CODEC_JPEG},
        TrackRow{"OnlyUnknown", "m=video 0 RTP/AVP 97\r\na=rtpmap:97 VP8/90000\r\na=control:t1\r\n"
                 "m=video 0 RTP/AVP 98\r\na=rtpmap:98 VP9/90000\r\na=control:t2\r\n", "", VIDEO_CODEC_NONE}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
