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
export BUILD_DIR="${BUILD_DIR:-$here/build}"
export DEMO_SOURCE_DIR="$here"
source "$here/scripts/demo-servers.sh"

catalogue_size=()
if [ "${1:-}" = "--large" ]; then
    catalogue_size=(--large)
    shift
fi

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" --target ardeno quelm-installer

work="$(mktemp -d "${TMPDIR:-/tmp}/quelm-demo.XXXXXX")"
trap 'stop_demo_servers; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "Making the demo catalogue..."
start_demo_servers "$work" "${catalogue_size[@]}"

export QUELM_ROOT="$work/root"
mkdir -p "$QUELM_ROOT"

echo
echo "Content server: $QUELM_SERVER_URL    files (HTTP/2): $DEMO_FILES_URL"
echo "Demo account:   e-mail $DEMO_USER    password $DEMO_PASSWORD"
echo

if [ -n "${DISPLAY:-}" ]; then
    status=0
    "$BUILD_DIR/ardeno" "$@" || status=$?
    exit $status
fi

echo "No display: installing everything the demo account owns, unattended."
echo
started=$SECONDS
status=0
"$BUILD_DIR/ardeno" --install_all --username "$DEMO_USER" --password "$DEMO_PASSWORD" "$@" || status=$?

files=$(find "$QUELM_ROOT" -type f -path '*/Presets/Quelm/*' | wc -l)
bytes=$(find "$QUELM_ROOT" -type f -path '*/Presets/Quelm/*' -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
echo
echo "Summary: exit code $status after $((SECONDS - started)) s; $files content files ($bytes bytes) installed below $QUELM_ROOT"
echo "(the root and the servers are removed now)"
exit $status
