/*
 * Turns single OpenSSL calls on a non-blocking socket into a byte count or a TLS_IO_ code.
 * step_outcome sorts the failures for both directions; the reader hands the code to its caller,
 * while the writer waits and repeats by itself. tls_io_start must have run first, or a step could
 * block.
 */
#include "tls_io.h"

#include <errno.h>

#include <openssl/err.h>

#include "net_cancel.h"
#include "net_util.h"

int tls_io_start(SSL* ssl)
{
    int fd = ssl ? SSL_get_fd(ssl) : -1;
    return fd >= 0 && net_set_nonblock(fd, 1);
}

// What a step that moved nothing means; r is its return value.
static int step_outcome(SSL* ssl, int r, short* ev, short retry_ev)
{
    // SSL_get_error also looks at the thread's error queue, so both callers empty it before their
    // step; a stale entry would read as a failure.
    const int e = SSL_get_error(ssl, r);
    switch (e) {
    case SSL_ERROR_WANT_READ:
        *ev = POLLIN;
        return TLS_IO_AGAIN;
    case SSL_ERROR_WANT_WRITE:
        *ev = POLLOUT;
        return TLS_IO_AGAIN;
    case SSL_ERROR_ZERO_RETURN:
        return TLS_IO_CLOSED;
    case SSL_ERROR_SYSCALL:
        if (r == 0 && ERR_peek_error() == 0)
            return TLS_IO_CLOSED;      // the socket's end without close_notify: many cameras do
        // OpenSSL names no direction here, so the caller's own is waited for.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            *ev = retry_ev;
            return TLS_IO_AGAIN;
        }
        return TLS_IO_FAILED;
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
    case SSL_ERROR_SSL:
        // OpenSSL 3 reports that same end so.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return TLS_IO_CLOSED;
        return TLS_IO_FAILED;
#endif
    default:
        return TLS_IO_FAILED;
    }
}

int tls_io_read(SSL* ssl, void* buf, int len, short* ev)
{
    ERR_clear_error();
    const int r = SSL_read(ssl, buf, len);
    return r > 0 ? r : step_outcome(ssl, r, ev, POLLIN);
}

int tls_io_write_all(SSL* const* ssl, SYS_MUTEX lock, int fd, const char* data, int len, int gap_ms)
{
    int sent = 0;
    while (sent < len) {
        short ev = POLLOUT;
        sys_os_mutex_enter(lock);
        int r = TLS_IO_FAILED;
        // Read anew under the lock each round: the session may be dropped during a wait.
        if (*ssl) {
            ERR_clear_error();
            // After TLS_IO_AGAIN sent is unchanged, so the retry passes the same data and length,
            // as SSL_write requires.
            r = SSL_write(*ssl, data + sent, len - sent);
            if (r <= 0)
                r = step_outcome(*ssl, r, &ev, POLLOUT);
        }
        sys_os_mutex_leave(lock);
        if (r > 0) {
            sent += r;
            continue;
        }
        if (r != TLS_IO_AGAIN)
            return -1;
        struct pollfd pfd = {fd, ev, 0};
        // gap_ms starts again with each wait: it limits a pause, not the whole send.
        const int pr = net_poll(&pfd, 1, gap_ms);
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0)
            return -1;
    }
    return len;
}
