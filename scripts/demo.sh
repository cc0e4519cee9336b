#!/bin/sh
# Installs what the project needs, builds what the demo runs and runs the main
# job: the writer protecting a few sample Flash movies and registering them
# with a reference administration server on this machine.
#
# Everything the demo makes lives in build/demo/: the server's database, the
# writer's data folder (account and settings), the sample movies and the
# protected documents. Each run starts afresh.
#
# Without a display, DEMO_HEADLESS=1 publishes the samples with the
# command-line program jxd instead of the window, then inspects and verifies
# the documents.
# DEMO_INSTALLED=1 runs the installed programs (jxdwriter and jxd on PATH, as
# the package or `cmake --install` put them) instead of building them; only
# the reference server of the build is built and run.
set -eu
cd "$(dirname "$0")/.."

headless=${DEMO_HEADLESS:-0}
installed=${DEMO_INSTALLED:-0}
# The display first: nothing is installed or built for a demo that cannot run.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$headless" != 1 ]; then
    cat >&2 <<'EOT'
The writer is a windowed program and there is no display here.
Run the demo without one instead:

    DEMO_HEADLESS=1 ./scripts/demo.sh
EOT
    exit 1
fi

if [ "$installed" = 1 ]; then
    writer=$(command -v jxdwriter) || { echo "demo: jxdwriter is not installed" >&2; exit 1; }
    jxd=$(command -v jxd || echo ./build/bin/jxd)
    targets=jxdrefserver
else
    if [ "$(id -u)" -eq 0 ]; then ./scripts/install-deps.sh; else sudo ./scripts/install-deps.sh; fi
    writer=./build/bin/jxdwriter
    jxd=./build/bin/jxd
    # The programs, their libraries and the reference server; no tests, no
    # benchmarks.
    targets="jxdwriter KVQw KvqLib jxdrefserver"
    [ ! -f src/jxd/CMakeLists.txt ] || targets="$targets jxd"
fi
if [ ! -x build/tools/jxdrefserver ] || [ ! -x "$writer" ]; then
    echo "Building $targets into build/: the first build takes about 1 minute 30 s on two"
    echo "idle cores (2 minutes 45 s of processor time), more on a busy machine; later"
    echo "runs take seconds."
fi
started=$(date +%s)
# Tests and benchmarks off; a build folder that the installed programs came
# from is left as it is configured.
if [ "$installed" != 1 ] || [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJXD_BUILD_TESTS=OFF -DJXD_BUILD_BENCH=OFF >/dev/null
fi
# shellcheck disable=SC2086
cmake --build build -j"$(nproc)" --target $targets
echo "Built in $(($(date +%s) - started)) s."

demo=build/demo
server=build/tools/jxdrefserver
rm -rf "$demo"
mkdir -p "$demo/config"

# The reference server on a free loopback port, stopped when the demo ends.
"$server" serve --db "$demo/refserver.sqlite" --port 0 > "$demo/server.port" 2> "$demo/server.log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
# Ctrl+C ends the writer; the demo still reports what was published.
trap ':' INT TERM
port=
tries=0
while [ -z "$port" ]; do
    if ! kill -0 "$server_pid" 2>/dev/null || [ "$tries" -ge 100 ]; then
        echo "demo: the reference server did not start:" >&2
        cat "$demo/server.log" >&2
        exit 1
    fi
    sleep 0.1
    port=$(head -n 1 "$demo/server.port")
    tries=$((tries + 1))
done
address="http://127.0.0.1:$port"

# A demo account with two publications: one with a key, one that takes the
# key of its first document. The account file goes into the writer's data
# folder under build/demo/config.
# The password comes on standard input, never on a command line.
head -c 12 /dev/urandom | base64 | "$server" provision --db "$demo/refserver.sqlite" \
    --user demo --password-file - \
    --publisher "Demo Films (reference) ID42" --server-address "$address" --data-folder "$demo/config" \
    --publication "101|Training Library|Films for new staff|$(head -c 16 /dev/urandom | base64)" \
    --publication "102|Customer Showcase|Product films (no key yet)|" > /dev/null

./scripts/demo/make-samples.sh "$demo/documents"

cat <<EOF

Reference server: $address (requests logged in $demo/server.log)
Sample movies:    $demo/documents/
Writer data:      $demo/config/Orvanta/JXDWriter/

Set the rights (on "Flash Access" the publications come from the server) and
press Publish or Publish All. The protected documents are written beside the
movies, with ".jxd".
EOF
export XDG_CONFIG_HOME="$PWD/$demo/config"
set -- "$demo"/documents/*.swf
if [ "$headless" = 1 ]; then
    # No window: the command-line program publishes the samples, then tells
    # what the documents say and checks them against the server.
    echo
    echo "Without a display: jxd publish, then jxd inspect and jxd verify."
    echo "\$ jxd publish --publication \"Training Library\" $demo/documents/*.swf"
    "$jxd" publish --publication "Training Library" "$@" || true
    set -- "$demo"/documents/*.jxd
    echo
    echo "\$ jxd inspect $demo/documents/*.jxd"
    "$jxd" inspect "$@" || true
    echo
    echo "\$ jxd verify $demo/documents/*.jxd"
    "$jxd" verify "$@" || true
else
    "$writer" "$@" || true
fi

echo
echo "Documents the server registered (id, title, access):"
"$server" dump --db "$demo/refserver.sqlite" |
    awk -F '\t' '$1 == "document" { printf "  %s  %s  (%s)\n", $3, $6, $11 == "" ? "individual customers" : $11 }'
echo "Protected documents:"
for document in "$demo"/documents/*.jxd; do
    [ -e "$document" ] && echo "  $document" || echo "  none"
done
