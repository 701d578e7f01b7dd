// The search and replay entry functions against the canned device: a whole recording search
// (summary, find, poll, end) and a replay URI with real recorders' answers, each request at
// its service's address with its exact body, answers that do not hold what they are about
// reported as failures, and a too-large request never sent. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "canned_fixture.h"
#include "fixture_file.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_pkt.h"
#include "onvif_tse_types.h"

namespace {

// The envelope is left open after s:Body for env() to close. It binds the prefixes the inline
// answers use, so each of them needs only its own response element.
const char* const kEnvOpen = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                             "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                             "xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
                             "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\"><s:Body>";

std::string env(const std::string& body)
{
    return kEnvOpen + body + "</s:Body></s:Envelope>";
}

// Fixture for calls against the canned camera: a test scripts an answer on cam by operation name,
// makes the call through dev, then checks what reached the camera with expect_sent().
class TseApi : public CannedDeviceTest {
protected:
    void SetUp() override
    {
        // An overriding SetUp replaces the base one, so the base has to be called by hand, and
        // before dev is touched.
        CannedDeviceTest::SetUp();
        // The two services get different paths, so a search request sent to the replay address, or
        // the reverse, fails in expect_sent().
        strcpy(dev->caps.search.XAddr.path, "/onvif/search");
        strcpy(dev->caps.replay.XAddr.path, "/onvif/replay");
    }
    // The one request of op: its path, action and body.
    void expect_sent(const std::string& op, const char* path, const char* service, const std::string& body)
    {
        // Exactly one request is required, which also guards the sent[0] reads below. ASSERT
        // returns from this helper only, so the calling test goes on after a failure here.
        auto sent = requests_of(op);
        ASSERT_EQ(1u, sent.size()) << op;
        EXPECT_EQ(path, sent[0].uri);
        // Only the tail of the action is compared, for example "search/wsdl/FindRecordings", which
        // ties the operation to its service without spelling out the whole namespace.
        EXPECT_NE(std::string::npos, sent[0].action.find(std::string(service) + "/wsdl/" + op)) << sent[0].action;
        // With the Body tags directly around the expected text, a missing, extra or reordered
        // element fails, while the rest of the envelope stays free to vary.
        EXPECT_NE(std::string::npos, sent[0].body.find("<s:Body>" + body + "</s:Body>")) << sent[0].body;
    }
};

TEST_F(TseApi, WholeRecordingSearch)
{
    // All four answers are scripted before the first call. Each is keyed by operation, so the
    // order of these lines does not matter.
    cam.set_answer("GetRecordingSummary", 200, read_fixture("ex_onvif/get_recording_summary.xml"));
    cam.set_answer("FindRecordings", 200, read_fixture("ex_onvif/find_recordings.xml"));
    cam.set_answer("GetRecordingSearchResults", 200, read_fixture("ex_onvif/get_recording_search_results.xml"));
    cam.set_answer("EndSearch", 200,
                   env("<tse:EndSearchResponse><tse:Endpoint>2025-03-15T16:28:00Z</tse:Endpoint></tse:EndSearchResponse>"));

    tse_GetRecordingSummary_RES summary{};
    // The operation takes no parameters, so the request record is null and the body is a single
    // empty element.
    ASSERT_EQ(1, onvif_tse_GetRecordingSummary(dev.get(), nullptr, &summary)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(8, summary.NumberRecordings);
    expect_sent("GetRecordingSummary", "/onvif/search", "search", "<tse:GetRecordingSummary />");

    tse_FindRecordings_REQ find{};
    // MaxMatches is written only because its flag is set. The empty Scope element and the
    // keep-alive, 10 becoming PT10S, are written without any flag.
    find.MaxMatchesFlag = 1;
    find.MaxMatches = 16;
    find.KeepAliveTime = 10;
    tse_FindRecordings_RES token{};
    ASSERT_EQ(1, onvif_tse_FindRecordings(dev.get(), &find, &token)) << onvif_GetErrString(dev.get());
    EXPECT_STREQ("RecordingSearchToken_1", token.SearchToken);
    expect_sent("FindRecordings", "/onvif/search", "search",
                "<tse:FindRecordings><tse:Scope></tse:Scope><tse:MaxMatches>16</tse:MaxMatches>"
                "<tse:KeepAliveTime>PT10S</tse:KeepAliveTime></tse:FindRecordings>");

    tse_GetRecordingSearchResults_REQ poll{};
    // The token from the FindRecordings answer drives the poll, as in a real search, so the body
    // check below also covers its way from answer to next request.
    strcpy(poll.SearchToken, token.SearchToken);
    tse_GetRecordingSearchResults_RES results;
    // The result is filled with junk instead of zeros, so the call has to set the state and the
    // list pointer itself. A pointer left untouched would send count() to a wild address.
    memset(&results, 0x5a, sizeof(results));
    ASSERT_EQ(1, onvif_tse_GetRecordingSearchResults(dev.get(), &poll, &results)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(ONVIF_SearchState_Completed, results.SearchState);
    ASSERT_EQ(1, count(results.RecordingInformation));
    EXPECT_STREQ("OnvifRecordingToken_1", results.RecordingInformation->RecordingToken);
    // The list belongs to the caller after a successful call, so it is freed here, after its last
    // read.
    onvif_free_RecordingInformations(&results.RecordingInformation);
    expect_sent("GetRecordingSearchResults", "/onvif/search", "search",
                "<tse:GetRecordingSearchResults><tse:SearchToken>RecordingSearchToken_1</tse:SearchToken>"
                "</tse:GetRecordingSearchResults>");

    tse_EndSearch_REQ end{};
    // The search is ended with the same token, since the token is what names the search on the
    // device.
    strcpy(end.SearchToken, token.SearchToken);
    tse_EndSearch_RES endpoint{};
    ASSERT_EQ(1, onvif_tse_EndSearch(dev.get(), &end, &endpoint)) << onvif_GetErrString(dev.get());
    // The answer's Endpoint, 2025-03-15T16:28:00Z, in seconds since 1970: midnight of that day is
    // 1741996800, and 16 h 28 min add 59280.
    EXPECT_EQ(1742056080, endpoint.Endpoint);
    expect_sent("EndSearch", "/onvif/search", "search",
                "<tse:EndSearch><tse:SearchToken>RecordingSearchToken_1</tse:SearchToken></tse:EndSearch>");
}

TEST_F(TseApi, ReplayUriAndCapabilities)
{
    cam.set_answer("GetReplayUri", 200, read_fixture("ex_onvif/get_replay_uri.xml"));
    // The key carries the service name because the search service has a GetServiceCapabilities
    // operation too.
    cam.set_answer("replay.GetServiceCapabilities", 200, read_fixture("ex_onvif/get_replay_service_capabilities.xml"));

    trp_GetReplayUri_REQ req{};
    // These two enum values come out as the texts RTP-Unicast and RTSP in the body checked below.
    req.Stream = ONVIF_StreamType_RTP_Unicast;
    req.Protocol = ONVIF_TransportProtocol_RTSP;
    strcpy(req.RecordingToken, "OnvifRecordingToken_1");
    trp_GetReplayUri_RES res{};
    ASSERT_EQ(1, onvif_trp_GetReplayUri(dev.get(), &req, &res)) << onvif_GetErrString(dev.get());
    // XML text cannot hold a bare ampersand, so the plain ones expected here show that the URI was
    // unescaped on reading.
    EXPECT_STREQ("rtsp://192.168.1.136/onvif-media/record/play.amp?onvifreplayid=SD_DISK_20200422_132655_67086B52"
                 "&onvifreplayext=1&streamtype=unicast&session_timeout=30",
                 res.Uri);
    expect_sent("GetReplayUri", "/onvif/replay", "replay",
                "<trp:GetReplayUri><trp:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trp:StreamSetup>"
                "<trp:RecordingToken>OnvifRecordingToken_1</trp:RecordingToken></trp:GetReplayUri>");

    trp_GetServiceCapabilities_RES caps{};
    ASSERT_EQ(1, onvif_trp_GetServiceCapabilities(dev.get(), nullptr, &caps)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1u, caps.Capabilities.Supported);
    EXPECT_EQ(1u, caps.Capabilities.RTP_RTSP_TCP);
    // The range is held as floats, and 4294967295 has no exact float: the literal rounds to
    // 4294967296. EXPECT_FLOAT_EQ allows for such rounding in the parsed value.
    EXPECT_FLOAT_EQ(4294967295.0f, caps.Capabilities.SessionTimeoutRange.second);

    cam.set_answer("SetReplayConfiguration", 200, env("<trp:SetReplayConfigurationResponse/>"));
    // The one initializer sets the session timeout, written as the duration PT120S.
    trp_SetReplayConfiguration_REQ cfg = {120};
    // This call is made without a result record, as its answer carries no data.
    EXPECT_EQ(1, onvif_trp_SetReplayConfiguration(dev.get(), &cfg, nullptr)) << onvif_GetErrString(dev.get());
    expect_sent("SetReplayConfiguration", "/onvif/replay", "replay",
                "<trp:SetReplayConfiguration><trp:Configuration><tt:SessionTimeout>PT120S</tt:SessionTimeout>"
                "</trp:Configuration></trp:SetReplayConfiguration>");
}

// An answer that lacks what the call is about fails: an empty result poll or search says the
// device sent nothing, a replay URI too short to be one is "Handle failed". An empty media
// attributes list is a full answer.
TEST_F(TseApi, AnswersWithoutTheirSubjectFail)
{
    // Each of these is well-formed XML sent with status 200, so a failure below can come only from
    // what the answer holds, not from transport or parsing.
    cam.set_answer("GetRecordingSearchResults", 200, env("<tse:GetRecordingSearchResultsResponse/>"));
    cam.set_answer("FindRecordings", 200, env("<tse:FindRecordingsResponse/>"));
    cam.set_answer("GetReplayUri", 200,
                   env("<trp:GetReplayUriResponse><trp:Uri>rtsp://</trp:Uri></trp:GetReplayUriResponse>"));
    cam.set_answer("GetMediaAttributes", 200, env("<tse:GetMediaAttributesResponse/>"));

    tse_GetRecordingSearchResults_REQ poll{};
    strcpy(poll.SearchToken, "s1");
    tse_GetRecordingSearchResults_RES results{};
    EXPECT_EQ(0, onvif_tse_GetRecordingSearchResults(dev.get(), &poll, &results));
    EXPECT_STREQ("The device answered without the data asked for (not supported)", onvif_GetErrString(dev.get()));
    // After the failure there is no list, so the caller has nothing to free.
    EXPECT_EQ(nullptr, results.RecordingInformation);

    tse_FindRecordings_REQ find{};
    find.KeepAliveTime = 10;
    tse_FindRecordings_RES token{};
    EXPECT_EQ(0, onvif_tse_FindRecordings(dev.get(), &find, &token));
    EXPECT_STREQ("The device answered without the data asked for (not supported)", onvif_GetErrString(dev.get()));

    trp_GetReplayUri_REQ req{};
    strcpy(req.RecordingToken, "r");
    trp_GetReplayUri_RES uri{};
    EXPECT_EQ(0, onvif_trp_GetReplayUri(dev.get(), &req, &uri));
    EXPECT_STREQ("Handle failed", onvif_GetErrString(dev.get()));
    EXPECT_STREQ("", uri.Uri);

    // Unlike those, no media attributes is an answer: none of the recordings is known.
    tse_GetMediaAttributes_REQ media{};
    strcpy(media.RecordingTokens[0], "r");
    tse_GetMediaAttributes_RES attrs{};
    // A stale count is planted on purpose: the 0 expected below can then come only from the call
    // writing it.
    attrs.MediaAttributes_count = 7;
    EXPECT_EQ(1, onvif_tse_GetMediaAttributes(dev.get(), &media, &attrs)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(0u, attrs.MediaAttributes_count);
}

TEST_F(TseApi, TooLargeSearchIsNeverSent)
{
    // Static keeps a record this big off the stack. It also keeps its contents between repeated
    // runs in one process, hence the memset.
    static tse_FindRecordings_REQ req;
    memset(&req, 0, sizeof(req));
    req.KeepAliveTime = 10;
    ONVIF_SearchScope& s = req.Scope;
    // Ten entries fill both scope arrays completely.
    s.IncludedSources_count = s.IncludedRecordings_count = 10;
    for (int i = 0; i < 10; i++) {
        s.IncludedSources[i].TypeFlag = 1;
        // A quote is written as &quot;, six bytes for one, so the text grows sixfold. Stopping one
        // byte short of the array leaves the zero from the memset as terminator.
        memset(s.IncludedSources[i].Token, '"', sizeof(s.IncludedSources[i].Token) - 1);
        memset(s.IncludedSources[i].Type, '"', sizeof(s.IncludedSources[i].Type) - 1);
        memset(s.IncludedRecordings[i], '"', sizeof(s.IncludedRecordings[i]) - 1);
    }
    // Fits: about 18 KB of escaped text, sent whole once, after a probe without it has found
    // that the device asks for no login.
    tse_FindRecordings_RES token{};
    cam.set_answer("FindRecordings", 200, read_fixture("ex_onvif/find_recordings.xml"));
    ASSERT_EQ(1, onvif_tse_FindRecordings(dev.get(), &req, &token)) << onvif_GetErrString(dev.get());
    auto sent = requests_of("FindRecordings");
    // The probe is recorded under the same operation name, so two requests are expected here,
    // where expect_sent() allows one for small bodies.
    ASSERT_EQ(2u, sent.size());
    // The order matters: the request without a body comes first, so the long one is not spent on a
    // login refusal.
    EXPECT_EQ("", sent[0].body);
    EXPECT_GT(sent[1].body.size(), (size_t)ONVIF_PROBE_BODY_LEN);

    // FindEvents with the same scope and a full filter does not.
    static tse_FindEvents_REQ ev;
    memset(&ev, 0, sizeof(ev));
    ev.KeepAliveTime = 10;
    // The scope that has just been shown to fit is reused, so it is the additions below that push
    // the request over the limit.
    ev.Scope = req.Scope;
    ONVIF_EventFilter& f = ev.SearchFilter;
    f.TopicExpression_count = f.MessageContent_count = ONVIF_EVENT_FILTER_MAX;
    for (int i = 0; i < ONVIF_EVENT_FILTER_MAX; i++) {
        // Both filter arrays are filled in step, each text with quotes up to its terminator, for
        // the same sixfold growth as above.
        for (ONVIF_EventExpression* e : {&f.TopicExpression[i], &f.MessageContent[i]}) {
            memset(e->Dialect, '"', sizeof(e->Dialect) - 1);
            memset(e->expression, '"', sizeof(e->expression) - 1);
        }
    }
    // The first search left this filter out, so the scope here is larger than the one that was
    // sent.
    ev.Scope.RecordingInformationFilterFlag = 1;
    memset(ev.Scope.RecordingInformationFilter, '"', sizeof(ev.Scope.RecordingInformationFilter) - 1);
    tse_FindEvents_RES evtoken{};
    EXPECT_EQ(0, onvif_tse_FindEvents(dev.get(), &ev, &evtoken));
    // The refusal is checked three ways: a return of 0, the code kept on the device record, and
    // the text a caller reads.
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, dev->err.code);
    EXPECT_NE(std::string::npos, std::string(onvif_GetErrString(dev.get())).find("Request too large"))
        << onvif_GetErrString(dev.get());
    // A probe would count here as well, so zero means the size was found out before any traffic.
    EXPECT_EQ(0u, requests_of("FindEvents").size());
}

// A recorder's own GetServices names its search and replay addresses; the calls then go
// there, and the replay capabilities come with them.
class TseRecorder : public CannedPoolsTest {};

TEST_F(TseRecorder, CallsGoToTheAddressesTheRecorderNames)
{
    // This device answers from a recorder's fixture directory. No service path is preset as in
    // TseApi, so the ones used below have to come from its GetServices answer.
    CannedDevice rec(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/2bad/device-3");
    ASSERT_TRUE(rec.start());
    DevPtr d = make_device(rec.port());
    // This has to run before the search and replay calls, because it fills in the XAddr paths they
    // are sent to.
    ASSERT_EQ(1, onvif_api_GetServices(d.get())) << onvif_GetErrString(d.get());
    EXPECT_EQ(1u, d->caps.search.Supported);
    EXPECT_STREQ("/onvif/SearchRecording", d->caps.search.XAddr.path);
    // A capability the recorder does not have must read as 0, even though the search service
    // itself is supported.
    EXPECT_EQ(0u, d->caps.search.MetadataSearch);
    EXPECT_EQ(1u, d->caps.replay.Supported);
    EXPECT_STREQ("/onvif/Replay", d->caps.replay.XAddr.path);
    EXPECT_EQ(1u, d->caps.replay.RTP_RTSP_TCP);
    // Both ends of the range are 60, so the recorder offers a single session timeout.
    EXPECT_FLOAT_EQ(60.0f, d->caps.replay.SessionTimeoutRange.first);
    EXPECT_FLOAT_EQ(60.0f, d->caps.replay.SessionTimeoutRange.second);

    // The answers to these two operations are scripted from other fixtures. Their content is
    // secondary here, as the test is about where the requests go.
    rec.set_answer("FindRecordings", 200, read_fixture("ex_onvif/find_recordings.xml"));
    rec.set_answer("GetReplayUri", 200, read_fixture("ex_onvif/get_replay_uri.xml"));
    tse_FindRecordings_REQ find{};
    find.KeepAliveTime = 10;
    tse_FindRecordings_RES token{};
    ASSERT_EQ(1, onvif_tse_FindRecordings(d.get(), &find, &token)) << onvif_GetErrString(d.get());
    trp_GetReplayUri_REQ req{};
    strcpy(req.RecordingToken, "OnvifRecordingToken_1");
    trp_GetReplayUri_RES uri{};
    ASSERT_EQ(1, onvif_trp_GetReplayUri(d.get(), &req, &uri)) << onvif_GetErrString(d.get());
    std::vector<std::string> paths;
    // Only the two operations under test are kept, which leaves out the GetServices traffic.
    // Comparing the whole list then checks the address, the order and that each was sent once.
    for (const CannedRequest& r : rec.requests())
        if (r.op == "FindRecordings" || r.op == "GetReplayUri")
            paths.push_back(r.op + " " + r.uri);
    EXPECT_EQ((std::vector<std::string>{"FindRecordings /onvif/SearchRecording", "GetReplayUri /onvif/Replay"}), paths);
}

} // namespace
