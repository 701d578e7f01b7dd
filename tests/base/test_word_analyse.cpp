/*
 * Checks the scanners that split protocol heads into lines, words and name=value parameters. The
 * tests with rows mostly copy a text into a heap vector of exactly the tested length, without a
 * NUL behind it, and compare return value and output parameters. GetSipLine works in place and
 * puts NUL over line ends, so its rows go through sip_lines, which walks a head by adding up the
 * reported line lengths. GetLineLen and GetLineWord instead take a start offset and report the
 * next one, counted from the beginning of the same buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "word_analyse.h"

namespace {

// Steps through a head as a caller does, one GetSipLine per line, on a heap copy of exactly
// len bytes so ASan sees any read past it. Each entry is "text|line_len"; the walk ends with
// "<partial>" (no line end) or "<end>" (more was 0).
std::vector<std::string> sip_lines(const std::string& text, int len = -1)
{
    // A negative len takes the whole text. An explicit one hides the tail: "abc\r\n" with 3 gives
    // the scanner no line end at all.
    if (len < 0)
        len = (int)text.size();
    std::vector<char> buf(text.begin(), text.begin() + len);
    std::vector<std::string> got;
    char* p = buf.data();
    int left = len;
    // The guard stops the walk after 50 rounds if a line length of 0 came back, which would leave
    // p and left unchanged. If left runs out while more is still set, no marker is added, so a
    // wrong more shows as a missing "<end>".
    for (int guard = 0; left > 0 && guard < 50; guard++) {
        int line_len = -1, more = -1;
        if (!GetSipLine(p, left, &line_len, &more)) {
            got.push_back("<partial>");
            break;
        }
        // The text ends at the NUL written over the line end, while line_len still counts the line
        // end: "Abcd\r\n" gives "Abcd|6".
        got.push_back(std::string(p, strnlen(p, left)) + "|" + std::to_string(line_len));
        if (!more) {
            got.push_back("<end>");
            break;
        }
        p += line_len;
        left -= line_len;
    }
    return got;
}

using Lines = std::vector<std::string>;

}  // namespace

// In a continued line both bytes of the inner CR LF become blanks and the lines count as one. "a:
// x,\r\n y\r\n" thus reads as "a: x," with three blanks before the y, and its length is 5 + 2 + 2
// + 2 = 11.
TEST(GetSipLine, StepsThroughHeads)
{
    struct Row {
        const char* name;
        std::string text;
        Lines want;
    } rows[] = {
        {"two lines and the empty line", "Abcd\r\nEfgh\r\n\r\n",
         {"Abcd|6", "Efgh|6", "|2", "<end>"}},
        {"comma continues on the next line", "a: x,\r\n y\r\n\r\n",
         {"a: x,   y|11", "|2", "<end>"}},
        {"continuation over three lines", "a,\r\nb,\r\nc\r\n", {"a,  b,  c|11", "<end>"}},
        {"comma before the empty line is no continuation", "a,\r\n\r\nbody",
         {"a,|4", "|2", "<partial>"}},
        {"comma, LF, then LF is no continuation", "a,\n\nb\n", {"a,|4", "b|2", "<end>"}},
        {"comma at the end of the text is left alone", "a,\r\n", {"a,|4", "<end>"}},
        {"LF LF is one two-byte line end", "ab\n\ncd\r\n", {"ab|4", "cd|4", "<end>"}},
        {"lone CR and lone LF", "ab\rcd\nef\r\n", {"ab|3", "cd|3", "ef|4", "<end>"}},
        {"NUL ends the text", std::string("ab\0cd\r\n", 7), {"ab|2", "<end>"}},
        {"NUL first", std::string("\0ab\r\n", 5), {"|0", "<end>"}},
        {"no line end yet", "ab\r\ncd", {"ab|4", "<partial>"}},
        {"empty line alone", "\r\n", {"|2", "<end>"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.want, sip_lines(r.text));
    }
}

TEST(GetSipLine, LooksNoFurtherThanLen)
{
    // The LF behind the range is not seen, nor turned into NUL.
    std::string text = "ab\r\n";
    int line_len = 0, more = 1;
    // The range is "ab\r". Its last byte counts as a lone CR line end, so the line takes 3 bytes
    // and nothing is left after it.
    ASSERT_EQ(1, GetSipLine(&text[0], 3, &line_len, &more));
    EXPECT_EQ(3, line_len);
    EXPECT_EQ(0, more);
    EXPECT_EQ('\n', text[3]);

    // The comma's continuation is not joined when the next line lies beyond len.
    text = "a,\r\n b\r\n";
    // The 4 bytes are "a,\r\n", and the blank that would mark a continuation is the first byte
    // behind them. The comma therefore stays the end of the line, and NUL replaces the CR instead
    // of a blank.
    ASSERT_EQ(1, GetSipLine(&text[0], 4, &line_len, &more));
    EXPECT_EQ(4, line_len);
    EXPECT_STREQ("a,", text.c_str());

    EXPECT_EQ(Lines({"<partial>"}), sip_lines("abc\r\n", 3));
    EXPECT_EQ(0, GetSipLine(&text[0], 0, &line_len, &more));
}

// want_len leaves the line end out, unlike the length from GetSipLine, and want_next is an offset
// into the buffer. "ab\r\ncd" from 0 gives 2 and 4; from 4 it gives 2 and 6. The return value
// tells whether text follows, not whether a line end was found: "ab\r\n" returns 0.
TEST(GetLineLen, MeasuresWithoutWriting)
{
    struct Row {
        const char* name;
        std::string text;
        int start;
        int want_ret, want_len, want_next;
    } rows[] = {
        {"CR LF line, more follows", "ab\r\ncd", 0, 1, 2, 4},
        {"last line without line end", "ab\r\ncd", 4, 0, 2, 6},
        {"LF only", "ab\ncd", 0, 1, 2, 3},
        {"lone CR", "ab\rcd", 0, 1, 2, 3},
        {"LF LF is two lines here", "ab\n\ncd", 0, 1, 2, 3},
        {"line end is the last byte", "ab\r\n", 0, 0, 2, 4},
        {"NUL ends the text", std::string("ab\0cd", 5), 0, 0, 2, 2},
        {"empty line", "\r\nab", 0, 1, 0, 2},
        {"start at the end", "ab", 2, 0, 0, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<char> buf(r.text.begin(), r.text.end());
        std::vector<char> before = buf;
        int line_len = -1, next = -1;
        EXPECT_EQ(r.want_ret, GetLineLen(buf.data(), r.start, (int)buf.size(), &line_len, &next));
        EXPECT_EQ(r.want_len, line_len);
        EXPECT_EQ(r.want_next, next);
        EXPECT_EQ(before, buf);
    }
}

// Return 1 means that the line goes on behind the word, 0 that it ended there or held only blanks.
// A word refused as a number still moves next past it (12 for "20x"), but a word too long for the
// buffer leaves next unwritten. Brackets are dropped only as a pair: "[fe80::1]" gives "fe80::1",
// while an unclosed one stops at the first colon with "[fe80".
TEST(GetLineWord, Words)
{
    // No offset can be -99, so this value shows that next was not written. That happens with the
    // 4-byte buffer, since "POST" needs 5 bytes with its NUL.
    const int UNSET = -99;
    struct Row {
        const char* name;
        std::string line;
        int start;
        int word_size;
        int kind;
        int want_ret;
        const char* want_word;
        int want_next;
    } rows[] = {
        {"challenge scheme", "Digest realm=\"x\"", 0, 64, WORD_TYPE_STRING, 1, "Digest", 6},
        {"status line version", "HTTP/1.1 200 OK", 0, 64, WORD_TYPE_STRING, 1, "HTTP/1.1", 8},
        {"status code as number", "HTTP/1.1 200 OK", 8, 64, WORD_TYPE_NUM, 1, "200", 12},
        {"not a number", "HTTP/1.1 20x OK", 8, 64, WORD_TYPE_NUM, 1, "", 12},
        {"blanks and tabs skipped", " \t x y", 0, 64, WORD_TYPE_STRING, 1, "x", 4},
        {"too long for the buffer", "POST / RTSP/1.0", 0, 4, WORD_TYPE_STRING, 1, "", UNSET},
        {"just fits", "POST / RTSP/1.0", 0, 5, WORD_TYPE_STRING, 1, "POST", 4},
        {"colon alone", "a:=b", 1, 64, WORD_TYPE_STRING, 1, ":", 2},
        {"equals alone", "a:=b", 2, 64, WORD_TYPE_STRING, 1, "=", 3},
        {"separator kind skips to the separator", "abc:def", 0, 64, WORD_TYPE_SEPARATOR, 1, ":", 4},
        {"v6 literal without brackets", "[fe80::1]:554", 0, 64, WORD_TYPE_STRING, 1, "fe80::1", 9},
        {"open bracket only", "[fe80::1", 0, 64, WORD_TYPE_STRING, 1, "[fe80", 5},
        {"only blanks", "   ", 0, 64, WORD_TYPE_STRING, 0, "", 3},
        {"NUL after blanks", std::string("  \0ab", 5), 0, 64, WORD_TYPE_STRING, 0, "", 2},
        {"last word", "a bc", 2, 64, WORD_TYPE_STRING, 0, "bc", 4},
        {"word before NUL", std::string("ab\0cd", 5), 0, 64, WORD_TYPE_STRING, 0, "ab", 2},
        {"nothing fits a 1-byte buffer", "a:b", 1, 1, WORD_TYPE_STRING, 1, "", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<char> buf(r.line.begin(), r.line.end());   // not NUL-terminated
        // The buffer starts without a NUL, so the string comparison below relies on GetLineWord
        // ending the word itself, an empty word included.
        std::vector<char> word(r.word_size, 'x');
        int next = UNSET;
        EXPECT_EQ(r.want_ret, GetLineWord(buf.data(), r.start, (int)buf.size(), word.data(),
                                          r.word_size, &next, r.kind));
        EXPECT_STREQ(r.want_word, word.data());
        EXPECT_EQ(r.want_next, next);
    }
}

TEST(GetLineWord, StopsAtLen)
{
    // Only "abc" of "abcdef" is the line; the buffer ends there for ASan.
    std::vector<char> buf = {'a', 'b', 'c'};
    char word[16];
    int next = -1;
    EXPECT_EQ(0, GetLineWord(buf.data(), 0, 3, word, sizeof(word), &next, WORD_TYPE_STRING));
    EXPECT_STREQ("abc", word);
    EXPECT_EQ(3, next);

    // The search for the closing bracket must stop at len too. None is found, so the word ends
    // before the first colon and is the bracket alone.
    std::vector<char> open = {'[', ':', ':', '1'};
    EXPECT_EQ(1, GetLineWord(open.data(), 0, 4, word, sizeof(word), &next, WORD_TYPE_STRING));
    EXPECT_STREQ("[", word);
}

TEST(CharClasses, Tests)
{
    // The length is passed because the list holds a NUL as its eleventh character; without it the
    // string would end after the first ten.
    const std::string seps(" \t\r\n,:{}()\0'\"?<>=;", 18);
    // Going through 256 values also covers bytes above 127, which are negative where char is
    // signed. They belong to none of the three classes.
    for (int c = 0; c < 256; c++) {
        char ch = (char)c;
        bool sep = seps.find(ch) != std::string::npos;
        EXPECT_EQ(sep ? 1 : 0, is_separator(ch)) << c;
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#' || c == '/' ||
                    c == '@';
        EXPECT_EQ(word ? 1 : 0, is_word_char(ch)) << c;
        EXPECT_EQ((c >= '0' && c <= '9') ? 1 : 0, is_digit_char(ch)) << c;
    }
    EXPECT_EQ(1, is_num_str("0123456789"));
    // An empty string holds no character that is not a digit, so it passes as a number. Callers
    // that need a digit must check for emptiness themselves.
    EXPECT_EQ(1, is_num_str(""));
    EXPECT_EQ(0, is_num_str("12a"));
    EXPECT_EQ(0, is_num_str("-1"));
}

// An empty value alone does not tell whether a parameter is there: a bare name returns 1 with "",
// an absent or malformed one returns 0 with "". A bare name counts before a comma, a semicolon or
// the end, but not before an ampersand.
TEST(GetNameValuePair, Parameters)
{
    const std::string challenge =
        " realm=\"cam, north\", nonce=\"abc\", qop=\"auth,auth-int\", algorithm=MD5";
    const std::string transport = "RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001";
    // The 300-character name has to be stepped over as a whole, so that the nonce behind it is
    // still found.
    const std::string long_name = std::string(300, 'x') + "=1, nonce=\"n\"";
    struct Row {
        const char* name;
        std::string text;
        int len;          // -1: the whole text
        const char* param;
        int value_size;
        int want_ret;
        const char* want_value;
    } rows[] = {
        {"quoted value after a quoted comma", challenge, -1, "nonce", 64, 1, "abc"},
        {"quoted value keeps its comma", challenge, -1, "realm", 64, 1, "cam, north"},
        {"list in quotes", challenge, -1, "qop", 64, 1, "auth,auth-int"},
        {"unquoted value at the end", challenge, -1, "algorithm", 64, 1, "MD5"},
        {"absent", challenge, -1, "stale", 64, 0, ""},
        {"names are case-sensitive", challenge, -1, "Realm", 64, 0, ""},
        {"whole word only", challenge, -1, "non", 64, 0, ""},
        {"bare name at the end", "realm=\"x\", qop", -1, "qop", 64, 1, ""},
        {"bare name before a comma", "stale, nonce=\"n\"", -1, "stale", 64, 1, ""},
        {"bare parameters are skipped", transport, -1, "server_port", 64, 1, "6000-6001"},
        {"bare parameter found", transport, -1, "unicast", 64, 1, ""},
        {"value up to the semicolon", transport, -1, "client_port", 64, 1, "5000-5001"},
        {"quoted value keeps its semicolon", "a=\"x;y\"; b=2", -1, "a", 64, 1, "x;y"},
        {"after a quoted semicolon", "a=\"x;y\"; b=2", -1, "b", 64, 1, "2"},
        {"ampersand separates", "a=1&b=2", -1, "b", 64, 1, "2"},
        {"ampersand after the name", "a&b=2", -1, "a", 64, 0, ""},
        {"blanks around equals", "nonce = \"abc\" , x=1", -1, "nonce", 64, 1, "abc"},
        {"name inside a quoted value is not a name", "realm=\"nonce=7\", nonce=\"x\"", -1,
         "nonce", 64, 1, "x"},
        {"value cut to the buffer", "nonce=\"abcdef\"", -1, "nonce", 4, 1, "abc"},
        {"unterminated quote of the value", "nonce=\"abc", -1, "nonce", 64, 0, ""},
        {"unterminated quote before it", "realm=\"abc, nonce=1", -1, "nonce", 64, 0, ""},
        {"quote closes beyond len", "nonce=\"abc\"", 10, "nonce", 64, 0, ""},
        {"junk after a quoted value", "realm=\"a\" x, nonce=\"b\"", -1, "nonce", 64, 0, ""},
        {"name followed by junk", "nonce abc", -1, "nonce", 64, 0, ""},
        {"word too long for the name buffer", long_name, -1, "nonce", 64, 1, "n"},
        {"empty text", "", -1, "nonce", 64, 0, ""},
        {"empty name", "a=1", -1, "", 64, 0, ""},
        {"unquoted value ends at len", "a=123456", 4, "a", 64, 1, "12"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int len = r.len < 0 ? (int)r.text.size() : r.len;
        // Cutting at len can change the result: with 10 bytes, nonce="abc" loses its closing quote
        // and gives 0, while a=123456 cut to 4 bytes still gives "12".
        std::vector<char> buf(r.text.begin(), r.text.begin() + len);   // not NUL-terminated
        // Filled with 'x' so that the rows returning 0 also prove that an empty string was
        // written. A value too long for the buffer is cut and still returns 1: size 4 keeps "abc"
        // and the NUL.
        std::vector<char> value(r.value_size, 'x');
        EXPECT_EQ(r.want_ret,
                  GetNameValuePair(buf.data(), len, r.param, value.data(), r.value_size));
        EXPECT_STREQ(r.want_value, value.data());
    }
}
