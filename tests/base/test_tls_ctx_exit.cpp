// Quitting while the shared TLS context is still being built: the thread that reads the trust
// store must not run on into OpenSSL's clean-up at exit. Each case runs a small client many
// times (tests/base/child/tls_ctx_exit.cpp), which holds the builder at its seam until the
// quit, so every run quits with the read still ahead; one crash in any run fails the case.
#include "tls_pin.h"
#include "child_run.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The runs of each case: a builder left to the exit crashed in most runs, not in every one.
const int kRuns = 30;
// One run takes well under a second; only a hang comes near this.
const int kRunLimitMs = 20000;

std::string describe(int status)
{
    if (WIFSIGNALED(status))
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

struct QuitCase {
    const char* name;
    const char* mode;       // the child's: "held", "load" or "end"
    friend void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }
};

class TlsCtxExit : public ::testing::TestWithParam<QuitCase> {};

// With the system trust store: a read of some ms, a few hundred under the sanitizers.
TEST_P(TlsCtxExit, QuittingWhileTheStoreLoadsNeverCrashes)
{
    const QuitCase& c = GetParam();
    for (int i = 0; i < kRuns; i++) {
        SCOPED_TRACE(i);
        ChildEnd end;
        ASSERT_TRUE(runChild({MARLUNE_TLS_CTX_EXIT, c.mode}, kRunLimitMs, &end));
        ASSERT_FALSE(end.hung) << "hung at exit\n" << end.err;
        ASSERT_TRUE(WIFEXITED(end.status)) << describe(end.status) << "\n" << end.err;
        // 3: the builder never came to the seam, so this run quit with nothing under way.
        ASSERT_EQ(0, WEXITSTATUS(end.status)) << describe(end.status) << "\n" << end.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TlsCtxExit,
    ::testing::Values(QuitCase{"QuitWithTheBuilderHeld", "held"}, QuitCase{"QuitAsTheStoreLoads", "load"},
                      QuitCase{"EndedBeforeTheQuit", "end"}),
    [](const ::testing::TestParamInfo<QuitCase>& i) { return std::string(i.param.name); });

} // namespace
