#include "rtsp_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

#include "rtsp_test_util.h"

namespace {

class RtspAuth : public ::testing::Test {
protected:
    void SetUp() override { rtsp_test_pools(); }
};

struct Events {
    std::vector<int> codes;
};

void on_notify(int event, void* user) { static_cast<Events*>(user)->codes.push_back(event); }

// A session in the given state whose requests go into a socket pair.
struct Session {
    std::unique_ptr<rtsp_client_ctx> ctx = rtsp_test_ctx("rtsp://127.0.0.1:554/live");
    int peer = -1;
    Events events;

    explicit Session(uint32_t state, uint32_t cseq)
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ctx->fd = sv[0];
        peer = sv[1];
        ctx->state = state;
        ctx->cseq = cseq;
        ctx->notify_cb = on_notify;
        ctx->user = &events;
        snprintf(ctx->auth_info.auth_name, sizeof(ctx->auth_info.auth_name), "admin");
        snprintf(ctx->auth_info.auth_pwd, sizeof(ctx->auth_info.auth_pwd), "pass word");
    }
    ~Session()
    {
        close(ctx->fd);
        close(peer);
    }
    // The request the session sent, or "" when nothing came.
    std::string sent()
    {
        char buf[RTSP_TX_BUF_SIZE];
        ssize_t n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
    int answer_401(const std::string& challenges)
    {
        RtspMsgPtr m(rtsp_test_parse("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n" + challenges + "\r\n"));
        EXPECT_TRUE(m);
        return m ? rtsp_unauth_res(ctx.get(), m.get()) : -1;
    }
};

std::string hex_digest(const EVP_MD* md, const std::string& s)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, md, nullptr);
    std::string out;
    char h[3];
    for (unsigned i = 0; i < n; i++) {
        snprintf(h, sizeof(h), "%02x", d[i]);
        out += h;
    }
    return out;
}

// name=value pairs of an Authorization Digest line (quotes dropped).
std::map<std::string, std::string> digest_params(const std::string& req)
{
    std::map<std::string, std::string> p;
    size_t a = req.find("Authorization: Digest ");
    if (a == std::string::npos)
        return p;
    std::string v = req.substr(a + 22, req.find("\r\n", a) - a - 22);
    size_t i = 0;
    while (i < v.size()) {
        size_t eq = v.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string name = v.substr(i, eq - i);
        std::string val;
        size_t next;
        if (v[eq + 1] == '"') {
            size_t q = v.find('"', eq + 2);
            val = v.substr(eq + 2, q - eq - 2);
            next = q + 1;
        } else {
            next = v.find(',', eq);
            val = v.substr(eq + 1, (next == std::string::npos ? v.size() : next) - eq - 1);
        }
        p[name] = val;
        if (next == std::string::npos || next >= v.size())
            break;
        i = next;
        while (i < v.size() && (v[i] == ',' || v[i] == ' '))
            i++;
    }
    return p;
}

// The response a server computes for the sent line (RFC 2617 3.2.2.1, RFC 7616 3.4.1).
std::string expected_response(const std::map<std::string, std::string>& p, const std::string& method,
                               const std::string& pass)
{
    const EVP_MD* md = EVP_md5();
    auto alg = p.count("algorithm") ? p.at("algorithm") : "";
    if (alg.rfind("SHA-256", 0) == 0)
        md = EVP_sha256();
    std::string ha1 = hex_digest(md, p.at("username") + ":" + p.at("realm") + ":" + pass);
    std::string ha2 = hex_digest(md, method + ":" + p.at("uri"));
    if (p.count("qop"))
        return hex_digest(md, ha1 + ":" + p.at("nonce") + ":" + p.at("nc") + ":" + p.at("cnonce") + ":" +
                                  p.at("qop") + ":" + ha2);
    return hex_digest(md, ha1 + ":" + p.at("nonce") + ":" + ha2);
}

TEST_F(RtspAuth, NoCredentialsBeforeA401)
{
    auto ctx = rtsp_test_ctx();
    snprintf(ctx->auth_info.auth_name, sizeof(ctx->auth_info.auth_name), "admin");
    snprintf(ctx->auth_info.auth_pwd, sizeof(ctx->auth_info.auth_pwd), "secret");
    RtspMsgPtr m(rcua_build_describe(ctx.get()));
    ASSERT_TRUE(m);
    EXPECT_EQ(rtsp_find_headline(m.get(), "Authorization"), nullptr);
}

TEST_F(RtspAuth, ChallengeChoice)
{
    struct Row {
        const char* what;
        std::string challenges;
        int resent;
        const char* scheme;     // of the resent request
        const char* algorithm;  // as sent, "" for none
        uint32_t flags = 0;
    } rows[] = {
        {"Digest SHA-256 before Basic",
         "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", algorithm=SHA-256, qop=\"auth\"\r\n"
         "WWW-Authenticate: Basic realm=\"cam\"\r\n",
         1, "Digest", "SHA-256"},
        {"Basic before Digest MD5: Digest wins",
         "WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n2\"\r\n", 1,
         "Digest", ""},
        {"first Digest without realm skipped",
         "WWW-Authenticate: Digest nonce=\"x\"\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n3\", "
         "algorithm=MD5\r\n",
         1, "Digest", "MD5"},
        {"Basic only, allowed for the device", "WWW-Authenticate: Basic realm=\"cam\"\r\n", 1, "Basic", "",
         RTSP_FLAG_PLAIN_BASIC},
        {"Basic only over a plain connection is refused", "WWW-Authenticate: Basic realm=\"cam\"\r\n", 0, "", ""},
        {"only SHA-512-256: no Basic downgrade",
         "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-512-256\r\n", 0, "", ""},
        {"unusable Digest and Basic: still no Basic",
         "WWW-Authenticate: Digest realm=\"cam\"\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n", 0, "", ""},
        {"no challenge at all", "", 0, "", ""},
    };
    for (const auto& r : rows) {
        Session s(RTSP_STATE_DESCRIBE, 2);
        s.ctx->flags |= r.flags;
        EXPECT_EQ(s.answer_401(r.challenges), r.resent) << r.what;
        std::string req = s.sent();
        if (!r.resent) {
            EXPECT_EQ(req, "") << r.what;
            // Basic refused for want of TLS says so; the tile shows the text.
            bool basic_only = r.challenges.find("Digest") == std::string::npos && !r.challenges.empty();
            EXPECT_EQ(s.events.codes, std::vector<int>{basic_only ? RTSP_EVE_STATUSERR : RTSP_EVE_AUTHFAILED})
                << r.what;
            if (basic_only) {
                EXPECT_EQ(s.ctx->status_code, 401u);
                EXPECT_STREQ(s.ctx->status_text, "asks for Basic authentication over an unencrypted connection");
            }
            continue;
        }
        EXPECT_TRUE(s.events.codes.empty()) << r.what;
        EXPECT_EQ(req.rfind("DESCRIBE rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 3\r\n", 0), 0u) << r.what;
        EXPECT_NE(req.find(std::string("Authorization: ") + r.scheme + " "), std::string::npos) << r.what;
        if (std::string(r.scheme) == "Basic") {
            EXPECT_NE(req.find("Authorization: Basic YWRtaW46cGFzcyB3b3Jk\r\n"), std::string::npos) << r.what;
            continue;
        }
        auto p = digest_params(req);
        EXPECT_EQ(p["username"], "admin") << r.what;
        EXPECT_EQ(p["uri"], "rtsp://127.0.0.1:554/live") << r.what;
        EXPECT_EQ(p.count("algorithm") ? p["algorithm"] : "", r.algorithm) << r.what;
        EXPECT_EQ(p["response"], expected_response(p, "DESCRIBE", "pass word")) << r.what;
    }
}

TEST_F(RtspAuth, DigestLineFieldsAndOrder)
{
    Session s(RTSP_STATE_OPTIONS, 1);
    ASSERT_EQ(s.answer_401("WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\", opaque=\"op\", qop=\"auth,auth-int\"\r\n"),
              1);
    std::string req = s.sent();
    auto p = digest_params(req);
    size_t a = req.find("Authorization: ");
    std::string line = req.substr(a, req.find("\r\n", a) - a);
    std::string want = "Authorization: Digest username=\"admin\", realm=\"r\", nonce=\"abc\", "
                       "uri=\"rtsp://127.0.0.1:554/live\", response=\"" + p["response"] +
                       "\", opaque=\"op\", qop=\"auth\", cnonce=\"" + p["cnonce"] + "\", nc=00000001";
    EXPECT_EQ(line, want);
    EXPECT_EQ(p["response"], expected_response(p, "OPTIONS", "pass word"));
    EXPECT_EQ(p["cnonce"].size(), 16u);
}

TEST_F(RtspAuth, NonceCountAdvancesWithEveryRequest)
{
    Session s(RTSP_STATE_DESCRIBE, 2);
    ASSERT_EQ(s.answer_401("WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"\r\n"), 1);
    EXPECT_EQ(digest_params(s.sent())["nc"], "00000001");
    const char* methods[] = {"SETUP", "PLAY", "GET_PARAMETER"};
    std::string seen;
    for (int i = 0; i < 3; i++) {
        s.ctx->cseq++;
        snprintf(s.ctx->channels[0].ctl, RTSP_CTL_URL_LEN, "trackID=0");
        RtspMsgPtr m(i == 0 ? rcua_build_setup(s.ctx.get(), 0)
                            : (i == 1 ? rcua_build_play(s.ctx.get()) : rcua_build_get_parameter(s.ctx.get())));
        ASSERT_TRUE(m);
        ASSERT_TRUE(rcua_send_rtsp_msg(s.ctx.get(), m.get()));
        auto p = digest_params(s.sent());
        char nc[16];
        snprintf(nc, sizeof(nc), "%08X", i + 2);
        EXPECT_EQ(p["nc"], nc) << methods[i];
        // The uri is each request's own URI: SETUP signs its track's URL.
        EXPECT_EQ(p["uri"], i == 0 ? "rtsp://127.0.0.1:554/live/trackID=0" : "rtsp://127.0.0.1:554/live")
            << methods[i];
        EXPECT_EQ(p["response"], expected_response(p, methods[i], "pass word")) << methods[i];
    }
}

TEST_F(RtspAuth, SecondRefusalInARowGivesCode6)
{
    Session s(RTSP_STATE_DESCRIBE, 2);
    std::string ch = "WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\"\r\n";
    // The password is tried once: a camera counting failures towards a lockout sees one.
    ASSERT_EQ(s.answer_401(ch), 1);
    std::string req = s.sent();
    EXPECT_NE(req.find("CSeq: 3\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("Authorization: Digest "), std::string::npos) << req;
    EXPECT_TRUE(s.events.codes.empty());
    EXPECT_EQ(s.answer_401(ch), 0);
    EXPECT_EQ(s.sent(), "");
    EXPECT_EQ(s.events.codes, std::vector<int>{RTSP_EVE_AUTHFAILED});
}

TEST_F(RtspAuth, StateDecidesWhatIsResent)
{
    struct Row {
        const char* what;
        uint32_t state;
        uint32_t flags;
        const char* method;     // "" when nothing may be sent
    } rows[] = {
        {"OPTIONS", RTSP_STATE_OPTIONS, 0, "OPTIONS "},
        {"SETUP of the backchannel", RTSP_STATE_SETUP + 3, 0, "SETUP rtsp://127.0.0.1:554/live/bc "},
        {"PLAY", RTSP_STATE_PLAY, 0, "PLAY "},
        {"keep-alive with GET_PARAMETER", RTSP_STATE_PLAYING, RTSP_FLAG_GET_PARAMETER, "GET_PARAMETER "},
        {"keep-alive with OPTIONS", RTSP_STATE_PLAYING, 0, "OPTIONS "},
        {"idle sends nothing", RTSP_STATE_IDLE, 0, ""},
    };
    for (const auto& r : rows) {
        Session s(r.state, 5);
        s.ctx->flags |= r.flags | RTSP_FLAG_PLAIN_BASIC;
        snprintf(s.ctx->channels[3].ctl, RTSP_CTL_URL_LEN, "bc");
        int ok = s.answer_401("WWW-Authenticate: Basic realm=\"x\"\r\n");
        EXPECT_EQ(ok, r.method[0] ? 1 : 0) << r.what;
        EXPECT_EQ(s.sent().rfind(r.method, 0), 0u) << r.what;
    }
}

// The session's request sequence cut down to what authentication needs.
struct LiveResult {
    std::vector<uint32_t> statuses;
    std::vector<int> events;
};

LiveResult run_live(int port, const char* user, const char* pass, int plain_basic = 0)
{
    LiveResult res;
    auto ctx = rtsp_test_ctx(("rtsp://127.0.0.1:" + std::to_string(port) + "/cam").c_str());
    rtsp_set_plain_basic(ctx.get(), plain_basic);
    Events ev;
    ctx->notify_cb = on_notify;
    ctx->user = &ev;
    snprintf(ctx->auth_info.auth_name, sizeof(ctx->auth_info.auth_name), "%s", user);
    snprintf(ctx->auth_info.auth_pwd, sizeof(ctx->auth_info.auth_pwd), "%s", pass);
    ctx->fd = loopback_connect(port);
    if (ctx->fd < 0)
        return res;
    ctx->cseq = 1;
    ctx->state = RTSP_STATE_DESCRIBE;
    RtspMsgPtr req(rcua_build_describe(ctx.get()));
    if (req && rcua_send_rtsp_msg(ctx.get(), req.get())) {
        for (int i = 0; i < 6; i++) {
            RtspMsgPtr ans(rtsp_test_recv(ctx.get()));
            if (!ans)
                break;
            res.statuses.push_back(ans->msg_sub_type);
            if (ans->msg_sub_type != 401 || !rtsp_unauth_res(ctx.get(), ans.get()))
                break;
        }
    }
    close(ctx->fd);
    res.events = ev.codes;
    return res;
}

TEST_F(RtspAuth, LiveAgainstGStreamer)
{
    struct Row {
        const char* what;
        const char* method;
        const char* pass;
        std::vector<uint32_t> statuses;
        std::vector<int> events;
        int plain_basic = 0;
    } rows[] = {
        {"Digest, right password", "digest", "s3cret", {401, 200}, {}},
        {"Basic only, refused without the device's leave", "basic", "s3cret", {401}, {RTSP_EVE_STATUSERR}},
        {"Basic, right password, allowed for the device", "basic", "s3cret", {401, 200}, {}, 1},
        {"Digest, wrong password", "digest", "wrong", {401, 401}, {RTSP_EVE_AUTHFAILED}},
    };
    for (const auto& r : rows) {
        GstRtspServer srv({"--stream", "cam=pcmu", "--user", "admin", "--password", "s3cret", "--auth", r.method});
        ASSERT_GT(srv.port(), 0) << "GStreamer RTSP server did not start";
        LiveResult res = run_live(srv.port(), "admin", r.pass, r.plain_basic);
        EXPECT_EQ(res.statuses, r.statuses) << r.what;
        EXPECT_EQ(res.events, r.events) << r.what;
    }
}

}  // namespace
