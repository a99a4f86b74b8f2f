/*
 * Builds FAT disk images with Linux tools and compares two views of the tree they hold. Make has
 * to run first: it sets the sector counts that Fsck and OpenEngine rely on. Tests then fill the
 * volume through mtools, or change raw sectors and FAT entries by partition-relative position.
 * MdirListing parses mtools' text and EngineListing walks the directories with the engine; both
 * give upper-case names under the same path keys, so the two results can be compared directly.
 */
#include "tests/fat/fatfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "fat/fatvolume.h"

namespace fattest {

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The 16-bit case depends on whether the count fits 16 bits: 65535 sectors give 0x04, 65536 give
// 0x06.
uint8_t TypeFor(int bits, uint32_t sectors) {
    if (bits == 12) return 0x01;
    if (bits == 32) return 0x0B;
    return sectors <= 0xFFFF ? 0x04 : 0x06;
}

// sfdisk reads a type as hexadecimal digits.
std::string Hex(uint8_t v) {
    char text[4];
    snprintf(text, sizeof text, "%x", v);
    return text;
}

// Advances a linear congruential generator that wraps at 32 bits. The low bits of such a generator
// repeat quickly, so the lowest eight are dropped and results stay below 2^24.
uint32_t Next(uint32_t* state) {
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

}  // namespace

void FatDisk::Make(const VolumeShape& shape) {
    // Rounded down to an even count because mkfs.fat is given its size in 1024-byte blocks,
    // sectors / 2.
    sectors = shape.sectors & ~1u;
    // The partition ends on a cylinder of 255 x 63, as the table reader
    // wants it; the file system may stop short of its end.
    partition = (START + sectors + CYLINDER - 1) / CYLINDER * CYLINDER - START;
    // The image runs one cylinder past the partition. For 40000 sectors the partition becomes
    // 48132 sectors, ending at sector 48195 (3 cylinders), and the image holds 64260.
    fixtures::MakeSparseFile(disk, (uint64_t(START) + partition + CYLINDER) * 512);
    fixtures::RunOk("printf 'start=" + std::to_string(START) + ", size=" + std::to_string(partition) +
                    ", type=" + Hex(TypeFor(shape.bits, sectors)) + "\\n' | sfdisk -q " +
                    fixtures::Quote(disk));
    // Both -h and --offset count sectors: the first records the partition's start in the boot
    // sector, the second says where in the image to write. mtools wants the same start in bytes,
    // see Image.
    std::string cmd = "mkfs.fat -F " + std::to_string(shape.bits) + " -s " + std::to_string(shape.sectsPerCluster) +
                      " -h " + std::to_string(START) + " --offset " + std::to_string(START);
    if (shape.label != nullptr) cmd += std::string(" -n ") + shape.label;
    if (shape.rootEntries != 0) cmd += " -r " + std::to_string(shape.rootEntries);
    if (shape.reserved != 0) cmd += " -R " + std::to_string(shape.reserved);
    if (shape.fats != 0) cmd += " -f " + std::to_string(shape.fats);
    if (shape.unaligned) cmd += " -a";
    if (shape.unaligned) {
        // mkfs.fat -a with a block count takes one sector more than it is
        // given; without one it takes what the image holds to the partition's end.
        const uint64_t bytes = (uint64_t(START) + partition + CYLINDER) * 512;
        // Cutting the image at the file system's end makes mkfs.fat see exactly `sectors` sectors
        // after the offset; the partition table at the front stays.
        fixtures::RunOk("truncate -s " + std::to_string((uint64_t(START) + sectors) * 512) + " " + fixtures::Quote(disk));
        fixtures::RunOk(cmd + " " + fixtures::Quote(disk) + " >/dev/null");
        // Growing the image back restores the cylinders the partition table describes; the added
        // bytes read as zeros.
        fixtures::RunOk("truncate -s " + std::to_string(bytes) + " " + fixtures::Quote(disk));
        return;
    }
    cmd += " " + fixtures::Quote(disk) + " " + std::to_string(sectors / 2) + " >/dev/null";
    fixtures::RunOk(cmd);
}

std::string FatDisk::Image() const { return disk + "@@" + std::to_string(uint64_t(START) * 512); }

std::string FatDisk::Mtools(const std::string& command, const std::string& args) {
    return fixtures::RunOk(command + " -i " + fixtures::Quote(Image()) + " " + args);
}

// Unlike Mtools, this hands the exit status to the caller, for commands that may fail, and merges
// error text into the output.
int FatDisk::MtoolsStatus(const std::string& command, const std::string& args, std::string* out) {
    return fixtures::Run(command + " -i " + fixtures::Quote(Image()) + " " + args + " 2>&1", out);
}

// The cd lets the shell expand * to names relative to hostDir, so no host path reaches the volume.
// Top-level names that begin with a dot are not matched by *.
void FatDisk::CopyIn(const std::string& hostDir, const std::string& volumeDir) {
    fixtures::RunOk("cd " + fixtures::Quote(hostDir) + " && mcopy -s -Q -i " + fixtures::Quote(Image()) + " * " +
                    fixtures::Quote(volumeDir));
}

int FatDisk::Fsck(std::string* out) {
    // fsck.fat expects the boot sector at byte 0, so only the file system's sectors are copied
    // out, without the rest of the partition.
    const std::string copy = tmp.file("fsck.img");
    fixtures::RunOk("dd if=" + fixtures::Quote(disk) + " of=" + fixtures::Quote(copy) + " bs=512 skip=" +
                    std::to_string(START) + " count=" + std::to_string(sectors) + " conv=sparse status=none");
    return fixtures::Run("fsck.fat -n " + fixtures::Quote(copy) + " 2>&1", out);
}

std::vector<uint8_t> FatDisk::Read(uint32_t sector, uint32_t count) {
    return fixtures::ReadImage(disk, uint64_t(START) + sector, count);
}

void FatDisk::Write(uint32_t sector, const std::vector<uint8_t>& data) {
    fixtures::WriteImage(disk, uint64_t(START) + sector, data);
}

void FatDisk::Patch(uint32_t sector, uint32_t offset, const std::vector<uint8_t>& bytes) {
    // Rounds up to whole sectors so that bytes crossing a boundary fit: offset 510 with 4 bytes
    // gives 1025 / 512 = 2 sectors. The bytes around the patch are written back as read.
    const uint32_t count = (offset + uint32_t(bytes.size()) + 511) / 512;
    std::vector<uint8_t> s = Read(sector, count);
    std::copy(bytes.begin(), bytes.end(), s.begin() + offset);
    Write(sector, s);
}

void FatDisk::SetFatEntry(const FAT_TABLE& t, uint32_t cluster, uint32_t value) {
    for (uint32_t copy = 0; copy < t.NumFats; copy++) {
        const uint64_t fatStart = uint64_t(t.ReservedSects + copy * t.SectsPerFat) * 512;
        uint64_t byte;
        std::vector<uint8_t> bytes;
        if (t.Kind == FAT_KIND_12) {
            // A FAT12 entry takes one and a half bytes: cluster 4 starts at byte 6, cluster 5 at
            // byte 7.
            byte = fatStart + cluster + cluster / 2;
            // Two sectors are read because an entry can straddle them: cluster 341 starts at byte
            // 511.
            std::vector<uint8_t> s = Read(uint32_t(byte / 512), 2);
            uint32_t off = uint32_t(byte % 512);
            uint16_t w = uint16_t(s[off] | (s[off + 1] << 8));
            // An odd cluster owns the upper 12 bits of the word, an even one the lower 12. The
            // remaining four bits belong to a neighbouring entry and must be kept: 0xABC for
            // cluster 5 gives 0xABC0 plus the old low nibble.
            w = (cluster & 1) ? uint16_t((w & 0x000F) | ((value & 0xFFF) << 4)) : uint16_t((w & 0xF000) | (value & 0xFFF));
            bytes = {uint8_t(w), uint8_t(w >> 8)};
        } else if (t.Kind == FAT_KIND_16) {
            byte = fatStart + uint64_t(cluster) * 2;
            bytes = {uint8_t(value), uint8_t(value >> 8)};
        } else {
            byte = fatStart + uint64_t(cluster) * 4;
            bytes = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        }
        Patch(uint32_t(byte / 512), uint32_t(byte % 512), bytes);
    }
}

// Finds the entry by the same arithmetic as SetFatEntry, but in one copy. A FAT32 value is
// returned whole, without masking its top four bits.
uint32_t FatDisk::FatEntry(const FAT_TABLE& t, uint32_t cluster, uint32_t copy) {
    const uint64_t fatStart = uint64_t(t.ReservedSects + copy * t.SectsPerFat) * 512;
    const uint64_t byte = fatStart + (t.Kind == FAT_KIND_12 ? cluster + cluster / 2
                                      : t.Kind == FAT_KIND_16 ? uint64_t(cluster) * 2 : uint64_t(cluster) * 4);
    std::vector<uint8_t> s = Read(uint32_t(byte / 512), 2);
    const uint8_t* p = s.data() + byte % 512;
    if (t.Kind == FAT_KIND_12) {
        uint16_t w = uint16_t(p[0] | (p[1] << 8));
        return (cluster & 1) ? w >> 4 : w & 0xFFF;
    }
    if (t.Kind == FAT_KIND_16) return uint32_t(p[0] | (p[1] << 8));
    return Get32(p);
}

std::string FatDisk::VolumeFile(const std::string& path) {
    const std::string out = tmp.file("out.bin");
    // Without the removal, a failed mcopy could leave the file of an earlier call to be read as
    // this one's contents.
    fixtures::Run("rm -f " + fixtures::Quote(out));
    Mtools("mcopy", "-n " + fixtures::Quote("::/" + path) + " " + fixtures::Quote(out));
    return ReadHostFile(out);
}

// The ASSERT macros only return from this function, so a caller has to check for a fatal failure
// before it uses pi.
void FatDisk::OpenEngine() {
    fixtures::UseDisks({disk});
    ASSERT_EQ(kvLibOpen(), RC_OK);
    DISK_INFO* list = nullptr;
    ASSERT_EQ(kvGetDiskList(&list), RC_OK);
    ASSERT_NE(list, nullptr);
    for (PARTITION_INFO* p = list->FirstPi; p != nullptr; p = p->Next) {
        if (p->Kind == FS_FAT && p->StartSect == START) {
            pi = *p;
            // The copy stands alone and must not lead on into the engine's list.
            pi.Next = nullptr;
            fromList = true;
            return;
        }
    }
    pi = PARTITION_INFO{};
    pi.Disk = list;
    pi.Flags = PI_LINKED;
    pi.StartSect = START;
    // This is the partition's size, which can exceed the file system's `sectors`.
    pi.NumSects = partition;
    pi.Kind = FS_FAT;
    pi.Letter = '*';
    pi.BytesPerSect = 512;
    pi.SectMultiplier = 1;
    // The engine start gives the record its label.
    char label[12] = {};
    // The buffer holds 11 label characters and a terminating zero. If reading fails, the record
    // simply stays without a label.
    if (FatGetLabel(&pi, label) == RC_OK) {
        TrimTrailingBlanks(label);
        std::memcpy(pi.Label, label, sizeof label);
    }
}

// Hashes the path in FNV-1a fashion to seed the generator, so a test can recompute a file's bytes
// from path and size alone. A smaller size gives a prefix of the larger one's data.
std::string Contents(const std::string& path, uint32_t size) {
    uint32_t state = 2166136261u;
    for (char c : path) state = (state ^ uint8_t(c)) * 16777619u;
    std::string data(size, '\0');
    for (uint32_t i = 0; i < size; i++) data[i] = char(Next(&state));
    return data;
}

void WriteHostFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), std::streamsize(data.size()));
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadHostFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The same arguments give the same tree. All choices draw on one generator state in a fixed order,
// so an added or removed draw changes everything after it.
std::vector<TreeFile> MakeTree(const std::string& root, uint32_t files, uint32_t dirs, uint32_t depth,
                               uint32_t seed) {
    std::vector<std::string> folders = {""};
    uint32_t state = seed;
    // A chain of nested folders, then folders spread over the chain.
    std::string nested;
    for (uint32_t d = 0; d < depth; d++) {
        // Alternates names that fit 8.3 with names that need a long entry: depth 3 ends in
        // "LVL0/Level 1/LVL2".
        nested += (nested.empty() ? "" : "/") + std::string(d % 2 ? "Level " : "LVL") + std::to_string(d);
        folders.push_back(nested);
    }
    for (uint32_t d = 0; d < dirs; d++) {
        // Folders added by earlier rounds can be chosen too, so the tree may grow deeper than
        // `depth`.
        const std::string& parent = folders[Next(&state) % folders.size()];
        // `parent` refers into `folders`, which push_back may reallocate. The new path is complete
        // before that happens, and the reference is not used afterwards.
        folders.push_back((parent.empty() ? "" : parent + "/") + (d % 3 ? "dir" + std::to_string(d) : "A Folder " + std::to_string(d)));
    }
    // The first folder is "", so this also creates the root itself.
    for (const auto& f : folders) fixtures::RunOk("mkdir -p " + fixtures::Quote(root + "/" + f));
    std::vector<TreeFile> out;
    for (uint32_t i = 0; i < files; i++) {
        const std::string& folder = folders[Next(&state) % folders.size()];
        std::string name;
        // The index in each name keeps names within a folder distinct.
        switch (i % 4) {
        case 0: name = "F" + std::to_string(i) + ".DAT"; break;
        case 1: name = "file number " + std::to_string(i) + ".text"; break;
        case 2: name = "x" + std::to_string(i); break;
        default: name = "Long Name With Many Characters Number " + std::to_string(i) + ".bin"; break;
        }
        uint32_t size;
        // Covers the edges of allocation: empty files, files under 100 bytes, exact multiples of
        // 512 up to 4096, and for half of the draws any size below 20000.
        switch (Next(&state) % 6) {
        case 0: size = 0; break;
        case 1: size = Next(&state) % 100; break;
        case 2: size = 512 * (1 + Next(&state) % 8); break;
        default: size = Next(&state) % 20000; break;
        }
        const std::string path = (folder.empty() ? "" : folder + "/") + name;
        WriteHostFile(root + "/" + path, Contents(path, size));
        out.push_back({path, size});
    }
    return out;
}

Listing MdirListing(FatDisk& d) {
    Listing l;
    const std::string text = d.Mtools("mdir", "-/ -a ::/");
    std::istringstream in(text);
    std::string line, dir;
    const std::regex header("^Directory for ::/(.*)$");
    // Captures the blank-padded name and extension, then <DIR> or the size, then the long name if
    // present. The name must start with a non-blank, which helps reject summary lines.
    const std::regex entry("^(\\S.{7}) (.{3}) +(<DIR>|\\d+) +\\d{4}-\\d\\d-\\d\\d +\\d{1,2}:\\d\\d ?(?: (.*))?$");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, header)) {
            dir = Upper(m[1].str());
            // Indexing alone creates the key, so a directory without entries still appears in the
            // listing.
            l[dir];
            continue;
        }
        if (!std::regex_match(line, m, entry)) continue;
        std::string name = m[1].str(), ext = m[2].str();
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        ListItem item;
        item.shortName = Upper(ext.empty() ? name : name + "." + ext);
        // An entry without a long name leaves group 4 unmatched, which reads as "" below.
        item.size = m[3].str() == "<DIR>" ? -1 : std::stoll(m[3].str());
        item.longName = Upper(m[4].str());
        l[dir].push_back(item);
    }
    return l;
}

namespace {

// Turns the walk's callbacks into a Listing. Long-name pieces precede their short entry, so they
// are gathered until it arrives; path_ follows Enter and Leave, so entries read after a subfolder
// go to the parent's key again.
class LISTER : public DIR_VISITOR {
public:
    explicit LISTER(Listing* out) : out_(out) {}

    RC Entry(DIR_WALK&, uint8_t* e, uint32_t* descend) override {
        if (IsLongNameEntry(e)) {
            longName_.Add(e);
            return RC_OK;
        }
        // Runs before the label test, so pieces ahead of a label entry are matched against that
        // entry rather than the next one.
        const bool hasLong = longName_.Finish(e);
        // The volume label is not a file, and mdir does not list it among the entries.
        if (e[DE_ATTR] & ATTR_LABEL) return RC_OK;
        std::string longText;
        // Each unit of the name is cast to one char, which keeps ASCII names exact.
        for (uint32_t i = 0; hasLong && i < longName_.Length; i++) longText += char(longName_.Name[i]);
        char name[16];
        FormatName83(name, e);
        ListItem item{Upper(name), (e[DE_ATTR] & ATTR_DIRECTORY) ? -1 : int64_t(DirEntrySize(e)), Upper(longText)};
        (*out_)[Key()].push_back(item);
        // Enter takes the folder's name from here. Only one name is held, so Enter has to come
        // before another entry is marked for descent.
        if (*descend) pending_ = longText.empty() ? Upper(name) : Upper(longText);
        return RC_OK;
    }
    RC Enter(DIR_WALK&, const uint8_t*) override {
        // The name is pushed before Key runs, so the line below creates the new folder's own key,
        // even if the folder is empty.
        path_.push_back(pending_);
        (*out_)[Key()];
        return RC_OK;
    }
    RC Leave(DIR_WALK& walk) override {
        // The root pushed no name, so leaving it must not pop; pop_back on an empty vector is
        // undefined.
        if (walk.Depth > 1) path_.pop_back();
        return RC_OK;
    }

private:
    // Joins the path without a leading slash: "A" and "B" give "A/B", and the root gives "".
    std::string Key() const {
        std::string k;
        for (const auto& p : path_) k += (k.empty() ? "" : "/") + p;
        return k;
    }
    Listing* out_;
    std::vector<std::string> path_;
    std::string pending_;
    LONG_NAME longName_;
};

}  // namespace

Listing EngineListing(FAT_VOLUME* v, uint32_t* rc) {
    Listing l;
    // Gives the root a key even when it has no entries, as mdir's header line does. After a failed
    // walk the listing holds what was collected up to then, so check *rc first.
    l[""];
    LISTER lister(&l);
    DIR_WALK walk;
    *rc = walk.Run(v, &lister);
    return l;
}

// Text for failure messages: folders in the map's sorted order, entries in directory order, with
// -1 as the size of a folder.
std::string Describe(const Listing& l) {
    std::ostringstream s;
    for (const auto& [dir, items] : l) {
        s << "[" << dir << "]\n";
        for (const auto& i : items) s << "  " << i.shortName << " " << i.size << " " << i.longName << "\n";
    }
    return s.str();
}

}  // namespace fattest
