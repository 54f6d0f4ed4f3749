"""The attacks on memory (issue 16's rows), each against n1 of the line."""

import os
import threading
import time

from raw_peer import packet, text, varint

from hostile import rpc_big
from hostile.context import Row
from hostile.events import Event, random_inv_packets
from hostile.graph_cap import graph_cap
from hostile.peer import PeerClosed
from hostile.probes import ATTACK_CHANNEL
from hostile.sources import Sources, closed_by_peer, connect

MIB = 1024 * 1024
# The largest payload that a packet may declare today.
MAX_PAYLOAD = 32 * MIB
# A minimal URL ("a:") with its length byte.
MINIMAL_URL = text("a:")
# How long an attack that is over in an instant is watched.
WATCH = 6.0
PAYLOAD_PEERS = 40
INV_FLOOD_SECONDS = 20.0
# Random announcements built per write of the flood.
INV_BATCH = 4096
BIG_EVENTS = 100
BIG_VERSIONS = 8
IDLE_CONNECTIONS = 2000
CHURN_CONNECTIONS = 5000
CHURN_THREADS = 8


def _addr(ctx, count):
    """One "addr" packet of 32 MiB packed with minimal URLs, declaring `count` of them;
    sent before any handshake."""
    urls = (MAX_PAYLOAD - 5) // len(MINIMAL_URL)
    payload = varint(count if count is not None else urls)
    payload += MINIMAL_URL * ((MAX_PAYLOAD - len(payload)) // len(MINIMAL_URL))
    sock = ctx.raw(ctx.n1.p2p_port)
    try:
        sock.sendall(packet("addr", payload))
    except OSError as failure:
        ctx.notes["send"] = f"cut off: {failure.strerror or failure}"
    ctx.notes["URLs"] = f"{urls:,} packed" + ("" if count is None else f", {count:,} declared")
    ctx.hold(WATCH / 2)
    ctx.join_check()
    ctx.hold(WATCH / 2)


def addr_packed(ctx):
    _addr(ctx, None)


def addr_count(ctx):
    _addr(ctx, 2**32 - 1)


def _payloads(ctx, command, payload):
    """PAYLOAD_PEERS handshaken peers, each sending one packet with `payload`."""
    peers = []
    for i in range(PAYLOAD_PEERS):
        try:
            peers.append(ctx.peer(node_id=f"mallory-{i}"))
        except (OSError, PeerClosed):
            pass
    ctx.notes["peers accepted"] = f"{len(peers)}/{PAYLOAD_PEERS}"
    header = packet(command, b"")[:-1] + varint(len(payload))
    failures = []

    def send(peer):
        try:
            peer.send_bytes(header)
            peer.send_bytes(payload)
        except OSError:
            failures.append(peer)

    threads = [threading.Thread(target=send, args=(p,), daemon=True) for p in peers]
    for t in threads:
        t.start()
    ctx.hold(2.0)
    ctx.join_check()
    for t in threads:
        t.join(timeout=60)
    ctx.notes["sends cut off"] = len(failures)
    ctx.hold(WATCH / 2)


def payload_unknown(ctx):
    _payloads(ctx, "junkjunk", os.urandom(MAX_PAYLOAD))


def payload_syncevent(ctx):
    count = (MAX_PAYLOAD - 5) // 32
    _payloads(ctx, "syncevent", varint(count) + os.urandom(32 * count))


def inv_flood(ctx):
    peer = ctx.peer()
    sent, stop = [0], threading.Event()

    def flood():
        try:
            while not stop.is_set():
                peer.send_bytes(random_inv_packets(INV_BATCH))
                sent[0] += INV_BATCH
        except OSError:
            if not stop.is_set():
                ctx.notes["flood"] = "cut off by n1"

    # A write that n1 does not take (back-pressure) may block: the flood runs on a
    # thread of its own and ends with the connection.
    flooder = threading.Thread(target=flood, daemon=True)
    flooder.start()
    ctx.hold(INV_FLOOD_SECONDS / 2)
    ctx.join_check(background=True)
    ctx.hold(INV_FLOOD_SECONDS / 2)
    stop.set()
    ctx.notes["inv sent"] = sent[0]
    ctx.notes["getdata back"] = peer.count("getdata")
    peer.close()
    flooder.join()


def big_events(ctx):
    peer = ctx.peer()
    body = "x" * MIB
    sent = 0
    try:
        for i in range(BIG_EVENTS):
            peer.send_bytes(Event(f"{i:03d}" + body[3:], ATTACK_CHANNEL).packet())
            sent += 1
    except OSError:
        ctx.notes["sending"] = "cut off by n1"
    ctx.notes["events sent"] = sent
    # n1 relays them to n2 meanwhile: a join there then replays what n2 holds.
    ctx.hold(WATCH)
    ctx.join_check()
    ctx.notes["joiner got lines"] = ctx.join["replayed"]


def big_versions(ctx):
    node_id = "n" * (16 * MIB)
    accepted = 0
    for i in range(BIG_VERSIONS):
        try:
            ctx.peer(source="127.0.0.1", version_payload=text(f"{i}{node_id[1:]}"))
            accepted += 1
        except (OSError, PeerClosed):
            pass
    ctx.notes["versions accepted"] = accepted
    started = time.monotonic()
    size = rpc_big.get_info_size(ctx.n1)
    if isinstance(size, int):
        ctx.notes["get_info reply (MiB)"] = round(size / MIB)
        ctx.notes["get_info seconds"] = round(time.monotonic() - started, 1)
    else:
        ctx.notes["get_info"] = size
    ctx.join_check()
    ctx.hold(WATCH / 2)


def _open(socks):
    """How many of `socks` the daemon has not closed."""
    return sum(1 for s in socks if not closed_by_peer(s, 0.0))


def idle_connections(ctx):
    socks, failed = [], 0
    for _ in range(IDLE_CONNECTIONS):
        try:
            socks.append(ctx.raw(ctx.n1.p2p_port))
        except OSError:
            failed += 1
    started = time.monotonic()
    ctx.hold(1.0)
    ctx.notes["open after 1 s"] = _open(socks)
    ctx.join_check()
    ctx.hold(WATCH)
    ctx.notes[f"open after {time.monotonic() - started:.0f} s"] = _open(socks)
    if failed:
        ctx.notes["connects failed"] = failed


def churn(ctx):
    done, failed = [0], [0]
    lock = threading.Lock()
    handshake = packet("version", text("churn")) + packet("verack", text("0.4.0"))
    sources = Sources()

    def worker(count):
        for _ in range(count):
            try:
                sock = connect(ctx.n1.host, ctx.n1.p2p_port, sources.take())
                try:
                    sock.sendall(handshake)
                finally:
                    sock.close()
                ok = True
            except OSError:
                ok = False
            with lock:
                (done if ok else failed)[0] += 1

    started = time.monotonic()
    threads = [threading.Thread(target=worker, args=(CHURN_CONNECTIONS // CHURN_THREADS,), daemon=True)
               for _ in range(CHURN_THREADS)]
    for t in threads:
        t.start()
    ctx.hold(1.0)
    ctx.join_check()
    for t in threads:
        t.join()
    ctx.notes["connections"] = done[0]
    ctx.notes["seconds"] = round(time.monotonic() - started, 1)
    if failed[0]:
        ctx.notes["connects failed"] = failed[0]
    ctx.hold(WATCH / 2)


ROWS = [
    Row("addr-packed", 16, "one 32 MiB \"addr\" of minimal URLs \"a:\", before any handshake", addr_packed),
    Row("addr-count", 16, "the same packet declaring 2^32-1 URLs", addr_count),
    Row("payload-unknown", 16, f"{PAYLOAD_PEERS} peers, one 32 MiB packet of an unknown command each",
        payload_unknown),
    Row("payload-syncevent", 16, f"{PAYLOAD_PEERS} peers, one 32 MiB \"syncevent\" each", payload_syncevent),
    Row("inv-flood", 16, f"\"inv\" of random ids for {INV_FLOOD_SECONDS:.0f} s from one peer", inv_flood),
    Row("big-events", 16, f"{BIG_EVENTS} events with 1 MiB texts", big_events),
    Row("big-versions", 16, f"{BIG_VERSIONS} versions with 16 MiB node ids, then get_info", big_versions),
    Row("idle-connections", 16, f"{IDLE_CONNECTIONS} idle connections (8 per source address)",
        idle_connections),
    Row("churn", 16, f"{CHURN_CONNECTIONS} connect, version, verack, close", churn),
    Row("graph-cap", 16, "300,000 committed events from one peer", graph_cap, runs=1),
]
