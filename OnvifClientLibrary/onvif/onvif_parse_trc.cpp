/*
 * Turns recording answers, already parsed into XML nodes, into the client's fixed records. An
 * answer parser finds its child element and hands it to a record reader, which may call further
 * readers for nested elements. Arrays of fixed size are filled through each_child, while growing
 * lists go through onvif_parse_list with their add and free functions. A reader returns 1 or 0,
 * and in most nested records a 0 climbs to the answer, which may then be partly filled. Many flags
 * are only raised here and never cleared, so a record has to arrive zeroed.
 */
#include "onvif_parse_trc.h"

#include <string.h>

#include "onvif_device.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "text_buf.h"

// ---- helpers ----

// The children of parent named name, in message order, while fewer than cap were taken;
// read(child, index) fills entry index and says whether it was read (0 fails the record).
// Returns the number taken, or -1 when read failed.
template <class F>
static int each_child(XML_NODE* parent, const char* name, int cap, F read)
{
    int count = 0;
    if (!parent)
        return 0;
    // Siblings with another name are skipped and do not end the walk. Elements past cap are never
    // handed to read, so they can't fail the record: with cap 2 and three matches, the third is
    // ignored and 2 is returned.
    for (XML_NODE* n = xml_node_soap_get(parent, name); n && count < cap; n = n->next) {
        if (!onvif_is_tag(n, name))
            continue;
        // Entries filled before the failure stay in the caller's array; the caller must test for
        // -1 before it stores the count in an unsigned field.
        if (!read(n, count))
            return -1;
        count++;
    }
    return count;
}

// Gives 1 only when the child has text and that text parses, so the result can be stored directly
// as a presence flag. Unlike get_duration it parses straight into *out, so after a 0 the value
// shouldn't be used.
static int get_time(XML_NODE* parent, const char* name, XSDDateTime* out)
{
    const char* t = onvif_child_text(parent, name);
    return t && onvif_parse_XSDDateTime(t, out);
}

// Duration child: 1 when present and read; absent or malformed leaves *out as it was.
static int get_duration(XML_NODE* parent, const char* name, XSDDuration* out)
{
    // Parsed into a local first, so that malformed text can't leave a half-written value in *out.
    XSDDuration d = 0;
    const char* t = onvif_child_text(parent, name);
    if (!t || !onvif_parse_XSDDuration(t, &d))
        return 0;
    *out = d;
    return 1;
}

// ---- recordings ----

int onvif_parse_RecordingSourceInformation(XML_NODE* node, ONVIF_RecordingSourceInformation* src)
{
    onvif_get_text(node, "SourceId", src->SourceId, sizeof(src->SourceId));
    onvif_get_text(node, "Name", src->Name, sizeof(src->Name));
    onvif_get_text(node, "Location", src->Location, sizeof(src->Location));
    onvif_get_text(node, "Description", src->Description, sizeof(src->Description));
    onvif_get_text(node, "Address", src->Address, sizeof(src->Address));
    return 1;
}

// Always 1: no part of the encryption entry is required. KeyFlag is what tells a usable key from
// one that was absent or too long for its field.
int onvif_parse_RecordingEncryption(XML_NODE* node, ONVIF_RecordingEncryption* enc)
{
    onvif_get_attr_text(node, "Mode", enc->Mode, sizeof(enc->Mode));
    onvif_get_text(node, "KID", enc->KID, sizeof(enc->KID));
    // A key is only any good whole.
    const char* key = onvif_child_text(node, "Key");
    if (key && text_copy_whole(enc->Key, sizeof(enc->Key), key))
        enc->KeyFlag = 1;
    // The callback never returns 0, so n can't be -1 here and the cast below is harmless. An empty
    // Track element still takes a slot, as an empty string, which keeps the entries in step with
    // the message.
    int n = each_child(node, "Track", TRC_MAX_ENCRYPTION_TRACKS, [&](XML_NODE* t, int i) {
        text_copy(enc->Track[i], TRC_TRACK_NAME_LEN, t->data ? t->data : "");
        return 1;
    });
    enc->Track_count = (uint32_t)n;
    return 1;
}

// Always 1. Prefix, Postfix and the two durations each carry a flag, so a caller can tell a value
// that was sent from a field left at its prepared state.
int onvif_parse_RecordingTarget(XML_NODE* node, ONVIF_RecordingTarget* target)
{
    onvif_get_text(node, "Storage", target->Storage, sizeof(target->Storage));
    onvif_get_text(node, "Format", target->Format, sizeof(target->Format));
    if (onvif_get_text(node, "Prefix", target->Prefix, sizeof(target->Prefix)))
        target->PrefixFlag = 1;
    if (onvif_get_text(node, "Postfix", target->Postfix, sizeof(target->Postfix)))
        target->PostfixFlag = 1;
    target->SpanDurationFlag = (uint32_t)get_duration(node, "SpanDuration", &target->SpanDuration);
    target->SegmentDurationFlag = (uint32_t)get_duration(node, "SegmentDuration", &target->SegmentDuration);
    int n = each_child(node, "Encryption", TRC_MAX_ENCRYPTIONS, [&](XML_NODE* e, int i) {
        return onvif_parse_RecordingEncryption(e, &target->Encryption[i]);
    });
    // A negative n would become a huge count once cast to unsigned. The encryption reader always
    // returns 1 today, so this matters only if it starts to fail.
    target->Encryption_count = (uint32_t)(n < 0 ? 0 : n);
    return 1;
}

// Always 1, whatever is missing, so callers that return this result really test only that the
// element itself was found.
int onvif_parse_RecordingConfiguration(XML_NODE* node, ONVIF_RecordingConfiguration* cfg)
{
    XML_NODE* n = xml_node_soap_get(node, "Source");
    if (n)
        onvif_parse_RecordingSourceInformation(n, &cfg->Source);
    onvif_get_text(node, "Content", cfg->Content, sizeof(cfg->Content));
    cfg->MaximumRetentionTimeFlag =
        (uint32_t)get_duration(node, "MaximumRetentionTime", &cfg->MaximumRetentionTime);
    n = xml_node_soap_get(node, "Target");
    if (n) {
        onvif_parse_RecordingTarget(n, &cfg->Target);
        // Raised by the presence of the Target element alone; an empty Target sets it too.
        cfg->TargetFlag = 1;
    }
    return 1;
}

// Always 1. Without a TrackType the field keeps what the caller put there, so the caller must zero
// the body first.
int onvif_parse_TrackConfigurationBody(XML_NODE* node, ONVIF_TrackConfigurationBody* body)
{
    const char* t = onvif_child_text(node, "TrackType");
    if (t)
        body->TrackType = onvif_StringToTrackType(t);
    onvif_get_text(node, "Description", body->Description, sizeof(body->Description));
    return 1;
}

int onvif_parse_TrackConfiguration(XML_NODE* node, ONVIF_TrackConfiguration* track)
{
    if (!onvif_get_whole_text(node, "TrackToken", track->TrackToken, sizeof(track->TrackToken)))
        return 0;
    XML_NODE* c = xml_node_soap_get(node, "Configuration");
    if (c) {
        // The track record holds these fields itself and has no body inside, so the body is read
        // into a zeroed local and copied over. A Configuration without a TrackType therefore sets
        // the track's type to 0 rather than leaving the old one.
        ONVIF_TrackConfigurationBody body = {};
        onvif_parse_TrackConfigurationBody(c, &body);
        track->TrackType = body.TrackType;
        text_copy(track->Description, sizeof(track->Description), body.Description);
    }
    return 1;
}

// The token and the track list decide the result; the configuration can't fail the item. One bad
// track token is enough to fail the list, and with it the whole recording.
int onvif_parse_RecordingItem(XML_NODE* node, ONVIF_RecordingItem* item)
{
    if (!onvif_get_whole_text(node, "RecordingToken", item->RecordingToken, sizeof(item->RecordingToken)))
        return 0;
    XML_NODE* n = xml_node_soap_get(node, "Configuration");
    if (n)
        onvif_parse_RecordingConfiguration(n, &item->Configuration);
    n = xml_node_soap_get(node, "Tracks");
    // A missing Tracks element reaches the list reader as a null node, and the reader's answer for
    // that becomes the item's result.
    return onvif_parse_list<ONVIF_TrackConfiguration>(n, "Track", &item->Tracks, onvif_add_TrackConfiguration,
                                                      onvif_free_TrackConfigurations,
                                                      onvif_parse_TrackConfiguration);
}

// ---- recording jobs ----

int onvif_parse_SourceReference(XML_NODE* node, ONVIF_SourceReference* ref)
{
    // The type is optional and has its own flag; only the token below decides the result.
    if (onvif_get_attr_text(node, "Type", ref->Type, sizeof(ref->Type)))
        ref->TypeFlag = 1;
    return onvif_get_whole_text(node, "Token", ref->Token, sizeof(ref->Token));
}

// A source may lack a SourceToken, but one that is present and can't be read fails the source, so
// SourceTokenFlag is never raised over a bad reference.
int onvif_parse_RecordingJobSource(XML_NODE* node, ONVIF_RecordingJobSource* src)
{
    XML_NODE* n = xml_node_soap_get(node, "SourceToken");
    if (n) {
        if (!onvif_parse_SourceReference(n, &src->SourceToken))
            return 0;
        src->SourceTokenFlag = 1;
    }
    if (onvif_get_bool(node, "AutoCreateReceiver", &src->AutoCreateReceiver))
        src->AutoCreateReceiverFlag = 1;
    // Here each Tracks element is itself one entry, whereas in the job state Tracks is a wrapper
    // around Track elements. A Destination that fails stops the walk and fails the source.
    int count = each_child(node, "Tracks", TRC_MAX_JOB_TRACKS, [&](XML_NODE* t, int i) {
        ONVIF_RecordingJobTrack* jt = &src->Tracks[i];
        onvif_get_text(t, "SourceTag", jt->SourceTag, sizeof(jt->SourceTag));
        return onvif_get_whole_text(t, "Destination", jt->Destination, sizeof(jt->Destination));
    });
    if (count < 0)
        return 0;
    src->Tracks_count = count;
    return 1;
}

// Failure climbs the whole way: a bad Destination in one track gives 0 for its source, -1 from
// each_child and 0 here. A job is thus not reported with a source silently left out. Mode and
// Priority don't affect the result.
int onvif_parse_RecordingJobConfiguration(XML_NODE* node, ONVIF_RecordingJobConfiguration* cfg)
{
    if (!onvif_get_whole_attr(node, "ScheduleToken", cfg->ScheduleToken, sizeof(cfg->ScheduleToken)) ||
        !onvif_get_whole_text(node, "RecordingToken", cfg->RecordingToken, sizeof(cfg->RecordingToken)))
        return 0;
    onvif_get_text(node, "Mode", cfg->Mode, sizeof(cfg->Mode));
    onvif_get_int(node, "Priority", &cfg->Priority);
    int count = each_child(node, "Source", TRC_MAX_JOB_SOURCES, [&](XML_NODE* s, int i) {
        return onvif_parse_RecordingJobSource(s, &cfg->Source[i]);
    });
    if (count < 0)
        return 0;
    cfg->Source_count = count;
    return 1;
}

// An item without a JobConfiguration is accepted; one whose configuration is present but fails is
// not.
int onvif_parse_RecordingJobItem(XML_NODE* node, ONVIF_RecordingJobItem* item)
{
    if (!onvif_get_whole_text(node, "JobToken", item->JobToken, sizeof(item->JobToken)))
        return 0;
    XML_NODE* n = xml_node_soap_get(node, "JobConfiguration");
    return !n || onvif_parse_RecordingJobConfiguration(n, &item->JobConfiguration);
}

// Reads two nested levels, sources and their tracks. Each level stores its count only after all
// its entries were read, so a failed record doesn't announce entries that were never completed.
int onvif_parse_RecordingJobStateInformation(XML_NODE* node, ONVIF_RecordingJobStateInformation* st)
{
    if (!onvif_get_whole_text(node, "RecordingToken", st->RecordingToken, sizeof(st->RecordingToken)))
        return 0;
    onvif_get_text(node, "State", st->State, sizeof(st->State));
    int count = each_child(node, "Sources", TRC_MAX_STATE_SOURCES, [&](XML_NODE* s, int i) {
        ONVIF_RecordingJobStateSource* src = &st->Sources[i];
        XML_NODE* ref = xml_node_soap_get(s, "SourceToken");
        if (ref && !onvif_parse_SourceReference(ref, &src->SourceToken))
            return 0;
        onvif_get_text(s, "State", src->State, sizeof(src->State));
        // A source without a Tracks element gives each_child a null parent, which counts as 0
        // tracks and not as a failure.
        int tracks = each_child(xml_node_soap_get(s, "Tracks"), "Track", TRC_MAX_STATE_TRACKS,
                                [&](XML_NODE* t, int j) {
            ONVIF_RecordingJobStateTrack* jt = &src->Tracks[j];
            onvif_get_text(t, "SourceTag", jt->SourceTag, sizeof(jt->SourceTag));
            onvif_get_text(t, "Error", jt->Error, sizeof(jt->Error));
            onvif_get_text(t, "State", jt->State, sizeof(jt->State));
            return onvif_get_whole_text(t, "Destination", jt->Destination, sizeof(jt->Destination));
        });
        // Turns the inner -1 into the callback's 0, which makes the outer each_child return -1 and
        // fails the whole state.
        if (tracks < 0)
            return 0;
        src->Tracks_count = (uint32_t)tracks;
        return 1;
    });
    if (count < 0)
        return 0;
    st->Sources_count = (uint32_t)count;
    return 1;
}

// ---- recording information ----

int onvif_parse_TrackInformation(XML_NODE* node, ONVIF_TrackInformation* track)
{
    if (!onvif_get_whole_text(node, "TrackToken", track->TrackToken, sizeof(track->TrackToken)))
        return 0;
    const char* t = onvif_child_text(node, "TrackType");
    if (t)
        track->TrackType = onvif_StringToTrackType(t);
    onvif_get_text(node, "Description", track->Description, sizeof(track->Description));
    // The results are dropped on purpose of the record's shape: no flag is set for these times,
    // and a track without them is still read.
    get_time(node, "DataFrom", &track->DataFrom);
    get_time(node, "DataTo", &track->DataTo);
    return 1;
}

// The recording token and every track taken must be readable; the source, times, content and
// status may be missing. The two time flags are assigned rather than raised, so they are right
// even in a reused record.
int onvif_parse_RecordingInformation(XML_NODE* node, ONVIF_RecordingInformation* info)
{
    if (!onvif_get_whole_text(node, "RecordingToken", info->RecordingToken, sizeof(info->RecordingToken)))
        return 0;
    XML_NODE* n = xml_node_soap_get(node, "Source");
    if (n)
        onvif_parse_RecordingSourceInformation(n, &info->Source);
    info->EarliestRecordingFlag = (uint32_t)get_time(node, "EarliestRecording", &info->EarliestRecording);
    info->LatestRecordingFlag = (uint32_t)get_time(node, "LatestRecording", &info->LatestRecording);
    onvif_get_text(node, "Content", info->Content, sizeof(info->Content));
    int count = each_child(node, "Track", TRC_MAX_INFO_TRACKS, [&](XML_NODE* t, int i) {
        return onvif_parse_TrackInformation(t, &info->Track[i]);
    });
    if (count < 0)
        return 0;
    info->Track_count = (uint32_t)count;
    const char* s = onvif_child_text(node, "RecordingStatus");
    // A missing status is written as Unknown explicitly, so the field doesn't depend on what the
    // record held before.
    info->RecordingStatus = s ? onvif_StringToRecordingStatus(s) : ONVIF_RecordingStatus_Unknown;
    return 1;
}

// ---- answers ----

int onvif_parse_trc_GetServiceCapabilities(XML_NODE* p_node, trc_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_trc_Capabilities);
}

// A token that is the answer's result: present, not empty, whole.
static int result_token(XML_NODE* p_node, const char* name, char* dst, int size)
{
    const char* t = onvif_child_text(p_node, name);
    // A null text stops here before the copy, and a text too long for dst gives 0 instead of a cut
    // token that would name nothing on the device.
    return t && text_copy_whole(dst, size, t);
}

int onvif_parse_trc_CreateRecording(XML_NODE* p_node, trc_CreateRecording_RES* p_res)
{
    return result_token(p_node, "RecordingToken", p_res->RecordingToken, sizeof(p_res->RecordingToken));
}

int onvif_parse_trc_GetRecordings(XML_NODE* p_node, trc_GetRecordings_RES* p_res)
{
    return onvif_parse_list<ONVIF_RecordingItem>(p_node, "RecordingItem", &p_res->RecordingItem,
                                                 onvif_add_RecordingItem, onvif_free_RecordingItems,
                                                 onvif_parse_RecordingItem);
}

// The configuration reader always returns 1, so the result depends only on the element being
// present.
int onvif_parse_trc_GetRecordingConfiguration(XML_NODE* p_node, trc_GetRecordingConfiguration_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "RecordingConfiguration");
    return n && onvif_parse_RecordingConfiguration(n, &p_res->RecordingConfiguration);
}

// Only Options is required. Job and Track may each be absent, and every limit has its own flag, so
// a reported 0 (nothing spare) can be told from a limit that wasn't reported.
int onvif_parse_trc_GetRecordingOptions(XML_NODE* p_node, trc_GetRecordingOptions_RES* p_res)
{
    XML_NODE* opts = xml_node_soap_get(p_node, "Options");
    if (!opts)
        return 0;
    XML_NODE* job = xml_node_soap_get(opts, "Job");
    if (job) {
        ONVIF_RecordingOptionsJob* j = &p_res->Job;
        if (onvif_get_attr_int(job, "Spare", &j->Spare))
            j->SpareFlag = 1;
        if (onvif_get_attr_text(job, "CompatibleSources", j->CompatibleSources, sizeof(j->CompatibleSources)))
            j->CompatibleSourcesFlag = 1;
    }
    XML_NODE* track = xml_node_soap_get(opts, "Track");
    if (track) {
        ONVIF_RecordingOptionsTrack* t = &p_res->Track;
        if (onvif_get_attr_int(track, "SpareTotal", &t->SpareTotal))
            t->SpareTotalFlag = 1;
        if (onvif_get_attr_int(track, "SpareVideo", &t->SpareVideo))
            t->SpareVideoFlag = 1;
        if (onvif_get_attr_int(track, "SpareAudio", &t->SpareAudio))
            t->SpareAudioFlag = 1;
        if (onvif_get_attr_int(track, "SpareMetadata", &t->SpareMetadata))
            t->SpareMetadataFlag = 1;
    }
    return 1;
}

int onvif_parse_trc_CreateTrack(XML_NODE* p_node, trc_CreateTrack_RES* p_res)
{
    return result_token(p_node, "TrackToken", p_res->TrackToken, sizeof(p_res->TrackToken));
}

int onvif_parse_trc_GetTrackConfiguration(XML_NODE* p_node, trc_GetTrackConfiguration_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "TrackConfiguration");
    return n && onvif_parse_TrackConfigurationBody(n, &p_res->TrackConfiguration);
}

// The new job's token is required. The echoed configuration may be left out, but if it is present
// and unreadable the whole answer fails, unlike in onvif_parse_trc_SetRecordingJobConfiguration.
int onvif_parse_trc_CreateRecordingJob(XML_NODE* p_node, trc_CreateRecordingJob_RES* p_res)
{
    if (!result_token(p_node, "JobToken", p_res->JobToken, sizeof(p_res->JobToken)))
        return 0;
    XML_NODE* n = xml_node_soap_get(p_node, "JobConfiguration");
    return !n || onvif_parse_RecordingJobConfiguration(n, &p_res->JobConfiguration);
}

int onvif_parse_trc_GetRecordingJobs(XML_NODE* p_node, trc_GetRecordingJobs_RES* p_res)
{
    return onvif_parse_list<ONVIF_RecordingJobItem>(p_node, "JobItem", &p_res->JobItem, onvif_add_RecordingJobItem,
                                                    onvif_free_RecordingJobItems, onvif_parse_RecordingJobItem);
}

int onvif_parse_trc_SetRecordingJobConfiguration(XML_NODE* p_node, trc_SetRecordingJobConfiguration_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "JobConfiguration");
    // An unreadable configuration doesn't fail this answer. The reader may have filled the tokens
    // before a later source failed, so the record is wiped to keep a half-read configuration from
    // being taken for a whole one.
    if (n && !onvif_parse_RecordingJobConfiguration(n, &p_res->JobConfiguration))
        memset(&p_res->JobConfiguration, 0, sizeof(p_res->JobConfiguration));
    return 1;
}

// Here the configuration is the answer, so both a missing and an unreadable one give 0.
int onvif_parse_trc_GetRecordingJobConfiguration(XML_NODE* p_node, trc_GetRecordingJobConfiguration_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "JobConfiguration");
    return n && onvif_parse_RecordingJobConfiguration(n, &p_res->JobConfiguration);
}

int onvif_parse_trc_GetRecordingJobState(XML_NODE* p_node, trc_GetRecordingJobState_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "State");
    return n && onvif_parse_RecordingJobStateInformation(n, &p_res->State);
}

// The token is required, the file names are optional. Names past TRC_MAX_EXPORT_FILES are dropped
// without failing the answer, so a full array may not be the complete list.
int onvif_parse_trc_ExportRecordedData(XML_NODE* p_node, trc_ExportRecordedData_RES* p_res)
{
    if (!result_token(p_node, "OperationToken", p_res->OperationToken, sizeof(p_res->OperationToken)))
        return 0;
    int n = each_child(p_node, "FileNames", TRC_MAX_EXPORT_FILES, [&](XML_NODE* f, int i) {
        text_copy(p_res->FileNames[i], TRC_FILE_NAME_LEN, f->data ? f->data : "");
        return 1;
    });
    p_res->FileNames_count = (uint32_t)(n < 0 ? 0 : n);
    return 1;
}

int onvif_parse_trc_StopExportRecordedData(XML_NODE* p_node, trc_StopExportRecordedData_RES* p_res)
{
    // The progress is the state itself; the file list may be left out.
    if (!onvif_get_float(p_node, "Progress", &p_res->Progress))
        return 0;
    // A missing FileProgressStatus gives a null parent and so a count of 0. The callback never
    // fails: an entry lacking its name or progress still takes its slot.
    int n = each_child(xml_node_soap_get(p_node, "FileProgressStatus"), "FileProgress", TRC_MAX_EXPORT_FILES,
                       [&](XML_NODE* f, int i) {
        ONVIF_FileProgress* fp = &p_res->FileProgress[i];
        onvif_get_text(f, "FileName", fp->FileName, sizeof(fp->FileName));
        onvif_get_float(f, "Progress", &fp->Progress);
        return 1;
    });
    p_res->FileProgress_count = (uint32_t)(n < 0 ? 0 : n);
    return 1;
}

// Gives 0 when the element is missing, or when its recording token or one of its track tokens
// can't be read.
int onvif_parse_tse_GetRecordingInformation(XML_NODE* p_node, tse_GetRecordingInformation_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "RecordingInformation");
    return n && onvif_parse_RecordingInformation(n, &p_res->RecordingInformation);
}
