"""Three daemons in a full mesh of manual peers, an IRC client on each and
weechat-headless beside one of them: a channel message from one reaches the clients
of the other two exactly once, with the sender's prefix.

A remote daemon shows an event when it commits it, at its third confirmation. In a
mesh of three that depends on timing (the writer's event must reach a daemon before
the other daemon's announcement of it does), and an event that is not committed
waits in the unconfirmed table, which a join replays. So the scenario lets every
announcement arrive, has every client join one more channel, and then requires each
message exactly once at each remote client: live or, if never committed, replayed.
"""

import sys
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
        if not weechat.available():
            self.skipTest("weechat-headless is not installed")
        wee = weechat.Weechat(self.workdir, "wee")
        self.addCleanup(wee.stop)
        wee.start(c, PASSWORD, [CHANNEL])
        wee.wait_joined(CHANNEL)

        alice.privmsg(CHANNEL, "hello mesh")
        wee.say(CHANNEL, "hello from weechat")
        # weechat's neighbour on its own daemon has it at once.
        carol.wait_texts(["hello from weechat"], CHANNEL)
        network.settle([a, b, c], messages=2)
        for client in (alice, bob, carol):
            client.barrier("settled")
        live = {(c.name, t): c.texts(CHANNEL).count(t) for c in (alice, bob, carol)
                for t in ("hello mesh", "hello from weechat")}
        live_wee = wee.messages(CHANNEL).count(("alice", "hello mesh"))

        self.replay(alice, bob, carol)
        wee.command(f"irc.server.{weechat.SERVER}", "/join #replay-wee")
        wee.wait_joined("#replay-wee")

        for client in (bob, carol):
            self.assertEqual(client.count(lambda l: l == f":alice!anon@veyd PRIVMSG {CHANNEL} :hello mesh"), 1,
                             client.lines)
        for client in (alice, bob):
            self.assertEqual(client.count(
                lambda l: l == f":wee!anon@veyd PRIVMSG {CHANNEL} :hello from weechat"), 1, client.lines)
        # weechat's log has the replayed line once it is written; nothing comes after the join's replay.
        wee.wait_message(CHANNEL, "alice", "hello mesh")
        self.assertEqual(wee.messages(CHANNEL).count(("alice", "hello mesh")), 1, wee.messages(CHANNEL))

        remote = [live[("bob@b", "hello mesh")], live[("carol@c", "hello mesh")], live_wee,
                  live[("alice@a", "hello from weechat")], live[("bob@b", "hello from weechat")]]
        print(f"remote deliveries shown live (committed): {sum(remote)} of {len(remote)}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
