#!/usr/bin/env python3
"""Writes an empty NTFS 1.2 volume over a partition image.

  ntfs12format.py IMAGE [--cluster BYTES] [--label TEXT] [--hidden SECTORS] [--serial N]

The image's size is the partition (no table in it). Clusters follow the size
(512 bytes below 512 MiB, 1 KiB below 1 GiB, 2 KiB below 2 GiB, then 4 KiB)
unless --cluster names one from 512 to 4096. File records are 1 KiB for
512-byte clusters and one cluster otherwise; index buffers are 4 KiB.

What makes the volume version 1.2: update-sequence arrays at 0x2A, 48-byte
standard information, a security descriptor in every record, record 9 is
$Quota and there is no $Extend. The log file is all 0xFF (empty and clean),
so that ntfs-3g mounts the volume read-write.
"""
import os
import struct
import sys
import time

sys.dont_write_bytecode = True   # nothing into the source tree
from ntfsdisk import fix  # noqa: E402

SECTOR = 512
INDEX_BUFFER = 4096
BOOT_BYTES = 8192
ATTRDEF_BYTES = 36000
UPCASE_BYTES = 0x20000
NTFS_EPOCH = 116444736000000000        # 1601 to 1970 in 100 ns

SI, ATTRIBUTE_LIST, FILE_NAME, SECURITY, VOLUME_NAME, VOLUME_INFO = 0x10, 0x20, 0x30, 0x50, 0x60, 0x70
DATA, INDEX_ROOT, INDEX_ALLOCATION, BITMAP = 0x80, 0x90, 0xA0, 0xB0
HIDDEN_SYSTEM = 6
DIRECTORY = 0x10000000


def round8(n):
    return (n + 7) & ~7


def utf16(text):
    return text.encode("utf-16-le")


# ---------------------------------------------------------------- the upper-case table (NT 4.x)

# Per page: (first, last, step, delta); a character c in [first, last] with
# (c - first) % step == 0 becomes c + delta.
UPPER_RANGES = [
    (0x0061, 0x007A, 1, -32), (0x00E0, 0x00F6, 1, -32), (0x00F8, 0x00FE, 1, -32), (0x00FF, 0x00FF, 1, 121),
    (0x0101, 0x012F, 2, -1), (0x0133, 0x0137, 2, -1), (0x013A, 0x0148, 2, -1), (0x014B, 0x0177, 2, -1),
    (0x017A, 0x017E, 2, -1), (0x0183, 0x0185, 2, -1), (0x0188, 0x018C, 4, -1), (0x0192, 0x0199, 7, -1),
    (0x01A1, 0x01A5, 2, -1), (0x01A8, 0x01AD, 5, -1), (0x01B0, 0x01B0, 1, -1), (0x01B4, 0x01B6, 2, -1),
    (0x01B9, 0x01BD, 4, -1), (0x01C6, 0x01CC, 3, -2), (0x01CE, 0x01DC, 2, -1), (0x01DD, 0x01DD, 1, -79),
    (0x01DF, 0x01EF, 2, -1), (0x01F3, 0x01F3, 1, -2), (0x01F5, 0x01F5, 1, -1), (0x01FB, 0x01FF, 2, -1),
    (0x0201, 0x0217, 2, -1), (0x0253, 0x0253, 1, -210), (0x0254, 0x0254, 1, -206), (0x0256, 0x0257, 1, -205),
    (0x0259, 0x0259, 1, -202), (0x025B, 0x025B, 1, -203), (0x0260, 0x0260, 1, -205), (0x0263, 0x0263, 1, -207),
    (0x0268, 0x0268, 1, -209), (0x0269, 0x026F, 6, -211), (0x0272, 0x0272, 1, -213), (0x0275, 0x0275, 1, -214),
    (0x0283, 0x0288, 5, -218), (0x028A, 0x028B, 1, -217), (0x0292, 0x0292, 1, -219),
    (0x03AC, 0x03AC, 1, -38), (0x03AD, 0x03AF, 1, -37), (0x03B1, 0x03C1, 1, -32), (0x03C3, 0x03CB, 1, -32),
    (0x03CC, 0x03CC, 1, -64), (0x03CD, 0x03CE, 1, -63), (0x03E3, 0x03EF, 2, -1),
    (0x0430, 0x044F, 1, -32), (0x0451, 0x045C, 1, -80), (0x045E, 0x045F, 1, -80), (0x0461, 0x0481, 2, -1),
    (0x0491, 0x04BF, 2, -1), (0x04C2, 0x04C2, 1, -1), (0x04C4, 0x04CC, 4, -1), (0x04D1, 0x04EB, 2, -1),
    (0x04EF, 0x04F5, 2, -1), (0x04F9, 0x04F9, 1, -1),
    (0x0561, 0x0586, 1, -48), (0x10D0, 0x10F5, 1, -48),
    (0x1E01, 0x1E95, 2, -1), (0x1EA1, 0x1EF9, 2, -1),
    (0x1F00, 0x1F07, 1, 8), (0x1F10, 0x1F15, 1, 8), (0x1F20, 0x1F27, 1, 8), (0x1F30, 0x1F37, 1, 8),
    (0x1F40, 0x1F45, 1, 8), (0x1F51, 0x1F57, 2, 8), (0x1F60, 0x1F67, 1, 8), (0x1F70, 0x1F71, 1, 74),
    (0x1F72, 0x1F75, 1, 86), (0x1F76, 0x1F77, 1, 100), (0x1F78, 0x1F79, 1, 128), (0x1F7A, 0x1F7B, 1, 112),
    (0x1F7C, 0x1F7D, 1, 126), (0x1FB0, 0x1FB1, 1, 8), (0x1FD0, 0x1FD1, 1, 8), (0x1FE0, 0x1FE1, 1, 8),
    (0x1FE5, 0x1FE5, 1, 7),
    (0x2170, 0x217F, 1, -16), (0x24D0, 0x24E9, 1, -26), (0xFF41, 0xFF5A, 1, -32),
]


def upcase_table():
    table = list(range(65536))
    for first, last, step, delta in UPPER_RANGES:
        for c in range(first, last + 1, step):
            table[c] = (c + delta) & 0xFFFF
    return b"".join(struct.pack("<H", u) for u in table)


# ---------------------------------------------------------------- attribute values

def ntfs_time():
    return int(time.time()) * 10000000 + NTFS_EPOCH


def standard_information(now, attributes=HIDDEN_SYSTEM):
    return struct.pack("<4QI12x", now, now, now, now, attributes)


def file_name(now, name, allocated, size, flags=HIDDEN_SYSTEM, parent=5, parent_seq=5):
    return (struct.pack("<IHH4QQQIIBB", parent, 0, parent_seq, now, now, now, now, allocated, size, flags, 0,
                        len(name), 3) + utf16(name))


def sid(authority, *subs):
    return bytes([1, len(subs)]) + authority.to_bytes(6, "big") + b"".join(struct.pack("<I", s) for s in subs)


ADMINISTRATORS, SYSTEM, EVERYONE = sid(5, 32, 544), sid(5, 18), sid(1, 0)


def security_descriptor(kind):
    """Self-relative, owner and group Administrators after the DACL."""
    def ace(mask, who, flags=0):
        return bytes([0, flags]) + struct.pack("<HI", 8 + len(who), mask) + who
    if kind in (1, 2):
        mask = 0x120089 if kind == 1 else 0x12019F
        aces = [ace(mask, SYSTEM), ace(mask, ADMINISTRATORS)]
    elif kind == 3:
        aces = [ace(0x1F01FF, EVERYONE, 3)]
    else:
        aces = [ace(0x12019F, SYSTEM)]
    dacl = struct.pack("<BBHHH", 2, 0, 8 + sum(map(len, aces)), len(aces), 0) + b"".join(aces)
    owner = 20 + len(dacl)
    return struct.pack("<BBHIIII", 1, 0, 0x8004, owner, owner + 16, 0, 20) + dacl + ADMINISTRATORS + ADMINISTRATORS


ATTRDEF = [  # name, type, flags, minimum, maximum (-1: no limit)
    ("$STANDARD_INFORMATION", 0x10, 0x40, 48, 48), ("$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1),
    ("$FILE_NAME", 0x30, 0x42, 68, 578), ("$VOLUME_VERSION", 0x40, 0x40, 8, 8),
    ("$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1), ("$VOLUME_NAME", 0x60, 0x40, 2, 256),
    ("$VOLUME_INFORMATION", 0x70, 0x40, 12, 12), ("$DATA", 0x80, 0, 0, -1), ("$INDEX_ROOT", 0x90, 0x40, 0, -1),
    ("$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1), ("$BITMAP", 0xB0, 0x80, 0, -1),
    ("$SYMBOLIC_LINK", 0xC0, 0x80, 0, -1), ("$EA_INFORMATION", 0xD0, 0x40, 8, 8), ("$EA", 0xE0, 0, 0, 65536),
]


def attrdef_table():
    rows = b"".join(utf16(n).ljust(128, b"\0") + struct.pack("<IIIIqq", t, 0, 0, f, lo, hi)
                    for n, t, f, lo, hi in ATTRDEF)
    return rows.ljust(ATTRDEF_BYTES, b"\0")


def log_file_size(volume_bytes):
    if volume_bytes < 104857600:
        return 1048576
    if volume_bytes < 419470400:
        return volume_bytes // 100 // 4096 * 4096
    return 4194304


# ---------------------------------------------------------------- runs and records

def signed_bytes(n):
    k = 1
    while not -(1 << (8 * k - 1)) <= n < (1 << (8 * k - 1)):
        k += 1
    return n.to_bytes(k, "little", signed=True)


def mapping_pairs(runs):
    """runs: (lcn or None for unallocated, clusters)."""
    out, previous = b"", 0
    for lcn, count in runs:
        length = signed_bytes(count)
        if lcn is None:
            out += bytes([len(length)]) + length
            continue
        offset = signed_bytes(lcn - previous)
        previous = lcn
        out += bytes([len(length) | len(offset) << 4]) + length + offset
    return out + b"\0"


class Record:
    USA = 0x2A

    def __init__(self, number, size):
        self.number, self.size = number, size
        self.sequence = 1 if number == 0 else number
        self.flags = 1
        self.links = 0
        self.attributes = []  # (type, name, instance, body builder)

    def resident(self, type_, value, name="", indexed=False):
        self.attributes.append(dict(type=type_, name=name, instance=len(self.attributes), value=bytes(value),
                                    indexed=indexed))
        return self.attributes[-1]

    def nonresident(self, type_, runs, size, name="", initialized=None, cluster=SECTOR):
        clusters = sum(n for _, n in runs)
        self.attributes.append(dict(type=type_, name=name, instance=len(self.attributes), runs=runs, size=size,
                                    initialized=size if initialized is None else initialized,
                                    allocated=clusters * cluster, clusters=clusters))
        return self.attributes[-1]

    @staticmethod
    def encode(a):
        name = utf16(a["name"])
        if "value" in a:
            value_offset = round8(24 + len(name))
            length = round8(value_offset + len(a["value"]))
            head = struct.pack("<IIBBHHHIHBB", a["type"], length, 0, len(a["name"]), 24, 0, a["instance"],
                               len(a["value"]), value_offset, 1 if a["indexed"] else 0, 0)
            body = head + name
            body = body.ljust(value_offset, b"\0") + a["value"]
        else:
            pairs = mapping_pairs(a["runs"])
            pairs_offset = round8(0x40 + len(name))
            length = round8(pairs_offset + len(pairs))
            head = struct.pack("<IIBBHHHQqHH4xQQQ", a["type"], length, 1, len(a["name"]), 0x40, 0, a["instance"],
                               0, a["clusters"] - 1, pairs_offset, 0, a["allocated"], a["size"], a["initialized"])
            body = (head + name).ljust(pairs_offset, b"\0") + pairs
        return body.ljust(length, b"\0")

    def build(self):
        usa_count = self.size // SECTOR + 1
        first = round8(self.USA + 2 * usa_count)
        body = b"".join(self.encode(a) for a in
                        sorted(self.attributes, key=lambda a: (a["type"], a["name"].upper())))
        body += struct.pack("<II", 0xFFFFFFFF, 0)
        used = first + len(body)
        if used > self.size:
            raise SystemExit("record %d does not fit" % self.number)
        b = bytearray(self.size)
        struct.pack_into("<4sHHQHHHHIIQH", b, 0, b"FILE", self.USA, usa_count, 0, self.sequence, self.links, first,
                         self.flags, used, self.size, 0, len(self.attributes))
        b[first:used] = body
        return fix(b)


# ---------------------------------------------------------------- the volume

class Volume:
    def __init__(self, sectors, cluster=0):
        self.sectors = sectors
        if not cluster:
            cluster = (512 if sectors < 0x100000 else 1024 if sectors < 0x200000 else
                       2048 if sectors < 0x400000 else 4096)
        if cluster not in (512, 1024, 2048, 4096):
            raise SystemExit("cluster size %d: 512, 1024, 2048 or 4096" % cluster)
        self.cluster = cluster
        self.spc = cluster // SECTOR
        self.record = 1024 if cluster == 512 else cluster
        self.clusters = (sectors - 1) // self.spc      # the last sector holds the backup boot sector
        self.bitmap_bytes = (self.clusters + 63) // 64 * 8
        self.used = bytearray(self.bitmap_bytes)
        for c in range(self.clusters, self.bitmap_bytes * 8):
            self.mark(c)
        self.cursor = self.clusters // 2
        self.mft = self.to_clusters(32 * SECTOR)
        self.mirror = -(-(sectors // 2 + 1) // self.spc)

    def to_clusters(self, nbytes):
        return -(-nbytes // self.cluster)

    def mark(self, lcn, count=1):
        for c in range(lcn, lcn + count):
            if self.used[c >> 3] >> (c & 7) & 1:
                raise SystemExit("cluster %d taken twice" % c)
            self.used[c >> 3] |= 1 << (c & 7)
        return [(lcn, count)]

    def free(self, lcn, count):
        return all(not self.used[c >> 3] >> (c & 7) & 1 for c in range(lcn, lcn + count))

    def take(self, count):
        """One contiguous run, searched from the middle of the volume upward, then from the start."""
        for start in list(range(self.cursor, self.clusters - count + 1)) + list(range(0, self.cursor)):
            if self.free(start, count):
                self.cursor = start + count
                return self.mark(start, count)
        raise SystemExit("volume full")


def boot_sector(v, hidden, serial):
    b = bytearray(SECTOR)
    b[0:11] = b"\xeb\x5b\x90NTFS    "
    struct.pack_into("<HB", b, 0x0B, SECTOR, v.spc)
    b[0x15] = 0xF8
    struct.pack_into("<HHI", b, 0x18, 63, 255, hidden)
    b[0x24:0x28] = b"\x80\x00\x80\x00"
    struct.pack_into("<QQQ", b, 0x28, v.sectors - 1, v.mft, v.mirror)
    b[0x40] = v.record // v.cluster
    struct.pack_into("<I", b, 0x44, INDEX_BUFFER // v.cluster)
    struct.pack_into("<Q", b, 0x48, serial)
    b[0x1FE:0x200] = b"\x55\xaa"
    return bytes(b)


def index_entries(records, names):
    """Root entries sorted by upper-case name, then the end entry."""
    out = b""
    for n in sorted(names, key=lambda n: names[n].upper()):
        r = records[n]
        fn = next(a for a in r.attributes if a["type"] == FILE_NAME)
        fn["indexed"] = True
        r.links += 1
        key = fn["value"]
        length = round8(len(key)) + 16
        out += struct.pack("<QHHHH", n | r.sequence << 48, length, len(key), 0, 0) + key.ljust(length - 16, b"\0")
    return out + struct.pack("<QHHHH", 0, 16, 0, 2, 0)


def index_buffer(entries):
    b = bytearray(INDEX_BUFFER)
    usa, count = 0x28, INDEX_BUFFER // SECTOR + 1
    first = round8(usa + 2 * count) - 0x18
    struct.pack_into("<4sHHQQ", b, 0, b"INDX", usa, count, 0, 0)
    struct.pack_into("<IIIB", b, 0x18, first, first + len(entries), INDEX_BUFFER - 0x18, 0)
    b[0x18 + first:0x18 + first + len(entries)] = entries
    return fix(b)


def write_volume(path, cluster=0, label="", hidden=63, serial=0x12345678):
    sectors = os.path.getsize(path) // SECTOR
    if sectors < 4096:
        raise SystemExit("%s: %d sectors, at least 4096" % (path, sectors))
    v = Volume(sectors, cluster)
    cs, rs = v.cluster, v.record
    now = ntfs_time()
    names = {0: "$MFT", 1: "$MFTMirr", 2: "$LogFile", 3: "$Volume", 4: "$AttrDef", 5: ".", 6: "$Bitmap",
             7: "$Boot", 8: "$BadClus", 9: "$Quota", 10: "$UpCase"}
    kinds = {0: 1, 1: 1, 2: 1, 3: 2, 4: 1, 5: 3, 6: 1, 7: 1, 8: 1, 9: 3, 10: 1}

    # where the streams lie: fixed places first, the rest from the middle
    boot = v.mark(0, v.to_clusters(BOOT_BYTES))
    mft_bitmap = v.mark(BOOT_BYTES // cs, 1)
    mft = v.mark(v.mft, v.to_clusters(16 * rs))
    mirror = v.mark(v.mirror, v.to_clusters(4 * rs))
    log_bytes = log_file_size(sectors * SECTOR)
    streams = {0: (mft, 16 * rs), 1: (mirror, 4 * rs), 2: (v.take(v.to_clusters(log_bytes)), log_bytes),
               4: (v.take(v.to_clusters(ATTRDEF_BYTES)), ATTRDEF_BYTES),
               6: (v.take(v.to_clusters(v.bitmap_bytes)), v.bitmap_bytes), 7: (boot, BOOT_BYTES),
               10: (v.take(v.to_clusters(UPCASE_BYTES)), UPCASE_BYTES)}
    root_buffer = v.take(v.to_clusters(INDEX_BUFFER)) if rs < INDEX_BUFFER else None

    records = {}
    for n in range(16):
        r = records[n] = Record(n, rs)
        r.resident(SI, standard_information(now))
        if n in names:
            runs, size = streams.get(n, ([], 0))
            allocated = sum(c for _, c in runs) * cs
            flags = HIDDEN_SYSTEM | (DIRECTORY if n == 5 else 0)
            r.resident(FILE_NAME, file_name(now, names[n], allocated, size, flags))
        r.resident(SECURITY, security_descriptor(kinds.get(n, 2)))
        if n in streams:
            r.nonresident(DATA, *streams[n], cluster=cs)
        elif n == 3:
            r.resident(VOLUME_NAME, utf16(label))
            r.resident(VOLUME_INFO, bytes(8) + bytes([1, 2]) + bytes(2))
            r.resident(DATA, b"")
        elif n == 8:
            r.resident(DATA, b"")
            r.nonresident(DATA, [(None, v.clusters)], v.clusters * cs, name="$Bad", initialized=0, cluster=cs)
        elif n != 5:
            r.resident(DATA, b"")
    records[0].nonresident(BITMAP, mft_bitmap, 8, cluster=cs)

    root = records[5]
    root.flags = 3
    entries = index_entries(records, names)
    root_header = struct.pack("<IIIB3x", FILE_NAME, 1, INDEX_BUFFER, INDEX_BUFFER // cs)
    if root_buffer is None:
        root.resident(INDEX_ROOT, root_header + struct.pack("<IIIB3x", 16, 16 + len(entries), 16 + len(entries), 0)
                      + entries, name="$I30")
    else:
        node = struct.pack("<QHHHHQ", 0, 24, 0, 3, 0, 0)  # the one entry: sub-node at VCN 0, last
        root.resident(INDEX_ROOT, root_header + struct.pack("<IIIB3x", 16, 16 + len(node), 16 + len(node), 1) + node,
                      name="$I30")
        root.nonresident(INDEX_ALLOCATION, root_buffer, INDEX_BUFFER, name="$I30", cluster=cs)
        root.resident(BITMAP, b"\x01" + bytes(7), name="$I30")

    with open(path, "r+b") as f:
        def put(runs, data):
            at = 0
            for lcn, count in runs:
                f.seek(lcn * cs)
                f.write(data[at:at + count * cs].ljust(count * cs, b"\0"))
                at += count * cs
        bs = boot_sector(v, hidden, serial)
        for s in (0, sectors // 2, sectors - 1):
            f.seek(s * SECTOR)
            f.write(bs)
        put(mft_bitmap, b"\xff\xff" + bytes(6))
        put(streams[2][0], b"\xff" * log_bytes)
        put(streams[4][0], attrdef_table())
        put(streams[10][0], upcase_table())
        if root_buffer:
            put(root_buffer, index_buffer(entries))
        table = b"".join(records[n].build() for n in range(16))
        put(mft, table)
        put(mirror, table[:4 * rs])
        put(streams[6][0], bytes(v.used))      # last: every cluster is taken by now
    return v


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    opts = {"--cluster": "0", "--label": "", "--hidden": "63", "--serial": str(0x12345678)}
    path, rest = args[0], args[1:]
    while rest:
        if rest[0] not in opts or len(rest) < 2:
            sys.exit(__doc__)
        opts[rest[0]], rest = rest[1], rest[2:]
    v = write_volume(path, int(opts["--cluster"]), opts["--label"], int(opts["--hidden"]), int(opts["--serial"]))
    print("NTFS 1.2: %d clusters of %d bytes, records of %d bytes, $MFT at %d, $MFTMirr at %d"
          % (v.clusters, v.cluster, v.record, v.mft, v.mirror))


if __name__ == "__main__":
    main()
