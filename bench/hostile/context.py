"""What a row's attack works with: the line of daemons, the probes, source
addresses, its own connections (closed when the attack ends) and its notes."""

import dataclasses
import threading
import time

from hostile.peer import Peer
from hostile.sources import CONNECT_BOUND, Sources, connect


@dataclasses.dataclass
class Row:
    name: str
    issue: int
    summary: str
    attack: object  # attack(ctx)
    runs: int = 3
    n1_limits: dict = dataclasses.field(default_factory=dict)
    # The verdict the row should show on a sound build, printed with its results.
    expected: str = ""


class Context:
    def __init__(self, line):
        self.line = line
        self.n1, self.n2, self.n3 = line.daemons
        self.probes = line.probes
        self.sources = Sources()
        self.notes = {}
        self.join = None
        self._checks = []
        self._owned = []
        self._lock = threading.Lock()

    def n1_alive(self):
        return self.n1.process.poll() is None

    def hold(self, seconds):
        """Waits `seconds`, or less when n1 has died; returns whether n1 is alive."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.n1_alive():
            time.sleep(0.05)
        return self.n1_alive()

    def join_check(self, background=False):
        """A client registers on the neighbour n2 and joins the attack channel, during the attack.

        In the background the attack goes on meanwhile; the run waits for the
        check before it reads the result."""
        if background:
            thread = threading.Thread(target=self.join_check, daemon=True)
            self._checks.append(thread)
            thread.start()
            return None
        self.join = self.probes.join_check()
        return self.join

    def wait_checks(self):
        for thread in self._checks:
            thread.join()

    def own(self, thing):
        with self._lock:
            self._owned.append(thing)
        return thing

    def peer(self, source=None, handshake=True, read=True, version_payload=None, **kwargs):
        """A peer connection to n1 from a source address of its own."""
        peer = self.own(Peer(self.n1.host, self.n1.p2p_port, source or self.sources.take(), **kwargs))
        if handshake:
            peer.handshake(version_payload)
        if read:
            peer.start_reading()
        return peer

    def raw(self, port, source=None, timeout=CONNECT_BOUND):
        """A bare TCP connection to one of n1's ports."""
        return self.own(connect(self.n1.host, port, source or self.sources.take(), timeout=timeout))

    def close_all(self):
        with self._lock:
            owned, self._owned = self._owned, []
        for thing in owned:
            try:
                thing.close()
            except OSError:
                pass
