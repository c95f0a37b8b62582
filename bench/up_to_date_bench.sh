#!/usr/bin/env bash
# The unattended run that finds everything already up to date (sign-in,
# product list, product data, verification, nothing to fetch): its processor
# time (user + system) against the local demo servers, the best of several
# runs, beside a reference build of the application measured in the same
# run on the same servers and the same installed root.
#
#   bench/up_to_date_bench.sh [REFERENCE_BUILD_DIR] [--large]
#
# Without a reference build only this tree's figure is given. BENCH_ROUNDS=n
# sets the number of runs of each (default 5), taking turns.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$here/build}"
export DEMO_SOURCE_DIR="$here"
source "$here/scripts/demo-servers.sh"

reference="" size=()
for argument in "$@"; do
    case "$argument" in
        --large) size=(--large) ;;
        *) reference="$argument" ;;
    esac
done

work="$(mktemp -d "${TMPDIR:-/tmp}/quelm-uptodate.XXXXXX")"
trap 'stop_demo_servers; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

start_demo_servers "$work" "${size[@]}" >/dev/null

run() { # build dir, root; prints "user+system seconds"
    QUELM_ROOT="$2" /usr/bin/time -f "%U %S" -o "$work/time.txt" env -u DISPLAY "$1/ardeno" --install_all \
        --username "$DEMO_USER" --password "$DEMO_PASSWORD" >"$work/app.log" 2>&1 || { tail -20 "$work/app.log" >&2; return 1; }
    python3 -I -c 'import sys; u, s = sys.argv[1:3]; print(f"{float(u) + float(s):.3f}")' $(cat "$work/time.txt")
}

# Installed once; every measured run starts from a copy of this root.
mkdir -p "$work/installed"
run "$BUILD_DIR" "$work/installed" >/dev/null
grep -q "Unattended install: finished" "$work/app.log" || { tail -20 "$work/app.log" >&2; exit 1; }

best() { python3 -I -c 'import sys; print(min(sys.argv[1:], key=float))' "$@"; }
builds=("$BUILD_DIR")
[ -n "$reference" ] && builds+=("$reference")
declare -A times

for round in $(seq "${BENCH_ROUNDS:-5}"); do
    for build in "${builds[@]}"; do
        rm -rf "$work/root" && cp -a "$work/installed" "$work/root"
        seconds="$(run "$build" "$work/root")"
        grep -q "already up to date" "$work/app.log" || { echo "not up to date with $build" >&2; tail -20 "$work/app.log" >&2; exit 1; }
        times[$build]="${times[$build]:-} $seconds"
    done
done

for build in "${builds[@]}"; do
    # shellcheck disable=SC2086
    echo "$build: best $(best ${times[$build]}) s of processor time (runs:${times[$build]})"
done
