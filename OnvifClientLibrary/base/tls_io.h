#pragma once
// TLS reads and writes on a non-blocking socket. A step never waits inside OpenSSL: when a
// record is not whole yet (or the peer takes no more) it says what the socket must become
// (readable or writable), and the caller waits for that with net_poll on its own limits. So a
// peer that sends its records a byte at a time, or stops reading, holds no call past its
// deadline, and a fired cancel token (net_cancel.h) ends the wait at once.
#include <poll.h>

#include <openssl/ssl.h>

#include "sys_os.h"

#define TLS_IO_CLOSED 0                 // the peer ended the stream, with or without close_notify
#define TLS_IO_FAILED (-1)
#define TLS_IO_AGAIN (-2)               // nothing yet: wait until the socket shows *ev

// After the handshake: the connection's socket goes non-blocking for good; 1 or 0.
int tls_io_start(SSL* ssl);

// One SSL_read of at most len bytes: the count read, or TLS_IO_*. On TLS_IO_AGAIN *ev is
// POLLIN, or POLLOUT while TLS has bytes of its own to send first.
int tls_io_read(SSL* ssl, void* buf, int len, short* ev);

// Sends all of data over *ssl: len, or -1 when the session failed or was dropped (*ssl NULL),
// the peer took nothing for gap_ms, or the calling thread's cancel token fired. lock (may be
// NULL) guards *ssl and is held around each step only, never across a wait, so a reader on
// another thread goes on meanwhile.
int tls_io_write_all(SSL* const* ssl, SYS_MUTEX lock, int fd, const char* data, int len, int gap_ms);
