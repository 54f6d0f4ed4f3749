"""One daemon, IRC clients over plain TCP and over TLS: registration with password,
autojoin, topic and names, fan-out, part, nick change, quit."""

import unittest

from scenario import Scenario
from tls import make_certificate

PASSWORD = "e2e-pass"
TOPIC = "End to end"


class SingleDaemon(Scenario):
    def start_daemon(self, tls):
        d = self.daemon("solo", password=PASSWORD, autojoin=["#e2e", "#other"],
                        channels={"#e2e": {"topic": TOPIC}})
        if tls:
            d.irc_tls = make_certificate(d.home / "tls", d.host)
        d.start()
        self.cafile = str(d.irc_tls.cert) if tls else None
        return d

    def join(self, d, nick, password=PASSWORD):
        return self.client(d, nick, password=password, cafile=self.cafile)

    def check_session(self, d):
        # Registration is gated by the password: a wrong one and none at all are refused.
        for refused in (self.client(d, "eve", password="wrong", register=False, cafile=self.cafile),
                        self.client(d, "nopass", password="", register=False, cafile=self.cafile)):
            refused.wait_closed()
            self.assertFalse(refused.has(lambda l: " 001 " in l), refused.lines)

        alice, bob, carol = (self.join(d, n) for n in ("alice", "bob", "carol"))
        for c, nick in ((alice, "alice"), (bob, "bob"), (carol, "carol")):
            self.assertIn(f":korvel 001 {nick} :Let there be korv", c.lines)
            # Autojoin: both channels joined at registration, each with its topic line.
            for line in (f":{nick}!anon@veyd JOIN #other", ":Korvel TOPIC #other :n/a",
                         f":{nick}!anon@veyd JOIN #e2e", f":Korvel TOPIC #e2e :{TOPIC}"):
                c.wait_line(lambda l, expected=line: l == expected, line)

        alice.send("TOPIC #e2e")
        alice.wait_line(lambda l: l == f"332 alice #e2e :{TOPIC}", "the topic reply")

        # Fan-out: every other joined client gets the line once, the writer does not.
        alice.privmsg("#e2e", "hello from alice")
        for c in (bob, carol):
            c.wait_texts(["hello from alice"], "#e2e")
        self.assertIn(":alice!anon@veyd PRIVMSG #e2e :hello from alice", bob.lines)
        carol.privmsg("#other", "marker 1")
        alice.wait_texts(["marker 1"], "#other")
        self.assertNotIn("hello from alice", alice.texts())
        for c in (bob, carol):
            self.assertEqual(c.texts("#e2e").count("hello from alice"), 1)

        # Names: a channel's list holds the senders it has shown.
        bob.send("NAMES #e2e")
        bob.wait_line(lambda l: l == ":Korvel 366 bob #e2e :End of NAMES list", "end of names")
        self.assertIn(":bob!anon@veyd 353 = #e2e : alice", bob.lines)

        # Part: bob leaves #e2e and no longer gets its messages.
        bob.send("PART #e2e")
        bob.wait_line(lambda l: l == ":bob!anon@veyd PART #e2e", "the part line")
        alice.privmsg("#e2e", "after the part")
        carol.wait_texts(["after the part"], "#e2e")
        # The publisher keeps order: once bob has the marker, he has handled the message before it.
        carol.privmsg("#other", "marker 2")
        bob.wait_texts(["marker 2"], "#other")
        self.assertNotIn("after the part", bob.texts())

        # Nick change: the line goes to the client, later messages carry the new nick.
        alice.send("NICK alicia")
        alice.wait_line(lambda l: l == ":alice!anon@veyd NICK alicia", "the nick change line")
        alice.privmsg("#e2e", "renamed")
        carol.wait_line(lambda l: l == ":alicia!anon@veyd PRIVMSG #e2e :renamed", "the new nick's message")

        # Quit: the daemon closes that connection; the others go on.
        carol.send("QUIT :bye")
        carol.wait_closed()
        alice.privmsg("#other", "after the quit")
        bob.wait_texts(["after the quit"], "#other")

    def test_plain_tcp(self):
        self.check_session(self.start_daemon(tls=False))

    def test_tls(self):
        self.check_session(self.start_daemon(tls=True))


if __name__ == "__main__":
    unittest.main()
