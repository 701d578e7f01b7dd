#include "hqueue.h"

// Placeholder bodies until the implementation lands.

HQUEUE* hqCreate(uint32_t, uint32_t, uint32_t)
{
    return NULL;
}

void hqDelete(HQUEUE*)
{
}

int hqBufPut(HQUEUE*, const void*)
{
    return 0;
}

int hqBufGet(HQUEUE*, void*)
{
    return 0;
}

int hqBufPeek(HQUEUE*, void*)
{
    return 0;
}

void* hqBufGetWait(HQUEUE*)
{
    return NULL;
}

void hqBufGetWaitPost(HQUEUE*)
{
}

void* hqBufPutPtrWait(HQUEUE*)
{
    return NULL;
}

void hqBufPutPtrWaitPost(HQUEUE*, int)
{
}

int hqBufIsEmpty(HQUEUE*)
{
    return 0;
}

int hqBufIsFull(HQUEUE*)
{
    return 0;
}

void hqLock(HQUEUE*)
{
}

void hqUnlock(HQUEUE*)
{
}
