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
// Starts a detached thread; returns a non-zero id, or 0 when the system refused.
uint32_t plat_thread_start(plat_thread_fn fn, void* arg);
