#!/usr/bin/env bash
# The unattended install of many small products, against the local demo
# servers: the bulk demo catalogue of 1,000 and of 10,000 products (one small
# file each), each installed into an empty root by the real binary. Printed
# for each: products a second over the first and over the last thousand
# products that finished, measured in the same run. Target: the last
# thousand of the 10,000 at least 0.9 times as fast as the first thousand
# (the cost of a product must not grow with the catalogue or the queue).
#
#   bench/scale_bench.sh [SIZES...]      (default: 1000 10000)
#   NO_BUILD=1 uses the binaries in $BUILD_DIR as they are.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$here/build}"
export DEMO_SOURCE_DIR="$here"
source "$here/scripts/demo-servers.sh"

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000)

if [ -z "${NO_BUILD:-}" ]; then
    bash "$here/scripts/setup.sh"
    bash "$here/scripts/build.sh" --target ardeno quelm-installer >/dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quelm-scale.XXXXXX")"
trap 'stop_demo_servers; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

results=()
for size in "${sizes[@]}"; do
    echo "Making the bulk demo catalogue of $size products..."
    start_demo_servers "$work/servers-$size" --bulk "$size" >/dev/null

    # Each finished product is timed as its line arrives; the binary writes
    # its log to the standard error stream as it goes.
    result="$(QUELM_ROOT="$work/root-$size" python3 -I - "$BUILD_DIR/ardeno" "$DEMO_USER" "$DEMO_PASSWORD" \
        "$work/app-$size.log" <<'PYTHON'
import os, subprocess, sys, time
app, user, password, log = sys.argv[1:5]
os.makedirs(os.environ["QUELM_ROOT"], exist_ok=True)
env = dict(os.environ)
env.pop("DISPLAY", None)
started = time.monotonic()
process = subprocess.Popen([app, "--install_all", "--username", user, "--password", password],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
finished = []
with open(log, "wb") as out:
    for line in process.stdout:
        out.write(line)
        if b": Download completed successfully" in line:
            finished.append(time.monotonic())
code = process.wait()
total = time.monotonic() - started
if code != 0 or len(finished) < 2:
    sys.exit(f"the install failed (exit {code}, {len(finished)} products finished)")
block = min(1000, len(finished) - 1)
def rate(first, last):
    return (last - first) / max(finished[last] - finished[first], 1e-3)
first = rate(0, block)
last = rate(len(finished) - 1 - block, len(finished) - 1)
print(f"{len(finished)} {total:.1f} {first:.1f} {last:.1f} {last / first:.2f}")
PYTHON
)" || { tail -20 "$work/app-$size.log" >&2; exit 1; }
    stop_demo_servers
    read -r count seconds first last ratio <<<"$result"
    results+=("$size products: $count installed in $seconds s; first thousand $first products/s, last thousand $last products/s; last/first $ratio")
    echo "   ${results[-1]}"
done

echo
echo "Unattended install, products a second (target: last thousand at least 0.9 x the first, 10,000 products)"
for line in "${results[@]}"; do
    echo "   $line"
done
