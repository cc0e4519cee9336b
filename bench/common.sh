# Sourced by the benchmark scripts, from the repository's root.
#
#   bench_start NAME [TOOL]...   $jxd and $server, the programs of the build,
#                                and each further TOOL must be there; $work is
#                                a scratch folder, removed at exit with the
#                                server
#   start_server RUN PUBLISHER [OPTION]...
#                                a reference server and an account of its own:
#                                its database, log and port in RUN, the account
#                                in RUN/config (XDG_CONFIG_HOME), with the
#                                publication 7 "Catalogue"; each OPTION goes to
#                                the server's serve (--delay-ms 20)
#   stop_server

server_pid=

bench_start() {
    name=$1
    shift
    jxd=$PWD/build/bin/jxd
    server=$PWD/build/tools/jxdrefserver
    for tool in "$jxd" "$server" "$@"; do
        [ -x "$tool" ] || { echo "$name: $tool is missing" >&2; exit 1; }
    done
    work=$(mktemp -d "${TMPDIR:-/tmp}/jxd-$name-XXXXXX")
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}

bench_cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}

start_server() {
    run=$1
    publisher=$2
    shift 2
    mkdir -p "$run/config" "$run/state"
    "$server" serve --db "$run/server.sqlite" --port 0 "$@" > "$run/server.port" 2> "$run/server.log" &
    server_pid=$!
    port=
    while [ -z "$port" ]; do
        kill -0 "$server_pid" 2>/dev/null || { cat "$run/server.log" >&2; exit 1; }
        sleep 0.1
        port=$(head -n 1 "$run/server.port")
    done
    head -c 12 /dev/urandom | base64 | "$server" provision --db "$run/server.sqlite" --user bench --password-file - \
        --publisher "$publisher" --server-address "http://127.0.0.1:$port" --data-folder "$run/config" \
        --publication "7|Catalogue|Bench films|$(head -c 16 /dev/urandom | base64)" > /dev/null
}

stop_server() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
}
