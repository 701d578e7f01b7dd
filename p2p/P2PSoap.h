#pragma once
// ONVIF SOAP over a P2P link: the bridge behind the transport's p2pHttpPost, and the pieces of
// the "soap"/"soapResp" exchange that do not need a live channel.
#include <stdint.h>

#include <future>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "P2PDeviceRecord.h"

#define P2P_SOAP_DEFAULT_TIMEOUT_MS 4000   // a caller that gives no time-out
#define P2P_SOAP_OK 200
#define P2P_SOAP_SERVICE_PATH "/onvif/device_service"
#define P2P_SOAP_STATUS_STOPPED 503      // a SOAP call still waiting when its session stops
#define P2P_SOAP_STATUS_TOO_LARGE 413    // its answer came larger than a message may be
#define P2P_SOAP_STATUS_NO_ANSWER (-1)   // rpcSoapPost: no answer within the time-out

// The result of a SOAP request carried over "onvifch": the camera side's status (200 for
// success) and the answer text.
struct P2PSoapResponse
{
    int status = 0;
    std::string body;
    bool linkEnded = false;     // no answer: the link's stop ended the call (failAll)
};

// The SOAP calls of one link waiting for their answers, by request id ("rid").
class P2PSoapRelay
{
public:
    // A new call: its request id; its answer comes through *answer. 0 (no call) while the link
    // is stopped: a call opened after the stop's failAll would wait out its whole time-out.
    uint64_t open(std::future<P2PSoapResponse>* answer);
    // The call gave up (nothing sent, or its time ran out): a late answer completes nothing.
    void forget(uint64_t rid);
    // Completes call rid with resp and forgets it; false when none waits.
    bool complete(uint64_t rid, P2PSoapResponse resp);
    // A "soapResp" message. Wrong types drop it whole: a half-read answer completes no call.
    void onAnswer(const nlohmann::json& msg);
    // A control message that may have been cut (p2pMessageMayBeCut): when it is the answer of a
    // waiting call (its "rid" readable, or the only call waiting and the text a "soapResp"
    // body), that call ends now with P2P_SOAP_STATUS_TOO_LARGE instead of at its time-out.
    void failCut(const std::string& text);
    // Ends every waiting call with status and an empty body, and refuses new calls until
    // reopen().
    void failAll(int status);
    // A new session: calls are taken again.
    void reopen();

private:
    std::mutex mutex_;
    uint64_t nextId_ = 1;                                        // mutex_
    bool closed_ = false;                                        // mutex_
    std::map<uint64_t, std::promise<P2PSoapResponse>> pending_;  // mutex_
};

// The transport's P2P bridge: routes by the uuid in url ("p2p://<uuid>[:port]/path", the
// device's own service address) to the peer serving that uuid and posts body over its
// "onvifch". The SOAP text of the answer goes to out (at most outSize - 1 bytes, NUL-terminated);
// the byte count, or what p2pHttpPost says of a failure (onvif_p2p_seam.h): 0 when it could not
// be asked (no such device, no open channel, the link stopped), P2P_REPLY_NO_ANSWER after the
// time-out, minus the status of an error answer without a SOAP fault, P2P_REPLY_TOO_LARGE for
// an answer that does not fit out or that the link could not carry whole.
int p2pSoapRoute(const char* method, const char* url, const char* soapAction, const char* body,
                 int timeoutMs, char* out, int outSize);

// The device keys a "p2p://" address can name, most exact first: the host part and, when it
// ends in ":<digits>", the host without that port. Empty when url is not a "p2p://" address
// with a host.
int p2pRouteKeys(const std::string& url, std::string keys[2]);
// "p2p://<uuid>[:port]/onvif/device_service": the address the transport and the probe route by.
std::string p2pServiceAddress(const P2PDeviceRecord& rec);
// The "soap" message, compact, keys in ascending order.
std::string p2pSoapMessage(uint64_t rid, const std::string& url, const std::string& uuid,
                           const std::string& soapAction, const std::string& body);
// A camera's answer body in HTTP/1.1 framing, unless it already begins with "HTTP/1.".
std::string p2pFrameSoap(const std::string& body);
// The SOAP text of a framed answer: from "<?xml" on, else the text after the header's blank
// line, else the whole answer.
std::string p2pExtractSoap(const std::string& response);
// Whether the SOAP text holds a fault element: a device's refusal, relayed with an error status.
bool p2pIsSoapFault(const std::string& soap);
