"""The graph-cap row: one peer commits 300,000 events at n1, supplying each event and
both of its announcements itself.

The events form CHAINS chains that grow from the genesis in step, one round of
one event per chain at a time. Equal depths keep every leaf level with the head
and every fork at the root, so neither branch pruning nor the root advance ever
removes anything: only a cap on the graph bounds it. A round is sent only once
the one before it is committed (a reader on n1 counts the lines), so each
event's parent is in the graph when its third confirmation arrives.
"""

import math
import multiprocessing
import threading
import time

from hostile.events import GENESIS_ID, Event, confirmations, first_inv_hash
from hostile.ircbot import IrcBot
from hostile.memory import MIB, rss_kib
from hostile.probes import ATTACK_CHANNEL, REPLY_BOUND

CHAINS = 1024
TOTAL = 300_000
CAP = 2**18
# Processes that compute the events' ids (the chains are split between them).
GENERATORS = 2
# Rounds a generator may compute ahead of the sender.
AHEAD = 16
# A round that makes no progress for this long ends the row.
STALL = 20.0
# Bound on the whole row.
BOUND = 420.0


def _generate(chains, rounds, queue):
    parents = {c: GENESIS_ID for c in chains}
    for r in range(rounds):
        batch = []
        for c in chains:
            event = Event(f"{r}.{c}", ATTACK_CHANNEL, parent=parents[c])
            parents[c] = event.id
            batch.append((event.packet(), event.id))
        queue.put(batch)


class Generators:
    def __init__(self, rounds):
        context = multiprocessing.get_context("spawn")
        self.queues, self.processes = [], []
        for g in range(GENERATORS):
            queue = context.Queue(AHEAD)
            process = context.Process(target=_generate, args=(range(g, CHAINS, GENERATORS), rounds, queue),
                                      daemon=True)
            process.start()
            self.queues.append(queue)
            self.processes.append(process)

    def next_round(self):
        return [item for queue in self.queues for item in queue.get()]

    def close(self):
        for process in self.processes:
            process.kill()
            process.join()


class Confirmer:
    """Answers n1's announcement of each of our events with the two confirmations."""

    def __init__(self):
        self.pending = set()
        self.lock = threading.Lock()

    def expect(self, ids):
        with self.lock:
            self.pending.update(ids)

    def __call__(self, peer, frames):
        out = []
        with self.lock:
            for command, payload in frames:
                if command == "inv":
                    h = first_inv_hash(payload)
                    if h in self.pending:
                        self.pending.discard(h)
                        out.append(confirmations(h))
        if out:
            try:
                peer.send_bytes(b"".join(out))
            except OSError:
                pass


def _wait_committed(ctx, observer, target):
    """Waits until the observer has counted `target` lines; False on a stall or a death."""
    last, last_change = observer.count(ATTACK_CHANNEL), time.monotonic()
    while True:
        count = observer.count(ATTACK_CHANNEL)
        if count >= target:
            return True
        if count != last:
            last, last_change = count, time.monotonic()
        if time.monotonic() - last_change > STALL or not ctx.n1_alive() or observer.disconnected.is_set():
            return False
        time.sleep(0.002)


def _sample(ctx, label):
    for d in (ctx.n1, ctx.n2):
        rss = rss_kib(d)
        ctx.notes[f"{d.name} RSS at {label}"] = round(rss / MIB, 1) if rss is not None else "gone"


def _counter(ctx, daemon):
    """A client on `daemon` in the attack channel: it counts the events committed there."""
    counter = ctx.own(IrcBot(daemon.host, daemon.irc_port, "counter"))
    if counter.register(REPLY_BOUND) is None or counter.join(ATTACK_CHANNEL, REPLY_BOUND) is None:
        raise RuntimeError(f"the counting client could not join on {daemon.name}")
    return counter


def graph_cap(ctx):
    observer = _counter(ctx, ctx.n1)
    neighbour = _counter(ctx, ctx.n2)
    base = rss_kib(ctx.n1)
    confirmer = Confirmer()
    peer = ctx.peer(on_frames=confirmer)
    rounds = math.ceil(TOTAL / CHAINS)
    generators = Generators(rounds)
    sent, started = 0, time.monotonic()
    try:
        for r in range(rounds):
            batch = generators.next_round()[:TOTAL - sent]
            confirmer.expect(event_id for _, event_id in batch)
            peer.send_bytes(b"".join(p for p, _ in batch))
            sent += len(batch)
            if r == rounds // 2:
                ctx.join_check(background=True)
            if not _wait_committed(ctx, observer, sent) or time.monotonic() - started > BOUND:
                break
            if sent == CAP:
                _sample(ctx, "2^18")
                at_cap = rss_kib(ctx.n1)
                if at_cap is not None:
                    ctx.notes["n1 per event to 2^18 (bytes)"] = round((at_cap - base) * 1024 / CAP)
    except OSError as failure:
        ctx.notes["sending"] = f"cut off: {failure}"
    finally:
        generators.close()
    committed = observer.count(ATTACK_CHANNEL)
    elapsed = time.monotonic() - started
    ctx.notes["committed at n1"] = committed
    ctx.notes["seconds"] = round(elapsed)
    ctx.notes["commits/s at n1"] = round(committed / elapsed)
    ctx.notes["committed at n2"] = neighbour.count(ATTACK_CHANNEL)
    if committed >= TOTAL:
        _sample(ctx, "300k")
        at_cap = ctx.notes.get("n1 RSS at 2^18")
        if isinstance(at_cap, float):
            ctx.notes["n1 growth 2^18→300k (MiB)"] = round(ctx.notes["n1 RSS at 300k"] - at_cap, 1)
