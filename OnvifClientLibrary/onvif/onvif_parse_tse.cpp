/*
 * Turns the XML answers of recording searches and replay requests into the caller's result
 * structures. A search runs through several of these functions: a Find answer yields the token,
 * the result answers yield a search state with a list of records, and the EndSearch answer yields
 * an end time. Each answer function locates its element and passes it to a record reader, either
 * directly, through onvif_parse_list for linked lists, or through a loop over a fixed array.
 * Tokens and the replay URI decide whether an answer fails; times, flags and nested details are
 * read where present and their absence is tolerated.
 */
#include "onvif_parse_tse.h"

#include <string.h>

#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "onvif_parse_tev.h"
#include "text_buf.h"

// ---- helpers ----

// The child as a date-time; 1 when it was there and read.
static int get_time(XML_NODE* parent, const char* name, XSDDateTime* out)
{
    // The child's text is passed on unchecked, so a missing child reaches the date reader as NULL.
    // Callers here ignore the result, which makes every time read through this helper optional.
    return onvif_parse_XSDDateTime(onvif_child_text(parent, name), out);
}

// The children named name, wherever they stand, into a fixed array of cap records; the
// count is reset first and later children are ignored.
template <class T>
static uint32_t read_capped(XML_NODE* parent, const char* name, T* items, uint32_t cap,
                            int (*parse)(XML_NODE*, T*))
{
    uint32_t count = 0;
    // The count test runs before each item is parsed, which keeps items[count] inside the array.
    // With cap 2 and the children A, B, A, A, where A is the wanted name, the first A fills slot
    // 0, B is skipped without using a slot, the second A fills slot 1, and the loop ends before
    // the last A.
    for (XML_NODE* n = xml_node_soap_get(parent, name); n && count < cap; n = n->next) {
        if (n->type != NTYPE_TAG || !onvif_is_tag(n, name))
            continue;
        // The reader's result is dropped and the slot is counted either way. That suits
        // onvif_parse_TrackAttributes, which cannot fail; a reader that can return 0 would leave
        // half-read items in the count.
        parse(n, &items[count]);
        count++;
    }
    return count;
}

// The search state of a result list; an answer that leaves it out has not said Completed.
static ONVIF_SearchState search_state(XML_NODE* parent)
{
    const char* t = onvif_child_text(parent, "SearchState");
    return t ? onvif_StringToSearchState(t) : ONVIF_SearchState_Unknown;
}

static int search_token(XML_NODE* p_node, tse_FindRecordings_RES* p_res)
{
    // All four Find answers share this one reader, so their result types must stay convertible to
    // tse_FindRecordings_RES. Giving one of them an unrelated struct of its own would stop its
    // call from compiling.
    return onvif_get_required_text(p_node, "SearchToken", p_res->SearchToken, sizeof(p_res->SearchToken));
}

// ---- records ----

int onvif_parse_TrackAttributes(XML_NODE* node, ONVIF_TrackAttributes* attr)
{
    XML_NODE* n = xml_node_soap_get(node, "TrackInformation");
    if (n)
        onvif_parse_TrackInformation(n, &attr->TrackInformation);
    if ((n = xml_node_soap_get(node, "VideoAttributes")) != NULL) {
        ONVIF_VideoAttributes* v = &attr->VideoAttributes;
        // The flag records that the group element was present, not that its fields were: an empty
        // VideoAttributes element still sets it. The audio and metadata groups below follow the
        // same rule.
        attr->VideoAttributesFlag = 1;
        onvif_get_int(n, "Bitrate", &v->Bitrate);
        onvif_get_int(n, "Width", &v->Width);
        onvif_get_int(n, "Height", &v->Height);
        const char* enc = onvif_child_text(n, "Encoding");
        // A group without an Encoding gets -1, so the field never keeps an earlier value that
        // could pass for a reported encoding.
        v->Encoding = enc ? onvif_StringToVideoEncoding(enc) : -1;
        onvif_get_float(n, "Framerate", &v->Framerate);
    }
    if ((n = xml_node_soap_get(node, "AudioAttributes")) != NULL) {
        ONVIF_AudioAttributes* a = &attr->AudioAttributes;
        attr->AudioAttributesFlag = 1;
        onvif_get_int(n, "Bitrate", &a->Bitrate);
        const char* enc = onvif_child_text(n, "Encoding");
        a->Encoding = enc ? onvif_StringToAudioEncoding(enc) : -1;
        onvif_get_int(n, "Samplerate", &a->Samplerate);
    }
    if ((n = xml_node_soap_get(node, "MetadataAttributes")) != NULL) {
        ONVIF_MetadataAttributes* m = &attr->MetadataAttributes;
        attr->MetadataAttributesFlag = 1;
        onvif_get_bool(n, "CanContainPTZ", &m->CanContainPTZ);
        onvif_get_bool(n, "CanContainAnalytics", &m->CanContainAnalytics);
        onvif_get_bool(n, "CanContainNotifications", &m->CanContainNotifications);
    }
    return 1;
}

int onvif_parse_NotificationMessageHolder(XML_NODE* node, ONVIF_EventResultEvent* event)
{
    XML_NODE* n = xml_node_soap_get(node, "SubscriptionReference");
    if (n) {
        // As with ProducerReference below, the flag follows the element, so it can be set while
        // the address text is missing.
        event->SubscriptionReferenceFlag = 1;
        onvif_get_text(n, "Address", event->SubscriptionReference, sizeof(event->SubscriptionReference));
    }
    n = xml_node_soap_get(node, "Topic");
    // Unlike the two references, a topic needs text to count. An empty Topic element leaves
    // TopicFlag alone, and its Dialect is not read either. The data pointer is tested before its
    // first character because an element can have no text at all.
    if (n && n->data && n->data[0]) {
        event->TopicFlag = 1;
        text_copy(event->Topic, sizeof(event->Topic), n->data);
        onvif_get_attr_text(n, "Dialect", event->TopicDialect, sizeof(event->TopicDialect));
    }
    n = xml_node_soap_get(node, "ProducerReference");
    if (n) {
        event->ProducerReferenceFlag = 1;
        onvif_get_text(n, "Address", event->ProducerReference, sizeof(event->ProducerReference));
    }
    n = xml_node_soap_get(node, "Message");
    // The message reader's result is not checked, so a notification still counts when its message
    // could not be read.
    if (n)
        onvif_parse_Message(n, &event->Message);
    return 1;
}

int onvif_parse_FindEventResult(XML_NODE* node, ONVIF_FindEventResult* result)
{
    // The tokens come first because they alone can reject the result, and the rest is not worth
    // reading without them. The second is not read once the first has failed. Since this reader
    // serves onvif_parse_list, one rejected result fails the whole search answer, not just its own
    // entry.
    if (!onvif_get_whole_text(node, "RecordingToken", result->RecordingToken, sizeof(result->RecordingToken)) ||
        !onvif_get_whole_text(node, "TrackToken", result->TrackToken, sizeof(result->TrackToken)))
        return 0;
    // A result without a readable time is still kept.
    get_time(node, "Time", &result->Time);
    XML_NODE* ev = xml_node_soap_get(node, "Event");
    if (ev)
        onvif_parse_NotificationMessageHolder(ev, &result->Event);
    onvif_get_bool(node, "StartStateEvent", &result->StartStateEvent);
    return 1;
}

int onvif_parse_FindMetadataResult(XML_NODE* node, ONVIF_FindMetadataResult* result)
{
    if (!onvif_get_whole_text(node, "RecordingToken", result->RecordingToken, sizeof(result->RecordingToken)) ||
        !onvif_get_whole_text(node, "TrackToken", result->TrackToken, sizeof(result->TrackToken)))
        return 0;
    get_time(node, "Time", &result->Time);
    return 1;
}

int onvif_parse_FindPTZPositionResult(XML_NODE* node, ONVIF_FindPTZPositionResult* result)
{
    if (!onvif_get_whole_text(node, "RecordingToken", result->RecordingToken, sizeof(result->RecordingToken)) ||
        !onvif_get_whole_text(node, "TrackToken", result->TrackToken, sizeof(result->TrackToken)))
        return 0;
    get_time(node, "Time", &result->Time);
    // The position is optional: without it the result still counts and Position is left untouched.
    XML_NODE* pos = xml_node_soap_get(node, "Position");
    if (pos)
        onvif_parse_PTZVector(pos, &result->Position);
    return 1;
}

int onvif_parse_ReplayConfiguration(XML_NODE* node, trp_GetReplayConfiguration_RES* config)
{
    onvif_get_duration(node, "SessionTimeout", &config->SessionTimeout);
    return 1;
}

// ---- search answers ----

int onvif_parse_tse_GetServiceCapabilities(XML_NODE* p_node, tse_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tse_Capabilities);
}

int onvif_parse_tse_GetRecordingSummary(XML_NODE* p_node, tse_GetRecordingSummary_RES* p_res)
{
    // A summary without its dates would show 1970 to 1970 as if it were the device's.
    XML_NODE* s = xml_node_soap_get(p_node, "Summary");
    if (!s)
        return 0;
    get_time(s, "DataFrom", &p_res->DataFrom);
    get_time(s, "DataUntil", &p_res->DataUntil);
    onvif_get_int(s, "NumberRecordings", &p_res->NumberRecordings);
    return 1;
}

static int parse_MediaAttributes(XML_NODE* m, ONVIF_MediaAttributes* out)
{
    // Checked before the tracks and times, so a rejected item returns without having set its track
    // count.
    if (!onvif_get_whole_text(m, "RecordingToken", out->RecordingToken, sizeof(out->RecordingToken)))
        return 0;
    // A recording with more tracks than the array holds keeps the first TSE_MAX_TRACK_ATTRIBUTES
    // of them and still succeeds.
    out->TrackAttributes_count = read_capped<ONVIF_TrackAttributes>(
        m, "TrackAttributes", out->TrackAttributes, TSE_MAX_TRACK_ATTRIBUTES, onvif_parse_TrackAttributes);
    get_time(m, "From", &out->From);
    get_time(m, "Until", &out->Until);
    return 1;
}

int onvif_parse_tse_GetMediaAttributes(XML_NODE* p_node, tse_GetMediaAttributes_RES* p_res)
{
    // One item per recording asked for, none when the device has none of them; a token that
    // does not fit would name another recording.
    p_res->MediaAttributes_count = 0;
    // The walk starts at the first match and follows its siblings, so text nodes and elements of
    // other names between the items are stepped over.
    for (XML_NODE* n = xml_node_soap_get(p_node, "MediaAttributes"); n; n = n->next) {
        if (n->type != NTYPE_TAG || !onvif_is_tag(n, "MediaAttributes"))
            continue;
        // Reaching the limit ends the walk with success: the items read so far are returned and
        // later ones are dropped. The test must stand before the parse, which writes to the slot
        // at the current count.
        if (p_res->MediaAttributes_count >= TSE_MAX_MEDIA_TOKENS)
            break;
        // The count goes up only after an item was read whole. If the third item fails, the count
        // stays at 2 while the answer returns 0, so callers have to go by the return value and not
        // by the count.
        if (!parse_MediaAttributes(n, &p_res->MediaAttributes[p_res->MediaAttributes_count]))
            return 0;
        p_res->MediaAttributes_count++;
    }
    return 1;
}

int onvif_parse_tse_FindRecordings(XML_NODE* p_node, tse_FindRecordings_RES* p_res)
{
    return search_token(p_node, p_res);
}

int onvif_parse_tse_FindEvents(XML_NODE* p_node, tse_FindEvents_RES* p_res)
{
    return search_token(p_node, p_res);
}

int onvif_parse_tse_FindMetadata(XML_NODE* p_node, tse_FindMetadata_RES* p_res)
{
    return search_token(p_node, p_res);
}

int onvif_parse_tse_FindPTZPosition(XML_NODE* p_node, tse_FindPTZPosition_RES* p_res)
{
    return search_token(p_node, p_res);
}

int onvif_parse_tse_GetRecordingSearchResults(XML_NODE* p_node, tse_GetRecordingSearchResults_RES* p_res)
{
    XML_NODE* list = xml_node_soap_get(p_node, "ResultList");
    if (!list)
        return 0;
    // The state is a child of ResultList, not of the answer itself. It is stored before the list
    // is read, so it is set even when a failing item makes this function return 0. The three
    // result readers below keep the same order.
    p_res->SearchState = search_state(list);
    return onvif_parse_list<ONVIF_RecordingInformation>(list, "RecordingInformation", &p_res->RecordingInformation,
                                                        onvif_add_RecordingInformation,
                                                        onvif_free_RecordingInformations,
                                                        onvif_parse_RecordingInformation);
}

int onvif_parse_tse_GetEventSearchResults(XML_NODE* p_node, tse_GetEventSearchResults_RES* p_res)
{
    XML_NODE* list = xml_node_soap_get(p_node, "ResultList");
    if (!list)
        return 0;
    p_res->SearchState = search_state(list);
    // The add, free and parse functions must all belong to the record type named in the template
    // argument. The free function lets onvif_parse_list discard the items already linked when a
    // later one fails.
    return onvif_parse_list<ONVIF_FindEventResult>(list, "Result", &p_res->Result, onvif_add_FindEventResult,
                                                   onvif_free_FindEventResults, onvif_parse_FindEventResult);
}

int onvif_parse_tse_GetMetadataSearchResults(XML_NODE* p_node, tse_GetMetadataSearchResults_RES* p_res)
{
    XML_NODE* list = xml_node_soap_get(p_node, "ResultList");
    if (!list)
        return 0;
    p_res->SearchState = search_state(list);
    return onvif_parse_list<ONVIF_FindMetadataResult>(list, "Result", &p_res->Result,
                                                      onvif_add_FindMetadataResult,
                                                      onvif_free_FindMetadataResults,
                                                      onvif_parse_FindMetadataResult);
}

int onvif_parse_tse_GetPTZPositionSearchResults(XML_NODE* p_node, tse_GetPTZPositionSearchResults_RES* p_res)
{
    XML_NODE* list = xml_node_soap_get(p_node, "ResultList");
    if (!list)
        return 0;
    p_res->SearchState = search_state(list);
    return onvif_parse_list<ONVIF_FindPTZPositionResult>(list, "Result", &p_res->Result,
                                                         onvif_add_FindPTZPositionResult,
                                                         onvif_free_FindPTZPositionResults,
                                                         onvif_parse_FindPTZPositionResult);
}

int onvif_parse_tse_GetSearchState(XML_NODE* p_node, tse_GetSearchState_RES* p_res)
{
    const char* t = onvif_child_text(p_node, "State");
    // Here the element is "State" directly under the answer, whereas the result lists use
    // "SearchState", so search_state cannot be reused. A missing state gives Unknown and still
    // returns 1.
    p_res->State = t ? onvif_StringToSearchState(t) : ONVIF_SearchState_Unknown;
    return 1;
}

int onvif_parse_tse_EndSearch(XML_NODE* p_node, tse_EndSearch_RES* p_res)
{
    // An answer without a readable Endpoint still succeeds, so a return of 1 does not prove that
    // the time was filled in.
    get_time(p_node, "Endpoint", &p_res->Endpoint);
    return 1;
}

// ---- replay answers ----

int onvif_parse_trp_GetServiceCapabilities(XML_NODE* p_node, trp_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_trp_Capabilities);
}

int onvif_parse_trp_GetReplayUri(XML_NODE* p_node, trp_GetReplayUri_RES* p_res)
{
    // The tree has decoded "&amp;" already; decoding again would change a URI that really
    // holds "&amp;".
    const char* uri = onvif_child_text(p_node, "Uri");
    // The NULL test has to come before strlen. This return happens before Uri is written, so the
    // field is empty afterwards only if the caller passed in a cleared p_res.
    if (!uri || strlen(uri) < TRP_URI_MIN_LEN)
        return 0;
    return onvif_copy_uri(uri, p_res->Uri, sizeof(p_res->Uri));
}

int onvif_parse_trp_GetReplayConfiguration(XML_NODE* p_node, trp_GetReplayConfiguration_RES* p_res)
{
    XML_NODE* c = xml_node_soap_get(p_node, "Configuration");
    if (!c)
        return 0;
    // The record reader always returns 1, so the answer fails only when the Configuration element
    // is missing. A missing SessionTimeout does not show in the return value.
    return onvif_parse_ReplayConfiguration(c, p_res);
}
