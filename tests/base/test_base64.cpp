#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base64.h"

namespace {

std::string encode(const std::string& in, int dstsize, int* ret)
{
    std::vector<char> dst(dstsize + 1, '#');   // one guard byte past dstsize
    *ret = base64_encode((const uint8_t*)in.data(), (int)in.size(), dst.data(), dstsize);
    EXPECT_EQ('#', dst[dstsize]) << "wrote past dstsize";
    return std::string(dst.data(), dstsize);
}

struct Decoded {
    int ret;
    std::string out;
};

Decoded decode(const std::string& text, int srclen, int dstsize)
{
    std::vector<uint8_t> dst(dstsize + 1, 0xEE);
    Decoded d;
    d.ret = base64_decode(text.data(), srclen, dst.data(), dstsize);
    EXPECT_EQ(0xEE, dst[dstsize]) << "wrote past dstsize";
    if (d.ret > 0)
        d.out.assign((const char*)dst.data(), d.ret);
    return d;
}

}  // namespace

TEST(Base64, EncodeVectorsAndRoomNeeded)
{
    // RFC 4648 section 10, with the room each needs: 4 per started group plus the NUL.
    struct Row {
        const char* in;
        const char* want;
    } rows[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        int need = (int)strlen(r.want) + 1;
        int ret = -1;
        std::string out = encode(r.in, need, &ret);
        EXPECT_EQ((int)strlen(r.want), ret);
        EXPECT_STREQ(r.want, out.c_str());

        // One byte short: nothing at all is written.
        out = encode(r.in, need - 1, &ret);
        EXPECT_EQ(0, ret);
        EXPECT_EQ(std::string(need - 1, '#'), out);
    }
}

TEST(Base64, EncodeTwoBytesNeedsFive)
{
    int ret = -1;
    std::string out = encode("\xff\xfe", 5, &ret);
    EXPECT_EQ(4, ret);
    EXPECT_EQ(std::string("//4=\0", 5), out);
    out = encode("\xff\xfe", 4, &ret);
    EXPECT_EQ(0, ret);
    EXPECT_EQ("####", out);
}

TEST(Base64, EncodeBadArguments)
{
    char dst[8] = "xxxxxxx";
    EXPECT_EQ(0, base64_encode((const uint8_t*)"ab", -1, dst, sizeof(dst)));
    EXPECT_EQ(0, base64_encode((const uint8_t*)"", 0, dst, 0));
    EXPECT_STREQ("xxxxxxx", dst);
    EXPECT_EQ(0, base64_encode((const uint8_t*)"", 0, dst, 1));
    EXPECT_STREQ("", dst);
}

TEST(Base64, DecodeCases)
{
    struct Row {
        const char* name;
        std::string text;
        int srclen;      // -1: the whole text
        int dstsize;
        int want_ret;
        std::string want;
    } rows[] = {
        {"full group into exactly 3", "Zm9v", -1, 3, 3, "foo"},
        {"one pad into exactly 2: the pad is still unread", "Zm8=", -1, 2, -1, ""},
        {"one pad into 3", "Zm8=", -1, 3, 2, "fo"},
        {"two pads", "Zg==", -1, 8, 1, "f"},
        {"line break inside", "Zm9v\r\nYmFy", -1, 6, 6, "foobar"},
        {"blanks and high bytes skipped", " Zm\x80\xff" "9v", -1, 3, 3, "foo"},
        {"trailing line end needs room", "Zm9v\r\n", -1, 3, -1, ""},
        {"pad resets the group", "Zg==Zm8=", -1, 8, 3, "ffo"},
        {"stops at NUL", std::string("Zm9v\0YmFy", 9), 9, 8, 3, "foo"},
        {"stops at srclen", "Zm9vYmFy", 4, 8, 3, "foo"},
        {"empty text", "", 0, 8, 0, ""},
        {"NUL first", std::string("\0Zm9v", 5), 5, 8, 0, ""},
        {"no room at all", "Zm9v", -1, 0, -1, ""},
        {"no room, empty text", "", 0, 0, 0, ""},
        {"full text, room short", "Zm9vYmFy", -1, 5, -1, ""},
        {"only junk", "!!\r\n", -1, 4, 0, ""},
        {"dangling character dropped", "Zm9vY", -1, 8, 3, "foo"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int srclen = r.srclen < 0 ? (int)r.text.size() : r.srclen;
        Decoded d = decode(r.text, srclen, r.dstsize);
        EXPECT_EQ(r.want_ret, d.ret);
        if (r.want_ret > 0) {
            EXPECT_EQ(r.want, d.out);
        }
    }
}

// The text need not be NUL-terminated: nothing past srclen is looked at.
TEST(Base64, DecodeReadsNothingPastSrclen)
{
    const char text[4] = {'Z', 'm', '9', 'v'};
    uint8_t out[8];
    std::vector<char> heap(text, text + 4);   // ASan sees a read past the end of this
    EXPECT_EQ(3, base64_decode(heap.data(), 4, out, sizeof(out)));
    EXPECT_EQ(0, memcmp(out, "foo", 3));
}

TEST(Base64, RoundTripAgainstOpenSsl)
{
    std::mt19937 rng(4648);
    for (int n = 0; n < 200; n++) {
        std::vector<uint8_t> in(n);
        for (auto& b : in)
            b = (uint8_t)rng();
        std::vector<char> ours(BASE64_ENCODED_SIZE(n));
        int len = base64_encode(in.data(), n, ours.data(), (int)ours.size());

        std::vector<unsigned char> theirs(BASE64_ENCODED_SIZE(n) + 1);
        int tlen = EVP_EncodeBlock(theirs.data(), in.data(), n);
        ASSERT_EQ(tlen, len) << n;
        ASSERT_STREQ((const char*)theirs.data(), ours.data()) << n;

        std::vector<uint8_t> back(n + 3);
        EXPECT_EQ(n, base64_decode(ours.data(), len, back.data(), (int)back.size())) << n;
        EXPECT_TRUE(std::equal(in.begin(), in.end(), back.begin())) << n;
    }
}
