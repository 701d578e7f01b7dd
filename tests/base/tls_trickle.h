#pragma once
// The server side of TLS in the test's own process, for peers a real server will not play: one
// that sends its handshake or its answer a byte at a time (a record trickles, as over a bad
// link or from a hostile peer), or one that takes the connection and reads nothing more.
// OpenSSL runs over memory buffers and the test decides how their bytes go on the wire, so
// what the client meets is real TLS cut where TCP may cut it.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tls_trickle {

const int kByteMs = 100;                // one byte every this many ms when trickling
// A trickle ends (the connection closes) after this long: a client that waited it out has
// failed already, and the test goes on.
const int kGiveUpMs = 20000;

// A self-signed P-256 certificate made once per process; TLS 1.3 and no session tickets, so
// after the handshake only the answer's records go out.
inline SSL_CTX* server_ctx()
{
    static SSL_CTX* ctx = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* x = X509_new();
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        if (!key || !x || !c)
            return (SSL_CTX*)nullptr;
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, key);
        X509_NAME* n = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, (const unsigned char*)"trickling peer", -1, -1, 0);
        X509_set_issuer_name(x, n);
        bool ok = X509_sign(x, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(c, x) == 1 &&
                  SSL_CTX_use_PrivateKey(c, key) == 1;
        SSL_CTX_set_num_tickets(c, 0);
        X509_free(x);
        EVP_PKEY_free(key);
        if (!ok) {
            SSL_CTX_free(c);
            return (SSL_CTX*)nullptr;
        }
        return c;
    }();
    return ctx;
}

// One accepted connection's TLS. Every wait also watches wake (-1: none) and ends when it is
// readable, as does a trickle: the test's peer stops at once. trickled (may be null) counts
// the bytes trickled.
class TlsServerConn {
public:
    TlsServerConn(int fd, int wake, std::atomic<long>* trickled = nullptr, std::atomic<int>* gave_up = nullptr)
        : fd_(fd), wake_(wake), trickled_(trickled), gave_up_(gave_up)
    {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        SSL_CTX* ctx = server_ctx();
        ssl_ = ctx ? SSL_new(ctx) : nullptr;
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        if (ssl_ && in_ && out_) {
            SSL_set_bio(ssl_, in_, out_);
            SSL_set_accept_state(ssl_);
        }
    }
    ~TlsServerConn()
    {
        if (ssl_)
            SSL_free(ssl_);     // frees both buffers
        else {
            BIO_free(in_);
            BIO_free(out_);
        }
    }
    TlsServerConn(const TlsServerConn&) = delete;
    TlsServerConn& operator=(const TlsServerConn&) = delete;

    // The handshake, its flights sent whole or one byte every byte_ms.
    bool handshake(int byte_ms = 0)
    {
        if (!ssl_)
            return false;
        for (;;) {
            int r = SSL_do_handshake(ssl_);
            if (!flush(byte_ms))
                return false;
            if (r == 1)
                return true;
            if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !pull(60000))
                return false;
        }
    }
    // Decrypted bytes onto out, at least one; false when ms pass first, the client goes, wake.
    bool read_some(std::string* out, int ms = 60000)
    {
        char b[4096];
        for (;;) {
            int r = SSL_read(ssl_, b, sizeof(b));
            if (r > 0) {
                out->append(b, (size_t)r);
                return true;
            }
            if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !pull(ms))
                return false;
        }
    }
    // text as records of up to 16 KB, their bytes sent whole or one every byte_ms.
    bool send(const std::string& text, int byte_ms = 0)
    {
        if (SSL_write(ssl_, text.data(), (int)text.size()) != (int)text.size())
            return false;
        return flush(byte_ms);
    }
private:
    // What OpenSSL wrote goes on the wire.
    bool flush(int byte_ms)
    {
        char b[16384];
        int n;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveUpMs);
        while ((n = BIO_read(out_, b, sizeof(b))) > 0) {
            if (byte_ms <= 0) {
                if (::send(fd_, b, (size_t)n, MSG_NOSIGNAL) != n)
                    return false;
                continue;
            }
            for (int i = 0; i < n; i++) {
                if (::send(fd_, b + i, 1, MSG_NOSIGNAL) != 1)
                    return false;
                if (trickled_)
                    (*trickled_)++;
                if (woken(byte_ms))
                    return false;
                if (std::chrono::steady_clock::now() > give_up) {
                    if (gave_up_)
                        (*gave_up_)++;
                    return false;
                }
            }
        }
        return true;
    }
    // Bytes from the wire for OpenSSL; false when ms pass first, the client went or wake.
    bool pull(int ms)
    {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(p, wake_ >= 0 ? 2 : 1, ms) <= 0 || (p[1].revents & POLLIN))
            return false;
        char b[4096];
        ssize_t n = recv(fd_, b, sizeof(b), 0);
        return n > 0 && BIO_write(in_, b, (int)n) == (int)n;
    }
    // Waits ms; true when woken (the test ends) or the client hung up meanwhile.
    bool woken(int ms)
    {
        pollfd p[2] = {{fd_, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
        return poll(p, wake_ >= 0 ? 2 : 1, ms) != 0;
    }

    int fd_;
    int wake_;
    std::atomic<long>* trickled_;
    std::atomic<int>* gave_up_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
};

// An HTTPS server on one address of loopback that serves connections one after another: reads
// a request (head and Content-Length body) and answers it as its mode says, then closes
// without close_notify, as many cameras do.
class TricklingHttpsPeer {
public:
    enum Mode {
        Answer,                 // a quick handshake; the answer's pieces as they say
        TrickleHandshake,       // the handshake a byte at a time (the answer never comes)
        ReadNothing,            // a quick handshake, then not one byte read: a sender stalls
    };
    // A piece of the answer: one record (more past 16 KB), sent whole or a byte every kByteMs.
    struct Piece {
        std::string text;
        bool trickle;
    };

    explicit TricklingHttpsPeer(Mode mode, std::vector<Piece> answer = {}) : mode_(mode), answer_(std::move(answer)) {}
    ~TricklingHttpsPeer()
    {
        if (th_.joinable()) {
            char c = 1;
            (void)!write(wake_[1], &c, 1);
            th_.join();
        }
        for (int fd : {lfd_, wake_[0], wake_[1]})
            if (fd >= 0)
                close(fd);
    }
    TricklingHttpsPeer(const TricklingHttpsPeer&) = delete;
    TricklingHttpsPeer& operator=(const TricklingHttpsPeer&) = delete;

    bool start(const std::string& ip = "127.0.0.1")
    {
        if (!server_ctx() || pipe2(wake_, O_CLOEXEC) != 0)
            return false;
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        socklen_t len = sizeof(a);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (mode_ == ReadNothing) {
            // A small window: the client's send buffer fills after a few hundred KB.
            int small = 4096;
            setsockopt(lfd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        }
        if (lfd_ < 0 || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 || bind(lfd_, (sockaddr*)&a, sizeof(a)) != 0 ||
            listen(lfd_, 4) != 0 || getsockname(lfd_, (sockaddr*)&a, &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        th_ = std::thread([this] { run(); });
        return true;
    }
    int port() const { return port_; }
    // Connections whose handshake ended (ReadNothing), or whose request came whole (the others).
    int served() const { return served_.load(); }
    // Bytes trickled, all connections together.
    long trickled() const { return trickled_.load(); }
    // Connections it gave up on (kGiveUpMs), counted before it closes them: 0 read when a call
    // returns proves the call ended on its own, not because the peer let go. A client that
    // hangs up is not counted: its close comes before its call returns.
    int gaveUp() const { return gave_up_.load(); }

private:
    void run()
    {
        for (;;) {
            pollfd p[2] = {{lfd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN))
                return;
            int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            serve(c);
            close(c);
        }
    }
    void serve(int c)
    {
        TlsServerConn tls(c, wake_[0], &trickled_, &gave_up_);
        if (tls.handshake(mode_ == TrickleHandshake ? kByteMs : 0)) {
            if (mode_ == ReadNothing) {
                served_++;
                // Gives up as a trickle does: a send held past it finds the peer gone.
                pollfd p[2] = {{wake_[0], POLLIN, 0}, {c, POLLRDHUP, 0}};
                if (poll(p, 2, kGiveUpMs) == 0)
                    gave_up_++;
            } else if (read_request(tls)) {
                served_++;
                for (const Piece& p : answer_)
                    if (!tls.send(p.text, p.trickle ? kByteMs : 0))
                        break;
            }
        }
    }
    static bool read_request(TlsServerConn& tls)
    {
        std::string in;
        size_t head = std::string::npos;
        while ((head = in.find("\r\n\r\n")) == std::string::npos)
            if (!tls.read_some(&in))
                return false;
        head += 4;
        const size_t cl = in.find("Content-Length: ");
        const size_t body = cl < head ? strtoul(in.c_str() + cl + 16, nullptr, 10) : 0;
        while (in.size() < head + body)
            if (!tls.read_some(&in))
                return false;
        return true;
    }

    Mode mode_;
    std::vector<Piece> answer_;
    int lfd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> served_{0};
    std::atomic<long> trickled_{0};
    std::atomic<int> gave_up_{0};
    std::thread th_;
};

} // namespace tls_trickle
