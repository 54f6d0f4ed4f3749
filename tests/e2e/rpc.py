"""A JSON-RPC 2.0 client for the daemon's control interface: one request per connection."""

import itertools
import json
import socket

from constants import RPC_TIMEOUT

_ids = itertools.count(1)


class RpcError(Exception):
    pass


def call(host, port, method, params=None, timeout=RPC_TIMEOUT):
    """Sends one request and returns its "result"; raises OSError or RpcError."""
    request_id = next(_ids)
    request = {"jsonrpc": "2.0", "method": method, "params": params if params is not None else [],
               "id": request_id}
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(json.dumps(request).encode())
        decoder = json.JSONDecoder()
        received = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                raise RpcError(f"connection closed before a whole reply: {received[:200]!r}")
            received += chunk
            try:
                reply, _ = decoder.raw_decode(received.decode())
            except (json.JSONDecodeError, UnicodeDecodeError):
                continue
            break
    if reply.get("id") != request_id:
        raise RpcError(f"reply to another request: {reply}")
    if "error" in reply:
        raise RpcError(f"{method}: {reply['error']}")
    return reply["result"]
