#!/usr/bin/python3
"""Exits 0 when every picture file given is an RGBA picture and all have the same pixels.

Pillow reads them, a decoder independent of the program's own.
"""
import sys

from PIL import Image

reference = None
for path in sys.argv[1:]:
    with Image.open(path) as picture:
        picture.load()
        if picture.mode != "RGBA":
            sys.exit(f"{path}: {picture.format} in mode {picture.mode}, not RGBA")
        pixels = (picture.size, picture.tobytes())
    if reference is None:
        reference = (path, pixels)
    elif pixels != reference[1]:
        sys.exit(f"{path}: {pixels[0]} differs from {reference[0]}: {reference[1][0]}")
print(f"{len(sys.argv) - 1} pictures, {reference[1][0][0]} x {reference[1][0][1]}, the same RGBA pixels")
