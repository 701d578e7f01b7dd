#pragma once
// Request records filled as a caller that gives everything would hand them in: every
// presence bit set, lists and arrays of two, plausible texts and numbers. The fill functions
// are generated from the record headers (gen_filled_records.py), so a new field is filled too.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

// Owns what a filled record points to (list items, texts); frees it all at once.
struct FillArena
{
    std::vector<void*> blocks;
    FillArena() = default;
    FillArena(const FillArena&) = delete;
    FillArena& operator=(const FillArena&) = delete;
    ~FillArena()
    {
        for (void* p : blocks)
            free(p);
    }
    void* alloc(size_t n)
    {
        blocks.push_back(calloc(1, n));
        return blocks.back();
    }
    // format with the item's number (from 1) in place of its %d.
    char* text(const char* format, int i)
    {
        char tmp[256];
        snprintf(tmp, sizeof(tmp), format, i + 1);
        char* p = (char*)alloc(strlen(tmp) + 1);
        memcpy(p, tmp, strlen(tmp) + 1);
        return p;
    }
};

// Fills rec, the zeroed request record of operation op; 0 when op takes no record.
int fill_request(int op, void* rec, FillArena& arena);
