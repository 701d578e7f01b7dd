/*
 * Checks the bounded text helpers and the script that keeps unbounded calls out of the sources. In
 * all the helpers the size counts the terminating NUL, and the result is 1 when the whole text
 * went in and 0 otherwise. They differ when text does not fit: the appenders keep what was there
 * before, the cutting copy stores what fits up to a character boundary, and the whole copy leaves
 * the field alone. Buffers are larger than the size passed and filled with '#', so a write past
 * the limit shows up.
 */
#include "text_buf.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../onvif/locale_fixture.h"

// ---- the appender ----

TEST(BufAppend, WholeAppendsAdvanceAndTerminate)
{
    // Only 10 of the 16 bytes are offered to the calls; byte 10 and those after it must keep their
    // '#'.
    char buf[16];
    memset(buf, '#', sizeof(buf));
    int off = 0;
    ASSERT_EQ(1, buf_appendf(buf, 10, &off, "%s:%d", "ab", 12));
    EXPECT_EQ(5, off);
    ASSERT_EQ(1, buf_append(buf, 10, &off, "xyz"));
    EXPECT_EQ(8, off);
    // Exactly full: 9 bytes and the NUL in 10.
    ASSERT_EQ(1, buf_appendf(buf, 10, &off, "%c", 'q'));
    EXPECT_EQ(9, off);
    EXPECT_STREQ("ab:12xyzq", buf);
    EXPECT_EQ('#', buf[10]);
    // Moving the offset back makes the next append overwrite from there. Its new terminator at 8
    // drops the old "q".
    off = 5;
    ASSERT_EQ(1, buf_append_n(buf, 10, &off, "xyzuvw", 3));
    EXPECT_EQ(8, off);
    EXPECT_STREQ("ab:12xyz", buf);
    ASSERT_EQ(1, buf_append_n(buf, 10, &off, "q", 1));
    // The buffer is full at offset 9, yet empty and null text still succeed because they add no
    // bytes.
    ASSERT_EQ(1, buf_append(buf, 10, &off, ""));
    ASSERT_EQ(1, buf_append(buf, 10, &off, nullptr));
    EXPECT_EQ(9, off);
}

// On overflow the call fails, the offset stays, no piece of the cut text is left behind and
// nothing past size is written.
TEST(BufAppend, OverflowFailsAndLeavesTheTextBeforeIt)
{
    // Size 8 at offset 3 leaves room for 4 characters and the NUL, so "abcde" is one too many. In
    // the third row the 4 characters would fill the buffer and leave no place for the NUL.
    static const struct {
        const char* name;
        int size;
        int off;
        const char* add;
    } rows[] = {
        {"one byte over", 8, 3, "abcde"},
        {"far over", 8, 3, "a long line that does not fit"},
        {"into an empty buffer", 4, 0, "abcd"},
        {"at the last byte", 8, 7, "a"},
    };
    for (const auto& r : rows) {
        // The plain, formatted and counted appenders must treat overflow alike, so each row runs
        // through all three.
        for (int form = 0; form < 3; form++) {
            static const char* forms[] = {" (plain)", " (formatted)", " (counted)"};
            SCOPED_TRACE(std::string(r.name) + forms[form]);
            char buf[40];
            memset(buf, '#', sizeof(buf));
            memset(buf, 'k', (size_t)r.off);
            buf[r.off] = '\0';
            int off = r.off;
            int ok = form == 0   ? buf_append(buf, r.size, &off, r.add)
                     : form == 1 ? buf_appendf(buf, r.size, &off, "%s", r.add)
                                 : buf_append_n(buf, r.size, &off, r.add, strlen(r.add));
            EXPECT_EQ(0, ok);
            EXPECT_EQ(r.off, off);
            // The string ends at the first NUL, so any piece of the rejected text left at the
            // offset would make it longer than the 'k' run.
            EXPECT_EQ(std::string((size_t)r.off, 'k'), std::string(buf));
            for (int i = r.size; i < (int)sizeof(buf); i++)
                ASSERT_EQ('#', buf[i]) << "byte " << i;
            // A later append that fits goes on from the same place.
            if (r.off < r.size - 1) {
                // Skipped for the row at offset 7 of 8, where only the terminator has room.
                EXPECT_EQ(1, buf_append(buf, r.size, &off, "z"));
                EXPECT_EQ(r.off + 1, off);
            }
        }
    }
}

TEST(BufAppend, BadArgumentsFail)
{
    char buf[8] = "abc";
    int off = 3;
    EXPECT_EQ(0, buf_appendf(nullptr, 8, &off, "x"));
    EXPECT_EQ(0, buf_appendf(buf, 0, &off, "x"));
    EXPECT_EQ(0, buf_append(buf, 8, nullptr, "x"));
    // An offset equal to the size is already outside: the last place for the NUL is 7.
    off = 8;
    EXPECT_EQ(0, buf_appendf(buf, 8, &off, "x"));
    off = -1;
    EXPECT_EQ(0, buf_append(buf, 8, &off, "x"));
    EXPECT_STREQ("abc", buf);
}

// Protocol numbers go through the appender; a comma-decimal locale must not reach them.
TEST(BufAppend, IntegersIgnoreTheLocale)
{
    // In this locale the decimal sign is a comma and the check below expects plain digits. The
    // test fails, and is not skipped, when the locale is not installed.
    CommaLocale loc;
    ASSERT_TRUE(loc.ok()) << "de_DE.UTF-8 is not available";
    char buf[32];
    int off = 0;
    ASSERT_EQ(1, buf_appendf(buf, sizeof(buf), &off, "CSeq: %u %d", 1234567u, -42));
    EXPECT_STREQ("CSeq: 1234567 -42", buf);
}

// ---- the cutting copy ----

struct CutRow
{
    const char* name;
    const char* src;
    // Includes the NUL, so a size of 5 holds 4 bytes of text. "abc" and a 2-byte character need 6;
    // the cut would fall between its two bytes, so the whole character goes and "abc" remains.
    int size;
    const char* want;
    // The expected return value: 1 when nothing of the source was cut off.
    int whole;
};

// "é" is 2 bytes (C3 A9), "€" 3 (E2 82 AC), "😀" 4 (F0 9F 98 80).
static const CutRow cut_rows[] = {
    {"fits", "abc", 4, "abc", 1},
    {"ascii cut", "abcdef", 4, "abc", 0},
    {"empty source", "", 4, "", 1},
    {"size one", "abc", 1, "", 0},
    {"2-byte fits exactly", "ab\xC3\xA9", 5, "ab\xC3\xA9", 1},
    {"2-byte would be split", "abc\xC3\xA9", 5, "abc", 0},
    {"2-byte before the limit", "a\xC3\xA9xyz", 5, "a\xC3\xA9x", 0},
    {"3-byte split after lead", "ab\xE2\x82\xAC", 4, "ab", 0},
    {"3-byte split after second", "ab\xE2\x82\xAC", 5, "ab", 0},
    {"3-byte fits", "ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC", 1},
    {"4-byte split after 1", "a\xF0\x9F\x98\x80", 3, "a", 0},
    {"4-byte split after 2", "a\xF0\x9F\x98\x80", 4, "a", 0},
    {"4-byte split after 3", "a\xF0\x9F\x98\x80", 5, "a", 0},
    {"4-byte fits", "a\xF0\x9F\x98\x80", 6, "a\xF0\x9F\x98\x80", 1},
    {"only a 4-byte char", "\xF0\x9F\x98\x80", 4, "", 0},
    {"two chars, second split", "\xC3\xA9\xC3\xA9", 4, "\xC3\xA9", 0},
    // Not UTF-8: stray continuation bytes are cut at the limit, never stepped back over.
    {"latin-1 is cut at the limit", "ab\xE9\xE9\xE9", 4, "ab\xE9", 0},
    {"run of continuation bytes", "\x80\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80", 0},
};

// Runs the copy once for each row of cut_rows.
class TextCopy : public ::testing::TestWithParam<CutRow> {};

TEST_P(TextCopy, CutsAtACharacterBoundary)
{
    const CutRow& r = GetParam();
    char dst[16];
    memset(dst, '#', sizeof(dst));
    EXPECT_EQ(r.whole, text_copy(dst, r.size, r.src));
    EXPECT_STREQ(r.want, dst);
    // The largest size in the rows is 6, so this byte is inside the 16-byte array and just past
    // what the copy may write.
    EXPECT_EQ('#', dst[r.size]);
    // The length-bounded form gives the same for the whole text.
    memset(dst, '#', sizeof(dst));
    EXPECT_EQ(r.whole, text_copy_n(dst, r.size, r.src, strlen(r.src)));
    EXPECT_STREQ(r.want, dst);
    EXPECT_EQ('#', dst[r.size]);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "size one"
// becomes "size_one". Names must still differ after this change. The cast matters because isalnum
// is undefined for negative char values.
static std::string row_name(const char* name)
{
    std::string n;
    for (const char* p = name; *p; p++)
        n += isalnum((unsigned char)*p) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Rows, TextCopy, ::testing::ValuesIn(cut_rows),
                         [](const ::testing::TestParamInfo<CutRow>& i) { return row_name(i.param.name); });

TEST(TextCopyN, StopsAtNAndAtANul)
{
    char dst[8];
    // Taking 3 of 6 bytes counts as whole: n sets the length of the text, and only the size can
    // cut it.
    EXPECT_EQ(1, text_copy_n(dst, sizeof(dst), "abcdef", 3));
    EXPECT_STREQ("abc", dst);
    // A NUL ends the text even when n reaches beyond it.
    EXPECT_EQ(1, text_copy_n(dst, sizeof(dst), "ab\0cd", 5));
    EXPECT_STREQ("ab", dst);
    EXPECT_EQ(1, text_copy_n(dst, sizeof(dst), "abc", 0));
    EXPECT_STREQ("", dst);
    // n counts bytes, so a character cut by n is the caller's choice; only size steps back.
    EXPECT_EQ(0, text_copy_n(dst, 3, "a\xC3\xA9", 3));
    // Size 3 leaves 2 bytes, 'a' and the first half of the character; that half is dropped.
    EXPECT_STREQ("a", dst);
    // Source bytes past n are never read: no terminator needed.
    const char unterminated[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(1, text_copy_n(dst, sizeof(dst), unterminated, sizeof(unterminated)));
    EXPECT_STREQ("wxyz", dst);
}

TEST(TextCopy, NullAndEmptyArguments)
{
    char dst[4] = "abc";
    // Null counts as empty text: the field is cleared and the copy reports success.
    EXPECT_EQ(1, text_copy(dst, sizeof(dst), nullptr));
    EXPECT_STREQ("", dst);
    memcpy(dst, "abc", 4);
    // With size 0 there is no room even for a NUL, so the buffer stays as it was.
    EXPECT_EQ(0, text_copy(dst, 0, "x"));
    EXPECT_STREQ("abc", dst);
    EXPECT_EQ(0, text_copy(nullptr, 4, "x"));
    // Copy onto itself (a field refreshed from its own value).
    EXPECT_EQ(1, text_copy(dst, sizeof(dst), dst));
    EXPECT_STREQ("abc", dst);
}

// ---- the all-or-nothing copy ----

TEST(TextCopyWhole, FitsOrLeavesTheFieldAlone)
{
    static const struct {
        const char* name;
        const char* src;
        int size;
        int ok;
        const char* want;
    } rows[] = {
        {"fits", "token-1", 8, 1, "token-1"},
        {"one byte over", "token-12", 8, 0, "old"},
        {"far over", "a-very-long-token", 8, 0, "old"},
        {"empty", "", 8, 1, ""},
        {"null is empty", nullptr, 8, 1, ""},
        {"utf-8 fits", "\xE2\x82\xAC", 4, 1, "\xE2\x82\xAC"},
        {"utf-8 one over", "\xE2\x82\xAC", 3, 0, "old"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        char dst[16];
        memset(dst, '#', sizeof(dst));
        // Writes "old" with its NUL, 4 bytes in all; a copy that does not fit must leave exactly
        // this.
        memcpy(dst, "old", 4);
        EXPECT_EQ(r.ok, text_copy_whole(dst, r.size, r.src));
        EXPECT_STREQ(r.want, dst);
        // The check starts at byte 4 at the earliest, since "old" and its NUL replaced the '#' in
        // bytes 0 to 3. This matters for the row with size 3.
        for (int i = r.size > 4 ? r.size : 4; i < (int)sizeof(dst); i++)
            ASSERT_EQ('#', dst[i]) << "byte " << i;
    }
    char dst[4] = "old";
    EXPECT_EQ(0, text_copy_whole(dst, 0, "x"));
    EXPECT_EQ(0, text_copy_whole(nullptr, 4, "x"));
    EXPECT_STREQ("old", dst);
}

// ---- the banned-call check ----

// The check must find a banned call in any source folder, and pass a tree without one.
TEST(BannedCalls, CheckFindsThemInEverySourceFolder)
{
    char tmpl[] = "/tmp/marlune-banned-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string root = tmpl;
    const std::string script = std::string(MARLUNE_SOURCE_DIR) + "/scripts/check-banned.sh";
    // Gives 0 only when the script exits with 0. Its output is discarded, since only the exit
    // status is checked.
    auto run = [&]() { return system((script + " " + root + " >/dev/null 2>&1").c_str()); };
    // Creates the folder and writes one source file into it. The path needs a slash: without one,
    // the file's own name would be made as a directory and the open would fail.
    auto put = [&](const std::string& rel, const std::string& text) {
        std::string dir = root + "/" + rel.substr(0, rel.rfind('/'));
        ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
        FILE* f = fopen((root + "/" + rel).c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs(text.c_str(), f);
        fclose(f);
    };
    // soap_strncpy contains the name of a banned call, so this also shows that the script does not
    // match inside longer names.
    put("app/ok.cpp", "int f(char* d, int n, const char* s) { return soap_strncpy(d, s, n) != 0; }\n");
    EXPECT_EQ(0, run()) << "a clean tree passes";
    // Each row pairs a different folder with a different call, including nested folders and a
    // header file.
    static const struct {
        const char* file;
        const char* call;
    } rows[] = {
        {"app/a.cpp", "strncpy(d, s, 4);"},       {"liveview/b.cpp", "strcpy(d, s);"},
        {"media/qt/c.cpp", "sprintf(d, \"%d\", 1);"}, {"OnvifClientLibrary/onvif/d.cpp", "n = atoi(s);"},
        {"platform/e.h", "strcat(d, s);"},         {"dialogs/f.cpp", "sscanf(s, \"%d\", &n);"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        put(r.file, std::string("void g() { ") + r.call + " }\n");
        EXPECT_NE(0, run());
        // Removing the file and running again shows that it alone caused the failure, and gives
        // the next row a clean tree.
        ASSERT_EQ(0, remove((root + "/" + r.file).c_str()));
        EXPECT_EQ(0, run());
    }
    ASSERT_EQ(0, system(("rm -rf " + root).c_str()));
}
