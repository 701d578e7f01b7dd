#pragma once
// A way to end a thread's network waits early. A thread binds a token; from then on its waits
// for a connection, a TLS handshake and an answer (all of which go through net_poll) also
// watch the token, and once any thread fires it they fail at once instead of running out
// their time-out. A fired token stays fired: every later wait of the thread fails too, so a
// job of several calls stops at the call it was in.
#include <poll.h>

#define NET_CANCEL_MAX_FDS 16           // descriptors one net_poll call watches besides the token

typedef struct NET_CANCEL NET_CANCEL;

// A new token, not fired; NULL when the system has no descriptor left for it.
NET_CANCEL* net_cancel_new(void);
// Frees the token. No thread may still have it bound.
void net_cancel_free(NET_CANCEL* c);
// Fires the token; any thread, any number of times. NULL is ignored.
void net_cancel_fire(NET_CANCEL* c);
// 1 once the token has been fired; 0 for a NULL token.
int net_cancel_fired(const NET_CANCEL* c);

// Binds the token to the calling thread (NULL unbinds).
void net_cancel_bind(NET_CANCEL* c);
// 1 when the calling thread's token has been fired.
int net_cancel_current_fired(void);

// poll(2) over fds that also ends when the calling thread's token fires: then -1 with errno
// ECANCELED. Without a bound token it is poll itself. At most NET_CANCEL_MAX_FDS fds.
int net_poll(struct pollfd* fds, int n, int timeout_ms);
