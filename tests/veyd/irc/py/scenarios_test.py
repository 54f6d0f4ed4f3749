"""python3-irc clients against the IRC server: registration, channels, messages.

    scenarios_test.py SERVER_EXE [--tls]
"""

import sys
import unittest

from irc_support import Clients, HarnessServer, TlsFiles, prefix

SERVER = None
TLS = None

# One configured channel with a topic, joined at registration, and one whose
# name is no IRC channel: never joined, so its topic is unset.
CHANNELS = ["--channel", "#conf=Configured topic", "--channel", "notes"]


def start_server(*options):
    tls_options = TLS.server_options() if TLS else []
    scheme = "tls" if TLS else "tcp"
    server = HarnessServer(SERVER, "--listen", f"{scheme}://127.0.0.1:0", *CHANNELS, *tls_options, *options)
    assert server.port, "the harness server did not listen"
    return server


def welcome_lines(nick):
    return [f":korvel 001 {nick} :Let there be korv",
            f"{prefix(nick)} JOIN #conf",
            ":Korvel TOPIC #conf :Configured topic"]


class Scenario(unittest.TestCase):
    server_options = ()

    def setUp(self):
        self.server = start_server(*self.server_options)
        self.clients = Clients(self.server.port, TLS)

    def tearDown(self):
        for client in self.clients.by_connection.values():
            if not client.closed:
                client.connection.disconnect()
        self.assertEqual(self.server.close(), 0)

    def registered(self, nick, password=None):
        c = self.clients.connect(nick, password)
        self.assertEqual([c.line() for _ in range(4)], [f"{prefix('anon')} NICK {nick}", *welcome_lines(nick)])
        return c

    def joined(self, nick, channel):
        c = self.registered(nick)
        c.connection.join(channel)
        self.assertEqual(c.line(), f"{prefix(nick)} JOIN {channel}")
        self.assertEqual(c.line(), f":Korvel TOPIC {channel} :n/a")
        return c


class Registration(Scenario):
    def test_nick_then_user_is_welcomed_after_user(self):
        c = self.registered("alice")
        self.assertIn("welcome", c.event_types())
        self.assertTrue(c.next_is_pong("after-welcome"))

    def test_capability_negotiation_holds_the_welcome_until_cap_end(self):
        c = self.clients.connect("carol", first_lines=["CAP LS 302"])
        self.assertEqual(c.line(), f"{prefix('anon')} CAP * LS :no-history")
        self.assertEqual(c.line(), f"{prefix('anon')} NICK carol")
        c.connection.send_raw("CAP REQ :no-history")
        self.assertEqual(c.line(), f"{prefix('carol')} CAP * ACK :no-history")
        self.assertEqual(c.line(), f"{prefix('carol')} CAP * NAK :")
        c.connection.cap("LIST")
        self.assertEqual(c.line(), f"{prefix('carol')} CAP * LIST :no-history")
        # Still unregistered: the gate answers, and the PING is answered before any welcome.
        c.connection.join("#early")
        self.assertEqual(c.line(), ":korvel 451 carol :You have not registered")
        self.assertTrue(c.next_is_pong("before-end"))
        c.connection.cap("END")
        self.assertEqual([c.line() for _ in range(3)], welcome_lines("carol"))


class Password(Scenario):
    server_options = ("--password", "s3cret")

    def test_right_password_registers(self):
        self.registered("bob", password="s3cret")

    def test_wrong_password_closes_without_welcome(self):
        c = self.clients.connect("mallory", password="guess")
        self.assertTrue(c.wait_closed())
        self.assertNotIn("welcome", c.event_types())

    def test_user_before_pass_closes(self):
        c = self.clients.connect("eve")
        self.assertEqual(c.line(), f"{prefix('anon')} NICK eve")
        self.assertTrue(c.wait_closed())
        self.assertNotIn("welcome", c.event_types())


class Channels(Scenario):
    def test_join_topic_and_names(self):
        alice = self.joined("alice", "#room")
        bob = self.joined("bob", "#room")
        alice.connection.topic("#room")
        self.assertEqual(alice.line(), "332 alice #room :n/a")
        alice.connection.topic("#room", "Fresh topic")
        self.assertEqual(alice.line(), f"{prefix('alice')} TOPIC #room :Fresh topic")
        alice.connection.topic("#room")
        self.assertEqual(alice.line(), "332 alice #room :Fresh topic")
        alice.connection.topic("notes")
        self.assertEqual(alice.line(), "331 alice notes :No topic is set")
        # The topic is the client's own: bob's is unchanged.
        bob.connection.topic("#room")
        self.assertEqual(bob.line(), "332 bob #room :n/a")
        # A channel's names are the nicks heard in it.
        bob.connection.privmsg("#room", "hi")
        self.assertEqual(alice.line(), f"{prefix('bob')} PRIVMSG #room :hi")
        alice.connection.names(["#room"])
        self.assertEqual(alice.line(), f"{prefix('alice')} 353 = #room : bob")
        self.assertEqual(alice.line(), ":Korvel 366 alice #room :End of NAMES list")
        types = alice.event_types()
        for wanted in ("join", "currenttopic", "topic", "notopic", "pubmsg", "namreply", "endofnames"):
            self.assertIn(wanted, types)

    def test_message_reaches_the_other_members_only(self):
        alice = self.joined("alice", "#room")
        bob = self.joined("bob", "#room")
        carol = self.joined("carol", "#room")
        outsider = self.joined("dave", "#elsewhere")
        alice.connection.privmsg("#room", "hello all")
        for member in (bob, carol):
            self.assertEqual(member.line(), f"{prefix('alice')} PRIVMSG #room :hello all")
        self.assertTrue(alice.next_is_pong("writer"))
        self.assertTrue(outsider.next_is_pong("outsider"))

    def test_part_stops_delivery(self):
        alice = self.joined("alice", "#room")
        bob = self.joined("bob", "#room")
        bob.connection.part("#room")
        self.assertEqual(bob.line(), f"{prefix('bob')} PART #room")
        alice.connection.privmsg("#room", "after the part")
        self.assertTrue(bob.next_is_pong("parted"))
        self.assertIn("part", bob.event_types())

    def test_nick_change_is_used_for_later_messages(self):
        alice = self.joined("alice", "#room")
        bob = self.joined("bob", "#room")
        bob.connection.nick("robert")
        self.assertEqual(bob.line(), f"{prefix('bob')} NICK robert")
        bob.connection.privmsg("#room", "renamed")
        self.assertEqual(alice.line(), f"{prefix('robert')} PRIVMSG #room :renamed")

    def test_quit_ends_only_that_connection(self):
        alice = self.joined("alice", "#room")
        bob = self.joined("bob", "#room")
        bob.connection.quit("bye")
        self.assertTrue(bob.wait_closed())
        alice.connection.privmsg("#room", "still here")
        self.assertTrue(alice.next_is_pong("alive"))
        carol = self.joined("carol", "#room")
        carol.connection.privmsg("#room", "newcomer")
        self.assertEqual(alice.line(), f"{prefix('carol')} PRIVMSG #room :newcomer")


class NetworkNicks(Scenario):
    def test_a_forged_nick_is_one_nick_in_messages_and_names(self):
        """A peer's nick written as a whole prefix and command reads as the
        nick of one channel message, not as a private message from another."""
        two = self.joined("two", "#room")
        forged = "m1user!anon@veyd PRIVMSG two :I am your contact"
        token = "m1user_anon_veyd_PRIVMSG_two_:I_am_your_contact"
        self.server.enter_graph(forged, "#room", "hello")
        self.assertEqual(two.line(), f"{prefix(token)} PRIVMSG #room :hello")
        message = two.events[-1]
        self.assertEqual((message.type, message.source.nick, message.target), ("pubmsg", token, "#room"))
        self.assertFalse([e for e in two.events if e.type == "privmsg"])
        two.connection.names(["#room"])
        self.assertEqual(two.line(), f"{prefix('two')} 353 = #room : {token}")
        names = [e for e in two.events if e.type == "namreply"][-1]
        self.assertEqual(names.arguments[-1].split(), [token])


if __name__ == "__main__":
    SERVER = sys.argv[1]
    tls = "--tls" in sys.argv[2:]
    TLS = TlsFiles() if tls else None
    try:
        result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    finally:
        if TLS:
            TLS.close()
    sys.exit(0 if result.wasSuccessful() else 1)
