#pragma once
// A raw file of signed 16-bit samples (what SDL's disk audio driver writes), read whole; empty
// when it cannot be read. And the pitch of a stretch of such samples.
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

// The pitch of n samples (every step-th of them: a channel of interleaved sound) from the
// spacing of their rising zero crossings, each placed between its two samples; -1 with fewer
// than two.
inline double pcm_pitch_hz(const int16_t* s, int n, int rate, int step = 1)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (int i = 1; i < n; i++) {
        const int a = s[(size_t)(i - 1) * (size_t)step], b = s[(size_t)i * (size_t)step];
        if (a < 0 && b >= 0) {
            const double at = i - 1 + (double)-a / (b - a);
            if (crossings++ == 0)
                first = at;
            last = at;
        }
    }
    return crossings >= 2 ? (crossings - 1) * (double)rate / (last - first) : -1;
}
