"""IRC clients of the scenarios: python3-irc connections on one reactor per scenario.

Every line that a client receives is kept, raw and in order, so that a scenario
can count what arrived as well as wait for it.
"""

import functools
import re
import socket
import ssl
import time

import irc.client
import irc.connection

from constants import POLL_INTERVAL, REPLY_BOUND
from wait import wait_until

# Lines from the daemon are decoded leniently: a test must see what arrived, not crash on it.
irc.client.ServerConnection.buffer_class.errors = "replace"

_PRIVMSG = re.compile(r"^:(?P<nick>[^!\s]*)!(?P<user>[^@\s]*)@(?P<host>\S*) PRIVMSG (?P<target>\S*) :(?P<text>.*)$")


class Reactor:
    """The reactor of one scenario; every wait drives all of its connections."""

    def __init__(self):
        self.irc = irc.client.IRC()
        self.clients = []

    def pump(self, timeout=POLL_INTERVAL):
        # A TLS socket may hold decrypted bytes that select() cannot see.
        for client in self.clients:
            sock = client.connection.socket
            if client.connection.connected and isinstance(sock, ssl.SSLSocket) and sock.pending():
                client.connection.process_data()
                timeout = 0
        self.irc.process_once(timeout)

    def wait(self, condition, what, bound=REPLY_BOUND):
        return wait_until(condition, bound, what, pump=self.pump)

    def close(self):
        for client in self.clients:
            client.close()


class Client:
    """One IRC connection to a daemon, plain or TLS."""

    def __init__(self, reactor, name):
        self.reactor = reactor
        self.name = name
        self.lines = []
        # When each line was handled (monotonic clock), for the latency benchmark.
        self.arrivals = []
        self.disconnected = False
        self.connection = reactor.irc.server()
        self.connection.add_global_handler("all_raw_messages", self._on_raw)
        self.connection.add_global_handler("disconnect", self._on_disconnect)
        reactor.clients.append(self)

    def _on_raw(self, connection, event):
        if connection is self.connection:
            self.lines.append(event.arguments[0])
            self.arrivals.append(time.monotonic())

    def _on_disconnect(self, connection, event):
        if connection is self.connection:
            self.disconnected = True

    def connect(self, host, port, nick, password=None, cafile=None, server_name=None):
        """Connects and sends PASS (when given), NICK and USER; returns at once."""
        if cafile is None:
            factory = irc.connection.Factory(bind_address=("127.0.0.1", 0))
        else:
            context = ssl.create_default_context(cafile=cafile)
            wrapper = functools.partial(context.wrap_socket, server_hostname=server_name or host)
            factory = irc.connection.Factory(bind_address=("127.0.0.1", 0), wrapper=wrapper)
        self.connection.connect(host, port, nick, password=password, username=nick, ircname=nick,
                                connect_factory=factory)
        return self

    def send(self, line):
        self.connection.send_raw(line)

    def privmsg(self, target, text):
        self.send(f"PRIVMSG {target} :{text}")

    def close(self):
        if self.connection in self.reactor.irc.connections:
            self.connection.close()

    # What arrived.

    def count(self, predicate):
        return sum(1 for line in self.lines if predicate(line))

    def has(self, predicate):
        return any(predicate(line) for line in self.lines)

    def privmsgs(self):
        """(nick, target, text) of every PRIVMSG line received, in order."""
        found = []
        for line in self.lines:
            match = _PRIVMSG.match(line)
            if match:
                found.append((match["nick"], match["target"], match["text"]))
        return found

    def texts(self, target=None):
        return [text for _, t, text in self.privmsgs() if target is None or t == target]

    # Waits.

    def wait_line(self, predicate, what, bound=REPLY_BOUND, start=0):
        """Waits for a received line (from index `start` on) that satisfies predicate; returns it."""
        def found():
            for line in self.lines[start:]:
                if predicate(line):
                    return line
            return None
        return self.reactor.wait(found, f"{self.name}: {what}", bound)

    def wait_welcome(self, bound=REPLY_BOUND):
        return self.wait_line(lambda l: " 001 " in l, "the welcome line", bound)

    def wait_texts(self, expected, target=None, bound=REPLY_BOUND):
        """Waits until every text of `expected` was received at least once."""
        wanted = set(expected)
        self.reactor.wait(lambda: wanted <= set(self.texts(target)),
                          f"{self.name}: messages {sorted(wanted - set(self.texts(target)))}", bound)

    def barrier(self, token, bound=REPLY_BOUND):
        """PING and wait for its PONG: everything the daemon wrote before has arrived."""
        start = len(self.lines)
        self.send(f"PING {token}")
        self.wait_line(lambda l: l == f"PONG {token}", f"PONG {token}", bound, start)

    def wait_closed(self, bound=REPLY_BOUND):
        self.reactor.wait(lambda: self.disconnected, f"{self.name}: the daemon closing the connection", bound)


def raw_connection(host, port, timeout=REPLY_BOUND):
    """A bare socket to an IRC port, for input that no client library would send."""
    sock = socket.create_connection((host, port), timeout=timeout, source_address=("127.0.0.1", 0))
    sock.settimeout(timeout)
    return sock
