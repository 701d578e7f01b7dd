#include "rtsp_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base64.h"
#include "http_cln.h"
#include "log_capture.h"
#include "rtsp_test_util.h"
#include "ws_frame.h"

namespace {

class RtspMsg : public ::testing::Test {
protected:
    void SetUp() override { rtsp_test_pools(); }
};

std::string text_of(rtsp_msg_buf* msg)
{
    char buf[RTSP_TX_BUF_SIZE];
    int n = rtsp_msg_serialize(msg, buf, sizeof(buf));
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

std::string header(rtsp_msg_buf* msg, const char* name)
{
    HDRV* h = rtsp_find_headline(msg, name);
    return h ? h->value_string : "<none>";
}

TEST_F(RtspMsg, FindEndNeedsTheWholeHead)
{
    struct Row {
        const char* what;
        std::string text;
        int want;
    } rows[] = {
        {"complete head", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 28},
        {"head without its blank line", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0},
        {"fewer than 4 bytes", "\r\n\r", 0},
        {"bare empty line", "\r\n\r\n", 4},
        {"NUL before the end", std::string("RTSP/1.0 200 OK\r\n\0\r\n\r\n", 23), 0},
        {"body behind the head is not counted", "OPTIONS * RTSP/1.0\r\n\r\nv=0\r\n", 22},
    };
    for (const auto& r : rows)
        EXPECT_EQ(rtsp_pkt_find_end(r.text.data(), (int)r.text.size()), r.want) << r.what;
}

TEST_F(RtspMsg, MessageStartIsOneOfTheMethodsOrTheVersion)
{
    struct Row {
        const char* text;
        int want;
    } rows[] = {
        {"RTSP/1.0 200 OK", 1}, {"DESCRIBE rtsp://a RTSP/1.0", 1}, {"GET_PARAMETER x", 1},
        {"SET_PARAMETER x", 1},  {"TEARDOWN x", 1},                  {"describe x", 0},
        {"$\x01\x00\x10", 0},    {"HTTP/1.1 200 OK", 0},             {"PLA", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(rtsp_is_msg_start(r.text, (int)strlen(r.text)), r.want) << r.text;
}

// What a segment boundary may leave of a start word: its beginning, never the whole word.
TEST_F(RtspMsg, MessageStartCutByASegmentIsNoGarbage)
{
    struct Row {
        const char* text;
        int want;
    } rows[] = {
        {"RTSP/1", 1}, {"R", 1},      {"OPT", 1},  {"SET_PARAM", 1}, {"TEARDOW", 1}, {"RTSP/1.0", 0},
        {"PLAY", 0},   {"opt", 0},    {"HTTP", 0}, {"RTSPX", 0},     {"$", 0},       {"", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(rtsp_is_msg_start_prefix(r.text, (int)strlen(r.text)), r.want) << r.text;
}

TEST_F(RtspMsg, StartLineAndHeaders)
{
    struct Row {
        const char* what;
        const char* text;
        bool ok;
        uint32_t type;
        uint32_t code;
        const char* word;
    } rows[] = {
        {"status line", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", true, 1, 200, "RTSP/1.0"},
        {"version without case", "rtsp/1.0 401 Unauthorized\r\nCSeq: 1\r\n\r\n", true, 1, 401,
         "rtsp/1.0"},
        {"request", "OPTIONS rtsp://h/s RTSP/1.0\r\nCSeq: 7\r\n\r\n", true, 0, 3, "OPTIONS"},
        {"request without case", "teardown rtsp://h/s RTSP/1.0\r\nCSeq: 7\r\n\r\n", true, 0, 11,
         "teardown"},
        {"unknown method", "FOO rtsp://h/s RTSP/1.0\r\nCSeq: 7\r\n\r\n", true, 0, 0, "FOO"},
        {"no status code", "RTSP/1.0\r\nCSeq: 1\r\n\r\n", false, 0, 0, ""},
        {"status code not a number", "RTSP/1.0 OK\r\nCSeq: 1\r\n\r\n", false, 0, 0, ""},
        {"status code of four digits", "RTSP/1.0 2000 OK\r\nCSeq: 1\r\n\r\n", false, 0, 0, ""},
        {"blank between name and colon", "RTSP/1.0 200 OK\r\nCSeq : 1\r\n\r\n", false, 0, 0, ""},
        {"header line without colon", "RTSP/1.0 200 OK\r\nCSeq 1\r\n\r\n", false, 0, 0, ""},
        {"first word over 30 characters",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE x RTSP/1.0\r\nCSeq: 1\r\n\r\n", false, 0, 0, ""},
        {"Content-Length not a number",
         "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 12abc\r\n\r\n", false, 0, 0, ""},
    };
    for (const auto& r : rows) {
        RtspMsgPtr m(rtsp_test_parse(r.text));
        ASSERT_EQ(m != nullptr, r.ok) << r.what;
        if (!m)
            continue;
        EXPECT_EQ(m->msg_type, r.type) << r.what;
        EXPECT_EQ(m->msg_sub_type, r.code) << r.what;
        EXPECT_STREQ(m->first_line, r.word) << r.what;
    }
}

TEST_F(RtspMsg, HeadersAreFoundWithoutCaseFirstLineCounts)
{
    RtspMsgPtr m(rtsp_test_parse("RTSP/1.0 200 OK\r\ncseq: 5 extra\r\nX-A: one\r\nx-a: two\r\n"
                                 "Public: OPTIONS, DESCRIBE, GET_PARAMETER\r\n\r\n"));
    ASSERT_TRUE(m);
    EXPECT_EQ(header(m.get(), "X-A"), "one");
    HDRV* first = rtsp_find_headline(m.get(), "x-A");
    HDRV* second = rtsp_find_next_headline(m.get(), "X-a", first);
    ASSERT_TRUE(second);
    EXPECT_STREQ(second->value_string, "two");
    EXPECT_EQ(rtsp_find_next_headline(m.get(), "X-A", second), nullptr);

    char cseq[16];
    ASSERT_TRUE(rtsp_get_cseq(m.get(), cseq, sizeof(cseq)));
    EXPECT_STREQ(cseq, "5");
    EXPECT_TRUE(rtsp_headline_contains(m.get(), "Public", "get_parameter"));
    EXPECT_FALSE(rtsp_headline_contains(m.get(), "Public", "SET_PARAMETER"));

    char small[4];
    LogCapture cap;
    EXPECT_FALSE(rtsp_get_headline_string(m.get(), "X-A", small, 3));
    EXPECT_TRUE(cap.contains("rtsp_get_headline_string, X-A, value_string(one) len(3) > size(3)"));
    EXPECT_TRUE(rtsp_get_headline_string(m.get(), "X-A", small, 4));
}

TEST_F(RtspMsg, SessionIdAndTimeout)
{
    struct Row {
        const char* what;
        const char* value;
        bool ok;
        const char* id;
        uint32_t timeout;   // the stored timeout starts at 99
    } rows[] = {
        {"short timeout raised to 10", "12345678;timeout=5", true, "12345678", 10},
        {"timeout 0 gives 60", "12345678;timeout=0", true, "12345678", 60},
        {"timeout kept", "abc;timeout=30", true, "abc", 30},
        {"timeout name without case", "abc; Timeout=45", true, "abc", 45},
        {"no timeout leaves the stored one", "abc", true, "abc", 99},
        {"non-numeric timeout gives 60", "abc;timeout=soon", true, "abc", 60},
        {"blanks before the semicolon dropped", "abc  ;timeout=20", true, "abc", 20},
        {"id longer than the field refused",
         "0123456789012345678901234567890123456789012345678901234567890123;timeout=20", false, "",
         99},
    };
    for (const auto& r : rows) {
        std::string text = std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: ") + r.value + "\r\n\r\n";
        RtspMsgPtr m(rtsp_test_parse(text));
        ASSERT_TRUE(m) << r.what;
        char id[RTSP_SID_LEN];
        uint32_t timeout = 99;
        EXPECT_EQ(rtsp_get_session_info(m.get(), id, sizeof(id), &timeout) == 1, r.ok) << r.what;
        EXPECT_STREQ(id, r.id) << r.what;
        EXPECT_EQ(timeout, r.timeout) << r.what;
    }
}

TEST_F(RtspMsg, RtpInfoIsMatchedByControlUrl)
{
    const char* v = "rtsp://h/s/trackID=1";
    const char* a = "rtsp://h/s/trackID=2";
    struct Row {
        const char* what;
        const char* value;
        uint32_t vts;
        uint32_t ats;
    } rows[] = {
        {"video rtptime, audio without",
         "url=rtsp://h/s/trackID=1;seq=1;rtptime=123,url=rtsp://h/s/trackID=2;seq=5", 123,
         0xFFFFFFFFu},
        {"both", "url=rtsp://h/s/trackID=1;rtptime=7;seq=1,url=rtsp://h/s/trackID=2;rtptime=4000000000",
         7, 4000000000u},
        {"entry without rtptime followed by one with: 0",
         "url=rtsp://h/s/trackID=1;seq=1,url=rtsp://h/s/trackID=2;rtptime=9", 0, 9},
        {"no entry for either", "url=rtsp://other/x;rtptime=5", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"rtptime over 32 bits", "url=rtsp://h/s/trackID=1;rtptime=99999999999", 0xFFFFFFFFu,
         0xFFFFFFFFu},
    };
    for (const auto& r : rows) {
        std::string text = std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\nRTP-Info: ") + r.value + "\r\n\r\n";
        RtspMsgPtr m(rtsp_test_parse(text));
        ASSERT_TRUE(m) << r.what;
        uint32_t vts = 1;
        uint32_t ats = 1;
        EXPECT_TRUE(rtsp_get_rtp_info(m.get(), v, &vts, a, &ats)) << r.what;
        EXPECT_EQ(vts, r.vts) << r.what;
        EXPECT_EQ(ats, r.ats) << r.what;
    }
    // The part of a control URL before "?" is what is looked for.
    RtspMsgPtr m(rtsp_test_parse("RTSP/1.0 200 OK\r\nRTP-Info: url=rtsp://h/s/v;rtptime=55\r\n\r\n"));
    uint32_t vts = 0;
    ASSERT_TRUE(m);
    rtsp_get_rtp_info(m.get(), "rtsp://h/s/v?token=1", &vts, "", nullptr);
    EXPECT_EQ(vts, 55u);
}

TEST_F(RtspMsg, TransportParameters)
{
    struct Row {
        const char* what;
        const char* value;
        int tcp_ok;
        uint16_t channel;
        int udp_ok;
        uint16_t cport;
        uint16_t sport;
        int mc_ok;
        const char* dest;
        uint16_t mport;
    } rows[] = {
        {"interleaved", "RTP/AVP/TCP;unicast;interleaved=2-3", 1, 2, 0, 0, 0, 0, "", 0},
        {"udp ranges give their first number",
         "RTP/AVP;unicast;client_port=40000-40001;server_port=5000-5001;ssrc=1", 0, 0, 1, 40000, 5000,
         0, "", 0},
        {"server port alone", "RTP/AVP;unicast;server_port=6970-6971", 0, 0, 1, 0, 6970, 0, "", 0},
        {"multicast", "RTP/AVP;multicast;destination=239.1.2.3;port=5004-5005;ttl=16", 0, 0, 0, 0, 0,
         1, "239.1.2.3", 5004},
        {"port over 65535 refused", "RTP/AVP;unicast;client_port=70000-70001", 0, 0, 0, 0, 0, 0, "", 0},
        {"interleaved over 255 refused", "RTP/AVP/TCP;interleaved=256-257", 0, 0, 0, 0, 0, 0, "", 0},
        {"non-numeric channel", "RTP/AVP/TCP;interleaved=x", 0, 0, 0, 0, 0, 0, "", 0},
    };
    for (const auto& r : rows) {
        std::string text = std::string("RTSP/1.0 200 OK\r\nTransport: ") + r.value + "\r\n\r\n";
        RtspMsgPtr m(rtsp_test_parse(text));
        ASSERT_TRUE(m) << r.what;
        uint16_t ch = 0, cp = 0, sp = 0, mp = 0;
        char dest[32] = "";
        EXPECT_EQ(rtsp_get_tcp_transport(m.get(), &ch), r.tcp_ok) << r.what;
        EXPECT_EQ(ch, r.channel) << r.what;
        EXPECT_EQ(rtsp_get_udp_transport(m.get(), &cp, &sp), r.udp_ok) << r.what;
        EXPECT_EQ(cp, r.cport) << r.what;
        EXPECT_EQ(sp, r.sport) << r.what;
        EXPECT_EQ(rtsp_get_mc_transport(m.get(), dest, sizeof(dest), &mp), r.mc_ok) << r.what;
        EXPECT_STREQ(dest, r.dest) << r.what;
        EXPECT_EQ(mp, r.mport) << r.what;
    }
}

TEST_F(RtspMsg, TheNamedSourceIsUpToEightHexDigits)
{
    struct Row {
        const char* what;
        const char* value;
        int ok;
        uint32_t ssrc;
    } rows[] = {
        {"mixed case hex", "RTP/AVP;unicast;client_port=40000-40001;ssrc=1A2b3C4d;mode=play", 1, 0x1A2B3C4Du},
        {"short", "RTP/AVP;unicast;ssrc=1", 1, 1},
        {"all ones", "RTP/AVP;unicast;ssrc=FFFFFFFF", 1, 0xFFFFFFFFu},
        {"nine digits", "RTP/AVP;unicast;ssrc=123456789", 0, 0},
        {"not hex", "RTP/AVP;unicast;ssrc=12g4", 0, 0},
        {"empty", "RTP/AVP;unicast;ssrc=;server_port=5000-5001", 0, 0},
        {"none named", "RTP/AVP;unicast;server_port=5000-5001", 0, 0},
    };
    for (const auto& r : rows) {
        RtspMsgPtr m(rtsp_test_parse(std::string("RTSP/1.0 200 OK\r\nTransport: ") + r.value + "\r\n\r\n"));
        ASSERT_TRUE(m) << r.what;
        uint32_t ssrc = 0;
        EXPECT_EQ(rtsp_get_transport_ssrc(m.get(), &ssrc), r.ok) << r.what;
        EXPECT_EQ(ssrc, r.ssrc) << r.what;
    }
}

// Feeds the bytes in the given pieces, as TCP may cut them.
std::vector<int> cut_all(const std::vector<std::string>& pieces, std::vector<std::string>* words,
                         uint32_t* left)
{
    std::vector<char> buf(RTSP_RCV_BUF_SIZE + 1);
    uint32_t len = 0;
    std::vector<int> results;
    for (const auto& p : pieces) {
        if (len + p.size() > RTSP_RCV_BUF_SIZE) {
            results.push_back(-2);
            break;
        }
        memcpy(buf.data() + len, p.data(), p.size());
        len += (uint32_t)p.size();
        buf[len] = '\0';
        for (;;) {
            rtsp_msg_buf* m = nullptr;
            int r = rtsp_msg_cut(buf.data(), &len, &m);
            results.push_back(r);
            if (r != 1)
                break;
            if (words)
                words->push_back(std::to_string(m->msg_sub_type) + ":" +
                                 std::to_string(pps_node_count(&m->sdp_ctx)));
            rtsp_free_msg(m);
        }
        if (!results.empty() && results.back() < 0)
            break;
    }
    if (left)
        *left = len;
    return results;
}

TEST_F(RtspMsg, CuttingMessagesFromTheStream)
{
    std::string sdp_small = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\nm=video 0 RTP/AVP 96\r\n";
    std::string big_sdp = "v=0\r\n";
    while (big_sdp.size() < 6000)
        big_sdp += "a=x-filler:0123456789012345678901234567890123456789\r\n";
    std::string ok = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";

    struct Row {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<int> results;
        std::vector<std::string> got;   // status:body lines
        uint32_t left;
    } rows[] = {
        {"head in two segments", {"RTSP/1.0 200 OK\r\nCSe", "q: 1\r\n\r\n"}, {0, 1, 0}, {"200:0"}, 0},
        {"body in a later segment",
         {rtsp_test_describe_answer(sdp_small).substr(0, 80),
          rtsp_test_describe_answer(sdp_small).substr(80)},
         {0, 1, 0}, {"200:3"}, 0},
        {"two messages and trailing line ends in one segment", {ok + ok + "\r\n \r\n"}, {1, 1, 0},
         {"200:0", "200:0"}, 0},
        {"body over 2048 bytes is kept", {rtsp_test_describe_answer(big_sdp)}, {1, 0},
         {"200:" + std::to_string(std::count(big_sdp.begin(), big_sdp.end(), '\n'))}, 0},
        {"interleaved bytes behind a message stay", {ok + std::string("$\x00\x00\x04", 4)}, {1, 0}, {"200:0"}, 4},
        {"unparsable head empties the buffer", {"RTSP/1.0 200 OK\r\nCSeq : 1\r\n\r\n" + ok}, {-1},
         {}, 0},
        {"body larger than the buffer fails at once",
         {"RTSP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\nv=0\r\n"}, {-1}, {}, 0},
        {"head that never ends fails when the buffer is full",
         {std::string(RTSP_RCV_BUF_SIZE, 'A')}, {-1}, {}, 0},
    };
    for (const auto& r : rows) {
        std::vector<std::string> got;
        uint32_t left = 99;
        EXPECT_EQ(cut_all(r.pieces, &got, &left), r.results) << r.what;
        EXPECT_EQ(got, r.got) << r.what;
        EXPECT_EQ(left, r.left) << r.what;
    }
}

int g_handled;

int count_handler(rtsp_client_ctx* ctx, rtsp_msg_buf* msg)
{
    (void)ctx;
    g_handled++;
    return msg->msg_sub_type == 200;
}

TEST_F(RtspMsg, ParserHandsEachMessageToTheSession)
{
    auto ctx = rtsp_test_ctx();
    ctx->msg_handler = count_handler;
    std::string in = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nRTSP/1.0 500 Error\r\nCSeq: 2\r\n\r\nRTSP/1.0 2";
    memcpy(ctx->rcv_buf, in.data(), in.size());
    ctx->rcv_dlen = (uint32_t)in.size();
    g_handled = 0;
    EXPECT_EQ(rtsp_msg_parser(ctx.get()), 1);
    EXPECT_EQ(rtsp_msg_parser(ctx.get()), -1) << "the handler refused the 500";
    EXPECT_EQ(rtsp_msg_parser(ctx.get()), 0) << "the rest is incomplete";
    EXPECT_EQ(g_handled, 2);
    EXPECT_EQ(std::string(ctx->rcv_buf, ctx->rcv_dlen), "RTSP/1.0 2");
    EXPECT_EQ(rtsp_idle_msg_buf_num(), RTSP_MSG_POOL_NUM);
}

TEST_F(RtspMsg, BodyLinesAreNameValueOrNameColonValue)
{
    RtspMsgPtr m(rtsp_test_parse("RTSP/1.0 200 OK\r\nContent-Type: text/parameters\r\n"
                                 "Content-Length: 24\r\n\r\nposition: 12\r\nscale: 1.0"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ctt_type, (uint32_t)RTSP_CTT_NULL);
    ASSERT_EQ(pps_node_count(&m->sdp_ctx), 2u);
    HDRV* h = (HDRV*)pps_lookup_start(&m->sdp_ctx);
    pps_lookup_end(&m->sdp_ctx);
    EXPECT_STREQ(h->header, "position");
    EXPECT_STREQ(h->value_string, "12");

    RtspMsgPtr s(rtsp_test_parse(rtsp_test_describe_answer("v=0\r\na=control:*")));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ctt_type, (uint32_t)RTSP_CTT_SDP);
    EXPECT_EQ(pps_node_count(&s->sdp_ctx), 2u) << "a last line without CR LF counts";
}

TEST_F(RtspMsg, ControlUrlJoin)
{
    struct Row {
        const char* what;
        const char* base;
        const char* ctl;
        const char* want;
    } rows[] = {
        {"base ends in a slash", "rtsp://h:554/live/", "trackID=1", "rtsp://h:554/live/trackID=1"},
        {"one slash put between", "rtsp://h:554/live", "trackID=1", "rtsp://h:554/live/trackID=1"},
        {"absolute rtsp used as it is", "rtsp://h:554/live", "rtsp://other/x/t=2", "rtsp://other/x/t=2"},
        {"absolute rtsps used as it is", "rtsps://h:322/live", "rtsps://h:322/live/v", "rtsps://h:322/live/v"},
    };
    for (const auto& r : rows) {
        char out[RTSP_URL_LEN + RTSP_CTL_URL_LEN];
        ASSERT_TRUE(rtsp_join_control_url(r.base, r.ctl, out, sizeof(out))) << r.what;
        EXPECT_STREQ(out, r.want) << r.what;
    }
    char tiny[8];
    EXPECT_FALSE(rtsp_join_control_url("rtsp://h/", "trackID=1", tiny, sizeof(tiny)));
}

TEST_F(RtspMsg, RequestBytesPerMethod)
{
    const std::string ua = "User-Agent: marlune rtsp client\r\n";
    struct Row {
        const char* what;
        uint32_t flags;
        const char* sid;
        uint32_t play_start;
        int kind;       // 0 OPTIONS 1 DESCRIBE 2 SETUP(ch) 3 PLAY 4 PAUSE 5 GET_PARAMETER 6 TEARDOWN
        int channel;
        std::string want;
    } rows[] = {
        {"OPTIONS before a session", 0, "", 0, 0, 0,
         "OPTIONS rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\n" + ua + "\r\n"},
        {"OPTIONS with a session", 0, "abc", 0, 0, 0,
         "OPTIONS rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nSession: abc\r\n" + ua + "\r\n"},
        {"DESCRIBE", 0, "", 0, 1, 0,
         "DESCRIBE rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nAccept: application/sdp\r\n" + ua +
             "\r\n"},
        {"DESCRIBE with backchannel", RTSP_FLAG_BACKCHANNEL, "", 0, 1, 0,
         "DESCRIBE rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nAccept: application/sdp\r\n" + ua +
             "Require: www.onvif.org/ver20/backchannel\r\n\r\n"},
        {"SETUP interleaved", RTSP_FLAG_RTP_OVER_TCP, "", 0, 2, 1,
         "SETUP rtsp://127.0.0.1:554/live/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
         "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" + ua + "\r\n"},
        {"SETUP over UDP with a session", 0, "abc", 0, 2, 0,
         "SETUP rtsp://other/v RTSP/1.0\r\nCSeq: 4\r\nSession: abc\r\n"
         "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n" + ua + "\r\n"},
        {"SETUP multicast", RTSP_FLAG_MC_IN_USE, "", 0, 2, 1,
         "SETUP rtsp://127.0.0.1:554/live/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
         "Transport: RTP/AVP;multicast;port=5004-5005\r\n" + ua + "\r\n"},
        {"SETUP backchannel in replay", RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_REPLAY, "s", 0, 2, 3,
         "SETUP rtsp://127.0.0.1:554/live/bc RTSP/1.0\r\nCSeq: 4\r\nSession: s\r\n"
         "Transport: RTP/AVP/TCP;unicast;interleaved=6-7\r\n" + ua +
             "Require: www.onvif.org/ver20/backchannel\r\nRequire: onvif-replay\r\n\r\n"},
        {"PLAY from 1.5 s", 0, "abc", 1500, 3, 0,
         "PLAY rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nSession: abc\r\n" + ua +
             "Range: npt=1.500-\r\n\r\n"},
        {"PLAY without a session id still names Session", RTSP_FLAG_BACKCHANNEL, "", 0, 3, 0,
         "PLAY rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nSession: \r\n" + ua +
             "Range: npt=0.000-\r\nRequire: www.onvif.org/ver20/backchannel\r\n\r\n"},
        {"PAUSE", 0, "abc", 0, 4, 0,
         "PAUSE rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nSession: abc\r\n" + ua + "\r\n"},
        {"GET_PARAMETER", 0, "abc", 0, 5, 0,
         "GET_PARAMETER rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nSession: abc\r\n" + ua +
             "\r\n"},
        {"OPTIONS after a 401: Authorization before Session", RTSP_FLAG_AUTH, "abc", 0, 0, 0,
         "OPTIONS rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nAuthorization: Basic dTpw\r\n"
         "Session: abc\r\n" + ua + "\r\n"},
        {"SETUP after a 401: Session before Authorization", RTSP_FLAG_AUTH | RTSP_FLAG_RTP_OVER_TCP, "abc", 0,
         2, 1,
         "SETUP rtsp://127.0.0.1:554/live/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nSession: abc\r\n"
         "Authorization: Basic dTpw\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" + ua + "\r\n"},
        {"TEARDOWN with backchannel", RTSP_FLAG_BACKCHANNEL, "abc", 0, 6, 0,
         "TEARDOWN rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 4\r\nSession: abc\r\n" + ua +
             "Require: www.onvif.org/ver20/backchannel\r\n\r\n"},
    };
    for (const auto& r : rows) {
        auto ctx = rtsp_test_ctx();
        ctx->flags = r.flags;
        ctx->cseq = 4;
        snprintf(ctx->sid, sizeof(ctx->sid), "%s", r.sid);
        snprintf(ctx->auth_info.auth_name, sizeof(ctx->auth_info.auth_name), "u");
        snprintf(ctx->auth_info.auth_pwd, sizeof(ctx->auth_info.auth_pwd), "p");
        ctx->play_start = r.play_start;
        snprintf(ctx->channels[0].ctl, RTSP_CTL_URL_LEN, "rtsp://other/v");
        ctx->channels[0].l_port = 40000;
        snprintf(ctx->channels[1].ctl, RTSP_CTL_URL_LEN, "trackID=1");
        ctx->channels[1].r_port = 5004;
        snprintf(ctx->channels[3].ctl, RTSP_CTL_URL_LEN, "bc");
        rtsp_msg_buf* m = nullptr;
        switch (r.kind) {
        case 0: m = rcua_build_options(ctx.get()); break;
        case 1: m = rcua_build_describe(ctx.get()); break;
        case 2: m = rcua_build_setup(ctx.get(), r.channel); break;
        case 3: m = rcua_build_play(ctx.get()); break;
        case 4: m = rcua_build_pause(ctx.get()); break;
        case 5: m = rcua_build_get_parameter(ctx.get()); break;
        case 6: m = rcua_build_teardown(ctx.get()); break;
        }
        RtspMsgPtr msg(m);
        ASSERT_TRUE(msg) << r.what;
        EXPECT_EQ(text_of(msg.get()), r.want) << r.what;
    }
}

TEST_F(RtspMsg, ReplayPlayHeaders)
{
    auto ctx = rtsp_test_ctx();
    ctx->flags = RTSP_FLAG_REPLAY;
    ctx->cseq = 9;
    snprintf(ctx->sid, sizeof(ctx->sid), "s1");
    struct Row {
        const char* what;
        uint8_t options;
        int32_t scale;
        uint32_t rate;
        uint32_t immediate;
        uint32_t frames;
        uint32_t interval;
        int64_t start;
        int64_t end;
        std::string want;
    } rows[] = {
        {"scale 2, no rate control, start only", 0x23, 200, 0, 0, 0, 0, 1700000000, 0,
         "Require: onvif-replay\r\nScale:     2.00\r\nRate-Control: no\r\n"
         "Range: clock=20231114T221320Z-\r\n"},
        {"scale 0 clears the bit: no Scale", 0x00, 0, 0, 0, 0, 0, 0, 0, "Require: onvif-replay\r\n"},
        {"negative scale and a whole range", 0x21, -150, 0, 0, 0, 0, 1700000000, 1700003600,
         "Require: onvif-replay\r\nScale:    -1.50\r\n"
         "Range: clock=20231114T221320Z-20231114T231320Z\r\n"},
        {"intra without interval", 0x0C, 0, 0, 1, 2, 0, 0, 0,
         "Require: onvif-replay\r\nImmediate: yes\r\nFrames: intra\r\n"},
        {"intra every 500 ms", 0x18, 0, 0, 0, 2, 500, 0, 0,
         "Require: onvif-replay\r\nFrames: intra/500\r\n"},
        {"predicted", 0x08, 0, 0, 0, 1, 0, 0, 0, "Require: onvif-replay\r\nFrames: predicted\r\n"},
    };
    std::string head = "PLAY rtsp://127.0.0.1:554/live RTSP/1.0\r\nCSeq: 9\r\nSession: s1\r\n"
                       "User-Agent: marlune rtsp client\r\n";
    for (const auto& r : rows) {
        ctx->replay = {r.options, r.scale, r.rate, r.immediate, r.frames, r.interval, r.start, r.end};
        RtspMsgPtr m(rcua_build_play(ctx.get()));
        ASSERT_TRUE(m) << r.what;
        EXPECT_EQ(text_of(m.get()), head + r.want + "\r\n") << r.what;
    }
}

TEST_F(RtspMsg, OutsideTextNeverStartsAHeaderLine)
{
    struct Row {
        const char* what;
        const char* url;
        const char* sid;
        const char* ctl;
        int kind;   // 0 OPTIONS, 1 SETUP 0
    } rows[] = {
        {"CR LF in the session id", "rtsp://h/live", "abc\r\nX-Evil: 1", "", 0},
        {"LF in a control URL", "rtsp://h/live", "", "track\nX-Evil: 1", 1},
        {"blank in the request URL", "rtsp://h/live stream", "", "", 0},
        {"blank in a control URL", "rtsp://h/live", "", "a b", 1},
    };
    for (const auto& r : rows) {
        auto ctx = rtsp_test_ctx(r.url);
        snprintf(ctx->sid, sizeof(ctx->sid), "%s", r.sid);
        snprintf(ctx->channels[0].ctl, RTSP_CTL_URL_LEN, "%s", r.ctl);
        RtspMsgPtr m(r.kind == 0 ? rcua_build_options(ctx.get()) : rcua_build_setup(ctx.get(), 0));
        EXPECT_FALSE(m) << r.what;
    }
    EXPECT_EQ(rtsp_idle_msg_buf_num(), RTSP_MSG_POOL_NUM) << "every refused request gave its record back";
}

TEST_F(RtspMsg, EmptyPoolFailsTheBuilders)
{
    std::vector<rtsp_msg_buf*> taken;
    while (rtsp_msg_buf* m = rtsp_get_msg_buf())
        taken.push_back(m);
    auto ctx = rtsp_test_ctx();
    {
        LogCapture cap;
        EXPECT_EQ(rcua_build_options(ctx.get()), nullptr);
        EXPECT_EQ(rcua_build_pause(ctx.get()), nullptr);
        EXPECT_TRUE(cap.contains("rcua_build_options, rtsp_get_msg_buf return NULL!!!"));
        EXPECT_TRUE(cap.contains("rcua_build_pause::rtsp_get_msg_buf return NULL!!!"));

        std::string ok = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
        std::vector<char> buf(ok.begin(), ok.end());
        buf.push_back('\0');
        uint32_t len = (uint32_t)ok.size();
        rtsp_msg_buf* m = nullptr;
        EXPECT_EQ(rtsp_msg_cut(buf.data(), &len, &m), -1);
        EXPECT_TRUE(cap.contains("rtsp_msg_parser, rtsp_get_msg_buf return null!!!"));
    }
    for (auto* m : taken)
        rtsp_free_msg(m);
    RtspMsgPtr again(rcua_build_options(ctx.get()));
    EXPECT_TRUE(again);
}

TEST_F(RtspMsg, SendWritesTheRequestAndLogsItWithoutSecrets)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto ctx = rtsp_test_ctx("rtsp://127.0.0.1:554/live");
    ctx->fd = sv[0];
    ctx->cseq = 3;
    ctx->flags |= RTSP_FLAG_AUTH;   // Basic
    snprintf(ctx->auth_info.auth_name, sizeof(ctx->auth_info.auth_name), "admin");
    snprintf(ctx->auth_info.auth_pwd, sizeof(ctx->auth_info.auth_pwd), "s3cret");

    LogCapture cap(LOG_LV_DEBUG);
    RtspMsgPtr m(rcua_build_describe(ctx.get()));
    ASSERT_TRUE(m);
    ASSERT_TRUE(rcua_send_rtsp_msg(ctx.get(), m.get()));
    char got[RTSP_TX_BUF_SIZE] = {};
    ssize_t n = recv(sv[1], got, sizeof(got) - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(got, (size_t)n), text_of(m.get()));
    EXPECT_NE(std::string(got).find("Authorization: Basic YWRtaW46czNjcmV0\r\n"), std::string::npos);
    EXPECT_TRUE(cap.contains("TX >> DESCRIBE rtsp://127.0.0.1:554/live RTSP/1.0"));
    EXPECT_TRUE(cap.contains("Authorization: ***"));
    EXPECT_FALSE(cap.contains("YWRtaW46czNjcmV0"));

    // An answer naming the user-info of a URL is logged without it.
    std::string ans = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Base: rtsp://admin:s3cret@10.0.0.1/live/\r\n"
                      "Content-Length: 36\r\n\r\na=control:rtsp://admin:s3cret@h/v\r\n\r\n";
    RtspMsgPtr a(rtsp_test_parse(ans));
    ASSERT_TRUE(a);
    EXPECT_TRUE(cap.contains("Content-Base: rtsp://***@10.0.0.1/live/"));
    EXPECT_TRUE(cap.contains("a=control:rtsp://***@h/v"));
    EXPECT_FALSE(cap.contains("s3cret"));

    close(sv[1]);
    RtspMsgPtr m2(rcua_build_options(ctx.get()));
    EXPECT_FALSE(rcua_send_rtsp_msg(ctx.get(), m2.get())) << "peer gone: the send fails";
    EXPECT_TRUE(cap.contains("rcua_send_rtsp_msg, slen="));
    close(sv[0]);

    ctx->fd = INVALID_SOCKET_FD;
    EXPECT_FALSE(rcua_send_rtsp_msg(ctx.get(), m2.get())) << "no connection: nothing is sent";
}

TEST_F(RtspMsg, SendFramesTheRequestPerTransport)
{
    enum { PLAIN, TUNNEL, WEBSOCKET };
    struct Row {
        const char* what;
        int kind;
    } rows[] = {{"plain TCP", PLAIN}, {"HTTP tunnel: base64 on the POST connection", TUNNEL},
                {"WebSocket: one masked binary frame", WEBSOCKET}};
    for (const auto& r : rows) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        auto ctx = rtsp_test_ctx();
        ctx->cseq = 2;
        HTTPREQ req;
        http_cln_req_init(&req);
        snprintf(req.host, sizeof(req.host), "127.0.0.1");
        snprintf(req.url, sizeof(req.url), "/live");
        req.cfd = sv[0];
        if (r.kind == PLAIN) {
            ctx->fd = sv[0];
        } else if (r.kind == TUNNEL) {
            ctx->flags |= RTSP_FLAG_OVER_HTTP;
            ctx->rtsp_send = &req;
        } else {
            ctx->flags |= RTSP_FLAG_OVER_WS;
            ctx->ws_http = &req;
        }
        RtspMsgPtr m(rcua_build_describe(ctx.get()));
        ASSERT_TRUE(m);
        std::string want = text_of(m.get());
        ASSERT_TRUE(rcua_send_rtsp_msg(ctx.get(), m.get())) << r.what;

        std::vector<uint8_t> got(8192);
        ssize_t n = recv(sv[1], got.data(), got.size(), 0);
        ASSERT_GT(n, 0) << r.what;
        got.resize((size_t)n);
        std::string text;
        if (r.kind == PLAIN) {
            text.assign(got.begin(), got.end());
        } else if (r.kind == TUNNEL) {
            std::vector<uint8_t> dec(got.size());
            int dl = base64_decode((const char*)got.data(), (int)got.size(), dec.data(), (int)dec.size());
            ASSERT_GT(dl, 0) << r.what;
            text.assign(dec.begin(), dec.begin() + dl);
        } else {
            WS_FRAME f = {};
            f.buf = got.data();
            f.rcv_len = (uint32_t)got.size();
            f.buf_size = (uint32_t)got.size();
            ASSERT_EQ(ws_decode_data(&f), 1) << r.what;
            EXPECT_EQ(f.opcode, (uint32_t)WS_OPCODE_BIN) << r.what;
            EXPECT_EQ(got[1] & 0x80, 0x80) << "client frames are masked";
            EXPECT_EQ(f.header_len + f.payload_len, got.size()) << r.what;
            text.assign(got.begin() + f.header_len, got.end());
        }
        EXPECT_EQ(text, want) << r.what;
        close(sv[0]);
        close(sv[1]);
    }
}

}  // namespace

// Every URL in a logged message loses its whole user information, also when the password holds
// a raw '/', '@', ';' or '?'; URLs without one stay as they are.
TEST(RtspRedactForLog, UserInformationIsMaskedWhole)
{
    static const struct {
        const char* in;
        const char* want;
    } rows[] = {
        {"DESCRIBE rtsp://u:pa/ss@10.0.0.1/live RTSP/1.0\r\n", "DESCRIBE rtsp://***@10.0.0.1/live RTSP/1.0\r\n"},
        {"Content-Base: rtsp://u:p@ss@h/x/\r\n", "Content-Base: rtsp://***@h/x/\r\n"},
        {"a=control:rtsp://u:a;b@h/v\r\n", "a=control:rtsp://***@h/v\r\n"},
        {"a=control:rtsp://u:wh?at@h/v\r\n", "a=control:rtsp://***@h/v\r\n"},
        {"Location: rtsp://h/x rtsp://u:p@g/y\r\n", "Location: rtsp://h/x rtsp://***@g/y\r\n"},
        {"Location: \"rtsp://u:p@g/y\"\r\n", "Location: \"rtsp://***@g/y\"\r\n"},
        {"a=control:rtsp://h:554/a@b\r\n", "a=control:rtsp://h:554/a@b\r\n"},
        {"a=control:rtsp://h/a?mail=x@y\r\n", "a=control:rtsp://h/a?mail=x@y\r\n"},
        {"PLAY rtsp://[fe80::1]:554/s RTSP/1.0\r\n", "PLAY rtsp://[fe80::1]:554/s RTSP/1.0\r\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        char out[256];
        rtsp_redact_for_log(r.in, (int)strlen(r.in), out, sizeof(out));
        EXPECT_STREQ(r.want, out);
    }
}
