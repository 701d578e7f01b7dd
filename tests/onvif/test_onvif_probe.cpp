// WS-Discovery: the Probe bytes, ProbeMatch / Hello / Bye handling (real devices' replies and
// broken datagrams), scopes, interface choice, interval and watch rules, and the discovery
// thread against a scripted device on the loopback multicast group.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_file.h"
#include "http/peer.h"
#include "log_capture.h"
#include "onvif_probe.h"
#include "ws_announcer.h"
#include "missing_peer.h"

namespace {

// A known id in place of a random one lets a whole Probe be compared byte for byte. It is also
// embedded in the two wanted messages below, so the three have to change together.
const char* const FIXED_ID = "00000000-0000-4000-8000-00000000c0de";

// Compared by length and by content, so not even the blanks may be reformatted. The same text is
// also fed to the receive side as a looped-back Probe, which must cause no callback.
const char* const PROBE_DEVICE =
    R"xml(<?xml version="1.0" encoding="utf-8"?><Envelope xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns="http://www.w3.org/2003/05/soap-envelope"><Header><wsa:MessageID xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing">uuid:00000000-0000-4000-8000-00000000c0de</wsa:MessageID><wsa:To xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action></Header><Body><Probe xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"><Types>tds:Device</Types><Scopes /></Probe></Body></Envelope>)xml";

// Differs from PROBE_DEVICE only in the prefix bound on the envelope and in the word inside Types.
const char* const PROBE_NVT =
    R"xml(<?xml version="1.0" encoding="utf-8"?><Envelope xmlns:dn="http://www.onvif.org/ver10/network/wsdl" xmlns="http://www.w3.org/2003/05/soap-envelope"><Header><wsa:MessageID xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing">uuid:00000000-0000-4000-8000-00000000c0de</wsa:MessageID><wsa:To xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action></Header><Body><Probe xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"><Types>dn:NetworkVideoTransmitter</Types><Scopes /></Probe></Body></Envelope>)xml";

void fixed_id(char* buf, int len)
{
    snprintf(buf, (size_t)len, "%s", FIXED_ID);
}

// Leaves an empty string, which the sender has to take as having no id. NoMessageIdNoProbe uses it
// to show that nothing is sent in that case.
void no_id(char* buf, int)
{
    buf[0] = '\0';
}

// What one callback call saw, copied: the record is gone after the call.
struct Seen
{
    int kind;
    ONVIF_PROBE_INFO info;
};

// Collects probe (and optionally watch) callbacks from any thread.
class Recorder {
public:
    static void cb(ONVIF_PROBE_INFO* info, int kind, void* user)
    {
        Recorder* r = static_cast<Recorder*>(user);
        // The hook runs before the lock is taken and before the message is stored. A test can
        // therefore block the calling thread in it for as long as it likes and still use seen()
        // and count(); a message held this way is not in the list yet.
        if (r->hook)
            r->hook(kind);
        std::lock_guard<std::mutex> lk(r->m_);
        r->seen_.push_back(Seen{kind, *info});
        r->cv_.notify_all();
    }
    // Returns a copy, so a test can walk the list while the discovery thread goes on adding to it.
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lk(m_);
        return seen_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lk(m_);
        return seen_.size();
    }
    // Generous bound: a pass on a loaded machine, not a speed goal.
    bool wait(const std::function<bool(const std::vector<Seen>&)>& pred, int seconds = 10)
    {
        std::unique_lock<std::mutex> lk(m_);
        // The predicate runs with the mutex held and gets the list as its argument. It must not
        // call seen() or count(), which lock the same mutex.
        return cv_.wait_for(lk, std::chrono::seconds(seconds), [&] { return pred(seen_); });
    }
    // No lock guards this member, so a test sets it before it starts the discovery thread.
    std::function<void(int)> hook;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

// Feeds one datagram the way the receive pass does (parsed in place, so a copy).
int feed(const std::string& text)
{
    std::vector<char> buf(text.begin(), text.end());
    // The terminator is added to the buffer but left out of the length passed on. Text with NUL
    // bytes inside keeps its full size, which the broken-datagram rows need.
    buf.push_back('\0');
    return onvif_probe_datagram(buf.data(), (int)text.size());
}

// Binds the three prefixes that the message helpers use for elements. The prefixes in front of
// device types stay undeclared, because they occur only inside text, where an XML parser does not
// resolve them.
std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
           "<s:Header><a:Action>x</a:Action></s:Header><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

// An empty argument leaves its element out altogether, which is how rows ask for a message without
// Types or without XAddrs. Nothing is escaped here, so a row that wants markup characters in a
// value passes them as entities.
std::string device(const std::string& tag, const std::string& epr, const std::string& types,
                   const std::string& scopes, const std::string& xaddrs)
{
    std::string s = "<d:" + tag + ">";
    if (!epr.empty())
        s += "<a:EndpointReference><a:Address>" + epr + "</a:Address></a:EndpointReference>";
    if (!types.empty())
        s += "<d:Types>" + types + "</d:Types>";
    if (!scopes.empty())
        s += "<d:Scopes>" + scopes + "</d:Scopes>";
    if (!xaddrs.empty())
        s += "<d:XAddrs>" + xaddrs + "</d:XAddrs>";
    s += "<d:MetadataVersion>3</d:MetadataVersion></d:" + tag + ">";
    return s;
}

// A complete announcement by default: known type, one scope and a usable address. Tests change
// only the endpoint or the type, so a refusal can be put down to that one value.
std::string hello(const std::string& epr, const std::string& types = "dn:NetworkVideoTransmitter")
{
    return envelope(device("Hello", epr, types, "onvif://www.onvif.org/name/cam", "http://192.0.2.7/onvif/device_service"));
}

// Carries Types and XAddrs on purpose, so that EachEntryAndByeCarryOnlyTheirOwnFields can show
// that the client passes on the endpoint address and none of the rest.
std::string bye(const std::string& epr)
{
    return envelope("<d:Bye><a:EndpointReference><a:Address>" + epr +
                    "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
                    "<d:XAddrs>http://192.0.2.7/onvif/device_service</d:XAddrs></d:Bye>");
}

// Registers a Recorder as the probe callback for one test and removes it after.
class ProbeCallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callback is a setting of the whole module, not of one object, so each test has to
        // point it at its own recorder before it feeds or receives anything.
        onvif_set_probe_cb(Recorder::cb, &rec);
        onvif_probe_drop_summary(1);   // what an earlier test dropped is not this one's
    }
    void TearDown() override
    {
        // The module must let go of the recorder before the fixture and its member are destroyed.
        // The calls after it undo the watch, the id source and the wait time that a test may have
        // set, since these too would carry over into the next test.
        onvif_set_probe_cb(NULL, NULL);
        onvif_set_probe_watch(NULL, 0, NULL, NULL);
        onvif_probe_set_msgid_fn(NULL);
        onvif_probe_set_wait_ms(0);
    }
    Recorder rec;
};

// ---- Probe messages ----

TEST(ProbeBuild, WritesBothProbesByteForByte)
{
    char buf[ONVIF_PROBE_TX_LEN];
    struct {
        const char* name;
        int which;
        const char* want;
    } rows[] = {
        {"tds:Device first", ONVIF_PROBE_TYPE_DEVICE, PROBE_DEVICE},
        {"dn:NetworkVideoTransmitter second", ONVIF_PROBE_TYPE_NVT, PROBE_NVT},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        int n = onvif_probe_build(buf, sizeof(buf), r.which, FIXED_ID);
        ASSERT_EQ(n, (int)strlen(r.want));
        EXPECT_EQ(std::string(buf, n), r.want);
    }
    // Never sent shortened: one byte short of the message and its NUL is a refusal.
    EXPECT_EQ(onvif_probe_build(buf, (int)strlen(PROBE_DEVICE), ONVIF_PROBE_TYPE_DEVICE, FIXED_ID), -1);
    // The smallest buffer that works is the message plus one byte for the NUL, and the returned
    // length leaves that NUL out. The check above uses a buffer one byte shorter and must get -1.
    EXPECT_EQ(onvif_probe_build(buf, (int)strlen(PROBE_DEVICE) + 1, ONVIF_PROBE_TYPE_DEVICE, FIXED_ID),
              (int)strlen(PROBE_DEVICE));
}

TEST(ProbeBuild, MessageIdsAreFreshVersion4Uuids)
{
    char a[ONVIF_PROBE_TX_LEN], b[ONVIF_PROBE_TX_LEN];
    char id1[ONVIF_PROBE_MSGID_LEN], id2[ONVIF_PROBE_MSGID_LEN];
    onvif_uuid_create(id1, sizeof(id1));
    onvif_uuid_create(id2, sizeof(id2));
    ASSERT_GT(onvif_probe_build(a, sizeof(a), ONVIF_PROBE_TYPE_DEVICE, id1), 0);
    ASSERT_GT(onvif_probe_build(b, sizeof(b), ONVIF_PROBE_TYPE_DEVICE, id2), 0);
    EXPECT_STRNE(id1, id2);
    // 32 hex digits and four hyphens.
    EXPECT_EQ(strlen(id1), 36u);
    // The version digit opens the third group: eight digits, a hyphen, four digits and another
    // hyphen take positions 0 to 13, so it stands at 14.
    EXPECT_EQ(id1[14], '4');
    // The id has to appear in full and directly before the closing tag, so a shortened or padded
    // one would not be found.
    EXPECT_NE(std::string(a).find(std::string("uuid:") + id1 + "</wsa:MessageID>"), std::string::npos);
}

// ---- received messages ----

struct FixtureRow
{
    const char* file;
    const char* endpoint;
    const char* host;
    uint32_t port;
    const char* path;
    // Together with last_scope this fixes both ends of the list: a blank taken for an extra scope
    // would change the count, and a lost word would change the last entry.
    uint32_t scopes;
    const char* last_scope;
};

class ProbeFixtures : public ProbeCallback {};

TEST_F(ProbeFixtures, RealDevicesProbeMatchesGiveOneRecordEach)
{
    const FixtureRow rows[] = {
        // IPv4 chosen over the link-local IPv6 XAddr; trailing blank in Scopes adds nothing.
        {"2bad/device-1/discovery.ProbeMatches.xml", "urn:uuid:00000000-0000-4000-8000-000000000003",
         "192.0.2.10", 80, "/onvif/device_service", 8, "onvif://www.onvif.org/Profile/G"},
        {"2bad/device-1/discovery.ProbeMatchesDevice.xml", "urn:uuid:00000000-0000-4000-8000-000000000011",
         "192.0.2.14", 80, "/onvif/device_service", 8, "onvif://www.onvif.org/Profile/G"},
        {"2bad/device-2/discovery.ProbeMatches.xml", "urn:uuid:00000000-0000-4000-8000-000000000008",
         "192.0.2.14", 80, "/onvif/device_service", 9, "onvif://www.onvif.org/name/DVC"},
        // One endpoint answering from two addresses: two records, no merging.
        {"2bad/device-2/discovery.ProbeMatchesSharedEndpoint1.xml", "urn:uuid:00000000-0000-4000-8000-000000000003",
         "192.0.2.10", 80, "/onvif/device_service", 7, "onvif://www.onvif.org/Profile/G"},
        {"2bad/device-2/discovery.ProbeMatchesSharedEndpoint2.xml", "urn:uuid:00000000-0000-4000-8000-000000000003",
         "192.0.2.14", 80, "/onvif/device_service", 7, "onvif://www.onvif.org/Profile/G"},
        // One line padded with runs of blanks between every element.
        {"2bad/device-3/discovery.ProbeMatches.xml", "urn:uuid:00000000-0000-4000-8000-000000000002",
         "192.0.2.10", 80, "/onvif/device_service", 7, "onvif://www.onvif.org/name/DRN-3282R"},
        {"2bad/device-3/discovery.ProbeMatchesDevice.xml", "urn:uuid:00000000-0000-4000-8000-000000000017",
         "192.0.2.14", 80, "/onvif/device_service", 7, "onvif://www.onvif.org/name/REDACTED6"},
        // CRLF lines; http and https XAddrs of the same host, no port.
        {"2bad/device-4/discovery.ProbeMatches.xml", "urn:uuid:00000000-0000-4000-8000-000000000012",
         "192.0.2.13", 80, "/onvif/device_service", 8, "onvif://www.onvif.org/name/REDACTED5"},
    };
    // The recorder is not emptied between rows, so each file has to raise the count by exactly
    // one. A second callback for the same reply would be caught as well as a missing one.
    size_t before = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        std::string text = read_fixture(r.file);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(feed(text), 1);
        auto seen = rec.seen();
        ASSERT_EQ(seen.size(), before + 1);
        const Seen& s = seen.back();
        before = seen.size();
        EXPECT_EQ(s.kind, ONVIF_PROBE_KIND_MATCH);
        EXPECT_EQ(s.info.type, (uint32_t)ONVIF_DEVICE_TYPE_NVT);
        EXPECT_STREQ(s.info.EndpointReference, r.endpoint);
        EXPECT_EQ(s.info.MetadataVersion, 10u);
        EXPECT_STREQ(s.info.xaddr.host, r.host);
        EXPECT_EQ(s.info.xaddr.port, r.port);
        EXPECT_STREQ(s.info.xaddr.path, r.path);
        // None of the records may carry the https flag. For the device that offers both schemes
        // this means that the http address was taken, and its port is 80 although the address
        // names none.
        EXPECT_EQ(s.info.xaddr.flags & ONVIF_XADDR_HTTPS, 0u);
        ASSERT_EQ(s.info.scope_count, r.scopes);
        EXPECT_STREQ(s.info.scopes[0].ScopeItem, "onvif://www.onvif.org/type/video_encoder");
        EXPECT_STREQ(s.info.scopes[r.scopes - 1].ScopeItem, r.last_scope);
    }
}

struct MessageRow
{
    const char* name;
    // Held as a string because most rows put their message together from the helpers above.
    std::string text;
    std::vector<int> kinds;       // callbacks, in order
    // This list and the one after it run parallel to kinds: entry i of each describes callback i,
    // so all three need the same length.
    std::vector<uint32_t> types;
    std::vector<std::string> endpoints;
    const char* log;              // what the summary of dropped ones must say, or NULL
};

class ProbeMessages : public ProbeCallback {};

TEST_F(ProbeMessages, KindsTypesAndRefusals)
{
    const std::string long_epr(300, 'e');
    // The host comes to 208 characters, more than the record holds. It is refused, while an
    // over-long endpoint is cut, since a shortened host name would point at a different machine.
    const std::string long_host = "http://" + std::string(200, 'h') + ".example/onvif/device_service";
    // In the lists, kind 0 is a ProbeMatch, 1 a Hello and 2 a Bye. Type 1 is a transmitter or a
    // plain device, 2 a display, 3 storage and 4 analytics; a Bye has type 0. Empty lists mean
    // that the datagram must cause no callback.
    const MessageRow rows[] = {
        {"two ProbeMatch entries give two calls",
         envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "dn:NetworkVideoTransmitter", "onvif://s/1 onvif://s/2",
                         "http://192.0.2.1/onvif/device_service") +
                  device("ProbeMatch", "urn:uuid:b", "dn:NetworkVideoStorage", "",
                         "http://192.0.2.2:8080/onvif/device_service") +
                  "</d:ProbeMatches>"),
         {0, 0}, {1, 3}, {"urn:uuid:a", "urn:uuid:b"}, NULL},
        {"walk stops at the first sibling that is no ProbeMatch",
         envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "tds:Device", "", "http://192.0.2.1/onvif/device_service") +
                  "<d:Other/>" +
                  device("ProbeMatch", "urn:uuid:b", "tds:Device", "", "http://192.0.2.2/onvif/device_service") +
                  "</d:ProbeMatches>"),
         {0}, {1}, {"urn:uuid:a"}, NULL},
        {"Hello of a display", hello("urn:uuid:h", "dn:NetworkVideoDisplay"), {1}, {2}, {"urn:uuid:h"}, NULL},
        {"Hello with the first known word of several", hello("urn:uuid:h", "x:Printer dn:NetworkVideoAnalytics"),
         {1}, {4}, {"urn:uuid:h"}, NULL},
        {"Hello of unknown types only", hello("urn:uuid:h", "x:Printer wsdp:Device2"), {}, {}, {},
         ", 1 of unknown device type"},
        {"Hello without Types", hello("urn:uuid:h", ""), {}, {}, {}, ", 1 of unknown device type"},
        {"Bye", bye("urn:uuid:gone"), {2}, {0}, {"urn:uuid:gone"}, NULL},
        {"Bye without an address", envelope("<d:Bye><a:EndpointReference/></d:Bye>"), {}, {}, {}, NULL},
        {"over-long EndpointReference cut to 99", hello(long_epr), {1}, {1}, {long_epr.substr(0, 99)}, NULL},
        {"ProbeMatch without XAddrs",
         envelope("<d:ProbeMatches>" + device("ProbeMatch", "urn:uuid:a", "tds:Device", "", "") + "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"XAddrs without a host",
         envelope("<d:ProbeMatches>" + device("ProbeMatch", "urn:uuid:a", "tds:Device", "", "http:///onvif/device_service") +
                  "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"XAddrs with port 0",
         envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "tds:Device", "", "http://192.0.2.1:0/onvif/device_service") +
                  "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"XAddrs host longer than the record holds",
         envelope("<d:ProbeMatches>" + device("ProbeMatch", "urn:uuid:a", "tds:Device", "", long_host) +
                  "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"XAddrs host of markup",
         envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "tds:Device", "",
                         "http://&lt;h1&gt;RE-ENTER&lt;/h1&gt;/onvif/device_service") +
                  "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"XAddrs host in brackets that is no address",
         envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "tds:Device", "", "http://[&lt;b&gt;x]/onvif/device_service") +
                  "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"Hello whose host is markup",
         envelope(device("Hello", "urn:uuid:h", "dn:NetworkVideoTransmitter", "",
                         "http://cam&quot;onclick=x/onvif/device_service")),
         {}, {}, {}, ", 1 entries without a device address"},
        {"a line break in the host: the pieces are no device address",
         envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "tds:Device", "",
                         "http://cam\r\nInjected: x/onvif/device_service") +
                  "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"a line break in the host: its tail is no address",
         envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "tds:Device", "", "http://cam\r\n.lan/onvif/device_service") +
                  "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"XAddrs without a service path",
         envelope("<d:ProbeMatches>" + device("ProbeMatch", "urn:uuid:a", "tds:Device", "", "http://192.0.2.1") +
                  "</d:ProbeMatches>"),
         {}, {}, {}, ", 1 entries without a device address"},
        {"a markup host beside an address: the address is listed",
         envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "tds:Device", "",
                         "http://&lt;h1&gt;x&lt;/h1&gt;/onvif http://192.0.2.1/onvif/device_service") +
                  "</d:ProbeMatches>"),
         {0}, {1}, {"urn:uuid:a"}, NULL},
        {"our own Probe looped back", PROBE_DEVICE, {}, {}, {}, NULL},
        {"no Body", "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header/></s:Envelope>",
         {}, {}, {}, NULL},
        {"ProbeMatches without entries", envelope("<d:ProbeMatches/>"), {}, {}, {}, NULL},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own recorder in place of the fixture's, so the counts start from zero
        // and a row can be read without the ones before it.
        Recorder local;
        onvif_set_probe_cb(Recorder::cb, &local);
        onvif_probe_drop_summary(1);   // what earlier rows dropped is not this row's
        // Starts after the earlier counts have been flushed, so the captured text holds this row's
        // summary only.
        LogCapture cap;
        feed(r.text);
        // Asks for the summary now, since the counts would otherwise stay in memory and the log
        // check below would have nothing to read.
        onvif_probe_drop_summary(1);
        auto seen = local.seen();
        // Stops the row on a wrong count, because the loop below indexes the three expected lists
        // by the number of callbacks seen.
        ASSERT_EQ(seen.size(), r.kinds.size());
        for (size_t i = 0; i < seen.size(); i++) {
            EXPECT_EQ(seen[i].kind, r.kinds[i]);
            EXPECT_EQ(seen[i].info.type, r.types[i]);
            EXPECT_EQ(seen[i].info.EndpointReference, r.endpoints[i]);
        }
        // A row with NULL here says nothing about the log; it checks the callbacks only.
        if (r.log) {
            EXPECT_TRUE(cap.contains(r.log)) << cap.text();
        }
    }
}

TEST_F(ProbeMessages, EachEntryAndByeCarryOnlyTheirOwnFields)
{
    // The first entry is full and uses https, the second has no scopes and uses http. If a record
    // were carried over from one entry to the next, the second would show two scopes and the https
    // flag.
    feed(envelope("<d:ProbeMatches>" +
                  device("ProbeMatch", "urn:uuid:a", "tds:Device", "onvif://s/1 onvif://s/2",
                         "https://192.0.2.1:8443/onvif/device_service") +
                  device("ProbeMatch", "urn:uuid:b", "tds:Device", "", "http://192.0.2.2/x") + "</d:ProbeMatches>"));
    feed(bye("urn:uuid:a"));
    auto seen = rec.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].info.scope_count, 2u);
    EXPECT_EQ(seen[0].info.xaddr.flags & ONVIF_XADDR_HTTPS, ONVIF_XADDR_HTTPS);
    EXPECT_EQ(seen[0].info.xaddr.port, 8443u);
    EXPECT_EQ(seen[1].info.scope_count, 0u);
    EXPECT_EQ(seen[1].info.xaddr.flags & ONVIF_XADDR_HTTPS, 0u);
    EXPECT_STREQ(seen[1].info.xaddr.path, "/x");
    // The Bye names a device and nothing else, whatever else the datagram says.
    EXPECT_EQ(seen[2].kind, ONVIF_PROBE_KIND_BYE);
    EXPECT_EQ(seen[2].info.type, 0u);
    EXPECT_EQ(seen[2].info.MetadataVersion, 0u);
    EXPECT_EQ(seen[2].info.scope_count, 0u);
    EXPECT_STREQ(seen[2].info.xaddr.host, "");
    EXPECT_EQ(seen[2].info.xaddr.port, 0u);
}

TEST_F(ProbeMessages, BrokenDatagramsAreDropped)
{
    // A real reply serves as the base, so each cut or inserted byte is the only thing wrong with
    // an otherwise accepted message.
    const std::string good = read_fixture("2bad/device-3/discovery.ProbeMatches.xml");
    ASSERT_FALSE(good.empty());
    struct {
        const char* name;
        // A string and not a character pointer, because some rows contain NUL bytes. The binary
        // row gives its length of 6 explicitly; without it the text would end at its first byte.
        std::string text;
    } rows[] = {
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut before the last close tag", good.substr(0, good.rfind("</"))},
        {"not XML", "hello there"},
        {"binary", std::string("\x00\x01\xff<\x00>", 6)},
        {"unbalanced tags", envelope("<d:ProbeMatches><d:ProbeMatch></d:ProbeMatches>")},
        {"a NUL inside an attribute", good.substr(0, 200) + std::string(1, '\0') + good.substr(200)},
        {"a NUL inside the address", good.substr(0, good.find("</wsa:Address>")) + std::string(1, '\0') + "x" +
                                         good.substr(good.find("</wsa:Address>"))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        feed(r.text);
        // The recorder is never emptied in this loop, so the count has to stay at zero over all
        // rows so far.
        EXPECT_EQ(rec.count(), 0u);
    }
    // The next good datagram still counts.
    feed(good);
    // Exactly one, which shows that the broken messages neither left anything behind in the parser
    // nor were delivered late.
    EXPECT_EQ(rec.count(), 1u);
}

// ---- scopes ----

TEST(ProbeScopes, SplitsWordsWithinTheRecordLimits)
{
    // 150 numbered words, more than the record has room for. Because they are numbered, the last
    // one kept tells which were dropped: number 99 means the first 100 stayed.
    std::string many;
    for (int i = 0; i < 150; i++)
        many += "onvif://s/" + std::to_string(i) + " ";
    // Eight characters of scheme and 200 letters make 208. The record keeps the first 127, and the
    // cut word still counts as one scope.
    const std::string long_word = "onvif://" + std::string(200, 'w');
    struct {
        const char* name;
        std::string text;
        uint32_t count;
        std::string first;
        std::string last;
    } rows[] = {
        {"two words, leading, doubled and trailing spaces", "   onvif://a    onvif://b   ", 2, "onvif://a", "onvif://b"},
        {"one word", "onvif://a", 1, "onvif://a", "onvif://a"},
        {"empty", "", 0, "", ""},
        {"blanks only", "     ", 0, "", ""},
        {"150 words keep the first 100", many, 100, "onvif://s/0", "onvif://s/99"},
        {"a 208-character word cut to 127", long_word, 1, long_word.substr(0, 127), long_word.substr(0, 127)},
        {"words on separate lines", "onvif://a\r\n\tonvif://b\n", 2, "onvif://a", "onvif://b"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ONVIF_PROBE_INFO info;
        // The parser is called directly here, without the receive path around it, so the test
        // itself has to hand it a cleared record.
        memset(&info, 0, sizeof(info));
        onvif_parse_probe_scopes(r.text.c_str(), &info);
        ASSERT_EQ(info.scope_count, r.count);
        // With a count of zero there is no first or last scope to look at, and the index below
        // would wrap around.
        if (r.count) {
            EXPECT_EQ(info.scopes[0].ScopeItem, r.first);
            EXPECT_EQ(info.scopes[r.count - 1].ScopeItem, r.last);
            EXPECT_EQ(info.scopes[0].ScopeDef, 0);
        }
    }
}

// ---- interfaces, interval, watch ----

TEST(ProbeInterfaces, EightQualifyingIPv4AddressesInTableOrder)
{
    struct {
        uint16_t family;
        const char* ip;
    } entries[] = {
        {AF_INET, "127.0.0.1"}, {AF_INET6, "fe80::1"}, {AF_INET, "10.0.0.1"}, {AF_INET, "0.0.0.0"},
        {AF_INET, "10.0.0.2"},  {AF_INET, "not-an-ip"}, {AF_INET, "10.0.0.3"}, {AF_INET, "10.0.0.4"},
        {AF_INET, "10.0.0.5"},  {AF_INET6, "2001:db8::1"}, {AF_INET, "10.0.0.6"}, {AF_INET, "10.0.0.7"},
        {AF_INET, "10.0.0.8"},  {AF_INET, "10.0.0.9"}, {AF_INET, "10.0.0.10"},
    };
    const int n = (int)(sizeof(entries) / sizeof(entries[0]));
    // The table's size depends on its number of entries, so it is laid out in a byte buffer of the
    // size that the macro gives; the vector also zeroes the fields not set below.
    std::vector<uint8_t> mem(IF_INFO_TABLE_SIZE(n));
    IF_INFO_TABLE* t = reinterpret_cast<IF_INFO_TABLE*>(mem.data());
    t->count = n;
    for (int i = 0; i < n; i++) {
        if_info_at(t, i)->family = entries[i].family;
        snprintf(if_info_at(t, i)->ip, NET_ADDR_TEXT_LEN, "%s", entries[i].ip);
    }
    uint32_t addrs[ONVIF_PROBE_MAX_IFS];
    ASSERT_EQ(onvif_probe_pick_ifs(t, addrs, ONVIF_PROBE_MAX_IFS), 8);
    for (int i = 0; i < 8; i++) {
        char ip[INET_ADDRSTRLEN];
        struct in_addr a;
        // The picked addresses are in network byte order already and go to inet_ntop without
        // conversion.
        a.s_addr = addrs[i];
        inet_ntop(AF_INET, &a, ip, sizeof(ip));
        EXPECT_EQ(std::string(ip), "10.0.0." + std::to_string(i + 1));
    }
}

TEST(ProbeInterval, BelowOneMeansThirtySeconds)
{
    struct {
        int in;
        uint32_t want;
    } rows[] = {{0, 30}, {-5, 30}, {1, 1}, {7, 7}, {3600, 3600}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.in);
        onvif_set_probe_interval(r.in);
        EXPECT_EQ(onvif_get_probe_interval(), r.want);
    }
    // The interval is shared by the whole module, so it goes back to 30 for the tests that follow.
    onvif_set_probe_interval(30);
}

class ProbeWatch : public ProbeCallback {};

TEST_F(ProbeWatch, FiresOnlyForItsAddressAndKind)
{
    struct {
        const char* name;
        const char* watch;
        uint32_t watch_kind;
        std::string message;
        bool fires;
        // Rows that leave this out expect the general callback to get the message even when the
        // watch stays silent. Only the row with an unknown type sets it to false, because such a
        // message is dropped before either callback.
        bool delivered = true;
    } rows[] = {
        {"Hello of the watched device", "urn:uuid:cam", ONVIF_PROBE_KIND_HELLO, hello("urn:uuid:cam"), true},
        {"Bye of the watched device, watch on Hello", "urn:uuid:cam", ONVIF_PROBE_KIND_HELLO, bye("urn:uuid:cam"), false},
        {"Bye watched", "urn:uuid:cam", ONVIF_PROBE_KIND_BYE, bye("urn:uuid:cam"), true},
        {"another device", "urn:uuid:cam", ONVIF_PROBE_KIND_HELLO, hello("urn:uuid:cam2"), false},
        {"address differs in case", "urn:uuid:CAM", ONVIF_PROBE_KIND_HELLO, hello("urn:uuid:cam"), false},
        {"ProbeMatch watched",
         "urn:uuid:cam", ONVIF_PROBE_KIND_MATCH,
         envelope("<d:ProbeMatches>" + device("ProbeMatch", "urn:uuid:cam", "tds:Device", "", "http://192.0.2.9/x") +
                  "</d:ProbeMatches>"),
         true},
        {"unknown type is never delivered", "urn:uuid:cam", ONVIF_PROBE_KIND_HELLO, hello("urn:uuid:cam", "x:Thing"),
         false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Two recorders keep the general callback and the watch apart, so a message sent to the
        // wrong one of them is noticed.
        Recorder all, watch;
        onvif_set_probe_cb(Recorder::cb, &all);
        // The watch compares the whole endpoint address, case included: cam does not match CAM,
        // nor does it match cam2, which merely begins with it.
        onvif_set_probe_watch(r.watch, r.watch_kind, Recorder::cb, &watch);
        feed(r.message);
        EXPECT_EQ(watch.count(), r.fires ? 1u : 0u);
        // The general callback sees every delivered message, watched or not.
        EXPECT_EQ(all.count(), r.delivered ? 1u : 0u);
    }
}

TEST_F(ProbeWatch, NullAddressKeepsTheOldOneNullCallbackDisarms)
{
    Recorder watch;
    onvif_set_probe_watch("urn:uuid:cam", ONVIF_PROBE_KIND_HELLO, Recorder::cb, &watch);
    // A NULL address leaves the stored one in place, while the kind is replaced. The Bye below
    // therefore fires, although the address was given together with the Hello watch.
    onvif_set_probe_watch(NULL, ONVIF_PROBE_KIND_BYE, Recorder::cb, &watch);
    feed(bye("urn:uuid:cam"));
    EXPECT_EQ(watch.count(), 1u);
    // Without a callback the watch is off, whatever address it still holds, so the same Bye leaves
    // the count at 1.
    onvif_set_probe_watch(NULL, ONVIF_PROBE_KIND_BYE, NULL, &watch);
    feed(bye("urn:uuid:cam"));
    EXPECT_EQ(watch.count(), 1u);
    // An over-long watch address is kept to 99 characters, as the record's address is.
    const std::string long_epr(150, 'z');
    onvif_set_probe_watch(long_epr.c_str(), ONVIF_PROBE_KIND_HELLO, Recorder::cb, &watch);
    feed(hello(long_epr));
    // Both copies of the address are cut to the same 99 characters and so still match. The count
    // goes from 1 to 2 because the recorder is the one used above.
    EXPECT_EQ(watch.count(), 2u);
}

// ---- the discovery thread on the wire ----

// Multicast must stay inside the test's own network namespace: run through scripts/netns.sh,
// which leaves loopback as the only interface.
bool only_loopback()
{
    struct if_nameindex* ifs = if_nameindex();
    // Failing to list the interfaces counts as no, so the network tests do not multicast when it
    // is unclear where the datagrams would go.
    if (!ifs)
        return false;
    bool only = true;
    // The list has no length; an entry with index 0 marks its end. It belongs to the library and
    // has to be given back with if_freenameindex.
    for (struct if_nameindex* i = ifs; i->if_index != 0; i++)
        only = only && strcmp(i->if_name, "lo") == 0;
    if_freenameindex(ifs);
    return only;
}

// What the summary lines of dropped datagrams in a log add up to.
struct DropCounts
{
    int lines = 0;
    long not_xml = 0, too_long = 0, unreadable = 0, no_address = 0, unknown_type = 0;
};

// Adds up the numbers of all summary lines, because the client may spread its counts over several
// of them. Other lines of the log are skipped.
DropCounts drop_counts(const std::string& log)
{
    DropCounts d;
    std::istringstream in(log);
    std::string line;
    // Has to match the client's log wording to the letter. If that text changes, no line is found
    // and all totals stay zero, which shows up as wrong counts in the tests that use them.
    const std::string head = "onvif_probe_net_rx, dropped since the last line: ";
    while (std::getline(in, line)) {
        size_t at = line.find(head);
        if (at == std::string::npos)
            continue;
        long a, b, c, e, f;
        // Only a line that yields all five numbers is counted. The order of the variables follows
        // the order in the text, so a field added to the log line has to be added here at the same
        // place.
        if (sscanf(line.c_str() + at + head.size(),
                   "%ld datagrams not XML, %ld too long, %ld unreadable, %ld entries without a device address, "
                   "%ld of unknown device type",
                   &a, &b, &c, &e, &f) != 5)
            continue;
        d.lines++;
        d.not_xml += a;
        d.too_long += b;
        d.unreadable += c;
        d.no_address += e;
        d.unknown_type += f;
    }
    return d;
}

class ProbeNet : public ProbeCallback {
protected:
    void SetUp() override
    {
        // Checked ahead of everything else, before any callback is registered or directory made.
        if (!only_loopback())
            MISSING_PEER() << "needs a namespace with loopback only: run through scripts/netns.sh";
        ProbeCallback::SetUp();
        // The process id in the name keeps test programs that run side by side out of each other's
        // directory.
        dir_ = std::string("/tmp/marlune-probe-") + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
    }
    void TearDown() override
    {
        // The discovery thread has to end first. The base class then takes the callbacks away and
        // the recorder is destroyed, and neither may happen while the thread can still call into
        // them.
        onvif_stop_probe();
        onvif_set_probe_interval(30);
        ProbeCallback::TearDown();
        for (auto& f : files_)
            unlink(f.c_str());
        // Removes an empty directory only, so each file made through write_file is unlinked before
        // this.
        rmdir(dir_.c_str());
    }
    // Remembers the path for the clean-up and returns it for use in an announcer's list of
    // replies.
    std::string write_file(const std::string& name, const std::string& text)
    {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        files_.push_back(p);
        return p;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(ProbeNet, ProbePairOnTheWireAndMatchesBack)
{
    std::string two = write_file(
        "two.xml", envelope("<d:ProbeMatches>" +
                            device("ProbeMatch", "urn:uuid:a", "dn:NetworkVideoTransmitter", "", "http://192.0.2.1/x") +
                            device("ProbeMatch", "urn:uuid:b", "tds:Device", "", "http://192.0.2.2/y") +
                            "</d:ProbeMatches>"));
    Announcer dev({std::string(MARLUNE_FIXTURES_DIR) + "/onvif/2bad/device-3/discovery.ProbeMatches.xml", two});
    // The announcer has to be listening before the client starts, because the client sends its
    // first Probe pair at once and would not repeat it for 30 seconds.
    ASSERT_TRUE(dev.ready());
    // Set before the start for the same reason: the first pair already has to carry the known id
    // to match the wanted bytes.
    onvif_probe_set_msgid_fn(fixed_id);
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);

    // The first cycle goes out at once: tds:Device first, then dn:NetworkVideoTransmitter.
    ASSERT_TRUE(dev.wait_lines("probe ", 2));
    auto probes = dev.probes();
    EXPECT_EQ(probes[0], PROBE_DEVICE);
    EXPECT_EQ(probes[1], PROBE_NVT);

    // Each Probe is answered with both files: per Probe one device-3 call and two entries.
    ASSERT_TRUE(rec.wait([](const std::vector<Seen>& s) { return s.size() >= 6; }));
    auto seen = rec.seen();
    // Two Probes, each answered by two files that hold three entries between them, make six
    // callbacks: two for a, two for b and two for the recorded device.
    int a = 0, b = 0, d3 = 0;
    for (auto& s : seen) {
        EXPECT_EQ(s.kind, ONVIF_PROBE_KIND_MATCH);
        std::string e = s.info.EndpointReference;
        a += e == "urn:uuid:a";
        b += e == "urn:uuid:b";
        d3 += e == "urn:uuid:00000000-0000-4000-8000-000000000002";
        if (e == "urn:uuid:b") {
            EXPECT_STREQ(s.info.xaddr.path, "/y");
        }
    }
    EXPECT_GE(a, 2);
    EXPECT_EQ(a, b);
    EXPECT_GE(d3, 2);
}

TEST_F(ProbeNet, HelloAndByeFromTheGroup)
{
    // Given no reply files, this announcer does not answer Probes, so the only messages the client
    // hears are the ones this test sends.
    Announcer dev({});
    ASSERT_TRUE(dev.ready());
    Recorder watch;
    onvif_set_probe_watch("urn:uuid:cam", ONVIF_PROBE_KIND_BYE, Recorder::cb, &watch);
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
    ASSERT_TRUE(dev.wait_lines("probe ", 2));  // the thread is in its loop

    ASSERT_TRUE(dev.send_hex(hello("urn:uuid:cam", "dn:NetworkVideoDisplay")));
    ASSERT_TRUE(dev.send_hex(bye("urn:uuid:cam")));
    // The Bye is sent last, so waiting for it means that the Hello before it has been handled too.
    ASSERT_TRUE(rec.wait([](const std::vector<Seen>& s) {
        for (auto& x : s)
            if (x.kind == ONVIF_PROBE_KIND_BYE)
                return true;
        return false;
    }));
    auto seen = rec.seen();
    // Kinds arrive in the order the datagrams were read.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, ONVIF_PROBE_KIND_HELLO);
    EXPECT_EQ(seen[0].info.type, (uint32_t)ONVIF_DEVICE_TYPE_NVD);
    EXPECT_STREQ(seen[0].info.xaddr.host, "192.0.2.7");
    EXPECT_EQ(seen.back().kind, ONVIF_PROBE_KIND_BYE);
    EXPECT_STREQ(seen.back().info.EndpointReference, "urn:uuid:cam");
    // The watch has a recorder of its own and is called separately from the general callback, so
    // seeing the Bye there does not prove that the watch has fired; it needs its own wait.
    EXPECT_TRUE(watch.wait([](const std::vector<Seen>& s) { return !s.empty(); }));
    EXPECT_EQ(watch.seen().front().kind, ONVIF_PROBE_KIND_BYE);
}

TEST_F(ProbeNet, BrokenDatagramsOnTheWireAreDropped)
{
    Announcer dev({});
    ASSERT_TRUE(dev.ready());
    // Capturing starts before the thread does, so no summary line it writes can be missed.
    LogCapture cap;
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
    ASSERT_TRUE(dev.wait_lines("probe ", 2));

    // Sent after the broken datagrams as a marker. Once it is delivered, the ones before it have
    // been read, and since it must be the only callback, none of them was accepted.
    const std::string good = hello("urn:uuid:after");
    const std::string rows[] = {
        good.substr(0, good.size() / 2),                   // truncated
        "\x01\x02\x03 not xml at all",                      // garbage
        "",                                                 // empty datagram
        envelope(std::string(9000, ' ') + "<d:Hello/>"),   // longer than the receive buffer
    };
    for (const auto& r : rows)
        ASSERT_TRUE(dev.send_hex(r));
    ASSERT_TRUE(dev.send_hex(good));
    ASSERT_TRUE(rec.wait([](const std::vector<Seen>& s) { return !s.empty(); }));
    auto seen = rec.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_STREQ(seen[0].info.EndpointReference, "urn:uuid:after");
    // A stopping thread writes what it has counted.
    onvif_stop_probe();
    // Two datagrams count as not XML, the truncated message and the garbage. The one padded with
    // 9000 blanks is too long, and the empty one counts as unreadable.
    DropCounts d = drop_counts(cap.text());
    EXPECT_EQ(d.not_xml, 2);
    EXPECT_EQ(d.too_long, 1);
    EXPECT_EQ(d.unreadable, 1);
    EXPECT_EQ(d.no_address + d.unknown_type, 0);
}

// The sockets on the discovery port (/proc/net/udp): datagrams queued and dropped for want of
// room.
struct PortQueue
{
    int sockets = 0;
    // Counted in bytes, not datagrams: the kernel gives the fill of a socket's receive queue, and
    // the values of all matching sockets are added up.
    long queued = 0;
    long drops = 0;
};

PortQueue discovery_port_queue()
{
    PortQueue q;
    std::ifstream f("/proc/net/udp");
    std::string line;
    // The first line holds the column titles.
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode, ref, ptr;
        long drops = 0;
        // The drop count is the last of 13 columns, so all the ones before it have to be read to
        // reach it. A line with fewer columns is passed over.
        if (!(in >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode >> ref >> ptr >>
              drops))
            continue;
        // The local column is the address and the port in hexadecimal with a colon between them.
        // The discovery port 3702 appears there as 0E76.
        if (strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16) != ONVIF_PROBE_PORT)
            continue;
        q.sockets++;
        // This column holds the send and the receive queue in hexadecimal, split by a colon; the
        // part behind the colon is what waits to be read.
        q.queued += strtol(queues.substr(queues.find(':') + 1).c_str(), nullptr, 16);
        q.drops += drops;
    }
    return q;
}

// A counter for the whole network namespace that only grows. Callers take a value first and
// compare against it later, so what was sent before does not matter.
long udp_out_datagrams()
{
    return peer::proc_net_value("/proc/net/snmp", "Udp:", "OutDatagrams");
}

// A flood of junk on the discovery port (the size of one that wiped a field log) neither fills
// the log nor has it start over: a line written before it stays, and a few lines sum up what
// was read and dropped. The flood is sent at once, as a sender would; what the sockets had no
// room for never reaches the client and is not counted.
TEST_F(ProbeNet, JunkFloodIsSummedUpAndTheLogKeepsItsPast)
{
    const int kJunk = 80000;
    LogCapture cap(LOG_LV_INFO);     // the most the client's settings write
    const uint32_t old_max = log_get_max_size();
    log_set_max_size(16);            // KB: stands for the default limit under a longer flood
    // The marker the test looks for at the end. If the log reached its limit and began again, this
    // line would be gone.
    log_print_lv(LOG_LV_ERROR, "%s\r\n", "written before the flood");
    // Taken before the start, so the two datagrams waited for below can only be the client's own
    // Probe pair.
    const long out0 = udp_out_datagrams();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
    // Our own Probe pair, looped back, is read before the flood: only junk follows.
    ASSERT_TRUE(peer::wait_for([&] { return udp_out_datagrams() >= out0 + 2; }, 10000));
    ASSERT_TRUE(peer::wait_for([] { return discovery_port_queue().queued == 0; }, 10000));
    // The drop counter belongs to the socket and may not be zero, so its value before the flood is
    // kept and subtracted later.
    const PortQueue before = discovery_port_queue();
    ASSERT_GE(before.sockets, 1);

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ONVIF_PROBE_PORT);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Three different kinds of broken text, sent in turn. All of them have to end up in the same
    // count, that of datagrams that are not XML.
    const std::string junk[] = {"<s:Envelope><s:Body></s:Envelope>", "\x01\x02 not xml at all", "<<<"};
    for (int i = 0; i < kJunk; i++) {
        const std::string& j = junk[i % 3];
        ASSERT_EQ((ssize_t)j.size(), sendto(fd, j.data(), j.size(), 0, (sockaddr*)&to, sizeof(to))) << i;
    }
    close(fd);
    // Bounds only a broken build reaches.
    ASSERT_TRUE(peer::wait_for([] { return discovery_port_queue().queued == 0; }, 60000));
    // Read only once the queues are empty: a datagram still waiting when the thread stops would be
    // neither dropped by the kernel nor counted by the client, and the sum below would not work
    // out.
    const PortQueue after = discovery_port_queue();
    onvif_stop_probe();
    // The cast cuts off the fraction of a second, so the line limit below works with a slightly
    // short time; its extra allowance leaves room for that.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    const std::string log = cap.text();
    // The size limit is a setting of the log as a whole and is put back before the checks, so a
    // failing check cannot leave the small one in force.
    log_set_max_size(old_max);

    EXPECT_NE(log.find("written before the flood"), std::string::npos) << "the log started over";
    DropCounts d = drop_counts(log);
    // What the kernel dropped is taken off what was sent. With 30000 drops, for example, the
    // client must have counted exactly 50000.
    const long read = kJunk - (after.drops - before.drops);
    EXPECT_EQ(read, d.not_xml) << "every junk datagram read is counted once";
    EXPECT_EQ(0, d.too_long + d.unreadable + d.no_address + d.unknown_type);
    // One line per interval at most, and one more as the thread stops.
    EXPECT_LE(d.lines, seconds * 1000 / ONVIF_PROBE_DROP_LOG_MS + 2) << log;
    // How much of the flood is read depends on the machine, so the numbers go into the test report
    // instead of being compared with fixed values.
    RecordProperty("junk_read", (int)read);
    RecordProperty("summary_lines", d.lines);
}

// Bytes waiting on the discovery thread's socket of 127.0.0.1 (/proc/net/udp); -1 while there
// is none. Nothing else in the namespace binds that address and port.
long loopback_socket_queued()
{
    char local[32];
    snprintf(local, sizeof(local), "0100007F:%04X", ONVIF_PROBE_PORT);
    std::ifstream f("/proc/net/udp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, addr, remote, st, queues;
        if (in >> sl >> addr >> remote >> st >> queues && addr == local)
            return strtol(queues.substr(queues.find(':') + 1).c_str(), nullptr, 16);
    }
    // Kept apart from 0, which means that the socket is open and empty. Tests wait for a value of
    // at least 0 to know that the thread has bound it.
    return -1;
}

// Sends datagrams to the discovery thread's socket of 127.0.0.1, as a device answers a Probe.
class LoopbackSender
{
public:
    LoopbackSender() : fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        // The member's initialiser has already zeroed the address, so only the three fields that
        // matter are set. A socket that could not be opened is not reported here; it shows as a
        // failed send.
        to_.sin_family = AF_INET;
        to_.sin_port = htons(ONVIF_PROBE_PORT);
        inet_pton(AF_INET, "127.0.0.1", &to_.sin_addr);
    }
    ~LoopbackSender()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool send(const std::string& d)
    {
        // Only a datagram taken whole counts as sent; both an error and a short count give false.
        return sendto(fd_, d.data(), d.size(), 0, (sockaddr*)&to_, sizeof(to_)) == (ssize_t)d.size();
    }

private:
    int fd_;
    sockaddr_in to_{};
};

// A site's answers that arrive while the thread is busy with one of them wait in the thread's
// own queue, not in the socket: every socket is read empty before the next answer is handled.
// The sockets then need room only for what arrives during one answer, however long the machine
// keeps the thread from a core. Shown with the thread held in its callback while real 3 KB
// ProbeMatches pile up in the socket (as many as its default buffer holds with room to spare).
TEST_F(ProbeNet, EverySocketIsReadEmptyBeforeTheNextAnswer)
{
    const int kBurst = 16;
    const std::string real = read_fixture("2bad/device-4/discovery.ProbeMatches.xml");
    const std::string epr = "urn:uuid:00000000-0000-4000-8000-000000000012";
    ASSERT_NE(real.find(epr), std::string::npos);
    std::vector<std::string> answers;
    // One answer more than the burst: the first keeps the thread busy, and the other 16 then pile
    // up in the socket.
    for (int i = 0; i <= kBurst; i++) {
        char id[64];
        // The number is padded to the 12 digits of a UUID's last group, so each id is as long as
        // the one it replaces and the answers keep their real size.
        snprintf(id, sizeof(id), "urn:uuid:00000000-0000-4000-8000-%012d", 100000 + i);
        std::string text = real;
        // Replaces each occurrence of the address in the message. The loop ends because the new id
        // never equals the old one: the numbers run from 100000 to 100016, while the original ends
        // in 12.
        for (size_t at; (at = text.find(epr)) != std::string::npos;)
            text.replace(at, epr.size(), id);
        answers.push_back(text);
    }
    // The first two answers are held in the callback until released.
    std::mutex m;
    std::condition_variable cv;
    int entered = 0, released = 0;
    rec.hook = [&](int) {
        std::unique_lock<std::mutex> lk(m);
        // Each call takes a number on entry. Calls 1 and 2 wait until released has reached their
        // number; later ones pass straight through, so release(1) lets the thread go on exactly as
        // far as the second answer.
        const int me = ++entered;
        cv.notify_all();
        if (me <= 2)
            cv.wait(lk, [&] { return released >= me; });
    };
    auto release = [&](int n) {
        std::lock_guard<std::mutex> lk(m);
        released = n;
        cv.notify_all();
    };
    auto entered_at_least = [&](int n) {
        std::unique_lock<std::mutex> lk(m);
        // A hang guard: the thread is waiting for the datagram already.
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return entered >= n; });
    };

    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
    ASSERT_TRUE(peer::wait_for([] { return loopback_socket_queued() >= 0; }, 30000));
    LoopbackSender site;
    ASSERT_TRUE(site.send(answers[0]));
    // From here on the thread sits in the callback with the first answer and cannot read the
    // socket.
    ASSERT_TRUE(entered_at_least(1));
    // Each answer is seen in the socket before the next goes: nothing reads it meanwhile.
    long queued = loopback_socket_queued();
    // The first answer has left the socket, so whatever the loop below finds there comes from the
    // burst.
    ASSERT_EQ(0, queued);
    for (int i = 1; i <= kBurst; i++) {
        ASSERT_TRUE(site.send(answers[i])) << i;
        // The fill has to grow with each answer. Were one dropped for want of room, this would
        // fail at that answer and not later with a wrong total.
        ASSERT_TRUE(peer::wait_for([&] { return loopback_socket_queued() > queued; }, 30000))
            << "answer " << i << " never reached the socket; dropped: " << discovery_port_queue().drops;
        queued = loopback_socket_queued();
    }
    // Lets the first answer finish. Before the thread takes up the second, it has to move all 16
    // waiting datagrams into its own queue, which the check after the wait confirms.
    release(1);
    ASSERT_TRUE(entered_at_least(2));
    EXPECT_EQ(0, loopback_socket_queued()) << "bytes left in the socket while the thread handles the second answer";
    release(2);
    ASSERT_TRUE(rec.wait([&](const std::vector<Seen>& s) { return (int)s.size() >= kBurst + 1; }));
    // A set drops repeats, so 17 different addresses show that no answer was lost and that none
    // was delivered in the place of another.
    std::set<std::string> ids;
    for (const Seen& x : rec.seen())
        ids.insert(x.info.EndpointReference);
    EXPECT_EQ((size_t)kBurst + 1, ids.size());
    // Stopped inside the test because the hook refers to the mutex and counters declared here,
    // which are gone by the time TearDown runs.
    onvif_stop_probe();
}

// A stop wakes the thread from its wait for datagrams. Made an hour long here, that wait could
// end before the guard by nothing but the wake.
TEST_F(ProbeNet, AStopWakesTheThreadFromItsWait)
{
    // Set before the start, so the thread's first wait is an hour long already and cannot run out
    // within the 60 seconds allowed for the stop.
    onvif_probe_set_wait_ms(3600 * 1000);
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
    ASSERT_TRUE(peer::wait_for([] { return loopback_socket_queued() >= 0; }, 30000));
    // Handled: the thread is in its loop, and goes back to its wait.
    LoopbackSender site;
    ASSERT_TRUE(site.send(hello("urn:uuid:before-stop")));
    ASSERT_TRUE(rec.wait([](const std::vector<Seen>& s) { return !s.empty(); }));
    // The stop runs on a thread of its own, so this one can measure how long it takes instead of
    // being caught in it.
    auto stop = std::async(std::launch::async, [] { onvif_stop_probe(); });
    const bool ended = stop.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The future waits for its task when it is destroyed. If the stop hangs, the datagram below is
    // needed to end the thread's wait, or the test would hang as well instead of failing.
    if (!ended)
        site.send(hello("urn:uuid:unstick"));     // ends the wait, so the test itself can end
    EXPECT_TRUE(ended) << "the stop waited for the thread's wait to run out";
}

TEST_F(ProbeNet, IntervalAndExtraProbes)
{
    Announcer dev({});
    ASSERT_TRUE(dev.ready());
    // An interval of 0 is accepted and becomes 30, the same rule as in onvif_set_probe_interval.
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 0), 0);
    EXPECT_EQ(onvif_get_probe_interval(), 30u);
    ASSERT_TRUE(dev.wait_lines("probe ", 2));

    // An extra pair from this thread, at once, while the cycle waits its 30 s.
    onvif_send_probe();
    // The count is a running total: two from the first cycle and two from the extra pair. With 30
    // seconds between cycles, the new ones can only come from the call above.
    ASSERT_TRUE(dev.wait_lines("probe ", 4));
    // A shorter interval is taken up at the thread's next check.
    onvif_set_probe_interval(1);
    // Eight lines are the four so far and two more cycles of two, so the shorter interval has to
    // hold for more than a single round.
    EXPECT_TRUE(dev.wait_lines("probe ", 8));
    auto probes = dev.probes();
    // Each pair goes out with the device type first, so even positions hold one type and odd ones
    // the other, also where the extra pair was sent from another thread.
    for (size_t i = 0; i < probes.size(); i++)
        EXPECT_NE(probes[i].find(i % 2 ? "<Types>dn:NetworkVideoTransmitter</Types>" : "<Types>tds:Device</Types>"),
                  std::string::npos)
            << i;
}

TEST_F(ProbeNet, PortTakenStillSendsAndHearsAnswers)
{
    // Another program holds 127.0.0.1:3702 without address reuse.
    int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(blocker, 0);
    int one = 1;
    setsockopt(blocker, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(ONVIF_PROBE_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address has to be taken before the client starts, so that its own bind is the one that
    // fails.
    ASSERT_EQ(bind(blocker, (struct sockaddr*)&a, sizeof(a)), 0);

    Announcer dev({std::string(MARLUNE_FIXTURES_DIR) + "/onvif/2bad/device-1/discovery.ProbeMatches.xml"});
    ASSERT_TRUE(dev.ready());
    LogCapture cap;
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
    ASSERT_TRUE(dev.wait_lines("probe ", 2));
    EXPECT_TRUE(rec.wait([](const std::vector<Seen>& s) { return !s.empty(); }));
    EXPECT_STREQ(rec.seen().front().info.EndpointReference, "urn:uuid:00000000-0000-4000-8000-000000000003");
    // The failed bind is only logged: the start has returned 0, and the Probe pair and its answer
    // got through all the same.
    EXPECT_TRUE(cap.contains("onvif_probe_init, bind port 3702 failed"));
    onvif_stop_probe();
    close(blocker);
}

TEST_F(ProbeNet, StopWaitsForARunningCallbackAndEndsDelivery)
{
    Announcer dev({});
    ASSERT_TRUE(dev.ready());
    std::mutex m;
    std::condition_variable cv;
    // These flags and the counter below are shared by the hook, the stopping thread and the test,
    // and are read and written with m held.
    bool in_cb = false, release = false, stopped = false;
    int late = 0;
    rec.hook = [&](int) {
        std::unique_lock<std::mutex> lk(m);
        // Counts each callback that begins after the stop has returned, which is what the test
        // must never see.
        if (stopped)
            late++;
        in_cb = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
    };
    ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
    ASSERT_TRUE(dev.wait_lines("probe ", 2));
    ASSERT_TRUE(dev.send_hex(hello("urn:uuid:slow")));
    {
        // The block frees the lock before the stop begins; the stopping thread needs the same
        // mutex to set its flag.
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return in_cb; }));
    }
    // Runs on another thread because the stop is expected to block until the callback is let go.
    // The flag is set only after it has returned.
    auto stop = std::async(std::launch::async, [&] {
        onvif_stop_probe();
        std::lock_guard<std::mutex> lk(m);
        stopped = true;
    });
    // More announcements queue up behind the blocked callback; none may be delivered late.
    ASSERT_TRUE(dev.send_hex(hello("urn:uuid:later")));
    // The timeout is the wanted result: after 200 ms the stop must still be waiting, as the
    // callback has not been released.
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    // The loop waits at most a second per pass; 10 s is only a hang guard.
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Taken again because a late callback would change the counter from the discovery thread.
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(late, 0);
}

TEST_F(ProbeNet, StopsWithinAboutASecondAndRestarts)
{
    Announcer dev({});
    ASSERT_TRUE(dev.ready());
    // The second round shows that a stop leaves nothing behind, such as a bound port, that would
    // keep the next start from working.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // The announcer keeps the lines of both rounds, so each round counts from where it began
        // and waits for two more.
        size_t before = dev.count("probe ");
        ASSERT_EQ(onvif_start_probe("127.0.0.1", 30), 0);
        ASSERT_TRUE(dev.wait_lines("probe ", before + 2));
        auto stop = std::async(std::launch::async, [] { onvif_stop_probe(); });
        ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    // Stopped: the sockets are closed, so an extra Probe has nowhere to go.
    size_t before = dev.count("probe ");
    onvif_send_probe();
    ASSERT_TRUE(dev.send_hex(hello("urn:uuid:x")));
    // The stop has to hold for callers on other threads too: the extra Probe asked for above must
    // not have raised the count.
    EXPECT_EQ(dev.count("probe "), before);
}

TEST_F(ProbeNet, NoMessageIdNoProbe)
{
    Announcer dev({});
    ASSERT_TRUE(dev.ready());
    struct in_addr lo;
    inet_pton(AF_INET, "127.0.0.1", &lo);
    // Opens the socket directly, without the discovery thread, so the two sends below are the only
    // Probes the announcer can receive. The address is passed in network byte order.
    SOCKET s = onvif_probe_init(lo.s_addr);
    ASSERT_NE(s, INVALID_SOCKET_FD);
    LogCapture cap;
    onvif_probe_set_msgid_fn(no_id);
    EXPECT_EQ(onvif_probe_req_tx(s), -1);
    EXPECT_TRUE(cap.contains("onvif_probe_req_tx, no message id, probe not sent"));
    onvif_probe_set_msgid_fn(fixed_id);
    // The return value is the length of the last message sent, the one for the transmitter type,
    // not the sum of the pair.
    EXPECT_EQ(onvif_probe_req_tx(s), (int)strlen(PROBE_NVT));
    // Datagrams from one socket over loopback arrive in order: the id-less pair never left.
    ASSERT_TRUE(dev.wait_lines("probe ", 2));
    auto probes = dev.probes();
    EXPECT_EQ(probes[0], PROBE_DEVICE);
    EXPECT_EQ(probes[1], PROBE_NVT);
    // No thread owns this socket, so stopping the probe would not close it and the test has to.
    plat_socket_close(s);
}

}  // namespace
