#include "sys_buf.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

// The global pools are shared with every other suite in this binary: a test creates them only
// when they are missing and then removes them again, and gives back every unit it takes.
class GlobalPools : public ::testing::Test {
protected:
    void SetUp() override
    {
        created_ = net_buf_get_size() == 0;
        if (created_) {
            ASSERT_EQ(sys_buf_init(400), 1);
        }
        ASSERT_EQ(net_buf_get_size(), (uint32_t)NET_BUF_SIZE);
    }
    void TearDown() override
    {
        if (created_)
            sys_buf_deinit();
    }
    bool created_ = false;
};

// Runs body in a fresh copy of this binary (a death test re-executed with only this test), where
// no other suite has made the global pools yet; any failure in there fails the test here.
template <class Body>
void inFreshProcess(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (net_buf_get_size() != 0) {
                fprintf(stderr, "pools made before the test ran\n");
                exit(2);
            }
            body();
            exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SysBufInit, FourHundredGivesBuffersAndEightHeaderNodesEachOnce)
{
    inFreshProcess([] {
        EXPECT_EQ(net_buf_get_idle(), nullptr);
        EXPECT_EQ(hdrv_buf_get_idle(), nullptr);
        EXPECT_EQ(net_buf_idle_num(), 0u);
        {
            LogCapture cap;
            ASSERT_EQ(sys_buf_init(400), 1);
            EXPECT_TRUE(cap.contains("net_buf_init, num = 400"));
            EXPECT_TRUE(cap.contains("hdrv_buf_init, num = 3200"));
        }
        EXPECT_EQ(net_buf_get_size(), 2048u);
        EXPECT_EQ(net_buf_idle_num(), 400u);
        EXPECT_EQ(hdrv_buf_idle_num(), 3200u);
        {
            // A further init, with any count, changes nothing.
            LogCapture cap;
            EXPECT_EQ(sys_buf_init(400), 1);
            EXPECT_EQ(sys_buf_init(10), 1);
            EXPECT_EQ(sys_buf_init(3), 1);
            EXPECT_EQ(cap.text(), "");
        }
        EXPECT_EQ(net_buf_idle_num(), 400u);
        EXPECT_EQ(hdrv_buf_idle_num(), 3200u);
        sys_buf_deinit();
        EXPECT_EQ(net_buf_get_size(), 0u);
        EXPECT_EQ(net_buf_idle_num(), 0u);
        EXPECT_EQ(hdrv_buf_idle_num(), 0u);
    });
}

TEST(SysBufInit, FailureIsReportedAndNothingIsHalfMade)
{
    inFreshProcess([] {
        LogCapture cap;
        // 2^29 buffers of 2 KB cannot be addressed by 32-bit offsets.
        EXPECT_EQ(sys_buf_init(0x20000000u), 0);
        EXPECT_TRUE(cap.contains("sys_buf_init, net_buf_init failed!!!")) << cap.text();
        EXPECT_FALSE(cap.contains("hdrv_buf_init, num"));
        EXPECT_EQ(net_buf_get_size(), 0u);
        EXPECT_EQ(hdrv_buf_idle_num(), 0u);
        sys_buf_deinit();
    });
}

TEST_F(GlobalPools, NetBuffersComeBackLeastRecentlyFreedFirst)
{
    std::vector<char*> all;
    while (char* b = net_buf_get_idle())
        all.push_back(b);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(net_buf_idle_num(), 0u);
    EXPECT_EQ(net_buf_get_idle(), nullptr);

    // Free in a shuffled order; they must come back in that order.
    std::vector<char*> order;
    for (size_t i = 0; i < all.size(); i += 2)
        order.push_back(all[i]);
    for (size_t i = 1; i < all.size(); i += 2)
        order.push_back(all[i]);
    for (char* b : order)
        net_buf_free(b);
    for (size_t i = 0; i < order.size(); i++) {
        char* b = net_buf_get_idle();
        ASSERT_EQ(b, order[i]) << "buffer " << i;
        memset(b, 'x', NET_BUF_SIZE);   // the whole 2048 bytes belong to the taker
    }
    for (char* b : order)
        net_buf_free(b);
    EXPECT_EQ(net_buf_idle_num(), (uint32_t)all.size());
}

TEST_F(GlobalPools, NetBufFreeTellsPoolBuffersFromHeapBlocks)
{
    uint32_t idle = net_buf_idle_num();
    // A message larger than a pool buffer lives in a heap block; the leak check sees it freed.
    char* big = (char*)malloc(NET_BUF_SIZE + 1);
    ASSERT_NE(big, nullptr);
    net_buf_free(big);
    net_buf_free(nullptr);
    EXPECT_EQ(net_buf_idle_num(), idle);

    char* b = net_buf_get_idle();
    ASSERT_NE(b, nullptr);
    {
        // Inside the pool but not a unit start: refused, never handed to free().
        LogCapture cap;
        net_buf_free(b + 1);
        EXPECT_TRUE(cap.contains("offset[0x00000001]")) << cap.text();
        EXPECT_TRUE(cap.contains("pps_fl_push_tail, unit ptr error!!!"));
        EXPECT_EQ(net_buf_idle_num(), idle - 1);
    }
    net_buf_free(b);
    EXPECT_EQ(net_buf_idle_num(), idle);
    {
        LogCapture cap;
        net_buf_free(b);   // second free of the same buffer
        EXPECT_TRUE(cap.contains("already in freelist !!!"));
        EXPECT_EQ(net_buf_idle_num(), idle);
    }
}

TEST_F(GlobalPools, HeaderNodesAreClearedAndReusedLastInFirstOut)
{
    uint32_t idle = hdrv_buf_idle_num();
    HDRV* n = hdrv_buf_get_idle();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ((uintptr_t)n % alignof(HDRV), 0u);
    char value[] = "text/xml";
    snprintf(n->header, sizeof(n->header), "%s", "Content-Type");
    n->value_string = value;
    hdrv_buf_free(n);
    hdrv_buf_free(nullptr);
    EXPECT_EQ(hdrv_buf_idle_num(), idle);
    HDRV* again = hdrv_buf_get_idle();
    EXPECT_EQ(again, n);
    EXPECT_EQ(again->header[0], '\0');
    EXPECT_EQ(again->value_string, nullptr);
    hdrv_buf_free(again);
}

TEST_F(GlobalPools, HeaderListIsReturnedWhole)
{
    uint32_t idle = hdrv_buf_idle_num();
    PPSN_CTX hdr;
    ASSERT_EQ(hdrv_ctx_ul_init(&hdr), 1);
    EXPECT_EQ(hdr.ctx_mutex, nullptr);
    char v[] = "v";
    for (int i = 0; i < 5; i++) {
        HDRV* n = hdrv_buf_get_idle();
        ASSERT_NE(n, nullptr);
        snprintf(n->header, sizeof(n->header), "H%d", i);
        n->value_string = v;
        ASSERT_EQ(pps_ctx_ul_add(&hdr, n), 1);
    }
    EXPECT_EQ(hdrv_buf_idle_num(), idle - 5);
    EXPECT_EQ(pps_node_count(&hdr), 5u);
    hdrv_ctx_free(&hdr);
    EXPECT_EQ(pps_node_count(&hdr), 0u);
    EXPECT_EQ(hdr.head_node, 0u);
    EXPECT_EQ(hdrv_buf_idle_num(), idle);
    // The most recently returned node is the list's last one, cleared.
    HDRV* n = hdrv_buf_get_idle();
    EXPECT_EQ(n->header[0], '\0');
    EXPECT_EQ(n->value_string, nullptr);
    hdrv_buf_free(n);
    hdrv_ctx_free(&hdr);   // an empty list is fine
}

TEST_F(GlobalPools, HeaderNodeStillOnAListIsNotFreedNorCleared)
{
    PPSN_CTX hdr;
    hdrv_ctx_ul_init(&hdr);
    HDRV* n = hdrv_buf_get_idle();
    ASSERT_NE(n, nullptr);
    char v[] = "close";
    snprintf(n->header, sizeof(n->header), "%s", "Connection");
    n->value_string = v;
    pps_ctx_ul_add(&hdr, n);
    uint32_t idle = hdrv_buf_idle_num();
    LogCapture cap;
    hdrv_buf_free(n);
    EXPECT_TRUE(cap.contains("still in used list"));
    EXPECT_EQ(hdrv_buf_idle_num(), idle);
    EXPECT_STREQ(n->header, "Connection");
    EXPECT_EQ(n->value_string, v);
    EXPECT_EQ(pps_lookup_start(&hdr), (void*)n);
    pps_lookup_end(&hdr);
    hdrv_ctx_free(&hdr);
    EXPECT_EQ(hdrv_buf_idle_num(), idle + 1);
}

TEST_F(GlobalPools, ThreadsTakeAndReturnBuffersAndNodes)
{
    uint32_t nets = net_buf_idle_num(), hdrvs = hdrv_buf_idle_num();
    std::atomic<int> errors{0};
    std::vector<std::thread> th;
    for (int t = 0; t < 8; t++) {
        th.emplace_back([&, t] {
            PPSN_CTX hdr;
            hdrv_ctx_ul_init(&hdr);
            for (int i = 0; i < 2000; i++) {
                char* b = net_buf_get_idle();
                HDRV* n = hdrv_buf_get_idle();
                if (b) {
                    b[0] = (char)t;
                    b[NET_BUF_SIZE - 1] = (char)i;
                }
                if (n) {
                    n->value_string = b;
                    if (!pps_ctx_ul_add(&hdr, n))
                        errors++;
                }
                if (b && (b[0] != (char)t || b[NET_BUF_SIZE - 1] != (char)i))
                    errors++;
                if (i % 4 == 3)
                    hdrv_ctx_free(&hdr);
                net_buf_free(b);
            }
            hdrv_ctx_free(&hdr);
        });
    }
    for (auto& x : th)
        x.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(net_buf_idle_num(), nets);
    EXPECT_EQ(hdrv_buf_idle_num(), hdrvs);
}

}  // namespace
