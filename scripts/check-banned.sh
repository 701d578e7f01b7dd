#!/usr/bin/env bash
# No source folder uses the unbounded or silently cutting C string calls; they are the usual way
# past a buffer's end or to a text without its terminator. text_buf.h has the bounded forms.
# Nor does product code print to the console: it logs.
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
# Product code reports through log_print_lv with a level; the log file is the one sink
# (sys_log.cpp is that sink). Tests, benchmarks and scripts may print.
product=()
for d in "${dirs[@]}"; do
  [ "$(basename "$d")" = bench ] || product+=("$d")
done
hits=$(grep -rnE '\b(printf|fprintf|vprintf|vfprintf|puts|fputs|perror)\s*\(|std::(cout|cerr|clog)\b' \
  "${product[@]}" --include='*.c' --include='*.cpp' --include='*.h' 2>/dev/null |
  grep -v '/OnvifClientLibrary/base/sys_log\.cpp:')
if [ -n "$hits" ]; then
  echo "Console output in product code (use log_print_lv):"
  echo "$hits"
  exit 1
fi
echo "no banned calls"
