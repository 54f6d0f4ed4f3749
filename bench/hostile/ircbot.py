"""A threaded IRC client for the benchmark: writes lines, and times the lines it is sent.

Each client reads on a thread of its own as fast as it can, keeps the arrival
time of probe messages, counts every other message per channel without keeping
it, answers PING, and notes when the daemon drops it.
"""

import collections
import threading
import time

from hostile.sources import connect, shut

# Texts of probe messages begin with this; only they are kept, with their arrival times.
PROBE_PREFIX = "probe-"
# Bytes asked of the socket per read.
READ_CHUNK = 1 << 20


class IrcBot:
    def __init__(self, host, port, nick, source="127.0.0.1"):
        self.nick = nick
        self.sock = connect(host, port, source)
        self.send_lock = threading.Lock()
        self.lock = threading.Lock()
        self.arrivals = {}  # probe text -> monotonic time of its first arrival
        self.privmsgs = collections.Counter()  # target -> PRIVMSG lines received
        self.marks = {}  # ("001",) or ("PONG", token) -> monotonic time of the first such line
        self.lines = 0
        self.error = None
        self.disconnected = threading.Event()
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    # Writing.

    def send(self, line):
        with self.send_lock:
            self.sock.sendall(line.encode() + b"\r\n")

    def send_bytes(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def register(self, bound=None):
        self.send(f"NICK {self.nick}")
        self.send(f"USER {self.nick} 0 * :{self.nick}")
        if bound is not None:
            return self.wait_mark(("001",), bound)
        return None

    def join(self, channel, bound=None):
        """JOIN, then PING: the daemon handles a client's lines in order, so the PONG
        comes once the join and its replay of pending messages are written."""
        token = f"joined{channel}"
        self.send(f"JOIN {channel}")
        self.send(f"PING {token}")
        if bound is not None:
            return self.wait_mark(("PONG", token), bound)
        return None

    # Reading.

    def _read_loop(self):
        pending = b""
        try:
            while True:
                data = self.sock.recv(READ_CHUNK)
                if not data:
                    break
                now = time.monotonic()
                pending += data
                *lines, pending = pending.split(b"\r\n")
                for line in lines:
                    self._handle(line, now)
        except OSError:
            pass
        finally:
            self.disconnected.set()

    def _handle(self, raw, now):
        self.lines += 1
        if raw.startswith(b"PING"):
            self.send_bytes(b"PONG" + raw[4:] + b"\r\n")
            return
        if raw.startswith(b"PONG "):
            with self.lock:
                self.marks.setdefault(("PONG", raw[5:].decode(errors="replace")), now)
            return
        if raw.startswith(b"ERROR"):
            self.error = raw[:200].decode(errors="replace")
            return
        parts = raw.split(b" ", 3)
        if len(parts) < 3:
            return
        kind = parts[1]
        with self.lock:
            if kind == b"PRIVMSG" and len(parts) == 4:
                target = parts[2].decode(errors="replace")
                self.privmsgs[target] += 1
                body = parts[3][1:] if parts[3].startswith(b":") else parts[3]
                if body.startswith(PROBE_PREFIX.encode()):
                    self.arrivals.setdefault(body.decode(errors="replace"), now)
            elif kind == b"001":
                self.marks.setdefault(("001",), now)

    def wait_mark(self, key, bound):
        """Seconds from now until the line `key` arrived, or None after `bound` or a drop."""
        start = time.monotonic()
        deadline = start + bound
        while time.monotonic() < deadline:
            with self.lock:
                at = self.marks.get(key)
            if at is not None:
                return max(0.0, at - start)
            if self.disconnected.is_set():
                return None
            time.sleep(0.01)
        return None

    def has_prefix(self, prefix):
        with self.lock:
            return any(t.startswith(prefix) for t in self.arrivals)

    def arrival(self, text):
        with self.lock:
            return self.arrivals.get(text)

    def count(self, target):
        with self.lock:
            return self.privmsgs[target]

    def close(self):
        shut(self.sock, self.reader)
