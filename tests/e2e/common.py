"""Shared set-up of the end-to-end tests: the executable, a known screen, a tray host."""

import os
import random
import tempfile
import unittest

from PIL import Image, ImageDraw

import desktop

EXECUTABLE = os.environ.get("VELLUMARK", os.path.join(os.path.dirname(__file__), "../../build/vellumark"))


def screen_size():
    out = desktop.run("xdpyinfo").stdout.decode()
    for line in out.splitlines():
        if "dimensions:" in line:
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    raise AssertionError("no screen size in xdpyinfo")


def known_screen(width, height, seed=7):
    """A picture that makes faults visible: colour blocks, gradients and fine text-like strokes."""
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(0, width):
            pixels[x, y] = ((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1), (x ^ y) & 0xFF)
    draw = ImageDraw.Draw(image)
    for _ in range(60):
        x, y = rng.randrange(width), rng.randrange(height)
        colour = tuple(rng.randrange(256) for _ in range(3))
        draw.rectangle((x, y, x + rng.randrange(20, 200), y + rng.randrange(10, 80)), fill=colour)
    for _ in range(200):
        x, y = rng.randrange(width), rng.randrange(height)
        draw.line((x, y, x + rng.randrange(5, 40), y), fill=(20, 20, 20), width=2)
    return image


def put_on_screen(image):
    """Shows `image` as the root window's background and returns it."""
    path = tempfile.mktemp(suffix=".png")
    image.save(path)
    desktop.show_picture(path)
    os.unlink(path)
    return image


def dimmed(rgb, alpha=0.35):
    return tuple(round(c * (1 - alpha)) for c in rgb)


def max_difference(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


class VellumarkTest(unittest.TestCase):
    """Starts a tray host and Vellumark on the test's desktop; ends both afterwards."""

    with_tray = True
    env = {}

    def setUp(self):
        self.tray = desktop.TrayHost() if self.with_tray else None
        self.app = desktop.Vellumark(EXECUTABLE, env=self.env)
        self.addCleanup(self.stop)
        if self.tray:
            self.tray.item()  # running: the setup hook has created the tray icon

    def stop(self):
        self.app.stop()
        if self.tray:
            self.tray.stop()

    def assertAlive(self):
        self.assertTrue(self.app.alive(), "vellumark ended: " + self.app.stderr())
