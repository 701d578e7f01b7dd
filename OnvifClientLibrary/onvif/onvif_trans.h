#pragma once
// The SOAP transport: one ONVIF operation from a filled request record to a filled result
// record over HTTP(S), or over the P2P bridge for "p2p://" hosts; its error codes and their
// texts; the plain HTTP file upload and download that the device transfers use.
//
// Every outcome stands in dev->err until the next call on the device. The error block, the
// device clock and the lists of a device record are guarded by the device lock below.
#include "http_cln.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_pkt.h"

// ONVIF_ERR.code. -10 to -12 belong to the request writer (onvif_pkt.h).
#define ONVIF_ERR_OK 0
#define ONVIF_ERR_CONNECT -1            // unresolvable, unreachable, TLS failed, no P2P link
#define ONVIF_ERR_MALLOC -2
#define ONVIF_ERR_NO_HTTPS -3           // kept for its text; no path sets it
#define ONVIF_ERR_RECV_TIMEOUT -4       // no whole answer in time (HTTP or over the P2P link)
#define ONVIF_ERR_CONTENT_TYPE -5       // kept for its text; no path sets it
#define ONVIF_ERR_NULL_CONTENT -6       // the answer has no body
#define ONVIF_ERR_PARSE -7              // no XML, no SOAP Body; with non_onvif: an HTML page
#define ONVIF_ERR_HANDLE -8             // the Body holds neither the answer nor a fault
#define ONVIF_ERR_FAULT -9              // a SOAP fault; its texts stand in err.fault
#define ONVIF_ERR_SEND -13              // the request could not be sent whole
#define ONVIF_ERR_AUTH -14              // credentials refused (401 after answering, NotAuthorized)
#define ONVIF_ERR_SERVER -15            // an HTTP error status with a web page (or, over P2P, no SOAP)
#define ONVIF_ERR_PLAIN_BASIC -16       // only Basic offered over plain HTTP, not allowed for the device
#define ONVIF_ERR_TLS_REFUSED -17       // the certificate is not the pinned one; dev->tls says which
#define ONVIF_ERR_P2P_SKIPPED -18       // a P2P device whose listed record stands in: nothing sent
#define ONVIF_ERR_CANCELLED -19         // the calling thread's cancel token fired (net_cancel.h)
#define ONVIF_ERR_TOO_LARGE -20         // the answer exceeded what the P2P link carries
#define ONVIF_ERR_EMPTY_ANSWER -21      // the SOAP Body holds nothing at all
#define ONVIF_ERR_EMPTY_RESPONSE -22    // the answer element is there but holds nothing: not supported

#define ONVIF_ERR_TEXT_LEN 256          // per-thread buffer of onvif_GetErrString

#define ONVIF_USER_AGENT_VERSION "V12.7"
#define ONVIF_HTTP_HDR_LEN 2048         // POST and GET header
#define ONVIF_UPLOAD_HDR_LEN 4096
#define ONVIF_UPLOAD_CHUNK_LEN 4096
// A request at least this long waits for the server's challenge before its body goes out.
#define ONVIF_PROBE_BODY_LEN 8192
#define ONVIF_PROBE_TIMEOUT_MS 1000     // for the answer to a request sent without its body
#define ONVIF_P2P_MIN_REPLY 20          // shorter P2P replies cannot hold an envelope

// The device lock: recursive, never held across two devices at once. The transport takes
// it to write the error block; the refresh functions take it to swap lists and blocks and
// to write the clock. Readers of those fields on other threads take it too.
void onvif_device_lock(ONVIF_DEVICE* dev);
void onvif_device_unlock(ONVIF_DEVICE* dev);
// Test seam: the lock stripe of dev; records with the same number share one lock.
int onvif_device_lock_stripe(const ONVIF_DEVICE* dev);

// What a device whose address answers with a web page (a web UI behind the service path) is
// told by: it is no login refused, the address is not ONVIF's.
#define ONVIF_WEB_PAGE_TEXT "The address answers with a web page, not ONVIF"

// Text of the last outcome of dev, in a per-thread buffer valid until the thread's next
// call: ONVIF_WEB_PAGE_TEXT when the answer was an HTML page, else the code's text, the
// fault's reason for ONVIF_ERR_FAULT, and for ONVIF_ERR_SERVER what the status says:
// "Server error (HTTP 5xx)", "Request refused (HTTP 4xx)" ("Access denied: the account lacks
// the right (HTTP 403)", "Not found (HTTP 404)"), "Moved to <location> (HTTP 3xx)", each
// without a closing stop. "" for a NULL device.
const char* onvif_GetErrString(ONVIF_DEVICE* dev);
// The fixed text of a code; NULL for -9 (the fault's own text), -15 (carries the status) and
// unknown codes.
const char* onvif_err_text(int code);

// Writes and sends the POST header and the body; 1 when every byte went out.
int http_onvif_send_req(HTTPREQ* req, const char* action, const char* body, int len);
// Writes and sends the GET header; 1 when it went out whole.
int http_onvif_send_get(HTTPREQ* req);
// Sends the upload header and the whole file at path; 1 when all of it went out.
int http_onvif_send_file(HTTPREQ* req, const char* path);

// POSTs the file at path to req's address (credentials, when wanted, set by the caller in
// req->auth_info); 1 when the device answered 200.
int http_onvif_file_upload(HTTPREQ* req, int timeout_ms, const char* path, ONVIF_DEVICE* dev);
// GETs req's address; 1 with a new buffer of *len bytes in *buf (free it with
// onvif_free_buf). 0, outputs untouched, on any failure or a NULL buf or len.
int http_onvif_download(HTTPREQ* req, int timeout_ms, char** buf, int* len, ONVIF_DEVICE* dev);
