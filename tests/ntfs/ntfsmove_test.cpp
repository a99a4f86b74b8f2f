// Move and copy of NTFS 1.2 partitions that ntfs-3g filled: a logical
// partition to the right and to the left past its container's start, copies
// onto a second disk of another geometry (grown through the resize) and
// behind the source on its own disk; each checked before and after, judged
// by ntfs-3g's tools, the engine's check and every file's checksum. A volume
// the check faults is neither moved nor copied, and nothing is written.
#include <gtest/gtest.h>

#include "engine/move/move.h"
#include "engine/ops/engine.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"
#include "tests/support/ntfsfixtures.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;
using fixtures::Quote;

namespace {

constexpr uint32_t C = CYLINDER;

// The NTFS check traces this line once each time it runs.
uint32_t CheckRuns(const std::string& trace) {
    const std::string line = "kvNtfsCheckDisk: Partition information";
    uint32_t n = 0;
    for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) n++;
    return n;
}

std::string Extract(const std::string& disk, uint32_t start, uint32_t sectors, const std::string& out) {
    fixtures::RunOk(
        "dd if=" + Quote(disk) + " of=" + Quote(out) + " bs=1M skip=" + std::to_string(uint64_t(start) * 512) +
        " count=" + std::to_string(uint64_t(sectors) * 512) + " iflag=skip_bytes,count_bytes conv=sparse status=none");
    return out;
}

// ntfs-3g's tools and every name and file of the manifest; the engine's
// check finds nothing above a warning.
void ExpectWhole(PARTITION_INFO* pi, const std::string& disk, const ntfsfixtures::Fixture& f, const std::string& dir,
                 const std::string& step) {
    SCOPED_TRACE(step);
    ASSERT_NE(pi, nullptr);
    ExpectCheckedClean(pi);
    const std::string part = Extract(disk, pi->StartSect, pi->NumSects, dir + "/judged.img");
    std::string report;
    EXPECT_TRUE(ntfsfixtures::Verify(part, f.manifest, &report)) << report;
}

uint32_t Field32(const std::string& disk, uint64_t sector, uint32_t offset) {
    return Get32(&fixtures::ReadImage(disk, sector, 1)[offset]);
}

PARTITION_INFO* FirstFree(int disk, bool logical = false) {
    for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE && bool(p->Flags & PI_LOGICAL) == logical) return p;
    return nullptr;
}

class NtfsMoveCopy : public ::testing::Test {
protected:
    fixtures::TempDir tmp;
    ntfsfixtures::Fixture f;
    void TearDown() override { ptfix::Close(); }
};

}  // namespace

// A logical partition moves right inside its container, then left past the
// container's start, which moves along; the extended record stays one track
// in front and the hidden-sectors field is that track.
TEST_F(NtfsMoveCopy, ALogicalVolumeMovesRightAndLeftPastItsContainer) {
    NTFS_FIXTURE_OR_SKIP("v12", f);
    const std::string disk = tmp.file("logical.img");
    const std::string name = disk + "@3/32";
    const uint32_t sectors = uint32_t(f.sectors), ext = 50 * C;
    fixtures::MakeSparseFile(disk, uint64_t(ext + sectors + 200 * C) * 512);
    std::string out;
    ASSERT_EQ(fixtures::Run("printf 'n\\ne\\n1\\n" + std::to_string(ext) + "\\n" +
                                std::to_string(ext + sectors + 150 * C - 1) + "\\nn\\nl\\n" + std::to_string(ext + 32) +
                                "\\n" + std::to_string(ext + 32 + sectors - 1) +
                                "\\nt\\n5\\n7\\nw\\n' | fdisk -c=dos -u=sectors -H 3 -S 32 " + Quote(disk) + " 2>&1",
                            &out),
              0)
        << out;
    fixtures::RunOk("dd if=" + Quote(f.image) + " of=" + Quote(disk) + " bs=1M seek=" +
                    std::to_string(uint64_t(ext + 32) * 512) + " oflag=seek_bytes conv=notrunc,sparse status=none");
    for (uint32_t to : {ext + 80 * C + 32, 10 * C + 32}) {
        ASSERT_EQ(ptfix::Open({name}), 0u);
        PARTITION_INFO* pi = nullptr;
        for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
            if (p->Kind == FS_NTFS) pi = p;
        ASSERT_NE(pi, nullptr) << ptfix::ListText(&g_Disks[0]);
        ASSERT_TRUE(pi->Flags & PI_LOGICAL);
        RECORDING_CALLBACK cb;
        std::string trace;
        RC rc;
        {
            TraceCapture capture;
            rc = enMove(pi, to, 0);
            trace = capture.Text();
        }
        ASSERT_EQ(rc, RC_OK) << Findings(cb);
        EXPECT_EQ(CheckRuns(trace), 2u) << "checked before and after";
        EXPECT_EQ(pi->StartSect, to);
        EXPECT_EQ(pi->TableSect, to - 32);
        ExpectWhole(pi, disk, f, tmp.path(), "moved to " + std::to_string(to));
        ptfix::Close();
        EXPECT_EQ(Field32(disk, to, BS_HIDDEN_SECTS), 32u);
        const auto parts = ptfix::SfdiskParts(disk);
        ASSERT_EQ(parts.size(), 2u) << ptfix::ToString(parts);
        EXPECT_EQ(parts[1].start, to);
        EXPECT_EQ(parts[1].size, sectors);
        EXPECT_LE(parts[0].start, to - 32) << "the container holds the extended record";
        EXPECT_TRUE(ptfix::SfdiskVerifies(disk, &out)) << out;
    }
}

// Copies onto a second disk of 255 heads and 63 sectors, which grows the
// copy to its cylinder's end through the resize, as a primary and as a
// logical partition there, and behind the source on its own disk, where the
// cylinder's end is less than half a cylinder away. The copy has a new
// serial number in both halves of the field in the boot sector and its
// backup, its own disk's geometry, its start (a logical one its track) as
// hidden sectors, and every file; the source is not written.
TEST_F(NtfsMoveCopy, CopiesOntoASecondDiskAndBehindTheSource) {
    NTFS_FIXTURE_OR_SKIP("v12", f);
    NtfsDisk d;
    d.Make(f.image, 3000);
    const std::string second = tmp.file("second.img");
    ptfix::MakeImage(second, 40);
    const std::vector<uint8_t> sourceBoot = fixtures::ReadImage(d.disk, START, 1);
    const uint32_t sourceSerial = Get32(&sourceBoot[NB_SERIAL]);
    // Behind the source the copy reaches to the next cylinder's end.
    const uint32_t behind = (START + 2 * d.sectors + C - 1) / C * C - START - d.sectors;
    struct Target {
        const char* name;
        int disk;
        bool logical;
        uint32_t start, size, hidden, heads, spt;
    } targets[] = {
        {"second disk", 1, false, 63, 17 * ptfix::CYL - 63, 63, 255, 63},
        // An extended partition from cylinder 18 to the end first.
        {"second disk, logical", 1, true, 18 * ptfix::CYL + 63, 17 * ptfix::CYL - 63, 63, 255, 63},
        // The same disk: the geometry fields stay as the source has them.
        {"behind the source", 0, false, START + d.sectors, behind, START + d.sectors, Get16(&sourceBoot[BS_HEADS]),
         Get16(&sourceBoot[BS_SECTS_PER_TRACK])},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        if (t.logical) ptfix::FdiskDos(second, "n\ne\n2\n19\n40\nw\n");
        const std::string before = d.DiskSum();
        ASSERT_EQ(ptfix::Open({d.DiskName(), second}), 0u);
        PARTITION_INFO* source = ptfix::Find(START, FS_NTFS);
        ASSERT_NE(source, nullptr);
        PARTITION_INFO* free = FirstFree(t.disk, t.logical);
        ASSERT_NE(free, nullptr);
        RECORDING_CALLBACK cb;
        std::string trace;
        RC rc;
        {
            TraceCapture capture;
            rc = kvCopyPartition(source, free, 0, 0);
            trace = capture.Text();
        }
        ASSERT_EQ(rc, RC_OK) << Findings(cb) << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
        EXPECT_GE(CheckRuns(trace), 2u) << "the source checked before, the copy after";
        PARTITION_INFO* copy = ptfix::Find(t.start, FS_NTFS, t.disk);
        ASSERT_NE(copy, nullptr) << ptfix::ListText(&g_Disks[t.disk]);
        EXPECT_EQ(bool(copy->Flags & PI_LOGICAL), t.logical);
        const uint32_t size = t.size;
        EXPECT_EQ(copy->NumSects, size);
        const std::string image = t.disk ? second : d.disk;
        ExpectWhole(copy, image, f, tmp.path(), "the copy");
        if (&t == &targets[2]) ExpectWhole(source, d.disk, f, tmp.path(), "the source");
        ptfix::Close();
        if (t.disk) {
            EXPECT_EQ(d.DiskSum(), before) << "the source disk is not written";
        }
        const std::vector<uint8_t> boot = fixtures::ReadImage(image, t.start, 1);
        const uint32_t serial = Get32(&boot[NB_SERIAL]);
        EXPECT_NE(serial, sourceSerial);
        EXPECT_EQ(Get32(&boot[NB_SERIAL + 4]), serial);
        EXPECT_EQ(Get64(&boot[0x28]), size - 1u);
        EXPECT_EQ(fixtures::ReadImage(image, t.start + size - 1, 1), boot) << "the backup boot sector";
        EXPECT_EQ(Get32(&boot[BS_HIDDEN_SECTS]), t.hidden);
        EXPECT_EQ(Get16(&boot[BS_HEADS]), t.heads);
        EXPECT_EQ(Get16(&boot[BS_SECTS_PER_TRACK]), t.spt);
    }
}

// A volume whose check finds an error is neither moved nor copied; no disk
// changes.
TEST_F(NtfsMoveCopy, AFaultyVolumeIsNeitherMovedNorCopied) {
    NTFS_FIXTURE_OR_SKIP("v12-empty", f);
    NtfsDisk d;
    d.Make(f.image, 300);
    {
        Planter p(d);
        p.PutBytes(p.MirrorLcn * p.ClusterBytes + p.RecordSize + 0x100, {0x5A});
        p.Apply();
    }
    const std::string second = tmp.file("second.img");
    ptfix::MakeImage(second, 10);
    const std::string before = d.DiskSum(), secondBefore = fixtures::Sha256(second);
    for (const char* op : {"move", "copy"}) {
        SCOPED_TRACE(op);
        ASSERT_EQ(ptfix::Open({d.DiskName(), second}), 0u);
        PARTITION_INFO* pi = ptfix::Find(START, FS_NTFS);
        ASSERT_NE(pi, nullptr);
        RECORDING_CALLBACK cb;
        const RC rc =
            std::string(op) == "move" ? enMove(pi, START + 100 * C, 0) : kvCopyPartition(pi, FirstFree(1), 0, 0);
        EXPECT_NE(rc, RC_OK);
        EXPECT_FALSE(cb.Errors.empty()) << "the check's finding is reported";
        ptfix::Close();
        EXPECT_EQ(d.DiskSum(), before);
        EXPECT_EQ(fixtures::Sha256(second), secondBefore);
    }
}
