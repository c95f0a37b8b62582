#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" --target ardeno
build_dir="${BUILD_DIR:-$here/build}"
exec "$build_dir/ardeno" "$@"
