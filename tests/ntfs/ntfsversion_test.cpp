// A volume of version 3.1 (as mkntfs makes it): every operation says
// "Wrong version of NTFS" or passes it over, and nothing writes to it.
#include <gtest/gtest.h>

#include "engine/core/errorcounter.h"
#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/repairs/repairs.h"
#include "engine/ops/enops.h"
#include "engine/volumes/volumefactory.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;


TEST(NtfsVersion, ThreePointOneIsRefusedAndNeverWritten) {
    const Fixture& f = GetFixture("31");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image);
    const std::string before = fixtures::Sha256(d.disk, uint64_t(START) * 512, uint64_t(d.sectors) * 512);
    d.OpenEngine();
    PARTITION_INFO* pi = Listed(FS_NTFS, START);
    ASSERT_NE(pi, nullptr);
    RECORDING_CALLBACK cb;

    // The check reports it as its critical finding.
    EXPECT_EQ(enCheckPartition(pi, 0), RC_CANCELLED);
    ASSERT_FALSE(cb.Errors.empty());
    EXPECT_EQ(cb.Errors[0].Code, RC_NTFS_VERSION);
    EXPECT_EQ(cb.Errors[0].Severity, SEV_CRITICAL);
    // Information, usage, label, retest and the volume's own operations.
    PARTITION_DETAILS details{};
    EXPECT_EQ(enGetPartitionInfo(pi, &details), RC_NTFS_VERSION);
    EXPECT_EQ(GetPartitionUsage(pi), RC_NTFS_VERSION);
    EXPECT_EQ(enSetLabel(pi, "CHANGED"), RC_NTFS_VERSION);
    EXPECT_EQ(enRetestBadSectors(pi), RC_NTFS_VERSION);
    uint16_t label[12];
    EXPECT_EQ(NtfsGetLabel(pi, 11, label), RC_NTFS_VERSION);
    const uint16_t x[] = {'X', 0};
    EXPECT_EQ(NtfsSetLabel(pi, x), RC_NTFS_VERSION);
    VOLUME* v = nullptr;
    EXPECT_EQ(CreateVolume(pi, nullptr, &v), RC_NTFS_VERSION);
    EXPECT_EQ(v, nullptr);
    // The repair of "\BOOT.INI" passes it over.
    {
        TraceCapture trace;
        EXPECT_EQ(FixBootIni(BOOTINI_PARTITION_ADDED, pi), RC_OK);
        EXPECT_TRUE(trace.Contains("NTFS version not served")) << trace.Text();
    }
    // Creating and deleting another partition on the disk.
    PARTITION_INFO* free = Listed(FS_FREE, START);
    ASSERT_NE(free, nullptr);
    const uint32_t start = free->StartSect, size = 100 * CYLINDER;
    EXPECT_EQ(enCreate(free, FS_NO_FS, nullptr, size, start, 0), RC_OK);
    PARTITION_INFO* made = nullptr;
    DISK_INFO* list = nullptr;
    ASSERT_EQ(kvGetDiskList(&list), RC_OK);
    for (PARTITION_INFO* p = list->FirstPi; p; p = p->Next)
        if (p->StartSect >= start && p->Kind == FS_NO_FS) made = p;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(enDelete(made), RC_OK);
    d.CloseEngine();
    EXPECT_EQ(fixtures::Sha256(d.disk, uint64_t(START) * 512, uint64_t(d.sectors) * 512), before);
}
