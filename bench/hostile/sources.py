"""Source addresses for attacking connections: many 127.x.y.z addresses, a few connections each.

A node may accept only a few inbound peers per IP address, so an attack that
needs many peers spreads them over addresses of its own, as many hostile hosts
would; the client socket is bound to its address before it connects.
"""

import random
import socket
import threading

# Connections per source address: the per-address inbound limit the node is to enforce.
PER_ADDRESS = 8
# Bound on one connect on loopback.
CONNECT_BOUND = 10.0


class Sources:
    """Hands out source addresses, each at most `per_address` times."""

    def __init__(self, per_address=PER_ADDRESS):
        self.per_address = per_address
        # A second octet of its own keeps the attackers apart from the daemons'
        # randomly drawn addresses in most runs; a clash would do no harm.
        self.base = random.SystemRandom().randint(1, 254)
        self.index = 0
        self.lock = threading.Lock()

    def take(self):
        with self.lock:
            slot, self.index = self.index // self.per_address, self.index + 1
        return f"127.{self.base}.{slot // 250}.{slot % 250 + 1}"


def connect(host, port, source, rcvbuf=None, timeout=CONNECT_BOUND):
    """A TCP socket from `source` to (host, port); blocking, no time-out once connected."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if rcvbuf is not None:
            # Before connect, so that the window offered to the daemon is small from the start.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.bind((source, 0))
        sock.settimeout(timeout)
        sock.connect((host, port))
        sock.settimeout(None)
        return sock
    except OSError:
        sock.close()
        raise


def closed_by_peer(sock, wait):
    """True when the daemon has closed `sock` (end of stream or reset) within `wait` seconds."""
    sock.settimeout(wait)
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                return True
    except (socket.timeout, BlockingIOError):
        return False
    except OSError:
        return True
    finally:
        sock.settimeout(None)


def shut(sock, reader):
    """Closes a connection and waits for its reader thread, which the close wakes."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()
    if reader is not None:
        reader.join(timeout=CONNECT_BOUND)
