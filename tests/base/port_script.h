#pragma once
// A python3 test peer started for a test: it prints "PORT <n>" on its first line once it
// listens. The caller stops it with SIGTERM and waitpid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_exec.h"

// Starts script with args (env "NAME=value" entries added, stderr to /dev/null when quiet);
// the child's pid, -1 when it could not start. *port is 0 when no port came within wait_ms.
inline pid_t start_port_script(const std::string& script, const std::vector<std::string>& args, int wait_ms,
                               int* port, const std::vector<std::string>& env = {}, bool quiet = false)
{
    *port = 0;
    // Close-on-exec: no other child started meanwhile keeps the pipe open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> all = {"/usr/bin/python3", script};
    all.insert(all.end(), args.begin(), args.end());
    ChildExec ex(all, env);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The peer goes with the test process, even one that crashed: a peer left running
        // would hold the test runner's output open.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        dup2(fds[1], 1);
        if (quiet) {
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0)
                dup2(devnull, 2);
        }
        execve(ex.argv[0], ex.argv.data(), ex.envp.data());
        _exit(127);
    }
    close(fds[1]);
    std::string line;
    pollfd p = {fds[0], POLLIN, 0};
    while (pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, wait_ms) > 0) {
        char c[64];
        ssize_t n = read(fds[0], c, sizeof(c));
        if (n <= 0)
            break;
        line.append(c, (size_t)n);
    }
    close(fds[0]);
    if (line.rfind("PORT ", 0) == 0)
        *port = atoi(line.c_str() + 5);
    return pid;
}
