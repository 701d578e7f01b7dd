#include "plat_socket.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

void plat_socket_init()
{
    signal(SIGPIPE, SIG_IGN);
}

int plat_socket_error_num()
{
    return errno;
}

void plat_socket_close(SOCKET s)
{
    if (s >= 0)
        close(s);
}
