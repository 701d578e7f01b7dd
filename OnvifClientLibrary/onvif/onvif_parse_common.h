#pragma once
// Readers of the ONVIF value types that many response parsers share, and the small element
// helpers they are built from.
//
// Conventions of every response parser: children and attributes are found by local name
// ignoring case (xml_node_soap_get, xml_attr_get); an absent element or attribute, or an
// element without text, leaves its field as it was (records are zeroed before parsing);
// texts are cut at the field size - 1; repeated elements stop at their caps. Numbers never
// go through the process locale and saturate at the limits of their type.
// An answer that is one record, token or URI fails (0) when that element is missing or
// empty, as the dispatcher's 1 promises a filled record; a list answer may be empty (1).
#include <stdint.h>
#include "xml_node.h"
#include "onvif_types.h"

#define ONVIF_TOKEN_BUF_LEN 32          // one token of a blank-separated list (31 + NUL)
#define ONVIF_DEVICE_TYPE_WORD_LEN 256  // one word of a Types text (255 + NUL)

// ---- texts and numbers ----

// Leading blanks, optional sign, decimal digits; anything else ends the number. No digits
// gives 0; values beyond int32 saturate. NULL gives 0.
int32_t onvif_parse_int(const char* text);
// Decimal floating point in the C locale whatever the process locale is; no number gives 0;
// values beyond float saturate to +-FLT_MAX. NULL gives 0.
float onvif_parse_float(const char* text);
double onvif_parse_double(const char* text);
// 1 for "true" or "1" (surrounding blanks ignored, case ignored), else 0; NULL gives 0.
int onvif_parse_Boolean(const char* text);

// ---- element helpers (return 1 when the child exists with text and was read) ----

// Text of the child, or NULL when it is missing or has no text.
const char* onvif_child_text(XML_NODE* parent, const char* name);
int onvif_get_text(XML_NODE* parent, const char* name, char* dst, int size);
int onvif_get_int(XML_NODE* parent, const char* name, int32_t* out);
int onvif_get_float(XML_NODE* parent, const char* name, float* out);
int onvif_get_bool(XML_NODE* parent, const char* name, int32_t* out);
// The same for attributes of node.
int onvif_get_attr_text(XML_NODE* node, const char* name, char* dst, int size);
int onvif_get_attr_int(XML_NODE* node, const char* name, int32_t* out);
int onvif_get_attr_float(XML_NODE* node, const char* name, float* out);
int onvif_get_attr_bool(XML_NODE* node, const char* name, int32_t* out);

// 1 when n is an element of that local name (case ignored).
int onvif_is_tag(XML_NODE* n, const char* name);
// A text that must arrive whole: absent or empty is fine (dst untouched, 1), one that does
// not fit in size - 1 bytes is not (0).
int onvif_copy_whole(const char* text, char* dst, int size);
int onvif_get_whole_attr(XML_NODE* node, const char* name, char* dst, int size);
int onvif_get_whole_text(XML_NODE* parent, const char* name, char* dst, int size);
// A device's stream, snapshot or replay address, copied as onvif_copy_whole copies it; one whose
// host is no host name or IP address (onvif_is_valid_uri_host) is refused (0), never stored.
int onvif_copy_uri(const char* uri, char* dst, int size);
// A text that must be there: 1 only when the child has text and it fits whole (a created
// item's token, say).
int onvif_get_required_text(XML_NODE* parent, const char* name, char* dst, int size);
// The child as an XSD duration in seconds; absent or malformed leaves *out as it was.
void onvif_get_duration(XML_NODE* parent, const char* name, XSDDuration* out);

// ---- lists of records ----

// Appends one element per child named name: every such child of parent, in message order;
// other children are skipped. With run_only, only the run of such children from the first
// one, up to the first element of another name. A record that cannot be allocated is
// skipped; a child that does not parse frees the list. A NULL parent is an empty list.
template <class T>
int onvif_parse_list(XML_NODE* parent, const char* name, T** head, T* (*add)(T**),
                     void (*free_list)(T**), int (*parse)(XML_NODE*, T*), int run_only = 0)
{
    if (!parent)
        return 1;
    for (XML_NODE* n = xml_node_soap_get(parent, name); n; n = n->next) {
        if (n->type != NTYPE_TAG)
            continue;
        if (!onvif_is_tag(n, name)) {
            if (run_only)
                break;
            continue;
        }
        T* item = add(head);
        if (!item)
            continue;
        if (!parse(n, item)) {
            free_list(head);
            return 0;
        }
    }
    return 1;
}

template <class T>
int onvif_parse_run(XML_NODE* parent, const char* name, T** head, T* (*add)(T**),
                    void (*free_list)(T**), int (*parse)(XML_NODE*, T*))
{
    return onvif_parse_list(parent, name, head, add, free_list, parse, 1);
}

// The one child named name read by parse into out: the record of a one-record answer
// (options, one configuration), so an absent child fails (0) and leaves out as it was.
template <class T>
int onvif_parse_child(XML_NODE* parent, const char* name, T* out, int (*parse)(XML_NODE*, T*))
{
    XML_NODE* n = parent ? xml_node_soap_get(parent, name) : NULL;
    if (!n)
        return 0;
    parse(n, out);
    return 1;
}

// The record element name of an answer, or the answer itself when a device put the record's
// children straight in it; NULL when there is neither.
XML_NODE* onvif_record_or_inline(XML_NODE* answer, const char* name);

// ---- XML Schema values ----

// "YYYY-MM-DDThh:mm:ss[.f][zone]", "YYYYMMDDThh:mm:ss[.f][zone]" or
// "YYYYMMDDThhmmss[.f][zone]"; zone "Z", "+hh:mm", "-hh:mm", "+hhmm", "-hhmm" or "+hh".
// Without a zone the time is local. Year 1 stands for 1970 (cameras send
// 0001-01-01T00:00:00Z for "not set"). 1 ok, 0 (out untouched) for NULL or a malformed text.
int onvif_parse_XSDDateTime(const char* text, XSDDateTime* out);
// [-]P[nY][nM][nD][T[nH][nM][n[.f]S]] in seconds (a month is 30 days, a year 360); the
// fraction of the seconds is dropped; totals beyond int32 saturate. *out is set to 0 first.
// 1 ok, 0 for NULL or a malformed text.
int onvif_parse_XSDDuration(const char* text, XSDDuration* out);
// "PT<n>..." as the integer n that starts after the first two characters.
int32_t onvif_parse_PTSeconds(const char* text);

// ---- small records ----

// "Items" children (first and following siblings of that name with text), at most 10.
int onvif_parse_IntList(XML_NODE* node, ONVIF_IntList* list);
int onvif_parse_FloatList(XML_NODE* node, ONVIF_FloatList* list);
// Children "Min" and "Max", each only when present with text.
int onvif_parse_IntRange(XML_NODE* node, ONVIF_IntRange* range);
int onvif_parse_FloatRange(XML_NODE* node, ONVIF_FloatRange* range);
// Two blank-separated numbers; NULL gives 0 0.
int onvif_parse_FloatPair(const char* text, ONVIF_FloatPair* pair);
// Blank-separated encoding names: sets the JPEG .. AAC flags; others are ignored.
int onvif_parse_EncodingList(const char* text, ONVIF_RecordingCapabilities* caps);
// Attributes "x", "y" / "x" / children "PanTilt", "Zoom". Space texts are not read.
int onvif_parse_Vector2D(XML_NODE* node, ONVIF_Vector2D* v);
int onvif_parse_Vector1D(XML_NODE* node, ONVIF_Vector1D* v);
int onvif_parse_PTZVector(XML_NODE* node, ONVIF_PTZVector* v);

// The "Capabilities" child of a GetServiceCapabilities answer read by parse; the record's
// Supported says whether it was read, and is returned. 0 when the answer has no such child.
template <class T>
int onvif_parse_service_capabilities(XML_NODE* p_node, T* caps, int (*parse)(XML_NODE*, T*))
{
    XML_NODE* n = xml_node_soap_get(p_node, "Capabilities");
    if (!n)
        return 0;
    caps->Supported = parse(n, caps) ? 1 : 0;
    return caps->Supported;
}

// The SOAP fault under a Body: 0 when the Body has no "Fault" child, else 1.
// Code/Value, Code/Subcode/Value and Reason/Text, each cut at its field.
int onvif_parse_Fault(XML_NODE* body, ONVIF_Fault* fault);

// ---- WS-Discovery ----

// One type word: ONVIF_DEVICE_TYPE_*; a word whose local name is Device gives NVT.
int onvif_parse_DeviceType(const char* word);
// First word of a blank-separated Types text with a known type; 0 when none.
int onvif_parse_DeviceTypes(const char* text);
// The device-service address chosen from an XAddrs list. 1 ok, 0 when none parses.
int onvif_parse_xaddr_info(const char* text, ONVIF_XADDR* xaddr);
