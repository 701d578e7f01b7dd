/*
 * Plays the profile part of a canned device: it reads recorded answers into a small XML tree,
 * keeps profiles and configurations from them, and lets requests read and change these. load fills
 * one of two separate sides, Media or Media2, and attach then registers a handler for each
 * operation the loaded data can serve. A request goes from its handler to Impl::handle, which
 * parses it, looks for a planted fault and passes it to on_media, on_media2 or ptz. Load the seeds
 * before calling attach, because the set of handlers is fixed there. One mutex in Impl guards all
 * of the shared state.
 */
#include "canned_profiles.h"

#include <algorithm>
#include <mutex>
#include <regex>

#include "canned_device.h"

// ---- a small XML tree that keeps texts and attributes as they came off the wire ----
// Texts stay escaped, so what a client sent is answered back byte for byte.

namespace {

// Prefixes and escapes are kept unresolved, so a node makes sense only inside an envelope that
// declares the same prefixes, which is what wrap provides.
struct XNode
{
    std::string name;       // as written, prefix included
    std::string attrs;      // raw, with the leading blank
    std::string text;       // raw character data (child elements' texts are in the children)
    std::vector<XNode> kids;
};

std::string local_name(const std::string& n)
{
    size_t c = n.find(':');
    return c == std::string::npos ? n : n.substr(c + 1);
}

// Recursive descent over one string with a single position, at_. The parser keeps a reference, so
// the string must live as long as the parser, and one object serves for one parse.
class XParser
{
public:
    explicit XParser(const std::string& s) : s_(s) {}
    // The root element; false when the text is not well-formed enough to follow.
    bool parse(XNode* root)
    {
        // Whatever follows the root element is not looked at.
        skip_misc();
        return element(root);
    }

private:
    void skip_misc()
    {
        for (;;) {
            while (at_ < s_.size() && isspace((unsigned char)s_[at_]))
                at_++;
            if (s_.compare(at_, 2, "<?") == 0) {
                size_t e = s_.find("?>", at_);
                // An unterminated declaration or comment moves at_ to the end, where element then
                // reports failure.
                at_ = e == std::string::npos ? s_.size() : e + 2;
            } else if (s_.compare(at_, 4, "<!--") == 0) {
                size_t e = s_.find("-->", at_);
                at_ = e == std::string::npos ? s_.size() : e + 3;
            } else {
                return;
            }
        }
    }
    // Expects at_ on the opening bracket and on success leaves it just behind the element. On
    // failure the node may be half filled, so callers drop the whole tree. An end tag closes the
    // innermost open element; its name is not compared.
    bool element(XNode* n)
    {
        if (at_ >= s_.size() || s_[at_] != '<')
            return false;
        size_t p = at_ + 1;
        while (p < s_.size() && !isspace((unsigned char)s_[p]) && s_[p] != '>' && s_[p] != '/')
            p++;
        n->name = s_.substr(at_ + 1, p - at_ - 1);
        size_t a = p;
        char quote = 0;
        // Finds the end of the opening tag. Inside quotes nothing ends it, so an attribute value
        // may contain a closing bracket, and a slash counts only when the bracket follows
        // directly.
        while (p < s_.size() && (quote || (s_[p] != '>' && !(s_[p] == '/' && p + 1 < s_.size() && s_[p + 1] == '>')))) {
            if (quote && s_[p] == quote)
                quote = 0;
            else if (!quote && (s_[p] == '"' || s_[p] == '\''))
                quote = s_[p];
            p++;
        }
        if (p >= s_.size())
            return false;
        n->attrs = s_.substr(a, p - a);
        // The blank before a self-closing slash would otherwise be written back as part of the
        // attributes.
        while (!n->attrs.empty() && isspace((unsigned char)n->attrs.back()))
            n->attrs.pop_back();
        if (s_[p] == '/') {
            at_ = p + 2;
            return true;
        }
        at_ = p + 1;
        for (;;) {
            size_t lt = s_.find('<', at_);
            if (lt == std::string::npos)
                return false;
            // Text is gathered from all the gaps between children into one string, so its position
            // among them is lost and write puts it in front of the first child.
            n->text += s_.substr(at_, lt - at_);
            at_ = lt;
            if (s_.compare(at_, 4, "<!--") == 0) {
                size_t e = s_.find("-->", at_);
                if (e == std::string::npos)
                    return false;
                at_ = e + 3;
            } else if (s_.compare(at_, 9, "<![CDATA[") == 0) {
                size_t e = s_.find("]]>", at_);
                if (e == std::string::npos)
                    return false;
                // The CDATA markers are kept with their content, because the text is written back
                // without any escaping.
                n->text += s_.substr(at_, e + 3 - at_);
                at_ = e + 3;
            } else if (s_.compare(at_, 2, "</") == 0) {
                size_t gt = s_.find('>', at_);
                if (gt == std::string::npos)
                    return false;
                at_ = gt + 1;
                // With children present, text made only of blanks is indentation and is dropped. A
                // leaf keeps its blanks, since there they are the value.
                bool blank = std::all_of(n->text.begin(), n->text.end(), [](char c) { return isspace((unsigned char)c); });
                if (!n->kids.empty() && blank)
                    n->text.clear();
                return true;
            } else {
                // The pointer to the new node stays good during the call, because the recursion
                // grows that node's own kids and not this vector.
                n->kids.emplace_back();
                if (!element(&n->kids.back()))
                    return false;
            }
        }
    }

    const std::string& s_;
    size_t at_ = 0;
};

// Appends to *out without adding line breaks or indentation. An element with neither text nor
// children comes out self-closing, whichever way it was read.
void write(const XNode& n, std::string* out)
{
    *out += "<" + n.name + n.attrs;
    if (n.kids.empty() && n.text.empty()) {
        *out += "/>";
        return;
    }
    *out += ">" + n.text;
    for (const XNode& k : n.kids)
        write(k, out);
    *out += "</" + n.name + ">";
}

// Looks at direct children only and ignores the prefix, so tt:Name and tr2:Name are both found as
// Name. The result points into n and must not outlive it; null means there is no such child.
const XNode* child(const XNode& n, const std::string& local)
{
    for (const XNode& k : n.kids)
        if (local_name(k.name) == local)
            return &k;
    return nullptr;
}

std::vector<const XNode*> children(const XNode& n, const std::string& local)
{
    std::vector<const XNode*> out;
    for (const XNode& k : n.kids)
        if (local_name(k.name) == local)
            out.push_back(&k);
    return out;
}

// Gives an empty string for a missing child as well as for an empty one. Where the difference
// matters, callers ask child first.
std::string child_text(const XNode& n, const std::string& local)
{
    const XNode* c = child(n, local);
    return c ? c->text : "";
}

std::string attr(const std::string& attrs, const std::string& name)
{
    // The name must stand at the start or after a blank, with an optional prefix, so token is not
    // found inside a longer name such as mytoken. Group 4 holds a double-quoted value, group 5 a
    // single-quoted one. name goes into the pattern as it is and must be free of regex characters.
    std::regex re("(^|\\s)(\\w+:)?" + name + "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')");
    std::smatch m;
    if (!std::regex_search(attrs, m, re))
        return "";
    return m[4].matched ? m[4].str() : m[5].str();
}

// The element of a SOAP body's first child.
const XNode* body_answer(const XNode& env)
{
    // Serves both directions: the response element of a seed file and the operation element of a
    // request. The result points into env, which has to stay alive while it is used.
    const XNode* body = child(env, "Body");
    return body && !body->kids.empty() ? &body->kids.front() : nullptr;
}

// ---- the store ----

// The kinds a profile holds, by their media2 type names, in the order profiles list them.
const char* const k_types[] = {"VideoSource", "AudioSource", "VideoEncoder", "AudioEncoder",
                               "Analytics", "PTZ", "Metadata"};

// Media element of a kind in a profile and the operation name part ("VideoEncoder" ->
// "VideoEncoderConfiguration"); analytics is "VideoAnalytics" there.
std::string media_kind(const std::string& type)
{
    return (type == "Analytics" ? std::string("VideoAnalytics") : type) + "Configuration";
}

// The reverse of media_kind, found by trying each type: VideoAnalyticsConfiguration gives
// Analytics. An empty string means a kind the store does not handle, and callers test for it.
std::string type_of_media_kind(const std::string& element)
{
    for (const char* t : k_types)
        if (media_kind(t) == element)
            return t;
    return "";
}

// Starts with a blank because it is appended directly to an element name. It goes on the response
// element, so for these prefixes it takes precedence there over declarations a seed left on the
// envelope.
const char* k_ns =
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"";

// Returns a complete envelope that does not pass through wrap. subcode comes without prefix, as in
// NoProfile, and the HTTP status is up to the caller.
std::string fault(const std::string& subcode, const std::string& reason)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
           "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body><env:Fault><env:Code><env:Value>"
           "env:Sender</env:Value><env:Subcode><env:Value>ter:InvalidArgVal</env:Value><env:Subcode>"
           "<env:Value>ter:" + subcode + "</env:Value></env:Subcode></env:Subcode></env:Code><env:Reason>"
           "<env:Text xml:lang=\"en\">" + reason + "</env:Text></env:Reason></env:Fault></env:Body>"
           "</env:Envelope>\n";
}

// Holds at most one configuration of each type, as a copy of the pooled node. Removing it from the
// profile therefore leaves the pool as it was, and it can be added again.
struct Profile
{
    std::string token;
    std::string fixed;                      // "true" / "false" as the device said
    std::string name;                       // escaped, as received
    std::map<std::string, XNode> configs;   // by type; element name not kept
    std::vector<XNode> extra;               // elements the store does not change (Extension, ...)
};

// The state of one service. Profiles created, changed or deleted over Media do not show up in
// Media2, nor the other way round.
struct Side
{
    std::vector<Profile> profiles;
    std::map<std::string, std::vector<XNode>> pool;    // by type, in the order first seen
    std::string ns;                                     // namespace declarations of the seeds
};

} // namespace

// Shared by the store and the handlers it registers. load and handle take mu themselves; the other
// members that touch the state expect it to be held already, and locking it again in them would
// deadlock.
struct CannedProfileStore::Impl
{
    std::mutex mu;
    Side media, media2;
    bool ignore_token = false;
    int next_token = 1;
    // Keyed by service and operation, for example media2.GetProfiles, with the status and body to
    // answer.
    std::map<std::string, std::pair<int, std::string>> faults;

    Side& side(Service s) { return s == Service::Media ? media : media2; }

    // The first configuration with a given token wins. The same one usually arrives several times,
    // from each profile that uses it and again from the list answer, and must appear once in the
    // lists.
    static void add_to_pool(Side& side, const std::string& type, const XNode& cfg)
    {
        std::vector<XNode>& list = side.pool[type];
        const std::string tok = attr(cfg.attrs, "token");
        for (const XNode& c : list)
            if (attr(c.attrs, "token") == tok)
                return;
        list.push_back(cfg);
    }

    // Collects the prefixes the seed's envelope declares, since stored fragments still use them.
    // For a prefix met again the first value stays, because a tag may not carry the same attribute
    // twice.
    static void keep_ns(Side& side, const XNode& env)
    {
        static const std::regex decl(R"(\s(xmlns:[A-Za-z0-9_.-]+)\s*=\s*("[^"]*"|'[^']*'))");
        for (std::sregex_iterator it(env.attrs.begin(), env.attrs.end(), decl), end; it != end; ++it) {
            const std::string prefix = (*it)[1];
            if (side.ns.find(" " + prefix + "=") == std::string::npos)
                side.ns += " " + prefix + "=" + (*it)[2].str();
        }
    }

    // Reads one recorded answer and lets the name of its response element decide what it is: a
    // profile list or a configuration list. It gives false for empty or unparsable text, for a
    // body without an answer and for any other response.
    bool load(Service s, const std::string& path)
    {
        const std::string text = canned_read_file(path);
        XNode env;
        if (text.empty() || !XParser(text).parse(&env))
            return false;
        const XNode* ans = body_answer(env);
        if (!ans)
            return false;
        // Reading and parsing touch no shared state, so the lock is taken only now.
        std::lock_guard<std::mutex> lk(mu);
        Side& sd = side(s);
        keep_ns(sd, env);
        const std::string what = local_name(ans->name);
        if (what == "GetProfilesResponse") {
            for (const XNode* p : children(*ans, "Profiles")) {
                Profile pr;
                pr.token = attr(p->attrs, "token");
                pr.fixed = attr(p->attrs, "fixed");
                pr.name = child_text(*p, "Name");
                // Media puts the configurations directly under the profile, Media2 under a
                // Configurations element. A Media2 profile without that element is still stored,
                // with no configurations.
                const XNode* holder = s == Service::Media ? p : child(*p, "Configurations");
                if (holder) {
                    for (const XNode& k : holder->kids) {
                        const std::string l = local_name(k.name);
                        std::string type = s == Service::Media ? type_of_media_kind(l) : l;
                        // The name is already in pr.name. Passed on, it would land in extra and be
                        // written twice.
                        if (l == "Name")
                            continue;
                        // An element of no known type is kept for Media, so that it can be written
                        // back after the configurations, and dropped for Media2.
                        if (std::find(std::begin(k_types), std::end(k_types), type) == std::end(k_types)) {
                            if (s == Service::Media)
                                pr.extra.push_back(k);
                            continue;
                        }
                        pr.configs[type] = k;
                        // Pooled as well, so that a configuration seen only inside a profile can
                        // be listed and added elsewhere.
                        add_to_pool(sd, type, k);
                    }
                }
                sd.profiles.push_back(pr);
            }
            return true;
        }
        static const std::regex list_op("Get(\\w+)ConfigurationsResponse");
        std::smatch m;
        // GetVideoEncoderConfigurationsResponse yields VideoEncoder. GetConfigurationsResponse has
        // nothing between Get and Configurations, so it does not match, m stays empty, and the
        // list is taken as PTZ.
        if (!std::regex_match(what, m, list_op)) {
            if (what != "GetConfigurationsResponse")
                return false;
        }
        std::string type = m.empty() ? "PTZ" : m[1].str();
        // The types follow Media2 naming, so the one Media name that differs is translated.
        if (type == "VideoAnalytics")
            type = "Analytics";
        for (const XNode& k : ans->kids)
            add_to_pool(sd, type, k);
        return true;
    }

    Profile* find(Side& sd, const std::string& token)
    {
        for (Profile& p : sd.profiles)
            if (p.token == token)
                return &p;
        return nullptr;
    }

    // Indexing the map creates an empty list for a type not seen before, which is why the side is
    // not const. The pointer stays valid while the lock is held, since only load adds to the
    // pools.
    const XNode* pooled(Side& sd, const std::string& type, const std::string& token)
    {
        for (const XNode& c : sd.pool[type])
            if (attr(c.attrs, "token") == token)
                return &c;
        return nullptr;
    }

    // The collected declarations go on the envelope, where they cover the stored fragments below
    // with whatever prefixes the seed used.
    static std::string wrap(const Side& sd, const std::string& inner)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
               "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"" + sd.ns + "><env:Body>" + inner +
               "</env:Body></env:Envelope>\n";
    }

    // A configuration under another element name, its attributes and content as stored.
    static std::string renamed(const XNode& cfg, const std::string& name)
    {
        // Only the outer element changes its name, and on a copy, so the stored node can be sent
        // under different names by different operations.
        XNode c = cfg;
        c.name = name;
        std::string out;
        write(c, &out);
        return out;
    }

    // The configurations are written in the order of k_types, not in the alphabetical order of the
    // map, and the untouched elements follow. The element name is a parameter because GetProfiles
    // and GetProfile wrap the same content differently.
    std::string media_profile(const Profile& p, const std::string& element)
    {
        std::string out = "<" + element + " token=\"" + p.token + "\" fixed=\"" + p.fixed + "\"><tt:Name>" + p.name +
                          "</tt:Name>";
        for (const char* t : k_types) {
            auto it = p.configs.find(t);
            if (it != p.configs.end())
                out += renamed(it->second, "tt:" + media_kind(t));
        }
        for (const XNode& x : p.extra)
            write(x, &out);
        return out + "</" + element + ">";
    }

    // Only the types asked for are included: with PTZ in types, a profile that has VideoSource and
    // PTZ shows PTZ alone. All selects everything, and an empty list gives just token and name.
    std::string media2_profile(const Profile& p, const std::vector<std::string>& types)
    {
        const bool all = std::find(types.begin(), types.end(), "All") != types.end();
        std::string out = "<tr2:Profiles token=\"" + p.token + "\" fixed=\"" + p.fixed + "\"><tr2:Name>" + p.name +
                          "</tr2:Name>";
        std::string cfgs;
        for (const char* t : k_types) {
            auto it = p.configs.find(t);
            if (it != p.configs.end() && (all || std::find(types.begin(), types.end(), t) != types.end()))
                cfgs += renamed(it->second, std::string("tr2:") + t);
        }
        // The Configurations element is left out altogether when nothing was selected or the
        // profile has none.
        if (!cfgs.empty())
            out += "<tr2:Configurations>" + cfgs + "</tr2:Configurations>";
        return out + "</tr2:Profiles>";
    }

    // One counter for both services: if Media creates store_1, the next profile created over
    // Media2 is store_2.
    std::string new_token() { return "store_" + std::to_string(next_token++); }

    // Returns true when an answer was written, and a refusal counts as one. False means the
    // operation is not served here, and the handler then sends its own fault. The caller holds mu.
    bool on_media(const XNode& rq, const std::string& op, int* status, std::string* body)
    {
        Side& sd = media;
        const std::string pt = child_text(rq, "ProfileToken");
        auto ok = [&](const std::string& inner) {
            *status = 200;
            *body = wrap(sd, "<trt:" + op + "Response" + k_ns + ">" + inner + "</trt:" + op + "Response>");
            return true;
        };
        auto refuse = [&](const std::string& sub, const std::string& why) {
            *status = 400;
            *body = fault(sub, why);
            return true;
        };
        if (op == "GetProfiles") {
            std::string inner;
            for (const Profile& p : sd.profiles)
                inner += media_profile(p, "trt:Profiles");
            return ok(inner);
        }
        if (op == "GetProfile") {
            Profile* p = find(sd, pt);
            return p ? ok(media_profile(*p, "trt:Profile")) : refuse("NoProfile", "Profile token does not exist");
        }
        if (op == "CreateProfile") {
            Profile p;
            p.token = child_text(rq, "Token");
            // A token is optional in the request. One that is given must be new, and this is
            // checked before anything is stored.
            if (p.token.empty())
                p.token = new_token();
            else if (find(sd, p.token))
                return refuse("ProfileExists", "Profile token already exists");
            // Not fixed, so DeleteProfile accepts a profile that a client created.
            p.fixed = "false";
            p.name = child_text(rq, "Name");
            sd.profiles.push_back(p);
            return ok(media_profile(p, "trt:Profile"));
        }
        if (op == "DeleteProfile") {
            auto it = std::find_if(sd.profiles.begin(), sd.profiles.end(), [&](const Profile& p) { return p.token == pt; });
            if (it == sd.profiles.end())
                return refuse("NoProfile", "Profile token does not exist");
            if (it->fixed == "true")
                return refuse("DeletionOfFixedProfile", "Fixed profile cannot be deleted");
            sd.profiles.erase(it);
            return ok("");
        }
        static const std::regex change("(Add|Remove)(\\w+Configuration)");
        static const std::regex compat("GetCompatible(\\w+Configuration)s");
        static const std::regex list("Get(\\w+Configuration)s");
        std::smatch m;
        // For AddVideoEncoderConfiguration, m[1] is Add and m[2] is VideoEncoderConfiguration,
        // which type_of_media_kind turns into VideoEncoder.
        if (std::regex_match(op, m, change)) {
            const std::string type = type_of_media_kind(m[2]);
            if (type.empty())
                return false;
            Profile* p = find(sd, pt);
            if (!p)
                return refuse("NoProfile", "Profile token does not exist");
            if (m[1] == "Remove") {
                // Removing a type the profile does not have also succeeds.
                p->configs.erase(type);
                return ok("");
            }
            const XNode* cfg = pooled(sd, type, child_text(rq, "ConfigurationToken"));
            if (!cfg)
                return refuse("NoConfig", "Configuration token does not exist");
            // Takes the place of any configuration of the same type the profile had.
            p->configs[type] = *cfg;
            return ok("");
        }
        // Must be tried before list, whose pattern matches these names too. It would read the kind
        // as CompatibleVideoEncoderConfiguration, find no type for it and give up.
        if (std::regex_match(op, m, compat)) {
            const std::string type = type_of_media_kind(m[1]);
            if (type.empty() || !find(sd, pt))
                return type.empty() ? false : refuse("NoProfile", "Profile token does not exist");
            std::string inner;
            // The whole pool of the kind counts as compatible, whichever profile is asked about.
            for (const XNode& c : sd.pool[type])
                inner += renamed(c, "trt:Configurations");
            return ok(inner);
        }
        if (std::regex_match(op, m, list)) {
            const std::string type = type_of_media_kind(m[1]);
            // An empty pool leaves the request unanswered here, unlike the compatible lists above,
            // which then give an empty answer.
            if (type.empty() || sd.pool[type].empty())
                return false;
            std::string inner;
            for (const XNode& c : sd.pool[type])
                inner += renamed(c, "trt:Configurations");
            return ok(inner);
        }
        return false;
    }

    // (Type, Token) pairs of a media2 request's Configuration elements; token "" when absent.
    static std::vector<std::pair<std::string, std::string>> refs(const XNode& rq)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const XNode* c : children(rq, "Configuration"))
            out.push_back({child_text(*c, "Type"), child_text(*c, "Token")});
        return out;
    }

    // Same contract as on_media: true once *status and *body are set, false for an operation it
    // does not serve, with mu held by the caller. Here the types come in the request instead of
    // the operation name.
    bool on_media2(const XNode& rq, const std::string& op, int* status, std::string* body)
    {
        Side& sd = media2;
        auto ok = [&](const std::string& inner) {
            *status = 200;
            *body = wrap(sd, "<tr2:" + op + "Response" + k_ns + ">" + inner + "</tr2:" + op + "Response>");
            return true;
        };
        auto refuse = [&](const std::string& sub, const std::string& why) {
            *status = 400;
            *body = fault(sub, why);
            return true;
        };
        auto known = [](const std::string& t) {
            return std::find(std::begin(k_types), std::end(k_types), t) != std::end(k_types);
        };
        if (op == "GetProfiles") {
            const std::string token = child_text(rq, "Token");
            // The presence of Token turns the filter on, even when it is empty. With ignore_token
            // set, the request is answered as if no token had been sent, so the other profiles
            // come back too.
            const bool filtered = child(rq, "Token") && !ignore_token;
            std::vector<std::string> types;
            for (const XNode* t : children(rq, "Type"))
                types.push_back(t->text);
            std::string inner;
            for (const Profile& p : sd.profiles)
                if (!filtered || p.token == token)
                    inner += media2_profile(p, types);
            if (filtered && inner.empty())
                return refuse("NoProfile", "Profile token does not exist");
            return ok(inner);
        }
        if (op == "CreateProfile") {
            Profile p;
            // The number is used up even if the request is refused below: when a refused request
            // took store_1, the next profile is store_2.
            p.token = new_token();
            p.fixed = "false";
            p.name = child_text(rq, "Name");
            // The profile is built apart from the list and stored only once every reference was
            // found, so a refusal leaves no partial profile. A reference without a token is looked
            // up as an empty one, with no default as in AddConfiguration.
            for (const auto& r : refs(rq)) {
                const XNode* cfg = known(r.first) ? pooled(sd, r.first, r.second) : nullptr;
                if (!cfg)
                    return refuse("NoConfig", "Configuration token does not exist");
                p.configs[r.first] = *cfg;
            }
            sd.profiles.push_back(p);
            return ok("<tr2:Token>" + p.token + "</tr2:Token>");
        }
        const std::string pt = child_text(rq, "ProfileToken");
        if (op == "DeleteProfile") {
            // Here the profile is named by Token, while the operations below use ProfileToken.
            const std::string t = child_text(rq, "Token");
            auto it = std::find_if(sd.profiles.begin(), sd.profiles.end(), [&](const Profile& p) { return p.token == t; });
            if (it == sd.profiles.end())
                return refuse("NoProfile", "Profile token does not exist");
            if (it->fixed == "true")
                return refuse("DeletionOfFixedProfile", "Fixed profile cannot be deleted");
            sd.profiles.erase(it);
            return ok("");
        }
        if (op == "AddConfiguration" || op == "RemoveConfiguration") {
            Profile* p = find(sd, pt);
            if (!p)
                return refuse("NoProfile", "Profile token does not exist");
            const auto rs = refs(rq);
            // Check every reference first: a refused request changes nothing.
            std::vector<const XNode*> cfgs;
            for (const auto& r : rs) {
                if (!known(r.first))
                    return refuse("NoConfig", "Unknown configuration type");
                const XNode* cfg = nullptr;
                if (op == "AddConfiguration") {
                    // Without a token the first pooled configuration of the type is used, so the
                    // order in which seeds were loaded decides which one that is.
                    cfg = r.second.empty() ? (sd.pool[r.first].empty() ? nullptr : &sd.pool[r.first].front())
                                           : pooled(sd, r.first, r.second);
                    if (!cfg)
                        return refuse("NoConfig", "Configuration token does not exist");
                }
                // A removal pushes null, which keeps cfgs in step with rs. The loop below
                // dereferences an entry only when adding, where null was refused above.
                cfgs.push_back(cfg);
            }
            for (size_t i = 0; i < rs.size(); i++) {
                if (op == "AddConfiguration")
                    p->configs[rs[i].first] = *cfgs[i];
                else
                    p->configs.erase(rs[i].first);
            }
            // Name is optional and only renames when present; an empty element sets an empty name.
            if (op == "AddConfiguration" && child(rq, "Name"))
                p->name = child_text(rq, "Name");
            return ok("");
        }
        static const std::regex list("Get(\\w+)Configurations");
        std::smatch m;
        // Media2 operation names contain the type as k_types spells it, so
        // GetAnalyticsConfigurations needs no translation.
        if (std::regex_match(op, m, list) && known(m[1])) {
            const std::string type = m[1];
            const std::string ct = child_text(rq, "ConfigurationToken");
            // The profile only has to exist. It does not narrow the list; ConfigurationToken does.
            if (child(rq, "ProfileToken") && !find(sd, pt))
                return refuse("NoProfile", "Profile token does not exist");
            std::string inner;
            for (const XNode& c : sd.pool[type])
                if (ct.empty() || attr(c.attrs, "token") == ct)
                    inner += renamed(c, "tr2:Configurations");
            // A token that matches nothing gives an empty list with status 200. Only a kind with
            // no configurations at all is left unanswered.
            if (inner.empty() && sd.pool[type].empty())
                return false;
            return ok(inner);
        }
        return false;
    }

    bool ptz(const std::string& op, int* status, std::string* body)
    {
        if (op != "GetConfigurations")
            return false;
        // The PTZ service has no side of its own. It reads the Media pool and falls back to Media2
        // only when that one is empty.
        Side& sd = !media.pool["PTZ"].empty() ? media : media2;
        if (sd.pool["PTZ"].empty())
            return false;
        std::string inner;
        for (const XNode& c : sd.pool["PTZ"])
            inner += renamed(c, "tptz:PTZConfiguration");
        *status = 200;
        *body = wrap(sd, std::string("<tptz:GetConfigurationsResponse") + k_ns + ">" + inner +
                             "</tptz:GetConfigurationsResponse>");
        return true;
    }

    // Runs once per request, from the handlers set in attach. The body has to parse before a
    // planted fault is looked up, so a malformed request never gets that fault.
    bool handle(const CannedRequest& req, const std::string& service, const std::string& op, int* status,
                std::string* body)
    {
        if (service != "media" && service != "media2" && service != "ptz")
            return false;
        XNode env;
        if (!XParser(req.body).parse(&env))
            return false;
        const XNode* rq = body_answer(env);
        if (!rq)
            return false;
        std::lock_guard<std::mutex> lk(mu);
        // Planted faults come before the real operation, so the stored state does not change when
        // one is sent.
        auto f = faults.find(service + "." + op);
        if (f != faults.end()) {
            *status = f->second.first;
            *body = f->second.second;
            return true;
        }
        if (service == "media")
            return !media.profiles.empty() && on_media(*rq, op, status, body);
        if (service == "media2")
            return !media2.profiles.empty() && on_media2(*rq, op, status, body);
        return ptz(op, status, body);
    }
};

CannedProfileStore::CannedProfileStore() : impl_(std::make_shared<Impl>()) {}

CannedProfileStore::~CannedProfileStore() = default;

bool CannedProfileStore::load(Service s, const std::string& path)
{
    return impl_->load(s, path);
}

// Registers handlers only for what has been loaded so far: the basic operations of a service once
// it has profiles, and a list operation once its pool has entries. A later load changes the
// answers of existing handlers but adds none.
void CannedProfileStore::attach(CannedDevice& dev)
{
    static const char* const media_ops[] = {
        "GetProfiles", "GetProfile", "CreateProfile", "DeleteProfile",
        "AddVideoSourceConfiguration", "AddAudioSourceConfiguration", "AddVideoEncoderConfiguration",
        "AddAudioEncoderConfiguration", "AddVideoAnalyticsConfiguration", "AddPTZConfiguration",
        "AddMetadataConfiguration", "RemoveVideoSourceConfiguration", "RemoveAudioSourceConfiguration",
        "RemoveVideoEncoderConfiguration", "RemoveAudioEncoderConfiguration",
        "RemoveVideoAnalyticsConfiguration", "RemovePTZConfiguration", "RemoveMetadataConfiguration",
        "GetCompatibleVideoEncoderConfigurations", "GetCompatibleAudioEncoderConfigurations",
        "GetCompatibleVideoAnalyticsConfigurations", "GetCompatibleMetadataConfigurations"};
    static const char* const media2_ops[] = {"GetProfiles", "CreateProfile", "DeleteProfile", "AddConfiguration",
                                             "RemoveConfiguration"};
    std::vector<std::string> ops;
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        // The lists of a kind the seeds have configurations of; the others stay with the
        // answers folder.
        if (!impl_->media.profiles.empty()) {
            for (const char* o : media_ops)
                ops.push_back(std::string("media.") + o);
            for (const char* t : k_types)
                if (!impl_->media.pool[t].empty())
                    ops.push_back("media.Get" + media_kind(t) + "s");
        }
        if (!impl_->media2.profiles.empty()) {
            for (const char* o : media2_ops)
                ops.push_back(std::string("media2.") + o);
            // The PTZ configurations are left out here because they are listed through
            // ptz.GetConfigurations below.
            for (const char* t : k_types)
                if (!impl_->media2.pool[t].empty() && std::string(t) != "PTZ")
                    ops.push_back(std::string("media2.Get") + t + "Configurations");
        }
        if (!impl_->media.pool["PTZ"].empty() || !impl_->media2.pool["PTZ"].empty())
            ops.push_back("ptz.GetConfigurations");
    }
    // Each handler holds its own reference to Impl, so the device can keep answering after the
    // store object is gone.
    std::shared_ptr<Impl> impl = impl_;
    for (const std::string& o : ops) {
        // Splits at the dot: media2.GetProfiles becomes service media2 and operation GetProfiles.
        const size_t dot = o.find('.');
        const std::string service = o.substr(0, dot), op = o.substr(dot + 1);
        dev.set_handler(o, [impl, service, op](const CannedRequest& req) {
            // Stays 500 when handle returns false, and the body is then the fault below.
            int status = 500;
            std::string body;
            if (!impl->handle(req, service, op, &status, &body))
                body = fault("NoConfig", "Not answered by the profile store");
            return std::make_pair(status, body);
        });
    }
}

// op is written as for the handlers, for example media.GetProfiles, and has an effect only if
// attach registered it. It also works after attach, and stays in force; a second call for the same
// op replaces the first.
void CannedProfileStore::fail(const std::string& op, int status, const std::string& body)
{
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->faults[op] = {status, body};
}

// Affects GetProfiles of Media2 only, from the next request on.
void CannedProfileStore::set_ignore_token_filter(bool on)
{
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->ignore_token = on;
}

std::vector<std::string> CannedProfileStore::profile_tokens(Service s)
{
    std::lock_guard<std::mutex> lk(impl_->mu);
    std::vector<std::string> out;
    for (const Profile& p : impl_->side(s).profiles)
        out.push_back(p.token);
    return out;
}

// t is a type as in k_types, so Analytics rather than VideoAnalytics. The result is the token of
// the configuration, and it is empty when the profile is unknown or has none of that type.
std::string CannedProfileStore::configuration_of(Service s, const std::string& p, const std::string& t)
{
    std::lock_guard<std::mutex> lk(impl_->mu);
    Profile* pr = impl_->find(impl_->side(s), p);
    if (!pr)
        return "";
    auto it = pr->configs.find(t);
    return it == pr->configs.end() ? "" : attr(it->second.attrs, "token");
}

static std::string fixtures(const std::string& rel)
{
    return std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel;
}

// Loads the profiles first, so the configurations they use come first in the pools. Each load
// stands to the left of the && and therefore runs even after an earlier one failed.
bool canned_profiles_family_b(CannedProfileStore* s)
{
    using S = CannedProfileStore::Service;
    bool ok = s->load(S::Media, fixtures("onvif-nvt/family-b/media/GetProfiles.Response.xml"));
    for (const char* f : {"VideoSource", "AudioSource", "VideoEncoder", "AudioEncoder", "VideoAnalytics", "Metadata"})
        ok = s->load(S::Media, fixtures("onvif-nvt/family-b/media/Get" + std::string(f) +
                                        "Configurations.Response.xml")) && ok;
    return s->load(S::Media, fixtures("onvif-nvt/family-b/ptz/GetConfigurations.Response.xml")) && ok;
}

bool canned_profiles_device2(CannedProfileStore* s)
{
    using S = CannedProfileStore::Service;
    bool ok = s->load(S::Media, fixtures("2bad/device-2/media.GetProfiles.xml"));
    ok = s->load(S::Media, fixtures("2bad/device-2/media.GetVideoEncoderConfigurations.xml")) && ok;
    ok = s->load(S::Media, fixtures("2bad/device-2/media.GetVideoSourceConfigurations.xml")) && ok;
    ok = s->load(S::Media, fixtures("2bad/device-2/ptz.GetConfigurations.xml")) && ok;
    // The pools are separate for each side, so the PTZ list is loaded a second time below to let
    // Media2 add those configurations to profiles.
    ok = s->load(S::Media2, fixtures("2bad/device-2/media2.GetProfiles.xml")) && ok;
    ok = s->load(S::Media2, fixtures("2bad/device-2/media2.GetVideoEncoderConfigurations.xml")) && ok;
    ok = s->load(S::Media2, fixtures("2bad/device-2/media2.GetVideoSourceConfigurations.xml")) && ok;
    return s->load(S::Media2, fixtures("2bad/device-2/ptz.GetConfigurations.xml")) && ok;
}

bool canned_profiles_device3(CannedProfileStore* s)
{
    // No list answers are loaded, so the pools hold just the configurations found inside the
    // profiles. With the Media side empty, attach registers no media operations on account of this
    // seed.
    return s->load(CannedProfileStore::Service::Media2, fixtures("2bad/device-3/media2.GetProfiles.xml"));
}
