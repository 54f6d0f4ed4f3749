"""Three daemons in a full mesh of manual peers, an IRC client on each (one of them
weechat-headless): a channel message from one reaches the clients of the other two
exactly once, with the sender's prefix."""

import unittest

import network
import weechat
from scenario import Scenario

PASSWORD = "mesh-pass"
CHANNEL = "#mesh"


class FullMesh(Scenario):
    def test_channel_message_reaches_every_other_daemon_once(self):
        a, b, c = self.network(["a", "b", "c"], network.full_mesh, password=PASSWORD, autojoin=[CHANNEL])
        alice, bob, carol = self.client(a, "alice"), self.client(b, "bob"), self.client(c, "carol")
        for client in (alice, bob, carol):
            client.wait_line(lambda l: l.endswith(f" JOIN {CHANNEL}"), "the autojoin")

        wee = None
        if weechat.available():
            wee = weechat.Weechat(self.workdir, "wee")
            self.addCleanup(wee.stop)
            wee.start(b, PASSWORD, [CHANNEL])
            wee.wait_joined(CHANNEL)

        alice.privmsg(CHANNEL, "hello mesh")
        for client in (bob, carol):
            client.wait_texts(["hello mesh"], CHANNEL, bound=self.delivery_bound)
        if wee:
            wee.wait_message(CHANNEL, "alice", "hello mesh", bound=self.delivery_bound)
            # weechat writes at b: b's python client has it at once, a's and c's through the mesh.
            wee.say(CHANNEL, "hello from weechat")
            for client in (alice, bob, carol):
                client.wait_texts(["hello from weechat"], CHANNEL, bound=self.delivery_bound)

        # A later message from the same writer: whatever the mesh had still to deliver
        # of the first one has arrived by the time this one has.
        alice.privmsg(CHANNEL, "closing")
        for client in (bob, carol):
            client.wait_texts(["closing"], CHANNEL, bound=self.delivery_bound)
            client.barrier("mesh")
            lines = [l for l in client.lines if "PRIVMSG" in l]
            self.assertEqual(lines.count(f":alice!anon@veyd PRIVMSG {CHANNEL} :hello mesh"), 1, lines)
            self.assertEqual(lines.count(f":alice!anon@veyd PRIVMSG {CHANNEL} :closing"), 1, lines)
        self.assertNotIn("hello mesh", alice.texts())
        if wee:
            self.assertEqual(wee.messages(CHANNEL).count(("alice", "hello mesh")), 1, wee.messages(CHANNEL))
            for client in (alice, bob, carol):
                self.assertEqual(client.lines.count(f":wee!anon@veyd PRIVMSG {CHANNEL} :hello from weechat"), 1)


if __name__ == "__main__":
    unittest.main()
