#!/usr/bin/env bash
# Plants console output into a small copy of the source layout and expects check-banned.sh to
# refuse each product file, and to pass the log sink itself, tests and benchmarks.
#   planted_console.sh CHECK_SCRIPT
set -uo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
mkdir -p "$tmp/OnvifClientLibrary/base" "$tmp/app/shell" "$tmp/bench" "$tmp/tests"
printf 'int f() { return fprintf(fp, "x"); }\n' >"$tmp/OnvifClientLibrary/base/sys_log.cpp"
printf 'void b() { printf("bench\\n"); }\n' >"$tmp/bench/b.cpp"
printf 'void t() { std::cout << 1; }\n' >"$tmp/tests/t.cpp"
printf 'int s(char* b) { return snprintf(b, 4, "x"); }\n' >"$tmp/app/shell/ok.cpp"
if ! out=$("$check" "$tmp"); then
  echo "clean tree refused: $out"
  fail=1
fi
for planted in 'printf("[PLAYALL] END\\n");' 'fprintf(stderr, "no\\n");' 'std::cout << "x";' \
               'std::cerr << 1;' 'fputs("x", stdout);' 'puts("x");'; do
  printf 'void p() { %s }\n' "$planted" >"$tmp/app/shell/planted.cpp"
  if out=$("$check" "$tmp"); then
    echo "not refused: $planted"
    fail=1
  elif ! grep -q 'app/shell/planted.cpp:1:' <<<"$out"; then
    echo "refused without naming the file: $planted: $out"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "every planted call refused"
exit $fail
