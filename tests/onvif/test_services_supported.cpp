// Which services a device offers, as its GetServices answer says: every real answer sets the
// Supported flag of exactly the services it lists with an address, and a listed service
// that loses its address is no longer offered while the others stay.
#include "onvif_parse_cap.h"

#include <gtest/gtest.h>
#include <string.h>
#include <functional>
#include <set>
#include <string>

#include "fixture_file.h"
#include "xml_doc.h"

namespace services_supported {

// Ties the short name used in kDevices to the namespace text in an answer and to the flag the
// reader sets, so both tests can walk one table instead of naming each field.
struct Member
{
    // Must be spelled as in kDevices: want() looks names up from this table, so a name found only
    // there adds nothing to the expected string.
    const char* name;
    const char* ns;       // the namespace that announces it
    std::function<uint32_t(const ONVIF_CAPABILITIES&)> supported;
};

// A macro because the field is pasted in as a member access, which a function argument could not
// carry. The lambda captures nothing and reads whichever block it is given.
#define M(name, ns, field) {name, ns, [](const ONVIF_CAPABILITIES& c) { return (uint32_t)c.field.Supported; }}
// The order here is the order of the strings from offered() and want(), which is what lets them be
// compared directly.
const Member kMembers[] = {
    M("events", "http://www.onvif.org/ver10/events/wsdl", events),
    M("media", "http://www.onvif.org/ver10/media/wsdl", media),
    M("media2", "http://www.onvif.org/ver20/media/wsdl", media2),
    M("imaging", "http://www.onvif.org/ver20/imaging/wsdl", image),
    M("ptz", "http://www.onvif.org/ver20/ptz/wsdl", ptz),
    M("analytics", "http://www.onvif.org/ver20/analytics/wsdl", analytics),
    M("recording", "http://www.onvif.org/ver10/recording/wsdl", recording),
    M("search", "http://www.onvif.org/ver10/search/wsdl", search),
    M("replay", "http://www.onvif.org/ver10/replay/wsdl", replay),
    M("accesscontrol", "http://www.onvif.org/ver10/accesscontrol/wsdl", accesscontrol),
    M("doorcontrol", "http://www.onvif.org/ver10/doorcontrol/wsdl", doorcontrol),
    M("deviceIO", "http://www.onvif.org/ver10/deviceIO/wsdl", deviceIO),
    M("thermal", "http://www.onvif.org/ver10/thermal/wsdl", thermal),
    M("credential", "http://www.onvif.org/ver10/credential/wsdl", credential),
    M("accessrules", "http://www.onvif.org/ver10/accessrules/wsdl", accessrules),
    M("schedule", "http://www.onvif.org/ver10/schedule/wsdl", schedule),
    M("receiver", "http://www.onvif.org/ver10/receiver/wsdl", receiver),
    M("provisioning", "http://www.onvif.org/ver10/provisioning/wsdl", provisioning),
};
#undef M

struct Device
{
    const char* file;
    std::set<std::string> offered;   // read off the file's Service elements by eye
};

// The sets hold 67 names in all, each with a row in kMembers; the last check of the second test
// leans on that total.
const Device kDevices[] = {
    {"2bad/device-1/device.GetServices.xml",
     {"media", "media2", "events", "analytics", "imaging", "deviceIO", "recording", "search", "replay"}},
    {"2bad/device-2/device.GetServices.xml",
     {"media", "media2", "events", "analytics", "imaging", "deviceIO", "ptz", "recording", "search", "replay"}},
    {"2bad/device-3/device.GetServices.xml",
     {"events", "deviceIO", "imaging", "media2", "ptz", "recording", "replay", "search", "analytics", "receiver"}},
    {"2bad/device-4/device.GetServices.xml",
     {"media", "media2", "events", "ptz", "imaging", "deviceIO", "analytics", "recording", "search", "replay"}},
    {"onvif-nvt/family-b/core/GetServices.Response.xml",
     {"media", "events", "ptz", "imaging", "deviceIO", "analytics"}},
    {"onvif-nvt/family-c/core/GetServices.Response.xml", {"media", "events", "imaging", "deviceIO", "analytics"}},
    // vendor namespaces beside the ONVIF ones ("urn:...:deviceIO:1", "...:ptzzones:1") add nothing
    {"onvif-nvt/family-d/core/GetServices.Response.xml",
     {"media", "imaging", "ptz", "events", "deviceIO", "recording", "replay", "search", "analytics"}},
    {"onvif-nvt/family-e/core/GetServices.Response.xml",
     {"media", "events", "imaging", "deviceIO", "analytics", "recording", "search", "replay"}},
};

// Returns -1 when the text yields no answer element, otherwise the reader's own result, which the
// tests expect to be 1. It does not clear caps: what an earlier call left there is still present
// when the reader starts.
int parse(const std::string& text, ONVIF_CAPABILITIES* caps)
{
    Xml x(text);
    if (!x.answer())
        return -1;
    return onvif_parse_tds_GetServices(x.answer(), (tds_GetServices_RES*)caps);
}

// Each name is followed by a space, and no flags set gives an empty string. Comparing text rather
// than flags makes a failure print both lists.
std::string offered(const ONVIF_CAPABILITIES& c)
{
    std::string s;
    for (const Member& m : kMembers)
        if (m.supported(c))
            s += std::string(m.name) + " ";
    return s;
}

// Walks kMembers rather than the set, whose alphabetical order would differ: for family-c both
// sides read "events media imaging analytics deviceIO ".
std::string want(const std::set<std::string>& names)
{
    std::string s;
    for (const Member& m : kMembers)
        if (names.count(m.name))
            s += std::string(m.name) + " ";
    return s;
}

TEST(ServicesSupported, RealAnswersSetExactlyTheListedServices)
{
    for (const Device& d : kDevices) {
        SCOPED_TRACE(d.file);
        std::string text = read_fixture(d.file);
        ASSERT_FALSE(text.empty());
        ONVIF_CAPABILITIES caps;
        // Zeroed first, so that a flag found set can only come from this answer.
        memset(&caps, 0, sizeof(caps));
        ASSERT_EQ(1, parse(text, &caps));
        EXPECT_EQ(want(d.offered), offered(caps));
    }
}

// The text of the answer with the XAddr element of the Service that announces ns removed.
std::string without_address(const std::string& text, const char* ns)
{
    // The enclosing brackets match the namespace only as an element's whole text, not as a quoted
    // xmlns declaration or as part of a longer name.
    size_t at = text.find(std::string(">") + ns + "<");
    if (at == std::string::npos)
        return "";
    // Takes the first address after the namespace, so the answer must list them in that order
    // within a Service. Leaving out the opening bracket lets any prefix match.
    size_t open = text.find("XAddr>", at);
    if (open == std::string::npos)
        return "";
    // Steps back over the prefix to the start of the opening tag; the next search begins 6
    // characters on, the length of the search text, and so lands in the closing tag.
    size_t start = text.rfind('<', open);
    size_t close = text.find("XAddr>", open + 6);
    if (start == std::string::npos || close == std::string::npos)
        return "";
    // Counting from the opening bracket, a tds:XAddr element with one character of text has open
    // at 5 and close at 18, so 24 characters go: the whole element.
    return text.substr(0, start) + text.substr(close + 6);
}

TEST(ServicesSupported, AServiceWithoutAddressIsNoLongerOffered)
{
    int checked = 0;
    for (const Device& d : kDevices) {
        std::string text = read_fixture(d.file);
        for (const Member& m : kMembers) {
            if (!d.offered.count(m.name))
                continue;
            SCOPED_TRACE(std::string(d.file) + ": " + m.name);
            std::string cut = without_address(text, m.ns);
            ASSERT_FALSE(cut.empty());
            // The service must still be listed, or the cleared flag would prove only that an
            // absent service is not offered.
            ASSERT_NE(std::string::npos, cut.find(std::string(m.ns) + "</")) << "namespace kept";
            // The block as the whole answer left it, then the answer without that address.
            ONVIF_CAPABILITIES caps;
            memset(&caps, 0, sizeof(caps));
            ASSERT_EQ(1, parse(text, &caps));
            ASSERT_EQ(1u, m.supported(caps));
            // The block is deliberately not zeroed again: the flag is 1 at this point, so the
            // reader itself has to take it back.
            ASSERT_EQ(1, parse(cut, &caps));
            EXPECT_EQ(0u, m.supported(caps));
            std::set<std::string> rest = d.offered;
            rest.erase(m.name);
            // Catches a reader that drops or shifts other services along with the one that lost
            // its address.
            EXPECT_EQ(want(rest), offered(caps));
            checked++;
        }
    }
    // Guards against loops that pass by checking nothing; a full run reaches 67.
    EXPECT_GT(checked, 50);
}

} // namespace services_supported
