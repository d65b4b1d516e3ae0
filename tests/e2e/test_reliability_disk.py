"""The Pictures folder made read-only, and the disk full, while a card is open. The copy
fails with "Copy failed: " and the system's text on the card, which stays open; no file,
not even part of one, is left; once the folder is writable again, or there is room, the
next Enter saves the picture.

The notice is read as a screen reader reads it, over the accessibility bus.

Faults are made with mounts in a mount namespace of the test's own (a small tmpfs as the
home folder, a read-only bind mount of the Pictures folder), which needs CAP_SYS_ADMIN.
Where mounting is refused (an unprivileged container), the read-only folder becomes a
"Vellumark" entry that is a file, and the full disk becomes a file-size limit
(RLIMIT_FSIZE) on the program: both make the save fail the same way, with the system's
own text.
"""

import ctypes
import glob
import io
import os
import resource
import subprocess
import tempfile
import time
import unittest

from PIL import Image

import desktop
import soak
from common import EXECUTABLE, known_screen, put_on_screen, screen_size

CLONE_NEWNS = 0x00020000


def enter_private_mount_namespace():
    """None when mounts made from now on are private to this process and its children;
    otherwise the reason they cannot be. Runs before any thread exists."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return "unshare(CLONE_NEWNS): " + os.strerror(ctypes.get_errno())
    made = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True)
    if made.returncode != 0:
        return "mount --make-rprivate /: " + made.stderr.strip()
    probe = tempfile.mkdtemp(prefix="vm-mount-probe-")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe], capture_output=True,
                             text=True)
    if mounted.returncode != 0:
        return "mount -t tmpfs: " + mounted.stderr.strip()
    subprocess.run(["umount", probe])
    os.rmdir(probe)
    return None


# VM_NO_MOUNTS=1 takes the way without mounts where mounting would work.
MOUNTS_REFUSED = "VM_NO_MOUNTS is set" if os.environ.get("VM_NO_MOUNTS") else enter_private_mount_namespace()


def mount(*args):
    desktop.run("mount", *args)


def card_notice(pid, timeout=10):
    """The text of the card's notice, as the accessibility bus offers it."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def texts(node, depth=0):
        if node is None or depth > 40:
            return
        try:
            if "Text" in node.get_interfaces():
                yield Atspi.Text.get_text(node, 0, -1)
            yield node.get_name() or ""
            for i in range(node.get_child_count()):
                yield from texts(node.get_child_at_index(i), depth + 1)
        except Exception:  # nodes come and go while the page changes
            return

    def notice():
        desk = Atspi.get_desktop(0)
        # The card lives in the program's window process.
        tree = desktop.process_tree(pid)
        for i in range(desk.get_child_count()):
            application = desk.get_child_at_index(i)
            if application is not None and application.get_process_id() in tree:
                for text in texts(application):
                    if text.startswith(("Copy failed: ", "Copied")):
                        return text
        return None

    return desktop.wait_until(notice, timeout, "the card's notice on the accessibility bus", interval=0.2)


class PicturesFolderFaults(unittest.TestCase):
    def setUp(self):
        self.screen = put_on_screen(known_screen(*screen_size()))
        self.home = tempfile.mkdtemp(prefix="vm-home-")
        self.addCleanup(self.cleanup)

    def cleanup(self):
        if getattr(self, "app", None):
            self.app.stop()
        if getattr(self, "tray", None):
            self.tray.stop()
        # Whatever the test mounted under the home folder goes with it.
        subprocess.run(["umount", "-R", self.home], capture_output=True)

    def start(self):
        self.tray = desktop.TrayHost()
        # With the accessibility bridge, as on a desktop, so that the notice can be read.
        self.app = desktop.Vellumark(EXECUTABLE, home=self.home, env={"NO_AT_BRIDGE": "0"})
        self.tray.item()

    @property
    def pictures(self):
        return os.path.join(self.home, "Pictures")

    def folder_entries(self):
        """Everything in Pictures/Vellumark, hidden temporary files included."""
        folder = os.path.join(self.pictures, "Vellumark")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def card(self, i=0):
        x, y, w, h = soak.selection(i, *self.screen.size)
        return soak.open_card(self.app, self.screen, (x, y, w, h)), (w, h)

    def assertCopyFails(self, card, system_text):
        desktop.key("Return")
        notice = card_notice(self.app.pid)
        self.assertEqual(notice, "Copy failed: " + system_text)
        time.sleep(0.6)  # longer than a successful copy keeps its card
        self.assertEqual(self.app.windows("card"), [card], "the card stays open")
        # The picture went to the clipboard before the save failed.
        self.assertIn("image/png", desktop.clipboard_targets())
        self.assertEqual([e for e in self.folder_entries()], [], "no file, not even part of one")

    def assertNextCopySaves(self, size):
        desktop.key("Return")
        self.app.wait_no_window("card")
        saved = glob.glob(os.path.join(self.pictures, "Vellumark", "*"))
        self.assertEqual(len(saved), 1, saved)
        with Image.open(saved[0]) as picture:
            self.assertEqual(picture.size, size)
            pasted = Image.open(io.BytesIO(desktop.clipboard("image/png")))
            self.assertEqual(pasted.convert("RGBA").tobytes(), picture.convert("RGBA").tobytes())
        self.assertTrue(self.app.alive())
        self.assertEqual(self.app.stderr(), "")

    def test_read_only_pictures_folder_then_writable(self):
        os.makedirs(os.path.join(self.pictures, "Vellumark"))
        self.start()
        card, size = self.card()
        if MOUNTS_REFUSED:
            # The folder cannot be made read-only for root without a mount: the name
            # "Vellumark" taken by a file refuses the save as surely.
            os.rmdir(os.path.join(self.pictures, "Vellumark"))
            with open(os.path.join(self.pictures, "Vellumark"), "w"):
                pass
            self.assertCopyFailsWithFile(card)
            os.unlink(os.path.join(self.pictures, "Vellumark"))
        else:
            mount("--bind", self.pictures, self.pictures)
            mount("-o", "remount,bind,ro", self.pictures)
            self.assertCopyFails(card, "Read-only file system (os error 30)")
            desktop.run("umount", self.pictures)
        self.assertNextCopySaves(size)

    def assertCopyFailsWithFile(self, card):
        desktop.key("Return")
        self.assertEqual(card_notice(self.app.pid), "Copy failed: File exists (os error 17)")
        self.assertEqual(self.app.windows("card"), [card])

    def test_full_disk_then_room(self):
        if MOUNTS_REFUSED:
            self.full_by_file_size_limit()
            return
        # A home folder of 2 MiB, filled up but for 64 KiB: the folder can be made, the
        # picture (some hundred KiB) cannot be written in full.
        mount("-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", self.home)
        os.makedirs(os.path.join(self.pictures, "Vellumark"))
        self.start()
        card, size = self.card()
        filler = os.path.join(self.home, "filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
        self.assertEqual(os.statvfs(self.home).f_bavail, 0, "the disk is full")
        self.assertCopyFails(card, "No space left on device (os error 28)")
        os.unlink(filler)
        self.assertNextCopySaves(size)

    def full_by_file_size_limit(self):
        os.makedirs(os.path.join(self.pictures, "Vellumark"))
        self.start()
        card, size = self.card()
        # Writes past 1 KiB in any one file fail with EFBIG, as on a disk that fills up
        # partway through the picture.
        soft, hard = resource.prlimit(self.app.pid, resource.RLIMIT_FSIZE)
        resource.prlimit(self.app.pid, resource.RLIMIT_FSIZE, (1024, hard))
        self.assertCopyFails(card, "File too large (os error 27)")
        resource.prlimit(self.app.pid, resource.RLIMIT_FSIZE, (soft, hard))
        self.assertNextCopySaves(size)


if __name__ == "__main__":
    if MOUNTS_REFUSED:
        print(f"mounts refused ({MOUNTS_REFUSED}): falling back to a file in place of the folder "
              "and a file-size limit")
    unittest.main()
