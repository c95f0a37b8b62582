#!/usr/bin/env bash
# Fuzzes the loader of pictures from outside (tests/fuzz/PictureLoaderFuzz.cpp:
# the bytes as a raster file and as an SVG file, through what the icon loader
# calls) with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# for the given number of seconds. SVG is drawn by librsvg in our drawing
# process (platform/svgdraw, quelm-svg-draw), built beside the fuzzer without
# sanitizers, as Debian's librsvg and cairo it links are.
# With --replies, fuzzes the reader of that process's replies instead
# (tests/fuzz/SvgReplyFuzz.cpp), corpus in $FUZZ_DIR/reply-corpus.
#   bash scripts/fuzz-pictures.sh [--replies] SECONDS [libFuzzer options...]
# Builds with Debian's clang (package clang, whose libclang-rt-14-dev holds
# libFuzzer) into build-fuzz-pictures/ (or $FUZZ_DIR); the corpus grows in
# $FUZZ_DIR/corpus and crashing inputs are saved in $FUZZ_DIR/crashes.
# Exit code 0: no fault found; 1: a fault (its input is named above); 2: wrong usage.
set -euo pipefail

replies=0
if [[ "${1:-}" == "--replies" ]]; then
    replies=1
    shift
fi
if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [--replies] SECONDS [libFuzzer options...]" >&2
    exit 2
fi
seconds="$1"
shift

here="$(cd "$(dirname "$0")/.." && pwd)"
out="${FUZZ_DIR:-$here/build-fuzz-pictures}"
juce_modules=/usr/share/juce/modules
modules=(juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)
mkdir -p "$out/corpus" "$out/reply-corpus" "$out/crashes"

for tool in clang++ clang pkg-config /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
defines=(-DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1 -DJUCE_USE_CURL=0
    -DJUCE_WEB_BROWSER=0 -DJUCE_DISPLAY_SPLASH_SCREEN=0 -DJUCE_REPORT_APP_USAGE=0 -DNDEBUG=1)
for module in "${modules[@]}"; do
    defines+=(-DJUCE_MODULE_AVAILABLE_${module}=1)
done
flags=(-std=c++17 -g -O1 -I"$here" -I"$juce_modules" $(pkg-config --cflags freetype2 libpng) "${defines[@]}")

# JUCE's modules are sanitized but not traced for coverage; built once.
objects=()
for module in "${modules[@]}"; do
    objects+=("$out/$module.o")
    if [[ ! -f "$out/$module.o" ]]; then
        echo "Building JUCE's $module module for the fuzzer..."
        clang++ "${flags[@]}" "${sanitize[@]}" -w -c "$juce_modules/$module/$module.cpp" -o "$out/$module.o"
    fi
done
# Only the fuzzer this run uses is built.
if [[ $replies == 1 ]]; then
    clang++ "${flags[@]}" "${sanitize[@]}" -fsanitize=fuzzer -Wall -Werror \
        "$here/tests/fuzz/SvgReplyFuzz.cpp" "$here/platform/SvgDrawingReply.cpp" "$here/support/TextUtilities.cpp" \
        "$here/platform/UntrustedText.cpp" "$here/platform/Utf8Rule.cpp" "$here/platform/RegularFile.cpp" "$here/platform/Descriptor.cpp" "$here/platform/LogText.cpp" \
        "$here/platform/FolderHandle.cpp" "$here/platform/TrustRule.cpp" "$here/platform/RaceSteps.cpp" \
        "$here/platform/DrivePresence.cpp" "$here/platform/MountTable.cpp" "$here/platform/UsersFolder.cpp" "$here/platform/PortSettings.cpp" \
        "$here/platform/Locations.cpp" "$here/platform/ReplacementFile.cpp" "$here/platform/AuthorizationLauncher.cpp" "${objects[@]}" \
        $(pkg-config --libs libpng libjpeg freetype2 fontconfig zlib) -ldl -lpthread -lrt \
        -o "$out/svg_reply_fuzz"
else
    clang++ "${flags[@]}" "${sanitize[@]}" -fsanitize=fuzzer -Wall -Werror -DXML_DTD \
        "$here/tests/fuzz/PictureLoaderFuzz.cpp" "$here/platform/ImageFormats.cpp" "$here/platform/PictureLimits.cpp" \
        "$here/platform/SvgReferences.cpp" "$here/platform/SvgPreparation.cpp" "$here/platform/SvgDrawing.cpp" "$here/platform/SvgDrawingProcess.cpp" \
        "$here/platform/SvgDrawingReply.cpp" "$here/platform/RaceSteps.cpp" "$here/platform/Locations.cpp" \
        "$here/platform/PortSettings.cpp" "$here/platform/AuthorizationLauncher.cpp" "$here/platform/ReplacementFile.cpp" \
        "$here/platform/FolderHandle.cpp" "$here/platform/TrustRule.cpp" "$here/support/TextUtilities.cpp" \
        "$here/platform/UntrustedText.cpp" "$here/platform/Utf8Rule.cpp" "$here/platform/gin/ImageEffects.cpp" "$here/platform/Descriptor.cpp" \
        "$here/platform/gin/WEBPImageFormat.cpp" "$here/platform/LogText.cpp" "$here/platform/LocaleEnvironment.cpp" \
        "$here/platform/UsersFolder.cpp" "$here/platform/DrivePresence.cpp" "$here/platform/MountTable.cpp" \
        "$here/platform/RegularFile.cpp" "${objects[@]}" \
        $(pkg-config --libs libpng libjpeg libgif libwebp expat freetype2 fontconfig zlib) -ldl -lpthread -lrt \
        -o "$out/picture_fuzz"
    # The drawing program the loader starts beside the running one, which
    # also reads the documents (platform/SvgPreparation): with JUCE's core
    # and graphics built once more for it without sanitizers, as it bears none.
    draw_modules=(juce_core juce_events juce_graphics)
    draw_objects=()
    for module in "${draw_modules[@]}"; do
        draw_objects+=("$out/draw-$module.o")
        if [[ ! -f "$out/draw-$module.o" ]]; then
            echo "Building JUCE's $module module for the drawing program..."
            clang++ "${flags[@]}" -w -c "$juce_modules/$module/$module.cpp" -o "$out/draw-$module.o"
        fi
    done
    for source in "$here"/platform/svgdraw/*.c; do
        clang -O1 -g -Wall -Wextra -Werror $(pkg-config --cflags librsvg-2.0 cairo libseccomp fontconfig) \
            -c "$source" -o "$out/draw-$(basename "$source" .c).o"
    done
    clang++ "${flags[@]}" -Wall -Wextra -Werror -DXML_DTD \
        "$here/platform/svgdraw/SvgDrawPreparation.cpp" "$here/platform/svgdraw/PixelFileImageType.cpp" "$here/platform/SvgPreparation.cpp" "$here/platform/SvgReferences.cpp" \
        "$here/platform/ImageFormats.cpp" "$here/platform/gin/WEBPImageFormat.cpp" "$here/platform/LogText.cpp" "$here/platform/Utf8Rule.cpp" "$out"/draw-SvgDraw*.o "${draw_objects[@]}" \
        $(pkg-config --libs librsvg-2.0 cairo libseccomp fontconfig freetype2 libpng libjpeg libgif libwebp expat zlib) -ldl -lpthread -lrt \
        -o "$out/quelm-svg-draw"
fi

if [[ $replies == 1 ]]; then
    # Seeds: a picture, a refusal and a wrong size, as the process sends them,
    # and a picture that its memory file does not hold.
    /usr/bin/python3 - "$out/reply-corpus" <<'PY'
import struct, sys
folder = sys.argv[1]
seeds = {
    'picture': bytes([3, 2, 1]) + struct.pack('<IiiI', 2, 4, 3, 0),
    'shrunk': bytes([0x83, 7, 1]) + struct.pack('<IiiI', 2, 2, 8, 0),
    'refusal': bytes([3, 3, 1]) + struct.pack('<IiiI', 3, 0, 0, 11) + b'not \xe2\x82\xac SVG',
    'wrong-size': bytes([3, 3, 1]) + struct.pack('<IiiI', 2, 9, 9, 0),
    'short-file': bytes([3, 2, 0xff]) + struct.pack('<IiiI', 2, 4, 3, 0),
}
for name, data in seeds.items():
    with open('%s/%s' % (folder, name), 'wb') as f:
        f.write(data)
PY
    cd "$out"
    exec ./svg_reply_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=64 \
        -artifact_prefix=crashes/ -print_final_stats=1 "$@" reply-corpus
fi

# Seeds: small sound pictures of every kind the loader reads, written by
# Debian's Pillow, and a few SVG documents.
if [[ -z "$(ls -A "$out/corpus")" ]]; then
    /usr/bin/python3 - "$out/corpus" <<'PY'
import base64, io, sys
from PIL import Image, ImageDraw
folder = sys.argv[1]
def picture(mode, size):
    im = Image.new(mode, size)
    d = ImageDraw.Draw(im)
    d.rectangle([1, 1, size[0] // 2, size[1] // 2], fill={'P': 1, 'L': 200, '1': 1}.get(mode, (200, 30, 90, 160)[:len(mode)]))
    return im
seeds = [
    ('rgb.png', picture('RGB', (9, 7)), {}),
    ('rgba.png', picture('RGBA', (8, 8)), {}),
    ('palette.png', picture('P', (5, 3)), {'transparency': 0}),
    ('interlaced.png', picture('L', (17, 9)), {'interlace': 1}),
    ('bits.png', picture('1', (12, 4)), {}),
    ('baseline.jpg', picture('RGB', (16, 16)), {'quality': 50}),
    ('progressive.jpg', picture('RGB', (24, 8)), {'progressive': True}),
    ('grey.jpg', picture('L', (8, 8)), {}),
    ('subsampled.jpg', picture('RGB', (17, 13)), {'subsampling': 2}),
    ('cmyk.jpg', picture('CMYK', (9, 6)), {}),
    ('still.gif', picture('P', (6, 4)), {}),
    ('interlaced.gif', picture('P', (10, 10)), {'interlace': True, 'transparency': 0}),
    ('lossy.webp', picture('RGB', (12, 12)), {'quality': 50}),
    ('lossless.webp', picture('RGBA', (7, 5)), {'lossless': True}),
]
for name, im, options in seeds:
    im.save('%s/%s' % (folder, name), **options)
embedded = io.BytesIO()
picture('RGB', (4, 4)).save(embedded, 'PNG')
svg = '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 16 16">%s</svg>'
documents = {
    'shapes.svg': '<rect x="1" y="1" width="8" height="8" fill="#c03020"/><circle cx="10" cy="10" r="4" stroke="blue"/>',
    'paths.svg': '<g transform="rotate(30) scale(0.5)"><path d="M1 1 L15 1 Q8 8 1 15 Z" fill="url(#g)"/></g>'
                 '<defs><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="green"/></linearGradient></defs>',
    'use.svg': '<defs><rect id="r" width="4" height="4"/></defs><use xlink:href="#r" x="2"/><use xlink:href="#r" y="6"/>',
    'text.svg': '<text x="1" y="12" font-size="10">Ab</text>',
    'duplicate-ids.svg': '<g><g id="a"/></g><use id="a" xlink:href="#a"/><use xlink:href="#b"/><rect id="b" width="2" height="2"/><circle id="b" r="3"/>',
    'nested.svg': '<g transform="scale(2)"><g opacity="0.5"><g id="n"><use xlink:href="#r" x="1"/></g></g></g><defs><rect id="r" width="3" height="3"/></defs><use xlink:href="#n" y="5"/>',
    'huge-transform.svg': '<g><g id="p"/></g><path id="p" d="M0 0 L100000 0 L100000 100000 Z"/>'
                          '<use xlink:href="#p" transform="matrix(30000 30000 -30000 30000 5 5)"/>',
    'tspan.svg': '<defs><text id="t" font-size="9000000"><tspan x="1" y="900000">Far</tspan></text></defs><g transform="scale(30000)"><use xlink:href="#t"/></g>',
    'markers.svg': '<marker id="m" markerWidth="3" markerHeight="3"><path d="M0 0 L2 1 L0 2 Z"/></marker><path marker-mid="url(#m)" marker-end="url(#m)" d="M1 1 L5 5 L9 1 L13 5" stroke="black"/>',
    'filter.svg': '<filter id="f"><feGaussianBlur stdDeviation="1"/><feOffset dx="1"/></filter><rect width="8" height="8" filter="url(#f)"/>',
    'styled.svg': '<style>.a{fill:url(#g)} rect{stroke:red}</style><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient><rect class="a" width="9" height="9"/>',
    'embedded.svg': '<image width="8" height="8" xlink:href="data:image/png;base64,%s"/>'
                    % base64.b64encode(embedded.getvalue()).decode('ascii'),
}
for name, inside in documents.items():
    with open('%s/%s' % (folder, name), 'w') as f:
        f.write(svg % inside)
with open('%s/entities.svg' % folder, 'w') as f:
    f.write('<?xml version="1.0"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "svg11.dtd" [\n<!ENTITY ns_svg "http://www.w3.org/2000/svg">\n'
            '<!ENTITY r "#r"><!ENTITY st "fill:#c03020;"><!ENTITY t "<tspan>&#38;amp;&#233;</tspan>">\n]>\n'
            '<svg xmlns="&ns_svg;" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 16 16"><defs><rect id="r" width="4" height="4" style="&st;"/></defs>'
            '<use xlink:href="&r;"/><text y="12">&t;</text></svg>')
with open('%s/utf16.svg' % folder, 'wb') as f:
    f.write(('\ufeff<?xml version="1.0" encoding="UTF-16"?>' + svg % '<text y="12">\u00e9\u20ac\U0001f6a9</text>').encode('utf-16-le'))
with open('%s/huge-viewbox.svg' % folder, 'w') as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1e30 0.00001" width="1e9"><rect width="1e30" height="1"/></svg>')
PY
fi

cat > "$out/pictures.dict" <<'DICT'
"\x89PNG\x0d\x0a\x1a\x0a"
"IHDR"
"IDAT"
"IEND"
"PLTE"
"tRNS"
"\xff\xd8\xff"
"\xff\xc0"
"\xff\xc2"
"\xff\xc4"
"\xff\xda"
"\xff\xdb"
"\xff\xdd"
"\xff\xd9"
"GIF89a"
"\x21\xf9\x04"
"\x2c\x00\x00\x00\x00"
"RIFF"
"WEBPVP8 "
"WEBPVP8L"
"WEBPVP8X"
"<svg"
"</svg>"
"<!DOCTYPE svg ["
"<!ENTITY"
"]>"
"&e;"
"\xff\xfe"
"\xfe\xff"
"<use"
"<image"
"xlink:href="
"data:image/png;base64,"
"#"
"<defs>"
"<g>"
"transform="
"scale("
"skewX("
"matrix("
"viewBox="
"preserveAspectRatio=\"xMidYMid slice\""
"<path d=\""
"<clipPath id="
"clip-path=\"url(#"
"stroke-width="
"font-size="
"<text>"
"<tspan"
"id=\"a\""
"href=\"#a\""
"url(#a)"
"url("
"@import"
"href=\""
"xlink:href=\""
"data:"
"\\75rl("
"/**/"
"<marker"
"marker-mid="
"<filter id="
"<feGaussianBlur"
"<feTurbulence"
"<pattern"
"<mask"
"<style>"
DICT

cd "$out"
cat > "$out/svg-leaks.supp" <<'SUPP'
# Kept by fontconfig, which JUCE's font code loads, for the process's life.
leak:libfontconfig.so
SUPP

LSAN_OPTIONS="suppressions=$out/svg-leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    ./picture_fuzz -max_total_time="$seconds" -dict=pictures.dict -max_len=65536 -rss_limit_mb=2048 \
    -close_fd_mask=2 -artifact_prefix=crashes/ -print_final_stats=1 "$@" corpus
