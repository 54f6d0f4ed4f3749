"""A hostile P2P peer for the benchmark: raw frames out, counted frames in.

Unlike the end-to-end suite's raw peer it keeps nothing it is not asked to keep
(floods bring back millions of packets), it can skip reading altogether, and it
lets a callback answer packets from the reader thread.
"""

import collections
import socket
import threading

from raw_peer import APP_VERSION, MAGIC, packet, text

from hostile.sources import connect, shut

# Bound on each step of the version handshake.
HANDSHAKE_BOUND = 10.0
# Bytes asked of the socket per read.
READ_CHUNK = 1 << 20


class PeerClosed(Exception):
    pass


class FrameReader:
    """Splits the byte stream into (command, payload) frames."""

    def __init__(self):
        self.buffer = bytearray()

    def feed(self, data):
        self.buffer += data
        frames, pos, buf = [], 0, self.buffer
        while True:
            frame = _frame_at(buf, pos)
            if frame is None:
                break
            command, payload, pos = frame
            frames.append((command, payload))
        del buf[:pos]
        return frames


def _varint_at(buf, pos):
    if pos >= len(buf):
        return None
    first = buf[pos]
    if first <= 0xFC:
        return first, pos + 1
    size = {0xFD: 2, 0xFE: 4, 0xFF: 8}[first]
    if pos + 1 + size > len(buf):
        return None
    return int.from_bytes(buf[pos + 1:pos + 1 + size], "little"), pos + 1 + size


def _frame_at(buf, pos):
    if len(buf) - pos < 5:
        return None
    if buf[pos:pos + 4] != MAGIC:
        raise PeerClosed("bad magic from the daemon")
    length = _varint_at(buf, pos + 4)
    if length is None or length[1] + length[0] > len(buf):
        return None
    command = bytes(buf[length[1]:length[1] + length[0]]).decode(errors="replace")
    size = _varint_at(buf, length[1] + length[0])
    if size is None or size[1] + size[0] > len(buf):
        return None
    return command, bytes(buf[size[1]:size[1] + size[0]]), size[1] + size[0]


class Peer:
    """One connection to a daemon's peer listener from a source address of its own.

    `keep`: commands whose payloads are kept. `on_frames(peer, frames)`: called
    by the reader thread with every batch of frames read. Pings are answered.
    """

    def __init__(self, host, port, source, node_id="mallory", rcvbuf=None, keep=(), on_frames=None):
        self.node_id = node_id
        self.sock = connect(host, port, source, rcvbuf=rcvbuf)
        self.send_lock = threading.Lock()
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.kept = {command: [] for command in keep}
        self.on_frames = on_frames
        self.frames = FrameReader()
        self.closed = threading.Event()
        self.reader = None

    # Sending.

    def send_bytes(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def send(self, command, payload=b""):
        self.send_bytes(packet(command, payload))

    # Receiving.

    def handshake(self, version_payload=None):
        """version and verack both ways, read on the calling thread; returns the frames read."""
        self.send("version", version_payload if version_payload is not None else text(self.node_id))
        self.send("verack", text(APP_VERSION))
        self.sock.settimeout(HANDSHAKE_BOUND)
        seen = []
        try:
            while "verack" not in (c for c, _ in seen):
                data = self.sock.recv(READ_CHUNK)
                if not data:
                    raise PeerClosed("the daemon closed the connection during the handshake")
                seen.extend(self.frames.feed(data))
        except socket.timeout:
            raise PeerClosed("no verack from the daemon") from None
        finally:
            self.sock.settimeout(None)
        self._take(seen)
        return seen

    def start_reading(self):
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()
        return self

    def _take(self, frames):
        with self.lock:
            for command, payload in frames:
                self.counts[command] += 1
                if command in self.kept:
                    self.kept[command].append(payload)
        pongs = b"".join(packet("pong", p[:4]) for c, p in frames if c == "ping")
        if pongs:
            self.send_bytes(pongs)
        if self.on_frames is not None:
            self.on_frames(self, frames)

    def _read_loop(self):
        try:
            while True:
                data = self.sock.recv(READ_CHUNK)
                if not data:
                    break
                self._take(self.frames.feed(data))
        except (OSError, PeerClosed):
            pass
        finally:
            self.closed.set()

    def count(self, command):
        with self.lock:
            return self.counts[command]

    def taken(self, command):
        with self.lock:
            return list(self.kept[command])

    def close(self):
        shut(self.sock, self.reader)
