#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each.
set -uo pipefail
dir=$1
status=0
shopt -s nullglob
targets=("$dir"/tests/fuzz/fuzz_*)
# A whole run shares one budget so CI time stays bounded as targets are added:
# up to 60 s a target, at least 15 s, about 8 minutes in all.
budget=${FUZZ_BUDGET:-480}
secs=${FUZZ_SECONDS:-$(( ${#targets[@]} > 0 ? budget / ${#targets[@]} : 60 ))}
(( secs > 60 )) && secs=60
(( secs < 15 )) && secs=15
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus=$(mktemp -d)
  seeds="$(cd "$(dirname "$0")/.." && pwd)/tests/fuzz/corpus/${name#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzzing $name for ${secs}s"
  if ! "$t" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    tail -n 60 "$corpus.log"
    echo "FUZZ FAILED: $name"
    status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
echo "fuzz: ${#targets[@]} targets run"
exit $status
