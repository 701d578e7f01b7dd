// Quitting while the shared TLS context is still being built: the thread that reads the trust
// store must not run on into OpenSSL's clean-up at exit. Each case runs a small client many
// times (tests/base/child/tls_ctx_exit.cpp); one crash in any run fails it.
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
#include <string>
#include <vector>

extern char** environ;

namespace {

// The runs of each case: about half crashed when the builder was left to the exit.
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
    int cancelMs;           // the first connection is called off after this long
    const char* end;        // "exit": main just returns; "end": tls_cln_ctx_end first
};

class TlsCtxExit : public ::testing::TestWithParam<QuitCase> {};

// With the system trust store, whose read takes a few hundred ms under the sanitizers.
TEST_P(TlsCtxExit, QuittingWhileTheStoreLoadsNeverCrashes)
{
    const QuitCase& c = GetParam();
    int underWay = 0;
    for (int i = 0; i < kRuns; i++) {
        SCOPED_TRACE(i);
        ChildEnd end;
        ASSERT_TRUE(runChild({MARLUNE_TLS_CTX_EXIT, std::to_string(c.cancelMs), c.end}, &end));
        ASSERT_FALSE(end.hung) << "hung at exit\n" << end.err;
        ASSERT_TRUE(WIFEXITED(end.status) && (WEXITSTATUS(end.status) == 0 || WEXITSTATUS(end.status) == 3))
            << describe(end.status) << "\n" << end.err;
        if (WEXITSTATUS(end.status) == 0)
            underWay++;
    }
    // A run whose build was over before the quit shows nothing; most must have quit during it.
    EXPECT_GE(underWay, kRuns / 2) << "the trust store was read before the quit in most runs";
}

INSTANTIATE_TEST_SUITE_P(Table, TlsCtxExit,
    ::testing::Values(QuitCase{"QuitAfter10ms", 10, "exit"}, QuitCase{"QuitAfter50ms", 50, "exit"},
                      QuitCase{"EndedBeforeTheQuit", 10, "end"}),
    [](const ::testing::TestParamInfo<QuitCase>& i) { return std::string(i.param.name); });

} // namespace
