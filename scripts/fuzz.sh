#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, as many at once as
# there are cores (each target is single-threaded).
set -uo pipefail
dir=$1
secs=${FUZZ_SECONDS:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$dir"/tests/fuzz/fuzz_*)

run_one() {
  t=$1 secs=$2 root=$3
  name=$(basename "$t")
  work=$(mktemp -d)
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  mkdir -p "$dir/fuzz-artifacts"
  if "$t" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$dir/fuzz-artifacts/$name-" "$work" >"$work.log" 2>&1; then
    echo "fuzz ok: $name (${secs}s)"
    rc=0
  else
    tail -n 60 "$work.log"
    echo "FUZZ FAILED: $name"
    rc=1
  fi
  rm -rf "$work" "$work.log"
  return $rc
}
export -f run_one

status=0
if [ ${#targets[@]} -gt 0 ]; then
  printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$secs" "$root" || status=1
fi
echo "fuzz: ${#targets[@]} targets run"
exit $status
