// Host names of a test's own: a small DNS server on 127.0.0.1:53 of the test's network
// namespace, and /etc/resolv.conf and /etc/hosts replaced in a mount namespace of this test
// process (the machine's files are never touched). A name of the zone answers with its
// records; a silent name is asked and never answered, like a name server that is down.
// Also a TCP listener that drops every SYN (its accept queue kept full): an address that
// never answers a connect. Run through scripts/netns.sh, as root.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// scripts/netns.sh names the namespace it made; nothing is changed anywhere else.
inline bool dns_zone_in_own_netns()
{
    const char* mark = getenv("MARLUNE_NETNS_INODE");
    struct stat self;
    return mark && stat("/proc/self/ns/net", &self) == 0 && std::to_string((unsigned long long)self.st_ino) == mark;
}

struct DnsName
{
    std::string name;                   // without the trailing dot
    std::vector<std::string> addrs;     // IPv4 and IPv6 literals, in the order answered
    bool silent = false;                // asked, never answered
};

class DnsZone
{
public:
    ~DnsZone() { stop(); }

    // Serves names and makes them the process's (threads started later see them). The
    // resolver waits 30 s for an answer, once: a silent name holds a look-up that long.
    bool start(const std::vector<DnsName>& names, std::string* why)
    {
        names_ = names;
        if (!dns_zone_in_own_netns())
            return fail(why, "not inside scripts/netns.sh's namespace");
        if (!ownMounts())
            return fail(why, std::string("no mount namespace of our own: ") + strerror(errno));
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, (sockaddr*)&a, sizeof(a)) != 0)
            return fail(why, std::string("cannot bind 127.0.0.1:53: ") + strerror(errno));
        char tmpl[] = "/tmp/dnszone.XXXXXX";
        if (!mkdtemp(tmpl))
            return fail(why, "no temporary folder");
        dir_ = tmpl;
        if (!writeFile(dir_ + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n") ||
            !writeFile(dir_ + "/hosts", "127.0.0.1 localhost\n::1 localhost ip6-localhost\n") ||
            !bindOver(dir_ + "/resolv.conf", "/etc/resolv.conf") || !bindOver(dir_ + "/hosts", "/etc/hosts"))
            return fail(why, std::string("cannot mount the zone's files: ") + strerror(errno));
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        if (stopFd_ < 0)
            return fail(why, "no eventfd");
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void stop()
    {
        if (thread_.joinable()) {
            uint64_t one = 1;
            if (write(stopFd_, &one, sizeof(one)) != (ssize_t)sizeof(one))
                perror("eventfd");
            thread_.join();
        }
        for (const std::string& m : mounted_)
            umount2(m.c_str(), MNT_DETACH);
        mounted_.clear();
        if (!dir_.empty()) {
            unlink((dir_ + "/resolv.conf").c_str());
            unlink((dir_ + "/hosts").c_str());
            rmdir(dir_.c_str());
            dir_.clear();
        }
        if (fd_ >= 0)
            close(fd_);
        if (stopFd_ >= 0)
            close(stopFd_);
        fd_ = stopFd_ = -1;
    }

    // Queries that reached the server for name.
    int asked(const std::string& name) const
    {
        std::lock_guard<std::mutex> lk(mu_);
        return countAsked(name);
    }
    // Waits until name was asked more than before times: a look-up of it is then under way.
    bool waitAsked(const std::string& name, int before, int ms)
    {
        std::unique_lock<std::mutex> lk(mu_);
        return askedCv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return countAsked(name) > before; });
    }

private:
    int countAsked(const std::string& name) const
    {
        int n = 0;
        for (const std::string& q : asked_)
            n += strcasecmp(q.c_str(), name.c_str()) == 0;
        return n;
    }
    static bool fail(std::string* why, const std::string& text)
    {
        if (why)
            *why = text;
        return false;
    }
    static bool writeFile(const std::string& path, const std::string& text)
    {
        FILE* f = fopen(path.c_str(), "w");
        if (!f)
            return false;
        bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
        return fclose(f) == 0 && ok;
    }
    // Once per process: mounts made from here on are this process's own and go with it.
    static bool ownMounts()
    {
        static int done = -1;
        static std::mutex mu;
        std::lock_guard<std::mutex> lk(mu);
        if (done < 0)
            done = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return done == 1;
    }
    bool bindOver(const std::string& from, const char* to)
    {
        if (mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0)
            return false;
        mounted_.push_back(to);
        return true;
    }

    void serve()
    {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents)
                return;
            if (!(p[0].revents & POLLIN))
                continue;
            uint8_t q[512];
            sockaddr_storage from;
            socklen_t flen = sizeof(from);
            ssize_t n = recvfrom(fd_, q, sizeof(q), 0, (sockaddr*)&from, &flen);
            if (n > 12)
                answer(q, (size_t)n, from, flen);
        }
    }

    void answer(const uint8_t* q, size_t n, const sockaddr_storage& from, socklen_t flen)
    {
        // One question: labels, a zero, type and class.
        size_t at = 12;
        std::string name;
        while (at < n && q[at] != 0) {
            size_t len = q[at];
            if (len > 63 || at + 1 + len >= n)
                return;
            if (!name.empty())
                name += '.';
            name.append((const char*)q + at + 1, len);
            at += 1 + len;
        }
        if (at + 5 > n)
            return;
        const size_t qend = at + 5;
        const int qtype = q[at + 1] << 8 | q[at + 2];
        {
            std::lock_guard<std::mutex> lk(mu_);
            asked_.push_back(name);
        }
        askedCv_.notify_all();
        const DnsName* known = nullptr;
        for (const DnsName& d : names_)
            if (strcasecmp(d.name.c_str(), name.c_str()) == 0)
                known = &d;
        if (known && known->silent)
            return;
        std::vector<uint8_t> r(q, q + qend);
        r[2] = 0x81 | (q[2] & 0x01);            // an answer, recursion as asked
        r[3] = 0x80 | (known ? 0 : 3);          // recursion available; NXDOMAIN for strangers
        r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
        int count = 0;
        for (const std::string& a : known ? known->addrs : std::vector<std::string>()) {
            uint8_t raw[16];
            const bool v6 = a.find(':') != std::string::npos;
            if ((qtype == 28) != v6 || (qtype != 1 && qtype != 28) || inet_pton(v6 ? AF_INET6 : AF_INET, a.c_str(), raw) != 1)
                continue;
            const uint8_t len = v6 ? 16 : 4;
            const uint8_t rr[] = {0xC0, 0x0C, 0, (uint8_t)qtype, 0, 1, 0, 0, 0, 60, 0, len};
            r.insert(r.end(), rr, rr + sizeof(rr));
            r.insert(r.end(), raw, raw + len);
            count++;
        }
        r[7] = (uint8_t)count;
        sendto(fd_, r.data(), r.size(), 0, (const sockaddr*)&from, flen);
    }

    std::vector<DnsName> names_;
    std::vector<std::string> mounted_;
    std::string dir_;
    int fd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
    mutable std::mutex mu_;
    std::condition_variable askedCv_;
    std::vector<std::string> asked_;
};

inline bool dns_zone_addr(const std::string& ip, int port, sockaddr_storage* ss, socklen_t* len)
{
    const bool v6 = ip.find(':') != std::string::npos;
    memset(ss, 0, sizeof(*ss));
    ss->ss_family = v6 ? AF_INET6 : AF_INET;
    *len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (v6) {
        ((sockaddr_in6*)ss)->sin6_port = htons((uint16_t)port);
        return inet_pton(AF_INET6, ip.c_str(), &((sockaddr_in6*)ss)->sin6_addr) == 1;
    }
    ((sockaddr_in*)ss)->sin_port = htons((uint16_t)port);
    return inet_pton(AF_INET, ip.c_str(), &((sockaddr_in*)ss)->sin_addr) == 1;
}

// A listener on ip that accepts (port 0 picks one).
struct LiveListener
{
    int fd = -1;
    int port = 0;
    bool start(const std::string& ip, int want, int backlog = 16)
    {
        sockaddr_storage ss;
        socklen_t len;
        if (!dns_zone_addr(ip, want, &ss, &len))
            return false;
        fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (fd < 0 || bind(fd, (sockaddr*)&ss, len) != 0 || listen(fd, backlog) != 0 ||
            getsockname(fd, (sockaddr*)&ss, &len) != 0)
            return false;
        port = ntohs(ss.ss_family == AF_INET6 ? ((sockaddr_in6*)&ss)->sin6_port : ((sockaddr_in*)&ss)->sin_port);
        return true;
    }
    // The first bytes of the next connection, waiting at most ms; empty when none came.
    std::string firstBytes(int ms)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return std::string();
        int c = accept(fd, nullptr, nullptr);
        if (c < 0)
            return std::string();
        pollfd q = {c, POLLIN, 0};
        char buf[256];
        ssize_t n = poll(&q, 1, ms) > 0 ? recv(c, buf, sizeof(buf), 0) : -1;
        close(c);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
    void stop()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    ~LiveListener() { stop(); }
};

// Listens on ip:port and never accepts; its queue is filled at once, after which the kernel
// drops every SYN to it: a connect there waits until its own time-out.
class DeafListener
{
public:
    bool start(const std::string& ip, int port)
    {
        sockaddr_storage ss;
        socklen_t len;
        if (!dns_zone_addr(ip, port, &ss, &len) || !l_.start(ip, port, 0))
            return false;
        // A backlog of 0 still queues one connection; two more make sure the queue is full.
        for (int i = 0; i < 3; i++) {
            int f = socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (f < 0)
                return false;
            connect(f, (sockaddr*)&ss, len);
            fillers_.push_back(f);
        }
        return true;
    }
    ~DeafListener()
    {
        for (int f : fillers_)
            close(f);
    }

private:
    LiveListener l_;                    // never accepted from
    std::vector<int> fillers_;
};

// IPv4 addresses of the namespace that drop every connect to one port (nft, on the way
// out), counting the SYNs sent to each: how many connection attempts an address drew,
// retransmissions included (the first comes 1 s after an attempt starts). Run as root
// inside scripts/netns.sh; the table goes with the object.
class SynDrop
{
public:
    explicit SynDrop(int port) : port_(port) {}
    ~SynDrop()
    {
        if (made_)
            nft("delete table inet marlune_syn");
    }
    SynDrop(const SynDrop&) = delete;
    SynDrop& operator=(const SynDrop&) = delete;

    // Connects to exactly these addresses are dropped from now on; counts go on.
    bool only(const std::vector<std::string>& ips)
    {
        if (!dns_zone_in_own_netns())
            return false;
        if (!made_) {
            made_ = nft("add table inet marlune_syn") &&
                    nft("add chain inet marlune_syn out '{ type filter hook output priority 0; }'");
            if (!made_)
                return false;
        }
        if (!nft("flush chain inet marlune_syn out"))
            return false;
        for (const std::string& ip : ips) {
            const std::string c = counter(ip);
            if (std::find(counters_.begin(), counters_.end(), c) == counters_.end()) {
                if (!nft("add counter inet marlune_syn " + c))
                    return false;
                counters_.push_back(c);
            }
            if (!nft("add rule inet marlune_syn out ip daddr " + ip + " tcp dport " + std::to_string(port_) +
                     " counter name " + c + " drop"))
                return false;
        }
        return true;
    }
    // SYNs sent to ip while it was dropped; -1 when it never was.
    long syns(const std::string& ip) const
    {
        const std::string c = counter(ip);
        if (std::find(counters_.begin(), counters_.end(), c) == counters_.end())
            return -1;
        std::string out;
        FILE* p = popen(("nft list counter inet marlune_syn " + c + " 2>/dev/null").c_str(), "r");
        if (!p)
            return -1;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
            out.append(buf, n);
        pclose(p);
        const size_t at = out.find("packets ");
        return at == std::string::npos ? -1 : strtol(out.c_str() + at + 8, nullptr, 10);
    }

private:
    static bool nft(const std::string& args) { return system(("nft " + args + " >/dev/null 2>&1").c_str()) == 0; }
    static std::string counter(std::string ip)
    {
        std::replace(ip.begin(), ip.end(), '.', '_');
        return "syn_" + ip;
    }

    int port_;
    bool made_ = false;
    std::vector<std::string> counters_;
};
