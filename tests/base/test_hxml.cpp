// The streaming tokenizer: what the three callbacks see, and where it must refuse.
#include "hxml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"

namespace {

// Records the callbacks as one line each: "S name k=v k=v", "E name", "T text".
struct Recorder
{
    std::vector<std::string> ev;
};

// attr is a flat list of name, value, name, value that ends at the first null name, hence the step
// of two. A pair left over from an earlier tag would show up here as an extra k=v.
void rec_start(void* ud, char* name, char** attr)
{
    std::string s = std::string("S ") + name;
    for (int i = 0; attr[i]; i += 2) s += std::string(" ") + attr[i] + "=" + attr[i + 1];
    static_cast<Recorder*>(ud)->ev.push_back(s);
}

void rec_end(void* ud, char* name)
{
    static_cast<Recorder*>(ud)->ev.push_back(std::string("E ") + name);
}

void rec_text(void* ud, char* text, int len)
{
    // The length must agree with the NUL the tokenizer wrote.
    std::string s = std::string("T ") + text;
    // strlen stops at the first NUL, so a missing, early or late terminator shows up as a suffix
    // that no expected event contains.
    if ((int)strlen(text) != len) s += " (len " + std::to_string(len) + ")";
    static_cast<Recorder*>(ud)->ev.push_back(s);
}

struct Result
{
    // 0 when the document was accepted, -1 when it was refused.
    int rc;
    std::vector<std::string> ev;
};

// The text goes into a heap block of exactly its length with no NUL after it, so any read
// past the end is caught by the sanitizer build.
Result run(const std::string& xml)
{
    size_t n = xml.size();
    // The tokenizer writes into its input, so each run works on its own copy and xml stays
    // unchanged. An empty document still gets one byte of storage, but xml_end then equals
    // xml_start.
    std::unique_ptr<char[]> buf(new char[n ? n : 1]);
    memcpy(buf.get(), xml.data(), n);
    // The parentheses value-initialise the context, which for a plain struct zeroes whatever is
    // not set below.
    std::unique_ptr<HXML_CTX> ctx(new HXML_CTX());
    Recorder r;
    ctx->xml_start = buf.get();
    ctx->xml_end = buf.get() + n;
    ctx->ptr = buf.get();
    // The callbacks append to r through this pointer, so r has to outlive the hxml_parse call; its
    // events are copied out only after that.
    ctx->userdata = &r;
    ctx->start_cb = rec_start;
    ctx->end_cb = rec_end;
    ctx->text_cb = rec_text;
    int rc = hxml_parse(ctx.get());
    return {rc, r.ev};
}

// Every level costs one stack entry and there is no text, so the depth rows in kRows test nothing
// but the element stack.
std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; i++) s += "<e>";
    for (int i = 0; i < depth; i++) s += "</e>";
    return s;
}

// Name and value both carry the index, so an event such as n1=1 n2=2 shows which pairs survived
// and in what order.
std::string with_attrs(int count)
{
    std::string s = "<a";
    for (int i = 1; i <= count; i++) s += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return s + "/>";
}

struct Row
{
    // Becomes the last part of the gtest name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* what;
    std::string xml;
    int rc;
    std::vector<std::string> ev;   // checked when rc == 0
};

// Some expected events follow from rules that are easy to miss. In single_quotes_are_not_quotes
// the value is unquoted and ends at the blank, giving v='1, and the remaining 2' has no equals
// sign and is dropped. In blanks_around_equals the spaces after v vanish, but the tab after w
// stays part of the name.
const Row kRows[] = {
    {"declaration_then_root", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>x</a>", 0,
     {"S a", "T x", "E a"}},
    {"self_closing_root", "<a/>", 0, {"S a", "E a"}},
    {"self_closing_with_attr", "<a id=\"1\"/>", 0, {"S a id=1", "E a"}},
    {"nested_children", "<a><b>1</b><c/></a>", 0,
     {"S a", "S b", "T 1", "E b", "S c", "E c", "E a"}},
    {"blanks_around_children_make_no_text", "<a>\r\n  <b/>\r\n</a>", 0, {"S a", "S b", "E b", "E a"}},
    {"text_trimmed_both_ends", "<a>  hello  </a>", 0, {"S a", "T hello", "E a"}},
    {"inner_blanks_kept", "<a>\t two  words\n</a>", 0, {"S a", "T two  words", "E a"}},
    {"only_blanks_is_no_text", "<a>   </a>", 0, {"S a", "E a"}},
    {"empty_element", "<a></a>", 0, {"S a", "E a"}},

    // References: the five entities and numeric ones decode; anything malformed stays.
    {"entities_in_text", "<a>&lt;b&gt; &amp; &quot;q&quot; &apos;</a>", 0, {"S a", "T <b> & \"q\" '", "E a"}},
    {"numeric_refs_to_utf8", "<a>&#38;&#x26;&#xe9;&#8364;&#x1F600;</a>", 0,
     {"S a", "T &&\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "E a"}},
    {"malformed_refs_stay", "<a>&lt &foo; &#; &#x; &#12a; &#0; &#xD800; &#x110000; &#99999999999; &LT;</a>", 0,
     {"S a", "T &lt &foo; &#; &#x; &#12a; &#0; &#xD800; &#x110000; &#99999999999; &LT;", "E a"}},
    {"ref_at_very_end_of_text", "<a>x&amp</a>", 0, {"S a", "T x&amp", "E a"}},
    {"entities_in_attr_values", "<a u=\"http://h/p?a=1&amp;b=2\" v=x&lt;y/>", 0,
     {"S a u=http://h/p?a=1&b=2 v=x<y", "E a"}},

    // CDATA is kept exactly: no trimming, no references.
    {"cdata_with_gt", "<a><![CDATA[x>y]]></a>", 0, {"S a", "T x>y", "E a"}},
    {"cdata_raw", "<a>  <![CDATA[ &amp; ]]></a>", 0, {"S a", "T  &amp; ", "E a"}},
    {"cdata_empty", "<a><![CDATA[]]></a>", 0, {"S a", "T ", "E a"}},
    {"cdata_with_lt_fails", "<a><![CDATA[x<y]]></a>", -1, {}},
    {"cdata_not_followed_by_end_tag_fails", "<a><![CDATA[x]]> </a>", -1, {}},
    {"cdata_unterminated_fails", "<a><![CDATA[x</a>", -1, {}},

    // Attributes.
    {"single_quotes_are_not_quotes", "<a v='1 2'/>", 0, {"S a v='1", "E a"}},
    {"unquoted_value_ends_tag", "<a v=1>t</a>", 0, {"S a v=1", "T t", "E a"}},
    {"unquoted_value_self_closes", "<a v=1/>", 0, {"S a v=1", "E a"}},
    {"unquoted_value_with_slash", "<a v=x/y/>", 0, {"S a v=x/y", "E a"}},
    {"empty_quoted_value", "<a v=\"\"/>", 0, {"S a v=", "E a"}},
    {"blanks_around_equals", "<a v  =  \"1\" w\t=\"2\"/>", 0, {"S a v=1 w\t=2", "E a"}},
    {"name_without_equals_dropped", "<a foo>x</a>", 0, {"S a", "T x", "E a"}},
    {"quoted_value_keeps_gt_and_blanks", "<a v=\"1 > 2\"/>", 0, {"S a v=1 > 2", "E a"}},
    {"values_side_by_side", "<a x=\"1\"y=\"2\"/>", 0, {"S a x=1 y=2", "E a"}},
    {"prefixed_attr_name_kept", "<a xmlns:tt=\"urn:x\" tt:k=\"v\"/>", 0, {"S a xmlns:tt=urn:x tt:k=v", "E a"}},
    {"unterminated_quote_fails", "<a v=\"1/>", -1, {}},
    {"tag_cut_in_attrs_fails", "<a v=\"1\"", -1, {}},

    // End tags: case is ignored, the prefix is not.
    {"end_tag_case_ignored", "<a:B>x</A:b>", 0, {"S a:B", "T x", "E A:b"}},
    {"end_tag_other_prefix_fails", "<a:b>x</c:b>", -1, {}},
    {"end_tag_blanks_before_gt", "<a></a \r\n>", 0, {"S a", "E a"}},
    {"end_tag_junk_after_name_fails", "<a></a b>", -1, {}},
    {"end_tag_without_open_element_fails", "</a>", -1, {}},
    {"element_without_name_fails", "<a><\t/></a>", -1, {}},
    {"root_without_name_fails", "< >x</ >", -1, {}},

    // Mixed content and what follows the root.
    {"text_then_child_fails", "<a>x<b/></a>", -1, {}},
    {"child_then_text_fails", "<a><b/>x</a>", -1, {}},
    {"garbage_after_root_ignored", "<a>x</a>\x01garbage<<<", 0, {"S a", "T x", "E a"}},
    {"second_root_not_read", "<a/><b/>", 0, {"S a", "E a"}},
    {"text_cut_inside_root_fails", "<a>abc", -1, {}},
    {"root_never_closed_fails", "<a><b/>", -1, {}},
    {"start_tag_cut_fails", "<a", -1, {}},
    {"only_blanks_is_empty_success", " \r\n\t", 0, {}},
    {"only_declaration_is_empty_success", "<?xml version=\"1.0\"?>  ", 0, {}},
    {"text_before_root_fails", "x<a/>", -1, {}},
    {"control_byte_where_markup_expected_fails", "<a><b/>\x01</a>", -1, {}},
    {"control_byte_in_text_is_text", "<a>x\x01y</a>", 0, {"S a", "T x\x01y", "E a"}},

    // Comments.
    {"comment_before_root_and_between_children", "<!-- c --><a><!-- <b/> --><c/></a>", 0,
     {"S a", "S c", "E c", "E a"}},
    {"unclosed_comment_inside_root_fails", "<a><!-- c </a>", -1, {}},
    {"text_after_comment_fails", "<a><!-- c -->x</a>", -1, {}},

    // Limits of the element stack and of the attribute slots.
    {"depth_1023_parses", nested(1023), 0, {}},
    {"depth_1024_fails", nested(1024), -1, {}},
};

class HxmlRows : public ::testing::TestWithParam<Row> {};

TEST_P(HxmlRows, Events)
{
    const Row& row = GetParam();
    Result r = run(row.xml);
    EXPECT_EQ(row.rc, r.rc);
    // An empty event list means the events are not compared, which saves depth_1023_parses from
    // spelling out 2046 of them. The rows for blank or declaration-only input are therefore held
    // to their return code alone.
    if (row.rc == 0 && !row.ev.empty()) {
        EXPECT_EQ(row.ev, r.ev);
    }
}

// The lambda names each test after its row, as in Hxml/HxmlRows.Events/self_closing_root; without
// it gtest would number them, and inserting a row would shift the names after it.
INSTANTIATE_TEST_SUITE_P(Hxml, HxmlRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.what); });

// Too many attributes do not fail the parse: the surplus is dropped and the tag is still reported.
// The counts lie below, at and above 99.
TEST(Hxml, AttributeSlotsKeepFirst99)
{
    for (int count : {98, 99, 100, 150}) {
        Result r = run(with_attrs(count));
        ASSERT_EQ(0, r.rc) << count;
        // One start and one end event. The assertion also guards the read of r.ev[0] below.
        ASSERT_EQ(2u, r.ev.size());
        std::string want = "S a";
        // Stops at whichever comes first, the count or the limit: with a limit of 99, a count of
        // 150 expects a list ending in n99=99.
        for (int i = 1; i <= count && i <= HXML_MAX_ATTR_PAIRS; i++)
            want += " n" + std::to_string(i) + "=" + std::to_string(i);
        EXPECT_EQ(want, r.ev[0]) << count;
    }
}

// b has no attributes, so any pair it reports is left over from a. c fills a single pair, so it
// would show y=2 after z=3 if only the slots in use were overwritten.
TEST(Hxml, AttributeSlotsClearedBetweenTags)
{
    Result r = run("<a x=\"1\" y=\"2\"><b/><c z=\"3\"/></a>");
    ASSERT_EQ(0, r.rc);
    EXPECT_EQ((std::vector<std::string>{"S a x=1 y=2", "S b", "E b", "S c z=3", "E c", "E a"}), r.ev);
}

TEST(Hxml, EndTagMismatchIsLogged)
{
    LogCapture cap;
    EXPECT_EQ(-1, run("<a:b>x</c:b>").rc);
    // The name from the end tag comes first, then the name of the element that is open.
    EXPECT_TRUE(cap.contains("hxml_parse_element_end, cur name[c:b] != stack name[a:b]!!!"));
}

// Every cut of a document that uses all the syntax must end in -1 (or 0 while no element has
// started), never read past the cut.
TEST(Hxml, EveryTruncationIsRefusedInBounds)
{
    const std::string doc =
        "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<s:E xmlns:s=\"urn:s\" a=1 b=\"x&amp;y\">"
        "<s:B><t:V k='q'>a &#x41; b</t:V><e/><d><![CDATA[z>]]></d></s:B></s:E >";
    // The whole document has to parse first, or the refusals below could come from a mistake in
    // doc and not from the cut.
    ASSERT_EQ(0, run(doc).rc);
    size_t root = doc.find("<s:E");
    // The longest prefix lacks only the final bracket of the root's end tag, and even that must be
    // refused.
    for (size_t n = 0; n < doc.size(); n++) {
        int rc = run(doc.substr(0, n)).rc;
        // At n == root the prefix stops just before the root's opening bracket. Shorter cuts are
        // still run, for the bounds check, but their result is left open.
        if (n > root) {
            EXPECT_EQ(-1, rc) << "cut at " << n;
        }
    }
}

// A missing declaration is no reason to refuse a document, as self_closing_root in kRows shows, so
// a failed header parse must not consume anything, not even the leading blanks.
TEST(Hxml, HeaderLeavesPtrOnFailure)
{
    char text[] = "  <a/>";
    HXML_CTX ctx = {};
    ctx.xml_start = ctx.ptr = text;
    ctx.xml_end = text + strlen(text);
    EXPECT_EQ(-1, hxml_parse_header(&ctx));
    EXPECT_EQ(text, ctx.ptr);
}

struct DecodeRow
{
    const char* in;
    const char* want;
};

// The function returns the new length and writes a NUL there only if the text got shorter. For the
// third row 9 bytes become 5, so the NUL is at index 5.
TEST(Hxml, DecodeEntitiesShrinksInPlace)
{
    // The long hex row walks the edges of UTF-8 length: 7F takes one byte, 80 and 7FF two, 800
    // three and 10000 four, while FFFF stays as written. In the last row the first ampersand is
    // kept and decoding picks up again at the second.
    const DecodeRow rows[] = {
        {"", ""},
        {"plain", "plain"},
        {"&amp;amp;", "&amp;"},           // decoded once, not twice
        {"a&#9;b&#10;c", "a\tb\nc"},
        {"&#x7F;&#x80;&#x7FF;&#x800;&#xFFFF;&#x10000;", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80&#xFFFF;\xF0\x90\x80\x80"},
        {"&#0065;", "A"},
        {"&#X41;", "&#X41;"},             // only a lower-case x marks hex
        {"&", "&"},
        {"&&lt;", "&<"},
    };
    for (const auto& row : rows) {
        std::string s = row.in;
        std::vector<char> buf(s.begin(), s.end());
        buf.push_back('#');   // must be left alone when nothing shrank
        int n = hxml_decode_entities(buf.data(), (int)s.size());
        // Built from n, because a text that did not shrink has no NUL after it.
        EXPECT_EQ(std::string(row.want), std::string(buf.data(), (size_t)n)) << row.in;
        if ((size_t)n == s.size()) {
            EXPECT_EQ('#', buf[s.size()]) << row.in;
        } else {
            EXPECT_EQ('\0', buf[(size_t)n]) << row.in;
        }
    }
}

}  // namespace
