// The whole operation table: every one of its rows writes a request from a zeroed record and
// from a filled one that ONVIF's own schemas accept, and reads an answer (recorded, hand-made
// or minimal) into its record, so no operation the client lists fails as "Not implemented". Rows still waiting for their writer or reader are listed below
// with the issue that builds them; the list fails once such a row is built, so it cannot go
// stale.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "filled_record.h"
#include "fixture_file.h"
#include "golden_body.h"
#include "onvif_impl.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"
#include "onvif_schema.h"
#include "onvif_test_util.h"

namespace op_table_all {

// Rows whose writer or reader is not built yet, and the issue that builds them.
struct Waiting
{
    // The operation id as in onvif_ops.def; 0 marks the sentinel, and the ids themselves start at
    // 1.
    int op;
    int issue;
};
const Waiting k_waiting[] = {
    {0, 0},     // none today; keep the sentinel so the list can stay empty
};

// The size of T, or 0 when T is only declared. The specialization below takes part only if
// sizeof(T) compiles, so an incomplete record falls back to this primary template. The name must
// still be declared somewhere, or the macro that uses it does not compile. The headers defining
// the records must come before the first use, because the answer for a type may not change later
// in the program.
template <class T, class = void> struct complete_size : std::integral_constant<size_t, 0> {};
template <class T> struct complete_size<T, decltype(void(sizeof(T)))> : std::integral_constant<size_t, sizeof(T)> {};

// One operation as these tests need it: its names for messages and element lookup, plus the sizes
// of its request and answer records, so that records can be made as plain bytes without naming
// their types.
struct Row
{
    int id;
    const char* svc;
    const char* op;
    const char* ens;
    const char* elem;
    const char* prep;
    size_t req_size;    // 0: the record is not defined (no request)
    size_t res_size;    // 0: the record is not defined (presence only)
};

// Pasting the service and operation together gives the record names, for example tds_GetDNS_REQ
// and tds_GetDNS_RES for a row with tds and GetDNS. Columns not needed here are accepted by the
// macro and dropped.
const Row k_rows[] = {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser)                             \
    {id, #svc, #op, #ens, #elem, #prep, complete_size<svc##_##op##_REQ>::value,                             \
     complete_size<svc##_##op##_RES>::value},
#include "onvif_ops.def"
};

// Answers for the rows whose reader wants more than the bare "<Op>Response": a recorded
// answer (../shared/fixtures/onvif), one of ours (tests/fixtures/onvif, hand-made ones named in
// each folder's README), or the inner elements of a minimal answer written after the ONVIF
// schema. Every other row is answered with the bare element.
enum Source { kShared, kOurs, kInline };
// Ties one operation to the answer it is fed. How text is read depends on source: a path for the
// two file kinds, XML for kInline.
struct AnswerRow
{
    int op;
    Source source;
    const char* text;       // file, or the inner XML of the response element
};
// Shared by 268 and 269, whose answers hold the same children and are read by one parser.
const char k_export_state[] = "<trc:Progress>0.5</trc:Progress><trc:FileProgressStatus><tt:FileProgress>"
                              "<tt:FileName>a.mp4</tt:FileName><tt:Progress>0.5</tt:Progress></tt:FileProgress>"
                              "</trc:FileProgressStatus>";
// The order is free, because answer_of searches by id. An entry here also makes a promise:
// EveryRowReadsItsAnswer then expects at least one non-zero byte in the record. An answer whose
// only value reads as zero, such as a lone false flag, would look unread, which is why the reboot
// answers say true. The answer must also hold the parts the schema requires, since
// AnswerWithoutARequiredPartFails takes them out one at a time.
const AnswerRow k_answers[] = {
    {1, kShared, "onvif-nvt/family-d/core/GetCapabilities.Response.xml"},
    {3, kShared, "onvif-nvt/family-d/core/GetServiceCapabilities.Response.xml"},
    {13, kShared, "2bad/device-1/device.GetNTP.xml"},
    {15, kShared, "onvif-nvt/family-d/core/GetHostname.Response.xml"},
    {18, kShared, "onvif-nvt/family-a/core/GetDNS.Response.xml"},
    {20, kShared, "onvif-nvt/family-c/core/GetDynamicDNS.Response.xml"},
    {26, kShared, "onvif-nvt/family-d/core/GetNetworkDefaultGateway.Response.xml"},
    {28, kShared, "onvif-nvt/family-d/core/GetZeroConfiguration.Response.xml"},
    {35, kShared, "onvif-nvt/family-d/core/GetSystemDateAndTime.Response.xml"},
    {39, kShared, "onvif-nvt/family-c/core/GetSystemLog.Response.xml"},
    {47, kShared, "onvif-nvt/family-d/core/GetWsdlUrl.Response.xml"},
    {55, kShared, "onvif-nvt/family-d/core/GetIPAddressFilter.Response.xml"},
    {59, kShared, "onvif-nvt/family-c/core/GetAccessPolicy.Response.xml"},
    {66, kShared, "ex_onvif/get_media_service_capabilities.xml"},
    {70, kShared, "onvif-nvt/family-d/media/GetProfile.Response.xml"},
    {98, kShared, "ex_onvif/get_video_encoder_configuration_options.xml"},
    {101, kShared, "onvif-nvt/family-d/media/GetStreamUri.Response.xml"},
    {103, kShared, "onvif-nvt/family-d/media/GetSnapshotUri.Response.xml"},
    {139, kShared, "ex_onvif/get_media2_service_capabilities.xml"},
    {144, kShared, "ex_onvif/create_profile.xml"},
    {146, kShared, "2bad/device-3/media2.GetStreamUri.xml"},
    {169, kShared, "2bad/device-3/media2.GetSnapshotUri.xml"},
    {185, kShared, "2bad/device-4/ptz.GetServiceCapabilities.xml"},
    {187, kShared, "ex_onvif/unverified/get_ptz_node.xml"},
    {189, kShared, "ex_onvif/unverified/set_ptz_preset.xml"},
    {194, kShared, "onvif-nvt/family-d/ptz/GetStatus.Response.xml"},
    {200, kShared, "2bad/device-4/ptz.GetConfiguration.xml"},
    {202, kShared, "2bad/device-4/ptz.GetConfigurationOptions.xml"},
    {212, kShared, "onvif-nvt/family-d/events/GetServiceCapabilities.Response.xml"},
    {219, kShared, "onvif-nvt/family-d/events/CreatePullPointSubscription.Response.xml"},
    {288, kShared, "onvif-nvt/family-c/analytics/GetServiceCapabilities.Response.xml"},
    {236, kOurs, "deviceio/deviceio.GetServiceCapabilities.xml"},
    {249, kShared, "ex_onvif/get_recording_service_capabilities.xml"},
    {250, kShared, "ex_onvif/create_recording.xml"},
    {260, kShared, "ex_onvif/create_recording_job.xml"},
    {270, kShared, "ex_onvif/get_replay_service_capabilities.xml"},
    {271, kShared, "ex_onvif/get_replay_uri.xml"},
    {278, kShared, "ex_onvif/find_recordings.xml"},
    {279, kShared, "ex_onvif/get_recording_search_results.xml"},
    {280, kShared, "ex_onvif/find_events.xml"},
    {302, kOurs, "access/accesscontrol.GetServiceCapabilities.xml"},
    {319, kOurs, "access/accesscontrol.GetAccessPointState.xml"},
    {322, kOurs, "access/doorcontrol.GetServiceCapabilities.xml"},
    {325, kOurs, "access/doorcontrol.GetDoorState.xml"},
    {341, kOurs, "thermal/thermal.GetServiceCapabilities.xml"},
    {349, kOurs, "access/credential.GetServiceCapabilities.xml"},
    {357, kOurs, "access/credential.GetCredentialState.xml"},
    {369, kOurs, "access/accessrules.GetServiceCapabilities.xml"},
    {377, kOurs, "access/schedule.GetServiceCapabilities.xml"},
    {392, kOurs, "access/schedule.GetScheduleState.xml"},
    {401, kOurs, "provisioning/provisioning.GetServiceCapabilities.xml"},
    {30, kInline, "<tds:GUID>urn:uuid:6f1c2a9e-0000-4000-8000-00000000a001</tds:GUID>"},
    {44, kInline, "<tds:UploadUri>http://192.0.2.14/upload</tds:UploadUri><tds:UploadDelay>PT5S</tds:UploadDelay>"
                  "<tds:ExpectedDownTime>PT60S</tds:ExpectedDownTime>"},
    {46, kInline, "<tds:UploadUri>http://192.0.2.14/restore</tds:UploadUri>"
                  "<tds:ExpectedDownTime>PT60S</tds:ExpectedDownTime>"},
    {48, kInline, "<tds:Capabilities><tt:TKIP>true</tt:TKIP><tt:ScanAvailableNetworks>true</tt:ScanAvailableNetworks>"
                  "<tt:MultipleConfiguration>false</tt:MultipleConfiguration><tt:AdHocStationMode>false"
                  "</tt:AdHocStationMode><tt:WEP>false</tt:WEP></tds:Capabilities>"},
    {49, kInline, "<tds:Status><tt:SSID>4D61726C756E65</tt:SSID><tt:ActiveConfigAlias>wlan0</tt:ActiveConfigAlias>"
                  "</tds:Status>"},
    {62, kInline, "<tds:Token>SC1</tds:Token>"},
    {63, kInline, "<tds:StorageConfiguration token=\"SC1\"><tds:Data type=\"NFS\"><tds:LocalPath>/mnt/a</tds:LocalPath>"
                  "<tds:StorageUri>nfs://192.0.2.5/share</tds:StorageUri></tds:Data></tds:StorageConfiguration>"},
    {69, kInline, "<trt:Profile token=\"P1\" fixed=\"false\"><tt:Name>P1</tt:Name></trt:Profile>"},
    {89, kInline, "<trt:Configuration token=\"VSC1\"><tt:Name>VSC</tt:Name><tt:UseCount>1</tt:UseCount>"
                  "<tt:SourceToken>VS1</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
                  "</trt:Configuration>"},
    {90, kInline, "<trt:Configuration token=\"VEC1\"><tt:Name>VEC</tt:Name><tt:UseCount>1</tt:UseCount>"
                  "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
                  "</tt:Resolution><tt:Quality>5</tt:Quality></trt:Configuration>"},
    {91, kInline, "<trt:Configuration token=\"ASC1\"><tt:Name>ASC</tt:Name><tt:UseCount>1</tt:UseCount>"
                  "<tt:SourceToken>AS1</tt:SourceToken></trt:Configuration>"},
    {92, kInline, "<trt:Configuration token=\"AEC1\"><tt:Name>AEC</tt:Name><tt:UseCount>1</tt:UseCount>"
                  "<tt:Encoding>G711</tt:Encoding><tt:Bitrate>64</tt:Bitrate><tt:SampleRate>8</tt:SampleRate>"
                  "</trt:Configuration>"},
    {97, kInline, "<trt:Options><tt:BoundsRange><tt:XRange><tt:Min>0</tt:Min><tt:Max>0</tt:Max></tt:XRange>"
                  "<tt:YRange><tt:Min>0</tt:Min><tt:Max>0</tt:Max></tt:YRange><tt:WidthRange><tt:Min>1920</tt:Min>"
                  "<tt:Max>1920</tt:Max></tt:WidthRange><tt:HeightRange><tt:Min>1080</tt:Min><tt:Max>1080</tt:Max>"
                  "</tt:HeightRange></tt:BoundsRange><tt:VideoSourceTokensAvailable>VS1</tt:VideoSourceTokensAvailable>"
                  "</trt:Options>"},
    {126, kInline, "<trt:Configuration token=\"VAC1\"><tt:Name>VAC</tt:Name><tt:UseCount>1</tt:UseCount>"
                   "<tt:AnalyticsEngineConfiguration/><tt:RuleEngineConfiguration/></trt:Configuration>"},
    {131, kInline, "<trt:Configuration token=\"MC1\"><tt:Name>MC</tt:Name><tt:UseCount>1</tt:UseCount>"
                   "<tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>"},
    {148, kInline, "<tr2:Options MaximumNumberOfProfiles=\"4\"><tt:BoundsRange><tt:XRange><tt:Min>0</tt:Min>"
                   "<tt:Max>0</tt:Max></tt:XRange><tt:YRange><tt:Min>0</tt:Min><tt:Max>0</tt:Max></tt:YRange>"
                   "<tt:WidthRange><tt:Min>1920</tt:Min><tt:Max>1920</tt:Max></tt:WidthRange><tt:HeightRange>"
                   "<tt:Min>1080</tt:Min><tt:Max>1080</tt:Max></tt:HeightRange></tt:BoundsRange>"
                   "<tt:VideoSourceTokensAvailable>VS1</tt:VideoSourceTokensAvailable></tr2:Options>"},
    {122, kInline, "<trt:OSDToken>OSD1</trt:OSDToken>"},
    {162, kInline, "<tr2:Info><tr2:Total>4</tr2:Total></tr2:Info>"},
    {245, kInline, "<tmd:SerialPortConfiguration token=\"SP1\" type=\"RS485HalfDuplex\"><tmd:BaudRate>9600</tmd:BaudRate>"
                   "</tmd:SerialPortConfiguration>"},
    {247, kInline, "<tmd:SerialPortOptions token=\"SP1\"><tmd:BaudRateList><tt:Items>9600</tt:Items></tmd:BaudRateList>"
                   "</tmd:SerialPortOptions>"},
    {272, kInline, "<trp:Configuration><tt:SessionTimeout>PT60S</tt:SessionTimeout></trp:Configuration>"},
    {275, kInline, "<tse:Summary><tt:DataFrom>2024-01-02T03:04:05Z</tt:DataFrom><tt:DataUntil>2024-01-03T03:04:05Z"
                   "</tt:DataUntil><tt:NumberRecordings>1</tt:NumberRecordings></tse:Summary>"},
    {343, kInline, "<tth:Configuration><tth:ColorPalette token=\"CP1\" Type=\"Custom\"><tt:Name>hot</tt:Name>"
                   "</tth:ColorPalette><tth:Polarity>WhiteHot</tth:Polarity></tth:Configuration>"},
    {346, kInline, "<tth:Configuration><tth:RadiometryGlobalParameters><tth:ReflectedAmbientTemperature>300"
                   "</tth:ReflectedAmbientTemperature><tth:Emissivity>0.9</tth:Emissivity></tth:RadiometryGlobalParameters>"
                   "</tth:Configuration>"},
    {348, kInline, "<tth:ConfigurationOptions><tth:RadiometryGlobalParameterOptions><tth:Emissivity><tt:Min>0"
                   "</tt:Min><tt:Max>1</tt:Max></tth:Emissivity></tth:RadiometryGlobalParameterOptions>"
                   "</tth:ConfigurationOptions>"},
    {408, kInline, "<tpv:Usage><tpv:Pan>3</tpv:Pan></tpv:Usage>"},
    {174, kInline, "<tr2:OSDToken>OSD1</tr2:OSDToken>"},
    {182, kInline, "<tr2:Token>M1</tr2:Token>"},
    {184, kInline, "<tr2:Options RectangleOnly=\"true\"><tr2:MaxMasks>4</tr2:MaxMasks><tr2:MaxPoints>4</tr2:MaxPoints>"
                   "</tr2:Options>"},
    {204, kInline, "<tptz:PresetTour token=\"T1\"><tt:Name>Tour</tt:Name><tt:Status><tt:State>Idle</tt:State>"
                   "</tt:Status><tt:AutoStart>false</tt:AutoStart></tptz:PresetTour>"},
    {205, kInline, "<tptz:Options><tt:AutoStart>false</tt:AutoStart><tt:StartingCondition><tt:RecurringTime>"
                   "<tt:Min>1</tt:Min><tt:Max>10</tt:Max></tt:RecurringTime></tt:StartingCondition></tptz:Options>"},
    {206, kInline, "<tptz:PresetTourToken>T1</tptz:PresetTourToken>"},
    {216, kInline, "<wsnt:SubscriptionReference><wsa:Address>http://192.0.2.14/onvif/sub1</wsa:Address>"
                   "</wsnt:SubscriptionReference><wsnt:CurrentTime>2024-01-02T03:04:05Z</wsnt:CurrentTime>"
                   "<wsnt:TerminationTime>2024-01-02T03:05:05Z</wsnt:TerminationTime>"},
    {225, kInline, "<timg:Capabilities ImageStabilization=\"false\" Presets=\"true\"/>"},
    {226, kInline, "<timg:ImagingSettings><tt:Brightness>50</tt:Brightness></timg:ImagingSettings>"},
    {254, kInline, "<trc:RecordingConfiguration><tt:Source><tt:SourceId>id1</tt:SourceId><tt:Name>n</tt:Name>"
                   "<tt:Location>l</tt:Location><tt:Description>d</tt:Description><tt:Address>a</tt:Address>"
                   "</tt:Source><tt:Content>c</tt:Content><tt:MaximumRetentionTime>PT0S</tt:MaximumRetentionTime>"
                   "</trc:RecordingConfiguration>"},
    {256, kInline, "<trc:TrackToken>TR1</trc:TrackToken>"},
    {258, kInline, "<trc:TrackConfiguration><tt:TrackType>Video</tt:TrackType><tt:Description>d</tt:Description>"
                   "</trc:TrackConfiguration>"},
    {264, kInline, "<trc:JobConfiguration><tt:RecordingToken>R1</tt:RecordingToken><tt:Mode>Idle</tt:Mode>"
                   "<tt:Priority>1</tt:Priority></trc:JobConfiguration>"},
    {266, kInline, "<trc:State><tt:RecordingToken>R1</tt:RecordingToken><tt:State>Idle</tt:State></trc:State>"},
    {267, kInline, "<trc:OperationToken>OP1</trc:OperationToken><trc:FileNames>a.mp4</trc:FileNames>"},
    {274, kInline, "<tse:Capabilities MetadataSearch=\"true\"/>"},
    {276, kInline, "<tse:RecordingInformation><tt:RecordingToken>R1</tt:RecordingToken><tt:Source>"
                   "<tt:SourceId>id1</tt:SourceId><tt:Name>n</tt:Name><tt:Location>l</tt:Location>"
                   "<tt:Description>d</tt:Description><tt:Address>a</tt:Address></tt:Source>"
                   "<tt:Content>c</tt:Content><tt:RecordingStatus>Stopped</tt:RecordingStatus>"
                   "</tse:RecordingInformation>"},
    {277, kInline, "<tse:MediaAttributes><tt:RecordingToken>R1</tt:RecordingToken>"
                   "<tt:From>2024-01-02T03:04:05Z</tt:From><tt:Until>2024-01-02T04:04:05Z</tt:Until>"
                   "</tse:MediaAttributes>"},
    {281, kInline, "<tse:ResultList><tt:SearchState>Completed</tt:SearchState></tse:ResultList>"},
    {282, kInline, "<tse:SearchToken>S1</tse:SearchToken>"},
    {283, kInline, "<tse:ResultList><tt:SearchState>Completed</tt:SearchState></tse:ResultList>"},
    {284, kInline, "<tse:SearchToken>S1</tse:SearchToken>"},
    {285, kInline, "<tse:ResultList><tt:SearchState>Completed</tt:SearchState></tse:ResultList>"},
    {307, kInline, "<tac:Token>AP1</tac:Token>"},
    {315, kInline, "<tac:Token>A1</tac:Token>"},
    {337, kInline, "<tdc:Token>D1</tdc:Token>"},
    {354, kInline, "<tcr:Token>C1</tcr:Token>"},
    {374, kInline, "<tar:Token>AP1</tar:Token>"},
    {382, kInline, "<tsc:Token>S1</tsc:Token>"},
    {389, kInline, "<tsc:Token>SDG1</tsc:Token>"},
    {393, kInline, "<trv:Capabilities RTP_Multicast=\"false\" SupportedReceivers=\"2\"/>"},
    {395, kInline, "<trv:Receiver><tt:Token>R1</tt:Token><tt:Configuration><tt:Mode>AutoConnect</tt:Mode>"
                   "<tt:MediaUri>rtsp://192.0.2.2/s</tt:MediaUri></tt:Configuration></trv:Receiver>"},
    {396, kInline, "<trv:Receiver><tt:Token>R2</tt:Token><tt:Configuration><tt:Mode>NeverConnect</tt:Mode>"
                   "<tt:MediaUri>rtsp://192.0.2.2/t</tt:MediaUri></tt:Configuration></trv:Receiver>"},
    {4, kInline, "<tds:Manufacturer>Acme</tds:Manufacturer><tds:Model>C1</tds:Model><tds:FirmwareVersion>1.0"
                 "</tds:FirmwareVersion><tds:SerialNumber>SN1</tds:SerialNumber><tds:HardwareId>HW1</tds:HardwareId>"},
    {12, kInline, "<tds:RebootNeeded>true</tds:RebootNeeded>"},
    {17, kInline, "<tds:RebootNeeded>true</tds:RebootNeeded>"},
    {24, kInline, "<tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"},
    {77, kInline, "<trt:Reboot>true</trt:Reboot>"},
    {173, kInline, "<tr2:Reboot>true</tr2:Reboot>"},
    {100, kInline, "<trt:Options><tt:Options><tt:Encoding>G711</tt:Encoding><tt:BitrateList><tt:Items>64</tt:Items>"
                   "</tt:BitrateList><tt:SampleRateList><tt:Items>8</tt:Items></tt:SampleRateList></tt:Options>"
                   "</trt:Options>"},
    {104, kInline, "<trt:TotalNumber>4</trt:TotalNumber><trt:H264>2</trt:H264>"},
    {107, kInline, "<trt:Configuration token=\"AOC1\"><tt:Name>AOC</tt:Name><tt:UseCount>1</tt:UseCount>"
                   "<tt:OutputToken>AO1</tt:OutputToken><tt:OutputLevel>50</tt:OutputLevel></trt:Configuration>"},
    {108, kInline, "<trt:Options><tt:OutputTokensAvailable>AO1</tt:OutputTokensAvailable><tt:OutputLevelRange>"
                   "<tt:Min>0</tt:Min><tt:Max>100</tt:Max></tt:OutputLevelRange></trt:Options>"},
    {164, kInline, "<tr2:Options><tt:OutputTokensAvailable>AO1</tt:OutputTokensAvailable><tt:OutputLevelRange>"
                   "<tt:Min>0</tt:Min><tt:Max>100</tt:Max></tt:OutputLevelRange></tr2:Options>"},
    {111, kInline, "<trt:Configuration token=\"ADC1\"><tt:Name>ADC</tt:Name><tt:UseCount>1</tt:UseCount>"
                   "</trt:Configuration>"},
    {112, kInline, "<trt:Options><tt:G711DecOptions><tt:Bitrate><tt:Items>64</tt:Items></tt:Bitrate>"
                   "<tt:SampleRateRange><tt:Items>8</tt:Items></tt:SampleRateRange></tt:G711DecOptions></trt:Options>"},
    {119, kInline, "<trt:OSD token=\"OSD1\"><tt:VideoSourceConfigurationToken>VSC1</tt:VideoSourceConfigurationToken>"
                   "<tt:Type>Text</tt:Type><tt:Position><tt:Type>UpperLeft</tt:Type></tt:Position><tt:TextString>"
                   "<tt:Type>Plain</tt:Type><tt:PlainText>Gate</tt:PlainText></tt:TextString></trt:OSD>"},
    {121, kInline, "<trt:OSDOptions><tt:MaximumNumberOfOSDs Total=\"4\"/><tt:Type>Text</tt:Type>"
                   "<tt:PositionOption>UpperLeft</tt:PositionOption></trt:OSDOptions>"},
    {178, kInline, "<tr2:OSDOptions><tt:MaximumNumberOfOSDs Total=\"4\"/><tt:Type>Text</tt:Type>"
                   "<tt:PositionOption>UpperLeft</tt:PositionOption></tr2:OSDOptions>"},
    {134, kInline, "<trt:Options><tt:PTZStatusFilterOptions><tt:PanTiltStatusSupported>true</tt:PanTiltStatusSupported>"
                   "<tt:ZoomStatusSupported>true</tt:ZoomStatusSupported></tt:PTZStatusFilterOptions></trt:Options>"},
    {152, kInline, "<tr2:Options><tt:PTZStatusFilterOptions><tt:PanTiltStatusSupported>true</tt:PanTiltStatusSupported>"
                   "<tt:ZoomStatusSupported>true</tt:ZoomStatusSupported></tt:PTZStatusFilterOptions></tr2:Options>"},
    {210, kInline, "<tptz:AuxiliaryResponse>ok</tptz:AuxiliaryResponse>"},
    {213, kInline, "<tev:TopicNamespaceLocation>http://www.onvif.org/onvif/ver10/topics/topicns.xml"
                   "</tev:TopicNamespaceLocation><wsnt:FixedTopicSet>true</wsnt:FixedTopicSet>"
                   "<wstop:TopicSet xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\"><tns1:Device "
                   "xmlns:tns1=\"http://www.onvif.org/ver10/topics\"/></wstop:TopicSet><wsnt:TopicExpressionDialect>"
                   "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet</wsnt:TopicExpressionDialect>"
                   "<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"
                   "</tev:MessageContentFilterDialect><tev:MessageContentSchemaLocation>"
                   "http://www.onvif.org/onvif/ver10/schema/onvif.xsd</tev:MessageContentSchemaLocation>"},
    {221, kInline, "<tev:CurrentTime>2024-01-02T03:04:05Z</tev:CurrentTime><tev:TerminationTime>2024-01-02T03:05:05Z"
                   "</tev:TerminationTime>"},
    {228, kInline, "<timg:ImagingOptions><tt:Brightness><tt:Min>0</tt:Min><tt:Max>100</tt:Max></tt:Brightness>"
                   "</timg:ImagingOptions>"},
    {231, kInline, "<timg:Status><tt:FocusStatus20><tt:Position>0.5</tt:Position><tt:MoveStatus>IDLE</tt:MoveStatus>"
                   "</tt:FocusStatus20></timg:Status>"},
    {232, kInline, "<timg:MoveOptions><tt:Continuous><tt:Speed><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:Speed>"
                   "</tt:Continuous></timg:MoveOptions>"},
    {289, kInline, "<tan:SupportedRules Limit=\"4\"><tt:RuleContentSchemaLocation>http://192.0.2.14/rules.xsd"
                   "</tt:RuleContentSchemaLocation></tan:SupportedRules>"},
    {298, kInline, "<tan:SupportedAnalyticsModules><tt:AnalyticsModuleContentSchemaLocation>"
                   "http://192.0.2.14/modules.xsd</tt:AnalyticsModuleContentSchemaLocation></tan:SupportedAnalyticsModules>"},
    {242, kInline, "<tmd:DigitalInputOptions><tmd:IdleState>closed</tmd:IdleState><tmd:IdleState>open</tmd:IdleState>"
                   "</tmd:DigitalInputOptions>"},
    {255, kInline, "<trc:Options><trc:Job Spare=\"2\" CompatibleSources=\"VS1\"/><trc:Track SpareTotal=\"4\" "
                   "SpareVideo=\"2\" SpareAudio=\"1\" SpareMetadata=\"1\"/></trc:Options>"},
    {263, kInline, "<trc:JobConfiguration><tt:RecordingToken>R1</tt:RecordingToken><tt:Mode>Idle</tt:Mode>"
                   "<tt:Priority>1</tt:Priority></trc:JobConfiguration>"},
    {268, kInline, k_export_state},
    {269, kInline, k_export_state},
    {286, kInline, "<tse:State>Completed</tse:State>"},
    {287, kInline, "<tse:Endpoint>2024-01-02T03:04:05Z</tse:Endpoint>"},
    {345, kInline, "<tth:ConfigurationOptions><tth:ColorPalette token=\"CP1\" Type=\"Custom\"><tt:Name>hot</tt:Name>"
                   "</tth:ColorPalette></tth:ConfigurationOptions>"},
    {400, kInline, "<trv:ReceiverState><tt:State>Connected</tt:State><tt:AutoCreated>false</tt:AutoCreated>"
                   "</trv:ReceiverState>"},
};

// Null means that the row is answered with the bare response element. Callers also use the result
// as a flag for whether the row's record should end up filled.
const AnswerRow* answer_of(int op)
{
    for (const AnswerRow& a : k_answers)
        if (a.op == op)
            return &a;
    return nullptr;
}

// Gives the complete SOAP answer for a row. Fixture files are returned whole, envelope included;
// inline and bare answers are wrapped here in the response element and an envelope.
std::string answer_text(const Row& r)
{
    const AnswerRow* a = answer_of(r.id);
    if (a && a->source == kShared)
        return read_fixture(a->text);
    if (a && a->source == kOurs)
        return read_own_fixture(a->text);
    // All prefixes used by the inline answers are declared once on the envelope, so the entries
    // stay short. A prefix missing here has to be declared inside the entry, as 213 does for wstop
    // and tns1. Note that tmd is bound to a namespace spelled deviceIO, while the action strings
    // spell it deviceio.
    const char* prefixes =
        "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" "
        "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
        "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" "
        "xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\" xmlns:trc=\"http://www.onvif.org/ver10/recording/wsdl\" "
        "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\" xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
        "xmlns:tac=\"http://www.onvif.org/ver10/accesscontrol/wsdl\" xmlns:tdc=\"http://www.onvif.org/ver10/doorcontrol/wsdl\" "
        "xmlns:tth=\"http://www.onvif.org/ver10/thermal/wsdl\" xmlns:tcr=\"http://www.onvif.org/ver10/credential/wsdl\" "
        "xmlns:tar=\"http://www.onvif.org/ver10/accessrules/wsdl\" xmlns:tsc=\"http://www.onvif.org/ver10/schedule/wsdl\" "
        "xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\" xmlns:tpv=\"http://www.onvif.org/ver10/provisioning/wsdl\"";
    // Only wsnt replaces the service prefix. Row 214 is answered with wsnt:RenewResponse, and row
    // 230 with timg:StopResponse, because the name comes from the element column and not from the
    // operation.
    std::string ens = std::string(r.ens) == "wsnt" ? "wsnt" : r.svc;
    std::string elem = ens + ":" + r.elem + "Response";
    // A row without an entry gets an empty response element, which is enough for a reader that
    // needs no child.
    return soap_envelope(prefixes, "<" + elem + ">" + (a ? a->text : "") + "</" + elem + ">");
}

// The sentinel's 0 matches no row, so with nothing else on the list each row is tested.
bool waiting(int op)
{
    for (const Waiting& w : k_waiting)
        if (w.op == op)
            return true;
    return false;
}

// A row counts as built when it can write its request and can deal with the answer, either by a
// parser or by merely noting that the response element is there.
bool built(int op)
{
    return onvif_pkt_has_writer(op) && (onvif_rly_presence_only(op) || onvif_rly_has_parser(op));
}

// Checks the list in both directions: a listed row must not be built, and an unlisted one must be.
// Building a row and taking it off the list therefore belong in the same change.
TEST(OpTableAll, TheWaitingListNamesOnlyRowsNotBuilt)
{
    // Fatal, because the loops below, and those of the other tests, would prove less than they
    // claim with rows missing.
    ASSERT_EQ(408u, sizeof(k_rows) / sizeof(k_rows[0]));
    for (const Waiting& w : k_waiting) {
        // The sentinel is no operation and carries no issue number, so both checks would be
        // meaningless for it.
        if (w.op == 0)
            continue;
        EXPECT_FALSE(built(w.op)) << "operation " << w.op << " is built: take it off the list (issue " << w.issue << ")";
        EXPECT_GT(w.issue, 0) << w.op;
    }
    for (const Row& r : k_rows)
        if (!waiting(r.id)) {
            // Names the row in full, so that a new line in the .def without its writer or reader
            // is easy to find.
            EXPECT_TRUE(built(r.id)) << r.id << " " << r.svc << "_" << r.op
                                     << " lacks its writer or reader and is on no waiting list";
        }
}

// A buffer of at least n zero bytes, freed with the object.
struct Zeroed
{
    std::vector<unsigned char> bytes;
    // With size 0, as for a row that has no record, 16 bytes are allocated, so get() still returns
    // a usable pointer. The zeros matter too: the tests take any other value as proof that a
    // reader wrote something, and untouched pointers stay null.
    explicit Zeroed(size_t n) : bytes(n ? n : 16, 0) {}
    void* get() { return bytes.data(); }
};

// Frees what a reader allocated into the record of op.
void free_answer(int op, void* res)
{
    // The record arrives as plain bytes, so the operation id decides which type it is cast to. A
    // reader that starts allocating needs its own case here, otherwise the tests leak its memory.
    // The plain free calls also cope with a failed read, because the record starts zeroed and free
    // accepts null.
    switch (op) {
    case ONVIF_OP_tds_GetSystemLog:
        free(((tds_GetSystemLog_RES*)res)->String);
        break;
    case ONVIF_OP_tds_GetAccessPolicy:
        free(((tds_GetAccessPolicy_RES*)res)->Data);
        break;
    case ONVIF_OP_trt_GetProfile:
        onvif_free_profile_cfgs(&((trt_GetProfile_RES*)res)->Profile);
        break;
    case ONVIF_OP_tth_GetConfigurationOptions:
        // This record owns two separate lists, and each has its own release function.
        onvif_free_ColorPalettes(&((tth_GetConfigurationOptions_RES*)res)->ColorPalette);
        onvif_free_NUCTables(&((tth_GetConfigurationOptions_RES*)res)->NUCTable);
        break;
    case ONVIF_OP_tev_GetEventProperties:
        free(((tev_GetEventProperties_RES*)res)->TopicSet);
        break;
    case ONVIF_OP_tse_GetRecordingSearchResults:
        onvif_free_RecordingInformations(&((tse_GetRecordingSearchResults_RES*)res)->RecordingInformation);
        break;
    default:
        break;
    }
}

// Cuts out what lies between the body tags, or returns an empty string when either is missing. It
// looks for the literal s: prefix and an opening tag without attributes, so it fits the requests
// written here and not answers from devices.
std::string body_of(const std::string& doc)
{
    size_t a = doc.find("<s:Body>");
    size_t b = doc.rfind("</s:Body>");
    if (a == std::string::npos || b == std::string::npos || b < a)
        return "";
    // The 8 is the length of the opening tag. For a body holding only <a/>, a is 0 and b is 12, so
    // 4 characters starting at position 8 are returned.
    return doc.substr(a + 8, b - a - 8);
}

// Rows whose zeroed record lists nothing where the schema needs at least one item the caller
// cannot leave out: their writer refuses it rather than send a request the device must reject.
const int k_refused_when_empty[] = {ONVIF_OP_tds_SetNetworkProtocols};

// Rows listed here must be refused with a zeroed record. Their filled record must still be
// accepted, which EveryRequestMatchesTheSchemas checks.
bool refused_when_empty(int op)
{
    return std::find(std::begin(k_refused_when_empty), std::end(k_refused_when_empty), op) !=
           std::end(k_refused_when_empty);
}

// Builds each request from a zeroed record, checks that the body opens with the expected element,
// and then has all bodies checked together for well-formed XML. Failures are gathered in bad, so
// that one run shows all of them.
TEST(OpTableAll, EveryRowWritesItsRequest)
{
    ONVIF_DEVICE dev;
    // The writers get a device with no field set, so a request must not depend on anything from an
    // earlier exchange with a device.
    memset(&dev, 0, sizeof(dev));
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    std::string bodies, bad;
    for (const Row& r : k_rows) {
        if (waiting(r.id))
            continue;
        Zeroed req(r.req_size);
        // A row without a request record passes null, not the spare buffer that Zeroed holds. A
        // positive result is the length of the request.
        int n = onvif_build_soap_req(buf.data(), (int)buf.size(), r.id, &dev, r.req_size ? req.get() : nullptr);
        if (refused_when_empty(r.id)) {
            // Only this error code counts as a refusal. Another error, or a request that was
            // written after all, is reported.
            if (n != ONVIF_ERR_BAD_REQUEST)
                bad += std::to_string(r.id) + " " + r.svc + "_" + r.op + " not refused: rc " + std::to_string(n) + "\n";
            continue;
        }
        // n is checked before it becomes a size, because a negative error code would turn into a
        // huge length.
        std::string body = n > 0 ? body_of(std::string(buf.data(), (size_t)n)) : "";
        // The operation's element, whatever its prefix (Subscribe is WS-Notification's).
        size_t colon = body.find(':');
        // Takes one character more than the element's name, so that the end of the name is
        // compared as well. With GetProfile expected, a body that opens with trt:GetProfiles
        // yields GetProfiles, which matches neither the form ending in > nor the one ending in a
        // space.
        std::string local = colon == std::string::npos ? "" : body.substr(colon + 1, strlen(r.elem) + 1);
        if (n <= 0 || body[0] != '<' || (local != std::string(r.elem) + ">" && local != std::string(r.elem) + " ")) {
            // The first 80 characters of the body are enough to recognise a wrong element without
            // flooding the output.
            bad += std::to_string(r.id) + " " + r.svc + "_" + r.op + " rc " + std::to_string(n) + ": " +
                   body.substr(0, 80) + "\n";
            // A bad body is left out of the joint document, where it could add complaints that
            // hide those about other rows.
            continue;
        }
        bodies += body;
    }
    EXPECT_EQ("", bad);
    // One root element around all the bodies makes a single document, so the checker runs once and
    // not once per row. The root declares the prefixes that the bodies take from their envelope.
    std::string doc = "<r xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                      "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"";
    // Well-formedness only needs each prefix to be bound to something, so made-up URNs serve here;
    // real namespaces matter in the schema test.
    for (const char* p : {"tds", "trt", "tr2", "tptz", "tev", "timg", "tan", "tmd", "trc", "trp", "tse", "tac", "tdc",
                          "tth", "tcr", "tar", "tsc", "trv", "tpv"})
        doc += std::string(" xmlns:") + p + "=\"urn:" + p + "\"";
    EXPECT_EQ("", xmllint(doc + ">" + bodies + "</r>"));
}

// ---- every request against the schemas ----

// Rows whose request the schemas cannot judge as written, each with the element whose
// complaint is expected and why. A zeroed record leaves a list the schema requires empty: the
// caller must supply its items and the writer sends what it is given (its filled record must
// pass like any other). WS-BaseNotification types are stand-ins in the schema set that take
// no text: the element is checked by name only. A listed row must fail, and only on its
// element, so the list cannot go stale.
struct Unjudged
{
    // The row concerned; the tests find the entry by this id, and unjudged returns the first
    // match.
    int op;
    bool filled_too;                    // the filled record's request is not judged either
    // The element the complaint must name. It need not be the request element: for SetMask it is
    // the nested Polygon, and for CreateCredential it is Credential.
    const char* element;
    const char* why;
};
const char k_empty[] = "an empty list the caller must supply";
const char k_wsn[] = "a WS-BaseNotification type, checked by name only";
// For most entries only the zeroed record is excused, so the filled one must pass. The two tev
// rows are excused for both, since no value can satisfy a type that takes no text.
const Unjudged k_unjudged[] = {
    {ONVIF_OP_tds_SetScopes, false, "SetScopes", k_empty},
    {ONVIF_OP_tds_AddScopes, false, "AddScopes", k_empty},
    {ONVIF_OP_tds_RemoveScopes, false, "RemoveScopes", k_empty},
    {ONVIF_OP_tds_SetGeoLocation, false, "SetGeoLocation", k_empty},
    {ONVIF_OP_tds_DeleteGeoLocation, false, "DeleteGeoLocation", k_empty},
    {ONVIF_OP_tr2_RemoveConfiguration, false, "RemoveConfiguration", k_empty},
    {ONVIF_OP_tr2_SetMask, false, "Polygon", k_empty},
    {ONVIF_OP_tr2_CreateMask, false, "Polygon", k_empty},
    {ONVIF_OP_tev_Renew, true, "TerminationTime", k_wsn},
    {ONVIF_OP_tev_CreatePullPointSubscription, true, "InitialTerminationTime", k_wsn},
    {ONVIF_OP_tmd_SetDigitalInputConfigurations, false, "SetDigitalInputConfigurations", k_empty},
    {ONVIF_OP_tan_CreateRules, false, "CreateRules", k_empty},
    {ONVIF_OP_tan_DeleteRules, false, "DeleteRules", k_empty},
    {ONVIF_OP_tan_ModifyRules, false, "ModifyRules", k_empty},
    {ONVIF_OP_tan_CreateAnalyticsModules, false, "CreateAnalyticsModules", k_empty},
    {ONVIF_OP_tan_DeleteAnalyticsModules, false, "DeleteAnalyticsModules", k_empty},
    {ONVIF_OP_tan_ModifyAnalyticsModules, false, "ModifyAnalyticsModules", k_empty},
    {ONVIF_OP_tac_GetAccessPointInfo, false, "GetAccessPointInfo", k_empty},
    {ONVIF_OP_tac_GetAccessPoints, false, "GetAccessPoints", k_empty},
    {ONVIF_OP_tac_GetAreaInfo, false, "GetAreaInfo", k_empty},
    {ONVIF_OP_tac_GetAreas, false, "GetAreas", k_empty},
    {ONVIF_OP_tdc_GetDoorInfo, false, "GetDoorInfo", k_empty},
    {ONVIF_OP_tdc_GetDoors, false, "GetDoors", k_empty},
    {ONVIF_OP_tcr_GetCredentialInfo, false, "GetCredentialInfo", k_empty},
    {ONVIF_OP_tcr_GetCredentials, false, "GetCredentials", k_empty},
    {ONVIF_OP_tcr_CreateCredential, false, "Credential", k_empty},
    {ONVIF_OP_tcr_ModifyCredential, false, "Credential", k_empty},
    {ONVIF_OP_tcr_SetCredential, false, "Credential", k_empty},
    {ONVIF_OP_tcr_SetCredentialAccessProfiles, false, "SetCredentialAccessProfiles", k_empty},
    {ONVIF_OP_tcr_DeleteCredentialAccessProfiles, false, "DeleteCredentialAccessProfiles", k_empty},
    {ONVIF_OP_tar_GetAccessProfileInfo, false, "GetAccessProfileInfo", k_empty},
    {ONVIF_OP_tar_GetAccessProfiles, false, "GetAccessProfiles", k_empty},
    {ONVIF_OP_tsc_GetScheduleInfo, false, "GetScheduleInfo", k_empty},
    {ONVIF_OP_tsc_GetSchedules, false, "GetSchedules", k_empty},
    {ONVIF_OP_tsc_GetSpecialDayGroupInfo, false, "GetSpecialDayGroupInfo", k_empty},
    {ONVIF_OP_tsc_GetSpecialDayGroups, false, "GetSpecialDayGroups", k_empty},
};

// Null means that both requests of the row must pass the schemas without complaint.
const Unjudged* unjudged(int op)
{
    for (const Unjudged& u : k_unjudged)
        if (u.op == op)
            return &u;
    return nullptr;
}

// Complaints that are not about element (one a line).
std::string other_complaints(const std::string& complaints, const char* element)
{
    // Keeps each line that does not name the given element, including lines that name no element
    // at all, so an unexpected message is not swallowed.
    std::string rest, line;
    std::istringstream in(complaints);
    while (std::getline(in, line))
        if (line.find(std::string("element ") + element + ":") == std::string::npos)
            rest += line + "\n";
    return rest;
}

// The request document of row r from a zeroed or a filled record; empty when the writer
// refused it (rc in *rc).
std::string request_doc(const Row& r, bool filled, int* rc)
{
    // Writes a request with a fresh device, buffer and record on each call, so nothing carries
    // over from one row or variant to the next.
    ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    Zeroed req(r.req_size);
    // Declared beside the record so that it lives until the request has been written; whatever the
    // filled record borrows from it must still be there at that point.
    FillArena arena;
    // A row without a request record has nothing to fill, so its zeroed and filled requests are
    // built in the same way.
    if (filled && r.req_size)
        fill_request(r.id, req.get(), arena);
    *rc = onvif_build_soap_req(buf.data(), (int)buf.size(), r.id, &dev, r.req_size ? req.get() : nullptr);
    // rc is both the length and the error code, so the text is copied only when it is positive.
    // The copy is needed because the buffer ends with this function.
    return *rc > 0 ? std::string(buf.data(), (size_t)*rc) : "";
}

// Runs in two passes: first all requests are written and gathered, then they are judged together
// and the verdicts are compared with k_unjudged.
TEST(OpTableAll, EveryRequestMatchesTheSchemas)
{
    const SchemaSet& xsd = schema_set();
    // Missing schemas fail the test instead of letting it pass with nothing checked.
    ASSERT_FALSE(xsd.dir.empty()) << xsd.why;
    // The key is a file name made of the id and the variant, such as 72-filled.xml. The second
    // pass builds the same name to find its verdict, so the two places must agree.
    std::map<std::string, std::string> docs;
    std::string refused;
    for (const Row& r : k_rows) {
        // Up to two documents per row, 816 in all for 408 rows. The zeroed one shows what a caller
        // sends who sets nothing, the filled one covers the optional parts as well.
        for (bool filled : {false, true}) {
            int rc = 0;
            std::string doc = request_doc(r, filled, &rc);
            std::string name = std::to_string(r.id) + (filled ? "-filled" : "-zeroed") + ".xml";
            // A zeroed record may be refused, and then it simply has no document to judge. Which
            // rows may do so is checked in EveryRowWritesItsRequest.
            if (!doc.empty())
                docs[name] = doc;
            else if (filled)
                refused += std::to_string(r.id) + " " + r.svc + "_" + r.op + " rc " + std::to_string(rc) + "\n";
        }
    }
    // A caller that gives everything is never refused.
    EXPECT_EQ("", refused);
    // All documents go over in one call, and a verdict is the text of the complaints, empty when
    // the request passed.
    std::map<std::string, std::string> verdict = schema_verdicts(docs);
    std::string bad, stale;
    for (const Row& r : k_rows) {
        const Unjudged* u = unjudged(r.id);
        for (bool filled : {false, true}) {
            auto v = verdict.find(std::to_string(r.id) + (filled ? "-filled.xml" : "-zeroed.xml"));
            // No verdict exists for a request that was refused above, so there is nothing to
            // compare.
            if (v == verdict.end())
                continue;
            std::string what = std::to_string(r.id) + " " + r.svc + "_" + r.op + (filled ? " filled: " : " zeroed: ");
            // Decides whether a complaint is expected here. SetScopes is excused when zeroed and
            // judged when filled; Renew is excused in both forms.
            if (u && (!filled || u->filled_too)) {
                // An excused request that passes makes its entry outdated. One that fails is
                // accepted only if no line of the verdict is about another element.
                if (v->second.empty())
                    stale += what + "passes\n";
                else
                    bad += other_complaints(v->second, u->element).empty() ? "" : what + v->second;
            } else if (!v->second.empty()) {
                // A row that is not excused fails on any complaint, and the full text is kept for
                // the message.
                bad += what + v->second;
            }
        }
    }
    EXPECT_EQ("", bad);
    EXPECT_EQ("", stale) << "take these rows off k_unjudged";
}

// Feeds each row its answer through the dispatcher, just as a received answer would be read, and
// then judges both the return code and whether the record changed.
TEST(OpTableAll, EveryRowReadsItsAnswer)
{
    std::string bad;
    for (const Row& r : k_rows) {
        if (waiting(r.id))
            continue;
        std::string text = answer_text(r);
        Answer a(text, r.elem);
        // Both the parsed root and its Body can be missing; either way rc becomes -1 below, and
        // the row is reported instead of crashing the test.
        XML_NODE* body = a.root ? xml_node_soap_get(a.root, "Body") : nullptr;
        Zeroed res(r.res_size);
        // The dispatcher reports success as 1, and any other value counts as a failure.
        int rc = body ? onvif_rly_handler(body, r.id, nullptr, res.get()) : -1;
        // A record that was read holds something; a presence-only answer leaves it alone.
        bool filled = false;
        // Looks for any non-zero byte, which works for all record types without knowing their
        // fields. It depends on the buffer having been zeroed.
        for (unsigned char c : res.bytes)
            filled = filled || c != 0;
        bool presence = onvif_rly_presence_only(r.id) != 0;
        // Rows with an entry in k_answers carry real values, so their record must change. For the
        // others a bare element is legal and may leave the record empty, for example when a list
        // has no items.
        bool want_filled = answer_of(r.id) != nullptr;
        // Three ways to fail: the read did not succeed, a presence-only row wrote into the record,
        // or an answer with content left no trace. The last one catches a reader that reports
        // success without storing anything.
        if (rc != 1 || (presence && filled) || (want_filled && !filled))
            bad += std::to_string(r.id) + " " + r.svc + "_" + r.op + " rc " + std::to_string(rc) +
                   (filled ? " filled" : " empty") + "\n";
        // Done after the check and also for failed rows, because a reader may have allocated
        // something before it gave up.
        free_answer(r.id, res.get());
    }
    EXPECT_EQ("", bad);
}

// ---- one record, one rule ----

const xmlChar* const k_xs = BAD_CAST "http://www.w3.org/2001/XMLSchema";

// Compares the namespace and not the prefix, since documents are free to write xs:, xsd: or no
// prefix at all. Text nodes, comments and null are answered with false, so callers can walk
// children without checking first.
bool is_xs(const xmlNode* n, const char* name)
{
    return n && n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, k_xs) &&
           xmlStrEqual(n->name, BAD_CAST name);
}

// A missing attribute and an empty one both give an empty string. xmlGetProp returns a copy that
// the caller owns, so it is released here after being copied into the string.
std::string attr(const xmlNode* n, const char* name)
{
    xmlChar* v = xmlGetProp(n, BAD_CAST name);
    std::string s = v ? (const char*)v : "";
    xmlFree(v);
    return s;
}

// Drops the prefix, so tt:Profile becomes Profile, and a name without a colon comes back
// unchanged.
std::string local_part(const std::string& qname)
{
    size_t c = qname.find(':');
    return c == std::string::npos ? qname : qname.substr(c + 1);
}

// What the schemas say each answer must hold once: "{namespace}Response" -> the local names
// of its children with minOccurs >= 1 and maxOccurs 1, read from every WSDL's embedded schemas.
std::map<std::string, std::vector<std::string>> required_singles()
{
    // Walks the WSDL files below the schema folder and collects, for each response element, the
    // children an answer cannot do without. The key carries the namespace, because many services
    // have a response of the same name, such as GetServiceCapabilitiesResponse.
    std::map<std::string, std::vector<std::string>> out;
    std::string root = std::string(MARLUNE_ONVIF_SCHEMA_DIR) + "/wsdl";
    for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
        if (f.path().extension() != ".wsdl")
            continue;
        // Nothing is fetched over the network, and parser messages are kept quiet. A file that
        // cannot be parsed is skipped; the caller guards against too many being lost by checking
        // the size of the result.
        xmlDoc* doc = xmlReadFile(f.path().c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
        if (!doc)
            continue;
        // A work list replaces recursion. Schemas are collected and not searched further, while
        // any other element is queued, so a schema is found at whatever depth the WSDL embeds it.
        std::vector<xmlNode*> schemas, todo{xmlDocGetRootElement(doc)};
        while (!todo.empty()) {
            xmlNode* n = todo.back();
            todo.pop_back();
            for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
                if (is_xs(c, "schema"))
                    schemas.push_back(c);
                else if (c->type == XML_ELEMENT_NODE)
                    todo.push_back(c);
        }
        for (xmlNode* sch : schemas) {
            std::string tns = attr(sch, "targetNamespace");
            // Named types of this schema only, needed for response elements that refer to a type
            // instead of spelling it out inside.
            std::map<std::string, xmlNode*> types;
            for (xmlNode* c = sch->children; c; c = c->next)
                if (is_xs(c, "complexType"))
                    types[attr(c, "name")] = c;
            for (xmlNode* el = sch->children; el; el = el->next) {
                std::string name = is_xs(el, "element") ? attr(el, "name") : "";
                // The suffix has 8 letters. A name no longer than that has no operation in front
                // of it, and the length test also keeps the subtraction from wrapping.
                // GetDNSResponse has 14 letters, so the comparison starts at 6.
                if (name.size() <= 8 || name.compare(name.size() - 8, 8, "Response") != 0)
                    continue;
                // A type written inside the element is used first; only if there is none is the
                // type attribute looked up.
                xmlNode* ct = nullptr;
                for (xmlNode* c = el->children; c && !ct; c = c->next)
                    if (is_xs(c, "complexType"))
                        ct = c;
                if (!ct && types.count(local_part(attr(el, "type"))))
                    ct = types[local_part(attr(el, "type"))];
                // Some WSDLs are copied under two paths: the first reading stands.
                if (out.count("{" + tns + "}" + name))
                    continue;
                // Creates the entry even if no child turns out to be required. An empty list thus
                // means that the response is known and needs nothing, while a missing key means
                // that no schema describes it.
                std::vector<std::string>& req = out["{" + tns + "}" + name];
                // Only sequences directly under the type are read. Children that come in through a
                // choice, a group or an extension are not collected, and so they are not judged.
                for (xmlNode* seq = ct ? ct->children : nullptr; seq; seq = seq->next) {
                    if (!is_xs(seq, "sequence"))
                        continue;
                    for (xmlNode* c = seq->children; c; c = c->next) {
                        // For whitespace between the elements both strings come back empty, and
                        // the is_xs test in the condition below then drops the node.
                        std::string min = attr(c, "minOccurs"), max = attr(c, "maxOccurs");
                        // XML Schema takes 1 for either attribute when it is absent, so an empty
                        // minOccurs means required and an empty maxOccurs means single. A child
                        // with minOccurs 0 or maxOccurs unbounded is left out. An element given by
                        // ref has no name of its own, so the local part of the reference is used.
                        if (is_xs(c, "element") && min != "0" && (max.empty() || max == "1"))
                            req.push_back(local_part(attr(c, "name").empty() ? attr(c, "ref") : attr(c, "name")));
                    }
                }
            }
        }
        // The schemas and types collected above point into this document. Only strings were copied
        // into the result, so it can be released here.
        xmlFreeDoc(doc);
    }
    return out;
}

// The first element in a SOAP document's Body, or nullptr.
xmlNode* body_element(xmlDoc* d)
{
    // Accepts a null document, so callers can pass a failed parse straight in. Body is matched by
    // its local name, which works for any envelope prefix, and text nodes in front of the first
    // element are skipped.
    xmlNode* env = d ? xmlDocGetRootElement(d) : nullptr;
    for (xmlNode* b = env ? env->children : nullptr; b; b = b->next)
        if (b->type == XML_ELEMENT_NODE && xmlStrEqual(b->name, BAD_CAST "Body"))
            for (xmlNode* e = b->children; e; e = e->next)
                if (e->type == XML_ELEMENT_NODE)
                    return e;
    return nullptr;
}

// The namespace of the element a request's body holds: its answer is in the same one.
std::string request_namespace(const Row& r)
{
    int rc = 0;
    std::string doc = request_doc(r, false, &rc);
    // SetNetworkProtocols refuses a zeroed record, so its namespace has to come from the filled
    // one.
    if (doc.empty())
        doc = request_doc(r, true, &rc);
    xmlDoc* d = doc.empty() ? nullptr : xmlReadMemory(doc.data(), (int)doc.size(), nullptr, nullptr, XML_PARSE_NONET);
    xmlNode* e = body_element(d);
    // Copied before the document is released, since href belongs to it. An empty result leads to a
    // key that matches no schema entry, and the row is then not judged.
    std::string ns = e && e->ns ? (const char*)e->ns->href : "";
    xmlFreeDoc(d);
    return ns;
}

// The answer without the children of its response element named child; empty when it had none.
std::string without_child(const std::string& answer, const std::string& child)
{
    // Works on a parsed copy and matches by local name, like the names that required_singles
    // collects. Only direct children of the response element are removed; an element of the same
    // name deeper down stays.
    xmlDoc* d = xmlReadMemory(answer.data(), (int)answer.size(), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlNode* resp = body_element(d);
    int removed = 0;
    for (xmlNode* c = resp ? resp->children : nullptr; c;) {
        // The next node is taken first, because c may be freed before the loop moves on.
        xmlNode* next = c->next;
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST child.c_str())) {
            // xmlFreeNode does not detach the node, so it must be unlinked first or the tree would
            // keep a pointer to freed memory.
            xmlUnlinkNode(c);
            xmlFreeNode(c);
            removed++;
        }
        c = next;
    }
    std::string out;
    // Nothing removed leaves the result empty, which tells the caller that the answer never had
    // this part. Returning the unchanged text would look like a reader that accepts an incomplete
    // answer.
    if (removed) {
        xmlChar* text = nullptr;
        int n = 0;
        // libxml2 allocates the text, hence the copy into the string and the xmlFree after it.
        xmlDocDumpMemory(d, &text, &n);
        out.assign((const char*)text, (size_t)n);
        xmlFree(text);
    }
    xmlFreeDoc(d);
    return out;
}

// Answers that read without a part the schemas require, each a decision.
struct Lenient
{
    int op;
    // The local name of the missing child. It must be one that the schemas require of this answer,
    // or the test reports the entry.
    const char* child;
    const char* why;
};
const char k_identity[] = "the device's own description, shown as it comes; cameras leave parts out";
const char k_reboot[] = "the change was taken; an answer without the flag reads as no restart needed";
const char k_times[] = "renewal runs on our own clock; the messages and address are what is read";
const char k_delay[] = "the upload address is what the caller needs; no delay given means none";
const char k_echo[] = "the recorder took the job; the echoed configuration only refreshes what is shown";
const char k_files[] = "a list wrapper: an answer without it has no files";
// Each entry excuses one part of one answer, so a row with several needs several entries.
// StartFirmwareUpgrade may lack its UploadDelay or its ExpectedDownTime, but not its UploadUri,
// which is not listed. Parts are left out one at a time, so nothing here is shown about answers
// that lack two of them.
const Lenient k_lenient[] = {
    {ONVIF_OP_tds_GetDeviceInformation, "Manufacturer", k_identity},
    {ONVIF_OP_tds_GetDeviceInformation, "Model", k_identity},
    {ONVIF_OP_tds_GetDeviceInformation, "FirmwareVersion", k_identity},
    {ONVIF_OP_tds_GetDeviceInformation, "SerialNumber", k_identity},
    {ONVIF_OP_tds_GetDeviceInformation, "HardwareId", k_identity},
    {ONVIF_OP_tds_SetNetworkInterfaces, "RebootNeeded", k_reboot},
    {ONVIF_OP_tds_SetHostnameFromDHCP, "RebootNeeded", k_reboot},
    {ONVIF_OP_trt_SetVideoSourceMode, "Reboot", k_reboot},
    {ONVIF_OP_tr2_SetVideoSourceMode, "Reboot", k_reboot},
    {ONVIF_OP_tds_StartFirmwareUpgrade, "UploadDelay", k_delay},
    {ONVIF_OP_tds_StartFirmwareUpgrade, "ExpectedDownTime", k_delay},
    {ONVIF_OP_tds_StartSystemRestore, "ExpectedDownTime", k_delay},
    {ONVIF_OP_tev_CreatePullPointSubscription, "CurrentTime", k_times},
    {ONVIF_OP_tev_CreatePullPointSubscription, "TerminationTime", k_times},
    {ONVIF_OP_tev_PullMessages, "CurrentTime", k_times},
    {ONVIF_OP_tev_PullMessages, "TerminationTime", k_times},
    {ONVIF_OP_tev_GetEventProperties, "FixedTopicSet", "a flag; an answer without it reads as a set that may change"},
    {ONVIF_OP_trc_CreateRecordingJob, "JobConfiguration", k_echo},
    {ONVIF_OP_trc_SetRecordingJobConfiguration, "JobConfiguration", k_echo},
    {ONVIF_OP_trc_StopExportRecordedData, "FileProgressStatus", k_files},
    {ONVIF_OP_trc_GetExportRecordedDataState, "FileProgressStatus", k_files},
    {ONVIF_OP_tptz_SendAuxiliaryCommand, "AuxiliaryResponse",
     "the command was sent; a reply text is optional in the device service's twin of it"},
    {ONVIF_OP_tse_GetSearchState, "State", "polled while a search runs; an unknown state polls again"},
    {ONVIF_OP_tse_EndSearch, "Endpoint", "the search is ended either way; the end point is not used"},
};

// Both the operation and the child must match. Null means that the answer has to be rejected
// without this part.
const Lenient* lenient(int op, const std::string& child)
{
    for (const Lenient& l : k_lenient)
        if (l.op == op && child == l.child)
            return &l;
    return nullptr;
}

// Every answer whose schema requires one record (a configuration, options, a token, a URI, a
// state) fails without it: the dispatcher's 1 means the caller's record was filled. Which
// answers and parts are judged comes from the schemas, so a new reader is judged as it lands.
TEST(OpTableAll, AnswerWithoutARequiredPartFails)
{
    const std::map<std::string, std::vector<std::string>> required = required_singles();
    // Without this check, a wrong folder would give an empty map, no row would be judged, and the
    // loop would find nothing to complain about.
    ASSERT_GT(required.size(), 300u) << "the WSDLs under " << MARLUNE_ONVIF_SCHEMA_DIR << " were not read";
    std::string bad, stale, no_answer;
    // Holds the parts that were actually tried, as text like 4 tds_GetDeviceInformation Model. The
    // loop over k_lenient below builds the same text, so both must keep this form.
    std::set<std::string> judged;
    std::set<int> judged_rows;
    for (const Row& r : k_rows) {
        if (waiting(r.id))
            continue;
        // The namespace is taken from a written request and the name from the element column, so
        // that the key has the same form as in required_singles.
        auto it = required.find("{" + request_namespace(r) + "}" + r.elem + "Response");
        // A presence-only row reads no record: its answer has nothing to leave out.
        if (it == required.end() || it->second.empty() || onvif_rly_presence_only(r.id))
            continue;
        std::string what = std::to_string(r.id) + " " + r.svc + "_" + r.op;
        // Nothing can be taken out of a bare answer, so a row that requires parts must have an
        // entry in k_answers. This makes a newly built reader show up until it gets one.
        if (!answer_of(r.id)) {
            no_answer += what + "\n";
            continue;
        }
        std::string full = answer_text(r);
        for (const std::string& child : it->second) {
            // Noted before the part is removed, so it counts as a required part even if the answer
            // turns out to lack it.
            judged.insert(what + " " + child);
            judged_rows.insert(r.id);
            std::string text = without_child(full, child);
            // The stored answer is itself incomplete, so leaving the part out proves nothing; it
            // is reported as an answer to be completed.
            if (text.empty()) {
                no_answer += what + ": its answer lacks " + child + "\n";
                continue;
            }
            Answer a(text, r.elem);
            XML_NODE* body = a.root ? xml_node_soap_get(a.root, "Body") : nullptr;
            // A new record for each missing part, so that values read in an earlier round cannot
            // be mistaken for this one's or be freed twice.
            Zeroed res(r.res_size);
            int rc = body ? onvif_rly_handler(body, r.id, nullptr, res.get()) : -1;
            // Needed on failure too, because a reader may have allocated before it missed the
            // part. rc is a plain number and stays valid afterwards.
            free_answer(r.id, res.get());
            const Lenient* l = lenient(r.id, child);
            // Both directions count. A listed part whose absence is now rejected makes the entry
            // stale, and an unlisted part whose absence is accepted means that the caller would
            // get success for a record that was not filled.
            if (l && rc != 1)
                stale += what + " " + child + "\n";
            else if (!l && rc == 1)
                bad += what + " without " + child + "\n";
        }
    }
    // Finds entries that were never put to the test, for example because the child is misspelled
    // or the schemas no longer require it. The inner loop is there only to find the row's names
    // for the text.
    for (const Lenient& l : k_lenient)
        for (const Row& r : k_rows) {
            if (l.op && r.id == l.op) {
                EXPECT_TRUE(judged.count(std::to_string(r.id) + " " + r.svc + "_" + r.op + " " + l.child))
                    << l.op << " " << l.child << " is not a required part any more";
            }
        }
    EXPECT_EQ("", bad) << "read as a filled record";
    EXPECT_EQ("", no_answer) << "give these rows a whole answer in k_answers";
    EXPECT_EQ("", stale) << "these fail now: take them off k_lenient";
    // A lower bound on the work done, which fails if many rows drop out of the judging without a
    // complaint, for example through a changed namespace.
    EXPECT_GT(judged.size(), 100u);
    // These numbers go into the test report as properties and decide nothing; they show how far
    // the check reaches.
    RecordProperty("judged_rows", (int)judged_rows.size());
    RecordProperty("judged_parts", (int)judged.size());
    RecordProperty("lenient_parts", (int)(sizeof(k_lenient) / sizeof(k_lenient[0])));
}

} // namespace op_table_all
