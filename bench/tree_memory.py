"""The resident memory of a process and all its descendants, once and at its peak."""

import os
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def tree_rss_kib(pid):
    return int(subprocess.run([os.path.join(HERE, "process_tree_rss"), str(pid)], capture_output=True,
                              text=True).stdout.strip() or 0)


class PeakSampler:
    """Samples the tree's RSS every 50 ms while the `with` block runs; `peak` is in KiB."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self._running = False
        self._thread = threading.Thread(target=self._sample)

    def _sample(self):
        while self._running:
            self.peak = max(self.peak, tree_rss_kib(self.pid))
            time.sleep(0.05)

    def __enter__(self):
        self._running = True
        self._thread.start()
        return self

    def __exit__(self, *_):
        # Also on a failed capture, which ends the benchmark instead of leaving it running.
        self._running = False
        self._thread.join()
        return False
