"""A late joiner: a daemon started after messages were sent catches up through leaf
sync, into its unconfirmed table, and its client, joining one channel once, sees each
message of the replay exactly once."""

import unittest

import network
from scenario import Scenario

CHANNEL = "#late"
HISTORY = [f"history {i}" for i in range(3)]


class LateJoiner(Scenario):
    def test_late_daemon_catches_up_and_its_client_sees_each_message_once(self):
        a, b, c = self.network(["a", "b", "c"], network.full_mesh, autojoin=[CHANNEL])
        alice, bob = self.client(a, "alice"), self.client(b, "bob")
        for text in HISTORY:
            bob.privmsg(CHANNEL, text)
        network.settle([a, b, c], messages=len(HISTORY))
        alice.barrier("settled")
        # Leaf sync offers what the graph holds: the history that a has committed.
        committed = [t for t in HISTORY if alice.texts(CHANNEL).count(t) == 1]
        self.assertTrue(committed, "a committed none of the history")

        # The late daemon has one peer: with more, its own announcement of a
        # caught-up event may come back to it through the others and, by timing,
        # commit it (see the README).
        d = self.daemon("d", autojoin=[CHANNEL])
        d.dial(a)
        d.start()
        network.wait_links([(d, a)])
        probe = self.client(d, "probe")
        self.wait_replayed(probe, committed, CHANNEL)

        dan = self.client(d, "dan")
        dan.barrier("joined")
        for text in HISTORY:
            expected = 1 if text in committed else 0
            self.assertEqual(dan.texts(CHANNEL).count(text), expected, dan.lines)
        # The history stays unconfirmed: the leaf-sync rounds that follow bring
        # the same events again, and nothing more reaches the client.
        rounds = d.packets_read("syncevent")
        self.reactor.wait(lambda: d.packets_read("syncevent") >= rounds + 2, "two more leaf-sync rounds at d",
                          self.delivery_bound)
        dan.barrier("later")
        self.assertEqual(sorted(dan.texts(CHANNEL)), sorted(committed))


if __name__ == "__main__":
    unittest.main()
