#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   build/       the client, its libraries and all tests
#   build-asan/  the procedural libraries and their tests under ASan + UBSan
#   build-fuzz/  the libFuzzer targets (clang), each run for a bounded time
# Tests run inside a fresh network namespace so nothing reaches a real network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"

jobs=$(nproc)
"$root/scripts/build.sh" "$root/build" -DMARLUNE_BENCH=ON
"$root/scripts/build.sh" "$root/build-asan" -DMARLUNE_APP=OFF -DMARLUNE_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug
"$root/scripts/build.sh" "$root/build-fuzz" -DMARLUNE_APP=OFF -DMARLUNE_TESTS=OFF -DMARLUNE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
status=0
"$root/scripts/netns.sh" ctest --test-dir "$root/build" --output-on-failure -j "$jobs" || status=1
"$root/scripts/netns.sh" ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" || status=1
"$root/scripts/netns.sh" "$root/scripts/fuzz.sh" "$root/build-fuzz" || status=1
exit $status
