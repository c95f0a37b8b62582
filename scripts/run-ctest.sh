#!/usr/bin/env bash
# Runs the test suite of one build folder. View tests open real windows:
# without a display, each test that runs at the same time gets a virtual
# display of its own (ctest hands them out as resources), so that windows of
# different tests never take each other's keyboard focus or wait for it.
#   run-ctest.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build_dir="$1"
scripts="$(cd "$(dirname "$0")" && pwd)"
shift
cd "$build_dir"
# Two tests per core by default: most of them spend their time waiting on
# servers, child processes and timers, not on the processor.
jobs="${JOBS:-$(($(nproc) * 2))}"
run=(ctest --output-on-failure -j "$jobs" "$@")
# The tests get a temporary folder of their own, which must be empty again
# when they end: a test that leaves something there fails the run. Open to
# all and sticky as /tmp is, since some tests run parts as another user.
tests_temp="$(mktemp -d "${TMPDIR:-/tmp}/ardeno-suite.XXXXXX")"
chmod 1777 "$tests_temp"
# espeak-ng 1.51 looks for a sound server as it starts, even to render speech
# into a buffer: without XDG_RUNTIME_DIR, the sound library makes
# pulse-<machine id> in TMPDIR and a link to it in ~/.config/pulse. The tests
# get a runtime folder of their own, removed with the run.
tests_runtime="$(mktemp -d "${TMPDIR:-/tmp}/ardeno-runtime.XXXXXX")"
displays=""
pids=()
cleanup() {
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -z "$displays" ] || rm -rf "$displays"
    rm -rf "$tests_temp" "$tests_runtime"
}
trap cleanup EXIT

# On a failure, the end of each failed test's output is repeated last.
run_and_report() {
    local status=0
    TMPDIR="$tests_temp" XDG_RUNTIME_DIR="$tests_runtime" "$@" || status=$?
    [ "$status" -eq 0 ] || python3 "$scripts/failed-test-tails.py" . || true
    local left
    # Listed by the first lines: a folder left that cannot be read, or more than
    # twenty entries, still fails the run.
    left="$(cd "$tests_temp" && { find . -mindepth 1 -maxdepth 2 -printf '%M %u %p\n' 2>&1 || true; } | head -n 20 || true)"
    if [ -n "$left" ]; then
        echo "The tests left this in their temporary folder:" >&2
        echo "$left" >&2
        [ "$status" -ne 0 ] || status=1
    fi
    return "$status"
}

if [ -n "${DISPLAY:-}" ]; then
    run_and_report "${run[@]}"
    exit
fi

displays="$(mktemp -d "${TMPDIR:-/tmp}/ardeno-displays.XXXXXX")"
trap 'exit 130' INT TERM

# Each server picks a free display number itself and writes it out when ready.
# It is not reset when its last client leaves: a reset loads its extensions
# and compiles the keymap again, for each test process.
for i in $(seq 1 "$jobs"); do
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$displays/$i" >/dev/null 2>&1 &
    pids+=($!)
done
entries=()
for i in $(seq 1 "$jobs"); do
    for _ in $(seq 1 200); do
        [ -s "$displays/$i" ] && break
        sleep 0.05
    done
    number="$(tr -dc 0-9 <"$displays/$i")"
    if [ -z "$number" ]; then
        echo "A virtual display did not start" >&2
        exit 1
    fi
    entries+=("{ \"id\": \"$number\", \"slots\": 1 }")
done
spec="$displays/resources.json"
(
    IFS=,
    echo "{ \"version\": { \"major\": 1, \"minor\": 0 }, \"local\": [ { \"display\": [ ${entries[*]} ] } ] }"
) >"$spec"

run_and_report "${run[@]}" --resource-spec-file "$spec"
