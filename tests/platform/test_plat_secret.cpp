/*
 * Checks how secrets are turned into storable text and back, against a key file in a throwaway
 * folder. The fixture makes a fresh temporary root for each of its tests, points the module at a
 * subfolder that is not there yet and drops the key held in memory, so the first protect call
 * starts without a key. The folder and the key are state of the whole process, which is why both
 * are set up and cleared around each test. The helpers protect and unprotect check the result
 * codes and buffer rules, and the tests add file modes, altered text, size limits and a damaged
 * key file.
 */
#include "plat_secret.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class PlatSecret : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/plat_secret_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // mkdtemp has replaced the X's in tmpl in place, so tmpl now holds the real folder name.
        root_ = tmpl;
        // Neither level below the root is created here: KeyFileIsPrivateAndKeptAcrossRuns needs
        // the folder to be absent until the first protect.
        dir_ = root_ + "/data/Marlune";
        ASSERT_EQ(plat_secret_set_dir(dir_.c_str()), 1);
        plat_secret_forget_key();
    }
    void TearDown() override
    {
        plat_secret_forget_key();
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string protect(const std::string& plain)
    {
        std::vector<char> out(PLAT_SECRET_TEXT_LEN(plain.size()));
        EXPECT_EQ(plat_secret_protect(plain.data(), plain.size(), out.data(), out.size()), 1);
        return out.data();
    }
    // Returns 1/0 of the call; the plain bytes land in *plain.
    int unprotect(const std::string& text, std::string* plain)
    {
        // One byte more than the longest plain text, for the terminator.
        char out[PLAT_SECRET_MAX_PLAIN + 1];
        // Starts at a value that is neither 0 nor a likely length, so the check below shows that a
        // failing call really writes 0.
        size_t len = 99;
        int ok = plat_secret_unprotect(text.c_str(), out, sizeof(out), &len);
        // Copied by length and not as a C string, so that "ab\0cd" comes back with all 5 bytes.
        plain->assign(out, len);
        if (!ok) {
            EXPECT_EQ(out[0], '\0');
            EXPECT_EQ(len, 0u);
        }
        return ok;
    }
    std::string keyPath() const { return dir_ + "/" + PLAT_SECRET_KEY_FILE; }

    std::string root_;
    std::string dir_;
};

TEST_F(PlatSecret, RoundTripsEveryKindOfSecret)
{
    struct Row { const char* name; std::string plain; };
    const Row rows[] = {
        {"empty", ""},
        {"ascii", "admin123"},
        {"separators of the drag text", "p;a=ss;port=80"},
        {"utf8", "p\xC3\xA4ss\xE2\x82\xAC"},
        {"embedded zero", std::string("ab\0cd", 5)},
        {"longest allowed", std::string(PLAT_SECRET_MAX_PLAIN, 'x')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = protect(r.plain);
        EXPECT_EQ(text.compare(0, PLAT_SECRET_PREFIX_LEN, PLAT_SECRET_PREFIX), 0);
        EXPECT_EQ(plat_secret_is_protected(text.c_str()), 1);
        // An empty string is found at position 0 of any text, and a very short one could turn up
        // by chance, so only plain texts of 4 bytes or more are searched for.
        if (r.plain.size() >= 4) {
            EXPECT_EQ(text.find(r.plain), std::string::npos) << "plain text visible";
        }
        std::string back;
        ASSERT_EQ(unprotect(text, &back), 1);
        EXPECT_EQ(back, r.plain);
    }
}

TEST_F(PlatSecret, SameSecretTwiceGivesDifferentText)
{
    EXPECT_NE(protect("admin"), protect("admin"));
}

TEST_F(PlatSecret, KeyFileIsPrivateAndKeptAcrossRuns)
{
    struct stat st;
    ASSERT_NE(stat(dir_.c_str(), &st), 0) << "folder must not exist before first use";
    std::string text = protect("secret");

    ASSERT_EQ(stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(keyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, PLAT_SECRET_KEY_LEN);

    // A new run reads the same key from the file.
    plat_secret_forget_key();
    std::string back;
    ASSERT_EQ(unprotect(text, &back), 1);
    EXPECT_EQ(back, "secret");
}

TEST_F(PlatSecret, KeyFileIsCreatedPrivateUnderWideUmask)
{
    // With a umask of 0 nothing is masked off, so the 0600 below can only come from the mode the
    // module asks for. The old mask goes back before the ASSERT, which could leave the test early.
    mode_t old = umask(0);
    std::string text = protect("secret");
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(keyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PlatSecret, AnotherUsersKeyCannotOpenIt)
{
    std::string text = protect("secret");
    std::string other = root_ + "/other";
    // No forget_key call here: changing the folder must by itself stop the key of the first folder
    // from being used. Going back to dir_ must then open the text again.
    ASSERT_EQ(plat_secret_set_dir(other.c_str()), 1);
    std::string back;
    EXPECT_EQ(unprotect(text, &back), 0);
    ASSERT_EQ(plat_secret_set_dir(dir_.c_str()), 1);
    EXPECT_EQ(unprotect(text, &back), 1);
}

TEST_F(PlatSecret, RejectsAlteredOrForeignText)
{
    std::string good = protect("secret");
    std::string flipped = good;
    // Swapping between 'A' and 'B' always changes the character and keeps it within the base64
    // alphabet, so the text is refused for its content and not for its form.
    flipped[PLAT_SECRET_PREFIX_LEN + 20] = flipped[PLAT_SECRET_PREFIX_LEN + 20] == 'A' ? 'B' : 'A';
    std::string lastFlipped = good;
    // The last group of four may contain padding. Six from the end lies in the group before it,
    // where each bit carries data, so the change always reaches the decoded bytes.
    size_t tagPos = good.size() - 6;    // inside the tag
    lastFlipped[tagPos] = lastFlipped[tagPos] == 'A' ? 'B' : 'A';

    struct Row { const char* name; std::string text; };
    const Row rows[] = {
        {"plain value of an older file", "admin123"},
        {"prefix alone", PLAT_SECRET_PREFIX},
        {"ciphertext altered", flipped},
        {"tag altered", lastFlipped},
        {"cut short", good.substr(0, good.size() - 4)},
        {"too short for nonce and tag", std::string(PLAT_SECRET_PREFIX) + "QUJDRA=="},
        {"not base64", std::string(PLAT_SECRET_PREFIX) + "!!!!????####$$$$%%%%^^^^&&&&****"},
        {"other prefix", "enc2:" + good.substr(PLAT_SECRET_PREFIX_LEN)},
        {"far too long", std::string(PLAT_SECRET_PREFIX) + std::string(8000, 'A')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string back;
        EXPECT_EQ(unprotect(r.text, &back), 0);
    }
    std::string back;
    EXPECT_EQ(unprotect(good, &back), 1) << "the untouched text still opens";
}

TEST_F(PlatSecret, RefusesWhatDoesNotFit)
{
    std::string text = protect("secret");
    // Six bytes hold the letters of "secret" but not the terminator; seven is the smallest size
    // that works.
    char small[6];
    EXPECT_EQ(plat_secret_unprotect(text.c_str(), small, sizeof(small), nullptr), 0);
    EXPECT_EQ(small[0], '\0');
    char seven[7];
    EXPECT_EQ(plat_secret_unprotect(text.c_str(), seven, sizeof(seven), nullptr), 1);
    EXPECT_STREQ(seven, "secret");

    std::vector<char> out(PLAT_SECRET_TEXT_LEN(6));
    EXPECT_EQ(plat_secret_protect("secret", 6, out.data(), out.size() - 1), 0);
    EXPECT_EQ(out[0], '\0');
    // The buffer is sized for the oversized input, so only the limit on the plain text can cause
    // the refusal.
    std::string huge(PLAT_SECRET_MAX_PLAIN + 1, 'x');
    std::vector<char> big(PLAT_SECRET_TEXT_LEN(huge.size()));
    EXPECT_EQ(plat_secret_protect(huge.data(), huge.size(), big.data(), big.size()), 0);
}

TEST_F(PlatSecret, DamagedKeyFileIsNeitherUsedNorReplaced)
{
    // printf adds no newline, so the file has exactly the 5 bytes that are checked at the end.
    std::string cmd = "mkdir -p '" + dir_ + "' && printf 'short' > '" + keyPath() + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<char> out(PLAT_SECRET_TEXT_LEN(6));
    EXPECT_EQ(plat_secret_protect("secret", 6, out.data(), out.size()), 0);
    struct stat st;
    ASSERT_EQ(stat(keyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5) << "the damaged file must be left for the user";
}

TEST(PlatSecretDir, RefusesEmptyOrOverlongFolder)
{
    EXPECT_EQ(plat_secret_set_dir(""), 0);
    EXPECT_EQ(plat_secret_set_dir(nullptr), 0);
    // A name of exactly PLAT_SECRET_DIR_LEN characters is already too long.
    std::string longDir(PLAT_SECRET_DIR_LEN, 'd');
    EXPECT_EQ(plat_secret_set_dir(longDir.c_str()), 0);
}

}  // namespace
