#pragma once
// The scripted WS-Discovery device (ws_announce.py) as a child process with its stdin and
// stdout piped: the probe tests and the client's end-to-end test. Its multicast stays inside
// the test's own network namespace (scripts/netns.sh).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_exec.h"

class Announcer {
public:
    // spread_ms > 0: each match file answers as a device of its own, after a random delay of up to
    // spread_ms (seeded, so every run sends the same schedule).
    explicit Announcer(const std::vector<std::string>& matches, int spread_ms = 0)
    {
        // Close-on-exec: no other child started meanwhile keeps the announcer's pipes open.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        std::string script = std::string(MARLUNE_SOURCE_DIR) + "/tests/onvif/ws_announce.py";
        std::vector<std::string> args = {"/usr/bin/python3", script};
        for (const auto& m : matches) {
            args.push_back("--match");
            args.push_back(m);
        }
        if (spread_ms > 0) {
            args.push_back("--spread");
            args.push_back(std::to_string(spread_ms));
        }
        ChildExec ex(args);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(ex.argv[0], ex.argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        reader_ = std::thread([this] { read_lines(); });
    }
    ~Announcer()
    {
        if (to_ >= 0) {
            say("quit");
            close(to_);
        }
        if (pid_ > 0) {
            int status;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; i++)
                usleep(10000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (reader_.joinable())
            reader_.join();
        if (from_ >= 0)
            close(from_);
    }
    bool ready() { return wait_lines("ready", 1); }
    void say(const std::string& line)
    {
        std::string l = line + "\n";
        if (write(to_, l.data(), l.size()) != (ssize_t)l.size())
            ADD_FAILURE() << "announcer gone";
    }
    // Multicasts bytes from the device and waits until they left.
    bool send_hex(const std::string& bytes)
    {
        static const char* hx = "0123456789abcdef";
        std::string h;
        for (unsigned char c : bytes) {
            h += hx[c >> 4];
            h += hx[c & 15];
        }
        size_t n = count("sent");
        say("hex " + h);
        return wait_lines("sent", n + 1);
    }
    // Multicasts a file's bytes from the device and waits until they left.
    bool send_file(const std::string& path)
    {
        size_t n = count("sent");
        say("send " + path);
        return wait_lines("sent", n + 1);
    }
    size_t count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lk(m_);
        size_t n = 0;
        for (auto& l : lines_)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool wait_lines(const std::string& prefix, size_t n, int seconds = 10)
    {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(seconds), [&] {
            size_t c = 0;
            for (auto& l : lines_)
                c += l.compare(0, prefix.size(), prefix) == 0;
            return c >= n;
        });
    }
    // The Probes the device received, as bytes.
    std::vector<std::string> probes()
    {
        std::lock_guard<std::mutex> lk(m_);
        std::vector<std::string> out;
        for (auto& l : lines_) {
            if (l.compare(0, 6, "probe ") != 0)
                continue;
            std::string b;
            for (size_t i = 6; i + 1 < l.size(); i += 2)
                b += (char)std::stoi(l.substr(i, 2), nullptr, 16);
            out.push_back(b);
        }
        return out;
    }

private:
    void read_lines()
    {
        std::string cur;
        char buf[4096];
        for (;;) {
            ssize_t n = read(from_, buf, sizeof(buf));
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lk(m_);
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '\n') {
                    lines_.push_back(cur);
                    cur.clear();
                } else {
                    cur += buf[i];
                }
            }
            cv_.notify_all();
        }
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};
