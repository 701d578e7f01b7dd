#pragma once
// Fixtures of the tests that talk to peers on loopback: the pools the transport takes, and a
// device record pointed at a canned device started for each test. Run through
// scripts/netns.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canned_device.h"
#include "http_parse.h"
#include "net_util.h"
#include "onvif_test_util.h"
#include "sys_buf.h"

// The requests of op the device has seen, in order.
inline std::vector<CannedRequest> requests_of(CannedDevice& cam, const std::string& op)
{
    std::vector<CannedRequest> out;
    for (const CannedRequest& r : cam.requests())
        if (r.op == op)
            out.push_back(r);
    return out;
}

// Only the pools, for suites that start their own peers.
class CannedPoolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
    }
};

// A canned device per test, and admin/secret pointed at it.
class CannedDeviceTest : public CannedPoolsTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cam.start());
        dev = make_device(cam.port());
    }

    std::vector<CannedRequest> requests_of(const std::string& op) { return ::requests_of(cam, op); }

    // A refresh function and the head of the device list it fills.
    struct RefreshRow {
        const char* op;
        int (*refresh)(ONVIF_DEVICE*);
        void* (*head)(ONVIF_DEVICE*);
    };
    // Each refresh succeeds twice, the second replacing the list (ASan sees the old one
    // freed), then fails on each fault, waiting at most fault_ms, and keeps the list it had.
    void expect_replaced_only_on_success(const std::vector<RefreshRow>& rows,
                                         const std::vector<CannedFault>& faults, int fault_ms)
    {
        for (const RefreshRow& r : rows) {
            SCOPED_TRACE(r.op);
            ASSERT_EQ(1, r.refresh(dev.get())) << onvif_GetErrString(dev.get());
            void* first = r.head(dev.get());
            ASSERT_NE(nullptr, first);
            ASSERT_EQ(1, r.refresh(dev.get()));
            void* second = r.head(dev.get());
            ASSERT_NE(nullptr, second);
            for (CannedFault f : faults) {
                onvif_SetTimeout(dev.get(), fault_ms);
                cam.fail(f);
                EXPECT_EQ(0, r.refresh(dev.get()));
                EXPECT_EQ(second, r.head(dev.get()));
                cam.fail(CannedFault::None);
            }
            onvif_SetTimeout(dev.get(), 3000);
        }
    }

    CannedDevice cam;
    DevPtr dev;
};
