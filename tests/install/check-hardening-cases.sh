#!/bin/sh
# The package's hardening check against small programs and a library built
# here: with every protection it passes; with one left out it fails and names
# exactly that one.
#
# check-hardening-cases.sh <check-hardening.sh> <C compiler>
set -eu
check=$1
cc=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/jxdhardening-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "check-hardening-cases: $*" >&2; failures=$((failures + 1)); }

# A stack buffer (the stack protector guards it) filled by a libc call that
# has a fortified variant.
cat >"$work/probe.c" <<'EOF'
#include <stdio.h>
#include <string.h>
int probe(const char* text)
{
    char buffer[64];
    strcpy(buffer, text);
    return puts(buffer);
}
int main(int argc, char** argv) { return probe(argv[argc - 1]) < 0; }
EOF

# <name> <what the check must name, or "" to pass> <flags>...
case_of() {
    name=$1
    expected=$2
    shift 2
    "$cc" -O2 -o "$work/$name" "$work/probe.c" "$@" || { fail "$name: does not build"; return; }
    status=0
    sh "$check" "$work/$name" >"$work/$name.out" 2>&1 || status=$?
    if [ -z "$expected" ]; then
        [ "$status" -eq 0 ] || fail "$name: refused: $(cat "$work/$name.out")"
        return
    fi
    [ "$status" -ne 0 ] || fail "$name: passed though it lacks $expected"
    grep -q "$name lacks: $expected\$" "$work/$name.out" ||
        fail "$name: the check does not say it lacks exactly $expected: $(cat "$work/$name.out")"
}

protect="-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fPIE -pie"
case_of hardened "" $protect -Wl,-z,relro -Wl,-z,now
case_of hardened-library "" $protect -shared -fPIC -Wl,-z,relro -Wl,-z,now
case_of no-stack-protector "Stack protected" $protect -fno-stack-protector -Wl,-z,relro -Wl,-z,now
case_of no-fortify "Fortify Source functions" $protect -U_FORTIFY_SOURCE -Wl,-z,relro -Wl,-z,now
case_of no-bind-now "Immediate binding" $protect -Wl,-z,relro -Wl,-z,lazy
case_of library-no-bind-now "Immediate binding" $protect -shared -fPIC -Wl,-z,relro -Wl,-z,lazy
case_of no-relro "Read-only relocations, Immediate binding" $protect -Wl,-z,norelro -Wl,-z,lazy
case_of no-pie "Position Independent Executable" $protect -fno-PIE -no-pie -Wl,-z,relro -Wl,-z,now
case_of nothing "Position Independent Executable, Stack protected, Fortify Source functions, Read-only relocations, Immediate binding" \
    -fno-stack-protector -U_FORTIFY_SOURCE -fno-PIE -no-pie -Wl,-z,norelro -Wl,-z,lazy

# Fortified calls show only where a buffer's size is known: a file without
# any passes beside one that has them, never alone.
cat >"$work/unsized.c" <<'EOF'
#include <string.h>
void fill(char* to);
void copy(char* to, const char* from, size_t size) { memcpy(to, from, size); }
int probe(void)
{
    char local[64];
    fill(local);
    return local[0];
}
EOF
"$cc" -O2 -shared -fPIC -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -Wl,-z,relro -Wl,-z,now \
    -o "$work/unsized.so" "$work/unsized.c" || fail "unsized.so: does not build"
sh "$check" "$work/unsized.so" "$work/hardened" >"$work/together.out" 2>&1 ||
    fail "unsized.so beside a fortified program: refused: $(cat "$work/together.out")"
sh "$check" "$work/unsized.so" "$work/no-fortify" >"$work/alone.out" 2>&1 &&
    fail "unsized.so beside an unfortified program: passed"
grep -q "unsized.so lacks: Fortify Source functions\$" "$work/alone.out" ||
    fail "unsized.so beside an unfortified program: $(cat "$work/alone.out")"

# A file that is missing is refused too.
sh "$check" "$work/missing" >/dev/null 2>&1 && fail "a missing file passed"
[ "$failures" -eq 0 ] || exit 1
echo "check-hardening-cases: every case as expected"
