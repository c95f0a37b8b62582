#!/usr/bin/env bash
# The application end to end, against the local demo servers, each figure
# beside a reference measured in the same run:
#
#  1. the unattended install of the large demo catalogue into an empty root
#     (sign-in, product list, verification, every download written and
#     checked, the packages it installs), beside a minimal libcurl client doing
#     the same work (bench/reference_client.cpp) and beside curl fetching the
#     same files over HTTP/2 with 8 parallel streams; targets: at most 1.1 x the
#     reference client, at most 1.5 x curl, at most 150 MiB peak memory; and
#     the timeline of the run, from its own log lines stamped as they came;
#     best of three rounds (BENCH_ROUNDS=n for another count);
#  2. start-up of the binary, in its window on a virtual display, to the
#     signed-in product list of 500 products; target: under 1 s; beside curl
#     making the same sign-in and product-list requests.
#
#   bench/app_bench.sh [--small]      (--small: the small demo catalogue, for a quick look)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$here/build}"
export DEMO_SOURCE_DIR="$here"
source "$here/scripts/demo-servers.sh"

size=(--large)
[ "${1:-}" = "--small" ] && size=()

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" --target ardeno quelm-installer reference_client >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/quelm-bench.XXXXXX")"
trap 'stop_demo_servers; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "Making the ${size[*]:-small} demo catalogue..."
start_demo_servers "$work" "${size[@]}" >/dev/null

run_app() { # root, then application arguments; prints "seconds peak-KiB", keeps the log
    local root="$1"
    shift
    mkdir -p "$root"
    # Each line is stamped with the seconds since the start of the process as
    # it arrives: the stamper starts the process itself, so its own start-up
    # (a second on a busy machine) does not shift the stamps.
    QUELM_ROOT="$root" python3 -I - /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/app.log" <<'PYTHON' || {
import subprocess, sys, time
start = time.monotonic()
process = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
for line in process.stdout:
    sys.stdout.write(f"{time.monotonic() - start:9.3f} {line.decode(errors='replace')}")
    sys.stdout.flush()
sys.exit(process.wait())
PYTHON
        echo "The application failed:" >&2
        tail -20 "$work/app.log" >&2
        return 1
    }
    cat "$work/time.txt"
}

ratio() { python3 -I -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$1" "$2"; }

#------------------------------------------------------------------------------
echo
echo "1. Unattended install from an empty root"

# Three rounds, each the application, curl and the reference one after the
# other on the same servers; the best time of each counts (a busy machine
# only ever adds), and the highest peak memory.
rounds="${BENCH_ROUNDS:-3}"
best() { python3 -I -c 'import sys; print(min(sys.argv[1:], key=float))' "$@"; }
most() { python3 -I -c 'import sys; print(max(sys.argv[1:], key=int))' "$@"; }
app_times=() app_peaks=() curl_times=() curl_peaks=() reference_times=() reference_peaks=()

for round in $(seq "$rounds"); do
    rm -rf "$work/install-root" "$work/curl" "$work/reference" "$work/reference-root"
    read -r seconds kib < <(run_app "$work/install-root" \
        env -u DISPLAY "$BUILD_DIR/ardeno" --install_all --username "$DEMO_USER" --password "$DEMO_PASSWORD")
    grep -q "Unattended install: finished" "$work/app.log" || { tail -20 "$work/app.log" >&2; exit 1; }
    app_times+=("$seconds") app_peaks+=("$kib")
    [ "$seconds" = "$(best "${app_times[@]}")" ] && cp "$work/app.log" "$work/best-app.log"

    if [ "$round" = 1 ]; then
        # The references do what the install did: every product it installs (every
        # expansion, and the plug-in packages it says it installs), every file.
        python3 -I - "$DEMO_CATALOGUE" "$DEMO_FILES_URL" "$work/curl" "$work/app.log" \
            "$work/curl.config" "$work/products.txt" <<'PYTHON'
import json, re, sys, urllib.parse
catalogue, base, out = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
installed = set(re.findall(r"Unattended install: installing (.+?) \(installer", open(sys.argv[4]).read()))
products = [p for family in catalogue["owned"]["data"].values()
            for category, entries in family.items() for p in entries
            if category != "main" or p["DISPLAY_NAME"] in installed]
n = 0
with open(sys.argv[5], "w") as config, open(sys.argv[6], "w") as ids:
    for p in products:
        ids.write(f'{p["PRODUCT_ID"]}:3.1.11\n')
        for entry in catalogue["fileLists"].get(str(p["PRODUCT_ID"]), {}).get("files", []):
            n += 1
            config.write(f'url = "{base}/{urllib.parse.quote(entry["SOURCE"])}"\n')
            config.write(f'output = "{out}/{n}"\n')
PYTHON
        mapfile -t product_ids <"$work/products.txt"
    fi

    mkdir -p "$work/curl"
    # A stalled stream is given up and fetched again, as the application and
    # the reference do, instead of hanging the bench.
    /usr/bin/time -f "%e %M" -o "$work/curl.time" curl --silent --show-error --fail --http2 --parallel \
        --parallel-max 8 --speed-limit 100 --speed-time 10 --retry 5 --cacert "$QUELM_EXTRA_CA" --config "$work/curl.config" 2>"$work/curl.log"
    read -r seconds kib <"$work/curl.time"
    curl_times+=("$seconds") curl_peaks+=("$kib")

    mkdir -p "$work/reference-root"
    /usr/bin/time -f "%e %M" -o "$work/reference.time" "$BUILD_DIR/reference_client" "$QUELM_SERVER_URL" \
        "$QUELM_EXTRA_CA" "$DEMO_USER" "$DEMO_PASSWORD" "$work/reference" "$BUILD_DIR/quelm-installer" \
        "$work/reference-root" "${product_ids[@]}" >"$work/reference.log" 2>&1 || { cat "$work/reference.log" >&2; exit 1; }
    read -r seconds kib <"$work/reference.time"
    reference_times+=("$seconds") reference_peaks+=("$kib")
    echo "   round $round: application ${app_times[-1]} s, reference $seconds s, curl ${curl_times[-1]} s"
done

app_seconds=$(best "${app_times[@]}") app_kib=$(most "${app_peaks[@]}")
curl_seconds=$(best "${curl_times[@]}") curl_kib=$(most "${curl_peaks[@]}")
reference_seconds=$(best "${reference_times[@]}") reference_kib=$(most "${reference_peaks[@]}")

files=$(grep -c '^url' "$work/curl.config")
bytes=$(du -sb "$work/curl" | cut -f1)
echo "   $files files, $bytes bytes, ${#product_ids[@]} products"
echo "   best of $rounds rounds:"
echo "   application: ${app_seconds} s, peak memory $((app_kib / 1024)) MiB (target: at most 150 MiB)"
echo "   reference:   ${reference_seconds} s, peak memory $((reference_kib / 1024)) MiB (libcurl client, same work)"
echo "   curl:        ${curl_seconds} s, peak memory $((curl_kib / 1024)) MiB (the files alone)"
echo "   ratio:       $(ratio "$app_seconds" "$reference_seconds") x the reference client (target: at most 1.1)"
echo "   ratio:       $(ratio "$app_seconds" "$curl_seconds") x curl --parallel (target: at most 1.5)"

# The best run's timeline, from its stamped log lines.
python3 -I - "$work/best-app.log" "$app_seconds" <<'PYTHON'
import re, sys
stamps = []
for line in open(sys.argv[1], errors="replace"):
    parts = line.split(None, 1)
    try:
        stamps.append((float(parts[0]), parts[1].strip() if len(parts) > 1 else ""))
    except (ValueError, IndexError):
        pass
def first(pattern, default=None):
    return next((t for t, text in stamps if re.search(pattern, text)), default)
def last(pattern, default=None):
    return next((t for t, text in reversed(stamps) if re.search(pattern, text)), default)
total = float(sys.argv[2])
marks = [("start-up", 0.0),
         ("sign-in, product list and states", first(r"Signing in as")),
         ("queuing to the first transfer", first(r"Unattended install: queued")),
         ("downloading and installing", first(r": Download Attempt 1")),
         ("end of the batch noticed", last(r": Download completed successfully")),
         ("exit", first(r"Unattended install: finished")),
         ("", total)]
print("   timeline (s):")
for (name, begin), (_, end) in zip(marks, marks[1:]):
    if begin is not None and end is not None and name:
        print(f"     {name:36s} {end - begin:7.3f}")
PYTHON

#------------------------------------------------------------------------------
echo
echo "2. Start-up to the signed-in product list of 500 products"

# The demo account with 500 plug-in products in 5 families. Plug-ins are left
# alone by the unattended install, so the run ends right after the list arrived.
curl --silent --show-error --fail --cacert "$QUELM_EXTRA_CA" -X POST --data-binary @- \
    "$QUELM_SERVER_URL/__control/catalogue" >/dev/null < <(python3 -I - "$DEMO_CATALOGUE" <<'PYTHON'
import copy, json, sys
catalogue = json.load(open(sys.argv[1]))
template = catalogue["owned"]["data"]["ORVANT"]["main"][0]
owned = {"families": [], "familyNames": {}, "categories": {}, "data": {},
         "auto-downloads": [], "delete-list": [], "rename-list": []}
for f in range(5):
    key = f"FAMILY{f + 1}"
    owned["families"].append(key)
    owned["familyNames"][key] = f"Family {f + 1}"
    owned["categories"][key] = ["main"]
    products = []
    for i in range(100):
        p = copy.deepcopy(template)
        p.update(PRODUCT_ID=10000 + f * 100 + i, FAMILY=key, DISPLAY_NAME=f"Product {f + 1}-{i + 1:03d}")
        products.append(p)
    owned["data"][key] = {"main": products}
catalogue["owned"] = owned
print(json.dumps(catalogue))
PYTHON
)

# From the start of the process to its product pages, in its window on a
# virtual display that is up already: the pages are built when the list has
# arrived, right before the unattended install decides there is nothing to
# do (it leaves plug-ins alone), or the loading screen goes, if that is first.
read -r best < <(QUELM_ROOT="$work/startup-root" xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    python3 -I - "$BUILD_DIR/ardeno" "$DEMO_USER" "$DEMO_PASSWORD" <<'PYTHON'
import os, shutil, subprocess, sys, time
app, user, password = sys.argv[1:4]
root = os.environ["QUELM_ROOT"]
times = []
for attempt in range(3):
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    started = time.monotonic()
    process = subprocess.Popen([app, "--install_all", "--username", user, "--password", password],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    shown = None
    for line in process.stdout:
        if shown is None and (b"Start up time" in line or b"already up to date" in line):
            shown = time.monotonic() - started
    if process.wait() != 0 or shown is None:
        sys.exit("the application did not show its product list")
    times.append(shown)
print(f"{min(times):.2f}")
PYTHON
)
[ -n "$best" ] || exit 1

cookies="$work/cookies.txt"
read -r curl_seconds _ < <(/usr/bin/time -f "%e %M" bash -c '
    curl --silent --fail --cacert "$1" -c "$2" -d "os=mac&username=$3&password=$4" "$5/login/ardeno/" >/dev/null &&
    curl --silent --fail --cacert "$1" -b "$2" "$5/products/owned/?includeExpired=1" >/dev/null' _ \
    "$QUELM_EXTRA_CA" "$cookies" "$DEMO_USER" "$DEMO_PASSWORD" "$QUELM_SERVER_URL" 2>&1 >/dev/null)

echo "   application: $best s from start to the first family page, best of 3 (target: under 1 s)"
echo "   curl:        $curl_seconds s for the sign-in and the product list alone"
