#!/usr/bin/env bash
# Installs what is missing, checks the format, and runs the whole test suite
# twice: the normal build, then a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer (built while the first suite runs). Extra
# arguments go to ctest.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

# Each stage says how long it took, so that a slow CI run shows where.
stage() {
    local name="$1" start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

stage setup bash "$here/scripts/setup.sh"
stage "format check" bash "$here/scripts/check-format.sh"
stage "build" bash "$here/scripts/build.sh"

# The sanitizer build is made while the tests run, at the lowest priority:
# the tests mostly wait on servers, child processes and timers, and the
# build takes only the processor time they leave. In a session of its own,
# so that the whole of it (ninja, the compilers) can be ended with the script.
sanitizer_log="$(mktemp)"
setsid nice -n 19 bash "$here/scripts/test-asan.sh" --build-only >"$sanitizer_log" 2>&1 &
sanitizer_build=$!
end_sanitizer_build() {
    kill -- "-$sanitizer_build" 2>/dev/null || true
    wait "$sanitizer_build" 2>/dev/null || true
    rm -f "$sanitizer_log"
}
trap end_sanitizer_build EXIT

stage "tests (the sanitizer build beside them)" bash "$here/scripts/run-ctest.sh" "${BUILD_DIR:-$here/build}" "$@"

wait_for_sanitizer_build() {
    local status=0
    wait "$sanitizer_build" || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$sanitizer_log"
        echo "== the sanitizer build failed"
        return "$status"
    fi
    grep '^== sanitizer build:' "$sanitizer_log" || true
}
stage "rest of the sanitizer build" wait_for_sanitizer_build
stage "sanitizer tests" bash "$here/scripts/test-asan.sh" --tests-only "$@"
