#pragma once
// Fixed-unit pools. A PPSN_CTX is either a pool (its context sits at the start of its own
// memory and owns a free list) or a used list threaded through the units of a pool. Units are
// linked by 32-bit offsets from the pool base; offset 0 is the context, so 0 means "none".
#include <stddef.h>
#include <stdint.h>

#include "sys_os.h"

#define PPSN_NODE_SIZE 12           // node header in front of every unit's content

#define PPSN_FLAG_TAKEN 0           // popped, on no list
#define PPSN_FLAG_FREE 1            // on the pool's free list
#define PPSN_FLAG_USED 2            // on a used list

// Unit data is kept 16-byte aligned so any record (pointers, 64-bit fields) can live in a
// unit; unit_size is content size + 12 rounded up to this.
#define PPSN_UNIT_ALIGN 16

// Links are 32-bit offsets: a pool's memory stays below 4 GB.
#define PPSN_POOL_MAX_BYTES 0xFFFFFFFFu

typedef struct PPSN {
    uint32_t prev_node;             // offset of the previous node header, 0 = none
    uint32_t next_node;             // offset of the next node header, 0 = none
    uint32_t node_flag;             // PPSN_FLAG_*
} PPSN;

typedef struct PPSN_CTX {
    char* fl_base;                  // pool memory; all offsets count from here
    uint32_t head_node;             // offset of the first node header, 0 = empty
    uint32_t tail_node;             // offset of the last node header, 0 = empty
    uint32_t node_num;              // units on this list
    uint32_t low_offset;            // offset of the first unit's data
    uint32_t high_offset;           // offset of the last unit's data
    uint32_t unit_size;             // bytes from one node header to the next
    SYS_MUTEX ctx_mutex;            // NULL for an unlocked list
    uint32_t pop_cnt;               // successful pops (pools only)
    uint32_t push_cnt;              // successful pushes (pools only)
} PPSN_CTX;

// Bytes a pool keeps in front of its first node header (the context, padded so unit data
// lands on PPSN_UNIT_ALIGN).
size_t pps_ctx_area_size();
// Bytes pps_ctx_fl_init_assign needs for node_num units of content_size; 0 when that would
// overflow or reach 4 GB.
size_t pps_pool_mem_len(size_t node_num, size_t content_size);

// Creation and release. Caller memory for _assign must be aligned as malloc's is.
PPSN_CTX* pps_ctx_fl_init(size_t node_num, size_t content_size, int need_mutex);
PPSN_CTX* pps_ctx_fl_init_assign(char* mem, size_t mem_len, size_t node_num, size_t content_size,
                                 int need_mutex);
// For pools from pps_ctx_fl_init: it frees the memory; a pool in caller memory only closes
// its mutex with sys_os_destroy_sig_mutex.
void pps_fl_free(PPSN_CTX* fl_ctx);
void pps_fl_reinit(PPSN_CTX* fl_ctx);

PPSN_CTX* pps_ctx_ul_init_new(PPSN_CTX* fl_ctx, int need_mutex);
int pps_ctx_ul_init_nm(PPSN_CTX* fl_ctx, PPSN_CTX* ul_ctx);
int pps_ctx_ul_init(PPSN_CTX* ul_ctx, PPSN_CTX* fl_ctx, int need_mutex);
void pps_ul_free(PPSN_CTX* ul_ctx);
void pps_ul_deinit(PPSN_CTX* ul_ctx);

// Free list.
void* pps_fl_pop(PPSN_CTX* fl_ctx);
int pps_fl_push(PPSN_CTX* fl_ctx, void* data);
int pps_fl_push_tail(PPSN_CTX* fl_ctx, void* data);

// Used lists.
int pps_ctx_ul_add(PPSN_CTX* ul_ctx, void* data);
int pps_ctx_ul_add_head(PPSN_CTX* ul_ctx, void* data);
int pps_used_node(PPSN_CTX* ul_ctx, void* data);
// Inside a walk that holds the list: unlinks data, returns the data after it (or NULL).
void* pps_ctx_ul_del(PPSN_CTX* ul_ctx, void* data);
PPSN* pps_ctx_ul_del_node_unlock(PPSN_CTX* ul_ctx, PPSN* node);

// Walks: _start takes the list mutex and keeps it even when it returns NULL; _end must follow.
void* pps_lookup_start(PPSN_CTX* ul_ctx);
void* pps_lookup_next(PPSN_CTX* ul_ctx, void* data);
void pps_lookup_end(PPSN_CTX* ul_ctx);
void* pps_lookback_start(PPSN_CTX* ul_ctx);
void* pps_lookback_next(PPSN_CTX* ul_ctx, void* data);
void pps_lookback_end(PPSN_CTX* ul_ctx);
PPSN* pps_node_head_start(PPSN_CTX* ul_ctx);
PPSN* pps_node_tail_start(PPSN_CTX* ul_ctx);
PPSN* _pps_node_next(PPSN_CTX* ul_ctx, PPSN* node);
PPSN* _pps_node_prev(PPSN_CTX* ul_ctx, PPSN* node);
void pps_node_end(PPSN_CTX* ul_ctx);
void* pps_data_next(PPSN_CTX* ul_ctx, void* data);
void* pps_data_prev(PPSN_CTX* ul_ctx, void* data);
void pps_wait_mutex(PPSN_CTX* ctx);
void pps_post_mutex(PPSN_CTX* ctx);

// Checks and look-ups.
int pps_safe_node(PPSN_CTX* ctx, void* data);
int pps_get_index(PPSN_CTX* ctx, void* data);
void* pps_get_node_by_index(PPSN_CTX* ctx, uint32_t index);
int pps_node_is_free(PPSN_CTX* ctx, void* data);
int pps_node_is_taken(PPSN_CTX* ctx, void* data);
int pps_node_is_used(PPSN_CTX* ctx, void* data);

void* pps_node_to_data(PPSN* node);
PPSN* pps_data_to_node(void* data);
uint32_t pps_node_count(PPSN_CTX* ctx);
uint32_t pps_head_data_offset(PPSN_CTX* ctx);
uint32_t pps_tail_data_offset(PPSN_CTX* ctx);

void pps_fl_dump(PPSN_CTX* fl_ctx);
