// The operations on a partition's file system through the engine entry
// points: label, bad-sector retest, check, statistics and the details
// record, judged by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <memory>

#include "engine/ops/enops.h"
#include "engine/core/errorcounter.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "fat/fatcheck.h"
#include "fat/fatvolume.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/engine/ops_fixture.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/recording_callback.h"

using namespace opsfix;

namespace {

// An active FAT16 primary (cylinders 1-5, letter C), a FAT32 primary (6-20),
// a Linux primary (21-25).
struct Volumes {
    // The types are set after all three partitions exist, so fdisk asks for a number each time.
    Disk d{30, Primary(1, 1, 5) + Primary(2, 6, 20) + Primary(3, 21, 25) + Type(1, "6") + Type(2, "b") +
                   Type(3, "83") + Active(1)};
    // fdisk's cylinders count from 1 and these sectors from 0, so cylinder 6 starts at 5 * C. The
    // first partition starts at sector 63 and still ends on a cylinder boundary, which is why its
    // size is 63 short.
    uint32_t fat16 = 63, fat16Size = 5 * C - 63, fat32 = 5 * C, fat32Size = 15 * C, linux = 20 * C;
    Volumes() {
        d.Fat(fat16, fat16Size, 16, "SIXTEEN", 0x1616);
        d.Fat(fat32, fat32Size, 32, "THIRTYTWO", 0x3232);
        // File i is filled with the letter 'a' + i, so F3.TXT is all 'd'. The retest and
        // statistics tests rely on the letters, the count of five and the 3000 bytes each.
        for (int i = 0; i < 5; i++) d.PutFile(fat16, "F" + std::to_string(i) + ".TXT", std::string(3000, 'a' + i));
        d.PutFile(fat32, "ONE.TXT", "one");
    }
};

// Counts through a newly opened FAT_VOLUME, not one a test has changed in memory. A failed open is
// recorded as a test failure and gives 0 if there is no table.
uint32_t BadClusters(PARTITION_INFO* pi, std::vector<uint32_t>* which = nullptr) {
    FAT_VOLUME v(pi);
    EXPECT_EQ(v.Open(), RC_OK);
    if (!v.Table) return 0;
    uint32_t n = 0;
    // Clusters are numbered from 2, since the first two FAT entries stand for no cluster, and
    // MaxCluster() is itself a valid number.
    for (uint32_t c = 2; c <= v.Table->MaxCluster(); c++)
        if (v.Table->Get(c) == FAT_BAD) {
            n++;
            if (which) which->push_back(c);
        }
    return n;
}

}  // namespace

TEST(OpsLabel, SetAndRemoved) {
    Volumes v;
    ASSERT_TRUE(v.d.Open());
    for (uint32_t start : {v.fat16, v.fat32}) {
        PARTITION_INFO* pi = v.d.At(start);
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(enSetLabel(pi, "NEW NAME"), RC_OK) << start;
        EXPECT_NE(v.d.Mtools("mlabel", start, "-s ::").find("NEW NAME"), std::string::npos) << start;
        // The engine's record has to follow the disk, without the image being opened again.
        EXPECT_STREQ(pi->Label, "NEW NAME");
        // An empty label removes the one just set.
        ASSERT_EQ(enSetLabel(pi, ""), RC_OK) << start;
        EXPECT_NE(v.d.Mtools("mlabel", start, "-s ::").find("has no label"), std::string::npos) << start;
        EXPECT_TRUE(v.d.FsckClean(start, start == v.fat16 ? v.fat16Size : v.fat32Size)) << start;
    }
    EXPECT_EQ(enSetLabel(v.d.At(v.linux), "X"), RC_WRONG_KIND);
}

TEST(OpsRetest, OnlyClustersThatStillFailStayBad) {
    Volumes v;
    ASSERT_TRUE(v.d.Open());
    PARTITION_INFO* pi = v.d.At(v.fat16);
    uint32_t first = 0, spc = 0;
    {
        // Three free clusters near the end are marked bad by hand.
        FAT_VOLUME vol(pi);
        ASSERT_EQ(vol.Open(), RC_OK);
        const uint32_t high = vol.Table->MaxCluster();
        for (uint32_t c = high - 2; c <= high; c++) vol.Table->Set(c, FAT_BAD);
        ASSERT_EQ(vol.WriteFat(0), RC_OK);
        // Kept outside the block for the checks below. With high = 100, clusters 98 to 100 are
        // marked and the read fault sits in 99, so only first + 1 = 99 may stay bad.
        first = high - 2;
        spc = vol.Table->SectsPerCluster;
        // One sector of the middle cluster cannot be read.
        plat::AddFault(plat::FaultOp::Read, 0, pi->StartSect + vol.Table->ClusterToSector(first + 1) + 1, 1,
                       ERROR_READ_FAULT, -1);
    }
    // The planted fault lies in the data area, so reading the FAT for this count does not meet it.
    ASSERT_EQ(BadClusters(pi), 3u);
    RECORDING_CALLBACK cb;
    ASSERT_EQ(enRetestBadSectors(pi), RC_OK);
    // The fault must last through the whole retest, and is lifted before the results are read
    // back.
    plat::ClearFaults();
    std::vector<uint32_t> bad;
    EXPECT_EQ(BadClusters(pi, &bad), 1u);
    EXPECT_EQ(bad, std::vector<uint32_t>{first + 1});
    std::string why;
    EXPECT_TRUE(v.d.FsckClean(v.fat16, v.fat16Size, &why)) << why;
    // The retest must leave file data alone; F3.TXT was filled with 'd'.
    EXPECT_NE(v.d.Mtools("mtype", v.fat16, "::/F3.TXT").find("ddd"), std::string::npos);
    EXPECT_GT(spc, 0u);
    EXPECT_EQ(enRetestBadSectors(v.d.At(v.linux)), RC_WRONG_KIND);
}

TEST(OpsRetest, NothingIsWrittenWithoutTheLock) {
    Volumes v;
    ASSERT_TRUE(v.d.Open());
    PARTITION_INFO* pi = v.d.At(v.fat16);
    {
        FAT_VOLUME vol(pi);
        ASSERT_EQ(vol.Open(), RC_OK);
        vol.Table->Set(vol.Table->MaxCluster(), FAT_BAD);
        ASSERT_EQ(vol.WriteFat(0), RC_OK);
    }
    // Taken after the bad mark is written, so the retest has a cluster to free, and any write it
    // made would show as a different digest.
    const uint64_t before = v.d.Digest(v.fat16, v.fat16Size);
    ASSERT_NE(pi->Letter, '*');
    plat::FailDriveLock(ERROR_DRIVE_LOCKED);
    EXPECT_EQ(enRetestBadSectors(pi), RC_CANNOT_LOCK);
    // The lock failure is set in the platform layer and not in this test's objects, so it is
    // withdrawn here.
    plat::FailDriveLock(0);
    EXPECT_EQ(v.d.Digest(v.fat16, v.fat16Size), before);
    EXPECT_FALSE(pi->Flags & PI_LOCKED);
}

TEST(OpsCheck, ResultsByKind) {
    Volumes v;
    ASSERT_TRUE(v.d.Open());
    // cb is passed to no call, yet it gathers the errors the engine reports, so it must exist
    // before the checks run.
    RECORDING_CALLBACK cb;
    EXPECT_EQ(enCheckPartition(v.d.At(v.fat16), 0), RC_OK);
    EXPECT_EQ(enCheckPartition(v.d.At(v.fat32), 0), RC_OK);
    EXPECT_TRUE(cb.Errors.empty());
    EXPECT_EQ(g_ErrorCounter->ErrorLimit, CHECK_ERROR_LIMIT);
    EXPECT_EQ(enCheckPartition(v.d.At(v.linux), 0), RC_WRONG_KIND);
    // An unusable table's error is reported as critical.
    PARTITION_INFO* placeholder = drivefix::HandMadeRecord(0, 29 * C, C, 0x06, FS_BAD_TABLE);
    ASSERT_NE(placeholder, nullptr);
    // In an FS_BAD_TABLE record TableSect carries the error code, which comes back below as the
    // reported Code.
    placeholder->TableSect = RC_OVERLAP;
    EXPECT_EQ(enCheckPartition(placeholder, 0), RC_CANCELLED);
    // The two good volumes reported nothing, so this single entry is the placeholder's.
    ASSERT_EQ(cb.Errors.size(), 1u);
    EXPECT_EQ(cb.Errors[0].Code, RC_OVERLAP);
    EXPECT_EQ(cb.Errors[0].Severity, SEV_CRITICAL);
}

TEST(OpsCheck, ADamagedVolumeIsReported) {
    Volumes v;
    ASSERT_TRUE(v.d.Open());
    PARTITION_INFO* pi = v.d.At(v.fat16);
    {
        // The second FAT copy no longer matches the first.
        FAT_VOLUME vol(pi);
        ASSERT_EQ(vol.Open(), RC_OK);
        // The second copy follows the reserved sectors and one whole FAT: with the volume at 63, 4
        // reserved sectors and 20 per FAT, it starts at sector 87.
        const uint32_t copy2 = pi->StartSect + vol.Table->ReservedSects + vol.Table->SectsPerFat;
        std::vector<uint8_t> s = fixtures::ReadImage(v.d.img, copy2, 1);
        // XOR with a nonzero value changes the byte whatever it held. Byte 8 belongs to the entry
        // of cluster 4, as FAT16 entries take two bytes.
        s[8] ^= 0x5A;
        fixtures::WriteImage(v.d.img, copy2, s);
    }
    RECORDING_CALLBACK cb;
    (void)enCheckPartition(pi, 0);   // only what it leaves behind is tested
    EXPECT_FALSE(cb.Errors.empty());
}

TEST(OpsStatistics, FatFiguresFromWordOne) {
    Volumes v;
    ASSERT_TRUE(v.d.Open());
    RECORDING_CALLBACK cb;
    CHECK_STATISTICS stats;
    // The pattern makes a stray write to word 0 visible; the figures themselves start at word 1.
    for (auto& w : stats.Words) w = 0xA5A5A5A5u;
    ASSERT_EQ(enGetFsStatistics(v.d.At(v.fat16), &stats, 0), RC_OK);
    EXPECT_EQ(stats.Words[0], 0xA5A5A5A5u) << "word 0 is never written";
    const FAT_STATISTICS* s = reinterpret_cast<const FAT_STATISTICS*>(&stats.Words[1]);
    EXPECT_EQ(s->Files, 5u);
    EXPECT_GE(s->FileBytes, 5u * 3000);
    EXPECT_EQ(s->BadClusters, 0u);
    EXPECT_EQ(s->UsedBytes + s->FreeBytes + s->BadBytes, s->TotalBytes);
    // Kinds without a check fill nothing.
    for (auto& w : stats.Words) w = 0;
    // Unlike enCheckPartition, this returns RC_OK for the Linux partition, so only the untouched
    // zero shows that nothing was filled in.
    EXPECT_EQ(enGetFsStatistics(v.d.At(v.linux), &stats, 0), RC_OK);
    EXPECT_EQ(stats.Words[1], 0u);
}

TEST(OpsDetails, FatLayoutFromTheBootSector) {
    Volumes v;
    ASSERT_TRUE(v.d.Open());
    for (uint32_t start : {v.fat16, v.fat32}) {
        PARTITION_INFO* pi = v.d.At(start);
        PARTITION_DETAILS d;
        ASSERT_EQ(enGetPartitionInfo(pi, &d), RC_OK);
        EXPECT_EQ(d.Kind, DETAILS_FAT);
        EXPECT_EQ(d.HasFsDetails, 1);
        // The expected values come straight from the boot sector on the image, not through the
        // engine.
        const std::vector<uint8_t> b = fixtures::ReadImage(v.d.img, start, 1);
        const bool fat32 = start == v.fat32;
        EXPECT_EQ(d.Fat.FirstSect, start);
        // PiEnd is the sector after the partition, so the last one is PiEnd - 1. For the FAT16
        // volume that is 5 * C - 1, in cylinder 4 counted from 0.
        EXPECT_EQ(d.Fat.LastSect, uint32_t(PiEnd(pi) - 1));
        EXPECT_EQ(d.Fat.First.Cylinder, start / C);
        EXPECT_EQ(d.Fat.Last.Cylinder, (PiEnd(pi) - 1) / C);
        // Both partitions end on a cylinder boundary, so their last sector is the last of a track;
        // sectors count from 1.
        EXPECT_EQ(d.Fat.Last.Sector, 63);
        EXPECT_EQ(d.Fat.BytesPerSector, Get16(&b[11]));
        EXPECT_EQ(d.Fat.SectsPerCluster, b[13]);
        EXPECT_EQ(d.Fat.ReservedSects, Get16(&b[14]));
        EXPECT_EQ(d.Fat.NumFats, b[16]);
        EXPECT_EQ(d.Fat.RootEntries, Get16(&b[17]));
        // FAT32 keeps its FAT size as 32 bits at offset 36, FAT16 as 16 bits at offset 22.
        EXPECT_EQ(d.Fat.SectsPerFat, fat32 ? Get32(&b[36]) : Get16(&b[22])) << "kept whole";
        // Counted from the start of the volume, not of the disk: 4 reserved sectors, two FATs of
        // 20 and 32 root sectors would give 76.
        EXPECT_EQ(d.Fat.FirstDataSector, Get16(&b[14]) + b[16] * d.Fat.SectsPerFat + d.Fat.RootSects);
        EXPECT_EQ(d.Fat.UsedSects + d.Fat.FreeSects + d.Fat.BadSects, d.Fat.DataSects);
        EXPECT_EQ(d.Fat.Type, fat32 ? 0x0B : 0x06);
        EXPECT_EQ(d.Fat.Heads, 255);
    }
    PARTITION_DETAILS d;
    ASSERT_EQ(enGetPartitionInfo(v.d.At(v.linux), &d), RC_OK);
    EXPECT_EQ(d.Kind, DETAILS_PLAIN);
    EXPECT_EQ(d.HasFsDetails, 0);
    EXPECT_EQ(d.Plain.FirstSect, v.linux);
    EXPECT_EQ(d.Plain.NumSects, 5 * C);
    // Cylinders and heads count from 0 here, so fdisk's cylinder 21 is 20, while sectors count
    // from 1.
    EXPECT_EQ(d.Plain.First.Cylinder, 20);
    EXPECT_EQ(d.Plain.First.Head, 0);
    EXPECT_EQ(d.Plain.First.Sector, 1);
    // This is the cylinder count of the whole disk; the partition has only 5.
    EXPECT_EQ(d.Plain.Cylinders, 30);
}

TEST(OpsFormat, InfoAndKinds) {
    Volumes v;
    ASSERT_TRUE(v.d.Open());
    FORMAT_INFO info{};
    ASSERT_EQ(enGetFormatInfo(v.d.At(v.fat16), &info), RC_OK);
    EXPECT_EQ(info.Kinds, OFFER_FAT | OFFER_HPFS | OFFER_NTFS);
    EXPECT_EQ(info.SectorBytes, 512u);
    EXPECT_EQ(info.CylinderLimit, 1024u);
    PARTITION_INFO* container = nullptr;
    // The hand-made container takes the disk's last cylinder, which the three partitions leave
    // free.
    PARTITION_INFO* rec = drivefix::HandMadeRecord(0, 29 * C, C, 0x05, FS_EXTENDED);
    container = rec;
    EXPECT_EQ(enGetFormatInfo(container, &info), RC_WRONG_KIND);
    EXPECT_EQ(enFormat(v.d.At(v.linux), FS_LINUX, nullptr, 0), RC_WRONG_KIND);
}
