#!/usr/bin/env bash
# No source folder uses the unbounded or silently cutting C string calls; they are the usual way
# past a buffer's end or to a text without its terminator. text_buf.h has the bounded forms.
# Nor does product code print to the console: it logs, and it wipes secrets with the one cleanse.
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
dirs=()
for d in OnvifClientLibrary platform media app liveview dialogs events p2p bench; do
  [ -d "$root/$d" ] && dirs+=("$root/$d")
done
if [ ${#dirs[@]} -eq 0 ]; then
  echo "no source folders under $root"
  exit 1
fi
# refuse TITLE HITS: prints the hits under the title and fails when there are any.
refuse() {
  if [ -n "$2" ]; then
    echo "$1"
    echo "$2"
    exit 1
  fi
}
sources() {
  grep -rn "$@" --include='*.c' --include='*.cpp' --include='*.h' 2>/dev/null
}
refuse "Banned calls:" \
  "$(sources -E '\b(sprintf|vsprintf|strcpy|strcat|strncpy|strncat|sscanf|atoi|gets)\s*\(' "${dirs[@]}")"
# Product code reports through log_print_lv with a level; the log file is the one sink
# (sys_log.cpp is that sink). Tests, benchmarks and scripts may print.
product=()
for d in "${dirs[@]}"; do
  [ "$(basename "$d")" = bench ] || product+=("$d")
done
refuse "Console output in product code (use log_print_lv):" \
  "$(sources -E '\b(printf|fprintf|vprintf|vfprintf|puts|fputs|perror)\s*\(|std::(cout|cerr|clog)\b' "${product[@]}" |
     grep -v '/OnvifClientLibrary/base/sys_log\.cpp:')"
# A secret is cleared with plat_secret_wipe: a memset of memory that is freed or never read again
# is a dead store the optimiser may drop, leaving the password where it was.
refuse "Secrets cleared with memset (use plat_secret_wipe):" \
  "$(sources -iE '\b(memset|bzero)\s*\([^;]*(auth_info|auth_pwd|passw|pwd|secret|passphrase)' "${product[@]}")"
echo "no banned calls"
