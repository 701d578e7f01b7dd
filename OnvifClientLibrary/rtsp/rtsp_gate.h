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
// the place taken (kept by ctx until rtsp_gate_leave or rtsp_gate_answered; a place for the
// same server already held is kept, one for another server given back first). The start time
// (ctx->open_at, ctx->start_timeout_ms) runs only while the server answers none of the openings
// to it: each answer starts it again for those still waiting, so a wall queued behind a slow
// server is not failed for its place in the queue, and one queued behind a silent server still
// ends in its start time. On the way through, ctx->open_at moves to the server's last answer
// when that came later: the session's own start time counts from there. 0 when the session was
// closed or its start time passed; *timed_out then tells which.
int rtsp_gate_enter(rtsp_client_ctx* ctx, const struct sockaddr* sa, int* timed_out);
// Gives the place back; nothing when none is held. Session thread, or after it ended.
void rtsp_gate_leave(rtsp_client_ctx* ctx);
// The server answered this opening: the place goes back, and the server counts as answering.
void rtsp_gate_answered(rtsp_client_ctx* ctx);
// Closing a session: its waiter looks at the running flag again at once.
void rtsp_gate_wake();
// Sessions opening to and waiting for the server at sa; for tests.
void rtsp_gate_counts(const struct sockaddr* sa, int* opening, int* waiting);
