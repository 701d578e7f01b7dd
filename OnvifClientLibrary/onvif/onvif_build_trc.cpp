/*
 * Writes the XML bodies of the recording control requests into a caller's buffer. The writers that
 * take an ONVIF_PKT_BUF append child elements without an enclosing one, so the same text can serve
 * a request, a larger type or a function that returns the fragment alone. Each function that takes
 * buf and len tests its record for null, sets up its own buffer, appends in document order and
 * lets onvif_pkt_finish work out the result. A time that cannot be written ends a request early.
 * Array counts pass through one clamp before any loop uses them.
 */
#include "onvif_build_trc.h"

#include <time.h>

#include "onvif_enum.h"
#include "onvif_util.h"

// The format used below gives 20 characters for a four-digit year, such as 2024-01-02T03:04:05Z,
// and 21 bytes with the NUL.
#define DATE_TIME_TEXT_LEN 64

// The entries of an array that a count may name: a count that came from a form or an
// answer never reads past the array, and a negative one names none.
static int held(int64_t count, int cap)
{
    // The tests run on the 64-bit count and the cast comes last. With a cap of 8, a count of
    // 4294967297 gives 8; narrowed to a 32-bit int first, it would become 1 and pass as a real
    // count. A count of -1 gives 0, so the loop is skipped.
    if (count < 0)
        return 0;
    return count > cap ? cap : (int)count;
}

// ---- types ----

void build_RecordingConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_RecordingConfiguration* cfg)
{
    // Writes only the children, so the caller supplies the element around them. Neither b nor cfg
    // is tested here; the callers that take a pointer from outside test it first.
    const ONVIF_RecordingSourceInformation* s = &cfg->Source;
    onvif_pkt_raw(b, "<tt:Source>");
    onvif_pkt_tt_text(b, "SourceId", s->SourceId);
    onvif_pkt_tt_text(b, "Name", s->Name);
    onvif_pkt_tt_text(b, "Location", s->Location);
    onvif_pkt_tt_text(b, "Description", s->Description);
    onvif_pkt_tt_text(b, "Address", s->Address);
    onvif_pkt_raw(b, "</tt:Source>");
    onvif_pkt_tt_text(b, "Content", cfg->Content);
    // Required by the schema; PT0S is "no limit", what a caller that gives none means.
    int keep = cfg->MaximumRetentionTimeFlag ? (int)cfg->MaximumRetentionTime : 0;
    // A negative duration would come out as text like PT-5S, so the bad request code is handed to
    // the buffer. The writer itself returns nothing, and the caller learns of the refusal only
    // from onvif_pkt_finish.
    if (keep < 0)
        onvif_pkt_take(b, ONVIF_ERR_BAD_REQUEST);
    onvif_pkt_rawf(b, "<tt:MaximumRetentionTime>PT%dS</tt:MaximumRetentionTime>", keep);
}

// Called once per source by the job configuration writer, which adds the surrounding Source
// element. A source with neither flag set and no tracks writes nothing at all.
void build_RecordingJobSource_pkt(ONVIF_PKT_BUF* b, const ONVIF_RecordingJobSource* src)
{
    if (src->SourceTokenFlag) {
        onvif_pkt_raw(b, "<tt:SourceToken");
        // The start tag is still open here, since the attribute has to go in before the closing
        // bracket that follows.
        if (src->SourceToken.TypeFlag)
            onvif_pkt_attr(b, "Type", src->SourceToken.Type);
        onvif_pkt_raw(b, ">");
        onvif_pkt_tt_text(b, "Token", src->SourceToken.Token);
        onvif_pkt_raw(b, "</tt:SourceToken>");
    }
    if (src->AutoCreateReceiverFlag)
        onvif_pkt_tt_text(b, "AutoCreateReceiver", onvif_pkt_bool_text((uint32_t)src->AutoCreateReceiver));
    int n = held(src->Tracks_count, TRC_MAX_JOB_TRACKS);
    for (int i = 0; i < n; i++) {
        onvif_pkt_raw(b, "<tt:Tracks>");
        onvif_pkt_tt_text(b, "SourceTag", src->Tracks[i].SourceTag);
        onvif_pkt_tt_text(b, "Destination", src->Tracks[i].Destination);
        onvif_pkt_raw(b, "</tt:Tracks>");
    }
}

// Nests two clamped loops: the sources here, and the tracks of each source in
// build_RecordingJobSource_pkt. Text for all of them lands in the same b, so the room needed grows
// with the product of both counts.
void build_RecordingJobConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_RecordingJobConfiguration* cfg)
{
    onvif_pkt_tt_text(b, "RecordingToken", cfg->RecordingToken);
    onvif_pkt_tt_text(b, "Mode", cfg->Mode);
    onvif_pkt_tt_int(b, "Priority", (int)cfg->Priority);
    int n = held(cfg->Source_count, TRC_MAX_JOB_SOURCES);
    for (int i = 0; i < n; i++) {
        onvif_pkt_raw(b, "<tt:Source>");
        build_RecordingJobSource_pkt(b, &cfg->Source[i]);
        onvif_pkt_raw(b, "</tt:Source>");
    }
}

// Shared by the export request and build_SearchScope_xml. A scope with both counts at 0 and no
// filter flag writes nothing, which leaves the export request with an empty SearchScope element.
void build_SearchScope_pkt(ONVIF_PKT_BUF* b, const ONVIF_SearchScope* scope)
{
    int n = held(scope->IncludedSources_count, TRC_MAX_SCOPE_ITEMS);
    for (int i = 0; i < n; i++) {
        const ONVIF_SourceReference* r = &scope->IncludedSources[i];
        onvif_pkt_raw(b, "<tt:IncludedSources");
        if (r->TypeFlag)
            onvif_pkt_attr(b, "Type", r->Type);
        onvif_pkt_raw(b, ">");
        onvif_pkt_tt_text(b, "Token", r->Token);
        onvif_pkt_raw(b, "</tt:IncludedSources>");
    }
    // n is worked out again from the second array's own count; keeping the value for the sources
    // would read the wrong number of recordings.
    n = held(scope->IncludedRecordings_count, TRC_MAX_SCOPE_ITEMS);
    for (int i = 0; i < n; i++)
        onvif_pkt_tt_text(b, "IncludedRecordings", scope->IncludedRecordings[i]);
    if (scope->RecordingInformationFilterFlag)
        onvif_pkt_tt_text(b, "RecordingInformationFilter", scope->RecordingInformationFilter);
}

// Returns what onvif_pkt_elem returns, or 0 when no text could be made. The caller must stop on 0
// and finish the buffer as refused.
int build_DateTime_pkt(ONVIF_PKT_BUF* b, const char* prefix, const char* name, XSDDateTime t)
{
    char text[DATE_TIME_TEXT_LEN] = "";
    // The cast there and back catches a value that does not fit where time_t is narrower than
    // XSDDateTime. Without it a wrapped, wrong date could be formatted. Empty text counts as
    // failure too, so no empty time element goes out.
    if ((XSDDateTime)(time_t)t != t ||
        !onvif_format_time((time_t)t, 1, "%Y-%m-%dT%H:%M:%SZ", text, sizeof(text)) || !text[0]) {
        // The first failure is kept: if the buffer had already failed for another reason, that
        // reason is what the caller gets to see.
        if (!b->failed)
            b->failed = ONVIF_PKT_BAD_TEXT;
        return 0;
    }
    return onvif_pkt_elem(b, prefix, name, text);
}

// Gives the bare children, with no RecordingConfiguration element around them; the request
// builders add that wrapper in the trc prefix themselves.
int build_RecordingConfiguration_xml(char* buf, int len, const ONVIF_RecordingConfiguration* cfg)
{
    if (!cfg)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    build_RecordingConfiguration_pkt(&b, cfg);
    return onvif_pkt_finish(&b, 1);
}

int build_RecordingJobSource_xml(char* buf, int len, const ONVIF_RecordingJobSource* src)
{
    if (!src)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    build_RecordingJobSource_pkt(&b, src);
    return onvif_pkt_finish(&b, 1);
}

// As with the other fragment functions, null is tested before the buffer exists, so that case goes
// through onvif_pkt_refuse and not onvif_pkt_finish.
int build_RecordingJobConfiguration_xml(char* buf, int len, const ONVIF_RecordingJobConfiguration* cfg)
{
    if (!cfg)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    build_RecordingJobConfiguration_pkt(&b, cfg);
    return onvif_pkt_finish(&b, 1);
}

int build_SearchScope_xml(char* buf, int len, const ONVIF_SearchScope* scope)
{
    if (!scope)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    build_SearchScope_pkt(&b, scope);
    return onvif_pkt_finish(&b, 1);
}

// ---- requests ----

int build_trc_CreateRecording_xml(char* buf, int len, ONVIF_DEVICE*, trc_CreateRecording_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trc:CreateRecording><trc:RecordingConfiguration>");
    build_RecordingConfiguration_pkt(&b, &p_req->RecordingConfiguration);
    onvif_pkt_raw(&b, "</trc:RecordingConfiguration></trc:CreateRecording>");
    return onvif_pkt_finish(&b, 1);
}

// The recording token names the recording to change and stands beside the configuration, not
// inside it.
int build_trc_SetRecordingConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                            trc_SetRecordingConfiguration_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trc:SetRecordingConfiguration>");
    onvif_pkt_elem(&b, "trc", "RecordingToken", p_req->RecordingToken);
    onvif_pkt_raw(&b, "<trc:RecordingConfiguration>");
    build_RecordingConfiguration_pkt(&b, &p_req->RecordingConfiguration);
    onvif_pkt_raw(&b, "</trc:RecordingConfiguration></trc:SetRecordingConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

// Shared by the create and set requests so both describe a track alike. The wrapper has the trc
// prefix while its children have tt.
static void track_body(ONVIF_PKT_BUF* b, const ONVIF_TrackConfigurationBody* t)
{
    onvif_pkt_raw(b, "<trc:TrackConfiguration>");
    onvif_pkt_tt_text(b, "TrackType", onvif_TrackTypeToString(t->TrackType));
    onvif_pkt_tt_text(b, "Description", t->Description);
    onvif_pkt_raw(b, "</trc:TrackConfiguration>");
}

// Carries only the recording's token; build_trc_SetTrackConfiguration_xml adds the track's own
// token between that and the body.
int build_trc_CreateTrack_xml(char* buf, int len, ONVIF_DEVICE*, trc_CreateTrack_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trc:CreateTrack>");
    onvif_pkt_elem(&b, "trc", "RecordingToken", p_req->RecordingToken);
    track_body(&b, &p_req->TrackConfiguration);
    onvif_pkt_raw(&b, "</trc:CreateTrack>");
    return onvif_pkt_finish(&b, 1);
}

int build_trc_SetTrackConfiguration_xml(char* buf, int len, ONVIF_DEVICE*, trc_SetTrackConfiguration_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trc:SetTrackConfiguration>");
    onvif_pkt_elem(&b, "trc", "RecordingToken", p_req->RecordingToken);
    onvif_pkt_elem(&b, "trc", "TrackToken", p_req->TrackToken);
    track_body(&b, &p_req->TrackConfiguration);
    onvif_pkt_raw(&b, "</trc:SetTrackConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_trc_CreateRecordingJob_xml(char* buf, int len, ONVIF_DEVICE*, trc_CreateRecordingJob_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trc:CreateRecordingJob><trc:JobConfiguration>");
    build_RecordingJobConfiguration_pkt(&b, &p_req->JobConfiguration);
    onvif_pkt_raw(&b, "</trc:JobConfiguration></trc:CreateRecordingJob>");
    return onvif_pkt_finish(&b, 1);
}

// The job token goes in front of the JobConfiguration element, whose content is the same as in
// build_trc_CreateRecordingJob_xml.
int build_trc_SetRecordingJobConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                               trc_SetRecordingJobConfiguration_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trc:SetRecordingJobConfiguration>");
    onvif_pkt_elem(&b, "trc", "JobToken", p_req->JobToken);
    onvif_pkt_raw(&b, "<trc:JobConfiguration>");
    build_RecordingJobConfiguration_pkt(&b, &p_req->JobConfiguration);
    onvif_pkt_raw(&b, "</trc:JobConfiguration></trc:SetRecordingJobConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_trc_ExportRecordedData_xml(char* buf, int len, ONVIF_DEVICE*, trc_ExportRecordedData_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trc:ExportRecordedData>");
    // 0 stands for no start, so the element is left out and the time 0 itself cannot be asked for.
    // Any other value must format, or the request ends here with the elements already opened left
    // unclosed, which is why it finishes with 0.
    if (p_req->StartPoint != 0 && !build_DateTime_pkt(&b, "trc", "StartPoint", p_req->StartPoint))
        return onvif_pkt_finish(&b, 0);
    if (p_req->EndPoint != 0 && !build_DateTime_pkt(&b, "trc", "EndPoint", p_req->EndPoint))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<trc:SearchScope>");
    build_SearchScope_pkt(&b, &p_req->SearchScope);
    onvif_pkt_raw(&b, "</trc:SearchScope>");
    onvif_pkt_elem(&b, "trc", "FileFormat", p_req->FileFormat);
    onvif_pkt_raw(&b, "<trc:StorageDestination>");
    onvif_pkt_tt_text(&b, "StorageToken", p_req->StorageDestination.StorageToken);
    // An empty path is left out, while the storage token is passed on whatever it holds.
    if (p_req->StorageDestination.RelativePath[0])
        onvif_pkt_tt_text(&b, "RelativePath", p_req->StorageDestination.RelativePath);
    onvif_pkt_raw(&b, "</trc:StorageDestination></trc:ExportRecordedData>");
    return onvif_pkt_finish(&b, 1);
}
