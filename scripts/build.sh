#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR).
#   BUILD_TYPE=Debug SANITIZE=address|thread  pick a sanitizer build;
#   JOBS=N  compile N files at once (default: one per core).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
options=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
case "${SANITIZE:-}" in
    "") options+=(-DARDENO_SANITIZE=OFF -DARDENO_TSAN=OFF) ;;
    address) options+=(-DARDENO_SANITIZE=ON -DARDENO_TSAN=OFF) ;;
    thread) options+=(-DARDENO_SANITIZE=OFF -DARDENO_TSAN=ON) ;;
    *) echo "SANITIZE must be address or thread" >&2; exit 2 ;;
esac
# Ninja starts our own files while JUCE's modules still compile; make holds
# every target back until the ones it links against are done.
if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build_dir/CMakeCache.txt"; then
    rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
cmake -S "$here" -B "$build_dir" -G Ninja "${options[@]}" ${CMAKE_OPTIONS:-} >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" "$@"
