"""Limits of the tests' waits, stretched on a busy machine.

A wait ends as soon as its condition holds; its limit only bounds a hung program. Where the load
is many times the cores the test may run on (other builds and test runs beside it) every step
takes that many times longer, so a limit is scaled by that ratio when its wait starts."""

import os

# A hung program is still caught within this many times its quiet-machine limit.
MAX_FACTOR = 8.0


def load_factor():
    try:
        load = os.getloadavg()[0]
    except OSError:
        return 1.0
    cores = len(os.sched_getaffinity(0)) or 1
    return min(MAX_FACTOR, max(1.0, load / cores))


def scaled(seconds):
    """The limit of a wait that takes at most `seconds` on a quiet machine."""
    return seconds * load_factor()
