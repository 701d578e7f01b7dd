// Recording answers come from any recorder: every recording reader must take any element
// tree without reading or writing out of bounds or leaking, keep its counts within their
// arrays, and what it kept must go back out through the recording writers as a whole body
// or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_trc.h"
#include "onvif_device.h"
#include "onvif_parse_trc.h"

// Runs the recording readers over one tree and aborts when a result breaks a bound. fuzz_answer
// hands recording configurations to check_config and job configurations to check_job, which also
// writes the job back out. Counts are compared with their limits before they drive a loop, so the
// checks themselves stay inside the arrays. Lists are walked and then freed, while several single
// results live in static storage and must be cleared before each read.
static void check_config(const ONVIF_RecordingConfiguration* c)
{
    check_text(c->Source.SourceId, sizeof(c->Source.SourceId));
    check_text(c->Source.Address, sizeof(c->Source.Address));
    check_text(c->Content, sizeof(c->Content));
    if (c->Target.Encryption_count > TRC_MAX_ENCRYPTIONS)
        abort();
    for (uint32_t i = 0; i < c->Target.Encryption_count; i++) {
        const ONVIF_RecordingEncryption* e = &c->Target.Encryption[i];
        check_text(e->Key, sizeof(e->Key));
        // Each encryption entry carries its own track count, so it is tested per entry, before the
        // loop below uses it as an index limit.
        if (e->Track_count > TRC_MAX_ENCRYPTION_TRACKS)
            abort();
        for (uint32_t k = 0; k < e->Track_count; k++)
            check_text(e->Track[k], sizeof(e->Track[k]));
    }
}

// Checks one job configuration, taken from the job list or from a create answer, then sends it
// through the writer. It has its own static buffer, separate from the one in fuzz_answer.
static void check_job(const ONVIF_RecordingJobConfiguration* j)
{
    static char out[OUT_LEN];
    check_text(j->RecordingToken, sizeof(j->RecordingToken));
    check_text(j->Mode, sizeof(j->Mode));
    // These counts are compared as signed values: -1 would slip under the upper limit and merely
    // skip the loop, so it needs its own test. Zero sources is valid.
    if (j->Source_count < 0 || j->Source_count > TRC_MAX_JOB_SOURCES)
        abort();
    // The nested counts are tested before the build below, because the writer is handed the same
    // configuration.
    for (int i = 0; i < j->Source_count; i++)
        if (j->Source[i].Tracks_count < 0 || j->Source[i].Tracks_count > TRC_MAX_JOB_TRACKS)
            abort();
    trc_SetRecordingJobConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    req.JobConfiguration = *j;
    check_body(build_trc_SetRecordingJobConfiguration_xml(out, OUT_LEN, NULL, &req), out);
}

static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    trc_GetRecordings_RES recs = {};
    onvif_parse_trc_GetRecordings(root, &recs);
    for (ONVIF_RecordingItem* r = recs.RecordingItem; r; r = r->next) {
        check_config(&r->Configuration);
        trc_SetRecordingConfiguration_REQ set;
        memset(&set, 0, sizeof(set));
        // The length is that of the destination field, so the whole token field is copied,
        // terminator and trailing bytes included, without measuring the text.
        memcpy(set.RecordingToken, r->RecordingToken, sizeof(set.RecordingToken));
        set.RecordingConfiguration = r->Configuration;
        check_body(build_trc_SetRecordingConfiguration_xml(out, OUT_LEN, NULL, &set), out);
        // Tracks hang off the recording item as a list of their own and are not part of the body
        // written above, so only their texts are checked.
        for (ONVIF_TrackConfiguration* t = r->Tracks; t; t = t->next)
            check_text(t->Description, sizeof(t->Description));
    }
    // The recordings and their track lists are read up to the end of the loop, so the release has
    // to wait until here.
    onvif_free_RecordingItems(&recs.RecordingItem);

    trc_GetRecordingJobs_RES jobs = {};
    onvif_parse_trc_GetRecordingJobs(root, &jobs);
    for (ONVIF_RecordingJobItem* j = jobs.JobItem; j; j = j->next)
        check_job(&j->JobConfiguration);
    onvif_free_RecordingJobItems(&jobs.JobItem);

    // Static storage keeps this result off the stack but also keeps its contents between calls.
    // Without the memset, fields from an earlier input would survive into this one and could hide
    // or fake a failure.
    static trc_CreateRecordingJob_RES cj;
    memset(&cj, 0, sizeof(cj));
    if (onvif_parse_trc_CreateRecordingJob(root, &cj))
        check_job(&cj.JobConfiguration);

    static trc_GetRecordingConfiguration_RES rc;
    memset(&rc, 0, sizeof(rc));
    if (onvif_parse_trc_GetRecordingConfiguration(root, &rc))
        check_config(&rc.RecordingConfiguration);

    static trc_GetRecordingJobState_RES st;
    memset(&st, 0, sizeof(st));
    if (onvif_parse_trc_GetRecordingJobState(root, &st)) {
        // The outer count is tested before Sources is indexed, and each source's track count
        // before its Tracks array is.
        if (st.State.Sources_count > TRC_MAX_STATE_SOURCES)
            abort();
        for (uint32_t i = 0; i < st.State.Sources_count; i++) {
            if (st.State.Sources[i].Tracks_count > TRC_MAX_STATE_TRACKS)
                abort();
            for (uint32_t k = 0; k < st.State.Sources[i].Tracks_count; k++)
                check_text(st.State.Sources[i].Tracks[k].Error, ONVIF_NAME_LEN);
        }
    }

    static tse_GetRecordingInformation_RES info;
    memset(&info, 0, sizeof(info));
    if (onvif_parse_tse_GetRecordingInformation(root, &info)) {
        if (info.RecordingInformation.Track_count > TRC_MAX_INFO_TRACKS)
            abort();
        check_text(info.RecordingInformation.Content, TRC_CONTENT_LEN);
    }

    trc_GetRecordingOptions_RES opts = {};
    onvif_parse_trc_GetRecordingOptions(root, &opts);
    check_text(opts.Job.CompatibleSources, sizeof(opts.Job.CompatibleSources));

    static trc_ExportRecordedData_RES ex;
    memset(&ex, 0, sizeof(ex));
    // This count matters only after a successful read, whereas the progress count below is tested
    // whatever the reader returned.
    if (onvif_parse_trc_ExportRecordedData(root, &ex) && ex.FileNames_count > TRC_MAX_EXPORT_FILES)
        abort();
    static trc_StopExportRecordedData_RES prog;
    memset(&prog, 0, sizeof(prog));
    onvif_parse_trc_StopExportRecordedData(root, &prog);
    if (prog.FileProgress_count > TRC_MAX_EXPORT_FILES)
        abort();

    trc_CreateRecording_RES cr = {};
    onvif_parse_trc_CreateRecording(root, &cr);
    // Checked even after a failed read: cr starts zeroed, so a token the reader never touched is
    // an empty, terminated text.
    check_text(cr.RecordingToken, sizeof(cr.RecordingToken));
    trc_GetTrackConfiguration_RES tc = {};
    onvif_parse_trc_GetTrackConfiguration(root, &tc);
    check_text(tc.TrackConfiguration.Description, sizeof(tc.TrackConfiguration.Description));

    trc_GetServiceCapabilities_RES caps = {};
    onvif_parse_trc_GetServiceCapabilities(root, &caps);
    check_text(caps.Capabilities.SupportedExportFileFormats, sizeof(caps.Capabilities.SupportedExportFileFormats));
    check_text(caps.Capabilities.SupportedEncryptionModes, sizeof(caps.Capabilities.SupportedEncryptionModes));
}
