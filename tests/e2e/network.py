"""Daemons joined by manual peer links, and the wait until every link carries event sync."""


from constants import LINK_BOUND, RPC_POLL_INTERVAL
import rpc
from wait import wait_until


def full_mesh(daemons):
    """Every pair linked once: each daemon dials those after it."""
    links = []
    for i, a in enumerate(daemons):
        for b in daemons[i + 1:]:
            links.append((a, b))
    return links


def line(daemons):
    return [(a, b) for a, b in zip(daemons, daemons[1:])]


def ring(daemons):
    return line(daemons) + [(daemons[-1], daemons[0])]


def configure(links):
    for a, b in links:
        a.dial(b)


class LinkWatch:
    """What the daemons' inbound reports have shown of each peer connection.

    A link (a dials b) is up when b's report lists an inbound channel from a's
    node id (b has registered it and started its protocols) on which b has
    received a "syncevent" (a has registered it too: its leaf sync runs).
    Each report empties the channels' traffic logs, so the commands are
    gathered here across polls.
    """

    def __init__(self):
        self.received = {}

    def poll(self, daemon):
        """The node ids that `daemon` now has up inbound links from."""
        try:
            info = daemon.get_info()
        except (OSError, rpc.RpcError):
            return set()
        connected = info.get("session_inbound", {}).get("connected", {})
        seen = self.received.setdefault(daemon.name, {})
        for url in list(seen):
            if url not in connected:
                del seen[url]
        up = set()
        for url, (_, channel) in connected.items():
            commands = seen.setdefault(url, set())
            commands.update(cmd for _, direction, cmd in channel.get("log", []) if direction == "recv")
            if "syncevent" in commands:
                up.add(channel.get("remote_node_id"))
        return up

    def wait(self, links, bound=LINK_BOUND):
        by_listener = {}
        for a, b in links:
            by_listener.setdefault(b, set()).add(a.node_id)

        def all_up():
            missing = []
            for b, dialers in by_listener.items():
                absent = dialers - self.poll(b)
                missing.extend(f"{d}->{b.name}" for d in sorted(absent))
            self.missing = missing
            return not missing

        self.missing = []
        try:
            wait_until(all_up, bound, "peer links", interval=RPC_POLL_INTERVAL)
        except AssertionError as failure:
            raise AssertionError(f"{failure}: not up: {', '.join(self.missing)}") from None


def wait_links(links, bound=LINK_BOUND):
    LinkWatch().wait(links, bound)


def start_all(daemons):
    """Starts the daemons together and waits until each answers."""
    for d in daemons:
        d.start(wait=False)
    for d in daemons:
        d.wait_ready()


def settle(daemons, messages, bound=LINK_BOUND):
    """Waits until every announcement of `messages` new events has reached every daemon.

    Every daemon that stores an event announces it once, and a flood reaches
    every daemon of a connected network at least once, so each daemon reads at
    least (daemons - 1) "inv" per event. The handlers have also finished with
    the last of them once two more leaf-sync rounds have been read.
    """
    expected = (len(daemons) - 1) * messages
    for d in daemons:
        wait_until(lambda d=d: d.packets_read("inv") >= expected, bound,
                   f"{d.name} to read {expected} announcements")
    rounds = {d.name: d.packets_read("syncevent") for d in daemons}
    for d in daemons:
        wait_until(lambda d=d: d.packets_read("syncevent") >= rounds[d.name] + 2, bound,
                   f"{d.name} to read two more leaf lists")
