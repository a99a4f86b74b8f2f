// FAT volumes for the conversion and the judgement of its result.
#include "tests/hpfs/convertfixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/ops/engine.h"
#include "hpfs/hpfscheck.h"
#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"

namespace converttest {

using fixtures::Quote;
using fixtures::RunOk;

// The shell expands the asterisk after the cd, so top-level names that begin with a dot stay
// behind, and an empty tree leaves a literal asterisk for mcopy to look up. The UTF-8 locale lets
// mcopy decode accented host names, and -m keeps the times that FilesOf later lists.
void ConvertDisk::Fill(const std::string& hostTree) {
    RunOk("cd " + Quote(hostTree) + " && LANG=C.UTF-8 mcopy -s -m -Q -i " + Quote(Image()) + " * ::/");
}

// Extracts the whole volume into a host directory, then walks it twice, for checksums and for
// times. The directory is removed first because one disk may be listed repeatedly, and files left
// from an earlier call would appear to be on the volume.
FileList FilesOf(fattest::FatDisk& d) {
    FileList list;
    const std::string out = d.tmp.file("out");
    RunOk("rm -rf " + Quote(out) + " && mkdir " + Quote(out) + " && LANG=C.UTF-8 mcopy -s -m -n -Q -i " +
          Quote(d.Image()) + " '::/*' " + Quote(out));
    // The names as the conversion writes them: code page 850. mcopy names
    // the EA file "EA".
    const std::string files = "cd " + Quote(out) + " && find . -type f ! -path './EA' ! -path './EA DATA. SF'";
    // Null-separated names keep spaces intact through xargs, and -r runs no md5sum when there are
    // no files, which leaves both maps empty.
    const std::string sums = RunOk(files + " -print0 | xargs -0 -r md5sum | iconv -f UTF-8 -t CP850");
    const std::string times = RunOk(files + " -printf '%Ts %P\\n' | iconv -f UTF-8 -t CP850");
    std::istringstream a(sums), b(times);
    std::string md5, line;
    // The stream operator takes the checksum and stops at the blank; getline takes the rest,
    // spaces included. Four characters go, two blanks and "./", so "  ./DOCS/A3" gives the key
    // "DOCS/A3".
    while (a >> md5 && std::getline(a, line))
        if (line.size() > 4) list.md5[line.substr(4)] = md5;   // "  ./path"
    int64_t mtime = 0;
    // Here %P already lacks "./", so one blank is all there is to strip and both maps get the same
    // keys.
    while (b >> mtime && std::getline(b, line))
        if (line.size() > 1) list.mtimes[line.substr(1)] = mtime;
    return list;
}

// RC_INTERNAL also stands for a disk that did not open or no FAT partition at the expected start;
// *freeSects is left untouched in both cases.
RC ConvertOf(fattest::FatDisk& d, uint32_t options, uint32_t* freeSects) {
    if (ptfix::Open({d.disk}) != 0) return RC_INTERNAL;
    PARTITION_INFO* p = ptfix::Find(fattest::START, FS_FAT);
    RC rc = RC_INTERNAL;
    if (p != nullptr) {
        CONVERT_REQUEST request{FS_HPFS, options};
        rc = enConvert(p, &request);
        // Read before Close, while the engine's record is still there. The reserve is added to the
        // engine's own count; its argument is the size less one sector, rounded down to a multiple
        // of four: 60000 gives 59996.
        if (freeSects != nullptr) *freeSects = p->FreeSects + HpfsReserve((p->NumSects - 1) & ~3u);
    }
    ptfix::Close();
    return rc;
}

// The name serves as host file and as FAT name, and the mcopy target is not quoted, so it must
// hold no blanks or shell characters.
void PutFile(fattest::FatDisk& d, const std::string& name, uint64_t bytes) {
    const std::string host = d.tmp.file(name);
    RunOk("head -c " + std::to_string(bytes) + " /dev/urandom > " + Quote(host));
    d.Mtools("mcopy", Quote(host) + " ::/" + name);
}

uint8_t ConvertDisk::TableType() {
    const auto parts = ptfix::SfdiskParts(disk);
    return parts.empty() ? 0 : uint8_t(parts[0].type);
}

// Looks for an HPFS partition where the FAT one began, so a volume that was not converted gives
// RC_INTERNAL and not a check result.
RC CheckHpfsOf(fattest::FatDisk& d) {
    if (ptfix::Open({d.disk}) != 0) return RC_INTERNAL;
    PARTITION_INFO* p = ptfix::Find(fattest::START, FS_HPFS);
    CHECK_STATISTICS st{};
    const RC rc = p != nullptr ? hpfstest::HpfsCheckRecord(p, &st) : RC_INTERNAL;
    ptfix::Close();
    return rc;
}

namespace {

// A failed open ends only this helper, and the caller goes on. The arguments reach the shell as
// they are, so callers quote whatever may hold blanks.
void RunScript(const std::string& path, const char* script, const std::string& args) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script, f);
    fclose(f);
    RunOk("python3 " + Quote(path) + " " + args);
}

// Rewrites FAT16 chains in a partition image at a byte offset.
const char* FAT_PATCH = R"PY(
import struct, sys
img, base, cmd = sys.argv[1], int(sys.argv[2]), sys.argv[3]
f = open(img, 'r+b')
def rd(at, n): f.seek(base + at); return f.read(n)
def wr(at, b): f.seek(base + at); f.write(b)
bs = rd(0, 512)
bps, spc, res, nfats, rootents = struct.unpack_from('<HBHBH', bs, 11)
total = struct.unpack_from('<H', bs, 19)[0] or struct.unpack_from('<I', bs, 32)[0]
spf = struct.unpack_from('<H', bs, 22)[0]
rootsec = res + nfats * spf
first = rootsec + (rootents * 32 + bps - 1) // bps
clusters = (total - first) // spc
fat = bytearray(rd(res * bps, spf * bps))
def get(c): return struct.unpack_from('<H', fat, 2 * c)[0]
def put(c, v): struct.pack_into('<H', fat, 2 * c, v)
if cmd == 'fragment':
    name, runs = sys.argv[4].encode().ljust(11), int(sys.argv[5])
    root = rd(rootsec * bps, rootents * 32)
    at = next(i for i in range(0, len(root), 32) if root[i:i + 11] == name)
    c = struct.unpack_from('<H', root, at + 26)[0]
    chain = []
    while c < 0xFFF8: chain.append(c); c = get(c)
    n = len(chain)
    segs = [chain[n * i // runs:n * (i + 1) // runs] for i in range(runs)]
    order = [x for s in segs[0::2] + segs[1::2] for x in s]
    for a, b in zip(order, order[1:]): put(a, b)
    put(order[-1], 0xFFFF)
    root = bytearray(root); struct.pack_into('<H', root, at + 26, order[0])
    wr(rootsec * bps + at, bytes(root[at:at + 32]))
elif cmd == 'bad':
    count, last = int(sys.argv[4]), sys.argv[5] == 'last'
    if last:
        put(clusters + 1, 0xFFF7)
    else:
        c = 2 + clusters // 2
        while count > 0:
            if get(c) == 0: put(c, 0xFFF7); count -= 1
            c += 1
elif cmd == 'rootbytes':
    old, new = bytes.fromhex(sys.argv[4]), bytes.fromhex(sys.argv[5])
    root = rd(rootsec * bps, rootents * 32)
    assert root.count(old) == 1
    wr(rootsec * bps, root.replace(old, new))
for i in range(nfats): wr((res + i * spf) * bps, bytes(fat))
)PY";

}  // namespace

// Only links change, no data moves, so take the file list after this call. The chain is cut into
// pieces, and the even-numbered ones are linked before the odd: eight clusters in four runs go
// from 0 1 2 3 4 5 6 7 to 0 1 4 5 2 3 6 7.
void ConvertDisk::Fragment(const std::string& name83, uint32_t runs) {
    RunScript(tmp.file("fatpatch.py"), FAT_PATCH,
              Quote(disk) + " " + std::to_string(uint64_t(fattest::START) * 512) + " fragment " + Quote(name83) + " " +
                  std::to_string(runs));
}

// Both hex strings must have the same length, or the directory entries behind the match would
// shift. The script asserts that the old bytes occur exactly once.
void ConvertDisk::PatchRoot(const std::string& oldHex, const std::string& newHex) {
    RunScript(tmp.file("fatpatch.py"), FAT_PATCH,
              Quote(disk) + " " + std::to_string(uint64_t(fattest::START) * 512) + " rootbytes " + oldHex + " " + newHex);
}

// With `last` the count is not used. Clusters are numbered from 2, so a volume of 100 has its last
// at 101, hence clusters + 1 in the script. Otherwise the search goes up from the middle and
// passes over clusters in use, so enough free ones must lie above it.
void ConvertDisk::MarkBad(uint32_t count, bool last) {
    RunScript(tmp.file("fatpatch.py"), FAT_PATCH,
              Quote(disk) + " " + std::to_string(uint64_t(fattest::START) * 512) + " bad " + std::to_string(count) +
                  (last ? " last" : " middle"));
}

// The same shape gives the same tree, as the random source is seeded. Directory, name pattern and
// size each cycle with the file number: with root files and full sizes, file 7 is "été 7
// résumé.doc" in DOCS with 10000 to 10002 bytes. The number in each name prevents duplicates.
void MakeTree(const std::string& root, const TreeShape& shape) {
    const char* script = R"PY(
import os, sys, random
root, files, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
deep, small, rootFiles = sys.argv[4] == '1', sys.argv[5] == '1', sys.argv[6] == '1'
rnd = random.Random(seed)
dirs = ['DOCS', 'Long Directory Name', 'Ünïcödé Ordner', 'DOCS/SUB', 'Long Directory Name/Deeper Level Ä']
if rootFiles: dirs.insert(0, '')
for d in dirs: os.makedirs(os.path.join(root, d), exist_ok=True)
names = ['FILE%d.TXT', 'Mixed Case File %d.txt', 'été %d résumé.doc', 'A%d', 'Very long name number %d with several words in it.data']
sizes = [0, 1, 511, 512, 513, 2047, 4096] if small else [0, 1, 511, 512, 513, 2047, 4096, 10000, 65537]
for i in range(files):
    d = dirs[i % len(dirs)]
    size = sizes[i % len(sizes)] + rnd.randrange(0, 3) * (i % 2)
    with open(os.path.join(root, d, names[i % len(names)] % i), 'wb') as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(size)))
if deep:
    d = root
    for i in range(12): d = os.path.join(d, 'Level %02d of a chain of names' % i)
    os.makedirs(d)
    with open(os.path.join(d, 'At The Bottom.txt'), 'w') as f: f.write('the bottom\n')
)PY";
    // The script lies beside the tree, not in it, so Fill does not copy it to the volume.
    RunScript(root + ".py", script,
              Quote(root) + " " + std::to_string(shape.files) + " " + std::to_string(shape.seed) + " " +
                  (shape.deep ? "1" : "0") + " " + (shape.small ? "1" : "0") + " " + (shape.rootFiles ? "1" : "0"));
}

// The time loop walks only the files from before; an extra file in the result shows up in the
// checksum comparison, which needs equal maps.
void ExpectSame(const hpfsoracle::Report& r, const FileList& before, uint32_t engineFree) {
    EXPECT_TRUE(r.mountOk) << r.text;
    EXPECT_TRUE(r.clean) << r.text;
    EXPECT_EQ(r.md5, before.md5);
    for (const auto& [path, mtime] : before.mtimes) {
        auto it = r.mtimes.find(path);
        if (it == r.mtimes.end()) continue;   // missing: the checksums said so
        EXPECT_EQ(it->second, mtime) << path;
    }
    EXPECT_TRUE(r.statfs.valid) << r.text;
    EXPECT_EQ(r.statfs.free, engineFree) << r.text;
}

}  // namespace converttest
