// What is read is written back unchanged: for every configuration a dialog writes back, a real
// device's answer is read into its record, the record goes into the Set request as the dialog
// copies it, and the request carries the same values as the answer. Both sides are compared
// by an independent walk (libxml2) over element paths and values, with values compared by
// their schema type (numbers, booleans, durations), never through our own writer or reader.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "onvif_impl.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_schema.h"
#include "onvif_test_util.h"

namespace round_trip {

// Path (local names joined by '/', attributes as "@name") -> values, in document order.
typedef std::multimap<std::string, std::string> Leaves;

void walk(xmlNode* n, const std::string& path, Leaves* out)
{
    for (xmlAttr* a = n->properties; a; a = a->next) {
        xmlChar* v = xmlNodeGetContent((xmlNode*)a);
        out->insert({path + "/@" + (const char*)a->name, v ? (const char*)v : ""});
        xmlFree(v);
    }
    bool has_child = false;
    for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        has_child = true;
        walk(c, path + "/" + (const char*)c->name, out);
    }
    if (!has_child) {
        xmlChar* v = xmlNodeGetContent(n);
        std::string text = v ? (const char*)v : "";
        xmlFree(v);
        size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
        out->insert({path, a == std::string::npos ? "" : text.substr(a, b - a + 1)});
    }
}

xmlNode* find(xmlNode* n, const char* local)
{
    for (; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && !strcmp((const char*)n->name, local))
            return n;
        if (xmlNode* f = find(n->children, local))
            return f;
    }
    return nullptr;
}

// The leaves under the first element named local; "" with a reason when there is none.
std::string leaves_of(const std::string& doc, const char* local, Leaves* out)
{
    xmlDoc* d = xmlReadMemory(doc.data(), (int)doc.size(), "doc.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!d)
        return "not XML";
    xmlNode* e = find(xmlDocGetRootElement(d), local);
    if (e)
        walk(e, "", out);
    xmlFreeDoc(d);
    return e ? "" : std::string("no ") + local;
}

// A value as its schema type compares: xs:duration as seconds, numbers by value, booleans
// ignoring case, anything else as written.
std::string canonical(const std::string& v)
{
    int h = 0, m = 0;
    double s = 0;
    if (v.size() > 2 && v[0] == 'P' && v[1] == 'T') {
        const char* p = v.c_str() + 2;
        while (*p) {
            char* end;
            double x = strtod(p, &end);
            if (end == p)
                return v;
            if (*end == 'H')
                h += (int)x;
            else if (*end == 'M')
                m += (int)x;
            else if (*end == 'S')
                s += x;
            else
                return v;
            p = end + 1;
        }
        return "duration " + std::to_string(h * 3600 + m * 60 + s);
    }
    char* end;
    double x = strtod(v.c_str(), &end);
    if (!v.empty() && *end == '\0') {
        char buf[64];
        snprintf(buf, sizeof(buf), "number %.4f", x);
        return buf;
    }
    if (!strcasecmp(v.c_str(), "true") || !strcasecmp(v.c_str(), "false"))
        return std::string("bool ") + (v[0] == 't' || v[0] == 'T' ? "true" : "false");
    return v;
}

struct Row
{
    const char* name;
    std::string answer;                 // a device's answer
    const char* answer_elem;            // the configuration's element in it
    const char* request_elem;           // and in the request
    std::function<std::string(const std::string&)> round;   // answer -> request document
    std::vector<std::pair<std::string, std::string>> renames;   // answer path prefix -> request's
    std::vector<std::string> not_sent;  // answer paths the request has no place for
};

// The answer's leaves missing from the request or sent with another value, one a line.
std::string differences(const Row& r)
{
    Leaves want, got;
    std::string why = leaves_of(r.answer, r.answer_elem, &want);
    if (!why.empty())
        return "answer: " + why;
    std::string req = r.round(r.answer);
    why = leaves_of(req, r.request_elem, &got);
    if (!why.empty())
        return "request: " + why + " in " + req;
    std::string diff;
    for (const auto& w : want) {
        std::string path = w.first;
        bool skip = false;
        for (const std::string& n : r.not_sent)
            skip = skip || path.rfind(n, 0) == 0;
        if (skip)
            continue;
        for (const auto& rn : r.renames)
            if (path.rfind(rn.first, 0) == 0) {
                path = rn.second + path.substr(rn.first.size());
                break;
            }
        auto range = got.equal_range(path);
        bool same = false;
        for (auto it = range.first; it != range.second && !same; ++it)
            same = canonical(it->second) == canonical(w.second);
        if (!same)
            diff += w.first + " = \"" + w.second + "\" " +
                    (range.first == range.second ? "not sent" : "sent as \"" + range.first->second + "\"") + "\n";
    }
    return diff;
}

// The request document of op with req, or "rc=<n>".
template <class REQ> std::string request(int op, REQ* req)
{
    ONVIF_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    int n = onvif_build_soap_req(buf.data(), (int)buf.size(), op, &dev, req);
    return n > 0 ? std::string(buf.data(), (size_t)n) : "rc=" + std::to_string(n);
}

// The first element named local of a device's answer, wrapped as the answer of op's reader.
std::string rewrap(const std::string& fixture, const char* local, const char* response, const char* item)
{
    xmlDoc* d = xmlReadMemory(fixture.data(), (int)fixture.size(), "doc.xml", nullptr, XML_PARSE_NONET);
    if (!d)
        return "";
    xmlNode* e = find(xmlDocGetRootElement(d), local);
    std::string out;
    if (e) {
        xmlNodeSetName(e, (const xmlChar*)item);
        xmlSetNs(e, nullptr);
        xmlBuffer* b = xmlBufferCreate();
        xmlNodeDump(b, d, e, 0, 0);
        std::string inner((const char*)xmlBufferContent(b));
        xmlBufferFree(b);
        out = soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:x=\"urn:x\"",
                            std::string("<x:") + response + ">" + inner + "</x:" + response + ">");
    }
    xmlFreeDoc(d);
    return out;
}

std::string with_auto_start(std::string text)
{
    for (size_t at; (at = text.find("AutoStart>false<")) != std::string::npos;)
        text.replace(at, strlen("AutoStart>false<"), "AutoStart>true<");
    return text;
}

// The answer as a camera that compresses its metadata and adds geolocation (the recorded one
// reports CompressionType="").
std::string compressed(std::string text)
{
    const std::string empty = "CompressionType=\"\"";
    const size_t at = text.find(empty);
    return at == std::string::npos ? "" : text.replace(at, empty.size(), "CompressionType=\"GZIP\" GeoLocation=\"true\"");
}

std::string media_video(const std::string& a)
{
    trt_GetVideoEncoderConfigurations_RES res{};
    if (dispatch(a, ONVIF_OP_trt_GetVideoEncoderConfigurations, &res) != 1 || !res.Configurations)
        return "unread";
    trt_SetVideoEncoderConfiguration_REQ req{};
    req.Configuration = *res.Configurations;
    req.ForcePersistence = 1;
    std::string doc = request(ONVIF_OP_trt_SetVideoEncoderConfiguration, &req);
    onvif_free_VideoEncoderConfigurations(&res.Configurations);
    return doc;
}

// As the Media audio encoder dialog copies its configuration.
std::string media_audio(const std::string& a)
{
    trt_GetAudioEncoderConfigurations_RES res{};
    if (dispatch(a, ONVIF_OP_trt_GetAudioEncoderConfigurations, &res) != 1 || !res.Configurations)
        return "unread";
    const ONVIF_AudioEncoderConfiguration& c = *res.Configurations;
    trt_SetAudioEncoderConfiguration_REQ req{};
    memcpy(req.Name, c.Name, sizeof(req.Name));
    req.UseCount = c.UseCount;
    memcpy(req.token, c.token, sizeof(req.token));
    req.Encoding = c.Encoding;
    memcpy(req.EncodingText, c.EncodingText, sizeof(req.EncodingText));
    req.Bitrate = c.Bitrate;
    req.SampleRate = c.SampleRate;
    req.Multicast = c.Multicast;
    req.SessionTimeout = c.SessionTimeout;
    req.ForcePersistence = 1;
    std::string doc = request(ONVIF_OP_trt_SetAudioEncoderConfiguration, &req);
    onvif_free_AudioEncoderConfigurations(&res.Configurations);
    return doc;
}

template <int GET, int SET, class SETREQ> std::string metadata(const std::string& a)
{
    trt_GetMetadataConfigurations_RES res{};
    if (dispatch(a, GET, &res) != 1 || !res.Configurations)
        return "unread";
    SETREQ req{};
    req.Configuration = *res.Configurations;
    std::string doc = request(SET, &req);
    onvif_free_MetadataConfigurations(&res.Configurations);
    return doc;
}

std::string media2_video(const std::string& a)
{
    tr2_GetVideoEncoderConfigurations_RES res{};
    if (dispatch(a, ONVIF_OP_tr2_GetVideoEncoderConfigurations, &res) != 1 || !res.Configurations)
        return "unread";
    tr2_SetVideoEncoderConfiguration_REQ req{};
    req.Configuration = *res.Configurations;
    std::string doc = request(ONVIF_OP_tr2_SetVideoEncoderConfiguration, &req);
    onvif_free_VideoEncoder2Configurations(&res.Configurations);
    return doc;
}

std::string media2_audio(const std::string& a)
{
    tr2_GetAudioEncoderConfigurations_RES res{};
    if (dispatch(a, ONVIF_OP_tr2_GetAudioEncoderConfigurations, &res) != 1 || !res.Configurations)
        return "unread";
    tr2_SetAudioEncoderConfiguration_REQ req{};
    req.Configuration = *res.Configurations;
    std::string doc = request(ONVIF_OP_tr2_SetAudioEncoderConfiguration, &req);
    onvif_free_AudioEncoder2Configurations(&res.Configurations);
    return doc;
}

std::string osd(const std::string& a)
{
    trt_GetOSDs_RES res{};
    if (dispatch(a, ONVIF_OP_trt_GetOSDs, &res) != 1 || !res.OSDs)
        return "unread";
    trt_SetOSD_REQ req{};
    req.OSD = *res.OSDs;
    std::string doc = request(ONVIF_OP_trt_SetOSD, &req);
    onvif_free_OSDConfigurations(&res.OSDs);
    return doc;
}

std::string imaging(const std::string& a)
{
    timg_GetImagingSettings_RES res{};
    if (dispatch(a, ONVIF_OP_timg_GetImagingSettings, &res) != 1)
        return "unread";
    timg_SetImagingSettings_REQ req{};
    strcpy(req.VideoSourceToken, "VS1");
    req.ImagingSettings = res.ImagingSettings;
    return request(ONVIF_OP_timg_SetImagingSettings, &req);
}

std::string relay(const std::string& a)
{
    tds_GetRelayOutputs_RES res{};
    if (dispatch(a, ONVIF_OP_tds_GetRelayOutputs, &res) != 1 || !res.RelayOutputs)
        return "unread";
    tds_SetRelayOutputSettings_REQ req{};
    memcpy(req.RelayOutputToken, res.RelayOutputs->token, sizeof(req.RelayOutputToken));
    req.Properties = res.RelayOutputs->Properties;
    std::string doc = request(ONVIF_OP_tds_SetRelayOutputSettings, &req);
    onvif_free_RelayOutputs(&res.RelayOutputs);
    return doc;
}

std::string credential(const std::string& a)
{
    static tcr_GetCredentials_RES res;
    memset(&res, 0, sizeof(res));
    if (dispatch(a, ONVIF_OP_tcr_GetCredentials, &res) != 1 || res.Credential_count < 1)
        return "unread";
    static tcr_ModifyCredential_REQ req;
    req.Credential = res.Credential[0];
    return request(ONVIF_OP_tcr_ModifyCredential, &req);
}

// As the network dialog copies the interface it read.
std::string network(const std::string& a)
{
    tds_GetNetworkInterfaces_RES res{};
    if (dispatch(a, ONVIF_OP_tds_GetNetworkInterfaces, &res) != 1 || !res.NetworkInterfaces)
        return "unread";
    const ONVIF_NetworkInterface* kept = res.NetworkInterfaces;
    tds_SetNetworkInterfaces_REQ req{};
    memcpy(req.InterfaceToken, kept->token, sizeof(req.InterfaceToken));
    req.MTUFlag = kept->InfoFlag && kept->Info.MTUFlag;
    req.IPv4Flag = kept->IPv4Flag;
    req.IPv6Flag = kept->IPv6Flag;
    req.NetworkInterface.Enabled = kept->Enabled;
    req.NetworkInterface.Info = kept->Info;
    req.NetworkInterface.IPv4 = kept->IPv4;
    req.NetworkInterface.IPv6 = kept->IPv6;
    std::string doc = request(ONVIF_OP_tds_SetNetworkInterfaces, &req);
    onvif_free_NetworkInterfaces(&res.NetworkInterfaces);
    return doc;
}

std::vector<Row> rows()
{
    std::string meta = read_fixture("onvif-nvt/family-c/media/GetMetadataConfigurations.Response.xml");
    std::string profiles2 = read_fixture("2bad/device-2/media2.GetProfiles.xml");
    std::string meta2 = rewrap(profiles2, "Metadata", "GetMetadataConfigurationsResponse", "Configurations");
    return {
        {"media video encoder", read_fixture("onvif-nvt/family-c/media/GetVideoEncoderConfigurations.Response.xml"),
         "Configurations", "Configuration", media_video, {}, {}},
        {"media audio encoder", read_fixture("onvif-nvt/family-d/media/GetAudioEncoderConfigurations.Response.xml"),
         "Configurations", "Configuration", media_audio, {}, {}},
        {"media metadata", meta, "Configurations", "Configuration",
         metadata<ONVIF_OP_trt_GetMetadataConfigurations, ONVIF_OP_trt_SetMetadataConfiguration,
                  trt_SetMetadataConfiguration_REQ>, {}, {}},
        // The same answer as a camera that starts its multicast by itself.
        {"media metadata, multicast auto-start", with_auto_start(meta), "Configurations", "Configuration",
         metadata<ONVIF_OP_trt_GetMetadataConfigurations, ONVIF_OP_trt_SetMetadataConfiguration,
                  trt_SetMetadataConfiguration_REQ>, {}, {}},
        {"media2 video encoder", read_fixture("2bad/device-3/media2.GetVideoEncoderConfigurations.xml"),
         "Configurations", "Configuration", media2_video, {}, {}},
        // Media2 audio and metadata configurations as a device's media2 profiles carry them.
        {"media2 audio encoder",
         with_auto_start(rewrap(profiles2, "AudioEncoder", "GetAudioEncoderConfigurationsResponse", "Configurations")),
         "Configurations", "Configuration", media2_audio, {}, {}},
        {"media2 metadata", with_auto_start(meta2), "Configurations", "Configuration",
         metadata<ONVIF_OP_tr2_GetMetadataConfigurations, ONVIF_OP_tr2_SetMetadataConfiguration,
                  tr2_SetMetadataConfiguration_REQ>, {}, {}},
        {"media2 metadata, compressed",
         compressed(rewrap(read_fixture("2bad/device-3/media2.GetProfiles.xml"), "Metadata",
                           "GetMetadataConfigurationsResponse", "Configurations")),
         "Configurations", "Configuration",
         metadata<ONVIF_OP_tr2_GetMetadataConfigurations, ONVIF_OP_tr2_SetMetadataConfiguration,
                  tr2_SetMetadataConfiguration_REQ>, {}, {}},
        // The record has no place for a text's vendor extension; the writer leaves it out.
        {"OSD", read_fixture("onvif-nvt/family-c/media/GetOSDs.Response.xml"), "OSDs", "OSD", osd, {},
         {"/TextString/Extension"}},
        // The imaging block a device reports with its video source.
        {"imaging", rewrap(read_fixture("onvif-nvt/family-c/media/GetVideoSources.Response.xml"), "Imaging",
                           "GetImagingSettingsResponse", "ImagingSettings"),
         "ImagingSettings", "ImagingSettings", imaging, {}, {}},
        {"network interface", read_fixture("2bad/device-2/device.GetNetworkInterfaces.xml"), "NetworkInterfaces",
         "SetNetworkInterfaces", network,
         {{"/@token", "/InterfaceToken"}, {"/Info/MTU", "/NetworkInterface/MTU"},
          {"/Enabled", "/NetworkInterface/Enabled"}, {"/IPv4/Enabled", "/NetworkInterface/IPv4/Enabled"},
          {"/IPv4/Config/Manual", "/NetworkInterface/IPv4/Manual"}, {"/IPv4/Config/DHCP", "/NetworkInterface/IPv4/DHCP"},
          {"/IPv6/Enabled", "/NetworkInterface/IPv6/Enabled"}, {"/IPv6/Config", "/NetworkInterface/IPv6"}},
         // What the device reports about itself, not settings.
         {"/Info/Name", "/Info/HwAddress", "/Link", "/IPv4/Config/LinkLocal", "/IPv4/Config/FromDHCP",
          "/IPv6/Config/LinkLocal", "/IPv6/Config/FromDHCP", "/IPv6/Config/FromRA"}},
        // No recorded device offers the credential service: a hand-made answer (its README).
        {"credential", read_own_fixture("access/credential.GetCredentials.xml"), "Credential", "Credential",
         credential, {}, {}},
        {"relay", read_fixture("2bad/device-2/device.GetRelayOutputs.xml"), "RelayOutputs", "SetRelayOutputSettings",
         relay, {{"/@token", "/RelayOutputToken"}}, {}},
    };
}

TEST(RoundTrip, WhatIsReadIsWrittenBackUnchanged)
{
    for (const Row& r : rows()) {
        ASSERT_FALSE(r.answer.empty()) << r.name << ": fixture missing";
        EXPECT_EQ("", differences(r)) << r.name;
    }
}

// What the round trips send is what ONVIF's schemas allow.
TEST(RoundTrip, TheRequestsMatchTheSchemas)
{
    const SchemaSet& xsd = schema_set();
    ASSERT_FALSE(xsd.dir.empty()) << xsd.why;
    // The documents go to xmllint as files: named by row number.
    std::map<std::string, std::string> docs, names;
    int i = 0;
    for (const Row& r : rows()) {
        const std::string file = "row" + std::to_string(i++) + ".xml";
        docs[file] = r.round(r.answer);
        names[file] = r.name;
    }
    for (const auto& v : schema_verdicts(docs))
        EXPECT_EQ("", v.second) << names[v.first] << ":\n" << docs[v.first];
}

// The walk itself: a value changed on the way is seen.
TEST(RoundTrip, TheWalkSeesAChangedValue)
{
    Row r = rows()[3];
    r.answer = with_auto_start(r.answer);
    auto round = r.round;
    r.round = [round](const std::string& a) {
        std::string doc = round(a);
        size_t at = doc.find("<tt:AutoStart>true");
        return at == std::string::npos ? doc : doc.replace(at, strlen("<tt:AutoStart>true"), "<tt:AutoStart>false");
    };
    EXPECT_NE("", differences(r));
}

} // namespace round_trip
