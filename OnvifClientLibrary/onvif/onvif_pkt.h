#pragma once
// The SOAP request writer: the whole document of one operation, header and body, and the
// checked appender every request writer uses.
#include <stdarg.h>
#include <stdint.h>
#include "onvif_device.h"

#define ONVIF_REQ_BUF_LEN 40960         // request text the transport allocates per call
#define ONVIF_EVENTS_URL_LEN 512        // "http://host:port/path" of the events service
#define ONVIF_SEEK_TIME_LEN 64
#define ONVIF_PKT_FLOAT_LEN 64          // text of one float value

// Outcomes of a call that the transport table does not have (ONVIF_ERR.code). The writer
// returns them instead of a length, and stores them in the device record it was given.
#define ONVIF_ERR_NOT_IMPLEMENTED -10   // the operation's body writer or parser is not built
#define ONVIF_ERR_REQ_TOO_LARGE -11     // the request does not fit its buffer; nothing is sent
#define ONVIF_ERR_BAD_REQUEST -12       // no device, or no request record where one is needed

// "Not implemented", "Request too large" or "Invalid request"; NULL for other codes.
const char* onvif_pkt_err_text(int code);

// A request text being written. Values are XML-escaped on the way in; an append that does
// not fit writes nothing, marks the buffer failed and every later append is refused, so a
// cut document is never mistaken for a whole one. The text stays NUL-terminated.
#define ONVIF_PKT_BAD_TEXT 2            // failed: a value held a character XML cannot carry

struct ONVIF_PKT_BUF
{
    char* buf;
    int len;                            // bytes of buf, the NUL included
    int off;                            // text length so far
    int failed;                         // 0, 1 out of room, or ONVIF_PKT_BAD_TEXT
};

void onvif_pkt_init(ONVIF_PKT_BUF* b, char* buf, int len);
// Markup or constant text, as is. 1 when it fit.
int onvif_pkt_raw(ONVIF_PKT_BUF* b, const char* text);
// Formatted markup and numbers. Never pass a value text through %s: use onvif_pkt_text.
int onvif_pkt_rawf(ONVIF_PKT_BUF* b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A value, with & < > " ' and CR escaped; NULL writes nothing. A control character XML
// cannot carry fails the buffer with ONVIF_PKT_BAD_TEXT.
int onvif_pkt_text(ONVIF_PKT_BUF* b, const char* value);
// <prefix:name>value</prefix:name>, the value escaped.
int onvif_pkt_elem(ONVIF_PKT_BUF* b, const char* prefix, const char* name, const char* value);
// <prefix:name>value</prefix:name> only when flag is set; 1 when not written.
int onvif_pkt_opt_elem(ONVIF_PKT_BUF* b, const char* prefix, uint32_t flag, const char* name, const char* value);
// <prefix:elem token="token">, the token escaped; the caller closes it.
int onvif_pkt_open_token(ONVIF_PKT_BUF* b, const char* prefix, const char* elem, const char* token);
// XML text re-written through the tree writer, so only well-formed, escaped elements go out.
// The text may hold several sibling elements; empty text writes nothing. 0 when it does not
// parse or does not fit.
int onvif_pkt_xml(ONVIF_PKT_BUF* b, const char* xml);
// The text length, -1 when out of room, or ONVIF_ERR_BAD_REQUEST for a value XML cannot
// carry: what the body writers return.
int onvif_pkt_result(const ONVIF_PKT_BUF* b);
// A body writer's result: ONVIF_ERR_BAD_REQUEST when the writer refused its record (ok 0)
// while there was still room, else onvif_pkt_result.
int onvif_pkt_finish(const ONVIF_PKT_BUF* b, int ok);
// What a body writer returns for a record it did not get: nothing written, refused.
int onvif_pkt_refuse(char* buf, int len);
// Takes a nested writer's result into b: the bytes it appended at the end of b's text, -1 out
// of room, ONVIF_ERR_BAD_REQUEST for a value XML cannot carry.
void onvif_pkt_take(ONVIF_PKT_BUF* b, int n);
// Runs writer(buf, room, rec) at the end of b's text, unless b has already failed.
#define ONVIF_PKT_APPEND(b, writer, rec) \
    onvif_pkt_take((b), (b)->failed ? -1 : writer((b)->buf + (b)->off, (b)->len - (b)->off, (rec)))

// "true" or "false".
const char* onvif_pkt_bool_text(uint32_t v);
// <tt:name>value</tt:name>, the value escaped / as a decimal number.
int onvif_pkt_tt_text(ONVIF_PKT_BUF* b, const char* name, const char* value);
int onvif_pkt_tt_int(ONVIF_PKT_BUF* b, const char* name, int value);
// name="value" with the value escaped and a blank before it.
int onvif_pkt_attr(ONVIF_PKT_BUF* b, const char* name, const char* value);
// name="value" with the value rounded to decimals places, a "." whatever the locale.
int onvif_pkt_attr_float(ONVIF_PKT_BUF* b, const char* name, float value, int decimals);

// The request of operation op (1..ONVIF_OP_COUNT) for device: its length (the text is also
// NUL-terminated), or a negative ONVIF_ERR_* code, also stored in device->err.code when there
// is a device. Body writers build_<svc>_<op>_xml(buf, room, device, p_req) return the bytes
// they appended, -1 when out of room, or another negative ONVIF_ERR_* code.
int onvif_build_soap_req(char* buf, int len, int op, ONVIF_DEVICE* device, void* p_req);

// To of Subscribe and CreatePullPointSubscription: "http://host:port/path" of the events
// service, always http as cameras expect it there; an IPv6 literal goes in brackets.
void onvif_pkt_events_url(const ONVIF_DEVICE* dev, char* url, int len);

// 1 when the request of op can be written: empty and template bodies always, the others
// once their body writer is built.
int onvif_pkt_has_writer(int op);
