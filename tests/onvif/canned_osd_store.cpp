/*
 * Answers the OSD operations of a canned device from a list of tokens and raw XML that the
 * requests themselves change. seed fills the list from the text of a GetOSDs answer, attach points
 * the device's handlers at answer, and answer picks the operation, reads the request with regular
 * expressions and wraps its result in a SOAP envelope. The handlers and the public readers share
 * the list under mu_, so a test can look at it between or during requests.
 */
#include "canned_osd_store.h"

#include <regex>

static const char* k_ns =
    "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
    "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\"";

// The prefixes are declared once on the envelope, so the elements that answer builds need no
// declarations of their own.
static std::string envelope(const std::string& body)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope ") + k_ns +
           "><env:Body>" + body + "</env:Body></env:Envelope>\n";
}

// Paired with HTTP status 500. subcode brings its own prefix, as in ter:NoConfig, and is nested
// under ter:InvalidArgVal.
static std::pair<int, std::string> fault(const char* subcode, const char* text)
{
    return {500, envelope(std::string("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode>"
                                      "<env:Value>ter:InvalidArgVal</env:Value><env:Subcode><env:Value>") +
                          subcode + "</env:Value></env:Subcode></env:Subcode></env:Code><env:Reason>"
                                    "<env:Text xml:lang=\"en\">" + text + "</env:Text></env:Reason></env:Fault>")};
}

// Every element of local name `local` that carries a token attribute: {token, children}.
static std::vector<std::pair<std::string, std::string>> token_elements(const std::string& xml, const std::string& local)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Group 1 is the name with its prefix, group 3 the token. The blank demanded after the name
    // keeps OSD from matching OSDs or OSDToken.
    std::regex open("<(([A-Za-z0-9_]+:)?" + local + ")\\s[^>]*?token\\s*=\\s*[\"']([^\"']*)[\"'][^>]*>");
    auto it = std::sregex_iterator(xml.begin(), xml.end(), open);
    for (; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const std::string close = "</" + m[1].str() + ">";
        const size_t from = (size_t)(m.position(0) + m.length(0));
        const size_t end = xml.find(close, from);
        // Without a closing tag of the same prefix there are no children to cut out, so the
        // element is left out.
        if (end == std::string::npos)
            continue;
        out.push_back({m[3].str(), xml.substr(from, end - from)});
    }
    return out;
}

// The text of the first element of local name `local`; *found tells whether there was one.
static std::string text_of(const std::string& xml, const std::string& local, bool* found = nullptr)
{
    // The text ends at the next tag, so for an element with children this is only what stands
    // before the first of them.
    std::regex re("<([A-Za-z0-9_]+:)?" + local + "(\\s[^>]*)?>([^<]*)<");
    std::smatch m;
    const bool ok = std::regex_search(xml, m, re);
    if (found)
        *found = ok;
    return ok ? m[3].str() : "";
}

bool CannedOsdStore::seed(const std::string& get_osds_answer)
{
    std::lock_guard<std::mutex> lk(mu_);
    // A new seed replaces the stored OSDs, even when the answer turns out to hold none.
    osds_.clear();
    for (auto& e : token_elements(get_osds_answer, "OSDs"))
        osds_.push_back({e.first, e.second});
    return !osds_.empty();
}

void CannedOsdStore::attach(CannedDevice& dev)
{
    const char* const ops[] = {"GetOSDs", "GetOSD", "CreateOSD", "SetOSD", "DeleteOSD"};
    const char* const svcs[][2] = {{"media", "trt"}, {"media2", "tr2"}};
    for (const auto& s : svcs)
        for (const char* op : ops) {
            // The lambda takes copies, since these locals end with each round. The handler of
            // media2.SetOSD, for example, gets tr2 and SetOSD.
            const std::string svc = s[1];
            const std::string name = op;
            dev.set_handler(std::string(s[0]) + "." + op,
                            [this, svc, name](const CannedRequest& req) { return answer(svc, name, req); });
        }
}

std::vector<std::string> CannedOsdStore::tokens()
{
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<std::string> out;
    for (const Osd& o : osds_)
        out.push_back(o.token);
    return out;
}

std::string CannedOsdStore::children(const std::string& token)
{
    std::lock_guard<std::mutex> lk(mu_);
    const int i = find(token);
    return i < 0 ? "" : osds_[i].children;
}

// The caller must hold mu_, which is not recursive, so locking it here would block answer and
// children. The index holds only until the list changes.
int CannedOsdStore::find(const std::string& token) const
{
    for (size_t i = 0; i < osds_.size(); i++)
        if (osds_[i].token == token)
            return (int)i;
    return -1;
}

std::pair<int, std::string> CannedOsdStore::answer(const std::string& svc, const std::string& op,
                                                   const CannedRequest& req)
{
    // Held for the whole request, so that a lookup and the change based on it are one step.
    std::lock_guard<std::mutex> lk(mu_);
    const std::string res = svc + ":" + op + "Response";
    if (op == "GetOSDs") {
        bool by_token = false, by_cfg = false;
        const std::string token = text_of(req.body, "OSDToken", &by_token);
        const std::string cfg = text_of(req.body, "ConfigurationToken", &by_cfg);
        std::string body;
        for (const Osd& o : osds_) {
            if (by_token && o.token != token)
                continue;
            if (by_cfg && text_of(o.children, "VideoSourceConfigurationToken") != cfg)
                continue;
            body += "<" + svc + ":OSDs token=\"" + o.token + "\">" + o.children + "</" + svc + ":OSDs>";
        }
        // Only a token that selects nothing is refused. A configuration filter that matches no OSD
        // gives an empty list with status 200.
        if (by_token && body.empty())
            return fault("ter:NoConfig", "No such OSD");
        return {200, envelope("<" + res + ">" + body + "</" + res + ">")};
    }
    if (op == "GetOSD") {
        const int i = find(text_of(req.body, "OSDToken"));
        if (i < 0)
            return fault("ter:NoConfig", "No such OSD");
        return {200, envelope("<" + res + "><" + svc + ":OSD token=\"" + osds_[i].token + "\">" +
                              osds_[i].children + "</" + svc + ":OSD></" + res + ">")};
    }
    if (op == "DeleteOSD") {
        const int i = find(text_of(req.body, "OSDToken"));
        if (i < 0)
            return fault("ter:NoConfig", "No such OSD");
        osds_.erase(osds_.begin() + i);
        return {200, envelope("<" + res + "/>")};
    }
    // Only CreateOSD and SetOSD get this far. The OSD must have a token attribute to be found at
    // all, though CreateOSD accepts an empty one.
    auto sent = token_elements(req.body, "OSD");
    if (sent.size() != 1)
        return fault("ter:InvalidArgs", "One OSD expected");
    if (op == "SetOSD") {
        const int i = find(sent[0].first);
        if (i < 0)
            return fault("ter:NoConfig", "No such OSD");
        // The children are replaced as a whole, not merged, while token and place in the list
        // stay.
        osds_[i].children = sent[0].second;
        return {200, envelope("<" + res + "/>")};
    }
    // CreateOSD: the client's token is kept when it is new, as many cameras do.
    std::string token = sent[0].first;
    // A taken or empty token is replaced by the first free generated one: next_ starts at 1, so
    // OsdToken_201 comes first, then OsdToken_202 if that is taken.
    while (token.empty() || find(token) >= 0)
        token = "OsdToken_" + std::to_string(200 + next_++);
    osds_.push_back({token, sent[0].second});
    return {200, envelope("<" + res + "><" + svc + ":OSDToken>" + token + "</" + svc + ":OSDToken></" + res + ">")};
}
