"""Honest chat beside an attack: probe messages on a line of three daemons n1-n2-n3.

A client on n1 and one on n3 each write a probe message to the probe channel
every PROBE_INTERVAL seconds. Readers on n1 and n2 time them:
  "n1 local"  n1's writer to n1's reader: local delivery on the attacked node;
  "n1→n2"     n1's writer to n2's reader: shown at the neighbour once committed there;
  "n3→n2"     n3's writer to n2's reader: committed at n2 only with n1's announcement,
              so it shows whether the attacked node still relays.
"""

import threading
import time

from hostile.ircbot import PROBE_PREFIX, IrcBot

PROBE_CHANNEL = "#probe"
# The channel that the hostile events name and that the join check joins.
ATTACK_CHANNEL = "#hostile"
PROBE_INTERVAL = 0.5
# Bound on the daemons' links carrying chat after their start.
LINK_BOUND = 60.0
# Bound on one IRC registration or join outside an attack.
REPLY_BOUND = 20.0
# The goal: an honest message shows within this.
GOAL_SECONDS = 2.0
# How long a join check waits for the join to be done (the verdict still uses GOAL_SECONDS).
JOIN_WAIT = 10.0
# How long a joined client is watched for a drop after its join.
JOIN_WATCH = 1.0
PATHS = ("n1 local", "n1→n2", "n3→n2")


class Probes:
    def __init__(self, n1, n2, n3):
        self.nodes = (n1, n2, n3)
        self.w1 = self._bot(n1, "pwrite1")
        self.r1 = self._bot(n1, "pread1")
        self.r2 = self._bot(n2, "pread2")
        self.w3 = self._bot(n3, "pwrite3")
        self.sent = []  # (path writer, text, monotonic time)
        self.stop_flag = threading.Event()
        self.thread = None
        self.joins = 0

    @staticmethod
    def _bot(daemon, nick):
        bot = IrcBot(daemon.host, daemon.irc_port, nick)
        if bot.register(REPLY_BOUND) is None or bot.join(PROBE_CHANNEL, REPLY_BOUND) is None:
            raise RuntimeError(f"{nick} could not register and join on {daemon.name}")
        return bot

    def bots(self):
        return [self.w1, self.r1, self.r2, self.w3]

    def wait_linked(self):
        """Writes until a message of each writer has been committed at n2 (n3's needs n1's
        announcement there, so both links carry event sync by then)."""
        deadline = time.monotonic() + LINK_BOUND
        i = 0
        while time.monotonic() < deadline:
            a, b = f"{PROBE_PREFIX}ready1-{i}", f"{PROBE_PREFIX}ready3-{i}"
            self.w1.send(f"PRIVMSG {PROBE_CHANNEL} :{a}")
            self.w3.send(f"PRIVMSG {PROBE_CHANNEL} :{b}")
            i += 1
            time.sleep(PROBE_INTERVAL)
            if self.r2.has_prefix(f"{PROBE_PREFIX}ready1-") and self.r2.has_prefix(f"{PROBE_PREFIX}ready3-"):
                return
        raise RuntimeError("the daemons' links did not carry chat within "
                           f"{LINK_BOUND:.0f} s")

    # Writing during the attack.

    def start(self):
        self.thread = threading.Thread(target=self._write_loop, daemon=True)
        self.thread.start()

    def _write_loop(self):
        i = 0
        while not self.stop_flag.is_set():
            for writer, tag in ((self.w1, "1"), (self.w3, "3")):
                t = f"{PROBE_PREFIX}{tag}-{i}"
                # Timed from before the write: a daemon that stops reading its clients delays it.
                at = time.monotonic()
                try:
                    writer.send(f"PRIVMSG {PROBE_CHANNEL} :{t}")
                except OSError:
                    continue
                self.sent.append((tag, t, at))
            i += 1
            self.stop_flag.wait(PROBE_INTERVAL)

    def stop(self, grace):
        """Stops writing and gives the last probes `grace` seconds to arrive."""
        self.stop_flag.set()
        if self.thread is not None:
            self.thread.join()
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline and self._missing():
            time.sleep(0.05)
        return self.report(time.monotonic())

    def _routes(self):
        return (("n1 local", "1", self.r1), ("n1→n2", "1", self.r2), ("n3→n2", "3", self.r2))

    def _missing(self):
        return any(bot.arrival(t) is None for _, tag, bot in self._routes()
                   for w, t, _ in self.sent if w == tag)

    def report(self, now):
        """Per path: (worst latency in seconds, probes lost, probes sent); a lost probe
        counts as waiting until now."""
        result = {}
        for path, tag, bot in self._routes():
            worst, lost, sent = 0.0, 0, 0
            for w, t, at in self.sent:
                if w != tag:
                    continue
                sent += 1
                arrived = bot.arrival(t)
                if arrived is None:
                    lost += 1
                    arrived = now
                worst = max(worst, arrived - at)
            result[path] = (worst, lost, sent)
        return result

    # Checks of the neighbour.

    def join_check(self, daemon=None, channel=ATTACK_CHANNEL):
        """A fresh client registers on `daemon` (n2 by default) and joins `channel`.

        Returns a dict: seconds to 001 and to the join being done (None when not
        within JOIN_WAIT), the messages replayed, and whether the
        daemon dropped the client within JOIN_WATCH after it."""
        daemon = daemon or self.nodes[1]
        self.joins += 1
        result = {"registered": None, "joined": None, "replayed": 0, "dropped": False}
        try:
            bot = IrcBot(daemon.host, daemon.irc_port, f"joiner{self.joins}")
        except OSError:
            result["dropped"] = True
            return result
        try:
            result["registered"] = bot.register(JOIN_WAIT)
            if result["registered"] is not None:
                result["joined"] = bot.join(channel, JOIN_WAIT)
                if result["joined"] is not None:
                    bot.disconnected.wait(JOIN_WATCH)
            result["replayed"] = bot.count(channel)
            result["dropped"] = bot.disconnected.is_set()
            return result
        finally:
            bot.close()

    def close(self):
        for bot in self.bots():
            bot.close()
