"""Reads Vellumark's trace (VELLUMARK_TRACE): one line per moment, CLOCK_MONOTONIC
nanoseconds and the moment's name."""


def marks(trace, name):
    """The times at which `name` was marked, oldest first; none while the file is missing."""
    try:
        with open(trace) as f:
            return [int(line.split(" ", 1)[0]) for line in f if line.rstrip("\n").endswith(" " + name)]
    except FileNotFoundError:
        return []
