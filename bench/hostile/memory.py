"""Resident memory of the daemons from /proc, and a watchdog that stops one that balloons.

Other engineers build and test on the same machine: a daemon whose resident
memory passes the cap is killed at once and its row reports it.
"""

import os
import signal
import threading
from pathlib import Path

# Pause between two samples of the watchdog.
SAMPLE_INTERVAL = 0.05
MIB = 1024


def status_kib(pid, field):
    """A "Vm..." field of /proc/PID/status in KiB, or None when the process is gone."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except (OSError, ValueError):
        return None
    return None


class Watchdog:
    """Samples VmRSS and VmHWM of each daemon; kills a daemon over `cap_kib`.

    The last VmHWM sampled stays known after the process has gone, so a row
    whose daemon died still reports how far its memory went.
    """

    def __init__(self, daemons, cap_kib):
        self.daemons = list(daemons)
        self.cap_kib = cap_kib
        self.hwm = {d.name: 0 for d in self.daemons}
        self.killed = {}  # name -> RSS in KiB when it was killed
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def _loop(self):
        while not self.stop_flag.is_set():
            self.sample()
            self.stop_flag.wait(SAMPLE_INTERVAL)

    def sample(self):
        for d in self.daemons:
            if d.process is None or d.process.poll() is not None:
                continue
            pid = d.process.pid
            hwm = status_kib(pid, "VmHWM")
            rss = status_kib(pid, "VmRSS")
            if hwm is not None:
                self.hwm[d.name] = max(self.hwm[d.name], hwm)
            if rss is not None and rss > self.cap_kib and d.name not in self.killed:
                self.killed[d.name] = rss
                os.kill(pid, signal.SIGKILL)

    def stop(self):
        self.stop_flag.set()
        self.thread.join()
        self.sample()


def rss_kib(daemon):
    if daemon.process is None or daemon.process.poll() is not None:
        return None
    return status_kib(daemon.process.pid, "VmRSS")
