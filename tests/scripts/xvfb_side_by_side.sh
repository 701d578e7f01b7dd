#!/usr/bin/env bash
# X servers started side by side, each in a network namespace of its own, as the test entries
# start theirs: every one comes up, each on a display of its own.
# xvfb_side_by_side.sh NETNS XVFB
set -uo pipefail
netns=$1
xvfb=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
for round in 1 2 3 4 5; do
  pids=()
  for k in 1 2 3 4 5 6 7 8; do
    # Each holds its server while the others start.
    "$netns" "$xvfb" sh -c 'echo "$DISPLAY"; sleep 1' >"$out/$k" 2>&1 &
    pids+=($!)
  done
  for k in 1 2 3 4 5 6 7 8; do
    if ! wait "${pids[$((k - 1))]}"; then
      echo "round $round, server $k did not run:" >&2
      cat "$out/$k" >&2
      failed=1
    fi
  done
  shown=$(cat "$out"/* | grep -c '^:[0-9]')
  distinct=$(cat "$out"/* | grep '^:[0-9]' | sort -u | wc -l)
  if [ "$distinct" -ne 8 ]; then
    echo "round $round: $shown servers on $distinct display numbers:" $(cat "$out"/* | grep '^:[0-9]') >&2
    failed=1
  fi
done
exit $failed
