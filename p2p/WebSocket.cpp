/*
 * Opens WebSocket client connections over plain TCP or OpenSSL and carries messages on them.
 * openUrl splits the URL, connects, starts TLS for wss, sends the upgrade request and checks the
 * reply; until that succeeds Conn owns socket and SSL, so an early return releases both.
 * _RealWebSocket then takes them over. Its send calls only append frames to txbuf, poll moves
 * bytes between the socket and the two buffers, and dispatch cuts rxbuf into messages for the
 * callback. The owner therefore has to keep calling poll and dispatch. The object takes no lock,
 * so its calls need to be serialized by the owner.
 */
#include "WebSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base64.h"
#include "net_cancel.h"
#include "net_util.h"
#include "sha1.h"
#include "sys_log.h"
#include "sys_os.h"
#include "tls_pin.h"
#include "url_util.h"
#include "ws_frame.h"

namespace easywsclient {

static_assert(WSC_MAX_MESSAGE <= WS_MAXMESSAGE, "the frame decoder refuses longer payloads");

namespace {

const char WS_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";   // RFC 6455 section 1.3
const int WS_RX_CHUNK = 1500;                                     // bytes per read
const int WS_SLICE_MS = 100;                                      // keepGoing asked this often

using Clock = std::chrono::steady_clock;

// Not below 0, because poll takes a negative time-out as "wait for ever". The cast drops
// fractions: 0.9 ms left counts as 0, which waitFd treats as run out.
int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : (int)left;
}

// One wait on fd, cut into slices so that keepGoing can end it; 1 ready, 0 time-out or
// stopped, -1 error.
int waitFd(int fd, short events, Clock::time_point deadline, const WebSocketOptions& opt)
{
    for (;;) {
        // Asked before the first wait as well, so a stop that is already requested costs no slice.
        if (opt.keepGoing && !opt.keepGoing())
            return 0;
        int left = msLeft(deadline);
        if (left <= 0)
            return 0;
        // A deadline 250 ms away is waited for in slices of about 100, 100 and 50 ms; after that
        // msLeft gives 0 and the wait ends as a time-out.
        if (left > WS_SLICE_MS)
            left = WS_SLICE_MS;
        struct pollfd p = {fd, events, 0};
        int r = net_poll(&p, 1, left);
        // The returned events are not looked at; the caller simply repeats its read or write and
        // meets any socket error there.
        if (r > 0)
            return 1;
        if (r < 0 && errno == ECANCELED)
            return 0;
        // After an interrupted or empty slice the remaining time is taken from the deadline again,
        // so signals do not lengthen the wait.
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

// SSL writes through the socket BIO, which sends without MSG_NOSIGNAL: a peer gone away must
// not end the process with SIGPIPE, so the signal is held back around the write and any one
// it raised is taken before the mask is restored.
int sslWriteNoSignal(SSL* ssl, const void* data, int len)
{
    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // The mask is per thread, so other threads keep their handling of the signal.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    // SSL_get_error also looks at this thread's error queue; an entry left by an earlier call
    // would make a plain "try again" look like a failure.
    ERR_clear_error();
    int r = SSL_write(ssl, data, len);
    if (r <= 0) {
        // A zero time-out only collects what is pending: the loop ends as soon as no SIGPIPE is
        // left.
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    return r;
}

struct ParsedUrl
{
    bool tls = false;
    std::string host;
    int port = 0;
    std::string path;   // without its leading "/"
};

// ws:// or wss://, a host, an optional port and a path. No user information: the
// host goes into the Host line and the resolver, so nothing that could split either.
bool parseUrl(const std::string& url, ParsedUrl& out)
{
    const char* u = url.c_str();
    URL_SPAN s;
    if (!url_scheme_len(u) || !url_span(u, &s) || s.at >= 0)
        return false;
    char scheme[URL_SCHEME_MAX];
    // Sized for a whole URL: openUrl has refused anything longer than WSC_MAX_URL, so no part can
    // outgrow its buffer.
    char host[WSC_MAX_URL + 1];
    char path[WSC_MAX_URL + 1];
    int port = -1;
    url_split(u, scheme, sizeof(scheme), nullptr, 0, nullptr, 0, host, sizeof(host), &port, path, sizeof(path));
    if (strcmp(scheme, "ws") != 0 && strcmp(scheme, "wss") != 0)
        return false;
    out.tls = strcmp(scheme, "wss") == 0;
    out.host = host;
    if (out.host.empty())
        return false;
    // A line break here would end the Host line early and a blank would split it, so control bytes
    // and spaces are refused along with URL delimiters.
    for (char c : out.host) {
        if ((unsigned char)c <= 0x20 || c == 0x7F || c == '?' || c == '#' || c == '[' || c == ']')
            return false;
    }
    // An IPv6 literal stands in brackets; its own colons are no port.
    const char* after = u + s.host;
    // Moving after to the closing bracket makes the port search below skip the address's own
    // colons. In "[::1]:8080" it stops at "]" with ":" next, which passes; "[::1]x" is refused.
    if (*after == '[') {
        after = (const char*)memchr(after, ']', (size_t)(s.auth_end - s.host));
        if (!after || !is_ipv6_address(host) || (after + 1 < u + s.auth_end && after[1] != ':'))
            return false;
    }
    // A port, when the authority names one, is all digits: "80x" is no port 80.
    const char* colon = (const char*)memchr(after, ':', (size_t)(u + s.auth_end - after));
    if (colon) {
        for (const char* d = colon + 1; d < u + s.auth_end; d++)
            if (*d < '0' || *d > '9')
                return false;
        if (port < 1)
            return false;
        out.port = port;
    } else {
        out.port = url_default_port(scheme);
    }
    // openUrl writes the slash of "GET /" itself, so a path has to be empty or start with one,
    // which is then dropped.
    if (path[0] && path[0] != '/')
        return false;
    // The path ends at the first white space; control bytes never reach the request line.
    const char* p = path[0] ? path + 1 : path;
    // With "/live now" the scan stops at the space and the path becomes "live".
    size_t e = 0;
    while (p[e] && (unsigned char)p[e] > 0x20 && p[e] != 0x7F)
        e++;
    out.path.assign(p, e);
    return true;
}

// A url as the log may show it: without user information.
std::string shown(const std::string& url)
{
    // When the URL cannot be redacted, the log gets a fixed text instead of the raw URL.
    char out[WSC_MAX_URL + sizeof(URL_REDACT_MASK)];
    return url_redact(url.c_str(), out, sizeof(out)) ? std::string(out) : std::string("(url)");
}

// The hash runs over the key's base64 text as sent, not over the 16 bytes behind it. The 20 byte
// digest becomes 28 characters, which openUrl compares with the server's Sec-WebSocket-Accept.
std::string acceptKeyFor(const std::string& key)
{
    sha1_context ctx;
    uint8_t digest[SHA1_DIGEST_LEN];
    std::string in = key + WS_GUID;
    sha1_starts(&ctx);
    sha1_update(&ctx, (const uint8_t*)in.data(), (uint32_t)in.size());
    sha1_finish(&ctx, digest);
    char text[BASE64_ENCODED_SIZE(SHA1_DIGEST_LEN)];
    base64_encode(digest, SHA1_DIGEST_LEN, text, sizeof(text));
    return text;
}

// The connected transport of the opening handshake: plain TCP or TLS on a non-blocking socket.
struct Conn
{
    // -1 and nullptr mean "not owned": _RealWebSocket sets both when it takes the connection over,
    // and release then does nothing.
    int fd = -1;
    SSL* ssl = nullptr;

    ~Conn() { release(); }
    // SSL_set_fd leaves the descriptor to the caller, so SSL_free does not close it and it is
    // closed separately, after the SSL object that uses it.
    void release()
    {
        if (ssl)
            SSL_free(ssl);
        ssl = nullptr;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Writes all of data before the deadline; false on error, time-out or stop.
    bool writeAll(const char* data, size_t len, Clock::time_point deadline, const WebSocketOptions& opt)
    {
        // Each round tries to write first and waits only when the socket takes nothing more; done
        // counts what has gone out, so a partial write continues behind it.
        size_t done = 0;
        while (done < len) {
            short want = POLLOUT;
            if (ssl) {
                int r = sslWriteNoSignal(ssl, data + done, (int)(len - done));
                if (r > 0) {
                    done += (size_t)r;
                    continue;
                }
                // TLS may have to read before it can go on writing, so the wait follows what
                // OpenSSL asks for and not the direction of the call.
                int e = SSL_get_error(ssl, r);
                if (e == SSL_ERROR_WANT_READ)
                    want = POLLIN;
                else if (e != SSL_ERROR_WANT_WRITE)
                    return false;
            } else {
                ssize_t r = ::send(fd, data + done, len - done, MSG_NOSIGNAL);
                if (r > 0) {
                    done += (size_t)r;
                    continue;
                }
                if (r < 0 && errno == EINTR)
                    continue;
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    return false;
            }
            if (waitFd(fd, want, deadline, opt) <= 0)
                return false;
        }
        return true;
    }

    // One byte; 1 read, 0 end of stream, -1 error, time-out or stop.
    int readByte(char* c, Clock::time_point deadline, const WebSocketOptions& opt)
    {
        // Reading byte by byte is slow but takes nothing beyond what was asked for: frames the
        // server sends right behind its reply stay unread for _RealWebSocket::receive.
        for (;;) {
            short want = POLLIN;
            if (ssl) {
                ERR_clear_error();
                int r = SSL_read(ssl, c, 1);
                if (r == 1)
                    return 1;
                // A TLS close notice counts as end of stream, and so does a connection that ends
                // without one (SSL_ERROR_SYSCALL with r 0); other failures give -1.
                int e = SSL_get_error(ssl, r);
                if (e == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (e == SSL_ERROR_WANT_WRITE)
                    want = POLLOUT;
                else if (e != SSL_ERROR_WANT_READ)
                    return e == SSL_ERROR_SYSCALL && r == 0 ? 0 : -1;
            } else {
                ssize_t r = ::recv(fd, c, 1, 0);
                if (r == 1)
                    return 1;
                if (r == 0)
                    return 0;
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return -1;
            }
            // A time-out is reported as -1, so that openUrl does not log it as a closed
            // connection.
            if (waitFd(fd, want, deadline, opt) <= 0)
                return -1;
        }
    }

    // A line up to and including LF (CR LF expected). 1 got one, 0 the stream ended, -1 error,
    // time-out or a line longer than WSC_HANDSHAKE_LINE.
    int readLine(std::string& line, Clock::time_point deadline, const WebSocketOptions& opt)
    {
        line.clear();
        for (;;) {
            char c;
            int r = readByte(&c, deadline, opt);
            if (r <= 0)
                return r;
            line.push_back(c);
            if (c == '\n')
                return 1;
            // Bounds the memory a reply without line ends can take. LF is tested first, so a line
            // of exactly WSC_HANDSHAKE_LINE bytes that ends in LF still passes.
            if (line.size() >= WSC_HANDSHAKE_LINE)
                return -1;
        }
    }
};

// A non-blocking socket connected to the first address of the host that answers, all within
// the connect time-out; the calling thread's cancel token ends the look-up and the connect at
// once (keepGoing is asked again only after them).
int connectTo(const ParsedUrl& u, const WebSocketOptions& opt)
{
    if (opt.keepGoing && !opt.keepGoing())
        return -1;
    int fd = tcp_connect_host(u.host.c_str(), u.port, opt.connectTimeoutMs);
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "[WS] unable to connect to %s:%d\r\n", u.host.c_str(), u.port);
        return -1;
    }
    // Conn and _RealWebSocket read and write until the socket would block; on a blocking one those
    // loops would hang instead of coming back to their deadline or to poll's caller.
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A certificate that does not verify is taken only when the operator pinned exactly it for
// this host and port (and it was never seen verified there); nothing is pinned on first use.
bool tlsTrusted(SSL* ssl, const ParsedUrl& u)
{
    // A certificate that verifies still has to pass the pin check, so verification alone is not
    // enough.
    if (SSL_get_verify_result(ssl) == X509_V_OK)
        return tls_pin_check_ex(ssl, u.host.c_str(), (uint16_t)u.port, "WebSocket", nullptr) == 1;
    uint8_t pinned[TLS_FP_LEN], shown[TLS_FP_LEN];
    // SSL_get1_peer_certificate returns a reference of our own, hence the X509_free below.
    X509* cert = SSL_get1_peer_certificate(ssl);
    bool ok = false;
    if (cert) {
        // The order matters: memcmp comes last, so it runs only after both fingerprints have been
        // filled in.
        ok = tls_cert_fingerprint(cert, shown) == 1 && tls_pin_lookup(u.host.c_str(), (uint16_t)u.port, pinned) == 1
             && !tls_pin_is_verified(u.host.c_str(), (uint16_t)u.port) && memcmp(pinned, shown, TLS_FP_LEN) == 0;
        X509_free(cert);
    }
    if (!ok)
        log_print_lv(LOG_LV_ERROR, "[WS] certificate of %s:%d not trusted: %s\r\n", u.host.c_str(), u.port,
                     X509_verify_cert_error_string(SSL_get_verify_result(ssl)));
    return ok;
}

// Carries the options through the handshake's untyped callback argument. It lives on startTls's
// stack, so it is valid only while the handshake call runs.
struct GoOnBox
{
    const WebSocketOptions* opt;
};

int tlsGoOn(void* user)
{
    const WebSocketOptions* opt = ((GoOnBox*)user)->opt;
    return !opt->keepGoing || opt->keepGoing() ? 1 : 0;
}

bool startTls(Conn& c, const ParsedUrl& u, const WebSocketOptions& opt)
{
    SSL_CTX* ctx = tls_cln_ctx_get();
    if (!ctx) {
        log_print_lv(LOG_LV_ERROR, "[WS] no TLS context\r\n");
        return false;
    }
    // Stored in c at once, so that Conn releases it on each failure below.
    c.ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);   // the connection keeps its own reference
    if (!c.ssl || !tls_cln_set_peer(c.ssl, u.host.c_str()) || SSL_set_fd(c.ssl, c.fd) != 1) {
        log_print_lv(LOG_LV_ERROR, "[WS] TLS set-up failed for %s\r\n", u.host.c_str());
        return false;
    }
    // The transmit buffer may move between retries of one write.
    SSL_set_mode(c.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    GoOnBox box = {&opt};
    // The handshake gets connectTimeoutMs again, on top of what connecting took. With 5000,
    // connect and TLS may use up to 5 s each before the upgrade's own time-out starts.
    if (!tls_cln_handshake(c.ssl, c.fd, opt.connectTimeoutMs, tlsGoOn, &box)) {
        log_print_lv(LOG_LV_ERROR, "[WS] TLS handshake with %s:%d failed\r\n", u.host.c_str(), u.port);
        return false;
    }
    int fl = fcntl(c.fd, F_GETFL, 0);
    if (fl < 0 || fcntl(c.fd, F_SETFL, fl | O_NONBLOCK) < 0)   // the handshake left it blocking
        return false;
    // Checked before openUrl sends anything, so the request with its path and origin does not
    // reach a server that is not accepted.
    return tlsTrusted(c.ssl, u);
}

// Header names compare without regard to case. "upgrade:  WebSocket" with CR LF gives "WebSocket"
// for the name "Upgrade"; the test for ":" right behind the name keeps a longer header name from
// matching. value changes only on true.
bool headerIs(const std::string& line, const char* name, std::string& value)
{
    size_t n = strlen(name);
    if (line.size() <= n || strncasecmp(line.c_str(), name, n) != 0 || line[n] != ':')
        return false;
    size_t b = n + 1, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t'))
        b++;
    while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ' || line[e - 1] == '\t'))
        e--;
    value = line.substr(b, e - b);
    return true;
}

// The open connection. It goes from OPEN to CLOSING once a close frame is queued and to CLOSED
// when the socket is released; a lost connection leads to CLOSED directly.
class _RealWebSocket : public WebSocket
{
public:
    // Clearing c's fields moves the ownership: otherwise Conn's destructor would close the socket
    // under this object when openUrl returns.
    _RealWebSocket(Conn& c, size_t maxMessage)
        : sockfd(c.fd), ssl(c.ssl), maxMessage(maxMessage)
    {
        c.fd = -1;
        c.ssl = nullptr;
    }

    // Releases the socket at once: frames still in txbuf are lost and no close frame is sent. For
    // an orderly end, call close and then poll until CLOSED.
    ~_RealWebSocket() override { closeSocket(); }

    readyStateValues getReadyState() const override { return readyState; }

    void poll(int timeoutMs) override
    {
        if (readyState == CLOSED) {
            // Sleeps the time-out away, so that a caller looping on poll does not spin on a dead
            // connection: 1500 ms becomes 1 s and 500000000 ns.
            if (timeoutMs > 0) {
                struct timespec ts = {timeoutMs / 1000, (long)(timeoutMs % 1000) * 1000000L};
                nanosleep(&ts, nullptr);
            }
            return;
        }
        bool roomToRead = rxbuf.size() < rxCap();
        // Bytes OpenSSL has already decrypted do not show on the socket, so waiting could stall
        // although data is there. With rxbuf full they cannot be taken yet, and the wait goes
        // ahead.
        if (timeoutMs != 0 && !(ssl && SSL_pending(ssl) > 0 && roomToRead)) {
            // Asking for POLLIN without room to store anything would make poll return at once,
            // round after round, until dispatch has made space.
            short ev = roomToRead ? POLLIN : 0;
            if (!txbuf.empty() || sslWantsWrite)
                ev |= POLLOUT;
            struct pollfd p = {sockfd, ev, 0};
            ::poll(&p, 1, timeoutMs);
        }
        receive();
        if (readyState != CLOSED)
            transmit();
        // The socket goes as soon as the close frame has left, without waiting for the other
        // side's close frame.
        if (readyState == CLOSING && txbuf.empty())
            closeSocket();
    }

    // Only queues the frame; the bytes leave during a later poll. Outside OPEN, or above
    // maxMessage, the message is dropped, and the caller gets no result to tell it.
    void send(const std::string& message) override
    {
        sendFrame(WS_OPCODE_TEXT, (const uint8_t*)message.data(), message.size());
    }
    void sendBinary(const std::string& message) override
    {
        sendFrame(WS_OPCODE_BIN, (const uint8_t*)message.data(), message.size());
    }
    void sendBinary(const std::vector<uint8_t>& message) override
    {
        sendFrame(WS_OPCODE_BIN, message.data(), message.size());
    }
    void sendPing() override { sendFrame(WS_OPCODE_PING, nullptr, 0); }

    void close() override
    {
        if (readyState == CLOSING || readyState == CLOSED)
            return;
        // Queued before the state changes, because sendFrame drops everything once the state is
        // not OPEN.
        sendFrame(WS_OPCODE_CLOSE, nullptr, 0);
        readyState = CLOSING;
    }

    // Runs the byte version with an adapter that copies each message into a string. Text and
    // binary messages arrive alike, and the bytes are not checked as UTF-8.
    void _dispatch(Callback_Imp& callable) override
    {
        struct CallbackAdapter : public BytesCallback_Imp
        {
            Callback_Imp& callable;
            explicit CallbackAdapter(Callback_Imp& c) : callable(c) {}
            void operator()(const std::vector<uint8_t>& message) override
            {
                callable(std::string(message.begin(), message.end()));
            }
        };
        CallbackAdapter bytesCallback(callable);
        _dispatchBytes(bytesCallback);
    }

    // Takes complete frames off the front of rxbuf and calls back once per finished message, so
    // one call may deliver several or none. A partial frame stays for the next call. It works in
    // CLOSING and CLOSED too, which delivers what arrived before the end.
    void _dispatchBytes(BytesCallback_Imp& callable) override
    {
        // Two bytes are the shortest frame header, and the second one is read below.
        while (!rxbad && rxbuf.size() >= 2) {
            WS_FRAME f;
            memset(&f, 0, sizeof(f));
            f.buf = rxbuf.data();
            f.rcv_len = (uint32_t)rxbuf.size();
            f.buf_size = f.rcv_len;
            // The declared length is checked before waiting for the payload: an oversized
            // frame ends the connection at its header, not after megabytes were buffered.
            uint64_t declared = 0;
            // The low 7 bits are the length itself up to 125; 126 announces two more length bytes
            // and 127 eight, highest byte first. With 126 and the bytes 0x01 0x00, declared is
            // 256. Until those bytes are there it stays 0 and the decoder decides.
            uint8_t n0 = rxbuf[1] & 0x7F;
            if (n0 < 126)
                declared = n0;
            else if (n0 == 126 && rxbuf.size() >= 4)
                declared = ((uint64_t)rxbuf[2] << 8) | rxbuf[3];
            else if (n0 == 127 && rxbuf.size() >= 10)
                for (int i = 0; i < 8; i++)
                    declared = (declared << 8) | rxbuf[2 + i];
            int r = declared > maxMessage ? -1 : ws_decode_data(&f);
            if (r == 0)
                return;
            if (r < 0) {
                log_print_lv(LOG_LV_ERROR, "[WS] frame with an invalid length, closing\r\n");
                failInput();
                return;
            }
            // Points into rxbuf, so the frame may be erased only after its payload has been used.
            const uint8_t* payload = rxbuf.data() + f.header_len;
            size_t frameLen = (size_t)f.header_len + f.payload_len;
            bool isControl = f.opcode >= 0x8;
            if (isControl && (f.payload_len > 125 || !f.fin)) {
                // RFC 6455 section 5.5: control frames are short and never fragmented.
                log_print_lv(LOG_LV_ERROR, "[WS] unexpected control frame, closing\r\n");
                failInput();
                return;
            }
            switch (f.opcode) {
            case WS_OPCODE_CONT:
            case WS_OPCODE_TEXT:
            case WS_OPCODE_BIN:
                // The limit holds for the fragments together: with a maxMessage of 1000, a
                // fragment of 600 followed by one of 500 ends the connection.
                if (rxmsg.size() + f.payload_len > maxMessage) {
                    log_print_lv(LOG_LV_ERROR, "[WS] message exceeds %zu bytes, closing\r\n", maxMessage);
                    failInput();
                    return;
                }
                rxmsg.insert(rxmsg.end(), payload, payload + f.payload_len);
                if (f.fin) {
                    std::vector<uint8_t> message;
                    // Message and frame leave the members before the callback runs, so a callback
                    // that sends, closes or dispatches again finds the buffers consistent and does
                    // not see this message twice.
                    message.swap(rxmsg);
                    rxbuf.erase(rxbuf.begin(), rxbuf.begin() + (long)frameLen);
                    callable(message);
                    // The frame is erased already; reaching the erase below the switch would cut
                    // into the next one.
                    continue;
                }
                break;
            case WS_OPCODE_PING:
                // The pong returns the ping's payload, as the protocol asks. While CLOSING,
                // sendFrame drops it.
                sendFrame(WS_OPCODE_PONG, payload, f.payload_len);
                break;
            case WS_OPCODE_PONG:
                break;
            case WS_OPCODE_CLOSE:
                // Queues our close frame in answer, or does nothing when we closed first. Frames
                // behind it in rxbuf are still parsed.
                close();
                break;
            default:
                log_print_lv(LOG_LV_ERROR, "[WS] unexpected frame opcode %d, closing\r\n", (int)f.opcode);
                rxbuf.erase(rxbuf.begin(), rxbuf.begin() + (long)frameLen);
                close();
                return;
            }
            rxbuf.erase(rxbuf.begin(), rxbuf.begin() + (long)frameLen);
        }
    }

private:
    // Room for one whole frame at the limit with its header; reading stops there until
    // dispatch has taken what is buffered, so a flood waits in the kernel, not in memory.
    size_t rxCap() const { return maxMessage + WS_MAX_HEADER_LEN; }

    // After a bad frame the start of the next one is unknown, so rxbad ends parsing for good and
    // what is buffered is discarded. The close frame still goes out through poll.
    void failInput()
    {
        rxbad = true;
        rxbuf.clear();
        rxmsg.clear();
        close();
    }

    // May be called repeatedly: each resource is marked as gone once released. rxbuf is kept, so
    // that dispatch can still deliver what was received, while txbuf has nowhere left to go.
    void closeSocket()
    {
        if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (sockfd >= 0)
            ::close(sockfd);
        sockfd = -1;
        readyState = CLOSED;
        txbuf.clear();
    }

    // error only selects the log text and level; both cases end in CLOSED.
    void connectionLost(bool error)
    {
        log_print_lv(error ? LOG_LV_WARN : LOG_LV_INFO, error ? "[WS] connection error\r\n" : "[WS] connection closed\r\n");
        closeSocket();
    }

    // Reads until the socket has nothing more or rxbuf reaches rxCap. Draining matters with TLS,
    // where decrypted bytes may remain that a wait on the socket would not report.
    void receive()
    {
        uint8_t chunk[WS_RX_CHUNK];
        while (readyState != CLOSED && rxbuf.size() < rxCap()) {
            // Near the limit less than a full chunk is requested, so rxbuf does not grow past
            // rxCap: with 200 bytes of room, at most 200 are read.
            size_t want = rxCap() - rxbuf.size();
            if (want > sizeof(chunk))
                want = sizeof(chunk);
            ssize_t n;
            if (ssl) {
                ERR_clear_error();
                int r = SSL_read(ssl, chunk, (int)want);
                if (r <= 0) {
                    int e = SSL_get_error(ssl, r);
                    if (e == SSL_ERROR_WANT_READ)
                        return;
                    if (e == SSL_ERROR_WANT_WRITE) {
                        sslWantsWrite = true;
                        return;
                    }
                    // A TLS close notice, or an end of stream without one, is logged as closed;
                    // the rest counts as an error.
                    connectionLost(e != SSL_ERROR_ZERO_RETURN && !(e == SSL_ERROR_SYSCALL && r == 0));
                    return;
                }
                n = r;
            } else {
                n = ::recv(sockfd, chunk, want, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS))
                    return;
                // 0 from recv means that the other side has closed; a negative value here is a
                // real error, as the retry cases are handled above.
                if (n <= 0) {
                    connectionLost(n < 0);
                    return;
                }
            }
            rxbuf.insert(rxbuf.end(), chunk, chunk + n);
        }
    }

    void transmit()
    {
        sslWantsWrite = false;
        while (!txbuf.empty() && readyState != CLOSED) {
            ssize_t n;
            if (ssl) {
                // OpenSSL wants an unfinished write repeated with the same data. Between two tries
                // txbuf only grows at its end, which keeps those bytes in front; that its memory
                // may move is allowed by the mode startTls sets.
                int r = sslWriteNoSignal(ssl, txbuf.data(), (int)txbuf.size());
                if (r <= 0) {
                    int e = SSL_get_error(ssl, r);
                    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                        sslWantsWrite = e == SSL_ERROR_WANT_WRITE;
                        return;
                    }
                    connectionLost(true);
                    return;
                }
                n = r;
            } else {
                n = ::send(sockfd, txbuf.data(), txbuf.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS))
                    return;
                if (n <= 0) {
                    connectionLost(n < 0);
                    return;
                }
            }
            // A write may take only part of the buffer; the rest stays at the front for the next
            // round.
            txbuf.erase(txbuf.begin(), txbuf.begin() + n);
        }
    }

    // Every outgoing frame comes through here, so the state and size checks hold for pings, pongs
    // and close frames too.
    void sendFrame(int opcode, const uint8_t* payload, size_t len)
    {
        if (readyState != OPEN)
            return;
        if (len > maxMessage) {
            log_print_lv(LOG_LV_ERROR, "[WS] message of %zu bytes not sent (limit %zu)\r\n", len, maxMessage);
            return;
        }
        // Room for the longest header stays free in front of the payload. The encoder puts the
        // header directly before the payload and returns its length, so with 14 bytes reserved and
        // a header of 6 the frame starts at byte 8.
        std::vector<uint8_t> frame(WS_MAX_HEADER_LEN + len);
        if (len)
            memcpy(frame.data() + WS_MAX_HEADER_LEN, payload, len);
        int hl = ws_encode_data(frame.data() + WS_MAX_HEADER_LEN, (int)len, opcode, 1);
        if (hl <= 0)
            return;
        txbuf.insert(txbuf.end(), frame.begin() + (WS_MAX_HEADER_LEN - hl), frame.end());
    }

    // Received bytes that dispatch has not yet parsed; they start at a frame header.
    std::vector<uint8_t> rxbuf;
    // Encoded frames not yet written, in the order they were queued.
    std::vector<uint8_t> txbuf;
    // The fragments so far of a message whose last frame has not arrived.
    std::vector<uint8_t> rxmsg;
    int sockfd;
    SSL* ssl;
    size_t maxMessage;
    readyStateValues readyState = OPEN;
    bool rxbad = false;
    bool sslWantsWrite = false;
};

} // namespace

// Blocks until the connection is open or has failed, and returns nullptr for each failure after
// logging most of them. The returned object is already in state OPEN.
std::unique_ptr<WebSocket> WebSocket::openUrl(const std::string& url, const std::string& origin,
                                              const WebSocketOptions& opt)
{
    // Has to come before parseUrl and shown, whose buffers are sized by this limit; for the same
    // reason the message gives the length and not the URL.
    if (url.size() > WSC_MAX_URL) {
        log_print_lv(LOG_LV_ERROR, "[WS] url of %zu bytes exceeds %d\r\n", url.size(), WSC_MAX_URL);
        return nullptr;
    }
    if (origin.size() > WSC_MAX_ORIGIN) {
        log_print_lv(LOG_LV_ERROR, "[WS] origin of %zu bytes exceeds %d\r\n", origin.size(), WSC_MAX_ORIGIN);
        return nullptr;
    }
    // The origin is copied into the request as it is, where a line break would add header lines.
    for (char ch : origin) {
        if ((unsigned char)ch < 0x20 || ch == 0x7F) {
            log_print_lv(LOG_LV_ERROR, "[WS] origin holds control bytes\r\n");
            return nullptr;
        }
    }
    ParsedUrl u;
    if (!parseUrl(url, u)) {
        log_print_lv(LOG_LV_ERROR, "[WS] not a WebSocket url: %s\r\n", shown(url).c_str());
        return nullptr;
    }

    Conn c;
    c.fd = connectTo(u, opt);
    if (c.fd < 0)
        return nullptr;
    if (u.tls && !startTls(c, u, opt))
        return nullptr;

    // A fresh nonce for each connection; its 16 bytes become a key of 24 characters.
    uint8_t nonce[16];
    sys_os_random_bytes(nonce, sizeof(nonce));
    char key[BASE64_ENCODED_SIZE(sizeof(nonce))];
    base64_encode(nonce, sizeof(nonce), key, sizeof(key));

    // The port is left out of Host when it is the scheme's own: wss with 443 sends "Host: name",
    // with 8443 "Host: name:8443".
    bool defaultPort = u.port == (u.tls ? 443 : 80);
    // RFC 7230 5.4: an IPv6 literal goes into Host in brackets.
    const std::string hostText = is_ipv6_address(u.host.c_str()) ? "[" + u.host + "]" : u.host;
    std::string req = "GET /" + u.path + " HTTP/1.1\r\n";
    req += defaultPort ? "Host: " + hostText + "\r\n" : "Host: " + hostText + ":" + std::to_string(u.port) + "\r\n";
    req += "Upgrade: websocket\r\n";
    req += "Connection: Upgrade\r\n";
    if (!origin.empty())
        req += "Origin: " + origin + "\r\n";
    req += std::string("Sec-WebSocket-Key: ") + key + "\r\n";
    req += "Sec-WebSocket-Version: 13\r\n";
    req += "\r\n";

    // One deadline covers the request and the entire reply, so a server that sends its headers
    // slowly cannot stretch the time line by line.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(opt.handshakeTimeoutMs);
    if (!c.writeAll(req.data(), req.size(), deadline, opt)) {
        log_print_lv(LOG_LV_ERROR, "[WS] could not send the upgrade request to %s\r\n", shown(url).c_str());
        return nullptr;
    }

    std::string line;
    int r = c.readLine(line, deadline, opt);
    if (r <= 0) {
        log_print_lv(LOG_LV_ERROR, r == 0 ? "[WS] connection closed before the upgrade reply: %s\r\n"
                                          : "[WS] invalid status line from %s\r\n", shown(url).c_str());
        return nullptr;
    }
    int status = 0;
    // The three characters behind "HTTP/1.1 " are read as digits: "101" builds up as 1, 10, 101. A
    // non-digit ends the loop early, and the status then differs from 101.
    if (line.compare(0, 9, "HTTP/1.1 ") == 0 && line.size() >= 12) {
        for (int i = 9; i < 12 && line[i] >= '0' && line[i] <= '9'; i++)
            status = status * 10 + (line[i] - '0');
    }
    if (status != 101) {
        const size_t end = line.find_first_of("\r\n");
        log_print_lv(LOG_LV_ERROR, "[WS] %s answered the upgrade with: %.*s\r\n", shown(url).c_str(),
                     (int)(end == std::string::npos ? line.size() : end), line.c_str());
        return nullptr;
    }
    bool acceptOk = false, upgradeOk = false;
    std::string want = acceptKeyFor(key), value;
    // n counts the lines read, so the blank line that ends the headers has to be among the first
    // WSC_MAX_HEADER_LINES.
    for (int n = 0;; n++) {
        r = c.readLine(line, deadline, opt);
        if (r <= 0 || n >= WSC_MAX_HEADER_LINES) {
            log_print_lv(LOG_LV_ERROR, "[WS] incomplete upgrade reply from %s\r\n", shown(url).c_str());
            return nullptr;
        }
        if (line == "\r\n" || line == "\n")
            break;
        // If a header is repeated, its last occurrence decides.
        if (headerIs(line, "Sec-WebSocket-Accept", value))
            acceptOk = value == want;
        else if (headerIs(line, "Upgrade", value))
            upgradeOk = strcasecmp(value.c_str(), "websocket") == 0;
    }
    // RFC 6455 section 4.1: without the right accept key this is not our handshake.
    if (!acceptOk || !upgradeOk) {
        log_print_lv(LOG_LV_ERROR, "[WS] %s answered the upgrade without a valid Sec-WebSocket-Accept\r\n",
                     shown(url).c_str());
        return nullptr;
    }

    int one = 1;
    // Turns off Nagle's algorithm, so that small frames are not held back to be sent together.
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // 0 stands for "no limit given" and becomes WSC_MAX_MESSAGE, as does anything larger.
    size_t maxMessage = opt.maxMessage == 0 || opt.maxMessage > WSC_MAX_MESSAGE ? WSC_MAX_MESSAGE : opt.maxMessage;
    return std::unique_ptr<WebSocket>(new _RealWebSocket(c, maxMessage));
}

} // namespace easywsclient
