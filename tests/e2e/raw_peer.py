"""A P2P peer written by hand: the packet framing, the messages the scenarios need and
the version handshake, with full control over every byte it sends."""

import os
import socket
import struct
import threading
import time

from constants import HANDSHAKE_BOUND
from wait import wait_until

MAGIC = bytes.fromhex("d9efb67d")
APP_VERSION = "0.4.0"
GENESIS_PARENT = bytes(32)


def varint(n):
    if n <= 0xFC:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xFFFFFFFF:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def text(value):
    data = value.encode() if isinstance(value, str) else value
    return varint(len(data)) + data


def packet(command, payload=b""):
    return MAGIC + text(command) + varint(len(payload)) + payload


def event_payload(nick, body, target, timestamp_ms, parent=GENESIS_PARENT):
    return parent + b"\x00" + text(nick) + text(body) + text(target) + struct.pack("<Q", timestamp_ms)


def inv_payload(items):
    """items: (inventory id, event id) pairs."""
    return varint(len(items)) + b"".join(struct.pack("<Q", i) + h for i, h in items)


def ids_payload(ids):
    return varint(len(ids)) + b"".join(ids)


def random_inventory_id():
    return struct.unpack("<Q", os.urandom(8))[0]


class Reader:
    """Decodes the fields of one payload."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short payload")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def varint(self):
        first = self.take(1)[0]
        if first <= 0xFC:
            return first
        size = {0xFD: 2, 0xFE: 4, 0xFF: 8}[first]
        return int.from_bytes(self.take(size), "little")

    def text(self):
        return self.take(self.varint()).decode()


def decode_event(payload):
    r = Reader(payload)
    parent = r.take(32)
    if r.take(1) != b"\x00":
        raise ValueError("bad event tag")
    nick, body, target = r.text(), r.text(), r.text()
    timestamp = struct.unpack("<Q", r.take(8))[0]
    return {"parent": parent, "nick": nick, "text": body, "target": target, "timestamp": timestamp}


def decode_inv(payload):
    r = Reader(payload)
    return [(struct.unpack("<Q", r.take(8))[0], r.take(32)) for _ in range(r.varint())]


def decode_ids(payload):
    r = Reader(payload)
    return [r.take(32) for _ in range(r.varint())]


class RawPeer:
    """A connection to a daemon's peer listener that speaks the framing by hand.

    A thread reads every packet, keeps it, and answers "ping" with "pong" so that
    the daemon keeps the channel; everything else is up to the scenario.
    """

    def __init__(self, host, port, node_id="raw-peer"):
        self.node_id = node_id
        self.sock = socket.create_connection((host, port), timeout=HANDSHAKE_BOUND,
                                             source_address=("127.0.0.1", 0))
        self.sock.settimeout(None)
        self.lock = threading.Lock()
        # The reader thread answers pings while the scenario sends: one writer at a time.
        self.send_lock = threading.Lock()
        self.packets = []  # (command, payload) in arrival order
        self.raw = bytearray()  # every byte received
        self.closed = False
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    # Sending.

    def send_bytes(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def send(self, command, payload=b""):
        self.send_bytes(packet(command, payload))

    def handshake(self):
        """version and verack both ways; returns the daemon's node id."""
        self.send("version", text(self.node_id))
        version = self.wait_packet("version")
        self.send("verack", text(APP_VERSION))
        self.wait_packet("verack")
        return Reader(version).text()

    # Receiving.

    def _recv_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
            with self.lock:
                self.raw += chunk
        return bytes(data)

    def _recv_varint(self):
        first = self._recv_exact(1)[0]
        if first <= 0xFC:
            return first
        size = {0xFD: 2, 0xFE: 4, 0xFF: 8}[first]
        return int.from_bytes(self._recv_exact(size), "little")

    def _read_loop(self):
        try:
            while True:
                if self._recv_exact(4) != MAGIC:
                    raise ValueError("bad magic from the daemon")
                command = self._recv_exact(self._recv_varint()).decode()
                payload = self._recv_exact(self._recv_varint())
                with self.lock:
                    self.packets.append((command, payload))
                if command == "ping":
                    self.send("pong", payload[:4])
        except (OSError, EOFError, ValueError):
            pass
        finally:
            self.closed = True

    def received(self, command):
        with self.lock:
            return [p for c, p in self.packets if c == command]

    def wait_packet(self, command, bound=HANDSHAKE_BOUND, start=0):
        """The payload of the `start`-th `command` packet (counting from 0) from the daemon."""
        def state():
            got = self.received(command)
            if len(got) > start:
                return ("received", got[start])
            return ("closed", None) if self.closed else None
        kind, payload = wait_until(state, bound, f"a {command!r} from the daemon")
        if kind == "closed":
            raise AssertionError(f"the daemon closed the raw peer before a {command!r}")
        return payload

    def wait_closed(self, bound):
        wait_until(lambda: self.closed, bound, "the daemon to close the raw peer's connection")

    def raw_bytes(self):
        with self.lock:
            return bytes(self.raw)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.reader.join(timeout=5)


def now_ms():
    return int(time.time() * 1000)

