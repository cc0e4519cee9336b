#!/bin/sh
# Installs the build into a fresh prefix and checks that the installed program
# works on its own: the layout, links that resolve inside the prefix, no
# run path and no trace of the build or source folder in any installed file,
# and the program run through its link in bin/ with the build and source
# folders hidden (a private mount namespace), loading its document libraries
# from <prefix>/lib/jxdwriter.
#
# check-install.sh <build folder> <source folder> <program>...
set -eu
build=$1
source=$2
shift 2
programs="$*"

work=$(mktemp -d "${TMPDIR:-/tmp}/jxdinstall-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/staged" --strip >/dev/null
# The installed tree must not depend on where it was installed: move it.
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
lib=$prefix/lib/jxdwriter

# The layout.
for file in lib/jxdwriter/libKVQw.so lib/jxdwriter/libKvqLib.so lib/jxdwriter/Languages/English.lng \
            share/applications/jxdwriter.desktop share/metainfo/example.orvanta.jxdwriter.metainfo.xml \
            share/mime/packages/jxdwriter.xml share/icons/hicolor/scalable/apps/jxdwriter.svg \
            share/icons/hicolor/16x16/apps/jxdwriter.png share/icons/hicolor/256x256/apps/jxdwriter.png \
            share/icons/hicolor/scalable/mimetypes/application-x-jxd.svg \
            share/icons/hicolor/16x16/mimetypes/application-x-jxd.png \
            share/icons/hicolor/256x256/mimetypes/application-x-jxd.png \
            share/man/man1/jxdwriter.1.gz share/doc/jxdwriter/copyright; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ ! -e "$prefix/bin/jxdrefserver" ] || fail "the reference server is installed without JXD_INSTALL_REFSERVER"
[ ! -e "$prefix/share/doc/jxdrefserver" ] || fail "the reference server's documents are installed without JXD_INSTALL_REFSERVER"
# Asked for by name (as CPack does for its package), the reference server's
# component installs the program, its man page, its documents and the sample.
cmake --install "$build" --prefix "$work/refserver" --component refserver >/dev/null
for file in bin/jxdrefserver share/man/man1/jxdrefserver.1.gz share/doc/jxdrefserver/copyright \
            share/doc/jxdrefserver/changelog.gz share/doc/jxdrefserver/examples/sample.swf; do
    [ -f "$work/refserver/$file" ] || fail "the component refserver does not install $file"
done
[ "$(head -c 3 "$work/refserver/share/doc/jxdrefserver/examples/sample.swf")" = FWS ] ||
    fail "the sample movie is not a Flash movie"
"$work/refserver/bin/jxdrefserver" --help | grep -q -- '--password-file' || fail "the installed jxdrefserver --help failed"
for program in $programs; do
    [ -x "$lib/$program" ] && [ ! -L "$lib/$program" ] || fail "lib/jxdwriter/$program is not an installed program"
    [ "$(readlink "$prefix/bin/$program")" = "../lib/jxdwriter/$program" ] ||
        fail "bin/$program is not a relative link to ../lib/jxdwriter/$program"
done
if [ -f "$source/data/jxd.1" ] && echo " $programs " | grep -q ' jxd '; then
    [ -f "$prefix/share/man/man1/jxd.1.gz" ] || fail "jxd.1 is not installed"
    grep -q '^ExecStart=/.*/jxd watch ' "$prefix/lib/systemd/user/jxd-watch@.service" ||
        fail "the watched folder's user service is not installed"
fi
gzip -dc "$prefix/share/man/man1/jxdwriter.1.gz" | grep -q '^\.TH JXDWRITER 1' || fail "jxdwriter.1.gz is not the man page"

# No run path, and nothing that names the build or the source folder.
for file in "$lib"/*; do
    [ -f "$file" ] || continue
    if readelf -d "$file" | grep -Eq '\((RPATH|RUNPATH)\)'; then
        fail "$file carries a run path: $(readelf -d "$file" | grep -E 'RPATH|RUNPATH')"
    fi
done
for folder in "$build" "$source"; do
    folder=$(cd "$folder" && pwd -P)
    if found=$(grep -rlF "$folder" "$prefix"); then
        fail "installed files name $folder: $found"
    fi
done

# The program, started through its link with the build and source folders
# hidden, loads both document libraries from the program folder, answers
# --version without a display (and jxd, when installed, answers --help). A batch
# upgrade whose pattern matches nothing starts everything the program needs
# and ends with status 2 without a display.
mkdir -p "$work/home"
source_real=$(cd "$source" && pwd -P)
build_real=$(cd "$build" && pwd -P)
case "$(cd "$work" && pwd -P)/" in
    "$source_real"/* | "$build_real"/*) fail "TMPDIR lies in the folders the run hides: $work" ;;
esac
if unshare --mount true 2>/dev/null; then
    namespace="unshare --mount"
else
    namespace="unshare --user --map-root-user --mount"
fi
status=0
env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work" QT_QPA_PLATFORM=offscreen LD_DEBUG=files \
    $namespace sh -c '
        for folder in "$2" "$1"; do mount -t tmpfs none "$folder" || exit 90; done
        [ -z "$(ls -A "$1")" ] || exit 90
        if [ -e "$3/bin/jxd" ]; then "$3/bin/jxd" --help >/dev/null 2>&1 || exit 91; fi
        "$3/bin/jxdwriter" --version 2>&1 | grep -q "^jxdwriter [0-9][0-9.]*\$" || exit 92
        exec "$3/bin/jxdwriter" /batchup "$4/nothing-*.kvq"' \
    sh "$source_real" "$build_real" "$prefix" "$work" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 91 ] || fail "the installed jxd --help failed"
[ "$status" -ne 92 ] || fail "the installed jxdwriter --version did not print its version"
[ "$status" -ne 90 ] || fail "the build and source folders could not be hidden"
[ "$status" -eq 2 ] || { cat "$work/err" >&2; fail "jxdwriter /batchup ended with $status, not 2"; }
grep -q 'No documents upgraded' "$work/err" || { cat "$work/err" >&2; fail "no 'No documents upgraded' message"; }
for library in libKVQw.so libKvqLib.so; do
    grep -q "calling init: $lib/$library\$" "$work/err" || {
        grep -i kvq "$work/err" >&2
        fail "$library was not loaded from $lib"
    }
done
echo "check-install: the program in $prefix runs on its own"
