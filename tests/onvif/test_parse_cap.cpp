// What devices say they offer: GetCapabilities and GetServices answers of real devices read
// into the capability block, how the two merge, and the namespace and address rules.
#include "onvif_parse_cap.h"

#include <gtest/gtest.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdio.h>
#include <string.h>
#include <string>

#include "fixture_file.h"
#include "xml_doc.h"

namespace {

// Wraps a body in a SOAP 1.2 envelope. Only the s, tds and tt prefixes are declared here, while
// later bodies also use tev, timg, tpv, tcr and others undeclared. These tests therefore rely on
// the XML reader accepting prefixes that have no declaration.
std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Says which of the two parsers a text goes to. Both fill the same capability block, so one row
// type and one helper serve both answers.
enum Op { CAPS, SERVICES };

// Parses the text, hands its answer node to the parser chosen by op and gives that parser's
// result: 1 when the answer was read, 0 when it was not. The block is not cleared here, so the
// caller zeroes it first, or leaves it filled to see how a second answer merges. The document is
// gone on return, so whatever a test looks at afterwards must be in caps.
int parse_into(Op op, const std::string& text, ONVIF_CAPABILITIES* caps)
{
    Xml x(text);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns int. A missing answer node is reported, but the parser is
    // still called with it.
    EXPECT_NE(x.answer(), nullptr);
    if (op == CAPS)
        return onvif_parse_tds_GetCapabilities(x.answer(), (tds_GetCapabilities_RES*)caps);
    // Both casts rest on the response structs being laid out like a bare ONVIF_CAPABILITIES. A
    // member put in front of the block in either struct would shift every field that the tests
    // read.
    return onvif_parse_tds_GetServices(x.answer(), (tds_GetServices_RES*)caps);
}

std::string s(long v) { return std::to_string(v); }
// Stream output drops trailing zeros, so 4096.0f gives "4096" and 60.0f gives "60", where
// std::to_string would give "60.000000". The wanted strings in the table count on this short form.
// The stream keeps six significant digits by default.
std::string f(float v) { std::ostringstream o; o << v; return o.str(); }

// One expectation: parse this file with this parser, read one value out of the block, compare it
// as text. Turning values into strings lets flags, counts, floats and character arrays share one
// table.
struct FieldRow
{
    Op op;
    const char* file;
    const char* field;
    // Takes the block as an argument instead of capturing one, so the static table can be built
    // before a block exists.
    std::function<std::string(const ONVIF_CAPABILITIES&)> get;
    std::string want;
};

// The argument must call the block c, the name of the lambda's parameter. The cast to long brings
// flags, unsigned counts and signed numbers to one type before they are printed, and it would cut
// a fraction off, so floats go through F.
#define C(expr) [](const ONVIF_CAPABILITIES& c) { return s((long)(expr)); }
// Copies the character array into a std::string, so that the comparison is by content and not by
// pointer. An array left zeroed reads as "".
#define T(expr) [](const ONVIF_CAPABILITIES& c) { return std::string(expr); }
#define F(expr) [](const ONVIF_CAPABILITIES& c) { return f(expr); }

// These pointers are set from literals before any code runs, so kFields, which is built at
// start-up because of its std::function and std::string members, copies finished values.
const char* D1_CAPS = "2bad/device-1/device.GetCapabilities.xml";
const char* D3_CAPS = "2bad/device-3/device.GetCapabilitiesWithoutMinorVersion.xml";
const char* D4_CAPS = "2bad/device-4/device.GetCapabilities.xml";
const char* FA_CAPS = "onvif-nvt/family-a/core/GetCapabilities.Response.xml";
const char* FD_CAPS = "onvif-nvt/family-d/core/GetCapabilities.Response.xml";
const char* D1_SRV = "2bad/device-1/device.GetServices.xml";
const char* D3_SRV = "2bad/device-3/device.GetServices.xml";
const char* D4_SRV = "2bad/device-4/device.GetServices.xml";
const char* FC_SRV = "onvif-nvt/family-c/core/GetServices.Response.xml";
const char* FD_SRV = "onvif-nvt/family-d/core/GetServices.Response.xml";

// Values checked by eye against the files.
const FieldRow kFields[] = {
    {CAPS, D1_CAPS, "analytics supported", C(c.analytics.Supported), "1"},
    {CAPS, D1_CAPS, "analytics module support", C(c.analytics.AnalyticsModuleSupport), "1"},
    {CAPS, D1_CAPS, "analytics rule support false", C(c.analytics.RuleSupport), "0"},
    {CAPS, D1_CAPS, "device host", T(c.device.XAddr.host), "192.0.2.14"},
    {CAPS, D1_CAPS, "device path", T(c.device.XAddr.path), "/onvif/device_service"},
    {CAPS, D1_CAPS, "device port", C(c.device.XAddr.port), "80"},
    {CAPS, D1_CAPS, "17 versions keep 10", C(c.device.SupportedVersions_count), "10"},
    {CAPS, D1_CAPS, "first version major", C(c.device.SupportedVersions[0].Major), "20"},
    {CAPS, D1_CAPS, "first version minor", C(c.device.SupportedVersions[0].Minor), "12"},
    {CAPS, D1_CAPS, "tenth version", C(c.device.SupportedVersions[9].Major * 100 + c.device.SupportedVersions[9].Minor), "1606"},
    {CAPS, D1_CAPS, "auxiliary without commands", C(c.device.Auxiliary), "1"},
    {CAPS, D1_CAPS, "no auxiliary commands", T(c.device.AuxiliaryCommands), ""},
    {CAPS, D1_CAPS, "IP filter", C(c.device.IPFilter), "1"},
    {CAPS, D1_CAPS, "remote discovery", C(c.device.RemoteDiscovery), "1"},
    {CAPS, D1_CAPS, "media max profiles", C(c.media.MaximumNumberOfProfiles), "10"},
    {CAPS, D1_CAPS, "media RTP over TCP", C(c.media.RTP_TCP), "1"},
    {CAPS, D1_CAPS, "media multicast false", C(c.media.RTPMulticast), "0"},
    {CAPS, D1_CAPS, "imaging supported", C(c.image.Supported), "1"},
    {CAPS, D1_CAPS, "imaging path", T(c.image.XAddr.path), "/onvif/Imaging"},
    {CAPS, D1_CAPS, "no PTZ element", C(c.ptz.Supported), "0"},
    {CAPS, D1_CAPS, "device IO video sources", C(c.deviceIO.VideoSources), "1"},
    {CAPS, D1_CAPS, "device IO video sources present", C(c.deviceIO.VideoSourcesFlag), "1"},
    {CAPS, D1_CAPS, "device IO serial ports absent", C(c.deviceIO.SerialPortsFlag), "0"},
    {CAPS, D1_CAPS, "recording from media profiles", C(c.recording.MediaProfileSource), "1"},
    {CAPS, D1_CAPS, "recording max string length", C(c.recording.MaxStringLength), "64"},
    {CAPS, D1_CAPS, "search supported", C(c.search.Supported), "1"},
    {CAPS, D1_CAPS, "replay path", T(c.replay.XAddr.path), "/onvif/Replay"},
    // tabs, a version without Minor, "</tt:TLS1.2 >"
    {CAPS, D3_CAPS, "one version", C(c.device.SupportedVersions_count), "1"},
    {CAPS, D3_CAPS, "first Major wins", C(c.device.SupportedVersions[0].Major), "19"},
    {CAPS, D3_CAPS, "missing Minor stays 0", C(c.device.SupportedVersions[0].Minor), "0"},
    {CAPS, D3_CAPS, "IO relays", C(c.device.RelayOutputs), "11"},
    {CAPS, D3_CAPS, "events pull point", C(c.events.WSPullPointSupport), "1"},
    {CAPS, D3_CAPS, "events path", T(c.events.XAddr.path), "/onvif/Events"},
    {CAPS, D3_CAPS, "device IO audio sources", C(c.deviceIO.AudioSources), "14"},
    {CAPS, D3_CAPS, "device IO audio outputs", C(c.deviceIO.AudioOutputs), "1"},
    {CAPS, D3_CAPS, "recording supported", C(c.recording.Supported), "1"},
    {CAPS, D3_CAPS, "PTZ path", T(c.ptz.XAddr.path), "/onvif/PTZ"},
    {CAPS, D4_CAPS, "auxiliary command list", T(c.device.AuxiliaryCommands), "nothing "},
    {CAPS, D4_CAPS, "seven versions", C(c.device.SupportedVersions_count), "7"},
    {CAPS, D4_CAPS, "PTZ supported", C(c.ptz.Supported), "1"},
    {CAPS, D4_CAPS, "default port", C(c.ptz.XAddr.port), "80"},
    {CAPS, D4_CAPS, "PTZ host", T(c.ptz.XAddr.host), "192.0.2.13"},
    {CAPS, FA_CAPS, "old version", C(c.device.SupportedVersions[0].Major * 100 + c.device.SupportedVersions[0].Minor), "102"},
    {CAPS, FA_CAPS, "events shared path", T(c.events.XAddr.path), "/onvif/services"},
    {CAPS, FA_CAPS, "media max profiles", C(c.media.MaximumNumberOfProfiles), "32"},
    {CAPS, FD_CAPS, "input connectors", C(c.device.InputConnectors), "1"},
    {CAPS, FD_CAPS, "analytics path", T(c.analytics.XAddr.path), "/onvif/analytics_service"},
    {CAPS, FD_CAPS, "recording path", T(c.recording.XAddr.path), "/onvif/recording_control_service"},

    // device-1 announces Media2 with the ver10 media prefix on its capability element
    {SERVICES, D1_SRV, "media2 supported", C(c.media2.Supported), "1"},
    {SERVICES, D1_SRV, "media2 path", T(c.media2.XAddr.path), "/onvif/Media2"},
    {SERVICES, D1_SRV, "media2 max profiles", C(c.media2.ProfileCapabilities.MaximumNumberOfProfiles), "10"},
    {SERVICES, D1_SRV, "media2 max profiles present", C(c.media2.ProfileCapabilities.MaximumNumberOfProfilesFlag), "1"},
    {SERVICES, D1_SRV, "media2 snapshot", C(c.media2.SnapshotUri), "1"},
    {SERVICES, D1_SRV, "media path", T(c.media.XAddr.path), "/onvif/Media"},
    {SERVICES, D1_SRV, "device version", C(c.device.Version.Major * 100 + c.device.Version.Minor), "2012"},
    {SERVICES, D1_SRV, "username token", C(c.device.UsernameToken), "1"},
    {SERVICES, D1_SRV, "hostname from DHCP", C(c.device.HostnameFromDHCP), "1"},
    {SERVICES, D1_SRV, "NTP servers", C(c.device.NTP), "1"},
    {SERVICES, D1_SRV, "events max pull points", C(c.events.MaxPullPoints), "10"},
    {SERVICES, D1_SRV, "events max pull points given", C(c.events.MaxPullPointsFlag), "1"},
    {SERVICES, D1_SRV, "events max producers", C(c.events.MaxNotificationProducers), "20"},
    {SERVICES, D1_SRV, "recording H264", C(c.recording.H264), "1"},
    {SERVICES, D1_SRV, "recording max rate", F(c.recording.MaxRate), "4096"},
    {SERVICES, D1_SRV, "replay timeout min", F(c.replay.SessionTimeoutRange.first), "60"},
    {SERVICES, D1_SRV, "device IO serial ports absent", C(c.deviceIO.SerialPortsFlag), "0"},
    {SERVICES, D3_SRV, "max users", C(c.device.MaxUsers), "32"},
    {SERVICES, D3_SRV, "misspelt EAP attribute ignored", C(c.device.SupportedEAPMethods), "0"},
    {SERVICES, D3_SRV, "digital input options", C(c.deviceIO.DigitalInputOptions), "1"},
    {SERVICES, D3_SRV, "digital inputs", C(c.deviceIO.DigitalInputs), "4"},
    {SERVICES, D3_SRV, "relays", C(c.deviceIO.RelayOutputs), "11"},
    {SERVICES, D3_SRV, "media2 configurations", T(c.media2.ProfileCapabilities.ConfigurationsSupported),
     "VideoSource VideoEncoder AudioSource AudioEncoder AudioOutput AudioDecoder Analytics PTZ Metadata"},
    {SERVICES, D3_SRV, "media2 128 profiles", C(c.media2.ProfileCapabilities.MaximumNumberOfProfiles), "128"},
    {SERVICES, D3_SRV, "media2 RTSP streaming", C(c.media2.StreamingCapabilities.RTSPStreaming), "1"},
    {SERVICES, D3_SRV, "recording H265", C(c.recording.H265), "1"},
    {SERVICES, D3_SRV, "receiver supported", C(c.receiver.Supported), "1"},
    {SERVICES, D3_SRV, "receivers", C(c.receiver.SupportedReceivers), "33"},
    {SERVICES, D3_SRV, "RTSP URI length", C(c.receiver.MaximumRTSPURILength), "255"},
    {SERVICES, D3_SRV, "PTZ compatible configurations", C(c.ptz.GetCompatibleConfigurations), "1"},
    {SERVICES, D3_SRV, "no media1 service", C(c.media.Supported), "0"},
    {SERVICES, D4_SRV, "recording G711", C(c.recording.G711), "1"},
    {SERVICES, D4_SRV, "recording AAC", C(c.recording.AAC), "1"},
    {SERVICES, D4_SRV, "recording no JPEG", C(c.recording.JPEG), "0"},
    {SERVICES, D4_SRV, "replay timeout min", F(c.replay.SessionTimeoutRange.first), "1"},
    {SERVICES, D4_SRV, "replay timeout max", F(c.replay.SessionTimeoutRange.second), "60"},
    {SERVICES, D4_SRV, "cell based scene description", C(c.analytics.CellBasedSceneDescriptionSupported), "1"},
    {SERVICES, D4_SRV, "serial ports", C(c.deviceIO.SerialPorts), "2"},
    {SERVICES, D4_SRV, "digital input options present", C(c.deviceIO.DigitalInputOptionsFlag), "1"},
    {SERVICES, D4_SRV, "digital input options false", C(c.deviceIO.DigitalInputOptions), "0"},
    {SERVICES, D4_SRV, "media2 version", C(c.media2.Version.Major * 100 + c.media2.Version.Minor), "1612"},
    {SERVICES, FC_SRV, "analytics rules", C(c.analytics.RuleSupport), "1"},
    {SERVICES, FC_SRV, "device IO serial port", C(c.deviceIO.SerialPorts), "1"},
    // family-d also lists vendor services whose namespaces contain "device", "deviceIO",
    // "imaging" and "ptz"; only the real ones may fill the block
    {SERVICES, FD_SRV, "device version not the vendor's", C(c.device.Version.Major * 100 + c.device.Version.Minor), "250"},
    {SERVICES, FD_SRV, "device IO version not the vendor's", C(c.deviceIO.Version.Major * 100 + c.deviceIO.Version.Minor), "241"},
    {SERVICES, FD_SRV, "imaging version not the vendor's", C(c.image.Version.Major * 100 + c.image.Version.Minor), "250"},
    {SERVICES, FD_SRV, "PTZ version not the zones'", C(c.ptz.Version.Major * 100 + c.ptz.Version.Minor), "250"},
    {SERVICES, FD_SRV, "replay timeout max", F(c.replay.SessionTimeoutRange.second), "900"},
    {SERVICES, FD_SRV, "analytics without capabilities", C(c.analytics.Supported), "1"},
    {SERVICES, FD_SRV, "search general start events", C(c.search.GeneralStartEvents), "1"},
    {SERVICES, FD_SRV, "media non-aggregate control", C(c.media.NonAggregateControl), "1"},
};

// Runs the table, each row with its own block and its own read of the file, so rows cannot affect
// one another and may stand in any order. A wanted "0" is met by a value given as false and by one
// left out. Where the difference matters, a row on the matching Flag field settles it: device-4
// has DigitalInputOptions 0 with its Flag 1, so the attribute was there and said false.
TEST(ParseCap, RealDevices)
{
    for (const FieldRow& r : kFields) {
        // Every row fails on the same source line, so the trace is what tells which file and field
        // were meant.
        SCOPED_TRACE(std::string(r.file) + ": " + r.field);
        ONVIF_CAPABILITIES caps;
        // The parsers leave fields alone when the answer does not mention them, so without this
        // the rows for absent values would compare stack garbage.
        memset(&caps, 0, sizeof(caps));
        // An answer that cannot be read ends the whole test at this row and later rows do not run.
        // A wrong value below is only recorded, and the loop goes on.
        ASSERT_EQ(parse_into(r.op, read_fixture(r.file), &caps), 1);
        // Rows on versions fold both parts into one number, Major * 100 + Minor: 20.12 becomes
        // 2012, 16.06 becomes 1606 and 1.2 becomes 102. One comparison then checks both halves.
        EXPECT_EQ(r.get(caps), r.want);
    }
}

// Reads both answers of one device into the same block, GetCapabilities first. The second parser
// may overwrite what its answer carries, but must not reset the rest.
TEST(ParseCap, GetServicesRefinesGetCapabilities)
{
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    // The block is zeroed once, before this call. Clearing it again between the two calls would
    // remove the very values whose survival is checked below.
    ASSERT_EQ(parse_into(CAPS, read_fixture(D1_CAPS), &caps), 1);
    ASSERT_EQ(parse_into(SERVICES, read_fixture(D1_SRV), &caps), 1);
    // kept from GetCapabilities: the services answer has no versions list or string length
    EXPECT_EQ(caps.device.SupportedVersions_count, 10u);
    EXPECT_EQ(caps.recording.MaxStringLength, 64);
    EXPECT_EQ(caps.recording.MediaProfileSource, 1u);
    // added by GetServices
    EXPECT_EQ(caps.media2.Supported, 1u);
    EXPECT_EQ(caps.device.UsernameToken, 1u);
    // Version is the service's own version from GetServices and is held apart from the
    // SupportedVersions list of GetCapabilities, so filling one leaves the other as it was.
    EXPECT_EQ(caps.device.Version.Major, 20);
}

// A SOAP fault is well-formed XML with a body, so it does reach the parsers. They have to notice
// that it is not their response element and leave the block untouched.
TEST(ParseCap, FaultsAreNotAnswers)
{
    const char* faults[] = {
        "2bad/device-1/device.UnknownActionFault.xml",
        "2bad/device-4/device.UnknownActionFault.xml",
        "onvif-nvt/family-c/core/GetServices.Error.xml",
    };
    for (const char* file : faults) {
        SCOPED_TRACE(file);
        ONVIF_CAPABILITIES caps, zero;
        memset(&caps, 0, sizeof(caps));
        // Both blocks are cleared with memset because memcmp further down also compares padding
        // bytes, which member-wise initialisation need not set.
        memset(&zero, 0, sizeof(zero));
        EXPECT_EQ(parse_into(CAPS, read_fixture(file), &caps), 0);
        // Only the effect on the block is checked for this parser, not its return value. The block
        // is not cleared after the first call, so a stray write by either parser shows in the
        // comparison.
        parse_into(SERVICES, read_fixture(file), &caps);
        EXPECT_EQ(memcmp(&caps, &zero, sizeof(caps)), 0);
    }
}

// Builds one Service entry. An empty xaddr leaves the XAddr element out altogether instead of
// writing an empty one, and inner must bring its own tds:Capabilities wrapper. The version is
// fixed at 2.5, so tests can tell whether an entry was read to its end. Text goes in unescaped, so
// callers pass only what is valid inside XML.
std::string service(const std::string& ns, const std::string& xaddr, const std::string& inner = "")
{
    return "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace>" +
           (xaddr.empty() ? "" : "<tds:XAddr>" + xaddr + "</tds:XAddr>") + inner +
           "<tds:Version><tt:Major>2</tt:Major><tt:Minor>5</tt:Minor></tds:Version></tds:Service>";
}

// Takes the entries as one string, so a test can also slip in siblings that are not Service
// elements.
std::string services(const std::string& items)
{
    return envelope("<tds:GetServicesResponse>" + items + "</tds:GetServicesResponse>");
}

// One namespace and the record it must lead to. The ns text goes into the answer as it stands,
// blanks and line break included.
struct NsRow
{
    const char* what;
    const char* ns;
    const char* member;     // which sub-record takes the address; "" none
};

// The rows fix the matching rule: blanks around the name are ignored, the rest must match in full
// and in case. The two media services differ only in ver10 against ver20, so matching on the tail
// of the name would mix them up. The lower-case deviceio spelling is accepted as an extra name,
// not because case is ignored, as the last row shows.
const NsRow kNamespaces[] = {
    {"device", "http://www.onvif.org/ver10/device/wsdl", "device"},
    {"device IO", "http://www.onvif.org/ver10/deviceIO/wsdl", "deviceIO"},
    {"device IO spelt as its actions", "http://www.onvif.org/ver10/deviceio/wsdl", "deviceIO"},
    {"media", "http://www.onvif.org/ver10/media/wsdl", "media"},
    {"media2", "http://www.onvif.org/ver20/media/wsdl", "media2"},
    {"blanks around", "  http://www.onvif.org/ver10/events/wsdl\n", "events"},
    {"provisioning", "http://www.onvif.org/ver10/provisioning/wsdl", "provisioning"},
    {"analytics device contains device", "http://www.onvif.org/ver10/analyticsdevice/wsdl", ""},
    {"vendor device", "urn:vendor:onvif:device:1", ""},
    {"vendor PTZ zones", "urn:vendor:onvif:ptzzones:1", ""},
    {"longer than media", "http://www.onvif.org/ver10/media/wsdl/extra", ""},
    {"case differs", "HTTP://WWW.ONVIF.ORG/VER10/MEDIA/WSDL", ""},
};

// Maps a member name from the table to that record's path. An unknown name gives "", the same as a
// record with no address, so a mistyped name does not announce itself. A new member has to be
// added here as well as in the test's list.
std::string path_of(const ONVIF_CAPABILITIES& c, const std::string& member)
{
    if (member == "device") return c.device.XAddr.path;
    if (member == "deviceIO") return c.deviceIO.XAddr.path;
    if (member == "media") return c.media.XAddr.path;
    if (member == "media2") return c.media2.XAddr.path;
    if (member == "events") return c.events.XAddr.path;
    if (member == "provisioning") return c.provisioning.XAddr.path;
    return "";
}

TEST(ParseCap, ServicesMatchWholeNamespaces)
{
    // Must hold each member name used in kNamespaces. A record missing from this list could take a
    // wrong address without the test noticing.
    const char* members[] = {"device", "deviceIO", "media", "media2", "events", "provisioning"};
    for (const NsRow& r : kNamespaces) {
        SCOPED_TRACE(r.what);
        ONVIF_CAPABILITIES caps;
        memset(&caps, 0, sizeof(caps));
        // The result is 1 for the rows with a foreign namespace too: an unknown service is passed
        // over and does not spoil the answer.
        ASSERT_EQ(parse_into(SERVICES, services(service(r.ns, "http://10.0.0.1/new")), &caps), 1);
        // Looks at the other records as well as the expected one. For the deviceIO row, deviceIO
        // must have "/new" and device must stay empty. For a row with member "", all six must stay
        // empty.
        for (const char* m : members)
            EXPECT_EQ(path_of(caps, m), std::string(m) == r.member ? "/new" : "") << m;
    }
}

// One answer with four services: no address, an address too long, an empty inner capabilities
// element, and no inner element. The first two must end as not supported, the last two as
// supported.
TEST(ParseCap, ServiceAddressDecidesSupported)
{
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    // Set beforehand so that the parser has something to clear. On a zeroed block the later checks
    // for 0 would pass even if it did nothing.
    caps.events.Supported = 1;
    caps.media.Supported = 1;
    snprintf(caps.events.XAddr.path, sizeof(caps.events.XAddr.path), "/old");
    snprintf(caps.media.XAddr.path, sizeof(caps.media.XAddr.path), "/old");
    // Only the host is too long here. The path of that address, "/x", would fit.
    const std::string long_host(200, 'h');
    std::string items =
        service("http://www.onvif.org/ver10/events/wsdl", "") +
        service("http://www.onvif.org/ver10/media/wsdl", "http://" + long_host + "/x") +
        service("http://www.onvif.org/ver20/imaging/wsdl", "http://10.0.0.1/img",
                "<tds:Capabilities><timg:Capabilities/></tds:Capabilities>") +
        service("http://www.onvif.org/ver20/ptz/wsdl", "http://10.0.0.1/ptz",
                "<tds:Capabilities/>");
    // Two of the four services are unusable, yet the answer as a whole counts as read.
    ASSERT_EQ(parse_into(SERVICES, services(items), &caps), 1);
    // no address: unusable, nothing else read
    EXPECT_EQ(caps.events.Supported, 0u);
    // The old path stays while Supported drops to 0, so an address in the block means something
    // only together with its Supported flag.
    EXPECT_STREQ(caps.events.XAddr.path, "/old");
    // The entry does carry version 2.5. A 0 here shows that reading stopped at the missing
    // address.
    EXPECT_EQ(caps.events.Version.Major, 0);
    // an address that does not fit is refused, not cut
    EXPECT_EQ(caps.media.Supported, 0u);
    // The new path "/x" would have fitted, but host and path are taken together or not at all.
    // Storing the path first would leave a mix of two addresses.
    EXPECT_STREQ(caps.media.XAddr.path, "/old");
    // The host was empty before. A cut copy would show up here as a run of h.
    EXPECT_STREQ(caps.media.XAddr.host, "");
    // capabilities without the inner element still give a usable service
    EXPECT_EQ(caps.image.Supported, 1u);
    EXPECT_EQ(caps.ptz.Supported, 1u);
    EXPECT_STREQ(caps.ptz.XAddr.path, "/ptz");
    // Version comes after the capabilities in the entry, so this 5 shows that an empty
    // Capabilities element did not end the reading early.
    EXPECT_EQ(caps.ptz.Version.Minor, 5);
}

// Lists the events service twice, with 3 and then 7 pull points, and puts a different element
// between them. The later entry must replace both the address and the count.
TEST(ParseCap, RepeatedNamespaceLaterWins)
{
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    // The element in the middle has a valid media namespace and address, but it is called
    // Extension. It must be skipped without ending the walk over the siblings, or the second
    // events entry would be missed.
    std::string items =
        service("http://www.onvif.org/ver10/events/wsdl", "http://10.0.0.1/first",
                "<tds:Capabilities><tev:Capabilities MaxPullPoints=\"3\"/></tds:Capabilities>") +
        "<tds:Extension><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace>"
        "<tds:XAddr>http://10.0.0.1/ext</tds:XAddr></tds:Extension>" +
        service("http://www.onvif.org/ver10/events/wsdl", "http://10.0.0.1/second",
                "<tds:Capabilities><tev:Capabilities MaxPullPoints=\"7\"/></tds:Capabilities>");
    ASSERT_EQ(parse_into(SERVICES, services(items), &caps), 1);
    EXPECT_STREQ(caps.events.XAddr.path, "/second");
    EXPECT_EQ(caps.events.MaxPullPoints, 7);
    // a sibling of another name is not a service entry
    EXPECT_EQ(caps.media.Supported, 0u);
    EXPECT_STREQ(caps.media.XAddr.path, "");
}

// MaxPullPoints is optional: a device that leaves it out has pull points, how many is unknown.
TEST(ParseCap, PullPointsWithoutTheirCount)
{
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    std::string items = service("http://www.onvif.org/ver10/events/wsdl", "http://10.0.0.1/events",
                                "<tds:Capabilities><tev:Capabilities WSPullPointSupport=\"true\"/></tds:Capabilities>");
    ASSERT_EQ(parse_into(SERVICES, services(items), &caps), 1);
    EXPECT_EQ(caps.events.WSPullPointSupport, 1u);
    // The Flag is what separates "not given" from a real 0. Code that uses MaxPullPoints has to
    // look at the Flag first, since the number alone reads 0 in both cases.
    EXPECT_EQ(caps.events.MaxPullPointsFlag, 0u);
    EXPECT_EQ(caps.events.MaxPullPoints, 0);
}

// Adds only the response element. The caller supplies tds:Capabilities inside it, so an empty
// string gives a response with no capabilities.
std::string caps_answer(const std::string& inner)
{
    return envelope("<tds:GetCapabilitiesResponse>" + inner + "</tds:GetCapabilitiesResponse>");
}

TEST(ParseCap, GetCapabilitiesEdges)
{
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    // The right response element without a Capabilities child is still not an answer, so the
    // result is 0, whereas an unknown service in GetServices gives 1.
    EXPECT_EQ(parse_into(CAPS, caps_answer(""), &caps), 0);

    // Presets for two different cases: Imaging is in the answer with an empty address and must be
    // cleared, while DeviceIO is not in the answer and must keep its values.
    caps.image.Supported = 1;
    caps.deviceIO.Supported = 1;
    caps.deviceIO.VideoSources = 3;
    std::string inner =
        "<tds:Capabilities>"
        "<tt:Analytics><tt:XAddr>http://10.0.0.1/a</tt:XAddr><tt:RuleSupport>TRUE</tt:RuleSupport></tt:Analytics>"
        "<tt:Imaging><tt:XAddr></tt:XAddr></tt:Imaging>"
        "<tt:Device><tt:XAddr>http://10.0.0.1/d</tt:XAddr><tt:IO><tt:Extension>"
        "<tt:AuxiliaryCommands>a</tt:AuxiliaryCommands><tt:AuxiliaryCommands>b</tt:AuxiliaryCommands>"
        "<tt:AuxiliaryCommands>c</tt:AuxiliaryCommands></tt:Extension></tt:IO></tt:Device>"
        "<tt:Events><tt:WSPullPointSupport>true</tt:WSPullPointSupport></tt:Events>"
        "</tds:Capabilities>";
    ASSERT_EQ(parse_into(CAPS, caps_answer(inner), &caps), 1);
    // The answer says "TRUE" in capitals, so booleans are read without regard to case, unlike
    // namespaces.
    EXPECT_EQ(caps.analytics.RuleSupport, 1u);
    EXPECT_EQ(caps.image.Supported, 0u);                    // empty XAddr
    // Each command is followed by a blank, the last one too, so code that splits the list has to
    // expect a blank at its end.
    EXPECT_STREQ(caps.device.AuxiliaryCommands, "a b c ");
    EXPECT_EQ(caps.events.Supported, 0u);                   // no XAddr: nothing read
    // The element says true, but without an address the service is dropped before its other fields
    // are looked at.
    EXPECT_EQ(caps.events.WSPullPointSupport, 0u);
    // no Extension: the services under it keep what they had
    EXPECT_EQ(caps.deviceIO.Supported, 1u);
    // The only Extension in this answer lies under the IO element of Device. It must not be taken
    // for the one directly under Capabilities, where DeviceIO is found.
    EXPECT_EQ(caps.deviceIO.VideoSources, 3);
}

// Sets the service's Supported bit when v >= 0; gives its value.
#define SUP(m) [](ONVIF_CAPABILITIES& c, int v) { if (v >= 0) c.m.Supported = (uint32_t)v; return (uint32_t)c.m.Supported; }

// An address that does not fit is refused for its service alone: the answer still reads,
// the service is not usable, and its old address stays whole.
TEST(ParseCap, OverlongCapabilityAddressFailsItsServiceOnly)
{
    // One address is too long in its path and the other in its host. Each has its other half short
    // enough to fit, so each limit is tested by itself.
    const std::string long_path = "http://10.0.0.1/" + std::string(300, 'p');
    const std::string long_host = "http://" + std::string(200, 'h') + "/x";
    struct Row
    {
        const char* what;
        const char* elem;
        // DeviceIO, Recording, Search and Replay sit one level deeper, inside tt:Extension. Placed
        // directly under Capabilities they would not be in the form these rows test.
        bool in_extension;
        std::string xaddr;
        // Gives a pointer into the block that is passed in, so it is good only as long as that
        // block, here one turn of the loop.
        std::function<ONVIF_XADDR*(ONVIF_CAPABILITIES&)> addr;
        // Called with 1 it sets the flag, called with -1 it only reads it. The device row has
        // none, because for that record only the address is checked.
        std::function<uint32_t(ONVIF_CAPABILITIES&, int)> supported;   // nullptr: none
    } rows[] = {
        {"media, long path", "Media", false, long_path, [](ONVIF_CAPABILITIES& c) { return &c.media.XAddr; },
         SUP(media)},
        {"media, long host", "Media", false, long_host, [](ONVIF_CAPABILITIES& c) { return &c.media.XAddr; },
         SUP(media)},
        {"events", "Events", false, long_path, [](ONVIF_CAPABILITIES& c) { return &c.events.XAddr; },
         SUP(events)},
        {"imaging", "Imaging", false, long_path, [](ONVIF_CAPABILITIES& c) { return &c.image.XAddr; },
         SUP(image)},
        {"ptz", "PTZ", false, long_path, [](ONVIF_CAPABILITIES& c) { return &c.ptz.XAddr; },
         SUP(ptz)},
        {"analytics", "Analytics", false, long_path, [](ONVIF_CAPABILITIES& c) { return &c.analytics.XAddr; },
         SUP(analytics)},
        {"device IO", "DeviceIO", true, long_path, [](ONVIF_CAPABILITIES& c) { return &c.deviceIO.XAddr; },
         SUP(deviceIO)},
        {"recording", "Recording", true, long_path, [](ONVIF_CAPABILITIES& c) { return &c.recording.XAddr; },
         SUP(recording)},
        {"search", "Search", true, long_path, [](ONVIF_CAPABILITIES& c) { return &c.search.XAddr; },
         SUP(search)},
        {"replay", "Replay", true, long_path, [](ONVIF_CAPABILITIES& c) { return &c.replay.XAddr; },
         SUP(replay)},
        {"device", "Device", false, long_path, [](ONVIF_CAPABILITIES& c) { return &c.device.XAddr; }, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ONVIF_CAPABILITIES caps;
        memset(&caps, 0, sizeof(caps));
        ONVIF_XADDR* addr = r.addr(caps);
        snprintf(addr->host, sizeof(addr->host), "10.9.9.9");
        snprintf(addr->path, sizeof(addr->path), "/old");
        // The overlong addresses name no port, and http defaults to 80. With 8080 here, a parser
        // that stored the port before refusing the address would be caught.
        addr->port = 8080;
        // Calling an empty std::function throws std::bad_function_call, so the device row has to
        // be kept out of this call and the one further down.
        if (r.supported)
            r.supported(caps, 1);

        std::string bad = std::string("<tt:") + r.elem + "><tt:XAddr>" + r.xaddr + "</tt:XAddr></tt:" + r.elem + ">";
        // A sound sibling shows the rest of the answer is still read.
        std::string good = std::string("<tt:") + (std::string(r.elem) == "Media" ? "Events" : "Media") +
                           "><tt:XAddr>http://10.0.0.1/good</tt:XAddr></tt:" +
                           (std::string(r.elem) == "Media" ? "Events" : "Media") + ">";
        // The faulty element goes where its service belongs, while the sound one sits directly
        // under Capabilities for each row.
        std::string inner = "<tds:Capabilities>" + good +
                            (r.in_extension ? "<tt:Extension>" + bad + "</tt:Extension>" : bad) +
                            "</tds:Capabilities>";
        ASSERT_EQ(parse_into(CAPS, caps_answer(inner), &caps), 1);
        if (r.supported) {
            // The flag was set to 1 before parsing, so 0 means the parser cleared it and did not
            // merely leave it alone.
            EXPECT_EQ(r.supported(caps, -1), 0u);
        }
        EXPECT_STREQ(addr->host, "10.9.9.9");
        EXPECT_STREQ(addr->path, "/old");
        EXPECT_EQ(addr->port, 8080u);
        // The sound service is Media, except in the rows that test Media itself, where Events
        // takes its place. The choice must match the one made when the answer was built.
        const ONVIF_XADDR& sound = std::string(r.elem) == "Media" ? caps.events.XAddr : caps.media.XAddr;
        EXPECT_STREQ(sound.path, "/good");
    }
}

TEST(ParseCap, AuxiliaryCommandsAreNeverCut)
{
    std::string cmds;
    // With its blank, each command takes 61 characters. Four take 244 and fit in 255, five would
    // need 305. Cutting at the limit would leave 11 characters of the fifth, which would look like
    // a command of its own.
    const std::string cmd(60, 'x');
    for (int i = 0; i < 5; i++)
        cmds += "<tt:AuxiliaryCommands>" + cmd + "</tt:AuxiliaryCommands>";
    std::string inner = "<tds:Capabilities><tt:Device><tt:XAddr>http://10.0.0.1/d</tt:XAddr><tt:IO>"
                        "<tt:Extension>" + cmds + "</tt:Extension></tt:IO></tt:Device></tds:Capabilities>";
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    ASSERT_EQ(parse_into(CAPS, caps_answer(inner), &caps), 1);
    // four commands of 60 and their blanks fit in 255; the fifth is left out whole
    std::string want;
    // The wanted text ends in a blank, as the parser adds one after each command it keeps.
    for (int i = 0; i < 4; i++)
        want += cmd + " ";
    EXPECT_EQ(std::string(caps.device.AuxiliaryCommands), want);
}

// Covers services with lists and typed values in one answer: five sources where four are kept,
// twelve identifier types where ten are kept, a duration, and an encoding list. Too many list
// entries are dropped from the end and the service stays supported.
TEST(ParseCap, SubsystemServiceReaders)
{
    std::string sources;
    // Token and pan limit both carry the index, so the checks can tell which source landed in
    // which slot: source 3 has "vs3" and 10 + 3 = 13.
    for (int i = 0; i < 5; i++)
        sources += "<tpv:Source VideoSourceToken=\"vs" + std::to_string(i) +
                   "\" MaximumPanMoves=\"" + std::to_string(10 + i) + "\" AutoLevel=\"true\"/>";
    std::string ids;
    for (int i = 0; i < 12; i++)
        ids += "<tcr:SupportedIdentifierType>pt:Card" + std::to_string(i) + "</tcr:SupportedIdentifierType>";
    std::string items =
        service("http://www.onvif.org/ver10/provisioning/wsdl", "http://10.0.0.1/prov",
                "<tds:Capabilities><tpv:Capabilities><tpv:DefaultTimeout>PT10S</tpv:DefaultTimeout>" + sources +
                "</tpv:Capabilities></tds:Capabilities>") +
        service("http://www.onvif.org/ver10/credential/wsdl", "http://10.0.0.1/cred",
                "<tds:Capabilities><tcr:Capabilities MaxLimit=\"5\" DefaultCredentialSuspensionDuration=\"PT5M\">" + ids +
                "<tcr:Extension><tcr:SupportedExemptionType>pt:ExemptFromAuthentication</tcr:SupportedExemptionType>"
                "</tcr:Extension></tcr:Capabilities></tds:Capabilities>") +
        service("http://www.onvif.org/ver10/recording/wsdl", "http://10.0.0.1/rec",
                "<tds:Capabilities><trc:Capabilities Encoding=\"jpeg  H264 mpeg4\" SupportedTargetFormats=\"MP4\" "
                "EncryptionEntryLimit=\"2\"/></tds:Capabilities>") +
        service("http://www.onvif.org/ver10/thermal/wsdl", "http://10.0.0.1/th",
                "<tds:Capabilities><tth:Capabilities Radiometry=\"true\"/></tds:Capabilities>") +
        service("http://www.onvif.org/ver10/accesscontrol/wsdl", "http://10.0.0.1/ac",
                "<tds:Capabilities><tac:Capabilities MaxAccessPoints=\"8\" AreaManagementSupported=\"true\"/></tds:Capabilities>");
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    ASSERT_EQ(parse_into(SERVICES, services(items), &caps), 1);

    EXPECT_EQ(caps.provisioning.Supported, 1u);
    // PT10S is turned into a number of seconds, while the credential suspension duration further
    // down stays as its text, "PT5M".
    EXPECT_EQ(caps.provisioning.DefaultTimeout, 10);
    EXPECT_EQ(caps.provisioning.Source_count, 4u);
    EXPECT_STREQ(caps.provisioning.Source[3].VideoSourceToken, "vs3");
    EXPECT_EQ(caps.provisioning.Source[3].MaximumPanMoves, 13);
    EXPECT_EQ(caps.provisioning.Source[3].MaximumPanMovesFlag, 1u);
    // The sources give no tilt limit. The Flag stays 0 although the pan limit beside it was read,
    // so presence is tracked for each attribute separately.
    EXPECT_EQ(caps.provisioning.Source[3].MaximumTiltMovesFlag, 0u);
    EXPECT_EQ(caps.provisioning.Source[0].AutoLevel, 1u);

    EXPECT_EQ(caps.credential.MaxLimit, 5);
    EXPECT_EQ(caps.credential.SupportedIdentifierType_count, 10u);
    // Slot 9 holds "pt:Card9", so the first ten are kept in their order and Card10 and Card11 are
    // dropped.
    EXPECT_STREQ(caps.credential.SupportedIdentifierType[9], "pt:Card9");
    EXPECT_EQ(caps.credential.ExtensionFlag, 1u);
    EXPECT_EQ(caps.credential.SupportedExemptionType_count, 1u);
    EXPECT_STREQ(caps.credential.DefaultCredentialSuspensionDuration, "PT5M");

    // The Encoding list is "jpeg  H264 mpeg4". The three flags show that names match whatever
    // their case, and that the double blank does not upset the split.
    EXPECT_EQ(caps.recording.JPEG, 1u);
    EXPECT_EQ(caps.recording.H264, 1u);
    EXPECT_EQ(caps.recording.MPEG4, 1u);
    EXPECT_EQ(caps.recording.SupportedTargetFormatsFlag, 1u);
    EXPECT_STREQ(caps.recording.SupportedTargetFormats, "MP4");
    EXPECT_EQ(caps.recording.EncryptionEntryLimitFlag, 1u);
    // The limit comes with its own Flag, checked just above, so a device that states 0 can be told
    // from one that states nothing.
    EXPECT_EQ(caps.recording.EncryptionEntryLimit, 2);
    EXPECT_EQ(caps.thermal.Radiometry, 1u);
    EXPECT_EQ(caps.accesscontrol.MaxAccessPoints, 8);
    EXPECT_EQ(caps.accesscontrol.AreaManagementSupported, 1u);
}

// An overlong URI or token costs the service its Supported flag. This is stricter than for
// auxiliary commands and long lists, where the surplus is dropped and the rest is used.
TEST(ParseCap, OverlongUrisAndTokensFailTheService)
{
    const std::string long_uri = "rtsp://10.0.0.1/" + std::string(300, 'u');
    const std::string long_token(120, 't');
    struct Row
    {
        const char* what;
        std::string item;
        std::function<uint32_t(const ONVIF_CAPABILITIES&)> supported;
    } rows[] = {
        {"media2 web socket URI",
         service("http://www.onvif.org/ver20/media/wsdl", "http://10.0.0.1/m2",
                 "<tds:Capabilities><tr2:Capabilities><tr2:StreamingCapabilities RTSPWebSocketUri=\"" + long_uri +
                 "\"/></tr2:Capabilities></tds:Capabilities>"),
         [](const ONVIF_CAPABILITIES& c) { return (uint32_t)c.media2.Supported; }},
        {"replay web socket URI",
         service("http://www.onvif.org/ver10/replay/wsdl", "http://10.0.0.1/rp",
                 "<tds:Capabilities><trp:Capabilities RTSPWebSocketUri=\"" + long_uri + "\"/></tds:Capabilities>"),
         [](const ONVIF_CAPABILITIES& c) { return (uint32_t)c.replay.Supported; }},
        {"provisioning source token",
         service("http://www.onvif.org/ver10/provisioning/wsdl", "http://10.0.0.1/pv",
                 "<tds:Capabilities><tpv:Capabilities><tpv:Source VideoSourceToken=\"" + long_token +
                 "\"/></tpv:Capabilities></tds:Capabilities>"),
         [](const ONVIF_CAPABILITIES& c) { return (uint32_t)c.provisioning.Supported; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ONVIF_CAPABILITIES caps;
        memset(&caps, 0, sizeof(caps));
        // The fault stays within its service: the answer still gives 1.
        ASSERT_EQ(parse_into(SERVICES, services(r.item), &caps), 1);
        // Each service here has a sound address, which alone would make it supported, so the 0
        // comes from the overlong value inside its capabilities.
        EXPECT_EQ(r.supported(caps), 0u);
        // The three fields are checked for each row. An empty first character shows that no
        // shortened URI or token was stored, since one cut short could pass for a real one.
        EXPECT_EQ(caps.media2.StreamingCapabilities.RTSPWebSocketUri[0], '\0');
        EXPECT_EQ(caps.replay.RTSPWebSocketUri[0], '\0');
        EXPECT_EQ(caps.provisioning.Source[0].VideoSourceToken[0], '\0');
    }
}

// GetCapabilities carries DHCPv6 and Dot1XConfigurations one extension below Dot11Configuration;
// GetServices has them as attributes. Both roads fill the same fields.
TEST(ParseCap, NestedNetworkExtensionIsRead)
{
    ONVIF_CAPABILITIES caps;
    memset(&caps, 0, sizeof(caps));
    // Network holds an Extension with Dot11Configuration, and that one holds a second Extension
    // with the other two values. A reader that went down only one level would get the first value
    // and miss DHCPv6 and Dot1XConfigurations.
    ASSERT_EQ(1, parse_into(CAPS,
                            envelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device>"
                                     "<tt:XAddr>http://10.0.0.5/onvif/device_service</tt:XAddr><tt:Network>"
                                     "<tt:IPFilter>false</tt:IPFilter><tt:Extension><tt:Dot11Configuration>true"
                                     "</tt:Dot11Configuration><tt:Extension><tt:DHCPv6>true</tt:DHCPv6>"
                                     "<tt:Dot1XConfigurations>3</tt:Dot1XConfigurations></tt:Extension>"
                                     "</tt:Extension></tt:Network></tt:Device></tds:Capabilities>"
                                     "</tds:GetCapabilitiesResponse>"),
                            &caps));
    EXPECT_EQ(1u, caps.device.Dot11Configuration);
    EXPECT_EQ(1u, caps.device.DHCPv6);
    // This one is a number and not a flag: 3 must arrive as 3, not be reduced to 1.
    EXPECT_EQ(3, caps.device.Dot1XConfigurations);
}

}  // namespace
