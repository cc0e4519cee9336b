#!/bin/sh
# Checks the desktop integration files as installed: the desktop entry and the
# AppStream metadata pass their validators, and the MIME type, registered in a
# shared MIME database of its own, names protected documents by their header
# whatever their name, and by the name *.jxd, with an icon of their own that
# is installed at every size of the writer's icon.
#
# check-data.sh <build folder> <mime_probe program>
set -eu
build=$1
probe=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/jxddata-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-data: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
share=$work/prefix/share

desktop-file-validate "$share/applications/jxdwriter.desktop" || fail "the desktop entry does not validate"
grep -qx 'Exec=jxdwriter %F' "$share/applications/jxdwriter.desktop" || fail "the desktop entry does not start jxdwriter %F"
appstreamcli validate --no-net --pedantic "$share/metainfo/example.orvanta.jxdwriter.metainfo.xml" ||
    fail "the AppStream metadata does not validate"

# The MIME database: the freedesktop.org base types and ours.
mkdir -p "$work/mime/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$share/mime/packages/jxdwriter.xml" "$work/mime/mime/packages/"
# (no fsync per file: the database is thrown away after the test)
PKGSYSTEM_ENABLE_FSYNC=0 update-mime-database "$work/mime/mime" 2>/dev/null

# Fixtures: the fixed bytes every protected document begins with (the length
# 3 of the format name, "KVQ", the five marker bytes), then a format version
# and a little more; the same with one marker byte changed.
header() { printf '\003\000\000\000KVQ\064\150\011\050%b\016\000\000\000\000\000\000\000plain text' "$1"; }
header '\022' > "$work/document.bin"
header '\023' > "$work/not-a-document.bin"
header '\023' > "$work/named.jxd"
printf 'just some text\n' > "$work/text.bin"

XDG_DATA_DIRS=$work/mime XDG_DATA_HOME=$work/none "$probe" \
    "$work/document.bin" "$work/not-a-document.bin" "$work/named.jxd" "$work/text.bin" > "$work/types"
expected='application/x-jxd
application/octet-stream
application/x-jxd
text/plain'
if [ "$(cat "$work/types")" != "$expected" ]; then
    printf 'check-data: MIME types found:\n%s\nexpected:\n%s\n' "$(cat "$work/types")" "$expected" >&2
    exit 1
fi

# The documents' icon: the MIME database records the type's own icon (a
# desktop would guess the same name without it, but no other name) and its
# generic icon; the icon is installed in the hicolor theme wherever the
# writer's icon is.
grep -qx 'application/x-jxd:application-x-jxd' "$work/mime/mime/icons" ||
    fail "the MIME database records no icon application-x-jxd for application/x-jxd"
grep -qx 'application/x-jxd:application-x-generic' "$work/mime/mime/generic-icons" ||
    fail "the MIME database records no generic icon for application/x-jxd"
sizes=0
for icon in "$share"/icons/hicolor/*/apps/jxdwriter.*; do
    folder=$(dirname "$(dirname "$icon")")
    extension=${icon##*.}
    [ -f "$folder/mimetypes/application-x-jxd.$extension" ] ||
        fail "no $folder/mimetypes/application-x-jxd.$extension beside the writer's $icon"
    sizes=$((sizes + 1))
done
[ "$sizes" -ge 2 ] || fail "the writer's icon is not installed in the hicolor theme"
[ -f "$share/icons/hicolor/scalable/mimetypes/application-x-jxd.svg" ] || fail "the documents' scalable icon is missing"
echo "check-data: desktop entry, AppStream metadata, MIME type and its icon are sound"
