// A test that cannot start its third-party peer (a server, a tool, an X server) skips on a
// developer's machine, where the reason is printed and nobody is misled; under CI=true (set
// by .ci/run) it fails with the same reason, so a missing package cannot turn a check off
// unnoticed. Use it as GTEST_SKIP: MISSING_PEER() << "lighttpd did not start";
// A skip about the platform itself (no IPv6, an FFmpeg without VAAPI) stays a GTEST_SKIP.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

inline bool missing_peer_fails()
{
    const char* ci = getenv("CI");
    return ci && *ci && strcmp(ci, "0") != 0 && strcasecmp(ci, "false") != 0;
}

#define MISSING_PEER()                                                                                          \
    return ::testing::internal::AssertHelper(missing_peer_fails() ? ::testing::TestPartResult::kFatalFailure     \
                                                                  : ::testing::TestPartResult::kSkip,           \
                                             __FILE__, __LINE__,                                                 \
                                             missing_peer_fails() ? "CI=true: a missing peer fails the test"     \
                                                                  : "")                                          \
        = ::testing::Message()
