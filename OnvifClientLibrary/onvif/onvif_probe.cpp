#include "onvif_probe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "onvif_parse_common.h"
#include "onvif_util.h"
#include "plat_clock.h"
#include "sys_log.h"
#include "sys_os.h"
#include "text_buf.h"

#define IP_TEXT_LEN 64

namespace {

struct ProbeCtx
{
    SYS_MUTEX probe_mutex;                  // probe callback and its user pointer
    SYS_MUTEX watch_mutex;                  // the watch
    SYS_MUTEX sock_mutex;                   // slot writes, and sends from other threads
    onvif_probe_cb cb;
    void* user;

    std::atomic<uint32_t> run;
    std::atomic<uint32_t> running;          // a discovery thread exists
    std::mutex thread_mutex;
    SYS_THREAD thread;                      // the last one started, until joined (thread_mutex)
    std::atomic<uint32_t> interval;         // s

    SOCKET sockets[ONVIF_PROBE_MAX_IFS];    // send Probes, receive the unicast ProbeMatches
    // Bound to the any-address: Linux hands multicast (Hello, Bye) only to sockets not bound
    // to a unicast address.
    SOCKET listen_sock;
    char ip[IP_TEXT_LEN];                   // start's address text; empty for every interface

    char watch_address[ONVIF_PROBE_ADDR_LEN];
    uint32_t watch_kind;
    onvif_probe_cb watch_cb;
    void* watch_user;

    std::atomic<ONVIF_PROBE_MSGID_FN> msgid_fn;
    // eventfd among the polled descriptors: a stop ends the thread's wait for datagrams at once.
    int wake_fd;
};

ProbeCtx g_probe;
std::once_flag g_probe_once;
std::atomic<int> g_wait_ms{ONVIF_PROBE_WAIT_MS};

// Why a datagram (or one entry of it) was dropped. Anyone on the LAN may send them at any
// rate: they are counted and summed up in the log at most once per ONVIF_PROBE_DROP_LOG_MS.
enum ProbeDrop { DROP_NOT_XML, DROP_NO_ADDRESS, DROP_UNKNOWN_TYPE, DROP_TOO_LONG, DROP_UNREADABLE, DROP_KINDS };

struct ProbeDrops
{
    uint32_t n[DROP_KINDS];
    LOG_PACE pace;
};

std::mutex g_drops_mu;
ProbeDrops g_drops;

// Datagrams read but not yet handled (discovery thread only). The sockets are emptied between
// every two datagrams handled, so the answers of a whole site to one Probe wait here instead
// of overflowing the sockets' buffers while each is parsed and delivered. Each keeps a byte
// past its datagram for the parser's NUL.
std::deque<std::vector<char>> g_rx_queue;

void probe_drop(ProbeDrop why)
{
    std::lock_guard<std::mutex> lk(g_drops_mu);
    g_drops.n[why]++;
}

void probe_ctx_init()
{
    std::call_once(g_probe_once, [] {
        g_probe.probe_mutex = sys_os_create_mutex();
        g_probe.watch_mutex = sys_os_create_mutex();
        g_probe.sock_mutex = sys_os_create_mutex();
        for (int i = 0; i < ONVIF_PROBE_MAX_IFS; i++)
            g_probe.sockets[i] = INVALID_SOCKET_FD;
        g_probe.listen_sock = INVALID_SOCKET_FD;
        g_probe.interval = ONVIF_PROBE_DEFAULT_INTERVAL;
        // Like the mutexes, made once and kept: a stop may come while a thread still polls it.
        g_probe.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (g_probe.wake_fd < 0)
            log_print_lv(LOG_LV_ERROR, "%s, eventfd failed, errno %d\r\n", "onvif_probe", errno);
    });
}

uint32_t interval_value(int seconds)
{
    return seconds < 1 ? ONVIF_PROBE_DEFAULT_INTERVAL : (uint32_t)seconds;
}

const char* const PROBE_HEAD =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Envelope %s"
    " xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Header>"
    "<wsa:MessageID xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">uuid:%s"
    "</wsa:MessageID>"
    "<wsa:To xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
    "urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
    "<wsa:Action xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action></Header><Body>"
    "<Probe xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
    "<Types>%s</Types><Scopes /></Probe></Body></Envelope>";

int is_xml_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void probe_msgid(char* buf, int len)
{
    ONVIF_PROBE_MSGID_FN fn = g_probe.msgid_fn.load();
    buf[0] = '\0';
    if (fn)
        fn(buf, len);
    else
        onvif_uuid_create(buf, len);
    buf[len - 1] = '\0';
}

void slot_set(int i, SOCKET s)
{
    sys_os_mutex_enter(g_probe.sock_mutex);
    g_probe.sockets[i] = s;
    sys_os_mutex_leave(g_probe.sock_mutex);
}

// 1 for a group this socket may already have joined through another address of the same
// interface: the kernel answers EADDRINUSE, and the membership stands.
int join_group(SOCKET s, uint32_t if_addr)
{
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof(mreq));
    inet_pton(AF_INET, ONVIF_PROBE_GROUP, &mreq.imr_multiaddr);
    mreq.imr_interface.s_addr = if_addr;
    if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) == 0)
        return 1;
    return errno == EADDRINUSE;
}

SOCKET listen_open()
{
    // Close-on-exec, as every socket of discovery: a program an event action starts must not
    // hold port 3702 or read the site's answers.
    SOCKET s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, socket SOCK_DGRAM error!\r\n", "onvif_probe_listen");
        return INVALID_SOCKET_FD;
    }
    int one = 1;
    // Other discovery clients on this host listen on the same port; all get the multicast.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        log_print_lv(LOG_LV_WARN, "%s, setsockopt SO_REUSEADDR error!\r\n", "onvif_probe_listen");
    if (setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) != 0)
        log_print_lv(LOG_LV_WARN, "%s, setsockopt SO_REUSEPORT error!\r\n", "onvif_probe_listen");
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(ONVIF_PROBE_PORT);
    if (bind(s, (struct sockaddr*)&a, sizeof(a)) != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, bind error! %s\r\n", "onvif_probe_listen",
                     sys_os_get_socket_error());
        plat_socket_close(s);
        return INVALID_SOCKET_FD;
    }
    return s;
}

void probe_deliver(ONVIF_PROBE_INFO* info, int kind)
{
    sys_os_mutex_enter(g_probe.probe_mutex);
    if (g_probe.cb)
        g_probe.cb(info, kind, g_probe.user);
    sys_os_mutex_leave(g_probe.probe_mutex);
    onvif_probe_watch_check(info, (uint32_t)kind);
}

void probe_device(XML_NODE* node, ONVIF_PROBE_INFO* info, int kind)
{
    memset(info, 0, sizeof(*info));
    if (!onvif_parse_probe_info(node, info)) {
        probe_drop(DROP_NO_ADDRESS);
        return;
    }
    if (info->type == ONVIF_DEVICE_TYPE_NONE) {
        probe_drop(DROP_UNKNOWN_TYPE);
        return;
    }
    probe_deliver(info, kind);
}

// Reads what every socket holds without waiting, as far as the queue has room.
void rx_drain(const struct pollfd* fds, int n)
{
    char rbuf[ONVIF_PROBE_RX_LEN];
    for (int i = 0; i < n; i++) {
        while (g_rx_queue.size() < ONVIF_PROBE_QUEUE_MAX) {
            // MSG_TRUNC reports the datagram's real length, so a cut one is seen and dropped.
            ssize_t rlen = recvfrom(fds[i].fd, rbuf, sizeof(rbuf), MSG_DONTWAIT | MSG_TRUNC, NULL, NULL);
            if (rlen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                break;
            if (rlen <= 0) {
                // An empty datagram, or an error the read has now cleared.
                probe_drop(DROP_UNREADABLE);
                if (rlen < 0)
                    break;
                continue;
            }
            if (rlen > ONVIF_PROBE_RX_LEN) {
                probe_drop(DROP_TOO_LONG);
                continue;
            }
            std::vector<char> d((size_t)rlen + 1);
            memcpy(d.data(), rbuf, (size_t)rlen);
            g_rx_queue.push_back(std::move(d));
        }
    }
}

// Parses and delivers the oldest datagram read.
void rx_handle_next()
{
    std::vector<char> d = std::move(g_rx_queue.front());
    g_rx_queue.pop_front();
    onvif_probe_datagram(d.data(), (int)d.size() - 1);
}

void* onvif_probe_thread(void*)
{
    SOCKET ls = listen_open();
    sys_os_mutex_enter(g_probe.sock_mutex);
    g_probe.listen_sock = ls;
    sys_os_mutex_leave(g_probe.sock_mutex);

    if (!g_probe.ip[0] || !is_ip_address(g_probe.ip)) {
        onvif_probe_init_ifs();
    } else {
        struct in_addr a;
        inet_pton(AF_INET, g_probe.ip, &a);
        slot_set(0, onvif_probe_init(a.s_addr));
        log_print_lv(LOG_LV_INFO, "%s, probe init, ip=%s\r\n", "onvif_probe_thread", g_probe.ip);
    }

    // The first cycle goes out at once; after that one every interval.
    uint32_t last = 0;
    int first = 1;
    while (g_probe.run.load()) {
        uint32_t now = (uint32_t)sys_os_get_uptime();
        if (first || now - last >= g_probe.interval.load()) {
            for (int i = 0; i < ONVIF_PROBE_MAX_IFS; i++) {
                if (g_probe.sockets[i] != INVALID_SOCKET_FD)
                    onvif_probe_req_tx(g_probe.sockets[i]);
            }
            last = now;
            first = 0;
        }
        // A pass that found nothing to read (poll's time-out, or a wake without data) never
        // spins; one with answers goes on at once.
        if (onvif_probe_net_rx() == 0)
            plat_sleep_ms(1);
    }
    // What was read is still handled (at most the queue's bound): nothing taken off a socket goes
    // uncounted.
    while (!g_rx_queue.empty())
        rx_handle_next();
    onvif_probe_drop_summary(1);
    // Last touch of shared state: onvif_stop_probe returns once it sees this.
    g_probe.running.store(0);
    return NULL;
}

}  // namespace

void onvif_set_probe_cb(onvif_probe_cb cb, void* user)
{
    probe_ctx_init();
    sys_os_mutex_enter(g_probe.probe_mutex);
    g_probe.cb = cb;
    g_probe.user = user;
    sys_os_mutex_leave(g_probe.probe_mutex);
}

int onvif_start_probe(const char* ip, int interval)
{
    probe_ctx_init();
    g_probe.run.store(1);
    g_probe.interval.store(interval_value(interval));

    // A second thread would reopen the slots over the first one's sockets.
    uint32_t idle = 0;
    if (!g_probe.running.compare_exchange_strong(idle, 1))
        return 0;
    // Copied: the caller's text need not outlive this call.
    text_copy(g_probe.ip, sizeof(g_probe.ip), ip);
    std::lock_guard<std::mutex> lk(g_probe.thread_mutex);
    // One stopped without onvif_stop_probe has ended (running was clear): joined now.
    sys_os_join_thread(g_probe.thread);
    g_probe.thread = sys_os_start_thread(onvif_probe_thread, NULL);
    if (!g_probe.thread) {
        g_probe.running.store(0);
        return -1;
    }
    return 0;
}

void onvif_set_probe_interval(int seconds)
{
    probe_ctx_init();
    g_probe.interval.store(interval_value(seconds));
}

uint32_t onvif_get_probe_interval()
{
    probe_ctx_init();
    return g_probe.interval.load();
}

void onvif_send_probe()
{
    probe_ctx_init();
    // Held so onvif_stop_probe cannot close a socket (and the number be reused) mid-send.
    sys_os_mutex_enter(g_probe.sock_mutex);
    for (int i = 0; i < ONVIF_PROBE_MAX_IFS; i++) {
        if (g_probe.sockets[i] != INVALID_SOCKET_FD)
            onvif_probe_req_tx(g_probe.sockets[i]);
    }
    sys_os_mutex_leave(g_probe.sock_mutex);
}

void onvif_set_probe_watch(const char* address, uint32_t kind, onvif_probe_cb cb, void* user)
{
    probe_ctx_init();
    sys_os_mutex_enter(g_probe.watch_mutex);
    if (address)
        text_copy(g_probe.watch_address, sizeof(g_probe.watch_address), address);
    g_probe.watch_kind = kind;
    g_probe.watch_cb = cb;
    g_probe.watch_user = user;
    sys_os_mutex_leave(g_probe.watch_mutex);
}

void onvif_stop_probe()
{
    probe_ctx_init();
    g_probe.run.store(0);
    // Level-triggered: a thread between its look at the flag and its poll still sees it.
    if (g_probe.wake_fd >= 0)
        eventfd_write(g_probe.wake_fd, 1);
    while (g_probe.running.load())
        plat_sleep_ms(1);
    {
        // Unless a start came in between: its thread is its own.
        std::lock_guard<std::mutex> lk(g_probe.thread_mutex);
        if (!g_probe.running.load()) {
            sys_os_join_thread(g_probe.thread);
            g_probe.thread = NULL;
        }
    }

    sys_os_mutex_enter(g_probe.sock_mutex);
    for (int i = 0; i < ONVIF_PROBE_MAX_IFS; i++) {
        if (g_probe.sockets[i] != INVALID_SOCKET_FD) {
            plat_socket_close(g_probe.sockets[i]);
            g_probe.sockets[i] = INVALID_SOCKET_FD;
        }
    }
    if (g_probe.listen_sock != INVALID_SOCKET_FD) {
        plat_socket_close(g_probe.listen_sock);
        g_probe.listen_sock = INVALID_SOCKET_FD;
    }
    sys_os_mutex_leave(g_probe.sock_mutex);
}

SOCKET onvif_probe_init(uint32_t if_addr)
{
    probe_ctx_init();
    SOCKET s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, socket SOCK_DGRAM error!\r\n", "onvif_probe_init");
        return INVALID_SOCKET_FD;
    }
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        log_print_lv(LOG_LV_WARN, "%s, setsockopt SO_REUSEADDR error!\r\n", "onvif_probe_init");

    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = if_addr;
    a.sin_port = htons(ONVIF_PROBE_PORT);
    if (bind(s, (struct sockaddr*)&a, sizeof(a)) != 0) {
        log_print_lv(LOG_LV_WARN, "%s, bind port %d failed\r\n", "onvif_probe_init", ONVIF_PROBE_PORT);
        // Answers come back to whatever port the Probe left from.
        a.sin_port = 0;
        if (bind(s, (struct sockaddr*)&a, sizeof(a)) != 0) {
            plat_socket_close(s);
            log_print_lv(LOG_LV_ERROR, "%s, bind error! %s\r\n", "onvif_probe_init",
                         sys_os_get_socket_error());
            return INVALID_SOCKET_FD;
        }
    }

    struct in_addr ifa;
    ifa.s_addr = if_addr;
    if (setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof(ifa)) != 0) {
        plat_socket_close(s);
        log_print_lv(LOG_LV_ERROR, "%s, setsockopt IP_MULTICAST_IF error! %s\r\n", "onvif_probe_init",
                     sys_os_get_socket_error());
        return INVALID_SOCKET_FD;
    }
    // Hello and Bye of this interface arrive on the shared listening socket.
    SOCKET ls = g_probe.listen_sock;
    if (ls != INVALID_SOCKET_FD && !join_group(ls, if_addr)) {
        plat_socket_close(s);
        log_print_lv(LOG_LV_ERROR, "%s, setsockopt IP_ADD_MEMBERSHIP error! %s\r\n", "onvif_probe_init",
                     sys_os_get_socket_error());
        return INVALID_SOCKET_FD;
    }
    return s;
}

int onvif_probe_pick_ifs(IF_INFO_TABLE* table, uint32_t* addrs, int max)
{
    if (!table || !addrs)
        return 0;
    int n = 0;
    for (uint32_t i = 0; i < table->count && n < max; i++) {
        IF_INFO* e = if_info_at(table, i);
        if (e->family != AF_INET)
            continue;
        char ip[NET_ADDR_TEXT_LEN];
        text_copy(ip, sizeof(ip), e->ip);
        struct in_addr a;
        if (inet_pton(AF_INET, ip, &a) != 1 || a.s_addr == 0 || a.s_addr == htonl(INADDR_LOOPBACK))
            continue;
        addrs[n++] = a.s_addr;
    }
    return n;
}

void onvif_probe_init_ifs()
{
    uint32_t size = ONVIF_PROBE_IF_BUF_LEN;
    IF_INFO_TABLE* t = (IF_INFO_TABLE*)calloc(1, size);
    if (!t)
        return;
    int r = get_ifinfo_table(t, &size);
    if (r == 0 && size >= IF_INFO_TABLE_HDR_SIZE) {
        free(t);
        t = (IF_INFO_TABLE*)calloc(1, size);
        if (!t)
            return;
        r = get_ifinfo_table(t, &size);
    }
    if (r == 1) {
        uint32_t addrs[ONVIF_PROBE_MAX_IFS];
        int n = onvif_probe_pick_ifs(t, addrs, ONVIF_PROBE_MAX_IFS);
        for (int i = 0; i < n; i++) {
            slot_set(i, onvif_probe_init(addrs[i]));
            char ip[INET_ADDRSTRLEN];
            struct in_addr a;
            a.s_addr = addrs[i];
            inet_ntop(AF_INET, &a, ip, sizeof(ip));
            log_print_lv(LOG_LV_INFO, "%s, probe init, ip=%s\r\n", "onvif_probe_init_ifs", ip);
        }
    }
    free(t);
}

int onvif_probe_build(char* buf, int len, int which, const char* msgid)
{
    if (!buf || len <= 0 || !msgid)
        return -1;
    const char* ns = which == ONVIF_PROBE_TYPE_NVT ? "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
                                                   : "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"";
    const char* types = which == ONVIF_PROBE_TYPE_NVT ? "dn:NetworkVideoTransmitter" : "tds:Device";
    int n = snprintf(buf, (size_t)len, PROBE_HEAD, ns, msgid, types);
    if (n < 0 || n >= len)
        return -1;
    return n;
}

int onvif_probe_req_tx(SOCKET s)
{
    char* buf = (char*)calloc(1, ONVIF_PROBE_TX_LEN);
    if (!buf)
        return -1;
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(ONVIF_PROBE_PORT);
    inet_pton(AF_INET, ONVIF_PROBE_GROUP, &to.sin_addr);

    int rlen = -1;
    for (int which = ONVIF_PROBE_TYPE_DEVICE; which <= ONVIF_PROBE_TYPE_NVT; which++) {
        if (which != ONVIF_PROBE_TYPE_DEVICE) {
            plat_sleep_ms(1);
            memset(buf, 0, ONVIF_PROBE_TX_LEN);
        }
        char msgid[ONVIF_PROBE_MSGID_LEN];
        probe_msgid(msgid, sizeof(msgid));
        // A Probe without an id could be confused with any other; send none.
        int slen = msgid[0] ? onvif_probe_build(buf, ONVIF_PROBE_TX_LEN, which, msgid) : -1;
        if (slen < 0) {
            log_print_lv(LOG_LV_ERROR, "%s, no message id, probe not sent\r\n", "onvif_probe_req_tx");
            rlen = -1;
            continue;
        }
        rlen = (int)sendto(s, buf, (size_t)slen, MSG_NOSIGNAL, (struct sockaddr*)&to, sizeof(to));
        if (rlen != slen)
            log_print_lv(LOG_LV_ERROR, "%s, rlen = %d, slen = %d\r\n", "onvif_probe_req_tx", rlen, slen);
    }
    free(buf);
    return rlen;
}

int onvif_probe_net_rx()
{
    probe_ctx_init();
    struct pollfd fds[ONVIF_PROBE_MAX_IFS + 2];
    int n = 0;
    for (int i = 0; i < ONVIF_PROBE_MAX_IFS; i++) {
        if (g_probe.sockets[i] != INVALID_SOCKET_FD) {
            fds[n].fd = g_probe.sockets[i];
            fds[n].events = POLLIN;
            fds[n].revents = 0;
            n++;
        }
    }
    if (g_probe.listen_sock != INVALID_SOCKET_FD) {
        fds[n].fd = g_probe.listen_sock;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        n++;
    }
    // Last, and never read as a socket: a stop's wake-up.
    fds[n].fd = g_probe.wake_fd;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    // With no socket this still waits, so a thread without interfaces does not spin.
    if (g_rx_queue.empty() && poll(fds, (nfds_t)n + 1, g_wait_ms.load()) <= 0)
        return 0;
    if (fds[n].revents & POLLIN) {
        // Taken, so the next wait waits again; the loop looks at the run flag next.
        eventfd_t v;
        eventfd_read(g_probe.wake_fd, &v);
    }

    int handled = 0;
    while (handled < ONVIF_PROBE_PASS_MAX) {
        rx_drain(fds, n);
        if (g_rx_queue.empty())
            break;
        rx_handle_next();
        handled++;
    }
    onvif_probe_drop_summary(0);
    return handled;
}

void onvif_probe_drop_summary(int now_too)
{
    uint32_t n[DROP_KINDS];
    {
        std::lock_guard<std::mutex> lk(g_drops_mu);
        uint32_t any = 0;
        for (uint32_t c : g_drops.n)
            any |= c;
        if (!any || !log_pace_due(&g_drops.pace, sys_os_get_ms(), ONVIF_PROBE_DROP_LOG_MS, now_too))
            return;
        memcpy(n, g_drops.n, sizeof(n));
        memset(g_drops.n, 0, sizeof(g_drops.n));
    }
    log_print_lv(LOG_LV_ERROR,
                 "%s, dropped since the last line: %u datagrams not XML, %u too long, %u unreadable, "
                 "%u entries without a device address, %u of unknown device type\r\n",
                 "onvif_probe_net_rx", n[DROP_NOT_XML], n[DROP_TOO_LONG], n[DROP_UNREADABLE], n[DROP_NO_ADDRESS],
                 n[DROP_UNKNOWN_TYPE]);
}

int onvif_probe_datagram(char* buf, int len)
{
    if (!buf || len <= 0)
        return 0;
    buf[len] = '\0';
    log_print_lv(LOG_LV_DEBUG, "%s, len = %d, rbuf = %s\r\n", "onvif_probe_net_rx", len, buf);
    // XML has no NUL; one would cut a text (an address, say) short without a parse error.
    if (memchr(buf, '\0', (size_t)len)) {
        probe_drop(DROP_NOT_XML);
        return 0;
    }
    XML_NODE* root = xxx_hxml_parse_quiet(buf, len);
    if (!root) {
        probe_drop(DROP_NOT_XML);
        return 0;
    }
    ONVIF_PROBE_INFO info;
    memset(&info, 0, sizeof(info));
    onvif_probe_res(root, &info);
    xml_node_del(root);
    return 1;
}

int onvif_probe_res(XML_NODE* root, ONVIF_PROBE_INFO* info)
{
    probe_ctx_init();
    XML_NODE* body = root ? xml_node_soap_get(root, "Body") : NULL;
    if (!body || !info)
        return 0;

    XML_NODE* node = xml_node_soap_get(body, "ProbeMatches");
    if (node) {
        for (XML_NODE* m = xml_node_soap_get(node, "ProbeMatch"); m && soap_strcmp(m->name, "ProbeMatch") == 0;
             m = m->next)
            probe_device(m, info, ONVIF_PROBE_KIND_MATCH);
    } else if ((node = xml_node_soap_get(body, "Hello")) != NULL) {
        probe_device(node, info, ONVIF_PROBE_KIND_HELLO);
    } else if ((node = xml_node_soap_get(body, "Bye")) != NULL) {
        const char* addr = onvif_child_text(xml_node_soap_get(node, "EndpointReference"), "Address");
        if (addr) {
            memset(info, 0, sizeof(*info));
            text_copy(info->EndpointReference, sizeof(info->EndpointReference), addr);
            probe_deliver(info, ONVIF_PROBE_KIND_BYE);
        }
    }
    return 1;
}

int onvif_parse_probe_info(XML_NODE* node, ONVIF_PROBE_INFO* info)
{
    if (!node || !info)
        return 0;
    const char* addr = onvif_child_text(xml_node_soap_get(node, "EndpointReference"), "Address");
    if (addr)
        text_copy(info->EndpointReference, sizeof(info->EndpointReference), addr);
    const char* t = onvif_child_text(node, "Types");
    if (t)
        info->type = (uint32_t)onvif_parse_DeviceTypes(t);
    t = onvif_child_text(node, "MetadataVersion");
    if (t)
        info->MetadataVersion = (uint32_t)onvif_parse_int(t);
    t = onvif_child_text(node, "Scopes");
    if (t)
        onvif_parse_probe_scopes(t, info);
    t = onvif_child_text(node, "XAddrs");
    if (!t || !onvif_parse_xaddr_info(t, &info->xaddr))
        return 0;
    // Anyone on the LAN may announce: a device whose address has no host (markup, a line
    // break) or names no service is not listed, so its text is never shown or connected to.
    return onvif_is_valid_host(info->xaddr.host) && info->xaddr.path[0] == '/' && info->xaddr.port != 0;
}

void onvif_parse_probe_scopes(const char* text, ONVIF_PROBE_INFO* info)
{
    if (!text || !info)
        return;
    const char* p = text;
    // The list is XML white space separated; some devices break it over lines.
    while (info->scope_count < ONVIF_MAX_SCOPES) {
        while (is_xml_space(*p))
            p++;
        if (!*p)
            break;
        ONVIF_Scope* s = &info->scopes[info->scope_count++];
        s->ScopeDef = 0;
        int n = 0;
        for (; *p && !is_xml_space(*p); p++) {
            if (n < (int)sizeof(s->ScopeItem) - 1)
                s->ScopeItem[n++] = *p;
        }
        s->ScopeItem[n] = '\0';
    }
}

void onvif_probe_watch_check(ONVIF_PROBE_INFO* info, uint32_t kind)
{
    if (!info)
        return;
    probe_ctx_init();
    sys_os_mutex_enter(g_probe.watch_mutex);
    if (g_probe.watch_cb && kind == g_probe.watch_kind &&
        strcmp(info->EndpointReference, g_probe.watch_address) == 0)
        g_probe.watch_cb(info, (int)kind, g_probe.watch_user);
    sys_os_mutex_leave(g_probe.watch_mutex);
}

void onvif_probe_set_msgid_fn(ONVIF_PROBE_MSGID_FN fn)
{
    g_probe.msgid_fn.store(fn);
}

void onvif_probe_set_wait_ms(int ms)
{
    g_wait_ms.store(ms > 0 ? ms : ONVIF_PROBE_WAIT_MS);
}
