#pragma once
// ab (apache2-utils) run to its end, and the figures of its report. Traffic stays on the
// address the caller names (127.0.0.1 in every benchmark).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../tests/base/http/peer.h"

struct AbResult
{
    bool ran = false;
    double rps = 0;
    long complete = 0;
    long failed = 0;                    // failed requests and non-2xx answers
    std::string out;
};

inline long ab_count(const std::string& out, const char* label)
{
    size_t p = out.find(label);
    return p == std::string::npos ? 0 : strtol(out.c_str() + p + strlen(label), nullptr, 10);
}

// With BENCH_CLIENT_CPUS ("6-7") ab runs on those cores, apart from the server it loads.
inline AbResult ab_run(std::vector<std::string> argv)
{
    if (const char* cpus = getenv("BENCH_CLIENT_CPUS"))
        argv.insert(argv.begin(), {"taskset", "-c", cpus});
    AbResult r;
    r.ran = peer::run(argv, &r.out, 300000) == 0;
    size_t p = r.out.find("Requests per second:");
    r.ran = r.ran && p != std::string::npos;
    if (p != std::string::npos)
        r.rps = strtod(r.out.c_str() + p + 20, nullptr);
    r.complete = ab_count(r.out, "Complete requests:");
    r.failed = ab_count(r.out, "Failed requests:") + ab_count(r.out, "Non-2xx responses:");
    return r;
}
