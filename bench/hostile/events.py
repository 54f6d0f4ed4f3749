"""Chat events as a hostile peer writes them: their encoding, their ids, and the
announcements that commit them."""

import functools
import os
import time

from raw_peer import event_payload, packet, varint

from hostile.ripemd256 import ripemd256

# The genesis event that every node builds alike; its id is the first root.
GENESIS_ID = ripemd256(event_payload("root", "Let there be korv", "root", 1674512021323))
NICK = "mallory"
TEN_YEARS_MS = 10 * 365 * 24 * 3600 * 1000


def now_ms():
    return int(time.time() * 1000)


class Event:
    """An event's payload and id."""

    def __init__(self, body, target, timestamp=None, parent=GENESIS_ID, nick=NICK):
        self.payload = event_payload(nick, body, target, now_ms() if timestamp is None else timestamp,
                                     parent=parent)

    @functools.cached_property
    def id(self):
        # Digested only when asked: the pure-Python digest takes a second per MiB.
        return ripemd256(self.payload)

    def packet(self):
        return packet("event", self.payload)


def inv_packet(event_id):
    """One announcement of `event_id` with a fresh random inventory id."""
    return packet("inv", b"\x01" + os.urandom(8) + event_id)


def confirmations(event_id):
    """The two announcements with fresh inventory ids that, with the event itself,
    make the three confirmations a node commits on."""
    return inv_packet(event_id) + inv_packet(event_id)


def ids_packet(command, ids):
    return packet(command, varint(len(ids)) + b"".join(ids))


def random_inv_packets(count):
    """`count` "inv" packets, each announcing a random id under a random inventory id."""
    header = packet("inv", b"")[:-1] + varint(41) + b"\x01"
    noise = os.urandom(40 * count)
    return b"".join(header + noise[i:i + 40] for i in range(0, 40 * count, 40))


def _count(payload):
    """The leading VarInt count of a list payload and where the items start."""
    first = payload[0]
    if first <= 0xFC:
        return first, 1
    end = {0xFD: 3, 0xFE: 5, 0xFF: 9}[first]
    return int.from_bytes(payload[1:end], "little"), end


def first_inv_hash(payload):
    """The event id of an "inv" payload's first item, or None."""
    if len(payload) < 41:
        return None
    count, start = _count(payload)
    return payload[start + 8:start + 40] if count else None


def leaf_ids(payload):
    """The ids of a "syncevent" payload."""
    count, start = _count(payload)
    return [payload[start + 32 * i:start + 32 * (i + 1)] for i in range(count)]
