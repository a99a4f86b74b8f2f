"""Reads (and for the layout conversion rewrites) the records of an NTFS
partition image: the boot sector, the $MFT through its own run list, file
records with their update sequence, attributes, run lists and attribute
lists. Only what the fixture tool needs; it trusts the volumes it made."""
import struct

SECTOR = 512
ATTRIBUTE_LIST, FILE_NAME, VOLUME_INFO, DATA, INDEX_ROOT, INDEX_ALLOCATION = 0x20, 0x30, 0x70, 0x80, 0x90, 0xA0
END = 0xFFFFFFFF


def round8(n):
    return (n + 7) & ~7


def unfix(block):
    """The block with its update sequence removed; ValueError on a torn sector."""
    b = bytearray(block)
    usa, count = struct.unpack_from("<HH", b, 4)
    usn = b[usa:usa + 2]
    for k in range(1, count):
        end = k * SECTOR
        if b[end - 2:end] != usn:
            raise ValueError("update sequence mismatch in sector %d" % (k - 1))
        b[end - 2:end] = b[usa + 2 * k:usa + 2 * k + 2]
    return b


def fix(block):
    """The block with a new update sequence number applied."""
    b = bytearray(block)
    usa, count = struct.unpack_from("<HH", b, 4)
    usn = struct.unpack_from("<H", b, usa)[0] % 0xFFFF + 1
    struct.pack_into("<H", b, usa, usn)
    for k in range(1, count):
        end = k * SECTOR
        b[usa + 2 * k:usa + 2 * k + 2] = b[end - 2:end]
        struct.pack_into("<H", b, end - 2, usn)
    return bytes(b)


def attributes(record):
    """(offset, type, length) of every attribute header of a record."""
    at = struct.unpack_from("<H", record, 0x14)[0]
    used = struct.unpack_from("<I", record, 0x18)[0]
    while at + 8 <= used:
        type_, length = struct.unpack_from("<II", record, at)
        if type_ == END or length == 0:
            return
        yield at, type_, length
        at += length


def attribute_name(record, at):
    count, offset = record[at + 9], struct.unpack_from("<H", record, at + 10)[0]
    return record[at + offset:at + offset + 2 * count].decode("utf-16-le")


def resident_value(record, at):
    length, offset = struct.unpack_from("<IH", record, at + 0x10)
    return bytes(record[at + offset:at + offset + length])


def runs(record, at):
    """(lcn or None, clusters) of a non-resident attribute's mapping pairs."""
    p = at + struct.unpack_from("<H", record, at + 0x20)[0]
    lcn, out = 0, []
    while record[p]:
        header = record[p]
        nlen, noff = header & 15, header >> 4
        count = int.from_bytes(record[p + 1:p + 1 + nlen], "little", signed=True)
        if noff:
            lcn += int.from_bytes(record[p + 1 + nlen:p + 1 + nlen + noff], "little", signed=True)
            out.append((lcn, count))
        else:
            out.append((None, count))
        p += 1 + nlen + noff
    return out


class Volume:
    def __init__(self, path, writable=False):
        self.f = open(path, "r+b" if writable else "rb")
        boot = self.read(0, SECTOR)
        if boot[3:11] != b"NTFS    ":
            raise ValueError("%s: no NTFS boot sector" % path)
        bps, spc = struct.unpack_from("<HB", boot, 0x0B)
        self.sectors, self.mft_lcn, self.mirror_lcn = struct.unpack_from("<QQQ", boot, 0x28)
        self.cluster = bps * spc
        self.clusters = self.sectors // spc
        per_record = struct.unpack_from("<b", boot, 0x40)[0]
        self.record_size = 1 << -per_record if per_record < 0 else per_record * self.cluster
        record0 = unfix(self.read(self.mft_lcn * self.cluster, self.record_size))
        for at, type_, _ in attributes(record0):
            if type_ == DATA and record0[at + 8]:
                self.mft_runs = runs(record0, at)
                self.mft_bytes = struct.unpack_from("<Q", record0, at + 0x30)[0]

    def close(self):
        self.f.close()

    def read(self, offset, count):
        self.f.seek(offset)
        return self.f.read(count)

    def write(self, offset, data):
        self.f.seek(offset)
        self.f.write(data)

    def record_count(self):
        return self.mft_bytes // self.record_size

    def record_offset(self, number):
        byte = number * self.record_size
        for lcn, count in self.mft_runs:
            if byte < count * self.cluster:
                return lcn * self.cluster + byte
            byte -= count * self.cluster
        raise IndexError(number)

    def raw_record(self, number):
        return self.read(self.record_offset(number), self.record_size)

    def record(self, number):
        """The record without its update sequence, or None for one never written."""
        raw = self.raw_record(number)
        return unfix(raw) if raw[:4] == b"FILE" else None

    def put_record(self, number, record):
        """Writes a record (and its mirror copy for records 0 to 3)."""
        block = fix(record)
        self.write(self.record_offset(number), block)
        if number < 4:
            self.write(self.mirror_lcn * self.cluster + number * self.record_size, block)

    def version(self):
        r = self.record(3)
        for at, type_, _ in attributes(r):
            if type_ == VOLUME_INFO:
                v = resident_value(r, at)
                return v[8], v[9]
        return None

    def data_runs(self, number, type_=DATA, name=""):
        """Every run of an attribute, through the attribute list into extension records."""
        base = self.record(number)
        places = [number]
        for at, t, _ in attributes(base):
            if t == ATTRIBUTE_LIST:
                places = self.list_records(base, at, type_, name) or places
        out = []
        for rec in places:
            r = base if rec == number else self.record(rec)
            for at, t, _ in attributes(r):
                if t == type_ and r[at + 8] and attribute_name(r, at) == name:
                    out += runs(r, at)
        return out

    def list_records(self, record, at, type_, name):
        """Records named by the attribute list for one attribute, in VCN order."""
        if record[at + 8]:
            data = b"".join(self.read(lcn * self.cluster, n * self.cluster)
                            for lcn, n in runs(record, at) if lcn is not None)
            data = data[:struct.unpack_from("<Q", record, at + 0x30)[0]]
        else:
            data = resident_value(record, at)
        found, p = [], 0
        while p + 26 <= len(data):
            t, length, nlen, noff = struct.unpack_from("<IHBB", data, p)
            if length == 0:
                break
            vcn, ref = struct.unpack_from("<QQ", data, p + 8)
            entry_name = data[p + noff:p + noff + 2 * nlen].decode("utf-16-le")
            if t == type_ and entry_name == name:
                found.append((vcn, ref & 0xFFFFFFFFFFFF))
            p += length
        return [rec for _, rec in sorted(found)]

    def has_attribute(self, number, type_):
        r = self.record(number)
        return r is not None and any(t == type_ for _, t, _ in attributes(r))

    def root_subnodes(self, number):
        """Entries of a directory's $INDEX_ROOT that point to index buffers."""
        r = self.record(number)
        for at, t, _ in attributes(r):
            if t == INDEX_ROOT and attribute_name(r, at) == "$I30":
                v = resident_value(r, at)
                p = 16 + struct.unpack_from("<I", v, 16)[0]
                count = 0
                while p + 16 <= len(v):
                    length, _, flags = struct.unpack_from("<HHH", v, p + 8)
                    count += flags & 1
                    if flags & 2 or length == 0:
                        break
                    p += length
                return count
        return 0
