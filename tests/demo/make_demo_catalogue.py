#!/usr/bin/env python3
"""Makes the demo catalogue for the local content server (tests/servers/content_server.py).

    make_demo_catalogue.py OUT --installer PATH/quelm-installer
                           [--large] [--small-files N] [--large-files N] [--large-file-size BYTES]
                           [--binary-size BYTES] [--bulk N] [--username NAME] [--password TEXT]

Writes into the folder OUT:
    catalogue.json   the server's catalogue: the demo account, the owned-product list, the file
                     lists and the version histories
    static/          the files the server serves below /files/ (start it with --static OUT/static):
                     installer packages, content files, icons and the automatic downloads
    account.json     the demo account's user name and password, for the demo launcher

Three families: the flagship instrument Pelorin and the instrument Brenmar, each with a plug-in
package (category "main", all five formats) and expansions (category "exp"), and the effect
Orvant, a package without content. One expansion has many small files, another a few large ones.
The defaults are small, so that tests run fast; --large makes the sizes of a real catalogue.
--bulk N makes instead N products in five families, for measuring the views: each family a
plug-in package and expansions of one small file with an icon of their own; the first family
holds 200 expansions (or all there are), the others share the rest.

Every byte is derived from fixed seeds: two runs with the same options give the same files and
the same file lists (only a password left to chance differs). Python 3 standard library only.
"""

import argparse
import base64
import colorsys
import hashlib
import io
import json
import os
import secrets
import shutil
import subprocess
import struct
import sys
import urllib.parse
import zipfile
import zlib
from datetime import datetime, timezone
from xml.sax.saxutils import escape

SERVER = "{{server}}"
BASE_TIME = 1714640400          # 2024-05-02 09:00:00 UTC: every listed modification time
ICON_STAMP = 1714640400         # the stamp in picture names ("<name>_<stamp>.svg")
BLOCK_SIZE = 1 << 20            # large files repeat one block of this size

# ---------------------------------------------------------------------------------------------
# CRC-32C (Castagnoli), reflected, as the file lists give it


def _make_tables():
    first = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
        first.append(crc)
    tables = [first]
    for _ in range(3):
        previous = tables[-1]
        tables.append([(previous[i] >> 8) ^ first[previous[i] & 0xFF] for i in range(256)])
    return tables


_T0, _T1, _T2, _T3 = _make_tables()


def crc32c(data, crc=0):
    """CRC-32C of data, continuing crc (the checksum of the bytes before it; 0 for none)."""
    crc ^= 0xFFFFFFFF
    view = memoryview(data)
    whole = len(view) - len(view) % 4
    # Four bytes per step (slicing-by-4) keeps pure Python fast enough for the demo.
    for (word,) in struct.iter_unpack("<I", view[:whole]):
        crc ^= word
        crc = _T3[crc & 0xFF] ^ _T2[(crc >> 8) & 0xFF] ^ _T1[(crc >> 16) & 0xFF] ^ _T0[crc >> 24]
    for byte in view[whole:]:
        crc = _T0[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def _gf2_times(matrix, vector):
    result, row = 0, 0
    while vector:
        if vector & 1:
            result ^= matrix[row]
        vector >>= 1
        row += 1
    return result


def _gf2_square(matrix):
    return [_gf2_times(matrix, matrix[n]) for n in range(32)]


def crc32c_combine(crc1, crc2, length2):
    """CRC-32C of A followed by B, from the checksums of A and B and the length of B."""
    if length2 <= 0:
        return crc1
    odd = [0x82F63B78] + [1 << n for n in range(31)]    # one zero bit
    even = _gf2_square(odd)                             # two zero bits
    odd = _gf2_square(even)                             # four zero bits
    while True:
        even = _gf2_square(odd)
        if length2 & 1:
            crc1 = _gf2_times(even, crc1)
        length2 >>= 1
        if not length2:
            break
        odd = _gf2_square(even)
        if length2 & 1:
            crc1 = _gf2_times(odd, crc1)
        length2 >>= 1
        if not length2:
            break
    return crc1 ^ crc2


def crc32c_repeated(block_crc, block_length, count):
    """CRC-32C of a block repeated count times."""
    result = 0
    crc, length = block_crc, block_length
    while count:
        if count & 1:
            result = crc32c_combine(result, crc, length)
        count >>= 1
        if count:
            crc = crc32c_combine(crc, crc, length)
            length *= 2
    return result


# ---------------------------------------------------------------------------------------------

def filler(seed, size):
    """size bytes that depend on seed only."""
    return hashlib.shake_256(seed.encode("utf-8")).digest(size)


def iso8601(timestamp):
    return datetime.fromtimestamp(timestamp, tz=timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def file_url(relative):
    return SERVER + "/files/" + urllib.parse.quote(relative)


class Catalogue:
    def __init__(self, out, installer, sizes):
        self.out = out
        self.static = os.path.join(out, "static")
        self.installer = installer
        self.sizes = sizes
        self.file_lists = {}
        self.clock = BASE_TIME

    def next_time(self):
        self.clock += 7
        return self.clock

    def write_static(self, relative, data, mtime):
        path = os.path.join(self.static, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))

    def entry(self, name, source, size, crc, mtime):
        return {"NAME": name, "SOURCE": source, "MTIME": iso8601(mtime), "SIZE": size, "CRC32C": crc}

    def add_file_list(self, product_id, entries):
        self.file_lists[str(product_id)] = {
            "files": entries,
            "total_length": sum(e["SIZE"] for e in entries),
        }

    # --- content --------------------------------------------------------------------------

    def content_file(self, product_id, placeholder, relative, data):
        source = f"content/{product_id}/{relative}"
        mtime = self.next_time()
        self.write_static(source, data, mtime)
        return self.entry(f"{placeholder}/{relative}", source, len(data), crc32c(data), mtime)

    def large_content_file(self, product_id, placeholder, relative, size, block, block_crc):
        """A file of a unique header and one repeated block; its checksum is combined from the
        block's, so tens of megabytes cost no more than one block."""
        source = f"content/{product_id}/{relative}"
        header = b"PLRS" + hashlib.sha256(relative.encode("utf-8")).digest()[:28]
        header = header[:size]
        body_length = size - len(header)
        count, tail = divmod(body_length, len(block))

        path = os.path.join(self.static, source)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(header)
            for _ in range(count):
                f.write(block)
            f.write(block[:tail])
        mtime = self.next_time()
        os.utime(path, (mtime, mtime))

        crc = crc32c(header)
        crc = crc32c_combine(crc, crc32c_repeated(block_crc, len(block), count), count * len(block))
        crc = crc32c_combine(crc, crc32c(block[:tail]), tail)
        return self.entry(f"{placeholder}/{relative}", source, size, crc, mtime)

    def presets(self, product_id, placeholder, folder, count, seed):
        # Names start with a current two-letter category code, so the flagship's preset
        # clean-up leaves them where they are.
        codes = ["AR", "BA", "LD", "PD", "PL", "PN", "SQ", "SY", "TG", "VO", "FX", "GT"]
        words = ["Amber", "Bright", "Cold", "Drift", "Ember", "Flux", "Glow", "Haze", "Iris",
                 "Jade", "Kite", "Lumen", "Mist", "Nova", "Opal", "Prism", "Quartz", "Rift"]
        entries = []
        for i in range(count):
            code = codes[i % len(codes)]
            word = words[(i // len(codes)) % len(words)]
            size = 600 + (int.from_bytes(hashlib.sha256(f"{seed}{i}".encode()).digest()[:2], "big") % 3400)
            data = b"CcnK" + filler(f"{seed} preset {i}", size - 4)
            relative = f"Presets/{folder}/{code} {word} {i + 1:04d}.fxp"
            entries.append(self.content_file(product_id, placeholder, relative, data))
        return entries

    def samples(self, product_id, placeholder, folder, count, size, seed):
        # Each product has a sample folder of its own: verification removes from a sample
        # folder every file that the product does not list.
        block = filler(f"{seed} block", min(BLOCK_SIZE, max(size, 1)))
        block_crc = crc32c(block)
        return [self.large_content_file(product_id, placeholder,
                                        f"Samples/{folder}/{seed} {i + 1:02d}.plrs", size, block, block_crc)
                for i in range(count)]

    # --- packages -------------------------------------------------------------------------

    def package(self, product_id, name, version, formats, plugins):
        file_name = f"{name.replace(' ', '_')}_{version}.pkg"
        source = f"packages/{file_name}"
        path = os.path.join(self.static, source)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        command = [self.installer, "--make-package", path, "--name", name, "--version", version,
                   "--formats", ",".join(formats), "--plugins", ",".join(plugins),
                   "--binary-size", str(self.sizes.binary_size)]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        mtime = self.next_time()
        os.utime(path, (mtime, mtime))
        with open(path, "rb") as f:
            data = f.read()
        return [self.entry(f"$tmp$/{file_name}", source, len(data), crc32c(data), mtime)]

    # --- pictures -------------------------------------------------------------------------

    def icon(self, name, letter, colour, suffix=""):
        file_name = f"{name}{suffix}_{ICON_STAMP}.svg"
        svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">'
               f'<rect width="256" height="256" rx="40" fill="{colour}"/>'
               '<text x="128" y="168" font-family="sans-serif" font-size="128" font-weight="bold" '
               f'text-anchor="middle" fill="#ffffff">{escape(letter)}</text></svg>\n')
        self.write_static(f"images/{file_name}", svg.encode("utf-8"), ICON_STAMP)
        return file_url(f"images/{file_name}")

    def screenshot(self, name, title, colour):
        file_name = f"{name}-screenshot_{ICON_STAMP}.svg"
        svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="800" height="450" viewBox="0 0 800 450">'
               '<rect width="800" height="450" fill="#1d1f22"/>'
               f'<rect x="24" y="24" width="752" height="64" rx="8" fill="{colour}"/>'
               '<text x="48" y="68" font-family="sans-serif" font-size="32" fill="#ffffff">'
               f'{escape(title)}</text>'
               + "".join(f'<circle cx="{110 + 145 * k}" cy="270" r="52" fill="none" stroke="{colour}" '
                         'stroke-width="10"/>' for k in range(5))
               + '</svg>\n')
        self.write_static(f"images/{file_name}", svg.encode("utf-8"), ICON_STAMP)
        return file_url(f"images/{file_name}")


def skin_archive(skin):
    """A small zip archive, the same bytes every time."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for part in ("background.png", "knobs.png"):
            info = zipfile.ZipInfo(f"{skin}/{part}", date_time=(2024, 5, 2, 9, 0, 0))
            archive.writestr(info, filler(f"skin {skin} {part}", 9 * 1024))
    return buffer.getvalue()


def product(product_id, family, category, display_name, version, colour, **extra):
    data = {
        "PRODUCT_ID": product_id,
        "FAMILY": family,
        "CATEGORY": category,
        "DISPLAY_NAME": display_name,
        "DISPLAY_NAME_SHORT": extra.pop("short", display_name.replace("_", " ")),
        "VERSION": version,
        "MIN_MAC": "10.13",
        "HAS_VST2": False, "HAS_VST3": False, "HAS_AU": False, "HAS_AAX": False, "HAS_CLAP": False,
        "HAS_CONTENT": category != "main",
        "PLUGIN_FILES": "",
        "STATUS": "RELEASED",
        "FREE": False,
        "PRIMARY_COLOR": colour,
        "LAST_MODIFICATION": "2024-05-02 09:00:00",
        "RELEASEDATE": "2024-04-16",
        "PAYMENT_DATE": "2024-04-20 14:05:00",
        "ARDENO_DESCRIPTION": "",
        "ARDENO_REQUIREMENTS": [],
        "ARDENO_PARENTS": [],
    }
    data.update(extra)
    return data


def plugin_flags(formats):
    return {"HAS_" + f.upper(): True for f in formats}


ALL_FORMATS = ["au", "vst2", "vst3", "aax", "clap"]


def build(cat, sizes):
    owned = {"families": [], "familyNames": {}, "categories": {}, "data": {},
             "auto-downloads": [], "delete-list": [], "rename-list": []}

    def add_family(key, name, products):
        owned["families"].append(key)
        owned["familyNames"][key] = name
        categories = []
        for p in products:
            if p["CATEGORY"] not in categories:
                categories.append(p["CATEGORY"])
        owned["categories"][key] = categories
        owned["data"][key] = {c: [p for p in products if p["CATEGORY"] == c] for c in categories}

    # Pelorin, the flagship: a package and three expansions.
    pel = "$pelorin$"
    pelorin = product(1001, "PELORIN", "main", "Pelorin", "3.2.1", "#3a7bd5",
                      LOGO=cat.icon("1001", "P", "#3a7bd5"),
                      ARDENO_LOGO=cat.icon("1001", "P", "#3a7bd5", "-header"),
                      ARDENO_SCREENSHOT=cat.screenshot("1001", "Pelorin", "#3a7bd5"),
                      ARDENO_DESCRIPTION="The flagship wavetable instrument.",
                      ARDENO_REQUIREMENTS=[1101], ARDENO_PARENTS=[1101, 1102, 1103],
                      **plugin_flags(ALL_FORMATS))
    cat.add_file_list(1001, cat.package(1001, "Pelorin", "3.2.1", ALL_FORMATS, ["Pelorin"]))

    factory = product(1101, "PELORIN", "exp", "Pelorin Factory Library", "3.2.0", "#3a7bd5",
                      LOGO=cat.icon("1101", "F", "#2d5fa6"), ARDENO_REQUIREMENTS=[1001])
    cat.add_file_list(1101, cat.presets(1101, pel, "Factory Presets", sizes.small_files, "Factory")
                      + cat.samples(1101, pel, "Factory", 4, 24 * 1024, "Factory Wave"))

    glass = product(1102, "PELORIN", "exp", "Pelorin_Glass_Horizons", "1.1.0", "#7b4fd5",
                    short="Glass Horizons", LOGO=cat.icon("1102", "G", "#7b4fd5"),
                    ARDENO_REQUIREMENTS=[1001])
    cat.add_file_list(1102, cat.presets(1102, pel, "Glass Horizons", 24, "Glass")
                      + cat.samples(1102, pel, "Glass Horizons", sizes.large_files,
                                    sizes.large_file_size, "Glass Horizons"))

    skins = product(1103, "PELORIN", "exp", "Pelorin Skins", "1.0.2", "#3a7bd5",
                    LOGO=cat.icon("1103", "S", "#4a90d9"), FREE=True, ARDENO_REQUIREMENTS=[1001])
    cat.add_file_list(1103, [cat.content_file(1103, pel, f"Skins/{skin}.zip", skin_archive(skin))
                             for skin in ("Graphite", "Ivory", "Midnight")])

    add_family("PELORIN", "Pelorin", [pelorin, factory, glass, skins])

    # Brenmar: a package with two plug-ins and two expansions, one of them in development.
    bren = "$brenmar$"
    brenmar = product(2001, "BRENMAR", "main", "Brenmar", "1.6.0", "#d5833a",
                      LOGO=cat.icon("2001", "B", "#d5833a"),
                      ARDENO_LOGO=cat.icon("2001", "B", "#d5833a", "-header"),
                      ARDENO_SCREENSHOT=cat.screenshot("2001", "Brenmar", "#d5833a"),
                      ARDENO_DESCRIPTION="Analogue-modelled polysynth with its effect rack.",
                      PLUGIN_FILES="Brenmar, Brenmar FX",
                      ARDENO_REQUIREMENTS=[2101], ARDENO_PARENTS=[2101, 2102],
                      **plugin_flags(ALL_FORMATS))
    cat.add_file_list(2001, cat.package(2001, "Brenmar", "1.6.0", ALL_FORMATS, ["Brenmar", "Brenmar FX"]))

    essentials = product(2101, "BRENMAR", "exp", "Brenmar Essentials", "1.0.0", "#d5833a",
                         LOGO=cat.icon("2101", "E", "#b86a27"), ARDENO_REQUIREMENTS=[2001])
    cat.add_file_list(2101, cat.presets(2101, bren, "Brenmar Essentials", max(sizes.small_files // 10, 12),
                                        "Essentials")
                      + cat.samples(2101, bren, "Brenmar Essentials", 3, 48 * 1024, "Essentials Wave"))

    choirs = product(2102, "BRENMAR", "exp", "Brenmar Tape Choirs", "0.9.0", "#a83ad5",
                     LOGO=cat.icon("2102", "T", "#a83ad5"), STATUS="IN DEVELOPMENT",
                     ARDENO_REQUIREMENTS=[2001])
    cat.add_file_list(2102, cat.samples(2102, bren, "Brenmar Tape Choirs", 2,
                                        max(sizes.large_file_size // 4, 1024), "Tape Choirs"))

    add_family("BRENMAR", "Brenmar", [brenmar, essentials, choirs])

    # Orvant: an effect without content and without VST2 or AAX.
    orvant_formats = ["au", "vst3", "clap"]
    orvant = product(3001, "ORVANT", "main", "Orvant", "1.0.4", "#3ad58a",
                     LOGO=cat.icon("3001", "O", "#3ad58a"),
                     ARDENO_LOGO=cat.icon("3001", "O", "#3ad58a", "-header"),
                     ARDENO_SCREENSHOT=cat.screenshot("3001", "Orvant", "#3ad58a"),
                     ARDENO_DESCRIPTION="Stereo shimmer reverb.",
                     **plugin_flags(orvant_formats))
    cat.add_file_list(3001, cat.package(3001, "Orvant", "1.0.4", orvant_formats, ["Orvant"]))
    add_family("ORVANT", "Orvant", [orvant])

    # Single files the application fetches after each sign-in, and the server's clean-up lists.
    for family, placeholder in (("Pelorin", pel), ("Brenmar", bren)):
        relative = f"auto/{family} Read Me.txt"
        text = f"{family}\n\nThank you for choosing {family}. Presets live in the Presets folder.\n"
        cat.write_static(relative, text.encode("utf-8"), BASE_TIME)
        owned["auto-downloads"].append({"NAME": f"{placeholder}/{family} Read Me.txt",
                                        "URL": file_url(relative)})
    owned["delete-list"] = [f"{pel}/Presets/Factory Presets/LD Retired Lead.fxp",
                            f"{bren}/Samples/Brenmar Essentials/index.old"]
    owned["rename-list"] = [f"{bren}/Presets/Essentials (old)/ > {bren}/Presets/Brenmar Essentials/"]
    return owned


BULK_FAMILIES = [("ALDERA", "Aldera"), ("BRISA", "Brisa"), ("CORVEL", "Corvel"), ("DUNMERE", "Dunmere"),
                 ("ESTREL", "Estrel")]
BULK_WORDS = ["Amber", "Bright", "Cold", "Drift", "Ember", "Flux", "Glow", "Haze", "Iris", "Jade", "Kite",
              "Lumen", "Mist", "Nova", "Opal", "Prism", "Quartz", "Rift", "Salt", "Tide"]


def build_bulk(cat, sizes, count):
    """count products in five families: a package each and count - 5 one-file expansions."""
    owned = {"families": [], "familyNames": {}, "categories": {}, "data": {},
             "auto-downloads": [], "delete-list": [], "rename-list": []}
    families = len(BULK_FAMILIES)
    expansions = max(count - families, 0)
    first = min(200, expansions)
    shares = [first] + [(expansions - first) // (families - 1) + (1 if k < (expansions - first) % (families - 1) else 0)
                        for k in range(families - 1)]

    for k, ((key, name), share) in enumerate(zip(BULK_FAMILIES, shares)):
        base = (k + 1) * 10000
        hue = k / families
        placeholder = f"${key.lower()}$"
        main = product(base + 1, key, "main", name, "2.0.0", "#5a7bd5",
                       LOGO=cat.icon(str(base + 1), name[0], "#5a7bd5"),
                       ARDENO_LOGO=cat.icon(str(base + 1), name[0], "#5a7bd5", "-header"),
                       ARDENO_SCREENSHOT=cat.screenshot(str(base + 1), name, "#5a7bd5"),
                       ARDENO_DESCRIPTION=f"{name}, one of five families of the bulk catalogue.",
                       **plugin_flags(["au", "vst3", "clap"]))
        cat.add_file_list(base + 1, cat.package(base + 1, name, "2.0.0", ["au", "vst3", "clap"], [name]))
        products = [main]

        for i in range(share):
            pid = base + 100 + i
            word = BULK_WORDS[i % len(BULK_WORDS)]
            red, green, blue = (int(255 * c) for c in _hsv(hue + i * 0.013, 0.55, 0.8))
            colour = f"#{red:02x}{green:02x}{blue:02x}"
            products.append(product(pid, key, "exp", f"{name} {word} {i + 1:03d}", "1.0.0", colour,
                                    LOGO=cat.icon(str(pid), word[0], colour), FREE=(i % 7 == 3),
                                    RELEASEDATE=f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}",
                                    ARDENO_REQUIREMENTS=[base + 1]))
            data = b"CcnK" + filler(f"{key} {i}", 1020)
            cat.add_file_list(pid, [cat.content_file(pid, placeholder, f"Presets/{name}/{word} {i + 1:03d}.fxp",
                                                     data)])

        owned["families"].append(key)
        owned["familyNames"][key] = name
        owned["categories"][key] = ["main", "exp"] if share else ["main"]
        owned["data"][key] = {"main": [main], "exp": products[1:]} if share else {"main": [main]}

    return owned


def _hsv(h, s, v):
    return colorsys.hsv_to_rgb(h % 1.0, s, v)



def avatar_png(size=96):
    """The demo account's picture: a PNG of a head and shoulders on a teal disc, as Base64."""
    rows = []
    centre = (size - 1) / 2
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            dx, dy = x - centre, y - centre
            head = dx * dx + (y - size * 0.38) ** 2 < (size * 0.17) ** 2
            body = dx * dx / (size * 0.3) ** 2 + (y - size * 0.95) ** 2 / (size * 0.38) ** 2 < 1
            if head or body:
                row += bytes((240, 236, 228, 255))
            elif dx * dx + dy * dy < (size / 2) ** 2:
                row += bytes((32, 150, 160, 255))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    return base64.b64encode(png).decode("ascii")

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="folder to write into")
    parser.add_argument("--installer", required=True, help="the quelm-installer program")
    parser.add_argument("--large", action="store_true",
                        help="sizes of a real catalogue: thousands of presets, samples of tens of MB")
    parser.add_argument("--small-files", type=int, help="presets of the factory library")
    parser.add_argument("--large-files", type=int, help="samples of the large expansion")
    parser.add_argument("--large-file-size", type=int, help="bytes of each of those samples")
    parser.add_argument("--binary-size", type=int, help="bytes of each plug-in's stand-in binary")
    parser.add_argument("--bulk", type=int, metavar="N",
                        help="N products in five families instead of the demo's three (at least 5)")
    parser.add_argument("--username", default="demo@quelm.test")
    parser.add_argument("--password", help="the demo account's password (default: a random one)")
    args = parser.parse_args()

    defaults = dict(small_files=3000, large_files=4, large_file_size=40 * 1000 * 1000,
                    binary_size=2 * 1000 * 1000) if args.large else \
        dict(small_files=120, large_files=3, large_file_size=96 * 1024, binary_size=4096)
    for key, value in defaults.items():
        if getattr(args, key) is None:
            setattr(args, key, value)
        if getattr(args, key) < (1 if key != "binary_size" else 0):
            parser.error(f"--{key.replace('_', '-')} is too small")

    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    static = os.path.join(out, "static")
    # Only a folder this script made before is emptied.
    if os.path.exists(os.path.join(out, "catalogue.json")) and os.path.isdir(static):
        shutil.rmtree(static)
    os.makedirs(static, exist_ok=True)

    if args.bulk is not None and args.bulk < len(BULK_FAMILIES):
        parser.error(f"--bulk needs at least {len(BULK_FAMILIES)} products")

    cat = Catalogue(out, os.path.abspath(args.installer), args)
    owned = build_bulk(cat, args, args.bulk) if args.bulk is not None else build(cat, args)

    password = args.password or secrets.token_urlsafe(12)
    catalogue = {
        "users": [{"username": args.username, "password": password,
                   "firstname": "Demo", "fullname": "Demo User", "avatar": avatar_png()}],
        "owned": owned,
        "fileBase": SERVER + "/files",
        "fileLists": cat.file_lists,
        "versions": {
            "pelorin": "## 3.2.1\n- Faster wavetable loading\n\n## 3.2.0\n- New factory library\n",
            "brenmar": "## 1.6.0\n- Brenmar FX joins the package\n",
            "orvant": "## 1.0.4\n- First release\n",
        },
    }

    def write_json(name, value):
        path = os.path.join(out, name)
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump(value, f, indent=1, ensure_ascii=False)
            f.write("\n")
        os.replace(path + ".part", path)

    write_json("catalogue.json", catalogue)
    write_json("account.json", {"username": args.username, "password": password})

    files = sum(len(fl["files"]) for fl in cat.file_lists.values())
    total = sum(fl["total_length"] for fl in cat.file_lists.values())
    print(f"{len(cat.file_lists)} products, {files} files, {total} bytes in {out}")


if __name__ == "__main__":
    main()
