#!/usr/bin/python3
"""End-to-end delivery between real daemons, beside a chain of ngircd servers.

For a 3-daemon full mesh and a 5-daemon line: p50/p99 time from a PRIVMSG written
at one daemon's client to the line at the other daemons' clients, the share of
remote clients that receive each message live (within the watch after the last
message), and the CPU all daemons spend per message; the same through ngircd
servers linked in the same shape (IRC server links form a tree, so the mesh of
three is compared with a chain of three), and the ratio. Runs are interleaved
(veyd, ngircd, veyd, ngircd, ...) and repeated; the table shows min / median / max.
Then, at rest: CPU and resident memory per daemon in a full mesh where every
daemon has 8 peers, beside a daemon without peers, and so memory per peer channel.

The daemons log as they do by default: info level, no target filter, no channel
traffic log, the log file on disk.

Run with a release build: bench/e2e_latency.py [--quick]; VEYD_BINARY names another
binary than build/release/veyd.
Everything listens on loopback addresses only and stops by itself.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import network  # noqa: E402
from daemon import Daemon, _die_with_parent, allocate_host, free_ports  # noqa: E402
from irc_client import Client, Reactor  # noqa: E402
from wait import wait_until  # noqa: E402

CHANNEL = "#bench"
# Pause between two messages of the writer.
PACE = 0.05
# How long the first line through a new network may take.
LINK_BOUND = 60.0
IDLE_PEERS = 8


class Plan:
    def __init__(self, quick):
        self.reps = 1 if quick else 3
        self.messages = 20 if quick else 100
        # How long after the last message the receivers are still watched.
        self.drain = 2.0 if quick else 5.0
        self.idle_window = 2.0 if quick else 10.0


class BenchDaemon(Daemon):
    """A daemon with the default logging and traffic settings of a user's."""

    def __init__(self, name, workdir, **settings):
        super().__init__(name, workdir, verbose=0, net={"channel_log": False}, **settings)

    def environment(self):
        env = super().environment()
        env.pop("LOG_TARGETS", None)
        return env


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def cpu_seconds(pid):
    """CPU time of all the process's threads so far, to the nanosecond (utime + stime
    from /proc count in ticks of 10 ms, too coarse for a hundred messages)."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def wait_linked(reactor, writer, receivers, what):
    """A line from the writer reaches every receiver: the network carries messages."""
    checks = iter(range(1_000_000))

    def linked():
        writer.privmsg(CHANNEL, f"link check {next(checks)}")
        reactor.pump(0.2)
        return all(r.has(lambda l: " :link check " in l) for r in receivers)
    wait_until(linked, LINK_BOUND, what, pump=reactor.pump, interval=0.5)
    # Whatever the checks stirred up settles before the measured messages.
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        reactor.pump(0.01)


def measure(plan, reactor, writer, receivers, pids):
    """Latencies (ms) at every receiver, the share received live, and CPU ms per message."""
    sent = {}
    cpu_before = sum(cpu_seconds(p) for p in pids)
    for i in range(plan.messages):
        text = f"bench {i} {time.monotonic_ns()}"
        writer.privmsg(CHANNEL, text)
        sent[text] = time.monotonic()
        deadline = time.monotonic() + PACE
        while time.monotonic() < deadline:
            reactor.pump(0.005)
    deadline = time.monotonic() + plan.drain
    while time.monotonic() < deadline:
        reactor.pump(0.01)
    cpu_ms = (sum(cpu_seconds(p) for p in pids) - cpu_before) * 1000 / plan.messages
    latencies, received = [], 0
    for r in receivers:
        arrived = {}
        for line, at in zip(r.lines, r.arrivals):
            text = line.rsplit(" :", 1)[-1]
            if text in sent and text not in arrived:
                arrived[text] = at
        received += len(arrived)
        latencies.extend((at - sent[t]) * 1000 for t, at in arrived.items())
    return {"p50 ms": percentile(latencies, 50), "p99 ms": percentile(latencies, 99),
            "received live %": received * 100 / (plan.messages * len(receivers)),
            "CPU per message, all servers, ms": cpu_ms}


def veyd_shape(plan, workdir, size, links_of):
    daemons = [BenchDaemon(f"v{i}", workdir, autojoin=[CHANNEL]) for i in range(size)]
    network.configure(links_of(daemons))
    network.start_all(daemons)
    reactor = Reactor()
    try:
        clients = []
        for d in daemons:
            c = Client(reactor, f"u{d.name}").connect(d.host, d.irc_port, f"u{d.name}")
            c.wait_welcome()
            clients.append(c)
        wait_linked(reactor, clients[0], clients[1:], "the daemons to carry a line end to end")
        return measure(plan, reactor, clients[0], clients[1:], [d.process.pid for d in daemons])
    finally:
        reactor.close()
        for d in daemons:
            d.stop()


class Ngircd:
    def __init__(self, workdir, index):
        self.name = f"n{index}.bench"
        self.host = allocate_host()
        self.port = free_ports(self.host, 1)[0]
        self.dir = Path(workdir) / self.name
        self.dir.mkdir(parents=True)
        self.links = []

    def config(self):
        lines = ["[Global]", f"Name = {self.name}", "Info = bench", f"Listen = {self.host}",
                 f"Ports = {self.port}", "ConnectRetry = 5", "[Limits]", "MaxConnectionsIP = 0", "MaxNickLength = 30",
                 # No flood penalties: both systems get the same paced writer.
                 "MaxPenaltyTime = 0",
                 "[Options]", "PAM = no", "Ident = no", "DNS = no"]
        for other, active in self.links:
            lines += ["[Server]", f"Name = {other.name}", f"Host = {other.host}",
                      "MyPassword = benchlink", "PeerPassword = benchlink"]
            if active:
                lines.append(f"Port = {other.port}")
        return "\n".join(lines) + "\n"

    def start(self):
        conf = self.dir / "ngircd.conf"
        conf.write_text(self.config())
        self.log = open(self.dir / "ngircd.log", "wb")
        self.process = subprocess.Popen(["ngircd", "-n", "-f", str(conf)], stdout=self.log,
                                        stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)

    def listening(self):
        try:
            socket.create_connection((self.host, self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


def ngircd_shape(plan, workdir, size):
    servers = [Ngircd(workdir, i) for i in range(size)]
    for a, b in zip(servers, servers[1:]):
        a.links.append((b, True))
        b.links.append((a, False))
    # Each links to the next one, which is listening by then.
    for s in reversed(servers):
        s.start()
        wait_until(lambda s=s: s.listening(), 30, f"{s.name} to listen")
    reactor = Reactor()
    try:
        clients = []
        for s in servers:
            c = Client(reactor, s.name)
            c.connect(s.host, s.port, f"u{s.name.split('.')[0]}")
            c.wait_welcome(30)
            c.send(f"JOIN {CHANNEL}")
            clients.append(c)
        wait_linked(reactor, clients[0], clients[1:], "the ngircd servers to link")
        return measure(plan, reactor, clients[0], clients[1:], [s.process.pid for s in servers])
    finally:
        reactor.close()
        for s in servers:
            s.stop()


def number(x):
    if x != x:
        return "n/a"
    return f"{x:.0f}" if abs(x) >= 100 else f"{x:.2f}" if abs(x) < 10 else f"{x:.1f}"


def spread(values):
    if len(values) == 1:
        return number(values[0])
    return " / ".join(number(v) for v in (min(values), statistics.median(values), max(values)))


def latency_table(plan, workdir):
    shapes = (("3-daemon full mesh / 3-server chain", 3, network.full_mesh),
              ("5-daemon line / 5-server chain", 5, network.line))
    figures = {}
    for rep in range(plan.reps):
        for label, size, links_of in shapes:
            print(f"repetition {rep + 1} of {plan.reps}: {label}", file=sys.stderr)
            v = veyd_shape(plan, workdir / f"veyd-{size}-{rep}", size, links_of)
            n = ngircd_shape(plan, workdir / f"ngircd-{size}-{rep}", size)
            for work in v:
                entry = figures.setdefault((label, work), ([], []))
                entry[0].append(v[work])
                entry[1].append(n[work])
    print(f"{plan.messages} messages, one every {PACE * 1000:.0f} ms, from the client of the first daemon; "
          f"{plan.reps} repetition(s), interleaved\n")
    print("| shape | work | veyd (min / median / max) | ngircd (min / median / max) | veyd / ngircd |")
    print("|---|---|---|---|---|")
    for (label, work), (v, n) in figures.items():
        ratio = statistics.median(v) / statistics.median(n) if statistics.median(n) else float("nan")
        print(f"| {label} | {work} | {spread(v)} | {spread(n)} | {number(ratio)} |")


def inbound_channels(daemon):
    return len(daemon.get_info().get("session_inbound", {}).get("connected", {}))


def rest(plan, workdir, name, peers):
    """Idle CPU (%) and RSS (MiB) of every daemon of a full mesh of peers + 1."""
    daemons = [BenchDaemon(f"{name}{i}", workdir) for i in range(peers + 1)]
    links = network.full_mesh(daemons)
    network.configure(links)
    network.start_all(daemons)
    try:
        dialers = {d.name: sum(1 for _, b in links if b is d) for d in daemons}
        # The link watch of the scenarios reads the channels' traffic log, which these
        # daemons keep off; the inbound report lists the registered channels all the same.
        wait_until(lambda: all(inbound_channels(d) >= dialers[d.name] for d in daemons), LINK_BOUND,
                   "the idle mesh to link", interval=0.5)
        time.sleep(1.0)
        before = [cpu_seconds(d.process.pid) for d in daemons]
        time.sleep(plan.idle_window)
        after = [cpu_seconds(d.process.pid) for d in daemons]
        cpu = [(b - a) / plan.idle_window * 100 for a, b in zip(before, after)]
        rss = [d.rss_kib() / 1024 for d in daemons]
        return cpu, rss
    finally:
        for d in daemons:
            d.stop()


def rest_table(plan, workdir):
    cpu, rss = rest(plan, workdir, "i", IDLE_PEERS)
    _, alone = rest(plan, workdir, "a", 0)
    per_peer = (statistics.median(rss) - alone[0]) * 1024 / IDLE_PEERS
    print(f"\nat rest over {plan.idle_window:.0f} s, a full mesh of {IDLE_PEERS + 1} (each {IDLE_PEERS} peers):")
    print(f"- CPU per daemon {spread(cpu)} % (min / median / max)")
    print(f"- RSS per daemon {spread(rss)} MiB; a daemon without peers {number(alone[0])} MiB")
    print(f"- RSS per peer channel {number(per_peer)} KiB ((median mesh RSS - RSS alone) / {IDLE_PEERS})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="one short repetition, for a smoke run")
    args = parser.parse_args()
    # The daemons start in their own folders: the binary's path must not be relative.
    binary = os.environ.get("VEYD_BINARY", str(Path(__file__).resolve().parents[1] / "build" / "release" / "veyd"))
    os.environ["VEYD_BINARY"] = str(Path(binary).resolve())
    plan = Plan(args.quick)
    workdir = Path(tempfile.mkdtemp(prefix="e2e-latency-"))
    try:
        latency_table(plan, workdir)
        rest_table(plan, workdir)
    finally:
        if not os.environ.get("VEYD_E2E_KEEP"):
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
