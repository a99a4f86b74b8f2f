/*
 * Builds a partitioned disk image by running fdisk, sfdisk, mkfs.fat, mtools and dd, then answers
 * questions about such images. The layout table drives the build: each volume is formatted in a
 * file of its own and copied to its start sector. The checks go the other way, cutting a sector
 * range out into a scratch file for fsck.fat or mcopy, or comparing two images sector by sector.
 * Scratch files have fixed names in the object's temporary directory, so one object must not run
 * two checks at once.
 */
#include "tests/engine/movefixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/core/diskio.h"
#include "engine/tables/ptable.h"
#include "tests/support/ptfixtures.h"

namespace movefix {

using fixtures::Quote;
using fixtures::RunOk;

namespace {

// fdisk counts cylinders from 1; the two spacers keep the later EPBRs on
// cylinder starts and are deleted again.
const char* kLayoutKeys =
    "n\np\n1\n5\n7\n"
    "n\np\n2\n14\n19\n"
    "n\ne\n3\n26\n80\n"
    "n\nl\n26\n28\n"
    "n\nl\n29\n34\n"
    "n\nl\n35\n40\n"
    "n\nl\n41\n46\n"
    "n\nl\n47\n49\n"
    "d\n8\nd\n6\nw\n";

// A tree of files of many sizes, a third of them deleted again so that the
// used blocks have holes.
void FillVolume(const std::string& part, const std::string& dir, bool light) {
    // The counter n runs over all files, so names are unique across directories: 16 files when
    // light, 32 otherwise. With set -e a failing step stops the script.
    std::string script = "set -e; cd " + Quote(dir) + "; mkdir -p tree/DOCS/OLD tree/DATA; n=0; ";
    // Adding n * 37 makes the sizes uneven, so that files end at different points in a cluster.
    // The fifth file, for instance, is F5.BIN in the root with 3000 + 5 * 37 = 3185 bytes.
    script += std::string("for s in ") + (light ? "700 3000 12000 40000" : "700 3000 12000 40000 90000 150000 260000 410000") +
              "; do for d in . DOCS DOCS/OLD DATA; do "
              "n=$((n+1)); head -c $((s + n * 37)) /dev/urandom > tree/$d/F$n.BIN; done; done; ";
    script += "mcopy -s -i " + Quote(part) + " tree/* ::/; ";
    // A number exists in just one directory, yet each is tried in all four, and a light tree has
    // none above 16. The misses are expected, and "|| true" keeps them from ending the script
    // under set -e.
    script += "for k in 3 6 9 12 15 18 21 24 27 30; do for d in / /DOCS/ /DOCS/OLD/ /DATA/; do "
              "mdel -i " + Quote(part) + " ::$d" + "F$k.BIN 2>/dev/null || true; done; done; ";
    script += "rm -rf tree";
    RunOk("bash -c " + Quote(script));
}

// fdisk leaves the CHS values of a link it rewrote when deleting a logical
// partition as they were; they are put in line with the LBA values again.
void FixChainChs(const std::string& img) {
    // The four table entries start at byte 446 and take 16 bytes each: CHS start at 1, type at 4,
    // CHS end at 5, LBA start at 8, sector count at 12. Without an entry of type 5, ext stays 0
    // and the loop below does nothing.
    std::vector<uint8_t> mbr = fixtures::ReadImage(img, 0, 1);
    uint64_t ext = 0;
    for (int k = 0; k < 4; k++) {
        const uint8_t* e = mbr.data() + 446 + 16 * k;
        if (e[4] == 0x05) ext = Get32(e + 8);
    }
    uint64_t sector = ext;
    for (int links = 0; ext != 0 && links < 64; links++) {
        std::vector<uint8_t> epbr = fixtures::ReadImage(img, sector, 1);
        uint64_t next = 0;
        for (int k = 0; k < 2; k++) {
            uint8_t* e = epbr.data() + 446 + 16 * k;
            if (e[4] == 0) continue;
            // A link counts from the start of the extended partition, a logical partition from its
            // own EPBR. The link at 25C that leads to 34C thus holds 9C, while the entry for L6
            // holds 63 and is added to 34C.
            const uint64_t first = (e[4] == 0x05 ? ext : sector) + Get32(e + 8);
            ptfix::PutChs(first, e + 1);
            ptfix::PutChs(first + Get32(e + 12) - 1, e + 5);
            if (e[4] == 0x05) next = first;
        }
        fixtures::WriteImage(img, sector, epbr);
        // With no link entry next is still 0, which ends the walk here. A link pointing backwards
        // or to itself ends it too.
        if (next <= sector) break;
        sector = next;
    }
}

}  // namespace

// These entries must agree with the fdisk keys above and the partition types set in Make. The
// static vector lives until the program ends, so pointers into it stay valid.
const std::vector<Volume>& LayoutVolumes() {
    static const std::vector<Volume> volumes = {
        {P1, P1_SIZE, 16, false, "P1"}, {P2, P2_SIZE, 32, false, "P2"}, {L5, L5_SIZE, 16, true, "L5"},
        {L6, L6_SIZE, 32, true, "L6"},  {L7, L7_SIZE, 16, true, "L7"},
    };
    return volumes;
}

// Matches exact starts of volumes only. The extended partition is not a volume, so EXT gives
// nullptr and callers must allow for that.
const Volume* VolumeAt(uint32_t start) {
    for (const Volume& v : LayoutVolumes())
        if (v.start == start) return &v;
    return nullptr;
}

void Disk::Make(uint32_t filled, bool light) {
    ptfix::MakeImage(img, DISK_CYLINDERS);
    ptfix::FdiskDos(img, kLayoutKeys);
    FixChainChs(img);
    // With the spacers deleted the logical partitions are numbered 5 to 7, so L6 is number 6. Type
    // 6 marks the FAT16 partitions and type b the FAT32 ones.
    RunOk("sfdisk -q --part-type " + Quote(img) + " 1 6 && sfdisk -q --part-type " + Quote(img) +
          " 2 b && for n in 5 7; do sfdisk -q --part-type " + Quote(img) + " $n 6; done && sfdisk -q --part-type " +
          Quote(img) + " 6 b");
    for (const Volume& v : LayoutVolumes()) {
        std::string part = tmp.file(std::string("mk-") + v.label + ".img");
        fixtures::MakeSparseFile(part, uint64_t(v.size) * 512);
        // The cluster size has to suit the FAT type. P2 has 96390 sectors, so one sector per
        // cluster leaves well over the 65525 clusters FAT32 needs, where two would not. P1, with
        // 48195 sectors and four per cluster, gets about 12000, within the FAT16 range.
        std::string opts = v.bits == 32 ? "-F 32 -s 1" : "-F 16 -s 4";
        // The hidden sectors field counts from the EPBR for a logical volume, hence T, and from
        // the start of the disk for a primary one.
        RunOk("mkfs.fat " + opts + " -h " + std::to_string(v.logical ? T : v.start) + " -n " + v.label + " " +
              Quote(part));
        if (v.start == filled) FillVolume(part, tmp.path(), light);
        // notrunc keeps the rest of the image behind the volume. Blocks of zeros are skipped
        // instead of written, so the image must already read as zeros there.
        RunOk("dd if=" + Quote(part) + " of=" + Quote(img) + " bs=512 seek=" + std::to_string(v.start) +
              " conv=notrunc,sparse status=none && rm -f " + Quote(part));
    }
}

void Disk::AddFile(uint32_t start, const std::string& name, uint32_t bytes) {
    std::string file = tmp.file("add.bin");
    // mtools takes the volume's place as a byte offset after "@@"; for P1 that is 64260 * 512 =
    // 32901120.
    RunOk("head -c " + std::to_string(bytes) + " /dev/urandom > " + Quote(file) + " && mcopy -i " +
          Quote(img + "@@" + std::to_string(uint64_t(start) * 512)) + " " + Quote(file) + " ::/" + name + " && rm -f " +
          Quote(file));
}

void Disk::MakeEmpty(const std::string& path, uint32_t cylinders) { ptfix::MakeImage(path, cylinders); }

std::string Disk::Snapshot(const std::string& name) {
    std::string path = tmp.file(name);
    RunOk("cp --sparse=always " + Quote(img) + " " + Quote(path));
    return path;
}

std::string Disk::Extract(uint32_t start, uint32_t size, const std::string& name) {
    std::string path = tmp.file(name);
    // skip_bytes and count_bytes let dd copy in 1 MiB blocks although partitions do not start or
    // end on such a boundary.
    RunOk("rm -f " + Quote(path) + " && dd if=" + Quote(img) + " of=" + Quote(path) +
          " iflag=skip_bytes,count_bytes bs=1M skip=" + std::to_string(uint64_t(start) * 512) + " count=" +
          std::to_string(uint64_t(size) * 512) + " conv=sparse status=none");
    return path;
}

// Extract reads from img, so img is pointed at the other image for that one call and then put
// back. The check runs on the extracted copy with -n, so the image itself is not altered.
int Disk::Fsck(uint32_t start, uint32_t size, std::string* out, const std::string& image) {
    std::string saved = img;
    if (!image.empty()) img = image;
    std::string part = Extract(start, size, "fsck.img");
    img = saved;
    std::string text;
    int rc = fixtures::Run("fsck.fat -n " + Quote(part) + " 2>&1", &text);
    if (out) *out = text;
    return rc;
}

std::string Disk::FileSums(uint32_t start, uint32_t size, const std::string& image) {
    std::string saved = img;
    if (!image.empty()) img = image;
    std::string part = Extract(start, size, "sums.img");
    img = saved;
    std::string out = tmp.file("sums");
    std::string text;
    // The output directory is emptied first, or files from an earlier call would be summed again.
    // Errors of mcopy are dropped, so damage shows as missing or different lines when the caller
    // compares two results. Without files, xargs -r runs nothing and the text is empty.
    fixtures::Run("rm -rf " + Quote(out) + " && mkdir " + Quote(out) + " && mcopy -s -n -i " + Quote(part) +
                      " '::/*' " + Quote(out) + "/ 2>/dev/null; cd " + Quote(out) +
                      " && find . -type f | sort | xargs -r sha256sum",
                  &text);
    return text;
}

// Only one sector is read, so offset may be at most 508.
uint32_t Disk::BootField(uint32_t start, uint32_t offset, const std::string& image) {
    std::vector<uint8_t> s = fixtures::ReadImage(image.empty() ? img : image, start, 1);
    return Get32(s.data() + offset);
}

std::vector<uint64_t> ChangedOutside(const std::string& before, const std::string& after,
                                     const std::vector<Range>& allowed, size_t limit) {
    std::vector<uint64_t> changed;
    // A failed open marks the test as failed but does not stop it: the loop is then skipped and
    // the list comes back empty.
    int a = open(before.c_str(), O_RDONLY), b = open(after.c_str(), O_RDONLY);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    std::vector<uint8_t> x(1 << 20), y(1 << 20);
    for (uint64_t offset = 0; a >= 0 && b >= 0 && changed.size() < limit; offset += x.size()) {
        // Stretches that are holes in both images are equal.
        off_t da = lseek(a, off_t(offset), SEEK_DATA), db = lseek(b, off_t(offset), SEEK_DATA);
        if (da < 0 && db < 0) break;
        uint64_t data = uint64_t(da < 0 ? db : db < 0 ? da : std::min(da, db));
        if (data >= offset + x.size()) {
            // Jumps to the 1 MiB chunk holding the next data of either image, rounded down to keep
            // chunks aligned. With data next at 3.5 MiB, reading goes on at 3 MiB.
            offset = data / x.size() * x.size();
        }
        ssize_t n = pread(a, x.data(), x.size(), off_t(offset));
        ssize_t m = pread(b, y.data(), y.size(), off_t(offset));
        if (n <= 0 && m <= 0) break;
        // Images of different length are reported through the chunk's first sector, even if that
        // lies in an allowed range.
        if (n != m) {
            changed.push_back(offset / 512);
            break;
        }
        if (memcmp(x.data(), y.data(), size_t(n)) == 0) continue;
        for (ssize_t i = 0; i < n && changed.size() < limit; i += 512) {
            if (memcmp(x.data() + i, y.data() + i, 512) == 0) continue;
            uint64_t sector = (offset + uint64_t(i)) / 512;
            bool ok = std::any_of(allowed.begin(), allowed.end(),
                                  [&](const Range& r) { return sector >= r.first && sector < r.first + r.count; });
            if (!ok) changed.push_back(sector);
        }
    }
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    return changed;
}

// Reads the whole range, holes included, as they read as zeros. With a limit of 1 the size of the
// result merely tells whether anything changed.
std::vector<uint64_t> ChangedInside(const std::string& before, const std::string& after, const Range& range,
                                    size_t limit) {
    std::vector<uint64_t> changed;
    int a = open(before.c_str(), O_RDONLY), b = open(after.c_str(), O_RDONLY);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    std::vector<uint8_t> x(1 << 20), y(1 << 20);
    const uint64_t end = (range.first + range.count) * 512;
    for (uint64_t offset = range.first * 512; a >= 0 && b >= 0 && offset < end && changed.size() < limit;
         offset += x.size()) {
        // The last chunk is cut at the end of the range: P1's 24675840 bytes make 23 full chunks
        // and one of 558592.
        const size_t n = size_t(std::min<uint64_t>(x.size(), end - offset));
        // A short read of either image, as when it ends inside the range, counts as a change.
        if (pread(a, x.data(), n, off_t(offset)) != ssize_t(n) || pread(b, y.data(), n, off_t(offset)) != ssize_t(n)) {
            changed.push_back(offset / 512);
            break;
        }
        if (memcmp(x.data(), y.data(), n) == 0) continue;
        for (size_t i = 0; i < n && changed.size() < limit; i += 512)
            if (memcmp(x.data() + i, y.data() + i, 512) != 0) changed.push_back((offset + i) / 512);
    }
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    return changed;
}

std::string Describe(const std::vector<uint64_t>& sectors) {
    std::string s;
    for (uint64_t v : sectors) s += std::to_string(v) + " (cyl " + std::to_string(v / C) + ") ";
    return s;
}

std::vector<uint32_t> EpbrSectors(const DISK_INFO* disk) {
    std::vector<uint32_t> out;
    for (const PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (p->Kind == FS_EPBR) out.push_back(p->StartSect);
    return out;
}

std::string TableLines(const std::string& image) {
    std::string out;
    // sed removes the device name before the colon, so tables of images under different paths can
    // be compared as text.
    fixtures::Run("sfdisk -d " + Quote(image) + " | grep start= | sed 's/^[^:]*: *//'", &out);
    return out;
}

PARTITION_INFO* Partition(uint32_t start, int disk) {
    // The extended partition and its first EPBR both start at 25C. Passing over link records makes
    // a search for EXT give the partition itself.
    for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
        if (p->StartSect == start && p->Kind != FS_FREE && p->Kind != FS_EPBR) return p;
    return nullptr;
}

}  // namespace movefix
