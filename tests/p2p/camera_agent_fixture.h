#pragma once
// The python3-aiortc camera site (tests/p2p/camera_agent.py) started for a test in its network
// namespace and stopped when the fixture goes. The agent writes its events as JSON lines to a
// file of the fixture; a test waits for an event line, never for a time.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_exec.h"

// Polls cond every 10 ms until it holds or ms pass; the last value of cond.
inline bool waitUntil(const std::function<bool()>& cond, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class CameraAgent
{
public:
    CameraAgent()
    {
        char tmpl[] = "/tmp/marlune-agent-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd >= 0)
            ::close(fd);
        events_ = tmpl;
    }
    CameraAgent(const CameraAgent&) = delete;
    CameraAgent& operator=(const CameraAgent&) = delete;
    ~CameraAgent()
    {
        stop();
        unlink(events_.c_str());
    }

    // Starts the agent for site id with verification code code against the signalling server
    // at url; true once it registered and published its first offer.
    bool start(const std::string& url, const std::string& id, const std::string& code,
               const std::vector<std::string>& extra = {})
    {
        stop();
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(MARLUNE_SOURCE_DIR) + "/tests/p2p/camera_agent.py",
                                         "--signal", url, "--id", id, "--code", code, "--events", events_};
        args.insert(args.end(), extra.begin(), extra.end());
        size_t from = lines().size();
        ChildExec ex(args);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The agent goes with the test process, even one that crashed: a peer left running
            // would hold the test runner's output open.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
                _exit(127);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0 && !getenv("P2P_AGENT_VERBOSE")) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execv(ex.argv[0], ex.argv.data());
            _exit(127);
        }
        if (pid_ < 0)
            return false;
        return waitEvent("ready", 20000, from);
    }

    // Ends the agent with sig (SIGKILL: a camera site that vanishes without a word).
    void stop(int sig = SIGTERM)
    {
        if (pid_ > 0) {
            kill(pid_, sig);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    std::vector<nlohmann::json> lines() const
    {
        std::vector<nlohmann::json> out;
        std::ifstream f(events_);
        std::string line;
        while (std::getline(f, line)) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object())
                out.push_back(j);
        }
        return out;
    }

    // Events named name from line index from on.
    std::vector<nlohmann::json> events(const std::string& name, size_t from = 0) const
    {
        std::vector<nlohmann::json> all = lines(), out;
        for (size_t i = from; i < all.size(); i++)
            if (all[i].value("event", "") == name)
                out.push_back(all[i]);
        return out;
    }

    size_t count(const std::string& name, size_t from = 0) const { return events(name, from).size(); }

    bool waitEvent(const std::string& name, int ms, size_t from = 0) const
    {
        return waitUntil([&] { return count(name, from) > 0; }, ms);
    }

    // The fingerprint of the site's last offer, as the peer pins it: "sha-256 AB:CD:...".
    std::string fingerprint() const
    {
        std::vector<nlohmann::json> ev = events("offerPublished");
        return ev.empty() ? std::string() : ev.back().value("fingerprint", "");
    }

private:
    pid_t pid_ = -1;
    std::string events_;
};
