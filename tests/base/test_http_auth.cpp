#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "http_auth.h"
#include "http_cln.h"
#include "http_parse.h"
#include "sys_buf.h"

namespace {

class HttpAuth : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, sys_buf_init(400));
        ASSERT_EQ(1, http_msg_buf_init(HTTP_MSG_POOL_NUM));
    }
};

// A 401 answer with the given header lines, parsed as the client receives it.
struct Answer {
    HTTPMSG* msg = nullptr;
    explicit Answer(const std::string& lines)
    {
        std::string text = "HTTP/1.1 401 Unauthorized\r\n" + lines + "\r\n";
        msg = http_get_msg_buf((int)text.size() + 1);
        if (!msg)
            return;
        memcpy(msg->msg_buf, text.c_str(), text.size() + 1);
        if (http_msg_parse_part1(msg->msg_buf, (int)text.size(), msg) < 0) {
            http_free_msg(msg);
            msg = nullptr;
        }
    }
    ~Answer() { http_free_msg(msg); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
};

std::string hex_of(const EVP_MD* md, const std::string& s)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, md, nullptr);
    std::string out;
    char b[3];
    for (unsigned int i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", d[i]);
        out += b;
    }
    return out;
}

// RFC 7616 section 3.4.1, written out independently with OpenSSL's digests.
std::string oracle(const HTTP_AUTH_INFO& i, const char* method)
{
    std::string alg = i.auth_algorithm;
    bool sha = strncasecmp(alg.c_str(), "SHA-256", 7) == 0;
    const EVP_MD* md = sha ? EVP_sha256() : EVP_md5();
    std::string ha1 = hex_of(md, std::string(i.auth_name) + ":" + i.auth_realm + ":" + i.auth_pwd);
    if (strcasecmp(alg.c_str(), sha ? "SHA-256-sess" : "MD5-sess") == 0)
        ha1 = hex_of(md, ha1 + ":" + i.auth_nonce + ":" + i.auth_cnonce);
    std::string ha2 = hex_of(md, std::string(method) + ":" + i.auth_uri);
    if (i.auth_qop[0])
        return hex_of(md, ha1 + ":" + i.auth_nonce + ":" + i.auth_ncstr + ":" + i.auth_cnonce + ":" +
                              i.auth_qop + ":" + ha2);
    return hex_of(md, ha1 + ":" + i.auth_nonce + ":" + ha2);
}

void set(char* dst, size_t size, const char* s)
{
    snprintf(dst, size, "%s", s);
}
#define SET(field, s) set(field, sizeof(field), s)

// The inputs of the examples of RFC 7616 section 3.9.1.
HTTP_AUTH_INFO rfc7616(const char* alg)
{
    HTTP_AUTH_INFO i = {};
    SET(i.auth_name, "Mufasa");
    SET(i.auth_pwd, "Circle of Life");
    SET(i.auth_realm, "http-auth@example.org");
    SET(i.auth_nonce, "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v");
    SET(i.auth_cnonce, "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    SET(i.auth_ncstr, "00000001");
    SET(i.auth_qop, "auth");
    SET(i.auth_uri, "/dir/index.html");
    SET(i.auth_algorithm, alg);
    return i;
}

}  // namespace

TEST_F(HttpAuth, DigestVectors)
{
    struct Row {
        const char* what;
        HTTP_AUTH_INFO info;
        const char* want;       // nullptr: only the independent computation
    } rows[] = {
        {"RFC 7616 MD5", rfc7616("MD5"), "8ca523f5e9506fed4657c9700eebdbec"},
        {"RFC 7616 SHA-256", rfc7616("SHA-256"),
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        {"RFC 7616 inputs, MD5-sess", rfc7616("MD5-sess"), nullptr},
        {"RFC 7616 inputs, SHA-256-sess", rfc7616("SHA-256-sess"), nullptr},
        {"RFC 7616 inputs, sess in lower case", rfc7616("sha-256-SESS"), nullptr},
        {"RFC 7616 inputs, no algorithm is MD5", rfc7616(""), "8ca523f5e9506fed4657c9700eebdbec"},
    };
    {
        // RFC 2617 section 3.5.
        HTTP_AUTH_INFO i = {};
        SET(i.auth_name, "Mufasa");
        SET(i.auth_pwd, "Circle Of Life");
        SET(i.auth_realm, "testrealm@host.com");
        SET(i.auth_nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
        SET(i.auth_cnonce, "0a4f113b");
        SET(i.auth_ncstr, "00000001");
        SET(i.auth_qop, "auth");
        SET(i.auth_uri, "/dir/index.html");
        ASSERT_EQ(1, http_digest_md5_resp(&i, "GET"));
        EXPECT_STREQ("6629fae49393a05397450978507c4ef1", i.auth_response);
        // Without qop (RFC 2069 form) neither nc nor cnonce enter the response.
        i.auth_qop[0] = '\0';
        SET(i.auth_cnonce, "other");
        ASSERT_EQ(1, http_digest_md5_resp(&i, "GET"));
        EXPECT_EQ(oracle(i, "GET"), i.auth_response);
    }
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        bool sha = strncasecmp(r.info.auth_algorithm, "SHA-256", 7) == 0;
        ASSERT_EQ(1, sha ? http_digest_sha256_resp(&r.info, "GET") : http_digest_md5_resp(&r.info, "GET"));
        EXPECT_EQ(oracle(r.info, "GET"), r.info.auth_response);
        EXPECT_EQ(sha ? 64u : 32u, strlen(r.info.auth_response));
        if (r.want) {
            EXPECT_STREQ(r.want, r.info.auth_response);
        }
    }
}

TEST_F(HttpAuth, EachResponseTakesTheNextCountAndAFreshCnonce)
{
    HTTP_AUTH_INFO i = rfc7616("SHA-256");
    std::vector<std::string> cnonces;
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        ASSERT_EQ(1, http_make_digest_resp(&i, "POST"));
        char want[12];
        snprintf(want, sizeof(want), "%08X", n);
        EXPECT_STREQ(want, i.auth_ncstr);
        EXPECT_EQ(16u, strlen(i.auth_cnonce));
        EXPECT_EQ(strlen(i.auth_cnonce), strspn(i.auth_cnonce, "0123456789ABCDEF"));
        EXPECT_EQ(oracle(i, "POST"), i.auth_response);
        cnonces.push_back(i.auth_cnonce);
    }
    EXPECT_NE(cnonces[0], cnonces[1]);
    EXPECT_NE(cnonces[1], cnonces[2]);

    i.auth_nc = 0xFFFFFFFEu;
    ASSERT_EQ(1, http_make_digest_resp(&i, "POST"));
    EXPECT_STREQ("FFFFFFFF", i.auth_ncstr);

    // An algorithm we do not know leaves the response alone and says so.
    SET(i.auth_algorithm, "SHA-512-256");
    SET(i.auth_response, "previous");
    EXPECT_EQ(0, http_make_digest_resp(&i, "POST"));
    EXPECT_STREQ("previous", i.auth_response);
}

TEST_F(HttpAuth, QopReduction)
{
    struct Row {
        const char* in;
        const char* want;
    } rows[] = {
        {"auth", "auth"},
        {"auth,auth-int", "auth"},
        {"auth, auth-int", "auth"},
        {" auth ", "auth"},
        {"auth\t", "auth"},
        {"auth-int", ""},
        {"auth-int,auth", ""},      // only the first occurrence is looked at
        {"xauth", ""},
        {"AUTH", ""},
        {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        char qop[HTTP_AUTH_QOP_LEN];
        SET(qop, r.in);
        http_qop_auth_check(qop, sizeof(qop));
        EXPECT_STREQ(r.want, qop);
    }
}

TEST_F(HttpAuth, ChallengeParameters)
{
    struct Row {
        const char* what;
        const char* params;
        int ok;
        const char* realm;
        const char* nonce;
        const char* qop;
        const char* alg;
        int opaque_flag;
        const char* opaque;
    } rows[] = {
        {"usual camera challenge",
         "realm=\"IP Camera(C1234)\", nonce=\"4e6a41\", stale=\"FALSE\", qop=\"auth\"", 1,
         "IP Camera(C1234)", "4e6a41", "auth", "", 0, ""},
        {"qop first, no blanks", "qop=\"auth\",realm=\"r\",nonce=\"n\"", 1, "r", "n", "auth", "", 0, ""},
        {"unquoted values", "realm=r, nonce=n, algorithm=MD5", 1, "r", "n", "", "MD5", 0, ""},
        {"quoted algorithm", "realm=\"r\", nonce=\"n\", algorithm=\"SHA-256\"", 1, "r", "n", "", "SHA-256",
         0, ""},
        {"comma inside the realm", "realm=\"a, b\", nonce=\"n\"", 1, "a, b", "n", "", "", 0, ""},
        {"empty opaque still counts", "realm=\"r\", nonce=\"n\", opaque=\"\"", 1, "r", "n", "", "", 1, ""},
        {"opaque", "realm=\"r\", nonce=\"n\", opaque=\"5ccc069c\"", 1, "r", "n", "", "", 1, "5ccc069c"},
        {"auth-int only", "realm=\"r\", nonce=\"n\", qop=\"auth-int\"", 1, "r", "n", "", "", 0, ""},
        {"names are case-sensitive", "Realm=\"r\", Nonce=\"n\"", 0, "", "", "", "", 0, ""},
        {"no nonce", "realm=\"r\", qop=\"auth\"", 0, "r", "", "", "", 0, ""},
        {"no realm", "nonce=\"n\"", 0, "", "", "", "", 0, ""},
        {"unterminated quote", "realm=\"r, nonce=\"n", 0, "", "", "", "", 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        HTTP_AUTH_INFO i = {};
        int got = http_get_digest_params(r.params, (int)strlen(r.params), &i);
        EXPECT_EQ(r.ok, got);
        if (!got)
            continue;
        EXPECT_STREQ(r.realm, i.auth_realm);
        EXPECT_STREQ(r.nonce, i.auth_nonce);
        EXPECT_STREQ(r.qop, i.auth_qop);
        EXPECT_STREQ(r.alg, i.auth_algorithm);
        EXPECT_EQ((uint32_t)r.opaque_flag, i.auth_opaque_flag);
        EXPECT_STREQ(r.opaque, i.auth_opaque);
    }
    // Long values are cut to their fields.
    std::string p = "realm=\"" + std::string(200, 'r') + "\", nonce=\"" + std::string(127, 'n') +
                    "\", algorithm=" + std::string(40, 'A');
    HTTP_AUTH_INFO i = {};
    ASSERT_EQ(1, http_get_digest_params(p.c_str(), (int)p.size(), &i));
    EXPECT_EQ(std::string(127, 'r'), i.auth_realm);
    EXPECT_EQ(std::string(127, 'n'), i.auth_nonce);
    EXPECT_EQ(std::string(31, 'A'), i.auth_algorithm);
}

// Which challenge of a 401 is answered, and how. Basic only when no Digest was offered at all.
TEST_F(HttpAuth, ChoosingTheChallenge)
{
    const char* md5 = "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", algorithm=MD5\r\n";
    const char* basic = "WWW-Authenticate: Basic realm=\"r\"\r\n";
    struct Row {
        const char* what;
        std::string lines;
        int ret;
        uint32_t mode;
        const char* nonce;
        const char* alg;
    } rows[] = {
        {"Basic then Digest", std::string(basic) + md5, 1, HTTP_AUTH_DIGEST, "n1", "MD5"},
        {"Digest then Basic", std::string(md5) + basic, 1, HTTP_AUTH_DIGEST, "n1", "MD5"},
        {"unknown algorithm, then SHA-256",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"a\", algorithm=SHA-512-256\r\n"
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"b\", algorithm=SHA-256\r\n",
         1, HTTP_AUTH_DIGEST, "b", "SHA-256"},
        {"first usable line wins",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"a\", algorithm=MD5\r\n"
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"b\", algorithm=SHA-256\r\n",
         1, HTTP_AUTH_DIGEST, "a", "MD5"},
        {"scheme and header name in any case", "www-authenticate: DIGEST realm=\"r\", nonce=\"n\"\r\n",
         1, HTTP_AUTH_DIGEST, "n", ""},
        {"challenge folded after a comma",
         "WWW-Authenticate: Digest realm=\"r\",\r\n nonce=\"n\", qop=\"auth\"\r\n", 1,
         HTTP_AUTH_DIGEST, "n", ""},
        {"Basic alone", basic, 0, HTTP_AUTH_BASIC, "", ""},
        {"unknown algorithm alone",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"a\", algorithm=SHA-512-256\r\n", -1,
         HTTP_AUTH_NONE, "", ""},
        {"unknown algorithm never falls back to Basic",
         std::string("WWW-Authenticate: Digest realm=\"r\", nonce=\"a\", algorithm=SHA-512-256\r\n") +
             basic,
         -1, HTTP_AUTH_NONE, "", ""},
        {"Digest without nonce never falls back to Basic",
         std::string("WWW-Authenticate: Digest realm=\"r\"\r\n") + basic, -1, HTTP_AUTH_NONE, "", ""},
        {"no challenge", "Server: cam\r\n", -1, HTTP_AUTH_NONE, "", ""},
        {"other scheme only", "WWW-Authenticate: Bearer realm=\"r\"\r\n", -1, HTTP_AUTH_NONE, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Answer a(r.lines);
        ASSERT_NE(nullptr, a.msg);
        HTTP_AUTH_INFO i = {};
        SET(i.auth_response, "old");
        uint32_t mode = 99;
        EXPECT_EQ(r.ret, http_auth_choose(a.msg, &i, "/onvif/device_service", &mode));
        EXPECT_EQ(r.mode, mode);
        EXPECT_STREQ("", i.auth_response);
        if (r.ret == 1) {
            EXPECT_STREQ(r.nonce, i.auth_nonce);
            EXPECT_STREQ(r.alg, i.auth_algorithm);
            EXPECT_STREQ("/onvif/device_service", i.auth_uri);
        }
    }
}

TEST_F(HttpAuth, AuthorizationLine)
{
    struct Row {
        const char* what;
        const char* challenge;
        const char* opaque_part;    // what follows response="..."
        bool qop;
        const char* alg_part;
    } rows[] = {
        {"qop auth, MD5 in lower case written back as given",
         "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=md5", "", true, ", algorithm=md5"},
        {"opaque without qop", "Digest realm=\"r\", nonce=\"n\", opaque=\"op\"", ", opaque=\"op\"", false,
         ""},
        {"auth-int only: no qop part", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "", false, ""},
        {"SHA-256-sess", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256-sess", "", true,
         ", algorithm=SHA-256-sess"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Answer a(std::string("WWW-Authenticate: ") + r.challenge + "\r\n");
        HTTP_AUTH_INFO i = {};
        SET(i.auth_name, "admin");
        SET(i.auth_pwd, "pa:ss word");
        uint32_t mode = 0;
        ASSERT_EQ(1, http_auth_choose(a.msg, &i, "/onvif/media_service", &mode));
        char buf[1024];
        int n = http_auth_build_header(&i, mode, "POST", buf, sizeof(buf));

        std::string want = std::string("Authorization: Digest username=\"admin\", realm=\"r\", nonce=\"n\", "
                                       "uri=\"/onvif/media_service\", response=\"") +
                           i.auth_response + "\"" + r.opaque_part;
        if (r.qop)
            want += std::string(", qop=\"auth\", cnonce=\"") + i.auth_cnonce + "\", nc=00000001";
        want += std::string(r.alg_part) + "\r\n";
        EXPECT_EQ(want, buf);
        EXPECT_EQ((int)want.size(), n);
        EXPECT_EQ(oracle(i, "POST"), i.auth_response);

        // What a server reads back from that line checks against the same password.
        std::string req = std::string("POST /onvif/media_service HTTP/1.1\r\n") + buf + "\r\n";
        HTTPMSG* m = http_get_msg_buf((int)req.size() + 1);
        ASSERT_NE(nullptr, m);
        memcpy(m->msg_buf, req.c_str(), req.size() + 1);
        ASSERT_GT(http_msg_parse_part1(m->msg_buf, (int)req.size(), m), 0);
        HTTP_AUTH_INFO srv = {};
        ASSERT_EQ(1, http_get_auth_digest_info(m, &srv));
        SET(srv.auth_pwd, "pa:ss word");
        EXPECT_EQ(std::string(srv.auth_response), oracle(srv, "POST"));
        http_free_msg(m);
    }
}

TEST_F(HttpAuth, BasicLineAndRefusals)
{
    HTTP_AUTH_INFO i = {};
    SET(i.auth_name, "Aladdin");
    SET(i.auth_pwd, "open sesame");
    char buf[256];
    const char* want = "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n";
    EXPECT_EQ((int)strlen(want), http_auth_build_header(&i, HTTP_AUTH_BASIC, "GET", buf, sizeof(buf)));
    EXPECT_STREQ(want, buf);

    // Too small a buffer: nothing, never a cut line.
    char small[20];
    EXPECT_EQ(0, http_auth_build_header(&i, HTTP_AUTH_BASIC, "GET", small, sizeof(small)));
    EXPECT_STREQ("", small);
    SET(i.auth_realm, "r");
    SET(i.auth_nonce, "n");
    EXPECT_EQ(0, http_auth_build_header(&i, HTTP_AUTH_DIGEST, "GET", small, sizeof(small)));
    EXPECT_STREQ("", small);

    // No usable challenge: no line at all.
    EXPECT_EQ(0, http_auth_build_header(&i, HTTP_AUTH_NONE, "GET", buf, sizeof(buf)));
    EXPECT_EQ(0, http_auth_build_header(&i, 7, "GET", buf, sizeof(buf)));

    // An unknown algorithm must not send the previous response again.
    SET(i.auth_algorithm, "SHA-512-256");
    SET(i.auth_response, "0123");
    EXPECT_EQ(0, http_auth_build_header(&i, HTTP_AUTH_DIGEST, "GET", buf, sizeof(buf)));
    EXPECT_STREQ("", buf);

    // A line break in any value would start a header line of its own.
    struct Row {
        const char* what;
        char* field;
        size_t size;
    } rows[] = {
        {"user name", i.auth_name, sizeof(i.auth_name)},
        {"nonce", i.auth_nonce, sizeof(i.auth_nonce)},
        {"uri", i.auth_uri, sizeof(i.auth_uri)},
    };
    i.auth_algorithm[0] = '\0';
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string keep = r.field;
        set(r.field, r.size, "x\r\nX-Injected: 1");
        EXPECT_EQ(0, http_auth_build_header(&i, HTTP_AUTH_DIGEST, "GET", buf, sizeof(buf)));
        set(r.field, r.size, keep.c_str());
    }
    EXPECT_GT(http_auth_build_header(&i, HTTP_AUTH_DIGEST, "GET", buf, sizeof(buf)), 0);
}

TEST_F(HttpAuth, ClientRecord)
{
    struct Row {
        const char* what;
        const char* lines;
        int ret;
        uint32_t mode;
        bool flag;
    } rows[] = {
        {"digest", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n", 1,
         HTTP_AUTH_DIGEST, true},
        {"basic", "WWW-Authenticate: Basic realm=\"r\"\r\n", 0, HTTP_AUTH_BASIC, true},
        {"nothing usable", "WWW-Authenticate: Digest realm=\"r\"\r\n", -1, HTTP_AUTH_NONE, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Answer a(r.lines);
        HTTPREQ* req = new HTTPREQ();
        SET(req->url, "/onvif/device_service");
        req->flags = HTTP_REQ_FLAG_TLS | HTTP_REQ_FLAG_AUTH;
        req->rx_msg = a.msg;
        std::string longpwd(80, 'p');
        EXPECT_EQ(r.ret, http_cln_auth_set(req, "admin", longpwd.c_str()));
        EXPECT_EQ(r.mode, req->auth_mode);
        EXPECT_EQ(r.flag, (req->flags & HTTP_REQ_FLAG_AUTH) != 0);
        EXPECT_TRUE(req->flags & HTTP_REQ_FLAG_TLS);
        EXPECT_STREQ("admin", req->auth_info.auth_name);
        EXPECT_EQ(std::string(63, 'p'), req->auth_info.auth_pwd);
        char buf[512];
        int n = http_build_auth_header(req, "POST", buf, sizeof(buf));
        if (r.mode == HTTP_AUTH_DIGEST) {
            EXPECT_STREQ("/onvif/device_service", req->auth_info.auth_uri);
            EXPECT_NE(nullptr, strstr(buf, "nc=00000001"));
            // The retry after a second 401 keeps counting against the same nonce.
            EXPECT_GT(http_build_auth_header(req, "POST", buf, sizeof(buf)), 0);
            EXPECT_NE(nullptr, strstr(buf, "nc=00000002"));
        } else if (r.mode == HTTP_AUTH_BASIC) {
            EXPECT_EQ(0, strncmp(buf, "Authorization: Basic ", 21));
        } else {
            EXPECT_EQ(0, n);
        }
        // NULL credentials keep the stored ones.
        http_cln_auth_set(req, nullptr, nullptr);
        EXPECT_STREQ("admin", req->auth_info.auth_name);
        req->rx_msg = nullptr;
        delete req;
    }
}
