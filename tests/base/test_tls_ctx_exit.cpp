// Quitting while the shared TLS context is still being built: the thread that reads the trust
// store must not run on into OpenSSL's clean-up at exit. Each case runs a small client many
// times (tests/base/child/tls_ctx_exit.cpp), which holds the builder at its seam until the
// quit, so every run quits with the read still ahead; one crash in any run fails the case.
#include "tls_pin.h"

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

struct ChildEnd {
    int status = 0;         // waitpid's
    bool hung = false;      // killed after kRunLimitMs
    std::string err;        // its standard error
};

bool runChild(const std::vector<std::string>& args, ChildEnd* end)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pfd[2];
    if (pipe2(pfd, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pfd[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(pfd[1]);
    if (rc != 0) {
        close(pfd[0]);
        return false;
    }
    // A crash under the sanitizer can hang in its own report at exit: that is a failed run too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p = {pfd[0], POLLIN, 0};
        const int r = left.count() > 0 ? poll(&p, 1, (int)left.count()) : 0;
        if (r == 0) {
            end->hung = true;
            kill(pid, SIGKILL);
            break;
        }
        if (r < 0 && errno == EINTR)
            continue;
        const ssize_t n = r > 0 ? read(pfd[0], buf, sizeof(buf)) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        end->err.append(buf, (size_t)n);
    }
    close(pfd[0]);
    return waitpid(pid, &end->status, 0) == pid;
}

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
        ASSERT_TRUE(runChild({MARLUNE_TLS_CTX_EXIT, c.mode}, &end));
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
