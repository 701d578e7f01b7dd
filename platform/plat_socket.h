#pragma once
// What the socket code needs beyond POSIX itself.
#include <stddef.h>

typedef int SOCKET;                     // -1 is "no socket", never 0
#define INVALID_SOCKET_FD (-1)

void plat_socket_init();                // once at start: a peer's reset must not raise SIGPIPE
int plat_socket_error_num();            // last socket error number (errno)
void plat_socket_close(SOCKET s);
