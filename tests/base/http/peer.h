#pragma once
// Real HTTP peers for the client and server tests: temp dirs, certificates made with the
// openssl tool, third-party servers (lighttpd, apache2, openssl s_server, python) started on
// 127.0.0.1 and stopped after, and tools (curl, ab) run to completion.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
