// Boot sectors the NTFS volume refuses, and index buffer sizes read from the
// boot sector and the index root.
#include <gtest/gtest.h>

#include "engine/core/diskio.h"
#include "engine/core/dirlist.h"
#include "engine/volumes/volumefactory.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"

using namespace ntfstest;

namespace {

struct BOOT_CASE {
    const char* Name;
    uint32_t Offset;
    std::vector<uint8_t> Bytes;
    RC Rc;
};

const BOOT_CASE BOOT_CASES[] = {
    {"JumpByte", 0x00, {0x00}, RC_NTFS_BOOT_SIGNATURE},
    {"SectorsPerClusterThree", 0x0D, {3}, RC_NTFS_CLUSTER_SIZE},
    {"SectorsPerClusterZero", 0x0D, {0}, RC_NTFS_CLUSTER_SIZE},
    {"BytesPerSector1024", 0x0B, {0x00, 0x04}, RC_NTFS_CLUSTER_SIZE},
    {"BytesPerSectorZero", 0x0B, {0x00, 0x00}, RC_NTFS_CLUSTER_SIZE},
    {"Record1KiBAsPowerOfTwo", 0x40, {0xF6}, RC_OK},
    {"Record8KiB", 0x40, {0xF3}, RC_NTFS_RECORD_SIZE},
    {"RecordFiveClusters", 0x40, {0x05}, RC_NTFS_RECORD_SIZE},
    {"RecordZero", 0x40, {0x00}, RC_NTFS_RECORD_SIZE},
    {"TotalSectorsPast32Bits", 0x2C, {0x01}, RC_NTFS_CLUSTER_TOO_LARGE},
};

class NtfsBoot : public ::testing::TestWithParam<BOOT_CASE> {};

}  // namespace

TEST_P(NtfsBoot, OpenAnswers) {
    const BOOT_CASE& c = GetParam();
    const Fixture& f = GetFixture("12");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image);
    std::vector<uint8_t> boot = d.Read(0, 1);
    std::copy(c.Bytes.begin(), c.Bytes.end(), boot.begin() + c.Offset);
    d.Write(0, boot);
    d.OpenEngine();
    VOLUME* v = nullptr;
    EXPECT_EQ(CreateVolume(&d.pi, nullptr, &v), c.Rc);
    delete v;
    d.CloseEngine();
}

INSTANTIATE_TEST_SUITE_P(Boot, NtfsBoot, ::testing::ValuesIn(BOOT_CASES),
                         [](const ::testing::TestParamInfo<BOOT_CASE>& i) { return std::string(i.param.Name); });

// The byte at 0x44 is signed: 0xF4 means buffers of 4096 bytes, which the
// index roots of a volume with 512-byte clusters agree with. Buffers smaller
// than a cluster cannot be addressed and the index is refused before any
// write.
TEST(NtfsBoot, IndexBufferSizes) {
    for (const char* flavour : {"12", "30"}) {
        const Fixture& f = GetFixture(flavour);
        if (f.image.empty()) GTEST_SKIP() << f.skip;
        std::string dir = "\\" + f.info.at("widest index root");
        for (char& ch : dir)
            if (ch == '/') ch = '\\';
        NtfsDisk d;
        d.Make(f.image);
        std::vector<uint8_t> boot = d.Read(0, 1);
        const bool small = boot[0x0D] == 1;
        boot[0x44] = small ? 0xF4 : 0xF5;
        d.Write(0, boot);
        const std::string before = d.DiskSum();
        d.OpenEngine();
        NTFS_VOLUME v(&d.pi);
        ASSERT_EQ(v.OpenVolume(1, 0), RC_OK);
        DIRLIST list;
        EXPECT_EQ(v.ListDirectory(&list, dir.c_str(), LIST_ALL), small ? RC_OK : RC_NTFS_INDEX_SIZE) << flavour;
        (void)v.Close();   // tear-down
        d.CloseEngine();
        if (!small) {
            EXPECT_EQ(d.DiskSum(), before);
        }
    }
}

// The cluster bitmap of a resize's opening: the stream's own clusters are
// read whatever the new limit, so a shrink sees the files in the part it
// cuts and a growth reads no further than the stream.
TEST(NtfsBoot, BitmapsForANewClusterCount) {
    const Fixture& f = GetFixture("12");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image);
    d.OpenEngine();
    NTFS_VOLUME whole(&d.pi);
    ASSERT_EQ(whole.OpenVolume(1, 0), RC_OK);
    const uint32_t count = ClusterLimit(&whole);
    const uint32_t used = whole.UsedMap->CountSet(0, count - 1, count);
    (void)whole.Close();   // tear-down
    for (uint32_t limit : {count / 2, count * 2}) {
        NTFS_VOLUME v(&d.pi);
        ASSERT_EQ(v.OpenVolume(limit, 0), RC_OK) << limit;
        EXPECT_EQ(v.AllocationLimit, limit);
        EXPECT_GE(v.UsedMap->Capacity(), uint64_t(limit > count ? limit : count));
        EXPECT_EQ(v.UsedMap->CountSet(0, count - 1, count), used) << limit;
        if (limit > count) {
            EXPECT_GE(v.UsedMap->NextSet(RoundUp64(count)), limit);
        }
    }
    d.CloseEngine();
}
