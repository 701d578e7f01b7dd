// The recording and receiver entry functions against the canned device: each request goes
// to its service's address with the body the device reads, the answers come back filled,
// and a fault or a missing record is a failure with nothing half-filled left behind.
// Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "canned_fixture.h"
#include "fixture_file.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_pkt.h"

namespace trc_api {

// Drives the onvif_trc, onvif_trv and onvif_tse entry functions against a canned device: a test
// registers an answer under an operation name, makes the call, then checks both the filled record
// and the request the device received. SetUp gives the three services different paths, so the uri
// of a captured request shows which service address was used. Answers come from fixture files or
// from the small envelope that answer() builds. The answer has to be set before the call, and
// requests_of is asked after it.
class TrcApi : public CannedDeviceTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, so the paths below are written on top of whatever it
        // prepares in dev.
        CannedDeviceTest::SetUp();
        snprintf(dev->caps.recording.XAddr.path, sizeof(dev->caps.recording.XAddr.path), "/onvif/Recording");
        snprintf(dev->caps.receiver.XAddr.path, sizeof(dev->caps.receiver.XAddr.path), "/onvif/Receiver");
        snprintf(dev->caps.search.XAddr.path, sizeof(dev->caps.search.XAddr.path), "/onvif/SearchRecording");
    }
    // Wraps body in a SOAP 1.2 envelope that declares s and tt and binds ns_prefix to ns; a body
    // using another prefix has to declare it itself. The body is pasted in as raw XML, so an
    // ampersand in a text value must already be escaped by the caller.
    static std::string answer(const char* ns_prefix, const char* ns, const std::string& body)
    {
        // The explicit std::string makes the first + a concatenation; a literal and a char pointer
        // cannot be added.
        return std::string("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                           "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:") + ns_prefix + "=\"" + ns +
               "\"><s:Body>" + body + "</s:Body></s:Envelope>";
    }
};

const char* kTrv = "http://www.onvif.org/ver10/receiver/wsdl";

TEST_F(TrcApi, RecordingsAndJobsOfARealRecorder)
{
    cam.set_answer("GetRecordings", 200, read_fixture("ex_onvif/get_recordings.xml"));
    cam.set_answer("GetRecordingJobs", 200, read_fixture("ex_onvif/get_recording_jobs.xml"));
    trc_GetRecordings_RES recs{};
    ASSERT_EQ(1, onvif_trc_GetRecordings(dev.get(), nullptr, &recs)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(3, count(recs.RecordingItem));
    // The caller owns the list after a successful call and frees it through the address of its
    // head.
    onvif_free_RecordingItems(&recs.RecordingItem);
    trc_GetRecordingJobs_RES jobs{};
    ASSERT_EQ(1, onvif_trc_GetRecordingJobs(dev.get(), nullptr, &jobs)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1, count(jobs.JobItem));
    onvif_free_RecordingJobItems(&jobs.JobItem);

    auto sent = requests_of("GetRecordings");
    // An ASSERT, because sent[0] below must not be read from an empty vector. The count is taken
    // before the fault is switched on, so the second GetRecordings call does not disturb it.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/onvif/Recording", sent[0].uri);
    EXPECT_NE(std::string::npos, sent[0].action.find("ver10/recording/wsdl/GetRecordings")) << sent[0].action;
    // An operation without parameters, called with a null request, goes out as an empty element.
    EXPECT_NE(std::string::npos, sent[0].body.find("<trc:GetRecordings />")) << sent[0].body;

    // A fault is a failure and leaves the caller's list head empty.
    cam.fail(CannedFault::SoapFault);
    trc_GetRecordings_RES failed{};
    EXPECT_EQ(0, onvif_trc_GetRecordings(dev.get(), nullptr, &failed));
    EXPECT_EQ(nullptr, failed.RecordingItem);
}

TEST_F(TrcApi, CreateReceiverSendsItsConfigurationAndReadsTheToken)
{
    cam.set_answer("CreateReceiver", 200,
                   answer("trv", kTrv, "<trv:CreateReceiverResponse><trv:Receiver><tt:Token>RCV9</tt:Token>"
                                       "<tt:Configuration><tt:Mode>AutoConnect</tt:Mode>"
                                       "<tt:MediaUri>rtsp://10.0.0.2/a?x=1&amp;y=2</tt:MediaUri></tt:Configuration>"
                                       "</trv:Receiver></trv:CreateReceiverResponse>"));
    trv_CreateReceiver_REQ req{};
    // Stream is not set here: the zero left by the initialiser is what the body below expects as
    // RTP-Unicast.
    req.Configuration.Mode = ONVIF_ReceiverMode_AutoConnect;
    strcpy(req.Configuration.MediaUri, "rtsp://10.0.0.2/a?x=1&y=2");
    req.Configuration.StreamSetup.Protocol = ONVIF_TransportProtocol_RTSP;
    trv_CreateReceiver_RES res{};
    ASSERT_EQ(1, onvif_trv_CreateReceiver(dev.get(), &req, &res)) << onvif_GetErrString(dev.get());
    EXPECT_STREQ("RCV9", res.Receiver.Token);
    // The answer carried the ampersand escaped, so the reader has to decode it; the request check
    // below covers the opposite direction.
    EXPECT_STREQ("rtsp://10.0.0.2/a?x=1&y=2", res.Receiver.Configuration.MediaUri);
    auto sent = requests_of("CreateReceiver");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/onvif/Receiver", sent[0].uri);
    EXPECT_NE(std::string::npos,
              sent[0].body.find("<trv:CreateReceiver><trv:Configuration><tt:Mode>AutoConnect</tt:Mode>"
                                "<tt:MediaUri>rtsp://10.0.0.2/a?x=1&amp;y=2</tt:MediaUri><tt:StreamSetup>"
                                "<tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP</tt:Protocol>"
                                "</tt:Transport></tt:StreamSetup></trv:Configuration></trv:CreateReceiver>"))
        << sent[0].body;

    // No receivers at all is an empty list, not a failure; a delete is accepted on its element.
    cam.set_answer("GetReceivers", 200, answer("trv", kTrv, "<trv:GetReceiversResponse/>"));
    trv_GetReceivers_RES list{};
    ASSERT_EQ(1, onvif_trv_GetReceivers(dev.get(), nullptr, &list)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(nullptr, list.Receivers);
    cam.set_answer("DeleteReceiver", 200, answer("trv", kTrv, "<trv:DeleteReceiverResponse/>"));
    trv_DeleteReceiver_REQ del{};
    strcpy(del.ReceiverToken, "RCV9");
    // The response element carries no data, so no result record is passed.
    EXPECT_EQ(1, onvif_trv_DeleteReceiver(dev.get(), &del, nullptr)) << onvif_GetErrString(dev.get());
    ASSERT_EQ(1u, requests_of("DeleteReceiver").size());
    EXPECT_NE(std::string::npos, requests_of("DeleteReceiver")[0].body.find(
                                     "<trv:DeleteReceiver><trv:ReceiverToken>RCV9</trv:ReceiverToken></trv:DeleteReceiver>"));
}

TEST_F(TrcApi, RecordingInformationGoesToTheSearchService)
{
    cam.set_answer("GetRecordingInformation", 200,
                   answer("tse", "http://www.onvif.org/ver10/search/wsdl", "<tse:GetRecordingInformationResponse/>"));
    tse_GetRecordingInformation_REQ req{};
    strcpy(req.RecordingToken, "R1");
    tse_GetRecordingInformation_RES res;
    // The record is filled with non-zero bytes instead of being cleared, so the empty token
    // checked below can only come from the call itself. With a zeroed record the test would pass
    // even if the function never touched it.
    memset(&res, 0xA5, sizeof(res));
    // The answer left out the information: a failure, and the record holds nothing stale.
    EXPECT_EQ(0, onvif_tse_GetRecordingInformation(dev.get(), &req, &res));
    EXPECT_STREQ("", res.RecordingInformation.RecordingToken);
    auto sent = requests_of("GetRecordingInformation");
    // The call failed on the answer, not before sending: the request still reached the device
    // once.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/onvif/SearchRecording", sent[0].uri);
    EXPECT_NE(std::string::npos, sent[0].body.find("<tse:GetRecordingInformation><tse:RecordingToken>R1"
                                                    "</tse:RecordingToken></tse:GetRecordingInformation>"));
}

} // namespace trc_api
