#!/usr/bin/env bash
# Fuzzes the GIF decoder with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for the given number of seconds.
#   bash scripts/fuzz-gif.sh SECONDS [libFuzzer options...]
# Builds with Debian's clang (package clang, whose libclang-rt-14-dev holds
# libFuzzer) into build-fuzz/ (or $FUZZ_DIR); the corpus grows in
# $FUZZ_DIR/corpus and crashing inputs are saved in $FUZZ_DIR/crashes.
# Exit code 0: no fault found; 1: a fault (its input is named above); 2: wrong usage.
set -euo pipefail

if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [libFuzzer options...]" >&2
    exit 2
fi
seconds="$1"
shift

here="$(cd "$(dirname "$0")/.." && pwd)"
out="${FUZZ_DIR:-$here/build-fuzz}"
juce_modules=/usr/share/juce/modules
mkdir -p "$out/corpus" "$out/crashes"

for tool in clang++ /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
defines=(-DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1
    -DJUCE_MODULE_AVAILABLE_juce_core=1 -DJUCE_USE_CURL=0 -DNDEBUG=1)
flags=(-std=c++17 -g -O1 -I"$here" -I"$juce_modules" "${defines[@]}")

# JUCE's core is sanitized but not traced for coverage; built once.
if [[ ! -f "$out/juce_core.o" ]]; then
    echo "Building JUCE's core module for the fuzzer..."
    clang++ "${flags[@]}" "${sanitize[@]}" -w -c "$juce_modules/juce_core/juce_core.cpp" -o "$out/juce_core.o"
fi
clang++ "${flags[@]}" "${sanitize[@]}" -fsanitize=fuzzer -Wall -Werror \
    "$here/tests/fuzz/GIFDecoderFuzz.cpp" "$here/widgets/controls/GIFDecoder.cpp" "$out/juce_core.o" \
    -lz -ldl -lpthread -o "$out/gif_fuzz"

# Seeds: sound files of every kind the decoder reads, written by Debian's Pillow.
if [[ -z "$(ls -A "$out/corpus")" ]]; then
    /usr/bin/python3 - "$out/corpus" <<'PY'
import sys
from PIL import Image, ImageDraw
folder = sys.argv[1]
def frames(count, size, mode):
    result = []
    for i in range(count):
        im = Image.new(mode, size, 0 if mode == 'P' else (250, 250, 250))
        d = ImageDraw.Draw(im)
        d.rectangle([i, i, size[0] // 2 + i, size[1] // 2], fill=1 + i if mode == 'P' else (200, 30 * i, 90))
        result.append(im)
    return result
for n, (count, size, mode, options) in enumerate([
        (1, (8, 8), 'P', {}),
        (3, (16, 12), 'RGB', {'loop': 2, 'duration': [10, 20, 30]}),
        (2, (40, 30), 'P', {'interlace': True, 'transparency': 0, 'disposal': 2}),
        (4, (33, 17), 'RGB', {'disposal': 3, 'comment': b'seed'}),
        (2, (300, 2), 'P', {'loop': 0})]):
    images = frames(count, size, mode)
    images[0].save('%s/seed%d.gif' % (folder, n), save_all=True, append_images=images[1:], **options)
PY
fi

cat > "$out/gif.dict" <<'DICT'
"GIF89a"
"GIF87a"
"\x21\xf9\x04"
"\x21\xff\x0bNETSCAPE2.0\x03\x01"
"\x21\xfe"
"\x21\x01\x0c"
"\x2c\x00\x00\x00\x00"
"\x3b"
"\x00"
DICT

cd "$out"
# The decoder's failure lines go to the closed standard error stream;
# sanitizer reports still reach the terminal.
./gif_fuzz -max_total_time="$seconds" -dict=gif.dict -max_len=65536 -rss_limit_mb=2048 \
    -close_fd_mask=2 -artifact_prefix=crashes/ -print_final_stats=1 "$@" corpus
