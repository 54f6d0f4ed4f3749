"""Where the confirmation rule delivers and where it does not: two daemons, a line of
five and a ring of five.

A daemon commits an event, and shows it live, at its third confirmation: the event
itself and two announcements, with inventory ids new to it, that arrive while it
holds the event. An announcement that arrives before the event does not count, and
each daemon announces an event once, when it first stores it (the writer only after
fetching its own event back). What follows for sure:
- two daemons never commit: each holds the event with at most two confirmations;
- a daemon commits when two announcements can come only after it stored the event:
  those of daemons that can have the event only through it, and, at the neighbour from
  which the writer fetched its own event back, the writer's. In a line with the writer
  at one end those are the two daemons after the writer.
Everywhere else (the rest of a line, a ring, a full mesh) a daemon commits only when
announcements happen to arrive after the event, which is a matter of timing. An event
that is not committed stays in the unconfirmed table and a join replays it, so every
client sees each message exactly once, live or replayed.
"""

import sys
import unittest

import network
from scenario import Scenario

CHANNEL = "#shape"


class Shapes(Scenario):
    def shape(self, names, links_of):
        daemons = self.network(names, links_of, autojoin=[CHANNEL])
        clients = [self.client(d, f"u{d.name}") for d in daemons]
        return daemons, clients

    def delivered(self, daemons, clients, writer, texts):
        """Writes `texts` at client `writer` and settles; returns the live counts per client."""
        for t in texts:
            clients[writer].privmsg(CHANNEL, t)
        network.settle(daemons, messages=len(texts))
        for c in clients:
            c.barrier("settled")
        return [[c.texts(CHANNEL).count(t) for t in texts] for c in clients]

    def check_once(self, clients, written):
        """After a replay each client but the writer has each text exactly once.

        `written` maps a writer's index to the texts it wrote.
        """
        self.replay(*clients)
        for writer, texts in written.items():
            for i, c in enumerate(clients):
                if i != writer:
                    for t in texts:
                        self.assertEqual(c.texts(CHANNEL).count(t), 1, f"{c.name}: {c.lines}")

    def test_two_daemons_commit_nothing(self):
        daemons, clients = self.shape(["a", "b"], network.line)
        texts = ["pair 1", "pair 2"]
        live = self.delivered(daemons, clients, 0, texts)
        self.assertEqual(live[1], [0, 0])
        self.check_once(clients, {0: texts})

    def test_line_of_five(self):
        daemons, clients = self.shape(["a", "b", "c", "d", "e"], network.line)
        end = ["from the end 1", "from the end 2"]
        live = self.delivered(daemons, clients, 0, end)
        for i in (1, 2):
            self.assertEqual(live[i], [1, 1], f"{clients[i].name} did not commit")
        print(f"line, writer at an end: committed per daemon {live[1:]}", file=sys.stderr)
        # A writer in the middle fetches its event back from one of its neighbours,
        # whichever announced first; that one has a daemon beyond it and commits.
        middle = ["from the middle 1", "from the middle 2"]
        live = self.delivered(daemons, clients, 2, middle)
        for j in range(len(middle)):
            self.assertTrue(live[1][j] or live[3][j], f"neither neighbour of the writer committed: {live}")
        print(f"line, writer in the middle: committed per daemon {live}", file=sys.stderr)
        self.check_once(clients, {0: end, 2: middle})

    def test_ring_of_five(self):
        daemons, clients = self.shape(["a", "b", "c", "d", "e"], network.ring)
        texts = ["around 1", "around 2"]
        live = self.delivered(daemons, clients, 0, texts)
        print(f"ring: committed per daemon {live[1:]}", file=sys.stderr)
        self.check_once(clients, {0: texts})


if __name__ == "__main__":
    unittest.main()
