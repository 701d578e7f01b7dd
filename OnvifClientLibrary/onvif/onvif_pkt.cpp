/*
 * Builds SOAP requests as text in a caller's buffer, using append functions whose failed state
 * sticks, so writes can be chained and checked once at the end. onvif_build_soap_req checks the
 * operation, then adds the envelope, a header (addressing for the event range, otherwise
 * security), the body and the closing tags, in that order. Bodies come from templates here or from
 * build functions found at compile time. The list in onvif_ops.def is expanded for the fallbacks,
 * the body switch and the writer check, which keeps them in step. Failures end as one code, also
 * stored in the device.
 */
#include "onvif_pkt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <type_traits>

#include "onvif_enum.h"
#include "onvif_header.h"
#include "onvif_impl.h"
#include "onvif_op_table.h"
#include "onvif_util.h"
#include "sys_log.h"
#include "xml_node.h"
#include "text_buf.h"

// ---- the appender ----

const char* onvif_pkt_err_text(int code)
{
    switch (code) {
    case ONVIF_ERR_NOT_IMPLEMENTED: return "Not implemented";
    case ONVIF_ERR_REQ_TOO_LARGE: return "Request too large";
    case ONVIF_ERR_BAD_REQUEST: return "Invalid request";
    default: return NULL;
    }
}

// A null buffer or a length of 0 or less starts out failed, so the append functions write nothing
// and builders need no check of their own.
void onvif_pkt_init(ONVIF_PKT_BUF* b, char* buf, int len)
{
    b->buf = buf;
    b->len = buf ? len : 0;
    b->off = 0;
    b->failed = (!buf || len <= 0);
    if (!b->failed)
        buf[0] = '\0';
}

// Ends the text at off, which has to stay below len so that the terminator has room. The 0 lets
// callers pass the failure on in one statement.
static int fail(ONVIF_PKT_BUF* b)
{
    b->failed = 1;
    if (b->buf && b->len > 0)
        b->buf[b->off] = '\0';
    return 0;
}

// The text goes in as it is, so it must be markup or already escaped; values belong in
// onvif_pkt_text.
int onvif_pkt_raw(ONVIF_PKT_BUF* b, const char* text)
{
    if (b->failed)
        return 0;
    if (!buf_append(b->buf, b->len, &b->off, text))
        return fail(b);
    return 1;
}

// Arguments are formatted without escaping: pass names and numbers here, not free text.
int onvif_pkt_rawf(ONVIF_PKT_BUF* b, const char* fmt, ...)
{
    if (b->failed)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int ok = buf_vappendf(b->buf, b->len, &b->off, fmt, ap);
    va_end(ap);
    if (!ok)
        return fail(b);
    return 1;
}

// Escapes the XML special characters and works all or nothing: on failure off returns to start, so
// no half-written value stays behind. NULL counts as empty text.
int onvif_pkt_text(ONVIF_PKT_BUF* b, const char* value)
{
    if (b->failed)
        return 0;
    if (!value)
        return 1;
    int start = b->off;
    for (const char* p = value; *p; p++) {
        const char* rep = NULL;
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // pass for control characters.
        if ((unsigned char)*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') {
            // XML 1.0 has no way to write these, escaped or not.
            b->off = start;
            fail(b);
            // Has to follow fail(), which stores 1. This value makes the final code a bad request
            // instead of a size problem.
            b->failed = ONVIF_PKT_BAD_TEXT;
            return 0;
        }
        switch (*p) {
        case '\r': rep = "&#13;"; break;   // a bare CR would be read back as LF
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;
        case '\'': rep = "&apos;"; break;
        default: break;
        }
        size_t n = rep ? strlen(rep) : 1;
        // Keeps one byte for the terminator. With len 10 and off 4 there are six bytes left, so
        // the five of an escaped ampersand fit, while the six of an escaped double quote do not.
        if (n >= (size_t)(b->len - b->off)) {
            b->off = start;
            return fail(b);
        }
        if (rep)
            memcpy(b->buf + b->off, rep, n);
        else
            b->buf[b->off] = *p;
        b->off += (int)n;
    }
    b->buf[b->off] = '\0';
    return 1;
}

// The first two results can be ignored because a failure sticks and the last call reports it. A
// NULL value gives an empty element.
int onvif_pkt_elem(ONVIF_PKT_BUF* b, const char* prefix, const char* name, const char* value)
{
    onvif_pkt_rawf(b, "<%s:%s>", prefix, name);
    onvif_pkt_text(b, value);
    return onvif_pkt_rawf(b, "</%s:%s>", prefix, name);
}

// An unset flag is success with nothing written, so callers need not tell it from a written
// element.
int onvif_pkt_opt_elem(ONVIF_PKT_BUF* b, const char* prefix, uint32_t flag, const char* name, const char* value)
{
    if (!flag)
        return 1;
    return onvif_pkt_elem(b, prefix, name, value);
}

// Leaves the element open: the caller has to append the closing tag with the same prefix and name.
int onvif_pkt_open_token(ONVIF_PKT_BUF* b, const char* prefix, const char* elem, const char* token)
{
    onvif_pkt_rawf(b, "<%s:%s", prefix, elem);
    onvif_pkt_attr(b, "token", token);
    return onvif_pkt_raw(b, ">");
}

#define FRAGMENT_ROOT_OPEN "<r>"
#define FRAGMENT_ROOT_CLOSE "</r>"

// Tests for the four characters XML treats as white space; NULL counts as blank.
static int is_blank(const char* s)
{
    for (; s && *s; s++)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n')
            return 0;
    return 1;
}

// Text between the fragment's elements would be dropped by the tree writer: refuse it.
static int has_loose_text(const XML_NODE* root)
{
    // Text may sit in the root's own data or as CDATA entries in its attribute list, so both
    // places are searched.
    if (!is_blank(root->data))
        return 1;
    for (const XML_NODE* a = root->f_attrib; a; a = a->next)
        if (a->type == NTYPE_CDATA && !is_blank(a->data))
            return 1;
    return 0;
}

// A byte check, not the full XML grammar: bytes from 0x80 up pass, so UTF-8 names are accepted
// without decoding. Digits, hyphen and dot are refused only in first place.
static int name_ok(const char* name)
{
    if (!name || !name[0] || (name[0] >= '0' && name[0] <= '9') || name[0] == '-' ||
        name[0] == '.')
        return 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        int c = *p;
        if (!(c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':'))
            return 0;
    }
    return 1;
}

static int chars_ok(const char* text)
{
    for (const unsigned char* p = (const unsigned char*)text; p && *p; p++)
        if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r')
            return 0;
    return 1;
}

// The tree writer copies names and control characters as they were read; what the
// tokenizer let through but XML does not allow would make the request unreadable.
static int names_ok(const XML_NODE* node)
{
    // Checks this node's text and attributes, then calls itself for each child tag, one call per
    // level of nesting. A node's name is checked by its parent, so the root's own name is not.
    if (!chars_ok(node->data))
        return 0;
    // The list also carries text entries, so the name is checked only for real attributes, but the
    // data for both.
    for (const XML_NODE* a = node->f_attrib; a; a = a->next)
        if ((a->type == NTYPE_ATTRIB && !name_ok(a->name)) || !chars_ok(a->data))
            return 0;
    for (const XML_NODE* c = node->f_child; c; c = c->next)
        if (c->type == NTYPE_TAG && (!name_ok(c->name) || !names_ok(c)))
            return 0;
    return 1;
}

// Parses a fragment of sibling elements under a made-up root; the copy owns the text the
// tree points into. NULL when it does not parse.
static XML_NODE* parse_fragment(const char* xml, char** copy)
{
    size_t n = strlen(xml);
    // The closing literal keeps its terminator in the count. A fragment of 4 bytes needs 3 + 4 + 5
    // = 12, and the parser is given the 11 before the terminator.
    size_t total = sizeof(FRAGMENT_ROOT_OPEN) - 1 + n + sizeof(FRAGMENT_ROOT_CLOSE);
    *copy = (char*)malloc(total);
    if (!*copy)
        return NULL;
    snprintf(*copy, total, "%s%s%s", FRAGMENT_ROOT_OPEN, xml, FRAGMENT_ROOT_CLOSE);
    XML_NODE* root = xxx_hxml_parse(*copy, (int)total - 1);
    if (!root || !root->finished || has_loose_text(root) || !names_ok(root)) {
        // The tree goes before the copy, since its nodes point into that text.
        if (root)
            xml_node_del(root);
        free(*copy);
        *copy = NULL;
        return NULL;
    }
    return root;
}

// Checks the fragment by parsing it, then writes the parsed elements rather than the text that
// came in. An empty or NULL fragment is success with nothing written.
int onvif_pkt_xml(ONVIF_PKT_BUF* b, const char* xml)
{
    if (b->failed)
        return 0;
    if (!xml || !xml[0])
        return 1;
    char* copy = NULL;
    XML_NODE* root = parse_fragment(xml, &copy);
    if (!root) {
        // Text that is not XML is a bad request, not one too large for its buffer.
        fail(b);
        b->failed = ONVIF_PKT_BAD_TEXT;
        return 0;
    }
    for (XML_NODE* c = root->f_child; c; c = c->next) {
        if (c->type != NTYPE_TAG)
            continue;
        int n = xml_write_buf(c, b->buf + b->off, b->len - b->off);
        if (n < 0) {
            // Leaves by break, not return, so that the tree and the copy are still released below.
            fail(b);
            break;
        }
        // The tree writer ends each element with CRLF; the request has no line breaks.
        while (n > 0 && (b->buf[b->off + n - 1] == '\n' || b->buf[b->off + n - 1] == '\r'))
            n--;
        // If the writer returned 12 with CRLF as the last two bytes, off moves by 10 and the
        // terminator lands on the CR.
        b->off += n;
        b->buf[b->off] = '\0';
    }
    xml_node_del(root);
    free(copy);
    return !b->failed;
}

// Result for nested builders: the length without terminator, a bad request for text that cannot be
// sent, or -1 for other failures. onvif_pkt_take turns these back into buffer state.
int onvif_pkt_result(const ONVIF_PKT_BUF* b)
{
    if (b->failed == ONVIF_PKT_BAD_TEXT)
        return ONVIF_ERR_BAD_REQUEST;
    return b->failed ? -1 : b->off;
}

// ok is the builder's own verdict on its input. A failure already in the buffer wins, so ok of 0
// gives a bad request only when the appends went well.
int onvif_pkt_finish(const ONVIF_PKT_BUF* b, int ok)
{
    if (!ok && !b->failed)
        return ONVIF_ERR_BAD_REQUEST;
    return onvif_pkt_result(b);
}

// Goes through the appender so that buf is left as an empty string; an unusable buffer gives -1
// instead.
int onvif_pkt_refuse(char* buf, int len)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    return onvif_pkt_finish(&b, 0);
}

// Takes in what a nested builder wrote directly at buf + off. n is not compared with the space
// left, so the builder must have been given no more than that.
void onvif_pkt_take(ONVIF_PKT_BUF* b, int n)
{
    if (b->failed)
        return;
    if (n == ONVIF_ERR_BAD_REQUEST)
        b->failed = ONVIF_PKT_BAD_TEXT;
    else if (n < 0)
        b->failed = 1;
    else
        b->off += n;
}

const char* onvif_pkt_bool_text(uint32_t v)
{
    return v ? "true" : "false";
}

int onvif_pkt_tt_text(ONVIF_PKT_BUF* b, const char* name, const char* value)
{
    return onvif_pkt_elem(b, "tt", name, value);
}

int onvif_pkt_tt_int(ONVIF_PKT_BUF* b, const char* name, int value)
{
    return onvif_pkt_rawf(b, "<tt:%s>%d</tt:%s>", name, value, name);
}

// The value is escaped, quotes included, so it cannot end the attribute early.
int onvif_pkt_attr(ONVIF_PKT_BUF* b, const char* name, const char* value)
{
    onvif_pkt_rawf(b, " %s=\"", name);
    onvif_pkt_text(b, value);
    return onvif_pkt_raw(b, "\"");
}

int onvif_pkt_attr_float(ONVIF_PKT_BUF* b, const char* name, float value, int decimals)
{
    char text[ONVIF_PKT_FLOAT_LEN];
    return onvif_pkt_rawf(b, " %s=\"%s\"", name,
                          onvif_format_float(value, decimals, text, sizeof(text)));
}

// The code of a failed document.
static int failure_code(const ONVIF_PKT_BUF* b)
{
    // Unlike onvif_pkt_result, a plain failure becomes ONVIF_ERR_REQ_TOO_LARGE, not -1. Call it
    // only when b->failed is set, as an unfailed buffer would give the same code.
    return b->failed == ONVIF_PKT_BAD_TEXT ? ONVIF_ERR_BAD_REQUEST : ONVIF_ERR_REQ_TOO_LARGE;
}

// ---- envelope ----

static const char k_envelope[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope"
    " xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:enc=\"http://www.w3.org/2003/05/soap-encoding\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:wsa=\"http://www.w3.org/2005/08/addressing\""
    " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\""
    " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
    " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\""
    " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\""
    " xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\""
    " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
    " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\""
    " xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\""
    " xmlns:pt=\"http://www.onvif.org/ver10/pacs\""
    " xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\""
    " xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\""
    " xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\""
    " xmlns:trc=\"http://www.onvif.org/ver10/recording/wsdl\""
    " xmlns:tac=\"http://www.onvif.org/ver10/accesscontrol/wsdl\""
    " xmlns:tdc=\"http://www.onvif.org/ver10/doorcontrol/wsdl\""
    " xmlns:tth=\"http://www.onvif.org/ver10/thermal/wsdl\""
    " xmlns:tcr=\"http://www.onvif.org/ver10/credential/wsdl\""
    " xmlns:tar=\"http://www.onvif.org/ver10/accessrules/wsdl\""
    " xmlns:tsc=\"http://www.onvif.org/ver10/schedule/wsdl\""
    " xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\""
    " xmlns:tpv=\"http://www.onvif.org/ver10/provisioning/wsdl\""
    " xmlns:ter=\"http://www.onvif.org/ver10/error\""
    " >";

// ---- body writers that may not exist yet ----

// Chosen only when no build_<svc>_<op>_xml takes the operation's request record: the writer
// is not built yet, or is built for a record the caller does not hand in. Not file-local: the
// fallbacks declared with it are never defined, and a file-local function never defined is
// a warning each.
namespace onvif_pkt_writers {
// Only the fallback declarations return this type, so the type of a call tells whether a real
// writer was chosen.
struct missing_fn {};
} // namespace onvif_pkt_writers
using onvif_pkt_writers::missing_fn;

namespace {

// T, but dependent on D, so that the look-up waits for the lambda's instantiation.
template <class D, class T> struct dependent
{
    using type = T;
};

} // namespace

// An ellipsis loses overload resolution to a declared function with matching parameters, so the
// fallback is picked only where no such writer is declared.
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    missing_fn build_##svc##_##op##_xml(...);
#include "onvif_ops.def"

// The writer is called with the operation's own record type. A generic lambda keeps the
// call dependent, so the branch of a missing writer is never compiled as a call.
#define WRITER_USABLE(svc, op, b_)                                                              \
    using Req_ = typename dependent<decltype(b_), svc##_##op##_REQ>::type;                      \
    using R_ = decltype(build_##svc##_##op##_xml(b_, 0, (ONVIF_DEVICE*)0, (Req_*)0));           \
    constexpr bool usable_ = !std::is_same<R_, missing_fn>::value

// The record arrives as void* and is cast to the operation's own type, so the caller must pass the
// record that belongs to the operation.
#define CALL_WRITER(svc, op, buf, room, dev, req)                                               \
    [](auto* b_, int r_, ONVIF_DEVICE* d_, void* q_) -> int {                                   \
        WRITER_USABLE(svc, op, b_);                                                             \
        if constexpr (!usable_)                                                                 \
            return ONVIF_ERR_NOT_IMPLEMENTED;                                                   \
        else                                                                                    \
            return (int)build_##svc##_##op##_xml(b_, r_, d_, (Req_*)q_);                        \
    }(buf, room, dev, req)

// Only the type of the argument matters: the null pointer is never read, and the answer is fixed
// at compile time.
#define HAS_WRITER(svc, op)                                                                     \
    [](auto* b_) -> int {                                                                       \
        WRITER_USABLE(svc, op, b_);                                                             \
        return usable_ ? 1 : 0;                                                                 \
    }((char*)0)

// ---- bodies ----

static const char* bool_text(uint32_t v)
{
    return v ? "true" : "false";
}

static int write_empty(ONVIF_PKT_BUF* b, const char* ens, const char* elem)
{
    return onvif_pkt_rawf(b, "<%s:%s />", ens, elem);
}

// A NULL value still gives an empty element; the second child is left out only when its name c2 is
// NULL. Children take the prefix of the outer element.
static int write_texts(ONVIF_PKT_BUF* b, const char* ens, const char* elem, const char* c1,
                       const char* v1, const char* c2, const char* v2)
{
    onvif_pkt_rawf(b, "<%s:%s>", ens, elem);
    onvif_pkt_elem(b, ens, c1, v1);
    if (c2)
        onvif_pkt_elem(b, ens, c2, v2);
    return onvif_pkt_rawf(b, "</%s:%s>", ens, elem);
}

// Templates with typed values. 0 for a missing record where one is needed.
static int write_typed(ONVIF_PKT_BUF* b, int op, const char* ens, const char* elem,
                       const void* req)
{
    // The longest text built here is a duration: PT, 11 characters for the lowest 32-bit int, S
    // and the terminator make 15.
    char num[32];

    // These operations can be sent without a record, in which case a default such as All, Soft or
    // false is written. The rest wait for the check after this switch.
    switch (op) {
    case ONVIF_OP_tds_GetCapabilities: {
        const tds_GetCapabilities_REQ* r = (const tds_GetCapabilities_REQ*)req;
        const char* v = r ? onvif_CapabilityCategoryToString(r->Category) : "All";
        return write_texts(b, ens, elem, "Category", v, NULL, NULL);
    }
    case ONVIF_OP_tds_GetServices: {
        const tds_GetServices_REQ* r = (const tds_GetServices_REQ*)req;
        return write_texts(b, ens, elem, "IncludeCapability", bool_text(r && r->IncludeCapability),
                           NULL, NULL);
    }
    case ONVIF_OP_tds_SetHostnameFromDHCP: {
        const tds_SetHostnameFromDHCP_REQ* r = (const tds_SetHostnameFromDHCP_REQ*)req;
        return write_texts(b, ens, elem, "FromDHCP", bool_text(r && r->FromDHCP), NULL, NULL);
    }
    case ONVIF_OP_tds_SetDiscoveryMode: {
        const tds_SetDiscoveryMode_REQ* r = (const tds_SetDiscoveryMode_REQ*)req;
        const char* v = r ? onvif_DiscoveryModeToString(r->DiscoveryMode) : "Discoverable";
        return write_texts(b, ens, elem, "DiscoveryMode", v, NULL, NULL);
    }
    case ONVIF_OP_tds_SetSystemFactoryDefault: {
        const tds_SetSystemFactoryDefault_REQ* r = (const tds_SetSystemFactoryDefault_REQ*)req;
        const char* v = r ? onvif_FactoryDefaultTypeToString(r->FactoryDefault) : "Soft";
        return write_texts(b, ens, elem, "FactoryDefault", v, NULL, NULL);
    }
    case ONVIF_OP_tds_GetSystemLog: {
        const tds_GetSystemLog_REQ* r = (const tds_GetSystemLog_REQ*)req;
        const char* v = r ? onvif_SystemLogTypeToString(r->LogType) : "System";
        return write_texts(b, ens, elem, "LogType", v, NULL, NULL);
    }
    case ONVIF_OP_tev_Renew: {
        const tev_Renew_REQ* r = (const tev_Renew_REQ*)req;
        // An XML duration in seconds: a TerminationTime of 60 gives PT60S.
        snprintf(num, sizeof(num), "PT%dS", r ? (int)r->TerminationTime : ONVIF_DEFAULT_TERMINATION_S);
        return write_texts(b, ens, elem, "TerminationTime", num, NULL, NULL);
    }
    default:
        break;
    }

    // The cases below read the record without further checks. Nothing has been written yet, so
    // BODY_T3 turns this 0 into a bad request.
    if (!req)
        return 0;
    switch (op) {
    case ONVIF_OP_tds_SetDynamicDNS: {
        const tds_SetDynamicDNS_REQ* r = (const tds_SetDynamicDNS_REQ*)req;
        // Checked before the first append, so a refused record leaves no half-written element.
        if (r->TTLFlag && r->TTL < 0)
            return 0;
        onvif_pkt_rawf(b, "<%s:%s>", ens, elem);
        onvif_pkt_elem(b, ens, "Type", onvif_DynamicDNSTypeToString(r->Type));
        onvif_pkt_elem(b, ens, "Name", r->Name);
        if (r->TTLFlag)
            onvif_pkt_rawf(b, "<%s:TTL>PT%dS</%s:TTL>", ens, (int)r->TTL, ens);
        return onvif_pkt_rawf(b, "</%s:%s>", ens, elem);
    }
    case ONVIF_OP_tds_SetZeroConfiguration: {
        const tds_SetZeroConfiguration_REQ* r = (const tds_SetZeroConfiguration_REQ*)req;
        return write_texts(b, ens, elem, "InterfaceToken", r->InterfaceToken, "Enabled",
                           bool_text(r->Enabled));
    }
    case ONVIF_OP_tds_SetRelayOutputState: {
        const tds_SetRelayOutputState_REQ* r = (const tds_SetRelayOutputState_REQ*)req;
        return write_texts(b, ens, elem, "RelayOutputToken", r->RelayOutputToken, "LogicalState",
                           onvif_RelayLogicalStateToString(r->LogicalState));
    }
    case ONVIF_OP_tmd_SetRelayOutputState: {
        const tmd_SetRelayOutputState_REQ* r = (const tmd_SetRelayOutputState_REQ*)req;
        return write_texts(b, ens, elem, "RelayOutputToken", r->RelayOutputToken, "LogicalState",
                           onvif_RelayLogicalStateToString(r->LogicalState));
    }
    case ONVIF_OP_tr2_GetStreamUri: {
        const tr2_GetStreamUri_REQ* r = (const tr2_GetStreamUri_REQ*)req;
        return write_texts(b, ens, elem, "Protocol", r->Protocol, "ProfileToken", r->ProfileToken);
    }
    case ONVIF_OP_tptz_OperatePresetTour: {
        const tptz_OperatePresetTour_REQ* r = (const tptz_OperatePresetTour_REQ*)req;
        onvif_pkt_rawf(b, "<%s:%s>", ens, elem);
        onvif_pkt_elem(b, ens, "ProfileToken", r->ProfileToken);
        onvif_pkt_elem(b, ens, "PresetTourToken", r->PresetTourToken);
        onvif_pkt_elem(b, ens, "Operation", onvif_PTZPresetTourOperationToString(r->Operation));
        return onvif_pkt_rawf(b, "</%s:%s>", ens, elem);
    }
    case ONVIF_OP_tev_PullMessages: {
        const tev_PullMessages_REQ* r = (const tev_PullMessages_REQ*)req;
        // A Timeout of 5 and a MessageLimit of 10 give PT5S and 10. The prefix has to be repeated
        // in the arguments for each tag, in the order of the format.
        return onvif_pkt_rawf(b, "<%s:%s><%s:Timeout>PT%dS</%s:Timeout><%s:MessageLimit>%d"
                                 "</%s:MessageLimit></%s:%s>",
                              ens, elem, ens, (int)r->Timeout, ens, ens, (int)r->MessageLimit,
                              ens, ens, elem);
    }
    case ONVIF_OP_tev_GetMessages: {
        const tev_GetMessages_REQ* r = (const tev_GetMessages_REQ*)req;
        snprintf(num, sizeof(num), "%d", (int)r->MaximumNumber);
        return write_texts(b, ens, elem, "MaximumNumber", num, NULL, NULL);
    }
    case ONVIF_OP_tev_Seek: {
        const tev_Seek_REQ* r = (const tev_Seek_REQ*)req;
        // Starts empty so that the test below notices when no time was written.
        char when[ONVIF_SEEK_TIME_LEN] = "";
        onvif_format_time((time_t)r->UtcTime, 1, "%Y-%m-%dT%H:%M:%SZ", when, sizeof(when));
        if (!when[0])
            return 0;   // a time the calendar cannot show
        return write_texts(b, ens, elem, "UtcTime", when, "Reverse", bool_text(r->Reverse));
    }
    case ONVIF_OP_trp_SetReplayConfiguration: {
        const trp_SetReplayConfiguration_REQ* r = (const trp_SetReplayConfiguration_REQ*)req;
        if (r->SessionTimeout < 0)
            return 0;   // xs:duration has no "PT-5S"
        return onvif_pkt_rawf(b, "<%s:%s><%s:Configuration><tt:SessionTimeout>PT%dS"
                                 "</tt:SessionTimeout></%s:Configuration></%s:%s>",
                              ens, elem, ens, (int)r->SessionTimeout, ens, ens, elem);
    }
    case ONVIF_OP_tan_GetAnalyticsModuleOptions: {
        // An empty Type asks for every type: the element is left out (an empty QName is no name).
        const tan_GetAnalyticsModuleOptions_REQ* r = (const tan_GetAnalyticsModuleOptions_REQ*)req;
        if (r->Type[0])
            return write_texts(b, ens, elem, "Type", r->Type, "ConfigurationToken", r->ConfigurationToken);
        return write_texts(b, ens, elem, "ConfigurationToken", r->ConfigurationToken, NULL, NULL);
    }
    case ONVIF_OP_tan_GetSupportedMetadata: {
        const tan_GetSupportedMetadata_REQ* r = (const tan_GetSupportedMetadata_REQ*)req;
        if (r->Type[0])
            return write_texts(b, ens, elem, "Type", r->Type, NULL, NULL);
        return onvif_pkt_rawf(b, "<%s:%s></%s:%s>", ens, elem, ens, elem);
    }
    case ONVIF_OP_trv_SetReceiverMode: {
        const trv_SetReceiverMode_REQ* r = (const trv_SetReceiverMode_REQ*)req;
        return write_texts(b, ens, elem, "ReceiverToken", r->ReceiverToken, "Mode",
                           onvif_ReceiverModeToString(r->Mode));
    }
    default:
        // An operation marked T3 in onvif_ops.def but without a case here ends as a bad request,
        // although onvif_pkt_has_writer returns 1 for it.
        return 0;
    }
}

// Accounts for the n bytes a writer placed at buf + off. A length equal to the space left counts
// as overflow because of the terminator: with 100 bytes left, 99 is taken and 100 is not. Overflow
// returns 1 and leaves the report to failure_code; other negative codes pass through.
static int write_writer(ONVIF_PKT_BUF* b, int n)
{
    if (n == -1 || (n >= 0 && n >= b->len - b->off)) {
        b->failed = 1;
        return 1;
    }
    if (n < 0)
        return n;
    b->off += n;
    return 1;
}

// The comma drops the append's result: an overflow is already held in b->failed and is reported
// after the closing tags. A negative value is kept for requests that are refused.
#define BODY_E(id, svc, op, ens, elem, c1, c2) (write_empty(b, #ens, #elem), 1)
// c1 serves twice, as the element name and as the member of the request record, so both must be
// spelled alike.
#define BODY_T1(id, svc, op, ens, elem, c1, c2)                                                 \
    (req ? (write_texts(b, #ens, #elem, #c1, ((svc##_##op##_REQ*)req)->c1, NULL, NULL), 1)     \
         : ONVIF_ERR_BAD_REQUEST)
#define BODY_T2(id, svc, op, ens, elem, c1, c2)                                                 \
    (req ? (write_texts(b, #ens, #elem, #c1, ((svc##_##op##_REQ*)req)->c1, #c2,                \
                        ((svc##_##op##_REQ*)req)->c2), 1)                                       \
         : ONVIF_ERR_BAD_REQUEST)
// A 0 from write_typed has two causes: with b->failed set it is left to failure_code, otherwise
// the record was refused.
#define BODY_T3(id, svc, op, ens, elem, c1, c2)                                                 \
    (write_typed(b, id, #ens, #elem, req) ? 1 : (b->failed ? 1 : ONVIF_ERR_BAD_REQUEST))
// The writer works straight in the free part of the buffer, and write_writer then moves off past
// its output.
#define BODY_W(id, svc, op, ens, elem, c1, c2)                                                  \
    write_writer(b, CALL_WRITER(svc, op, b->buf + b->off, b->len - b->off, dev, req))
// Has no parameters of its own, so the arguments that follow are picked up by BODY_W.
#define BODY_S BODY_W

static int write_body(ONVIF_PKT_BUF* b, int op, ONVIF_DEVICE* dev, void* req)
{
    // One case per listed operation. Pasting the body column onto BODY_ selects the macro, so T2
    // becomes BODY_T2.
    switch (op) {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    case id: return BODY_##body(id, svc, op, ens, elem, c1, c2);
#include "onvif_ops.def"
    default:
        return ONVIF_ERR_BAD_REQUEST;
    }
}

// Lets onvif_build_soap_req refuse an operation before it touches the buffer. The E and T kinds
// are written by the templates here and count as present; W and S depend on what was declared at
// compile time.
int onvif_pkt_has_writer(int op)
{
    switch (op) {
#define HAS_E(svc, op) 1
#define HAS_T1(svc, op) 1
#define HAS_T2(svc, op) 1
#define HAS_T3(svc, op) 1
#define HAS_W(svc, op) HAS_WRITER(svc, op)
#define HAS_S HAS_W
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    case id: return HAS_##body(svc, op);
#include "onvif_ops.def"
    default:
        return 0;
    }
}

// ---- header ----

#define OP_FIRST_WSA ONVIF_OP_tev_Renew
// The header choice compares ids with this range, so it depends on their order: an event operation
// numbered outside it would get the security header.
#define OP_LAST_WSA ONVIF_OP_tev_Seek

// A colon in the host marks an IPv6 address, which needs brackets so that its colons are not read
// as the start of the port. No slash is added, so path must bring its own. A longer result is cut
// to len - 1 characters.
void onvif_pkt_events_url(const ONVIF_DEVICE* dev, char* url, int len)
{
    const ONVIF_XADDR* x = &dev->caps.events.XAddr;
    if (strchr(x->host, ':'))
        snprintf(url, (size_t)len, "http://[%s]:%u%s", x->host, (unsigned)x->port, x->path);
    else
        snprintf(url, (size_t)len, "http://%s:%u%s", x->host, (unsigned)x->port, x->path);
}

// Parses only to learn whether the text is well formed, and drops the tree at once. Empty
// parameters are accepted.
static int ref_params_ok(const char* xml)
{
    if (!xml[0])
        return 1;
    char* copy = NULL;
    XML_NODE* root = parse_fragment(xml, &copy);
    if (!root)
        return 0;
    xml_node_del(root);
    free(copy);
    return 1;
}

// Header length, or a negative code.
static int write_header(ONVIF_PKT_BUF* b, int op, ONVIF_DEVICE* dev)
{
    char* at = b->buf + b->off;
    int room = b->len - b->off;
    int n;

    if (op >= OP_FIRST_WSA && op <= OP_LAST_WSA) {
        const ONVIF_OP_ENTRY* e = onvif_find_op_entry((uint32_t)op);
        if (!e)
            return ONVIF_ERR_BAD_REQUEST;
        // These two ask the event service for a subscription. The others go to the address stored
        // for an existing one and carry its reference parameters.
        if (op == ONVIF_OP_tev_Subscribe || op == ONVIF_OP_tev_CreatePullPointSubscription) {
            char url[ONVIF_EVENTS_URL_LEN];
            onvif_pkt_events_url(dev, url, sizeof(url));
            n = onvif_build_wsa_header(at, room, dev, url, e->action, NULL);
        } else {
            if (!ref_params_ok(dev->reference_params)) {
                log_print_lv(LOG_LV_ERROR, "%s, stored reference parameters are not XML\r\n",
                             "onvif_build_soap_req");
                return ONVIF_ERR_BAD_REQUEST;
            }
            n = onvif_build_wsa_header(at, room, dev, dev->subscription_addr, e->action,
                                       dev->reference_params);
        }
    } else {
        n = onvif_build_security_header(at, room, dev, NULL, op);
    }
    if (n < 0) {
        b->failed = 1;
        // The header builders use -1 for text that did not fit; other negative codes go back as
        // they are.
        return n == -1 ? ONVIF_ERR_REQ_TOO_LARGE : n;
    }
    b->off += n;
    return n;
}

// Stores the code in the device, if there is one, and hands it back so that callers can return it
// directly.
static int fail_req(ONVIF_DEVICE* dev, int code, int op)
{
    if (code == ONVIF_ERR_REQ_TOO_LARGE)
        log_print_lv(LOG_LV_ERROR, "%s, request of operation %d does not fit\r\n",
                     "onvif_build_soap_req", op);
    if (dev)
        dev->err.code = code;
    return code;
}

// Returns the length without the terminator, or the error code. Success does not reset
// device->err.code, so an earlier error may still be there.
int onvif_build_soap_req(char* buf, int len, int op, ONVIF_DEVICE* device, void* p_req)
{
    ONVIF_PKT_BUF b;

    if (!device || op < 1 || op > ONVIF_OP_COUNT)
        return fail_req(device, ONVIF_ERR_BAD_REQUEST, op);
    if (!onvif_pkt_has_writer(op))
        return fail_req(device, ONVIF_ERR_NOT_IMPLEMENTED, op);
    onvif_pkt_init(&b, buf, len);
    // Goes first because the prefixes used by header and body are declared on this element.
    onvif_pkt_raw(&b, k_envelope);
    if (b.failed)
        return fail_req(device, failure_code(&b), op);
    int rc = write_header(&b, op, device);
    if (rc < 0)
        return fail_req(device, rc, op);
    onvif_pkt_raw(&b, "<s:Body>");
    // Negative only for a refused request. An overflow in the body leaves rc at 1 and is caught by
    // the b.failed test after the closing tags.
    rc = write_body(&b, op, device, p_req);
    if (rc < 0)
        return fail_req(device, rc, op);
    onvif_pkt_raw(&b, "</s:Body></s:Envelope>");
    if (b.failed)
        return fail_req(device, failure_code(&b), op);
    return b.off;
}
