"""The base of every scenario: a work folder, daemons that are stopped and checked, IRC clients."""

import os
import random
import shutil
import sys
import unittest
from pathlib import Path

import network
from constants import DELIVERY_BOUND, RPC_POLL_INTERVAL
from wait import wait_until
from daemon import Daemon, SOURCE_DIR
from irc_client import Client, Reactor


def work_root():
    return Path(os.environ.get("VEYD_E2E_DIR", SOURCE_DIR / "build" / "test" / "e2e"))


class Scenario(unittest.TestCase):
    delivery_bound = DELIVERY_BOUND

    def setUp(self):
        name = self.id().split(".", 1)[-1].replace(".", "-")
        self.workdir = work_root() / f"{name}-{random.SystemRandom().getrandbits(32):08x}"
        self.workdir.mkdir(parents=True)
        self.daemons = []
        self.reactor = Reactor()
        self.addCleanup(self._finish)

    def _failed(self):
        # Failures are reported to the result as they happen; the outcome's own
        # flag is reset for each part (set-up, test, tear-down, clean-ups).
        result = self._outcome.result
        return any(test is self for test, _ in result.failures + result.errors)

    def _skipped(self):
        return any(test is self for test, _ in self._outcome.result.skipped)

    def tearDown(self):
        # Every scenario ends by stopping its daemons: each must exit with status 0.
        if not self._failed() and not self._skipped():
            self.reactor.close()
            for d in self.daemons:
                if d.process is not None:
                    d.stop()

    def _finish(self):
        self.reactor.close()
        for d in self.daemons:
            d.kill()
        if not self._failed() and not os.environ.get("VEYD_E2E_KEEP"):
            shutil.rmtree(self.workdir, ignore_errors=True)
        else:
            for d in self.daemons:
                print(d.diagnostics(), file=sys.stderr)
            print(f"work folder kept: {self.workdir}", file=sys.stderr)

    # Building blocks.

    def daemon(self, name, **settings):
        d = Daemon(name, self.workdir, **settings)
        self.daemons.append(d)
        return d

    def network(self, names, links_of, **settings):
        """Daemons named `names`, linked by links_of(daemons), started, links up."""
        daemons = [self.daemon(n, **settings) for n in names]
        links = links_of(daemons)
        network.configure(links)
        network.start_all(daemons)
        network.wait_links(links)
        return daemons

    def client(self, daemon, nick, password=None, register=True, cafile=None):
        c = Client(self.reactor, f"{nick}@{daemon.name}")
        c.connect(daemon.host, daemon.irc_port, nick,
                  password=password if password is not None else daemon.password, cafile=cafile)
        if register:
            c.wait_welcome()
        return c

    def replay(self, *clients):
        """Each client joins a fresh channel, which replays its daemon's unconfirmed events.

        An event that a daemon has not committed stays in its unconfirmed table
        and reaches a client only through such a replay; after it, each client
        has seen every event that its daemon holds, committed or not.
        """
        self.replays = getattr(self, "replays", 0) + 1
        channel = f"#replay{self.replays}"
        for c in clients:
            c.send(f"JOIN {channel}")
        for c in clients:
            c.wait_line(lambda l: l.endswith(f" JOIN {channel}"), f"the join of {channel}")
            c.barrier(channel.lstrip("#"))

    def replay_shows(self, probe, texts, channel):
        """Whether a join replay at the probe's daemon shows every text in `channel` now.

        The probe must have joined `channel`; each call joins a fresh channel,
        which replays the daemon's whole unconfirmed table.
        """
        wanted = set(texts)
        self.replays = getattr(self, "replays", 0) + 1
        fresh = f"#probe{self.replays}"
        start = len(probe.lines)
        probe.send(f"JOIN {fresh}")
        probe.barrier(fresh.lstrip("#"))
        got = set()
        for line in probe.lines[start:]:
            for t in wanted:
                if line.endswith(f" PRIVMSG {channel} :{t}"):
                    got.add(t)
        return wanted <= got

    def wait_replayed(self, probe, texts, channel, bound=None):
        """Waits until a join replay at the probe's daemon shows every text in `channel`."""
        wait_until(lambda: self.replay_shows(probe, texts, channel), bound or self.delivery_bound,
                   f"{probe.name}: a replay of {sorted(set(texts))}", pump=self.pump, interval=RPC_POLL_INTERVAL)

    def wait_seen(self, client, probe, text, channel, bound=None):
        """Waits until the text shows at the client live, or, should its daemon never
        commit it, in a join replay at the probe beside it."""
        wait_until(lambda: text in client.texts(channel) or self.replay_shows(probe, [text], channel),
                   bound or self.delivery_bound, f"{client.name}: {text!r} live or replayed",
                   pump=self.pump, interval=RPC_POLL_INTERVAL)

    def pump(self, timeout):
        self.reactor.pump(timeout)
