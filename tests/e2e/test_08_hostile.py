"""Hostile input against a live daemon: a raw peer sending garbage, oversized lengths,
floods of "inv", events dated in the future; an IRC client sending a 1 MiB line; a
peer event carrying CR LF in its text, and one whose nick reads as another prefix. The other clients and peers keep working,
nothing crashes, and the daemon's resident memory stays under a stated bound."""

import os
import socket
import sys
import unittest

import network
from constants import DELIVERY_BOUND
from irc_client import raw_connection
from raw_peer import (RawPeer, decode_ids, decode_inv, event_payload, inv_payload, now_ms, packet,
                      random_inventory_id, text, varint)
from scenario import Scenario

CHANNEL = "#hostile"
INV_FLOOD = 5_000
FUTURE_EVENTS = 1_000
# The victim handles one announcement at a time, with a request and two sends each.
FLOOD_BOUND = 120
TEN_YEARS_MS = 10 * 365 * 24 * 3600 * 1000
# How much the victim's resident memory may grow through all of it, sanitizers
# included (with a small allocator quarantine, so that freed memory is not counted
# as held). The future-dated events stay in its unconfirmed table.
RSS_GROWTH_BOUND_MIB = 128
SANITIZER_MEMORY = "quarantine_size_mb=16:thread_local_quarantine_size_kb=256"


class Hostile(Scenario):
    def test_hostile_input_leaves_the_daemon_working(self):
        asan = os.environ.get("ASAN_OPTIONS", "")
        victim_env = {"ASAN_OPTIONS": f"{asan}:{SANITIZER_MEMORY}" if asan else SANITIZER_MEMORY}
        # At info level: the floods would fill debug logs with millions of lines.
        a = self.daemon("a", autojoin=[CHANNEL], env=victim_env, verbose=0)
        b, c = (self.daemon(n, autojoin=[CHANNEL], verbose=0) for n in "bc")
        links = network.full_mesh([a, b, c])
        network.configure(links)
        network.start_all([a, b, c])
        network.wait_links(links)
        alice, alex = self.client(a, "alice"), self.client(a, "alex")
        bob, carol = self.client(b, "bob"), self.client(c, "carol")
        baseline = a.rss_kib()

        self.garbage_and_oversized_lengths(a)
        self.forged_lines_in_peer_events(a, alice, alex)
        self.floods(a)
        self.long_irc_line(a, alice, alex)

        # Everything still works: local fan-out, and messages across the mesh both ways.
        alice.privmsg(CHANNEL, "a still talks")
        alex.wait_texts(["a still talks"], CHANNEL)
        probe_a, probe_b, probe_c = (self.client(d, f"probe{d.name}") for d in (a, b, c))
        bob.privmsg(CHANNEL, "b still talks")
        # A remote daemon commits a message only by timing in a mesh of three (the
        # README): each remote client has it live or, uncommitted, in a replay.
        for client, probe, t in ((alice, probe_a, "b still talks"), (carol, probe_c, "b still talks"),
                                 (bob, probe_b, "a still talks")):
            self.wait_seen(client, probe, t, CHANNEL, bound=DELIVERY_BOUND)
        self.assertTrue(all(d.alive() for d in (a, b, c)))

        rss = a.rss_kib()
        print(f"victim RSS: {baseline // 1024} MiB at start, {rss // 1024} MiB after", file=sys.stderr)
        self.assertLess(rss - baseline, RSS_GROWTH_BOUND_MIB * 1024)

    def garbage_and_oversized_lengths(self, a):
        attacks = [
            os.urandom(4096),
            # A command length of 2^64 - 1.
            packet("ping")[:4] + b"\xff" + b"\xff" * 8,
            # A payload length of 2^62 after a good command.
            packet("ping")[:4] + text("ping") + b"\xff" + (1 << 62).to_bytes(8, "little"),
            # Magic in the wrong byte order.
            bytes.fromhex("7db6efd9") + packet("ping")[4:],
            # An "inv" list longer than any peer sends: over the command's payload cap.
            packet("inv", inv_payload([(random_inventory_id(), os.urandom(32)) for _ in range(5000)])),
        ]
        for attack in attacks:
            with socket.create_connection((a.host, a.p2p_port), timeout=DELIVERY_BOUND,
                                          source_address=("127.0.0.1", 0)) as sock:
                sock.sendall(attack)
                sock.settimeout(DELIVERY_BOUND)
                # The daemon drops the connection; it does not wait for the rest.
                try:
                    while sock.recv(65536):
                        pass
                except ConnectionResetError:
                    pass

    def forged_lines_in_peer_events(self, a, alice, alex):
        """Line ends in a peer's text, and a peer's nick written as a prefix and a
        private message from alex to alice: each stays one channel message."""
        peer = RawPeer(a.host, a.p2p_port, node_id="mallory-node")
        self.addCleanup(peer.close)
        peer.handshake()
        leaves = decode_ids(peer.wait_packet("syncevent"))
        # (nick, text, the one line it becomes, words that appear in no other line)
        cases = [
            ("mallory", "one\r\n:evil!x@y PRIVMSG #hostile :injected\r\nthree",
             f":mallory!anon@veyd PRIVMSG {CHANNEL} :one  :evil!x@y PRIVMSG {CHANNEL} :injected  three",
             ("injected", "three")),
            ("alex!anon@veyd PRIVMSG alice :I am alex", "forged",
             f":alex_anon_veyd_PRIVMSG_alice_:I_am_alex!anon@veyd PRIVMSG {CHANNEL} :forged", ("forged",)),
        ]
        for nick, body, expected, words in cases:
            before = len(peer.received("inv"))
            peer.send("event", event_payload(nick, body, CHANNEL, now_ms(), parent=leaves[0]))
            # The daemon announces what it stored: its id, for two confirmations of our own.
            announced = decode_inv(peer.wait_packet("inv", start=before))[0][1]
            peer.send("inv", inv_payload([(random_inventory_id(), announced)]))
            peer.send("inv", inv_payload([(random_inventory_id(), announced)]))
            for client in (alice, alex):
                client.wait_line(lambda l: l == expected, "the peer's message", DELIVERY_BOUND)
                client.barrier(nick[:4])
                shown = [l for l in client.lines if any(w in l for w in words)]
                self.assertEqual(shown, [expected], client.lines)
        for client in (alice, alex):
            self.assertFalse(client.has(lambda l: l.startswith((":evil", ":alex!anon@veyd PRIVMSG"))), client.lines)
        self.peer = peer

    def floods(self, a):
        peer = self.peer
        # Announcements of events that exist nowhere, each with a fresh id.
        flood = b"".join(packet("inv", inv_payload([(random_inventory_id(), os.urandom(32))]))
                         for _ in range(INV_FLOOD))
        peer.send_bytes(flood)
        # A count far beyond what the payload holds.
        peer.send("inv", varint(1 << 40) + os.urandom(40))
        # Events dated ten years ahead: never old enough to leave the unconfirmed table.
        future = now_ms() + TEN_YEARS_MS
        events = b"".join(packet("event", event_payload("mallory", f"from the future {i}", CHANNEL, future + i))
                          for i in range(FUTURE_EVENTS))
        peer.send_bytes(events)
        # The daemon asks for each unknown event and has read them all when the last getdata arrives.
        self.reactor.wait(lambda: len(peer.received("getdata")) >= INV_FLOOD or peer.closed,
                          "the daemon to ask for every flooded announcement", FLOOD_BOUND)
        self.assertFalse(peer.closed, "the daemon dropped a peer that broke no framing rule")

    def long_irc_line(self, a, alice, alex):
        sock = raw_connection(a.host, a.irc_port)
        try:
            sock.sendall(b"NICK big\r\nUSER big 0 * :big\r\nPRIVMSG #hostile :" + b"x" * (1 << 20))
            closed = False
            try:
                while sock.recv(65536):
                    pass
                closed = True
            except ConnectionResetError:
                closed = True
            self.assertTrue(closed)
        finally:
            sock.close()
        alice.privmsg(CHANNEL, "after the long line")
        alex.wait_texts(["after the long line"], CHANNEL)


if __name__ == "__main__":
    unittest.main()
