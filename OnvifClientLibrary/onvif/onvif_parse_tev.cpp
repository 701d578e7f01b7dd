/*
 * Reads the event service's answers: new subscriptions, batches of notifications and the event
 * properties. Notifications are read from the outside in, from the run of siblings to one
 * notification, its inner message and that message's item lists. Both subscribe operations share
 * one helper, which insists on a reference but accepts one without parameters. Missing optional
 * elements leave their fields untouched, so callers must pass initialised records. The
 * notification list and the topic set text stay with the result record after the call, and its
 * owner has to release them.
 */
#include "onvif_parse_tev.h"

#include <stdlib.h>
#include <string.h>

#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "onvif_parse_trt.h"
#include "onvif_util.h"
#include "text_buf.h"

// ---- notifications ----

static void item_list(XML_NODE* parent, const char* name, ONVIF_ItemList* list, uint32_t* flag)
{
    // An element without items still raises the flag, so "present but empty" can be told from
    // "absent".
    XML_NODE* node = xml_node_soap_get(parent, name);
    if (!node)
        return;
    onvif_parse_ItemList(node, list);
    *flag = 1;
}

// The node is the outer notification wrapper, and the payload is a child that is also called
// Message. Without that child the record stays as it was and the result is still 1, so the
// notification is kept.
int onvif_parse_Message(XML_NODE* node, ONVIF_Message* msg)
{
    XML_NODE* inner = xml_node_soap_get(node, "Message");
    if (!inner)
        return 1;

    const char* utc = xml_attr_get(inner, "UtcTime");
    if (utc)
        onvif_parse_XSDDateTime(utc, &msg->UtcTime);
    const char* op = xml_attr_get(inner, "PropertyOperation");
    // The flag marks the enum value as really sent; without it the field's content means nothing.
    if (op) {
        msg->PropertyOperation = (ONVIF_PropertyOperation)onvif_StringToPropertyOperation(op);
        msg->PropertyOperationFlag = 1;
    }
    uint32_t flag;
    // item_list only ever sets the flag to 1, so it must be cleared before each call. Otherwise a
    // message with just a Source would also be marked as having Key and Data.
    flag = 0;
    item_list(inner, "Source", &msg->Source, &flag);
    msg->SourceFlag = flag;
    flag = 0;
    item_list(inner, "Key", &msg->Key, &flag);
    msg->KeyFlag = flag;
    flag = 0;
    item_list(inner, "Data", &msg->Data, &flag);
    msg->DataFlag = flag;
    return 1;
}

// The address sits one level down, inside the named reference. If the reference is missing, dst is
// not written.
static void reference_address(XML_NODE* parent, const char* name, char* dst, int size)
{
    XML_NODE* ref = xml_node_soap_get(parent, name);
    if (ref)
        onvif_get_text(ref, "Address", dst, size);
}

int onvif_parse_NotificationMessage(XML_NODE* node, ONVIF_NotificationMessage* msg)
{
    reference_address(node, "SubscriptionReference", msg->SubscriptionReference,
                      sizeof(msg->SubscriptionReference));
    XML_NODE* topic = xml_node_soap_get(node, "Topic");
    // Dialect and topic are stored together or not at all, since a dialect without an expression
    // is of no use.
    if (topic && topic->data && topic->data[0]) {
        onvif_get_attr_text(topic, "Dialect", msg->TopicDialect, sizeof(msg->TopicDialect));
        text_copy(msg->Topic, sizeof(msg->Topic), topic->data);
    }
    reference_address(node, "ProducerReference", msg->ProducerReference,
                      sizeof(msg->ProducerReference));
    XML_NODE* message = xml_node_soap_get(node, "Message");
    if (message)
        onvif_parse_Message(message, &msg->Message);
    return 1;
}

// Reads one unbroken run of siblings, starting at the first match. A null node or no match adds
// nothing and still returns 1, so an empty batch is a success.
int onvif_parse_NotificationMessages(XML_NODE* node, ONVIF_NotificationMessage** head)
{
    XML_NODE* child = node ? xml_node_soap_get(node, "NotificationMessage") : NULL;
    for (; child; child = child->next) {
        // Text between elements, such as indentation, is stepped over and does not end the run.
        if (child->type != NTYPE_TAG || !child->name)
            continue;
        if (soap_strcmp(child->name, "NotificationMessage") != 0)
            break;
        ONVIF_NotificationMessage* msg = onvif_add_NotificationMessage(head);
        // Without a record this message is dropped, and the loop goes on with the next one.
        if (!msg)
            continue;
        onvif_parse_NotificationMessage(child, msg);
    }
    return 1;
}

// ---- subscriptions ----

// Whole text, or 0: a cut address would name another subscription.
static int subscription_address(XML_NODE* ref, char* dst, int size)
{
    const char* text = onvif_child_text(ref, "Address");
    // Falls back to text placed directly in the reference when there is no Address child.
    if (!text)
        text = ref->data && ref->data[0] ? ref->data : NULL;
    // No address at all counts as success and leaves dst alone; 0 is kept for text that could not
    // be stored.
    if (!text)
        return 1;
    // The helper reports success as 0, so the comparison turns it into the 1 or 0 used here.
    return onvif_unescape_amp(text, dst, size) == 0;
}

// An empty string also counts as blank.
static int blank(const char* s)
{
    for (; *s; s++)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n')
            return 0;
    return 1;
}

// The parameters travel back in every later header: XML that does not fit is dropped whole
// rather than sent cut.
static void reference_parameters(XML_NODE* parent, char* dst, int size)
{
    XML_NODE* params = xml_node_soap_get(parent, "ReferenceParameters");
    if (!params)
        return;
    // Real text is taken as the parameters. Whitespace alone is just layout around child elements,
    // so it must not hide them.
    if (params->data && !blank(params->data)) {
        text_copy(dst, size, params->data);
        return;
    }
    XML_NODE* child = params->f_child;
    // Looks for the first named element, because the ReferenceParameters wrapper itself is not
    // stored.
    while (child && (child->type != NTYPE_TAG || !child->name))
        child = child->next;
    if (!child)
        return;
    // A failed write may leave part of the XML behind, so the buffer is emptied.
    if (xml_write_buf(child, dst, size) < 0)
        dst[0] = '\0';
}

// Returns 0 when the reference is missing or its address does not fit. Missing parameters do not
// fail the call.
static int subscription(XML_NODE* p_node, char* addr, int addr_size, char* params,
                        int params_size)
{
    XML_NODE* ref = xml_node_soap_get(p_node, "SubscriptionReference");
    if (!ref)
        return 0;
    if (!subscription_address(ref, addr, addr_size))
        return 0;
    // WS-Addressing puts them inside the reference; some cameras put them beside it.
    if (xml_node_soap_get(ref, "ReferenceParameters"))
        reference_parameters(ref, params, params_size);
    else
        reference_parameters(p_node, params, params_size);
    return 1;
}

// A missing element leaves the time unchanged and is not reported to the caller.
static void date_time(XML_NODE* parent, const char* name, XSDDateTime* out)
{
    const char* text = onvif_child_text(parent, name);
    if (text)
        onvif_parse_XSDDateTime(text, out);
}

int onvif_parse_tev_Subscribe(XML_NODE* p_node, tev_Subscribe_RES* p_res)
{
    return subscription(p_node, p_res->Address, sizeof(p_res->Address), p_res->ReferenceParameters,
                        sizeof(p_res->ReferenceParameters));
}

int onvif_parse_tev_CreatePullPointSubscription(XML_NODE* p_node,
                                                tev_CreatePullPointSubscription_RES* p_res)
{
    // The reference is checked first, so a failed answer leaves both times unwritten.
    if (!subscription(p_node, p_res->Address, sizeof(p_res->Address), p_res->ReferenceParameters,
                      sizeof(p_res->ReferenceParameters)))
        return 0;
    date_time(p_node, "CurrentTime", &p_res->CurrentTime);
    date_time(p_node, "TerminationTime", &p_res->TerminationTime);
    return 1;
}

int onvif_parse_tev_PullMessages(XML_NODE* p_node, tev_PullMessages_RES* p_res)
{
    date_time(p_node, "CurrentTime", &p_res->CurrentTime);
    date_time(p_node, "TerminationTime", &p_res->TerminationTime);
    // The notification reader returns 1 in every case, so a pull that brings only the two times
    // succeeds with no messages added.
    return onvif_parse_NotificationMessages(p_node, &p_res->NotificationMessage);
}

int onvif_parse_tev_GetMessages(XML_NODE* p_node, tev_GetMessages_RES* p_res)
{
    return onvif_parse_NotificationMessages(p_node, &p_res->NotificationMessage);
}

// ---- service ----

int onvif_parse_tev_GetServiceCapabilities(XML_NODE* p_node, tev_GetServiceCapabilities_RES* p_res)
{
    // The shared routine handles the common steps and gets the event-specific reader as a
    // callback.
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities,
                                            onvif_parse_tev_Capabilities);
}

// Siblings of one name with text, from the first such child, at most ONVIF_EVENT_PROP_MAX.
static void text_list(XML_NODE* parent, const char* name, char (*dst)[ONVIF_EVENT_PROP_LEN],
                      uint32_t* count)
{
    // The count is not reset here: entries are added after those already counted, so the caller
    // must start it at zero. With a count of 0, two matching siblings fill dst[0] and dst[1] and
    // leave it at 2.
    XML_NODE* n = xml_node_soap_get(parent, name);
    for (; n && *count < ONVIF_EVENT_PROP_MAX; n = n->next) {
        if (n->type != NTYPE_TAG || !n->name)
            continue;
        // An element without text ends the list just as a different name does.
        if (soap_strcmp(n->name, name) != 0 || !n->data || !n->data[0])
            break;
        text_copy(dst[*count], ONVIF_EVENT_PROP_LEN, n->data);
        (*count)++;
    }
}

int onvif_parse_tev_GetEventProperties(XML_NODE* p_node, tev_GetEventProperties_RES* p_res)
{
    // The topic set is what the answer is for; the dialects and locations may be left out.
    XML_NODE* set = xml_node_soap_get(p_node, "TopicSet");
    // Tested before anything is stored, so a 0 leaves the record unchanged.
    if (!set)
        return 0;
    text_list(p_node, "TopicNamespaceLocation", p_res->TopicNamespaceLocation,
              &p_res->TopicNamespaceLocation_count);
    onvif_get_bool(p_node, "FixedTopicSet", &p_res->FixedTopicSet);

    // The buffer is sized from the tree itself, with 8 spare bytes: a computed length of 1000
    // allocates 1008.
    uint32_t len = xml_calc_buf_len(set) + 8;
    char* buf = (char*)calloc(1, len);
    // If the write fails the buffer is released, and the parser still goes on to return 1. Callers
    // must therefore check TopicSet for null even after success.
    if (buf && xml_write_buf(set, buf, (int)len) < 0) {
        free(buf);
        buf = NULL;
    }
    // Ownership of the heap text passes to the record here, and any earlier pointer in the field
    // is overwritten without being freed.
    p_res->TopicSet = buf;

    text_list(p_node, "TopicExpressionDialect", p_res->TopicExpressionDialect,
              &p_res->TopicExpressionDialect_count);
    text_list(p_node, "MessageContentFilterDialect", p_res->MessageContentFilterDialect,
              &p_res->MessageContentFilterDialect_count);
    text_list(p_node, "ProducerPropertiesFilterDialect", p_res->ProducerPropertiesFilterDialect,
              &p_res->ProducerPropertiesFilterDialect_count);
    text_list(p_node, "MessageContentSchemaLocation", p_res->MessageContentSchemaLocation,
              &p_res->MessageContentSchemaLocation_count);
    return 1;
}
