#!/usr/bin/env bash
# Builds everything with clang into build-clang/ (or $BUILD_DIR), warnings as
# errors as in the GCC build. Extra arguments go to the build tool.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$here/build-clang}" \
    CMAKE_OPTIONS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ ${CMAKE_OPTIONS:-}" \
    bash "$here/scripts/build.sh" "$@"
