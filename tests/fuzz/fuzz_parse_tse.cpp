// Search and replay answers come from any recorder: every reader must take any element tree
// without reading or writing out of bounds or leaking, keep only terminated texts and counts
// within their arrays, and what it read must go back out through the search writers as a
// whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tse.h"
#include "onvif_device.h"
#include "onvif_parse_tse.h"

// Takes one tree through the search readers, then the replay readers. The small helpers check the
// texts and counts of tracks, recordings and event items, and fuzz_answer calls them while walking
// each result list. Values that were read are fed into follow-up requests, such as a token into a
// new search or a poll, and the bodies are checked in one shared buffer. Lists are freed after
// their last use, because the walks and the copies read from their nodes.
static void check_track(const ONVIF_TrackInformation* t)
{
    check_text(t->TrackToken, sizeof(t->TrackToken));
    check_text(t->Description, sizeof(t->Description));
}

static void check_recording(const ONVIF_RecordingInformation* r)
{
    check_text(r->RecordingToken, sizeof(r->RecordingToken));
    check_text(r->Source.SourceId, sizeof(r->Source.SourceId));
    check_text(r->Source.Name, sizeof(r->Source.Name));
    check_text(r->Source.Location, sizeof(r->Source.Location));
    check_text(r->Source.Description, sizeof(r->Source.Description));
    check_text(r->Source.Address, sizeof(r->Source.Address));
    check_text(r->Content, sizeof(r->Content));
    // The limit is tested before the loop indexes Track, so a bad count aborts here and does not
    // make the harness itself read out of bounds.
    if (r->Track_count > TRC_MAX_INFO_TRACKS)
        abort();
    for (uint32_t i = 0; i < r->Track_count; i++)
        check_track(&r->Track[i]);
}

static void check_items(const ONVIF_ItemList* l)
{
    // An empty list has a null head and passes without a check. The walk reads the nodes only;
    // they belong to the event result and are released with it.
    for (const ONVIF_SimpleItem* s = l->SimpleItem; s; s = s->next) {
        check_text(s->Name, sizeof(s->Name));
        check_text(s->Value, sizeof(s->Value));
    }
}

static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tse_GetRecordingSearchResults_RES rec = {};
    onvif_parse_tse_GetRecordingSearchResults(root, &rec);
    for (ONVIF_RecordingInformation* r = rec.RecordingInformation; r; r = r->next) {
        check_recording(r);
        // A recording that came back is searched for again, by its token and source.
        tse_FindRecordings_REQ find = {};
        find.KeepAliveTime = 10;
        // The count has to match the one slot filled below; it states how many entries of the
        // scope are in use.
        find.Scope.IncludedRecordings_count = 1;
        memcpy(find.Scope.IncludedRecordings[0], r->RecordingToken, sizeof(r->RecordingToken));
        find.Scope.IncludedSources_count = 1;
        // Copies one byte less than the destination holds. find was zeroed, so the last byte of
        // Token stays zero and the text is terminated even if SourceId is longer and gets cut.
        memcpy(find.Scope.IncludedSources[0].Token, r->Source.SourceId, sizeof(find.Scope.IncludedSources[0].Token) - 1);
        check_body(build_tse_FindRecordings_xml(out, OUT_LEN, NULL, &find), out);
        trp_GetReplayUri_REQ uri = {};
        memcpy(uri.RecordingToken, r->RecordingToken, sizeof(r->RecordingToken));
        check_body(build_trp_GetReplayUri_xml(out, OUT_LEN, NULL, &uri), out);
    }
    // Both requests above hold copies of the tokens, but the walk still needs the nodes, so the
    // list is freed after the loop.
    onvif_free_RecordingInformations(&rec.RecordingInformation);

    tse_GetEventSearchResults_RES ev = {};
    onvif_parse_tse_GetEventSearchResults(root, &ev);
    for (ONVIF_FindEventResult* e = ev.Result; e; e = e->next) {
        check_text(e->RecordingToken, sizeof(e->RecordingToken));
        check_text(e->TrackToken, sizeof(e->TrackToken));
        check_text(e->Event.SubscriptionReference, sizeof(e->Event.SubscriptionReference));
        check_text(e->Event.Topic, sizeof(e->Event.Topic));
        check_text(e->Event.TopicDialect, sizeof(e->Event.TopicDialect));
        check_text(e->Event.ProducerReference, sizeof(e->Event.ProducerReference));
        // An event message has three separate item lists, and each is followed to its end.
        check_items(&e->Event.Message.Source);
        check_items(&e->Event.Message.Key);
        check_items(&e->Event.Message.Data);
    }
    // Must come after the item checks, which follow pointers owned by these results.
    onvif_free_FindEventResults(&ev.Result);

    tse_GetMetadataSearchResults_RES md = {};
    onvif_parse_tse_GetMetadataSearchResults(root, &md);
    for (ONVIF_FindMetadataResult* m = md.Result; m; m = m->next) {
        check_text(m->RecordingToken, sizeof(m->RecordingToken));
        check_text(m->TrackToken, sizeof(m->TrackToken));
    }
    onvif_free_FindMetadataResults(&md.Result);

    tse_GetPTZPositionSearchResults_RES pz = {};
    onvif_parse_tse_GetPTZPositionSearchResults(root, &pz);
    for (ONVIF_FindPTZPositionResult* p = pz.Result; p; p = p->next) {
        check_text(p->RecordingToken, sizeof(p->RecordingToken));
        tse_FindPTZPosition_REQ req = {};
        // The same position serves as both ends of the range, so whatever position values the
        // reader accepted pass through the writer twice in one body.
        req.SearchFilter.MinPosition = p->Position;
        req.SearchFilter.MaxPosition = p->Position;
        check_body(build_tse_FindPTZPosition_xml(out, OUT_LEN, NULL, &req), out);
    }
    onvif_free_FindPTZPositionResults(&pz.Result);

    static tse_GetMediaAttributes_RES ma;
    // The static result outlives the call; clearing it stops counts and texts of an earlier input
    // from being checked again as if they had just been read.
    memset(&ma, 0, sizeof(ma));
    onvif_parse_tse_GetMediaAttributes(root, &ma);
    // This also bounds k in the loop below, which indexes both the attributes read and the tokens
    // of the request.
    if (ma.MediaAttributes_count > TSE_MAX_MEDIA_TOKENS)
        abort();
    tse_GetMediaAttributes_REQ mreq = {};
    for (uint32_t k = 0; k < ma.MediaAttributes_count; k++) {
        const ONVIF_MediaAttributes& item = ma.MediaAttributes[k];
        // Tested per item, before the inner loop uses the count as its limit.
        if (item.TrackAttributes_count > TSE_MAX_TRACK_ATTRIBUTES)
            abort();
        check_text(item.RecordingToken, sizeof(item.RecordingToken));
        for (uint32_t i = 0; i < item.TrackAttributes_count; i++)
            check_track(&item.TrackAttributes[i].TrackInformation);
        // Token k goes to slot k, and mreq was zeroed, so slots past the count stay empty. With
        // three items, slots 0 to 2 are filled.
        memcpy(mreq.RecordingTokens[k], item.RecordingToken, sizeof(item.RecordingToken));
        // Overwritten on each pass, so the request ends up with the From time of the last item, or
        // zero when there were none.
        mreq.Time = item.From;
    }
    // Built even when no attributes were read, so the writer also meets a request with no tokens.
    check_body(build_tse_GetMediaAttributes_xml(out, OUT_LEN, NULL, &mreq), out);

    tse_FindRecordings_RES tok = {};
    onvif_parse_tse_FindRecordings(root, &tok);
    check_text(tok.SearchToken, sizeof(tok.SearchToken));
    tse_GetRecordingSearchResults_REQ poll = {};
    // Passes the token from the find answer on to the request that polls for results, as a client
    // would. After a failed read this is an empty token, and the writer has to cope with it.
    memcpy(poll.SearchToken, tok.SearchToken, sizeof(tok.SearchToken));
    check_body(build_tse_GetRecordingSearchResults_xml(out, OUT_LEN, NULL, &poll), out);

    tse_GetRecordingSummary_RES sum = {};
    onvif_parse_tse_GetRecordingSummary(root, &sum);
    // This result and the ones next to it are only read: nothing in them is checked or released,
    // so the test is the read itself.
    tse_GetSearchState_RES st = {};
    onvif_parse_tse_GetSearchState(root, &st);
    tse_EndSearch_RES end = {};
    onvif_parse_tse_EndSearch(root, &end);

    tse_GetServiceCapabilities_RES sc = {};
    onvif_parse_tse_GetServiceCapabilities(root, &sc);
    trp_GetServiceCapabilities_RES rc = {};
    onvif_parse_trp_GetServiceCapabilities(root, &rc);
    check_text(rc.Capabilities.RTSPWebSocketUri, sizeof(rc.Capabilities.RTSPWebSocketUri));

    trp_GetReplayUri_RES u = {};
    // A reader that reports success must have kept a URI of at least TRP_URI_MIN_LEN characters;
    // exactly that length passes. The length is not measured when the read failed.
    if (onvif_parse_trp_GetReplayUri(root, &u) && strlen(u.Uri) < TRP_URI_MIN_LEN)
        abort();
    // Runs after a failed read as well, so a rejected answer must also leave a terminated text
    // behind.
    check_text(u.Uri, sizeof(u.Uri));
    trp_GetReplayConfiguration_RES cfg = {};
    onvif_parse_trp_GetReplayConfiguration(root, &cfg);
}
