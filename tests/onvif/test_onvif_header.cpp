// SOAP headers: the UsernameToken digest against OpenSSL, when a header is written, the
// Created time from the device clock and the WS-Addressing elements.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <regex>
#include <set>
#include <string.h>
#include <string>
#include <time.h>

#include "onvif_header.h"
#include "onvif_op_table.h"
#include "onvif_util.h"

namespace {

const int kBufLen = 8192;

// A device record filled in without any network traffic. The default arguments leave both the user
// and the WS-Security switch unset, so such a device gets no token.
struct Device
{
    ONVIF_DEVICE d;
    explicit Device(const char* user = "", const char* pass = "", int wss = 0)
    {
        memset(&d, 0, sizeof(d));
        snprintf(d.username, sizeof(d.username), "%s", user);
        snprintf(d.password, sizeof(d.password), "%s", pass);
        d.ws_security = (uint32_t)wss;
        // Non-zero means a clock request has already been made. With 0, the first
        // GetSystemDateAndTime header would be left out, which is the case
        // FirstClockRequestGoesOutBare sets up itself.
        d.sync_time = 1;
    }
};

// Returns an empty string both when no header is due and when the builder fails; the expectation
// on n is what tells the two apart, since only a failure is negative.
std::string sec_header(ONVIF_DEVICE* dev, const char* to = nullptr, int op = ONVIF_OP_tds_GetDeviceInformation)
{
    char buf[kBufLen];
    int n = onvif_build_security_header(buf, sizeof(buf), dev, to, op);
    EXPECT_GE(n, 0);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Pass open without its closing bracket, as in "<wsse:Nonce": the content is taken from after the
// next '>', so attributes on the element do not matter. A missing element gives an empty string.
std::string between(const std::string& s, const std::string& open, const std::string& close)
{
    size_t a = s.find(open);
    if (a == std::string::npos)
        return std::string();
    a = s.find('>', a) + 1;
    size_t e = s.find(close, a);
    return e == std::string::npos ? std::string() : s.substr(a, e - a);
}

std::string b64(const unsigned char* p, int n)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. A 20-byte SHA-1 digest needs 4 * (22 / 3) = 28 characters and a
    // buffer of 29; the resize then drops the NUL.
    std::string out((size_t)(4 * ((n + 2) / 3)) + 1, '\0');
    int len = EVP_EncodeBlock((unsigned char*)&out[0], p, n);
    out.resize((size_t)len);
    return out;
}

std::string unb64(const std::string& s)
{
    std::string out(s.size(), '\0');
    int len = EVP_DecodeBlock((unsigned char*)&out[0], (const unsigned char*)s.data(), (int)s.size());
    if (len < 0)
        return std::string();
    // EVP_DecodeBlock keeps the bytes that padding stands for; drop them.
    size_t pad = 0;
    // A 16-byte nonce is 24 characters ending in "==". The decoder reports 18 bytes, and removing
    // 2 for the padding restores 16. Without this, extra zero bytes would enter the digest.
    for (size_t i = s.size(); i > 0 && s[i - 1] == '='; i--)
        pad++;
    out.resize((size_t)len - pad);
    return out;
}

// The digest a peer computes: base64(SHA-1(nonce bytes + Created + password)).
std::string peer_digest(const std::string& nonce_b64, const std::string& created, const std::string& pass)
{
    // The nonce is decoded first because the hash covers its raw bytes, not the base64 text that
    // travels in the header.
    std::string data = unb64(nonce_b64) + created + pass;
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char*)data.data(), data.size(), md);
    return b64(md, SHA_DIGEST_LENGTH);
}

// Pins nonce and Created for one scope. The destructor clears them, so the fixed pair does not
// carry over into the next case or test.
struct FixedToken
{
    FixedToken(const char* nonce, const char* created) { onvif_header_fix_token(nonce, created); }
    ~FixedToken() { onvif_header_fix_token(nullptr, nullptr); }
};

// Globals because the re-sync hook is a plain function pointer and cannot carry state; ResyncHook
// resets them for each case.
int g_resync_calls;
bool g_resync_bare;
// Plays a device that answers the clock request. It sets dev_time, sync_time and time_sync
// together, since Created is dev_time advanced by the seconds elapsed since sync_time.
int resync_ok(ONVIF_DEVICE* dev)
{
    g_resync_calls++;
    // Builds the clock request's header while the re-sync is in progress, the moment at which it
    // has to come out empty.
    g_resync_bare = sec_header(dev, nullptr, ONVIF_OP_tds_GetSystemDateAndTime).empty();
    // Field order is hour, minute, second, year, month, day: this is 2026-03-02T00:00:10Z.
    dev->dev_time = ONVIF_DateTime{0, 0, 10, 2026, 3, 2};
    dev->sync_time = (int64_t)time(NULL);
    dev->time_sync = ONVIF_TIME_SYNC_UTC;
    return 1;
}
// Plays a device that does not answer. It leaves the clock fields alone, so the time mode checked
// afterwards is the work of the code under test.
int resync_fail(ONVIF_DEVICE* dev)
{
    g_resync_calls++;
    g_resync_bare = sec_header(dev, nullptr, ONVIF_OP_tds_GetSystemDateAndTime).empty();
    return 0;
}

// Installs the hook for one scope and starts the counters afresh, so calls from an earlier case
// are not counted.
struct ResyncHook
{
    explicit ResyncHook(ONVIF_RESYNC_FN fn)
    {
        g_resync_calls = 0;
        g_resync_bare = false;
        onvif_header_set_resync(fn);
    }
    ~ResyncHook() { onvif_header_set_resync(nullptr); }
};

// The current client time in the format of Created. Callers sample it before and after a call, so
// a second that ticks over in between does not fail the test.
std::string client_created()
{
    char out[ONVIF_CREATED_LEN];
    onvif_format_time(time(NULL), 1, "%Y-%m-%dT%H:%M:%SZ", out, sizeof(out));
    return out;
}

} // namespace

// ---- the token ----

TEST(OnvifHeader, DigestMatchesAnIndependentComputation)
{
    struct Case
    {
        const char* what;
        const char* nonce;
        const char* created;
        const char* pass;
    } cases[] = {
        {"fixed nonce and time", "0123456789abcdef", "2026-12-12T19:00:00Z", "secret"},
        {"empty password", "00c2b3ca53000000", "2001-01-01T00:00:00Z", ""},
        {"password with markup", "ffffff0001ffffff", "2030-06-30T23:59:59Z", "p&<>\"'w"},
    };
    for (const Case& c : cases) {
        FixedToken fixed(c.nonce, c.created);
        Device dev("admin", c.pass, 1);
        std::string h = sec_header(&dev.d);
        std::string nonce = between(h, "<wsse:Nonce", "</wsse:Nonce>");
        std::string digest = between(h, "<wsse:Password", "</wsse:Password>");
        // The nonce characters themselves are what gets encoded; they are not first converted from
        // hex to bytes.
        EXPECT_EQ(c.nonce, unb64(nonce)) << c.what;
        EXPECT_EQ(c.created, between(h, "<wsu:Created", "</wsu:Created>")) << c.what;
        // The markup case shows that the password is hashed as it stands, without XML escaping.
        EXPECT_EQ(peer_digest(nonce, c.created, c.pass), digest) << c.what;
        // Searching for an empty password would match at position 0 and fail, so that case looks
        // for a byte the header is not expected to contain.
        EXPECT_EQ(std::string::npos, h.find(c.pass[0] ? c.pass : "\x01")) << "password in clear";
    }
}

TEST(OnvifHeader, DigestFunctionAgreesWithOpenSsl)
{
    unsigned char ours[ONVIF_DIGEST_LEN];
    // The parameters come as Created, then nonce, but the hash takes the nonce first, as the
    // reference string below does.
    onvif_calc_digest("2026-01-01T00:00:00Z", "abc123", 6, "pw", ours);
    std::string data = std::string("abc123") + "2026-01-01T00:00:00Z" + "pw";
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char*)data.data(), data.size(), md);
    EXPECT_EQ(0, memcmp(ours, md, sizeof(md)));
}

TEST(OnvifHeader, NoncesAreHexUniqueAndGrowPastTheCounterLimit)
{
    std::set<std::string> seen;
    size_t prev = 0;
    bool grew = false;
    // Built once: building it for each nonce made this the slowest test of the sanitizer tree.
    const std::regex hex("[0-9a-f]{16,19}");
    // The counter starts at 51795; 14000 nonces carry it past 0xFFFF.
    for (int i = 0; i < 14000; i++) {
        char n[ONVIF_NONCE_LEN];
        onvif_calc_nonce(n);
        std::string s = n;
        ASSERT_TRUE(std::regex_match(s, hex)) << s;
        ASSERT_TRUE(seen.insert(s).second) << "repeated nonce " << s;
        // Detects the step from 16 to 17 characters. Starting at 51795, the counter reaches
        // 0x10000 after 13741 steps, within the 14000 draws.
        if (prev == 16 && s.size() == 17)
            grew = true;
        ASSERT_GE(s.size(), prev);
        prev = s.size();
    }
    // Tests run earlier in the same process may already have moved the counter past the limit. The
    // step is then not seen, but the last length is still 17.
    EXPECT_TRUE(grew || prev == 17) << "counter 0x10000 gives 17 characters";
}

// ---- when a header is written ----

TEST(OnvifHeader, SecurityHeaderOnlyWhenCredentialsAreInUse)
{
    // A token needs both the switch and a user name. A To address is enough for a header by
    // itself, but does not bring a token.
    struct Case
    {
        const char* what;
        const char* user;
        int wss;
        const char* to;
        bool token;
        bool header;
    } cases[] = {
        {"switch off", "admin", 0, nullptr, false, false},
        {"switch on without a user", "", 1, nullptr, false, false},
        {"switch on with a user", "admin", 1, nullptr, true, true},
        {"no token but a To address", "", 1, "http://192.0.2.1/x", false, true},
        {"token and To", "admin", 1, "http://192.0.2.1/x", true, true},
    };
    for (const Case& c : cases) {
        Device dev(c.user, "pw", c.wss);
        std::string h = sec_header(&dev.d, c.to);
        EXPECT_EQ(c.header, !h.empty()) << c.what;
        EXPECT_EQ(c.token, h.find("<wsse:Security>") != std::string::npos) << c.what;
        if (c.to) {
            EXPECT_NE(std::string::npos, h.find(std::string("<wsa:To>") + c.to + "</wsa:To>")) << c.what;
        }
        if (c.header) {
            // With the check below, this shows that the header is the whole output, with nothing
            // before or after it.
            EXPECT_EQ(0u, h.find("<s:Header>")) << c.what;
            EXPECT_EQ(h.size() - strlen("</s:Header>"), h.rfind("</s:Header>")) << c.what;
        }
    }
}

TEST(OnvifHeader, FirstClockRequestGoesOutBare)
{
    Device dev("admin", "pw", 1);
    // Zero marks a device whose clock has not been asked for yet.
    dev.d.sync_time = 0;
    EXPECT_EQ("", sec_header(&dev.d, nullptr, ONVIF_OP_tds_GetSystemDateAndTime));
    // Building the header is enough to record the time, with no answer from the device. That is
    // why the second call below gets a token.
    EXPECT_NE(0, dev.d.sync_time) << "the sync time is recorded";
    EXPECT_NE(std::string::npos,
              sec_header(&dev.d, nullptr, ONVIF_OP_tds_GetSystemDateAndTime).find("<wsse:Security>"))
        << "the next clock request has the token";
}

TEST(OnvifHeader, UserNameIsEscaped)
{
    Device dev("a<b&c", "pw", 1);
    std::string h = sec_header(&dev.d);
    EXPECT_NE(std::string::npos, h.find("<wsse:Username>a&lt;b&amp;c</wsse:Username>"));
}

TEST(OnvifHeader, TooSmallBufferGivesMinusOne)
{
    Device dev("admin", "pw", 1);
    char buf[64];
    // 64 bytes cannot hold the token, and the result has to be -1 rather than the length of a
    // truncated header.
    EXPECT_EQ(-1, onvif_build_security_header(buf, sizeof(buf), &dev.d, nullptr, 4));
    EXPECT_EQ(-1, onvif_build_wsa_header(buf, sizeof(buf), &dev.d, "http://192.0.2.1/x", "urn:a", nullptr));
}

// ---- Created ----

TEST(OnvifHeader, CreatedFollowsTheDeviceClockOnlyWhenItIsUtc)
{
    char want[64], got[64];
    for (uint32_t mode : {ONVIF_TIME_SYNC_NONE, ONVIF_TIME_SYNC_LOCAL}) {
        Device dev;
        dev.d.time_sync = mode;
        // A date far from the present, so using the device clock in either of these modes would
        // show up at once.
        dev.d.dev_time = ONVIF_DateTime{1, 2, 3, 1999, 4, 5};
        time_t before = time(NULL);
        onvif_get_created_time(&dev.d, got, sizeof(got));
        onvif_format_time(before, 1, "%Y-%m-%dT%H:%M:%SZ", want, sizeof(want));
        char later[64];
        onvif_format_time(time(NULL), 1, "%Y-%m-%dT%H:%M:%SZ", later, sizeof(later));
        EXPECT_TRUE(strcmp(got, want) == 0 || strcmp(got, later) == 0) << "mode " << mode << ": " << got;
    }

    Device dev;
    dev.d.time_sync = ONVIF_TIME_SYNC_UTC;
    // Adding 75 seconds carries through both minute and hour, from 10:58:50 to 11:00:05. The check
    // also accepts one second more in case the clock ticks before the call.
    dev.d.dev_time = ONVIF_DateTime{10, 58, 50, 2026, 7, 9};
    dev.d.sync_time = (int64_t)time(NULL) - 75;   // 75 s later: 11:00:05
    onvif_get_created_time(&dev.d, got, sizeof(got));
    EXPECT_TRUE(strcmp(got, "2026-07-09T11:00:05Z") == 0 || strcmp(got, "2026-07-09T11:00:06Z") == 0) << got;

    // A client clock that went back never gives negative seconds.
    dev.d.sync_time = (int64_t)time(NULL) + 3600;
    onvif_get_created_time(&dev.d, got, sizeof(got));
    EXPECT_STREQ("2026-07-09T10:58:50Z", got);
}

// Covers the split between the header writer, which only flags that the device's day has changed,
// and onvif_header_resync, which calls the hook. A re-sync is due only when a token would be sent.
TEST(OnvifHeader, DeviceDayChangeIsFlaggedAndResyncedApart)
{
    struct Case
    {
        const char* what;
        const char* user;
        int wss;
        ONVIF_RESYNC_FN fn;
        bool due;
        const char* created_after;  // nullptr: the client clock
        // A failed re-sync drops to NONE, so later headers use the client clock. Where no re-sync
        // was due, the mode stays UTC.
        uint32_t mode_after;
    } cases[] = {
        {"sync answers", "admin", 1, resync_ok, true, "2026-03-02T00:00:10Z", ONVIF_TIME_SYNC_UTC},
        {"sync fails", "admin", 1, resync_fail, true, nullptr, ONVIF_TIME_SYNC_NONE},
        {"WS-Security off", "admin", 0, resync_ok, false, nullptr, ONVIF_TIME_SYNC_UTC},
        {"no user", "", 1, resync_ok, false, nullptr, ONVIF_TIME_SYNC_UTC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResyncHook hook(c.fn);
        Device dev(c.user, "pw", c.wss);
        dev.d.time_sync = ONVIF_TIME_SYNC_UTC;
        dev.d.dev_time = ONVIF_DateTime{23, 59, 30, 2026, 3, 1};
        // 45 seconds after 23:59:30 is 00:00:15 on the next day, so the device date has changed
        // since the last sync.
        dev.d.sync_time = (int64_t)time(NULL) - 45;

        // The writer never waits on the network: past midnight it uses the client clock.
        std::string before = client_created();
        char created[ONVIF_CREATED_LEN];
        onvif_get_created_time(&dev.d, created, sizeof(created));
        EXPECT_TRUE(before == created || client_created() == created) << created;
        sec_header(&dev.d);
        EXPECT_EQ(0, g_resync_calls) << "the writer ran the re-sync";
        EXPECT_EQ(c.due, onvif_header_resync_due(&dev.d) == 1);

        // The result tells whether a re-sync was run, not whether it worked: 1 is expected even
        // with resync_fail.
        EXPECT_EQ(c.due, onvif_header_resync(&dev.d) == 1);
        EXPECT_EQ(c.due ? 1 : 0, g_resync_calls);
        if (c.due) {
            EXPECT_TRUE(g_resync_bare) << "the clock request carried a token";
        }
        // The clock request goes out without a token, yet the device's own switch must have its
        // former value afterwards, or later requests would lose theirs.
        EXPECT_EQ((uint32_t)c.wss, dev.d.ws_security);
        EXPECT_EQ(c.mode_after, dev.d.time_sync);
        // Failure clears the flag too, so an unreachable device is not asked again straight away.
        EXPECT_EQ(0, onvif_header_resync_due(&dev.d)) << "one re-sync per day change";
        EXPECT_EQ(0, onvif_header_resync(&dev.d));
        EXPECT_EQ(c.due ? 1 : 0, g_resync_calls);

        // Without a token there is no Created element to read.
        if (c.wss && c.user[0]) {
            std::string h = sec_header(&dev.d);
            std::string got = between(h, "<wsu:Created", "</wsu:Created>");
            if (c.created_after) {
                EXPECT_EQ(c.created_after, got);
            }
            else
                EXPECT_TRUE(got == before || got == client_created()) << got;
        }
    }
}

// ---- WS-Addressing ----

TEST(OnvifHeader, AddressingHeader)
{
    char buf[kBufLen];
    const char* action = "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest";

    Device bare;
    // Reference parameters alone do not cause a header; it takes a token or a To address.
    EXPECT_EQ(0, onvif_build_wsa_header(buf, sizeof(buf), &bare.d, nullptr, action, "<a/>"))
        << "no token and no To: no header";

    // The two inputs are treated differently: the To address is plain text and gets escaped, while
    // the reference parameter is finished XML and is copied as it is, so "1&lt;2" is not escaped
    // twice.
    int n = onvif_build_wsa_header(buf, sizeof(buf), &bare.d, "http://192.0.2.1/s?a=1&b=2", action,
                                   "<x:Id xmlns:x=\"urn:x\">1&lt;2</x:Id>");
    ASSERT_GT(n, 0);
    std::string h(buf, (size_t)n);
    // regex_match has to cover the whole string, which also fixes the order of the elements and
    // rules out extras. The 4 and the [89ab] in MessageID are the version and variant digits of a
    // random UUID.
    EXPECT_TRUE(std::regex_match(h, std::regex(
        "<s:Header><wsa:Action>http://docs\\.oasis-open\\.org/wsn/bw-2/SubscriptionManager/RenewRequest"
        "</wsa:Action><wsa:MessageID>urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
        "</wsa:MessageID><wsa:ReplyTo><wsa:Address>http://www\\.w3\\.org/2005/08/addressing/anonymous"
        "</wsa:Address></wsa:ReplyTo><wsa:To>http://192\\.0\\.2\\.1/s\\?a=1&amp;b=2</wsa:To>"
        "<x:Id xmlns:x=\"urn:x\">1&lt;2</x:Id></s:Header>")))
        << h;

    Device sec("admin", "pw", 1);
    n = onvif_build_wsa_header(buf, sizeof(buf), &sec.d, nullptr, action, "");
    ASSERT_GT(n, 0);
    h.assign(buf, (size_t)n);
    EXPECT_EQ(std::string::npos, h.find("<wsa:To>"));
    // With no To element, the token follows ReplyTo directly.
    EXPECT_NE(std::string::npos, h.find("</wsa:ReplyTo><wsse:Security>")) << "token without To";

    // A reference parameter carrying markup in its text cannot break out of its element.
    n = onvif_build_wsa_header(buf, sizeof(buf), &bare.d, "http://192.0.2.1/s", action,
                               "<x:Id xmlns:x=\"urn:x\">&lt;/x:Id&gt;&lt;evil/&gt;</x:Id>");
    ASSERT_GT(n, 0);
    h.assign(buf, (size_t)n);
    // The escaped text has to stay escaped; decoding it on the way into the header would turn it
    // into a real element.
    EXPECT_EQ(std::string::npos, h.find("<evil/>"));
}
