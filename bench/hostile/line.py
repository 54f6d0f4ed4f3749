"""The line of three daemons n1-n2-n3 that every row attacks at n1.

n1 dials n2 and n2 dials n3, so the honest links are outbound at n1 and no
attacker can take their place among n1's inbound peers. Each daemon has its own
127.x.y.z address and free ports, no seeds, its log file on disk and its
standard output discarded.
"""

import resource
import signal

import network
from daemon import Daemon, DaemonFailed

from hostile.probes import Probes

# A daemon ends after SIGTERM within this, or is killed.
STOP_BOUND = 15.0
# A second line of defence beside the watchdog: address space per daemon, in
# multiples of the watchdog's resident cap (a daemon maps more than it touches).
ADDRESS_SPACE_FACTOR = 2


def describe_end(status):
    """"died: status N" or "died: signal NAME" for a return code of subprocess."""
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = str(-status)
        return f"died: signal {name}"
    return f"died: status {status}"


class Line:
    def __init__(self, workdir, cap_kib, n1_limits=None):
        common = dict(verbose=0, discard_stdout=True,
                      net={"channel_log": False})
        address_space = cap_kib * 1024 * ADDRESS_SPACE_FACTOR
        limits = {resource.RLIMIT_AS: address_space}
        n1_all = dict(limits)
        n1_all.update(n1_limits or {})
        self.n1 = Daemon("n1", workdir, limits=n1_all, **common)
        self.n2 = Daemon("n2", workdir, limits=limits, **common)
        self.n3 = Daemon("n3", workdir, limits=limits, **common)
        self.daemons = [self.n1, self.n2, self.n3]
        network.configure(network.line(self.daemons))
        self.probes = None
        self.ends = {}  # name -> return code of a daemon that ended before its stop

    def start(self):
        network.start_all(self.daemons)
        self.probes = Probes(self.n1, self.n2, self.n3)
        self.probes.wait_linked()
        return self

    def deaths(self):
        """{name: "died: ..."} of the daemons that have ended on their own."""
        found = {}
        for d in self.daemons:
            if d.process is not None and d.process.poll() is not None:
                self.ends.setdefault(d.name, d.process.returncode)
            if d.name in self.ends:
                found[d.name] = describe_end(self.ends[d.name])
        return found

    def stop(self):
        """SIGTERM to each daemon still running; returns {name: "died: ..."} for the others
        and for those that did not end well after SIGTERM."""
        found = self.deaths()
        if self.probes is not None:
            self.probes.close()
        for d in self.daemons:
            if d.process is None or d.name in found:
                continue
            try:
                d.stop(STOP_BOUND)
            except DaemonFailed as failure:
                found[d.name] = str(failure).splitlines()[0]
        for d in self.daemons:
            d.kill()
        return found
