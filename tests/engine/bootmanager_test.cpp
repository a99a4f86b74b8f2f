// The boot manager: installing its partition, the menu table and the
// extended boot records, entries matched by sector, the default entry, the
// preferences and the capabilities, through the engine entry points, with
// the bytes on disk checked against the partition's layout.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/bootmgr/bootmanager.h"
#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/tables/ptable.h"
#include "engine/core/sysnotify.h"
#include "tests/support/fixtures.h"
#include "tests/support/tracecapture.h"

using fixtures::TempDir;

namespace {

// Runs the boot manager entry points on sparse disk images partitioned with fdisk or sfdisk, and
// compares sectors and partition records with expected values. Typically a test makes a disk,
// calls Start, finds records with At, changes them through the engine and reads the image back;
// Restart shows whether a change is read again from the disk. The read-list test instead patches a
// buffer in memory. Tests on the BootManagerTest fixture begin with a boot manager installed,
// while the plain BootManager tests do their own setup.
constexpr uint32_t C16 = 16 * 63;  // sectors per cylinder at 16 heads x 63 sectors

// DOS cylinder layout on 100 cylinders of 16 x 63: a FAT16 primary on
// cylinders 1-20, an extended partition on 21-60 holding one logical
// partition on 21-40, free space from cylinder 61 on.
constexpr uint32_t PRIMARY = 63;
// fdisk counts cylinders from 1 and the sector arithmetic from 0, so the script's cylinder 21
// begins at 20 * 1008 = 20160.
constexpr uint32_t EXTENDED = 20 * C16;
// A logical partition begins one track of 63 sectors after its extended boot record: 20160 + 63 =
// 20223.
constexpr uint32_t LOGICAL = EXTENDED + 63;
constexpr uint32_t FREE = 60 * C16;
// The backslashes are doubled so that the shell's printf, not the C++ compiler, makes the line
// breaks. The two t commands set type 6 on partitions 1 and 5.
constexpr char LAYOUT[] = "n\\np\\n1\\n1\\n20\\nn\\ne\\n2\\n21\\n60\\nn\\nl\\n21\\n40\\nt\\n1\\n6\\nt\\n5\\n6\\nw\\n";

struct Disk {
    std::string path;
    std::string entry;  // path@HEADS/SECTORS for CORVALE_DISKS
};

// The geometry goes both to fdisk and into the path@heads/sectors entry, so that fdisk and the
// engine agree on where a cylinder begins. 100 cylinders of 16 x 63 give 100800 sectors, or
// 51609600 bytes. An empty script skips fdisk and leaves a blank disk.
Disk FdiskDisk(const TempDir& tmp, const std::string& name, uint32_t cyls, uint32_t heads, uint32_t spt,
               const std::string& script) {
    Disk d{tmp.file(name), ""};
    d.entry = d.path + "@" + std::to_string(heads) + "/" + std::to_string(spt);
    fixtures::MakeSparseFile(d.path, uint64_t(cyls) * heads * spt * 512);
    if (!script.empty())
        fixtures::RunOk("printf '" + script + "' | fdisk -c=dos -u=cylinders -H " + std::to_string(heads) + " -S " +
                        std::to_string(spt) + " " + fixtures::Quote(d.path) + " >/dev/null 2>&1");
    return d;
}

// A writable array, because the char* elements of g_argv cannot point to a string literal.
char g_arg0[] = "corvalot";
char* g_argv[] = {g_arg0, nullptr};

RC Start(const std::vector<Disk>& disks) {
    std::vector<std::string> entries;
    for (const auto& d : disks) entries.push_back(d.entry);
    fixtures::UseDisks(entries);
    void* out = nullptr;
    return enStartEngine(2, nullptr, 1, g_argv, 0, &out, 0);
}

// A failed stop is recorded but does not prevent the start, and the caller gets only Start's code.
// Callers look their records up again with At afterwards instead of keeping pointers from the
// previous run.
RC Restart(const std::vector<Disk>& disks) {
    EXPECT_EQ(enStopEngine(), RC_OK);
    return Start(disks);
}

// The record of disk `disk` that starts at `start` and is of one of the
// classes (PC_*).
PARTITION_INFO* At(uint32_t start, uint8_t classes = PC_PRIMARY | PC_LOGICAL, int disk = 0) {
    // Stays null when the engine finds no disk; the loop is then skipped and the lookup ends in
    // the failure below. The class mask is needed because several records can begin on one sector,
    // such as the container and the link at EXTENDED.
    DISK_INFO* d = nullptr;
    (void)enGetFirstDisk(&d);   // a missing disk fails what follows
    for (; d; d = d->Next)
        if (d->Number == disk)
            for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next)
                if (p->StartSect == start && (PiClass(p) & classes)) return p;
    ADD_FAILURE() << "no record at " << start;
    return nullptr;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(uint8_t(b));
    return v;
}

// The offset plus the count must stay within the data, since the iterators are not checked.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, size_t offset, size_t count) {
    return std::vector<uint8_t>(data.begin() + long(offset), data.begin() + long(offset + count));
}

std::string Text(const std::vector<uint8_t>& data, size_t offset, size_t count) {
    return std::string(reinterpret_cast<const char*>(data.data()) + offset, count);
}

// The menu table entry `index` of disk 0 of the boot manager at `bm`.
std::vector<uint8_t> TableEntry(const Disk& d, uint32_t bm, uint32_t index) {
    // Entries are 16 bytes long, so index 3 covers bytes 48 to 63 of the table's first sector.
    return Slice(fixtures::ReadImage(d.path, bm + BM_TABLE_SECTOR, 1), 16 * index, 16);
}

// Builds the 16 bytes expected in the table: one for the disk, three for head, sector and
// cylinder, one for the flag, eight for the name padded with spaces, and three zeros. The caller
// must pass three CHS values and a name of at most eight characters, because the copy into the
// padded buffer has no length check.
std::vector<uint8_t> Entry(int disk, std::initializer_list<int> chs, int flag, const char* name) {
    std::vector<uint8_t> e = Bytes({disk});
    for (int b : chs) e.push_back(uint8_t(b));
    e.push_back(uint8_t(flag));
    char padded[8];
    memset(padded, ' ', 8);
    memcpy(padded, name, strlen(name));
    e.insert(e.end(), padded, padded + 8);
    e.insert(e.end(), 3, 0);
    return e;
}

struct InstallCase {
    const char* what;
    uint32_t heads, spt, cyls;
    const char* script;
    uint32_t freeStart;      // the free space chosen
    uint32_t atEnd;
    uint32_t start, size;    // of the boot manager partition
    // Both give head, sector and cylinder of a sector inside the partition: sector number 2 is the
    // second sector, number 4 the fourth, as CHS sectors count from 1.
    std::vector<uint8_t> chs1, chs3;
    // Six bytes per entry: the first is the number of sectors to read, the third the sector, the
    // fourth the cylinder, the fifth the drive and the last the head.
    std::vector<uint8_t> readList;  // the entries that must be there, then zeros
};

// Sector 0 is the template with the patches, sector 1 the installation's
// preferences, sector 2 zeros, sectors 6-26 the program padded with zeros.
void ExpectLayout(const Disk& d, const InstallCase& c) {
    std::vector<uint8_t> s = fixtures::ReadImage(d.path, c.start, BM_SECTORS);
    std::vector<uint8_t> tmpl(g_BmBootSector, g_BmBootSector + 512);
    EXPECT_EQ(Text(s, 3, 6), "APJ&WN");
    EXPECT_EQ(Slice(s, 0, BS_DRIVE), Slice(tmpl, 0, BS_DRIVE));
    EXPECT_EQ(s[BS_DRIVE], 0x80);
    EXPECT_EQ(Slice(s, BS_CHS1, 3), c.chs1);
    std::vector<uint8_t> list = c.readList;
    // Filled up with zeros to the list's full size, so that leftovers in unused entries are
    // noticed too.
    list.resize(BS_READ_ENTRIES * BS_READ_ENTRY_SIZE, 0);
    EXPECT_EQ(Slice(s, BS_READ_LIST, list.size()), list);
    // 0xA9 is the first byte after the list, which takes the 90 bytes 0x4F to 0xA8. From there to
    // the signature the template must be unchanged.
    EXPECT_EQ(Slice(s, 0xA9, 510 - 0xA9), Slice(tmpl, 0xA9, 510 - 0xA9));
    EXPECT_EQ(Slice(s, 510, 2), Bytes({0x55, 0xAA}));

    std::vector<uint8_t> prefs(512, 0);
    prefs[PF_DRIVE] = 0x80;
    memcpy(&prefs[PF_CHS3], c.chs3.data(), 3);
    // 30 seconds at 18 ticks each are 540, or 0x021C, stored low byte first as 0x1C, 0x02.
    prefs[PF_TICKS] = 540 & 0xFF;
    prefs[PF_TICKS + 1] = 540 >> 8;
    prefs[PF_MODE] = 1;
    EXPECT_EQ(Slice(s, 512, 512), prefs);
    EXPECT_EQ(Slice(s, 1024, 512), std::vector<uint8_t>(512, 0));

    std::vector<uint8_t> program(g_BmProgram, g_BmProgram + BM_PROGRAM_SIZE);
    // The expected program is padded to the end of the partition's used area, so stale bytes
    // behind a shorter program would fail the comparison. Sectors 3 to 5 are not compared here;
    // the installation test looks for its entry in the table itself.
    program.resize((BM_SECTORS - BM_PROGRAM_SECTOR) * 512, 0);
    EXPECT_EQ(Slice(s, BM_PROGRAM_SECTOR * 512, program.size()), program);
}

}  // namespace

TEST(BootManager, InstallPlacesWritesAndActivatesThePartition) {
    // On the blank disk the first track stays free, so the partition starts at sector 63 and has
    // 1008 - 63 = 945 sectors. With 17 sectors per track the 27 sectors to load do not fit on one
    // track: 17 come from head 0 and 10 from head 1. Installing at the end of the free space picks
    // cylinder 99, the last of 100.
    const InstallCase cases[] = {
        {"beginning of a free space on a cylinder boundary, 16 x 63", 16, 63, 100, LAYOUT, FREE, 0, FREE,
         C16, Bytes({0, 2, 60}), Bytes({0, 4, 60}), Bytes({27, 2, 1, 60, 0x80, 0})},
        {"end of the free space", 16, 63, 100, LAYOUT, FREE, 1, 99 * C16, C16, Bytes({0, 2, 99}),
         Bytes({0, 4, 99}), Bytes({27, 2, 1, 99, 0x80, 0})},
        {"the first free space of a blank disk, at sector 0", 16, 63, 100, "", 0, 0, 63, C16 - 63,
         Bytes({1, 2, 0}), Bytes({1, 4, 0}), Bytes({27, 2, 1, 0, 0x80, 1})},
        {"17 sectors per track: two pieces", 16, 17, 100, "n\\np\\n1\\n1\\n20\\nw\\n", 20 * 272, 0,
         20 * 272, 272, Bytes({0, 2, 20}), Bytes({0, 4, 20}),
         Bytes({17, 2, 1, 20, 0x80, 0, 10, 2, 1, 20, 0x80, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        Disk d = FdiskDisk(tmp, "d.img", c.cyls, c.heads, c.spt, c.script);
        ASSERT_EQ(Start({d}), RC_OK);
        PARTITION_INFO* f = At(c.freeStart, PC_FREE);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->BmCaps & BMC_INSTALL);
        // Asked before and after the installation, so the answer is seen to change with it.
        EXPECT_EQ(enIsBootManagerPresent(), RC_NO_BOOT_MANAGER);
        ASSERT_EQ(enInstallBootManager(f, c.atEnd), RC_OK);
        PARTITION_INFO* bm = At(c.start, PC_PRIMARY);
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->NumSects, c.size);
        EXPECT_EQ(bm->Kind, FS_BOOT_MANAGER);
        EXPECT_TRUE(bm->Flags & PI_ACTIVE);
        EXPECT_EQ(bm->BmCaps, 0u) << "the boot manager is no menu entry";
        EXPECT_EQ(enIsBootManagerPresent(), RC_OK);
        ExpectLayout(d, c);
        // The table lists the disk's primary and extended records, the boot
        // manager with bit 7.
        std::vector<uint8_t> table = fixtures::ReadImage(d.path, c.start + BM_TABLE_SECTOR, 3);
        // The slot differs between the cases, so the first four entries are searched. The wanted
        // one has 0x80 for disk 0 with bit 7 set, then head, sector 1 and cylinder, where head and
        // cylinder are bytes 5 and 3 of the first read-list entry.
        bool found = false;
        for (int i = 0; i < 4; i++)
            found = found || (table[16 * i] == 0x80 && Slice(table, 16 * i + 1, 3) == Bytes({int(c.readList[5]), 1,
                                                                                             int(c.readList[3])}));
        EXPECT_TRUE(found);
        std::string dump = fixtures::RunOk("sfdisk -d " + fixtures::Quote(d.path));
        // sfdisk right-aligns the numbers to 12 columns, which the padding reproduces: 60480 gets
        // seven spaces in front.
        EXPECT_NE(dump.find("start=" + std::string(12 - std::to_string(c.start).size(), ' ') +
                            std::to_string(c.start) + ", size=" +
                            std::string(12 - std::to_string(c.size).size(), ' ') + std::to_string(c.size) +
                            ", type=a, bootable"),
                  std::string::npos)
            << dump;
        fixtures::RunOk("sfdisk -V " + fixtures::Quote(d.path));
        EXPECT_EQ(enStopEngine(), RC_OK);
    }
}

// An MBR without boot code (sfdisk leaves it all zeros before its disk
// identifier) gets the loader with the boot manager; any other code stays.
// The identifier and the table entries are kept.
TEST(BootManager, InstallPutsTheLoaderIntoAnMbrWithoutCode) {
    struct {
        const char* what;
        bool ownCode;
    } cases[] = {{"no code", false}, {"code of another loader", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // sfdisk writes its entries for 255 heads.
        constexpr uint32_t C255 = 255 * 63;
        Disk d = FdiskDisk(tmp, "d.img", 30, 255, 63, "");
        // The partition ends at sector 20 * 16065 = 321300, exactly where the free space used
        // below begins.
        fixtures::RunOk("printf 'label: dos\\nlabel-id: 0x1234abcd\\nstart=63, size=" + std::to_string(20 * C255 - 63) +
                        ", type=6\\n' | sfdisk -q " + fixtures::Quote(d.path));
        std::vector<uint8_t> mbr = fixtures::ReadImage(d.path, 0, 1);
        // Checks the premise of the first case: if sfdisk wrote code of its own, there would be no
        // empty MBR to fill.
        ASSERT_EQ(Slice(mbr, 0, MBR_CODE_SIZE), std::vector<uint8_t>(MBR_CODE_SIZE, 0));
        if (c.ownCode) {
            // Any pattern that is not all zeros serves as another loader's code; this one starts
            // with 0xA5 and changes from byte to byte, so a shifted or partial overwrite would
            // show.
            for (uint32_t i = 0; i < MBR_CODE_SIZE; i++) mbr[i] = uint8_t(0xA5 ^ i);
            fixtures::WriteImage(d.path, 0, mbr);
        }
        ASSERT_EQ(Start({d}), RC_OK);
        ASSERT_EQ(enInstallBootManager(At(20 * C255, PC_FREE), 0), RC_OK);
        const std::vector<uint8_t> now = fixtures::ReadImage(d.path, 0, 1);
        const std::vector<uint8_t> code = c.ownCode ? Slice(mbr, 0, MBR_CODE_SIZE)
                                                    : std::vector<uint8_t>(g_MbrTemplate, g_MbrTemplate + MBR_CODE_SIZE);
        EXPECT_EQ(Slice(now, 0, MBR_CODE_SIZE), code);
        // The identifier 0x1234abcd is stored low byte first at offset 440, behind the code area
        // and before the table at 446.
        EXPECT_EQ(Slice(now, 440, 4), Bytes({0xCD, 0xAB, 0x34, 0x12})) << "the disk identifier";
        EXPECT_EQ(Slice(now, 446, 16), Slice(mbr, 446, 16)) << "the first entry";
        const std::string dump = fixtures::RunOk("sfdisk -d " + fixtures::Quote(d.path));
        EXPECT_NE(dump.find("label-id: 0x1234abcd"), std::string::npos) << dump;
        EXPECT_NE(dump.find("type=a, bootable"), std::string::npos) << dump;
        EXPECT_EQ(enStopEngine(), RC_OK);
    }
}

TEST(BootManager, InstallRefusesBeforeWritingAnything) {
    TempDir tmp;
    // 1040 cylinders: the last free space lies above cylinder 1023.
    Disk d = FdiskDisk(tmp, "d.img", 1040, 16, 63, "n\\np\\n1\\n2\\n10\\nn\\np\\n2\\n1026\\n1030\\nw\\n");
    ASSERT_EQ(Start({d}), RC_OK);
    // Where an installation would write: the MBR and the free spaces' first cylinders.
    auto sums = [&] {
        // Two cylinders are hashed from cylinder 10 on, because after the installation there the
        // second attempt aims at cylinder 11. The last sum starts at cylinder 1030, where the
        // space above the limit begins.
        return fixtures::Sha256(d.path, 0, 64 * 512) + fixtures::Sha256(d.path, 10ull * C16 * 512, 2ull * C16 * 512) +
               fixtures::Sha256(d.path, 1030ull * C16 * 512);
    };
    std::string before = sums();
    PARTITION_INFO* high = At(1030 * C16, PC_FREE);
    ASSERT_NE(high, nullptr);
    EXPECT_FALSE(high->BmCaps & BMC_INSTALL);
    // The loader reads by CHS: a boot manager above the limit could never start.
    EXPECT_EQ(enInstallBootManager(high, 1), RC_BAD_ARGUMENT);
    EXPECT_EQ(enInstallBootManager(At(1008, PC_PRIMARY), 0), RC_BAD_ARGUMENT) << "not free space";
    EXPECT_EQ(sums(), before);

    ASSERT_EQ(enInstallBootManager(At(10 * C16, PC_FREE), 0), RC_OK);
    // Taken again after the successful installation, so the next comparison covers only the
    // refused second one.
    before = sums();
    EXPECT_EQ(enInstallBootManager(At(11 * C16, PC_FREE), 0), RC_NO_BOOT_MANAGER) << "one exists";
    EXPECT_EQ(sums(), before);
    EXPECT_EQ(enStopEngine(), RC_OK);
}

TEST(BootManager, ReadListFitsItsSpace) {
    DISK_INFO disk{};
    disk.Heads = 16;
    uint8_t s[512];
    // A piece ends at each track's end. From the last sector of a 17-sector track the 27 sectors
    // split into 1 + 17 + 9, three entries; with two sectors per track they need 14 from either
    // start. In the last two cases the final sector is start + 26: starting 26 before the limit it
    // falls on the limit itself and is refused, starting 27 before it is the last one allowed.
    struct {
        uint16_t spt;
        uint32_t start;
        RC rc;
        uint32_t entries;
    } cases[] = {
        {63, 63, RC_OK, 1},   {17, 17 * 16, RC_OK, 2},  {17, 17 * 16 + 16, RC_OK, 3},
        {2, 2, RC_OK, 14},    {2, 3, RC_OK, 14},        {1, 1, RC_BAD_ARGUMENT, 0},  // 27 pieces
        {63, 1024u * 16 * 63 - 26, RC_BAD_ARGUMENT, 0},  // past cylinder 1023
        {63, 1024u * 16 * 63 - 27, RC_OK, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.spt) + " sectors, start " + std::to_string(c.start));
        disk.SectsPerTrack = c.spt;
        disk.LimitSects = 1024u * 16 * c.spt;
        // The fill value makes bytes that the call did not write recognisable afterwards.
        memset(s, 0xEE, sizeof s);
        ASSERT_EQ(BmPatchBootSector(&disk, c.start, s), c.rc);
        if (c.rc) {
            EXPECT_EQ(s[BS_DRIVE], 0xEE) << "nothing patched";
            continue;
        }
        uint32_t total = 0, n = 0;
        for (; n < BS_READ_ENTRIES; n++) {
            const uint8_t* e = s + BS_READ_LIST + 6 * n;
            // CHS sector numbers start at 1, so an entry with sector and cylinder both 0 is unused
            // and ends the list.
            if (e[2] == 0 && e[3] == 0) break;
            total += e[0];
        }
        EXPECT_EQ(n, c.entries);
        EXPECT_EQ(total, BM_SECTORS);
        EXPECT_EQ(s[0xA9], 0xEE) << "the list stays in 0x4F-0xA8";
    }
}

namespace {

// The layout of LAYOUT with the boot manager installed at the beginning of
// the free space.
class BootManagerTest : public ::testing::Test {
protected:
    // Declared before d, because members are initialised in order of declaration and d's
    // initialiser creates its image in this directory.
    TempDir tmp;
    Disk d = FdiskDisk(tmp, "d.img", 100, 16, 63, LAYOUT);

    void SetUp() override {
        ASSERT_EQ(Start({d}), RC_OK);
        ASSERT_EQ(enInstallBootManager(At(FREE, PC_FREE), 0), RC_OK);
    }
    void TearDown() override { EXPECT_EQ(enStopEngine(), RC_OK); }

    // The extended boot record that describes the first logical partition is the first sector of
    // the extended partition.
    std::vector<uint8_t> Epbr() { return fixtures::ReadImage(d.path, EXTENDED, 1); }
    std::vector<uint8_t> Prefs() { return fixtures::ReadImage(d.path, FREE + BM_PREFS_SECTOR, 1); }
};

}  // namespace

TEST_F(BootManagerTest, CapabilitiesFollowTheMenu) {
    EXPECT_EQ(At(PRIMARY)->BmCaps, BMC_ADD);
    EXPECT_EQ(At(LOGICAL)->BmCaps, BMC_ADD);
    EXPECT_EQ(At(EXTENDED, PC_CONTAINER)->BmCaps, 0u);
    EXPECT_EQ(At(EXTENDED, PC_LINK)->BmCaps, 0u);
    // The free space inside the extended partition, behind the logical one on cylinders 21-40.
    EXPECT_EQ(At(40 * C16, PC_FREE)->BmCaps, 0u);
    EXPECT_EQ(At(FREE + C16, PC_FREE)->BmCaps, 0u) << "no second boot manager";

    ASSERT_EQ(enAddToBootManager(At(PRIMARY), "SYSTEM"), RC_OK);
    // Being on the menu replaces BMC_ADD by the rights to remove, rename and make default. Once
    // the entry is the default, BMC_SET_DEFAULT gives way to BMC_DEFAULT.
    EXPECT_EQ(At(PRIMARY)->BmCaps, BMC_ON_MENU | BMC_REMOVE | BMC_RENAME | BMC_SET_DEFAULT);
    ASSERT_EQ(enSetBootManagerDefault(At(PRIMARY)), RC_OK);
    EXPECT_EQ(At(PRIMARY)->BmCaps, BMC_DEFAULT | BMC_ON_MENU | BMC_REMOVE | BMC_RENAME);
}

TEST_F(BootManagerTest, PrimaryEntriesLiveInTheTable) {
    PARTITION_INFO* p = At(PRIMARY);
    ASSERT_EQ(enAddToBootManager(p, "SYSTEM"), RC_OK);
    // Sector 63 is head 1, sector 1, cylinder 0, while the extended partition at sector 20160 is
    // head 0, sector 1, cylinder 20.
    EXPECT_EQ(TableEntry(d, FREE, 0), Entry(0, {1, 1, 0}, 1, "SYSTEM"));
    EXPECT_EQ(TableEntry(d, FREE, 1), Entry(0, {0, 1, 20}, 0, "")) << "the extended partition";
    EXPECT_EQ(TableEntry(d, FREE, 2), Entry(0x80, {0, 1, 60}, 0, "")) << "the boot manager itself";

    {
        // The nearest named entry where no partition starts: none but the
        // given sector itself while every named entry has its partition.
        BOOT_MANAGER bm;
        ASSERT_EQ(bm.LoadBMTable(), RC_OK);
        EXPECT_EQ(bm.FindNearestEntry(p->Disk, PRIMARY), PRIMARY);
        EXPECT_EQ(bm.FindNearestEntry(p->Disk, 5000), 0u);
        std::vector<uint8_t> table = fixtures::ReadImage(d.path, FREE + BM_TABLE_SECTOR, 1);
        // A named entry for cylinder 2, where no partition starts. It goes into the fourth slot,
        // bytes 48 to 63, and is then the only candidate for sector 5000, so its own sector 2 *
        // 1008 = 2016 comes back.
        std::vector<uint8_t> old = Entry(0, {0, 1, 2}, 0, "OLD");
        std::copy(old.begin(), old.end(), table.begin() + 48);
        fixtures::WriteImage(d.path, FREE + BM_TABLE_SECTOR, table);
        // Closed and loaded again, so that the object works with the sector just written to the
        // image.
        bm.Close();
        ASSERT_EQ(bm.LoadBMTable(), RC_OK);
        EXPECT_EQ(bm.FindNearestEntry(p->Disk, 5000), 2 * C16);
    }

    ASSERT_EQ(enSetBootManagerEntry(p, "OS2", 1), RC_OK);
    EXPECT_EQ(TableEntry(d, FREE, 0), Entry(0, {1, 1, 0}, 1, "OS2"));
    EXPECT_EQ(TableEntry(d, FREE, 3), std::vector<uint8_t>(16, 0)) << "the table is rebuilt from the list";
    ASSERT_EQ(enSetBootManagerDefault(p), RC_OK);
    EXPECT_EQ(Text(Prefs(), PF_DEFAULT, 8), "OS2     ");
    // Renaming the default entry keeps it the default.
    ASSERT_EQ(enSetBootManagerEntry(p, "WARP", 1), RC_OK);
    EXPECT_EQ(Text(Prefs(), PF_DEFAULT, 8), "WARP    ");

    ASSERT_EQ(Restart({d}), RC_OK);
    p = At(PRIMARY);
    EXPECT_STREQ(p->BmName, "WARP");
    EXPECT_EQ(p->BmFlag, 1);
    EXPECT_TRUE(p->BmCaps & BMC_DEFAULT);

    ASSERT_EQ(enRemoveFromBootManager(p), RC_OK);
    // Removal clears only the flag and the name; the partition's position stays in its slot, as it
    // does for partitions that were never on the menu. Compare the deleted partition further down,
    // whose slot becomes all zeros.
    EXPECT_EQ(TableEntry(d, FREE, 0), Entry(0, {1, 1, 0}, 0, ""));
    EXPECT_EQ(Text(Prefs(), PF_DEFAULT, 8), "        ") << "the removed default leaves no default name";
    EXPECT_EQ(p->BmCaps, BMC_ADD);
    fixtures::RunOk("sfdisk -V " + fixtures::Quote(d.path));
}

TEST_F(BootManagerTest, LogicalEntriesLiveInTheirEpbr) {
    PARTITION_INFO* l = At(LOGICAL);
    std::vector<uint8_t> before = Epbr();
    ASSERT_EQ(enAddToBootManager(l, "DATA"), RC_OK);
    std::vector<uint8_t> after = Epbr();
    // For a logical partition the flag is byte 394 of its extended boot record and the name bytes
    // 395 to 402. The two slices below cover the rest, 0 to 393 and 403 to 511, so nothing else
    // may change.
    EXPECT_EQ(after[394], 1);
    EXPECT_EQ(Text(after, 395, 8), "DATA    ");
    EXPECT_EQ(Slice(after, 403, 109), Slice(before, 403, 109)) << "the table and the signature stay";
    EXPECT_EQ(Slice(after, 0, 394), Slice(before, 0, 394));

    ASSERT_EQ(Restart({d}), RC_OK);
    l = At(LOGICAL);
    EXPECT_STREQ(l->BmName, "DATA");
    EXPECT_EQ(l->BmFlag, 1);
    EXPECT_EQ(l->BmCaps, BMC_ON_MENU | BMC_REMOVE | BMC_RENAME | BMC_SET_DEFAULT);

    // Removing writes the partition's start as eight hexadecimal digits.
    ASSERT_EQ(enRemoveFromBootManager(l), RC_OK);
    after = Epbr();
    EXPECT_EQ(after[394], 0);
    EXPECT_EQ(Text(after, 395, 8), "00004eff");
    // Ties the digits above to the constant: 20160 + 63 = 20223 = 0x4EFF.
    EXPECT_EQ(LOGICAL, 0x4EFFu);
    EXPECT_EQ(l->BmCaps, BMC_ADD);
    fixtures::RunOk("sfdisk -V " + fixtures::Quote(d.path));
}

TEST_F(BootManagerTest, AFailedChangeReturnsItsCode) {
    PARTITION_INFO* l = At(LOGICAL);
    // The EPBR loses its signature behind the engine's back.
    fixtures::WriteImage(d.path, EXTENDED, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(enAddToBootManager(l, "DATA"), RC_NO_EPBR);
    EXPECT_STREQ(l->BmName, "") << "the record keeps what the disk says";
    EXPECT_EQ(l->BmFlag, 0);
    EXPECT_EQ(l->BmCaps, BMC_ADD);
    EXPECT_EQ(enSetBootManagerEntry(At(EXTENDED, PC_LINK), "LINK", 1), RC_WRONG_KIND);
}

TEST_F(BootManagerTest, Preferences) {
    BOOT_MANAGER_PREFS p{};
    {
        TraceCapture trace;
        ASSERT_EQ(enGetBootManagerPrefs(&p), RC_OK);
        // The trace shows the stored bytes: drive 0x80, then cylinder 60, head 0, sector 4, and
        // 0x021C = 540 ticks, which come back as 30 seconds.
        EXPECT_TRUE(trace.Contains("GetBootManagerPrefs: dchs 0x80 60 0 4 mu 0x0000 tt 0x021C\n")) << trace.Text();
        EXPECT_TRUE(trace.Contains("enGetBootManagerPrefs: Secs = 30 Mode = 1\n"));
    }
    EXPECT_EQ(p.WaitForever, 0);
    EXPECT_EQ(int(p.Seconds), 30);
    EXPECT_EQ(p.Mode, 1);

    std::vector<uint8_t> s = Prefs();
    // Ticks of 0xFFFF mean waiting without end; the seconds are then reported as 999 rather than
    // computed from the ticks.
    s[PF_TICKS] = 0xFF;
    s[PF_TICKS + 1] = 0xFF;
    fixtures::WriteImage(d.path, FREE + BM_PREFS_SECTOR, s);
    ASSERT_EQ(enGetBootManagerPrefs(&p), RC_OK);
    EXPECT_EQ(p.WaitForever, 1);
    EXPECT_EQ(int(p.Seconds), 999);

    // The cases run in order on one disk. 4000 seconds would be 72000 ticks, above 65535, so the
    // last case is refused and must find the ticks 0 and mode 0 that the case before it wrote, not
    // its own mode 1.
    struct {
        BOOT_MANAGER_PREFS in;
        RC rc;
        uint16_t ticks;
        uint8_t mode;
    } cases[] = {
        {{0, 30, 0}, RC_OK, 540, 0},
        {{1, 0, 1}, RC_OK, 0xFFFF, 1},
        {{0, 0, 0}, RC_OK, 0, 0},
        {{0, 4000, 1}, RC_BAD_ARGUMENT, 0, 0},  // does not fit the 16-bit ticks; nothing written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.in.Seconds));
        EXPECT_EQ(enSetBootManagerPrefs(&c.in), c.rc);
        s = Prefs();
        EXPECT_EQ(Get16(&s[PF_TICKS]), c.ticks);
        EXPECT_EQ(s[PF_MODE], c.mode);
    }
    EXPECT_EQ(s[PF_DRIVE], 0x80) << "the rest of the sector stays";
}

TEST(BootManager, WithoutABootManager) {
    TempDir tmp;
    Disk d = FdiskDisk(tmp, "d.img", 100, 16, 63, LAYOUT);
    ASSERT_EQ(Start({d}), RC_OK);
    // Values that differ from 0 and 1 make any write to the structure visible.
    BOOT_MANAGER_PREFS p{7, 7, 7};
    EXPECT_EQ(enGetBootManagerPrefs(&p), RC_NO_BOOT_MANAGER);
    EXPECT_EQ(p.WaitForever, 7) << "the caller keeps its values";
    EXPECT_EQ(enSetBootManagerPrefs(&p), RC_NO_BOOT_MANAGER);
    EXPECT_EQ(enAddToBootManager(At(PRIMARY), "SYSTEM"), RC_NO_BOOT_MANAGER);
    EXPECT_EQ(enSetBootManagerDefault(At(PRIMARY)), RC_NO_BOOT_MANAGER);
    {
        TraceCapture trace;
        EXPECT_EQ(enIsBootManagerPresent(), RC_NO_BOOT_MANAGER);
        EXPECT_TRUE(trace.Contains("enIsBootManagerPresent: 0\n"));
    }
    // One object is asked before and after the installation, so a remembered first answer would
    // fail the later check.
    BOOT_MANAGER bm;
    EXPECT_EQ(bm.IsPresent(), RC_NO_BOOT_MANAGER) << "the object and the entry point agree";
    EXPECT_EQ(At(PRIMARY)->BmCaps, 0u);
    ASSERT_EQ(enInstallBootManager(At(FREE, PC_FREE), 0), RC_OK);
    {
        TraceCapture trace;
        EXPECT_EQ(enIsBootManagerPresent(), RC_OK);
        EXPECT_TRUE(trace.Contains("enIsBootManagerPresent: 1\n"));
    }
    EXPECT_EQ(bm.IsPresent(), RC_OK);
    bm.Close();
    EXPECT_EQ(enStopEngine(), RC_OK);
}

TEST(BootManager, OnlyTheFirstDiskWithAFreeMbrEntryOffersInstallation) {
    TempDir tmp;
    // The fourth partition has no answer for its number, because fdisk takes the only one left by
    // itself.
    Disk full = FdiskDisk(tmp, "full.img", 100, 16, 63,
                          "n\\np\\n1\\n1\\n10\\nn\\np\\n2\\n11\\n20\\nn\\np\\n3\\n21\\n30\\nn\\np\\n31\\n40\\nw\\n");
    Disk blank = FdiskDisk(tmp, "blank.img", 100, 16, 63, "");
    ASSERT_EQ(Start({full, blank}), RC_OK);
    EXPECT_FALSE(At(40 * C16, PC_FREE, 0)->BmCaps & BMC_INSTALL) << "all four MBR entries taken";
    // This disk has free space and an empty MBR, so only its place as the second disk keeps it
    // from the offer.
    EXPECT_FALSE(At(0, PC_FREE, 1)->BmCaps & BMC_INSTALL) << "second disk";
    EXPECT_EQ(enStopEngine(), RC_OK);
}

TEST_F(BootManagerTest, AMovedPrimaryKeepsItsEntryAndADeletedOneLeavesNone) {
    PARTITION_INFO* p = At(PRIMARY);
    ASSERT_EQ(enAddToBootManager(p, "SYSTEM"), RC_OK);
    // The partition moves to the start of cylinder 1.
    ASSERT_EQ(SetEntryExtent(p, C16, 20 * C16), RC_OK);
    // The last two arguments are the old and the new start. The calls below pass 0 as the new
    // start for a deleted partition and 0 as the old one for a created partition.
    ASSERT_EQ(NotifyPartitionChange(p, nullptr, PRIMARY, C16), RC_OK);
    // The slot now names head 0, sector 1, cylinder 1, and keeps its flag and name.
    EXPECT_EQ(TableEntry(d, FREE, 0), Entry(0, {0, 1, 1}, 1, "SYSTEM"));
    ASSERT_EQ(Restart({d}), RC_OK);
    p = At(C16);
    EXPECT_STREQ(p->BmName, "SYSTEM");
    EXPECT_EQ(p->BmFlag, 1);

    // Deleted: the entry is emptied, so a partition made later at a start
    // of its own does not come up on the menu under the old name.
    ASSERT_EQ(NotifyPartitionChange(p, nullptr, C16, 0), RC_OK);
    EXPECT_EQ(TableEntry(d, FREE, 0), std::vector<uint8_t>(16, 0));
    ASSERT_EQ(NotifyPartitionChange(p, nullptr, 0, C16), RC_OK);
    EXPECT_EQ(TableEntry(d, FREE, 0), Entry(0, {0, 1, 1}, 0, ""));
}

TEST(BootManager, EntriesThatCannotTellTwoPartitionsApartAreOffTheMenu) {
    TempDir tmp;
    // Primaries at cylinders 1 and 1025 give the same CHS bytes; the one at
    // cylinder 10 does not.
    Disk d = FdiskDisk(tmp, "d.img", 1040, 16, 63,
                       "n\\np\\n1\\n2\\n10\\nn\\np\\n2\\n11\\n20\\nn\\np\\n3\\n1026\\n1030\\nw\\n");
    // CHS has ten bits for the cylinder, so 1025 comes out as 1025 - 1024 = 1 and both partitions
    // would be stored as head 0, sector 1, cylinder 1.
    const uint32_t low = C16, unique = 10 * C16, high = 1025 * C16, bm = 20 * C16;
    ASSERT_EQ(Start({d}), RC_OK);
    ASSERT_EQ(enInstallBootManager(At(bm, PC_FREE), 0), RC_OK);
    EXPECT_FALSE(At(low)->BmCaps & BMC_ADD);
    EXPECT_FALSE(At(high)->BmCaps & BMC_ADD);
    EXPECT_TRUE(At(unique)->BmCaps & BMC_ADD);
    EXPECT_EQ(enAddToBootManager(At(low), "LOW"), RC_BAD_ARGUMENT);

    // A table made elsewhere that puts those bytes on the menu.
    std::vector<uint8_t> table = fixtures::ReadImage(d.path, bm + BM_TABLE_SECTOR, 1);
    // Flag and name are set as for a regular menu entry, so only the ambiguous position can keep
    // the name off both partitions after the restart.
    std::vector<uint8_t> shared = Entry(0, {0, 1, 1}, 1, "SHARED");
    std::copy(shared.begin(), shared.end(), table.begin());
    fixtures::WriteImage(d.path, bm + BM_TABLE_SECTOR, table);
    ASSERT_EQ(Restart({d}), RC_OK);
    EXPECT_STREQ(At(low)->BmName, "");
    EXPECT_STREQ(At(high)->BmName, "");
    EXPECT_FALSE(At(low)->BmCaps & BMC_ON_MENU);

    // Rebuilding the table keeps them off the menu.
    ASSERT_EQ(enAddToBootManager(At(unique), "UNIQUE"), RC_OK);
    EXPECT_EQ(TableEntry(d, bm, 0), Entry(0, {0, 1, 1}, 0, ""));
    EXPECT_EQ(TableEntry(d, bm, 1), Entry(0, {0, 1, 10}, 1, "UNIQUE"));
    // The slots follow the start sectors: cylinders 1 and 10, the boot manager at 20, then 1025 in
    // the fourth. Its bytes equal those of the first slot, which is why neither may carry a name.
    EXPECT_EQ(TableEntry(d, bm, 3), Entry(0, {0, 1, 1}, 0, "")) << "the partition at cylinder 1025";
    EXPECT_EQ(enStopEngine(), RC_OK);
}
