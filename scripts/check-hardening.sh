#!/bin/sh
# Checks that ELF programs and libraries carry the protections Debian builds
# every package with: position independence (programs), the stack protector,
# fortified libc calls, read-only relocations and immediate binding (full
# RELRO). Each file's missing protections are named; any missing fails.
#
# check-hardening.sh FILE...
#
# hardening-check (package devscripts) reads the files. Control-flow
# protection is not among Debian's flags on amd64, so it is not asked for;
# "unknown" (a file that calls no libc function with a fortified variant,
# say) is no failure. A fortified call shows only where the compiler knew
# the size of the buffer: a library whose every such call goes to a buffer of
# unknown size looks the same as one built without fortification. So the
# files are checked together: fortification must show in one of them at
# least (a build without it shows in none), and then a file where it does
# not show is no failure.
set -eu
fail() { echo "check-hardening: $*" >&2; exit 1; }
[ "$#" -gt 0 ] || fail "usage: check-hardening.sh FILE..."
command -v hardening-check >/dev/null 2>&1 || fail "hardening-check is missing (package devscripts)"

for file in "$@"; do
    [ -f "$file" ] || fail "$file is no file"
done
fortify=""
for file in "$@"; do
    if hardening-check --nocfprotection "$file" 2>&1 | grep -q '^ Fortify Source functions: yes'; then
        fortify=--nofortify
        break
    fi
done

failed=""
for file in "$@"; do
    # shellcheck disable=SC2086 # no option or one
    report=$(hardening-check --nocfprotection $fortify "$file" 2>&1) && continue
    # The lines of the protections it lacks: " Stack protected: no, not found!"
    missing=$(printf '%s\n' "$report" | grep -v '(ignored)$' | sed -n 's/^ \([^:]*\): no\b.*/\1/p' |
        paste -sd, - | sed 's/,/, /g')
    echo "check-hardening: $file lacks: ${missing:-$report}" >&2
    failed="$failed $file"
done
[ -z "$failed" ] || fail "not hardened:$failed"
