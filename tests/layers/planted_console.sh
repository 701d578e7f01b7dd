#!/usr/bin/env bash
# Plants console output, and secrets cleared with memset, into a small copy of the source layout
# and expects check-banned.sh to refuse each product file, and to pass the log sink itself, the
# wipe, other records cleared, tests and benchmarks.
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
printf 'void w(HTTPREQ* r) { plat_secret_wipe(&r->auth_info, sizeof(r->auth_info)); memset(&r->fault, 0, 8); }\n' \
  >"$tmp/app/shell/wipe.cpp"
printf 'void t(HTTPREQ* r) { memset(r->auth_info.auth_pwd, 0, 8); }\n' >"$tmp/tests/w.cpp"
if ! out=$("$check" "$tmp"); then
  echo "clean tree refused: $out"
  fail=1
fi
for planted in 'printf("[PLAYALL] END\\n");' 'fprintf(stderr, "no\\n");' 'std::cout << "x";' \
               'std::cerr << 1;' 'fputs("x", stdout);' 'puts("x");' \
               'memset(&(*req)->auth_info, 0, sizeof((*req)->auth_info));' 'memset(ctx->auth_info.auth_pwd, 0, n);' \
               'memset(dev->password, 0, sizeof(dev->password));' 'bzero(info.Password, 64);' \
               'memset(&wifi.Passphrase, 0, 64);' 'memset(key->secret, 0, 32);'; do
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
