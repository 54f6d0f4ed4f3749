"""A control-interface request whose reply may be far larger than any honest one."""

import json
import socket

# Bound on the whole exchange.
BOUND = 60.0
READ_CHUNK = 1 << 20


def get_info_size(daemon):
    """The byte size of the daemon's get_info reply, or a text saying why there is none."""
    request = json.dumps({"jsonrpc": "2.0", "method": "get_info", "params": [], "id": 1}).encode()
    try:
        with socket.create_connection((daemon.host, daemon.rpc_port), timeout=BOUND) as sock:
            sock.sendall(request)
            received = bytearray()
            while True:
                chunk = sock.recv(READ_CHUNK)
                if not chunk:
                    return f"closed after {len(received)} bytes"
                received += chunk
                # A whole reply ends with its closing brace; parse only then.
                if chunk.rstrip().endswith(b"}"):
                    try:
                        json.loads(received)
                        return len(received)
                    except ValueError:
                        continue
    except OSError as failure:
        return f"failed: {failure}"
