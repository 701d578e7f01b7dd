// The recording and receiver request bodies: the exact text of each writer, optional
// elements by their presence bits, counts held to their arrays, escaped values, well-formed
// documents, and bodies that do not fit refused whole and never sent.
#include "onvif_build_trc.h"
#include "onvif_build_trv.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "golden_body.h"
#include "locale_fixture.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_req_types.h"
#include "onvif_test_util.h"

namespace trc_build {

// Checks the recording and receiver request writers against a table of golden rows, each pairing a
// filled request record and its writer with the exact XML expected. The small makers recording(),
// job() and receiver() fill the records, kSource, job_head() and job_sources() supply the matching
// text, and rows() joins both sides. The table is then used row by row, as one joined document for
// xmllint, and again under another locale. The last two tests work without the table: they call
// writers with missing or bad input, and build whole envelopes through onvif_build_soap_req,
// including one with too little room.
const char* const kSource =
    "<tt:Source><tt:SourceId>id1</tt:SourceId><tt:Name>Gate</tt:Name><tt:Location>North</tt:Location>"
    "<tt:Description>d</tt:Description><tt:Address>rtsp://10.0.0.9/s</tt:Address></tt:Source>"
    "<tt:Content>cam 1</tt:Content>";

// Its strings mirror kSource, so a change to one needs the same change in the other, or the rows
// that use kSource fail. The presence bit and the retention are separate arguments so that a row
// can hold a value behind a clear bit.
ONVIF_RecordingConfiguration recording(uint32_t retention_bit, XSDDuration retention)
{
    ONVIF_RecordingConfiguration c{};
    strcpy(c.Source.SourceId, "id1");
    strcpy(c.Source.Name, "Gate");
    strcpy(c.Source.Location, "North");
    strcpy(c.Source.Description, "d");
    strcpy(c.Source.Address, "rtsp://10.0.0.9/s");
    strcpy(c.Content, "cam 1");
    c.MaximumRetentionTimeFlag = retention_bit;
    c.MaximumRetentionTime = retention;
    // never written, whatever it holds
    c.TargetFlag = 1;
    strcpy(c.Target.Storage, "disk");
    return c;
}

// Sets the counts as asked but fills the arrays up to their real size. job(6, 7) therefore claims
// more entries than exist while the existing slots all hold usable text, and job(-1, 2) claims
// less than none. The numbered values P0, t0 and D0 show in the output which slot was written.
ONVIF_RecordingJobConfiguration job(int sources, int tracks)
{
    ONVIF_RecordingJobConfiguration j{};
    strcpy(j.RecordingToken, "REC1");
    strcpy(j.Mode, "Active");
    j.Priority = 150;
    // No expected text contains this value, so a writer that started to send ScheduleToken would
    // fail the job rows.
    strcpy(j.ScheduleToken, "never-written");
    j.Source_count = sources;
    // The loop is bound by the array and not by sources: a count of 6 would run past the end, and
    // -1 would leave the slots empty.
    for (int i = 0; i < TRC_MAX_JOB_SOURCES; i++) {
        ONVIF_RecordingJobSource& s = j.Source[i];
        s.SourceTokenFlag = 1;
        snprintf(s.SourceToken.Token, sizeof(s.SourceToken.Token), "P%d", i);
        s.Tracks_count = tracks;
        for (int k = 0; k < TRC_MAX_JOB_TRACKS; k++) {
            snprintf(s.Tracks[k].SourceTag, sizeof(s.Tracks[k].SourceTag), "t%d", k);
            snprintf(s.Tracks[k].Destination, sizeof(s.Tracks[k].Destination), "D%d", k);
        }
    }
    return j;
}

// Expected text for untouched sources from job(). The arguments are the counts after the writer
// has limited them, so job(6, 7) is compared with job_sources(5, 5). Rows that alter a source
// spell out its text themselves.
std::string job_sources(int sources, int tracks)
{
    std::string out;
    for (int i = 0; i < sources; i++) {
        out += "<tt:Source><tt:SourceToken><tt:Token>P" + std::to_string(i) + "</tt:Token></tt:SourceToken>";
        // With zero tracks the Source element still appears, holding just its SourceToken.
        for (int k = 0; k < tracks; k++)
            out += "<tt:Tracks><tt:SourceTag>t" + std::to_string(k) + "</tt:SourceTag><tt:Destination>D" +
                   std::to_string(k) + "</tt:Destination></tt:Tracks>";
        out += "</tt:Source>";
    }
    return out;
}

// The elements that stand before the sources; the values must stay equal to those job() sets.
std::string job_head()
{
    return "<tt:RecordingToken>REC1</tt:RecordingToken><tt:Mode>Active</tt:Mode><tt:Priority>150</tt:Priority>";
}

// Defaults to unicast over RTSP; a row that needs another transport overwrites StreamSetup
// afterwards.
ONVIF_ReceiverConfiguration receiver(ONVIF_ReceiverMode mode, const char* uri)
{
    ONVIF_ReceiverConfiguration c{};
    c.Mode = mode;
    strcpy(c.MediaUri, uri);
    c.StreamSetup.Stream = ONVIF_StreamType_RTP_Unicast;
    c.StreamSetup.Protocol = ONVIF_TransportProtocol_RTSP;
    return c;
}

// Builds the table afresh at each call, so its callers share no state. The request records are
// locals that later rows change and reuse, so the order of the blocks matters: a value set for one
// row stays in the record until it is overwritten.
std::vector<GoldenRow> rows()
{
    std::vector<GoldenRow> r;

    trc_CreateRecording_REQ cr{};
    // The hour sits behind a clear bit and the row expects PT0S, not PT3600S: the flag decides,
    // not the value.
    cr.RecordingConfiguration = recording(0, 3600);
    // The schema requires the element: no retention given is PT0S, no limit.
    r.push_back({"CreateRecording retention bit clear", writer(cr, build_trc_CreateRecording_xml),
                 std::string("<trc:CreateRecording><trc:RecordingConfiguration>") + kSource +
                     "<tt:MaximumRetentionTime>PT0S</tt:MaximumRetentionTime>"
                     "</trc:RecordingConfiguration></trc:CreateRecording>"});
    // A set bit with zero seconds gives the same text as a clear bit, so the two cases look alike
    // to the device.
    cr.RecordingConfiguration = recording(1, 0);
    r.push_back({"CreateRecording retention 0 s", writer(cr, build_trc_CreateRecording_xml),
                 std::string("<trc:CreateRecording><trc:RecordingConfiguration>") + kSource +
                     "<tt:MaximumRetentionTime>PT0S</tt:MaximumRetentionTime>"
                     "</trc:RecordingConfiguration></trc:CreateRecording>"});

    trc_SetRecordingConfiguration_REQ sr{};
    strcpy(sr.RecordingToken, "REC1");
    // 25 * 3600 + 61 is 90061, and the row expects PT90061S: the duration stays in plain seconds
    // and is not split into days, hours and minutes.
    sr.RecordingConfiguration = recording(1, 25 * 3600 + 61);
    r.push_back({"SetRecordingConfiguration over a day", writer(sr, build_trc_SetRecordingConfiguration_xml),
                 std::string("<trc:SetRecordingConfiguration><trc:RecordingToken>REC1</trc:RecordingToken>"
                             "<trc:RecordingConfiguration>") + kSource +
                     "<tt:MaximumRetentionTime>PT90061S</tt:MaximumRetentionTime>"
                     "</trc:RecordingConfiguration></trc:SetRecordingConfiguration>"});

    trc_CreateTrack_REQ ct{};
    strcpy(ct.RecordingToken, "REC1");
    ct.TrackConfiguration.TrackType = ONVIF_TrackType_Audio;
    strcpy(ct.TrackConfiguration.Description, "mic");
    r.push_back({"CreateTrack", writer(ct, build_trc_CreateTrack_xml),
                 "<trc:CreateTrack><trc:RecordingToken>REC1</trc:RecordingToken><trc:TrackConfiguration>"
                 "<tt:TrackType>Audio</tt:TrackType><tt:Description>mic</tt:Description>"
                 "</trc:TrackConfiguration></trc:CreateTrack>"});

    trc_SetTrackConfiguration_REQ st{};
    strcpy(st.RecordingToken, "REC1");
    strcpy(st.TrackToken, "TR2");
    // Description stays empty, and its element is still expected as an open and close pair.
    // Compare RelativePath in the first export row, which is left out when empty.
    st.TrackConfiguration.TrackType = ONVIF_TrackType_Extended;
    r.push_back({"SetTrackConfiguration extended", writer(st, build_trc_SetTrackConfiguration_xml),
                 "<trc:SetTrackConfiguration><trc:RecordingToken>REC1</trc:RecordingToken>"
                 "<trc:TrackToken>TR2</trc:TrackToken><trc:TrackConfiguration>"
                 "<tt:TrackType>Extended</tt:TrackType><tt:Description></tt:Description>"
                 "</trc:TrackConfiguration></trc:SetTrackConfiguration>"});

    trc_CreateRecordingJob_REQ cj{};
    // The two sources cover different omissions. The first still holds P0, but its clear flag
    // drops the whole SourceToken; the second keeps its token and drops just the Type attribute.
    cj.JobConfiguration = job(2, 1);
    cj.JobConfiguration.Source[0].SourceTokenFlag = 0;            // no SourceToken at all
    cj.JobConfiguration.Source[0].AutoCreateReceiverFlag = 1;
    cj.JobConfiguration.Source[0].AutoCreateReceiver = 1;
    cj.JobConfiguration.Source[1].SourceToken.TypeFlag = 0;       // SourceToken without Type
    strcpy(cj.JobConfiguration.Source[1].SourceToken.Type, "never-written");
    r.push_back({"CreateRecordingJob sources without bit 0 and without Type",
                 writer(cj, build_trc_CreateRecordingJob_xml),
                 "<trc:CreateRecordingJob><trc:JobConfiguration>" + job_head() +
                     "<tt:Source><tt:AutoCreateReceiver>true</tt:AutoCreateReceiver>"
                     "<tt:Tracks><tt:SourceTag>t0</tt:SourceTag><tt:Destination>D0</tt:Destination></tt:Tracks>"
                     "</tt:Source>"
                     "<tt:Source><tt:SourceToken><tt:Token>P1</tt:Token></tt:SourceToken>"
                     "<tt:Tracks><tt:SourceTag>t0</tt:SourceTag><tt:Destination>D0</tt:Destination></tt:Tracks>"
                     "</tt:Source></trc:JobConfiguration></trc:CreateRecordingJob>"});

    // Assigning a fresh job() clears the flags and the Type text left by the row before.
    cj.JobConfiguration = job(1, 0);
    cj.JobConfiguration.Source[0].SourceToken.TypeFlag = 1;
    strcpy(cj.JobConfiguration.Source[0].SourceToken.Type, "http://www.onvif.org/ver10/schema/Receiver");
    // The flag is set while the value stays zero, so the element is written as false instead of
    // being left out.
    cj.JobConfiguration.Source[0].AutoCreateReceiverFlag = 1;
    r.push_back({"CreateRecordingJob source with Type and no tracks", writer(cj, build_trc_CreateRecordingJob_xml),
                 "<trc:CreateRecordingJob><trc:JobConfiguration>" + job_head() +
                     "<tt:Source><tt:SourceToken Type=\"http://www.onvif.org/ver10/schema/Receiver\">"
                     "<tt:Token>P0</tt:Token></tt:SourceToken><tt:AutoCreateReceiver>false</tt:AutoCreateReceiver>"
                     "</tt:Source></trc:JobConfiguration></trc:CreateRecordingJob>"});

    trc_SetRecordingJobConfiguration_REQ sj{};
    strcpy(sj.JobToken, "JOB1");
    // Six sources with seven tracks each are cut to five and five, 25 Tracks elements in all. The
    // expected text has those limits as plain numbers, so raising TRC_MAX_JOB_SOURCES or
    // TRC_MAX_JOB_TRACKS means changing this row too.
    sj.JobConfiguration = job(6, 7);
    r.push_back({"SetRecordingJobConfiguration counts over their caps", writer(sj, build_trc_SetRecordingJobConfiguration_xml),
                 "<trc:SetRecordingJobConfiguration><trc:JobToken>JOB1</trc:JobToken><trc:JobConfiguration>" +
                     job_head() + job_sources(5, 5) +
                     "</trc:JobConfiguration></trc:SetRecordingJobConfiguration>"});
    // A negative count acts as zero: the configuration closes straight after Priority, though the
    // array holds filled sources.
    sj.JobConfiguration = job(-1, 2);
    r.push_back({"SetRecordingJobConfiguration negative source count", writer(sj, build_trc_SetRecordingJobConfiguration_xml),
                 "<trc:SetRecordingJobConfiguration><trc:JobToken>JOB1</trc:JobToken><trc:JobConfiguration>" +
                     job_head() + "</trc:JobConfiguration></trc:SetRecordingJobConfiguration>"});
    // Here only the track count is negative, so the source and its token P0 remain and just the
    // Tracks are missing.
    sj.JobConfiguration = job(1, -3);
    r.push_back({"SetRecordingJobConfiguration negative track count", writer(sj, build_trc_SetRecordingJobConfiguration_xml),
                 "<trc:SetRecordingJobConfiguration><trc:JobToken>JOB1</trc:JobToken><trc:JobConfiguration>" +
                     job_head() + job_sources(1, 0) + "</trc:JobConfiguration></trc:SetRecordingJobConfiguration>"});

    // Both times are zero and so left out, as is the empty RelativePath. SearchScope has nothing
    // in it and is still written.
    trc_ExportRecordedData_REQ ex{};
    strcpy(ex.FileFormat, "MP4");
    strcpy(ex.StorageDestination.StorageToken, "SD");
    r.push_back({"ExportRecordedData no times empty path", writer(ex, build_trc_ExportRecordedData_xml),
                 "<trc:ExportRecordedData><trc:SearchScope></trc:SearchScope><trc:FileFormat>MP4</trc:FileFormat>"
                 "<trc:StorageDestination><tt:StorageToken>SD</tt:StorageToken></trc:StorageDestination>"
                 "</trc:ExportRecordedData>"});
    // FileFormat and StorageToken carry over from the row above; only the fields set from here on
    // differ.
    ex.StartPoint = 1704164645;   // 2024-01-02T03:04:05Z
    // 3600 seconds after StartPoint, hence 04:04:05Z against 03:04:05Z.
    ex.EndPoint = 1704168245;
    strcpy(ex.StorageDestination.RelativePath, "exports/a b");
    // Has to stay above TRC_MAX_SCOPE_ITEMS for this row to test the limit. The slots and the
    // expected text both run up to that constant, so the writer must stop there and not at 11.
    ex.SearchScope.IncludedSources_count = 11;
    for (int i = 0; i < TRC_MAX_SCOPE_ITEMS; i++)
        snprintf(ex.SearchScope.IncludedSources[i].Token, ONVIF_TOKEN_LEN, "S%d", i);
    // One item alone has a Type, which shows that the flag is read per item and does not leak into
    // its neighbours.
    ex.SearchScope.IncludedSources[1].TypeFlag = 1;
    strcpy(ex.SearchScope.IncludedSources[1].Type, "tt:Profile");
    // A negative count of recordings writes no IncludedRecordings at all.
    ex.SearchScope.IncludedRecordings_count = -2;
    ex.SearchScope.RecordingInformationFilterFlag = 1;
    // The quotes in the filter are expected in escaped form, although this is element text and not
    // an attribute.
    strcpy(ex.SearchScope.RecordingInformationFilter, "boolean(//Track[TrackType = \"Video\"])");
    std::string scope;
    for (int i = 0; i < TRC_MAX_SCOPE_ITEMS; i++)
        scope += std::string("<tt:IncludedSources") + (i == 1 ? " Type=\"tt:Profile\"" : "") + "><tt:Token>S" +
                 std::to_string(i) + "</tt:Token></tt:IncludedSources>";
    r.push_back({"ExportRecordedData times path and a scope over its cap", writer(ex, build_trc_ExportRecordedData_xml),
                 "<trc:ExportRecordedData><trc:StartPoint>2024-01-02T03:04:05Z</trc:StartPoint>"
                 "<trc:EndPoint>2024-01-02T04:04:05Z</trc:EndPoint><trc:SearchScope>" + scope +
                     "<tt:RecordingInformationFilter>boolean(//Track[TrackType = &quot;Video&quot;])"
                     "</tt:RecordingInformationFilter></trc:SearchScope><trc:FileFormat>MP4</trc:FileFormat>"
                     "<trc:StorageDestination><tt:StorageToken>SD</tt:StorageToken>"
                     "<tt:RelativePath>exports/a b</tt:RelativePath></trc:StorageDestination>"
                     "</trc:ExportRecordedData>"});

    trv_CreateReceiver_REQ cv{};
    cv.Configuration = receiver(ONVIF_ReceiverMode_AutoConnect, "m1");
    r.push_back({"CreateReceiver", writer(cv, build_trv_CreateReceiver_xml),
                 "<trv:CreateReceiver><trv:Configuration><tt:Mode>AutoConnect</tt:Mode><tt:MediaUri>m1</tt:MediaUri>"
                 "<tt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
                 "</tt:Transport></tt:StreamSetup></trv:Configuration></trv:CreateReceiver>"});

    trv_ConfigureReceiver_REQ cf{};
    strcpy(cf.ReceiverToken, "R&<1");
    cf.Configuration = receiver(ONVIF_ReceiverMode_NeverConnect, "rtsp://10.0.0.2/s?a=1&b=<2>");
    // Replaces the unicast and RTSP defaults of receiver(), so the row covers the second name of
    // each enum as well.
    cf.Configuration.StreamSetup.Stream = ONVIF_StreamType_RTP_Multicast;
    cf.Configuration.StreamSetup.Protocol = ONVIF_TransportProtocol_UDP;
    r.push_back({"ConfigureReceiver escapes token and MediaUri", writer(cf, build_trv_ConfigureReceiver_xml),
                 "<trv:ConfigureReceiver><trv:ReceiverToken>R&amp;&lt;1</trv:ReceiverToken><trv:Configuration>"
                 "<tt:Mode>NeverConnect</tt:Mode><tt:MediaUri>rtsp://10.0.0.2/s?a=1&amp;b=&lt;2&gt;</tt:MediaUri>"
                 "<tt:StreamSetup><tt:Stream>RTP-Multicast</tt:Stream><tt:Transport><tt:Protocol>UDP</tt:Protocol>"
                 "</tt:Transport></tt:StreamSetup></trv:Configuration></trv:ConfigureReceiver>"});

    cr.RecordingConfiguration = recording(0, 0);
    // Together with Content this covers the five characters XML has predefined entities for:
    // ampersand, both angle brackets, the double quote and the apostrophe. The source text is
    // written out below because kSource holds the plain name Gate.
    strcpy(cr.RecordingConfiguration.Source.Name, "A&B <C>");
    strcpy(cr.RecordingConfiguration.Content, "\"q\" 'a'");
    r.push_back({"CreateRecording escapes names", writer(cr, build_trc_CreateRecording_xml),
                 "<trc:CreateRecording><trc:RecordingConfiguration><tt:Source><tt:SourceId>id1</tt:SourceId>"
                 "<tt:Name>A&amp;B &lt;C&gt;</tt:Name><tt:Location>North</tt:Location><tt:Description>d</tt:Description>"
                 "<tt:Address>rtsp://10.0.0.9/s</tt:Address></tt:Source><tt:Content>&quot;q&quot; &apos;a&apos;</tt:Content>"
                 "<tt:MaximumRetentionTime>PT0S</tt:MaximumRetentionTime></trc:RecordingConfiguration>"
                 "</trc:CreateRecording>"});

    cj.JobConfiguration = job(1, 1);
    strcpy(cj.JobConfiguration.Source[0].SourceToken.Token, "p&<0");
    strcpy(cj.JobConfiguration.Source[0].Tracks[0].Destination, "<D>");
    cj.JobConfiguration.Source[0].SourceToken.TypeFlag = 1;
    // This value goes inside a quoted attribute, where a raw double quote would end it early and
    // spoil the element.
    strcpy(cj.JobConfiguration.Source[0].SourceToken.Type, "a\"b");
    r.push_back({"CreateRecordingJob escapes tokens and the Type attribute", writer(cj, build_trc_CreateRecordingJob_xml),
                 "<trc:CreateRecordingJob><trc:JobConfiguration>" + job_head() +
                     "<tt:Source><tt:SourceToken Type=\"a&quot;b\"><tt:Token>p&amp;&lt;0</tt:Token></tt:SourceToken>"
                     "<tt:Tracks><tt:SourceTag>t0</tt:SourceTag><tt:Destination>&lt;D&gt;</tt:Destination></tt:Tracks>"
                     "</tt:Source></trc:JobConfiguration></trc:CreateRecordingJob>"});
    return r;
}

// Carries no state; it exists to give the parameterised rows a suite of their own.
class TrcBodies : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TrcBodies, ExactTextOrNothing)
{
    expect_whole_or_nothing(GetParam());
}

// rows() runs while the tests are being set up, before a test body starts, so it cannot rely on
// anything a test prepares. golden_name supplies the last part of each test name, and gtest
// requires these to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Rows, TrcBodies, ::testing::ValuesIn(rows()), golden_name);

TEST(TrcBodiesDoc, WellFormed)
{
    // The bodies use trc, trv and tt without declaring them, as the envelope normally does that.
    // The r element declares them and gives the joined bodies the single root XML demands. A row
    // with a further prefix needs its namespace added here.
    std::string doc = "<r xmlns:trc=\"http://www.onvif.org/ver10/recording/wsdl\" "
                      "xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\" "
                      "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" + all_bodies(rows()) + "</r>";
    // Comparing with an empty string makes a failure print what xmllint returned.
    EXPECT_EQ("", xmllint(doc));
}

TEST(TrcBodiesDoc, SameTextUnderAnotherLocale)
{
    // Created before rows() and alive until the test ends, so the table is built and checked under
    // this locale. Numbers such as the priority and the retention must come out unchanged.
    CommaLocale loc;
    ASSERT_TRUE(loc.ok());
    expect_rows_text(rows());
}

TEST(TrcBodiesDoc, MissingRecordsAndBadValues)
{
    char buf[256];
    // Without a record there is nothing to write, and the writer must return an error instead of
    // reading through the null pointer.
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_trc_CreateRecording_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_trv_CreateReceiver_xml(buf, sizeof(buf), nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_trc_ExportRecordedData_xml(buf, sizeof(buf), nullptr, nullptr));
    trv_CreateReceiver_REQ cv{};
    // Character 1 is not allowed in XML 1.0, even as a character reference, so it cannot be
    // escaped like an ampersand and the request is refused. The full body would take 274
    // characters, more than buf holds, yet the bad value is the error expected.
    cv.Configuration = receiver(ONVIF_ReceiverMode_AutoConnect, "rtsp://a/\x01");
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_trv_CreateReceiver_xml(buf, sizeof(buf), nullptr, &cv));
}

// The token requests, the whole document and its failures as the transport sees them.
TEST(TrcBodiesDoc, EnvelopeTokensAndRequestTooLarge)
{
    ONVIF_DEVICE dev;
    // A zeroed device is enough to build an envelope; none of the requests here needs an address
    // or a login set.
    memset(&dev, 0, sizeof(dev));
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);

    trc_DeleteRecording_REQ del{};
    strcpy(del.RecordingToken, "a&b<c");
    int n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_trc_DeleteRecording, &dev, &del);
    ASSERT_GT(n, 0) << n;
    // The length comes from the return value, which is why n must be known to be positive first: a
    // negative error code cast to size_t would become a huge length.
    std::string doc(buf.data(), (size_t)n);
    EXPECT_NE(std::string::npos,
              doc.find("<s:Body><trc:DeleteRecording><trc:RecordingToken>a&amp;b&lt;c</trc:RecordingToken>"
                       "</trc:DeleteRecording></s:Body>"))
        << doc;
    EXPECT_EQ("", xmllint(doc));

    trc_SetRecordingJobMode_REQ mode{};
    strcpy(mode.JobToken, "J1");
    strcpy(mode.Mode, "Idle");
    n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_trc_SetRecordingJobMode, &dev, &mode);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string::npos, std::string(buf.data(), (size_t)n)
                                     .find("<trc:SetRecordingJobMode><trc:JobToken>J1</trc:JobToken>"
                                           "<trc:Mode>Idle</trc:Mode></trc:SetRecordingJobMode>"));
    // These operations take no parameters, so a null request is valid for them, unlike for the
    // writers tested above.
    for (int op : {ONVIF_OP_trc_GetRecordings, ONVIF_OP_trc_GetRecordingJobs, ONVIF_OP_trv_GetReceivers,
                   ONVIF_OP_trc_GetServiceCapabilities, ONVIF_OP_trv_GetServiceCapabilities}) {
        n = onvif_build_soap_req(buf.data(), (int)buf.size(), op, &dev, nullptr);
        ASSERT_GT(n, 0) << op;
    }
    // buf and n still hold the last document of the loop, so trv_GetServiceCapabilities has to
    // stay last in the list.
    EXPECT_NE(std::string::npos, std::string(buf.data(), (size_t)n).find("<s:Body><trv:GetServiceCapabilities />"));

    // A job whose body does not fit what is left after the envelope is refused whole.
    trc_CreateRecordingJob_REQ big{};
    // Both counts are at their limit, so that the escaped text grows as large as possible.
    big.JobConfiguration = job(5, 5);
    for (auto& s : big.JobConfiguration.Source) {
        // An ampersand grows to five characters when escaped and a double quote to six. Filling
        // one byte less than the token length keeps the final zero from the initialiser as
        // terminator.
        memset(s.SourceToken.Token, '&', ONVIF_TOKEN_LEN - 1);
        for (auto& t : s.Tracks)
            memset(t.Destination, '"', ONVIF_TOKEN_LEN - 1);
    }
    const int small = 8192;
    // The buffer itself is larger; only the size passed in is reduced, to force the refusal.
    n = onvif_build_soap_req(buf.data(), small, ONVIF_OP_trc_CreateRecordingJob, &dev, &big);
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, n);
    // The code is kept in the device as well as returned, so a caller that sees only a failure can
    // still look up its text.
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, dev.err.code);
    EXPECT_STREQ("Request too large", onvif_pkt_err_text(dev.err.code));
    // With the transport's whole buffer the same job goes out, escaped and whole.
    n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_trc_CreateRecordingJob, &dev, &big);
    // More than 8192 bytes shows that the refusal above was due to size and not to the contents of
    // the job.
    ASSERT_GT(n, small);
    EXPECT_EQ("", xmllint(std::string(buf.data(), (size_t)n)));
}

} // namespace trc_build
