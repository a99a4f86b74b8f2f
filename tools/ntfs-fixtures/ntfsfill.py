"""What a fixture volume holds, written through a mounted ntfs-3g.

fill() returns the files it made (path relative to the volume's root: md5
and size of what was written) and the directories; the layout it aims at
(index buffers, an attribute list, files beyond half the volume) is
measured afterwards from the image."""
import hashlib
import os

import ntfsdisk

SCRIPTS = ["Ελληνικό αρχείο", "Русский файл", "日本語のファイル名", "한국어 파일", "עברית קובץ",
           "ملف عربي", "ქართული ფაილი", "Zürich Straße €", "emoji \U0001F600 surrogate pair"]
NESTING = 12


class Filler:
    def __init__(self, mnt, rng, cluster, record):
        self.mnt, self.rng, self.cluster, self.record = mnt, rng, cluster, record
        self.files, self.dirs = {}, []

    def path(self, rel):
        return os.path.join(self.mnt, rel)

    def mkdir(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)
        parts = rel.split("/")
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in self.dirs:
                self.dirs.append(d)

    def put(self, rel, size):
        if "/" in rel:
            self.mkdir(os.path.dirname(rel))
        data = self.rng.randbytes(size)
        with open(self.path(rel), "wb") as f:
            f.write(data)
        self.files[rel] = (hashlib.md5(data).hexdigest(), size)

    def remove(self, rel):
        os.remove(self.path(rel))
        del self.files[rel]

    def name(self, length):
        text = "".join(self.rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_")
                       for _ in range(length))
        return text.strip() or "x"

    def write_until_full(self, rel):
        """One file over all free space; returns its path."""
        fd = os.open(self.path(rel), os.O_WRONLY | os.O_CREAT, 0o644)
        for chunk in (1 << 20, 16 * self.cluster, self.cluster):
            block = b"\0" * chunk
            try:
                while os.write(fd, block) == chunk:
                    pass
            except OSError:
                pass
        os.close(fd)
        os.sync()
        return rel


def fill(mnt, image, rng, cluster, record, files, clusters):
    f = Filler(mnt, rng, cluster, record)
    cs = cluster
    # sizes around the cluster and the resident limit
    for n in sorted({0, 1, cs - 1, cs, cs + 1, record - 1, 5 * cs, 64 * 1024}):
        f.put("sizes/size %d.bin" % n, n)
    # names in several scripts, one of 255 characters, an empty directory
    for i, text in enumerate(SCRIPTS):
        f.put("names/%s %d.txt" % (text, i), 20 + i)
    f.put("names/" + "N" * 251 + ".txt", 100)
    f.mkdir("names/empty directory")
    # a chain of nested directories
    deep = "/".join("level %02d" % d for d in range(1, NESTING + 1))
    for i in range(3):
        f.put("%s/file %d.bin" % (deep, i), rng.randrange(1, 4 * cs))
    # a directory of long names: several index buffers under a root with sub-nodes
    for i in range(max(files // 3, 150)):
        f.put("index/%04d %s.dat" % (i, f.name(60 + i % 140)), rng.randrange(0, 3 * cs))
    # the rest spread over directories
    i = 0
    while len(f.files) < files:
        f.put("tree/dir %02d/file %04d.bin" % (i % 16, i), rng.randrange(0, 8 * cs))
        i += 1
    os.sync()
    fragment(f, image)
    beyond_half(f, clusters)
    return f.files, f.dirs


def fragment(f, image):
    """A file of more runs than its record holds (so an attribute list and
    extension records): small files, the volume filled up, every other small
    file in the order of their clusters deleted, so that no two holes touch,
    the file written into most of the holes (the rest is for the list and
    the records), the filler deleted."""
    holes = 2 * (f.record // 3 + 100)
    hole = max(f.record, f.cluster)    # never resident, whole clusters
    small = ["fragments/hole %04d.bin" % j for j in range(holes)]
    for rel in small:
        f.put(rel, hole)
    filler = f.write_until_full("filler.tmp")
    v = ntfsdisk.Volume(image)         # the records ntfs-3g has written by now
    first = {rel: v.data_runs(os.stat(f.path(rel)).st_ino)[0][0] for rel in small}
    v.close()
    for rel in sorted(small, key=first.get)[::2]:
        f.remove(rel)
    os.sync()
    f.put("fragments/fragmented.bin", (holes // 2 - 40) * hole)
    os.sync()
    os.remove(f.path(filler))
    os.sync()


def beyond_half(f, clusters):
    """Files where a shrink to half the volume cuts: ballast up to four
    fifths of the volume, the files, the ballast deleted again."""
    st = os.statvfs(f.mnt)
    used = (st.f_blocks - st.f_bfree) * st.f_frsize
    ballast = clusters * f.cluster * 4 // 5 - used
    if ballast > 0:
        with open(f.path("ballast.tmp"), "wb") as b:
            while ballast > 0:
                k = min(ballast, 1 << 20)
                b.write(b"\0" * k)
                ballast -= k
        os.sync()
    for i in range(100):
        f.put("tail/beyond half %03d.bin" % i, f.rng.randrange(1, 4 * f.cluster))
    f.put("tail/large beyond half.bin", 2 << 20)
    os.sync()
    if os.path.exists(f.path("ballast.tmp")):
        os.remove(f.path("ballast.tmp"))
    os.sync()
