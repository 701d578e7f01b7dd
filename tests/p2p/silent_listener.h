#pragma once
// Listens on 127.0.0.1 and never accepts: the kernel completes the TCP handshake, the WebSocket
// upgrade is never answered — a signalling server that went black.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class SilentListener
{
public:
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd_ >= 0 && bind(fd_, (sockaddr*)&a, sizeof(a)) == 0 && listen(fd_, 16) == 0 &&
            getsockname(fd_, (sockaddr*)&a, &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};
