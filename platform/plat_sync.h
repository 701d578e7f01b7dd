#pragma once
// Locks, auto-reset events and threads for the base library's operating-system wrappers.
// This is the narrow seam a native Windows build would replace.
#include <stdint.h>

struct plat_mutex;
struct plat_event;

plat_mutex* plat_mutex_create();          // recursive; nullptr on failure
void plat_mutex_lock(plat_mutex* m);
void plat_mutex_unlock(plat_mutex* m);
void plat_mutex_destroy(plat_mutex* m);

plat_event* plat_event_create();          // auto-reset, initially not signalled
// Waits until signalled; timeout_ms < 0 waits forever. Returns 1 when signalled, 0 on time-out.
int plat_event_wait(plat_event* e, int64_t timeout_ms);
void plat_event_signal(plat_event* e);    // wakes one waiter or stays set for the next
void plat_event_destroy(plat_event* e);

typedef void* (*plat_thread_fn)(void* arg);
// Starts a thread its owner does not join: it ends on the owner's flag and is joined here once
// it has. Returns a non-zero id, or 0 when the system refused.
uint32_t plat_thread_start(plat_thread_fn fn, void* arg);
// Shutdown: waits at most timeout_ms until every thread plat_thread_start started has ended
// and been joined; true when they all have.
bool plat_threads_end(int64_t timeout_ms);

struct plat_thread;
// Starts a thread its owner joins; nullptr when the system refused.
plat_thread* plat_thread_start_joinable(plat_thread_fn fn, void* arg);
// Waits for the thread to end and frees the handle; nullptr does nothing.
void plat_thread_join(plat_thread* t);
