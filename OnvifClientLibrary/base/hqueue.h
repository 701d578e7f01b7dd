#pragma once
// Bounded FIFO of fixed-size units copied into one block: many producers (serialised by the
// queue mutex), one consumer (lock-free). Holds at most unit_num - 1 units.
#include <stdint.h>

#include "sys_os.h"

#define HQ_PUT_WAIT 0x00000001      // a put into a full queue waits
#define HQ_GET_WAIT 0x00000002      // a get from an empty queue waits
#define HQ_NO_EVENT 0x00000004      // no mutex, no events, never waits

typedef struct HQUEUE {
    uint32_t queue_mode;
    uint32_t unit_num;              // slots
    uint32_t unit_size;             // bytes per unit
    uint32_t front;                 // slot of the oldest unit, 0..unit_num-1
    uint32_t rear;                  // slot the next put fills, 0..unit_num-1
    uint32_t queue_buffer;          // offset of the unit area from the header
    uint32_t count_put_full;        // puts refused because the queue was full
    SYS_MUTEX queue_mutex;
    SYS_SIG queue_nempty_event;     // signalled after each put
    SYS_SIG queue_nfull_event;      // signalled after each get
} HQUEUE;

HQUEUE* hqCreate(uint32_t unit_num, uint32_t unit_size, uint32_t queue_mode);
void hqDelete(HQUEUE* queue);

int hqBufPut(HQUEUE* queue, const void* data);
int hqBufGet(HQUEUE* queue, void* out);
int hqBufPeek(HQUEUE* queue, void* out);

// Zero-copy get: the oldest unit in place, then _Post removes it.
void* hqBufGetWait(HQUEUE* queue);
void hqBufGetWaitPost(HQUEUE* queue);
// Zero-copy put: the next free slot with the producer mutex kept; call _Post only after a
// non-NULL result. _Post adds the unit when commit is non-zero and releases the mutex.
void* hqBufPutPtrWait(HQUEUE* queue);
void hqBufPutPtrWaitPost(HQUEUE* queue, int commit);

int hqBufIsEmpty(HQUEUE* queue);
int hqBufIsFull(HQUEUE* queue);
void hqLock(HQUEUE* queue);
void hqUnlock(HQUEUE* queue);
