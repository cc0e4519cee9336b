#!/bin/sh
# The writer driven as a screen reader drives it: on a virtual display, with a
# session bus and an accessibility bus of the test's own, a pyatspi script
# publishes one movie by the accessible roles and names of the controls
# alone, against the reference server with a provisioned account. The
# document must then exist and `jxd verify` must say it is ok.
#
#   publish-by-name.sh JXDWRITER JXD JXDREFSERVER SOURCE_DIR
#
# Exit status 77 (a skip) only when the packages it needs are missing.
set -eu
writer=$1
jxd=$2
server=$3
source_dir=$4
here=$(cd "$(dirname "$0")" && pwd)

# What the test needs beyond the build: Xvfb, dbus-run-session, the
# accessibility bus and Python's binding to it.
python=
for candidate in /usr/bin/python3 python3; do
    if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import pyatspi' >/dev/null 2>&1; then
        python=$(command -v "$candidate")
        break
    fi
done
missing=
[ -n "$python" ] || missing="$missing python3-pyatspi"
command -v Xvfb >/dev/null 2>&1 || missing="$missing xvfb"
command -v dbus-run-session >/dev/null 2>&1 || missing="$missing dbus-daemon"
[ -x /usr/libexec/at-spi-bus-launcher ] || missing="$missing at-spi2-core"
if [ -n "$missing" ]; then
    echo "SKIPPED: the accessibility test needs the Debian packages:$missing (scripts/install-deps.sh installs them)"
    exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/jxd-atspi.XXXXXX")
server_pid=
xvfb_pid=
cleanup() {
    status=$?
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    [ -z "$server_pid" ] || wait "$server_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || wait "$xvfb_pid" 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for log in "$scratch"/*.log; do
            [ -f "$log" ] || continue
            echo "--- $(basename "$log")"
            tail -n 40 "$log"
        done
    fi
    rm -rf "$scratch"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Everything the programs write stays in the scratch folder.
mkdir -p "$scratch/home" "$scratch/config" "$scratch/state" "$scratch/cache" "$scratch/data" "$scratch/tmp" \
         "$scratch/runtime" "$scratch/documents"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
       XDG_CACHE_HOME="$scratch/cache" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" \
       TMPDIR="$scratch/tmp"
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY 2>/dev/null || true

# The virtual display; it names its number when it is ready. No lock file
# and no socket file: nothing of it stays behind. It never resets: the
# accessibility bus launcher's short connection ending would otherwise reset
# it just as the writer connects.
Xvfb -displayfd 1 -nolisten tcp -nolisten unix -nolock -noreset -screen 0 1280x1024x24 \
    > "$scratch/display" 2> "$scratch/xvfb.log" &
xvfb_pid=$!
tries=0
while [ -z "$(cat "$scratch/display")" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$tries" -ge 300 ]; then
        echo "publish-by-name: Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
    tries=$((tries + 1))
done
export DISPLAY=":$(head -n 1 "$scratch/display")"

# The reference server on a free loopback port, with an account whose file
# lands in the writer's data folder.
"$server" serve --db "$scratch/refserver.sqlite" --port 0 > "$scratch/server.port" 2> "$scratch/server.log" &
server_pid=$!
port=
tries=0
while [ -z "$port" ]; do
    if ! kill -0 "$server_pid" 2>/dev/null || [ "$tries" -ge 300 ]; then
        echo "publish-by-name: the reference server did not start" >&2
        exit 1
    fi
    sleep 0.1
    port=$(head -n 1 "$scratch/server.port")
    tries=$((tries + 1))
done
"$server" provision --db "$scratch/refserver.sqlite" --user screenreader --password "$(head -c 12 /dev/urandom | base64)" \
    --publisher "Screen Reader Films ID7" --server-address "http://127.0.0.1:$port" \
    --data-folder "$scratch/config" > "$scratch/provision.log" 2>&1
[ -f "$scratch/config/Orvanta/JXDWriter/account.ini" ] || { echo "publish-by-name: no account file" >&2; exit 1; }

# One sample movie.
sh "$source_dir/scripts/demo/make-samples.sh" "$scratch/samples" > /dev/null
mv "$scratch/samples/Welcome Tour.swf" "$scratch/documents/"
movie="$scratch/documents/Welcome Tour.swf"
document="$scratch/documents/Welcome Tour.jxd"
# An old file where the document goes: the window asks what to do with it,
# and the script answers by the name of the dialog's button. What stands
# there afterwards must be the published document, which the old one is not.
echo "an older file of the same name" > "$document"

# The session bus of the test's own; the accessibility bus is started on it
# when the writer and the script ask for it, and both end with it.
status=0
timeout -k 10 400 dbus-run-session -- "$python" "$here/publish_by_name.py" "$writer" "$movie" \
    > "$scratch/driver.log" 2>&1 || status=$?
grep "^publish_by_name:" "$scratch/driver.log" || true
if [ "$status" -ne 0 ]; then
    echo "publish-by-name: the script did not publish the document (status $status)" >&2
    exit 1
fi

if [ ! -f "$document" ]; then
    echo "publish-by-name: $document was not written" >&2
    ls -l "$scratch/documents" >&2
    exit 1
fi
verify=$("$jxd" verify "$document" 2>&1) || {
    echo "publish-by-name: jxd verify failed: $verify" >&2
    exit 1
}
echo "$verify"
case "$verify" in
    *"	ok	"*) ;;
    *) echo "publish-by-name: jxd verify did not say ok" >&2; exit 1 ;;
esac
echo "publish-by-name: published by accessible names alone and verified"
