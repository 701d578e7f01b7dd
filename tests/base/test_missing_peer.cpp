/*
 * Checks that MISSING_PEER ends the function it is used in with a skip, and that it records a
 * failure before the skip when CI is set to true or 1. CiVariable fixes the environment for each
 * case, and a fake gtest reporter collects the results of small helper functions, so their skips
 * and failures do not count against the test itself. The tests then inspect the number, order and
 * text of the collected results.
 */
#include "missing_peer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// CI set to value (nullptr: unset) while it lives.
class CiVariable
{
public:
    explicit CiVariable(const char* value)
    {
        // The old value is copied before setenv runs, since that call may invalidate the pointer
        // from getenv.
        const char* old = getenv("CI");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            setenv("CI", value, 1);
        else
            unsetenv("CI");
    }
    // The environment belongs to the whole process, so a value left behind would change how later
    // tests treat a missing peer.
    ~CiVariable()
    {
        if (had_)
            setenv("CI", old_.c_str(), 1);
        else
            unsetenv("CI");
    }

private:
    // Tells an unset CI from one set to an empty string.
    bool had_ = false;
    std::string old_;
};

void peerDidNotStart()
{
    MISSING_PEER() << "lighttpd did not start";
    // Must not be reached; if it were, parts would hold one result too many.
    ADD_FAILURE() << "went on after MISSING_PEER";
}

// The if has no braces: should the macro expand to an open if, that one would take the else, and
// otherBranch would stay false when missing is false.
void peerMissingOr(bool missing, bool* otherBranch)
{
    if (missing)
        MISSING_PEER() << "no X server";
    else
        *otherBranch = true;
}

TEST(MissingPeer, SkipsOnADevelopersMachineAndFailsUnderCi)
{
    const struct
    {
        const char* ci;
        bool fails;
    } rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"true", true}, {"1", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ci ? r.ci : "(unset)");
        CiVariable ci(r.ci);
        ::testing::TestPartResultArray parts;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &parts);
            peerDidNotStart();
        }
        // The reporter is gone by now, so these checks count for the real test. Under CI the
        // failure comes first and the skip last.
        ASSERT_EQ(parts.size(), r.fails ? 2 : 1);
        const ::testing::TestPartResult& last = parts.GetTestPartResult(parts.size() - 1);
        EXPECT_TRUE(last.skipped());
        EXPECT_NE(std::string(last.message()).find("lighttpd did not start"), std::string::npos) << last.message();
        if (r.fails) {
            const ::testing::TestPartResult& first = parts.GetTestPartResult(0);
            EXPECT_TRUE(first.nonfatally_failed());
            // The message says CI=true for the row with 1 as well.
            EXPECT_NE(std::string(first.message()).find("CI=true"), std::string::npos) << first.message();
        }
    }
}

TEST(MissingPeer, AnElseAfterItStaysWithTheIf)
{
    CiVariable ci(nullptr);
    ::testing::TestPartResultArray parts;
    bool other = false;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &parts);
        peerMissingOr(false, &other);
    }
    EXPECT_TRUE(other);
    EXPECT_EQ(parts.size(), 0);
    // Reset, or the first call's true would hide what the second one does.
    other = false;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &parts);
        peerMissingOr(true, &other);
    }
    EXPECT_FALSE(other);
    ASSERT_EQ(parts.size(), 1);
    EXPECT_TRUE(parts.GetTestPartResult(0).skipped());
}

} // namespace
