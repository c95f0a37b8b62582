#!/usr/bin/env bash
# The application against local stand-ins of Quelm's servers, with the demo account.
#
#   demo.sh [--large] [application arguments...]
#
# Installs what is missing and builds; makes the demo catalogue, a test
# certificate authority trusted only by this run, the content server and an
# HTTP/2 file server (nghttpd) on 127.0.0.1; prints the demo account; then
# starts the application pointed at them, with a folder of its own as the
# machine's root. With a display it opens the window; without one it runs the
# unattended install of everything the account owns and prints a summary.
# The servers and every file of the run go away when the application ends.
#   --large   the sizes of a real catalogue (a few hundred MB of content)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"

catalogue_size=()
if [ "${1:-}" = "--large" ]; then
    catalogue_size=(--large)
    shift
fi

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" --target ardeno quelm-installer

work="$(mktemp -d "${TMPDIR:-/tmp}/quelm-demo.XXXXXX")"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
    python3 -I -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

echo "Making the demo catalogue..."
bash "$here/tests/servers/make_certs.sh" "$work/certs"
python3 -I "$here/tests/demo/make_demo_catalogue.py" "$work/catalogue" \
    --installer "$build_dir/quelm-installer" "${catalogue_size[@]}"

# The files come from nghttpd, over HTTP/2 as from the real content network.
# Its port is picked before it binds it, so try again when it was taken meanwhile.
files_url=""
for attempt in 1 2 3 4 5; do
    port="$(free_port)"
    nghttpd --address=127.0.0.1 --htdocs="$work/catalogue/static" "$port" \
        "$work/certs/server.key" "$work/certs/server.pem" >/dev/null 2>"$work/nghttpd.log" &
    nghttpd_pid=$!
    for _ in $(seq 100); do
        if curl -s -o /dev/null --http2 --cacert "$work/certs/ca.pem" "https://127.0.0.1:$port/"; then
            files_url="https://127.0.0.1:$port"
            break
        fi
        kill -0 "$nghttpd_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -n "$files_url" ]; then
        pids+=("$nghttpd_pid")
        break
    fi
    kill "$nghttpd_pid" 2>/dev/null || true
    wait "$nghttpd_pid" 2>/dev/null || true
done
if [ -z "$files_url" ]; then
    echo "nghttpd did not start:" >&2
    cat "$work/nghttpd.log" >&2
    exit 1
fi

python3 -I - "$work/catalogue/catalogue.json" "$files_url" <<'EOF'
import json, os, sys
path, files_url = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    catalogue = json.load(f)
catalogue["fileBase"] = files_url
with open(path + ".part", "w", encoding="utf-8") as f:
    json.dump(catalogue, f)
os.replace(path + ".part", path)
EOF

mkfifo "$work/server.port"
python3 -I "$here/tests/servers/content_server.py" \
    --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --catalogue "$work/catalogue/catalogue.json" --static "$work/catalogue/static" \
    --host 127.0.0.1 --port 0 --parent-pid $$ >"$work/server.port" 2>"$work/server.log" &
pids+=($!)
read -r -t 20 word server_port <"$work/server.port" || true
if [ "${word:-}" != "PORT" ] || [ -z "${server_port:-}" ]; then
    echo "The content server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi

mapfile -t account < <(python3 -I -c 'import json, sys; a = json.load(open(sys.argv[1])); print(a["username"]); print(a["password"])' \
    "$work/catalogue/account.json")

export QUELM_ROOT="$work/root"
export QUELM_SERVER_URL="https://127.0.0.1:$server_port"
export QUELM_ACCOUNT_URL="$QUELM_SERVER_URL"
export QUELM_EXTRA_CA="$work/certs/ca.pem"
mkdir -p "$QUELM_ROOT"

echo
echo "Content server: $QUELM_SERVER_URL    files (HTTP/2): $files_url"
echo "Demo account:   e-mail ${account[0]}    password ${account[1]}"
echo

if [ -n "${DISPLAY:-}" ]; then
    "$build_dir/ardeno" "$@"
    exit $?
fi

echo "No display: installing everything the demo account owns, unattended."
echo
started=$SECONDS
status=0
"$build_dir/ardeno" --install_all --username "${account[0]}" --password "${account[1]}" "$@" || status=$?

files=$(find "$QUELM_ROOT" -type f -path '*/Presets/Quelm/*' | wc -l)
bytes=$(find "$QUELM_ROOT" -type f -path '*/Presets/Quelm/*' -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
echo
echo "Summary: exit code $status after $((SECONDS - started)) s; $files content files ($bytes bytes) installed below $QUELM_ROOT"
echo "(the root and the servers are removed now)"
exit $status
