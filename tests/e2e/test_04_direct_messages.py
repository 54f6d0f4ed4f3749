"""Direct messages between contacts on different daemons of a three-daemon mesh,
with keys made by `veyd --gen-keypair`."""

import unittest

import network
from daemon import gen_keypair
from scenario import Scenario

TO_BOB = "for bob only 51c2"
TO_ALICE = "for alice only 9e04"


class DirectMessages(Scenario):
    def test_contacts_exchange_sealed_direct_messages(self):
        alice_key, alice_pub = gen_keypair(self.workdir)
        bob_key, bob_pub = gen_keypair(self.workdir)
        a = self.daemon("a", autojoin=["#dm"], private_key=alice_key, contacts={"bob": bob_pub})
        b = self.daemon("b", autojoin=["#dm"], verbose=2)
        c = self.daemon("c", autojoin=["#dm"], private_key=bob_key, contacts={"alice": alice_pub})
        links = network.full_mesh([a, b, c])
        network.configure(links)
        network.start_all([a, b, c])
        network.wait_links(links)
        alice, dave, bob = self.client(a, "alice"), self.client(b, "dave"), self.client(c, "bob")

        alice.privmsg("bob", TO_BOB)
        bob.privmsg("alice", TO_ALICE)
        # A message that cannot be sealed is refused, not sent in the clear.
        dave.privmsg("alice", "not a contact")
        dave.wait_line(lambda l: l == ":korvel 401 dave alice :No such nick/channel", "the refusal")
        alice.privmsg("#dm", "from alice in the open")

        network.settle([a, b, c], messages=3)
        # Shown live when committed, else through the replay of the next join (see test_02);
        # a direct message shows under the contact's name as the receiver knows it.
        self.replay(alice, dave, bob)
        self.assertEqual(bob.count(lambda l: l == f":alice!anon@veyd PRIVMSG alice :{TO_BOB}"), 1, bob.lines)
        self.assertEqual(alice.count(lambda l: l == f":bob!anon@veyd PRIVMSG bob :{TO_ALICE}"), 1, alice.lines)
        # The daemon in between relays both, and shows and logs neither.
        self.assertEqual(dave.texts("#dm").count("from alice in the open"), 1, dave.lines)
        for text in (TO_BOB, TO_ALICE):
            self.assertFalse(dave.has(lambda l, t=text: t in l), dave.lines)
            self.assertNotIn(text, b.log_text())

if __name__ == "__main__":
    unittest.main()
