#!/usr/bin/env bash
# The core never uses the unbounded C string calls; they are the usual way past a buffer's end.
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
hits=$(grep -rnE '\b(sprintf|strcpy|strcat|sscanf|atoi|gets)\s*\(' \
  "$root/OnvifClientLibrary" "$root/platform" --include='*.c' --include='*.cpp' --include='*.h' 2>/dev/null)
if [ -n "$hits" ]; then
  echo "Banned calls in the core:"
  echo "$hits"
  exit 1
fi
echo "no banned calls"
