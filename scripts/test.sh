#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   build-asan/  the client, every library, all tests and the benchmarks under ASan + UBSan
#                (the benchmarks are compiled here so they cannot rot; measure them from a
#                plain optimised tree: scripts/build.sh build -DMARLUNE_BENCH=ON)
#   build-tsan/  under ThreadSanitizer: the procedural libraries and their tests, and the Qt
#                side's thread tests (test_app_tsan: the device registry read while another
#                thread fetches the device, the device jobs); Qt itself is not instrumented
#   build-fuzz/  the libFuzzer targets (clang), sharing a bounded wall time
# All three build with MARLUNE_WERROR=ON: a compiler warning in our code fails the build.
# Tests run inside a fresh network namespace so nothing reaches a real network.
#
# The trees' tests run one tree at a time: many of them play real streams against deadlines,
# and builds or twice as many entries as cores beside them at the same priority made those fail
# on a loaded machine; so did eight heavy entries at once on eight cores. TEST_JOBS sets how many
# test entries run at once (default: half the cores, at least 2).
# The ASan entries spend much of their time waiting (on streams, peers, time-outs): while they
# run, build-tsan and build-fuzz build beside them under SCHED_IDLE, which takes only the CPU
# time no test wants and yields the moment a test thread wakes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/deps.sh"

cores=$(nproc)
test_jobs=${TEST_JOBS:-$((cores > 4 ? cores / 2 : 2))}
start=$SECONDS
stage() { echo "== $1 ($((SECONDS - start)) s since start)"; }
# The sanitizer options are set per test by the trees' ctest files.
export QT_QPA_PLATFORM=offscreen
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# run_tests TREE: ctest over TREE into $logs/TREE.log; the exit status in $logs/TREE.rc.
run_tests() {
  local rc=0
  "$root/scripts/netns.sh" ctest --test-dir "$root/$1" --output-on-failure -j "$test_jobs" \
    >"$logs/$1.log" 2>&1 || rc=1
  echo $rc >"$logs/$1.rc"
}
# show_tests TREE: prints the log and tells whether the tree passed; a failed tree's failures
# are gathered for the end of the run, where a log cut in the middle still shows them.
show_tests() {
  cat "$logs/$1.log"
  [ "$(cat "$logs/$1.rc")" = 0 ] && return 0
  failures "$logs/$1.log" | head -n 80 >>"$logs/failures"
  return 1
}
# failures LOG: each failed entry's line, then what its output said went wrong (assertions with
# a few lines after them, sanitizer reports with their first frames).
failures() {
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { inside = ($0 ~ /\*\*\*|Not Run|Timeout/); if (inside) print; next }
    /^ +Start +[0-9]+: / { inside = 0 }
    !inside { next }
    /Failure$/ || /^\[  FAILED  \]/ || /runtime error/ || /^SUMMARY: / { print; after = 4; next }
    /ERROR: [A-Za-z]+Sanitizer/ || /WARNING: ThreadSanitizer/ { print; frames = 6; after = 2; next }
    frames > 0 && /^ +#[0-9]+ / { print; frames--; next }
    after > 0 { print; after--; next }
  ' "$1"
}

# build_others: the TSan and fuzz trees, at idle priority; fails when either did not build.
build_others() {
  local rc=0
  stage "build build-tsan"
  # Both trees build libdatachannel with g++ and without sanitizers: build it once.
  chrt --idle 0 "$root/scripts/build.sh" "$root/build-tsan" -DMARLUNE_APP=ON -DMARLUNE_TSAN=ON \
    -DMARLUNE_WERROR=ON -DMARLUNE_LIBDATACHANNEL_PREBUILT="$root/build-asan/_deps/libdatachannel/install" || rc=1
  stage "build build-fuzz"
  chrt --idle 0 "$root/scripts/build.sh" "$root/build-fuzz" -DMARLUNE_APP=OFF -DMARLUNE_TESTS=OFF \
    -DMARLUNE_FUZZ=ON -DMARLUNE_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ || rc=1
  stage "build-tsan and build-fuzz built"
  return $rc
}

status=0
stage "build build-asan"
"$root/scripts/build.sh" "$root/build-asan" -DMARLUNE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DMARLUNE_BENCH=ON -DMARLUNE_WERROR=ON

stage "test build-asan, build-tsan and build-fuzz building beside it at idle priority"
build_others >"$logs/others.log" 2>&1 &
others=$!
run_tests build-asan
stage "build-asan tests done"
others_rc=0
wait "$others" || others_rc=1
cat "$logs/others.log"
[ "$others_rc" = 0 ] || status=1
show_tests build-asan || status=1

stage "test build-tsan"
if [ -f "$root/build-tsan/CTestTestfile.cmake" ]; then
  run_tests build-tsan
  stage "build-tsan tests done"
  show_tests build-tsan || status=1
else
  echo "build-tsan did not build: its tests did not run"
  status=1
fi
stage "fuzz"
"$root/scripts/netns.sh" "$root/scripts/fuzz.sh" "$root/build-fuzz" || status=1
if [ -s "$logs/failures" ]; then
  stage "what failed"
  cat "$logs/failures"
fi
stage "all done"
exit $status
