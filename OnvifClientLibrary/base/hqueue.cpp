#include "hqueue.h"

#include <stdlib.h>
#include <string.h>

#include "sys_log.h"

// front and rear are kept as slot numbers (0..unit_num-1) rather than free-running counts, so
// nothing wraps at 2^32 whatever unit_num is. The consumer alone writes front, the producer
// holding the mutex alone writes rear; each reads the other's with acquire.

#define HQ_AREA_ALIGN 16

static uint32_t load(const uint32_t* v)
{
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}

static void store(uint32_t* v, uint32_t x)
{
    __atomic_store_n(v, x, __ATOMIC_RELEASE);
}

static uint32_t next_slot(const HQUEUE* q, uint32_t slot)
{
    return slot + 1 == q->unit_num ? 0 : slot + 1;
}

static int is_full(HQUEUE* q)
{
    return next_slot(q, load(&q->rear)) == load(&q->front);
}

static int is_empty(HQUEUE* q)
{
    return load(&q->front) == load(&q->rear);
}

static char* slot_ptr(HQUEUE* q, uint32_t slot)
{
    return (char*)q + q->queue_buffer + (size_t)slot * q->unit_size;
}

static int has_events(const HQUEUE* q)
{
    return !(q->queue_mode & HQ_NO_EVENT);
}

HQUEUE* hqCreate(uint32_t unit_num, uint32_t unit_size, uint32_t queue_mode)
{
    size_t head = (sizeof(HQUEUE) + HQ_AREA_ALIGN - 1) / HQ_AREA_ALIGN * HQ_AREA_ALIGN;
    // A queue of no slots has no slot to compute.
    if (unit_num == 0) {
        log_print_lv(LOG_LV_ERROR, "%s, unit_num is 0\r\n", "hqCreate");
        return NULL;
    }
    if ((SIZE_MAX - head) / unit_num < unit_size) {
        log_print_lv(LOG_LV_ERROR, "%s, malloc HQUEUE fail\r\n", "hqCreate");
        return NULL;
    }
    HQUEUE* q = (HQUEUE*)malloc(head + (size_t)unit_num * unit_size);
    if (!q) {
        log_print_lv(LOG_LV_ERROR, "%s, malloc HQUEUE fail\r\n", "hqCreate");
        return NULL;
    }
    memset(q, 0, sizeof(HQUEUE));
    q->queue_mode = queue_mode;
    q->unit_num = unit_num;
    q->unit_size = unit_size;
    q->queue_buffer = (uint32_t)head;
    if (has_events(q)) {
        q->queue_nempty_event = sys_os_create_sig();
        q->queue_nfull_event = sys_os_create_sig();
        q->queue_mutex = sys_os_create_mutex();
        if (!q->queue_nempty_event || !q->queue_nfull_event || !q->queue_mutex) {
            hqDelete(q);
            return NULL;
        }
    }
    return q;
}

void hqDelete(HQUEUE* queue)
{
    if (!queue)
        return;
    if (has_events(queue)) {
        sys_os_destroy_sig_mutex(queue->queue_nempty_event);
        sys_os_destroy_sig_mutex(queue->queue_nfull_event);
        sys_os_destroy_sig_mutex(queue->queue_mutex);
    }
    free(queue);
}

// Producer side: room for one unit, with the mutex held on success (unless HQ_NO_EVENT).
static char* wait_room(HQUEUE* q)
{
    if (!has_events(q)) {
        if (is_full(q)) {
            q->count_put_full++;
            return NULL;
        }
        return slot_ptr(q, q->rear);
    }
    sys_os_mutex_enter(q->queue_mutex);
    while (is_full(q)) {
        if (!(q->queue_mode & HQ_PUT_WAIT)) {
            q->count_put_full++;
            sys_os_mutex_leave(q->queue_mutex);
            return NULL;
        }
        // The mutex stays held: other producers queue up behind this one.
        sys_os_sig_wait(q->queue_nfull_event);
    }
    return slot_ptr(q, q->rear);
}

static void commit_put(HQUEUE* q, int commit)
{
    if (commit)
        store(&q->rear, next_slot(q, q->rear));
    if (has_events(q)) {
        sys_os_sig_sign(q->queue_nempty_event);
        sys_os_mutex_leave(q->queue_mutex);
    }
}

// Consumer side: the oldest unit in place, or NULL.
static char* wait_unit(HQUEUE* q)
{
    while (is_empty(q)) {
        if (!has_events(q) || !(q->queue_mode & HQ_GET_WAIT))
            return NULL;
        sys_os_sig_wait(q->queue_nempty_event);
    }
    return slot_ptr(q, q->front);
}

static void commit_get(HQUEUE* q)
{
    if (is_empty(q))
        return;
    store(&q->front, next_slot(q, q->front));
    if (has_events(q))
        sys_os_sig_sign(q->queue_nfull_event);
}

int hqBufPut(HQUEUE* queue, const void* data)
{
    if (!queue || !data)
        return 0;
    char* slot = wait_room(queue);
    if (!slot)
        return 0;
    memcpy(slot, data, queue->unit_size);
    commit_put(queue, 1);
    return 1;
}

int hqBufGet(HQUEUE* queue, void* out)
{
    if (!queue || !out)
        return 0;
    char* slot = wait_unit(queue);
    if (!slot)
        return 0;
    memcpy(out, slot, queue->unit_size);
    commit_get(queue);
    return 1;
}

int hqBufPeek(HQUEUE* queue, void* out)
{
    if (!queue || !out)
        return 0;
    char* slot = wait_unit(queue);
    if (!slot)
        return 0;
    memcpy(out, slot, queue->unit_size);
    return 1;
}

void* hqBufGetWait(HQUEUE* queue)
{
    if (!queue)
        return NULL;
    return wait_unit(queue);
}

void hqBufGetWaitPost(HQUEUE* queue)
{
    if (queue)
        commit_get(queue);
}

void* hqBufPutPtrWait(HQUEUE* queue)
{
    if (!queue)
        return NULL;
    return wait_room(queue);
}

void hqBufPutPtrWaitPost(HQUEUE* queue, int commit)
{
    if (!queue)
        return;
    // Never step rear onto front: that would turn a full queue into an empty one.
    commit_put(queue, commit && !is_full(queue));
}

int hqBufIsEmpty(HQUEUE* queue)
{
    return queue ? is_empty(queue) : 1;
}

int hqBufIsFull(HQUEUE* queue)
{
    return queue ? is_full(queue) : 0;
}

void hqLock(HQUEUE* queue)
{
    if (queue && has_events(queue))
        sys_os_mutex_enter(queue->queue_mutex);
}

void hqUnlock(HQUEUE* queue)
{
    if (queue && has_events(queue))
        sys_os_mutex_leave(queue->queue_mutex);
}
