// Taking and returning a unit is constant time whatever the pool size; the queue moves one
// unit per put/get pair without allocation.
#include <benchmark/benchmark.h>

#include "hqueue.h"
#include "ppstack.h"

static void BM_PoolPopPush(benchmark::State& state)
{
    PPSN_CTX* pool = pps_ctx_fl_init((size_t)state.range(0), 2048, 1);
    for (auto _ : state) {
        void* p = pps_fl_pop(pool);
        benchmark::DoNotOptimize(p);
        pps_fl_push_tail(pool, p);
    }
    pps_fl_free(pool);
}
BENCHMARK(BM_PoolPopPush)->Arg(16)->Arg(400)->Arg(100000);

static void BM_UsedListAddRemove(benchmark::State& state)
{
    PPSN_CTX* pool = pps_ctx_fl_init((size_t)state.range(0), 64, 1);
    PPSN_CTX* ul = pps_ctx_ul_init_new(pool, 1);
    // A list already holding half the pool: add and remove stay O(1).
    for (int64_t i = 0; i < state.range(0) / 2; i++)
        pps_ctx_ul_add(ul, pps_fl_pop(pool));
    void* p = pps_fl_pop(pool);
    for (auto _ : state) {
        pps_ctx_ul_add(ul, p);
        pps_used_node(ul, p);
    }
    pps_ul_free(ul);
    pps_fl_free(pool);
}
BENCHMARK(BM_UsedListAddRemove)->Arg(16)->Arg(100000);

static void BM_QueuePutGet(benchmark::State& state)
{
    HQUEUE* q = hqCreate(64, 64, (uint32_t)state.range(0));
    char unit[64] = {0};
    for (auto _ : state) {
        hqBufPut(q, unit);
        hqBufGet(q, unit);
    }
    hqDelete(q);
}
BENCHMARK(BM_QueuePutGet)->Arg(0)->Arg(HQ_NO_EVENT);
