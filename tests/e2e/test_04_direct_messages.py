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
        # Shown under the contact's name as the receiver knows it.
        bob.wait_line(lambda l: l == f":alice!anon@veyd PRIVMSG alice :{TO_BOB}", "alice's direct message",
                      self.delivery_bound)
        bob.privmsg("alice", TO_ALICE)
        alice.wait_line(lambda l: l == f":bob!anon@veyd PRIVMSG bob :{TO_ALICE}", "bob's direct message",
                        self.delivery_bound)

        # A message that cannot be sealed is refused, not sent in the clear.
        dave.privmsg("alice", "not a contact")
        dave.wait_line(lambda l: l == ":korvel 401 dave alice :No such nick/channel", "the refusal")

        # The daemon in between relays both, and shows and logs neither.
        alice.privmsg("#dm", "after the direct messages")
        bob.privmsg("#dm", "and from bob")
        dave.wait_texts(["after the direct messages", "and from bob"], "#dm", bound=self.delivery_bound)
        self.reactor.wait(lambda: b.log_count("msg from View: ") >= 4,
                          "the relay to hand every message to its client", self.delivery_bound)
        dave.barrier("dm")
        for text in (TO_BOB, TO_ALICE):
            self.assertFalse(dave.has(lambda l, t=text: t in l), dave.lines)
            self.assertNotIn(text, b.log_text())
        self.assertEqual(bob.count(lambda l: TO_BOB in l), 1)
        self.assertEqual(alice.count(lambda l: TO_ALICE in l), 1)


if __name__ == "__main__":
    unittest.main()
