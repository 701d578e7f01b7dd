/*
 * Writes the XML bodies of the recording search requests and the replay URI request, plus the PTZ
 * position filter. The three searches with a time range share find_head and find_tail and put
 * their own filter between them, while the four result requests differ only in element name and go
 * through one function. Helpers that can refuse a value return 0, and the public writers pass that
 * to onvif_pkt_finish, which makes the final return value. A refused body may be left half
 * written, so the return value must be checked before the text is used.
 */
#include "onvif_build_tse.h"

#include <time.h>

#include "onvif_build_ptz.h"
#include "onvif_build_tev.h"
#include "onvif_build_trc.h"
#include "onvif_enum.h"
#include "onvif_pkt.h"
#include "onvif_util.h"

// ---- helpers ----

// <tse:elem>YYYY-MM-DDThh:mm:ssZ</tse:elem>; 0 for a time the calendar cannot show.
static int time_elem(ONVIF_PKT_BUF* b, const char* elem, XSDDateTime t)
{
    // Starts empty so that a failed conversion can be told from a written time by its first
    // character.
    char when[ONVIF_SEEK_TIME_LEN] = "";
    // Refuses a time that does not survive the round trip through time_t. If time_t were 32 bits
    // wide and XSDDateTime wider, 4294967296 would come back as 0 and be sent as a date in 1970.
    if ((XSDDateTime)(time_t)t != t)
        return 0;
    // The Z in the pattern is literal text that declares UTC, so the conversion has to stay in UTC
    // too.
    onvif_format_time((time_t)t, 1, "%Y-%m-%dT%H:%M:%SZ", when, sizeof(when));
    if (!when[0])
        return 0;
    onvif_pkt_rawf(b, "<tse:%s>%s</tse:%s>", elem, when, elem);
    return 1;
}

// <tse:elem>PT<n>S</tse:elem>; 0 for a negative duration, which the schema cannot spell so.
static int duration_elem(ONVIF_PKT_BUF* b, const char* elem, XSDDuration s)
{
    if (s < 0)
        return 0;
    // Seconds are not folded into larger units: 90 goes out as PT90S and 0 as PT0S, both valid
    // durations.
    onvif_pkt_rawf(b, "<tse:%s>PT%dS</tse:%s>", elem, (int)s, elem);
    return 1;
}

// Wraps the output of build_PTZVector_xml in a named tt element. ONVIF_PKT_APPEND lets a writer
// that takes a buffer and a length add to the open packet buffer.
static void vector_in(ONVIF_PKT_BUF* b, const char* elem, ONVIF_PTZVector* v)
{
    onvif_pkt_rawf(b, "<tt:%s>", elem);
    ONVIF_PKT_APPEND(b, build_PTZVector_xml, v);
    onvif_pkt_rawf(b, "</tt:%s>", elem);
}

// Shared by the standalone filter writer and the PTZ position search, so it leaves the enclosing
// element to them.
static void ptz_filter_into(ONVIF_PKT_BUF* b, ONVIF_PTZPositionFilter* f)
{
    vector_in(b, "MinPosition", &f->MinPosition);
    vector_in(b, "MaxPosition", &f->MaxPosition);
    onvif_pkt_tt_text(b, "EnterOrExit", onvif_pkt_bool_text(f->EnterOrExit));
}

// "<tse:op>" StartPoint [EndPoint] "<tse:Scope>" scope "</tse:Scope>": the common head of
// the event, metadata and PTZ position searches.
static int find_head(ONVIF_PKT_BUF* b, const char* op, XSDDateTime start, uint32_t has_end,
                     XSDDateTime end, const ONVIF_SearchScope* scope)
{
    onvif_pkt_rawf(b, "<tse:%s>", op);
    // On a refusal the operation element stays open, so the caller must stop and finish with 0.
    if (!time_elem(b, "StartPoint", start))
        return 0;
    // The end time is looked at only when its flag is set, so an unset one can neither be sent nor
    // cause a refusal.
    if (has_end && !time_elem(b, "EndPoint", end))
        return 0;
    onvif_pkt_raw(b, "<tse:Scope>");
    build_SearchScope_pkt(b, scope);
    onvif_pkt_raw(b, "</tse:Scope>");
    return 1;
}

// [MaxMatches] KeepAliveTime "</tse:op>": the common tail of the four searches.
static int find_tail(ONVIF_PKT_BUF* b, const char* op, uint32_t has_max, int32_t max,
                     XSDDuration keep_alive)
{
    if (has_max)
        onvif_pkt_rawf(b, "<tse:MaxMatches>%d</tse:MaxMatches>", (int)max);
    // KeepAliveTime has no flag and is always sent. A negative one returns 0 before the closing
    // tag is written, so callers hand this result straight to onvif_pkt_finish.
    if (!duration_elem(b, "KeepAliveTime", keep_alive))
        return 0;
    onvif_pkt_rawf(b, "</tse:%s>", op);
    return 1;
}

// Serves all four result requests, which differ only in the element name given as op. The wrappers
// pass their own request pointers, so those types must stay convertible to the recording one; a
// field added for a single operation would not be written here.
static int results(char* buf, int len, const char* op, const tse_GetRecordingSearchResults_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    // Checked after the buffer is set up, because onvif_pkt_finish works on an initialised buffer
    // even when refusing.
    if (!r)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "<tse:%s>", op);
    onvif_pkt_elem(&b, "tse", "SearchToken", r->SearchToken);
    if (r->MinResultsFlag)
        onvif_pkt_rawf(&b, "<tse:MinResults>%d</tse:MinResults>", (int)r->MinResults);
    if (r->MaxResultsFlag)
        onvif_pkt_rawf(&b, "<tse:MaxResults>%d</tse:MaxResults>", (int)r->MaxResults);
    // A wait time that is not flagged is ignored whatever its value, while a flagged negative one
    // refuses the whole request.
    if (r->WaitTimeFlag && !duration_elem(&b, "WaitTime", r->WaitTime))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "</tse:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

// ---- shared types ----

int build_PTZPositionFilter_xml(char* buf, int len, ONVIF_PTZPositionFilter* filter)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!filter)
        return onvif_pkt_finish(&b, 0);
    ptz_filter_into(&b, filter);
    return onvif_pkt_finish(&b, 1);
}

// ---- search ----

int build_tse_GetMediaAttributes_xml(char* buf, int len, ONVIF_DEVICE*, tse_GetMediaAttributes_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tse:GetMediaAttributes>");
    // Empty slots are skipped and do not end the list: tokens in slots 0 and 2 with slot 1 empty
    // give two elements. With no tokens at all the request carries only the time.
    for (int i = 0; i < TSE_MAX_MEDIA_TOKENS; i++)
        if (p_req->RecordingTokens[i][0])
            onvif_pkt_elem(&b, "tse", "RecordingTokens", p_req->RecordingTokens[i]);
    if (!time_elem(&b, "Time", p_req->Time))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "</tse:GetMediaAttributes>");
    return onvif_pkt_finish(&b, 1);
}

// Has no time range, so it writes the scope itself instead of using find_head, but ends like the
// other searches.
int build_tse_FindRecordings_xml(char* buf, int len, ONVIF_DEVICE*, tse_FindRecordings_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tse:FindRecordings><tse:Scope>");
    build_SearchScope_pkt(&b, &p_req->Scope);
    onvif_pkt_raw(&b, "</tse:Scope>");
    int ok = find_tail(&b, "FindRecordings", p_req->MaxMatchesFlag, p_req->MaxMatches, p_req->KeepAliveTime);
    return onvif_pkt_finish(&b, ok);
}

int build_tse_GetRecordingSearchResults_xml(char* buf, int len, ONVIF_DEVICE*,
                                            tse_GetRecordingSearchResults_REQ* p_req)
{
    return results(buf, len, "GetRecordingSearchResults", p_req);
}

// Null requests are handled inside results, as for the other three wrappers.
int build_tse_GetEventSearchResults_xml(char* buf, int len, ONVIF_DEVICE*, tse_GetEventSearchResults_REQ* p_req)
{
    return results(buf, len, "GetEventSearchResults", p_req);
}

int build_tse_GetMetadataSearchResults_xml(char* buf, int len, ONVIF_DEVICE*,
                                           tse_GetMetadataSearchResults_REQ* p_req)
{
    return results(buf, len, "GetMetadataSearchResults", p_req);
}

int build_tse_GetPTZPositionSearchResults_xml(char* buf, int len, ONVIF_DEVICE*,
                                              tse_GetPTZPositionSearchResults_REQ* p_req)
{
    return results(buf, len, "GetPTZPositionSearchResults", p_req);
}

int build_tse_FindEvents_xml(char* buf, int len, ONVIF_DEVICE*, tse_FindEvents_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    // Nothing may be appended after a refused head, so the writer stops here rather than going on
    // to the filter.
    if (!find_head(&b, "FindEvents", p_req->StartPoint, p_req->EndPointFlag, p_req->EndPoint, &p_req->Scope))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tse:SearchFilter>");
    ONVIF_PKT_APPEND(&b, build_EventFilter_xml, &p_req->SearchFilter);
    onvif_pkt_raw(&b, "</tse:SearchFilter>");
    // Sent for false as well as true, between the filter and the optional match limit that
    // find_tail writes.
    onvif_pkt_elem(&b, "tse", "IncludeStartState", onvif_pkt_bool_text(p_req->IncludeStartState));
    int ok = find_tail(&b, "FindEvents", p_req->MaxMatchesFlag, p_req->MaxMatches, p_req->KeepAliveTime);
    return onvif_pkt_finish(&b, ok);
}

int build_tse_FindMetadata_xml(char* buf, int len, ONVIF_DEVICE*, tse_FindMetadata_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    if (!find_head(&b, "FindMetadata", p_req->StartPoint, p_req->EndPointFlag, p_req->EndPoint, &p_req->Scope))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tse:MetadataFilter>");
    // No flag governs this filter, so its element wraps whatever string the request holds.
    onvif_pkt_tt_text(&b, "MetadataStreamFilter", p_req->MetadataStreamFilter);
    onvif_pkt_raw(&b, "</tse:MetadataFilter>");
    int ok = find_tail(&b, "FindMetadata", p_req->MaxMatchesFlag, p_req->MaxMatches, p_req->KeepAliveTime);
    return onvif_pkt_finish(&b, ok);
}

int build_tse_FindPTZPosition_xml(char* buf, int len, ONVIF_DEVICE*, tse_FindPTZPosition_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    if (!find_head(&b, "FindPTZPosition", p_req->StartPoint, p_req->EndPointFlag, p_req->EndPoint,
                   &p_req->Scope))
        return onvif_pkt_finish(&b, 0);
    // The element has the same name as in the event search, but here it holds two position vectors
    // and the enter-or-exit switch.
    onvif_pkt_raw(&b, "<tse:SearchFilter>");
    ptz_filter_into(&b, &p_req->SearchFilter);
    onvif_pkt_raw(&b, "</tse:SearchFilter>");
    int ok = find_tail(&b, "FindPTZPosition", p_req->MaxMatchesFlag, p_req->MaxMatches, p_req->KeepAliveTime);
    return onvif_pkt_finish(&b, ok);
}

// ---- replay ----

int build_trp_GetReplayUri_xml(char* buf, int len, ONVIF_DEVICE*, trp_GetReplayUri_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    // The setup element belongs to the trp namespace, but its children are of a shared type and so
    // carry the tt prefix.
    onvif_pkt_raw(&b, "<trp:GetReplayUri><trp:StreamSetup>");
    onvif_pkt_tt_text(&b, "Stream", onvif_StreamTypeToString(p_req->Stream));
    onvif_pkt_raw(&b, "<tt:Transport>");
    onvif_pkt_tt_text(&b, "Protocol", onvif_TransportProtocolToString(p_req->Protocol));
    onvif_pkt_raw(&b, "</tt:Transport></trp:StreamSetup>");
    onvif_pkt_elem(&b, "trp", "RecordingToken", p_req->RecordingToken);
    onvif_pkt_raw(&b, "</trp:GetReplayUri>");
    return onvif_pkt_finish(&b, 1);
}
