#!/usr/bin/python3
"""End-to-end delivery between real daemons, beside a chain of ngircd servers.

For a 3-daemon full mesh and a 5-daemon line: p50/p99 time from a PRIVMSG written
at one daemon's client to the line at the other daemons' clients, and the share of
remote clients that receive each message; the same through ngircd servers linked in
the same shape (IRC server links form a tree, so the mesh of three is compared with
a chain of three), and the ratio. Then idle CPU and resident memory per daemon in a
full mesh where every daemon has 8 peers.

Run with a release build: VEYD_BINARY=build/release/veyd bench/e2e_latency.py
Everything listens on loopback addresses only and stops by itself.
"""

import os
import shutil
import socket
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
MESSAGES = 100
# Pause between two messages of the writer.
PACE = 0.05
# How long after the last message the receivers are still watched.
DRAIN = 5.0
IDLE_WINDOW = 10.0
IDLE_PEERS = 8
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def measure(reactor, writer, receivers):
    """Latencies (ms) of every message at every receiver, and the share received."""
    sent = {}
    for i in range(MESSAGES):
        text = f"bench {i} {time.monotonic_ns()}"
        writer.privmsg(CHANNEL, text)
        sent[text] = time.monotonic()
        deadline = time.monotonic() + PACE
        while time.monotonic() < deadline:
            reactor.pump(0.005)
    deadline = time.monotonic() + DRAIN
    while time.monotonic() < deadline:
        reactor.pump(0.01)
    latencies, received = [], 0
    for r in receivers:
        arrived = {}
        for line, at in zip(r.lines, r.arrivals):
            text = line.rsplit(" :", 1)[-1]
            if text in sent and text not in arrived:
                arrived[text] = at
        received += len(arrived)
        latencies.extend((at - sent[t]) * 1000 for t, at in arrived.items())
    return latencies, received / (MESSAGES * len(receivers))


def veyd_shape(workdir, size, links_of):
    daemons = [Daemon(f"v{i}", workdir, verbose=0, autojoin=[CHANNEL]) for i in range(size)]
    links = links_of(daemons)
    network.configure(links)
    network.start_all(daemons)
    network.wait_links(links)
    reactor = Reactor()
    clients = []
    for d in daemons:
        c = Client(reactor, f"u{d.name}").connect(d.host, d.irc_port, f"u{d.name}")
        c.wait_welcome()
        clients.append(c)
    try:
        return measure(reactor, clients[0], clients[1:])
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


def ngircd_shape(workdir, size):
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
        # The servers are linked once a line from one end reaches the other.
        def linked():
            clients[0].privmsg(CHANNEL, "link check")
            reactor.pump(0.2)
            return all(c.has(lambda l: l.endswith(" :link check")) for c in clients[1:])
        wait_until(linked, 60, "the ngircd servers to link", pump=reactor.pump, interval=0.5)
        return measure(reactor, clients[0], clients[1:])
    finally:
        reactor.close()
        for s in servers:
            s.stop()


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def idle(workdir):
    daemons = [Daemon(f"i{i}", workdir, verbose=0) for i in range(IDLE_PEERS + 1)]
    links = network.full_mesh(daemons)
    network.configure(links)
    network.start_all(daemons)
    network.wait_links(links)
    try:
        before = [cpu_seconds(d.process.pid) for d in daemons]
        time.sleep(IDLE_WINDOW)
        after = [cpu_seconds(d.process.pid) for d in daemons]
        cpu = [(b - a) / IDLE_WINDOW * 100 for a, b in zip(before, after)]
        rss = [d.rss_kib() / 1024 for d in daemons]
        return cpu, rss
    finally:
        for d in daemons:
            d.stop()


def main():
    workdir = Path(tempfile.mkdtemp(prefix="e2e-latency-"))
    try:
        print(f"{MESSAGES} messages, one every {PACE * 1000:.0f} ms, from the client of the first daemon")
        print(f"{'shape':<22}{'system':<8}{'p50 ms':>9}{'p99 ms':>9}{'received':>10}")
        for label, size, links_of in (("3-daemon full mesh", 3, network.full_mesh), ("5-daemon line", 5, network.line)):
            v_lat, v_share = veyd_shape(workdir / f"veyd-{size}", size, links_of)
            n_lat, n_share = ngircd_shape(workdir / f"ngircd-{size}", size)
            for system, lat, share in (("veyd", v_lat, v_share), ("ngircd", n_lat, n_share)):
                print(f"{label:<22}{system:<8}{percentile(lat, 50):>9.2f}{percentile(lat, 99):>9.2f}"
                      f"{share * 100:>9.1f}%")
            print(f"{label:<22}{'ratio':<8}{percentile(v_lat, 50) / percentile(n_lat, 50):>9.1f}"
                  f"{percentile(v_lat, 99) / percentile(n_lat, 99):>9.1f}   (veyd / ngircd)")
        cpu, rss = idle(workdir / "idle")
        print(f"idle, {IDLE_PEERS} peers each, over {IDLE_WINDOW:.0f} s: CPU per daemon "
              f"{min(cpu):.2f}-{max(cpu):.2f}% (mean {sum(cpu) / len(cpu):.2f}%), "
              f"resident memory {min(rss):.1f}-{max(rss):.1f} MiB")
    finally:
        if not os.environ.get("VEYD_E2E_KEEP"):
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
