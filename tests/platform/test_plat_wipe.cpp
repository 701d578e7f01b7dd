// The secret wipe against the optimiser. This file is compiled at -O2 in every tree: a memset
// of a buffer that dies right after is a dead store there, and the secret would stay in memory
// for whoever reads it next.
#include "plat_secret.h"

#include <gtest/gtest.h>

#include <string.h>

#include <new>

namespace {

const char k_secret[] = "correct horse battery staple";
constexpr size_t k_buf_len = 64;

volatile unsigned g_sink;

__attribute__((noinline)) void use(const unsigned char* b, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += b[i];
    g_sink = sum;
}

// A record that holds a password and wipes it as it dies, as a device job's copy of the device
// does: a store in a destructor is dead once the object is gone, and a plain memset there
// is dropped.
template <bool kWipe> struct Holder
{
    unsigned char secret[k_buf_len];
    ~Holder()
    {
        if (kWipe)
            plat_secret_wipe(secret, sizeof(secret));
    }
};

alignas(Holder<true>) unsigned char g_storage[sizeof(Holder<true>)];

template <bool kWipe> __attribute__((noinline)) void hold_secret()
{
    auto* h = new (g_storage) Holder<kWipe>;
    memcpy(h->secret, k_secret, sizeof(k_secret));
    use(h->secret, sizeof(h->secret));
    h->~Holder<kWipe>();
}

TEST(PlatSecretWipe, TheWipeOfADyingBufferStays)
{
    struct Row {
        const char* name;
        void (*hold)();
        bool secret_left;
    };
    // The unwiped row shows that the read-back sees the memory the secret was in.
    const Row rows[] = {
        {"not wiped: the secret is still there", hold_secret<false>, true},
        {"wiped: nothing of it is left", hold_secret<true>, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        unsigned char seen[k_buf_len];
        r.hold();
        // What the dead record left, read through a volatile pointer.
        const volatile unsigned char* p = g_storage;
        for (size_t i = 0; i < k_buf_len; i++)
            seen[i] = p[i];
        const bool left = memcmp(seen, k_secret, sizeof(k_secret)) == 0;
        EXPECT_EQ(r.secret_left, left);
        if (!r.secret_left) {
            for (size_t i = 0; i < sizeof(k_secret); i++)
                EXPECT_EQ(0, seen[i]) << "byte " << i;
        }
    }
}

TEST(PlatSecretWipe, NullAndEmptyAreNoOps)
{
    plat_secret_wipe(nullptr, 16);
    unsigned char b[4] = {1, 2, 3, 4};
    plat_secret_wipe(b, 0);
    EXPECT_EQ(1, b[0]);
    plat_secret_wipe(b, sizeof(b));
    EXPECT_EQ(0, b[0] | b[1] | b[2] | b[3]);
}

} // namespace
