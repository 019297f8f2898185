#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/: worked values of the
program's texts, typical command lines and typical replies. Run it again
after changing a target's input layout; the fuzzers grow the corpora from
these seeds on each run."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    path = os.path.join(HERE, "corpus", target)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


# fixed_text_fuzz: seconds, fraction, decimals (int16), negative flag. The
# 16.16 value it also tries is (seconds << 16) | (fraction >> 16).
def fixed(name, seconds, fraction, decimals, negative=0):
    write("fixed_text_fuzz", name,
          struct.pack(">IIhB", seconds, fraction, decimals, negative))


for i, (short, decimals) in enumerate([
        (0x00000000, 5), (0x00000001, 5), (0x00008000, 5), (0x0000FFFF, 5),
        (0x0000FFFF, 4), (0x0001999A, 5), (0x0009FFFF, 4), (0x00123456, 5),
        (0xFFFFFFFF, 5), (0x00018000, 0), (0x00007FFF, 0), (0x0001999A, 9),
        (0xFFFE8000, 5), (0x7FFFFFFF, 5), (0x80000000, 5), (0x00010000, -1)]):
    fixed("short-%02d" % i, short >> 16, (short & 0xFFFF) << 16, decimals)
for i, (seconds, fraction, decimals) in enumerate([
        (0, 0, 6), (0, 0x80000000, 6), (5, 0x1999999A, 6), (0xFFFFFFFF, 0x80000000, 6),
        (0xFFFFFFFE, 0x40000000, 6), (0xFFFFFFF4, 0, 6), (0xFFFFFFFF, 0xFFFFFFFF, 6),
        (0, 0x863, 6), (0, 0x864, 6), (0x7FFFFFFF, 0xFFFFFFFF, 6), (0x80000000, 0, 6),
        (1, 0x1999999A, 13), (1, 0x80000000, 0), (0x10C6, 0xF7A0, 32767), (0, 1, -32768)]):
    fixed("timestamp-%02d" % i, seconds, fraction, decimals, i & 1)

# calendar_text_fuzz: seconds, fraction.
for i, (seconds, fraction) in enumerate([
        (0, 0), (0x83AA7E80, 0), (0x83AA7E7F, 0), (0x03AA7E80, 0), (0x03AA7E7F, 0),
        (0xFFFFFFFF, 0), (0xE0000000, 0x80000000), (0xE00000A0, 0x00418937),
        (0xE0000011, 0xFFFFFED7), (0xE0000011, 0xFFFFFED8), (0xE6A3F000, 0xFFFFFFFF),
        (0x80000000, 0), (0x7FFFFFFF, 0xFFFFFFFF), (0x1AFF2BF5, 0x80000000)]):
    write("calendar_text_fuzz", "date-%02d" % i, struct.pack(">II", seconds, fraction))

# escape_text_fuzz: kind (bit 0: 1 a code, 0 a name), capacity (uint16), the
# text.
for i, (code, capacity, text) in enumerate([
        (1, 17, b"GPS"), (1, 17, b"RATE"), (1, 17, b"\x1b[2J"), (1, 17, b"\x1b\x07\r\\"),
        (1, 17, b"\x80\xff\\\x1b"), (1, 17, b"\xc6\x33\x64\x14"), (1, 3, b"ab\x1b"),
        (0, 80, b"hop1.clockhop.test"), (0, 80, b"h\xc3\xb4te-\xe9.test"),
        (0, 317, b"\x1b\x07\x7f\\" * 20), (0, 80, b"a" * 78 + b"\\\x1b"),
        (0, 1009, b"a" * 1005 + b"\x01zz"), (0, 0, b"abc"), (0, 1, b"abc"),
        (0, 80, b"ab\x00cd"), (0, 80, b""),
        # Names with C1 and bidirectional controls, alone, in UTF-8 and ill
        # formed, and characters whose bytes only look like them; cut inside.
        (0, 80, b"c1-\x9b2J-\xc2\x9b2J-\xc2\x85-\xc2\xa0.test"),
        (0, 80, b"\xe2\x80\xaeexe.txt\xe2\x80\xac-\xe2\x81\xa6x\xe2\x81\xa9-\xe2\x80\x94"),
        (0, 80, b"\xc3\x80\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x80\xe2\x80A\xc0\x9b\xed\xa0\x80"),
        (0, 10, b"ab\xc2\x9b"), (0, 14, b"ab\xe2\x80\xae"), (0, 3, b"a\xc3\xa9"),
        (1, 17, b"\xc2\x9b\xe2\x80\xae"),
        (0, 80, b"a\xd8\x9cb\xe2\x80\x8ec\xe2\x80\x8fd\xd8\x9b\xe2\x80\x8d\xe0\x98\x9c"),
        (0, 10, b"ab\xd8\x9c")]):
    write("escape_text_fuzz", "text-%02d" % i, struct.pack(">BH", code, capacity) + text)

# dotted_quad_fuzz: the text itself.
for i, text in enumerate([
        b"192.0.2.1", b"0.0.0.0", b"255.255.255.255", b"256.1.1.1", b"1.2.3", b"1.2.3.4.5",
        b"1.2.3.4.", b"1..2.3", b" 1.2.3.4", b"1.2.3.4 ", b"+1.2.3.4", b"0x7f.0.0.1",
        b"001.002.003.004", b"0000000001.2.3.4", b"00000000001.2.3.4", b"010.1.1.1",
        b"1.2.3.\xb9", b"99999999999999999999.1.1.1", b"hop1.clockhop.test", b""]):
    write("dotted_quad_fuzz", "text-%02d" % i, text)

# error_format_fuzz: capacity + 128 (uint16), error number + 8, the format.
for i, (capacity, errno, fmt) in enumerate([
        (256, 0, b"socket() failed: %m"), (256, 13, b"sendto(%s): %m"),
        (256, 4, b"select() error: %m"), (256, 9, b"can't find host %s\n"),
        (256, 2, b"%m%m"), (256, 2, b"%%m"), (256, 0, b"too many recvbufs allocated (%ld)"),
        (24, 13, b"abcdefghij%m"), (12, 0, b"abcdefghij%d"), (3, 0, b"ab"), (2, 0, b"ab"),
        (1, 0, b"ab"), (0, 0, b"ab"), (256, 0, b"%"), (256, 0, b""),
        (256, 200, b"x" * 240 + b"%m"), (1024, 5, b"%m" * 60)]):
    write("error_format_fuzz", "format-%02d" % i,
          struct.pack(">HB", capacity + 128, errno + 8) + fmt)

# threshold_range_fuzz: the text itself, every form of the range syntax, its
# edges and texts that are no range.
for i, text in enumerate([
        b"10", b"10:", b"~:10", b"10:20", b"@10:20", b"@10", b"0:10", b"0:", b"~:", b"@~:",
        b"10:10", b"0", b"0.5", b".25", b"2.", b"1e-3", b"2.5E+1", b"12.5e-3", b"1000000000e-9",
        b"0.000000001", b"10e-10", b"0.1000000000000", b"0e99999999999999999999",
        b"999999999.999999999", b"9.99999999999999999e8", b"1e9", b"1e-10", b"0.0000000019",
        b"1e99999999999999999999", b"20:10", b"@0.5:0.499999999", b"abc", b"", b"-1", b"~",
        b":10", b"@@10", b"10:20:30", b"1e", b"1e+", b".e1", b"1e1.5", b"~:~", b"10:\x00:"]):
    write("threshold_range_fuzz", "text-%02d" % i, text)

# option_scanner_fuzz: a flag byte (1: the first word is the option string),
# then the words, each ended by a zero byte.
def words(*ws):
    return b"\0".join(ws)


for i, data in enumerate([
        b"\0" + words(b"clockhop"),
        b"\0" + words(b"clockhop", b"-dnv", b"192.0.2.1"),
        b"\0" + words(b"clockhop", b"-m5", b"-m", b"5", b"host"),
        b"\0" + words(b"clockhop", b"-m", b"-d"),
        b"\0" + words(b"clockhop", b"-m"),
        b"\0" + words(b"clockhop", b"-xd"),
        b"\0" + words(b"clockhop", b"-", b"x"),
        b"\0" + words(b"clockhop", b"--", b"-d"),
        b"\0" + words(b"clockhop", b"--v"),
        b"\0" + words(b"clockhop", b"-:", b"-?"),
        b"\0" + words(b"/usr/bin/clockhop", b"-r", b"99999999999", b"-t0", b"-o", b"9"),
        b"\0" + words(b"clockhop", b"-\xe9", b"-d\xff"),
        b"\1" + words(b"ab:c::", b"prog", b"-abc", b"-c", b"-b"),
        b"\1" + words(b":?", b"prog", b"-:?"),
]):
    write("option_scanner_fuzz", "argv-%02d" % i, data)


# receive_fuzz: flags (1 verbose, 2 debug, 4 answer the latest request,
# 8 from another address, 16 a source port follows, 64 the kernel's times
# follow, 128 the server is IPv6), [a byte choosing the other host of an
# IPv6 server: 0 another IPv6 host, 1 the IPv4 server's address as
# IPv4-mapped IPv6, 2 the IPv4 server], [port], the request's transmit
# time, the arrival time, [the kernel's send and arrival times], then the
# datagram.
def ts(seconds, fraction=0):
    return struct.pack(">II", seconds, fraction)


def reply(lvm=0x24, stratum=2, poll=4, precision=-20, rootdelay=0x800, rootdisp=0x400,
          refid=b"\xc0\x00\x02\x01", reftime=ts(0xE0000000, 0x80000000), org=ts(0),
          rec=ts(0xE00000A0, 0x10000000), xmt=ts(0xE00000A0, 0x1999999A)):
    return (struct.pack(">BBbbII", lvm, stratum, poll, precision, rootdelay, rootdisp)
            + refid + reftime + org + rec + xmt)


T1 = ts(0xE00000A0, 0)
T4 = ts(0xE00000A0, 0x20000000)
for i, (flags, body) in enumerate([
        (4, reply()),
        (5, reply()),
        (6, reply()),
        (7, reply(stratum=1, refid=b"GPS\0", rootdelay=0, rootdisp=0x2B)),
        (4, reply(stratum=0, refid=b"\0\0\0\0")),
        (5, reply(lvm=0xD4, stratum=0, refid=b"\x7f\x7f\x01\x00")),
        (6, reply()[:47]),
        (6, reply() + bytes(range(52))),
        (6, reply(lvm=0x04)),
        (6, reply(lvm=0x3C)),
        (6, reply(lvm=0x23)),
        (6, reply(stratum=16)),
        (2, reply()),
        (14, reply()),
        (6, reply(rec=ts(0))),
        (6, reply(rec=ts(0xE00000A1), xmt=ts(0xE00000A0))),
        (7, reply(rootdelay=0xFFFFFFFF, rootdisp=0xFFFFFFFF, precision=127)),
        (5, reply(rec=ts(0x60000000), xmt=ts(0x60000000))),
]):
    write("receive_fuzz", "reply-%02d" % i, bytes([flags]) + T1 + T4 + body)
# The verdicts of a hop's state: a kiss code with no times at all, ids at
# stratum 0 that are no text, stratum 16 and leap 3, a local clock, ids that
# are no address, and stratum 17.
for i, (flags, body) in enumerate([
        (4, reply(stratum=0, refid=b"RATE", reftime=ts(0), rec=ts(0), xmt=ts(0))),
        (5, reply(lvm=0xE4, stratum=0, refid=b"DENY", rec=ts(0), xmt=ts(0))),
        (4, reply(stratum=0, refid=b"X\0\0\0")),
        (5, reply(stratum=0, refid=b"\xc0\x00\x02\x0f")),
        (4, reply(stratum=0, refid=b"RA\0E")),
        (5, reply(lvm=0xE4, stratum=16)),
        (4, reply(lvm=0xE4, stratum=3)),
        (5, reply(stratum=2, refid=b"\x7f\x7f\x01\x01")),
        (4, reply(stratum=2, refid=b"\xe0\x00\x00\x01")),
        (5, reply(stratum=3, refid=b"\x00\x01\x02\x03")),
        (4, reply(stratum=17)),
]):
    write("receive_fuzz", "state-%02d" % i, bytes([flags]) + T1 + T4 + body)
write("receive_fuzz", "reply-port", bytes([4 | 16]) + b"\x30\x39" + T1 + T4 + reply())
write("receive_fuzz", "empty", bytes([6]) + T1 + T4)
# Flag 64: the kernel's send and arrival times follow the clock's (zero:
# none came), and take their place in the offset and the delay.
K1 = ts(0xE00000A0, 0x00100000)
K4 = ts(0xE00000A0, 0x1FF00000)
write("receive_fuzz", "kernel-times-00", bytes([4 | 64]) + T1 + T4 + K1 + K4 + reply())
write("receive_fuzz", "kernel-times-01", bytes([4 | 64 | 1]) + T1 + T4 + K1 + ts(0) + reply())
write("receive_fuzz", "kernel-times-02", bytes([4 | 64 | 3]) + T1 + T4 + ts(0) + K4
      + reply(stratum=1, refid=b"PPS\0"))
# Flag 128: the server is 2001:db8::1.
for i, (flags, other, body) in enumerate([
        (128 | 4 | 2, b"", reply()),
        (128 | 4 | 1, b"", reply(stratum=1, refid=b"GPS\0", rootdelay=0, rootdisp=0x2B)),
        (128 | 8 | 4 | 2, b"\x00", reply()),
        (128 | 8 | 4 | 2, b"\x01", reply()),
        (128 | 8 | 4 | 2, b"\x02", reply()),
        (128 | 64 | 4 | 3, b"", K1 + K4 + reply()),
]):
    write("receive_fuzz", "ipv6-%02d" % i, bytes([flags]) + other + T1 + T4 + body)
write("receive_fuzz", "ipv6-port", bytes([128 | 16 | 4]) + b"\x30\x39" + T1 + T4 + reply())


# receive_fuzz, read by QueryServer (flag 32): flags, the request's transmit
# time, a count byte (1 + count % 4 datagrams), then per datagram a shape
# byte (shape % 3: the server, the server from port 1123, another host; 4:
# answer the latest request) and a length byte (length % 101), then its
# bytes. The server's true reply always follows them.
def datagram(shape, body):
    return bytes([shape, len(body)]) + body


for i, (flags, parts) in enumerate([
        (32 | 2, [datagram(2, reply())]),
        (32 | 2, [datagram(0, reply()), datagram(4, reply(stratum=1, refid=b"GPS\0"))]),
        (32 | 3, [datagram(4 | 1, reply()), datagram(4, reply(stratum=0, refid=b"RATE"))]),
        (32 | 2, [datagram(4, reply()[:20]), datagram(4, reply(lvm=0x3C)),
                  datagram(4, reply(stratum=16))]),
        (32 | 2, [datagram(2, bytes(100)) for _ in range(4)]),
        (32, [datagram(4, reply(stratum=1, refid=b"\x1b[2J"))]),
        # The IPv6 server, from its port, another port and another host.
        (128 | 32 | 2, [datagram(2, reply()), datagram(4 | 1, reply())]),
        (128 | 32 | 3, [datagram(0, reply()[:30]), datagram(4, reply(stratum=1, refid=b"GPS\0"))]),
]):
    write("receive_fuzz", "attempt-%02d" % i, bytes([flags]) + T1 + bytes([len(parts) - 1])
          + b"".join(parts))


# json_text_fuzz, a string (first byte even): the text itself.
for i, text in enumerate([
        b"GPS", b"hop1.clockhop.test", b"h\xc3\xb4te-\xe9.test", b"\xf0\x9f\x95\x90 \xe2\x80\xa8",
        b"\xed\xa0\x80\xed\xbf\xbf", b"\xc0\xaf\xe0\x80\xaf", b"\xf4\x90\x80\x80\xf5\xff",
        b"\xe2\x82", b"\x80\xbf\xc2", b"\x1b[2J\x7f\x00\x1f", b"\"\\/", b"",
        b"a\xc2\x85b\x85\xe2\x80\xa9\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f",
        b"\xe2\x80\xaetxt.exe\xe2\x80\xac\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\xaf"]):
    write("json_text_fuzz", "string-%02d" % i, b"\x00" + text)


# json_text_fuzz, a hop and the end (first byte odd): a choice byte (bits 0-1:
# timeout, no source, loop or the reply's own state; 8: a log without hops;
# 16, 32: -w and -c given; 64, 128: the kernel's send and arrival times
# follow the clock's), -w in ns and -c in us (uint32), the 48-byte reply,
# the server's address, the offset, the delay (int32, 16.16), the exact
# delay (int64, 2^-32 s), the request's transmit time, [the kernel's], the
# arrival, [the kernel's], the attempts and the end reason (WalkEnd's order).
def hop(choice, header, offset=ts(0, 0x00050000), delay=0x00000A00, exact_delay=0x0A008637,
        end=1, warning=100000000, critical=500000):
    kernel_xmt = ts(0xE00000A0, 0x00100000) if choice & 64 else b""
    kernel_arrival = ts(0xE00000A0, 0x1FF00000) if choice & 128 else b""
    return (b"\x01" + bytes([choice]) + struct.pack(">II", warning, critical) + header
            + struct.pack(">I", 0xC0000201) + offset + struct.pack(">Iq", delay, exact_delay)
            + T1 + kernel_xmt
            + T4 + kernel_arrival + b"\x01" + bytes([end]))


for i, (choice, header, end) in enumerate([
        (3, reply(), 0), (3 | 16 | 32 | 64 | 128, reply(stratum=1, refid=b"GPS\0"), 1),
        (3 | 32, reply(stratum=0, refid=b"RATE"), 7), (3, reply(stratum=0, refid=b"\xc0\x00\x02\x0f"), 0),
        (3 | 16, reply(lvm=0xE4), 2), (3, reply(refid=b"\x7f\x7f\x01\x01"), 2),
        (0 | 16, reply(), 6), (1, reply(), 8), (2 | 32, reply(), 9), (3 | 8 | 16, reply(), 0),
        (3, reply(stratum=1, refid=b"\xe9\x1b\"\\"), 1)]):
    write("json_text_fuzz", "hop-%02d" % i, hop(choice, header, end=end))
write("json_text_fuzz", "hop-negative", hop(3, reply(), offset=ts(0xFFFFFFFF, 0xFFFB0000), delay=0xFFFFF000,
                                            exact_delay=-0x0FFFFFFF))
write("json_text_fuzz", "hop-lan", hop(3, reply(), delay=0, exact_delay=34317))
write("json_text_fuzz", "hop-extreme", hop(3, reply(rootdelay=0xFFFFFFFF), offset=ts(0x80000000, 0)))


# nts_ke_records_fuzz: the number of cuts (low three bits), a byte for each
# cut, then the key exchange reply: records of a critical bit and type, a
# body length and the body (RFC 8915, section 4).
def ke_record(rtype, critical, body=b""):
    return struct.pack(">HH", rtype | (0x8000 if critical else 0), len(body)) + body


KE_PROTOCOL = ke_record(1, True, b"\x00\x00")
KE_AEAD = ke_record(4, True, b"\x00\x0f")
KE_END = ke_record(0, True)
KE_COOKIES = b"".join(ke_record(5, False, bytes([i]) * 100) for i in range(8))
for i, (cuts, records) in enumerate([
        (b"", KE_PROTOCOL + KE_AEAD + KE_COOKIES + KE_END),
        (b"\x01\x40\x80", KE_PROTOCOL + KE_AEAD + ke_record(6, False, b"ntp.example.test")
         + ke_record(7, False, b"\x04\x63") + KE_COOKIES + KE_END),
        (b"\x10\x20\x30\x40\x50\x60\x70", KE_PROTOCOL + KE_AEAD + KE_COOKIES + KE_COOKIES + KE_END),
        (b"", KE_PROTOCOL + ke_record(2, True, b"\x00\x01")),
        (b"\x80", KE_PROTOCOL + KE_AEAD + ke_record(0x4000, False, b"\x00" * 300)
         + ke_record(5, False, b"\x00" * 257) + KE_END),
        (b"", ke_record(0x1234, True) + KE_END),
        (b"\x08", KE_PROTOCOL + ke_record(4, True, b"\x00\x1e") + KE_END),
        (b"", b"\x80\x01\xff\xff"), (b"", KE_END)]):
    write("nts_ke_records_fuzz", "reply-%02d" % i, bytes([len(cuts)]) + cuts + records)


# nts_reply_fuzz, a raw datagram (first byte even), checked against the
# request whose unique identifier is bytes 0 to 31: a NAK, a reply without
# an authenticator, one with a broken field.
def ntp_field(ftype, value):
    padded = value + b"\x00" * (-len(value) % 4)
    return struct.pack(">HH", ftype, 4 + len(padded)) + padded


def nts_header(stratum, refid):
    return bytes([0x24, stratum, 4, 0xEC]) + b"\x00" * 8 + refid + bytes(range(16, 48))


UID = bytes(range(32))
for i, datagram in enumerate([
        nts_header(0, b"NTSN") + ntp_field(0x0104, UID),
        nts_header(1, b"\x7f\x7f\x01\x01") + ntp_field(0x0104, UID),
        nts_header(1, b"\x7f\x7f\x01\x01") + ntp_field(0x0104, UID)
        + ntp_field(0x0404, struct.pack(">HH", 16, 16) + b"\x5a" * 32),
        nts_header(1, b"GPS\0") + struct.pack(">HH", 0x0104, 38) + UID]):
    write("nts_reply_fuzz", "raw-%02d" % i, b"\x00" + datagram)


# nts_reply_fuzz, a reply built and sealed as a server does (first byte
# odd): stratum, refid, a count byte (bits 0-1: unencrypted fields, 2-5:
# sealed ones), each field a choice byte (bits 0-1: cookie, identifier,
# placeholder, unknown; 2-7: the value's length) and its value, the
# 16-byte nonce, and the bit to change (uint16, 0xffff: none).
def built(stratum, refid, plain, sealed, flip):
    fields = b"".join(bytes([(len(v) << 2) | t]) + v for t, v in plain + sealed)
    return (b"\x01" + bytes([stratum]) + refid + bytes([len(plain) | (len(sealed) << 2)]) + fields
            + b"\x5a" * 16 + struct.pack(">H", flip))


COOKIE = b"\xc0" * 60
for i, (stratum, refid, plain, sealed, flip) in enumerate([
        (1, b"\x7f\x7f\x01\x01", [], [(0, COOKIE), (0, COOKIE)], 0xFFFF),
        (1, b"\x7f\x7f\x01\x01", [(3, b"\x01" * 8)], [(0, COOKIE)] * 9, 0xFFFF),
        (2, b"\xc0\x00\x02\x01", [(2, b"")], [(3, b"\x11" * 12), (0, COOKIE)], 400),
        (0, b"NTSN", [], [], 0xFFFF), (0, b"NTSN", [(3, b"\x02" * 4)], [], 13),
        (1, b"GPS\0", [], [(0, COOKIE)], 7)]):
    write("nts_reply_fuzz", "built-%02d" % i, built(stratum, refid, plain, sealed, flip))
