# Sourced by the scripts that run the application against local stand-ins of
# Quelm's servers: demo.sh, screenshots.sh and the application benchmark.
#
#   start_demo_servers WORK_FOLDER [make_demo_catalogue.py options...]
#
# Makes a test certificate authority and the demo catalogue in WORK_FOLDER,
# starts nghttpd (the files, over HTTP/2) and the content server on
# 127.0.0.1, and exports what the application and its caller need:
#   QUELM_SERVER_URL, QUELM_ACCOUNT_URL, QUELM_EXTRA_CA   the port's settings
#   DEMO_USER, DEMO_PASSWORD                              the demo account
#   DEMO_FILES_URL, DEMO_CATALOGUE                        nghttpd and catalogue.json
# stop_demo_servers ends both servers; call it before removing WORK_FOLDER.
# Needs BUILD_DIR (for quelm-installer) and the source tree in DEMO_SOURCE_DIR.

demo_server_pids=()

stop_demo_servers() {
    local pid
    for pid in "${demo_server_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${demo_server_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    demo_server_pids=()
}

start_demo_servers() {
    local work="$1"
    shift

    bash "$DEMO_SOURCE_DIR/tests/servers/make_certs.sh" "$work/certs"
    python3 -I "$DEMO_SOURCE_DIR/tests/demo/make_demo_catalogue.py" "$work/catalogue" \
        --installer "$BUILD_DIR/quelm-installer" "$@"
    DEMO_CATALOGUE="$work/catalogue/catalogue.json"

    # nghttpd's port is picked before it binds it: try again when it was taken meanwhile.
    local attempt port nghttpd_pid
    DEMO_FILES_URL=""
    for attempt in 1 2 3 4 5; do
        port="$(python3 -I -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
        nghttpd --address=127.0.0.1 --htdocs="$work/catalogue/static" "$port" \
            "$work/certs/server.key" "$work/certs/server.pem" >/dev/null 2>"$work/nghttpd.log" &
        nghttpd_pid=$!
        for _ in $(seq 100); do
            if curl -s -o /dev/null --http2 --cacert "$work/certs/ca.pem" "https://127.0.0.1:$port/"; then
                DEMO_FILES_URL="https://127.0.0.1:$port"
                break
            fi
            kill -0 "$nghttpd_pid" 2>/dev/null || break
            sleep 0.05
        done
        if [ -n "$DEMO_FILES_URL" ]; then
            demo_server_pids+=("$nghttpd_pid")
            break
        fi
        kill "$nghttpd_pid" 2>/dev/null || true
        wait "$nghttpd_pid" 2>/dev/null || true
    done
    if [ -z "$DEMO_FILES_URL" ]; then
        echo "nghttpd did not start:" >&2
        cat "$work/nghttpd.log" >&2
        return 1
    fi

    # The file lists send the downloads to nghttpd.
    python3 -I - "$DEMO_CATALOGUE" "$DEMO_FILES_URL" <<'PYTHON'
import json, os, sys
path, files_url = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    catalogue = json.load(f)
catalogue["fileBase"] = files_url
with open(path + ".part", "w", encoding="utf-8") as f:
    json.dump(catalogue, f)
os.replace(path + ".part", path)
PYTHON

    # The server ends with this shell; its pid is taken here, since the
    # arguments of a command started with "&" are expanded in the new process.
    local shell_pid=$BASHPID
    mkfifo "$work/server.port"
    python3 -I "$DEMO_SOURCE_DIR/tests/servers/content_server.py" \
        --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
        --catalogue "$DEMO_CATALOGUE" --static "$work/catalogue/static" \
        --host 127.0.0.1 --port 0 --parent-pid "$shell_pid" >"$work/server.port" 2>"$work/server.log" &
    demo_server_pids+=($!)
    local word server_port
    read -r -t 20 word server_port <"$work/server.port" || true
    if [ "${word:-}" != "PORT" ] || [ -z "${server_port:-}" ]; then
        echo "The content server did not start:" >&2
        cat "$work/server.log" >&2
        return 1
    fi

    local account
    mapfile -t account < <(python3 -I -c 'import json, sys; a = json.load(open(sys.argv[1])); print(a["username"]); print(a["password"])' \
        "$work/catalogue/account.json")
    DEMO_USER="${account[0]}"
    DEMO_PASSWORD="${account[1]}"

    export QUELM_SERVER_URL="https://127.0.0.1:$server_port"
    export QUELM_ACCOUNT_URL="$QUELM_SERVER_URL"
    export QUELM_EXTRA_CA="$work/certs/ca.pem"
}
