#pragma once
// The peer's link to the signalling server: one WebSocket over which it asks the camera site
// for an offer, fetches it and delivers its answer, each a small JSON request answered by a
// JSON reply. Requests run one at a time; replies are matched to their request by the
// "action" and "id" the server echoes (a reply echoing neither is taken as it comes).
// The socket mutex is held only for short socket work, never across a connect or a wait, so
// close() and the abort flag end any request, back-off or connect attempt at once.
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace easywsclient {
class WebSocket;
}

#define P2P_SIGNAL_PORT 8080                 // the server's port when the setting names none
#define P2P_SIGNAL_REPLY_TIMEOUT_MS 5000     // a request's wait for its reply
#define P2P_SIGNAL_POLL_MS 5                 // one poll of the socket while waiting
#define P2P_OFFER_BACKOFF_STEP_MS 1000       // "No offer found" waits 1, 2, 3 ... s
#define P2P_OFFER_BACKOFF_MAX_MS 5000        // ... up to 5 s
#define P2P_OFFER_BACKOFF_SLICE_MS 50        // the wait checks abort this often

struct NET_CANCEL;

class P2PSignalClient : public QObject
{
    Q_OBJECT

public:
    explicit P2PSignalClient(QObject* parent = nullptr);
    ~P2PSignalClient() override;

    // True when connected (already or now); false while another reconnect runs, without a
    // configured server, when aborted or when the connection failed. Queues "listen" for
    // deviceId.
    bool reconnect();
    // Closes the WebSocket; a reconnect under way gives up.
    void close();
    // Drains pending messages (stale replies) without waiting.
    void pump();
    // The reply text, empty on time-out, when not usable, when aborted or on an error.
    std::string wsRequest(const nlohmann::json& request);
    std::string actionRequest(std::string action, std::string id, std::string data);
    // True only when the server answered with status "ok".
    bool requestOffer(std::string id);
    // The offer's JSON text, or empty ("No offer found" first waits its back-off).
    std::string getOffer(std::string id);
    // The server's reply text to the answer, or empty.
    std::string sendAnswer(std::string id, std::string sdp, std::string code);

    // The server URL; when never set, the "p2pSignalServer" setting at each reconnect.
    void setServerUrl(const std::string& url);
    std::string serverUrl() const;
    // A configured server as a URL: ws:// and wss:// as they are, a bare host[:port][/path]
    // as wss:// (port 8080 when none; an IPv6 literal, bare or in brackets, goes in brackets);
    // empty for an empty text, another scheme, user information or a port that is no number.
    static std::string normaliseServerUrl(const std::string& configured);
    void setReplyTimeoutMs(int ms) { replyTimeoutMs = ms; }

    // While set, requests are only queued and not awaited, pump() does nothing, the no-offer
    // wait ends and a connect gives up; the peer clears it on start and sets it when its
    // session stops.
    std::atomic<bool> abort{true};
    std::atomic<bool> connecting{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> closed{true};
    std::atomic<bool> usable{false};
    std::string deviceId;                   // sent in "listen"; set by the peer at construction
    std::atomic<bool> warnNoOffer{true};
    std::atomic<int> offerBackoffMs{P2P_OFFER_BACKOFF_STEP_MS};
    std::atomic<int> offerBackoffMaxMs{P2P_OFFER_BACKOFF_MAX_MS};
    std::atomic<int> offerBackoffStepMs{P2P_OFFER_BACKOFF_STEP_MS};

private:
    std::unique_ptr<easywsclient::WebSocket> ws;
    mutable std::mutex mutex;               // guards ws and every use of it
    std::mutex requestMutex;                // one request (send and wait) at a time
    std::atomic<int> replyTimeoutMs{P2P_SIGNAL_REPLY_TIMEOUT_MS};
    std::string configuredUrl;              // under mutex
    bool urlSet = false;                    // under mutex
    // Bound to the thread connecting while reconnect() runs; close() fires it, which ends the
    // look-up and the connect at once. Under mutex.
    NET_CANCEL* connectCancel = nullptr;
};
