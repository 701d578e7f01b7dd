// Real devices' answers and the vendor sources live in shared/ beside the checkout. Without
// its fixtures every answer read from there is empty and dozens of cases fail for reasons
// that do not show: say it once, before any test runs (a failed global set-up runs none).
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

class SharedFixtures : public ::testing::Environment
{
public:
    void SetUp() override
    {
        struct stat st;
        const char* dir = MARLUNE_FIXTURES_DIR "/onvif";
        if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
            FAIL() << dir << " is missing: the shared/ folder (vendor sources and fixtures) must sit beside "
                   << "the checkout (see README, \"Two commands\")";
    }
};

::testing::Environment* const kSharedFixtures = ::testing::AddGlobalTestEnvironment(new SharedFixtures);

} // namespace
