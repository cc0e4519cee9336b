#!/bin/sh
# A window that never freezes: Publish All of many documents through the main
# window (offscreen) against the reference server, which waits before every
# answer as a far server does, while a timer of the window thread measures how
# late it runs; then the same timer over the idle window for as long again.
#
#   bench/gui/window.sh [DOCUMENTS [DELAY_MS]] [OPTION]...
#
# Defaults: 200 documents, the server waiting 20 ms before each answer. Each
# OPTION goes to bench_window_lateness (--kib K, --interval-ms I, --worst W,
# --stacks MS; see README.md). ROUNDS=R runs it R times (default 1), each
# against a server and account of its own. Needs a build with the benchmarks
# (-DJXD_BUILD_BENCH=ON -DJXD_BUILD_TESTS=ON) and bench_window_lateness built.
# Everything is written under $TMPDIR (default /tmp) and removed at the end.
set -eu
cd "$(dirname "$0")/../.."
documents=200
delay=20
case ${1:-} in [0-9]*) documents=$1; shift ;; esac
case ${1:-} in [0-9]*) delay=$1; shift ;; esac
rounds=${ROUNDS:-1}
. bench/common.sh
bench=${BENCH:-$PWD/build/bench/bench_window_lateness}
bench_start window "$bench"

echo "The window's lateness, Publish All of $documents documents, the server waiting ${delay} ms before each" \
    "answer; $(nproc) cores, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
round=1
while [ "$round" -le "$rounds" ]; do
    run=$work/round-$round
    start_server "$run" "Window bench" --delay-ms "$delay"
    mkdir -m 700 "$run/runtime" "$run/tmp"
    # Qt makes a runtime folder of its own in /tmp without one.
    [ "$rounds" -eq 1 ] || echo "Round $round:"
    XDG_CONFIG_HOME=$run/config XDG_STATE_HOME=$run/state XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$run/runtime} \
        TMPDIR=$run/tmp "$bench" --documents "$documents" "$@" ||
        echo "  (bench_window_lateness exit status $?: a document failed or a message was given; see above)"
    stop_server
    rm -rf "$run"
    round=$((round + 1))
done
echo "Load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
