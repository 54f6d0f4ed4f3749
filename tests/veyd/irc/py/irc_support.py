"""The IRC harness server and python3-irc clients for the scenario scripts.

Every wait is for an event (a line, a closed connection) and gives up at
HANG_BOUND, which only a hang reaches.
"""

import functools
import os
import ssl
import subprocess
import tempfile
import time

import irc.client
import irc.connection

HANG_BOUND = 60.0
HOST = "veyd"


def prefix(nick):
    return f":{nick}!anon@{HOST}"


class HarnessServer:
    """irc_harness_server on a free loopback port; ends when closed."""

    def __init__(self, exe, *options):
        self.proc = subprocess.Popen([exe, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        first = self.proc.stdout.readline().split()
        self.port = int(first[1]) if len(first) == 2 and first[0] == "port" else None

    def enter_graph(self, nick, target, text):
        """A message from the network, as if peers had confirmed it."""
        self.proc.stdin.write(f"event\t{nick}\t{target}\t{text}\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=HANG_BOUND)
        self.proc.stdout.close()
        return self.proc.returncode


class TlsFiles:
    """A self-signed certificate for 127.0.0.1 made by openssl, and a client context trusting it."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.key = os.path.join(self.dir.name, "irc.key")
        self.cert = os.path.join(self.dir.name, "irc.crt")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-out", self.key], check=True, capture_output=True)
        subprocess.run(["openssl", "req", "-x509", "-new", "-key", self.key, "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2", "-out", self.cert],
                       check=True, capture_output=True)
        self.context = ssl.create_default_context(cafile=self.cert)

    def server_options(self):
        return ["--tls-key", self.key, "--tls-cert", self.cert]

    def close(self):
        self.dir.cleanup()


class Clients:
    """One python3-irc reactor for all the clients of a scenario."""

    def __init__(self, port, tls=None):
        self.port = port
        self.tls = tls
        self.reactor = irc.client.IRC()
        self.by_connection = {}
        self.reactor.add_global_handler("all_raw_messages", self._on_raw)
        self.reactor.add_global_handler("all_events", self._on_event, -10)

    def _on_raw(self, connection, event):
        self.by_connection[connection].lines.append(event.arguments[0])

    def _on_event(self, connection, event):
        client = self.by_connection.get(connection)
        if client is None:
            return
        if event.type != "all_raw_messages":
            client.events.append(event)
        if event.type == "disconnect":
            client.closed = True

    def connect(self, nick, password=None, first_lines=()):
        """Connects and registers as python3-irc does (PASS, NICK, USER); the
        first lines go out before them, as a client's CAP LS does."""
        wrapper = irc.connection.identity
        if self.tls:
            wrapper = functools.partial(self.tls.context.wrap_socket, server_hostname="127.0.0.1")
        base = irc.connection.Factory(wrapper=wrapper)

        def factory(address):
            sock = base(address)
            for line in first_lines:
                sock.send((line + "\r\n").encode())
            return sock

        connection = self.reactor.server()
        client = Client(self, connection)
        self.by_connection[connection] = client
        connection.connect("127.0.0.1", self.port, nick, password=password, connect_factory=factory)
        return client

    def run_until(self, done):
        deadline = time.monotonic() + HANG_BOUND
        while not done():
            if time.monotonic() > deadline:
                return False
            self.reactor.process_once(0.2)
        return True


class Client:
    def __init__(self, clients, connection):
        self.clients = clients
        self.connection = connection
        self.lines = []
        self.events = []
        self.closed = False

    def line(self):
        """The next line from the server, or None once the connection ended."""
        self.clients.run_until(lambda: self.lines or self.closed)
        return self.lines.pop(0) if self.lines else None

    def skip_to(self, wanted):
        while True:
            got = self.line()
            if got is None or got == wanted:
                return got

    def event_types(self):
        return [e.type for e in self.events]

    def wait_closed(self):
        return self.clients.run_until(lambda: self.closed)

    def next_is_pong(self, token):
        """True when nothing came before the answer to a fresh PING."""
        self.connection.ping(token)
        return self.line() == f"PONG {token}"
