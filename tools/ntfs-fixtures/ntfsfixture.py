#!/usr/bin/env python3
"""NTFS fixture volumes filled by ntfs-3g, and their verification.

  ntfsfixture.py make IMAGE [--flavour 12|30|31] [--mib N] [--cluster BYTES] [--files N] [--seed N] [--empty]
  ntfsfixture.py verify IMAGE [MANIFEST]
  ntfsfixture.py census IMAGE
  ntfsfixture.py ensure DIR [--set ci|bench] [--jobs N]

make writes a partition image (no table), IMAGE.manifest and IMAGE.info,
then verifies it. Flavours: 12, NTFS 1.2 from ntfs12format.py; 30, mkntfs
with every record moved to the 0x2A layout and the version set to 3.0
before the fill; 31, mkntfs as it is (the update sequence at 0x30). The
files go in through a FUSE mount of ntfs-3g.

The manifest has one line per entry, tab-separated: "file", md5, size,
path; or "dir", "-", "-", path. The info file has "key: value" lines: what
the volume is and where its notable files lie.

verify: ntfsinfo, ntfsfix -n, ntfsresize --check and --info accept the image,
ntfsls lists exactly the manifest's names in every directory, and every file
reads back through ntfscat with its size and checksum. Exit 1 at the first
disagreement.

ensure makes the fixtures of a set in DIR once: a fixture is made again
only when this tool or the image changed since. Where ntfs-3g cannot mount
(no /dev/fuse), DIR/UNAVAILABLE says why and only the empty volumes are
made; the exit status is then 77.
"""
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True   # nothing into the source tree
import ntfsdisk  # noqa: E402
import ntfsfill  # noqa: E402

SETS = {
    "ci": {
        "v12": dict(flavour="12", mib=128, files=400),                 # 512-byte clusters, 1 KiB records
        "v12-4k": dict(flavour="12", mib=128, cluster=4096, files=400),  # 4 KiB clusters and records
        "v30": dict(flavour="30", mib=128, cluster=4096, files=400),   # 4 KiB clusters, 1 KiB records
        "v31": dict(flavour="31", mib=128, cluster=512, files=400),
        "v12-empty": dict(flavour="12", mib=16, empty=True),
    },
    "bench": {
        "v12-2g": dict(flavour="12", mib=2048, files=2000),
    },
}


def run(cmd, check=True):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check and p.returncode:
        raise SystemExit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), p.stdout.decode(errors="replace")))
    return p.stdout.decode(errors="replace")


# ---------------------------------------------------------------- the 3.0 layout

def to_old_layout(image, version):
    """Moves every record's update sequence from 0x30 to 0x2A (and the
    attributes after it) and sets $VOLUME_INFORMATION to VERSION."""
    v = ntfsdisk.Volume(image, writable=True)
    for n in range(v.record_count()):
        r = v.record(n)
        if r is None:
            continue
        usa, count = r[4] | r[5] << 8, r[6] | r[7] << 8
        first = r[0x14] | r[0x15] << 8
        used = int.from_bytes(r[0x18:0x1C], "little")
        if usa != 0x30 or first < 0x30 + 2 * count:
            raise SystemExit("record %d: update sequence at %#x, attributes at %#x" % (n, usa, first))
        new_first = ntfsdisk.round8(0x2A + 2 * count)
        out = bytearray(v.record_size)
        out[0:0x2A] = r[0:0x2A]
        out[4:6] = (0x2A).to_bytes(2, "little")
        out[0x2A:0x2A + 2 * count] = r[0x30:0x30 + 2 * count]
        out[0x14:0x16] = new_first.to_bytes(2, "little")
        out[new_first:new_first + used - first] = r[first:used]
        out[0x18:0x1C] = (used - first + new_first).to_bytes(4, "little")
        v.put_record(n, out)
    r = v.record(3)
    for at, type_, _ in ntfsdisk.attributes(r):
        if type_ == ntfsdisk.VOLUME_INFO:
            value_at = at + (r[at + 0x14] | r[at + 0x15] << 8)
            r[value_at + 8], r[value_at + 9] = version
    v.put_record(3, r)
    v.close()


# ---------------------------------------------------------------- what a volume holds

def census(image):
    v = ntfsdisk.Volume(image)
    layouts, si_sizes, in_use = {}, {}, 0
    for n in range(v.record_count()):
        raw = v.raw_record(n)
        if raw[:4] != b"FILE":
            continue
        usa = raw[4] | raw[5] << 8
        layouts[hex(usa)] = layouts.get(hex(usa), 0) + 1
        r = ntfsdisk.unfix(raw)
        if r[0x16] & 1:
            in_use += 1
            for at, type_, _ in ntfsdisk.attributes(r):
                if type_ == 0x10:
                    size = int.from_bytes(r[at + 0x10:at + 0x14], "little")
                    si_sizes[str(size)] = si_sizes.get(str(size), 0) + 1
    major, minor = v.version()
    out = {"version": "%d.%d" % (major, minor), "cluster": v.cluster, "record": v.record_size,
           "clusters": v.clusters, "records": v.record_count(), "records in use": in_use,
           "update sequence offsets": layouts, "standard information sizes": si_sizes}
    v.close()
    return out


def layout(image, inodes, dirs):
    """Where the notable files lie: runs, attribute lists, index buffers, the cut at half."""
    v = ntfsdisk.Volume(image)
    half = v.clusters // 2
    runs = {rel: v.data_runs(n) for rel, n in inodes.items()}
    beyond = sorted(rel for rel, rl in runs.items() if any(l is not None and l + c > half for l, c in rl))
    frag = max(runs, key=lambda rel: len(runs[rel]))
    index_dirs = [d for d, n in dirs.items() if v.has_attribute(n, ntfsdisk.INDEX_ALLOCATION)]
    subnodes = {d: v.root_subnodes(dirs[d]) for d in index_dirs}
    widest = max(subnodes, key=subnodes.get) if subnodes else ""
    out = {"files beyond half": len(beyond), "example beyond half": beyond[0] if beyond else "",
           "fragmented": frag, "fragmented runs": len(runs[frag]),
           "fragmented attribute list": "yes" if v.has_attribute(inodes[frag], ntfsdisk.ATTRIBUTE_LIST) else "no",
           "directories with index buffers": len(index_dirs),
           "widest index root": widest, "widest index root sub-nodes": subnodes.get(widest, 0)}
    v.close()
    return out


def requirements(info, files, dirs, cluster):
    """What every filled fixture must show; the first one missing, or None."""
    names = [p.rsplit("/", 1)[-1] for p in files]
    sizes = {s for _, s in files.values()}
    wanted = [
        (len(files) >= 300, "hundreds of files"),
        (any(len(n.encode("utf-16-le")) == 510 for n in names), "a name of 255 characters"),
        (any(any(ord(c) > 0xFFFF for c in n) for n in names), "a name with a surrogate pair"),
        (max(d.count("/") + 1 for d in dirs) >= ntfsfill.NESTING, "%d nested directories" % ntfsfill.NESTING),
        (info["widest index root sub-nodes"] >= 2, "an index root with sub-nodes"),
        (info["fragmented runs"] >= 150 and info["fragmented attribute list"] == "yes",
         "a file of 150 runs and more with an attribute list"),
        (info["files beyond half"] > 0, "files beyond half the volume"),
        ({0, 1, cluster - 1, cluster, cluster + 1} <= sizes, "files of 0, 1, cluster - 1, cluster, cluster + 1 bytes"),
    ]
    return next((what for ok, what in wanted if not ok), None)


# ---------------------------------------------------------------- make

def format_image(image, flavour, mib, cluster, label):
    with open(image, "wb") as f:
        f.truncate(mib << 20)
    if flavour == "12":
        run([sys.executable, os.path.join(HERE, "ntfs12format.py"), image, "--label", label]
            + (["--cluster", str(cluster)] if cluster else []))
        return
    cmd = ["mkntfs", "-q", "-F", "-Q", "-s", "512", "-p", "63", "-H", "255", "-S", "63", "-L", label]
    run(cmd + (["-c", str(cluster)] if cluster else []) + [image])
    if flavour == "30":
        to_old_layout(image, (3, 0))


def make(image, flavour="12", mib=128, cluster=0, files=400, seed=1, empty=False):
    if flavour not in ("12", "30", "31"):
        raise SystemExit("flavour %s: 12, 30 or 31" % flavour)
    format_image(image, flavour, mib, cluster, "FIXTURE" + flavour)
    entries, dirs, inodes = {}, {}, {}
    if not empty:
        v = ntfsdisk.Volume(image)
        cs, rs, clusters = v.cluster, v.record_size, v.clusters
        v.close()
        mnt = tempfile.mkdtemp(prefix="ntfs-fixture.")
        run(["ntfs-3g", image, mnt])
        try:
            entries, made_dirs = ntfsfill.fill(mnt, image, random.Random(seed), cs, rs, files, clusters)
            # ntfs-3g's inode numbers are record numbers
            inodes = {rel: os.stat(os.path.join(mnt, rel)).st_ino for rel in entries}
            dirs = {d: os.stat(os.path.join(mnt, d)).st_ino for d in made_dirs}
        finally:
            run(["umount", mnt])
            os.rmdir(mnt)
    info = {"flavour": flavour}
    for k, val in census(image).items():
        info[k] = " ".join("%s=%d" % kv for kv in val.items()) if isinstance(val, dict) else val
    info["files"], info["directories"] = len(entries), len(dirs)
    if entries:
        info.update(layout(image, inodes, dirs))
        missing = requirements(info, entries, dirs, info["cluster"])
        if missing:
            raise SystemExit("%s lacks %s" % (image, missing))
    with open(image + ".manifest", "w", encoding="utf-8") as f:
        for d in sorted(dirs):
            f.write("dir\t-\t-\t%s\n" % d)
        for rel in sorted(entries):
            f.write("file\t%s\t%d\t%s\n" % (entries[rel] + (rel,)))
    with open(image + ".info", "w", encoding="utf-8") as f:
        for k, val in info.items():
            f.write("%s: %s\n" % (k, val))
    return info


# ---------------------------------------------------------------- verify

def read_manifest(path):
    files, dirs = {}, [""]
    with open(path, encoding="utf-8") as f:
        for line in f:
            kind, md5, size, rel = line.rstrip("\n").split("\t", 3)
            if kind == "dir":
                dirs.append(rel)
            else:
                files[rel] = (md5, int(size))
    return files, dirs


def verify(image, manifest):
    out = {}
    info = run(["ntfsinfo", "-m", image])
    out["ntfsinfo"] = next((l.strip() for l in info.splitlines() if "Volume Version" in l), "?")
    run(["ntfsfix", "-n", image])
    run(["ntfsresize", "--check", "--no-progress-bar", image])
    # --check passes wrong cluster accounting, which --info counts
    sizes = run(["ntfsresize", "--info", "--no-progress-bar", image])
    out["ntfsfix -n, ntfsresize --check"] = "ok"
    out["ntfsresize --info"] = next((l.strip() for l in sizes.splitlines() if "might resize" in l), "?")
    files, dirs = read_manifest(manifest)
    children = {d: [] for d in dirs}
    for p in list(files) + dirs[1:]:
        parent, _, name = p.rpartition("/")
        children[parent].append(name)
    for d in dirs:
        want = sorted(children[d])
        got = sorted(n for n in run(["ntfsls", "-p", "/" + d, image]).splitlines() if n not in (".", ".."))
        if got != want:
            raise SystemExit("ntfsls /%s: %s, want %s" % (d, sorted(set(got) ^ set(want))[:5], len(want)))

    def cat(rel):
        p = subprocess.run(["ntfscat", image, "/" + rel], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return rel, p.returncode, hashlib.md5(p.stdout).hexdigest(), len(p.stdout)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for rel, rc, md5, size in pool.map(cat, files):
            if rc or (md5, size) != files[rel]:
                raise SystemExit("ntfscat /%s: status %d, %d bytes, md5 %s; want %d bytes, md5 %s"
                                 % (rel, rc, size, md5, files[rel][1], files[rel][0]))
    out["ntfsls, ntfscat"] = "%d files in %d directories" % (len(files), len(dirs))
    return out


# ---------------------------------------------------------------- ensure

def tool_hash():
    h = hashlib.md5()
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".py"):
            with open(os.path.join(HERE, name), "rb") as f:
                h.update(f.read())
    return h.hexdigest()


def fuse_missing():
    for tool in ("ntfs-3g", "mkntfs", "ntfsinfo", "ntfsfix", "ntfsresize", "ntfsls", "ntfscat", "umount"):
        if not shutil.which(tool):
            return "%s is missing (apt-get install ntfs-3g)" % tool
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing: ntfs-3g cannot mount, so the filled NTFS fixtures are not made"
    return None


def probe_mount(image):
    mnt = tempfile.mkdtemp(prefix="ntfs-probe.")
    try:
        p = subprocess.run(["ntfs-3g", "-o", "ro", image, mnt], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode:
            return "ntfs-3g cannot mount here: " + p.stdout.decode(errors="replace").strip()
        run(["umount", mnt])
        return None
    finally:
        os.rmdir(mnt)


def ensure_one(directory, name, params, key):
    image = os.path.join(directory, name + ".img")
    stamp = image + ".stamp"

    def fingerprint():
        st = os.stat(image)
        return json.dumps({"key": key, "params": params, "size": st.st_size, "mtime": st.st_mtime_ns})
    try:
        with open(stamp) as f:
            if f.read() == fingerprint():
                return name, "cached"
    except OSError:
        pass
    if os.path.exists(stamp):
        os.remove(stamp)
    make(image, **params)
    verify(image, image + ".manifest")
    with open(stamp, "w") as f:
        f.write(fingerprint())
    return name, "made and verified"


def ensure(directory, set_name, jobs):
    os.makedirs(directory, exist_ok=True)
    fixtures = SETS[set_name]
    key = tool_hash()
    unavailable_file = os.path.join(directory, "UNAVAILABLE")
    why = fuse_missing()
    empty = {n: p for n, p in fixtures.items() if p.get("empty")}
    for name, params in empty.items():
        print("%s: %s" % ensure_one(directory, name, params, key))
    if not why and empty:
        why = probe_mount(os.path.join(directory, next(iter(empty)) + ".img"))
    if why:
        with open(unavailable_file, "w") as f:
            f.write(why + "\n")
        print(why)
        return 77
    if os.path.exists(unavailable_file):
        os.remove(unavailable_file)
    filled = {n: p for n, p in fixtures.items() if not p.get("empty")}
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        for name, what in pool.map(ensure_one, [directory] * len(filled), filled, filled.values(),
                                   [key] * len(filled)):
            print("%s: %s" % (name, what))
    return 0


# ---------------------------------------------------------------- command line

def options(args, defaults):
    opts, rest = dict(defaults), []
    while args:
        a = args.pop(0)
        if a in ("--empty",):
            opts["empty"] = True
        elif a.startswith("--") and a[2:] in opts and args:
            opts[a[2:]] = type(defaults[a[2:]])(args.pop(0))
        elif a.startswith("--"):
            raise SystemExit("unknown option %s\n%s" % (a, __doc__))
        else:
            rest.append(a)
    return opts, rest


def main():
    args = sys.argv[1:]
    command = args.pop(0) if args else ""
    if command == "make":
        opts, rest = options(args, {"flavour": "12", "mib": 128, "cluster": 0, "files": 400, "seed": 1,
                                    "empty": False})
        if len(rest) != 1:
            raise SystemExit(__doc__)
        print(json.dumps(make(rest[0], **opts), indent=1, ensure_ascii=False))
        print(json.dumps(verify(rest[0], rest[0] + ".manifest"), indent=1, ensure_ascii=False))
    elif command == "verify" and len(args) in (1, 2):
        manifest = args[1] if len(args) == 2 else args[0] + ".manifest"
        print(json.dumps(verify(args[0], manifest), indent=1, ensure_ascii=False))
    elif command == "census" and len(args) == 1:
        print(json.dumps(census(args[0]), indent=1))
    elif command == "ensure":
        opts, rest = options(args, {"set": "ci", "jobs": 4})
        if len(rest) != 1 or opts["set"] not in SETS:
            raise SystemExit(__doc__)
        sys.exit(ensure(rest[0], opts["set"], opts["jobs"]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
