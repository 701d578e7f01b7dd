// The XML tree: building it from text, the look-ups the response parsers use, and the writer.
// The parser is also checked against Python's ElementTree over every recorded device answer.
#include "xml_node.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hxml.h"
#include "log_capture.h"

namespace {

// A parsed tree and the buffer it points into, released together.
struct Tree
{
    std::unique_ptr<char[]> buf;
    XML_NODE* root = nullptr;

    // An empty text still gets one byte of storage, so the parser sees a valid pointer with length
    // 0. A refused text leaves root null, which the tests then check.
    explicit Tree(const std::string& text)
    {
        // Exactly the text's length and no NUL after it: the parser must not need one.
        buf.reset(new char[text.size() ? text.size() : 1]);
        memcpy(buf.get(), text.data(), text.size());
        root = xxx_hxml_parse(buf.get(), (int)text.size());
    }
    // The destructor body runs before the members are released, so the nodes go while the buffer
    // they point into still exists. A null root is allowed.
    ~Tree() { xml_node_del(root); }
    // A copy would hold the same root pointer and delete the nodes a second time.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// Binary mode keeps CR LF as it is in the file. A file that cannot be opened gives an empty
// string, which the parser refuses, so it shows up as a missing tree.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The buffer is sized by xml_calc_buf_len, so the tests using this helper also check that
// estimate. A failed write returns a marker that is no well-formed element, so neither a
// comparison nor parsing it back can succeed by accident.
std::string write_tree(XML_NODE* node)
{
    uint32_t need = xml_calc_buf_len(node);
    std::vector<char> buf(need + 8);
    int n = xml_write_buf(node, buf.data(), (int)buf.size());
    if (n < 0) return "<write failed>";
    return std::string(buf.data(), (size_t)n);
}

// ---- names ----

struct CmpRow
{
    const char* a;
    const char* b;
    bool match;
};

// A name without a colon is all local part, so "Body" equals "env:Body". With "s:" and "t:" both
// local parts are empty and match.
TEST(XmlNode, SoapStrcmpMatchesLocalNamesIgnoringCase)
{
    const CmpRow rows[] = {
        {"s:Body", "s:Body", true},
        {"S:BODY", "s:body", true},
        {"s:Body", "Body", true},
        {"Body", "env:Body", true},
        {"a:Name", "b:Name", true},              // prefixes are never compared
        {"tds:GetDeviceInformationResponse", "GetDeviceInformationResponse", true},
        {"a:b:c", "x:b:c", true},                // only the first colon counts
        {"a:b:c", "c", false},
        {"s:Body", "s:Bod", false},
        {"Body", "Header", false},
        {"s:", "t:", true},
        {"", "", true},
        {"a:x", "", false},
    };
    for (const auto& r : rows) {
        // Each pair is tried in both orders, since the prefix may stand on either side.
        EXPECT_EQ(r.match, soap_strcmp(r.a, r.b) == 0) << r.a << " vs " << r.b;
        EXPECT_EQ(r.match, soap_strcmp(r.b, r.a) == 0) << r.b << " vs " << r.a;
    }
    // A null name counts as different, so a look-up with one finds nothing.
    EXPECT_NE(0, soap_strcmp(nullptr, "a"));
    EXPECT_NE(0, soap_strcmp("a", nullptr));
}

TEST(XmlNode, SoapStrncpyCopiesLocalPart)
{
    char dst[8];
    memset(dst, 'x', sizeof(dst));
    EXPECT_STREQ("Name", soap_strncpy(dst, "tt:Name", sizeof(dst)));
    EXPECT_STREQ("Plain", soap_strncpy(dst, "Plain", sizeof(dst)));
    memset(dst, 'x', sizeof(dst));
    // A long name is cut and still terminated inside len; nothing is written past it.
    EXPECT_STREQ("Lon", soap_strncpy(dst, "p:LongerThanDst", 4));
    // A length of 4 leaves room for three characters and the NUL at index 3, so index 4 must still
    // hold the filler.
    EXPECT_EQ('x', dst[4]);
}

// ---- look-ups ----

const char kAnswer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">\r\n"
    "  <SOAP-ENV:Header/>\r\n"
    "  <SOAP-ENV:Body>\r\n"
    "    <trt:GetProfilesResponse>\r\n"
    "      <trt:Profiles token=\"Profile_1\" fixed=\"true\">\r\n"
    "        <tt:Name>main &amp; only</tt:Name>\r\n"
    "        <tt:VideoEncoderConfiguration tt:token=\"V1\"><tt:Encoding>H264</tt:Encoding></tt:VideoEncoderConfiguration>\r\n"
    "      </trt:Profiles>\r\n"
    "      <trt:Profiles token=\"Profile_2\"/>\r\n"
    "    </trt:GetProfilesResponse>\r\n"
    "  </SOAP-ENV:Body>\r\n"
    "</SOAP-ENV:Envelope>\r\n";

TEST(XmlNode, LookupsMatchLocalNamesIgnoringCaseAndPrefix)
{
    Tree t(kAnswer);
    ASSERT_NE(nullptr, t.root);
    EXPECT_STREQ("SOAP-ENV:Envelope", t.root->name);
    EXPECT_EQ(0, soap_strcmp(t.root->name, "s:Envelope"));

    XML_NODE* body = xml_node_soap_get(t.root, "s:Body");
    ASSERT_NE(nullptr, body);
    // Comparing pointers shows that the other spelling finds the very same node, not just one with
    // an equal name.
    EXPECT_EQ(body, xml_node_soap_get(t.root, "BODY"));
    XML_NODE* res = xml_node_soap_get(body, "GetProfilesResponse");
    ASSERT_NE(nullptr, res);
    EXPECT_EQ(res, xml_node_soap_get(body, "tr2:GetProfilesResponse"));
    // "GetProfiles" is only the beginning of the child's name and must not match.
    EXPECT_EQ(nullptr, xml_node_soap_get(body, "GetProfiles"));
    EXPECT_EQ(nullptr, xml_node_soap_get(t.root, "GetProfilesResponse"));  // children only

    // xml_node_get compares the whole name.
    EXPECT_EQ(body, xml_node_get(t.root, "soap-env:body"));
    EXPECT_EQ(nullptr, xml_node_get(t.root, "Body"));

    XML_NODE* p1 = xml_node_soap_get(res, "Profiles");
    ASSERT_NE(nullptr, p1);
    EXPECT_STREQ("Profile_1", xml_attr_get(p1, "Token"));
    // Attribute look-up follows the same rule as xml_node_soap_get: case and prefix are ignored,
    // in the name asked for and in the tree, where "tt:token" is found as "token" below.
    EXPECT_STREQ("true", xml_attr_get(p1, "x:fixed"));
    EXPECT_EQ(nullptr, xml_attr_get(p1, "missing"));
    EXPECT_EQ(nullptr, xml_attr_get(nullptr, "token"));
    EXPECT_EQ(nullptr, xml_attr_get(p1, nullptr));

    XML_NODE* name = xml_node_soap_get(p1, "Name");
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("main & only", name->data);
    // data_len counts the decoded text: the 15 characters of "main &amp; only" shrink to 11.
    EXPECT_EQ(11u, name->data_len);
    XML_NODE* vec = xml_node_soap_get(p1, "VideoEncoderConfiguration");
    ASSERT_NE(nullptr, vec);
    EXPECT_STREQ("V1", xml_attr_get(vec, "token"));
    // This element has a child element, and its own data stays null; the text belongs to the
    // child.
    EXPECT_EQ(nullptr, vec->data);
    EXPECT_STREQ("H264", xml_node_soap_get(vec, "Encoding")->data);

    // Repeated elements are walked through the sibling links.
    XML_NODE* p2 = p1->next;
    ASSERT_NE(nullptr, p2);
    EXPECT_STREQ("Profile_2", xml_attr_get(p2, "token"));
    EXPECT_EQ(nullptr, p2->next);
    EXPECT_EQ(p1, p2->prev);
    EXPECT_EQ(res, p2->parent);
    // l_child is the last child, so the list can be walked from either end.
    EXPECT_EQ(p2, res->l_child);
}

TEST(XmlNode, ParsedElementsAreFinishedAndAttributesHaveNoParent)
{
    Tree t("<a x=\"1\"><b/><c>t</c></a>");
    ASSERT_NE(nullptr, t.root);
    EXPECT_EQ(1u, t.root->finished);
    EXPECT_EQ(nullptr, t.root->parent);
    // Covers both ways to close an element, the self-closing b and c with its end tag.
    for (XML_NODE* c = t.root->f_child; c; c = c->next) {
        EXPECT_EQ(1u, c->finished) << c->name;
        EXPECT_EQ(NTYPE_TAG, c->type);
    }
    XML_NODE* x = xml_attr_node_get(t.root, "x");
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(NTYPE_ATTRIB, x->type);
    // An attribute has no link back to its element, so code that holds only the attribute cannot
    // climb up the tree.
    EXPECT_EQ(nullptr, x->parent);
    EXPECT_EQ(1u, x->data_len);
}

// ---- parse results ----

struct ParseRow
{
    const char* what;
    std::string xml;
    // Whether a root is expected.
    bool tree;
    // Whether the parser's error message is expected.
    bool logged;
};

// A null tree alone does not tell why. Blanks, a lone declaration and an empty text give null
// silently, while broken markup, text after a child element and a DOCTYPE also log an error. Text
// behind the closed root is ignored.
TEST(XmlNode, ParseGivesTreeOrNullAndLogsOnlyRealErrors)
{
    const ParseRow rows[] = {
        {"plain", "<a>x</a>", true, false},
        {"trailing_garbage", "<a/>  junk", true, false},
        {"only_blanks", "  \r\n ", false, false},
        {"only_declaration", "<?xml version=\"1.0\"?>", false, false},
        {"empty", "", false, false},
        {"unclosed_root", "<a><b>x</b>", false, true},
        {"mismatched_end", "<a><b></c></a>", false, true},
        {"mixed_content", "<a><b/>x</a>", false, true},
        {"html_doctype", "<!DOCTYPE html>\n<html><body/></html>", false, true},
    };
    for (const auto& r : rows) {
        // The capture has to exist before the Tree, because parsing happens in the Tree's
        // constructor.
        LogCapture cap;
        Tree t(r.xml);
        EXPECT_EQ(r.tree, t.root != nullptr) << r.what;
        EXPECT_EQ(r.logged, cap.contains("xxx_hxml_parse, err[-1]")) << r.what;
    }
}

TEST(XmlNode, ParseRefusesBadArguments)
{
    char text[] = "<a/>";
    EXPECT_EQ(nullptr, xxx_hxml_parse(nullptr, 4));
    EXPECT_EQ(nullptr, xxx_hxml_parse(text, 0));
    EXPECT_EQ(nullptr, xxx_hxml_parse(text, -1));
}

TEST(XmlNode, LengthBoundsTheParse)
{
    // The root closes at the cut; what lies beyond must not be looked at.
    std::string text = "<a>x</a><<<";
    std::vector<char> buf(text.begin(), text.end());
    // 8 is the length of "<a>x</a>", so the root closes with the last byte allowed.
    XML_NODE* root = xxx_hxml_parse(buf.data(), 8);
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("x", root->data);
    xml_node_del(root);
    // Cut inside the root: no tree, even though the bytes after the cut would close it.
    std::vector<char> buf2(text.begin(), text.end());
    // 6 bytes are "<a>x</", which ends inside the end tag. A fresh copy is used so that the first
    // parse has no influence here.
    EXPECT_EQ(nullptr, xxx_hxml_parse(buf2.data(), 6));
}

// ---- building and deleting ----

TEST(XmlNode, DeleteUnlinksFromParentAndSiblings)
{
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d", k[] = "k", v[] = "v";
    // The first, middle and last child are deleted in turn, because each needs other links mended:
    // f_child, the two neighbours, or l_child.
    for (int victim = 0; victim < 3; victim++) {
        XML_NODE* root = xml_node_add(nullptr, a);
        XML_NODE* kids[3] = {xml_node_add(root, b), xml_node_add(root, c), xml_node_add(root, d)};
        xml_attr_add(kids[victim], k, v);
        xml_node_add(kids[victim], a);   // a grandchild goes with it
        xml_node_del(kids[victim]);

        std::string names;
        for (XML_NODE* n = root->f_child; n; n = n->next) names += n->name;
        // Walking back from l_child and putting each name in front must give the same string as
        // the forward walk. A wrong prev or l_child would show here only.
        std::string back;
        for (XML_NODE* n = root->l_child; n; n = n->prev) back = n->name + back;
        const char* want[] = {"cd", "bd", "bc"};
        EXPECT_EQ(want[victim], names);
        EXPECT_EQ(want[victim], back);
        // Frees the two children left. A deleted child that was still linked would be freed a
        // second time here.
        xml_node_del(root);
    }
}

TEST(XmlNode, DeleteFreesOwnedDataOnly)
{
    char a[] = "a", k[] = "k", v[] = "v";
    XML_NODE* root = xml_node_add(nullptr, a);
    root->data = strdup("owned");
    // The flag hands data to the node, which frees it when deleted, so the text must come from
    // malloc, as strdup's does.
    root->data_owned = 1;
    xml_attr_add(root, k, v);   // not owned: must not be freed (it is on the stack)
    xml_node_del(root);         // the sanitizer build reports a leak or a bad free
    xml_node_del(nullptr);
}

TEST(XmlNode, AttrAddAndDel)
{
    char a[] = "a", x[] = "tt:X", y[] = "y", z[] = "z", v1[] = "1", v2[] = "22", v3[] = "333";
    XML_NODE* n = xml_node_add(nullptr, a);
    // An attribute needs a node, a name and a value; if one is null, nothing is added and null
    // comes back.
    EXPECT_EQ(nullptr, xml_attr_add(n, nullptr, v1));
    EXPECT_EQ(nullptr, xml_attr_add(n, x, nullptr));
    EXPECT_EQ(nullptr, xml_attr_add(nullptr, x, v1));
    XML_NODE* ax = xml_attr_add(n, x, v1);
    xml_attr_add(n, y, v2);
    xml_attr_add(n, z, v3);
    ASSERT_NE(nullptr, ax);
    EXPECT_EQ(2u, xml_attr_node_get(n, "y")->data_len);

    xml_attr_del(n, "X");                  // whole name only: no prefix skipping here
    EXPECT_EQ(ax, n->f_attrib);
    xml_attr_del(n, "TT:x");
    // The three deletions that match take the first, the last and then the only attribute. Each
    // time the ends of the list and the open links of the remaining neighbour have to be
    // corrected.
    EXPECT_STREQ("y", n->f_attrib->name);
    EXPECT_EQ(nullptr, n->f_attrib->prev);
    xml_attr_del(n, "z");
    EXPECT_EQ(n->f_attrib, n->l_attrib);
    EXPECT_EQ(nullptr, n->l_attrib->next);
    xml_attr_del(n, "y");
    EXPECT_EQ(nullptr, n->f_attrib);
    EXPECT_EQ(nullptr, n->l_attrib);
    xml_node_del(n);
}

TEST(XmlNode, CdataSetIgnoresEmpty)
{
    char a[] = "a", d[] = "data";
    XML_NODE* n = xml_node_add(nullptr, a);
    xml_cdata_set(n, d, 0);
    EXPECT_EQ(nullptr, n->data);
    xml_cdata_set(n, nullptr, 4);
    EXPECT_EQ(nullptr, n->data);
    xml_cdata_set(n, d, 4);
    // The same pointer comes back, so the text is not copied and must live as long as the node
    // uses it.
    EXPECT_EQ(d, n->data);
    EXPECT_EQ(4u, n->data_len);
    xml_cdata_set(nullptr, d, 4);
    xml_node_del(n);
}

// ---- writer ----

struct WriteRow
{
    const char* what;
    std::string xml;
    std::string want;
};

// The rows fix the layout: an element with text stays on one line, children get lines of their
// own, and CR LF ends each element. Quotes are escaped in attribute values but not in text. An
// empty CDATA section still counts as text, so it gives <a></a> and not <a/>.
TEST(XmlNode, WriteBufAndItsBound)
{
    const WriteRow rows[] = {
        {"empty_with_attr", "<a id=\"1\"/>", "<a id=\"1\"/>\r\n"},
        {"text", "<tt:N k=\"v\">x y</tt:N>", "<tt:N k=\"v\">x y</tt:N>\r\n"},
        {"children", "<a><b>1</b><c/></a>", "<a>\r\n<b>1</b>\r\n<c/>\r\n</a>\r\n"},
        {"escaped_text", "<a>&lt;&amp;&gt;\"</a>", "<a>&lt;&amp;&gt;\"</a>\r\n"},
        {"escaped_value", "<a v=\"&quot;&lt;&amp;\"/>", "<a v=\"&quot;&lt;&amp;\"/>\r\n"},
        {"cdata_becomes_text", "<a><![CDATA[x>&y]]></a>", "<a>x&gt;&amp;y</a>\r\n"},
        {"empty_cdata", "<a><![CDATA[]]></a>", "<a></a>\r\n"},
    };
    for (const auto& r : rows) {
        Tree t(r.xml);
        ASSERT_NE(nullptr, t.root) << r.what;
        std::string got = write_tree(t.root);
        EXPECT_EQ(r.want, got) << r.what;
        // The estimate must be larger than the text, not equal, since the writer also needs a byte
        // for the NUL.
        EXPECT_LT(got.size(), xml_calc_buf_len(t.root)) << r.what;

        // The bound is exact about the NUL: one byte less than needed is refused whole.
        std::vector<char> buf(got.size() + 1, '#');
        EXPECT_EQ((int)got.size(), xml_write_buf(t.root, buf.data(), (int)buf.size())) << r.what;
        EXPECT_EQ('\0', buf[got.size()]) << r.what;
        std::vector<char> small(got.size() + 1, '#');
        EXPECT_EQ(-1, xml_write_buf(t.root, small.data(), (int)got.size())) << r.what;
        // The vector is one byte larger than the size passed, so this filler shows that a refused
        // write stayed inside its limit.
        EXPECT_EQ('#', small[got.size()]) << r.what;
    }
}

TEST(XmlNode, WriteBufSmallestCase)
{
    Tree t("<a id=\"1\"/>");
    ASSERT_NE(nullptr, t.root);
    char buf[32];
    // The element has 11 characters and CR LF adds 2; the NUL is not counted.
    EXPECT_EQ(13, xml_write_buf(t.root, buf, sizeof(buf)));
    EXPECT_STREQ("<a id=\"1\"/>\r\n", buf);
    EXPECT_EQ(-1, xml_write_buf(nullptr, buf, sizeof(buf)));
    EXPECT_EQ(-1, xml_write_buf(t.root, buf, 0));
    EXPECT_EQ(0u, xml_calc_buf_len(nullptr));
}

TEST(XmlNode, WriteBufHonoursTextEntryInAttributeList)
{
    char a[] = "a", b[] = "b", k[] = "k", v[] = "v", txt[] = "hello", lf[] = "\nskipped", cd[] = "data";
    XML_NODE* n = xml_node_add(nullptr, a);
    xml_node_add(n, b);                 // not written: the text entry ends the element
    xml_cdata_set(n, cd, 4);
    xml_attr_add(n, k, v);
    XML_NODE* skip = xml_attr_add(n, k, lf);
    skip->type = NTYPE_CDATA;           // a text beginning with LF is skipped
    XML_NODE* text = xml_attr_add(n, k, txt);
    text->type = NTYPE_CDATA;
    xml_attr_add(n, k, v);              // after the text entry: not written

    // The text entry takes the place of the content, so neither child b nor the node's own data
    // appears.
    EXPECT_EQ("<a k=\"v\">hello</a>\r\n", write_tree(n));
    // Twice the name length plus 9 for the element, then name, value and 4 for the blank, equals
    // sign and quotes, then 5 for "hello". That makes 22, against 20 characters written. The
    // skipped entry and whatever follows the text entry are not counted.
    EXPECT_EQ(2u * 1 + 9 + (1 + 1 + 4) + 5, xml_calc_buf_len(n));
    xml_node_del(n);
}

// ---- recorded device answers ----

std::string fixtures_dir()
{
    return std::string(MARLUNE_FIXTURES_DIR) + "/onvif";
}

// Collects paths relative to the top directory, in the form used as keys of the reference dumps. A
// directory that cannot be opened adds nothing; the callers notice that by the number of files.
void list_xml(const std::string& dir, const std::string& rel, std::vector<std::string>* out)
{
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string path = dir + "/" + n;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        if (S_ISDIR(st.st_mode)) list_xml(path, r, out);
        else if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) out->push_back(r);
    }
    closedir(d);
}

// Keeps each text on one line, because the reference output is split at line ends. Doubling the
// backslash keeps a real line feed apart from a backslash followed by an n.
std::string esc(const std::string& s)
{
    std::string o;
    for (char c : s) {
        switch (c) {
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\r': o += "\\r"; break;
        case '\t': o += "\\t"; break;
        default: o += c;
        }
    }
    return o;
}

// XML line-end handling: CR LF and a lone CR read as LF.
std::string norm_lines(const char* s)
{
    std::string o;
    for (; *s; s++) {
        if (*s == '\r') {
            o += '\n';
            // Skips the LF of a CR LF, so the pair gives one LF. Reading s[1] is within bounds
            // because at worst it is the closing NUL.
            if (s[1] == '\n') s++;
        } else {
            o += *s;
        }
    }
    return o;
}

std::string local(const char* name)
{
    const char* c = strchr(name, ':');
    return c ? c + 1 : name;
}

// Our tree in the reference dump's form (see xml_etree_dump.py).
void dump(XML_NODE* n, int depth, std::vector<std::string>* out)
{
    std::vector<std::string> attrs;
    for (XML_NODE* a = n->f_attrib; a; a = a->next) {
        std::string name = a->name;
        // ElementTree does not report namespace declarations as attributes, so they are left out
        // here too.
        if (name == "xmlns" || name.compare(0, 6, "xmlns:") == 0) continue;
        // Attribute-value normalisation: each white-space character reads as a blank.
        std::string v = norm_lines(a->data);
        for (char& c : v) {
            if (c == '\n' || c == '\t') c = ' ';
        }
        attrs.push_back(local(a->name) + "=" + esc(v));
    }
    // The order of attributes has no meaning in XML, so both sides are compared in sorted order.
    std::sort(attrs.begin(), attrs.end());
    std::string joined;
    for (const auto& a : attrs) joined += (joined.empty() ? "" : " ") + a;
    // Only elements without children show their text, so the line breaks and indentation between
    // child elements do not enter the comparison.
    std::string text = (!n->f_child && n->data) ? esc(norm_lines(n->data)) : "";
    out->push_back(std::to_string(depth) + " " + local(n->name) + " [" + joined + "] " + text);
    for (XML_NODE* c = n->f_child; c; c = c->next) dump(c, depth + 1, out);
}

std::string dump_tree(XML_NODE* root)
{
    std::vector<std::string> lines;
    dump(root, 0, &lines);
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// Runs the Python script once over the whole directory and splits its output at lines starting
// with "@@ ", which name the file whose dump follows.
std::map<std::string, std::string> reference_dumps()
{
    std::map<std::string, std::string> ref;
    std::string cmd = std::string("python3 ") + MARLUNE_SOURCE_DIR + "/tests/base/xml_etree_dump.py " +
                      fixtures_dir();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return ref;
    std::string all;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0) all.append(chunk, n);
    // A script that fails gives an empty map, even if it has printed something, and the caller's
    // comparison of sizes then fails.
    if (pclose(p) != 0) return {};
    std::istringstream in(all);
    std::string line, cur;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "@@ ") == 0) {
            cur = line.substr(3);
            // The bare access creates the entry, so a file without any dump line still counts in
            // the size of the map.
            ref[cur];
        } else {
            ref[cur] += line + "\n";
        }
    }
    return ref;
}

// Answers that are not SOAP at all; the parser refuses them on purpose.
const char* const kNotXmlTrees[] = {
    "2bad/device-4/device.GetSystemDateAndTimeUnauthorizedFault.xml",   // an HTML page with DOCTYPE
};

TEST(XmlNodeCorpus, TreeMatchesElementTree)
{
    std::vector<std::string> files;
    list_xml(fixtures_dir(), "", &files);
    // Without this minimum an empty or missing directory would let the loop pass with nothing
    // compared.
    ASSERT_GE(files.size(), 600u) << "fixtures missing under " << fixtures_dir();
    std::map<std::string, std::string> ref = reference_dumps();
    ASSERT_EQ(files.size(), ref.size()) << "python3 reference dump failed";

    int compared = 0;
    for (const auto& f : files) {
        std::string text = read_file(fixtures_dir() + "/" + f);
        Tree t(text);
        bool refused = std::find_if(std::begin(kNotXmlTrees), std::end(kNotXmlTrees),
                                    [&](const char* s) { return f == s; }) != std::end(kNotXmlTrees);
        if (refused) {
            EXPECT_EQ(nullptr, t.root) << f;
            continue;
        }
        ASSERT_NE(nullptr, t.root) << f;
        // A file missing from the map gives an empty string here and so does not match.
        EXPECT_EQ(ref[f], dump_tree(t.root)) << f;
        compared++;
    }
    // Each file must have been compared except the listed ones. An entry in kNotXmlTrees that
    // names no existing file makes the count differ too.
    EXPECT_EQ((int)files.size() - (int)(sizeof(kNotXmlTrees) / sizeof(kNotXmlTrees[0])), compared);
}

// What the writer gives back parses into the same tree: names, attributes and texts survive,
// escaping included.
TEST(XmlNodeCorpus, WrittenTreeParsesBackTheSame)
{
    std::vector<std::string> files;
    list_xml(fixtures_dir(), "", &files);
    ASSERT_GE(files.size(), 600u);
    for (const auto& f : files) {
        Tree t(read_file(fixtures_dir() + "/" + f));
        // Refused files are skipped here, as TreeMatchesElementTree already settles which ones may
        // be refused.
        if (!t.root) continue;
        uint32_t need = xml_calc_buf_len(t.root);
        std::string written = write_tree(t.root);
        ASSERT_LT(written.size(), need) << f;
        Tree back(written);
        ASSERT_NE(nullptr, back.root) << f;
        // The writer's own line breaks between elements do not disturb this, because a dump shows
        // text only for elements without children.
        EXPECT_EQ(dump_tree(t.root), dump_tree(back.root)) << f;
    }
}

}  // namespace
