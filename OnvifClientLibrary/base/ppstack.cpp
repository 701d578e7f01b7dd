/*
 * Manages fixed-size memory units carved from one contiguous block, so taking or returning a unit
 * needs no malloc. The block starts with the pool's PPSN_CTX, followed by units that carry a PPSN
 * header in front of the caller's data; links are byte offsets from fl_base, with 0 meaning none.
 * A unit's flag goes from FREE to TAKEN when popped, to USED when added to a used list, and back
 * through TAKEN before it can be pushed again. Used lists are separate contexts that borrow the
 * pool's geometry and the units' own links, so a unit sits in one list at a time.
 */
#include "ppstack.h"

#include <stdlib.h>
#include <string.h>

#include "sys_log.h"

// Rounds context plus one node header up to the alignment, then takes the header off again, so
// that the data behind the first header is aligned rather than the header itself. With a 56-byte
// context, a 12-byte header and an alignment of 16, for example, this gives 80 - 12 = 68: the
// header is at 68 and the data at 80.
static const size_t CTX_AREA =
    (sizeof(PPSN_CTX) + PPSN_NODE_SIZE + PPSN_UNIT_ALIGN - 1) / PPSN_UNIT_ALIGN * PPSN_UNIT_ALIGN -
    PPSN_NODE_SIZE;
// Conversions between node and data pointers step by PPSN_NODE_SIZE, so a field added to PPSN
// without changing that constant would make them land in the wrong place.
static_assert(sizeof(PPSN) == PPSN_NODE_SIZE, "node header is three 32-bit fields");
static_assert(CTX_AREA >= sizeof(PPSN_CTX), "context fits in front of the first unit");
static_assert((CTX_AREA + PPSN_NODE_SIZE) % PPSN_UNIT_ALIGN == 0, "first unit's data aligned");

// Offset 0 can stand for "no node" because the context occupies the start of the block, so no unit
// begins there.
static PPSN* node_at(const PPSN_CTX* ctx, uint32_t off)
{
    return off ? (PPSN*)(ctx->fl_base + off) : NULL;
}

static uint32_t node_off(const PPSN_CTX* ctx, const PPSN* node)
{
    return (uint32_t)((const char*)node - ctx->fl_base);
}

// Pointers are compared as integers: p may come from anywhere.
static int in_range(const PPSN_CTX* ctx, const void* data)
{
    // Comparing as integers also covers used lists, which carry the pool's fl_base and offsets. An
    // empty pool has high_offset 0, below low_offset, so no pointer passes.
    if (!ctx || !data || !ctx->fl_base || ctx->unit_size == 0)
        return 0;
    uintptr_t base = (uintptr_t)ctx->fl_base;
    uintptr_t p = (uintptr_t)data;
    // Both ends are inclusive: high_offset is where the last unit's data begins, not where the
    // block ends.
    return p >= base + ctx->low_offset && p <= base + ctx->high_offset;
}

// Distance from the first unit's data. Call it only after in_range has passed, since a pointer
// below low_offset would wrap to a huge value, and a zero unit_size would break the divisions done
// on the result.
static uint32_t data_rel(const PPSN_CTX* ctx, const void* data)
{
    return (uint32_t)((uintptr_t)data - (uintptr_t)ctx->fl_base - ctx->low_offset);
}

static void log_misaligned(const char* name, const PPSN_CTX* ctx, const void* data)
{
    uint32_t rel = data_rel(ctx, data);
    log_print_lv(LOG_LV_WARN,
                 "%s, unit ptr error,pps_ctx[0x%08x],ptr[0x%08x],low_offset[0x%08x],offset[0x%08x],"
                 "like entry[%u]\r\n",
                 name, (unsigned)(uintptr_t)ctx, (unsigned)(uintptr_t)data, ctx->low_offset,
                 rel % ctx->unit_size, rel / ctx->unit_size);
}

static int on_boundary(const PPSN_CTX* ctx, const void* data)
{
    return data_rel(ctx, data) % ctx->unit_size == 0;
}

// A missing neighbour means the node was at that end, so the context's head or tail moves instead.
// The node's own links and flag stay as they were; callers that need the successor read it first,
// then call clear_node.
static void unlink_node(PPSN_CTX* ctx, PPSN* node)
{
    PPSN* prev = node_at(ctx, node->prev_node);
    PPSN* next = node_at(ctx, node->next_node);
    if (prev)
        prev->next_node = node->next_node;
    else
        ctx->head_node = node->next_node;
    if (next)
        next->prev_node = node->prev_node;
    else
        ctx->tail_node = node->prev_node;
    // Guarded so that the unsigned count cannot wrap below zero.
    if (ctx->node_num > 0)
        ctx->node_num--;
}

// Expects a node that is in no list, because its old links are overwritten. The caller holds the
// mutex where there is one.
static void link_head(PPSN_CTX* ctx, PPSN* node, uint32_t flag)
{
    uint32_t off = node_off(ctx, node);
    node->prev_node = 0;
    node->next_node = ctx->head_node;
    node->node_flag = flag;
    // In an empty list the new node is the tail as well; otherwise the old head must point back to
    // it before head_node is replaced.
    if (ctx->head_node)
        node_at(ctx, ctx->head_node)->prev_node = off;
    else
        ctx->tail_node = off;
    ctx->head_node = off;
    ctx->node_num++;
}

static void link_tail(PPSN_CTX* ctx, PPSN* node, uint32_t flag)
{
    uint32_t off = node_off(ctx, node);
    node->next_node = 0;
    node->prev_node = ctx->tail_node;
    node->node_flag = flag;
    if (ctx->tail_node)
        node_at(ctx, ctx->tail_node)->next_node = off;
    else
        ctx->head_node = off;
    ctx->tail_node = off;
    ctx->node_num++;
}

// Marks a unit as belonging to the caller and to no list. With both links zero, a step taken from
// it ends a walk instead of wandering into another list.
static void clear_node(PPSN* node)
{
    node->prev_node = 0;
    node->next_node = 0;
    node->node_flag = PPSN_FLAG_TAKEN;
}

// Bytes per unit, header included, rounded up so that the data of following units stays aligned.
// With a 12-byte header and an alignment of 16, 20 bytes of content need 32. Returns 0 for content
// over the limit, tested before the addition so that a huge size cannot wrap to a small unit.
static size_t unit_size_for(size_t content_size)
{
    if (content_size > PPSN_POOL_MAX_BYTES)
        return 0;
    return (content_size + PPSN_NODE_SIZE + PPSN_UNIT_ALIGN - 1) / PPSN_UNIT_ALIGN *
           PPSN_UNIT_ALIGN;
}

// Recovers the number of units from the offsets, as node_num counts just the linked ones. With low
// 80, high 144 and units of 32 bytes, this is 64 / 32 + 1 = 3. An empty pool has high below low
// and gives 0.
static uint32_t unit_count(const PPSN_CTX* ctx)
{
    if (ctx->unit_size == 0 || ctx->high_offset < ctx->low_offset)
        return 0;
    return (ctx->high_offset - ctx->low_offset) / ctx->unit_size + 1;
}

// Links every unit, in address order, into the free list.
static void build_free_list(PPSN_CTX* ctx, uint32_t num)
{
    ctx->head_node = 0;
    ctx->tail_node = 0;
    ctx->node_num = 0;
    for (uint32_t i = 0; i < num; i++)
        link_tail(ctx, (PPSN*)(ctx->fl_base + CTX_AREA + (size_t)i * ctx->unit_size),
                  PPSN_FLAG_FREE);
}

size_t pps_ctx_area_size()
{
    return CTX_AREA;
}

// Returns 0 only for a pool that is too large; zero nodes still need CTX_AREA bytes, so an empty
// pool is accepted.
size_t pps_pool_mem_len(size_t node_num, size_t content_size)
{
    size_t unit = unit_size_for(content_size);
    if (unit == 0)
        return 0;
    // Dividing the limit avoids the overflow that multiplying node_num by unit could cause.
    if (node_num > (PPSN_POOL_MAX_BYTES - CTX_AREA) / unit)
        return 0;
    return CTX_AREA + node_num * unit;
}

// Allocates the block and lets pps_ctx_fl_init_assign lay it out. The returned context is the
// start of that block, so pps_fl_free releases both with one free.
PPSN_CTX* pps_ctx_fl_init(size_t node_num, size_t content_size, int need_mutex)
{
    size_t len = pps_pool_mem_len(node_num, content_size);
    if (len == 0) {
        log_print_lv(LOG_LV_ERROR, "%s, pool too large, num = %lu, size = %lu\r\n",
                     "pps_ctx_fl_init", (unsigned long)node_num, (unsigned long)content_size);
        return NULL;
    }
    char* mem = (char*)malloc(len);
    if (!mem) {
        log_print_lv(LOG_LV_ERROR, "%s, memory malloc failed,len = %d\r\n", "pps_ctx_fl_init",
                     (int)(len - CTX_AREA));
        return NULL;
    }
    PPSN_CTX* ctx = pps_ctx_fl_init_assign(mem, len, node_num, content_size, need_mutex);
    // The layout step never frees memory handed to it, so the block is released here.
    if (!ctx)
        free(mem);
    return ctx;
}

// Builds a pool inside memory the caller provides. mem must be aligned to PPSN_UNIT_ALIGN for the
// units' data to be aligned, and on failure it still belongs to the caller.
PPSN_CTX* pps_ctx_fl_init_assign(char* mem, size_t mem_len, size_t node_num, size_t content_size,
                                 int need_mutex)
{
    if (!mem)
        return NULL;
    size_t need = pps_pool_mem_len(node_num, content_size);
    if (need == 0) {
        log_print_lv(LOG_LV_ERROR, "%s, pool too large, num = %lu, size = %lu\r\n",
                     "pps_ctx_fl_init_assign", (unsigned long)node_num,
                     (unsigned long)content_size);
        return NULL;
    }
    if (mem_len < need) {
        log_print_lv(LOG_LV_ERROR, "%s, assign mem len too short!!!\r\n", "pps_ctx_fl_init_assign");
        return NULL;
    }
    // Zeroes the context too, which leaves the counters at 0 and ctx_mutex NULL when no mutex is
    // asked for.
    memset(mem, 0, need);
    PPSN_CTX* ctx = (PPSN_CTX*)mem;
    ctx->fl_base = mem;
    ctx->unit_size = (uint32_t)unit_size_for(content_size);
    ctx->low_offset = (uint32_t)(CTX_AREA + PPSN_NODE_SIZE);
    // An empty pool has no valid data pointer: high below low.
    ctx->high_offset =
        node_num ? (uint32_t)(CTX_AREA + (node_num - 1) * ctx->unit_size + PPSN_NODE_SIZE) : 0;
    build_free_list(ctx, (uint32_t)node_num);
    if (need_mutex) {
        ctx->ctx_mutex = sys_os_create_mutex();
        if (!ctx->ctx_mutex)
            return NULL;
    }
    return ctx;
}

// Frees fl_base, so it suits only a pool whose memory came from malloc. Used lists built on the
// pool point into that block and must not be walked afterwards.
void pps_fl_free(PPSN_CTX* fl_ctx)
{
    if (!fl_ctx)
        return;
    // The handle is stored inside the block, so it has to be read before the block is freed.
    sys_os_destroy_sig_mutex(fl_ctx->ctx_mutex);
    free(fl_ctx->fl_base);
}

// Takes back all units at once, whoever holds them, and wipes their contents. Data pointers handed
// out earlier and used lists still linking units become stale, so the caller must drop them.
void pps_fl_reinit(PPSN_CTX* fl_ctx)
{
    if (!fl_ctx || !fl_ctx->fl_base)
        return;
    sys_os_mutex_enter(fl_ctx->ctx_mutex);
    uint32_t num = unit_count(fl_ctx);
    // Starts behind the context, so the mutex, the geometry and the push and pop counters survive.
    memset(fl_ctx->fl_base + CTX_AREA, 0, (size_t)num * fl_ctx->unit_size);
    build_free_list(fl_ctx, num);
    sys_os_mutex_leave(fl_ctx->ctx_mutex);
}

// Gives a used list the same base and offsets as its pool, so that links written by either mean
// the same place. It clears the whole context first, including any mutex handle, so it is not for
// a list still in use.
static void copy_geometry(PPSN_CTX* ul_ctx, const PPSN_CTX* fl_ctx)
{
    memset(ul_ctx, 0, sizeof(*ul_ctx));
    ul_ctx->fl_base = fl_ctx->fl_base;
    ul_ctx->low_offset = fl_ctx->low_offset;
    ul_ctx->high_offset = fl_ctx->high_offset;
    ul_ctx->unit_size = fl_ctx->unit_size;
}

// The list is allocated on its own, outside the pool's block; release it with pps_ul_free.
PPSN_CTX* pps_ctx_ul_init_new(PPSN_CTX* fl_ctx, int need_mutex)
{
    if (!fl_ctx)
        return NULL;
    PPSN_CTX* ul = (PPSN_CTX*)malloc(sizeof(PPSN_CTX));
    if (!ul)
        return NULL;
    if (!pps_ctx_ul_init(ul, fl_ctx, need_mutex)) {
        free(ul);
        return NULL;
    }
    return ul;
}

// Takes the pool first and the list second, the reverse of pps_ctx_ul_init. Both have the same
// type, so the compiler will not catch a swap.
int pps_ctx_ul_init_nm(PPSN_CTX* fl_ctx, PPSN_CTX* ul_ctx)
{
    if (!fl_ctx || !ul_ctx)
        return 0;
    copy_geometry(ul_ctx, fl_ctx);
    return 1;
}

int pps_ctx_ul_init(PPSN_CTX* ul_ctx, PPSN_CTX* fl_ctx, int need_mutex)
{
    if (!pps_ctx_ul_init_nm(fl_ctx, ul_ctx))
        return 0;
    if (need_mutex) {
        ul_ctx->ctx_mutex = sys_os_create_mutex();
        if (!ul_ctx->ctx_mutex)
            return 0;
    }
    return 1;
}

// For lists from pps_ctx_ul_init_new. Units still linked are not pushed back to the pool; the
// caller does that beforehand.
void pps_ul_free(PPSN_CTX* ul_ctx)
{
    if (!ul_ctx)
        return;
    sys_os_destroy_sig_mutex(ul_ctx->ctx_mutex);
    free(ul_ctx);
}

// For a list whose context the caller owns: the struct itself is not freed, and units are not
// returned to the pool.
void pps_ul_deinit(PPSN_CTX* ul_ctx)
{
    if (!ul_ctx)
        return;
    ul_ctx->head_node = 0;
    ul_ctx->tail_node = 0;
    ul_ctx->node_num = 0;
    // A walk in progress on another thread finishes before the lock goes away.
    sys_os_mutex_enter(ul_ctx->ctx_mutex);
    sys_os_mutex_leave(ul_ctx->ctx_mutex);
    sys_os_destroy_sig_mutex(ul_ctx->ctx_mutex);
    // Forget the closed handle so a second deinit or a late walk cannot touch it.
    ul_ctx->ctx_mutex = NULL;
}

// Takes the unit at the head, or returns NULL when none is free. The contents are not cleared, so
// a reused unit still holds the bytes of its last user.
void* pps_fl_pop(PPSN_CTX* fl_ctx)
{
    if (!fl_ctx || !fl_ctx->fl_base)
        return NULL;
    sys_os_mutex_enter(fl_ctx->ctx_mutex);
    PPSN* node = node_at(fl_ctx, fl_ctx->head_node);
    if (!node) {
        sys_os_mutex_leave(fl_ctx->ctx_mutex);
        return NULL;
    }
    unlink_node(fl_ctx, node);
    fl_ctx->pop_cnt++;
    clear_node(node);
    sys_os_mutex_leave(fl_ctx->ctx_mutex);
    return pps_node_to_data(node);
}

// Accepts a unit only when it is in no list; the flag is tested under the pool's mutex, so two
// pushes of the same unit cannot both succeed. name only labels the log lines.
static int fl_push(PPSN_CTX* fl_ctx, void* data, int at_tail, const char* name)
{
    if (!pps_safe_node(fl_ctx, data)) {
        log_print_lv(LOG_LV_WARN, "%s, unit ptr error!!!\r\n", name);
        return 0;
    }
    PPSN* node = pps_data_to_node(data);
    sys_os_mutex_enter(fl_ctx->ctx_mutex);
    if (node->node_flag == PPSN_FLAG_FREE) {
        sys_os_mutex_leave(fl_ctx->ctx_mutex);
        log_print_lv(LOG_LV_WARN, "%s, unit node %d already in freelist !!!\r\n", name,
                     (int)(data_rel(fl_ctx, data) / fl_ctx->unit_size));
        return 0;
    }
    // Linking it here would cut it out of its used list and corrupt both lists.
    if (node->node_flag == PPSN_FLAG_USED) {
        sys_os_mutex_leave(fl_ctx->ctx_mutex);
        log_print_lv(LOG_LV_WARN, "%s, unit node %d still in used list !!!\r\n", name,
                     (int)(data_rel(fl_ctx, data) / fl_ctx->unit_size));
        return 0;
    }
    if (at_tail)
        link_tail(fl_ctx, node, PPSN_FLAG_FREE);
    else
        link_head(fl_ctx, node, PPSN_FLAG_FREE);
    fl_ctx->push_cnt++;
    sys_os_mutex_leave(fl_ctx->ctx_mutex);
    return 1;
}

// Pushing at the head makes this unit the next one popped.
int pps_fl_push(PPSN_CTX* fl_ctx, void* data)
{
    return fl_push(fl_ctx, data, 0, "pps_fl_push");
}

// Pushing at the tail delays reuse until the units ahead of it have been popped.
int pps_fl_push_tail(PPSN_CTX* fl_ctx, void* data)
{
    return fl_push(fl_ctx, data, 1, "pps_fl_push_tail");
}

// Only a TAKEN unit may enter, so one that is free or already in a used list is refused with 0 and
// its links stay intact.
static int ul_add(PPSN_CTX* ul_ctx, void* data, int at_head)
{
    if (!in_range(ul_ctx, data))
        return 0;
    if (!on_boundary(ul_ctx, data)) {
        log_misaligned("pps_safe_node", ul_ctx, data);
        return 0;
    }
    PPSN* node = pps_data_to_node(data);
    sys_os_mutex_enter(ul_ctx->ctx_mutex);
    if (node->node_flag != PPSN_FLAG_TAKEN) {
        sys_os_mutex_leave(ul_ctx->ctx_mutex);
        return 0;
    }
    if (at_head)
        link_head(ul_ctx, node, PPSN_FLAG_USED);
    else
        link_tail(ul_ctx, node, PPSN_FLAG_USED);
    sys_os_mutex_leave(ul_ctx->ctx_mutex);
    return 1;
}

int pps_ctx_ul_add(PPSN_CTX* ul_ctx, void* data)
{
    return ul_add(ul_ctx, data, 0);
}

int pps_ctx_ul_add_head(PPSN_CTX* ul_ctx, void* data)
{
    return ul_add(ul_ctx, data, 1);
}

// Removes the unit from the list rather than just testing it, and leaves it TAKEN for the caller
// to push back or add elsewhere. The flag does not say which used list holds the unit, so ul_ctx
// must be the right one, or another list's head, tail and count would be changed.
int pps_used_node(PPSN_CTX* ul_ctx, void* data)
{
    if (!pps_safe_node(ul_ctx, data))
        return 0;
    PPSN* node = pps_data_to_node(data);
    sys_os_mutex_enter(ul_ctx->ctx_mutex);
    if (ul_ctx->head_node == 0) {
        sys_os_mutex_leave(ul_ctx->ctx_mutex);
        log_print_lv(LOG_LV_WARN, "%s, used list is empty!!!\r\n", "pps_used_node");
        return 0;
    }
    if (node->node_flag != PPSN_FLAG_USED) {
        sys_os_mutex_leave(ul_ctx->ctx_mutex);
        return 0;
    }
    unlink_node(ul_ctx, node);
    clear_node(node);
    sys_os_mutex_leave(ul_ctx->ctx_mutex);
    return 1;
}

// Removes a unit during a walk and returns the data of the one after it. It takes no lock, so the
// caller must already hold the list's mutex, as it does between a start and an end call. NULL can
// mean a refusal or that the last unit was removed.
void* pps_ctx_ul_del(PPSN_CTX* ul_ctx, void* data)
{
    if (!in_range(ul_ctx, data))
        return NULL;
    if (!on_boundary(ul_ctx, data)) {
        log_misaligned("pps_safe_node", ul_ctx, data);
        return NULL;
    }
    if (ul_ctx->head_node == 0) {
        log_print_lv(LOG_LV_WARN, "%s, used list is empty!!!\r\n", "pps_used_node");
        return NULL;
    }
    PPSN* node = pps_data_to_node(data);
    if (node->node_flag != PPSN_FLAG_USED)
        return NULL;
    return pps_node_to_data(pps_ctx_ul_del_node_unlock(ul_ctx, node));
}

PPSN* pps_ctx_ul_del_node_unlock(PPSN_CTX* ul_ctx, PPSN* node)
{
    if (!ul_ctx || !node)
        return NULL;
    // The range check works on data pointers, hence the conversion from node.
    if (!pps_safe_node(ul_ctx, pps_node_to_data(node)))
        return NULL;
    if (node->node_flag != PPSN_FLAG_USED) {
        log_print_lv(LOG_LV_WARN, "%s, unit not in used list!!!\r\n", "pps_ctx_ul_del_node_unlock");
        return NULL;
    }
    if (ul_ctx->head_node == 0) {
        log_print_lv(LOG_LV_WARN, "%s, used list is empty!!!\r\n", "pps_ctx_ul_del_node_unlock");
        return NULL;
    }
    // Read before clear_node zeroes the links, otherwise the walk could not go on.
    PPSN* next = node_at(ul_ctx, node->next_node);
    unlink_node(ul_ctx, node);
    // Taken again: the owner may push it back to its pool, and a second removal is refused.
    clear_node(node);
    return next;
}

// Lets a caller hold the list across several unlocked calls, such as pps_ctx_ul_del; pair it with
// pps_post_mutex.
void pps_wait_mutex(PPSN_CTX* ctx)
{
    if (!ctx) {
        log_print_lv(LOG_LV_WARN, "%s, pps_ctx == NULL!!!\r\n", "pps_wait_mutex");
        return;
    }
    sys_os_mutex_enter(ctx->ctx_mutex);
}

void pps_post_mutex(PPSN_CTX* ctx)
{
    if (!ctx) {
        log_print_lv(LOG_LV_WARN, "%s, pps_ctx == NULL!!!\r\n", "pps_post_mutex");
        return;
    }
    sys_os_mutex_leave(ctx->ctx_mutex);
}

// The walk's mutex is taken even for an empty list: the caller's _end releases it.
static PPSN* walk_start(PPSN_CTX* ul_ctx, int from_tail)
{
    if (!ul_ctx)
        return NULL;
    sys_os_mutex_enter(ul_ctx->ctx_mutex);
    // Returns with the mutex held here as well, so the end call is still due.
    if (!ul_ctx->fl_base)
        return NULL;
    return node_at(ul_ctx, from_tail ? ul_ctx->tail_node : ul_ctx->head_node);
}

// Neighbour of a unit given by data pointer; range-checked only.
static void* data_step(PPSN_CTX* ul_ctx, void* data, int backward, const char* name,
                       const char* text)
{
    // Takes no lock and relies on the one from the walk's start. Step before removing a unit with
    // pps_used_node: its links are zeroed by then, and the walk would stop early.
    if (!ul_ctx || !data)
        return NULL;
    if (!in_range(ul_ctx, data)) {
        log_print_lv(LOG_LV_WARN, text, name);
        return NULL;
    }
    PPSN* node = pps_data_to_node(data);
    // Past either end the link is 0, which becomes NULL through both helpers and ends the caller's
    // loop.
    return pps_node_to_data(node_at(ul_ctx, backward ? node->prev_node : node->next_node));
}

// Both texts are used as log formats with name as the single argument, so each must keep exactly
// one %s.
static const char UNIT_PTR_ERROR[] = "%s, unit ptr error!!!\r\n";
static const char UNIT_PTR_ERROR6[] = "%s, unit ptr error!!!!!!\r\n";

// Begins a walk from the head and keeps the list's mutex until pps_lookup_end, which is needed
// even when this returns NULL or the loop is left early.
void* pps_lookup_start(PPSN_CTX* ul_ctx)
{
    return pps_node_to_data(walk_start(ul_ctx, 0));
}

void* pps_lookup_next(PPSN_CTX* ul_ctx, void* data)
{
    return data_step(ul_ctx, data, 0, "pps_lookup_next", UNIT_PTR_ERROR);
}

void pps_lookup_end(PPSN_CTX* ul_ctx)
{
    pps_post_mutex(ul_ctx);
}

// The same walk from tail to head, closed by pps_lookback_end.
void* pps_lookback_start(PPSN_CTX* ul_ctx)
{
    return pps_node_to_data(walk_start(ul_ctx, 1));
}

void* pps_lookback_next(PPSN_CTX* ul_ctx, void* data)
{
    return data_step(ul_ctx, data, 1, "pps_lookback_next", UNIT_PTR_ERROR);
}

void pps_lookback_end(PPSN_CTX* ul_ctx)
{
    pps_post_mutex(ul_ctx);
}

PPSN* pps_node_head_start(PPSN_CTX* ul_ctx)
{
    return walk_start(ul_ctx, 0);
}

PPSN* pps_node_tail_start(PPSN_CTX* ul_ctx)
{
    return walk_start(ul_ctx, 1);
}

// Converts to a data pointer for the shared step and back again; NULL passes through both
// conversions unchanged.
PPSN* _pps_node_next(PPSN_CTX* ul_ctx, PPSN* node)
{
    return pps_data_to_node(
        data_step(ul_ctx, pps_node_to_data(node), 0, "_pps_node_next", UNIT_PTR_ERROR6));
}

PPSN* _pps_node_prev(PPSN_CTX* ul_ctx, PPSN* node)
{
    return pps_data_to_node(
        data_step(ul_ctx, pps_node_to_data(node), 1, "_pps_node_prev", UNIT_PTR_ERROR6));
}

void pps_node_end(PPSN_CTX* ul_ctx)
{
    pps_post_mutex(ul_ctx);
}

void* pps_data_next(PPSN_CTX* ul_ctx, void* data)
{
    return data_step(ul_ctx, data, 0, "_pps_node_next", UNIT_PTR_ERROR6);
}

void* pps_data_prev(PPSN_CTX* ul_ctx, void* data)
{
    return data_step(ul_ctx, data, 1, "_pps_node_prev", UNIT_PTR_ERROR6);
}

// Checks that the pointer is the start of some unit's data in this block. It says nothing about
// the unit's flag or which list holds it. Pointers outside the range fail silently, while
// misaligned ones are logged.
int pps_safe_node(PPSN_CTX* ctx, void* data)
{
    if (!in_range(ctx, data))
        return 0;
    if (!on_boundary(ctx, data)) {
        log_misaligned("pps_safe_node", ctx, data);
        return 0;
    }
    return 1;
}

// Position of the unit in the block, not in a list. With low_offset 80 and units of 32 bytes, data
// at offset 144 gives (144 - 80) / 32 = 2. Returns -1 for anything that is not a unit.
int pps_get_index(PPSN_CTX* ctx, void* data)
{
    if (!ctx || !data)
        return -1;
    if (!in_range(ctx, data)) {
        log_print_lv(LOG_LV_WARN, UNIT_PTR_ERROR, "pps_get_index");
        return -1;
    }
    if (!on_boundary(ctx, data)) {
        log_misaligned("pps_get_index", ctx, data);
        return -1;
    }
    return (int)(data_rel(ctx, data) / ctx->unit_size);
}

void* pps_get_node_by_index(PPSN_CTX* ctx, uint32_t index)
{
    if (!ctx || !ctx->fl_base)
        return NULL;
    // This is what the -1 of pps_get_index becomes as an unsigned value, so a failed lookup gives
    // NULL without a log line.
    if (index == 0xFFFFFFFFu)
        return NULL;
    // 64-bit so a large index cannot wrap back onto a real unit.
    uint64_t off = (uint64_t)ctx->low_offset + (uint64_t)index * ctx->unit_size;
    if (off > ctx->high_offset || ctx->high_offset < ctx->low_offset) {
        log_print_lv(LOG_LV_WARN, "%s, index [%u]error!!!\r\n", "pps_get_node_by_index", index);
        return NULL;
    }
    return ctx->fl_base + off;
}

int pps_node_is_free(PPSN_CTX* ctx, void* data)
{
    if (!pps_safe_node(ctx, data))
        return 0;
    return pps_data_to_node(data)->node_flag == PPSN_FLAG_FREE;
}

// True for USED as well as TAKEN units: anything that is not in the free list.
int pps_node_is_taken(PPSN_CTX* ctx, void* data)
{
    if (!pps_safe_node(ctx, data))
        return 0;
    return pps_data_to_node(data)->node_flag != PPSN_FLAG_FREE;
}

// Expects a used list as ctx; an empty one answers 0 before the flag is read. The flag only shows
// that the unit is in some used list, not that it is in this one.
int pps_node_is_used(PPSN_CTX* ctx, void* data)
{
    if (!pps_safe_node(ctx, data))
        return 0;
    if (ctx->head_node == 0) {
        log_print_lv(LOG_LV_WARN, "%s, used list is empty!!!\r\n", "pps_used_node");
        return 0;
    }
    return pps_data_to_node(data)->node_flag == PPSN_FLAG_USED;
}

// Inverse of pps_data_to_node. Neither checks its argument beyond NULL, so range checks are up to
// the caller.
void* pps_node_to_data(PPSN* node)
{
    return node ? (char*)node + PPSN_NODE_SIZE : NULL;
}

PPSN* pps_data_to_node(void* data)
{
    return data ? (PPSN*)((char*)data - PPSN_NODE_SIZE) : NULL;
}

// Read without the mutex, so with other threads active it is only a snapshot. For a pool it counts
// free units, for a used list the linked ones.
uint32_t pps_node_count(PPSN_CTX* ctx)
{
    return ctx ? ctx->node_num : 0;
}

// Offset from fl_base to the data, not to the node header; 0 means an empty list.
uint32_t pps_head_data_offset(PPSN_CTX* ctx)
{
    return (ctx && ctx->head_node) ? ctx->head_node + PPSN_NODE_SIZE : 0;
}

uint32_t pps_tail_data_offset(PPSN_CTX* ctx)
{
    return (ctx && ctx->tail_node) ? ctx->tail_node + PPSN_NODE_SIZE : 0;
}

// Logs the free list while holding the pool's mutex, so pops and pushes wait until the dump is
// done.
void pps_fl_dump(PPSN_CTX* fl_ctx)
{
    if (!fl_ctx || !fl_ctx->fl_base)
        return;
    sys_os_mutex_enter(fl_ctx->ctx_mutex);
    log_print_lv(LOG_LV_DEBUG,
                 "PPSN_CTX[0x%p]::unit size = %d,unit num = %d,head = %d,tail = %d\r\n",
                 (void*)fl_ctx->fl_base, (int)fl_ctx->unit_size, (int)fl_ctx->node_num,
                 (int)fl_ctx->head_node, (int)fl_ctx->tail_node);
    uint32_t count = 0;
    uint32_t off = fl_ctx->head_node;
    while (off) {
        // A link that names no unit is corruption; reading through it would leave the pool.
        if (!in_range(fl_ctx, fl_ctx->fl_base + off + PPSN_NODE_SIZE) ||
            !on_boundary(fl_ctx, fl_ctx->fl_base + off + PPSN_NODE_SIZE))
            break;
        count++;
        // Ends the walk if the links form a loop: with node_num 3, the fourth step is reported and
        // stops it.
        if (count > fl_ctx->node_num) {
            log_print_lv(LOG_LV_WARN,
                         "\r\n!!!FreeList Error,Linked item count[%u] > real item count[%u]\r\n",
                         count, fl_ctx->node_num);
            break;
        }
        PPSN* node = node_at(fl_ctx, off);
        log_print_lv(LOG_LV_DEBUG, "0x%p == FLAG: %d  next: 0x%08x  prev: 0x%08x\r\n", (void*)node,
                     (int)node->node_flag, node->next_node, node->prev_node);
        off = node->next_node;
    }
    log_print_lv(LOG_LV_INFO, "\r\nFreeList Linked item count[%d]\r\n", (int)count);
    sys_os_mutex_leave(fl_ctx->ctx_mutex);
}
