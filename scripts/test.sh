#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   build/       the client, its libraries and the benchmarks, optimised (what run.sh starts);
#                no tests: every test runs in the two sanitizer trees below
#   build-asan/  the client, every library and all tests under ASan + UBSan
#   build-tsan/  the procedural libraries and their tests under ThreadSanitizer (Qt is not
#                instrumented, so the Qt side is checked by the ASan tree only)
#   build-fuzz/  the libFuzzer targets (clang), each run for a bounded time
# Tests run inside a fresh network namespace so nothing reaches a real network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"

jobs=$(nproc)
"$root/scripts/build.sh" "$root/build" -DMARLUNE_TESTS=OFF -DMARLUNE_BENCH=ON
"$root/scripts/build.sh" "$root/build-asan" -DMARLUNE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
"$root/scripts/build.sh" "$root/build-tsan" -DMARLUNE_APP=OFF -DMARLUNE_TSAN=ON
"$root/scripts/build.sh" "$root/build-fuzz" -DMARLUNE_APP=OFF -DMARLUNE_TESTS=OFF -DMARLUNE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# The sanitizer options are set per test by the trees' ctest files.
export QT_QPA_PLATFORM=offscreen
status=0
"$root/scripts/netns.sh" ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" || status=1
"$root/scripts/netns.sh" ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" || status=1
"$root/scripts/netns.sh" "$root/scripts/fuzz.sh" "$root/build-fuzz" || status=1
exit $status
