#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "sha1.h"
#include "sha256.h"

namespace {

// One digest behind a common face, so every case runs over all three.
using Cuts = std::vector<size_t>;

struct Digest {
    const char* name;
    size_t len;
    const EVP_MD* (*evp)();
    std::string (*run)(const std::vector<uint8_t>& msg, const Cuts& cuts);
};

// Piece sizes to feed a message in; their sum is the message length.

template <typename Ctx, void (*Starts)(Ctx*), void (*Update)(Ctx*, const uint8_t*, uint32_t),
          void (*Finish)(Ctx*, uint8_t*), size_t N>
std::string run_pieces(const std::vector<uint8_t>& msg, const Cuts& cuts)
{
    Ctx ctx;
    Starts(&ctx);
    size_t at = 0;
    for (size_t n : cuts) {
        Update(&ctx, msg.data() + at, (uint32_t)n);
        at += n;
    }
    uint8_t out[N];
    Finish(&ctx, out);
    return std::string((const char*)out, N);
}

const Digest DIGESTS[] = {
    {"md5", MD5_DIGEST_LEN, EVP_md5,
     run_pieces<md5_context, md5_starts, md5_update, md5_finish, MD5_DIGEST_LEN>},
    {"sha1", SHA1_DIGEST_LEN, EVP_sha1,
     run_pieces<sha1_context, sha1_starts, sha1_update, sha1_finish, SHA1_DIGEST_LEN>},
    {"sha256", SHA256_DIGEST_LEN, EVP_sha256,
     run_pieces<sha256_context, sha256_starts, sha256_update, sha256_finish, SHA256_DIGEST_LEN>},
};

std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string openssl_digest(const Digest& d, const std::vector<uint8_t>& msg)
{
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(msg.data(), msg.size(), out, &n, d.evp(), nullptr));
    return std::string((const char*)out, n);
}

// Random piece sizes for msg, empty pieces included.
Cuts chop(const std::vector<uint8_t>& msg, std::mt19937& rng, size_t max_piece)
{
    Cuts cuts;
    size_t at = 0;
    while (at < msg.size()) {
        size_t n = std::uniform_int_distribution<size_t>(0, max_piece)(rng);
        n = std::min(n, msg.size() - at);
        cuts.push_back(n);
        at += n;
    }
    return cuts;
}

const Digest& digest(const char* name)
{
    for (const auto& d : DIGESTS)
        if (std::string(d.name) == name)
            return d;
    abort();
}

}  // namespace

TEST(Hash, PublishedVectors)
{
    const std::string million_a(1000000, 'a');
    struct Row {
        const char* digest;
        std::string msg;
        const char* want;
    } rows[] = {
        // RFC 1321 appendix A.5
        {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // FIPS 180 examples
        {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"sha1", million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha256", million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    std::mt19937 rng(1321);
    for (const auto& r : rows) {
        const Digest& d = digest(r.digest);
        auto msg = bytes(r.msg);
        SCOPED_TRACE(std::string(r.digest) + " of " + std::to_string(msg.size()) + " bytes");
        EXPECT_EQ(r.want, hex(d.run(msg, {msg.size()}))) << "in one piece";
        EXPECT_EQ(r.want, hex(d.run(msg, chop(msg, rng, 7)))) << "in small pieces";
        EXPECT_EQ(r.want, hex(d.run(msg, chop(msg, rng, 200)))) << "in pieces across blocks";
    }
}

// Lengths around the padding boundaries (55/56, 63/64, 119/120 bytes) and random ones, in
// random chunkings, against OpenSSL.
TEST(Hash, MatchesOpenSslOnChunkedRandomInput)
{
    std::mt19937 rng(180);
    std::vector<size_t> lengths = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
    for (int i = 0; i < 40; i++)
        lengths.push_back(std::uniform_int_distribution<size_t>(0, 5000)(rng));

    for (const auto& d : DIGESTS) {
        for (size_t n : lengths) {
            std::vector<uint8_t> msg(n);
            for (auto& b : msg)
                b = (uint8_t)rng();
            SCOPED_TRACE(std::string(d.name) + " of " + std::to_string(n) + " bytes");
            std::string want = openssl_digest(d, msg);
            ASSERT_EQ(d.len, want.size());
            EXPECT_EQ(hex(want), hex(d.run(msg, {msg.size()})));
            EXPECT_EQ(hex(want), hex(d.run(msg, chop(msg, rng, 1))));
            EXPECT_EQ(hex(want), hex(d.run(msg, chop(msg, rng, 70))));
            EXPECT_EQ(hex(want), hex(d.run(msg, chop(msg, rng, 300))));
        }
    }
}

TEST(Hash, UpdateNzWithNoBytesLeavesContextAlone)
{
    const uint8_t some[5] = {1, 2, 3, 4, 5};
    {
        md5_context a, b;
        md5_starts(&a);
        md5_update(&a, some, 5);
        b = a;
        md5_update(&a, nullptr, 0);
        EXPECT_EQ(0, memcmp(&a, &b, sizeof(a))) << "md5";
    }
    {
        sha1_context a, b;
        sha1_starts(&a);
        sha1_update(&a, some, 5);
        b = a;
        sha1_update(&a, nullptr, 0);
        EXPECT_EQ(0, memcmp(&a, &b, sizeof(a))) << "sha1";
    }
    {
        sha256_context a, b;
        sha256_starts(&a);
        sha256_update(&a, some, 5);
        b = a;
        sha256_update(&a, nullptr, 0);
        EXPECT_EQ(0, memcmp(&a, &b, sizeof(a))) << "sha256";
    }
}

// Past 4 GiB the byte count carries into the high word; feeding that much is too slow for a
// test, so the count is set just below the wrap.
TEST(Hash, ByteCountCarriesIntoHighWord)
{
    uint8_t block[64] = {0};
    md5_context m;
    md5_starts(&m);
    m.total[0] = 0xFFFFFFC0u;
    md5_update(&m, block, 64);
    EXPECT_EQ(0u, m.total[0]);
    EXPECT_EQ(1u, m.total[1]);

    sha256_context s;
    sha256_starts(&s);
    s.total[0] = 0xFFFFFFF0u;
    s.total[1] = 7;
    sha256_update(&s, block, 32);
    EXPECT_EQ(16u, s.total[0]);
    EXPECT_EQ(8u, s.total[1]);
}
