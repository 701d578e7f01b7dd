#pragma once
// A small WebSocket client (RFC 6455) for the signalling server: the opening handshake runs
// synchronously with time-outs when the socket is opened; afterwards every read and write
// happens inside poll(), which the owner calls regularly, and send() only queues.
// wss:// runs over TLS with the chain and host name verified; ws:// is plain TCP.
// Not thread-safe: the owner serialises every call.
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace easywsclient {

#define WSC_MAX_URL 511                  // longest accepted url, characters
#define WSC_MAX_ORIGIN 199               // longest accepted origin, characters
#define WSC_MAX_MESSAGE 0xFFFFF          // largest frame payload and joined message, bytes
#define WSC_HANDSHAKE_LINE 1024          // longest status or header line of the upgrade reply
#define WSC_MAX_HEADER_LINES 100         // header lines of the upgrade reply before giving up
#define WSC_CONNECT_TIMEOUT_MS 5000      // look-up and TCP connect, every address; TLS handshake
#define WSC_HANDSHAKE_TIMEOUT_MS 5000    // the whole upgrade reply

struct Callback_Imp
{
    virtual void operator()(const std::string& message) = 0;
    virtual ~Callback_Imp() {}
};

struct BytesCallback_Imp
{
    virtual void operator()(const std::vector<uint8_t>& message) = 0;
    virtual ~BytesCallback_Imp() {}
};

struct WebSocketOptions
{
    int connectTimeoutMs = WSC_CONNECT_TIMEOUT_MS;
    int handshakeTimeoutMs = WSC_HANDSHAKE_TIMEOUT_MS;
    // Largest frame payload and joined message; a bigger one closes the socket.
    size_t maxMessage = WSC_MAX_MESSAGE;
    // Asked about every 100 ms while connecting and during the handshake; false gives up at
    // once (the owner is shutting down).
    std::function<bool()> keepGoing;
};

class WebSocket
{
public:
    // 0 closing, 1 closed, 3 open; sending is allowed only while open.
    enum readyStateValues { CLOSING = 0, CLOSED = 1, CONNECTING = 2, OPEN = 3 };

    // An open socket, or null after a message on stderr. url is "ws://host[:port][/path]"
    // or "wss://host[:port][/path]" (ports 80 and 443 when none is given).
    static std::unique_ptr<WebSocket> openUrl(const std::string& url, const std::string& origin,
                                              const WebSocketOptions& opt = WebSocketOptions());

    virtual ~WebSocket() {}
    // Waits for the socket (0: no wait; negative: no limit; positive: up to that many ms),
    // receives everything available and sends what is queued.
    virtual void poll(int timeoutMs = 0) = 0;
    virtual void send(const std::string& message) = 0;
    virtual void sendBinary(const std::string& message) = 0;
    virtual void sendBinary(const std::vector<uint8_t>& message) = 0;
    virtual void sendPing() = 0;
    // Queues the close frame; the socket closes once a poll() has sent it.
    virtual void close() = 0;
    virtual readyStateValues getReadyState() const = 0;

    // Calls callable(const std::string&) once per complete received text or binary message.
    template <class Callable>
    void dispatch(Callable callable)
    {
        struct _Callback : public Callback_Imp
        {
            Callable& callable;
            explicit _Callback(Callable& c) : callable(c) {}
            void operator()(const std::string& message) override { callable(message); }
        };
        _Callback callback(callable);
        _dispatch(callback);
    }

    virtual void _dispatch(Callback_Imp& callable) = 0;
    virtual void _dispatchBytes(BytesCallback_Imp& callable) = 0;
};

} // namespace easywsclient
