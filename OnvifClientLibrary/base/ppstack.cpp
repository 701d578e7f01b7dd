#include "ppstack.h"

// Placeholder bodies until the implementation lands.

size_t pps_ctx_area_size()
{
    return 0;
}

size_t pps_pool_mem_len(size_t, size_t)
{
    return 0;
}

PPSN_CTX* pps_ctx_fl_init(size_t, size_t, int)
{
    return NULL;
}

PPSN_CTX* pps_ctx_fl_init_assign(char*, size_t, size_t, size_t, int)
{
    return NULL;
}

void pps_fl_free(PPSN_CTX*)
{
}

void pps_fl_reinit(PPSN_CTX*)
{
}

PPSN_CTX* pps_ctx_ul_init_new(PPSN_CTX*, int)
{
    return NULL;
}

int pps_ctx_ul_init_nm(PPSN_CTX*, PPSN_CTX*)
{
    return 0;
}

int pps_ctx_ul_init(PPSN_CTX*, PPSN_CTX*, int)
{
    return 0;
}

void pps_ul_free(PPSN_CTX*)
{
}

void pps_ul_deinit(PPSN_CTX*)
{
}

void* pps_fl_pop(PPSN_CTX*)
{
    return NULL;
}

int pps_fl_push(PPSN_CTX*, void*)
{
    return 0;
}

int pps_fl_push_tail(PPSN_CTX*, void*)
{
    return 0;
}

int pps_ctx_ul_add(PPSN_CTX*, void*)
{
    return 0;
}

int pps_ctx_ul_add_head(PPSN_CTX*, void*)
{
    return 0;
}

int pps_used_node(PPSN_CTX*, void*)
{
    return 0;
}

void* pps_ctx_ul_del(PPSN_CTX*, void*)
{
    return NULL;
}

PPSN* pps_ctx_ul_del_node_unlock(PPSN_CTX*, PPSN*)
{
    return NULL;
}

void* pps_lookup_start(PPSN_CTX*)
{
    return NULL;
}

void* pps_lookup_next(PPSN_CTX*, void*)
{
    return NULL;
}

void pps_lookup_end(PPSN_CTX*)
{
}

void* pps_lookback_start(PPSN_CTX*)
{
    return NULL;
}

void* pps_lookback_next(PPSN_CTX*, void*)
{
    return NULL;
}

void pps_lookback_end(PPSN_CTX*)
{
}

PPSN* pps_node_head_start(PPSN_CTX*)
{
    return NULL;
}

PPSN* pps_node_tail_start(PPSN_CTX*)
{
    return NULL;
}

PPSN* _pps_node_next(PPSN_CTX*, PPSN*)
{
    return NULL;
}

PPSN* _pps_node_prev(PPSN_CTX*, PPSN*)
{
    return NULL;
}

void pps_node_end(PPSN_CTX*)
{
}

void* pps_data_next(PPSN_CTX*, void*)
{
    return NULL;
}

void* pps_data_prev(PPSN_CTX*, void*)
{
    return NULL;
}

void pps_wait_mutex(PPSN_CTX*)
{
}

void pps_post_mutex(PPSN_CTX*)
{
}

int pps_safe_node(PPSN_CTX*, void*)
{
    return 0;
}

int pps_get_index(PPSN_CTX*, void*)
{
    return 0;
}

void* pps_get_node_by_index(PPSN_CTX*, uint32_t)
{
    return NULL;
}

int pps_node_is_free(PPSN_CTX*, void*)
{
    return 0;
}

int pps_node_is_taken(PPSN_CTX*, void*)
{
    return 0;
}

int pps_node_is_used(PPSN_CTX*, void*)
{
    return 0;
}

void* pps_node_to_data(PPSN*)
{
    return NULL;
}

PPSN* pps_data_to_node(void*)
{
    return NULL;
}

uint32_t pps_node_count(PPSN_CTX*)
{
    return 0;
}

uint32_t pps_head_data_offset(PPSN_CTX*)
{
    return 0;
}

uint32_t pps_tail_data_offset(PPSN_CTX*)
{
    return 0;
}

void pps_fl_dump(PPSN_CTX*)
{
}
