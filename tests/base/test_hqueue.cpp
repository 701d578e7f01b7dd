#include "hqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

struct QueueDeleter {
    void operator()(HQUEUE* q) const { hqDelete(q); }
};
using Queue = std::unique_ptr<HQUEUE, QueueDeleter>;

class HQueueModes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HQueueModes, HoldsOneUnitLessThanItsSlotsAndCountsRefusedPuts)
{
    Queue q(hqCreate(4, sizeof(uint32_t), GetParam()));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(hqBufIsEmpty(q.get()), 1);
    for (uint32_t v = 1; v <= 3; v++)
        EXPECT_EQ(hqBufPut(q.get(), &v), 1) << v;
    EXPECT_EQ(hqBufIsFull(q.get()), 1);
    uint32_t v4 = 4;
    EXPECT_EQ(hqBufPut(q.get(), &v4), 0);
    EXPECT_EQ(q->count_put_full, 1u);
    EXPECT_EQ(hqBufPutPtrWait(q.get()), nullptr);
    EXPECT_EQ(q->count_put_full, 2u);
    uint32_t out = 0;
    for (uint32_t v = 1; v <= 3; v++) {
        EXPECT_EQ(hqBufGet(q.get(), &out), 1);
        EXPECT_EQ(out, v);
    }
    EXPECT_EQ(hqBufGet(q.get(), &out), 0) << "an empty queue without HQ_GET_WAIT answers at once";
    EXPECT_EQ(hqBufPeek(q.get(), &out), 0);
    EXPECT_EQ(hqBufGetWait(q.get()), nullptr);
    EXPECT_EQ(hqBufIsEmpty(q.get()), 1);
}

// Slot numbers wrap every unit_num units; five slots is not a power of two.
TEST_P(HQueueModes, OrderSurvivesManyWrapsOfTheRing)
{
    Queue q(hqCreate(5, sizeof(uint64_t), GetParam()));
    ASSERT_NE(q, nullptr);
    uint64_t next_in = 0, next_out = 0;
    for (int round = 0; round < 1000; round++) {
        int n = 1 + round % 4;
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(hqBufPut(q.get(), &next_in), 1);
            next_in++;
        }
        for (int i = 0; i < n; i++) {
            uint64_t out = ~0ull;
            ASSERT_EQ(hqBufGet(q.get(), &out), 1);
            ASSERT_EQ(out, next_out++);
        }
        ASSERT_LT(q->front, 5u);
        ASSERT_LT(q->rear, 5u);
    }
    EXPECT_EQ(hqBufIsEmpty(q.get()), 1);
    EXPECT_EQ(q->count_put_full, 0u);
}

TEST_P(HQueueModes, InPlaceCallsAndPeek)
{
    Queue q(hqCreate(3, sizeof(int), GetParam()));
    ASSERT_NE(q, nullptr);
    int* slot = (int*)hqBufPutPtrWait(q.get());
    ASSERT_NE(slot, nullptr);
    *slot = 11;
    hqBufPutPtrWaitPost(q.get(), 0);   // given up: nothing added
    EXPECT_EQ(hqBufIsEmpty(q.get()), 1);
    slot = (int*)hqBufPutPtrWait(q.get());
    *slot = 22;
    hqBufPutPtrWaitPost(q.get(), 1);
    int v = 33;
    EXPECT_EQ(hqBufPut(q.get(), &v), 1);

    int out = 0;
    EXPECT_EQ(hqBufPeek(q.get(), &out), 1);
    EXPECT_EQ(out, 22);
    EXPECT_EQ(hqBufPeek(q.get(), &out), 1);
    EXPECT_EQ(out, 22) << "peek leaves the unit";
    int* in_place = (int*)hqBufGetWait(q.get());
    ASSERT_NE(in_place, nullptr);
    EXPECT_EQ(*in_place, 22);
    hqBufGetWaitPost(q.get());
    EXPECT_EQ(hqBufGet(q.get(), &out), 1);
    EXPECT_EQ(out, 33);
    // A post with nothing to remove must not run front past rear.
    hqBufGetWaitPost(q.get());
    EXPECT_EQ(hqBufIsEmpty(q.get()), 1);
    EXPECT_EQ(hqBufIsFull(q.get()), 0);
    EXPECT_EQ(hqBufPut(q.get(), &v), 1);
    EXPECT_EQ(hqBufGet(q.get(), &out), 1);
    EXPECT_EQ(out, 33);
}

INSTANTIATE_TEST_SUITE_P(Mode, HQueueModes,
                         ::testing::Values(0u, (uint32_t)HQ_NO_EVENT,
                                           (uint32_t)(HQ_NO_EVENT | HQ_PUT_WAIT | HQ_GET_WAIT)),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return i.param == 0 ? std::string("Events")
                                    : i.param == HQ_NO_EVENT ? std::string("NoEvent")
                                                             : std::string("NoEventIgnoresWait");
                         });

TEST(HQueue, CreateAndNullArguments)
{
    LogCapture cap;
    EXPECT_EQ(hqCreate(0, 4, 0), nullptr);
    Queue q(hqCreate(2, 4, 0));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q->queue_mutex, nullptr);
    EXPECT_NE(q->queue_nempty_event, nullptr);
    EXPECT_NE(q->queue_nfull_event, nullptr);
    EXPECT_EQ(q->queue_buffer % 16, 0u);
    EXPECT_GE(q->queue_buffer, sizeof(HQUEUE));
    Queue plain(hqCreate(2, 4, HQ_NO_EVENT));
    EXPECT_EQ(plain->queue_mutex, nullptr);
    EXPECT_EQ(plain->queue_nempty_event, nullptr);

    int v = 0;
    EXPECT_EQ(hqBufPut(nullptr, &v), 0);
    EXPECT_EQ(hqBufPut(q.get(), nullptr), 0);
    EXPECT_EQ(hqBufGet(nullptr, &v), 0);
    EXPECT_EQ(hqBufGet(q.get(), nullptr), 0);
    EXPECT_EQ(hqBufPeek(nullptr, &v), 0);
    EXPECT_EQ(hqBufPeek(q.get(), nullptr), 0);
    EXPECT_EQ(hqBufGetWait(nullptr), nullptr);
    EXPECT_EQ(hqBufPutPtrWait(nullptr), nullptr);
    EXPECT_EQ(hqBufIsEmpty(nullptr), 1);
    EXPECT_EQ(hqBufIsFull(nullptr), 0);
    hqBufGetWaitPost(nullptr);
    hqBufPutPtrWaitPost(nullptr, 1);
    hqDelete(nullptr);
    EXPECT_EQ(hqBufIsEmpty(q.get()), 1) << "refused calls left the queue alone";
}

TEST(HQueue, BlockingGetIsWokenByAnotherThreadsPut)
{
    Queue q(hqCreate(4, sizeof(int), HQ_GET_WAIT));
    auto getter = std::async(std::launch::async, [&] {
        int out = 0;
        int r = hqBufGet(q.get(), &out);
        return r == 1 ? out : -1;
    });
    int v = 42;
    std::thread putter([&] { hqBufPut(q.get(), &v); });
    EXPECT_EQ(getter.get(), 42);
    putter.join();
    EXPECT_EQ(hqBufIsEmpty(q.get()), 1);
}

TEST(HQueue, BlockingPutIsWokenByAGet)
{
    Queue q(hqCreate(2, sizeof(int), HQ_PUT_WAIT));
    int a = 1, b = 2;
    ASSERT_EQ(hqBufPut(q.get(), &a), 1);
    ASSERT_EQ(hqBufIsFull(q.get()), 1);
    auto putter = std::async(std::launch::async, [&] { return hqBufPut(q.get(), &b); });
    EXPECT_EQ(putter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "a put into a full HQ_PUT_WAIT queue must wait";
    int out = 0;
    EXPECT_EQ(hqBufGet(q.get(), &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(putter.get(), 1);
    EXPECT_EQ(hqBufGet(q.get(), &out), 1);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(q->count_put_full, 0u);
}

// Producers serialised by the queue mutex, one consumer without it: every unit arrives once,
// each producer's units in its own order.
TEST(HQueue, ManyProducersOneConsumer)
{
    const int kProducers = 4, kEach = 5000;
    Queue q(hqCreate(61, sizeof(uint64_t), HQ_PUT_WAIT | HQ_GET_WAIT));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++) {
        producers.emplace_back([&, p] {
            for (uint64_t i = 0; i < (uint64_t)kEach; i++) {
                uint64_t v = ((uint64_t)p << 32) | i;
                if (i % 2) {
                    hqBufPut(q.get(), &v);
                } else {
                    uint64_t* slot = (uint64_t*)hqBufPutPtrWait(q.get());
                    *slot = v;
                    hqBufPutPtrWaitPost(q.get(), 1);
                }
            }
        });
    }
    std::vector<uint64_t> next(kProducers, 0);
    int bad = 0;
    for (int n = 0; n < kProducers * kEach; n++) {
        uint64_t v = 0;
        if (n % 3 == 0) {
            uint64_t* in_place = (uint64_t*)hqBufGetWait(q.get());
            v = *in_place;
            hqBufGetWaitPost(q.get());
        } else {
            hqBufGet(q.get(), &v);
        }
        uint32_t p = (uint32_t)(v >> 32);
        if (p >= (uint32_t)kProducers || (v & 0xFFFFFFFFu) != next[p]++)
            bad++;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(hqBufIsEmpty(q.get()), 1);
    EXPECT_EQ(q->count_put_full, 0u);
}

}  // namespace
