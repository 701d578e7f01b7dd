#pragma once
// The python3-websockets signalling server (tests/p2p/signal_server.py) started for a test in
// its network namespace and stopped when the fixture goes. Its --record file holds what the
// clients sent, byte for byte.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "port_script.h"

class SignalServer
{
public:
    SignalServer() = default;
    SignalServer(const SignalServer&) = delete;
    SignalServer& operator=(const SignalServer&) = delete;
    ~SignalServer() { stop(); }

    // Starts the server with the extra arguments (see the script's docstring); true once it
    // listens. host is where it binds.
    bool start(const std::vector<std::string>& args, const std::string& host = "127.0.0.1")
    {
        stop();
        host_ = host;
        char tmpl[] = "/tmp/marlune-signal-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            return false;
        ::close(fd);
        record_ = tmpl;
        std::vector<std::string> all = {"--host", host, "--record", record_};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = start_port_script(std::string(MARLUNE_SOURCE_DIR) + "/tests/p2p/signal_server.py", all, 10000, &port_);
        if (pid_ > 0 && port_ == 0)
            stop();
        return port_ > 0;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        port_ = 0;
        if (!record_.empty())
            unlink(record_.c_str());
        record_.clear();
    }

    int port() const { return port_; }
    std::string url(const char* scheme = "ws") const
    {
        return std::string(scheme) + "://" + host_ + ":" + std::to_string(port_);
    }

    // The lines of the record file so far.
    std::vector<std::string> records() const
    {
        std::vector<std::string> out;
        std::ifstream f(record_);
        std::string line;
        while (std::getline(f, line))
            out.push_back(line);
        return out;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string host_;
    std::string record_;
};
