#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, as many at once as
# there are cores (each target is single-threaded).
#   FUZZ_SECONDS  time per target; by default the stage's wall budget is shared out instead
#   FUZZ_BUDGET   wall seconds for the whole stage (default 180), split over targets and cores;
#                 a target never gets less than 15 s nor more than 60 s
#   FUZZ_MIN_RATE inputs per second a target must reach (default 1000): a slower one reaches
#                 too little in its time, and fails the stage
set -uo pipefail
dir=$1
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
targets=("$dir"/tests/fuzz/fuzz_*)
cores=$(nproc)
if [ -n "${FUZZ_SECONDS:-}" ]; then
  secs=$FUZZ_SECONDS
else
  budget=${FUZZ_BUDGET:-180}
  n=${#targets[@]}
  [ "$n" -gt 0 ] || n=1
  # Targets run in rounds of $cores; each round gets an equal share of the budget.
  rounds=$(( (n + cores - 1) / cores ))
  secs=$(( budget / rounds ))
  [ "$secs" -ge 15 ] || secs=15
  [ "$secs" -le 60 ] || secs=60
fi

run_one() {
  t=$1 secs=$2 root=$3 dir=$4 min_rate=$5
  name=$(basename "$t")
  work=$(mktemp -d)
  seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  mkdir -p "$dir/fuzz-artifacts"
  if "$t" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/fuzz-artifacts/$name-" "$work" >"$work.log" 2>&1; then
    rate=$(sed -n 's/^stat::average_exec_per_sec: *\([0-9]*\).*/\1/p' "$work.log" | tail -n 1)
    if [ -z "$rate" ]; then
      tail -n 20 "$work.log"
      echo "FUZZ FAILED: $name (no rate reported)"
      rc=1
    elif [ "$rate" -lt "$min_rate" ]; then
      echo "FUZZ FAILED: $name ${rate} inputs/s, below ${min_rate} (${secs}s)"
      rc=1
    else
      echo "fuzz ok: $name ${rate} inputs/s (${secs}s)"
      rc=0
    fi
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
  printf '%s\n' "${targets[@]}" | xargs -P "$cores" -I{} bash -c 'run_one "$@"' _ {} "$secs" "$root" "$dir" \
    "${FUZZ_MIN_RATE:-1000}" || status=1
fi
echo "fuzz: ${#targets[@]} targets run"
exit $status
