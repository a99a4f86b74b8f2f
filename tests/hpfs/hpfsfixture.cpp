/*
 * Builds partitioned disk images for the tests, runs the engine on them, and reads or patches
 * their HPFS structures straight from the image. An HpfsDisk makes its image when constructed, and
 * Open must succeed before Record or Check finds a partition. The volume builders format such a
 * disk, cut the partition out, let the kernel fill it and keep the result with its report in a
 * cache directory, where FilledDisk later picks it up. CacheLock guards that directory between
 * processes. The lookup helpers at the end start from an FNODE or the superblock and follow sector
 * numbers through Read.
 */
#include "tests/hpfs/hpfsfixture.h"

#include "engine/core/badsectors.h"
#include "engine/volumes/limits.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"

#include <gtest/gtest.h>

#include "engine/ops/engine.h"
#include "engine/tables/ptable.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsstate.h"
#include "tests/support/ptfixtures.h"

namespace hpfstest {

HpfsDisk::HpfsDisk(uint32_t sectors, uint32_t extra) : img(tmp.file("disk.img")), size(sectors) {
    cb.Prefs = &prefs;
    // Whole cylinders; partitions of any size need /IPE (they end off a cylinder).
    const uint64_t cyl = ptfix::CYL;
    // The sum is rounded up to a whole cylinder, so the disk can be a little larger than START +
    // sectors + extra. The extra room lies behind the partition, for tests that grow it.
    fixtures::MakeSparseFile(img, (uint64_t(START) + sectors + extra + cyl - 1) / cyl * cyl * 512);
    ptfix::Sfdisk(img, "start=" + std::to_string(START) + ", size=" + std::to_string(sectors) + ", type=7\n");
}

// The body runs before the members are destroyed, so the engine closes the image before tmp goes.
// The open disk list is global: destroying one HpfsDisk also closes whatever another has open.
HpfsDisk::~HpfsDisk() { ptfix::Close(); }

// Both pointers start as null and each step runs only if the one before succeeded, so the two
// deletes at the end hold on every path.
RC ResizeThroughVolume(PARTITION_INFO* pi, uint32_t size) {
    VOLUME* v = nullptr;
    RC rc = CreateVolume(pi, nullptr, &v);
    LIMITS* limits = nullptr;
    if (rc == RC_OK) rc = v->GetLimits(0, &limits);
    if (rc == RC_OK) {
        limits->NewSize = size;
        rc = v->Resize(limits, 0);
    }
    delete limits;
    delete v;
    return rc;
}

PARTITION_INFO* HpfsDisk::Open() {
    if (ptfix::Open({img}, {"/IPE"}) != 0) return nullptr;
    RefreshAllOperations();
    return Record();
}

// Searches the engine's current list on each call, so ask again after an operation instead of
// keeping an old pointer. Free space that starts at START does not count as a record.
PARTITION_INFO* HpfsDisk::Record() {
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->StartSect == START && p->Kind != FS_FREE) return p;
    return nullptr;
}

// Opens the disk only when no record is there yet; a disk that is already open keeps its state.
RC HpfsDisk::Format(const char* label, uint32_t flags) {
    PARTITION_INFO* pi = Record();
    if (pi == nullptr) pi = Open();
    if (pi == nullptr) return RC_INTERNAL;
    return enFormat(pi, FS_HPFS, label, flags);
}

RC HpfsDisk::Check(CHECK_STATISTICS* stats) {
    PARTITION_INFO* pi = Record();
    if (pi == nullptr) return RC_INTERNAL;
    return HpfsCheckRecord(pi, stats);
}

RC HpfsCheckRecord(PARTITION_INFO* pi, CHECK_STATISTICS* stats) {
    RC rc = HpfsCheckDisk(pi, stats);
    // The check's state is dropped after a failure too, so that one check leaves nothing for the
    // next; the result is saved first.
    HpfsClearState();
    return rc;
}

// Copies `size` sectors, the count given to the constructor. A resize does not update it, so after
// one the cut still has the old length.
std::string HpfsDisk::Cut(const std::string& name) const {
    const std::string part = tmp.file(name);
    fixtures::RunOk("dd if=" + fixtures::Quote(img) + " of=" + fixtures::Quote(part) + " bs=512 skip=" +
                    std::to_string(START) + " count=" + std::to_string(size) + " conv=sparse status=none");
    return part;
}

// notrunc keeps the partition table and the room behind the partition. With sparse, dd seeks over
// zero blocks without writing them, so the target must already hold zeros there, as a new image
// does.
void HpfsDisk::Paste(const std::string& path) const {
    fixtures::RunOk("dd if=" + fixtures::Quote(path) + " of=" + fixtures::Quote(img) + " bs=512 seek=" +
                    std::to_string(START) + " conv=notrunc,sparse status=none");
}

std::vector<uint8_t> HpfsDisk::Read(uint32_t lsn, uint32_t count) const {
    return fixtures::ReadImage(img, uint64_t(START) + lsn, count);
}

void HpfsDisk::Write(uint32_t lsn, const std::vector<uint8_t>& data) const {
    fixtures::WriteImage(img, uint64_t(START) + lsn, data);
}

// Little-endian: the bytes 00 50 00 00 give 0x5000. The caller makes sure that four bytes exist
// from `at` on.
uint32_t Get32(const std::vector<uint8_t>& b, uint32_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace hpfstest

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/hpfsoracle.h"

namespace hpfstest {

std::string CacheDir() {
    const char* build = getenv("CORVALE_BUILD_DIR");
    std::string dir = std::string(build && *build ? build : "/tmp") + "/hpfs-fixtures";
    // Fails harmlessly when the directory exists. Only the last part of the path is created, so
    // the build directory itself must be there.
    mkdir(dir.c_str(), 0755);
    return dir;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits until the lock is free. flock belongs to the open file, so a second CacheLock in the same
// process would wait for the first forever.
CacheLock::CacheLock() : fd(open((CacheDir() + "/.lock").c_str(), O_CREAT | O_RDWR, 0644)) {
    if (fd >= 0) flock(fd, LOCK_EX);
}

CacheLock::~CacheLock() {
    if (fd >= 0) close(fd);
}

namespace {

// The directory must not exist yet, since the script's makedirs refuses one that does. The fixed
// random seed gives the same bytes on each run. Names in the wide directory are 195 bytes long and
// so need at least 226 bytes per entry: a DIRBLK of 2048 bytes holds at most 8 of them, and 120
// files already need 15 or more.
void MakeTree(const std::string& root, bool small) {
    using fixtures::Quote;
    using fixtures::RunOk;
    // Python writes the names byte for byte (Latin-1 letters above 0x7F).
    const char* script = R"PY(
import os, sys, random
root = sys.argv[1].encode()
small = sys.argv[2] == 'small'
rnd = random.Random(17)
def put(path, data):
    with open(path, 'wb') as f: f.write(data)
os.makedirs(root)
put(os.path.join(root, b'empty file'), b'')
put(os.path.join(root, b'Big Data.bin'), bytes(rnd.getrandbits(8) for _ in range((64 << 10) if small else (3 << 20))))
mixed = os.path.join(root, b'Mixed Case Names')
os.makedirs(mixed)
for i in range(20 if small else 200):
    name = b'File Number %03d With \xc4\xd6\xdc \xe9t\xe9 And MiXeD CaSe.txt' % i
    put(os.path.join(mixed, name), b'contents of file %d\n' % i * (i % 7 + 1))
wide = os.path.join(root, b'Wide Directory')
os.makedirs(wide)
for i in range(120 if small else 600):
    name = (b'Entry %04d ' % i) + b'x' * 180 + (b'.%03d' % (i % 1000))
    put(os.path.join(wide, name), b'%d\n' % i)
deep = root
for i in range(12):
    deep = os.path.join(deep, b'Level %02d of a directory chain that goes on' % i)
os.makedirs(deep)
put(os.path.join(deep, b'At The Bottom.txt'), b'the bottom of the chain\n')

)PY";
    const std::string file = root + ".py";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script, f);
    fclose(f);
    RunOk("python3 " + Quote(file) + " " + Quote(root) + (small ? " small" : " full"));
}

}  // namespace

std::string FillTree(bool small) {
    const std::string dir = CacheDir() + (small ? "/small-tree" : "/tree");
    CacheLock lock;
    if (!Exists(dir + "/.done")) {
        fixtures::Run("rm -rf " + fixtures::Quote(dir));
        MakeTree(dir, small);
        // The marker is made last, so a tree whose making was interrupted has none and is built
        // again from scratch.
        fixtures::RunOk("touch " + fixtures::Quote(dir + "/.done"));
    }
    return dir;
}

uint64_t TreeBytes(const std::string& dir) {
    std::string out;
    // The marker is left out because it never reaches the volume. s+0 prints 0 for a tree without
    // files, where stoull would throw on an empty line.
    fixtures::Run("find " + fixtures::Quote(dir) + " -type f ! -name .done -printf '%s\\n' | awk '{s+=$1} END {print s+0}'",
                  &out);
    return std::stoull(out);
}

namespace {

// Fills the volume of `d` with a copy of `tree` through the kernel and keeps
// it at `path` with the kernel's report beside it.
bool KernelFill(HpfsDisk& d, const std::string& tree, const std::string& path, std::string* why) {
    ptfix::Close();
    const std::string part = d.Cut();
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    // The tree's own marker stays out of the volume.
    const std::string copy = d.tmp.file("tree");
    fixtures::RunOk("cp -a " + fixtures::Quote(tree) + " " + fixtures::Quote(copy) + " && rm -f " +
                    fixtures::Quote(copy + "/.done"));
    // The job takes 0 with a bare partition image, where the tests pass 1 with a whole disk. A run
    // counts only if its single report shows both a finished fill and a clean volume.
    if (!hpfsoracle::Run({hpfsoracle::Job(part, 0, copy)}, &reports, {}, &output) || reports.size() != 1 ||
        !reports[0].fillOk || !reports[0].clean) {
        *why = "the kernel's fill failed:\n" + output;
        return false;
    }
    FILE* f = fopen((path + ".report").c_str(), "w");
    if (f) {
        fputs(output.c_str(), f);
        fclose(f);
    }
    // The image moves into place last, because callers take its existence as proof that the volume
    // and its report are complete.
    fixtures::RunOk("mv " + fixtures::Quote(part) + " " + fixtures::Quote(path));
    return true;
}

// Files of `every` - 1 sector pieces: sizes for 7 to 9 runs and for 39 to
// 41 runs, each word telling its file and place.
std::string RunsTree(uint32_t every) {
    const std::string dir = CacheDir() + "/runs-tree-" + std::to_string(every);
    CacheLock lock;
    if (Exists(dir + "/.done")) return dir;
    fixtures::Run("rm -rf " + fixtures::Quote(dir));
    fixtures::RunOk("mkdir -p " + fixtures::Quote(dir));
    const uint32_t piece = (every - 1) * 512;
    // Each run count gives two sizes that need the same number of pieces. With every = 64 a piece
    // is 63 * 512 = 32256 bytes, so 7 runs give 225792 and 209664 bytes, the second being 6.5
    // pieces. The counts lie around the 8 runs an FNODE holds and the 40 of a leaf ALSEC.
    std::vector<uint32_t> sizes;
    // The kernel writes them in name order: the short ones come last.
    for (uint32_t runs : {39u, 40u, 41u, 7u, 8u, 9u})
        for (uint32_t part = 0; part < 2; part++) sizes.push_back(runs * piece - part * piece / 2);
    for (size_t i = 0; i < sizes.size(); i++) {
        char name[64];
        snprintf(name, sizeof name, "/Runs %02zu Of %u Bytes.dat", i, sizes[i]);
        FILE* f = fopen((dir + name).c_str(), "wb");
        if (f == nullptr) return "";
        for (uint32_t at = 0; at < sizes[i]; at += 4) {
            // The top byte is the file's index, the low 24 bits the word's place: file 2 at byte
            // 4096 holds 0x02000400. A misplaced piece therefore changes the checksum.
            const uint32_t word = uint32_t(i) << 24 | at / 4;
            fwrite(&word, 4, 1, f);
        }
        fclose(f);
    }
    fixtures::RunOk("touch " + fixtures::Quote(dir + "/.done"));
    return dir;
}

}  // namespace

std::string FilledVolume(uint32_t sectors, std::string* why, bool small) {
    *why = hpfsoracle::Unavailable();
    if (!why->empty()) return "";
    // Must come before the lock below, since FillTree takes the same lock itself.
    const std::string tree = FillTree(small);
    const std::string path = CacheDir() + (small ? "/small-" : "/filled-") + std::to_string(sectors) + ".img";
    CacheLock lock;
    // A kept volume is returned as it is. After a change to the engine's format code, the cached
    // image has to be deleted before the change shows here.
    if (Exists(path)) return path;
    HpfsDisk d(sectors);
    if (d.Open() == nullptr || d.Format("FILLED") != RC_OK) {
        *why = "the engine could not format the volume";
        return "";
    }
    return KernelFill(d, tree, path, why) ? path : "";
}

std::string FragmentedVolume(uint32_t sectors, uint32_t every, std::string* why) {
    *why = hpfsoracle::Unavailable();
    if (!why->empty()) return "";
    // RunsTree takes the cache lock too, so it has to return before this function takes it.
    const std::string tree = RunsTree(every);
    const std::string path = CacheDir() + "/runs-" + std::to_string(sectors) + "-" + std::to_string(every) + ".img";
    CacheLock lock;
    if (Exists(path)) return path;
    HpfsDisk d(sectors);
    PARTITION_INFO* pi = d.Open();
    if (pi == nullptr || d.Format("RUNS") != RC_OK) {
        *why = "the engine could not format the volume";
        return "";
    }
    BAD_SECTOR_LIST bad;
    // With every = 64 the bad sectors are 32, 96, 160 and so on, leaving 63 good ones between two.
    // IsFree reads the bitmap from the image, so this works only after the format; sectors the
    // format has used are passed over.
    for (uint32_t s = every / 2; s < sectors; s += every)
        if (IsFree(d, s) && bad.Add(s) != RC_OK) {
            *why = "out of memory for the bad-sector list";
            return "";
        }
    VOLUME* v = nullptr;
    RC rc = CreateVolume(d.Record(), nullptr, &v);
    if (rc == RC_OK) rc = v->AddBadSectors(&bad);
    delete v;
    if (rc != RC_OK) {
        *why = "the bad sectors were refused: " + std::to_string(rc);
        return "";
    }
    return KernelFill(d, tree, path, why) ? path : "";
}

hpfsoracle::Report FillReport(const std::string& volume) {
    std::string text;
    fixtures::Run("cat " + fixtures::Quote(volume + ".report"), &text);
    std::vector<hpfsoracle::Report> r = hpfsoracle::Parse(text);
    // Without a parsed report the caller gets a default one, not an access past the end of an
    // empty vector.
    return r.empty() ? hpfsoracle::Report{} : r[0];
}

// The base class has already written the partition table; only the partition's sectors are
// replaced. `sectors` must be the size the volume was made with, and the caller still has to call
// Open.
FilledDisk::FilledDisk(const std::string& volume, uint32_t sectors, uint32_t extra) : HpfsDisk(sectors, extra) {
    Paste(volume);
}

}  // namespace hpfstest

namespace hpfstest {

uint32_t TopDirblk(const HpfsDisk& d, uint32_t fnode) { return Get32(d.Read(fnode), 0x48); }

namespace {

// Visits the DIRBLKs of a directory from its top block, breadth first.
template <typename FN>
void ForEachDirblk(const HpfsDisk& d, uint32_t fnode, FN fn) {
    // The callback returns true to end the whole walk. The queue is read by index because it grows
    // during the loop, and its limit of 10000 blocks ends a walk whose down pointers form a
    // circle.
    std::vector<uint32_t> queue{TopDirblk(d, fnode)};
    for (size_t q = 0; q < queue.size() && q < 10000; q++) {
        std::vector<uint8_t> b = d.Read(queue[q], 4);
        for (uint32_t off = 0x14; off + 32 <= 2048;) {
            const uint32_t len = b[off] | (b[off + 1] << 8);
            const uint8_t flags = b[off + 2];
            // A length of 0 would keep the offset in place and loop forever.
            if (len < 32) break;
            // The down pointer is the last four bytes of the entry. It is queued before the end
            // flag is tested because the end entry can carry one too.
            if (flags & 0x04) queue.push_back(Get32(b, off + len - 4));
            if (fn(queue[q], b, off, len, flags)) return;
            if (flags & 0x08) break;
            off += len;
        }
    }
}

}  // namespace

// Compares bytes exactly, case included, and scans the blocks without relying on their sort order.
// If nothing matches, `found` stays false and the numbers stay 0.
EntryPlace FindEntry(const HpfsDisk& d, uint32_t fnode, const std::string& name) {
    EntryPlace place;
    ForEachDirblk(d, fnode, [&](uint32_t lsn, const std::vector<uint8_t>& b, uint32_t off, uint32_t, uint8_t) {
        const uint32_t n = b[off + 0x1E];
        if (std::string(b.begin() + off + 0x1F, b.begin() + off + 0x1F + n) != name) return false;
        place = {lsn, off, Get32(b, off + 4), true};
        return true;
    });
    return place;
}

std::vector<EntryPlace> ListDirectory(const HpfsDisk& d, uint32_t fnode) {
    std::vector<EntryPlace> entries;
    ForEachDirblk(d, fnode, [&](uint32_t lsn, const std::vector<uint8_t>& b, uint32_t off, uint32_t, uint8_t flags) {
        // 0x01 marks the first entry and 0x08 the end entry. The list follows the walk, level by
        // level, so it is not in name order.
        if (!(flags & 0x09)) entries.push_back({lsn, off, Get32(b, off + 4), true});
        return false;
    });
    return entries;
}

// An empty path gives the root's FNODE but leaves `found` false. A missing name ends the search
// there.
EntryPlace FindPath(const HpfsDisk& d, const std::vector<std::string>& names) {
    EntryPlace place;
    place.fnode = Get32(d.Read(16), 0x0C);
    for (const std::string& n : names) {
        place = FindEntry(d, place.fnode, n);
        if (!place.found) break;
    }
    return place;
}

bool FindDownPointer(const HpfsDisk& d, uint32_t fnode, uint32_t* upper, uint32_t* offset, uint32_t* lower) {
    bool found = false;
    ForEachDirblk(d, fnode, [&](uint32_t lsn, const std::vector<uint8_t>& b, uint32_t off, uint32_t len, uint8_t f) {
        // The top block is passed over, so a match needs three levels: the top, the block found
        // and the one below it. In a directory of two levels the result is false and the outputs
        // stay untouched.
        if (!(f & 0x04) || lsn == TopDirblk(d, fnode)) return false;
        *upper = lsn;
        *offset = off;
        *lower = Get32(b, off + len - 4);
        found = true;
        return true;
    });
    return found;
}

namespace {

// A band has 16384 sectors, its bitmap 2048 bytes in four sectors, and a sector of the bitmap list
// 128 pointers. Sector 40000 is in band 2 at bit 7232, thus byte 904 of the bitmap: byte 392 of
// its second sector.
uint32_t BitmapSector(const HpfsDisk& d, uint32_t lsn, uint32_t* byte) {
    const uint32_t band = lsn / 16384;
    std::vector<uint8_t> list = d.Read(Get32(d.Read(16), 0x18) + band / 128);
    const uint32_t bit = lsn % 16384;
    *byte = (bit / 8) % 512;
    return Get32(list, 4 * (band % 128)) + bit / 8 / 512;
}

}  // namespace

// Changes this one bit and nothing else on the volume, which lets a test make the bitmap disagree
// with the files. lsn % 8 is the right bit because a band's length is a multiple of 8.
void SetFree(const HpfsDisk& d, uint32_t lsn, bool free) {
    uint32_t byte = 0;
    const uint32_t at = BitmapSector(d, lsn, &byte);
    std::vector<uint8_t> s = d.Read(at);
    if (free) s[byte] |= uint8_t(1u << (lsn % 8));
    else s[byte] &= uint8_t(~(1u << (lsn % 8)));
    d.Write(at, s);
}

bool IsFree(const HpfsDisk& d, uint32_t lsn) {
    uint32_t byte = 0;
    // The left side of the index is evaluated first, so BitmapSector has set `byte` by the time it
    // is used.
    return (d.Read(BitmapSector(d, lsn, &byte))[byte] >> (lsn % 8)) & 1;
}

}  // namespace hpfstest
