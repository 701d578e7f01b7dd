// The search and replay answers: real recorders' summaries, search tokens, results, replay
// URI and capabilities; result lists with and without items, capped repeats, event results,
// media attributes, URIs refused rather than cut, and cut answers read without harm.
#include "onvif_parse_tse.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "locale_fixture.h"
#include "onvif_device.h"
#include "onvif_op_table.h"
#include "onvif_parse_common.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"
#include "onvif_test_util.h"

namespace {

// Declares each prefix that the made-up bodies use (tt, tse, trp, wsnt, wsa), so a table row only
// has to write what stands inside Body. A row that brings in a new prefix needs it added here.
std::string tse_env(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
                         "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\" "
                         "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                         "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"",
                         body);
}

// Every answer kind, lists freed whole at the end.
struct Parsed
{
    // Stays -1 when the response element is not found or no reader matches the operation. That
    // keeps "never read" apart from a reader's own 0 for a refused answer, so a row expecting 0
    // does not pass on text that failed to parse.
    int rc = -1;
    // The empty braces zero each record. The destructor and items() look at the list heads even
    // when no reader ran, so those heads must start as null.
    tse_GetServiceCapabilities_RES search_caps{};
    tse_GetRecordingSummary_RES summary{};
    tse_GetMediaAttributes_RES media{};
    tse_FindRecordings_RES find{};
    tse_FindEvents_RES find_events{};
    tse_GetRecordingSearchResults_RES recordings{};
    tse_GetEventSearchResults_RES events{};
    tse_GetMetadataSearchResults_RES metadata{};
    tse_GetPTZPositionSearchResults_RES ptz{};
    tse_GetSearchState_RES state{};
    tse_EndSearch_RES end{};
    trp_GetServiceCapabilities_RES replay_caps{};
    trp_GetReplayUri_RES uri{};
    trp_GetReplayConfiguration_RES replay_config{};

    // One string picks both the element to look for and the reader to call, so at most one of the
    // records above is filled per object. The others keep their zeros.
    Parsed(const std::string& text, const char* op)
    {
        // GetServiceCapabilities is named by its service: "tse.GetServiceCapabilities".
        std::string o = op;
        // Without a dot, find() gives npos, and npos + 1 wraps round to 0, so the whole name is
        // kept. With "tse.GetServiceCapabilities" the dot is at 3 and the name starts at 4.
        std::string elem = o.substr(o.find('.') + 1);
        // This lives only until the constructor returns, so the tests look at the filled records
        // afterwards and never at the node.
        Answer a(text, elem.c_str());
        if (!a.resp)
            return;
        XML_NODE* n = a.resp;
        // Compares the full operation name and not elem, because elem is "GetServiceCapabilities"
        // for both the search and the replay service. An operation added to the tests needs a
        // branch here; without one the last else reports a failure instead of leaving rc at -1
        // unnoticed.
        if (o == "tse.GetServiceCapabilities") rc = onvif_parse_tse_GetServiceCapabilities(n, &search_caps);
        else if (o == "GetRecordingSummary") rc = onvif_parse_tse_GetRecordingSummary(n, &summary);
        else if (o == "GetMediaAttributes") rc = onvif_parse_tse_GetMediaAttributes(n, &media);
        else if (o == "FindRecordings") rc = onvif_parse_tse_FindRecordings(n, &find);
        else if (o == "FindEvents") rc = onvif_parse_tse_FindEvents(n, &find_events);
        else if (o == "GetRecordingSearchResults") rc = onvif_parse_tse_GetRecordingSearchResults(n, &recordings);
        else if (o == "GetEventSearchResults") rc = onvif_parse_tse_GetEventSearchResults(n, &events);
        else if (o == "GetMetadataSearchResults") rc = onvif_parse_tse_GetMetadataSearchResults(n, &metadata);
        else if (o == "GetPTZPositionSearchResults") rc = onvif_parse_tse_GetPTZPositionSearchResults(n, &ptz);
        else if (o == "GetSearchState") rc = onvif_parse_tse_GetSearchState(n, &state);
        else if (o == "EndSearch") rc = onvif_parse_tse_EndSearch(n, &end);
        else if (o == "trp.GetServiceCapabilities") rc = onvif_parse_trp_GetServiceCapabilities(n, &replay_caps);
        else if (o == "GetReplayUri") rc = onvif_parse_trp_GetReplayUri(n, &uri);
        else if (o == "GetReplayConfiguration") rc = onvif_parse_trp_GetReplayConfiguration(n, &replay_config);
        else ADD_FAILURE() << "no reader for " << o;
    }
    // Frees the four linked lists, whichever of them was filled. Pass a Parsed by reference: a
    // copy would hold the same heads and free the same lists a second time.
    ~Parsed()
    {
        onvif_free_RecordingInformations(&recordings.RecordingInformation);
        onvif_free_FindEventResults(&events.Result);
        onvif_free_FindMetadataResults(&metadata.Result);
        onvif_free_FindPTZPositionResults(&ptz.Result);
    }
    // Adds up all four lists so that a caller can ask "was anything left?" without knowing the
    // operation. Only linked lists count here; records kept in arrays, such as the media
    // attributes, do not show up in the sum.
    int items() const
    {
        return count(recordings.RecordingInformation) + count(events.Result) + count(metadata.Result) +
               count(ptz.Result);
    }
};

// ---- real answers ----

const char* const kRealAnswers[][2] = {
    {"ex_onvif/get_recording_summary.xml", "GetRecordingSummary"},
    {"ex_onvif/find_recordings.xml", "FindRecordings"},
    {"ex_onvif/find_events.xml", "FindEvents"},
    {"ex_onvif/get_recording_search_results.xml", "GetRecordingSearchResults"},
    {"ex_onvif/get_replay_uri.xml", "GetReplayUri"},
    {"ex_onvif/get_replay_service_capabilities.xml", "trp.GetServiceCapabilities"},
};

// Uses EXPECT and not ASSERT because a gtest ASSERT can only be used in a function returning void.
// An empty fixture is reported by file name here, before the caller's own check of rc.
std::string real(const char* file)
{
    std::string t = read_fixture(file);
    EXPECT_FALSE(t.empty()) << file;
    return t;
}

TEST(TseReal, RecordingSummary)
{
    Parsed p(real("ex_onvif/get_recording_summary.xml"), "GetRecordingSummary");
    ASSERT_EQ(1, p.rc);
    // Zero is also the record's starting value, so this line alone would not show that the field
    // was read; rc and the two values below do that.
    EXPECT_EQ(0, p.summary.DataFrom);
    EXPECT_EQ(1734077329, p.summary.DataUntil);   // 2024-12-13T08:08:49Z
    EXPECT_EQ(8, p.summary.NumberRecordings);
}

TEST(TseReal, SearchTokens)
{
    Parsed r(real("ex_onvif/find_recordings.xml"), "FindRecordings");
    ASSERT_EQ(1, r.rc);
    EXPECT_STREQ("RecordingSearchToken_1", r.find.SearchToken);
    Parsed e(real("ex_onvif/find_events.xml"), "FindEvents");
    ASSERT_EQ(1, e.rc);
    // The brackets belong to the token. A client has to send it back exactly as received, so the
    // reader must not trim or interpret it.
    EXPECT_STREQ("SearchToken[1]", e.find_events.SearchToken);
}

TEST(TseReal, RecordingSearchResults)
{
    Parsed p(real("ex_onvif/get_recording_search_results.xml"), "GetRecordingSearchResults");
    ASSERT_EQ(1, p.rc);
    EXPECT_EQ(ONVIF_SearchState_Completed, p.recordings.SearchState);
    // Must hold before the head is followed: ASSERT leaves the test here, where EXPECT would go on
    // and read through a null pointer.
    ASSERT_EQ(1, count(p.recordings.RecordingInformation));
    const ONVIF_RecordingInformation* r = p.recordings.RecordingInformation;
    EXPECT_STREQ("OnvifRecordingToken_1", r->RecordingToken);
    EXPECT_STREQ("SourceId_1", r->Source.SourceId);
    EXPECT_STREQ("IpCamera_1", r->Source.Name);
    EXPECT_STREQ("Location", r->Source.Location);
    EXPECT_STREQ("Description of source", r->Source.Description);
    EXPECT_STREQ("http://www.onvif.org/ver10/schema/Profile", r->Source.Address);
    // Zero is a valid time (1970-01-01T00:00:00Z), so a separate flag tells "given" from "left
    // out".
    EXPECT_EQ(1u, r->EarliestRecordingFlag);
    EXPECT_EQ(195, r->EarliestRecording);             // 1970-01-01T00:03:15Z
    EXPECT_EQ(1u, r->LatestRecordingFlag);
    EXPECT_EQ(1742056080, r->LatestRecording);        // 2025-03-15T16:28:00Z
    EXPECT_STREQ("RecordContent", r->Content);
    // Guards the loop below, which reads three array slots by index.
    ASSERT_EQ(3u, r->Track_count);
    const char* tokens[] = {"videotracktoken_1", "audiotracktoken_1", "metadatatracktoken_1"};
    const int types[] = {ONVIF_TrackType_Video, ONVIF_TrackType_Audio, ONVIF_TrackType_Metadata};
    // The three tracks differ in token and type but share the recording's own time span, so the
    // same two times are expected for each.
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(tokens[i], r->Track[i].TrackToken);
        EXPECT_EQ(types[i], r->Track[i].TrackType);
        EXPECT_EQ(195, r->Track[i].DataFrom);
        EXPECT_EQ(1742056080, r->Track[i].DataTo);
    }
    EXPECT_STREQ("VideoTrack", r->Track[0].Description);
    EXPECT_EQ(ONVIF_RecordingStatus_Stopped, r->RecordingStatus);
}

// The query's "&amp;" reaches the record as "&".
TEST(TseReal, ReplayUri)
{
    Parsed p(real("ex_onvif/get_replay_uri.xml"), "GetReplayUri");
    ASSERT_EQ(1, p.rc);
    EXPECT_STREQ("rtsp://192.168.1.136/onvif-media/record/play.amp?onvifreplayid=SD_DISK_20200422_132655_67086B52"
                 "&onvifreplayext=1&streamtype=unicast&session_timeout=30",
                 p.uri.Uri);
}

TEST(TseReal, ReplayCapabilities)
{
    Parsed p(real("ex_onvif/get_replay_service_capabilities.xml"), "trp.GetServiceCapabilities");
    ASSERT_EQ(1, p.rc);
    const ONVIF_ReplayCapabilities& c = p.replay_caps.Capabilities;
    EXPECT_EQ(1u, c.Supported);
    EXPECT_EQ(1u, c.RTP_RTSP_TCP);
    EXPECT_EQ(0u, c.ReversePlayback);
    EXPECT_FLOAT_EQ(0.0f, c.SessionTimeoutRange.first);
    // A float has 24 significant bits, so 4294967295 cannot be held exactly and rounds to
    // 4294967296. The literal rounds the same way, and EXPECT_FLOAT_EQ allows a few units in the
    // last place besides.
    EXPECT_FLOAT_EQ(4294967295.0f, c.SessionTimeoutRange.second);
    EXPECT_STREQ("", c.RTSPWebSocketUri);
}

// ---- made-up answers, one table ----

struct Case
{
    // Printed through SCOPED_TRACE, so it is what identifies the failing row; keep names distinct.
    const char* name;
    // Goes to Parsed unchanged, so the two GetServiceCapabilities operations need their "tse." or
    // "trp." prefix here.
    const char* op;
    std::string body;                   // inside the envelope's Body
    // 1 when the reader takes the answer, 0 when it refuses it. A refused answer must also leave
    // no list, which run_cases() checks for each such row without the row asking.
    int rc;
    // May be null when rc says everything. An ASSERT inside it returns from the lambda only, so
    // the remaining rows still run.
    std::function<void(const Parsed&)> check;
};

// Leaves the ResultList to the caller, so that a row can omit it: results("") is the answer that
// must be refused, while an empty ResultList is accepted.
std::string results(const std::string& inner)
{
    return "<tse:GetRecordingSearchResultsResponse>" + inner + "</tse:GetRecordingSearchResultsResponse>";
}

// Numbers the tokens from r0, so the token of the last kept item shows where the reader stopped:
// mediaItems(11) makes r0 to r10.
std::string mediaItems(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "<tse:MediaAttributes><tt:RecordingToken>r" + std::to_string(i) + "</tt:RecordingToken></tse:MediaAttributes>";
    return s;
}

// Same idea for tracks: tracks(6) makes t0 to t5, and with five slots t4 has to be the last one
// kept.
std::string tracks(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "<tt:Track><tt:TrackToken>t" + std::to_string(i) + "</tt:TrackToken><tt:TrackType>Video</tt:TrackType></tt:Track>";
    return s;
}

// The text goes into the XML as it stands, so callers write their own escapes, for example "&amp;"
// for an ampersand in the query.
std::string uri_answer(const std::string& uri)
{
    return "<trp:GetReplayUriResponse><trp:Uri>" + uri + "</trp:Uri></trp:GetReplayUriResponse>";
}

// The table is built on the first call and then shared by the plain run, the Berlin run and the
// truncation test. Being static, it outlives the returned reference.
const std::vector<Case>& cases()
{
    // Exactly ONVIF_TOKEN_LEN characters, so with the closing zero it needs one more than a buffer
    // of that length holds. This is the shortest token that would have to be cut.
    static const std::string long_token(ONVIF_TOKEN_LEN, 'k');
    static const std::string uri299 = "rtsp://h/" + std::string(TRP_URI_LEN - 1 - 9, 'p');
    // Each row gives the name, operation, body, expected rc and optional check, in that order. A
    // new row is also picked up by the truncation test, which cuts it at each byte.
    static const std::vector<Case> c = {
        {"completed_without_items", "GetRecordingSearchResults",
         results("<tse:ResultList><tt:SearchState>Completed</tt:SearchState></tse:ResultList>"), 1,
         [](const Parsed& p) {
             // A finished search with nothing found is a success with a null list. It must stay
             // different from an answer without a ResultList, which gives 0.
             EXPECT_EQ(ONVIF_SearchState_Completed, p.recordings.SearchState);
             EXPECT_EQ(nullptr, p.recordings.RecordingInformation);
         }},
        {"searching_case_ignored", "GetRecordingSearchResults",
         results("<tse:ResultList><tt:SearchState>SEARCHING</tt:SearchState></tse:ResultList>"), 1,
         [](const Parsed& p) { EXPECT_EQ(ONVIF_SearchState_Searching, p.recordings.SearchState); }},
        {"state_left_out_is_unknown", "GetRecordingSearchResults", results("<tse:ResultList></tse:ResultList>"), 1,
         [](const Parsed& p) { EXPECT_EQ(ONVIF_SearchState_Unknown, p.recordings.SearchState); }},
        {"no_result_list", "GetRecordingSearchResults", results(""), 0, nullptr},
        {"no_result_list_events", "GetEventSearchResults",
         "<tse:GetEventSearchResultsResponse/>", 0, nullptr},
        {"no_result_list_metadata", "GetMetadataSearchResults",
         "<tse:GetMetadataSearchResultsResponse/>", 0, nullptr},
        {"no_result_list_ptz", "GetPTZPositionSearchResults",
         "<tse:GetPTZPositionSearchResultsResponse/>", 0, nullptr},
        {"six_tracks_keep_five", "GetRecordingSearchResults",
         results("<tse:ResultList><tt:SearchState>Searching</tt:SearchState><tt:RecordingInformation>"
                 "<tt:RecordingToken>r</tt:RecordingToken>" + tracks(6) + "</tt:RecordingInformation></tse:ResultList>"),
         1,
         [](const Parsed& p) {
             // A surplus track is dropped and the answer still counts as read. That differs from
             // an overlong token, where the whole answer fails.
             ASSERT_EQ(1, count(p.recordings.RecordingInformation));
             const ONVIF_RecordingInformation* r = p.recordings.RecordingInformation;
             ASSERT_EQ(5u, r->Track_count);
             EXPECT_STREQ("t4", r->Track[4].TrackToken);
             // This recording gives neither times nor a status, so both flags stay 0 and the
             // status reads as Unknown instead of as some real state.
             EXPECT_EQ(0u, r->EarliestRecordingFlag);
             EXPECT_EQ(0u, r->LatestRecordingFlag);
             EXPECT_EQ(ONVIF_RecordingStatus_Unknown, r->RecordingStatus);
         }},
        {"two_recordings_in_order", "GetRecordingSearchResults",
         results("<tse:ResultList><tt:SearchState>Queued</tt:SearchState>"
                 "<tt:RecordingInformation><tt:RecordingToken>rec-1</tt:RecordingToken>"
                 "<tt:LatestRecording>2024-01-02T03:04:05Z</tt:LatestRecording>"
                 "<tt:RecordingStatus>Recording</tt:RecordingStatus></tt:RecordingInformation>"
                 "<tt:RecordingInformation><tt:RecordingToken>rec-2</tt:RecordingToken>"
                 "<tt:Track><tt:TrackToken>t</tt:TrackToken><tt:TrackType>Sound</tt:TrackType></tt:Track>"
                 "<tt:RecordingStatus>Paused</tt:RecordingStatus></tt:RecordingInformation></tse:ResultList>"),
         1,
         [](const Parsed& p) {
             EXPECT_EQ(ONVIF_SearchState_Queued, p.recordings.SearchState);
             // Two items are needed before a->next is followed below.
             ASSERT_EQ(2, count(p.recordings.RecordingInformation));
             const ONVIF_RecordingInformation* a = p.recordings.RecordingInformation;
             EXPECT_STREQ("rec-1", a->RecordingToken);
             // Only LatestRecording is given, which shows that the two flags are set independently
             // of each other.
             EXPECT_EQ(0u, a->EarliestRecordingFlag);
             EXPECT_EQ(1u, a->LatestRecordingFlag);
             // 2024-01-02T03:04:05Z: midnight of that day is 1704153600, and 3 h 4 min 5 s adds
             // 11045.
             EXPECT_EQ(1704164645, a->LatestRecording);
             EXPECT_EQ(ONVIF_RecordingStatus_Recording, a->RecordingStatus);
             const ONVIF_RecordingInformation* b = a->next;
             // The list keeps the order of the document, so the second item is reached through
             // next.
             EXPECT_STREQ("rec-2", b->RecordingToken);
             ASSERT_EQ(1u, b->Track_count);
             // "Sound" is not a known track type and reads as -1, while the unknown status
             // "Paused" below reads as the Unknown value. Code that uses these fields has to test
             // for each in its own way.
             EXPECT_EQ(-1, b->Track[0].TrackType);
             EXPECT_EQ(ONVIF_RecordingStatus_Unknown, b->RecordingStatus);
         }},
        // A token that would be cut names another recording: the answer fails, no list is left.
        {"recording_token_too_long_fails", "GetRecordingSearchResults",
         results("<tse:ResultList><tt:SearchState>Completed</tt:SearchState>"
                 "<tt:RecordingInformation><tt:RecordingToken>ok</tt:RecordingToken></tt:RecordingInformation>"
                 "<tt:RecordingInformation><tt:RecordingToken>" + long_token + "</tt:RecordingToken>"
                 "</tt:RecordingInformation></tse:ResultList>"),
         0, nullptr},
        {"event_result_whole", "GetEventSearchResults",
         "<tse:GetEventSearchResultsResponse><tse:ResultList><tt:SearchState>Completed</tt:SearchState>"
         "<tt:Result><tt:RecordingToken>rec1</tt:RecordingToken><tt:TrackToken>trk1</tt:TrackToken>"
         "<tt:Time>2024-01-02T03:04:05Z</tt:Time><tt:Event>"
         "<wsnt:SubscriptionReference><wsa:Address>http://10.0.0.1/sub</wsa:Address></wsnt:SubscriptionReference>"
         "<wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">tns1:VideoSource/MotionAlarm</wsnt:Topic>"
         "<wsnt:ProducerReference><wsa:Address>http://10.0.0.1/prod</wsa:Address></wsnt:ProducerReference>"
         "<wsnt:Message><tt:Message UtcTime=\"2024-01-02T03:04:05Z\" PropertyOperation=\"Changed\">"
         "<tt:Source><tt:SimpleItem Name=\"Source\" Value=\"VS1\"/></tt:Source>"
         "<tt:Data><tt:SimpleItem Name=\"State\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
         "</tt:Event><tt:StartStateEvent>true</tt:StartStateEvent></tt:Result>"
         "<tt:Result><tt:RecordingToken>rec2</tt:RecordingToken><tt:Event><wsnt:Topic Dialect=\"d\"/></tt:Event></tt:Result>"
         "</tse:ResultList></tse:GetEventSearchResultsResponse>",
         1,
         [](const Parsed& p) {
             EXPECT_EQ(ONVIF_SearchState_Completed, p.events.SearchState);
             // Needed before both r and r->next are read.
             ASSERT_EQ(2, count(p.events.Result));
             const ONVIF_FindEventResult* r = p.events.Result;
             EXPECT_STREQ("rec1", r->RecordingToken);
             EXPECT_STREQ("trk1", r->TrackToken);
             EXPECT_EQ(1704164645, r->Time);
             // Each optional part of the event has its own flag. The first result sets all three
             // and the second sets none, so a flag carried over from one item to the next would
             // show.
             EXPECT_EQ(1u, r->Event.SubscriptionReferenceFlag);
             EXPECT_STREQ("http://10.0.0.1/sub", r->Event.SubscriptionReference);
             EXPECT_EQ(1u, r->Event.TopicFlag);
             EXPECT_STREQ("tns1:VideoSource/MotionAlarm", r->Event.Topic);
             // The dialect comes from the Topic's attribute and the topic from its text; the two
             // are stored apart.
             EXPECT_STREQ("http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet", r->Event.TopicDialect);
             EXPECT_EQ(1u, r->Event.ProducerReferenceFlag);
             EXPECT_STREQ("http://10.0.0.1/prod", r->Event.ProducerReference);
             // This time is an attribute of the inner tt:Message, which sits inside wsnt:Message,
             // so the reader has to go down two levels of elements with the same local name.
             EXPECT_EQ(1704164645, r->Event.Message.UtcTime);
             // Source and Data each keep a list of items. The counts guard the heads, which are
             // followed directly.
             ASSERT_EQ(1, count(r->Event.Message.Source.SimpleItem));
             EXPECT_STREQ("VS1", r->Event.Message.Source.SimpleItem->Value);
             ASSERT_EQ(1, count(r->Event.Message.Data.SimpleItem));
             EXPECT_EQ(1, r->StartStateEvent);
             // A Topic without text: its bit stays clear, and so does everything else.
             const ONVIF_FindEventResult* t = r->next;
             EXPECT_STREQ("rec2", t->RecordingToken);
             EXPECT_EQ(0u, t->Event.TopicFlag);
             // The row does send Dialect="d", but without topic text the dialect is dropped as
             // well, so a caller never sees a dialect without a topic.
             EXPECT_STREQ("", t->Event.TopicDialect);
             EXPECT_EQ(0u, t->Event.SubscriptionReferenceFlag);
             EXPECT_EQ(0u, t->Event.ProducerReferenceFlag);
             // StartStateEvent is left out of the second result and reads as 0, although the first
             // result had it true.
             EXPECT_EQ(0, t->StartStateEvent);
         }},
        {"metadata_results", "GetMetadataSearchResults",
         "<tse:GetMetadataSearchResultsResponse><tse:ResultList><tt:SearchState>Searching</tt:SearchState>"
         "<tt:Result><tt:RecordingToken>rec1</tt:RecordingToken><tt:TrackToken>meta</tt:TrackToken>"
         "<tt:Time>2024-03-31T01:30:00Z</tt:Time></tt:Result>"
         "<tt:Result><tt:RecordingToken>rec2</tt:RecordingToken></tt:Result>"
         "</tse:ResultList></tse:GetMetadataSearchResultsResponse>",
         1,
         [](const Parsed& p) {
             ASSERT_EQ(2, count(p.metadata.Result));
             EXPECT_STREQ("meta", p.metadata.Result->TrackToken);
             // Chosen for the Berlin run: 01:30 on that morning is still UTC+1 there, so reading
             // the text as local time would give 1711845000, an hour too early.
             EXPECT_EQ(1711848600, p.metadata.Result->Time);
             // nth() counts from 0, so 1 is the second result. That result has only a recording
             // token, which is enough for it to be kept.
             EXPECT_STREQ("rec2", nth(p.metadata.Result, 1)->RecordingToken);
         }},
        {"ptz_results_with_position", "GetPTZPositionSearchResults",
         "<tse:GetPTZPositionSearchResultsResponse><tse:ResultList><tt:SearchState>Completed</tt:SearchState>"
         "<tt:Result><tt:RecordingToken>rec1</tt:RecordingToken><tt:TrackToken>meta</tt:TrackToken>"
         "<tt:Time>2024-01-02T03:04:05Z</tt:Time><tt:Position><tt:PanTilt x=\"0.5\" y=\"-0.25\"/>"
         "<tt:Zoom x=\"1\"/></tt:Position></tt:Result></tse:ResultList></tse:GetPTZPositionSearchResultsResponse>",
         1,
         [](const Parsed& p) {
             ASSERT_EQ(1, count(p.ptz.Result));
             const ONVIF_FindPTZPositionResult* r = p.ptz.Result;
             // Pan/tilt and zoom carry separate flags, so a position may hold just one of them.
             EXPECT_EQ(1u, r->Position.PanTiltFlag);
             // Under a comma locale a locale-bound conversion would stop at the point and read 0,
             // so this value also guards the number reading in the Berlin run.
             EXPECT_FLOAT_EQ(0.5f, r->Position.PanTilt.x);
             EXPECT_FLOAT_EQ(-0.25f, r->Position.PanTilt.y);
             EXPECT_EQ(1u, r->Position.ZoomFlag);
             EXPECT_FLOAT_EQ(1.0f, r->Position.Zoom.x);
         }},
        // No recording asked for is known: an empty list, not a failure.
        {"media_attributes_empty_list", "GetMediaAttributes", "<tse:GetMediaAttributesResponse/>", 1,
         [](const Parsed& p) { EXPECT_EQ(0u, p.media.MediaAttributes_count); }},
        {"media_attributes_every_item", "GetMediaAttributes",
         "<tse:GetMediaAttributesResponse>"
         "<tse:MediaAttributes><tt:RecordingToken>rec1</tt:RecordingToken><tt:From>2024-01-02T03:04:05Z</tt:From>"
         "<tt:Until>2024-01-02T03:04:06Z</tt:Until></tse:MediaAttributes>"
         "<tse:MediaAttributes><tt:RecordingToken>rec2</tt:RecordingToken><tt:TrackAttributes><tt:TrackInformation>"
         "<tt:TrackToken>a</tt:TrackToken></tt:TrackInformation></tt:TrackAttributes>"
         "<tt:From>2024-03-31T01:30:00Z</tt:From><tt:Until>2024-03-31T01:30:01Z</tt:Until></tse:MediaAttributes>"
         "<tse:MediaAttributes><tt:RecordingToken>rec3</tt:RecordingToken><tt:From>1970-01-01T00:00:07Z</tt:From>"
         "<tt:Until>1970-01-01T00:00:08Z</tt:Until></tse:MediaAttributes>"
         "</tse:GetMediaAttributesResponse>",
         1,
         [](const Parsed& p) {
             const tse_GetMediaAttributes_RES& m = p.media;
             // These items lie in an array with a count, not in a linked list, so the count has to
             // be right before the slots are read.
             ASSERT_EQ(3u, m.MediaAttributes_count);
             EXPECT_STREQ("rec1", m.MediaAttributes[0].RecordingToken);
             // An item without track attributes is still kept, with a count of 0.
             EXPECT_EQ(0u, m.MediaAttributes[0].TrackAttributes_count);
             EXPECT_EQ(1704164645, m.MediaAttributes[0].From);
             EXPECT_STREQ("rec2", m.MediaAttributes[1].RecordingToken);
             // The track count belongs to its own item: 0 for rec1 and 1 for rec2.
             ASSERT_EQ(1u, m.MediaAttributes[1].TrackAttributes_count);
             EXPECT_STREQ("a", m.MediaAttributes[1].TrackAttributes[0].TrackInformation.TrackToken);
             // One second after this item's From. The times differ between items and between From
             // and Until, so a value stored in the wrong field or slot would be noticed.
             EXPECT_EQ(1711848601, m.MediaAttributes[1].Until);
             EXPECT_STREQ("rec3", m.MediaAttributes[2].RecordingToken);
             EXPECT_EQ(8, m.MediaAttributes[2].Until);
         }},
        // Eleven items for ten token slots: the tenth is the last kept.
        {"media_attributes_beyond_the_token_slots", "GetMediaAttributes",
         "<tse:GetMediaAttributesResponse>" + mediaItems(11) + "</tse:GetMediaAttributesResponse>",
         1,
         [](const Parsed& p) {
             ASSERT_EQ(10u, p.media.MediaAttributes_count);
             EXPECT_STREQ("r0", p.media.MediaAttributes[0].RecordingToken);
             // Slot 9 holds r9 and r10 is dropped, yet rc is still 1: running out of slots is not
             // a failure here.
             EXPECT_STREQ("r9", p.media.MediaAttributes[9].RecordingToken);
         }},
        {"media_attributes_video_audio_metadata_five_keep_four", "GetMediaAttributes",
         "<tse:GetMediaAttributesResponse><tse:MediaAttributes><tt:RecordingToken>rec1</tt:RecordingToken>"
         "<tt:TrackAttributes><tt:TrackInformation><tt:TrackToken>v</tt:TrackToken><tt:TrackType>Video</tt:TrackType>"
         "</tt:TrackInformation><tt:VideoAttributes><tt:Bitrate>4096</tt:Bitrate><tt:Width>1920</tt:Width>"
         "<tt:Height>1080</tt:Height><tt:Encoding>h264</tt:Encoding><tt:Framerate>12.5</tt:Framerate>"
         "</tt:VideoAttributes></tt:TrackAttributes>"
         "<tt:TrackAttributes><tt:AudioAttributes><tt:Bitrate>64</tt:Bitrate><tt:Encoding>AAC</tt:Encoding>"
         "<tt:Samplerate>16</tt:Samplerate></tt:AudioAttributes></tt:TrackAttributes>"
         "<tt:TrackAttributes><tt:MetadataAttributes><tt:CanContainPTZ>true</tt:CanContainPTZ>"
         "<tt:CanContainAnalytics>false</tt:CanContainAnalytics><tt:CanContainNotifications>TRUE</tt:CanContainNotifications>"
         "</tt:MetadataAttributes></tt:TrackAttributes>"
         "<tt:TrackAttributes><tt:VideoAttributes><tt:Encoding>VP9</tt:Encoding></tt:VideoAttributes></tt:TrackAttributes>"
         "<tt:TrackAttributes><tt:TrackInformation><tt:TrackToken>fifth</tt:TrackToken></tt:TrackInformation></tt:TrackAttributes>"
         "<tt:From>2024-01-02T03:04:05Z</tt:From><tt:Until>2024-03-31T01:30:00Z</tt:Until>"
         "</tse:MediaAttributes></tse:GetMediaAttributesResponse>",
         1,
         [](const Parsed& p) {
             ASSERT_EQ(1u, p.media.MediaAttributes_count);
             const ONVIF_MediaAttributes& m = p.media.MediaAttributes[0];
             EXPECT_STREQ("rec1", m.RecordingToken);
             // Five are sent and four are kept; the one with the token "fifth" is dropped without
             // failing the answer.
             ASSERT_EQ(4u, m.TrackAttributes_count);
             const ONVIF_TrackAttributes& v = m.TrackAttributes[0];
             EXPECT_STREQ("v", v.TrackInformation.TrackToken);
             // The flags tell which kind of attributes a track has. This one has only the video
             // part, so the audio flag must stay 0.
             EXPECT_EQ(1u, v.VideoAttributesFlag);
             EXPECT_EQ(0u, v.AudioAttributesFlag);
             EXPECT_EQ(4096, v.VideoAttributes.Bitrate);
             EXPECT_EQ(1920, v.VideoAttributes.Width);
             EXPECT_EQ(1080, v.VideoAttributes.Height);
             // The answer spells it "h264", so the encoding name is matched without regard to
             // case.
             EXPECT_EQ(ONVIF_VideoEncoding_H264, v.VideoAttributes.Encoding);
             EXPECT_FLOAT_EQ(12.5f, v.VideoAttributes.Framerate);
             const ONVIF_TrackAttributes& a = m.TrackAttributes[1];
             // This track has no TrackInformation at all, and its audio attributes are still read.
             EXPECT_EQ(1u, a.AudioAttributesFlag);
             EXPECT_EQ(ONVIF_AudioEncoding_AAC, a.AudioAttributes.Encoding);
             EXPECT_EQ(16, a.AudioAttributes.Samplerate);
             const ONVIF_TrackAttributes& md = m.TrackAttributes[2];
             EXPECT_EQ(1u, md.MetadataAttributesFlag);
             EXPECT_EQ(1, md.MetadataAttributes.CanContainPTZ);
             EXPECT_EQ(0, md.MetadataAttributes.CanContainAnalytics);
             // Sent as "TRUE" in capitals, which must count as true just like the "true" of
             // CanContainPTZ.
             EXPECT_EQ(1, md.MetadataAttributes.CanContainNotifications);
             // "VP9" is not among the known encodings and reads as -1; the track itself is kept.
             EXPECT_EQ(-1, m.TrackAttributes[3].VideoAttributes.Encoding);
             // From and Until follow the dropped fifth track in the document, so giving up at the
             // full array must not lose them.
             EXPECT_EQ(1704164645, m.From);
             EXPECT_EQ(1711848600, m.Until);
         }},
        // No summary is a failure: the replay dialog must not show 1970 to 1970 as the device's.
        {"summary_missing_fails", "GetRecordingSummary", "<tse:GetRecordingSummaryResponse/>", 0,
         [](const Parsed& p) {
             // The row expects a refusal, and the record must then still hold its zeros and not
             // half-read values.
             EXPECT_EQ(0, p.summary.DataFrom);
             EXPECT_EQ(0, p.summary.DataUntil);
             EXPECT_EQ(0, p.summary.NumberRecordings);
         }},
        {"search_token_missing", "FindRecordings", "<tse:FindRecordingsResponse/>", 0, nullptr},
        {"search_token_empty", "FindRecordings",
         "<tse:FindRecordingsResponse><tse:SearchToken></tse:SearchToken></tse:FindRecordingsResponse>", 0, nullptr},
        {"search_token_too_long_not_cut", "FindRecordings",
         "<tse:FindRecordingsResponse><tse:SearchToken>" + long_token + "</tse:SearchToken></tse:FindRecordingsResponse>",
         0, [](const Parsed& p) { EXPECT_STREQ("", p.find.SearchToken); }},
        {"search_token_escaped", "FindRecordings",
         "<tse:FindRecordingsResponse><tse:SearchToken>s&amp;1</tse:SearchToken></tse:FindRecordingsResponse>", 1,
         [](const Parsed& p) { EXPECT_STREQ("s&1", p.find.SearchToken); }},
        {"search_state_searching", "GetSearchState",
         "<tse:GetSearchStateResponse><tse:State>Searching</tse:State></tse:GetSearchStateResponse>", 1,
         [](const Parsed& p) { EXPECT_EQ(ONVIF_SearchState_Searching, p.state.State); }},
        {"search_state_other_text_unknown", "GetSearchState",
         "<tse:GetSearchStateResponse><tse:State>Paused</tse:State></tse:GetSearchStateResponse>", 1,
         [](const Parsed& p) { EXPECT_EQ(ONVIF_SearchState_Unknown, p.state.State); }},
        {"search_state_missing_unknown", "GetSearchState", "<tse:GetSearchStateResponse/>", 1,
         [](const Parsed& p) { EXPECT_EQ(ONVIF_SearchState_Unknown, p.state.State); }},
        {"end_search_endpoint", "EndSearch",
         "<tse:EndSearchResponse><tse:Endpoint>2024-03-31T01:30:00Z</tse:Endpoint></tse:EndSearchResponse>", 1,
         [](const Parsed& p) { EXPECT_EQ(1711848600, p.end.Endpoint); }},
        {"end_search_empty", "EndSearch", "<tse:EndSearchResponse/>", 1,
         [](const Parsed& p) { EXPECT_EQ(0, p.end.Endpoint); }},
        {"uri_of_7_characters_stays_empty", "GetReplayUri", uri_answer("rtsp://"), 0,
         [](const Parsed& p) { EXPECT_STREQ("", p.uri.Uri); }},
        {"uri_of_8_characters", "GetReplayUri", uri_answer("rtsp://h"), 1,
         [](const Parsed& p) { EXPECT_STREQ("rtsp://h", p.uri.Uri); }},
        {"uri_amp_decoded_once", "GetReplayUri", uri_answer("rtsp://h/p?a=1&amp;b=2&amp;amp;c"), 1,
         [](const Parsed& p) { EXPECT_STREQ("rtsp://h/p?a=1&b=2&amp;c", p.uri.Uri); }},
        {"uri_of_299_characters_fits", "GetReplayUri", uri_answer(uri299), 1,
         [](const Parsed& p) { EXPECT_EQ(uri299, p.uri.Uri); }},
        {"uri_of_300_characters_not_cut", "GetReplayUri", uri_answer(uri299 + "x"), 0,
         [](const Parsed& p) { EXPECT_STREQ("", p.uri.Uri); }},
        {"uri_missing", "GetReplayUri", "<trp:GetReplayUriResponse/>", 0, nullptr},
        {"uri_with_a_markup_host_not_taken", "GetReplayUri", uri_answer("rtsp://&lt;h1&gt;x&lt;/h1&gt;/p"), 0,
         [](const Parsed& p) { EXPECT_STREQ("", p.uri.Uri); }},
        {"uri_with_a_line_break_not_taken", "GetReplayUri", uri_answer("rtsp://h/p\r\nX-Injected: 1"), 0,
         [](const Parsed& p) { EXPECT_STREQ("", p.uri.Uri); }},
        {"replay_single_number_range", "trp.GetServiceCapabilities",
         "<trp:GetServiceCapabilitiesResponse><trp:Capabilities SessionTimeoutRange=\"30\" ReversePlayback=\"true\" "
         "RTSPWebSocketUri=\"ws://10.0.0.1/rtsp-over-websocket\"/></trp:GetServiceCapabilitiesResponse>",
         1,
         [](const Parsed& p) {
             const ONVIF_ReplayCapabilities& c = p.replay_caps.Capabilities;
             EXPECT_FLOAT_EQ(30.0f, c.SessionTimeoutRange.first);
             // A range with a single number fills only the first bound; the second stays 0, so 0
             // here can mean that no upper bound was sent.
             EXPECT_FLOAT_EQ(0.0f, c.SessionTimeoutRange.second);
             EXPECT_EQ(1u, c.ReversePlayback);
             // Attributes that are left out read as 0, the same as an explicit "false".
             EXPECT_EQ(0u, c.RTP_RTSP_TCP);
             EXPECT_STREQ("ws://10.0.0.1/rtsp-over-websocket", c.RTSPWebSocketUri);
         }},
        // A first number longer than the token buffer is skipped to its end, not re-read.
        {"replay_range_first_token_of_40_digits", "trp.GetServiceCapabilities",
         "<trp:GetServiceCapabilitiesResponse><trp:Capabilities SessionTimeoutRange=\"" + std::string(40, '7') +
             " 60\"/></trp:GetServiceCapabilitiesResponse>",
         1, [](const Parsed& p) { EXPECT_FLOAT_EQ(60.0f, p.replay_caps.Capabilities.SessionTimeoutRange.second); }},
        {"replay_capabilities_missing", "trp.GetServiceCapabilities", "<trp:GetServiceCapabilitiesResponse/>", 0,
         [](const Parsed& p) { EXPECT_EQ(0u, p.replay_caps.Capabilities.Supported); }},
        {"search_capabilities", "tse.GetServiceCapabilities",
         "<tse:GetServiceCapabilitiesResponse><tse:Capabilities MetadataSearch=\"true\" GeneralStartEvents=\"false\"/>"
         "</tse:GetServiceCapabilitiesResponse>",
         1,
         [](const Parsed& p) {
             // No attribute of this name is sent. Finding the Capabilities element is what sets
             // it, which is why an answer without that element leaves it 0.
             EXPECT_EQ(1u, p.search_caps.Capabilities.Supported);
             EXPECT_EQ(1u, p.search_caps.Capabilities.MetadataSearch);
             EXPECT_EQ(0u, p.search_caps.Capabilities.GeneralStartEvents);
         }},
        {"search_capabilities_missing", "tse.GetServiceCapabilities", "<tse:GetServiceCapabilitiesResponse/>", 0,
         nullptr},
        {"replay_configuration", "GetReplayConfiguration",
         "<trp:GetReplayConfigurationResponse><trp:Configuration><tt:SessionTimeout>PT2M</tt:SessionTimeout>"
         "</trp:Configuration></trp:GetReplayConfigurationResponse>",
         1, [](const Parsed& p) { EXPECT_EQ(120, p.replay_config.SessionTimeout); }},
        {"replay_configuration_missing", "GetReplayConfiguration", "<trp:GetReplayConfigurationResponse/>", 0,
         nullptr},
    };
    return c;
}

// Kept apart from the tests so that the same rows and the same expected values can run under a
// different time zone and locale.
void run_cases()
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Parsed p(tse_env(c.body), c.op);
        // EXPECT and not ASSERT, so that the row's own check still runs and shows what the record
        // holds.
        EXPECT_EQ(c.rc, p.rc);
        // Matters most for recording_token_too_long_fails: its first recording, "ok", is good, and
        // it has to be freed and the head cleared when the second one fails.
        if (c.rc == 0) {
            EXPECT_EQ(0, p.items());
        }
        // Rows without a check hold an empty std::function, and calling one throws
        // std::bad_function_call.
        if (c.check)
            c.check(p);
    }
}

TEST(TseAnswers, EachCase)
{
    run_cases();
}

// Times are UTC and numbers ignore the locale: the same records in Berlin under a comma locale.
TEST(TseAnswers, SameRecordsUnderBerlinTimeAndCommaLocale)
{
    const char* old_tz = getenv("TZ");
    // The value is copied because setenv() may invalidate the text that getenv() returned. After
    // this, old_tz only serves to tell whether TZ was set at all.
    std::string saved_tz = old_tz ? old_tz : "";
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ now; changing the variable alone need not affect
    // functions such as localtime_r().
    tzset();
    ASSERT_TRUE(enter_comma_locale());
    run_cases();
    // "C" is the locale each C program starts in, so later tests get the point as decimal
    // separator again.
    setlocale(LC_ALL, "C");
    // An unset TZ has to be removed again and not set to "": unset means the system's own zone,
    // while an empty value is commonly taken as UTC.
    if (old_tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    // Needed once more so that the restored zone takes effect for the tests that follow.
    tzset();
}

// Every cut of every real and made-up answer is read or refused without touching memory it
// should not (the sanitizer build checks); a refused list comes back empty.
TEST(TseTruncated, EveryCutOfEveryAnswer)
{
    // Pairs of answer text and operation name, so that fixtures and table rows go through the same
    // loop.
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& r : kRealAnswers)
        all.emplace_back(read_fixture(r[0]), r[1]);
    for (const Case& c : cases())
        all.emplace_back(tse_env(c.body), c.op);
    for (const auto& a : all) {
        // An empty text would make the inner loop run zero times and pass without testing
        // anything.
        ASSERT_FALSE(a.first.empty());
        SCOPED_TRACE(a.second);
        // Starts at the empty text and stops one byte short of the whole answer, which the other
        // tests cover. The work grows with the square of an answer's length, so long rows in the
        // table slow this test down.
        for (size_t cut = 0; cut < a.first.size(); cut++) {
            // substr() makes a separate string that ends at the cut, so a read past the end cannot
            // land in the rest of the answer. Each object is destroyed within its round, which
            // exercises the freeing for each cut too.
            Parsed p(a.first.substr(0, cut), a.second.c_str());
            // A cut may also give -1, when no response element is found, or 1, when enough was
            // left to read. Neither is judged here; only a refusal promises an empty list.
            if (p.rc == 0) {
                EXPECT_EQ(0, p.items()) << cut;
            }
        }
    }
}

// The dispatcher clears only the state word and the list head of a result record, and a
// caller's stale values there never survive into the answer.
TEST(TseDispatch, ResultRecordClearedAndFilled)
{
    std::string text = read_fixture("ex_onvif/get_recording_search_results.xml");
    Answer a(text, "GetRecordingSearchResults");
    ASSERT_NE(nullptr, a.resp);
    // The dispatcher is given the Body element and finds the response in it, so the parent is
    // passed and not the response node itself.
    XML_NODE* body = a.resp->parent;
    tse_GetRecordingSearchResults_RES res;
    // Fills the record with non-zero bytes, so the list head starts as a wild pointer. If it were
    // not cleared first, adding to the list or counting it would follow that pointer.
    memset(&res, 0x5a, sizeof(res));
    ASSERT_EQ(1, onvif_rly_handler(body, ONVIF_OP_tse_GetRecordingSearchResults, nullptr, &res));
    EXPECT_EQ(ONVIF_SearchState_Completed, res.SearchState);
    ASSERT_EQ(1, count(res.RecordingInformation));
    EXPECT_STREQ("OnvifRecordingToken_1", res.RecordingInformation->RecordingToken);
    // No Parsed owns this record, so the list is freed by hand. The call takes the head's address
    // and sets it to null, which the next line checks.
    onvif_free_RecordingInformations(&res.RecordingInformation);
    EXPECT_EQ(nullptr, res.RecordingInformation);

    tse_EndSearch_RES end;
    // The answer below has no Endpoint, so nothing would overwrite these bytes; only clearing the
    // record beforehand can give the 0 expected at the end.
    memset(&end, 0x5a, sizeof(end));
    std::string e = tse_env("<tse:EndSearchResponse/>");
    Answer b(e, "EndSearch");
    ASSERT_NE(nullptr, b.resp);
    ASSERT_EQ(1, onvif_rly_handler(b.resp->parent, ONVIF_OP_tse_EndSearch, nullptr, &end));
    EXPECT_EQ(0, end.Endpoint);
}

TEST(TseDispatch, EveryAnswerHasItsReaderAndEveryRequestItsWriter)
{
    // Walks the operation numbers as one unbroken range, replay operations first and search
    // operations after. It relies on their order in the operation table: one numbered outside
    // these two ends is not checked here.
    for (int op = ONVIF_OP_trp_GetServiceCapabilities; op <= ONVIF_OP_tse_EndSearch; op++) {
        SCOPED_TRACE(op);
        EXPECT_EQ(1, onvif_pkt_has_writer(op));
        // For this operation only the request writer is checked; the test says nothing about a
        // reader for its answer.
        if (op != ONVIF_OP_tse_GetRecordingInformation) {
            EXPECT_EQ(1, onvif_rly_has_parser(op));
        }
    }
}

} // namespace
