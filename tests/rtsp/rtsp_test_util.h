#pragma once
// Shared pieces of the RTSP message, SDP and authentication tests: the pools, a session
// record, SDP fixtures and a GStreamer RTSP server on 127.0.0.1 run for one test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../base/loopback_connect.h"
#include "../base/port_script.h"
#include "plat_socket.h"
#include "rtsp_msg.h"
#include "sys_buf.h"

#define RTSP_TEST_NET_BUFS 600
#define RTSP_TEST_SERVER_WAIT_MS 20000

inline void rtsp_test_pools()
{
    sys_buf_init(RTSP_TEST_NET_BUFS);
    rtsp_msg_buf_init(RTSP_MSG_POOL_NUM);
    http_msg_buf_init(64);     // the tunnel's and WebSocket's handshake answers
    plat_socket_init();        // as the client does at start: a closed peer raises no SIGPIPE
}

// A session record as it stands after a reset, with a request URL.
inline std::unique_ptr<rtsp_client_ctx> rtsp_test_ctx(const char* url = "rtsp://127.0.0.1:554/live")
{
    std::unique_ptr<rtsp_client_ctx> ctx(new rtsp_client_ctx);
    memset(ctx.get(), 0, sizeof(rtsp_client_ctx));
    ctx->flags = RTSP_FLAG_RTP_OVER_TCP;
    ctx->fd = INVALID_SOCKET_FD;
    ctx->session_timeout = RTSP_DEFAULT_TIMEOUT;
    ctx->port = RTSP_DEFAULT_PORT;
    ctx->video_rtptime = 0xFFFFFFFFu;
    ctx->media_info.sample_rate = 8000;
    ctx->media_info.channels = 1;
    snprintf(ctx->user_agent, sizeof(ctx->user_agent), "%s", RTSP_USER_AGENT);
    snprintf(ctx->url, sizeof(ctx->url), "%s", url);
    for (auto& ch : ctx->channels) {
        ch.rtp_fd = INVALID_SOCKET_FD;
        ch.rtcp_fd = INVALID_SOCKET_FD;
    }
    return ctx;
}

inline std::string rtsp_test_read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string rtsp_test_sdp_path(const std::string& name)
{
    return std::string(MARLUNE_SOURCE_DIR) + "/tests/fixtures/sdp/" + name;
}

// Parses a whole received message (head and body) into a record; NULL when it is refused.
inline rtsp_msg_buf* rtsp_test_parse(const std::string& text)
{
    std::vector<char> buf(RTSP_RCV_BUF_SIZE + 1);
    if (text.size() > RTSP_RCV_BUF_SIZE)
        return nullptr;
    memcpy(buf.data(), text.data(), text.size());
    uint32_t len = (uint32_t)text.size();
    rtsp_msg_buf* msg = nullptr;
    if (rtsp_msg_cut(buf.data(), &len, &msg) != 1)
        return nullptr;
    return msg;
}

// A DESCRIBE answer around an SDP body.
inline std::string rtsp_test_describe_answer(const std::string& sdp)
{
    return "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

struct RtspMsgDeleter {
    void operator()(rtsp_msg_buf* m) const { rtsp_free_msg(m); }
};
using RtspMsgPtr = std::unique_ptr<rtsp_msg_buf, RtspMsgDeleter>;

// tests/rtsp/gst_rtsp_server.py run for the life of the object; port() is 0 when it did not
// come up.
class GstRtspServer {
public:
    // script: another fixture under tests/rtsp/ that prints its port the same way.
    explicit GstRtspServer(const std::vector<std::string>& args,
                           const char* script_name = "gst_rtsp_server.py")
    {
        pid_ = start_port_script(std::string(MARLUNE_SOURCE_DIR) + "/tests/rtsp/" + script_name, args,
                                 RTSP_TEST_SERVER_WAIT_MS, &port_, {}, true);
    }
    ~GstRtspServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Reads from the session's control socket until one whole message is cut; NULL on failure.
inline rtsp_msg_buf* rtsp_test_recv(rtsp_client_ctx* ctx)
{
    for (;;) {
        rtsp_msg_buf* msg = nullptr;
        int r = rtsp_msg_cut(ctx->rcv_buf, &ctx->rcv_dlen, &msg);
        if (r == 1)
            return msg;
        if (r < 0)
            return nullptr;
        ssize_t n = recv(ctx->fd, ctx->rcv_buf + ctx->rcv_dlen, RTSP_RCV_BUF_SIZE - ctx->rcv_dlen, 0);
        if (n <= 0)
            return nullptr;
        ctx->rcv_dlen += (uint32_t)n;
        ctx->rcv_buf[ctx->rcv_dlen] = '\0';
    }
}
