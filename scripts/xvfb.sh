#!/usr/bin/env bash
# Runs a command under a private Xvfb: xvfb.sh CMD...  Xvfb picks a free display itself and
# tells it on a pipe, so several of these can start at the same moment (xvfb-run -a races:
# two runs may pick the same number and one of them fails).
set -uo pipefail
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pid=$!
if ! read -r display <"$tmp/display" || [ -z "$display" ]; then
  echo "xvfb.sh: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
rc=$?
exit $rc
