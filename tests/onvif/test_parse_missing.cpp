// One rule for an answer that leaves out what it is about, over the readers of every service:
// the dispatcher's 1 means a filled record, so an answer whose one record, token or URI is
// missing (or empty) fails, while a list answer may be empty and an optional part may be left
// out.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "onvif_impl.h"
#include "onvif_op_table.h"
#include "onvif_rly.h"
#include "xml_node.h"

namespace {

struct OpName
{
    int id;
    const char* key;     // "<service>.<Operation>"
    const char* elem;    // answer element without "Response"
};

const OpName kOps[] = {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) {id, #svc "." #op, #elem},
#include "onvif_ops.def"
};

const OpName* find_op(const std::string& key)
{
    for (const OpName& o : kOps)
        if (key == o.key)
            return &o;
    return nullptr;
}

struct Row
{
    const char* op;
    const char* inner;   // what the answer element holds
    int want;
};

// Every record type fits; the dispatcher clears what the operation needs.
struct alignas(16) RecordBuf
{
    unsigned char bytes[256 * 1024];
};

int dispatch(const OpName& op, const std::string& inner, RecordBuf* rec)
{
    std::string xml = std::string("<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                                  "xmlns:r=\"urn:r\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><env:Body><r:") +
                      op.elem + "Response>" + inner + "</r:" + op.elem + "Response></env:Body></env:Envelope>";
    std::vector<char> text(xml.begin(), xml.end());
    text.push_back('\0');
    XML_NODE* root = xxx_hxml_parse(text.data(), (int)xml.size());
    if (!root)
        return -1;
    XML_NODE* body = xml_node_soap_get(root, "Body");
    memset(rec->bytes, 0, sizeof(rec->bytes));
    int rc = body ? onvif_rly_handler(body, op.id, nullptr, rec->bytes) : -1;
    xml_node_del(root);
    return rc;
}

TEST(OnvifReaders, AnswerWithoutItsRecordFails)
{
    // A token longer than any field: never cut to another token, never read as empty.
    static const std::string long_token(300, 'R');
    static const std::string media_attr = "<r:MediaAttributes><tt:RecordingToken>" + long_token +
                                          "</tt:RecordingToken></r:MediaAttributes>";
    static const std::string event_result = "<r:ResultList><tt:SearchState>Completed</tt:SearchState><tt:Result>"
                                            "<tt:RecordingToken>" + long_token + "</tt:RecordingToken>"
                                            "<tt:TrackToken>t1</tt:TrackToken></tt:Result></r:ResultList>";
    const Row rows[] = {
        // One record: missing is a failure.
        {"trt.CreateProfile", "", 0},
        {"trt.GetProfile", "", 0},
        {"trt.GetVideoSourceConfiguration", "", 0},
        {"trt.GetVideoEncoderConfiguration", "", 0},
        {"trt.GetAudioSourceConfiguration", "", 0},
        {"trt.GetAudioEncoderConfiguration", "", 0},
        {"trt.GetVideoAnalyticsConfiguration", "", 0},
        {"trt.GetMetadataConfiguration", "", 0},
        {"trt.GetStreamUri", "", 0},
        {"tds.GetZeroConfiguration", "", 0},
        {"tds.GetDot11Status", "", 0},
        {"tds.GetDot11Capabilities", "", 0},
        {"tds.GetIPAddressFilter", "", 0},
        {"tds.GetStorageConfiguration", "", 0},
        {"tds.GetNetworkDefaultGateway", "", 0},
        {"tds.GetAccessPolicy", "", 0},
        {"tds.GetNTP", "", 0},
        {"tds.GetSystemDateAndTime", "", 0},
        {"tr2.GetMaskOptions", "", 0},
        {"tr2.GetVideoEncoderInstances", "", 0},
        {"tptz.GetNode", "", 0},
        {"tptz.GetConfiguration", "", 0},
        {"tptz.GetConfigurationOptions", "", 0},
        {"tptz.GetPresetTourOptions", "", 0},
        {"tptz.GetStatus", "", 0},
        {"tptz.GetPresetTour", "", 0},
        {"tse.GetRecordingSummary", "", 0},
        {"trp.GetReplayConfiguration", "", 0},
        {"tmd.GetSerialPortConfiguration", "", 0},
        {"tmd.GetSerialPortConfigurationOptions", "", 0},
        {"tth.GetConfiguration", "", 0},
        {"tth.GetRadiometryConfiguration", "", 0},
        {"tth.GetRadiometryConfigurationOptions", "", 0},
        {"tpv.GetUsage", "", 0},
        // One token or URI: missing or empty is a failure.
        {"tr2.CreateProfile", "", 0},
        {"tr2.CreateProfile", "<r:Token></r:Token>", 0},
        {"tr2.CreateMask", "", 0},
        {"tr2.CreateOSD", "", 0},
        {"trt.CreateOSD", "", 0},
        {"trt.CreateOSD", "<r:OSDToken></r:OSDToken>", 0},
        {"tr2.GetStreamUri", "", 0},
        {"tptz.SetPreset", "", 0},
        {"tptz.SetPreset", "<r:PresetToken></r:PresetToken>", 0},
        {"tptz.CreatePresetTour", "", 0},
        {"tds.CreateStorageConfiguration", "", 0},
        {"tds.GetEndpointReference", "", 0},
        {"tds.GetWsdlUrl", "", 0},
        {"tds.StartFirmwareUpgrade", "", 0},
        {"tds.StartSystemRestore", "", 0},
        {"tse.FindRecordings", "", 0},
        {"tse.FindRecordings", "<r:SearchToken></r:SearchToken>", 0},
        {"tse.FindEvents", "", 0},
        {"tse.FindMetadata", "", 0},
        {"tse.FindPTZPosition", "", 0},
        {"trp.GetReplayUri", "", 0},
        {"trp.GetReplayUri", "<r:Uri></r:Uri>", 0},
        // A result poll without its list, a media attributes item whose token does not fit.
        {"tse.GetRecordingSearchResults", "", 0},
        {"tse.GetEventSearchResults", "", 0},
        {"tse.GetMetadataSearchResults", "", 0},
        {"tse.GetPTZPositionSearchResults", "", 0},
        {"tse.GetMediaAttributes", media_attr.c_str(), 0},
        {"tse.GetEventSearchResults", event_result.c_str(), 0},
        // The same answers with what they are about.
        {"tr2.CreateProfile", "<r:Token>p7</r:Token>", 1},
        {"tptz.SetPreset", "<r:PresetToken>pre1</r:PresetToken>", 1},
        {"tds.GetWsdlUrl", "<r:WsdlUrl>http://www.onvif.org/</r:WsdlUrl>", 1},
        {"tse.FindRecordings", "<r:SearchToken>s1</r:SearchToken>", 1},
        {"tse.GetMediaAttributes", "", 1},  // none of the recordings is known: an empty list
        {"trp.GetReplayUri", "<r:Uri>rtsp://10.0.0.1/replay</r:Uri>", 1},
        {"tse.GetRecordingSearchResults", "<r:ResultList></r:ResultList>", 1},
        {"trt.CreateOSD", "<r:OSDToken>osd1</r:OSDToken>", 1},
        {"tse.GetRecordingSummary", "<r:Summary><tt:DataFrom>2024-01-02T03:04:05Z</tt:DataFrom><tt:DataUntil>"
                                    "2024-01-03T03:04:05Z</tt:DataUntil><tt:NumberRecordings>1</tt:NumberRecordings>"
                                    "</r:Summary>", 1},
        {"trp.GetReplayConfiguration", "<r:Configuration><tt:SessionTimeout>PT60S</tt:SessionTimeout></r:Configuration>",
         1},
        {"tpv.GetUsage", "<r:Usage><tt:Pan>3</tt:Pan></r:Usage>", 1},
        // Lists may be empty; an optional part may be left out.
        {"trt.GetProfiles", "", 1},
        {"trt.GetVideoSources", "", 1},
        {"tr2.GetProfiles", "", 1},
        {"tds.GetUsers", "", 1},
        {"tptz.GetPresets", "", 1},
        {"tptz.GetNodes", "", 1},
        {"tds.GetRemoteUser", "", 1},
        {"tptz.SendAuxiliaryCommand", "", 1},
        {"tse.GetSearchState", "", 1},
        {"tse.EndSearch", "", 1},
        {"tmd.SendReceiveSerialCommand", "", 1},
    };
    static RecordBuf rec;
    for (const Row& r : rows) {
        const OpName* op = find_op(r.op);
        ASSERT_NE(op, nullptr) << r.op;
        ASSERT_TRUE(onvif_rly_has_parser(op->id)) << r.op << ": no reader";
        EXPECT_EQ(dispatch(*op, r.inner, &rec), r.want) << r.op << " holding \"" << r.inner << "\"";
    }
}

} // namespace
