#!/usr/bin/python3
"""The icon set and the desktop entry, as packagers and desktops read them.

    assets_test.py SOURCE_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

GENERATED = ["icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico", "icons/icon.icns",
             "src/app/default_icon.cpp"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def visible_pixels(image):
    """RGBA bytes with the colour of fully transparent pixels left out: no format keeps it."""
    pixels = bytearray(image.convert("RGBA").tobytes())
    for i in range(0, len(pixels), 4):
        if pixels[i + 3] == 0:
            pixels[i:i + 3] = b"\0\0\0"
    return bytes(pixels)


def test_pngs(source):
    for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]:
        image = Image.open(os.path.join(source, "icons", name))
        check(image.size == (size, size) and image.mode == "RGBA", f"{name} is {image.size} {image.mode}")


def test_ico(source):
    path = os.path.join(source, "icons", "icon.ico")
    with open(path, "rb") as ico:
        data = ico.read()
    _, kind, count = struct.unpack_from("<HHH", data)
    check(kind == 1, "icon.ico is not an icon file")
    entries = [struct.unpack_from("<BBBBHHII", data, 6 + 16 * i) for i in range(count)]
    sizes = sorted(width or 256 for width, *_ in entries)
    check(sizes == [16, 24, 32, 48, 64, 256], f"icon.ico holds the sizes {sizes}")
    for width, _, _, _, _, bits, _, _ in entries:
        check(bits == 32, f"the {width or 256}-pixel image in icon.ico has {bits} bits a pixel")
    with Image.open(path) as ico:
        small = ico.ico.getimage((32, 32))
    reference = Image.open(os.path.join(source, "icons", "32x32.png"))
    check(visible_pixels(small) == visible_pixels(reference), "icon.ico's 32-pixel image is not icons/32x32.png")


def test_icns(source):
    with open(os.path.join(source, "icons", "icon.icns"), "rb") as icns:
        data = icns.read()
    check(data[:4] == b"icns" and struct.unpack_from(">I", data, 4)[0] == len(data), "icon.icns is malformed")
    kinds, offset = set(), 8
    while offset < len(data):
        kind, length = struct.unpack_from(">4sI", data, offset)
        kinds.add(kind.decode())
        offset += length
    # 16, 32, 48 and 128 pixels with their masks, and 256 pixels.
    wanted = {"is32", "s8mk", "il32", "l8mk", "ih32", "h8mk", "it32", "t8mk", "ic08"}
    check(wanted <= kinds, f"icon.icns lacks {sorted(wanted - kinds)}")


def test_regenerated(source):
    """The committed files are what scripts/make-icons draws from icons/vellumark.svg."""
    with tempfile.TemporaryDirectory(prefix="vm-icons.") as copy:
        for folder in ("icons", "scripts", "src/app"):
            os.makedirs(os.path.join(copy, folder))
        shutil.copy(os.path.join(source, "icons", "vellumark.svg"), os.path.join(copy, "icons"))
        shutil.copy(os.path.join(source, "scripts", "make-icons"), os.path.join(copy, "scripts"))
        subprocess.run([os.path.join(copy, "scripts", "make-icons")], check=True)
        for name in GENERATED:
            with open(os.path.join(source, name), "rb") as committed, open(os.path.join(copy, name), "rb") as drawn:
                check(committed.read() == drawn.read(), f"{name} differs from what scripts/make-icons draws")


def test_desktop_entry(source):
    path = os.path.join(source, "data", "vellumark.desktop")
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    complaints = [line for line in result.stdout.splitlines() if "error:" in line or "warning:" in line]
    check(result.returncode == 0 and not complaints, f"desktop-file-validate: {result.stdout}{result.stderr}")
    with open(path) as entry:
        keys = dict(line.rstrip("\n").split("=", 1) for line in entry if "=" in line)
    # The icon is installed under the application's identifier (CMakeLists.txt); task bars
    # match the windows, whose WM_CLASS instance is "vellumark", to the entry.
    check(keys.get("Icon") == "org.vellumark.Vellumark" and keys.get("Exec") == "vellumark"
          and keys.get("StartupWMClass") == "vellumark",
          f"Icon={keys.get('Icon')}, Exec={keys.get('Exec')}, StartupWMClass={keys.get('StartupWMClass')}")


def main():
    source = sys.argv[1]
    failures = 0
    tests = [test_pngs, test_ico, test_icns, test_regenerated, test_desktop_entry]
    for test in tests:
        try:
            test(source)
            print(f"PASS {test.__name__}")
        except (Failure, subprocess.CalledProcessError, OSError) as failure:
            print(f"FAIL {test.__name__}: {failure}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
