#pragma once
// Runs a test program to its end: its exit status and what it wrote to standard error, or that
// it hung and was killed. For cases about how a process ends (exit paths, crashes at exit).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

struct ChildEnd {
    int status = 0;         // waitpid's
    bool hung = false;      // killed after the limit
    std::string err;        // its standard error
};

// Spawns args (args[0] a path), standard output to /dev/null, and waits at most limitMs for it
// to end; false when it could not be started or waited for.
inline bool runChild(const std::vector<std::string>& args, int limitMs, ChildEnd* end)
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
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
