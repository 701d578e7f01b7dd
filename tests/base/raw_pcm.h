#pragma once
// A raw file of signed 16-bit samples (what SDL's disk audio driver writes), read whole; empty
// when it cannot be read.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

inline std::vector<int16_t> read_s16_file(const std::string& path)
{
    std::vector<int16_t> pcm;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return pcm;
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, sizeof(int16_t), 4096, f)) > 0)
        pcm.insert(pcm.end(), buf, buf + n);
    fclose(f);
    return pcm;
}
