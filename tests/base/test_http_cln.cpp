// HTTP client against real servers on 127.0.0.1 (lighttpd, apache2, openssl s_server, a slow
// python peer) and against canned replies for the edge cases no real server sends on demand.
#include "http_cln.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include "http/peer.h"
#include "http/trusted_certs.h"
#include "http_auth.h"
#include "log_capture.h"
#include "net_util.h"
#include "sys_buf.h"
#include "sys_os.h"
#include "tls_pin.h"
#include "tls_trickle.h"
#include "missing_peer.h"

namespace {

// Idle counts of the three buffer pools. A test takes them before and after its requests; equal
// counts mean that each buffer a request took went back, and a leaked one shows as a difference.
// Nothing else may use the pools between the two readings.
struct PoolCounts {
    uint32_t net, hdrv;
    int msg;
    static PoolCounts now() { return {net_buf_idle_num(), hdrv_buf_idle_num(), http_idle_msg_buf_num()}; }
    bool operator==(const PoolCounts& o) const { return net == o.net && hdrv == o.hdrv && msg == o.msg; }
};

// Must run before PoolCounts::now() and before any request. Several tests and fixtures call it in
// one process, so the three calls have to bear being repeated.
void init_base()
{
    network_init();
    sys_buf_init(400);
    http_msg_buf_init(400);
}

// Settings of one fetch(). The numbers go into the request or the calls as they stand; a max_body
// left at 0 still lets the 3 MB file of the lighttpd tests through.
struct Opts {
    bool http10 = false;
    bool tls = false;
    bool plain_basic = false;   // the operator allows Basic without TLS
    int timeout_ms = 5000;
    int handshake_ms = 3000;    // also the socket's receive time-out the handshake leaves set
    uint32_t deadline_ms = 0;
    uint32_t max_body = 0;
    std::string host = "127.0.0.1";
};

// Copies taken out of the request before it is freed, so a Result stays valid afterwards. The body
// and the lengths are filled in only when rc is 1; status is also set when authentication fails.
struct Result {
    int rc = 0;                 // 1 answer, 0 transport failure, -1 authentication failure
    int status = 0;
    std::string body;
    uint32_t ctt_type = 0;
    bool chunked = false;
    bool heap = false;
    uint32_t mlen = 0, hdr_len = 0, ctt_len = 0;
    // This and qop are copied after the loop whatever the outcome, so a test can tell a refused
    // challenge from a refused password.
    uint32_t auth_mode = 0;
    std::string qop;
    // Header text built for the attempt that carried credentials; empty when no attempt got that
    // far.
    std::string last_auth_line;
};

// One exchange as the SOAP transport does it: send, answer a 401 once, give up on a second.
Result fetch(int port, const std::string& path, const char* user = nullptr, const char* pass = nullptr,
             const Opts& o = Opts())
{
    Result res;
    HTTPREQ req;
    // Has to come before the fields are set. It also leaves cfd at INVALID_SOCKET_FD, so the free
    // at the end is right even when no connection was made.
    http_cln_req_init(&req);
    snprintf(req.host, sizeof(req.host), "%s", o.host.c_str());
    snprintf(req.url, sizeof(req.url), "%s", path.c_str());
    req.port = (uint16_t)port;
    req.family = AF_INET;
    req.max_body = o.max_body;
    req.deadline_ms = o.deadline_ms;
    if (o.plain_basic)
        req.flags |= HTTP_REQ_FLAG_PLAIN_BASIC;
    // The first pass goes out without credentials and serves to fetch the challenge. With a wrong
    // password, pass 0 gets 401 and stores the challenge, pass 1 answers it, gets 401 again and
    // ends with rc -1. A break that sets no rc leaves 0, a transport failure.
    for (int attempt = 0; attempt < 2; attempt++) {
        // Each attempt needs its own connection, because the request asks the server to close
        // after the answer.
        req.cfd = tcp_connect_host(req.host, port, 3000);
        if (req.cfd < 0)
            break;
        // The handshake and the trust check come before the first request byte, so a refused
        // certificate ends the exchange with nothing sent over it.
        if (o.tls && !http_cln_ssl_conn(&req, o.handshake_ms))
            break;
        char text[4096];
        int n = snprintf(text, sizeof(text), "GET %s HTTP/1.%d\r\nHost: %s:%d\r\nUser-Agent: test\r\nConnection: close\r\n",
                         req.url, o.http10 ? 0 : 1, req.host, port);
        // Not set in this function, so the first pass skips the block. The flag, the stored
        // challenge, the host and the path must all survive http_cln_free_req, since the second
        // pass reads them from the same record.
        if (req.flags & HTTP_REQ_FLAG_AUTH) {
            int a = http_build_auth_header(&req, "GET", text + n, (int)sizeof(text) - n);
            // A result of 0 or less adds nothing: the recorded line is empty, n stays put and the
            // request goes out without an Authorization line.
            res.last_auth_line.assign(text + n, a > 0 ? a : 0);
            n += a > 0 ? a : 0;
        }
        // The empty line that ends the head. It has to follow the optional authorization line,
        // which therefore must bring its own line end.
        n += snprintf(text + n, sizeof(text) - n, "\r\n");
        // A partial send counts as a transport failure, like a refused one.
        if (http_cln_tx(&req, text, n) != n)
            break;
        // Zero covers every way of not getting a whole answer: idle time-out, deadline, malformed
        // reply, early close or a body over the limit. The tests tell some of them apart by the
        // log.
        if (!http_cln_rx_timeout(&req, o.timeout_ms))
            break;
        // The message belongs to the request, so whatever the caller wants has to be copied before
        // http_cln_free_req.
        HTTPMSG* m = req.rx_msg;
        res.status = (int)m->msg_sub_type;
        // Without a user a 401 is an ordinary answer: it skips this block and the next 401 check
        // and is returned with rc 1.
        if (res.status == 401 && user && attempt == 0) {
            // Negative when the challenge offers nothing that may be used, such as Basic over
            // plain HTTP without the operator's leave. No second request is sent then, so
            // last_auth_line stays empty.
            if (http_cln_auth_set(&req, user, pass) < 0) {
                res.rc = -1;
                break;
            }
            // Gives back the socket and buffers of the first pass; otherwise the next connect
            // would overwrite cfd and lose the open descriptor.
            http_cln_free_req(&req);
            continue;
        }
        if (res.status == 401 && user) {
            res.rc = -1;
            break;
        }
        // May be null when there is no body; res.body then stays empty. The copy goes by ctt_len
        // and not by a terminating zero, as a body can be binary.
        const char* b = http_get_ctt(m);
        if (b)
            res.body.assign(b, m->ctt_len);
        res.ctt_type = m->ctt_type;
        res.chunked = m->chunked != 0;
        res.heap = req.dyn_recv_buf != nullptr;
        res.mlen = req.mlen;
        res.hdr_len = req.hdr_len;
        res.ctt_len = req.ctt_len;
        res.rc = 1;
        break;
    }
    // Every path out of the loop passes here, and the values have to be read before the record is
    // freed.
    res.auth_mode = req.auth_mode;
    res.qop = req.auth_info.auth_qop;
    http_cln_free_req(&req);
    return res;
}

// Expected output of chunked.cgi, so the two must agree byte for byte: 300 lines of 34 bytes,
// 10200 in all. Changing one means changing the other.
std::string chunked_cgi_body()
{
    std::string s;
    char line[64];
    for (int i = 0; i < 300; i++) {
        snprintf(line, sizeof(line), "line %03d of a body sent in chunks\n", i);
        s += line;
    }
    return s;
}

// Letters in a pattern that makes a lost, repeated or moved block visible. The steps of 7 alone
// would repeat every 26 bytes; i / 251 shifts the pattern by one letter every 251 bytes. Byte 0 is
// 'a', byte 1 is 'h', and byte 251 gives (1757 + 1) % 26 = 16, 'q', where the plain steps would
// give 'p'.
std::string big_body(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

// The document tree both servers serve.
void make_www(const peer::TempDir& d)
{
    // The parent "www" has to come first, since mkdir does not create missing parents.
    for (const char* sub : {"www", "www/md5", "www/sha256", "www/sha512", "www/basic", "www/open", "www/cgi", "www/digest"})
        mkdir((d / sub).c_str(), 0755);
    peer::write_file(d / "www/md5/small.txt", "md5 area\n");
    peer::write_file(d / "www/sha256/small.txt", "sha256 area\n");
    peer::write_file(d / "www/sha512/small.txt", "sha512 area\n");
    peer::write_file(d / "www/basic/small.txt", "basic area\n");
    peer::write_file(d / "www/digest/small.txt", "apache digest area\n");
    peer::write_file(d / "www/open/empty.txt", "");
    // 3145745 bytes: over the 1 MB limit that BodyOverTheLimitFails sets, and the extra 17 keep
    // the size off a round block boundary.
    peer::write_file(d / "www/open/big.bin", big_body(3 * 1024 * 1024 + 17));
    // The scripts need the execute bits to be run as programs.
    peer::write_file(d / "www/cgi/chunked.cgi", peer::read_file(peer::http_dir() + "/chunked.cgi"), 0755);
    peer::write_file(d / "www/cgi/jpeg.cgi", peer::read_file(peer::http_dir() + "/jpeg.cgi"), 0755);
}

// The same pair goes into lighttpd's user file and apache's htdigest file, so both servers accept
// these credentials.
const char* kUser = "alice";
const char* kPass = "wonderland";

// ---------------------------------------------------------------- lighttpd

class HttpClnLighttpd : public ::testing::Test {
protected:
    // One server serves the whole suite. When the tool is missing this returns early with up_
    // still false, and SetUp() reports that for each test.
    static void SetUpTestSuite()
    {
        init_base();
        if (!peer::have_tool("/usr/sbin/lighttpd"))
            return;
        dir_ = new peer::TempDir();
        make_www(*dir_);
        peer::write_file(*dir_ / "users.plain", std::string(kUser) + ":" + kPass + "\n");
        // Chosen before the configuration is written, because the port is filled into the
        // template.
        port_ = peer::free_port();
        std::string conf = peer::fill(peer::read_file(peer::http_dir() + "/lighttpd.conf"),
                                      {{"DIR", dir_->path()}, {"PORT", std::to_string(port_)}});
        peer::write_file(*dir_ / "lighttpd.conf", conf);
        proc_ = new peer::Proc();
        // The -D option keeps lighttpd in the foreground, so the process started here is the
        // server itself and can be ended through proc_.
        proc_->start({"/usr/sbin/lighttpd", "-D", "-f", *dir_ / "lighttpd.conf"}, *dir_ / "lighttpd.out");
        // The lambda needs no capture because port_ is static. Tests may connect only after this
        // wait, as starting the process does not mean that it listens yet.
        up_ = peer::wait_for([] { return peer::port_open(port_); }, 5000);
    }
    // The server goes before the directory that holds its configuration and documents.
    static void TearDownTestSuite()
    {
        delete proc_;
        proc_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        if (!up_)
            MISSING_PEER() << "lighttpd did not start";
        start_ = PoolCounts::now();
    }
    // With no server start_ was never taken, so the comparison would mean nothing.
    void TearDown() override
    {
        if (up_) {
            EXPECT_TRUE(PoolCounts::now() == start_) << "pool units not returned";
        }
    }
    static peer::TempDir* dir_;
    static peer::Proc* proc_;
    static int port_;
    static bool up_;
    PoolCounts start_{};
};
peer::TempDir* HttpClnLighttpd::dir_;
peer::Proc* HttpClnLighttpd::proc_;
int HttpClnLighttpd::port_;
bool HttpClnLighttpd::up_;

TEST_F(HttpClnLighttpd, AuthenticatesOrFailsAsTheChallengeAllows)
{
    struct Row {
        const char* name;
        const char* path;
        const char* user;
        const char* pass;
        int want_rc;
        int want_status;
        const char* want_body;
        uint32_t want_mode;
    };
    // want_mode tells where a failure arose. A refused challenge (Basic in clear, SHA-512) leaves
    // HTTP_AUTH_NONE, while a wrong password or unknown user leaves HTTP_AUTH_DIGEST, as the
    // challenge was accepted and answered. A null want_body marks an error page whose text is the
    // server's own business.
    const Row rows[] = {
        {"digest_md5", "/md5/small.txt", kUser, kPass, 1, 200, "md5 area\n", HTTP_AUTH_DIGEST},
        {"digest_sha256", "/sha256/small.txt", kUser, kPass, 1, 200, "sha256 area\n", HTTP_AUTH_DIGEST},
        {"basic_offered_over_plain_http_is_refused", "/basic/small.txt", kUser, kPass, -1, 401, "", HTTP_AUTH_NONE},
        {"wrong_password_after_one_retry", "/md5/small.txt", kUser, "wrong", -1, 401, "", HTTP_AUTH_DIGEST},
        {"unknown_user", "/sha256/small.txt", "mallory", kPass, -1, 401, "", HTTP_AUTH_DIGEST},
        {"unusable_digest_is_a_failure", "/sha512/small.txt", kUser, kPass, -1, 401, "", HTTP_AUTH_NONE},
        {"no_credentials_sees_the_401", "/md5/small.txt", nullptr, nullptr, 1, 401, nullptr, 0},
        {"open_empty_file", "/open/empty.txt", nullptr, nullptr, 1, 200, "", 0},
        {"missing_file", "/open/none.txt", nullptr, nullptr, 1, 404, nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Result res = fetch(port_, r.path, r.user, r.pass);
        EXPECT_EQ(res.rc, r.want_rc);
        EXPECT_EQ(res.status, r.want_status);
        if (r.want_body && r.want_rc == 1) {
            EXPECT_EQ(res.body, r.want_body);
        }
        // Rows without credentials never reach http_cln_auth_set, so their mode is not compared.
        if (r.user) {
            EXPECT_EQ(res.auth_mode, r.want_mode);
        }
        // Without TLS or the operator's leave the password never goes out in Basic form.
        EXPECT_EQ(res.last_auth_line.find("Basic"), std::string::npos) << res.last_auth_line;
    }

    // The path refused in the table succeeds here with only the operator's flag changed, which
    // shows that the flag decides and not the server.
    Opts allowed;
    allowed.plain_basic = true;
    Result res = fetch(port_, "/basic/small.txt", kUser, kPass, allowed);
    EXPECT_EQ(res.rc, 1);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "basic area\n");
    EXPECT_EQ(res.auth_mode, (uint32_t)HTTP_AUTH_BASIC);
    // Position 0 means that the built text starts with this header, with nothing in front of it.
    EXPECT_EQ(res.last_auth_line.find("Authorization: Basic "), 0u) << res.last_auth_line;
}

TEST_F(HttpClnLighttpd, LargeBodyIsReadIntoOneBufferOfHeadPlusBody)
{
    std::string want = peer::read_file(*dir_ / "www/open/big.bin");
    Result res = fetch(port_, "/open/big.bin");
    ASSERT_EQ(res.rc, 1);
    EXPECT_EQ(res.status, 200);
    // Compared as a truth value so that a mismatch does not print megabytes of body.
    EXPECT_TRUE(res.body == want);
    EXPECT_TRUE(res.heap);
    EXPECT_EQ(res.ctt_len, want.size());
    // Head and body lie in one message, so their lengths add up to the whole with no gap and
    // nothing counted twice.
    EXPECT_EQ(res.mlen, res.hdr_len + res.ctt_len);
}

TEST_F(HttpClnLighttpd, BodyOverTheLimitFails)
{
    LogCapture cap;
    Opts o;
    // The file is about three times this limit. The answer has to fail as a whole, with rc 0 and a
    // log line, and not come back cut to 1 MB.
    o.max_body = 1024 * 1024;
    Result res = fetch(port_, "/open/big.bin", nullptr, nullptr, o);
    EXPECT_EQ(res.rc, 0);
    EXPECT_TRUE(cap.contains("over limit"));
}

TEST_F(HttpClnLighttpd, ChunkedCgiBodyIsDecoded)
{
    Result res = fetch(port_, "/cgi/chunked.cgi");
    ASSERT_EQ(res.rc, 1);
    EXPECT_EQ(res.status, 200);
    // Without this check the test could pass on an answer with Content-Length and never touch the
    // chunk decoder.
    EXPECT_TRUE(res.chunked) << "lighttpd sent a length; the chunked path was not used";
    EXPECT_EQ(res.body, chunked_cgi_body());
}

TEST_F(HttpClnLighttpd, JpegWithoutLengthIsReadUntilClose)
{
    Opts o;
    // HTTP/1.0 has no chunked coding, so a script that gives no length leaves the close of the
    // connection as the only end of the body.
    o.http10 = true;
    Result res = fetch(port_, "/cgi/jpeg.cgi", nullptr, nullptr, o);
    ASSERT_EQ(res.rc, 1);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.ctt_type, (uint32_t)CTT_JPG);
    // The exact size matters: with no length announced, a body cut by a lost connection would
    // otherwise look like a whole one.
    ASSERT_EQ(res.body.size(), 300000u);
    EXPECT_EQ(res.body.substr(0, 9), "JPEGDATA\n");
}

TEST_F(HttpClnLighttpd, UnsafeHostOrPathIsNotSent)
{
    // A line break that would add a header, a space that would split the request line, and a
    // control character. The hex escape in the last one ends at the dot, so it is the single byte
    // 1.
    const char* paths[] = {"/open/empty.txt\r\nX-Injected: 1", "/open/a b.txt", "/open/\x01.txt"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        HTTPREQ req;
        http_cln_req_init(&req);
        snprintf(req.host, sizeof(req.host), "127.0.0.1");
        snprintf(req.url, sizeof(req.url), "%s", p);
        req.port = (uint16_t)port_;
        // The connection has to stand, so that the -1 below comes from the check of the record and
        // not from a missing socket.
        req.cfd = tcp_connect_host(req.host, port_, 3000);
        ASSERT_GE(req.cfd, 0);
        // The text itself is harmless and 18 bytes long; only the host and url in the record are
        // bad. The refusal thus shows that http_cln_tx checks those fields and not just the text
        // it is given.
        EXPECT_EQ(http_cln_tx(&req, "GET / HTTP/1.0\r\n\r\n", 18), -1);
        http_cln_free_req(&req);
    }
    HTTPREQ req;
    http_cln_req_init(&req);
    snprintf(req.host, sizeof(req.host), "127.0.0.1\r\nEvil: 1");
    // Connects by a literal address, as the bad name in req.host could not be resolved.
    req.cfd = tcp_connect_host("127.0.0.1", port_, 3000);
    EXPECT_EQ(http_cln_tx(&req, "GET / HTTP/1.0\r\n\r\n", 18), -1);
    http_cln_free_req(&req);
    // Freeing resets the descriptor, so a later free of the same record cannot close a number that
    // has since been given to something else.
    EXPECT_EQ(req.cfd, INVALID_SOCKET_FD);
}

// ---------------------------------------------------------------- apache2

TEST(HttpClnApache, DigestWithQopAuth)
{
    // A plain TEST with no fixture: it starts its own server, and the pool counts are compared by
    // hand at the end.
    init_base();
    if (!peer::have_tool("/usr/sbin/apache2"))
        MISSING_PEER() << "apache2 missing";
    peer::TempDir dir;
    make_www(dir);
    // htdigest line: user:realm:MD5(user:realm:password)
    std::string src = std::string(kUser) + ":cam:" + kPass;
    // Sized for the longest digest; MD5 fills 16 bytes of it, and mdlen carries that number to the
    // loop below.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    EVP_Digest(src.data(), src.size(), md, &mdlen, EVP_md5(), nullptr);
    // Room for 32 digits and the ending zero. Each snprintf writes two digits and a zero, which
    // the next one overwrites; the last, for i = 15, fills places 30 to 32.
    char hex[33];
    for (unsigned i = 0; i < mdlen; i++)
        snprintf(hex + 2 * i, 3, "%02x", md[i]);
    peer::write_file(dir / "htdigest", std::string(kUser) + ":cam:" + hex + "\n");
    int port = peer::free_port();
    peer::write_file(dir / "apache2.conf", peer::fill(peer::read_file(peer::http_dir() + "/apache2.conf"),
                                                      {{"DIR", dir.path()}, {"PORT", std::to_string(port)}}));
    peer::Proc proc;
    // FOREGROUND keeps the server attached to this process, so that it can be ended through proc.
    proc.start({"/usr/sbin/apache2", "-f", dir / "apache2.conf", "-DFOREGROUND"}, dir / "apache2.out");
    ASSERT_TRUE(peer::wait_for([&] { return peer::port_open(port); }, 8000))
        << peer::read_file(dir / "apache2.out") << peer::read_file(dir / "apache2-error.log");

    PoolCounts start = PoolCounts::now();
    Result ok = fetch(port, "/digest/small.txt", kUser, kPass);
    EXPECT_EQ(ok.rc, 1);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "apache digest area\n");
    EXPECT_EQ(ok.auth_mode, (uint32_t)HTTP_AUTH_DIGEST);
    EXPECT_EQ(ok.qop, "auth");
    // The count is 1 because the first request carried no credentials; the second is the first use
    // of the server's nonce.
    EXPECT_NE(ok.last_auth_line.find("nc=00000001"), std::string::npos) << ok.last_auth_line;

    Result bad = fetch(port, "/digest/small.txt", kUser, "wrong");
    EXPECT_EQ(bad.rc, -1);
    EXPECT_EQ(bad.status, 401);
    EXPECT_TRUE(PoolCounts::now() == start);
}

// ---------------------------------------------------------------- TLS: openssl s_server

class HttpClnTls : public TrustedCertsTest {
protected:
    // Each test gets a port of its own. Tests that expect tls_pin_count() to be 1 also rely on the
    // pin table being empty when they start.
    void SetUp() override
    {
        init_base();
        TrustedCertsTest::SetUp();
        port_ = peer::free_port();
    }
    // Can be called again within a test to change the certificate. The port stays the same because
    // pins are kept by host and port; the old server must stop first to release it. With -www
    // s_server answers a GET with a status page.
    bool serve(const std::string& cert, const std::string& key)
    {
        proc_.stop();
        proc_.start({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port_),
                     "-cert", cert, "-key", key},
                    dir_ / "s_server.out");
        return peer::wait_for([&] { return peer::port_open(port_); }, 5000);
    }
    // TLS handshake and trust check only; what was found goes to trust when given.
    int connect_tls(TLS_TRUST* trust = nullptr)
    {
        HTTPREQ req;
        http_cln_req_init(&req);
        snprintf(req.host, sizeof(req.host), "127.0.0.1");
        req.port = (uint16_t)port_;
        req.cfd = tcp_connect_host(req.host, port_, 3000);
        // A failed connect gives 0 just like a refused certificate, so tests that expect a refusal
        // also check the trust state.
        int ok = req.cfd >= 0 && http_cln_ssl_conn(&req, 3000);
        // Copied for a failed handshake too, since the state and both fingerprints are what
        // explains a refusal. It must happen before the record is freed.
        if (trust)
            *trust = req.tls_trust;
        http_cln_free_req(&req);
        return ok;
    }
    // The certificate's SHA-256 fingerprint as the openssl tool prints it ("AB:CD:...").
    static std::string fingerprint_of(const std::string& pem)
    {
        // Stays empty if the tool gives no output; with no '=' in it the function returns an empty
        // string, which then fails the comparison in the test.
        std::string out;
        peer::run({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", pem}, &out);
        size_t eq = out.find('=');
        if (eq == std::string::npos)
            return "";
        std::string fp = out.substr(eq + 1);
        while (!fp.empty() && (fp.back() == '\n' || fp.back() == '\r'))
            fp.pop_back();
        return fp;
    }
    static std::string text_of(const uint8_t fp[TLS_FP_LEN])
    {
        char t[TLS_FP_TEXT_LEN];
        tls_fp_to_text(fp, t, sizeof(t));
        return t;
    }
    peer::Proc proc_;
    int port_ = 0;
};

TEST_F(HttpClnTls, VerifiedChainIsTrustedAndPinnedAsVerified)
{
    ASSERT_TRUE(serve(certs_.srv, certs_.srv_key));
    Opts o;
    o.tls = true;
    o.http10 = true;
    // Already makes the pin. The connection below is the second to the same host and port, so a
    // count of 1 also shows that a repeat visit adds no second entry.
    Result res = fetch(port_, "/", nullptr, nullptr, o);
    EXPECT_EQ(res.rc, 1);
    EXPECT_EQ(res.status, 200);
    TLS_TRUST t;
    EXPECT_TRUE(connect_tls(&t));
    EXPECT_EQ(t.state, TLS_TRUST_VERIFIED);
    EXPECT_EQ(tls_pin_count(), 1);
    EXPECT_TRUE(tls_pin_is_verified("127.0.0.1", (uint16_t)port_));
    uint8_t fp[TLS_FP_LEN];
    ASSERT_TRUE(tls_pin_lookup("127.0.0.1", (uint16_t)port_, fp));
    // Checks the stored pin against what the openssl tool computes from the certificate file,
    // independently of the client's own digest code.
    EXPECT_EQ(text_of(fp), fingerprint_of(certs_.srv));
}

// A port that once showed a CA-verified certificate never drops to a self-signed one by
// itself; the operator's word (tls_pin_add) is what lets the new one in.
TEST_F(HttpClnTls, OnceVerifiedNeverFallsBackToSelfSigned)
{
    LogCapture cap;
    ASSERT_TRUE(serve(certs_.srv, certs_.srv_key));
    TLS_TRUST t;
    ASSERT_TRUE(connect_tls(&t));
    EXPECT_EQ(t.state, TLS_TRUST_VERIFIED);

    // Same port, so the client looks up the verified pin and meets a certificate that does not
    // verify.
    ASSERT_TRUE(serve(certs_.self1, certs_.self1_key));
    EXPECT_FALSE(connect_tls(&t));
    EXPECT_EQ(t.state, TLS_TRUST_DOWNGRADE);
    // pinned holds the fingerprint on record and fp the one just offered, so the operator can be
    // shown both.
    EXPECT_EQ(text_of(t.pinned), fingerprint_of(certs_.srv));
    EXPECT_EQ(text_of(t.fp), fingerprint_of(certs_.self1));
    EXPECT_TRUE(cap.contains("was verified before; now not"));
    EXPECT_TRUE(tls_pin_is_verified("127.0.0.1", (uint16_t)port_)) << "the refusal leaves the pin as it was";
    EXPECT_FALSE(connect_tls()) << "and stays refused";

    // Uses the fingerprint left by the refused attempt. The new pin replaces the verified one and
    // does not carry its mark, so the next connection is accepted as unverified only.
    ASSERT_TRUE(tls_pin_add("127.0.0.1", (uint16_t)port_, t.fp));
    EXPECT_TRUE(connect_tls(&t));
    EXPECT_EQ(t.state, TLS_TRUST_UNVERIFIED);
    EXPECT_FALSE(tls_pin_is_verified("127.0.0.1", (uint16_t)port_));

    // A verified certificate again is taken and pinned as verified.
    ASSERT_TRUE(serve(certs_.srv, certs_.srv_key));
    // The pin on record is now that of the self-signed certificate, yet a different one gets in: a
    // certificate that verifies may replace an unverified pin.
    EXPECT_TRUE(connect_tls(&t));
    EXPECT_EQ(t.state, TLS_TRUST_VERIFIED);
    EXPECT_TRUE(tls_pin_is_verified("127.0.0.1", (uint16_t)port_));
}

TEST_F(HttpClnTls, SelfSignedIsPinnedOnFirstUseAndRefusedWhenChanged)
{
    LogCapture cap;
    ASSERT_TRUE(serve(certs_.self1, certs_.self1_key));
    TLS_TRUST t;
    EXPECT_TRUE(connect_tls(&t));
    EXPECT_EQ(t.state, TLS_TRUST_UNVERIFIED);
    EXPECT_EQ(text_of(t.fp), fingerprint_of(certs_.self1));
    EXPECT_TRUE(cap.contains("trusted on first use, pinned SHA-256"));
    // Kept to compare with the pin read after the refusal further down.
    uint8_t fp[TLS_FP_LEN];
    EXPECT_TRUE(tls_pin_lookup("127.0.0.1", (uint16_t)port_, fp));
    EXPECT_TRUE(connect_tls()) << "the same certificate must pass its pin";

    // Neither certificate verifies, so here the pin alone decides, and the state is CHANGED and
    // not DOWNGRADE.
    ASSERT_TRUE(serve(certs_.self2, certs_.self2_key));
    EXPECT_FALSE(connect_tls(&t));
    EXPECT_EQ(t.state, TLS_TRUST_CHANGED);
    EXPECT_EQ(text_of(t.pinned), fingerprint_of(certs_.self1));
    EXPECT_EQ(text_of(t.fp), fingerprint_of(certs_.self2));
    EXPECT_TRUE(cap.contains("certificate does not match its pin"));
    uint8_t still[TLS_FP_LEN];
    ASSERT_TRUE(tls_pin_lookup("127.0.0.1", (uint16_t)port_, still));
    EXPECT_EQ(memcmp(fp, still, TLS_FP_LEN), 0) << "a refused certificate must not replace the pin";
}

TEST_F(HttpClnTls, ChainForAnotherNameIsNotTrustedOutright)
{
    // The CA-signed certificate names 127.0.0.1 and localhost; reached as 127.0.0.2 it must
    // be treated like any certificate that does not verify.
    proc_.start({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.2:" + std::to_string(port_), "-cert",
                 certs_.srv, "-key", certs_.srv_key},
                dir_ / "s_server.out");
    ASSERT_TRUE(peer::wait_for(
        [&] {
            HTTPREQ r;
            http_cln_req_init(&r);
            r.cfd = tcp_connect_host("127.0.0.2", port_, 500);
            bool up = r.cfd >= 0;
            http_cln_free_req(&r);
            return up;
        },
        5000));
    LogCapture cap;
    HTTPREQ req;
    http_cln_req_init(&req);
    snprintf(req.host, sizeof(req.host), "127.0.0.2");
    req.port = (uint16_t)port_;
    req.cfd = tcp_connect_host(req.host, port_, 3000);
    // The wrong name does not refuse the connection; it takes away the verified state, and the
    // certificate is then pinned on first use like a self-signed one.
    EXPECT_TRUE(http_cln_ssl_conn(&req, 3000));
    EXPECT_EQ(req.tls_trust.state, TLS_TRUST_UNVERIFIED) << "shown as not verified";
    http_cln_free_req(&req);
    EXPECT_TRUE(cap.contains("trusted on first use"));
    EXPECT_EQ(tls_pin_count(), 1);
    EXPECT_FALSE(tls_pin_is_verified("127.0.0.2", (uint16_t)port_));
}

// A TLS read waits for its whole record: a peer that sends the first bytes of one and falls
// silent is held to the idle time-out, not to the socket's receive time-out the handshake set.
// Bounded from below exactly; the handshake's 20 s against the idle 1 s leave the bound
// between them nine seconds of margin on a loaded machine.
TEST_F(HttpClnTls, ARecordCutShortEndsByTheIdleTimeOut)
{
    peer::Proc py;
    py.start({"python3", peer::http_dir() + "/slow_peer.py", std::to_string(port_), "half-record", certs_.srv,
              certs_.srv_key},
             dir_ / "py.out");
    // Waits for the peer's own message and does not probe the port, so the connection made by
    // fetch is the first one the peer sees.
    ASSERT_TRUE(peer::wait_for([&] { return peer::read_file(dir_ / "py.out").find("listening") != std::string::npos; },
                               120000))
        << peer::read_file(dir_ / "py.out");
    LogCapture cap;
    Opts o;
    o.tls = true;
    o.timeout_ms = 1000;
    o.handshake_ms = 20000;
    // Unsigned subtraction gives the right span even if the millisecond counter wraps between the
    // two readings.
    const uint32_t t0 = sys_os_get_ms();
    Result res = fetch(port_, "/", nullptr, nullptr, o);
    const uint32_t took = sys_os_get_ms() - t0;
    EXPECT_EQ(res.rc, 0);
    EXPECT_TRUE(cap.contains("http_cln_rx_timeout, timeout!!!\r\n")) << cap.text();
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 10000u) << "the read waited out the handshake's receive time-out";
}

// A TLS peer that sends a record a byte every 100 ms is held to the limits read off the clock,
// as a plain one is: before the answer's first byte (its first whole record) by the idle
// time-out; once the answer has begun, a record under way is no silence, and the whole
// answer's deadline ends a trickle. A snapshot read until the camera closes without
// close_notify is whole.
TEST(HttpClnTlsTrickle, LimitsHoldAsOverAPlainSocket)
{
    using tls_trickle::TricklingHttpsPeer;
    init_base();
    // The trust store is read once, before any clock runs.
    SSL_CTX* ready = tls_cln_ctx_get();
    ASSERT_NE(ready, nullptr);
    SSL_CTX_free(ready);
    // The row that trickles the body has 3000 bytes to send at one per 100 ms, about 300 seconds,
    // so the peer cannot finish before either limit.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3000\r\n\r\n";
    // The bytes of a JPEG start and end marker around filler, 5004 in all. The end marker makes a
    // snapshot that lost its tail differ from the original.
    const std::string jpeg = std::string("\xff\xd8", 2) + std::string(5000, 'j') + std::string("\xff\xd9", 2);
    // The flag in each piece says whether it is trickled. In the second row the head arrives at
    // once, so the answer has begun and the 500 ms idle limit gives way to the 1500 ms deadline.
    struct Row {
        const char* name;
        std::vector<TricklingHttpsPeer::Piece> answer;
        int timeout_ms;
        uint32_t deadline_ms;
        const char* want_log;   // nullptr: the answer is taken
        uint32_t ends_ms;       // the limit that ends it
    } rows[] = {
        {"whole answer trickled: the idle time-out", {{head + std::string(3000, 'x'), true}}, 500, 0,
         "http_cln_rx_timeout, timeout!!!\r\n", 500},
        {"body trickled behind its head: the deadline", {{head, false}, {std::string(3000, 'x'), true}}, 500, 1500,
         "timeout!!!, no whole answer", 1500},
        {"snapshot read until an unannounced close", {{"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg, false}},
         2000, 0, nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TricklingHttpsPeer peer(TricklingHttpsPeer::Answer, r.answer);
        ASSERT_TRUE(peer.start());
        // Pins outlive a connection, so one left by an earlier row could otherwise decide this
        // handshake.
        tls_pin_clear();
        LogCapture cap;
        Opts o;
        o.tls = true;
        o.timeout_ms = r.timeout_ms;
        o.deadline_ms = r.deadline_ms;
        const uint32_t t0 = sys_os_get_ms();
        Result res = fetch(peer.port(), "/snap.jpg", nullptr, nullptr, o);
        const uint32_t took = sys_os_get_ms() - t0;
        // Read right after the request ends and before any check, so that it tells what the peer
        // was doing at that moment.
        const int peerLetGo = peer.gaveUp();
        if (!r.want_log) {
            EXPECT_EQ(res.rc, 1) << cap.text();
            EXPECT_TRUE(res.body == jpeg) << res.body.size() << " bytes of " << jpeg.size();
            continue;
        }
        EXPECT_EQ(res.rc, 0);
        EXPECT_TRUE(cap.contains(r.want_log)) << cap.text();
        // Its own limit on the clock ended it, not sooner (the log says which one)...
        EXPECT_GE(took, r.ends_ms);
        // ...while the peer still trickled: a receive held by the trickle ends only when the
        // peer lets go.
        EXPECT_EQ(peerLetGo, 0) << "the trickle held the receive";
    }
}

TEST(HttpClnTlsPins, SaveAndLoadText)
{
    tls_pin_clear();
    uint8_t fp[TLS_FP_LEN];
    // Gives each byte a different value, so a swapped or dropped one shows. The cast keeps the low
    // eight bits: 31 * 9 = 279 becomes 23.
    for (int i = 0; i < TLS_FP_LEN; i++)
        fp[i] = (uint8_t)(i * 9);
    // Added with brackets and capitals, then looked up as "fe80::1" below: host names are matched
    // without regard to either.
    ASSERT_TRUE(tls_pin_add("[FE80::1]", 443, fp));
    ASSERT_TRUE(tls_pin_add("Camera.local", 8443, fp));
    char text[1024];
    int n = tls_pin_save(text, sizeof(text));
    ASSERT_GT(n, 0);
    // Copied now because text is handed to tls_pin_save again further down, while the saved lines
    // are still needed for the marked table.
    const std::string saved(text, (size_t)n);
    tls_pin_clear();
    EXPECT_EQ(tls_pin_load(text, n), 2);
    uint8_t got[TLS_FP_LEN];
    EXPECT_TRUE(tls_pin_lookup("fe80::1", 443, got));
    EXPECT_EQ(memcmp(got, fp, TLS_FP_LEN), 0);
    EXPECT_TRUE(tls_pin_lookup("camera.LOCAL", 8443, got));
    // The port is part of the key, so the pin for 8443 says nothing about 443.
    EXPECT_FALSE(tls_pin_lookup("camera.local", 443, got));
    // One line holds 64 hex digits besides host and port, so not even the first entry fits into 40
    // bytes.
    EXPECT_EQ(tls_pin_save(text, 40), -1) << "a table that does not fit is not written cut";

    // A pin from a verified connection keeps that mark through the text form.
    std::string marked = saved + "cam.verified 9443 " + std::string(64, 'a') + " verified\n";
    ASSERT_EQ(tls_pin_load(marked.data(), (int)marked.size()), 3);
    EXPECT_TRUE(tls_pin_is_verified("cam.verified", 9443));
    EXPECT_FALSE(tls_pin_is_verified("camera.local", 8443));
    char again[1024];
    int m = tls_pin_save(again, sizeof(again));
    ASSERT_GT(m, 0);
    EXPECT_NE(std::string(again, (size_t)m).find("cam.verified 9443 " + std::string(64, 'a') + " verified\n"),
              std::string::npos);

    const std::string hex(64, 'a');
    struct Row {
        const char* name;
        std::string text;
        int want;
    };
    // 65536 is one more than a 16-bit port can hold, and the short digest has 62 digits in place
    // of 64. The second row ends without a line break and still counts as two pins, so the last
    // line needs none and blank lines are skipped.
    const Row rows[] = {
        {"one_line", "cam 443 " + hex + "\n", 1},
        {"crlf_and_blank_lines", "cam 443 " + hex + "\r\n\r\ncam2 80 " + hex, 2},
        {"port_too_big", "cam 65536 " + hex + "\n", -1},
        {"short_digest", "cam 443 " + hex.substr(2) + "\n", -1},
        {"not_hex", "cam 443 " + std::string(64, 'g') + "\n", -1},
        {"no_port", "cam " + hex + "\n", -1},
        {"verified_mark", "cam 443 " + hex + " verified\n", 1},
        {"unknown_mark", "cam 443 " + hex + " trusted\n", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tls_pin_clear();
        // A witness entry: it shows whether a rejected text has touched the table. It is not part
        // of the number tls_pin_load returns, as a single good line still gives 1.
        tls_pin_add("kept", 1, fp);
        EXPECT_EQ(tls_pin_load(r.text.data(), (int)r.text.size()), r.want);
        if (r.want < 0) {
            EXPECT_TRUE(tls_pin_lookup("kept", 1, got)) << "a bad text leaves the table as it was";
        }
    }
    // The pin table is shared by the whole process, so nothing of this test may stay for the next.
    tls_pin_clear();
}

// ---------------------------------------------------------------- slow peers

// The idle time-out is the longest pause between bytes, each pause on its own: pauses that
// add up to more are a slow answer, not a silent peer.
TEST(HttpClnSlowPeer, IdleTimeOutAndWholeAnswerDeadline)
{
    init_base();
    struct Row {
        const char* name;
        const char* mode;
        int timeout_ms;
        uint32_t deadline_ms;
        const char* want_log;   // nullptr: the answer is taken
    };
    // The trickling peer gets an idle limit of 5000 ms and a deadline of 1500 ms, so only the
    // deadline can end it that early; the silent one has no deadline and has to run into the idle
    // limit.
    const Row rows[] = {
        {"silent_peer_idle_time_out", "silent", 1500, 0, "http_cln_rx_timeout, timeout!!!\r\n"},
        {"trickling_peer_hits_deadline", "trickle", 5000, 1500, "timeout!!!, no whole answer"},
        {"pauses_each_within_idle_taken", "pauses", 2000, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int port = peer::free_port();
        // Declared before py and so destroyed after it: the process ends before its output
        // directory goes.
        peer::TempDir dir;
        peer::Proc py;
        py.start({"python3", peer::http_dir() + "/slow_peer.py", std::to_string(port), r.mode}, dir / "out");
        // It says when it listens: a loaded machine may take long to start python, and the
        // bound is one only a broken peer reaches.
        ASSERT_TRUE(peer::wait_for([&] { return peer::read_file(dir / "out").find("listening") != std::string::npos; },
                                   120000))
            << peer::read_file(dir / "out");
        LogCapture cap;
        PoolCounts start = PoolCounts::now();
        Opts o;
        o.timeout_ms = r.timeout_ms;
        o.deadline_ms = r.deadline_ms;
        Result res = fetch(port, "/", nullptr, nullptr, o);
        if (r.want_log) {
            EXPECT_EQ(res.rc, 0);
            EXPECT_TRUE(cap.contains(r.want_log)) << cap.text();
        } else {
            EXPECT_EQ(res.rc, 1) << cap.text();
            // The pieces arrive with pauses between them; all of them have to be in the body, in
            // order.
            EXPECT_EQ(res.body, "onetwoend");
        }
        EXPECT_TRUE(PoolCounts::now() == start);
    }
}

// ---------------------------------------------------------------- canned replies

// Accepts one connection, reads the request, writes the reply in the given pieces, closes.
class CannedPeer {
public:
    // The listening socket is ready before the constructor returns, so a client can connect at
    // once even if the thread has not reached accept yet; the kernel queues the connection.
    explicit CannedPeer(std::vector<std::string> pieces, bool close_after = true)
        : pieces_(std::move(pieces)), close_(close_after)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (struct sockaddr*)&a, sizeof(a));
        // No port was given to bind, so the system picked a free one, and getsockname is how it is
        // learned.
        socklen_t l = sizeof(a);
        getsockname(fd_, (struct sockaddr*)&a, &l);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        // Started last, because run() uses the socket and the pieces from its first lines on.
        th_ = std::thread([this] { run(); });
    }
    // The order matters: stop_ ends the loop that holds a connection open, shutdown wakes an
    // accept that no client ever reached, and the descriptor is closed only after the join, when
    // the thread no longer uses it.
    ~CannedPeer()
    {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        th_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    void run()
    {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[4096];
        // The content does not matter, but it has to be taken off the socket: closing with unread
        // data can reset the connection and cost the client the end of the reply.
        recv(c, buf, sizeof(buf), 0);
        for (const auto& p : pieces_) {
            // The client may already have given up, and MSG_NOSIGNAL turns the broken pipe into an
            // error return where a signal would end the test program.
            send(c, p.data(), p.size(), MSG_NOSIGNAL);
            // The pause makes it likely that each piece arrives in a read of its own, so the
            // client has to resume in the middle of a header or a chunk size.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Keeps the connection open without sending, until the destructor sets stop_; the client
        // then has only its time-out to end the wait.
        if (!close_)
            while (!stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(c);
    }
    std::vector<std::string> pieces_;
    bool close_;
    // Set by the destructor's thread and read by run() in the other, hence atomic.
    std::atomic<bool> stop_{false};
    int fd_ = -1, port_ = 0;
    std::thread th_;
};

TEST(HttpClnReplies, EdgesOfTheAnswer)
{
    init_base();
    const std::string xml_head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\n";
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        int want_ok;
        const char* want_body;
        uint32_t max_body = 0;
    };
    // Chunk sizes are hexadecimal: 11171 is 70001 bytes, one over the limit, and the 10 in
    // chunked_cut_by_close promises 16 bytes of which 3 arrive. The body with a zero byte is built
    // with an explicit length of 10, as the literal would otherwise end at the zero. The pairs of
    // 70000 and 70001 show that the limit itself is still allowed.
    const Row rows[] = {
        {"length_zero_nothing_behind", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 1, ""},
        {"head_and_body_in_pieces", {"HTTP/1.1 200 OK\r\nContent-", "Length: 5\r\n\r", "\nhel", "lo"}, 1, "hello"},
        {"not_http_fails_at_16_bytes", {"SSH-2.0-OpenSSH_9.2p1\r\n"}, 0, nullptr},
        {"text_body_short_then_close", {xml_head + "<a>12345"}, 0, nullptr},
        {"text_body_with_nul", {xml_head + std::string("<a>\0</a>xx", 10)}, 0, nullptr},
        {"length_over_limit", {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"}, 0, nullptr},
        {"head_over_2048_bytes", {"HTTP/1.1 200 OK\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n"}, 0, nullptr},
        {"chunked_in_small_pieces",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab", "cd\r\n3;ext=1\r\nefg\r\n0\r\n", "\r\n"},
         1, "abcdefg"},
        {"chunked_bare_lf_in_pieces",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\n", "0\n", "\n"}, 1, "abc"},
        {"chunked_bad_size_line", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"}, 0,
         nullptr},
        {"chunked_cut_by_close", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"}, 0, nullptr},
        {"no_length_body_read_to_close", {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil", " close"}, 1,
         "until close"},
        {"read_to_close_at_the_limit", {"HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", std::string(70000, 'j')},
         1, nullptr, 70000},
        {"read_to_close_over_the_limit_fails_not_cut",
         {"HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n", std::string(70001, 'j')}, 0, nullptr, 70000},
        {"chunked_over_the_limit",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "11171\r\n" + std::string(70001, 'c') + "\r\n0\r\n\r\n"},
         0, nullptr, 70000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PoolCounts start = PoolCounts::now();
        {
            // The inner block ends the peer and joins its thread before the pool counts are
            // compared.
            CannedPeer p(r.pieces);
            Opts o;
            o.timeout_ms = 2000;
            o.max_body = r.max_body;
            Result res = fetch(p.port(), "/", nullptr, nullptr, o);
            EXPECT_EQ(res.rc, r.want_ok);
            // Failing rows and the 70000-byte body have no text to compare; for the latter rc 1 is
            // the whole check.
            if (r.want_body) {
                EXPECT_EQ(res.body, r.want_body);
            }
        }
        EXPECT_TRUE(PoolCounts::now() == start);
    }
}

TEST(HttpClnReplies, TextBodyOneByteShortEndsInTheTimeOut)
{
    init_base();
    // Nine of the ten announced bytes, and the peer does not close, so the client can neither
    // finish nor see an end. The table above covers the case of a short body followed by a close.
    CannedPeer p({"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\n<a>12345/"}, false);
    LogCapture cap;
    Opts o;
    o.timeout_ms = 1000;
    Result res = fetch(p.port(), "/", nullptr, nullptr, o);
    EXPECT_EQ(res.rc, 0);
    EXPECT_TRUE(cap.contains("timeout!!!"));
}

TEST(HttpClnReplies, TunnelAnswerEndsWithItsHeadAndKeepsWhatFollows)
{
    init_base();
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
    CannedPeer p({head + "RTSP/1.0 200 OK\r\n"}, false);   // the tunnel never closes
    HTTPREQ req;
    http_cln_req_init(&req);
    snprintf(req.host, sizeof(req.host), "127.0.0.1");
    snprintf(req.url, sizeof(req.url), "/tunnel");
    req.cfd = tcp_connect_host(req.host, p.port(), 2000);
    ASSERT_GE(req.cfd, 0);
    const char get[] = "GET /tunnel HTTP/1.0\r\n\r\n";
    ASSERT_EQ(http_cln_tx(&req, get, (int)strlen(get)), (int)strlen(get));
    // Has to return as soon as the head is complete. If the client read this type until the close,
    // as it does for other answers without a length, it would wait in vain and fail here.
    ASSERT_TRUE(http_cln_rx_timeout(&req, 3000));
    EXPECT_EQ(req.rx_msg->ctt_type, (uint32_t)CTT_RTSP_TUNNELLED);
    // The peer may have sent both in one segment or two; whatever came behind the head is kept.
    std::string rest(req.p_rbuf + req.hdr_len, req.dlen - req.hdr_len);
    // Accepts any leading part of the line, an empty one included, since the segments may not all
    // have arrived.
    EXPECT_EQ(rest, std::string("RTSP/1.0 200 OK\r\n").substr(0, rest.size()));
    http_cln_free_req(&req);
}

TEST(HttpClnReplies, NoSocketAndFreshRecord)
{
    HTTPREQ req;
    http_cln_req_init(&req);
    EXPECT_EQ(req.cfd, INVALID_SOCKET_FD);
    // With no socket, sending reports -1 while receiving reports 0; callers have to test each in
    // its own way.
    EXPECT_EQ(http_cln_tx(&req, "x", 1), -1);
    EXPECT_EQ(http_cln_rx_timeout(&req, 1000), 0);
    http_cln_free_req(&req);   // nothing open: must not close descriptor 0
    // F_GETFD fails on a closed descriptor, so this shows that standard input is still open. The
    // check needs it to be open when the program starts.
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

} // namespace
