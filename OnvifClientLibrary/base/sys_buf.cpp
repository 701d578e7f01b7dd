#include "sys_buf.h"

// Placeholder bodies until the implementation lands.

int sys_buf_init(uint32_t)
{
    return 0;
}

void sys_buf_deinit()
{
}

int net_buf_init(uint32_t, uint32_t)
{
    return 0;
}

void net_buf_deinit()
{
}

char* net_buf_get_idle()
{
    return NULL;
}

void net_buf_free(void*)
{
}

uint32_t net_buf_get_size()
{
    return 0;
}

uint32_t net_buf_idle_num()
{
    return 0;
}

int hdrv_buf_init(uint32_t)
{
    return 0;
}

void hdrv_buf_deinit()
{
}

HDRV* hdrv_buf_get_idle()
{
    return NULL;
}

void hdrv_buf_free(HDRV*)
{
}

uint32_t hdrv_buf_idle_num()
{
    return 0;
}

int hdrv_ctx_ul_init(PPSN_CTX*)
{
    return 0;
}

void hdrv_ctx_free(PPSN_CTX*)
{
}
