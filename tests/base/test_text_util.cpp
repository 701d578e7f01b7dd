#include "text_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>

// ---- hex and URL codecs ----

TEST(TextHex, BinToHex)
{
    const uint8_t bin[] = {0x00, 0xAB, 0xFF, 0x10};
    struct Row { int len; int size; int rc; const char* want; } rows[] = {
        {4, 9, 1, "00abff10"},
        {4, 8, 0, "untouched"},      // no room for the NUL
        {1, 3, 1, "00"},
        {0, 1, 1, ""},
        {0, 0, 0, "untouched"},
        {-1, 9, 0, "untouched"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.len) + "/" + std::to_string(r.size));
        char out[16] = "untouched";
        EXPECT_EQ(r.rc, bin_to_hex_str(bin, r.len, out, r.size));
        EXPECT_STREQ(r.want, out);
    }
}

TEST(TextHex, HexToBin)
{
    struct Row { const char* hex; int size; int rc; const char* want; } rows[] = {
        {"00AbfF10", 8, 4, "\x00\xab\xff\x10"},
        {"abc", 8, 1, "\xab"},                 // odd tail ignored
        {"a", 8, 0, ""},
        {"", 8, 0, ""},
        {"0g", 8, 0, ""},
        {"00zz", 8, 0, ""},
        {"001122", 3, 3, "\x00\x11\x22"},
        {"001122", 2, 0, ""},                  // would overrun out
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hex);
        uint8_t out[9];
        memset(out, 0xEE, sizeof(out));
        int rc = hex_str_to_bin(r.hex, (int)strlen(r.hex), out, r.size);
        EXPECT_EQ(r.rc, rc);
        if (rc > 0) {
            EXPECT_EQ(0, memcmp(r.want, out, (size_t)rc));
        }
        EXPECT_EQ(0xEE, out[r.size]) << "written past size";
    }
    // Only len characters are read.
    uint8_t out[4];
    EXPECT_EQ(1, hex_str_to_bin("41zz", 2, out, sizeof(out)));
    EXPECT_EQ(0x41, out[0]);
}

TEST(TextUrlCodec, Encode)
{
    struct Row { const char* src; int size; int rc; const char* want; } rows[] = {
        {"a b", 16, 3, "a+b"},
        {"/", 16, 3, "%2F"},
        {"\xC3\xA9", 16, 6, "%C3%A9"},
        {"Az09-._*", 16, 8, "Az09-._*"},
        {"~:@?&=", 32, 18, "%7E%3A%40%3F%26%3D"},
        {"", 1, 0, ""},
        {"abc", 4, 3, "abc"},
        {"abc", 3, 0, ""},        // cut would be taken for the whole text
        {"a/", 4, 0, ""},         // escape one byte short
        {"a/", 5, 4, "a%2F"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.src);
        char out[40];
        memset(out, '#', sizeof(out));
        EXPECT_EQ(r.rc, url_encode((const uint8_t*)r.src, (int)strlen(r.src), out, r.size));
        EXPECT_STREQ(r.want, out);
        EXPECT_EQ('#', out[r.size]) << "written past size";
    }
    const uint8_t zero[] = {0x00, 0x80};
    char out[16];
    EXPECT_EQ(6, url_encode(zero, 2, out, sizeof(out)));
    EXPECT_STREQ("%00%80", out);
    EXPECT_EQ(0, url_encode(nullptr, 1, out, sizeof(out)));
    EXPECT_EQ(0, url_encode(zero, 1, nullptr, 16));
    EXPECT_EQ(0, url_encode(zero, 1, out, 0));
}

TEST(TextUrlCodec, Decode)
{
    struct Row { const char* src; int len; const char* want; int rc; } rows[] = {
        {"a+b", 3, "a b", 3},
        {"%41%62", 6, "Ab", 2},
        {"%c3%A9", 6, "\xC3\xA9", 2},
        {"%4", 2, "%4", 2},                 // fewer than 3 bytes left: literal
        {"x%", 2, "x%", 2},
        {"%4x", 3, "\x04x", 2},             // one digit is enough
        {"%zz", 3, "%zz", 3},
        {"%41BC", 3, "A", 1},               // exactly len bytes
        {"abc", 0, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.src);
        char out[16];
        memset(out, '#', sizeof(out));
        EXPECT_EQ(r.rc, url_decode(out, r.src, r.len));
        EXPECT_STREQ(r.want, out);
        EXPECT_EQ('#', out[r.len + 1]) << "written past len + 1";
    }
    // Round trip over every byte value.
    uint8_t all[256];
    for (int i = 0; i < 256; i++)
        all[i] = (uint8_t)i;
    char enc[800];
    int n = url_encode(all, 256, enc, sizeof(enc));
    ASSERT_GT(n, 0);
    char dec[801];
    ASSERT_EQ(256, url_decode(dec, enc, n));
    EXPECT_EQ(0, memcmp(all, dec, 256));
}

TEST(TextCase, InPlace)
{
    char s[] = "AbC-xY9\xC3\xA9";
    EXPECT_EQ(s, lowercase(s));
    EXPECT_STREQ("abc-xy9\xC3\xA9", s);
    EXPECT_STREQ("ABC-XY9\xC3\xA9", uppercase(s));
    EXPECT_EQ(nullptr, lowercase(nullptr));
}

// ---- date-time texts (local time both ways, so any TZ works) ----

TEST(TextTime, ParseAndFormatRoundTrip)
{
    time_t t = get_time_by_string(" \t2024-02-29 13:05:09");
    ASSERT_NE(0, t);
    char buf[32];
    EXPECT_STREQ("2024-02-29T13:05:09", get_time_tstr(t, buf, sizeof(buf)));
    EXPECT_EQ(t, get_time_by_tstring("2024-02-29T13:05:09"));
    EXPECT_STREQ("2024-03-01 13:05:09", get_time_str_add_days(t, buf, sizeof(buf), 1));
    EXPECT_STREQ("2024-02-19 13:05:09", get_time_str_add_days(t, buf, sizeof(buf), -10));
    char small[6];
    memset(small, '#', sizeof(small));
    EXPECT_STREQ("2024", get_time_tstr(t, small, 5));
    EXPECT_EQ('#', small[5]);
}

TEST(TextTime, BadTextsGiveZero)
{
    for (const char* s : {"", "2024-02-29", "2024-02-29T13:05:09", "2024/02/29 13:05:09", "abc",
                          "2024-02-29 13:05", "x2024-02-29 13:05:09"}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(0, get_time_by_string(s));
    }
    EXPECT_EQ(0, get_time_by_tstring("2024-02-29 13:05:09"));
    EXPECT_EQ(0, get_time_by_string(nullptr));
}

TEST(TextTime, AddMonthsClampsTheDay)
{
    struct Row { const char* from; int months; const char* want; } rows[] = {
        {"2023-01-31 12:00:00", 1, "2023-02-28 12:00:00"},
        {"2024-01-31 12:00:00", 1, "2024-02-29 12:00:00"},
        {"2000-01-31 12:00:00", 1, "2000-02-29 12:00:00"},   // divisible by 400
        {"2100-01-31 12:00:00", 1, "2100-02-28 12:00:00"},   // divisible by 100 only
        {"2023-03-31 08:30:15", 1, "2023-04-30 08:30:15"},
        {"2023-12-15 00:00:00", 1, "2024-01-15 00:00:00"},
        {"2023-11-30 23:59:59", 14, "2025-01-30 23:59:59"},
        {"2023-05-31 10:00:00", 0, "2023-05-31 10:00:00"},
        {"2024-02-29 10:00:00", 12, "2025-02-28 10:00:00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " +" + std::to_string(r.months));
        char buf[32];
        EXPECT_STREQ(r.want, get_time_str_add_months(get_time_by_string(r.from), buf, sizeof(buf), r.months));
    }
}

TEST(TextTime, CurrentTimeText)
{
    time_t before = time(nullptr);
    char buf[32];
    get_current_time_str(buf, sizeof(buf));
    time_t after = time(nullptr);
    EXPECT_EQ(19u, strlen(buf));
    time_t t = get_time_by_string(buf);
    EXPECT_GE(t, before - 1);   // a DST fold may shift the parse by the fold
    EXPECT_LE(t, after);
}
