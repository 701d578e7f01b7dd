#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "FieldText.h"

namespace {

// Writing: the field is 8 bytes of 'X' before each row; size is the room the writer is told.
TEST(FieldText, SetCutsBeforeTheFirstCharacterThatDoesNotFit)
{
    struct Row
    {
        const char* name;
        const char* in;
        size_t size;
        const char* want;
        bool whole;
    } rows[] = {
        {"ascii fits", "abc", 4, "abc", true},
        {"ascii one over", "abcd", 4, "abc", false},
        {"exact fit", "abcdefg", 8, "abcdefg", true},
        {"empty", "", 4, "", true},
        {"size one", "abc", 1, "", false},
        {"size one, empty text", "", 1, "", true},
        {"two-byte char fits", "ab\xC3\xA4", 5, "ab\xC3\xA4", true},
        {"two-byte char straddles", "abc\xC3\xA4", 5, "abc", false},
        {"two-byte char, one byte of room", "a\xC3\xA9", 3, "a", false},
        {"two-byte char exact", "a\xC3\xA9", 4, "a\xC3\xA9", true},
        {"three-byte char straddles", "ab\xE2\x82\xAC", 5, "ab", false},
        {"three-byte chars, room for one", "\xE2\x82\xAC\xE2\x82\xAC", 6, "\xE2\x82\xAC", false},
        {"three-byte char exact", "ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC", true},
        {"four-byte char straddles", "a\xF0\x9F\x93\xB7", 5, "a", false},
        {"four-byte char, three bytes of room", "\xF0\x9F\x8E\xAC", 4, "", false},
        {"four-byte char fits", "\xF0\x9F\x93\xB7", 5, "\xF0\x9F\x93\xB7", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        char field[8];
        memset(field, 'X', sizeof(field));
        EXPECT_EQ(setFieldText(field, r.size, QString::fromUtf8(r.in)), r.whole);
        EXPECT_STREQ(field, r.want);
        // The rest of the room is zero, so two records with one text compare equal bytewise.
        for (size_t i = strlen(r.want); i < r.size; i++)
            EXPECT_EQ(field[i], '\0') << "byte " << i;
        // Nothing beyond the room is touched.
        for (size_t i = r.size; i < sizeof(field); i++)
            EXPECT_EQ(field[i], 'X') << "byte " << i;
        // The same bytes given as UTF-8 already.
        char again[8];
        memset(again, 'X', sizeof(again));
        EXPECT_EQ(setFieldText(again, r.size, QByteArray(r.in)), r.whole);
        EXPECT_EQ(memcmp(field, again, sizeof(field)), 0);
    }
}

TEST(FieldText, SetWithoutRoomWritesNothing)
{
    char field[4] = {'X', 'X', 'X', 'X'};
    EXPECT_FALSE(setFieldText(field, 0, QStringLiteral("a")));
    EXPECT_FALSE(setFieldText(nullptr, 4, QStringLiteral("a")));
    EXPECT_EQ(std::string(field, 4), "XXXX");
}

TEST(FieldText, SetTakesTheArraysOwnSize)
{
    char field[4];
    EXPECT_FALSE(setFieldText(field, QString::fromUtf8("ab\xC3\xA4")));    // 4 bytes, room for 3
    EXPECT_STREQ(field, "ab");
    EXPECT_TRUE(setFieldText(field, QByteArray("abc")));
    EXPECT_STREQ(field, "abc");
}

TEST(FieldText, ReadStopsAtTheFirstNulOrTheFieldsEnd)
{
    struct Row
    {
        const char* name;
        const char* bytes;      // the field's bytes; size says how many
        size_t size;
        const char* want;       // UTF-8
    } rows[] = {
        {"ascii", "abc\0XYZ", 8, "abc"},
        {"empty", "\0abc", 4, ""},
        {"unterminated", "abcd", 4, "abcd"},
        {"unterminated, size cuts the bytes", "abcdef", 3, "abc"},
        {"two-byte char", "a\xC3\xA9\0", 4, "a\xC3\xA9"},
        {"two-byte char fills the field", "a\xC3\xA9", 3, "a\xC3\xA9"},
        {"three-byte char fills the field", "\xE2\x82\xAC", 3, "\xE2\x82\xAC"},
        {"four-byte char fills the field", "\xF0\x9F\x93\xB7", 4, "\xF0\x9F\x93\xB7"},
        {"size zero", "abc", 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fieldText(r.bytes, r.size), QString::fromUtf8(r.want));
    }
    EXPECT_EQ(fieldText(nullptr, 8), QString());
}

TEST(FieldText, ReadTakesTheArraysOwnSize)
{
    const char full[3] = {'a', 'b', 'c'};       // no NUL: a peer filled the field
    EXPECT_EQ(fieldText(full), QStringLiteral("abc"));
    char field[16];
    ASSERT_TRUE(setFieldText(field, QString::fromUtf8("T\xC3\xBCr \xC3\xBC" "ber")));
    EXPECT_EQ(fieldText(field), QString::fromUtf8("T\xC3\xBCr \xC3\xBC" "ber"));
}

} // namespace
