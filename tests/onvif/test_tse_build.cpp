// The search and replay request bodies: exact text of each writer with its optional parts,
// escaped values, scope counts held to their arrays, times in UTC whatever the zone and
// locale, and a request too large for its buffer refused whole.
#include "onvif_build_tse.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "golden_body.h"
#include "locale_fixture.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_req_types.h"
#include "onvif_test_util.h"

namespace {

// Midnight of that day is 1704153600, and 3 h 4 min 5 s add 11045. In Berlin it is an hour later
// by the clock, so a slip into local time shows.
const XSDDateTime kJan2 = 1704164645;    // 2024-01-02T03:04:05Z
// Midnight UTC is 1711843200, and 5400 seconds make it 01:30. Berlin jumped from 02:00 to 03:00
// half an hour earlier, so its clocks show 03:30.
const XSDDateTime kMar31 = 1711848600;   // 2024-03-31T01:30:00Z, the night Berlin moves to summer time

// One request record for each kind of writer, with defaults that are valid as they stand. A row
// changes only what it is about: results_token_only sets just MinResults and still expects the
// token given here.
struct Records
{
    // The empty braces zero each record, so flags start clear, counts at 0 and texts empty. The
    // constructor adds only what differs from that.
    tse_FindRecordings_REQ find{};
    tse_GetRecordingSearchResults_REQ results{};
    tse_FindEvents_REQ events{};
    tse_FindMetadata_REQ metadata{};
    tse_FindPTZPosition_REQ ptz{};
    tse_GetMediaAttributes_REQ media{};
    trp_GetReplayUri_REQ uri{};

    Records()
    {
        // The 10 seconds here are what kFindTail expects as PT10S, so the two have to change
        // together.
        find.KeepAliveTime = 10;
        strcpy(results.SearchToken, "RecordingSearchToken_1");
        events.StartPoint = kJan2;
        events.KeepAliveTime = 10;
        metadata.StartPoint = kJan2;
        metadata.KeepAliveTime = 10;
        strcpy(metadata.MetadataStreamFilter, "boolean(//tt:Object)");
        ptz.StartPoint = kJan2;
        ptz.KeepAliveTime = 10;
        uri.Stream = ONVIF_StreamType_RTP_Unicast;
        uri.Protocol = ONVIF_TransportProtocol_RTSP;
        strcpy(uri.RecordingToken, "OnvifRecordingToken_1");
    }
};

using Row = RecordRow<Records>;

// These adapters give each writer the same shape, so one table can drive them all: records in,
// buffer and its size, and the writer's own return value passed back.
int find(Records& q, char* b, int n) { return build_tse_FindRecordings_xml(b, n, nullptr, &q.find); }
int results(Records& q, char* b, int n) { return build_tse_GetRecordingSearchResults_xml(b, n, nullptr, &q.results); }
int event_results(Records& q, char* b, int n)
{
    tse_GetEventSearchResults_REQ r;
    // The copy relies on the event record starting with the fields of
    // tse_GetRecordingSearchResults_REQ. As r starts uninitialized, this copy has to cover
    // everything the writer reads.
    memcpy((tse_GetRecordingSearchResults_REQ*)&r, &q.results, sizeof(q.results));
    return build_tse_GetEventSearchResults_xml(b, n, nullptr, &r);
}
// Same copy as in event_results(), so the layout rule there holds here too.
int metadata_results(Records& q, char* b, int n)
{
    tse_GetMetadataSearchResults_REQ r;
    memcpy((tse_GetRecordingSearchResults_REQ*)&r, &q.results, sizeof(q.results));
    return build_tse_GetMetadataSearchResults_xml(b, n, nullptr, &r);
}
// Again the poll parameters come from q.results, under the same layout rule as in event_results().
int ptz_results(Records& q, char* b, int n)
{
    tse_GetPTZPositionSearchResults_REQ r;
    memcpy((tse_GetRecordingSearchResults_REQ*)&r, &q.results, sizeof(q.results));
    return build_tse_GetPTZPositionSearchResults_xml(b, n, nullptr, &r);
}
// StartPoint, SearchFilter and IncludeStartState are written even when a row leaves them alone, as
// find_events_start_only shows. EndPoint and MaxMatches appear only with their flags.
int events(Records& q, char* b, int n) { return build_tse_FindEvents_xml(b, n, nullptr, &q.events); }
int metadata(Records& q, char* b, int n) { return build_tse_FindMetadata_xml(b, n, nullptr, &q.metadata); }
int ptz(Records& q, char* b, int n) { return build_tse_FindPTZPosition_xml(b, n, nullptr, &q.ptz); }
// The tokens sit in fixed slots without a count, and an empty slot is skipped: slots 0 and 2 give
// two elements. Time has no flag, so 0 is written as 1970-01-01T00:00:00Z.
int media(Records& q, char* b, int n) { return build_tse_GetMediaAttributes_xml(b, n, nullptr, &q.media); }
int uri(Records& q, char* b, int n) { return build_trp_GetReplayUri_xml(b, n, nullptr, &q.uri); }

// Expected text for the first n entries made by fill_recordings(): recordings(2) gives the
// elements for r0 and r1, and 0 gives an empty string.
std::string recordings(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "<tt:IncludedRecordings>r" + std::to_string(i) + "</tt:IncludedRecordings>";
    return s;
}

// Fills the whole array but takes the count as given, even out of range. That lets rows pass 11,
// where the writer must stop after r9, and -1, where it must write nothing.
void fill_recordings(ONVIF_SearchScope& s, int count)
{
    // The loop is bound by the array and not by count, so a count of 11 does not make the test
    // itself write past the end.
    for (int i = 0; i < TRC_MAX_SCOPE_ITEMS; i++)
        snprintf(s.IncludedRecordings[i], sizeof(s.IncludedRecordings[i]), "r%d", i);
    s.IncludedRecordings_count = count;
}

// The keep-alive closes each Find body, after any MaxMatches.
const std::string kFindTail = "<tse:KeepAliveTime>PT10S</tse:KeepAliveTime>";

// Each row holds a name, an edit of the default records or null for none, the adapter to call, and
// the exact text wanted. Where the writer must refuse, the wanted text is the return code, such as
// "rc=-12".
const std::vector<Row>& rows()
{
    // Built once, on the first call. That happens while a test runs, so kFindTail is already
    // constructed by then.
    static const std::vector<Row> r = {
        {"find_recordings_empty_scope_bit0_clear", nullptr, find,
         "<tse:FindRecordings><tse:Scope></tse:Scope>" + kFindTail + "</tse:FindRecordings>"},
        {"find_recordings_max_matches_16", [](Records& q) { q.find.MaxMatchesFlag = 1; q.find.MaxMatches = 16; },
         find,
         "<tse:FindRecordings><tse:Scope></tse:Scope><tse:MaxMatches>16</tse:MaxMatches>" + kFindTail +
             "</tse:FindRecordings>"},
        {"find_recordings_scope_sources_recordings_filter",
         [](Records& q) {
             // The first source has no TypeFlag and must come out without a Type attribute, while
             // the second has both. Their tokens carry &, < and > to show escaping inside a scope.
             ONVIF_SearchScope& s = q.find.Scope;
             s.IncludedSources_count = 2;
             strcpy(s.IncludedSources[0].Token, "src&1");
             s.IncludedSources[1].TypeFlag = 1;
             strcpy(s.IncludedSources[1].Type, "http://www.onvif.org/ver10/schema/Receiver");
             strcpy(s.IncludedSources[1].Token, "rcv<2>");
             fill_recordings(s, 1);
             s.RecordingInformationFilterFlag = 1;
             // Quotes are escaped in element text as well as in attributes, so "Video" comes out
             // between two &quot;.
             strcpy(s.RecordingInformationFilter, "boolean(//Track[TrackType = \"Video\"])");
         },
         find,
         "<tse:FindRecordings><tse:Scope>"
         "<tt:IncludedSources><tt:Token>src&amp;1</tt:Token></tt:IncludedSources>"
         "<tt:IncludedSources Type=\"http://www.onvif.org/ver10/schema/Receiver\"><tt:Token>rcv&lt;2&gt;</tt:Token>"
         "</tt:IncludedSources>"
         "<tt:IncludedRecordings>r0</tt:IncludedRecordings>"
         "<tt:RecordingInformationFilter>boolean(//Track[TrackType = &quot;Video&quot;])</tt:RecordingInformationFilter>"
         "</tse:Scope>" + kFindTail + "</tse:FindRecordings>"},
        {"scope_count_11_writes_10", [](Records& q) { fill_recordings(q.find.Scope, 11); }, find,
         "<tse:FindRecordings><tse:Scope>" + recordings(10) + "</tse:Scope>" + kFindTail + "</tse:FindRecordings>"},
        {"scope_count_minus_1_writes_none", [](Records& q) { fill_recordings(q.find.Scope, -1); q.find.Scope.IncludedSources_count = -3; },
         find, "<tse:FindRecordings><tse:Scope></tse:Scope>" + kFindTail + "</tse:FindRecordings>"},
        {"negative_keep_alive_refused", [](Records& q) { q.find.KeepAliveTime = -1; }, find, "rc=-12"},
        {"results_only_bit2", [](Records& q) { q.results.WaitTimeFlag = 1; q.results.WaitTime = 5; q.results.MinResults = 3; q.results.MaxResults = 9; },
         results,
         "<tse:GetRecordingSearchResults><tse:SearchToken>RecordingSearchToken_1</tse:SearchToken>"
         "<tse:WaitTime>PT5S</tse:WaitTime></tse:GetRecordingSearchResults>"},
        {"results_token_only", [](Records& q) { q.results.MinResults = 3; }, results,
         "<tse:GetRecordingSearchResults><tse:SearchToken>RecordingSearchToken_1</tse:SearchToken>"
         "</tse:GetRecordingSearchResults>"},
        {"results_escaped_token", [](Records& q) { strcpy(q.results.SearchToken, "a&b<c>\"d'"); }, results,
         "<tse:GetRecordingSearchResults><tse:SearchToken>a&amp;b&lt;c&gt;&quot;d&apos;</tse:SearchToken>"
         "</tse:GetRecordingSearchResults>"},
        {"event_results_all_bits",
         [](Records& q) {
             q.results.MinResultsFlag = q.results.MaxResultsFlag = q.results.WaitTimeFlag = 1;
             q.results.MinResults = 1;
             q.results.MaxResults = 50;
             // A wait of 0 is written as PT0S because its flag is set: the flag decides whether
             // the element appears, not the value. In results_only_bit2 the opposite holds for
             // MinResults 3, which has no flag and is left out.
             q.results.WaitTime = 0;
         },
         event_results,
         "<tse:GetEventSearchResults><tse:SearchToken>RecordingSearchToken_1</tse:SearchToken>"
         "<tse:MinResults>1</tse:MinResults><tse:MaxResults>50</tse:MaxResults><tse:WaitTime>PT0S</tse:WaitTime>"
         "</tse:GetEventSearchResults>"},
        {"metadata_results", nullptr, metadata_results,
         "<tse:GetMetadataSearchResults><tse:SearchToken>RecordingSearchToken_1</tse:SearchToken>"
         "</tse:GetMetadataSearchResults>"},
        {"ptz_results", nullptr, ptz_results,
         "<tse:GetPTZPositionSearchResults><tse:SearchToken>RecordingSearchToken_1</tse:SearchToken>"
         "</tse:GetPTZPositionSearchResults>"},
        {"find_events_start_only", nullptr, events,
         "<tse:FindEvents><tse:StartPoint>2024-01-02T03:04:05Z</tse:StartPoint><tse:Scope></tse:Scope>"
         "<tse:SearchFilter></tse:SearchFilter><tse:IncludeStartState>false</tse:IncludeStartState>" + kFindTail +
             "</tse:FindEvents>"},
        {"find_events_end_filter_start_state_max",
         [](Records& q) {
             q.events.EndPointFlag = q.events.MaxMatchesFlag = 1;
             // The only end points in the table use the Berlin changeover night, so the time zone
             // test below covers it through this row and the PTZ one.
             q.events.EndPoint = kMar31;
             q.events.MaxMatches = 100;
             // This has no flag of its own: it reads true here and false in
             // find_events_start_only, but is never absent.
             q.events.IncludeStartState = 1;
             fill_recordings(q.events.Scope, 1);
             // Only the counted expressions are written, so the empty MessageContent list leaves
             // no element behind.
             q.events.SearchFilter.TopicExpression_count = 1;
             strcpy(q.events.SearchFilter.TopicExpression[0].Dialect,
                    "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
             strcpy(q.events.SearchFilter.TopicExpression[0].expression, "tns1:VideoSource/MotionAlarm");
         },
         events,
         "<tse:FindEvents><tse:StartPoint>2024-01-02T03:04:05Z</tse:StartPoint>"
         "<tse:EndPoint>2024-03-31T01:30:00Z</tse:EndPoint><tse:Scope>" + recordings(1) + "</tse:Scope>"
         "<tse:SearchFilter><wsnt:TopicExpression dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
         "tns1:VideoSource/MotionAlarm</wsnt:TopicExpression></tse:SearchFilter>"
         "<tse:IncludeStartState>true</tse:IncludeStartState><tse:MaxMatches>100</tse:MaxMatches>" + kFindTail +
             "</tse:FindEvents>"},
        {"find_events_filter_count_beyond_array_refused",
         [](Records& q) { q.events.SearchFilter.MessageContent_count = ONVIF_EVENT_FILTER_MAX + 1; }, events, "rc=-12"},
        {"find_metadata", [](Records& q) { q.metadata.MaxMatchesFlag = 1; q.metadata.MaxMatches = 7; }, metadata,
         "<tse:FindMetadata><tse:StartPoint>2024-01-02T03:04:05Z</tse:StartPoint><tse:Scope></tse:Scope>"
         "<tse:MetadataFilter><tt:MetadataStreamFilter>boolean(//tt:Object)</tt:MetadataStreamFilter></tse:MetadataFilter>"
         "<tse:MaxMatches>7</tse:MaxMatches>" + kFindTail + "</tse:FindMetadata>"},
        {"find_ptz_position",
         [](Records& q) {
             q.ptz.EndPointFlag = 1;
             q.ptz.EndPoint = kMar31;
             // The minimum has pan and tilt only, the maximum has zoom too, so each part is seen
             // to depend on its own flag.
             q.ptz.SearchFilter.MinPosition.PanTiltFlag = 1;
             q.ptz.SearchFilter.MinPosition.PanTilt.x = -1.0f;
             q.ptz.SearchFilter.MinPosition.PanTilt.y = -0.5f;
             q.ptz.SearchFilter.MaxPosition.PanTiltFlag = 1;
             q.ptz.SearchFilter.MaxPosition.ZoomFlag = 1;
             q.ptz.SearchFilter.MaxPosition.PanTilt.x = 1.0f;
             // The numbers are written with six decimals, 0.25 as 0.250000. The values chosen are
             // exact in binary, so no rounding blurs the expected text.
             q.ptz.SearchFilter.MaxPosition.PanTilt.y = 0.25f;
             q.ptz.SearchFilter.MaxPosition.Zoom.x = 0.5f;
             q.ptz.SearchFilter.EnterOrExit = 1;
         },
         ptz,
         "<tse:FindPTZPosition><tse:StartPoint>2024-01-02T03:04:05Z</tse:StartPoint>"
         "<tse:EndPoint>2024-03-31T01:30:00Z</tse:EndPoint><tse:Scope></tse:Scope><tse:SearchFilter>"
         "<tt:MinPosition><tt:PanTilt x=\"-1.000000\" y=\"-0.500000\"></tt:PanTilt></tt:MinPosition>"
         "<tt:MaxPosition><tt:PanTilt x=\"1.000000\" y=\"0.250000\"></tt:PanTilt><tt:Zoom x=\"0.500000\"></tt:Zoom>"
         "</tt:MaxPosition><tt:EnterOrExit>true</tt:EnterOrExit></tse:SearchFilter>" + kFindTail +
             "</tse:FindPTZPosition>"},
        {"media_attributes_slots_0_and_2_time_0",
         [](Records& q) { strcpy(q.media.RecordingTokens[0], "rec0"); strcpy(q.media.RecordingTokens[2], "rec&2"); },
         media,
         "<tse:GetMediaAttributes><tse:RecordingTokens>rec0</tse:RecordingTokens>"
         "<tse:RecordingTokens>rec&amp;2</tse:RecordingTokens><tse:Time>1970-01-01T00:00:00Z</tse:Time>"
         "</tse:GetMediaAttributes>"},
        {"media_attributes_no_tokens", [](Records& q) { q.media.Time = kJan2; }, media,
         "<tse:GetMediaAttributes><tse:Time>2024-01-02T03:04:05Z</tse:Time></tse:GetMediaAttributes>"},
        {"replay_uri_unicast_rtsp", nullptr, uri,
         "<trp:GetReplayUri><trp:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
         "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trp:StreamSetup>"
         "<trp:RecordingToken>OnvifRecordingToken_1</trp:RecordingToken></trp:GetReplayUri>"},
        {"replay_uri_multicast_tcp_escaped_token",
         [](Records& q) {
             // Together with the unicast row this covers a second name from each enum, so a writer
             // with a fixed text would fail.
             q.uri.Stream = ONVIF_StreamType_RTP_Multicast;
             q.uri.Protocol = ONVIF_TransportProtocol_TCP;
             strcpy(q.uri.RecordingToken, "<rec>&");
         },
         uri,
         "<trp:GetReplayUri><trp:StreamSetup><tt:Stream>RTP-Multicast</tt:Stream><tt:Transport>"
         "<tt:Protocol>TCP</tt:Protocol></tt:Transport></trp:StreamSetup>"
         "<trp:RecordingToken>&lt;rec&gt;&amp;</trp:RecordingToken></trp:GetReplayUri>"},
        {"control_character_in_a_token_refused", [](Records& q) { strcpy(q.uri.RecordingToken, "a\x02"); }, uri,
         "rc=-12"},
    };
    return r;
}

TEST(TseBodies, ExactTextForEachWriter)
{
    for (const Row& row : rows()) {
        // The trace names the row in a failure message. EXPECT lets the loop carry on, so one run
        // reports every row that differs.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.want, row_body(row));
    }
}

// Protocol times are UTC and protocol numbers ignore the locale: the same text comes out in
// Berlin with a comma locale, on the night its clocks jump.
TEST(TseBodies, SameTextUnderBerlinTimeAndCommaLocale)
{
    const char* old_tz = getenv("TZ");
    // The value is copied because setenv() may overwrite or move the text getenv() returned. After
    // that old_tz serves only to tell whether TZ was set at all.
    std::string saved_tz = old_tz ? old_tz : "";
    setenv("TZ", "Europe/Berlin", 1);
    // The C library picks up the new zone through this call, so it has to follow setenv().
    tzset();
    // Under this locale a plain printf of 0.25 gives 0,250000, which the find_ptz_position row
    // would catch.
    ASSERT_TRUE(enter_comma_locale());
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.want, row_body(row));
    }
    // "C" is the locale a program starts in, so later tests get their decimal point back.
    setlocale(LC_ALL, "C");
    // An unset TZ and an empty one mean different things to the C library, so the variable is
    // removed if it was not there before.
    if (old_tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(TseBodies, WrittenBodiesAreWellFormed)
{
    std::string all = written_row_bodies(rows());
    // Without this, a table that wrote nothing would leave an empty root element and pass the
    // check below.
    ASSERT_FALSE(all.empty());
    // The bodies are joined under one root, as XML requires, and the root binds the prefixes that
    // the envelope would otherwise supply.
    std::string doc = "<r xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
                      "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\" "
                      "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                      "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" + all + "</r>";
    // An empty string means xmllint had no complaint. Comparing with it puts any complaint into
    // the failure message.
    EXPECT_EQ("", xmllint(doc));
}

TEST(TseBodies, NoCutTextWhenRoomRunsOut)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Each row goes through the short-buffer check, the longest bodies and the refused ones
        // included.
        with_row_writer(row, expect_never_cut);
    }
}

TEST(TseBodies, MissingRecordRefused)
{
    // The buffer is real and has room, so the missing record is the only reason left for these
    // calls to fail.
    char buf[64];
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tse_FindRecordings_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_tse_GetRecordingSearchResults_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_trp_GetReplayUri_xml(buf, sizeof(buf), nullptr, nullptr));
}

// Hands out the same static record each time, zeroed again. A second call therefore wipes the
// error code left by an earlier build, and two callers cannot hold separate devices.
ONVIF_DEVICE* blank_device()
{
    static ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    dev.sync_time = 1;
    return &dev;
}

// The envelope writer carries the template bodies too: the replay configuration's timeout and
// the one-token search requests, escaped.
TEST(TseBodies, TemplateBodiesInTheEnvelope)
{
    struct EnvRow
    {
        int op;
        // An untyped pointer, so the compiler does not check it: the record has to be the type
        // that belongs to op. It is null for operations without parameters.
        void* req;
        const char* want;
    };
    trp_SetReplayConfiguration_REQ replay = {120};
    tse_EndSearch_REQ end{};
    strcpy(end.SearchToken, "s&1");
    tse_GetSearchState_REQ state{};
    strcpy(state.SearchToken, "s2");
    const EnvRow env_rows[] = {
        {ONVIF_OP_trp_SetReplayConfiguration, &replay,
         "<s:Body><trp:SetReplayConfiguration><trp:Configuration><tt:SessionTimeout>PT120S</tt:SessionTimeout>"
         "</trp:Configuration></trp:SetReplayConfiguration></s:Body>"},
        {ONVIF_OP_tse_EndSearch, &end,
         "<s:Body><tse:EndSearch><tse:SearchToken>s&amp;1</tse:SearchToken></tse:EndSearch></s:Body>"},
        {ONVIF_OP_tse_GetSearchState, &state,
         "<s:Body><tse:GetSearchState><tse:SearchToken>s2</tse:SearchToken></tse:GetSearchState></s:Body>"},
        {ONVIF_OP_tse_GetRecordingSummary, nullptr, "<s:Body><tse:GetRecordingSummary /></s:Body>"},
        {ONVIF_OP_trp_GetReplayConfiguration, nullptr, "<s:Body><trp:GetReplayConfiguration /></s:Body>"},
        {ONVIF_OP_trp_GetServiceCapabilities, nullptr, "<s:Body><trp:GetServiceCapabilities /></s:Body>"},
        {ONVIF_OP_tse_GetServiceCapabilities, nullptr, "<s:Body><tse:GetServiceCapabilities /></s:Body>"},
    };
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    for (const EnvRow& r : env_rows) {
        SCOPED_TRACE(r.op);
        // The return value is the length of the envelope or a negative error code. The fresh blank
        // device keeps one row's outcome from reaching the next.
        int rc = onvif_build_soap_req(buf.data(), (int)buf.size(), r.op, blank_device(), r.req);
        // This has to stop the test, since a negative code cast to size_t below would ask for an
        // enormous string.
        ASSERT_GT(rc, 0);
        std::string doc(buf.data(), (size_t)rc);
        EXPECT_NE(std::string::npos, doc.find(r.want)) << doc;
        // The whole envelope is checked here, header and namespace bindings included, which the
        // search for the body alone does not cover.
        EXPECT_EQ("", xmllint(doc));
    }
}

// A search whose values all need escaping grows past the request buffer: it is refused as a
// whole, nothing is left to send, and the caller reads "Request too large".
TEST(TseBodies, TooLargeFindEventsIsRefusedUnsent)
{
    // Static because the record is large, and cleared by hand so that a repeated run starts from
    // zeros again.
    static tse_FindEvents_REQ req;
    memset(&req, 0, sizeof(req));
    req.KeepAliveTime = 10;
    ONVIF_SearchScope& s = req.Scope;
    s.IncludedSources_count = s.IncludedRecordings_count = TRC_MAX_SCOPE_ITEMS;
    s.RecordingInformationFilterFlag = 1;
    // Quotes up to the last byte but one, which stays zero as terminator. Each becomes the six
    // bytes of &quot;, so a full text of n characters takes 6n in the request.
    memset(s.RecordingInformationFilter, '"', sizeof(s.RecordingInformationFilter) - 1);
    for (int i = 0; i < TRC_MAX_SCOPE_ITEMS; i++) {
        // Without the flag the Type text would not be written and would add nothing to the size.
        s.IncludedSources[i].TypeFlag = 1;
        memset(s.IncludedSources[i].Token, '"', sizeof(s.IncludedSources[i].Token) - 1);
        memset(s.IncludedSources[i].Type, '"', sizeof(s.IncludedSources[i].Type) - 1);
        memset(s.IncludedRecordings[i], '"', sizeof(s.IncludedRecordings[i]) - 1);
    }
    ONVIF_EventFilter& f = req.SearchFilter;
    // Both filter arrays are used to the full but not beyond: one more entry would be refused for
    // its count, with a different error than the one wanted here.
    f.TopicExpression_count = f.MessageContent_count = ONVIF_EVENT_FILTER_MAX;
    for (int i = 0; i < ONVIF_EVENT_FILTER_MAX; i++) {
        for (ONVIF_EventExpression* e : {&f.TopicExpression[i], &f.MessageContent[i]}) {
            memset(e->Dialect, '"', sizeof(e->Dialect) - 1);
            memset(e->expression, '"', sizeof(e->expression) - 1);
        }
    }
    std::vector<char> buf(ONVIF_REQ_BUF_LEN, '#');
    // The pointer is kept, since calling blank_device() again would clear the error code that is
    // read after the build.
    ONVIF_DEVICE* dev = blank_device();
    int rc = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tse_FindEvents, dev, &req);
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, rc);
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, dev->err.code);
    EXPECT_STREQ("Request too large", onvif_pkt_err_text(dev->err.code));

    // Half of the filter fits and goes out whole inside the envelope.
    f.TopicExpression_count = f.MessageContent_count = 1;
    // The same device and buffer are used again, so this also shows that an earlier refusal does
    // not block the next request.
    rc = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tse_FindEvents, dev, &req);
    ASSERT_GT(rc, 0);
    std::string doc(buf.data(), (size_t)rc);
    // StartPoint was left at 0, which is written as the start of 1970 and not dropped.
    EXPECT_NE(std::string::npos, doc.find("<s:Body><tse:FindEvents><tse:StartPoint>1970-01-01T00:00:00Z"));
    // Finding the closing tags of both the request and the Body shows that the long text was not
    // cut short.
    EXPECT_NE(std::string::npos, doc.find("</tse:FindEvents></s:Body>"));
    EXPECT_EQ("", xmllint(doc));
}

} // namespace
