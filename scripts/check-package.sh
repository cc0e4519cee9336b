#!/bin/sh
# Builds the two Debian packages from build/ (jxdwriter and jxdrefserver) and
# checks them on this machine, as root:
# - lintian finds no error in either;
# - the commands of README's section "Try it without a server", taken from
#   README.md as they stand there, install both packages, start the reference
#   server, provision an account, publish the sample movie and verify the
#   document, and stop the server;
# - the writer runs from /usr/bin with its libraries from /usr/lib/jxdwriter,
#   its desktop entry, MIME type and the type's icon are known to the desktop
#   databases, and every program and library of both packages is hardened as
#   Debian builds them (scripts/check-hardening.sh);
# - the headless demo runs against the installed programs;
# - `apt-get purge` leaves nothing of either package behind.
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
packages="jxdwriter jxdrefserver"
debs=""
for package in $packages; do
    debs="$debs $PWD/build/${package}_${version}_amd64.deb"
done
# shellcheck disable=SC2086 # one word per package file
rm -f $debs
(cd build && cpack -G DEB >/dev/null)
for deb in $debs; do
    [ -f "$deb" ] || fail "cpack made no $deb"
    echo "check-package: $(basename "$deb"), $(dpkg-deb -f "$deb" Depends)"
done
server_deb=$PWD/build/jxdrefserver_${version}_amd64.deb
dpkg-deb -f "$server_deb" Description | tr -s '\n ' '  ' | grep -q 'not an administration server for production' ||
    fail "the description of jxdrefserver does not say it is not for production"

# lintian: its findings are printed; an error fails the check.
# shellcheck disable=SC2086
lintian --allow-root --fail-on error $debs || fail "lintian found errors"

# Packages of these names left by an earlier run go first.
for package in $packages; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        apt-get purge -y -qq "$package" >/dev/null
    fi
done
files=$(for deb in $debs; do dpkg-deb -c "$deb"; done | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')

# README's "Try it without a server", command by command: its indented code
# blocks between the markers, run in one shell, in a folder holding the two
# package files, with a home and XDG folders of this check's own. Run as
# root, a leading "sudo " is left out; apt-get answers its question with yes,
# as the reader does.
marker='<!-- try-it-without-a-server: '
awk -v begin="${marker}begin -->" -v end="${marker}end -->" '
    $0 == begin { inside = 1; next }
    $0 == end { inside = 0; next }
    inside && /^    / { sub(/^    /, ""); print }' README.md > "$scratch/try.sh"
[ "$(grep -cxF "${marker}begin -->" README.md)" -eq "$(grep -cxF "${marker}end -->" README.md)" ] ||
    fail "README's try-it markers do not pair"
for step in 'apt-get install ./jxdwriter_\*.deb ./jxdrefserver_\*.deb' 'jxdrefserver serve ' \
            'jxdrefserver provision ' '--password-file -' 'jxd publish --publication ' 'jxd verify ' 'kill '; do
    grep -q -- "$step" "$scratch/try.sh" || fail "README's \"Try it without a server\" has no step $step"
done
if [ "$(id -u)" -eq 0 ]; then
    sed -i 's/^sudo //' "$scratch/try.sh"
fi
mkdir "$scratch/debs"
# shellcheck disable=SC2086
cp $debs "$scratch/debs/"
printf 'APT::Get::Assume-Yes "true";\n' > "$scratch/apt.conf"
try_home=$scratch/try-home
mkdir -m 700 "$try_home"
# Its own session, so that whatever it leaves running (the server, when a
# step fails) is found and ended.
(cd "$scratch/debs" && HOME=$try_home XDG_CONFIG_HOME=$try_home/.config XDG_STATE_HOME=$try_home/.local/state \
    XDG_DATA_HOME=$try_home/.local/share XDG_CACHE_HOME=$try_home/.cache APT_CONFIG=$scratch/apt.conf \
    exec setsid sh -eu "$scratch/try.sh") </dev/null >"$scratch/try.out" 2>&1 &
try_pid=$!
waited=0
while kill -0 "$try_pid" 2>/dev/null && [ "$waited" -lt 6000 ]; do
    sleep 0.1
    waited=$((waited + 1))
done
kill -0 "$try_pid" 2>/dev/null && kill -KILL -- "-$try_pid" 2>/dev/null
try_status=0
wait "$try_pid" || try_status=$?
try=$try_home/jxd-try
if [ "$try_status" -ne 0 ]; then
    kill -KILL -- "-$try_pid" 2>/dev/null || true
    cat "$scratch/try.out" "$try/server.log" >&2 || true
    fail "README's \"Try it without a server\" failed (status $try_status): $(cat "$scratch/try.sh")"
fi
# The server stops by itself on the README's kill; anything of the run still
# there after 10 s is ended.
waited=0
while kill -0 -- "-$try_pid" 2>/dev/null && [ "$waited" -lt 100 ]; do
    sleep 0.1
    waited=$((waited + 1))
done
if kill -0 -- "-$try_pid" 2>/dev/null; then
    kill -KILL -- "-$try_pid" 2>/dev/null || true
    cat "$scratch/try.out" >&2
    fail "README's \"Try it without a server\" left a process running (the server was not stopped)"
fi
# A protected document, registered, that jxd verified against the server,
# which was stopped at the end; the reader's own account was not touched.
[ -f "$try/sample.jxd" ] && [ "$(head -c 7 "$try/sample.jxd" | od -An -tx1 | tr -d ' \n')" = 030000004b5651 ] ||
    fail "the trial made no protected document $try/sample.jxd"
grep -q "^sample\.swf$(printf '\t')published$(printf '\t')" "$scratch/try.out" ||
    { cat "$scratch/try.out" >&2; fail "jxd publish did not publish the sample"; }
grep -q "^sample\.jxd$(printf '\t')ok$(printf '\t')" "$scratch/try.out" ||
    { cat "$scratch/try.out" >&2; fail "jxd verify did not verify the sample's document"; }
[ "$(tail -n 1 "$try/server.log")" = "jxdrefserver: stopped" ] ||
    { cat "$try/server.log" >&2; fail "the trial's server did not stop on the README's kill"; }
[ "$(jxdrefserver dump --db "$try/refserver.sqlite" | grep -c '^document')" -eq 1 ] ||
    fail "the trial's server did not register one document"
[ "$(stat -c %a "$try/config/Orvanta/JXDWriter/account.ini")" = 600 ] ||
    fail "the trial's account file is not readable by its owner only"
[ ! -e "$try_home/.config/Orvanta/JXDWriter/account.ini" ] || fail "the trial wrote into the reader's own account"
echo "check-package: README's \"Try it without a server\" installed both packages, published and verified the sample"
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        fail "$package is not installed after README's apt-get install"
done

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
# The documents' icon, named by the MIME type, at every size of the writer's.
grep -qx 'application/x-jxd:application-x-jxd' /usr/share/mime/icons ||
    fail "the MIME database names no icon application-x-jxd for application/x-jxd"
for icon in /usr/share/icons/hicolor/*/apps/jxdwriter.*; do
    folder=$(dirname "$(dirname "$icon")")
    [ -f "$folder/mimetypes/application-x-jxd.${icon##*.}" ] ||
        fail "no $folder/mimetypes/application-x-jxd.${icon##*.} beside the writer's $icon"
done
# The reference server and its manual page.
[ "$(command -v jxdrefserver)" = /usr/bin/jxdrefserver ] || fail "jxdrefserver is not /usr/bin/jxdrefserver"
gzip -dc /usr/share/man/man1/jxdrefserver.1.gz | grep -q '^\.TH JXDREFSERVER 1' || fail "jxdrefserver.1.gz is not its man page"
gzip -dc /usr/share/man/man1/jxdwriter.1.gz | grep -q '^\.SH PUBLISHER ACCOUNT' ||
    fail "jxdwriter.1.gz has no section PUBLISHER ACCOUNT"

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

# shellcheck disable=SC2086 # one word per package
apt-get purge -y -qq $packages >/dev/null
for package in $packages; do
    ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "$package is still known to dpkg after purge"
done
for file in $files; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file is left after purge"
done
for folder in /usr/lib/jxdwriter /usr/share/doc/jxdwriter /usr/share/doc/jxdrefserver \
              /usr/share/mime/application/x-jxd.xml; do
    [ ! -e "$folder" ] || fail "$folder is left after purge"
done
! grep -q jxdwriter /usr/share/applications/mimeinfo.cache || fail "the desktop database still lists jxdwriter"
! grep -q 'application/x-jxd' /usr/share/mime/globs2 /usr/share/mime/icons ||
    fail "the MIME database still knows application/x-jxd"
echo "check-package: installed, ran and purged cleanly"
