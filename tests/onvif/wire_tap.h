#pragma once
// A TCP relay on 127.0.0.1 in front of a server, keeping every byte that crossed it each way:
// what a capture of the wire shows, without a capture tool. Connections are relayed one
// pair at a time in the tap's own thread; the client's bytes are kept before they go on, so
// once an answer has come back the request that asked for it is in sent().
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WireTap
{
public:
    WireTap() = default;
    ~WireTap() { stop(); }
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;

    // Listens on a free port of 127.0.0.1 and relays to 127.0.0.1:target. false when it cannot.
    bool start(int target)
    {
        target_ = target;
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        int one = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (listen_fd_ < 0 || bind(listen_fd_, (sockaddr*)&a, sizeof(a)) != 0 || listen(listen_fd_, 16) != 0)
            return false;
        socklen_t len = sizeof(a);
        getsockname(listen_fd_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        if (pipe(wake_) != 0)
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        if (thread_.joinable()) {
            (void)!write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }
    int port() const { return port_; }
    // What clients sent, and what the server answered, all connections in order.
    std::string sent()
    {
        std::lock_guard<std::mutex> l(mu_);
        return sent_;
    }
    std::string answered()
    {
        std::lock_guard<std::mutex> l(mu_);
        return answered_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(mu_);
        sent_.clear();
        answered_.clear();
    }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    struct Pair
    {
        int client;
        int server;
    };
    void run()
    {
        std::vector<Pair> pairs;
        for (;;) {
            std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
            for (const Pair& p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                break;
            const size_t polled = pairs.size();
            if (fds[1].revents & POLLIN) {
                int c = accept(listen_fd_, nullptr, nullptr);
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = loopback(target_);
                if (c >= 0 && s >= 0 && connect(s, (sockaddr*)&a, sizeof(a)) == 0) {
                    pairs.push_back({c, s});
                } else {
                    if (c >= 0)
                        close(c);
                    if (s >= 0)
                        close(s);
                }
            }
            std::vector<Pair> left;
            for (size_t i = 0; i < pairs.size(); i++) {
                if (i >= polled) {
                    left.push_back(pairs[i]);     // accepted just now: polled next time
                    continue;
                }
                const pollfd& cf = fds[2 + 2 * i];
                const pollfd& sf = fds[3 + 2 * i];
                bool open = true;
                if (cf.revents)
                    open = pump(pairs[i].client, pairs[i].server, &sent_);
                if (open && sf.revents)
                    open = pump(pairs[i].server, pairs[i].client, &answered_);
                if (open) {
                    left.push_back(pairs[i]);
                } else {
                    close(pairs[i].client);
                    close(pairs[i].server);
                }
            }
            pairs.swap(left);
        }
        for (const Pair& p : pairs) {
            close(p.client);
            close(p.server);
        }
    }
    // Moves what from has to to, keeping a copy; false once either side is done.
    bool pump(int from, int to, std::string* kept)
    {
        char buf[65536];
        ssize_t n = recv(from, buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        {
            std::lock_guard<std::mutex> l(mu_);
            kept->append(buf, (size_t)n);
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = send(to, buf + off, (size_t)(n - off), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            off += w;
        }
        return true;
    }

    int target_ = 0;
    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mu_;
    std::string sent_;
    std::string answered_;
};
