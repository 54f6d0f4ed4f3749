"""Restart: one daemon of a mesh is stopped and started again; its manual peer
reconnects, it catches up, and a client that joins one channel once sees each
message exactly once. A second join replays the unconfirmed table again."""

import unittest

import network
from scenario import Scenario

CHANNEL = "#restart"
MISSED = [f"while d was down {i}" for i in range(3)]


class Restart(Scenario):
    def test_restarted_daemon_catches_up(self):
        a, b, c, d = (self.daemon(n, autojoin=[CHANNEL]) for n in "abcd")
        # d has a single peer, as the late joiner: see test_05.
        links = network.full_mesh([a, b, c]) + [(a, d)]
        network.configure(links)
        network.start_all([a, b, c, d])
        network.wait_links(links)
        alice, bob = self.client(a, "alice"), self.client(b, "bob")

        d.stop()
        for text in MISSED:
            bob.privmsg(CHANNEL, text)
        network.settle([a, b, c], messages=len(MISSED))
        alice.barrier("settled")
        committed = [t for t in MISSED if alice.texts(CHANNEL).count(t) == 1]
        self.assertTrue(committed, "a committed none of the messages")

        d.start()
        # a's manual session dials d again after its pause.
        network.wait_links([(a, d)])
        self.assertGreaterEqual(a.log_count(f"Connected to manual outbound [{d.p2p_url}]"), 2)
        probe = self.client(d, "probe")
        self.wait_replayed(probe, committed, CHANNEL)

        dan = self.client(d, "dan")
        dan.barrier("joined")
        for text in MISSED:
            self.assertEqual(dan.texts(CHANNEL).count(text), 1 if text in committed else 0, dan.lines)

        # Every join replays the whole unconfirmed table for the channels joined:
        # a second join shows the caught-up messages a second time.
        dan.send("JOIN #second")
        dan.wait_line(lambda l: l.endswith(" JOIN #second"), "the second join")
        dan.barrier("second")
        for text in committed:
            self.assertEqual(dan.texts(CHANNEL).count(text), 2, dan.lines)


if __name__ == "__main__":
    unittest.main()
