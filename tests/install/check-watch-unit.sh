#!/bin/sh
# The watched folder's systemd unit passes systemd-analyze verify, with its
# program the jxd of this build and its documentation the jxd manual page.
#   check-watch-unit.sh UNIT.in JXD MANPAGE
set -eu
template=$1 jxd=$2 manpage=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/watch-unit-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man/man1"
cp "$manpage" "$work/man/man1/"
sed "s|@JXD_PROGRAM@|$jxd|" "$template" > "$work/jxd-watch@.service"
# verify also runs the program's path check and "man jxd(1)".
MANPATH=$work/man systemd-analyze verify "$work/jxd-watch@.service"
# The instance is the folder: %f gives it back as a path.
grep -q '^ExecStart=.* watch \$JXD_WATCH_OPTIONS %f$' "$work/jxd-watch@.service"
grep -q '^Type=notify$' "$work/jxd-watch@.service"
