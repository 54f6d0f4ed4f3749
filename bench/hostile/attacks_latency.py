"""The attacks on latency (issue 17's rows): slow, amplifying or noisy peers and clients."""

import resource
import select
import threading
import time

import rpc

from hostile.context import Row
from hostile.events import GENESIS_ID, TEN_YEARS_MS, Event, confirmations, first_inv_hash, ids_packet, leaf_ids, now_ms
from hostile.ircbot import IrcBot
from hostile.peer import PeerClosed
from hostile.probes import ATTACK_CHANNEL, GOAL_SECONDS, REPLY_BOUND

# Long enough for n1 to drop the peer several times (after its 5 s stall time-out) and for
# the peer to come back each time.
SLOW_SECONDS = 36.0
# The never-reading peer's wait for n1 to drop it once n1 has stopped taking its requests.
SLOW_PROBE = 1.0
# Ids per "getdata" of the never-reading peer: the cap, so that n1 reads and answers each.
# It sends them as fast as n1 takes them: n1's socket buffers (megabytes) fill before
# its own queue does.
SLOW_IDS = 1_024
# The never-reading peer's receive buffer.
SLOW_RCVBUF = 4096
# Text of the event the slow peer asks for: as long as an honest IRC line can make it.
SLOW_TEXT = 1000
REQUEST_REPEATS = 10_000
# Honest load while the slow peer sits there: LOAD_CLIENTS on n1, each LOAD_RATE lines a second.
LOAD_CLIENTS = 2
LOAD_RATE = 100
LOAD_CHANNEL = "#load"
# Events the "syncevent" row commits under the genesis before it asks.
GENESIS_CHILDREN = 20
# An answer stream is over when nothing more came for this long.
QUIET = 2.0
ANSWER_BOUND = 30.0
FUTURE_BATCH = 1000
# What n2 logs when a join's replay overflows the client's outgoing queue.
QUEUE_FULL = "client stopped reading: outgoing queue full"
FUTURE_BOUND = 90.0
BURST_LINES = 100_000
BURST_CHANNEL = "#burst"
BURST_READERS = 9
BURST_BOUND = 60.0
IDLE_IRC = 1000
IDLE_RPC = 1000
FD_LIMIT = 1024
# How long an idle RPC connection or unregistered IRC client may stay.
IDLE_LIMIT = 60.0
# Connects of the descriptor row: each bounded, and given up after this many failures in a row.
CONNECT_TIMEOUT = 1.0
CONNECT_FAILURES = 10
STEP_BOUND = 10.0
# Runs of the rows that take about a minute each, so that the whole benchmark stays near 20 minutes.
LONG_RUNS = 2


def _wait(condition, bound, ctx):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline and ctx.n1_alive():
        if condition():
            return True
        time.sleep(0.01)
    return condition()


def _until_quiet(ctx, count, bound=ANSWER_BOUND):
    """Waits until count() has not changed for QUIET seconds; returns its value."""
    last, changed, deadline = count(), time.monotonic(), time.monotonic() + bound
    while time.monotonic() < deadline and time.monotonic() - changed < QUIET and ctx.n1_alive():
        time.sleep(0.05)
        now = count()
        if now != last:
            last, changed = now, time.monotonic()
    return last


def _in_background(fn):
    thread = threading.Thread(target=fn, daemon=True)
    thread.start()
    return thread


class Announcements:
    """Reader callback: the ids n1 announced, its last leaf list, and the "event"
    packets it sent: all of them, and those that carry one of `ours`."""

    def __init__(self):
        self.announced = set()
        self.ours = set()
        self.events = 0
        self.our_events = 0
        self.leaves = []
        self.lock = threading.Lock()

    def __call__(self, peer, frames):
        with self.lock:
            for command, payload in frames:
                if command == "inv":
                    self.announced.add(first_inv_hash(payload))
                elif command == "event":
                    self.events += 1
                    self.our_events += payload in self.ours
                elif command == "syncevent":
                    self.leaves = leaf_ids(payload)

    def mine(self, event):
        with self.lock:
            self.ours.add(event.payload)

    def ours_back(self):
        with self.lock:
            return self.our_events

    def has(self, event_id):
        with self.lock:
            return event_id in self.announced

    def count(self):
        with self.lock:
            return self.events


def _load(ctx, stop):
    writers = [ctx.own(IrcBot(ctx.n1.host, ctx.n1.irc_port, f"load{i}")) for i in range(LOAD_CLIENTS)]
    for w in writers:
        w.register(REPLY_BOUND)
        w.join(LOAD_CHANNEL, REPLY_BOUND)
    i = 0
    while not stop.is_set():
        for w in writers:
            try:
                w.send(f"PRIVMSG {LOAD_CHANNEL} :honest load line {i}")
            except OSError:
                pass
        i += 1
        stop.wait(1.0 / LOAD_RATE)


def slow_reader(ctx):
    stop = threading.Event()
    load = _in_background(lambda: _load(ctx, stop))
    started, connections, drops = time.monotonic(), 0, []
    checked = False
    try:
        while time.monotonic() - started < SLOW_SECONDS and ctx.n1_alive():
            try:
                peer = ctx.peer(rcvbuf=SLOW_RCVBUF, read=False, node_id=f"sloth-{connections}")
            except (OSError, PeerClosed):
                ctx.hold(1.0)
                continue
            connections += 1
            event = Event(f"{connections}:" + "s" * SLOW_TEXT, ATTACK_CHANNEL)
            peer.send_bytes(event.packet())
            ctx.hold(0.5)
            request = ids_packet("getdata", [event.id] * SLOW_IDS)
            # n1's FIN waits behind the bytes we never read; n1 closing with our requests
            # unread, or what we send to its closed socket, draws a reset, by which the
            # peer sees that n1 dropped it. Once a request no longer fits into n1's
            # socket the peer stops sending (n1 holds it back) and only waits.
            watch = select.poll()
            watch.register(peer.sock, select.POLLHUP | select.POLLERR)
            peer.sock.settimeout(SLOW_PROBE)
            held_back = False
            while time.monotonic() - started < SLOW_SECONDS and ctx.n1_alive():
                if not checked and time.monotonic() - started > 10.0:
                    checked = True
                    ctx.join_check(background=True)
                if not held_back:
                    try:
                        peer.send_bytes(request)
                    except TimeoutError:
                        held_back = True
                    except OSError:
                        drops.append(round(time.monotonic() - started, 1))
                        break
                if watch.poll(int(1000 * SLOW_PROBE) if held_back else 0):
                    drops.append(round(time.monotonic() - started, 1))
                    break
            peer.close()
    finally:
        stop.set()
        load.join()
    ctx.notes["peer connections"] = connections
    ctx.notes["dropped by n1 at (s)"] = ", ".join(map(str, drops)) or "never"


def getdata_repeats(ctx):
    seen = Announcements()
    peer = ctx.peer(on_frames=seen)
    event = Event("asked for 10^4 times", ATTACK_CHANNEL)
    seen.mine(event)
    peer.send_bytes(event.packet())
    if not _wait(lambda: seen.has(event.id), STEP_BOUND, ctx):
        ctx.notes["setup"] = "n1 did not announce the event"
        return
    before = seen.count()
    peer.send_bytes(ids_packet("getdata", [event.id] * REQUEST_REPEATS))
    ours_before = seen.ours_back()
    ctx.join_check(background=True)
    ctx.notes["ours sent back"] = _until_quiet(ctx, seen.ours_back) - ours_before
    ctx.notes["events sent back"] = seen.count() - before


def syncevent_repeats(ctx):
    seen = Announcements()
    peer = ctx.peer(on_frames=seen)
    ours = []
    for i in range(GENESIS_CHILDREN):
        event = Event(f"child {i} of the genesis", ATTACK_CHANNEL)
        seen.mine(event)
        peer.send_bytes(event.packet())
        if _wait(lambda: seen.has(event.id), STEP_BOUND, ctx):
            peer.send_bytes(confirmations(event.id))
            ours.append(event.id)
    # n1's next leaf lists show which of them it committed.
    _wait(lambda: set(ours) <= set(seen.leaves), STEP_BOUND, ctx)
    ctx.notes["genesis children at n1"] = len(seen.leaves)
    before = seen.count()
    peer.send_bytes(ids_packet("syncevent", [GENESIS_ID] * REQUEST_REPEATS))
    ours_before = seen.ours_back()
    ctx.join_check(background=True)
    ctx.notes["ours sent back"] = _until_quiet(ctx, seen.ours_back) - ours_before
    ctx.notes["events sent back"] = seen.count() - before


def _future(ctx, count):
    peer = ctx.peer()
    future = now_ms() + TEN_YEARS_MS
    started = time.monotonic()
    try:
        for start in range(0, count, FUTURE_BATCH):
            peer.send_bytes(b"".join(Event(f"from the future {i}", ATTACK_CHANNEL, timestamp=future + i).packet()
                                     for i in range(start, min(count, start + FUTURE_BATCH))))
    except OSError:
        ctx.notes["sending"] = "cut off by n1"
    # n1 announces each event it stores and relays n2's announcement of it.
    _wait(lambda: peer.count("inv") >= 2 * count, FUTURE_BOUND, ctx)
    ctx.notes["announcements from n1"] = peer.count("inv")
    ctx.notes["seconds to send and be announced"] = round(time.monotonic() - started)
    ctx.join_check()
    ctx.notes["lines replayed at n2"] = ctx.join["replayed"]
    ctx.notes["joiner dropped"] = "yes" if ctx.join["dropped"] else "no"
    ctx.notes["n2 logged queue full"] = ctx.n2.log_count(QUEUE_FULL)


def future_20k(ctx):
    _future(ctx, 20_000)


def future_150k(ctx):
    _future(ctx, 150_000)


def irc_burst(ctx):
    _burst(ctx, BURST_READERS)


def irc_burst_alone(ctx):
    """The burst with no readers on n1 to slow its fan-out: n1 makes events as fast as it
    reads them, faster than n2 takes them in."""
    _burst(ctx, 1)


def _burst(ctx, reader_count):
    # The probes' reader on n1 is one of the readers, and n2's reader counts what reached n2.
    readers = [ctx.probes.r1]
    for i in range(reader_count - 1):
        reader = ctx.own(IrcBot(ctx.n1.host, ctx.n1.irc_port, f"reader{i}"))
        reader.register(REPLY_BOUND)
        readers.append(reader)
    burster = ctx.own(IrcBot(ctx.n1.host, ctx.n1.irc_port, "burster"))
    burster.register(REPLY_BOUND)
    for bot in readers + [burster, ctx.probes.r2]:
        bot.join(BURST_CHANNEL, REPLY_BOUND)
    burst = b"".join(f"PRIVMSG {BURST_CHANNEL} :burst line {i}\r\n".encode() for i in range(BURST_LINES))
    started = time.monotonic()
    _in_background(lambda: burster.send_bytes(burst))
    ctx.hold(GOAL_SECONDS)
    ctx.join_check()
    got = lambda r: r.count(BURST_CHANNEL)
    _wait(lambda: all(r.disconnected.is_set() or got(r) >= BURST_LINES for r in readers + [ctx.probes.r2]),
          BURST_BOUND, ctx)
    dropped = sum(1 for r in readers if r.disconnected.is_set())
    ctx.notes["readers dropped"] = f"{dropped}/{len(readers)}"
    ctx.notes["burst at n1 readers (min %)"] = round(100 * min(got(r) for r in readers) / BURST_LINES, 1)
    ctx.notes["burst at n2 (%)"] = round(100 * got(ctx.probes.r2) / BURST_LINES, 1)
    ctx.notes["burst seconds"] = round(time.monotonic() - started, 1)


def _open_many(ctx, port, count):
    """Up to `count` connections; gives up after CONNECT_FAILURES failed connects in a row
    (a daemon out of descriptors stops accepting, and its backlog fills)."""
    socks, failures = [], 0
    while len(socks) < count and failures < CONNECT_FAILURES:
        try:
            socks.append(ctx.raw(port, timeout=CONNECT_TIMEOUT))
            failures = 0
        except OSError:
            failures += 1
    return socks


def _services(ctx, when):
    """Notes whether n1 answers an RPC ping and registers a new IRC client, each within 2 s."""
    started = time.monotonic()
    try:
        rpc.call(ctx.n1.host, ctx.n1.rpc_port, "ping", timeout=GOAL_SECONDS)
        ctx.notes[f"RPC ping {when}"] = f"ok in {time.monotonic() - started:.2f} s"
    except (OSError, rpc.RpcError) as failure:
        ctx.notes[f"RPC ping {when}"] = f"failed: {type(failure).__name__}"
    try:
        bot = ctx.own(IrcBot(ctx.n1.host, ctx.n1.irc_port, f"late{int(started)}"))
        took = bot.register(GOAL_SECONDS)
        ctx.notes[f"IRC registration {when}"] = f"ok in {took:.2f} s" if took is not None else "no 001 within 2 s"
    except OSError as failure:
        ctx.notes[f"IRC registration {when}"] = f"failed: {failure}"


def fd_limit(ctx):
    started = time.monotonic()
    irc = _open_many(ctx, ctx.n1.irc_port, IDLE_IRC)
    rpcs = _open_many(ctx, ctx.n1.rpc_port, IDLE_RPC)
    ctx.notes["connected IRC/RPC"] = f"{len(irc)}/{len(rpcs)}"
    ctx.hold(1.0)
    _services(ctx, "at once")
    ctx.join_check()
    # Idle and unregistered connections are to be closed after 60 s.
    ctx.hold(IDLE_LIMIT + 2.0 - (time.monotonic() - started))
    _services(ctx, f"after {IDLE_LIMIT:.0f} s")


ROWS = [
    Row("slow-reader", 17, f"a peer that never reads sends \"getdata\" naming one event {SLOW_IDS:,} times, "
        f"again and again; {LOAD_CLIENTS * LOAD_RATE} msg/s of honest load on n1", slow_reader, runs=LONG_RUNS,
        expected="n1 drops the peer about 5 s after it stops taking n1's answers, each time it comes back; "
                 "honest probes within 2 s, none lost; the join on n2 done"),
    Row("getdata-1e4", 17, "one \"getdata\" naming one event 10^4 times", getdata_repeats),
    Row("syncevent-1e4", 17, "one \"syncevent\" listing the genesis 10^4 times", syncevent_repeats),
    Row("future-20k", 17, "20,000 events dated ten years ahead, then a join on n2", future_20k),
    Row("future-150k", 17, "150,000 events dated ten years ahead, then a join on n2", future_150k,
        runs=LONG_RUNS),
    Row("irc-burst", 17, f"one client's {BURST_LINES:,}-line burst beside {BURST_READERS} readers on n1",
        irc_burst, runs=LONG_RUNS),
    Row("irc-burst-alone", 19, f"one client's {BURST_LINES:,}-line burst, one reader on n1", irc_burst_alone,
        runs=LONG_RUNS, expected="the whole burst reaches n2 (before: 70-79 %, n1 dropped its events "
                                 "at its full queue towards n2)"),
    Row("fd-limit", 17, f"{IDLE_IRC} unregistered IRC and {IDLE_RPC} idle RPC connections, n1 under "
        f"ulimit -n {FD_LIMIT}", fd_limit, runs=LONG_RUNS, n1_limits={resource.RLIMIT_NOFILE: FD_LIMIT}),
]
