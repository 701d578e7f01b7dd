#include "sys_buf.h"

#include <stdlib.h>
#include <string.h>

#include "sys_log.h"

static PPSN_CTX* net_buf_fl = NULL;
static uint32_t net_buf_content = 0;     // bytes asked for per buffer
static size_t net_buf_mem_len = 0;       // whole pool memory, context included
static PPSN_CTX* hdrv_buf_fl = NULL;

int sys_buf_init(uint32_t num)
{
    if (!net_buf_init(num, NET_BUF_SIZE)) {
        log_print_lv(LOG_LV_ERROR, "%s, net_buf_init failed!!!\r\n", "sys_buf_init");
        return 0;
    }
    uint64_t hdrv_num = (uint64_t)num * HDRV_PER_NET_BUF;
    if (hdrv_num > UINT32_MAX || !hdrv_buf_init((uint32_t)hdrv_num)) {
        log_print_lv(LOG_LV_ERROR, "%s, hdrv_buf_init failed!!!\r\n", "sys_buf_init");
        return 0;
    }
    return 1;
}

void sys_buf_deinit()
{
    net_buf_deinit();
    hdrv_buf_deinit();
}

int net_buf_init(uint32_t num, uint32_t size)
{
    if (net_buf_fl)
        return 1;
    net_buf_fl = pps_ctx_fl_init(num, size, 1);
    if (!net_buf_fl)
        return 0;
    net_buf_content = size;
    net_buf_mem_len = pps_pool_mem_len(num, size);
    log_print_lv(LOG_LV_INFO, "%s, num = %lu\r\n", "net_buf_init", (unsigned long)num);
    return 1;
}

void net_buf_deinit()
{
    pps_fl_free(net_buf_fl);
    net_buf_fl = NULL;
    net_buf_content = 0;
    net_buf_mem_len = 0;
}

char* net_buf_get_idle()
{
    return (char*)pps_fl_pop(net_buf_fl);
}

void net_buf_free(void* buf)
{
    if (!buf)
        return;
    uintptr_t p = (uintptr_t)buf;
    uintptr_t base = net_buf_fl ? (uintptr_t)net_buf_fl->fl_base : 0;
    // Anything inside the pool's memory is the pool's: a bad pointer there is refused and
    // logged, never handed to free().
    if (net_buf_fl && p >= base && p < base + net_buf_mem_len) {
        pps_fl_push_tail(net_buf_fl, buf);
        return;
    }
    free(buf);
}

uint32_t net_buf_get_size()
{
    return net_buf_fl ? net_buf_content : 0;
}

static uint32_t idle_num(PPSN_CTX* fl)
{
    if (!fl)
        return 0;
    sys_os_mutex_enter(fl->ctx_mutex);
    uint32_t n = fl->node_num;
    sys_os_mutex_leave(fl->ctx_mutex);
    return n;
}

uint32_t net_buf_idle_num()
{
    return idle_num(net_buf_fl);
}

int hdrv_buf_init(uint32_t num)
{
    if (hdrv_buf_fl)
        return 1;
    hdrv_buf_fl = pps_ctx_fl_init(num, sizeof(HDRV), 1);
    if (!hdrv_buf_fl)
        return 0;
    log_print_lv(LOG_LV_INFO, "%s, num = %lu\r\n", "hdrv_buf_init", (unsigned long)num);
    return 1;
}

void hdrv_buf_deinit()
{
    pps_fl_free(hdrv_buf_fl);
    hdrv_buf_fl = NULL;
}

HDRV* hdrv_buf_get_idle()
{
    return (HDRV*)pps_fl_pop(hdrv_buf_fl);
}

void hdrv_buf_free(HDRV* node)
{
    if (!node)
        return;
    PPSN_CTX* fl = hdrv_buf_fl;
    if (!fl) {
        pps_fl_push(fl, node);   // refused and logged
        return;
    }
    // Clear only a node the push will take: a stray pointer must not be written through, and
    // a node still on some message's list keeps its text.
    sys_os_mutex_enter(fl->ctx_mutex);
    uintptr_t p = (uintptr_t)node;
    uintptr_t low = (uintptr_t)fl->fl_base + fl->low_offset;
    uintptr_t high = (uintptr_t)fl->fl_base + fl->high_offset;
    if (p >= low && p <= high && (p - low) % fl->unit_size == 0 &&
        pps_data_to_node(node)->node_flag == PPSN_FLAG_TAKEN) {
        node->header[0] = '\0';
        node->value_string = NULL;
    }
    pps_fl_push(fl, node);
    sys_os_mutex_leave(fl->ctx_mutex);
}

uint32_t hdrv_buf_idle_num()
{
    return idle_num(hdrv_buf_fl);
}

int hdrv_ctx_ul_init(PPSN_CTX* ul_ctx)
{
    if (!ul_ctx)
        return 0;
    // Without the pool the list stays empty and harmless to walk and free.
    memset(ul_ctx, 0, sizeof(*ul_ctx));
    return pps_ctx_ul_init_nm(hdrv_buf_fl, ul_ctx);
}

void hdrv_ctx_free(PPSN_CTX* ul_ctx)
{
    if (!ul_ctx)
        return;
    void* p = pps_lookup_start(ul_ctx);
    while (p) {
        void* next = pps_lookup_next(ul_ctx, p);
        pps_used_node(ul_ctx, p);
        hdrv_buf_free((HDRV*)p);
        p = next;
    }
    pps_lookup_end(ul_ctx);
}
