// The recording and receiver answers: real recorders' recordings, jobs, capabilities and
// created tokens, bounded repeats held to their caps, the encoding list, answers that leave
// out what they are about, and cut answers read without harm.
#include "onvif_parse_trc.h"
#include "onvif_parse_trv.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"
#include "onvif_test_util.h"

namespace trc_parse {

// Wraps a bare body in a SOAP envelope that declares the tt, trc, tse and trv prefixes, so the
// fragments in the tests below can use them undeclared. A fragment with any other prefix needs its
// namespace added here.
std::string env(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:trc=\"http://www.onvif.org/ver10/recording/wsdl\" "
                         "xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
                         "xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\"",
                         body);
}

// Every recording and receiver operation can be sent and its answer read (or accepted on
// its element), so none fails as "Not implemented".
TEST(TrcParse, EveryOperationIsBuilt)
{
    // The search operation is put in by hand because the two loops below only cover the trc and
    // trv ranges. Each loop counts from a first to a last enumerator, so it relies on the
    // operations of one service being numbered without gaps or strangers between them.
    std::vector<int> ops = {ONVIF_OP_tse_GetRecordingInformation};
    for (int op = ONVIF_OP_trc_GetServiceCapabilities; op <= ONVIF_OP_trc_GetExportRecordedDataState; op++)
        ops.push_back(op);
    for (int op = ONVIF_OP_trv_GetServiceCapabilities; op <= ONVIF_OP_trv_GetReceiverState; op++)
        ops.push_back(op);
    // Pins the size of the list: the search operation plus 29 from the two ranges. An operation
    // added inside a range, or a bound that moves, fails here first and this number has to follow.
    ASSERT_EQ(30u, ops.size());
    for (int op : ops) {
        EXPECT_EQ(1, onvif_pkt_has_writer(op)) << op;
        // Either way of accepting an answer is enough: by the presence of the response element
        // alone, or through a parser that fills a record.
        EXPECT_TRUE(onvif_rly_presence_only(op) || onvif_rly_has_parser(op)) << op;
    }
}

TEST(TrcParse, CreatedTokensOfRealRecorders)
{
    trc_CreateRecording_RES rec;
    // The fill leaves no zero byte in the record, so the string comparison passes only if the
    // parser also wrote the terminator.
    memset(&rec, 0xA5, sizeof(rec));
    ASSERT_EQ(1, dispatch(read_fixture("ex_onvif/create_recording.xml"), ONVIF_OP_trc_CreateRecording, &rec));
    EXPECT_STREQ("SD_DISK_20200422_123501_A2388AB3", rec.RecordingToken);

    trc_CreateRecordingJob_RES job;
    // With every byte at 0xA5, the zero Source_count and the empty ScheduleToken expected below
    // must have been written during the dispatch; they cannot be leftovers.
    memset(&job, 0xA5, sizeof(job));
    ASSERT_EQ(1, dispatch(read_fixture("ex_onvif/create_recording_job.xml"), ONVIF_OP_trc_CreateRecordingJob, &job));
    // This recorder answers with the same text for the job token and the recording token, so the
    // equal strings in the next two checks are expected.
    EXPECT_STREQ("SD_DISK_20241120_211729_9C896594", job.JobToken);
    EXPECT_STREQ("SD_DISK_20241120_211729_9C896594", job.JobConfiguration.RecordingToken);
    EXPECT_STREQ("Active", job.JobConfiguration.Mode);
    EXPECT_EQ(9, job.JobConfiguration.Priority);
    EXPECT_EQ(0, job.JobConfiguration.Source_count);
    EXPECT_STREQ("", job.JobConfiguration.ScheduleToken);
}

TEST(TrcParse, ServiceCapabilitiesOfARealRecorder)
{
    trc_GetServiceCapabilities_RES res;
    ASSERT_EQ(1, dispatch(read_fixture("ex_onvif/get_recording_service_capabilities.xml"),
                          ONVIF_OP_trc_GetServiceCapabilities, &res));
    // The reference points into res, so the checks below read the dispatched record itself, not a
    // copy.
    const ONVIF_RecordingCapabilities& c = res.Capabilities;
    EXPECT_EQ(1u, c.Supported);
    EXPECT_EQ(1, c.MaxRecordings) << "\"1.000000\" is one recording";
    EXPECT_EQ(1, c.MaxRecordingJobs);
    EXPECT_FLOAT_EQ(16384.0f, c.MaxRate);
    EXPECT_FLOAT_EQ(16384.0f, c.MaxTotalRate);
    EXPECT_EQ(0u, c.DynamicRecordings);
    EXPECT_EQ(0u, c.DynamicTracks);
    EXPECT_EQ(1u, c.Options);
    // "G711 G726 AAC H264 JPEG H265"
    EXPECT_EQ(1u, c.G711);
    EXPECT_EQ(1u, c.G726);
    EXPECT_EQ(1u, c.AAC);
    EXPECT_EQ(1u, c.H264);
    EXPECT_EQ(1u, c.JPEG);
    EXPECT_EQ(1u, c.H265);
    // MPEG4 is not among the words of the encoding list, so its flag has to stay 0 while the six
    // named ones are 1.
    EXPECT_EQ(0u, c.MPEG4);
    EXPECT_EQ(0u, c.SupportedTargetFormatsFlag);

    // Without Capabilities nothing was read.
    trc_GetServiceCapabilities_RES none;
    // The response element is there but empty. The result is 0, and the record must still be
    // readable with its flags at 0.
    EXPECT_EQ(0, dispatch(env("<trc:GetServiceCapabilitiesResponse/>"), ONVIF_OP_trc_GetServiceCapabilities, &none));
    EXPECT_EQ(0u, none.Capabilities.Supported);
}

TEST(TrcParse, EncodingWords)
{
    // Each row is one Encoding attribute and the flags it must give, one digit per codec in the
    // order noted at want. "h264 aac" sets the third and seventh digits, hence "0010001". In the
    // two rows with 40-character words the known word after the long one must still be found, and
    // "JPEG" followed by 36 X must not set the JPEG flag.
    struct Row
    {
        const char* what;
        std::string encoding;
        const char* want;   // flags JPEG MPEG4 H264 H265 G711 G726 AAC
    } rows[] = {
        {"case ignored", "h264 aac", "0010001"},
        {"tabs and runs of blanks", "\tJPEG   mpeg4\t", "1100000"},
        {"40-character word skipped whole", "H264 " + std::string(40, 'J') + " AAC", "0010001"},
        {"long word that starts like a name", "JPEG" + std::string(36, 'X') + " G711", "0000100"},
        {"unknown words only", "VP8 OPUS", "0000000"},
        {"empty", "", "0000000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        trc_GetServiceCapabilities_RES res;
        // The result is 1 for each row, even with an empty or unknown list, because the
        // Capabilities element itself is present. The encoding is pasted into the attribute as it
        // stands, so a row must not hold quotes or other XML special characters.
        ASSERT_EQ(1, dispatch(env("<trc:GetServiceCapabilitiesResponse><trc:Capabilities Encoding=\"" + r.encoding +
                                  "\"/></trc:GetServiceCapabilitiesResponse>"),
                              ONVIF_OP_trc_GetServiceCapabilities, &res));
        const ONVIF_RecordingCapabilities& c = res.Capabilities;
        std::string got;
        // The casts give the seven values one common type, which a braced list in a range-based
        // for needs. Their order must match the digits of want.
        for (uint32_t f : {(uint32_t)c.JPEG, (uint32_t)c.MPEG4, (uint32_t)c.H264, (uint32_t)c.H265,
                           (uint32_t)c.G711, (uint32_t)c.G726, (uint32_t)c.AAC})
            got += f ? '1' : '0';
        // Comparing one string shows all seven flags in a single failure message. The comparison
        // is by content, since got is a std::string.
        EXPECT_EQ(r.want, got);
    }
}

TEST(TrcParse, RecordingsOfARealRecorder)
{
    trc_GetRecordings_RES res;
    // Were this value kept as the start of the list, count and the free call would follow a
    // pointer to address 1.
    res.RecordingItem = (ONVIF_RecordingItem*)0x1;   // the dispatcher clears the head first
    ASSERT_EQ(1, dispatch(read_fixture("ex_onvif/get_recordings.xml"), ONVIF_OP_trc_GetRecordings, &res));
    // This has to be an ASSERT: the loop dereferences nth for 0 to 2 without a null check, so a
    // shorter list must end the test here.
    ASSERT_EQ(3, count(res.RecordingItem));
    const char* contents[] = {"beta cam 1", "beta cam 2", "beta cam 3"};
    const char* names[] = {"paolo", "paolo2", "paolo3"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ONVIF_RecordingItem* r = nth(res.RecordingItem, i);
        EXPECT_STREQ(names[i], r->Configuration.Source.Name);
        EXPECT_STREQ("", r->Configuration.Source.SourceId);
        EXPECT_STREQ(contents[i], r->Configuration.Content);
        // The flag tells a duration that was read from one that was not.
        // RecordingWithoutTracksElement holds the opposite case, where unreadable text leaves it
        // 0.
        EXPECT_EQ(1u, r->Configuration.MaximumRetentionTimeFlag);
        EXPECT_EQ(3600, r->Configuration.MaximumRetentionTime);
        EXPECT_EQ(0u, r->Configuration.TargetFlag);
        // Guards the three nth calls below in the same way as the count of recordings above.
        ASSERT_EQ(3, count(r->Tracks));
        EXPECT_STREQ("VIDEO001", nth(r->Tracks, 0)->TrackToken);
        EXPECT_EQ(ONVIF_TrackType_Video, nth(r->Tracks, 0)->TrackType);
        EXPECT_STREQ("AUDIO001", nth(r->Tracks, 1)->TrackToken);
        EXPECT_EQ(ONVIF_TrackType_Audio, nth(r->Tracks, 1)->TrackType);
        EXPECT_STREQ("META001", nth(r->Tracks, 2)->TrackToken);
        EXPECT_EQ(ONVIF_TrackType_Metadata, nth(r->Tracks, 2)->TrackType);
    }
    EXPECT_STREQ("SD_DISK_20200422_132655_67086B52", nth(res.RecordingItem, 2)->RecordingToken);
    onvif_free_RecordingItems(&res.RecordingItem);
    // The free function takes the address of the head so that it can reset it, which leaves the
    // record without a dangling pointer.
    EXPECT_EQ(nullptr, res.RecordingItem);
}

TEST(TrcParse, RecordingJobsOfARealRecorder)
{
    trc_GetRecordingJobs_RES res{};
    ASSERT_EQ(1, dispatch(read_fixture("ex_onvif/get_recording_jobs.xml"), ONVIF_OP_trc_GetRecordingJobs, &res));
    ASSERT_EQ(1, count(res.JobItem));
    // j, and the references c and s taken through it, point into the list and are valid only until
    // the free call at the end of the test.
    const ONVIF_RecordingJobItem* j = res.JobItem;
    EXPECT_STREQ("SD_DISK_20241120_211729_9C896594", j->JobToken);
    const ONVIF_RecordingJobConfiguration& c = j->JobConfiguration;
    EXPECT_STREQ("SD_DISK_20241120_211729_9C896594", c.RecordingToken);
    EXPECT_STREQ("Active", c.Mode);
    EXPECT_EQ(9, c.Priority);
    // Stops the test before Source[0] is read if no source was parsed.
    ASSERT_EQ(1, c.Source_count);
    const ONVIF_RecordingJobSource& s = c.Source[0];
    EXPECT_EQ(1u, s.SourceTokenFlag);
    EXPECT_EQ(1u, s.SourceToken.TypeFlag);
    EXPECT_STREQ("http://www.onvif.org/ver10/schema/Profile", s.SourceToken.Type);
    EXPECT_STREQ("profile_1_h264", s.SourceToken.Token);
    // Flag 1 with value 0 means that the element was sent and says false, which differs from an
    // element that was left out.
    EXPECT_EQ(1u, s.AutoCreateReceiverFlag);
    EXPECT_EQ(0, s.AutoCreateReceiver);
    ASSERT_EQ(3, s.Tracks_count);
    EXPECT_STREQ("tag2", s.Tracks[2].SourceTag);
    EXPECT_STREQ("META001", s.Tracks[2].Destination);
    onvif_free_RecordingJobItems(&res.JobItem);
}

// Joins n copies of s, with every "#" in a copy replaced by that copy's index from 0.
// repeat("<a>#</a>", 2) gives "<a>0</a><a>1</a>", so a test can tell which of the repeated
// elements were kept.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) {
        std::string one = s;
        size_t at;
        // The search restarts at the front after each replacement, and it ends because the digits
        // put in never contain a "#".
        while ((at = one.find("#")) != std::string::npos)
            one.replace(at, 1, std::to_string(i));
        out += one;
    }
    return out;
}

TEST(TrcParse, RepeatsStopAtTheirCaps)
{
    // Seven job-state sources keep five; Tracks without Track children is no track.
    trc_GetRecordingJobState_RES st;
    std::string sources = repeat("<tt:Sources><tt:SourceToken><tt:Token>s#</tt:Token></tt:SourceToken>"
                                 "<tt:State>Active</tt:State><tt:Tracks></tt:Tracks></tt:Sources>", 7);
    ASSERT_EQ(1, dispatch(env("<trc:GetRecordingJobStateResponse><trc:State><tt:RecordingToken>R1</tt:RecordingToken>"
                              "<tt:State>PartiallyActive</tt:State>" + sources +
                              "</trc:State></trc:GetRecordingJobStateResponse>"),
                          ONVIF_OP_trc_GetRecordingJobState, &st));
    EXPECT_STREQ("R1", st.State.RecordingToken);
    EXPECT_STREQ("PartiallyActive", st.State.State);
    // Sources s0 to s6 are sent and five are kept. Finding s4 at index 4 shows that the first five
    // stay in order and the surplus at the end is dropped.
    ASSERT_EQ(5u, st.State.Sources_count);
    EXPECT_STREQ("s4", st.State.Sources[4].SourceToken.Token);
    EXPECT_EQ(0u, st.State.Sources[0].Tracks_count);

    // Six job-state tracks of one source keep five, with their errors.
    std::string tracks = repeat("<tt:Track><tt:SourceTag>t#</tt:SourceTag><tt:Destination>d#</tt:Destination>"
                                "<tt:Error>e#</tt:Error><tt:State>Error</tt:State></tt:Track>", 6);
    ASSERT_EQ(1, dispatch(env("<trc:GetRecordingJobStateResponse><trc:State><tt:RecordingToken>R1</tt:RecordingToken>"
                              "<tt:Sources><tt:State>Idle</tt:State><tt:Tracks>" + tracks +
                              "</tt:Tracks></tt:Sources></trc:State></trc:GetRecordingJobStateResponse>"),
                          ONVIF_OP_trc_GetRecordingJobState, &st));
    // st still held five sources from the answer before. A count of 1 shows that a second dispatch
    // into the same record starts over and does not append.
    ASSERT_EQ(1u, st.State.Sources_count);
    ASSERT_EQ(5u, st.State.Sources[0].Tracks_count);
    EXPECT_STREQ("e4", st.State.Sources[0].Tracks[4].Error);
    EXPECT_STREQ("d4", st.State.Sources[0].Tracks[4].Destination);

    // Six job sources keep five, six tracks of one source keep five.
    trc_GetRecordingJobConfiguration_RES cfg;
    // In a job configuration each track is a Tracks element of its own directly under Source,
    // while in the job state one Tracks element wraps several Track children. The two shapes need
    // separate cap checks.
    std::string jt = repeat("<tt:Tracks><tt:SourceTag>v#</tt:SourceTag><tt:Destination>D#</tt:Destination></tt:Tracks>", 6);
    // jt has no "#" left once it is built, so the outer repeat makes six identical sources, each
    // with tracks v0 to v5.
    ASSERT_EQ(1, dispatch(env("<trc:GetRecordingJobConfigurationResponse><trc:JobConfiguration>"
                              "<tt:RecordingToken>R</tt:RecordingToken><tt:Mode>Idle</tt:Mode><tt:Priority>150</tt:Priority>" +
                              repeat("<tt:Source>" + jt + "</tt:Source>", 6) +
                              "</trc:JobConfiguration></trc:GetRecordingJobConfigurationResponse>"),
                          ONVIF_OP_trc_GetRecordingJobConfiguration, &cfg));
    // The priority comes through as sent, with no upper limit applied while reading.
    EXPECT_EQ(150, cfg.JobConfiguration.Priority);
    ASSERT_EQ(5, cfg.JobConfiguration.Source_count);
    // The sources in this answer carry no SourceToken, so the flag stays 0 even in the last one
    // kept.
    EXPECT_EQ(0u, cfg.JobConfiguration.Source[4].SourceTokenFlag);
    // The fifth source has five tracks of its own, so the cap counts per source and is not used up
    // by the sources before it.
    ASSERT_EQ(5, cfg.JobConfiguration.Source[4].Tracks_count);
    EXPECT_STREQ("D4", cfg.JobConfiguration.Source[4].Tracks[4].Destination);

    // Six information tracks keep five.
    tse_GetRecordingInformation_RES info;
    std::string it = repeat("<tt:Track><tt:TrackToken>T#</tt:TrackToken><tt:TrackType>Audio</tt:TrackType>"
                            "<tt:DataFrom>2024-01-02T03:04:05Z</tt:DataFrom></tt:Track>", 6);
    // RecordingStatus follows the six tracks, so reading it correctly shows that the surplus track
    // is passed over and does not end the parse. LatestRecording is left out on purpose for the
    // flag check below.
    ASSERT_EQ(1, dispatch(env("<tse:GetRecordingInformationResponse><tse:RecordingInformation>"
                              "<tt:RecordingToken>R9</tt:RecordingToken><tt:Source><tt:Name>cam</tt:Name></tt:Source>"
                              "<tt:EarliestRecording>2024-01-02T03:04:05Z</tt:EarliestRecording>"
                              "<tt:Content>c</tt:Content>" + it +
                              "<tt:RecordingStatus>recording</tt:RecordingStatus>"
                              "</tse:RecordingInformation></tse:GetRecordingInformationResponse>"),
                          ONVIF_OP_tse_GetRecordingInformation, &info));
    const ONVIF_RecordingInformation& ri = info.RecordingInformation;
    EXPECT_STREQ("R9", ri.RecordingToken);
    EXPECT_STREQ("cam", ri.Source.Name);
    EXPECT_EQ(1u, ri.EarliestRecordingFlag);
    // 2024-01-02T03:04:05Z in seconds since 1970: 19724 days of 86400 seconds are 1704153600, and
    // 03:04:05 adds 11045.
    EXPECT_EQ(1704164645, ri.EarliestRecording);
    EXPECT_EQ(0u, ri.LatestRecordingFlag);
    ASSERT_EQ(5u, ri.Track_count);
    EXPECT_STREQ("T4", ri.Track[4].TrackToken);
    EXPECT_EQ(ONVIF_TrackType_Audio, ri.Track[4].TrackType);
    EXPECT_EQ(1704164645, ri.Track[0].DataFrom);
    // The answer spells the status "recording" in lower case, so this word too is matched without
    // regard to case.
    EXPECT_EQ(ONVIF_RecordingStatus_Recording, ri.RecordingStatus);
}

TEST(TrcParse, RecordingWithoutTracksElement)
{
    // The first recording has no Tracks element and the second an empty one. Both must end with a
    // null track list, and the unreadable duration must not fail the whole answer.
    trc_GetRecordings_RES res{};
    ASSERT_EQ(1, dispatch(env("<trc:GetRecordingsResponse><trc:RecordingItem><tt:RecordingToken>R1</tt:RecordingToken>"
                              "<tt:Configuration><tt:Content>x</tt:Content>"
                              "<tt:MaximumRetentionTime>bogus</tt:MaximumRetentionTime></tt:Configuration>"
                              "</trc:RecordingItem><trc:RecordingItem><tt:RecordingToken>R2</tt:RecordingToken>"
                              "<tt:Tracks></tt:Tracks></trc:RecordingItem></trc:GetRecordingsResponse>"),
                          ONVIF_OP_trc_GetRecordings, &res));
    ASSERT_EQ(2, count(res.RecordingItem));
    EXPECT_EQ(nullptr, res.RecordingItem->Tracks);
    EXPECT_EQ(0u, res.RecordingItem->Configuration.MaximumRetentionTimeFlag) << "a duration that does not read";
    EXPECT_EQ(nullptr, res.RecordingItem->next->Tracks);
    // Also runs the free function over items whose track list is null.
    onvif_free_RecordingItems(&res.RecordingItem);
}

TEST(TrvParse, ReceiversAndTheirState)
{
    trv_GetReceivers_RES none;
    none.Receivers = (ONVIF_Receiver*)0x1;
    // An answer with no receivers is a success: the result is 1, and the bad pointer set above
    // must have become null.
    EXPECT_EQ(1, dispatch(env("<trv:GetReceiversResponse></trv:GetReceiversResponse>"), ONVIF_OP_trv_GetReceivers, &none));
    EXPECT_EQ(nullptr, none.Receivers);

    trv_GetReceivers_RES res{};
    // The three receivers go from complete to bare: the first has all parts, the second an unknown
    // mode and no StreamSetup, the third only its token. Each must still become a list item.
    ASSERT_EQ(1, dispatch(env("<trv:GetReceiversResponse>"
                              "<trv:Receivers><tt:Token>RCV1</tt:Token><tt:Configuration><tt:Mode>alwaysconnect</tt:Mode>"
                              "<tt:MediaUri>rtsp://10.0.0.2/s?a=1&amp;b=2</tt:MediaUri><tt:StreamSetup>"
                              "<tt:Stream>RTP-Multicast</tt:Stream><tt:Transport><tt:Protocol>HTTP</tt:Protocol>"
                              "</tt:Transport></tt:StreamSetup></tt:Configuration></trv:Receivers>"
                              "<trv:Receivers><tt:Token>RCV2</tt:Token><tt:Configuration><tt:Mode>Sometimes</tt:Mode>"
                              "<tt:MediaUri>rtsp://x</tt:MediaUri></tt:Configuration></trv:Receivers>"
                              "<trv:Receivers><tt:Token>RCV3</tt:Token></trv:Receivers>"
                              "</trv:GetReceiversResponse>"),
                          ONVIF_OP_trv_GetReceivers, &res));
    ASSERT_EQ(3, count(res.Receivers));
    const ONVIF_Receiver* r = res.Receivers;
    EXPECT_STREQ("RCV1", r->Token);
    EXPECT_EQ(ONVIF_ReceiverMode_AlwaysConnect, r->Configuration.Mode);
    // The answer carries "&amp;amp;" between the query parameters, and the stored URI must hold
    // the plain "&amp;".
    EXPECT_STREQ("rtsp://10.0.0.2/s?a=1&b=2", r->Configuration.MediaUri);
    EXPECT_EQ(ONVIF_StreamType_RTP_Multicast, r->Configuration.StreamSetup.Stream);
    // Protocol sits inside Transport in the XML but directly in StreamSetup in the record.
    EXPECT_EQ(ONVIF_TransportProtocol_HTTP, r->Configuration.StreamSetup.Protocol);
    EXPECT_EQ(ONVIF_ReceiverMode_Unknown, r->next->Configuration.Mode) << "a word of no mode";
    EXPECT_EQ(ONVIF_ReceiverMode_Unknown, r->next->next->Configuration.Mode) << "no configuration at all";
    onvif_free_Receivers(&res.Receivers);

    // The last row has no ReceiverState element, so only its rc counts; its other two columns are
    // never compared.
    struct Row
    {
        const char* inner;
        int rc;
        ONVIF_ReceiverState state;
        int auto_created;
    } rows[] = {
        {"<trv:ReceiverState><tt:State>Connected</tt:State><tt:AutoCreated>TRUE</tt:AutoCreated></trv:ReceiverState>", 1,
         ONVIF_ReceiverState_Connected, 1},
        {"<trv:ReceiverState><tt:State>connecting</tt:State><tt:AutoCreated>false</tt:AutoCreated></trv:ReceiverState>", 1,
         ONVIF_ReceiverState_Connecting, 0},
        {"<trv:ReceiverState><tt:State>Asleep</tt:State></trv:ReceiverState>", 1, ONVIF_ReceiverState_Unknown, 0},
        {"", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inner);
        trv_GetReceiverState_RES st;
        // The "Asleep" row sends no AutoCreated, so its expected 0 must be written during the
        // dispatch over the 0xA5 bytes.
        memset(&st, 0xA5, sizeof(st));
        int rc = dispatch(env(std::string("<trv:GetReceiverStateResponse>") + row.inner + "</trv:GetReceiverStateResponse>"),
                          ONVIF_OP_trv_GetReceiverState, &st);
        EXPECT_EQ(row.rc, rc);
        if (rc == 1) {
            EXPECT_EQ(row.state, st.State);
            EXPECT_EQ(row.auto_created, st.AutoCreated);
        }
    }
}

// The dispatcher's 1 means a filled record: a created object without its token, or a single
// record left out, fails; an optional part may be missing.
TEST(TrcParse, AnswersWithoutWhatTheyAreAbout)
{
    // elem is the operation name without prefix and without the "Response" ending; both are added
    // in the loop below. want is the result of the dispatch, and the contents of the record are
    // not looked at.
    struct Row
    {
        int op;
        const char* elem;
        const char* inner;
        int want;
    } rows[] = {
        {ONVIF_OP_trc_CreateRecording, "CreateRecording", "", 0},
        {ONVIF_OP_trc_CreateRecording, "CreateRecording", "<trc:RecordingToken></trc:RecordingToken>", 0},
        {ONVIF_OP_trc_CreateRecording, "CreateRecording", "<trc:RecordingToken>R</trc:RecordingToken>", 1},
        {ONVIF_OP_trc_CreateTrack, "CreateTrack", "", 0},
        {ONVIF_OP_trc_CreateTrack, "CreateTrack", "<trc:TrackToken>T</trc:TrackToken>", 1},
        {ONVIF_OP_trc_CreateRecordingJob, "CreateRecordingJob", "", 0},
        {ONVIF_OP_trc_CreateRecordingJob, "CreateRecordingJob", "<trc:JobToken>J</trc:JobToken>", 1},
        {ONVIF_OP_trc_GetRecordingConfiguration, "GetRecordingConfiguration", "", 0},
        {ONVIF_OP_trc_GetTrackConfiguration, "GetTrackConfiguration", "", 0},
        {ONVIF_OP_trc_GetRecordingJobConfiguration, "GetRecordingJobConfiguration", "", 0},
        {ONVIF_OP_trc_GetRecordingJobState, "GetRecordingJobState", "", 0},
        {ONVIF_OP_trc_ExportRecordedData, "ExportRecordedData", "", 0},
        {ONVIF_OP_tse_GetRecordingInformation, "GetRecordingInformation", "", 0},
        {ONVIF_OP_trv_GetReceiver, "GetReceiver", "", 0},
        {ONVIF_OP_trv_CreateReceiver, "CreateReceiver", "<trv:Receiver><tt:Token></tt:Token></trv:Receiver>", 0},
        {ONVIF_OP_trv_CreateReceiver, "CreateReceiver", "<trv:Receiver><tt:Token>RCV7</tt:Token></trv:Receiver>", 1},
        {ONVIF_OP_trc_GetRecordingOptions, "GetRecordingOptions", "", 0},
        {ONVIF_OP_trc_StopExportRecordedData, "StopExportRecordedData", "", 0},
        {ONVIF_OP_trc_GetExportRecordedDataState, "GetExportRecordedDataState", "", 0},
        {ONVIF_OP_trc_GetExportRecordedDataState, "GetExportRecordedDataState", "<trc:Progress>1</trc:Progress>", 1},
        // lists may be empty, echoes may be left out
        {ONVIF_OP_trc_GetRecordings, "GetRecordings", "", 1},
        {ONVIF_OP_trc_GetRecordingJobs, "GetRecordingJobs", "", 1},
        {ONVIF_OP_trc_SetRecordingJobConfiguration, "SetRecordingJobConfiguration", "", 1},
        // a token that does not fit is not cut into another one
        {ONVIF_OP_trc_CreateRecording, "CreateRecording",
         "<trc:RecordingToken>" "0123456789012345678901234567890123456789012345678901234567890123456789"
         "0123456789012345678901234567890123456789" "</trc:RecordingToken>", 0},
    };
    // One buffer serves the records of all rows, so it must be larger than the largest of them. It
    // is not cleared between rows, so a token left by an earlier row must not make a later empty
    // answer pass. The list rows are empty and nothing is freed here; a row that returns
    // recordings or jobs would need the matching free call.
    static std::vector<unsigned char> rec(64 * 1024);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.elem + std::string(" holding \"") + r.inner + "\"");
        // A row is only useful for an operation with a parser, because an answer accepted on its
        // element alone is not checked for missing content.
        ASSERT_TRUE(onvif_rly_has_parser(r.op));
        // Picks the prefix from the operation's number. This counts on the trv operations being
        // numbered above all the others used here, and a row for another tse operation would need
        // its own case. CreateTrack, for example, becomes "trc:CreateTrackResponse".
        std::string prefix = r.op >= ONVIF_OP_trv_GetServiceCapabilities ? "trv"
                           : r.op == ONVIF_OP_tse_GetRecordingInformation ? "tse" : "trc";
        std::string e = prefix + ":" + r.elem + "Response";
        EXPECT_EQ(r.want, dispatch(env("<" + e + ">" + r.inner + "</" + e + ">"), r.op, rec.data()));
    }
}

TEST(TrcParse, OptionsAndExportProgress)
{
    trc_GetRecordingOptions_RES o;
    ASSERT_EQ(1, dispatch(env("<trc:GetRecordingOptionsResponse><trc:Options><tt:Job Spare=\"2\" CompatibleSources=\"p1 p2\"/>"
                              "<tt:Track SpareTotal=\"4\" SpareAudio=\"1\"/></trc:Options></trc:GetRecordingOptionsResponse>"),
                          ONVIF_OP_trc_GetRecordingOptions, &o));
    EXPECT_EQ(1u, o.Job.SpareFlag);
    EXPECT_EQ(2, o.Job.Spare);
    // The attribute is kept as one string, with the blank between the two sources, and is not
    // split into a list.
    EXPECT_STREQ("p1 p2", o.Job.CompatibleSources);
    EXPECT_EQ(1u, o.Track.SpareTotalFlag);
    // SpareVideo is not among the attributes sent, so its flag stays 0 while SpareTotal next to it
    // is marked as present.
    EXPECT_EQ(0u, o.Track.SpareVideoFlag);
    EXPECT_EQ(1, o.Track.SpareAudio);

    // Being static keeps this record, with its room for 100 file names, off the stack.
    static trc_ExportRecordedData_RES ex;
    std::string files = repeat("<trc:FileNames>f#.mp4</trc:FileNames>", 101);
    ASSERT_EQ(1, dispatch(env("<trc:ExportRecordedDataResponse><trc:OperationToken>op1</trc:OperationToken>" + files +
                              "</trc:ExportRecordedDataResponse>"),
                          ONVIF_OP_trc_ExportRecordedData, &ex));
    EXPECT_STREQ("op1", ex.OperationToken);
    // Names f0 to f100 are sent, one more than the cap, so the last one kept is f99.
    ASSERT_EQ(100u, ex.FileNames_count);
    EXPECT_STREQ("f99.mp4", ex.FileNames[99]);

    static trc_GetExportRecordedDataState_RES st;
    // Progress appears twice, for the whole export and for one file. The different values 0.5 and
    // 0.25 show that the inner one is not taken for the outer one.
    ASSERT_EQ(1, dispatch(env("<trc:GetExportRecordedDataStateResponse><trc:Progress>0.5</trc:Progress>"
                              "<trc:FileProgressStatus><tt:FileProgress><tt:FileName>a</tt:FileName>"
                              "<tt:Progress>0.25</tt:Progress></tt:FileProgress></trc:FileProgressStatus>"
                              "</trc:GetExportRecordedDataStateResponse>"),
                          ONVIF_OP_trc_GetExportRecordedDataState, &st));
    EXPECT_FLOAT_EQ(0.5f, st.Progress);
    ASSERT_EQ(1u, st.FileProgress_count);
    EXPECT_STREQ("a", st.FileProgress[0].FileName);
    EXPECT_FLOAT_EQ(0.25f, st.FileProgress[0].Progress);
}

// Every cut of the real answers reads without harm (run under the sanitizers): lists freed,
// texts terminated.
TEST(TrcParse, CutAnswersReadWithoutHarm)
{
    // Pairs each fixture with the operation whose parser reads it. An operation whose record owns
    // a list also needs a free call in the loop below.
    struct File
    {
        const char* path;
        int op;
    } files[] = {
        {"ex_onvif/get_recordings.xml", ONVIF_OP_trc_GetRecordings},
        {"ex_onvif/get_recording_jobs.xml", ONVIF_OP_trc_GetRecordingJobs},
        {"ex_onvif/create_recording_job.xml", ONVIF_OP_trc_CreateRecordingJob},
        {"ex_onvif/get_recording_service_capabilities.xml", ONVIF_OP_trc_GetServiceCapabilities},
    };
    static std::vector<unsigned char> rec(64 * 1024);
    for (const File& f : files) {
        std::string whole = read_fixture(f.path);
        std::vector<size_t> cuts = body_cuts(whole, 7);
        // Without any cuts the inner loop would not run and the test would pass without having
        // checked anything.
        ASSERT_FALSE(cuts.empty()) << f.path;
        for (size_t cut : cuts) {
            // The buffer is reused for records of different types. Zeroing it makes the list heads
            // null, so the free calls below never follow bytes left by an earlier cut, even if the
            // dispatch returns before touching the record.
            memset(rec.data(), 0, rec.size());
            int rc = dispatch(whole.substr(0, cut), f.op, rec.data());
            // A cut can fall anywhere in the body, so no single result is expected, only one of
            // the three known ones.
            EXPECT_TRUE(rc == -1 || rc == 0 || rc == 1);
            // The list is freed whatever rc is, so items read before a failure do not leak. The
            // buffer is untyped, so the cast must match the operation.
            if (f.op == ONVIF_OP_trc_GetRecordings)
                onvif_free_RecordingItems(&((trc_GetRecordings_RES*)rec.data())->RecordingItem);
            if (f.op == ONVIF_OP_trc_GetRecordingJobs)
                onvif_free_RecordingJobItems(&((trc_GetRecordingJobs_RES*)rec.data())->JobItem);
        }
    }
}

} // namespace trc_parse
