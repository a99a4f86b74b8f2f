// The FAT format: for sizes around each kind's boundary and the cluster-size
// table's steps, the new volume passes fsck.fat -n -v with the kind and
// cluster size expected, mtools writes and reads files on it, and its boot
// sector is new from the first byte to the last; a size the format refuses
// gets a code with a text and nothing is written. The boot code runs under
// QEMU and shows its message.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "fat/bootsector.h"
#include "fat/fatformat.h"
#include "fat/fatgeometry.h"
#include "fat/fatvolume.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/fixtures.h"
#include "tests/support/qemuscreen.h"
#include "tests/support/recording_callback.h"

namespace {

constexpr uint32_t START = 63;
constexpr uint32_t CYL = 255 * 63;

uint32_t Field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return 0;
    return uint32_t(std::stoul(m[1]));
}

struct FSCK {
    int status = -1;
    std::string out;
    int bits = 0;
    uint32_t clusters = 0, clusterBytes = 0;
};

// A disk image with one primary partition at sector 63, the engine opened on
// it, and the FAT32 preference as the case wants it.
class FormatDisk {
public:
    fixtures::TempDir tmp;
    std::string disk = tmp.file("disk.img");
    uint32_t sectors = 0;
    PARTITION_INFO* pi = nullptr;
    PREFERENCES prefs;
    RECORDING_CALLBACK callback;

    FormatDisk() { callback.Prefs = &prefs; }

    void Make(uint32_t size, uint8_t type = 0x06, uint64_t diskSectors = 0) {
        sectors = size;
        // Whole cylinders, one more than the partition reaches into.
        const uint64_t cylinders = (uint64_t(START) + size + CYL - 1) / CYL + 1;
        diskSectors = std::max<uint64_t>({diskSectors, cylinders * CYL, 2 * CYL});
        fixtures::MakeSparseFile(disk, diskSectors * 512);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", type);
        fixtures::RunOk("printf 'start=" + std::to_string(START) + ", size=" + std::to_string(size) + ", type=" + hex +
                        "\\n' | sfdisk -q " + fixtures::Quote(disk));
    }
    // Bytes an earlier file system left in the partition's first sectors.
    void Stale(uint32_t count = 64) {
        std::vector<uint8_t> junk(size_t(count) * 512);
        uint32_t x = 12345;
        for (auto& b : junk) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        junk[510] = 0x55;
        junk[511] = 0xAA;
        fixtures::WriteImage(disk, START, junk);
    }
    // Partitions of any size: the table check lets ends off the cylinder grid pass.
    void Open() {
        fixtures::UseDisks({disk});
        g_LibFlags |= LF_TOLERATE_TABLE_ERRORS;
        ASSERT_EQ(kvLibOpen(), RC_OK);
        DISK_INFO* list = nullptr;
        ASSERT_EQ(kvGetDiskList(&list), RC_OK);
        for (PARTITION_INFO* p = list->FirstPi; p != nullptr; p = p->Next)
            if (p->StartSect == START && p->Kind != FS_FREE) pi = p;
        ASSERT_NE(pi, nullptr);
        pi->Letter = '*';   // no system drive stands for the image

    }
    std::string Image() const { return disk + "@@" + std::to_string(uint64_t(START) * 512); }
    uint8_t TableType() { return fixtures::ReadImage(disk, 0, 1)[446 + 4]; }
    std::vector<uint8_t> Sector(uint32_t s) { return fixtures::ReadImage(disk, uint64_t(START) + s, 1); }
    uint64_t Blocks() {
        struct stat st{};
        stat(disk.c_str(), &st);
        return uint64_t(st.st_blocks);
    }
    // fsck.fat -n -v over the partition taken out of the disk.
    FSCK Fsck() {
        const std::string part = tmp.file("part.img");
        fixtures::RunOk("rm -f " + fixtures::Quote(part) + " && dd if=" + fixtures::Quote(disk) + " of=" +
                        fixtures::Quote(part) + " bs=1M iflag=skip_bytes,count_bytes conv=sparse status=none skip=" +
                        std::to_string(uint64_t(START) * 512) + " count=" + std::to_string(uint64_t(sectors) * 512));
        FSCK f;
        f.status = fixtures::Run("fsck.fat -n -v " + fixtures::Quote(part) + " 2>&1", &f.out);
        f.bits = int(Field(f.out, R"((\d+) bit entries)"));
        f.clusters = Field(f.out, R"((\d+) data clusters)");
        f.clusterBytes = Field(f.out, R"((\d+) bytes per cluster)");
        return f;
    }
};

uint8_t TypeFor(int bits, uint32_t clusters, uint32_t sectors) {
    if (bits == 12) return 0x01;
    if (bits == 32) return 0x0B;
    (void)clusters;
    return sectors <= 0xFFFF ? 0x04 : 0x06;
}

// The boot sector is ours from the first byte to the last.
void ExpectNewBootSector(const std::vector<uint8_t>& s, int bits) {
    const uint32_t code = bits == 32 ? FAT32_BOOT_CODE : FAT16_BOOT_CODE;
    EXPECT_EQ(s[0], 0xEB);
    EXPECT_EQ(s[1], code - 2);
    EXPECT_EQ(s[2], 0x90);
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + code, s.begin() + code + g_FatLoaderSize),
              std::vector<uint8_t>(g_FatLoader, g_FatLoader + g_FatLoaderSize));
    for (uint32_t i = code + g_FatLoaderSize; i < 510; i++) ASSERT_EQ(s[i], 0) << "stale byte at " << i;
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
}

// mtools writes a tree onto the volume and reads it back unchanged.
void ExpectFilesRoundTrip(FormatDisk& d) {
    const std::string in = d.tmp.file("in"), out = d.tmp.file("out");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(in + "/Sub Folder") + " " + fixtures::Quote(out));
    fixtures::RunOk("head -c 300000 /dev/urandom > " + fixtures::Quote(in + "/Big File.bin"));
    fixtures::RunOk("echo small > " + fixtures::Quote(in + "/SMALL.TXT"));
    fixtures::RunOk("head -c 5000 /dev/urandom > " + fixtures::Quote(in + "/Sub Folder/Inner file with a long name.dat"));
    const std::string img = fixtures::Quote(d.Image());
    fixtures::RunOk("cd " + fixtures::Quote(in) + " && mcopy -s -Q -i " + img + " * ::/");
    fixtures::RunOk("mcopy -s -n -i " + img + " ::/* " + fixtures::Quote(out));
    EXPECT_EQ(fixtures::Run("diff -r " + fixtures::Quote(in) + " " + fixtures::Quote(out)), 0);
}

struct FORMAT_CASE {
    const char* name;
    uint32_t sectors;
    uint8_t fat32Mode;          // FAT32_MODE_ENABLED or FAT32_MODE_DISABLED
    int bits;                   // 0: refused
    uint32_t sectsPerCluster;   // expected, or the refusal code
};
void PrintTo(const FORMAT_CASE& c, std::ostream* os) { *os << c.name; }

class FatFormatSizes : public ::testing::TestWithParam<FORMAT_CASE> {};

TEST_P(FatFormatSizes, FormatsOrRefusesWithAMessage) {
    const FORMAT_CASE& c = GetParam();
    FormatDisk d;
    ASSERT_EQ(d.prefs.SetFAT32Mode(c.fat32Mode), RC_OK);
    d.Make(c.sectors);
    d.Stale();
    ASSERT_NO_FATAL_FAILURE(d.Open());
    const std::vector<uint8_t> mbr = fixtures::ReadImage(d.disk, 0, 1), first = d.Sector(0);
    const uint64_t blocks = d.Blocks();

    FAT_VOLUME v(d.pi);
    const RC rc = v.Format("NEW VOL", 0);
    if (c.bits == 0) {
        EXPECT_EQ(rc, RC(c.sectsPerCluster));
        EXPECT_STRNE(GetErrorText(rc), "") << "code " << rc << " has no message";
        EXPECT_EQ(d.Blocks(), blocks) << "the refused format wrote to the image";
        EXPECT_EQ(fixtures::ReadImage(d.disk, 0, 1), mbr);
        EXPECT_EQ(d.Sector(0), first);
        return;
    }
    ASSERT_EQ(rc, RC_OK);
    const FSCK f = d.Fsck();
    ASSERT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(f.bits, c.bits) << f.out;
    EXPECT_EQ(f.clusterBytes, c.sectsPerCluster * 512) << f.out;
    EXPECT_EQ(f.bits, FatKindOfClusters(f.clusters) == FAT_KIND_12 ? 12 : FatKindOfClusters(f.clusters) == FAT_KIND_16 ? 16 : 32);
    EXPECT_EQ(d.TableType(), TypeFor(c.bits, f.clusters, c.sectors));
    EXPECT_EQ(d.pi->Type, d.TableType());
    const std::vector<uint8_t> boot = d.Sector(0);
    ExpectNewBootSector(boot, c.bits);
    if (c.bits == 32) {
        EXPECT_EQ(d.Sector(6), boot) << "backup boot sector";
    }
    EXPECT_NE(Get32(boot.data() + (c.bits == 32 ? 67 : 39)), 0u) << "serial number";
    std::string label;
    fixtures::Run("mlabel -s -i " + fixtures::Quote(d.Image()) + " ::", &label);
    EXPECT_NE(label.find("NEW VOL"), std::string::npos) << label;

    ExpectFilesRoundTrip(d);
    const FSCK after = d.Fsck();
    EXPECT_EQ(after.status, 0) << after.out;
}

constexpr uint8_t ON = FAT32_MODE_ENABLED, OFF = FAT32_MODE_DISABLED;
INSTANTIATE_TEST_SUITE_P(
    Sizes, FatFormatSizes,
    ::testing::Values(
        // Around 4,084 / 4,085 clusters at 4 sectors per cluster.
        FORMAT_CASE{"Fat12_4083", 16392, OFF, 12, 4}, FORMAT_CASE{"Fat12_4084", 16396, OFF, 12, 4},
        FORMAT_CASE{"Fat12_16400", 16400, OFF, 12, 4}, FORMAT_CASE{"Fat12_16404", 16404, OFF, 12, 4},
        FORMAT_CASE{"Fat16_4085", 16405, OFF, 16, 4}, FORMAT_CASE{"Fat16_4086", 16409, OFF, 16, 4},
        // The cluster-size steps of the format.
        FORMAT_CASE{"Step4", 260096, OFF, 16, 4}, FORMAT_CASE{"Step8", 260097, OFF, 16, 8},
        FORMAT_CASE{"Step16", 522241, OFF, 16, 16},
        // Below the FAT16 ceiling at 16 sectors, and above it.
        FORMAT_CASE{"Fat16_1044480", 1044480, OFF, 16, 16}, FORMAT_CASE{"Fat16_1046528", 1046528, OFF, 16, 32},
        FORMAT_CASE{"Fat16_1046528_Fat32On", 1046528, ON, 16, 32},
        FORMAT_CASE{"Fat32_1046529", 1046529, ON, 32, 8},
        FORMAT_CASE{"Fat16_1500000", 1500000, OFF, 16, 32}, FORMAT_CASE{"Fat32_1500000", 1500000, ON, 32, 8},
        FORMAT_CASE{"Fat16_2095104", 2095104, OFF, 16, 64},
        FORMAT_CASE{"Fat32_4192256", 4192256, ON, 32, 8},
        // Refused: nothing is written.
        FORMAT_CASE{"TooLargeForFat16", 4192256, OFF, 0, RC_TOO_LARGE_FOR_FAT},
        FORMAT_CASE{"TooLarge_4192257", 4192257, ON, 0, RC_TOO_LARGE_FOR_FAT},
        FORMAT_CASE{"TooSmall", 1000, OFF, 0, RC_FAT_CLUSTER_COUNT}),
    [](const ::testing::TestParamInfo<FORMAT_CASE>& i) { return std::string(i.param.name); });

TEST(FatFormat, ChoosesTheClusterSizeByPartitionSize) {
    PREFERENCES prefs;
    RECORDING_CALLBACK cb;
    cb.Prefs = &prefs;
    struct CASE {
        uint32_t sectors;
        uint8_t mode;
        uint32_t spc;
        RC rc;
    } cases[] = {
        {260096, OFF, 4, 0},     {260097, OFF, 8, 0},     {522240, OFF, 8, 0},     {1046528, OFF, 16, 0},
        {1500000, OFF, 32, 0},   {1500000, ON, 8, 0},     {4192256, OFF, 64, 0},   {4192256, ON, 8, 0},
        {4192257, OFF, 0, RC_TOO_LARGE_FOR_FAT},          {4192257, ON, 0, RC_TOO_LARGE_FOR_FAT},
    };
    for (const CASE& k : cases) {
        ASSERT_EQ(prefs.SetFAT32Mode(k.mode), RC_OK);
        uint32_t spc = 99;
        EXPECT_EQ(FAT_VOLUME::ChooseSectorsPerCluster(k.sectors, &spc), k.rc) << k.sectors;
        EXPECT_EQ(spc, k.spc) << k.sectors;
    }
}

// With an explicit cluster size, at the cluster counts where FAT16 ends and
// FAT32 begins.
TEST(FatFormat, ClusterCountBoundariesWithAGivenClusterSize) {
    struct CASE {
        uint32_t sectors, spc;
        int bits;
        uint32_t clusters;
        RC rc;
    } cases[] = {
        {1 + 2 * 255 + 32 + 65278 * 8, 8, 16, 65278, 0},
        {1 + 2 * 256 + 32 + 65279 * 8, 8, 0, 0, RC_FAT_CLUSTER_COUNT},
        {32 + 2 * 514 + 65537, 1, 32, 65537, 0},
        {32 + 2 * 514 + 65537 - 1, 1, 0, 0, RC_FAT_CLUSTER_COUNT},
    };
    for (const CASE& k : cases) {
        FormatDisk d;
        d.Make(k.sectors);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        const uint64_t blocks = d.Blocks();
        FAT_VOLUME v(d.pi);
        EXPECT_EQ(FormatFatVolume(&v, k.spc, nullptr, 0), k.rc) << k.sectors;
        if (k.rc != RC_OK) {
            EXPECT_EQ(d.Blocks(), blocks);
            continue;
        }
        const FSCK f = d.Fsck();
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_EQ(f.bits, k.bits) << f.out;
        EXPECT_EQ(f.clusters, k.clusters) << f.out;
        // An empty label: no label entry, the boot sector's field says so.
        const std::vector<uint8_t> boot = d.Sector(0);
        EXPECT_EQ(std::string(boot.begin() + (k.bits == 32 ? 71 : 43), boot.begin() + (k.bits == 32 ? 82 : 54)),
                  std::string(FAT_NO_LABEL));
        std::string listing;
        fixtures::Run("mdir -a -i " + fixtures::Quote(d.Image()) + " :: 2>&1", &listing);
        EXPECT_NE(listing.find("has no label"), std::string::npos) << listing;
    }
}

// A reformat of a FAT32 volume as FAT16 leaves nothing FAT32 behind: the
// reserved area, both boot sectors and the FSInfo sectors are gone.
TEST(FatFormat, ReformatsAFat32VolumeAsFat16) {
    FormatDisk d;
    ASSERT_EQ(d.prefs.SetFAT32Mode(OFF), RC_OK);
    d.Make(1500000, 0x0B);
    fixtures::RunOk("mkfs.fat -F 32 -s 8 -h 63 --offset 63 " + fixtures::Quote(d.disk) + " 750000");
    ASSERT_NO_FATAL_FAILURE(d.Open());
    FAT_VOLUME v(d.pi);
    ASSERT_EQ(v.Format("", 0), RC_OK);
    const FSCK f = d.Fsck();
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(d.TableType(), 0x06);
    ExpectNewBootSector(d.Sector(0), 16);
    // Sector 1 starts the first FAT; the old FSInfo and backup sectors are FAT sectors now.
    std::vector<uint8_t> fat = d.Sector(1);
    EXPECT_EQ(std::vector<uint8_t>(fat.begin(), fat.begin() + 4), (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::count(fat.begin() + 4, fat.end(), 0), 508);
    for (uint32_t s = 2; s < 12; s++) {
        const std::vector<uint8_t> x = d.Sector(s);
        EXPECT_EQ(std::count(x.begin(), x.end(), 0), 512) << "sector " << s;
    }
}

TEST(FatFormat, FullFormatMarksNoBadClustersOnAGoodDisk) {
    FormatDisk d;
    d.Make(40000);
    ASSERT_NO_FATAL_FAILURE(d.Open());
    FAT_VOLUME v(d.pi);
    ASSERT_EQ(v.Format("FULL", 1), RC_OK);
    const FSCK f = d.Fsck();
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_EQ(f.out.find("bad"), std::string::npos) << f.out;
    // The progress reached its end.
    ASSERT_FALSE(d.callback.Progress.empty());
    EXPECT_EQ(d.callback.Overall().back(), 100);
}

// Full format: an unreadable sector of the data area becomes a bad cluster;
// one in the system area fails the format before anything is written.
TEST(FatFormat, FullFormatMarksBadClustersAndRefusesABadSystemArea) {
    {
        FormatDisk d;
        d.Make(40000);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        FAT_TABLE t;
        ASSERT_EQ(MakeFatGeometry(&t, 1, 512, 40000, 4, 0, 2, 512), RC_OK);
        const uint32_t bad = t.FirstDataSector() + 4 * 100 + 2;     // in cluster 102
        plat::AddFault(plat::FaultOp::Read, 0, START + bad, 1, ERROR_CRC);
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Format("BAD", 1), RC_OK);
        const FSCK f = d.Fsck();
        EXPECT_EQ(f.status, 0) << f.out;
        const std::vector<uint8_t> fat = d.Sector(t.ReservedSects);
        EXPECT_EQ(Get16(fat.data() + 2 * 102), 0xFFF7) << "cluster 102 is marked bad";
        EXPECT_EQ(Get16(fat.data() + 2 * 101), 0);
        ExpectFilesRoundTrip(d);
    }
    {
        FormatDisk d;
        d.Make(40000);
        d.Stale();
        ASSERT_NO_FATAL_FAILURE(d.Open());
        const std::vector<uint8_t> before = fixtures::ReadImage(d.disk, START, 64);
        plat::ClearFaults();
        plat::AddFault(plat::FaultOp::Read, 0, START + 5, 1, ERROR_CRC);   // in the first FAT
        FAT_VOLUME v(d.pi);
        EXPECT_EQ(v.Format("BAD", 1), RC_BAD_SECTOR_IN_FS);
        EXPECT_EQ(fixtures::ReadImage(d.disk, START, 64), before) << "the surface test comes before any write";
        EXPECT_EQ(v.Table, nullptr);
        EXPECT_EQ(v.Locked, 0u);
    }
}

// A quick format writes everything, then finds the bad sector in its system
// area with the final test.
TEST(FatFormat, QuickFormatFindsABadSystemAreaAtTheEnd) {
    FormatDisk d;
    d.Make(40000);
    ASSERT_NO_FATAL_FAILURE(d.Open());
    plat::AddFault(plat::FaultOp::Read, 0, START + 5, 1, ERROR_CRC);
    FAT_VOLUME v(d.pi);
    EXPECT_EQ(v.Format("BAD", 0), RC_BAD_SECTOR_IN_FS);
    EXPECT_STRNE(GetErrorText(RC_BAD_SECTOR_IN_FS), "");
    ExpectNewBootSector(d.Sector(0), 16);
    EXPECT_EQ(d.Fsck().status, 0);
    EXPECT_EQ(v.Locked, 0u);
}

TEST(FatFormat, CancelLeavesTheVolumeClosedAndUnlocked) {
    FormatDisk d;
    d.Make(40000);
    ASSERT_NO_FATAL_FAILURE(d.Open());
    d.callback.CancelAtProgress(1, RC_CANCELLED, true);
    FAT_VOLUME v(d.pi);
    EXPECT_EQ(v.Format("X", 0), RC_CANCELLED);
    EXPECT_EQ(v.Table, nullptr);
    EXPECT_EQ(v.Locked, 0u);
    EXPECT_EQ(d.pi->Flags & PI_LOCKED, 0);
}

// Sizes the limits offer, formatted at exactly that size with that cluster
// size, give the kind and cluster size the limits promise.
TEST(FatFormat, SizesTheLimitsOfferFormatAsPromised) {
    struct OFFER {
        uint32_t size, spc;
        uint8_t kind;
    };
    std::vector<OFFER> offers;
    {
        FormatDisk src;
        ASSERT_EQ(src.prefs.SetFAT32Mode(ON), RC_OK);
        src.Make(300000, 0x06, 2200000);
        fixtures::RunOk("mkfs.fat -F 16 -s 8 -h 63 --offset 63 " + fixtures::Quote(src.disk) + " 150000");
        fixtures::RunOk("head -c 20000000 /dev/urandom > " + fixtures::Quote(src.tmp.file("data.bin")));
        fixtures::RunOk("mcopy -i " + fixtures::Quote(src.Image()) + " " + fixtures::Quote(src.tmp.file("data.bin")) + " ::/");
        ASSERT_NO_FATAL_FAILURE(src.Open());
        LIMITS* raw = nullptr;
        ASSERT_EQ(enGetLimits(src.pi, &raw, nullptr), RC_OK);
        FAT_LIMITS* l = static_cast<FAT_LIMITS*>(raw);
        for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++) {
            if (l->Fat16Min[i] != 0) offers.push_back({l->Fat16Min[i], 1u << i, LIMITS_FAT16});
            if (l->Fat16Max[i] != 0 && i >= 4) offers.push_back({l->Fat16Max[i], 1u << i, LIMITS_FAT16});
            if (l->Fat32Min[i] != 0 && i >= 5) offers.push_back({l->Fat32Min[i], 1u << i, LIMITS_FAT32});
        }
        delete raw;
    }
    ASSERT_GE(offers.size(), 6u);
    for (const OFFER& o : offers) {
        FormatDisk d;
        d.Make(o.size);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(FormatFatVolume(&v, o.spc, "OFFER", 0), RC_OK) << o.size << " sectors, " << o.spc;
        const FSCK f = d.Fsck();
        EXPECT_EQ(f.status, 0) << f.out;
        EXPECT_EQ(f.clusterBytes, o.spc * 512) << o.size;
        EXPECT_EQ(f.bits == 32, o.kind == LIMITS_FAT32) << o.size << " sectors, " << o.spc << ":\n" << f.out;
    }
}

// ------------------------------------------------------------ boot code

TEST(FatFormat, BootCodeShowsThatTheVolumeIsNotBootable) {
    if (fixtures::FindQemu() == nullptr) GTEST_SKIP() << "QEMU missing";
    for (bool fat32 : {false, true}) {
        FormatDisk d;
        ASSERT_EQ(d.prefs.SetFAT32Mode(fat32 ? ON : OFF), RC_OK);
        d.Make(fat32 ? 1100000 : 40000);
        ASSERT_NO_FATAL_FAILURE(d.Open());
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Format("BOOT", 0), RC_OK);
        ASSERT_EQ(d.Fsck().status, 0);
        // The volume alone, as the first disk: the BIOS runs its boot sector.
        const std::string part = d.tmp.file("part.img");
        const std::string screen = fixtures::BootScreen(part, "not bootable", d.tmp.path());
        EXPECT_NE(screen.find("This partition is not bootable."), std::string::npos) << screen;
        EXPECT_NE(screen.find("Insert a system disk and press any key."), std::string::npos);
    }
}

}  // namespace
