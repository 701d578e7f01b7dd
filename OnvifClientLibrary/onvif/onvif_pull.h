#pragma once
// Event workers that run on a device's own thread: the pull-point poll, which runs while the
// device's pull_point flag is set, and the re-subscription after a lost renewal, which runs
// until the camera takes a new subscription or nobody wants one any more. Both space out the
// retries of a camera that does not answer (1 s, doubling up to 30 s, back to 1 s after a
// success), and every wait ends early once the worker is no longer wanted and
// onvif_wake_waiters is called.
#include <stdint.h>

#include "onvif_device.h"

#define ONVIF_PULL_TIMEOUT_S 5          // PullMessages Timeout: the camera's longest wait
#define ONVIF_PULL_LIMIT 10             // PullMessages MessageLimit
#define ONVIF_BACKOFF_FIRST_MS 1000     // wait after the first failure in a row
#define ONVIF_BACKOFF_MAX_MS 30000      // waits double up to this
// A pull point is renewed once less than half its life is left, and never later than one
// whole pull (the camera's wait plus the call's time-out) and this much before it ends.
#define ONVIF_PULL_RENEW_SLACK_MS 2000
// Property states (topic, source and key) one poll remembers, to drop the repeats a new pull
// point starts with; a camera with more has the oldest shown again.
#define ONVIF_PULL_STATES_MAX 64

// What the poll of a device is doing, as onvif_pull_loop reports it.
#define ONVIF_PULL_POLLING 0            // the last pull was answered
#define ONVIF_PULL_FAILING 1            // pulls fail; tried again after a back-off
#define ONVIF_PULL_LOST 2               // the camera lost the pull point; a new one is not made yet

// The wait after a failure, given the one before it (0: the first failure in a row).
uint32_t onvif_backoff_next(uint32_t prev_ms);

// 1 while the worker of dev is still wanted. Called under the waiters' lock: it reads flags
// and marks only.
typedef int (*ONVIF_WANTED_FN)(ONVIF_DEVICE* dev, void* user);
// Receives each successful pull's messages (NULL when there were none) and owns them.
typedef void (*ONVIF_PULL_SINK)(ONVIF_DEVICE* dev, ONVIF_NotificationMessage* msgs, void* user);
// Told each change of the poll's state (ONVIF_PULL_*), on the loop's thread.
typedef void (*ONVIF_PULL_STATE_FN)(ONVIF_DEVICE* dev, int state, void* user);

// Polls dev with PullMessages (ONVIF_PULL_TIMEOUT_S, ONVIF_PULL_LIMIT) while its pull_point
// flag is set, handing every answer to sink; an empty answer after the camera's whole wait is
// an answer like any other. A pull point made anew during the poll starts with the whole state
// again: its Initialized messages that repeat the state the poll last handed on for their
// property are left out. Keeps the pull point alive: renews it before the end of its
// life unless the camera's answers move that end on, and makes a new one when the camera no
// longer knows it (onvif_pull_point_gone: at once the first time, then backing off) or its
// life ran out without a renewal (one whose Renew the camera refused gets a new one shortly
// before); a new one is renewed again, and the one it replaces is unsubscribed unless the
// camera said it had it no more. state (may be NULL) hears each change of state:
// ONVIF_PULL_FAILING or ONVIF_PULL_LOST while failures back off, ONVIF_PULL_POLLING when a
// pull is answered again. Logs the first failure of each run. Checks the flag before each
// call, so a stop takes effect after the call under way; a call that fails once the flag is
// cleared, or that was called off (the thread's net_cancel token fired), ends the loop without
// counting as a failure. Returns the number of successful pulls.
int onvif_pull_loop(ONVIF_DEVICE* dev, ONVIF_PULL_SINK sink, ONVIF_PULL_STATE_FN state, void* user);

// 1 when the last call's outcome in dev says the camera does not know the subscription it was
// sent to: a ResourceUnknown or DestinationUnreachable fault (any prefix), or HTTP 404 or 410.
int onvif_pull_point_gone(ONVIF_DEVICE* dev);

// Subscribes dev (with index) again until onvif_api_Subscribe succeeds (1) or wanted reads 0
// (0), backing off between tries. A subscription that succeeds after wanted went to 0 is
// ended again.
int onvif_resubscribe_loop(ONVIF_DEVICE* dev, int index, ONVIF_WANTED_FN wanted, void* user);

// Waits ms, or less when wanted reads 0 and onvif_wake_waiters is called.
void onvif_worker_wait(uint32_t ms, ONVIF_WANTED_FN wanted, ONVIF_DEVICE* dev, void* user);
// Call after making a worker unwanted (clearing its flag or mark): ends its wait.
void onvif_wake_waiters();

// Test seam: fn replaces every worker wait (it gets the asked ms); NULL restores the real
// one. Set it only while no worker runs.
typedef void (*ONVIF_WAIT_FN)(uint32_t ms, ONVIF_DEVICE* dev, void* user);
void onvif_set_wait_fn(ONVIF_WAIT_FN fn, void* user);
// Test seam: the clock (ms, any origin, never going back) the pull loop measures a pull
// point's life with; NULL restores the monotonic clock. Set it only while no worker runs.
typedef int64_t (*ONVIF_CLOCK_FN)(void* user);
void onvif_set_pull_clock(ONVIF_CLOCK_FN fn, void* user);
