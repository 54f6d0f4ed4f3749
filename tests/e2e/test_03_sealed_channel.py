"""A sealed channel on a mesh of three daemons (with two, nothing is ever committed): the
daemons whose configuration shares the channel's secret show its messages; the one
without it never does, and neither its traffic nor its trace log holds the plain text."""

import unittest

import network
from daemon import gen_keypair
from raw_peer import RawPeer, decode_event
from scenario import Scenario

SEALED = "#sealed"
OPEN = "#open"
PLAIN = "the sealed plain text 7f3a"


class SealedChannel(Scenario):
    def test_only_members_of_the_secret_read_the_channel(self):
        secret, _ = gen_keypair(self.workdir)
        members = {SEALED: {"secret": secret}}
        a = self.daemon("a", autojoin=[SEALED, OPEN], channels=members)
        b = self.daemon("b", autojoin=[SEALED, OPEN], channels=members)
        # The outsider joins a channel of the same name, without the secret; its log is at trace.
        c = self.daemon("c", autojoin=[SEALED, OPEN], verbose=2)
        links = network.full_mesh([a, b, c])
        network.configure(links)
        network.start_all([a, b, c])
        network.wait_links(links)

        # A raw peer on the outsider records every byte that the outsider passes on.
        spy = RawPeer(c.host, c.p2p_port, node_id="spy")
        self.addCleanup(spy.close)
        spy.handshake()

        alice, bob, carol = self.client(a, "alice"), self.client(b, "bob"), self.client(c, "carol")
        for client in (alice, bob, carol):
            client.wait_line(lambda l: l.endswith(f" JOIN {OPEN}"), "the autojoin")

        alice.privmsg(SEALED, PLAIN)
        alice.privmsg(OPEN, "in the open")
        network.settle([a, b, c], messages=2)
        # Shown live when committed, else through the replay of the next join (see test_02).
        self.replay(bob, carol)
        self.assertEqual(bob.count(lambda l: l == f":alice!anon@veyd PRIVMSG {SEALED} :{PLAIN}"), 1, bob.lines)
        self.assertEqual(carol.texts(OPEN).count("in the open"), 1, carol.lines)
        self.assertEqual(carol.texts(SEALED), [])
        self.assertFalse(carol.has(lambda l: PLAIN in l), carol.lines)

        # The outsider passed the sealed event on: sealed nick, text and target.
        events = [decode_event(p) for p in spy.received("event")]
        sealed = [e for e in events if e["text"] != "in the open"]
        self.assertTrue(sealed, "the spy received no sealed event")
        for e in sealed:
            self.assertNotIn(e["target"], (SEALED, OPEN))
            self.assertNotEqual(e["nick"], "alice")
        self.assertNotIn(PLAIN.encode(), spy.raw_bytes())
        self.assertNotIn(PLAIN, c.log_text())


if __name__ == "__main__":
    unittest.main()
