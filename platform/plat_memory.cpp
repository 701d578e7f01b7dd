#include "plat_memory.h"

#include <malloc.h>

void plat_memory_init()
{
    // Setting it also stops the allocator moving it.
    mallopt(M_MMAP_THRESHOLD, PLAT_MEMORY_MMAP_THRESHOLD);
}

void plat_memory_trim()
{
    malloc_trim(0);
}
