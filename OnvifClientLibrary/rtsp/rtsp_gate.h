#pragma once
// A per-server gate on sessions in their opening: from the connect until the server's first
// answer. A wall of tiles on one camera or recorder starts many sessions at once; a server
// accepts from a short listen queue while its loop is busy with the others' PLAY, and a
// connect beyond that queue loses its SYN and waits for the kernel's one-second
// retransmission. Holding the rest here keeps every connect within the queue.
#include <stdint.h>
#include <sys/socket.h>

#include "rtsp_ctx.h"

// Openings at once per server (address and port). GStreamer's RTSP server listens with a
// backlog of 5, as do many embedded servers; 4 leaves room for one more client of another
// process, and still overlaps one opening's round trip with the server's accept of the next.
#define RTSP_GATE_OPENINGS 4

// Waits, first come first served, for a place among the openings to the server at sa. 1 with
// the place taken (kept by ctx until rtsp_gate_leave; a place for the same server already held
// is kept, one for another server given back first). 0 when the session was closed or
// deadline_ms (sys_os_get_ms) passed; *timed_out then tells which.
int rtsp_gate_enter(rtsp_client_ctx* ctx, const struct sockaddr* sa, uint32_t deadline_ms, int* timed_out);
// Gives the place back; nothing when none is held. Session thread, or after it ended.
void rtsp_gate_leave(rtsp_client_ctx* ctx);
// Closing a session: its waiter looks at the running flag again at once.
void rtsp_gate_wake();
// Sessions opening to and waiting for the server at sa; for tests.
void rtsp_gate_counts(const struct sockaddr* sa, int* opening, int* waiting);
