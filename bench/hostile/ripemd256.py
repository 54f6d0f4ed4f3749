"""RIPEMD-256, the digest that names an event, in plain Python.

The hostile peers build chains of events and need each event's id before the
daemon announces it; no module of the standard library offers this digest.
"""

import struct

_MASK = 0xFFFFFFFF

_R_LEFT = (
    list(range(16))
    + [7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8]
    + [3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12]
    + [1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2])
_R_RIGHT = (
    [5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12]
    + [6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2]
    + [15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13]
    + [8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14])
_S_LEFT = (
    [11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8]
    + [7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12]
    + [11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5]
    + [11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12])
_S_RIGHT = (
    [8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6]
    + [9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11]
    + [9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5]
    + [15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8])
_INITIAL = (0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
            0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567)


def _compress(state, block):
    x = struct.unpack("<16I", block)
    a, b, c, d, a2, b2, c2, d2 = state
    m = _MASK
    for j in range(16):
        t = (a + (b ^ c ^ d) + x[_R_LEFT[j]]) & m
        s = _S_LEFT[j]
        a, d, c, b = d, c, b, ((t << s) | (t >> (32 - s))) & m
        t = (a2 + ((b2 & d2) | (c2 & ~d2)) + x[_R_RIGHT[j]] + 0x50A28BE6) & m
        s = _S_RIGHT[j]
        a2, d2, c2, b2 = d2, c2, b2, ((t << s) | (t >> (32 - s))) & m
    # The two lines trade one register after each round.
    a, a2 = a2, a
    for j in range(16, 32):
        t = (a + ((b & c) | (~b & d)) + x[_R_LEFT[j]] + 0x5A827999) & m
        s = _S_LEFT[j]
        a, d, c, b = d, c, b, ((t << s) | (t >> (32 - s))) & m
        t = (a2 + ((b2 | (~c2 & m)) ^ d2) + x[_R_RIGHT[j]] + 0x5C4DD124) & m
        s = _S_RIGHT[j]
        a2, d2, c2, b2 = d2, c2, b2, ((t << s) | (t >> (32 - s))) & m
    b, b2 = b2, b
    for j in range(32, 48):
        t = (a + ((b | (~c & m)) ^ d) + x[_R_LEFT[j]] + 0x6ED9EBA1) & m
        s = _S_LEFT[j]
        a, d, c, b = d, c, b, ((t << s) | (t >> (32 - s))) & m
        t = (a2 + ((b2 & c2) | (~b2 & d2)) + x[_R_RIGHT[j]] + 0x6D703EF3) & m
        s = _S_RIGHT[j]
        a2, d2, c2, b2 = d2, c2, b2, ((t << s) | (t >> (32 - s))) & m
    c, c2 = c2, c
    for j in range(48, 64):
        t = (a + ((b & d) | (c & ~d)) + x[_R_LEFT[j]] + 0x8F1BBCDC) & m
        s = _S_LEFT[j]
        a, d, c, b = d, c, b, ((t << s) | (t >> (32 - s))) & m
        t = (a2 + (b2 ^ c2 ^ d2) + x[_R_RIGHT[j]]) & m
        s = _S_RIGHT[j]
        a2, d2, c2, b2 = d2, c2, b2, ((t << s) | (t >> (32 - s))) & m
    d, d2 = d2, d
    return tuple((h + v) & m for h, v in zip(state, (a, b, c, d, a2, b2, c2, d2)))


def ripemd256(data):
    padded = data + b"\x80" + bytes((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    state = _INITIAL
    for offset in range(0, len(padded), 64):
        state = _compress(state, padded[offset:offset + 64])
    return struct.pack("<8I", *state)
