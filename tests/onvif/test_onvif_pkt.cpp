// The SOAP request writer: whole documents for every operation, the body kinds, escaping,
// buffer limits and the locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <locale.h>
#include <regex>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "locale_fixture.h"
#include "onvif_header.h"
#include "onvif_impl.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_req_types.h"

namespace {

// Both the sweep over all operations and the exact-text test lean on this literal. The sweep wants
// it at offset 0 of each document, so not even a blank may come before it.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct Device
{
    ONVIF_DEVICE d;
    // The constructor clears the whole record, so a test sets only the fields it is about and each
    // text field it leaves alone reads as empty instead of holding stack leftovers.
    Device()
    {
        memset(&d, 0, sizeof(d));
        d.sync_time = 1;   // past the first, headerless clock request
    }
};

// Runs the writer on a full-size buffer and returns the document as a string. A negative result is
// the writer's error code and gives an empty string, so a caller that needs the reason passes rc;
// without rc a failure shows only as an empty document.
std::string build(int op, ONVIF_DEVICE* dev, void* req, int* rc = nullptr)
{
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    int n = onvif_build_soap_req(buf.data(), (int)buf.size(), op, dev, req);
    if (rc)
        *rc = n;
    if (n < 0)
        return std::string();
    // The returned length must equal the text up to its first NUL. A writer that counted the
    // terminator, or left a NUL inside the document, would make the two differ.
    EXPECT_EQ((size_t)n, strlen(buf.data())) << "op " << op;
    return std::string(buf.data(), (size_t)n);
}

// Cuts out what lies between the body tags, without the tags, so a test can compare one
// operation's element and ignore the envelope. If either tag is missing, as in the empty string
// build() gives on failure, the result is empty too.
std::string body_of(const std::string& doc)
{
    size_t a = doc.find("<s:Body>");
    size_t e = doc.rfind("</s:Body>");
    if (a == std::string::npos || e == std::string::npos)
        return std::string();
    a += strlen("<s:Body>");
    return doc.substr(a, e - a);
}

// Unlike body_of, this keeps the enclosing tags: the end offset is moved past the closing tag
// before the length is taken. An empty result therefore means the document has no header element
// at all, not that the header is empty.
std::string header_of(const std::string& doc)
{
    size_t a = doc.find("<s:Header>");
    size_t e = doc.find("</s:Header>");
    if (a == std::string::npos || e == std::string::npos)
        return std::string();
    return doc.substr(a, e + strlen("</s:Header>") - a);
}

// Writes each document to its own file and runs one xmllint over all of them; returns the
// names xmllint complained about (empty when all are well-formed).
std::string xmllint_failures(const std::vector<std::pair<std::string, std::string>>& docs)
{
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // array; afterwards it holds the real directory name.
    char tmpl[] = "/tmp/marlune-pkt-XXXXXX";
    if (!mkdtemp(tmpl))
        return "mkdtemp failed";
    std::string dir = tmpl;
    std::string files;
    for (const auto& d : docs) {
        // The name becomes both a file name and an unquoted word of the shell command below, so
        // callers pass plain names such as secured_17.
        std::string path = dir + "/" + d.first + ".xml";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before xmllint is started.
        std::ofstream(path, std::ios::binary) << d.second;
        files += " " + path;
    }
    std::string out = dir + "/lint.txt";
    std::string cmd = "xmllint --noout" + files + " >" + out + " 2>&1";
    int rc = system(cmd.c_str());
    std::string result;
    // One bad document is enough for a non-zero status, and the captured output then says which.
    // If nothing was printed, the status itself becomes the result, because an empty string would
    // tell the caller that all went well.
    if (rc != 0) {
        std::ifstream in(out);
        result.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (result.empty())
            result = "xmllint exit " + std::to_string(rc);
    }
    std::filesystem::remove_all(dir);
    return result;
}

// Two templates choose a size at compile time. The second fits only where sizeof(T) is valid; a
// record type that is declared but not defined falls back to this one and counts as 0, so the
// table can name a record for each operation without breaking the maximum below.
template <class T, class = void> struct complete_size : std::integral_constant<size_t, 0> {};
template <class T> struct complete_size<T, decltype(void(sizeof(T)))> : std::integral_constant<size_t, sizeof(T)> {};

// The largest request record of the table. A writer reading past a smaller zeroed buffer
// would write whatever an earlier case left on the stack.
constexpr size_t kLargestReq = std::max({
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) complete_size<svc##_##op##_REQ>::value,
#include "onvif_ops.def"
    size_t(1)});

// Zeroed room for any request record, on the heap so that a read past it is reported.
struct ZeroReq
{
    // Must stay declared before bytes: members are initialised in declaration order, and bytes
    // takes its pointer from this vector.
    std::vector<unsigned char> room = std::vector<unsigned char>(kLargestReq, 0);
    unsigned char* bytes = room.data();
};

struct FixedToken
{
    // Pins the security token for the lifetime of the object. The destructor hands back nulls even
    // when an assertion leaves the test early, so later tests that count on a changing token are
    // not left with this one.
    FixedToken() { onvif_header_fix_token("0123456789abcdef", "2026-01-02T03:04:05Z"); }
    ~FixedToken() { onvif_header_fix_token(nullptr, nullptr); }
};

// Message ids are random by design; mask them to compare documents.
std::string mask_msgid(const std::string& doc)
{
    // The pattern wants exactly 36 lowercase hex digits and hyphens, the length of a UUID in text
    // form. An id written in another form stays unmasked and shows up as a difference.
    return std::regex_replace(doc, std::regex("urn:uuid:[0-9a-f-]{36}"), "urn:uuid:X");
}

} // namespace

// ---- every operation ----

TEST(OnvifPkt, EveryOperationIsWellFormedOrNotImplemented)
{
    // Two devices go through the whole table, one without credentials and one with a user, a
    // password and ws_security set, so each operation that has a writer is built both ways.
    Device plain, secured;
    snprintf(secured.d.username, sizeof(secured.d.username), "admin");
    snprintf(secured.d.password, sizeof(secured.d.password), "pa&ss");
    secured.d.ws_security = 1;
    for (Device* dev : {&plain, &secured}) {
        // The address holds a raw ampersand and angle brackets, while the reference parameters
        // below are markup already, with their ampersand escaped. The writer must escape the first
        // and copy the second as it stands; an address copied raw would fail the xmllint check at
        // the end.
        snprintf(dev->d.subscription_addr, sizeof(dev->d.subscription_addr),
                 "http://192.0.2.7/onvif/Subscription?Idx=3&x=<y>");
        snprintf(dev->d.reference_params, sizeof(dev->d.reference_params),
                 "<dom0:SubscriptionId xmlns:dom0=\"http://www.example.com/ev\">7&amp;8</dom0:SubscriptionId>");
        snprintf(dev->d.caps.events.XAddr.host, sizeof(dev->d.caps.events.XAddr.host), "192.0.2.7");
        dev->d.caps.events.XAddr.port = 80;
        snprintf(dev->d.caps.events.XAddr.path, sizeof(dev->d.caps.events.XAddr.path), "/onvif/events");
    }

    std::vector<std::pair<std::string, std::string>> docs;
    int built = 0, missing = 0;
    for (Device* dev : {&plain, &secured}) {
        for (int op = 1; op <= ONVIF_OP_COUNT; op++) {
            ZeroReq req;
            // Its writer refuses a request that lists no protocol; one is the least it carries.
            if (op == ONVIF_OP_tds_SetNetworkProtocols)
                reinterpret_cast<tds_SetNetworkProtocols_REQ*>(req.bytes)->NetworkProtocols.HTTPFlag = 1;
            int rc = 0;
            std::string doc = build(op, &dev->d, req.bytes, &rc);
            // An operation without a writer has to report the same code twice, as the return value
            // and in the device's stored error. It is then counted, not failed, so the table may
            // list operations that cannot be written yet.
            if (!onvif_pkt_has_writer(op)) {
                EXPECT_EQ(ONVIF_ERR_NOT_IMPLEMENTED, rc) << "op " << op;
                EXPECT_EQ(ONVIF_ERR_NOT_IMPLEMENTED, dev->d.err.code) << "op " << op;
                missing++;
                continue;
            }
            ASSERT_GT(rc, 0) << "op " << op;
            EXPECT_EQ(0u, doc.find(kDecl)) << "op " << op;
            EXPECT_NE(std::string::npos, doc.find("</s:Body></s:Envelope>")) << "op " << op;
            // The device name and operation number become the file name, so an xmllint complaint
            // points straight at the failing case, for example secured_17.xml.
            docs.emplace_back((dev == &plain ? "plain_" : "secured_") + std::to_string(op), doc);
            built++;
        }
    }
    // Empty and template bodies never need a later writer.
    EXPECT_GE(built, 2 * (74 + 116 + 21 + 19));
    // Each pass of the loop counts as built or missing. The floor above is 230 documents per
    // device, 460 for both, so a has_writer check that wrongly says no too often falls below it
    // instead of passing as missing.
    EXPECT_EQ(2 * ONVIF_OP_COUNT, built + missing);
    EXPECT_EQ("", xmllint_failures(docs));
}

// ---- golden documents ----

// The prefixes a request declares, in the order it declares them, with the namespaces the SOAP
// 1.2, WS-* and ONVIF schemas give them.
const std::pair<const char*, const char*> kNamespaces[] = {
    {"s", "http://www.w3.org/2003/05/soap-envelope"},
    {"enc", "http://www.w3.org/2003/05/soap-encoding"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"xsd", "http://www.w3.org/2001/XMLSchema"},
    {"wsa", "http://www.w3.org/2005/08/addressing"},
    {"ds", "http://www.w3.org/2000/09/xmldsig#"},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2"},
    {"tt", "http://www.onvif.org/ver10/schema"},
    {"tds", "http://www.onvif.org/ver10/device/wsdl"},
    {"trt", "http://www.onvif.org/ver10/media/wsdl"},
    {"tr2", "http://www.onvif.org/ver20/media/wsdl"},
    {"tev", "http://www.onvif.org/ver10/events/wsdl"},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl"},
    {"tan", "http://www.onvif.org/ver20/analytics/wsdl"},
    {"pt", "http://www.onvif.org/ver10/pacs"},
    {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl"},
    {"trp", "http://www.onvif.org/ver10/replay/wsdl"},
    {"tse", "http://www.onvif.org/ver10/search/wsdl"},
    {"trc", "http://www.onvif.org/ver10/recording/wsdl"},
    {"tac", "http://www.onvif.org/ver10/accesscontrol/wsdl"},
    {"tdc", "http://www.onvif.org/ver10/doorcontrol/wsdl"},
    {"tth", "http://www.onvif.org/ver10/thermal/wsdl"},
    {"tcr", "http://www.onvif.org/ver10/credential/wsdl"},
    {"tar", "http://www.onvif.org/ver10/accessrules/wsdl"},
    {"tsc", "http://www.onvif.org/ver10/schedule/wsdl"},
    {"trv", "http://www.onvif.org/ver10/receiver/wsdl"},
    {"tpv", "http://www.onvif.org/ver10/provisioning/wsdl"},
    {"ter", "http://www.onvif.org/ver10/error"},
};

// The elements of doc in document order as Python's XML parser resolves them, one
// "{namespace}local" per line; "!ERROR" when it does not parse.
static std::string resolved_names(const std::string& doc)
{
    char tmpl[] = "/tmp/marlune-pkt-XXXXXX";
    if (!mkdtemp(tmpl))
        return "mkdtemp failed";
    std::string dir = tmpl;
    std::ofstream(dir + "/doc.xml", std::ios::binary) << doc;
    // The script sits in single quotes for the shell, so its Python text may use double quotes
    // only. A parse failure is caught, prints the error word and still exits with 0; a non-zero
    // status means that Python itself could not run, and the return line below puts that status in
    // front of the output.
    std::string cmd = "python3 -c 'import sys, xml.etree.ElementTree as E\n"
                      "try:\n [print(e.tag) for e in E.parse(sys.argv[1]).iter()]\n"
                      "except Exception: print(\"!ERROR\")' " + dir + "/doc.xml > " + dir + "/out.txt 2>&1";
    int rc = system(cmd.c_str());
    std::ifstream in(dir + "/out.txt");
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    return rc == 0 ? out : "python3 exit " + std::to_string(rc) + ": " + out;
}

TEST(OnvifPkt, GetDeviceInformationWithoutCredentialsIsExact)
{
    Device dev;
    // This operation's body is an empty element, so no request record is needed and null is a
    // valid argument here.
    std::string doc = build(ONVIF_OP_tds_GetDeviceInformation, &dev.d, nullptr);

    // The whole text: every declaration in table order after one blank, the tag closed by " >",
    // no header without credentials, no blanks between the elements.
    std::string want = std::string(kDecl) + "<s:Envelope";
    // The wanted declarations come from the table in its own order, so a prefix that the writer
    // drops, adds or moves breaks the comparison even where an XML parser would see no difference.
    for (const auto& ns : kNamespaces)
        want += std::string(" xmlns:") + ns.first + "=\"" + ns.second + "\"";
    want += " ><s:Body><tds:GetDeviceInformation /></s:Body></s:Envelope>";
    EXPECT_EQ(want, doc);
    // Ties down the length of the table. Adding a prefix to the writer and the table together
    // still fails here until this number is changed on purpose.
    EXPECT_EQ(31u, sizeof(kNamespaces) / sizeof(kNamespaces[0]));

    // What a device's parser sees: a SOAP 1.2 envelope whose body holds the device service's
    // element, nothing else.
    EXPECT_EQ("{http://www.w3.org/2003/05/soap-envelope}Envelope\n"
              "{http://www.w3.org/2003/05/soap-envelope}Body\n"
              "{http://www.onvif.org/ver10/device/wsdl}GetDeviceInformation\n",
              resolved_names(doc));
}

// Each row pairs an operation and its record with the exact body wanted. A failed build gives an
// empty body, so it cannot pass for a row that expects text; a null body marks a request that the
// writer must refuse.
TEST(OnvifPkt, TemplateBodies)
{
    // Category 6 is the last one with a name of its own. 7 is one past it and falls back to All,
    // the same text as 0, instead of failing the call.
    tds_GetCapabilities_REQ cap6 = {6}, cap0 = {0}, cap7 = {7};
    // A zeroed record and a missing record are different requests here: 0 writes Hard, while a
    // null pointer writes Soft. Code that clears the record and leaves the field alone asks for
    // the hard reset.
    tds_SetSystemFactoryDefault_REQ hard = {0};
    tds_GetServices_REQ svc_yes = {1};
    trt_GetProfile_REQ profile = {"prof_1"};
    trt_AddVideoEncoderConfiguration_REQ add = {"prof_1", "venc_2"};
    timg_FocusStop_REQ focus = {"vs0"};
    trt_GetVideoAnalyticsConfiguration_REQ va = {"va1"};
    tr2_GetStreamUri_REQ uri = {"RTSP", "p2"};
    trp_SetReplayConfiguration_REQ replay = {45};
    tan_GetAnalyticsModuleOptions_REQ amo = {"tt:CellMotion", "c1"};
    tev_PullMessages_REQ pull = {30, 10};
    tev_GetMessages_REQ get = {5};
    // One day plus 3661 seconds is one day, one hour, one minute and one second after the epoch,
    // hence 1970-01-02T01:01:01Z in the wanted body.
    tev_Seek_REQ seek = {86400 + 3661, 1};
    tds_SetDynamicDNS_REQ ddns = {};
    ddns.Type = 1;
    snprintf(ddns.Name, sizeof(ddns.Name), "cam.example");
    ddns.TTL = 300;
    ddns.TTLFlag = 1;
    // Both copies are taken after the shared fields are set, so each variant differs in a single
    // field. The first keeps its TTL of 300 and clears only the flag, which shows that the flag,
    // not the value, decides whether the element is written.
    tds_SetDynamicDNS_REQ ddns_no_ttl = ddns, ddns_negative = ddns;
    ddns_no_ttl.TTLFlag = 0;
    ddns_negative.TTL = -1;
    trp_SetReplayConfiguration_REQ replay_negative = {-5};
    // Zero is a real value for the tour operation and for the receiver mode below: it is written
    // out as Start and AutoConnect, not taken as a field left unset.
    tptz_OperatePresetTour_REQ tour = {"p", "t", 0};
    trv_SetReceiverMode_REQ recv = {"r1", 0};
    tds_SetZeroConfiguration_REQ zc = {"eth0", 1};

    struct Case
    {
        const char* what;
        int op;
        // Untyped because each operation has its own record type. The compiler cannot match op to
        // req, so a new row has to pair them by hand.
        void* req;
        const char* body;
    } cases[] = {
        {"GetCapabilities without a request asks for All", ONVIF_OP_tds_GetCapabilities, nullptr,
         "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"},
        {"GetCapabilities 6 is PTZ", ONVIF_OP_tds_GetCapabilities, &cap6,
         "<tds:GetCapabilities><tds:Category>PTZ</tds:Category></tds:GetCapabilities>"},
        {"GetCapabilities 0 is All", ONVIF_OP_tds_GetCapabilities, &cap0,
         "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"},
        {"GetCapabilities out of range is All", ONVIF_OP_tds_GetCapabilities, &cap7,
         "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"},
        {"factory default without a request is Soft", ONVIF_OP_tds_SetSystemFactoryDefault, nullptr,
         "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Soft</tds:FactoryDefault></tds:SetSystemFactoryDefault>"},
        {"factory default 0 is Hard", ONVIF_OP_tds_SetSystemFactoryDefault, &hard,
         "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Hard</tds:FactoryDefault></tds:SetSystemFactoryDefault>"},
        {"GetServices boolean", ONVIF_OP_tds_GetServices, &svc_yes,
         "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"},
        {"GetServices without a request", ONVIF_OP_tds_GetServices, nullptr,
         "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>"},
        {"discovery mode default", ONVIF_OP_tds_SetDiscoveryMode, nullptr,
         "<tds:SetDiscoveryMode><tds:DiscoveryMode>Discoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>"},
        {"system log default", ONVIF_OP_tds_GetSystemLog, nullptr,
         "<tds:GetSystemLog><tds:LogType>System</tds:LogType></tds:GetSystemLog>"},
        {"one token", ONVIF_OP_trt_GetProfile, &profile,
         "<trt:GetProfile><trt:ProfileToken>prof_1</trt:ProfileToken></trt:GetProfile>"},
        {"two tokens", ONVIF_OP_trt_AddVideoEncoderConfiguration, &add,
         "<trt:AddVideoEncoderConfiguration><trt:ProfileToken>prof_1</trt:ProfileToken>"
         "<trt:ConfigurationToken>venc_2</trt:ConfigurationToken></trt:AddVideoEncoderConfiguration>"},
        {"imaging FocusStop writes Stop", ONVIF_OP_timg_FocusStop, &focus,
         "<timg:Stop><timg:VideoSourceToken>vs0</timg:VideoSourceToken></timg:Stop>"},
        {"126 is the singular element", ONVIF_OP_trt_GetVideoAnalyticsConfiguration, &va,
         "<trt:GetVideoAnalyticsConfiguration><trt:ConfigurationToken>va1</trt:ConfigurationToken>"
         "</trt:GetVideoAnalyticsConfiguration>"},
        {"media2 stream uri", ONVIF_OP_tr2_GetStreamUri, &uri,
         "<tr2:GetStreamUri><tr2:Protocol>RTSP</tr2:Protocol><tr2:ProfileToken>p2</tr2:ProfileToken></tr2:GetStreamUri>"},
        {"replay configuration uses tt inside trp", ONVIF_OP_trp_SetReplayConfiguration, &replay,
         "<trp:SetReplayConfiguration><trp:Configuration><tt:SessionTimeout>PT45S</tt:SessionTimeout>"
         "</trp:Configuration></trp:SetReplayConfiguration>"},
        {"analytics type", ONVIF_OP_tan_GetAnalyticsModuleOptions, &amo,
         "<tan:GetAnalyticsModuleOptions><tan:Type>tt:CellMotion</tan:Type>"
         "<tan:ConfigurationToken>c1</tan:ConfigurationToken></tan:GetAnalyticsModuleOptions>"},
        {"renew without a request is 60 s", ONVIF_OP_tev_Renew, nullptr,
         "<wsnt:Renew><wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew>"},
        {"pull messages", ONVIF_OP_tev_PullMessages, &pull,
         "<tev:PullMessages><tev:Timeout>PT30S</tev:Timeout><tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>"},
        {"get messages in wsnt", ONVIF_OP_tev_GetMessages, &get,
         "<wsnt:GetMessages><wsnt:MaximumNumber>5</wsnt:MaximumNumber></wsnt:GetMessages>"},
        {"seek time in UTC", ONVIF_OP_tev_Seek, &seek,
         "<tev:Seek><tev:UtcTime>1970-01-02T01:01:01Z</tev:UtcTime><tev:Reverse>true</tev:Reverse></tev:Seek>"},
        {"unsubscribe is empty wsnt", ONVIF_OP_tev_Unsubscribe, nullptr, "<wsnt:Unsubscribe />"},
        {"dynamic DNS TTL is a duration", ONVIF_OP_tds_SetDynamicDNS, &ddns,
         "<tds:SetDynamicDNS><tds:Type>ClientUpdates</tds:Type><tds:Name>cam.example</tds:Name>"
         "<tds:TTL>PT300S</tds:TTL></tds:SetDynamicDNS>"},
        {"dynamic DNS without TTL", ONVIF_OP_tds_SetDynamicDNS, &ddns_no_ttl,
         "<tds:SetDynamicDNS><tds:Type>ClientUpdates</tds:Type><tds:Name>cam.example</tds:Name></tds:SetDynamicDNS>"},
        {"dynamic DNS negative TTL", ONVIF_OP_tds_SetDynamicDNS, &ddns_negative, nullptr},
        {"replay negative session time-out", ONVIF_OP_trp_SetReplayConfiguration, &replay_negative, nullptr},
        {"preset tour operation", ONVIF_OP_tptz_OperatePresetTour, &tour,
         "<tptz:OperatePresetTour><tptz:ProfileToken>p</tptz:ProfileToken><tptz:PresetTourToken>t"
         "</tptz:PresetTourToken><tptz:Operation>Start</tptz:Operation></tptz:OperatePresetTour>"},
        {"receiver mode", ONVIF_OP_trv_SetReceiverMode, &recv,
         "<trv:SetReceiverMode><trv:ReceiverToken>r1</trv:ReceiverToken><trv:Mode>AutoConnect</trv:Mode></trv:SetReceiverMode>"},
        {"zero configuration", ONVIF_OP_tds_SetZeroConfiguration, &zc,
         "<tds:SetZeroConfiguration><tds:InterfaceToken>eth0</tds:InterfaceToken><tds:Enabled>true</tds:Enabled>"
         "</tds:SetZeroConfiguration>"},
        {"device IO relay state", ONVIF_OP_tmd_SetRelayOutputState, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh device for each row keeps an error code stored by a refused request from
        // reaching the next one.
        Device dev;
        int rc = 0;
        std::string doc = build(c.op, &dev.d, c.req, &rc);
        if (!c.body) {
            EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, rc) << c.what;
            continue;
        }
        EXPECT_EQ(c.body, body_of(doc)) << c.what;
    }
}

TEST(OnvifPkt, ValuesAreEscaped)
{
    Device dev;
    trt_GetProfile_REQ req = {};
    // The token holds all five characters that XML reserves, followed by the closing tag of its
    // own element. It must arrive as text; copied raw, it would end the element early.
    snprintf(req.ProfileToken, sizeof(req.ProfileToken), "a&b<c>\"d'</trt:ProfileToken>");
    std::string body = body_of(build(ONVIF_OP_trt_GetProfile, &dev.d, &req));
    EXPECT_EQ("<trt:GetProfile><trt:ProfileToken>a&amp;b&lt;c&gt;&quot;d&apos;&lt;/trt:ProfileToken&gt;"
              "</trt:ProfileToken></trt:GetProfile>",
              body);
}

// ---- headers chosen per operation ----

TEST(OnvifPkt, EventOperationsAddressTheirTarget)
{
    Device dev;
    snprintf(dev.d.subscription_addr, sizeof(dev.d.subscription_addr), "http://192.0.2.9/sub?a=1&b=2");
    snprintf(dev.d.reference_params, sizeof(dev.d.reference_params),
             "<x:Id xmlns:x=\"urn:x\" k=\"a&quot;b\">5</x:Id><x:Other xmlns:x=\"urn:x\"/>");
    // The events service gets a different URL from the subscription, so a header aimed at the
    // wrong one is visible. Renew must go to the subscription with its reference parameters,
    // CreatePullPointSubscription to the service without them.
    ONVIF_XADDR* ev = &dev.d.caps.events.XAddr;
    snprintf(ev->host, sizeof(ev->host), "192.0.2.9");
    ev->port = 8443;
    ev->flags = ONVIF_XADDR_HTTPS;
    snprintf(ev->path, sizeof(ev->path), "/onvif/event_service");

    ZeroReq req;
    std::string renew = header_of(build(ONVIF_OP_tev_Renew, &dev.d, nullptr));
    EXPECT_NE(std::string::npos,
              renew.find("<wsa:Action>http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest</wsa:Action>"));
    // The ampersand in the address is escaped here, while the reference parameters follow
    // unchanged: their quote entity must not have its own ampersand escaped a second time.
    EXPECT_NE(std::string::npos, renew.find("<wsa:To>http://192.0.2.9/sub?a=1&amp;b=2</wsa:To>"
                                            "<x:Id xmlns:x=\"urn:x\" k=\"a&quot;b\">5</x:Id>"));
    EXPECT_NE(std::string::npos, renew.find("<wsa:ReplyTo><wsa:Address>http://www.w3.org/2005/08/addressing/anonymous"));
    EXPECT_EQ(std::string::npos, renew.find("wsse:Security"));

    // The scheme stays http for an https events service, as cameras expect it in To.
    std::string sub = header_of(build(ONVIF_OP_tev_CreatePullPointSubscription, &dev.d, req.bytes, nullptr));
    // Without a writer build() returns an empty string, and there is no header to look into.
    if (onvif_pkt_has_writer(ONVIF_OP_tev_CreatePullPointSubscription)) {
        EXPECT_NE(std::string::npos, sub.find("<wsa:To>http://192.0.2.9:8443/onvif/event_service</wsa:To>"));
        EXPECT_EQ(std::string::npos, sub.find("x:Id"));
    }

    tev_PullMessages_REQ pull = {10, 1};
    tev_Seek_REQ seek = {0, 0};
    // Only the part from the To element on is compared, because the Action in front of it names
    // the operation and so differs. Message ids are masked for the same reason.
    std::string h1 = mask_msgid(header_of(build(ONVIF_OP_tev_PullMessages, &dev.d, &pull)));
    std::string h2 = mask_msgid(header_of(build(ONVIF_OP_tev_Seek, &dev.d, &seek)));
    size_t to1 = h1.find("<wsa:To>"), to2 = h2.find("<wsa:To>");
    ASSERT_NE(std::string::npos, to1);
    EXPECT_EQ(h1.substr(to1), h2.substr(to2)) << "PullMessages and Seek address one pull point";

    // The device still has a subscription address and reference parameters at this point, yet this
    // operation must carry no header: the choice depends on the operation, not on what the device
    // has stored.
    std::string sync = build(ONVIF_OP_tev_SetSynchronizationPoint, &dev.d, nullptr);
    EXPECT_EQ("", header_of(sync)) << "224 is outside the addressing group";
    EXPECT_EQ("<tev:SetSynchronizationPoint />", body_of(sync));
}

// The rows fix three rules of the address: the port is written even when it is 80, an IPv6 literal
// gets brackets so that its colons cannot be read as the port separator, and an empty path adds
// nothing, not even a slash.
TEST(OnvifPkt, EventsUrl)
{
    struct Case
    {
        const char* what;
        uint32_t flags;
        const char* host;
        unsigned port;
        const char* path;
        const char* want;
    } cases[] = {
        {"IPv4", 0, "192.0.2.7", 80, "/onvif/events", "http://192.0.2.7:80/onvif/events"},
        {"https service still written http", ONVIF_XADDR_HTTPS, "192.0.2.7", 443, "/ev",
         "http://192.0.2.7:443/ev"},
        {"IPv6 literal in brackets", 0, "fe80::1", 8080, "/ev", "http://[fe80::1]:8080/ev"},
        {"host name", 0, "cam.example", 80, "", "http://cam.example:80"},
    };
    for (const Case& c : cases) {
        Device dev;
        ONVIF_XADDR* ev = &dev.d.caps.events.XAddr;
        ev->flags = c.flags;
        ev->port = c.port;
        snprintf(ev->host, sizeof(ev->host), "%s", c.host);
        snprintf(ev->path, sizeof(ev->path), "%s", c.path);
        char url[ONVIF_EVENTS_URL_LEN];
        onvif_pkt_events_url(&dev.d, url, sizeof(url));
        EXPECT_STREQ(c.want, url) << c.what;
    }
}

TEST(OnvifPkt, StoredReferenceParametersThatAreNotXmlFailTheCall)
{
    // Each text breaks one rule: an element left open, bare text, mismatched tags, an unclosed
    // attribute quote, a blank after the opening bracket, a name starting with a digit, text
    // behind the element, and control characters in content and in an attribute. Stored parameters
    // go into the header unchanged, so the whole call must fail.
    const char* bad[] = {"<a>", "plain text", "<a></b>", "<a x=\"1></a>", "<a/><\t/>", "<1a/>", "<a/>x", "<a>\x01</a>", "<a b=\"\x02\"/>"};
    for (const char* text : bad) {
        Device dev;
        snprintf(dev.d.subscription_addr, sizeof(dev.d.subscription_addr), "http://192.0.2.9/s");
        snprintf(dev.d.reference_params, sizeof(dev.d.reference_params), "%s", text);
        int rc = 0;
        build(ONVIF_OP_tev_Unsubscribe, &dev.d, nullptr, &rc);
        EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, rc) << text;
    }
}

TEST(OnvifPkt, RewriteAfterChallengeDiffersOnlyInTheToken)
{
    Device dev;
    snprintf(dev.d.username, sizeof(dev.d.username), "admin");
    snprintf(dev.d.password, sizeof(dev.d.password), "secret");
    dev.d.ws_security = 1;
    std::string a = build(ONVIF_OP_trt_GetProfiles, &dev.d, nullptr);
    std::string b = build(ONVIF_OP_trt_GetProfiles, &dev.d, nullptr);
    EXPECT_NE(a, b);
    // The password, nonce and creation time are matched as one run and replaced together. Whatever
    // else differs between the two documents makes the comparison below fail. No message id is
    // masked, so this also shows that GetProfiles carries no random id.
    std::regex token("<wsse:Password [^>]*>[^<]*</wsse:Password><wsse:Nonce [^>]*>[^<]*</wsse:Nonce>"
                     "<wsu:Created>[^<]*</wsu:Created>");
    EXPECT_EQ(std::regex_replace(a, token, "T"), std::regex_replace(b, token, "T"));
    EXPECT_NE(std::string::npos, a.find("<wsse:Username>admin</wsse:Username>"));
}

// ---- failures ----

TEST(OnvifPkt, MissingInputsFailWithoutWriting)
{
    Device dev;
    struct Case
    {
        const char* what;
        int op;
        ONVIF_DEVICE* dev;
        int want;
    } cases[] = {
        {"no device", ONVIF_OP_tds_GetDeviceInformation, nullptr, ONVIF_ERR_BAD_REQUEST},
        {"one-token template without its record", ONVIF_OP_trt_GetProfile, &dev.d, ONVIF_ERR_BAD_REQUEST},
        {"two-token template without its record", ONVIF_OP_trt_AddPTZConfiguration, &dev.d, ONVIF_ERR_BAD_REQUEST},
        {"PullMessages without its record", ONVIF_OP_tev_PullMessages, &dev.d, ONVIF_ERR_BAD_REQUEST},
        {"operation 0", 0, &dev.d, ONVIF_ERR_BAD_REQUEST},
        {"operation 409", ONVIF_OP_COUNT + 1, &dev.d, ONVIF_ERR_BAD_REQUEST},
    };
    for (const Case& c : cases) {
        // Clears the code left by the row before; otherwise the check on the stored error could
        // pass without the writer having set anything.
        dev.d.err.code = 0;
        int rc = 0;
        build(c.op, c.dev, nullptr, &rc);
        EXPECT_EQ(c.want, rc) << c.what;
        // The first row has no device, so the return value is the only place its error can appear.
        if (c.dev) {
            EXPECT_EQ(c.want, c.dev->err.code) << c.what;
        }
    }
    EXPECT_STREQ("Not implemented", onvif_pkt_err_text(ONVIF_ERR_NOT_IMPLEMENTED));
    EXPECT_STREQ("Request too large", onvif_pkt_err_text(ONVIF_ERR_REQ_TOO_LARGE));
    // A code without a text gives null instead of a general phrase, so callers must test the
    // pointer before printing it.
    EXPECT_EQ(nullptr, onvif_pkt_err_text(-8));
}

TEST(OnvifPkt, TooSmallBufferFailsAndStaysInside)
{
    Device dev;
    trt_GetProfile_REQ req = {"p"};
    std::string full = build(ONVIF_OP_trt_GetProfile, &dev.d, &req);
    ASSERT_FALSE(full.empty());
    // The cut points below are relative to this length. The two closing tags take 9 and 13
    // characters, so n - 22 is the offset at which they begin.
    int n = (int)full.size();
    // Every cut point: the envelope, the body, the closing tags.
    for (int len : {1, 10, n / 2, n - 22, n - 1, n, n + 1}) {
        // The writer is told about len bytes only; the 16 bytes behind them are guards filled with
        // a marker. The loop at the end fails on the first one that changed.
        std::vector<char> buf((size_t)len + 16, '#');
        int rc = onvif_build_soap_req(buf.data(), len, ONVIF_OP_trt_GetProfile, &dev.d, &req);
        // The text needs n + 1 bytes because of its NUL. A buffer of exactly n is therefore still
        // too small, and n + 1 is the first size that works.
        if (len > n) {
            EXPECT_EQ(n, rc) << len;
        } else {
            EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, rc) << len;
            EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, dev.d.err.code) << len;
        }
        for (size_t i = (size_t)len; i < buf.size(); i++)
            ASSERT_EQ('#', buf[i]) << "written past " << len;
    }
}

TEST(OnvifPkt, ControlCharactersAreRefusedAndCrKept)
{
    Device dev;
    trt_GetProfile_REQ req = {};
    snprintf(req.ProfileToken, sizeof(req.ProfileToken), "a\x01b");
    int rc = 0;
    build(ONVIF_OP_trt_GetProfile, &dev.d, &req, &rc);
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, rc) << "no XML 1.0 form exists for U+0001";

    snprintf(dev.d.username, sizeof(dev.d.username), "u\x1f");
    dev.d.ws_security = 1;
    // This operation takes no request, so the refusal can only come from the user name in the
    // security header.
    build(ONVIF_OP_tds_GetDeviceInformation, &dev.d, nullptr, &rc);
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, rc) << "in the header too";

    // A new device is needed because the first one still holds the user name with the control
    // character, which would fail this build as well.
    Device ok;
    // Tab and line feed pass through as they are, but the carriage return has to become a
    // character reference: an XML parser turns a raw CR LF pair into a single line feed, and the
    // device would receive a different value.
    snprintf(req.ProfileToken, sizeof(req.ProfileToken), "a\tb\r\nc");
    EXPECT_EQ("<trt:GetProfile><trt:ProfileToken>a\tb&#13;\nc</trt:ProfileToken></trt:GetProfile>",
              body_of(build(ONVIF_OP_trt_GetProfile, &ok.d, &req)));
}

TEST(OnvifPkt, AppenderRefusesEverythingAfterTheFirstOverflow)
{
    char buf[16];
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, sizeof(buf));
    EXPECT_EQ(1, onvif_pkt_text(&b, "a<b"));
    EXPECT_STREQ("a&lt;b", buf);
    // The six characters already written plus ten for two escaped ampersands plus the NUL make 17
    // bytes, one more than the buffer has. Neither ampersand is written, although the first alone
    // would fit.
    EXPECT_EQ(0, onvif_pkt_text(&b, "&&"));         // 10 more bytes would not fit
    EXPECT_STREQ("a&lt;b", buf) << "a refused append leaves nothing behind";
    // One more character would fit, but the earlier overflow sticks. Without that, a document
    // could lose a piece from its middle and still look complete.
    EXPECT_EQ(0, onvif_pkt_raw(&b, "x"));
    EXPECT_EQ(-1, onvif_pkt_result(&b));

    // A new init clears the overflow state, so the same buffer can be used again.
    onvif_pkt_init(&b, buf, sizeof(buf));
    EXPECT_EQ(1, onvif_pkt_rawf(&b, "%d-%s", 12, "ab"));
    // Five characters from the formatted append and ten here make 15; with the NUL that fills the
    // 16 bytes exactly.
    EXPECT_EQ(1, onvif_pkt_raw(&b, "1234567890"));  // 15 characters and the NUL
    EXPECT_EQ(15, onvif_pkt_result(&b));
    EXPECT_EQ(0, onvif_pkt_raw(&b, "z"));
}

// ---- locale ----

TEST(OnvifPkt, CommaLocaleWritesTheSameDocuments)
{
    // Declared ahead of both passes, so the security token is the same in each and only the locale
    // can make the documents differ.
    FixedToken fixed;
    Device dev;
    snprintf(dev.d.username, sizeof(dev.d.username), "u");
    dev.d.ws_security = 1;
    snprintf(dev.d.subscription_addr, sizeof(dev.d.subscription_addr), "http://192.0.2.1/s");

    // The reference documents have to be written before the locale object below exists. Operations
    // that fail to build leave an empty string here and must do so again in the second pass.
    std::vector<std::string> c_docs;
    for (int op = 1; op <= ONVIF_OP_COUNT; op++) {
        ZeroReq req;
        c_docs.push_back(mask_msgid(build(op, &dev.d, req.bytes)));
    }
    CommaLocale comma;
    if (!comma.ok())
        FAIL() << "de_DE.UTF-8 unavailable (install the locales package)";
    for (int op = 1; op <= ONVIF_OP_COUNT; op++) {
        ZeroReq req;
        // Operations count from 1 and the vector from 0, hence the minus one. A number formatted
        // through the locale would carry a decimal comma in this pass and no longer match.
        EXPECT_EQ(c_docs[(size_t)op - 1], mask_msgid(build(op, &dev.d, req.bytes))) << "op " << op;
    }
}
