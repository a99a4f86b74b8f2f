// The HPFS check finds what is planted: faults in a kernel-filled volume,
// each with the engine's code and Linux's verdict beside it, and hostile
// values in an engine-formatted one, each a code and never a crash or hang.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/ops/engine.h"
#include "hpfs/hpfscheck.h"
#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/hpfsoracle.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/tracecapture.h"

using namespace hpfstest;

namespace {

using Patch = std::function<void(HpfsDisk&)>;

// Reads the sector, replaces four bytes at byte offset `at` and writes it back, so the bytes
// around them stay as they were. A patch of sector 16 does not bring the checksum at 0x28 of
// sector 17 up to date; the check only traces a wrong one, so the planted value still decides the
// code.
void Poke(HpfsDisk& d, uint32_t lsn, uint32_t at, uint32_t value) {
    std::vector<uint8_t> s = d.Read(lsn);
    Put32(s, at, value);
    d.Write(lsn, s);
}
void PokeByte(HpfsDisk& d, uint32_t lsn, uint32_t at, uint8_t value) {
    std::vector<uint8_t> s = d.Read(lsn);
    s[at] = value;
    d.Write(lsn, s);
}
// Low byte first, as on the disk: 3000 (0x0BB8) is stored as B8 0B.
void Poke16(HpfsDisk& d, uint32_t lsn, uint32_t at, uint16_t value) {
    std::vector<uint8_t> s = d.Read(lsn);
    s[at] = uint8_t(value);
    s[at + 1] = uint8_t(value >> 8);
    d.Write(lsn, s);
}
// These read the sector again on each call, so a patch that changes a field and then asks for it
// gets the new value.
uint32_t Super(HpfsDisk& d, uint32_t at) { return Get32(d.Read(16), at); }
uint32_t Spare(HpfsDisk& d, uint32_t at) { return Get32(d.Read(17), at); }
uint32_t Root(HpfsDisk& d) { return Super(d, 0x0C); }

EntryPlace BigFile(HpfsDisk& d) { return FindPath(d, {"Big Data.bin"}); }
EntryPlace Wide(HpfsDisk& d) { return FindPath(d, {"Wide Directory"}); }
// The accented letters are single bytes, not UTF-8. A hex escape runs on over any hex digits after
// it, so each one here must be followed by a space, a backslash or a letter past "f".
EntryPlace SmallFile(HpfsDisk& d) {
    return FindPath(d, {"Mixed Case Names", "File Number 007 With \xc4\xd6\xdc \xe9t\xe9 And MiXeD CaSe.txt"});
}

// The first sector after the volume's structures that nothing uses.
uint32_t UnownedSector(HpfsDisk& d) {
    // Starting halfway, at sector 15000 of a 30000-sector volume, keeps the search away from the
    // structures at the front. A result of 0 means that the upper half has no free sector.
    for (uint32_t lsn = d.size / 2; lsn < d.size; lsn++)
        if (IsFree(d, lsn)) return lsn;
    return 0;
}

struct Fault {
    const char* name;
    // Runs on the closed image before the engine opens it, and finds its target by walking the
    // volume's own structures.
    Patch patch;
    // What the engine's check must return. With RC_OK the partition must also stay without
    // PI_UNREADABLE; with another code it must carry it.
    RC code;
    bool kernelClean;
};

// Each entry gets its own copy of the filled volume, so patches do not add up. The order matters:
// the kernel's reports are matched to the entries by index.
const Fault FAULTS[] = {
    {"used FNODE marked free", [](HpfsDisk& d) { SetFree(d, SmallFile(d).fnode, true); },
     RC_HPFS_SECTORS_OVERCOUNTED, false},
    {"DIRBLK with a wrong self LSN",
     [](HpfsDisk& d) { Poke(d, Wide(d).dirblk, 0x10, Wide(d).dirblk + 4); }, RC_HPFS_DIRBLK_SIGNATURE, false},
    {"FNODE with a wrong parent", [](HpfsDisk& d) { Poke(d, SmallFile(d).fnode, 0x1C, Root(d)); },
     RC_HPFS_FNODE_PARENT, true},
    {"runs one sector longer than the size",
     [](HpfsDisk& d) {
         // The entry's size drops by 512 while the runs stay, so the file needs exactly one sector
         // less than it has, whatever the remainder: 1000 bytes take two sectors, 488 take one.
         // All four sectors of the DIRBLK are read because the entry's offset counts from the
         // block's start.
         EntryPlace e = BigFile(d);
         std::vector<uint8_t> b = d.Read(e.dirblk, 4);
         Put32(b, e.offset + 0x0C, Get32(b, e.offset + 0x0C) - 512);
         d.Write(e.dirblk, b);
     },
     RC_HPFS_SIZE_MISMATCH, true},
    {"spoiled superblock signature", [](HpfsDisk& d) { Poke(d, 16, 0, 0x12345678); }, RC_HPFS_SUPERBLOCK, false},
    {"spoiled spare-block signature", [](HpfsDisk& d) { Poke(d, 17, 4, 0x12345678); }, RC_HPFS_SPAREBLOCK, true},
    {"hot fixes in use", [](HpfsDisk& d) { PokeByte(d, 17, 8, 0x04); }, RC_HPFS_HOTFIXES_ACTIVE, true},
    {"flagged corrupt", [](HpfsDisk& d) { PokeByte(d, 17, 8, 0x08); }, RC_HPFS_MARKED_CORRUPT, true},
    {"used sector that no structure owns", [](HpfsDisk& d) { SetFree(d, UnownedSector(d), false); },
     RC_HPFS_SECTORS_UNACCOUNTED, true},
    {"dirty flag", [](HpfsDisk& d) { PokeByte(d, 17, 8, 0x01); }, RC_OK, false},
    {"down pointer to an ancestor",
     [](HpfsDisk& d) {
         uint32_t upper = 0, offset = 0, lower = 0;
         // Needs a directory with more than one level of DIRBLKs. The assertion leaves only this
         // lambda; the test itself goes on.
         ASSERT_TRUE(FindDownPointer(d, Wide(d).fnode, &upper, &offset, &lower));
         std::vector<uint8_t> b = d.Read(upper, 4);
         // The down pointer is the last four bytes of its entry, so it is found through the
         // entry's length: an entry at 20 of length 40 has it at 56. Naming the top DIRBLK there
         // sends a descent back to where it began.
         const uint32_t len = b[offset] | (b[offset + 1] << 8);
         Put32(b, offset + len - 4, TopDirblk(d, Wide(d).fnode));
         d.Write(upper, b);
     },
     RC_HPFS_DIRBLK_CORRUPT, false},
};

}  // namespace

TEST(HpfsCheckOracle, PlantedFaultsGiveTheirCodes) {
    std::string why;
    const std::string volume = FilledVolume(30000, &why, true);
    // An empty path is a reason to skip only when the oracle cannot run at all; otherwise failing
    // to make the volume fails the test.
    if (volume.empty() && !hpfsoracle::Unavailable().empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(volume.empty()) << why;
    // The disks must outlive the loop, since the kernel run after it still reads their images.
    std::vector<std::unique_ptr<FilledDisk>> disks;
    std::vector<hpfsoracle::Job> jobs;
    for (const Fault& f : FAULTS) {
        SCOPED_TRACE(f.name);
        disks.push_back(std::make_unique<FilledDisk>(volume, 30000));
        FilledDisk& d = *disks.back();
        f.patch(d);
        ASSERT_NE(d.Open(), nullptr);
        CHECK_STATISTICS st{};
        EXPECT_EQ(d.Check(&st), f.code);
        EXPECT_EQ((d.Record()->Flags & PI_UNREADABLE) != 0, f.code != RC_OK);
        // The engine lets go of the image before the next one is opened and before the kernel gets
        // it.
        ptfix::Close();
        jobs.emplace_back(d.img, 1);
    }
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    // One run judges all the images together; report i belongs to job i and so to FAULTS[i].
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, {}, &output)) << output;
    ASSERT_EQ(reports.size(), jobs.size());
    // The kernel ignores a wrong parent of a file's FNODE and the spare
    // block's signature; it refuses a volume that was not shut down cleanly.
    for (size_t i = 0; i < jobs.size(); i++)
        EXPECT_EQ(reports[i].clean, FAULTS[i].kernelClean) << FAULTS[i].name << "\n" << reports[i].text;
}

namespace {

// Hostile values in an engine-formatted volume: its root DIRBLK holds the
// ".." and end entries, the lists and bands come from the format.
struct Hostile {
    const char* name;
    Patch patch;
    // Must be an error: the test expects PI_UNREADABLE for every entry, which RC_OK would not set.
    RC code;
};

uint32_t RootDirblk(HpfsDisk& d) { return TopDirblk(d, Root(d)); }
// The 20-byte header and the 36-byte ".." entry put the end entry at byte 56. This holds only
// while the root is as empty as the format left it.
uint32_t EndEntry() { return 0x14 + 36; }

const Hostile HOSTILE[] = {
    {"huge ulSectsOnVol", [](HpfsDisk& d) { Poke(d, 16, 0x10, 0xFFFFFFFC); }, RC_HPFS_VOLUME_SIZE},
    {"ulSectsOnVol below the system area", [](HpfsDisk& d) { Poke(d, 16, 0x10, 16); }, RC_HPFS_VOLUME_SIZE},
    {"bsHugeSects past the partition", [](HpfsDisk& d) { Poke(d, 0, 0x20, d.size + 1); }, RC_BAD_BOOT_SECTOR},
    {"bitmap list longer than the bands", [](HpfsDisk& d) { Poke(d, Super(d, 0x18), 4 * 3, 400); },
     RC_HPFS_SYSTEM_SECTOR_FREE},
    {"bitmap list entry past the volume", [](HpfsDisk& d) { Poke(d, Super(d, 0x18), 4, d.size); },
     RC_HPFS_SYSTEM_SECTOR_FREE},
    {"directory band past its bitmap",
     [](HpfsDisk& d) {
         // Length and last sector are changed together, so that they agree: a band starting at
         // 1000 would end at 70999. The band's size is then what is wrong, not a mismatch between
         // its fields.
         Poke(d, 16, 0x30, 70000);
         Poke(d, 16, 0x38, Super(d, 0x34) + 70000 - 1);
     },
     RC_HPFS_SYSTEM_SECTOR_FREE},
    {"directory band not 4-aligned", [](HpfsDisk& d) { Poke(d, 16, 0x34, Super(d, 0x34) + 2); },
     RC_HPFS_SYSTEM_SECTOR_FREE},
    {"first-free offset past 2048", [](HpfsDisk& d) { Poke(d, RootDirblk(d), 0x04, 2052); }, RC_HPFS_DIRBLK_CORRUPT},
    {"entry length 0", [](HpfsDisk& d) { Poke16(d, RootDirblk(d), EndEntry(), 0); }, RC_HPFS_DIR_ENTRY},
    {"entry length 2", [](HpfsDisk& d) { Poke16(d, RootDirblk(d), EndEntry(), 2); }, RC_HPFS_DIR_ENTRY},
    {"entry length 3000", [](HpfsDisk& d) { Poke16(d, RootDirblk(d), EndEntry(), 3000); }, RC_HPFS_DIR_ENTRY},
    {"name longer than its entry", [](HpfsDisk& d) { PokeByte(d, RootDirblk(d), EndEntry() + 0x1E, 200); },
     RC_HPFS_DIR_ENTRY},
    {"DIRBLK not 4-aligned", [](HpfsDisk& d) { Poke(d, Root(d), 0x48, RootDirblk(d) + 1); }, RC_HPFS_DIRBLK_ALIGN},
    {"root's down pointer to itself",
     [](HpfsDisk& d) {
         // The end entry gains a down pointer naming its own block.
         std::vector<uint8_t> b = d.Read(RootDirblk(d), 4);
         // Length, flag and first-free offset all change to fit the added pointer: the entry grows
         // to 36 bytes with the pointer at its byte 32, and the block's used part ends at 20 + 36
         // + 36 = 92. The block is thus well formed, and only following the pointer shows the
         // loop.
         b[EndEntry()] = 36;
         b[EndEntry() + 2] |= 0x04;
         Put32(b, EndEntry() + 32, RootDirblk(d));
         Put32(b, 0x04, 0x14 + 36 + 36);
         d.Write(RootDirblk(d), b);
     },
     RC_HPFS_DIRBLK_CORRUPT},
    {"bad-block chain that loops",
     [](HpfsDisk& d) {
         // A list block holds 512 values: the link to the next block, then 511 entries. The link
         // names the block itself, and a count of 5000 needs ten blocks, so the check has to
         // follow it. The entries are filled with a sector number inside the volume, not left
         // zero.
         const uint32_t list = Super(d, 0x20);
         std::vector<uint8_t> b = d.Read(list, 4);
         Put32(b, 0, list);
         for (uint32_t i = 1; i <= 511; i++) Put32(b, 4 * i, Super(d, 0x20));
         d.Write(list, b);
         Poke(d, 16, 0x14, 5000);
     },
     RC_HPFS_BAD_SECTOR_LIST},
    {"second bad-block pointer 0",
     [](HpfsDisk& d) {
         // Here the link stays as the format wrote it. A count of 600 leaves 89 entries after the
         // first 511, so a second block is needed.
         const uint32_t list = Super(d, 0x20);
         std::vector<uint8_t> b = d.Read(list, 4);
         for (uint32_t i = 1; i <= 511; i++) Put32(b, 4 * i, list);
         d.Write(list, b);
         Poke(d, 16, 0x14, 600);
     },
     RC_HPFS_BAD_SECTOR_LIST},
    {"code-page chain that loops", [](HpfsDisk& d) { Poke(d, Spare(d, 0x20), 12, Spare(d, 0x20)); },
     RC_HPFS_CODE_PAGE},
    {"code-page directory of 32 entries", [](HpfsDisk& d) { Poke(d, Spare(d, 0x20), 4, 32); }, RC_HPFS_CODE_PAGE},
    {"102 spare DIRBLKs", [](HpfsDisk& d) { Poke(d, 17, 0x1C, 102); }, RC_HPFS_SPAREBLOCK},
    {"101 hot fixes", [](HpfsDisk& d) { Poke(d, 17, 0x14, 101); }, RC_HPFS_TOO_MANY_HOTFIXES},
    {"a wrong count of hot fixes", [](HpfsDisk& d) { Poke(d, 17, 0x14, 7); }, RC_HPFS_HOTFIX_COUNT},
    {"FuncVersion 5", [](HpfsDisk& d) { PokeByte(d, 16, 9, 5); }, RC_HPFS_VERSION},
    {"root's inline EAs past its sector", [](HpfsDisk& d) { Poke16(d, Root(d), 0x34, 400); }, RC_HPFS_EA_INVALID},
    {"external EA list over 64 KiB", [](HpfsDisk& d) { Poke(d, Root(d), 0x2C, 70000); }, RC_HPFS_EA_INVALID},
    {"root allocation header with 9 entries", [](HpfsDisk& d) { PokeByte(d, Root(d), 0x3C, 8); },
     RC_HPFS_ALLOCATION_COUNT},
    {"root's parent elsewhere", [](HpfsDisk& d) { Poke(d, Root(d), 0x1C, Root(d) + 1); }, RC_HPFS_ROOT_FNODE},
    {"extended signature 0x27", [](HpfsDisk& d) { PokeByte(d, 0, 0x26, 0x27); }, RC_BAD_BOOT_SECTOR},
};

}  // namespace

TEST(HpfsCheck, HostileValuesGiveACode) {
    for (const Hostile& h : HOSTILE) {
        SCOPED_TRACE(h.name);
        HpfsDisk d(40000);
        ASSERT_NE(d.Open(), nullptr);
        ASSERT_EQ(d.Format("HOSTILE"), 0u);
        ptfix::Close();
        // The patch goes in between closing and reopening, so the engine reads the changed sectors
        // afresh. Some patches change the boot sector, and opening must still find the partition
        // then.
        h.patch(d);
        ASSERT_NE(d.Open(), nullptr);
        EXPECT_EQ(d.Check(), h.code);
        EXPECT_NE(d.Record()->Flags & PI_UNREADABLE, 0);
        // The usage count refuses it too, or counts within the partition.
        (void)GetPartitionUsage(d.Record());   // only what it leaves behind is tested
        // Holds whether the count succeeded or was refused: a caller must not see more free
        // sectors than the partition has.
        EXPECT_LE(d.Record()->FreeSects, d.size);
    }
}

// Findings that are traced and let the check go on.
TEST(HpfsCheck, TracedFindingsDoNotStopTheCheck) {
    struct Case {
        const char* name;
        // Per case, because the version finding needs a volume above 0x800000 sectors; 0x800004 is
        // the next multiple of four.
        uint32_t sectors;
        Patch patch;
        // A part of the expected message, searched for in all the text captured.
        const char* trace;
    } cases[] = {
        {"dirty", 40000, [](HpfsDisk& d) { PokeByte(d, 17, 8, 0x01); }, "This volume has unwritten data"},
        {"FuncVersion 2 above 0x800000", 0x800004, [](HpfsDisk& d) { PokeByte(d, 16, 9, 2); },
         "FuncVersion is 2, should be 3"},
        {"root without the directory flag", 40000, [](HpfsDisk& d) { PokeByte(d, Root(d), 0x37, 0); },
         "probably trashed by CHKDSK"},
        {"wrong checksum", 40000, [](HpfsDisk& d) { Poke(d, 17, 0x28, 1); }, "Checksum for Superblk is incorrect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HpfsDisk d(c.sectors);
        ASSERT_NE(d.Open(), nullptr);
        ASSERT_EQ(d.Format("TRACED"), 0u);
        ptfix::Close();
        c.patch(d);
        ASSERT_NE(d.Open(), nullptr);
        // Made after formatting and reopening, because the message is to come from the check. The
        // return code of 0 alone would not show that the finding was noticed.
        TraceCapture trace;
        EXPECT_EQ(d.Check(), 0u);
        EXPECT_NE(trace.Text().find(c.trace), std::string::npos) << trace.Text();
    }
}

TEST(HpfsUsage, KindsWithoutAnHpfsVolume) {
    HpfsDisk d(40000);
    PARTITION_INFO* pi = d.Open();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->Kind, FS_NO_FS);
    // A partition without a file system counts as wholly free, and the call succeeds.
    ASSERT_EQ(GetPartitionUsage(pi), 0u);
    EXPECT_EQ(pi->FreeSects, 40000u);
    EXPECT_EQ(pi->UsedSects, 0u);
    pi->Kind = FS_EXT2;
    // 123 is neither 0 nor the 40000 counted before, so finding it again shows that a refused kind
    // leaves the field untouched.
    pi->FreeSects = 123;
    EXPECT_EQ(GetPartitionUsage(pi), uint32_t(RC_UNKNOWN_FS));
    EXPECT_EQ(pi->FreeSects, 123u);
}
