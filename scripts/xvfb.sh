#!/usr/bin/env bash
# Runs a command under a private Xvfb: xvfb.sh CMD...  Several may start at the same moment,
# each in a network namespace of its own (xvfb-run -a races: two runs may pick one number).
# A namespace parts X's sockets but not the files the server keeps by display number (its lock,
# the keymap it compiles): two Xvfbs left to pick for themselves both take :0 in their own
# namespaces and race over those files, and one fails "XKB: Failed to compile keymap". So each
# run takes a number of its own under a lock it holds for its life (fd 9, inherited by the server
# and the command), clear of numbers another X server has locked.
set -uo pipefail
locks=/tmp/.marlune-xvfb
mkdir -p "$locks" 2>/dev/null && chmod 1777 "$locks" 2>/dev/null
want=
for n in $(seq 200 999); do
  [ -e "/tmp/.X$n-lock" ] && continue
  exec 9>>"$locks/$n" 2>/dev/null || continue
  if flock -n 9; then
    want=$n
    break
  fi
  exec 9>&-
done
if [ -z "$want" ]; then
  echo "xvfb.sh: no display number free between 200 and 999" >&2
  exit 1
fi
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkfifo "$tmp/display"
Xvfb ":$want" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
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
