#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/ (run from any folder).

The worker target takes one leading byte that chooses where the input is split into two writes
(0 = all in the second write, 255 = all in the first); the parser target takes the bytes as they are.
"""
import os
import struct

SEP = b"\xc0\x80"
HERE = os.path.dirname(os.path.abspath(__file__))


def content(pairs):
    return b"".join(str(k).encode() + SEP + v + SEP for k, v in pairs)


def packet(service, pairs=(), version=16, status=0, session=0x1234ABCD, body=None):
    body = content(pairs) if body is None else body
    return b"YMSG" + struct.pack(">HHHHII", version, 0, len(body), service, status, session) + body


MESSAGE = packet(6, [(1, b"alice"), (5, b"bob"), (14, b"hello there"), (97, b"1"), (63, b";0"), (64, b"0")])
BLOCKED = packet(6, [(1, b"alice"), (5, b"bob"), (14, b"please block this one")])
FORMATTED = packet(6, [(1, b"alice"), (5, b"bob"), (14,
    b"\x1b[1mbold\x1b[x1m \x1b[2mit\x1b[x2m \x1b[4mu\x1b[x4m \x1b[#ff8800mcolour\x1b[31m "
    b"<font face=\"Arial\" size=\"10\">text</font> <b>blo</b>ck <FADE #ff0000,#0000ff>x</FADE>")])
INNER = packet(6, [(4, b"carol"), (5, b"dave"), (14, b"inside a peer packet"), (49, b"PEERTOPEER")])
P2P75 = packet(75, [(4, b"carol"), (5, b"dave"), (49, b"PEERTOPEER")]) + INNER
P2P79 = packet(79, [(4, b"carol"), (5, b"dave"), (13, b"1")]) + INNER
P2P75_ALONE = packet(75, [(4, b"carol"), (5, b"dave"), (49, b"PEERTOPEER")])
P2P79_CUT_INNER = packet(79, [(5, b"dave")]) + INNER[:12]
LOGIN = packet(84, [(0, b"alice"), (6, b"mEuZ8sBf0Ja7d3xWq9Kc1A--"), (96, b"Zp1Q_w9aXv0sLk3JdR7tYg--"),
                    (2, b"alice"), (1, b"alice"), (135, b"6,0,0,1710")], status=0x5A55AA55)
LONG_KEYS = packet(6, [(1, b"a" * 40), (5, b"b" * 33), (49, b"c" * 32), (14, b"long ids")])
NO_MESSAGE = packet(6, [(1, b"alice"), (5, b"bob")])
BAD_LENGTH = MESSAGE[:8] + struct.pack(">H", 0xFFFF) + MESSAGE[10:]
GARBAGE = bytes((i * 73 + 41) & 0xFF for i in range(300))
NOT_YMSG = b"GET / HTTP/1.0\r\nHost: example\r\n\r\n"
LONG_BLOCKED = packet(6, [(1, b"alice"), (5, b"bob"), (14, b"block " + b"x" * 6000)])
LATE_INNER = packet(10, [(5, b"dave"), (14, b"a block inside, late")])
NESTED = packet(75, [(5, b"dave"), (13, b"1")]) + packet(79, [(5, b"dave"), (13, b"1")]) + LATE_INNER
LEADING_SEPARATOR = packet(6, body=SEP + b"x" + SEP + b"14" + SEP + b"block" + SEP)
# Markup that the cleaning's erasures join, and a text that is no UTF-8 (read as Latin-1 too).
JOINED = packet(6, [(1, b"alice"), (5, b"bob"), (14, b"\x1b[\x1b[1mblockm <\x1b[1mb block> <b<font x> block>"),
                    (16, b"&#x\x1b[1mblock bl\xadock <b>caf\xe9</b>")])


def split_at(data, first):
    """The worker seed whose first write is exactly `first` bytes of data."""
    for b in range(256):
        if len(data) * b // 255 == first:
            return bytes([b]) + data
    return b"\xff" + data

PARSER = {
    "message": MESSAGE,
    "formatting": FORMATTED,
    "p2p75": P2P75,
    "p2p79": P2P79,
    "p2p75-alone": P2P75_ALONE,
    "p2p79-cut-inner": P2P79_CUT_INNER,
    "login": LOGIN,
    "long-keys": LONG_KEYS,
    "no-message": NO_MESSAGE,
    "bad-length": BAD_LENGTH,
    "split-mid-header": MESSAGE[:11],
    "two-packets": MESSAGE + packet(10, [(0, b"alice")]),
    "separator-only": packet(6, body=SEP * 3 + b"14" + SEP),
    "joined-markup": JOINED,
    "text-codes": b"\x1b[1m\x1b[x1m\x1b[#12m<font size=\"9\">x</font>\x1b[",
    # Where the readers differ: quotes inside tags, libpurple's tags and names, HTML's references.
    "readers": packet(6, [(5, b"bob"), (14, b"bl<font face='>'>ock bl<red>o</BLUE>ck <s x> <b\tx> bl&lrm;o&it;ck "
                                         b"<!-- c --> <snd x> &#150; &Lt; bl&shyock a<b c")]),
    # Pairs that libpurple's walk and the bound find: an empty key, an overlong one, a 0x01 mark.
    "walks": packet(6, body=SEP + b"xx14" + SEP + b"block" + SEP + b"k" * 70 + SEP + b"1114" + SEP + b"x" + SEP),
    "walk-mark": packet(6, body=b"9" + SEP + b"v" + SEP + b"\x0114" + SEP + b"block" + SEP),
    "conference": packet(0x1D, [(1, b"alice"), (57, b"room"), (52, b"carol"), (14, b"hi <red>all</red>")]),
    "chat-room": packet(0xA8, [(104, b"lobby"), (117, b"hello room"), (124, b"1")]),
    "garbage": GARBAGE,
    "empty": b"",
}

WORKER = {
    "message": b"\xff" + MESSAGE,
    "blocked": b"\xff" + BLOCKED,
    "blocked-then-message": b"\xff" + BLOCKED + MESSAGE,
    "formatting": b"\xff" + FORMATTED,
    "p2p75": b"\xff" + P2P75,
    "p2p79": b"\xff" + P2P79,
    "p2p75-alone": b"\xff" + P2P75_ALONE,
    "login": b"\xff" + LOGIN,
    "long-keys": b"\xff" + LONG_KEYS,
    "bad-length": b"\xff" + BAD_LENGTH,
    # The first write takes len * byte0 / 255 bytes: 11 of the message's 77 (the header is split).
    "split-mid-header": bytes([37]) + MESSAGE,
    "split-two-packets": b"\x80" + MESSAGE + BLOCKED,
    "three-bytes-first": bytes([10]) + MESSAGE,
    "not-ymsg": b"\xff" + NOT_YMSG,
    "garbage": b"\x40" + GARBAGE,
    "split-byte-only": b"\x10",
    "empty": b"",
    "long-blocked": b"\xff" + LONG_BLOCKED + MESSAGE,
    "junk-between": b"\xff" + MESSAGE + b"\r\n" + BLOCKED + MESSAGE,
    "late-inner": split_at(P2P75_ALONE + LATE_INNER + MESSAGE, len(P2P75_ALONE)),
    "nested-p2p": b"\xff" + NESTED + MESSAGE,
    "leading-separator": b"\xff" + MESSAGE + LEADING_SEPARATOR,
    "joined-markup": b"\xff" + JOINED + MESSAGE,
}

# The framer target: byte 0 is the number of cuts (mod 8), one byte per cut, then the stream.
FRAMER = {
    "two-messages": bytes([2, 100, 180]) + MESSAGE + MESSAGE,
    "p2p-inner": bytes([1, 60]) + P2P75 + MESSAGE,
    "junk": bytes([3, 10, 50, 200]) + b"\r\nxxYM" + MESSAGE + b"YMS",
    "zero-length-p2p": bytes([0]) + packet(79) + MESSAGE,
    "other-type": bytes([2, 30, 90]) + packet(10, [(14, b"YMSG in text")]) + MESSAGE,
    "nested-p2p": bytes([2, 40, 120]) + NESTED,
    "long": bytes([3, 20, 128, 250]) + LONG_BLOCKED + MESSAGE,
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)


write("YmsgParserFuzz", PARSER)
write("YmsgWorkerFuzz", WORKER)
write("YmsgFramerFuzz", FRAMER)
