#pragma once
// Fixtures of the tests that talk to peers on loopback: the pools the transport takes, and a
// device record pointed at a canned device started for each test. Run through
// scripts/netns.sh.
#include <gtest/gtest.h>

#include "canned_device.h"
#include "http_parse.h"
#include "net_util.h"
#include "onvif_test_util.h"
#include "sys_buf.h"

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
    CannedDevice cam;
    DevPtr dev;
};
