"""Polling with a bound: every wait of the scenarios goes through here."""

import time

from constants import POLL_INTERVAL


class WaitTimeout(AssertionError):
    pass


def wait_until(condition, bound, what, pump=None, interval=POLL_INTERVAL):
    """Returns the first true value of condition(); fails after `bound` seconds.

    `pump(timeout)`, when given, is called instead of sleeping, so that the
    poll can also drive I/O (the IRC clients' reactor) while it waits.
    """
    deadline = time.monotonic() + bound
    while True:
        value = condition()
        if value:
            return value
        left = deadline - time.monotonic()
        if left <= 0:
            raise WaitTimeout(f"timed out after {bound:.0f} s waiting for {what}")
        step = min(interval, left)
        if pump is not None:
            pump(step)
        else:
            time.sleep(step)
