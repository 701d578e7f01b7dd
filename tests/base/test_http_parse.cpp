/*
 * Feeds literal HTTP text to the parser and compares return values, record fields and log output
 * with expected results, mostly through tables of rows. Parsed carries most of the inputs: it
 * takes a record from the pool, copies the text in, runs either the head-only or the one-buffer
 * parse, and gives the record back when it goes out of scope. The fixture notes the idle counts of
 * three pools before each test and compares them afterwards, so a test must release whatever it
 * took, also on the paths where parsing fails. The chunked decoder, the redaction of heads and the
 * end-of-head search are called directly on plain buffers. Where log lines matter, a LogCapture is
 * created before the call that is expected to write them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http_auth.h"
#include "http_parse.h"
#include "log_capture.h"
#include "sys_buf.h"

namespace {

// The global pools are shared with every suite of this binary: make them once, never free them.
class HttpParse : public ::testing::Test {
protected:
    // Runs before every test, so both init calls must also return 1 when the pools already exist.
    // The idle counts are read after them because they are the baseline for TearDown, and that
    // needs existing pools.
    void SetUp() override
    {
        ASSERT_EQ(1, sys_buf_init(400));
        ASSERT_EQ(1, http_msg_buf_init(HTTP_MSG_POOL_NUM));
        net0_ = net_buf_idle_num();
        hdrv0_ = hdrv_buf_idle_num();
        msg0_ = http_idle_msg_buf_num();
    }
    // Runs after the locals of the test body are destroyed, so a Parsed object has already
    // returned its record, buffer and header nodes. EXPECT instead of ASSERT lets one run report
    // all three pools.
    void TearDown() override
    {
        EXPECT_EQ(net0_, net_buf_idle_num()) << "net_buf units leaked";
        EXPECT_EQ(hdrv0_, hdrv_buf_idle_num()) << "HDRV nodes leaked";
        EXPECT_EQ(msg0_, http_idle_msg_buf_num()) << "message records leaked";
    }
    uint32_t net0_ = 0, hdrv0_ = 0;
    int msg0_ = 0;
};

// A received message: text copied into a pooled record and parsed, freed with the object.
struct Parsed {
    HTTPMSG* msg = nullptr;
    // Stays -1 when no record could be had, so a test that asserts a positive result stops before
    // it touches the null msg.
    int ret = -1;
    // With whole unset only the head is parsed and ret is the head's length, which is where a body
    // would start. With whole set the body must be in the text too, and ret counts the bytes of
    // the complete message.
    explicit Parsed(const std::string& text, bool whole = false, uint32_t max_body = 0)
    {
        // One byte more than the text, for the terminator written below; the length handed to the
        // parser leaves it out.
        msg = http_get_msg_buf((int)text.size() + 1);
        if (!msg)
            return;
        memcpy(msg->msg_buf, text.data(), text.size());
        msg->msg_buf[text.size()] = '\0';
        // Has to precede the parse, since Content-Length is checked against this limit while the
        // head is read. Zero selects the default limit of 16777216 bytes, as the
        // ContentLengthIsStrict rows show.
        http_msg_set_max_body(msg, max_body);
        ret = whole ? http_msg_parse(msg->msg_buf, (int)text.size(), msg)
                    : http_msg_parse_part1(msg->msg_buf, (int)text.size(), msg);
    }
    ~Parsed() { http_free_msg(msg); }
    // A copy would hold the same record and free it a second time.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

std::string hv(HTTPMSG* m, const char* name)
{
    const char* v = http_get_headline(m, name);
    return v ? v : "<none>";
}

}  // namespace

// The first word decides the kind of message: one that looks like an HTTP version makes a
// response, whose next word must be a number, and another word makes a request. An unknown method
// is still accepted, with sub type 0.
TEST_F(HttpParse, StartLine)
{
    // The pair sits on both sides of the length limit for the first word: 30 characters pass, 31
    // fail the whole parse. The strings are declared outside the table because a row keeps a
    // pointer from word30.c_str().
    const std::string word30(30, 'A');
    const std::string word31(31, 'A');
    struct Row {
        const char* what;
        std::string line;
        bool ok;
        // type is 1 for a response and 0 for a request; sub is then the status code or the
        // HTTP_MT_ method code.
        uint32_t type, sub;
        const char* first;
        const char* value;
    } rows[] = {
        {"status line", "HTTP/1.1 200 OK", true, 1, 200, "HTTP/1.1", "200 OK"},
        {"HTTP/1.0 in lower case", "http/1.0 404 Not Found", true, 1, 404, "http/1.0", "404 Not Found"},
        {"status without code", "HTTP/1.1 OK", false, 0, 0, "", ""},
        {"status code not all digits", "HTTP/1.1 20x OK", false, 0, 0, "", ""},
        {"status code too long", "HTTP/1.1 12345678901 OK", false, 0, 0, "", ""},
        {"POST request", "POST /onvif/device_service HTTP/1.1", true, 0, HTTP_MT_POST, "POST",
         "/onvif/device_service HTTP/1.1"},
        {"method ignoring case", "get / HTTP/1.1", true, 0, HTTP_MT_GET, "get", "/ HTTP/1.1"},
        {"every method: UNSUBSCRIBE", "UNSUBSCRIBE /e HTTP/1.1", true, 0, HTTP_MT_UNSUBSCRIBE,
         "UNSUBSCRIBE", "/e HTTP/1.1"},
        {"every method: M-SEARCH", "M-SEARCH * HTTP/1.1", true, 0, HTTP_MT_MSEARCH, "M-SEARCH",
         "* HTTP/1.1"},
        {"unknown method is code 0", "BREW /pot HTTP/1.1", true, 0, 0, "BREW", "/pot HTTP/1.1"},
        {"blanks after the word skipped", "GET    /a HTTP/1.1", true, 0, HTTP_MT_GET, "GET",
         "/a HTTP/1.1"},
        {"first word of 30 characters", word30 + " /", true, 0, 0, word30.c_str(), "/"},
        {"first word of 31 characters", word31 + " /", false, 0, 0, "", ""},
        {"empty start line", "", false, 0, 0, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = r.line + "\r\nHost: x\r\n\r\n";
        Parsed p(text);
        ASSERT_NE(nullptr, p.msg);
        if (!r.ok) {
            EXPECT_EQ(-1, p.ret);
            continue;
        }
        // There is no body in these texts, so the head length returned by the parser equals the
        // whole text, including the empty line.
        ASSERT_EQ((int)text.size(), p.ret);
        EXPECT_EQ(r.type, p.msg->msg_type);
        EXPECT_EQ(r.sub, p.msg->msg_sub_type);
        EXPECT_STREQ(r.first, p.msg->first_line);
        ASSERT_NE(nullptr, p.msg->value_string);
        EXPECT_STREQ(r.value, p.msg->value_string);
        // hdr_len leaves out the start line and its CR LF but includes the empty line. Here that
        // is "Host: x" with 7 characters plus two line ends, 11 in every accepted row.
        EXPECT_EQ(text.size() - r.line.size() - 2, p.msg->hdr_len);
    }
}

TEST_F(HttpParse, UnrecognisedStartLineLeavesTypeAllOnesAndLogsNothing)
{
    // Must exist before p, because the parse runs inside the constructor of Parsed.
    LogCapture cap;
    Parsed p("HTTP/1.1 OK\r\n\r\n");
    EXPECT_EQ(-1, p.ret);
    EXPECT_EQ(HTTP_MSG_TYPE_UNKNOWN, p.msg->msg_type);
    EXPECT_FALSE(cap.contains("http_"));
}

// Covers how a head is split into name and value: blanks before the colon and before the value go,
// blanks after the value stay. A last line without a line end fails the parse, while a head that
// merely lacks the closing empty line is accepted.
TEST_F(HttpParse, HeaderLines)
{
    struct Row {
        const char* what;
        const char* head;
        int ret;              // -1, or 0 for "whole text"
        const char* name;
        // In the continued row the value is joined in place: CR and LF each become a blank and the
        // blank opening the next line stays, which makes three blanks after the comma. Only the
        // trailing comma allows this; a folded line without it fails.
        const char* want;
    } rows[] = {
        {"plain value", "A: b\r\n\r\n", 0, "A", "b"},
        {"name ignoring case", "Content-Type: text/xml\r\n\r\n", 0, "content-type", "text/xml"},
        {"blank before the colon", "Name : v\r\n\r\n", 0, "Name", "v"},
        {"trailing blanks kept", "A: b  \r\n\r\n", 0, "A", "b  "},
        {"empty value", "A:\r\n\r\n", 0, "A", ""},
        {"value with colons", "Date: 10:20:30\r\n\r\n", 0, "Date", "10:20:30"},
        {"line ending in comma continues",
         "WWW-Authenticate: Digest realm=\"r\",\r\n nonce=\"n\"\r\n\r\n", 0, "WWW-Authenticate",
         "Digest realm=\"r\",   nonce=\"n\""},
        {"LF line ends", "A: b\nB: c\n\n", 0, "B", "c"},
        {"head ends without an empty line", "A: b\r\n", 0, "A", "b"},
        {"no line end at all", "A: b", -1, "A", ""},
        {"missing colon", "A b\r\n\r\n", -1, "A", ""},
        {"folded line with a leading blank is no header", "A: b\r\n c\r\n\r\n", -1, "A", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = std::string("HTTP/1.1 200 OK\r\n") + r.head;
        Parsed p(text);
        if (r.ret == -1) {
            EXPECT_EQ(-1, p.ret);
            continue;
        }
        // The return value also covers the start line put in front of each head, so it is compared
        // with the full text and not with r.head.
        EXPECT_EQ((int)text.size(), p.ret);
        EXPECT_EQ(r.want, hv(p.msg, r.name));
    }
}

TEST_F(HttpParse, HeaderNamesAreCutTo31AndRepeatsAreWalkedInOrder)
{
    // The 40-character name is stored as its first 31 characters, and the lookup below uses
    // exactly those 31.
    std::string longname(40, 'N');
    Parsed p("HTTP/1.1 401 Unauthorized\r\n" + longname +
             ": x\r\nWWW-Authenticate: Basic realm=\"a\"\r\nServer: s\r\n"
             "www-authenticate: Digest realm=\"b\"\r\n\r\n");
    ASSERT_GT(p.ret, 0);
    EXPECT_EQ("x", hv(p.msg, std::string(31, 'N').c_str()));

    HDRV* h = http_find_headline(p.msg, "WWW-Authenticate");
    ASSERT_NE(nullptr, h);
    EXPECT_STREQ("Basic realm=\"a\"", h->value_string);
    // The walk resumes behind the node passed in, so the Server line in between is skipped and the
    // differently cased second challenge is found. Order matters to callers that choose between
    // several challenges.
    HDRV* h2 = http_find_headline_next(p.msg, "WWW-Authenticate", h);
    ASSERT_NE(nullptr, h2);
    EXPECT_STREQ("Digest realm=\"b\"", h2->value_string);
    EXPECT_EQ(nullptr, http_find_headline_next(p.msg, "WWW-Authenticate", h2));

    // A node that is not in the message's list gives null, although a Server line does exist; the
    // search does not start over from the beginning.
    HDRV stranger = {};
    EXPECT_EQ(nullptr, http_find_headline_next(p.msg, "Server", &stranger));
    EXPECT_EQ(nullptr, http_find_headline(p.msg, "Absent"));
    EXPECT_EQ(nullptr, http_get_headline(nullptr, "Server"));
}

// The media type is compared as a whole and without regard to case, up to the parameters:
// "text/xml" with a charset still counts, "text/xmlx" does not. An absent line and an unknown type
// give the same code, CTT_NULL, and neither fails the parse.
TEST_F(HttpParse, ContentType)
{
    struct Row {
        const char* what;
        const char* value;     // nullptr: no Content-Type line
        uint32_t code;
    } rows[] = {
        {"absent", nullptr, CTT_NULL},
        {"soap with charset", "application/soap+xml; charset=utf-8", CTT_XML},
        {"text/xml in mixed case", "Text/XML", CTT_XML},
        {"application/xml", "application/xml", CTT_XML},
        {"sdp", "application/sdp", CTT_SDP},
        {"plain text", "text/plain", CTT_TXT},
        {"html", "text/html;charset=ISO-8859-1", CTT_HTM},
        {"octet stream", "application/octet-stream", CTT_BIN},
        {"jpeg", "image/jpeg", CTT_JPG},
        {"rtsp tunnel", "application/x-rtsp-tunnelled", CTT_RTSP_TUNNELLED},
        {"mjpeg multipart", "multipart/x-mixed-replace; boundary=--frame", CTT_MULTIPART},
        {"flv", "video/x-flv", CTT_FLV},
        {"json", "application/json", CTT_JSON},
        {"unknown type", "application/foo", CTT_NULL},
        {"prefix of a known type", "text/xmlx", CTT_NULL},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = "HTTP/1.1 200 OK\r\n";
        // A null value leaves the line out completely, which is a different input from a
        // Content-Type line with nothing behind the colon.
        if (r.value)
            text += std::string("Content-Type: ") + r.value + "\r\n";
        text += "\r\n";
        Parsed p(text);
        ASSERT_GT(p.ret, 0);
        EXPECT_EQ(r.code, p.msg->ctt_type);
    }
}

// Leading dashes are dropped from the stored boundary, so "--frame" is kept as "frame". Code that
// searches for the delimiter must add the dashes itself.
TEST_F(HttpParse, MultipartBoundary)
{
    struct Row {
        const char* value;
        const char* want;
    } rows[] = {
        {"multipart/x-mixed-replace; boundary=--frame", "frame"},
        {"multipart/x-mixed-replace;boundary=myboundary", "myboundary"},
        {"multipart/x-mixed-replace", ""},
        {"text/plain; boundary=x", ""},    // only the multipart type keeps one
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        Parsed p(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + r.value + "\r\n\r\n");
        ASSERT_GT(p.ret, 0);
        EXPECT_STREQ(r.want, p.msg->boundary);
    }
    // An overlong boundary is cut, not refused: 300 characters go in, 255 are kept and the parse
    // still succeeds.
    std::string lb(300, 'b');
    Parsed p("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + lb +
             "\r\n\r\n");
    EXPECT_EQ(std::string(255, 'b'), p.msg->boundary);
}

// The value must be digits only, apart from trailing blanks, and must fit the body limit, which is
// itself allowed. Repeated lines pass only when they agree, because two lengths would leave the
// end of the message undecided.
TEST_F(HttpParse, ContentLengthIsStrict)
{
    struct Row {
        const char* what;
        std::vector<std::string> lines;
        uint32_t max_body;
        // The value 4294967297 is 2^32 + 1 and would turn into 1 if it were cut to 32 bits, so the
        // range has to be checked before narrowing. In the last row ctt_len stays 0, as the chunk
        // sizes tell the length instead.
        int ok;
        uint32_t want;
    } rows[] = {
        {"absent", {}, 0, 1, 0},
        {"plain", {"Content-Length: 123"}, 0, 1, 123},
        {"zero", {"Content-Length: 0"}, 0, 1, 0},
        {"trailing blanks", {"Content-Length: 42  "}, 0, 1, 42},
        {"name ignoring case", {"content-length: 7"}, 0, 1, 7},
        {"same value twice", {"Content-Length: 5", "Content-Length: 5"}, 0, 1, 5},
        {"two different values", {"Content-Length: 5", "Content-Length: 6"}, 0, 0, 0},
        {"letters after digits", {"Content-Length: 12a"}, 0, 0, 0},
        {"sign", {"Content-Length: +5"}, 0, 0, 0},
        {"negative", {"Content-Length: -1"}, 0, 0, 0},
        {"empty", {"Content-Length:"}, 0, 0, 0},
        {"list of lengths", {"Content-Length: 5, 5"}, 0, 0, 0},
        {"beyond 64 bits", {"Content-Length: 99999999999999999999999"}, 0, 0, 0},
        {"beyond 32 bits", {"Content-Length: 4294967297"}, 0, 0, 0},
        {"at the server limit", {"Content-Length: 1048576"}, HTTP_SRV_MAX_BODY, 1, 1048576},
        {"one over the server limit", {"Content-Length: 1048577"}, HTTP_SRV_MAX_BODY, 0, 0},
        {"at the default limit", {"Content-Length: 16777216"}, 0, 1, 16777216},
        {"one over the default limit", {"Content-Length: 16777217"}, 0, 0, 0},
        {"chunked wins over a length", {"Content-Length: 10", "Transfer-Encoding: chunked"}, 0, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = "HTTP/1.1 200 OK\r\n";
        for (const std::string& l : r.lines)
            text += l + "\r\n";
        text += "\r\n";
        LogCapture cap;
        Parsed p(text, false, r.max_body);
        if (!r.ok) {
            EXPECT_EQ(-1, p.ret);
            // Each refusal must leave a log line naming http_msg_ctt_parse, so that a rejected
            // length can be told from a malformed head, which also returns -1.
            EXPECT_TRUE(cap.contains("http_msg_ctt_parse"));
            continue;
        }
        ASSERT_EQ((int)text.size(), p.ret);
        EXPECT_EQ(r.want, p.msg->ctt_len);
    }
}

// Only the last coding in the list counts: "gzip, chunked" is framed in chunks, "chunked, gzip" is
// not. The name must match in full, though in either case, so "chunkedx" gives 0.
TEST_F(HttpParse, TransferEncoding)
{
    struct Row {
        const char* value;
        uint32_t chunked;
    } rows[] = {
        {"chunked", 1}, {"Chunked", 1}, {"gzip, chunked", 1}, {"chunked, gzip", 0},
        {"gzip", 0}, {"chunkedx", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        Parsed p(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + r.value + "\r\n\r\n");
        ASSERT_GT(p.ret, 0);
        EXPECT_EQ(r.chunked, p.msg->chunked);
    }
}

// Keep-alive is looked for among the comma-separated words of the first Connection line, ignoring
// case. Later lines change nothing, and without such a line the flag is 0, even for HTTP/1.1.
TEST_F(HttpParse, Connection)
{
    struct Row {
        const char* what;
        const char* lines;
        uint32_t keep_alive;
    } rows[] = {
        {"absent", "", 0},
        {"keep-alive with upgrade", "Connection: Keep-Alive, Upgrade\r\n", 1},
        {"close", "Connection: close\r\n", 0},
        {"first line decides", "Connection: close\r\nConnection: keep-alive\r\n", 0},
        {"second line ignored", "Connection: keep-alive\r\nConnection: close\r\n", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Parsed p(std::string("GET / HTTP/1.1\r\n") + r.lines + "\r\n");
        ASSERT_GT(p.ret, 0);
        EXPECT_EQ(r.keep_alive, p.msg->keep_alive);
    }
    // The one-buffer parse does not read Connection.
    Parsed w("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true);
    ASSERT_GT(w.ret, 0);
    EXPECT_EQ(0u, w.msg->keep_alive);
}

// Shows the two-step use: part 1 parses the head and returns its length, then part 2 attaches the
// body that starts there. Text types are measured up to the first NUL, binary types by the byte
// count passed in.
TEST_F(HttpParse, BodyAttachedByPart2)
{
    struct Row {
        const char* what;
        const char* type;
        // Bodies with a NUL inside are built with an explicit length, otherwise the string would
        // end at that NUL. For "<a/>", NUL, "xx" the head declares 7 bytes, part 2 returns 4, and
        // the difference is logged.
        std::string body;
        uint32_t clen;
        int want;
        bool logged;
    } rows[] = {
        {"text of the right length", "text/xml", "<a/>", 4, 4, false},
        {"text shorter than the length", "text/xml", std::string("<a/>\0xx", 7), 7, 4, true},
        {"json is text", "application/json", std::string("{}\0", 3), 3, 2, true},
        {"binary counts every byte", "image/jpeg", std::string("\xff\xd8\0\x01", 4), 4, 4, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + r.type +
                           "\r\nContent-Length: " + std::to_string(r.clen) + "\r\n\r\n";
        std::string text = head + r.body;
        Parsed p(text);
        ASSERT_EQ((int)head.size(), p.ret);
        LogCapture cap;
        char* body = p.msg->msg_buf + p.ret;
        EXPECT_EQ(r.want, http_msg_parse_part2(body, (int)r.body.size(), p.msg));
        // The body is not copied: the content pointer leads into the record's own buffer and is
        // valid only as long as the record.
        EXPECT_EQ(body, http_get_ctt(p.msg));
        EXPECT_EQ(r.logged, cap.contains("http_msg_parse_part2, text len["));
    }
}

// The one-buffer parse needs the complete body in the text. A declared length beyond the end fails
// even when the content type is unknown, and so does a chunked body without its last chunk.
TEST_F(HttpParse, WholeMessage)
{
    const std::string chunked_head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Row {
        const char* what;
        std::string text;
        int rest;             // bytes behind the message, or -1 when the parse fails
        const char* body;     // nullptr: no content line
    } rows[] = {
        {"soap answer", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4\r\n\r\n<a/>",
         0, "<a/>"},
        {"bytes after the body are not part of it",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 2\r\n\r\n<a/>", 2, "<a"},
        {"no content type: no content line", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", 0,
         nullptr},
        {"no body", "HTTP/1.1 204 No Content\r\nContent-Type: text/xml\r\n\r\n", 0, nullptr},
        {"length beyond the buffer",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 40\r\n\r\n<a/>", -1, nullptr},
        {"length beyond the buffer, unknown type", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nab",
         -1, nullptr},
        {"chunked body decoded", chunked_head + "2\r\n<a\r\n2;x=y\r\n/>\r\n0\r\n\r\nNEXT", 4, "<a/>"},
        {"chunked body not complete", chunked_head + "2\r\n<a", -1, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Parsed p(r.text, true);
        // The return value counts bytes as received, not as decoded. In the chunked row it stops
        // in front of "NEXT", four bytes before the end, although the decoded body is only four
        // bytes long.
        EXPECT_EQ(r.rest < 0 ? -1 : (int)r.text.size() - r.rest, p.ret);
        if (p.ret < 0)
            continue;
        char* b = http_get_ctt(p.msg);
        // Without a known content type nothing is attached, yet the body bytes are still consumed:
        // the row with "abcd" has a rest of 0.
        if (r.body == nullptr) {
            EXPECT_EQ(nullptr, b);
            continue;
        }
        ASSERT_NE(nullptr, b);
        // Compared by length because the body need not end in a NUL: with Content-Length 2 the
        // buffer goes on with "/>" after "<a".
        EXPECT_EQ(std::string(r.body), std::string(b, strlen(r.body)));
        EXPECT_EQ(strlen(r.body), p.msg->ctt_len);
    }
}

// The recogniser is a quick look at the first bytes and differs from the parser: it is
// case-sensitive, so "http/1.1" gives 0 here but parses in StartLine, and "GETX" passes because it
// begins with a method name.
TEST_F(HttpParse, RecognisingAndDelimiting)
{
    struct Row {
        const char* text;
        int is_http;
        // Offset just behind the first empty line, or 0 when there is none yet. For "GETX /
        // HTTP/1.1" that is 15 characters plus two LF, 17. The row starting with "$" ends at its
        // third byte for these calls, since that byte is a NUL.
        int end;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\n\r\nbody", 1, 19},
        {"HTTP/1.0 200 OK\r\n\r\n", 1, 19},
        {"HTTP/2.0 200 OK\r\n\r\n", 0, 19},
        {"http/1.1 200 OK\r\n\r\n", 0, 19},
        {"GETX / HTTP/1.1\n\nrest", 1, 17},
        {"SUBSCRIBE /e HTTP/1.1\r\n\r\n", 1, 25},
        {"RTSP/1.0 200 OK\r\n\r\n", 0, 19},
        {"$\x01\x00\x10", 0, 0},
        {"GET / HTTP/1.1\r\nA: b\r\n", 1, 0},
        {"A\n\nB\r\n\r\n", 0, 3},                 // LF LF comes first
        {"A\r\n\r\nB\n\n", 0, 5},
        {"", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.is_http, http_is_http_msg(r.text));
        EXPECT_EQ(r.end, http_pkt_find_end(r.text));
        EXPECT_EQ(r.end, http_pkt_find_end_len(r.text, (int)strlen(r.text)));
    }
    // The bounded form never looks past len, NUL or not.
    const char head[] = {'A', '\r', '\n', '\r', '\n'};
    EXPECT_EQ(0, http_pkt_find_end_len(head, 4));
    EXPECT_EQ(5, http_pkt_find_end_len(head, 5));
    EXPECT_EQ(0, http_is_http_msg(nullptr));
}

// The URI is the part of the request line between the method and the next blank, with its query. A
// buffer that is too small gives 0 instead of a shortened URI.
TEST_F(HttpParse, GetUri)
{
    Parsed p("GET /onvif/snapshot?x=1 HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_GT(p.ret, 0);
    char buf[64];
    EXPECT_EQ(1, http_get_uri(p.msg, buf, sizeof(buf)));
    EXPECT_STREQ("/onvif/snapshot?x=1", buf);
    char tiny[19];                                   // 19 characters need 20 bytes
    EXPECT_EQ(0, http_get_uri(p.msg, tiny, sizeof(tiny)));
    char fits[20];
    EXPECT_EQ(1, http_get_uri(p.msg, fits, sizeof(fits)));
    // A record that was never parsed has no start line value, and the call must return 0 instead
    // of following the null pointer.
    HTTPMSG empty = {};
    EXPECT_EQ(0, http_get_uri(&empty, buf, sizeof(buf)));
}

// User name, realm, nonce, uri and response are needed for success; qop and nc may be missing. The
// scheme is matched without regard to case, and a Basic header gives 0.
TEST_F(HttpParse, ServerSideDigestInfo)
{
    const char* full =
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b\", "
        "uri=\"/dir/index.html\", qop=auth, nc=0000000A, cnonce=\"0a4f113b\", "
        "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc\"";
    struct Row {
        const char* what;
        std::string value;
        int ok;
        // nc is read as hexadecimal, so 0000000A becomes 10. A character that is no hex digit or a
        // value above 32 bits, such as 1FFFFFFFF, refuses the whole header instead of yielding a
        // partial number.
        uint32_t nc;
        const char* qop;
    } rows[] = {
        {"full with qop", full, 1, 10, "auth"},
        {"scheme ignoring case",
         "digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", response=\"x\"", 1, 0, ""},
        {"qop without nc", "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", "
                           "response=\"x\", qop=auth", 1, 0, "auth"},
        {"nc with junk", "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", "
                         "response=\"x\", qop=auth, nc=0000001g", 0, 0, ""},
        {"nc over 32 bits", "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", "
                            "response=\"x\", qop=auth, nc=1FFFFFFFF", 0, 0, ""},
        {"missing response",
         "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\"", 0, 0, ""},
        {"Basic scheme", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Parsed p("GET / HTTP/1.1\r\nAuthorization: " + r.value + "\r\n\r\n");
        // The head itself parses in every row, so a 0 below comes from reading the digest fields
        // and not from the parser.
        ASSERT_GT(p.ret, 0);
        HTTP_AUTH_INFO info = {};
        snprintf(info.auth_qop, sizeof(info.auth_qop), "stale");    // must be emptied when the header has no qop
        int got = http_get_auth_digest_info(p.msg, &info);
        EXPECT_EQ(r.ok, got);
        if (!got)
            continue;
        EXPECT_EQ(r.nc, info.auth_nc);
        EXPECT_STREQ(r.qop, info.auth_qop);
    }
    Parsed p(std::string("GET / HTTP/1.1\r\nAuthorization: ") + full + "\r\n\r\n");
    HTTP_AUTH_INFO info = {};
    ASSERT_EQ(1, http_get_auth_digest_info(p.msg, &info));
    EXPECT_STREQ("Mufasa", info.auth_name);
    EXPECT_STREQ("testrealm@host.com", info.auth_realm);
    EXPECT_STREQ("/dir/index.html", info.auth_uri);
    EXPECT_STREQ("0a4f113b", info.auth_cnonce);
    // The count is also kept as the text received, leading zeros included, because the digest is
    // computed over those characters and not over the number.
    EXPECT_STREQ("0000000A", info.auth_ncstr);
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", info.auth_response);
    Parsed none("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(0, http_get_auth_digest_info(none.msg, &info));
}

// Lines added for sending are found by the same lookups as received ones. Only the values take
// space in the shared area, each with its terminator.
TEST_F(HttpParse, TxLines)
{
    HTTPMSG* m = http_get_msg_buf(0);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1, http_add_tx_line(m, "Content-Type", "text/xml; charset=%s", "utf-8"));
    EXPECT_EQ(1, http_add_tx_line(m, "Content-Length", "%d", 42));
    EXPECT_EQ("text/xml; charset=utf-8", hv(m, "content-type"));
    EXPECT_EQ("42", hv(m, "Content-Length"));
    // The first value takes 23 characters plus a NUL, the second 2 plus a NUL, so the offset is
    // 27.
    EXPECT_EQ(strlen("text/xml; charset=utf-8") + 1 + 3, m->buf_offset);

    // The values share 1600 bytes: a value that would not fit is left out whole.
    LogCapture cap;
    std::string big(1600, 'x');
    EXPECT_EQ(0, http_add_tx_line(m, "Authorization", "%s", big.c_str()));
    // The refused line must leave no entry behind, or a header with an empty or partial value
    // could be sent.
    EXPECT_EQ("<none>", hv(m, "Authorization"));
    EXPECT_TRUE(cap.contains("http_add_tx_line"));
    EXPECT_FALSE(cap.contains("xxxx")) << "the value may be a secret";
    // Fills the area to its last byte: 1573 bytes are left, and 1572 characters plus the
    // terminator use them up. After that even the one-character value "z" is refused, as it needs
    // two bytes.
    uint32_t left = HTTP_TX_LINE_AREA - m->buf_offset;
    EXPECT_EQ(1, http_add_tx_line(m, "X-Fill", "%s", std::string(left - 1, 'y').c_str()));
    EXPECT_EQ(HTTP_TX_LINE_AREA, m->buf_offset);
    EXPECT_EQ(0, http_add_tx_line(m, "X-More", "z"));
    http_free_msg(m);

    // A zeroed record has no buffer to write values into, so adding a line must return 0, as it
    // does for a null record.
    HTTPMSG bare = {};
    EXPECT_EQ(0, http_add_tx_line(&bare, "A", "b"));
    EXPECT_EQ(0, http_add_tx_line(nullptr, "A", "b"));
}

// Requests up to 2048 bytes take a unit of the network pool and larger ones a heap block, while
// buf_size reports the size asked for in both cases. Freeing has to pick the matching way back for
// each.
TEST_F(HttpParse, BufferEdge2048And2049)
{
    uint32_t net = net_buf_idle_num();
    HTTPMSG* a = http_get_msg_buf(2048);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(net - 1, net_buf_idle_num()) << "2048 bytes fit a net_buf unit";
    EXPECT_EQ(2048u, a->buf_size);
    HTTPMSG* b = http_get_msg_buf(2049);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(net - 1, net_buf_idle_num()) << "2049 bytes take a heap block";
    EXPECT_EQ(2049u, b->buf_size);
    memset(b->msg_buf, 'x', 2049);              // the whole block is ours (ASan checks)
    // Both messages use a record of the pool; only the origin of their buffers differs.
    EXPECT_EQ(msg0_ - 2, http_idle_msg_buf_num());
    http_free_msg(a);
    http_free_msg(b);
    EXPECT_EQ(net, net_buf_idle_num());
}

TEST_F(HttpParse, EmptyPoolsFailCleanly)
{
    LogCapture cap;
    {   // no network buffer: the record goes back
        // Takes every network unit, so the next small request gets a record but no buffer. The
        // record must return to its pool at that point, since the caller receives only null and
        // cannot free it.
        std::vector<char*> held;
        while (char* p = net_buf_get_idle())
            held.push_back(p);
        EXPECT_EQ(nullptr, http_get_msg_buf(100));
        EXPECT_TRUE(cap.contains("http_get_msg_buf, net_buf_get_idle failed"));
        EXPECT_EQ(msg0_, http_idle_msg_buf_num());
        HTTPMSG* big = http_get_msg_buf(5000);    // a heap block needs no unit
        EXPECT_NE(nullptr, big);
        http_free_msg(big);
        // The units go back before the next block, which needs them to get at the record limit.
        for (char* p : held)
            net_buf_free(p);
    }
    {   // no record
        std::vector<HTTPMSG*> held;
        while (HTTPMSG* m = http_get_msg_buf(10))
            held.push_back(m);
        // Each 10-byte message uses one record and one network unit, so this count holds only
        // while the network pool has at least as many idle units as there are records. Otherwise
        // the loop would end on the wrong shortage.
        EXPECT_EQ((size_t)msg0_, held.size());
        EXPECT_TRUE(cap.contains("http_get_msg_buf, pop null"));
        for (HTTPMSG* m : held)
            http_free_msg(m);
    }
}

// A head with more lines than there are free HDRV nodes fails; freeing the message gives every
// node back, whichever line ran out.
TEST_F(HttpParse, HdrvExhaustion)
{
    // The text needs eight nodes: five H lines, Content-Type and Content-Length make seven, and
    // the attached body takes one more.
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 5; i++)
        text += "H" + std::to_string(i) + ": v\r\n";
    text += "Content-Type: text/xml\r\nContent-Length: 4\r\n\r\n<a/>";

    // Each round leaves one more node free, so the shortage moves from the first header line
    // through to the body; with 8 the parse succeeds.
    for (int spare = 0; spare <= 8; spare++) {
        SCOPED_TRACE(spare);
        std::vector<HDRV*> held;
        while (hdrv_buf_idle_num() > (uint32_t)spare)
            held.push_back(hdrv_buf_get_idle());
        LogCapture cap;
        {
            // The inner scope frees the message before the idle count is checked below, while cap
            // outlives it.
            Parsed p(text, true);
            if (spare < 8) {
                EXPECT_EQ(-1, p.ret);
                EXPECT_TRUE(cap.contains("hdrv_buf_get_idle return NULL"));
            } else {
                EXPECT_EQ((int)text.size(), p.ret);
            }
        }
        EXPECT_EQ((uint32_t)spare, hdrv_buf_idle_num());
        for (HDRV* h : held)
            hdrv_buf_free(h);
    }
}

// The decoder returns 1 when the body is complete, 0 when it needs more bytes and -1 for bad
// input. It works in place: the body is gathered at the front of the buffer, out_len is its length
// and in_pos the number of encoded bytes read.
TEST_F(HttpParse, ChunkedDecoding)
{
    struct Row {
        const char* what;
        std::string in;
        int ret;
        std::string body;
        uint32_t used;     // encoded bytes consumed
    } rows[] = {
        {"two chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", 1, "Wikipedia", 24},
        {"hex sizes and extensions", "A;name=v\r\n0123456789\r\n0;last\r\n\r\n", 1, "0123456789", 32},
        {"upper-case hex", "1F\r\n" + std::string(31, 'q') + "\r\n0\r\n\r\n", 1, std::string(31, 'q'), 42},
        {"trailer fields skipped", "3\r\nabc\r\n0\r\nX-Check: 1\r\n\r\n", 1, "abc", 25},
        {"LF line ends", "3\nabc\n0\n\n", 1, "abc", 9},
        {"next message stays behind", "1\r\na\r\n0\r\n\r\nHTTP/1.1", 1, "a", 11},
        {"empty body", "0\r\n\r\n", 1, "", 5},
        {"incomplete size line", "4", 0, "", 0},
        {"incomplete data", "4\r\nWi", 0, "", 0},
        {"missing trailer end", "0\r\n", 0, "", 0},
        {"no digits", "\r\nabc\r\n", -1, "", 0},
        {"bare LF where the size belongs", "\nabc\n", -1, "", 0},
        {"junk after size", "4x\r\nWiki\r\n0\r\n\r\n", -1, "", 0},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", -1, "", 0},
        {"size over the limit", "100001\r\n", -1, "", 0},
        {"size beyond 64 bits", "FFFFFFFFFFFFFFFFFFFF\r\n", -1, "", 0},
        {"size line too long", "1" + std::string(5000, ' ') + "\r\n", -1, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Whole input at once.
        std::vector<char> buf(r.in.begin(), r.in.end());
        buf.push_back('\0');
        HTTP_CHUNKED ck;
        http_chunked_init(&ck, 0x100000);
        EXPECT_EQ(r.ret, http_chunked_decode(&ck, buf.data(), (uint32_t)r.in.size()));
        if (r.ret == 1) {
            EXPECT_EQ(r.body, std::string(buf.data(), ck.out_len));
            // The body is terminated in the buffer so that it can be used as text.
            EXPECT_EQ('\0', buf[ck.out_len]);
            EXPECT_EQ(r.used, ck.in_pos);
        }
        // The same bytes arriving one at a time.
        std::vector<char> b2(r.in.size() + 1, '\0');
        HTTP_CHUNKED c2;
        http_chunked_init(&c2, 0x100000);
        int got = 0;
        for (size_t n = 1; n <= r.in.size(); n++) {
            // Each byte goes to its encoded offset, not behind the decoded body, so the decoder
            // must leave unread input where it is. The state in c2 carries over, and the length
            // passed is the total so far.
            b2[n - 1] = r.in[n - 1];
            got = http_chunked_decode(&c2, b2.data(), (uint32_t)n);
            if (got != 0)
                break;
        }
        EXPECT_EQ(r.ret, got);
        if (r.ret == 1) {
            EXPECT_EQ(r.body, std::string(b2.data(), c2.out_len));
            EXPECT_EQ(r.used, c2.in_pos);
        }
    }
    // The limit counts the sum of the chunks, not one chunk.
    std::string two = "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n";
    HTTP_CHUNKED ck;
    // Two chunks of 8 bytes make 16: a limit of 15 refuses them although each chunk fits alone,
    // and a limit of 16 is exactly enough.
    http_chunked_init(&ck, 15);
    EXPECT_EQ(-1, http_chunked_decode(&ck, &two[0], (uint32_t)two.size()));
    std::string again = "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n";   // decoding moved the first
    http_chunked_init(&ck, 16);
    EXPECT_EQ(1, http_chunked_decode(&ck, &again[0], (uint32_t)again.size()));
}

// Values of credential and cookie headers are replaced by "***" while names and line ends are
// kept. The continuation of a line ending in a comma is dropped with it, otherwise the response
// value would still show. Names are compared in full, so Authorization-Info is left alone.
TEST_F(HttpParse, RedactHead)
{
    struct Row {
        const char* what;
        const char* in;
        const char* want;
    } rows[] = {
        {"digest credentials",
         "GET / HTTP/1.1\r\nHost: cam\r\nAuthorization: Digest username=\"admin\", "
         "response=\"0123\"\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: cam\r\nAuthorization: ***\r\n\r\n"},
        {"basic in lower case", "authorization: Basic YWRtaW46c2VjcmV0\n\n", "authorization: ***\n\n"},
        {"continued after a comma",
         "Authorization: Digest username=\"admin\",\r\n response=\"0123\"\r\nX: y\r\n\r\n",
         "Authorization: ***\r\nX: y\r\n\r\n"},
        {"cookies and proxy credentials",
         "Cookie: sid=1\r\nSet-Cookie: sid=2\r\nProxy-Authorization: Basic eA==\r\n",
         "Cookie: ***\r\nSet-Cookie: ***\r\nProxy-Authorization: ***\r\n"},
        {"challenges stay readable", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"},
        {"look-alike name stays", "Authorization-Info: nextnonce=\"x\"\r\n",
         "Authorization-Info: nextnonce=\"x\"\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        char out[512];
        int n = http_redact_head(r.in, (int)strlen(r.in), out, sizeof(out));
        EXPECT_STREQ(r.want, out);
        EXPECT_EQ((int)strlen(r.want), n);
    }
    // Cut short, the text still ends inside the buffer and shows it was cut.
    const char* in = "GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\nHost: cam\r\n\r\n";
    // The request line takes 16 bytes and the masked header 18, so 30 bytes run out inside the
    // Authorization line.
    char small[30];
    int n = http_redact_head(in, (int)strlen(in), small, sizeof(small));
    EXPECT_LT(n, (int)sizeof(small));
    // Reading from n - 3 as a C string also proves that the terminator directly follows the three
    // dots and that n is the length of the text.
    EXPECT_EQ(std::string("..."), std::string(small + n - 3));
    EXPECT_EQ(nullptr, strstr(small, "YWRt"));
}
