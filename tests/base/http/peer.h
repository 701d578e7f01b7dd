#pragma once
// Real HTTP peers for the client and server tests: temp dirs, certificates made with the
// openssl tool, third-party servers (lighttpd, apache2, openssl s_server, python) started on
// 127.0.0.1 and stopped after, and tools (curl, ab) run to completion.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace peer {

inline std::string source_dir()
{
    return MARLUNE_SOURCE_DIR;
}

inline std::string http_dir()
{
    return source_dir() + "/tests/base/http";
}

inline bool have_tool(const char* path)
{
    return access(path, X_OK) == 0;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& data, mode_t mode = 0644)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    f.close();
    chmod(path.c_str(), mode);
}

// Replaces every "@KEY@" of the template.
inline std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& kv)
{
    for (const auto& p : kv) {
        std::string key = "@" + p.first + "@";
        size_t pos;
        while ((pos = text.find(key)) != std::string::npos)
            text.replace(pos, key.size(), p.second);
    }
    return text;
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/marlune-http-XXXXXX";
        if (mkdtemp(tmpl))
            path_ = tmpl;
        chmod(path_.c_str(), 0755);   // apache children read it as nobody
    }
    ~TempDir()
    {
        if (!path_.empty())
            remove_tree(path_);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    static void remove_tree(const std::string& p)
    {
        DIR* d = opendir(p.c_str());
        if (d) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..")
                    continue;
                std::string c = p + "/" + n;
                struct stat sb;
                if (lstat(c.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
                    remove_tree(c);
                else
                    unlink(c.c_str());
            }
            closedir(d);
        }
        rmdir(p.c_str());
    }
    std::string path_;
};

// A port that was free a moment ago on 127.0.0.1.
inline int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr*)&a, sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, (struct sockaddr*)&a, &l);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool port_open(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (struct sockaddr*)&a, sizeof(a)) == 0;
    close(fd);
    return ok;
}

// Waits for cond() up to ms; true when it held.
template <class F>
bool wait_for(F cond, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// A child process; stdout and stderr go to log (or /dev/null).
class Proc {
public:
    Proc() = default;
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    ~Proc() { stop(); }

    bool start(const std::vector<std::string>& argv, const std::string& log = "/dev/null")
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int in = open("/dev/null", O_RDONLY);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            if (in >= 0)
                dup2(in, 0);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid_ > 0;
    }
    // Stops the child's whole process group (apache forks workers).
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 300; i++) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                kill(-pid_, SIGKILL);
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Runs argv to its end; returns the exit status (-1 when it could not run) and its stdout.
inline int run(const std::vector<std::string>& argv, std::string* out = nullptr, int timeout_ms = 30000)
{
    int pfd[2];
    if (pipe(pfd) != 0)
        return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pfd[0]);
        dup2(pfd[1], 1);
        int nul = open("/dev/null", O_RDWR);
        dup2(nul, 0);
        dup2(nul, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pfd[1]);
    std::string text;
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p = {pfd[0], POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        ssize_t n = read(pfd[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
    }
    close(pfd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (out)
        *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The namespace's TCP counters: resets sent, and closes over unread bytes or with bytes still
// arriving (each sends a reset).
struct TcpCounters
{
    long out_rsts = 0;
    long abort_on_close = 0;
    long abort_on_data = 0;
};

// A counter of /proc/net/snmp or /proc/net/netstat: a line of names after prefix ("Tcp:"),
// then a line of values after the same prefix.
inline long proc_net_value(const char* file, const std::string& prefix, const std::string& name)
{
    std::istringstream in(read_file(file));
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::istringstream n(names), v(values);
        std::string key, val;
        while (n >> key && v >> val)
            if (key == name)
                return strtol(val.c_str(), nullptr, 10);
    }
    return 0;
}

inline TcpCounters tcp_counters()
{
    TcpCounters c;
    c.out_rsts = proc_net_value("/proc/net/snmp", "Tcp:", "OutRsts");
    c.abort_on_close = proc_net_value("/proc/net/netstat", "TcpExt:", "TCPAbortOnClose");
    c.abort_on_data = proc_net_value("/proc/net/netstat", "TcpExt:", "TCPAbortOnData");
    return c;
}

// The resets a TCP server on port sends, read off loopback in the test's own namespace (root).
// The namespace's OutRsts also counts resets no close of the server caused: the kernel's
// answer to a peer in TIME_WAIT that acknowledges a stray delayed ACK of its FIN overtaken
// by the server's own FIN, after both sides closed and every byte was delivered. Such a
// reset takes nothing from anyone; every other reset from port counts (a close over unread
// bytes, a request meeting a closed socket, an abort).
class ResetWatch
{
public:
    explicit ResetWatch(uint16_t port) : port_(port)
    {
        fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        int big = 32 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
        struct sockaddr_ll ll = {};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_IP);
        ll.sll_ifindex = (int)if_nametoindex("lo");
        ok_ = fd_ >= 0 && ll.sll_ifindex > 0 && bind(fd_, (struct sockaddr*)&ll, sizeof(ll)) == 0;
        if (ok_)
            th_ = std::thread([this] { run(); });
    }
    ~ResetWatch() { stop(); }
    // Whether every segment since the start was seen (the socket opened and dropped none).
    bool ok() const { return ok_; }
    // Reads what was sent up to now, then stops.
    void stop()
    {
        if (th_.joinable()) {
            stop_ = true;
            th_.join();
        }
        if (fd_ >= 0) {
            struct tpacket_stats ps = {};
            socklen_t len = sizeof(ps);
            if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &ps, &len) != 0 || ps.tp_drops)
                ok_ = false;
            close(fd_);
            fd_ = -1;
        }
    }
    long live_resets() const { return live_; }      // from port, on a connection not yet closed both ways
    long closed_resets() const { return closed_; }  // from port, to a peer in TIME_WAIT as above
    long all_resets() const { return all_; }        // any port: to compare with the OutRsts counter

private:
    struct Conn
    {
        bool srv_fin = false, peer_fin = false;
        uint32_t srv_fin_end = 0;  // the server's sequence number after its FIN
        uint8_t last_flags = 0;    // the peer's last segment
        uint32_t last_ack = 0;
        uint32_t last_len = 0;
    };
    void run()
    {
        unsigned char buf[256];
        for (;;) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                if (stop_)
                    return;   // nothing left that was sent before stop
                continue;
            }
            struct sockaddr_ll from = {};
            socklen_t fl = sizeof(from);
            ssize_t n = recvfrom(fd_, buf, sizeof(buf), MSG_TRUNC, (struct sockaddr*)&from, &fl);
            // Loopback shows each segment twice: as sent and as received.
            if (n > 0 && from.sll_pkttype != PACKET_OUTGOING)
                segment(buf, (size_t)std::min<ssize_t>(n, (ssize_t)sizeof(buf)));
        }
    }
    void segment(const unsigned char* ip, size_t n)
    {
        if (n < 20 || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_TCP)
            return;
        size_t ihl = (size_t)(ip[0] & 15) * 4;
        if (n < ihl + 20)
            return;
        const unsigned char* t = ip + ihl;
        size_t tot = (size_t)ip[2] << 8 | ip[3];
        size_t doff = (size_t)(t[12] >> 4) * 4;
        uint16_t sport = (uint16_t)(t[0] << 8 | t[1]), dport = (uint16_t)(t[2] << 8 | t[3]);
        uint32_t seq = (uint32_t)t[4] << 24 | (uint32_t)t[5] << 16 | (uint32_t)t[6] << 8 | t[7];
        uint32_t ack = (uint32_t)t[8] << 24 | (uint32_t)t[9] << 16 | (uint32_t)t[10] << 8 | t[11];
        uint8_t fl = t[13];
        uint32_t len = tot > ihl + doff ? (uint32_t)(tot - ihl - doff) : 0;
        const uint8_t FIN = 1, SYN = 2, RST = 4, ACK = 16;
        if (fl & RST)
            all_++;
        if (sport != port_ && dport != port_)
            return;
        bool from_srv = sport == port_;
        uint64_t key = (uint64_t)(from_srv ? dport : sport) << 32 |
                       (uint32_t)(from_srv ? ip[16] << 24 | ip[17] << 16 | ip[18] << 8 | ip[19]
                                           : ip[12] << 24 | ip[13] << 16 | ip[14] << 8 | ip[15]);
        if (!from_srv && (fl & SYN) && !(fl & ACK)) {
            conns_[key] = Conn();   // a new connection on the same pair of ports
            return;
        }
        Conn& c = conns_[key];
        if (from_srv && (fl & RST)) {
            bool after_close = c.srv_fin && c.peer_fin && !(c.last_flags & (SYN | FIN | RST)) && c.last_len == 0 &&
                               (c.last_flags & ACK) && c.last_ack == c.srv_fin_end;
            (after_close ? closed_ : live_)++;
            return;
        }
        if (from_srv) {
            if (fl & FIN) {
                c.srv_fin = true;
                c.srv_fin_end = seq + len + 1;
            }
            return;
        }
        c.peer_fin = c.peer_fin || (fl & FIN);
        c.last_flags = fl;
        c.last_ack = ack;
        c.last_len = len;
    }
    uint16_t port_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread th_;
    std::map<uint64_t, Conn> conns_;
    long live_ = 0, closed_ = 0, all_ = 0;
};

// Certificates made at run time; no key is ever committed.
struct Certs {
    std::string ca, ca_key, srv, srv_key, self1, self1_key, self2, self2_key;
};

inline bool make_certs(const std::string& dir, Certs* c)
{
    c->ca = dir + "/ca.pem";
    c->ca_key = dir + "/ca.key";
    c->srv = dir + "/srv.pem";
    c->srv_key = dir + "/srv.key";
    c->self1 = dir + "/self1.pem";
    c->self1_key = dir + "/self1.key";
    c->self2 = dir + "/self2.pem";
    c->self2_key = dir + "/self2.key";
    std::string csr = dir + "/srv.csr", ext = dir + "/srv.ext";
    write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    auto ec = [](const std::vector<std::string>& a) { return run(a) == 0; };
    const std::string curve = "ec_paramgen_curve:P-256";
    return ec({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-days", "2",
               "-subj", "/CN=Test CA", "-keyout", c->ca_key, "-out", c->ca}) &&
           ec({"openssl", "req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-subj", "/CN=127.0.0.1",
               "-keyout", c->srv_key, "-out", csr}) &&
           ec({"openssl", "x509", "-req", "-in", csr, "-CA", c->ca, "-CAkey", c->ca_key, "-CAcreateserial",
               "-days", "2", "-extfile", ext, "-out", c->srv}) &&
           ec({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-days", "2",
               "-subj", "/CN=camera", "-keyout", c->self1_key, "-out", c->self1}) &&
           ec({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-days", "2",
               "-subj", "/CN=camera", "-keyout", c->self2_key, "-out", c->self2});
}

} // namespace peer
