#!/bin/sh
# Builds the shell parser fuzzer with clang and libFuzzer, apart from the
# product build, into build-fuzz/ at the top of the tree. Run it with e.g.
#   build-fuzz/fuzz_shell_parse -max_total_time=300 -close_fd_mask=2 build-fuzz/corpus
set -e
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$top/build-fuzz
mkdir -p "$out/generated" "$out/corpus"
sed 's/@ZL_BUILD_STAMP@/fuzz/' "$top/core/version.h.in" >"$out/generated/version.h"
sources=$(for d in core cmdshell cmdshell/editor text text/awk compress sysutils boot logging \
	procs net tftp platform; do ls "$top/$d"/*.cpp 2>/dev/null || true; done | grep -v '/core/main.cpp$')
clang++ -std=c++20 -g -O1 -fno-exceptions -fno-rtti -fsanitize=fuzzer,address,undefined \
	-I"$top/core" -I"$top" -I"$out/generated" \
	"$top/tests/fuzz/fuzz_shell_parse.cpp" $sources -o "$out/fuzz_shell_parse"
# A few seeds that reach the interesting corners.
printf 'if a; then b; fi\n' >"$out/corpus/if"
printf 'cat <<E; x=$(cat <<F\n$a\nF\n)\nb\nE\n' >"$out/corpus/heredoc"
printf 'case $x in (a|b) `echo "${y:-z}"`;; *) f() { ll; } ;; esac\n' >"$out/corpus/case"
printf 'echo $((1+${#v}*(2)?3:4)) ${x##*/} "$@" a\\\nb\n' >"$out/corpus/words"
printf '=y ? 1/y : x++ + v\n' >"$out/corpus/arith"
echo "$out/fuzz_shell_parse"
