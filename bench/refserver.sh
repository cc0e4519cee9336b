# Sourced by the benchmark scripts: a reference server and an account of its
# own for each run. Needs $server (the jxdrefserver program); the script's
# exit trap kills $server_pid.
#
#   start_server RUN PUBLISHER   the server's database, log and port in RUN;
#                                the account in RUN/config (XDG_CONFIG_HOME),
#                                with the publication 7 "Catalogue"
#   stop_server

server_pid=

start_server() {
    run=$1
    mkdir -p "$run/config" "$run/state"
    "$server" serve --db "$run/server.sqlite" --port 0 > "$run/server.port" 2> "$run/server.log" &
    server_pid=$!
    port=
    while [ -z "$port" ]; do
        kill -0 "$server_pid" 2>/dev/null || { cat "$run/server.log" >&2; exit 1; }
        sleep 0.1
        port=$(head -n 1 "$run/server.port")
    done
    "$server" provision --db "$run/server.sqlite" --user bench --password "$(head -c 12 /dev/urandom | base64)" \
        --publisher "$2" --server-address "http://127.0.0.1:$port" --data-folder "$run/config" \
        --publication "7|Catalogue|Bench films|$(head -c 16 /dev/urandom | base64)" > /dev/null
}

stop_server() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
}
