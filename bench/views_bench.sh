#!/usr/bin/env bash
# The views with 500 products in 5 families (the demo generator's --bulk),
# each figure beside its target:
#
#  1. start-up of the binary, in its window on a virtual display that is up
#     already, to the first family page (the loading screen gone and the
#     page painted); target: under 1 s;
#  2. a full repaint of a family page of 200 cards, and the frames of
#     scrolling it; target: under 8 ms;
#  3. the message thread's longest stall while 500 icons load, while a
#     download of 3,000 files reports its progress, and while a page of 200
#     cards scrolls to its end and back; target: under 50 ms;
#  4. the resident memory, at its peak and after a minute idle, once every
#     family page has been shown and scrolled to its end, with 50 and with
#     500 products, and the drawing process's with its shared memory;
#     target: a peak of at most 200 MiB with 500, and an idle figure that
#     follows the screen, not the catalogue;
#  5. the message thread's share of time while the sign-in dialog's
#     spinner runs.
#
#  6. the settings page with 5 families on 3 drives: opening it (built and
#     painted) and its repaint, beside the family page's frame in the same
#     run; targets: under 100 ms and under 8 ms; and the disk-space figures
#     read on the message thread; target: under 5 ms.
#
# 2 to 6 run inside the test runner against the local servers (the
# ViewsBenchmark tests, skipped by ordinary test runs).
#
#   bench/views_bench.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$here/build}"
export DEMO_SOURCE_DIR="$here"
source "$here/scripts/demo-servers.sh"

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" --target ardeno ardeno_tests quelm-installer >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/quelm-views-bench.XXXXXX")"
trap 'stop_demo_servers; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "Making the bulk demo catalogue (500 products in 5 families)..."
start_demo_servers "$work" --bulk 500 >/dev/null

#------------------------------------------------------------------------------
echo
echo "1. Start-up to the first family page"

# Signed in from the command line with the licence already accepted, in a
# window on a display that is up before the clock starts; best of 3. The
# window logs "Start up time" as the loading screen gives way to the first
# family page, which paints in the same turn of the message loop.
read -r best window < <(QUELM_ROOT="$work/startup-root" xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    python3 -I - "$BUILD_DIR/ardeno" "$DEMO_USER" "$DEMO_PASSWORD" "$here/resources/eula.md" <<'PYTHON'
import json, os, pwd, shutil, signal, subprocess, sys, time
app, user, password, eula = sys.argv[1:5]
root = os.environ["QUELM_ROOT"]

def eula_hash(text):
    # JUCE's String::hashCode: h = 31 h + code point, in 32-bit two's complement.
    h = 0
    for character in text:
        h = (31 * h + ord(character)) & 0xFFFFFFFF
    return h - (1 << 32) if h >= (1 << 31) else h

with open(eula, encoding="utf-8") as f:
    accepted = eula_hash(f.read())

times = []
for attempt in range(3):
    shutil.rmtree(root, ignore_errors=True)
    data = os.path.join(root, "Users", pwd.getpwuid(os.getuid()).pw_name,
                        "Library/Application Support/Quelm/ardeno")
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"eula_version": accepted}, f)
    started = time.monotonic()
    process = subprocess.Popen([app, "--username", user, "--password", password],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    shown = window = None
    for line in process.stdout:
        if window is None and b"Uptime: " in line:
            window = time.monotonic() - started
        if b"Start up time" in line:
            shown = time.monotonic() - started
            break
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if shown is None:
        sys.exit("the application did not show a family page")
    times.append((shown, window if window is not None else float("nan")))
best = min(times)
print(f"{best[0]:.3f} {best[1]:.3f}")
PYTHON
)
[ -n "$best" ] || exit 1
echo "   application: $best s from start to the first family page, best of 3 (target: under 1 s)"
echo "   reference: $window s from start to the window's start lines in the same run (process, libraries, window)"

#------------------------------------------------------------------------------
echo
echo "2. to 5. Repaints, the message thread's stalls and share, resident memory"
cd "$BUILD_DIR"
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" ./ardeno_tests --gtest_also_run_disabled_tests \
    --gtest_filter='ViewsBenchmark*:SettingsBenchmark*' 2>&1 | grep -E '^(Longest|Full|Frame|Resident|Drawing|Message|[0-9]+ files|Settings|Disk)|FAILED|Failure' |
    tee "$work/figures" | sed 's/^/   /'

# Whether memory follows the catalogue or the screen: 500 products against 50.
awk '/^Resident memory with/ { for (i = 1; i <= NF; ++i) { if ($i == "peak") peak[$4] = $(i + 1)
                                                         if ($i == "MiB" && $(i + 1) == "after") rest[$4] = $(i - 1) } }
     END { if (peak[50] > 0 && rest[50] > 0)
               printf "   500 products against 50: peak %.2f times, idle %.2f times (10 times as many products)\n",
                   peak[500] / peak[50], rest[500] / rest[50] }' "$work/figures"
