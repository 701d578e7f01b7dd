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

// Under CI the failure is added first, then the test ends as skipped with the reason: a test
// with a failure counts as failed.
inline bool missing_peer_report(const char* file, int line)
{
    if (missing_peer_fails())
        ADD_FAILURE_AT(file, line) << "CI=true: a missing peer fails the test";
    return true;
}

// A for statement, not an if: an else after it stays with the caller's if.
#define MISSING_PEER()                                                                                  \
    for (bool missing_peer_once_ = missing_peer_report(__FILE__, __LINE__); missing_peer_once_;         \
         missing_peer_once_ = false)                                                                    \
    GTEST_SKIP()
