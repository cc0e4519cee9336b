#!/bin/sh
# Builds the Debian package from build/ and checks it on this machine, as root:
# lintian finds no error; `apt-get install ./jxdwriter_<version>_amd64.deb`
# installs a program that runs from /usr/bin with its libraries from
# /usr/lib/jxdwriter, whose desktop entry and MIME type the desktop databases
# list, every program and library of it hardened as Debian builds them
# (scripts/check-hardening.sh); the headless demo runs against the installed
# programs; `apt-get purge` leaves nothing of the package behind.
set -eu
cd "$(dirname "$0")/.."
fail() { echo "check-package: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run me as root (apt-get needs it)"
export DEBIAN_FRONTEND=noninteractive
# The scratch files of lintian, apt and the programs go into a folder of this
# check's own, removed at its end.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/tmp" "$scratch/home" "$scratch/runtime"
export TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/runtime"

version=$(sed -n 's/^project(JXDWriter VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
deb=$PWD/build/jxdwriter_${version}_amd64.deb
rm -f "$deb"
(cd build && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack made no $deb"
echo "check-package: $(basename "$deb"), $(dpkg-deb -f "$deb" Depends)"

# lintian: its findings are printed; an error fails the check.
lintian --allow-root --fail-on error "$deb" || fail "lintian found errors"

# A package of this name left by an earlier run goes first.
if dpkg-query -W -f='${Status}' jxdwriter 2>/dev/null | grep -q installed; then
    apt-get purge -y -qq jxdwriter >/dev/null
fi
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')

apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
# Every program and library installed carries Debian's hardening.
elves=""
for file in $files; do
    [ -f "$file" ] && [ ! -L "$file" ] && [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] &&
        elves="$elves $file"
done
[ -n "$elves" ] || fail "the package installs no program or library"
# shellcheck disable=SC2086 # one word per file
./scripts/check-hardening.sh $elves || fail "a program or library is not hardened"
echo "check-package: hardened:$elves"
[ "$(command -v jxdwriter)" = /usr/bin/jxdwriter ] || fail "jxdwriter is not /usr/bin/jxdwriter"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY jxdwriter --version)" = "jxdwriter $version" ] ||
    fail "jxdwriter --version does not say $version"
check_home=$scratch/home
# The installed writer starts (a batch upgrade that finds nothing: status 2)
# and loads its libraries from /usr/lib/jxdwriter.
status=0
(cd "$check_home" && HOME=$check_home QT_QPA_PLATFORM=offscreen LD_DEBUG=files \
    jxdwriter /batchup "$check_home/nothing-*.kvq" >/dev/null 2>"$check_home/err") || status=$?
[ "$status" -eq 2 ] || { cat "$check_home/err" >&2; fail "jxdwriter /batchup ended with $status, not 2"; }
for library in libKVQw.so libKvqLib.so; do
    grep -q "calling init: /usr/lib/jxdwriter/$library\$" "$check_home/err" ||
        fail "$library was not loaded from /usr/lib/jxdwriter"
done
if [ -e /usr/lib/jxdwriter/jxd ]; then
    HOME=$check_home jxd --help >/dev/null || fail "jxd --help failed"
fi
# Registered with the desktop: the desktop database lists the writer for
# Flash movies, the MIME database knows protected documents.
grep -q '^application/x-shockwave-flash=.*jxdwriter\.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database does not list jxdwriter.desktop for Flash movies"
[ -f /usr/share/mime/application/x-jxd.xml ] && grep -q 'application/x-jxd:\*\.jxd' /usr/share/mime/globs2 ||
    fail "the MIME database does not know application/x-jxd"

# The headless demo against the installed programs (it runs jxd, so it needs
# the command-line program in the package).
if [ -e /usr/lib/jxdwriter/jxd ]; then
    DEMO_HEADLESS=1 DEMO_INSTALLED=1 ./scripts/demo.sh </dev/null >"$scratch/demo.out" 2>&1 || {
        cat "$scratch/demo.out" >&2
        fail "the demo failed on the installed programs"
    }
    # Every sample movie became a protected document that the installed jxd
    # verified against the server.
    movies=$(find build/demo/documents -name '*.swf' | wc -l)
    documents=$(find build/demo/documents -name '*.jxd' | wc -l)
    verified=$(grep -c "$(printf '\tok\t')" "$scratch/demo.out" || true)
    if [ "$movies" -eq 0 ] || [ "$documents" -ne "$movies" ] || [ "$verified" -ne "$movies" ]; then
        cat "$scratch/demo.out" >&2
        fail "the demo made $documents protected document(s) of $movies movie(s), $verified verified"
    fi
    echo "check-package: the demo published and verified $documents documents with the installed programs"
fi

apt-get purge -y -qq jxdwriter >/dev/null
! dpkg-query -W jxdwriter >/dev/null 2>&1 || fail "jxdwriter is still known to dpkg after purge"
for file in $files; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file is left after purge"
done
for folder in /usr/lib/jxdwriter /usr/share/doc/jxdwriter /usr/share/mime/application/x-jxd.xml; do
    [ ! -e "$folder" ] || fail "$folder is left after purge"
done
! grep -q jxdwriter /usr/share/applications/mimeinfo.cache || fail "the desktop database still lists jxdwriter"
! grep -q 'application/x-jxd' /usr/share/mime/globs2 || fail "the MIME database still knows application/x-jxd"
echo "check-package: installed, ran and purged cleanly"
