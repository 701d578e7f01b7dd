/*
 * Exercises the wrappers for mutexes, signals, threads, clocks, socket errors and random bytes.
 * Return conventions differ: mutex and signal calls give 0 or -1, thread creation gives a nonzero
 * id or 0, and ending threads or drawing random bytes gives 1 on success. One destroy call serves
 * both mutexes and signals. The monotonic clock's test offset is shared by the process, so the
 * test that moves it sets it back to 0.
 */
#include "sys_os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "log_capture.h"
#include "plat_clock.h"

namespace {

TEST(SysOs, NullHandlesAreHarmless)
{
    // Entering or waiting on null reports -1, so a caller can tell that it holds nothing.
    EXPECT_EQ(sys_os_mutex_enter(nullptr), -1);
    sys_os_mutex_leave(nullptr);
    EXPECT_EQ(sys_os_sig_wait(nullptr), -1);
    EXPECT_EQ(sys_os_sig_wait_timeout(nullptr, 10), -1);
    sys_os_sig_sign(nullptr);
    sys_os_destroy_sig_mutex(nullptr);
}

TEST(SysOs, MutexIsRecursiveAndNeedsOneReleasePerTake)
{
    SYS_MUTEX m = sys_os_create_mutex();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(sys_os_mutex_enter(m), 0);
    ASSERT_EQ(sys_os_mutex_enter(m), 0);

    // Each side draws a number from one counter: the other thread's draw, made inside the
    // mutex, must come after the draw this thread makes just before its second release.
    std::atomic<int> order{0};
    std::atomic<bool> trying{false};
    // A plain int is enough: the other thread writes it, and this one reads it only after join.
    int takenAt = 0;
    std::thread other([&] {
        trying = true;
        sys_os_mutex_enter(m);
        takenAt = ++order;
        sys_os_mutex_leave(m);
    });
    while (!trying.load())
        std::this_thread::yield();
    // One of two takes is given back, so the mutex must still be held here.
    sys_os_mutex_leave(m);
    // Time for a mutex freed too early to be taken; a right one makes the other thread wait.
    SYS_SIG never = sys_os_create_sig();
    // Nobody signs this signal, so the wait serves as a 30 ms pause.
    EXPECT_EQ(sys_os_sig_wait_timeout(never, 30), -1);
    sys_os_destroy_sig_mutex(never);
    // With a right mutex this draws 1 and the other thread 2; a mutex freed too early turns the
    // two around.
    const int releasedAt = ++order;
    sys_os_mutex_leave(m);
    other.join();
    EXPECT_GT(takenAt, releasedAt) << "free after one release of two takes";
    sys_os_destroy_sig_mutex(m);
}

TEST(SysOs, SignalGivenBeforeTheWaitIsNotLost)
{
    SYS_SIG s = sys_os_create_sig();
    ASSERT_NE(s, nullptr);
    sys_os_sig_sign(s);
    EXPECT_EQ(sys_os_sig_wait_timeout(s, 1000), 0);
    // Auto-reset: the one signal was consumed.
    EXPECT_EQ(sys_os_sig_wait_timeout(s, 20), -1);
    sys_os_destroy_sig_mutex(s);
}

TEST(SysOs, TimedWaitTimesOutAndWakesOnSignal)
{
    SYS_SIG s = sys_os_create_sig();
    uint32_t t0 = sys_os_get_ms();
    EXPECT_EQ(sys_os_sig_wait_timeout(s, 50), -1);
    EXPECT_GE(sys_os_get_ms() - t0, 50u);

    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sys_os_sig_sign(s);
    });
    // It does not matter whether the signal comes before or during this wait, since a signal given
    // early is kept.
    EXPECT_EQ(sys_os_sig_wait(s), 0);
    other.join();
    sys_os_destroy_sig_mutex(s);
}

void* set_flag(void* arg)
{
    static_cast<std::atomic<int>*>(arg)->store(1);
    return nullptr;
}

TEST(SysOs, ThreadRunsUnowned)
{
    std::atomic<int> flag{0};
    EXPECT_NE(sys_os_create_thread(set_flag, &flag), 0u);
    // There is no handle to join, so the flag is polled, for about a second at the least before
    // giving up.
    for (int i = 0; i < 1000 && !flag.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(flag.load(), 1);
}

void* wait_released(void* arg)
{
    // The time limit lets the thread end even if the test never releases it.
    static_cast<std::shared_future<void>*>(arg)->wait_for(std::chrono::seconds(20));
    return nullptr;
}

// The end at shutdown returns only once every thread its owner let go has ended and been
// joined; with none left it returns at once, and threads started after it run as before.
TEST(SysOs, EndWaitsForEveryThreadLetGo)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_NE(sys_os_create_thread(wait_released, &released), 0u);
    ASSERT_NE(sys_os_create_thread(wait_released, &released), 0u);
    // A timeout of 0 only asks: 0 means threads are still running.
    EXPECT_EQ(0, sys_os_end_threads(0)) << "two threads still run";
    // The end blocks, so it runs on a thread of its own while this one watches whether it returns
    // early.
    auto ended = std::async(std::launch::async, [] { return sys_os_end_threads(20000); });
    const bool early = ended.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    // The threads are released before the result is judged, so a failed check does not leave them
    // waiting.
    release.set_value();
    EXPECT_FALSE(early) << "the end returned while threads still ran";
    ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(1, ended.get());
    EXPECT_EQ(1, sys_os_end_threads(0));

    std::atomic<int> flag{0};
    ASSERT_NE(sys_os_create_thread(set_flag, &flag), 0u);
    // The end also acts as a join: the flag must be set once it returns, without polling.
    EXPECT_EQ(1, sys_os_end_threads(20000));
    EXPECT_EQ(1, flag.load());
}

TEST(SysOs, ThreadWithoutRoutineFailsAndLogs)
{
    LogCapture cap;
    EXPECT_EQ(sys_os_create_thread(nullptr, nullptr), 0u);
    EXPECT_TRUE(cap.contains("[ERROR] sys_os_create_thread, CreateThread hret=0, tid=0, err="));
}

TEST(SysOs, MillisecondClockWrapsAndDifferencesStayRight)
{
    struct timeval tv;
    sys_gettimeofday(&tv); // anchor the wall clock before the test moves the monotonic one
    uint64_t now_ms = plat_monotonic_us() / 1000;
    // Put the clock 10 ms before the 32-bit wrap.
    int64_t offset_ms = (int64_t)(0x100000000ULL - 10) - (int64_t)(now_ms % 0x100000000ULL);
    // The offset is in microseconds. The clock now reads close to 0xFFFFFFF6, and 30 ms later it
    // has wrapped to about 20.
    plat_clock_set_test_offset_us(offset_ms * 1000);
    uint32_t before = sys_os_get_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint32_t after = sys_os_get_ms();
    // Reset ahead of the checks, so a failure cannot leave the clock moved for other tests.
    plat_clock_set_test_offset_us(0);
    EXPECT_GT(before, 0xFFFFFF00u);
    EXPECT_LT(after, before) << "wrapped";
    EXPECT_GE((uint32_t)(after - before), 30u);
    EXPECT_LT((uint32_t)(after - before), 5000u);
}

TEST(SysOs, RtpTimestampAdvancesWithTheClockRate)
{
    uint32_t a = rtp_timestamp_now(90000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint32_t b = rtp_timestamp_now(90000);
    uint32_t d = b - a; // modulo 2^32
    // 100 ms at 90000 ticks a second is 9000 ticks. The upper bound allows 5 seconds for a slow
    // machine.
    EXPECT_GE(d, 9000u);
    EXPECT_LT(d, 9000u * 50);
}

TEST(SysOs, NtpTimeHasMillisecondResolutionAndThe1900Epoch)
{
    uint64_t ntp = ntp_time_us_now();
    EXPECT_EQ(ntp % 1000, 0u);
    struct timeval tv;
    sys_gettimeofday(&tv);
    uint64_t unix_us = (uint64_t)tv.tv_sec * 1000000 + tv.tv_usec;
    // 2208988800 seconds lie between the 1900 and 1970 epochs. The two clock reads may differ by 2
    // seconds.
    EXPECT_NEAR((double)(ntp - 2208988800000000ULL), (double)unix_us, 2e6);
}

TEST(SysOs, WallClockFollowsTheSystemClockAtStart)
{
    struct timeval tv;
    ASSERT_EQ(sys_gettimeofday(&tv), 0);
    EXPECT_NEAR((double)tv.tv_sec, (double)time(nullptr), 5.0);
    struct timeval later;
    sys_gettimeofday(&later);
    EXPECT_GE((later.tv_sec - tv.tv_sec) * 1000000 + (later.tv_usec - tv.tv_usec), 0);
}

TEST(SysOs, SocketErrorText)
{
    // Both calls report the current errno, so it is set directly before them.
    errno = 111;
    EXPECT_STREQ(sys_os_get_socket_error(), "WSAE-111");
    EXPECT_EQ(sys_os_get_socket_error_num(), 111);
}

TEST(SysOs, RandomBytesDiffer)
{
    // Both arrays start as zeros, so a call that reported success without filling them would leave
    // them equal and fail below.
    unsigned char a[32] = {0}, b[32] = {0};
    ASSERT_EQ(sys_os_random_bytes(a, sizeof(a)), 1);
    ASSERT_EQ(sys_os_random_bytes(b, sizeof(b)), 1);
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

} // namespace
