#pragma once
// The process-wide pools of network buffers and header-line nodes, made once at start-up.
#include <stddef.h>
#include <stdint.h>

#include "ppstack.h"

#define NET_BUF_SIZE 2048           // content bytes of one network buffer
#define HDRV_PER_NET_BUF 8          // header-line nodes made per network buffer
#define HDRV_HEADER_LEN 32          // header name, NUL included

typedef struct HDRV {
    char header[HDRV_HEADER_LEN];   // empty for a content line
    char* value_string;             // points into the owning message's buffer
} HDRV;

int sys_buf_init(uint32_t num);
void sys_buf_deinit();

int net_buf_init(uint32_t num, uint32_t size);
void net_buf_deinit();
char* net_buf_get_idle();
// Pool buffers go back to the tail of the free list; anything else was malloc'ed by its owner.
void net_buf_free(void* buf);
uint32_t net_buf_get_size();
uint32_t net_buf_idle_num();

int hdrv_buf_init(uint32_t num);
void hdrv_buf_deinit();
HDRV* hdrv_buf_get_idle();
void hdrv_buf_free(HDRV* node);
uint32_t hdrv_buf_idle_num();
int hdrv_ctx_ul_init(PPSN_CTX* ul_ctx);
void hdrv_ctx_free(PPSN_CTX* ul_ctx);
