#pragma once
// A recording X connection: a display of its own that forwards every client to the real X
// server (DISPLAY) and counts, past the connection set-up, the requests clients send and the
// replies and events the server sends back: a reply is a round trip a client asked for. File descriptors
// (MIT-SHM segments) are passed on with the bytes they came with.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class XCountingProxy {
public:
    ~XCountingProxy() { stop(); }

    // Listens on a free display number; false when DISPLAY names no local server.
    bool start()
    {
        const char* d = getenv("DISPLAY");
        if (d == nullptr || d[0] != ':')
            return false;
        m_upstream = atoi(d + 1);
        for (int n = 900; n < 1000 && m_listen < 0; n++) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a = abstractAddress(n);
            if (bind(fd, (sockaddr*)&a, addrLen(a)) == 0 && listen(fd, 16) == 0) {
                m_listen = fd;
                m_display = n;
            } else {
                close(fd);
            }
        }
        if (m_listen < 0 || pipe2(m_wake, O_CLOEXEC) != 0)
            return false;
        shareCookie(d);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    std::string display() const { return ":" + std::to_string(m_display); }

    // Returns once everything clients and server had written is counted (their writes were
    // done before the call).
    void settle()
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        const uint64_t want = ++m_settleAsked;
        char c = 1;
        if (write(m_wake[1], &c, 1) != 1)
            return;
        m_settled.wait(lk, [&] { return m_settleDone >= want || m_stop; });
    }
    uint64_t requests() const { return m_requests.load(); }
    uint64_t replies() const { return m_replies.load(); }
    // Events sent to clients (completions of shared-memory puts among them).
    uint64_t events() const { return m_events.load(); }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_stop = true;
        }
        char c = 0;
        (void)!write(m_wake[1], &c, 1);
        m_thread.join();
        close(m_listen);
        close(m_wake[0]);
        close(m_wake[1]);
        for (Link& l : m_links) {
            close(l.client);
            close(l.server);
        }
        m_links.clear();
    }

private:
    // One direction of a connection: how many bytes of the current unit are still to skip,
    // and the header bytes gathered so far.
    struct Parse {
        bool setupDone = false;
        uint64_t skip = 0;
        std::vector<uint8_t> head;
    };
    struct Link {
        int client, server;
        Parse up, down;   // client to server, server to client
    };

    // A server that asks for a cookie (xvfb-run's) gets the one its own display has: clients of
    // this display look theirs up under its number.
    void shareCookie(const char* display)
    {
        if (getenv("XAUTHORITY") == nullptr)
            return;
        FILE* f = popen(("xauth list '" + std::string(display) + "' 2>/dev/null").c_str(), "r");
        if (f == nullptr)
            return;
        char line[512] = {};
        const bool got = fgets(line, sizeof line, f) != nullptr;
        pclose(f);
        char name[64], cookie[128];
        if (got && sscanf(line, "%*s %63s %127s", name, cookie) == 2)
            (void)!system(("xauth add '" + this->display() + "' '" + name + "' '" + cookie + "' 2>/dev/null").c_str());
    }

    static sockaddr_un abstractAddress(int display)
    {
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
        memcpy(a.sun_path + 1, path.c_str(), path.size());
        return a;
    }
    static socklen_t addrLen(const sockaddr_un& a)
    {
        return (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + strlen(a.sun_path + 1));
    }
    static uint32_t word16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
    static uint32_t word32(const uint8_t* p) { return word16(p) | word16(p + 2) << 16; }
    static uint64_t pad4(uint64_t n) { return (n + 3) & ~(uint64_t)3; }

    int connectUpstream()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = abstractAddress(m_upstream);
        if (connect(fd, (sockaddr*)&a, addrLen(a)) == 0)
            return fd;
        sockaddr_un f = {};
        f.sun_family = AF_UNIX;
        snprintf(f.sun_path, sizeof f.sun_path, "/tmp/.X11-unix/X%d", m_upstream);
        if (connect(fd, (sockaddr*)&f, sizeof f) == 0)
            return fd;
        close(fd);
        return -1;
    }

    // Skips the rest of the unit under way, then gathers need header bytes; true once they are
    // all there (in p.head), data and n moved past what was taken.
    static bool gather(Parse& p, const uint8_t*& data, size_t& n, size_t need)
    {
        const size_t k = (size_t)std::min<uint64_t>(p.skip, n);
        p.skip -= k;
        data += k;
        n -= k;
        while (p.skip == 0 && p.head.size() < need && n > 0) {
            p.head.push_back(*data++);
            n--;
        }
        return p.skip == 0 && p.head.size() >= need;
    }

    // Counts the units in bytes a client sent (LSB-first clients only, as ours are).
    void countUp(Parse& p, const uint8_t* data, size_t n)
    {
        for (;;) {
            // Requests: 4 header bytes; a length of 0 means BIG-REQUESTS, its length in 4 more.
            const size_t need = !p.setupDone ? 12 : (p.head.size() >= 4 && word16(&p.head[2]) == 0 ? 8 : 4);
            if (!gather(p, data, n, need))
                return;
            if (!p.setupDone) {
                p.setupDone = true;
                p.skip = pad4(word16(&p.head[6])) + pad4(word16(&p.head[8]));
            } else if (need == 4 && word16(&p.head[2]) == 0) {
                continue;
            } else {
                const uint64_t len = (need == 8 ? word32(&p.head[4]) : word16(&p.head[2])) * 4ull;
                p.skip = len > need ? len - need : 0;
                m_requests++;
            }
            p.head.clear();
        }
    }

    void countDown(Parse& p, const uint8_t* data, size_t n)
    {
        for (;;) {
            if (!gather(p, data, n, p.setupDone ? 32 : 8))
                return;
            if (!p.setupDone) {
                p.setupDone = true;
                p.skip = word16(&p.head[6]) * 4ull;
            } else {
                const uint8_t type = p.head[0] & 0x7f;
                if (type == 1)
                    m_replies++;
                else if (type != 0)
                    m_events++;
                // Replies and generic events carry more than their 32 bytes.
                p.skip = (type == 1 || type == 35) ? word32(&p.head[4]) * 4ull : 0;
            }
            p.head.clear();
        }
    }

    // Moves what is readable on from to to; false when the connection ended.
    bool forward(int from, int to, Parse& p, bool up)
    {
        uint8_t buf[65536];
        char cbuf[CMSG_SPACE(sizeof(int) * 16)];
        iovec iov = {buf, sizeof buf};
        msghdr m = {};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = cbuf;
        m.msg_controllen = sizeof cbuf;
        const ssize_t n = recvmsg(from, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n <= 0)
            return false;
        std::vector<int> fds;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); i++)
                    fds.push_back(((int*)CMSG_DATA(c))[i]);
        size_t sent = 0;
        bool ok = true;
        while (ok && sent < (size_t)n) {
            iovec out = {buf + sent, (size_t)n - sent};
            msghdr o = {};
            o.msg_iov = &out;
            o.msg_iovlen = 1;
            char ocbuf[CMSG_SPACE(sizeof(int) * 16)];
            if (sent == 0 && !fds.empty()) {
                o.msg_control = ocbuf;
                o.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
                cmsghdr* c = CMSG_FIRSTHDR(&o);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
                memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
            }
            const ssize_t k = sendmsg(to, &o, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0 && errno == EAGAIN) {
                pollfd w = {to, POLLOUT, 0};
                poll(&w, 1, 1000);
                continue;
            }
            ok = k > 0;
            if (ok)
                sent += (size_t)k;
        }
        for (int fd : fds)
            close(fd);
        // Counted once passed on: whoever waits for a count finds the bytes already there.
        if (up)
            countUp(p, buf, (size_t)n);
        else
            countDown(p, buf, (size_t)n);
        return ok;
    }

    void run()
    {
        for (;;) {
            std::vector<pollfd> fds = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            for (Link& l : m_links) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                char c[64];
                (void)!read(m_wake[0], c, sizeof c);
                // Everything already written to either side is readable now: take it all.
                drainAll();
                std::lock_guard<std::mutex> lk(m_mutex);
                m_settleDone = m_settleAsked;
                m_settled.notify_all();
                if (m_stop)
                    return;
            }
            // The links polled, by their place in fds; ended ones go after the pass.
            const size_t polled = (fds.size() - 2) / 2;
            std::vector<size_t> ended;
            for (size_t i = 0; i < polled; i++) {
                const pollfd& pc = fds[2 + 2 * i];
                const pollfd& ps = fds[3 + 2 * i];
                Link& l = m_links[i];
                bool ok = true;
                if (pc.revents & (POLLIN | POLLHUP | POLLERR))
                    ok = forward(l.client, l.server, l.up, true);
                if (ok && (ps.revents & (POLLIN | POLLHUP | POLLERR)))
                    ok = forward(l.server, l.client, l.down, false);
                if (!ok)
                    ended.push_back(i);
            }
            for (size_t k = ended.size(); k-- > 0;)
                dropLink(ended[k]);
            if (fds[0].revents & POLLIN) {
                int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                int s = c >= 0 ? connectUpstream() : -1;
                if (s >= 0)
                    m_links.push_back(Link{c, s, Parse(), Parse()});
                else if (c >= 0)
                    close(c);
            }
        }
    }

    void drainAll()
    {
        for (bool more = true; more;) {
            more = false;
            for (size_t i = 0; i < m_links.size(); i++) {
                pollfd p[2] = {{m_links[i].client, POLLIN, 0}, {m_links[i].server, POLLIN, 0}};
                if (poll(p, 2, 0) <= 0)
                    continue;
                more = true;
                bool ok = true;
                if (p[0].revents)
                    ok = forward(m_links[i].client, m_links[i].server, m_links[i].up, true);
                if (ok && p[1].revents)
                    ok = forward(m_links[i].server, m_links[i].client, m_links[i].down, false);
                if (!ok)
                    dropLink(i--);
            }
        }
    }

    void dropLink(size_t i)
    {
        close(m_links[i].client);
        close(m_links[i].server);
        m_links.erase(m_links.begin() + (long)i);
    }

    int m_upstream = -1;
    int m_display = -1;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::vector<Link> m_links;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_settled;
    uint64_t m_settleAsked = 0, m_settleDone = 0;
    bool m_stop = false;
    std::atomic<uint64_t> m_requests{0};
    std::atomic<uint64_t> m_replies{0};
    std::atomic<uint64_t> m_events{0};
};
