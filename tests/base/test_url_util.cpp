#include "url_util.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "../onvif/locale_fixture.h"

// ---- url_split ----

struct SplitRow
{
    const char* name;
    const char* url;
    const char* proto;
    const char* user;
    const char* pass;
    const char* host;
    int port;
    const char* path;
};

static const SplitRow split_rows[] = {
    {"path only", "onvif/device_service", "", "", "", "", -1, "onvif/device_service"},
    {"plain host, no port", "http://192.168.1.10/onvif/device_service", "http", "", "", "192.168.1.10", -1,
     "/onvif/device_service"},
    {"host and port", "rtsp://cam.local:554/Streaming/101", "rtsp", "", "", "cam.local", 554, "/Streaming/101"},
    {"user without colon", "http://admin@cam.local:80/x", "http", "", "", "cam.local", 80, "/x"},
    {"user and password", "rtsp://admin:secret@10.0.0.5:8554/live", "rtsp", "admin", "secret", "10.0.0.5", 8554,
     "/live"},
    {"empty password", "rtsp://admin:@10.0.0.5/live", "rtsp", "admin", "", "10.0.0.5", -1, "/live"},
    {"v6 with port, encoded password, query", "rtsp://op:p%40ss%3A1@[fe80::1:2]:8554/live?x=1", "rtsp", "op",
     "p@ss:1", "fe80::1:2", 8554, "/live?x=1"},
    {"v6 without port", "http://[2001:db8::5]/onvif/device_service", "http", "", "", "2001:db8::5", -1,
     "/onvif/device_service"},
    {"v6 with credentials and no port", "rtsp://u:p@[::1]/s", "rtsp", "u", "p", "::1", -1, "/s"},
    {"v6 with bare colon", "http://[::1]:/x", "http", "", "", "::1", -1, "/x"},
    {"v6 without closing bracket", "http://[::1/x", "http", "", "", "[", -1, "/x"},
    {"query without path", "http://host:8080?a=b/c", "http", "", "", "host", 8080, "?a=b/c"},
    {"fragment ends the authority", "rtsp://host:554#top", "rtsp", "", "", "host", 554, "#top"},
    {"authority to the end", "ws://host:8080", "ws", "", "", "host", 8080, ""},
    {"single slash", "rtsp:/host/x", "rtsp", "", "", "host", -1, "/x"},
    {"three slashes", "file:///etc/x", "file", "", "", "", -1, "/etc/x"},
    {"empty port", "http://host:/x", "http", "", "", "host", -1, "/x"},
    {"port digits then junk", "http://host:80ab/x", "http", "", "", "host", 80, "/x"},
    {"port not a number", "http://host:abc/x", "http", "", "", "host", -1, "/x"},
    {"port out of range", "http://host:99999/x", "http", "", "", "host", -1, "/x"},
    {"port overflowing int", "http://host:4294967297/x", "http", "", "", "host", -1, "/x"},
    {"at sign after authority is path", "http://host/a@b:c", "http", "", "", "host", -1, "/a@b:c"},
    {"at sign in path after port", "rtsp://cam:554/a@b", "rtsp", "", "", "cam", 554, "/a@b"},
    {"empty", "", "", "", "", "", -1, ""},
    // User information: RFC 3986 keeps '+', decodes only %XX, and the host follows the last '@'.
    {"plus in user and password stays", "rtsp://a+b:c+d@h/", "rtsp", "a+b", "c+d", "h", -1, "/"},
    {"encoded plus", "rtsp://u%2B1:p%2b2@h/", "rtsp", "u+1", "p+2", "h", -1, "/"},
    {"encoded at sign", "rtsp://us%40er:pa%40ss@h:1/s", "rtsp", "us@er", "pa@ss", "h", 1, "/s"},
    {"raw at sign in password", "rtsp://admin:p@ss@10.0.0.5:554/live", "rtsp", "admin", "p@ss", "10.0.0.5", 554,
     "/live"},
    {"several raw at signs", "rtsp://a:b@c:d@host:1/s", "rtsp", "a", "b@c:d", "host", 1, "/s"},
    {"raw at sign in user", "rtsp://me@home:pw@cam/s", "rtsp", "me@home", "pw", "cam", -1, "/s"},
    {"raw slash in password", "rtsp://admin:pa/ss@10.0.0.5:554/live", "rtsp", "admin", "pa/ss", "10.0.0.5", 554,
     "/live"},
    {"raw slash and at sign in password", "rtsp://admin:a/b@c@cam/x@y", "rtsp", "admin", "a/b@c", "cam", -1,
     "/x@y"},
    // An '@' of the password before its '/': what follows that '@' is no host.
    {"raw at sign then slash in password", "rtsp://us er@x:p@ss:w/rd% x@host/v", "rtsp", "us er@x", "p@ss:w/rd% x",
     "host", -1, "/v"},
    {"raw at sign then slash in password, port", "rtsp://admin:p@ss:w/rd@10.0.0.5:554/live", "rtsp", "admin",
     "p@ss:w/rd", "10.0.0.5", 554, "/live"},
    {"raw at sign then two slashes in password", "rtsp://u:a@b:c/d/e@cam:8554/s", "rtsp", "u", "a@b:c/d/e", "cam",
     8554, "/s"},
    {"raw question mark in password", "rtsp://u:wh?at@cam/s", "rtsp", "u", "wh?at", "cam", -1, "/s"},
    {"raw hash in password", "rtsp://u:#1@cam:8554", "rtsp", "u", "#1", "cam", 8554, ""},
    {"encoded slash", "rtsp://u:pa%2Fss@cam/s", "rtsp", "u", "pa/ss", "cam", -1, "/s"},
    {"lone percent kept", "rtsp://u:100%@cam/s", "rtsp", "u", "100%", "cam", -1, "/s"},
    {"percent with one digit kept", "rtsp://u:%4@cam/s", "rtsp", "u", "%4", "cam", -1, "/s"},
    {"percent at the end kept", "rtsp://u:a%4x@cam/s", "rtsp", "u", "a%4x", "cam", -1, "/s"},
};

class UrlSplit : public ::testing::TestWithParam<SplitRow> {};

static void check_split(const SplitRow& r)
{
    char proto[32] = "X", user[32] = "X", pass[32] = "X", host[64] = "X", path[128] = "X";
    int port = 12345;
    url_split(r.url, proto, sizeof(proto), user, sizeof(user), pass, sizeof(pass), host, sizeof(host), &port,
              path, sizeof(path));
    EXPECT_STREQ(r.proto, proto);
    EXPECT_STREQ(r.user, user);
    EXPECT_STREQ(r.pass, pass);
    EXPECT_STREQ(r.host, host);
    EXPECT_EQ(r.port, port);
    EXPECT_STREQ(r.path, path);
}

TEST_P(UrlSplit, Parts)
{
    check_split(GetParam());
}

// Ports are read by hand; a comma-decimal locale must not change a digit.
TEST_P(UrlSplit, PartsUnderCommaLocale)
{
    CommaLocale loc;
    ASSERT_TRUE(loc.ok()) << "de_DE.UTF-8 is not available";
    check_split(GetParam());
}

static std::string row_name(const char* name)
{
    std::string n;
    for (const char* p = name; *p; p++)
        n += isalnum((unsigned char)*p) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Rows, UrlSplit, ::testing::ValuesIn(split_rows),
                         [](const ::testing::TestParamInfo<SplitRow>& i) { return row_name(i.param.name); });

// The host handed to the resolver never holds a byte of the user information.
TEST(UrlSplitUserInfo, HostNeverHoldsAPieceOfThePassword)
{
    static const char* passwords[] = {"p@ss", "pa/ss", "a+b", "x/y@z", "q?r", "h#s", "%40", "%2B", "::", "9x/9",
                                      "p@ss:w/rd", "a@b:c?d", "x@y:z#1", "@:/@"};
    for (const char* pw : passwords) {
        std::string url = std::string("rtsp://operator:") + pw + "@192.0.2.7:554/live";
        SCOPED_TRACE(url);
        char user[32], pass[32], host[64], path[64];
        int port = 0;
        url_split(url.c_str(), nullptr, 0, user, sizeof(user), pass, sizeof(pass), host, sizeof(host), &port, path,
                  sizeof(path));
        EXPECT_STREQ("192.0.2.7", host);
        EXPECT_EQ(554, port);
        EXPECT_STREQ("/live", path);
        EXPECT_STREQ("operator", user);
    }
}

TEST(UrlSplitBounds, EveryPartIsCutToItsBuffer)
{
    // Guard bytes after each buffer's given size must survive.
    char proto[8], user[8], pass[8], host[8], path[8];
    for (char* b : {proto, user, pass, host, path})
        memset(b, '#', 8);
    int port = 0;
    url_split("rtsp://administrator:longpassword@camera-north.example:554/Streaming/Channels/101", proto, 3, user,
              4, pass, 5, host, 6, &port, path, 7);
    EXPECT_STREQ("rt", proto);
    EXPECT_STREQ("adm", user);
    EXPECT_STREQ("long", pass);
    EXPECT_STREQ("camer", host);
    EXPECT_STREQ("/Strea", path);
    EXPECT_EQ(554, port);
    EXPECT_EQ('#', proto[3]);
    EXPECT_EQ('#', user[4]);
    EXPECT_EQ('#', pass[5]);
    EXPECT_EQ('#', host[6]);
    EXPECT_EQ('#', path[7]);
}

TEST(UrlSplitBounds, MissingOutputsAreSkipped)
{
    char host[32] = "X";
    int port = 0;
    url_split("http://u:p@h:81/x", nullptr, 0, nullptr, 0, nullptr, 0, host, sizeof(host), &port, nullptr, 0);
    EXPECT_STREQ("h", host);
    EXPECT_EQ(81, port);
    url_split(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, host, sizeof(host), &port, nullptr, 0);
    EXPECT_STREQ("", host);
    EXPECT_EQ(-1, port);
    // A path-only text must not touch the other buffers beyond emptying them.
    char proto[4] = "abc";
    url_split("plain", proto, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    EXPECT_STREQ("abc", proto);
}

// ---- default ports ----

TEST(UrlDefaultPort, PerScheme)
{
    static const struct {
        const char* scheme;
        int port;
    } rows[] = {
        {"rtsp", 554}, {"RTSP", 554}, {"rtsps", 322}, {"http", 80}, {"Http", 80}, {"https", 443},
        {"ws", 80},    {"wss", 443},  {"rtmp", -1},   {"", -1},     {"p2p", -1},  {"rtspx", -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scheme);
        EXPECT_EQ(r.port, url_default_port(r.scheme));
    }
    EXPECT_EQ(-1, url_default_port(nullptr));
}

// ---- credentials taken out and masked ----

struct StripRow
{
    const char* name;
    const char* url;
    const char* stripped;
    const char* redacted;
};

static const StripRow strip_rows[] = {
    {"no user information", "rtsp://10.0.0.5:554/live", "rtsp://10.0.0.5:554/live", "rtsp://10.0.0.5:554/live"},
    {"user and password", "rtsp://admin:secret@10.0.0.5:554/live", "rtsp://10.0.0.5:554/live",
     "rtsp://***@10.0.0.5:554/live"},
    {"user only", "http://admin@cam/x", "http://cam/x", "http://***@cam/x"},
    {"raw at sign in password", "rtsp://a:p@ss@cam/s", "rtsp://cam/s", "rtsp://***@cam/s"},
    {"raw slash in password", "rtsp://a:pa/ss@cam/s", "rtsp://cam/s", "rtsp://***@cam/s"},
    {"raw at sign then slash in password", "rtsp://us er@x:p@ss:w/rd% x@host/v", "rtsp://host/v",
     "rtsp://***@host/v"},
    {"hash in password", "rtsp://a:x#y@cam/s", "rtsp://cam/s", "rtsp://***@cam/s"},
    {"hash after host keeps at sign in fragment", "rtsp://cam/s#a@b", "rtsp://cam/s#a@b", "rtsp://cam/s#a@b"},
    {"at sign in query", "http://cam/s?mail=a@b", "http://cam/s?mail=a@b", "http://cam/s?mail=a@b"},
    {"v6 host", "rtsp://u:p@[fe80::1]:554/s", "rtsp://[fe80::1]:554/s", "rtsp://***@[fe80::1]:554/s"},
    {"nested p2p", "rtsp://p2p://u:p@dev-1/tok/x", "rtsp://p2p://dev-1/tok/x", "rtsp://p2p://***@dev-1/tok/x"},
    {"nested p2p without credentials", "rtsp://p2p://dev-1/tok", "rtsp://p2p://dev-1/tok", "rtsp://p2p://dev-1/tok"},
    {"no scheme", "cam/live", "cam/live", "cam/live"},
    {"empty", "", "", ""},
};

class UrlStrip : public ::testing::TestWithParam<StripRow> {};

TEST_P(UrlStrip, StripAndRedact)
{
    const StripRow& r = GetParam();
    char out[128] = "X";
    EXPECT_EQ(1, url_strip_userinfo(r.url, out, sizeof(out)));
    EXPECT_STREQ(r.stripped, out);
    EXPECT_EQ(1, url_redact(r.url, out, sizeof(out)));
    EXPECT_STREQ(r.redacted, out);
}

INSTANTIATE_TEST_SUITE_P(Rows, UrlStrip, ::testing::ValuesIn(strip_rows),
                         [](const ::testing::TestParamInfo<StripRow>& i) { return row_name(i.param.name); });

TEST(UrlStripBounds, ResultThatDoesNotFitIsEmpty)
{
    const char* url = "rtsp://admin:secret@10.0.0.5/live";
    const char* want = "rtsp://***@10.0.0.5/live";
    const int n = (int)strlen(want);
    char out[64];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(0, url_redact(url, out, n));
    EXPECT_STREQ("", out);
    EXPECT_EQ('#', out[n]);
    EXPECT_EQ(1, url_redact(url, out, n + 1));
    EXPECT_STREQ(want, out);
    // Too small for even the scheme: still nothing of the password.
    EXPECT_EQ(0, url_strip_userinfo(url, out, 3));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, url_redact(url, nullptr, 10));
    EXPECT_EQ(0, url_redact(url, out, 0));
    EXPECT_EQ(1, url_redact(nullptr, out, sizeof(out)));
    EXPECT_STREQ("", out);
}

// ---- span ----

TEST(UrlSpan, OffsetsOfTheParts)
{
    URL_SPAN s;
    ASSERT_EQ(1, url_span("rtsp://u:p@h:1/x", &s));
    EXPECT_EQ(4, s.scheme_end);
    EXPECT_EQ(7, s.auth);
    EXPECT_EQ(10, s.at);
    EXPECT_EQ(11, s.host);
    EXPECT_EQ(14, s.auth_end);
    ASSERT_EQ(1, url_span("rtsp://h", &s));
    EXPECT_EQ(-1, s.at);
    EXPECT_EQ(7, s.host);
    EXPECT_EQ(8, s.auth_end);
    EXPECT_EQ(0, url_span("no-colon", &s));
    EXPECT_EQ(0, url_span(nullptr, &s));
}

// ---- scheme and path ----

TEST(UrlPath, SchemeLengthAndPath)
{
    static const struct {
        const char* url;
        int scheme;
        const char* path;       // nullptr: none
    } rows[] = {
        {"http://10.0.0.5:8080/subscription3", 7, "/subscription3"},
        {"http://u:pa/ss@cam/sub", 7, "/sub"},      // the password's '/' is not the path's
        {"http://u:p@ss@cam:80/sub", 7, "/sub"},
        {"rtsp://p2p://dev-1/t", 7, "//dev-1/t"},   // the outer address: scheme "p2p:" as authority
        {"Svc+1.a-b://h?q=/x", 12, "?q=/x"},
        {"http://cam", 7, ""},
        {"host:554/x", 0, nullptr},
        {"1ab://h/x", 0, nullptr},
        {"/a://b", 0, nullptr},
        {"://h/x", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(r.scheme, url_scheme_len(r.url));
        const char* p = url_path(r.url);
        if (!r.path)
            EXPECT_EQ(nullptr, p);
        else
            EXPECT_STREQ(r.path, p ? p : "(none)");
    }
    EXPECT_EQ(0, url_scheme_len(nullptr));
    EXPECT_EQ(nullptr, url_path(nullptr));
}

TEST(UrlPath, RequestTargets)
{
    static const struct {
        const char* target;
        const char* path;
    } rows[] = {
        {"/subscription1", "/subscription1"},
        {"http://10.0.0.9:8080/subscription1", "/subscription1"},
        {"HTTPS://[fe80::1]:443/s?x=1", "/s?x=1"},
        {"http://10.0.0.9", ""},
        {"http://", "http://"},                     // no authority after it: taken as it is
        {"ftp://h/x", "ftp://h/x"},
        {"*", "*"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        const char* end = r.target + strlen(r.target);
        const char* p = url_target_path(r.target, end);
        EXPECT_EQ(std::string(r.path), std::string(p, (size_t)(end - p)));
    }
    // Only the span counts: what follows it is another part of the request line.
    const char line[] = "http://h/s1 HTTP/1.1";
    EXPECT_EQ(line + 8, url_target_path(line, line + 11));
    EXPECT_EQ(nullptr, url_target_path(nullptr, nullptr));
}

// ---- P2P forms ----

TEST(UrlP2P, Prefixes)
{
    static const struct {
        const char* text;
        int p2p;
        int stream;
    } rows[] = {
        {"p2p://dev-1", 1, 0},          {"P2P://dev-1", 1, 0},        {"rtsp://p2p://dev-1/t", 0, 1},
        {"RTSP://P2P://dev-1/t", 0, 1}, {"rtsp://10.0.0.5/p2p://", 0, 0}, {"p2p:/dev", 0, 0},
        {"rtsp://p2p:/x", 0, 0},        {"", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.p2p, url_is_p2p(r.text));
        EXPECT_EQ(r.stream, url_is_p2p_stream(r.text));
    }
    EXPECT_EQ(0, url_is_p2p(nullptr));
    EXPECT_EQ(0, url_is_p2p_stream(nullptr));
}

// The device a P2P address names: the uuid may hold colons of its own, a port is only digits
// after the last one, and the authority ends where url_span ends it.
TEST(UrlP2P, DeviceOfAnAddress)
{
    static const struct {
        const char* text;
        int ok;
        const char* id;
        int port;
    } rows[] = {
        {"p2p://cam-1", 1, "cam-1", -1},
        {"p2p://cam-1/onvif/device_service", 1, "cam-1", -1},
        {"p2p://cam-1:8000/onvif/device_service", 1, "cam-1", 8000},
        {"P2P://Cam-1:80", 1, "Cam-1", 80},
        {"rtsp://p2p://cam-1:554/tok/stream1", 1, "cam-1", 554},
        {"p2p://urn:uuid:6a1e0c52-0f6b:80/onvif", 1, "urn:uuid:6a1e0c52-0f6b", 80},
        {"p2p://urn:uuid:6a1e0c52-0f6b/onvif", 1, "urn:uuid:6a1e0c52-0f6b", -1},
        {"p2p://cam-1?x=1", 1, "cam-1", -1},
        {"p2p://cam-1:80#f", 1, "cam-1", 80},
        {"p2p://admin:pw@cam-1:80/x", 1, "cam-1", 80},
        {"p2p://cam-1:99999/x", 1, "cam-1:99999", -1},
        {"p2p://cam-1:8o/x", 1, "cam-1:8o", -1},
        {"p2p://cam:/x", 1, "cam:", -1},
        {"p2p://:80/x", 0, "", -1},
        {"p2p:///x", 0, "", -1},
        {"p2p://", 0, "", -1},
        {"rtsp://10.0.0.5/p2p://cam-1", 0, "", -1},
        {"http://cam-1:80/", 0, "", -1},
        {"", 0, "", -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        char id[64];
        int port = 7;
        memset(id, 'x', sizeof(id));
        EXPECT_EQ(r.ok, url_p2p_device(r.text, id, (int)sizeof(id), &port));
        EXPECT_STREQ(r.id, id);
        EXPECT_EQ(r.port, port);
    }
    char small[4];
    EXPECT_EQ(1, url_p2p_device("p2p://camera-1:80", small, (int)sizeof(small), nullptr));
    EXPECT_STREQ("cam", small);
    EXPECT_EQ(0, url_p2p_device(nullptr, small, (int)sizeof(small), nullptr));
    EXPECT_STREQ("", small);
}
