#!/usr/bin/env bash
# No source folder uses the unbounded or silently cutting C string calls; they are the usual way
# past a buffer's end or to a text without its terminator. text_buf.h has the bounded forms.
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
dirs=()
for d in OnvifClientLibrary platform media app liveview dialogs events p2p bench; do
  [ -d "$root/$d" ] && dirs+=("$root/$d")
done
if [ ${#dirs[@]} -eq 0 ]; then
  echo "no source folders under $root"
  exit 1
fi
hits=$(grep -rnE '\b(sprintf|vsprintf|strcpy|strcat|strncpy|strncat|sscanf|atoi|gets)\s*\(' \
  "${dirs[@]}" --include='*.c' --include='*.cpp' --include='*.h' 2>/dev/null)
if [ -n "$hits" ]; then
  echo "Banned calls:"
  echo "$hits"
  exit 1
fi
echo "no banned calls"
