// HPFS_VOLUME: the bad-block list, the label and geometry on disk, and a
// kernel-filled partition through the engine's move and copy, judged by
// the engine's check and by Linux's hpfs driver.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "engine/move/move.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/tables/ptable.h"
#include "engine/volumes/volumefactory.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsvolume.h"
#include "platform/plat.h"
#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/hpfsoracle.h"
#include "tests/support/ptfixtures.h"

using namespace hpfstest;

namespace {

constexpr uint32_t C = ptfix::CYL;

std::unique_ptr<HPFS_VOLUME> Volume(PARTITION_INFO* pi) {
    VOLUME* v = nullptr;
    EXPECT_EQ(CreateVolume(pi, nullptr, &v), 0u);
    return std::unique_ptr<HPFS_VOLUME>(dynamic_cast<HPFS_VOLUME*>(v));
}

std::vector<uint32_t> BadList(PARTITION_INFO* pi) {
    BAD_SECTOR_LIST list;
    BAD_SECTOR_LIST* p = &list;
    EXPECT_EQ(Volume(pi)->GetBadSectors(&p), 0u);
    return std::vector<uint32_t>(list.Items, list.Items + list.Count);
}

}  // namespace

// 511 listed sectors fill the first block: the next one takes a new block;
// a sector already listed is not added again; clearing frees both blocks.
TEST(HpfsVolume, BadBlockListGrowsAndClears) {
    HpfsDisk d(40000);
    PARTITION_INFO* pi = d.Open();
    ASSERT_EQ(d.Format("BAD"), 0u);
    CHECK_STATISTICS st{};
    ASSERT_EQ(d.Check(&st), 0u);
    const uint32_t freeBefore = st.Words[15];
    BAD_SECTOR_LIST first;
    for (uint32_t i = 0; i < 511; i++) (void)first.Add(30000 + i);   // a small list has room
    ASSERT_EQ(Volume(pi)->AddBadSectors(&first), 0u);
    BAD_SECTOR_LIST more;
    (void)more.Add(30000);   // listed already
    (void)more.Add(35000);   // a small list has room
    ASSERT_EQ(Volume(pi)->AddBadSectors(&more), 0u);
    std::vector<uint8_t> sb = d.Read(16);
    EXPECT_EQ(Get32(sb, 0x14), 512u);
    const uint32_t head = Get32(sb, 0x20);
    const uint32_t second = Get32(d.Read(head, 4), 0);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(second % 4, 0u);
    EXPECT_FALSE(IsFree(d, second));
    EXPECT_EQ(Get32(d.Read(second, 4), 4), 35000u);
    std::vector<uint32_t> listed = BadList(pi);
    ASSERT_EQ(listed.size(), 512u);
    EXPECT_EQ(listed.back(), 35000u);
    ASSERT_EQ(d.Check(&st), 0u);
    EXPECT_EQ(st.Words[16], 512u);
    EXPECT_FALSE(IsFree(d, 35000));

    ASSERT_EQ(Volume(pi)->ClearBadSectors(), 0u);
    EXPECT_EQ(Get32(d.Read(16), 0x14), 0u);
    EXPECT_TRUE(IsFree(d, second));
    EXPECT_TRUE(IsFree(d, 35000));
    EXPECT_EQ(Get32(d.Read(head, 4), 0), 0u);
    ASSERT_EQ(d.Check(&st), 0u);
    EXPECT_EQ(st.Words[15], freeBefore);
}

TEST(HpfsVolume, UsedMapCoversTheVolumeAndLeavesBadSectorsOut) {
    HpfsDisk d(20004, 100);
    PARTITION_INFO* pi = d.Open();
    ASSERT_EQ(d.Format("MAP"), 0u);
    BAD_SECTOR_LIST bad;
    (void)bad.Add(19000);   // a small list has room
    ASSERT_EQ(Volume(pi)->AddBadSectors(&bad), 0u);
    auto v = Volume(pi);
    BITMAP* map = nullptr;
    uint32_t per = 0, bits = 0;
    ASSERT_EQ(v->GetUsedMap(&map, &per, &bits), 0u);
    EXPECT_EQ(per, 1u);
    EXPECT_EQ(bits, 20004u);
    EXPECT_TRUE(map->IsSet(0));
    EXPECT_TRUE(map->IsSet(16));
    EXPECT_FALSE(map->IsSet(19000));
    for (uint32_t s = 0; s < bits; s++)
        if (s != 19000) ASSERT_EQ(map->IsSet(s) != 0, !IsFree(d, s)) << s;
    // A target on another disk adds nothing of the volume's own list; a bad
    // sector under a used one refuses the copy.
    PARTITION_INFO target = *pi;
    DISK_INFO other = *pi->Disk;
    target.Disk = &other;
    target.StartSect = 100000;
    BAD_SECTOR_LIST targetBad;
    ASSERT_EQ(v->GetTargetUsedMap(&map, &targetBad, &target, &per, &bits), 0u);
    EXPECT_EQ(targetBad.Count, 0u);
    (void)targetBad.Add(100000 + 16);   // a small list has room
    EXPECT_EQ(v->GetTargetUsedMap(&map, &targetBad, &target, &per, &bits), uint32_t(RC_BAD_SECTOR_IN_AREA));
}

TEST(HpfsVolume, LabelSerialAndGeometryInTheBootSector) {
    HpfsDisk d(20000);
    PARTITION_INFO* pi = d.Open();
    ASSERT_EQ(d.Format("X"), 0u);
    ASSERT_EQ(enSetLabel(pi, "ELEVENCHARS"), 0u);
    std::vector<uint8_t> bs = d.Read(0);
    EXPECT_EQ(std::string(bs.begin() + 0x2B, bs.begin() + 0x36), "ELEVENCHARS");
    char label[12] = {};
    ASSERT_EQ(Volume(pi)->GetLabel(label), 0u);
    EXPECT_STREQ(label, "ELEVENCHARS");
    EXPECT_STREQ(pi->Label, "ELEVENCHARS");
    ASSERT_EQ(Volume(pi)->SetSerialNumber(0x12345678), 0u);
    EXPECT_EQ(Get32(d.Read(0), 0x27), 0x12345678u);
    EXPECT_EQ(pi->Serial, 0x12345678u);
    ASSERT_EQ(Volume(pi)->SetGeometry(16, 32), 0u);
    bs = d.Read(0);
    EXPECT_EQ(bs[0x18] | (bs[0x19] << 8), 32);
    EXPECT_EQ(bs[0x1A] | (bs[0x1B] << 8), 16);
    // The same values still write the sector (the write fault shows it).
    plat::AddFault(plat::FaultOp::Write, 0, START, 1, 29);
    EXPECT_NE(Volume(pi)->SetGeometry(16, 32), 0u);
    plat::ClearFaults();
    ASSERT_EQ(enSetLabel(pi, ""), 0u);
    EXPECT_EQ(d.Read(0)[0x2B], 0);
    CHECK_STATISTICS st{};
    EXPECT_EQ(d.Check(&st), 0u);
}

// A volume whose superblock is spoiled is not moved or copied by its used
// map: that would carry nothing of it.
TEST(HpfsVolume, SpoiledSuperblockRefusesTheUsedMap) {
    HpfsDisk d(20000);
    PARTITION_INFO* pi = d.Open();
    ASSERT_EQ(d.Format("X"), 0u);
    std::vector<uint8_t> sb = d.Read(16);
    sb[0] ^= 0xFF;
    d.Write(16, sb);
    BITMAP* map = nullptr;
    uint32_t per = 0, bits = 0;
    EXPECT_EQ(Volume(pi)->GetUsedMap(&map, &per, &bits), uint32_t(RC_HPFS_SUPERBLOCK));
}

namespace {

// A disk of cylinder-aligned partitions holding a kernel-filled volume in
// partition 1 (start 63, four cylinders), room behind it and a second disk.
struct MoveDisks {
    fixtures::TempDir tmp;
    std::string img = tmp.file("disk.img"), second = tmp.file("second.img");
    static constexpr uint32_t SIZE = 4 * C - 63;
    PREFERENCES prefs;
    RECORDING_CALLBACK cb;

    bool Make(const std::string& volume) {
        cb.Prefs = &prefs;
        ptfix::MakeImage(img, 30);
        ptfix::FdiskDos(img, "n\np\n1\n1\n4\nt\n7\nw\n");
        fixtures::RunOk("dd if=" + fixtures::Quote(volume) + " of=" + fixtures::Quote(img) +
                        " bs=512 seek=63 conv=notrunc,sparse status=none");
        ptfix::MakeImage(second, 20);
        return true;
    }
    bool Open() { return ptfix::Open({img, second + "@64/32"}) == 0; }
    PARTITION_INFO* At(int disk, uint32_t start) {
        for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
            if (p->StartSect == start && p->Kind != FS_FREE && p->Kind != FS_EPBR) return p;
        return nullptr;
    }
    PARTITION_INFO* HpfsOn(int disk) {
        for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
            if (p->Kind == FS_HPFS) return p;
        return nullptr;
    }
    PARTITION_INFO* FreeOn(int disk) {
        for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
            if (p->Kind == FS_FREE) return p;
        return nullptr;
    }
    // The partition of a record as a file of its own.
    std::string Cut(const std::string& image, uint32_t start, uint32_t size, const std::string& name) {
        const std::string out = tmp.file(name);
        fixtures::RunOk("dd if=" + fixtures::Quote(image) + " of=" + fixtures::Quote(out) + " bs=512 skip=" +
                        std::to_string(start) + " count=" + std::to_string(size) + " conv=sparse status=none");
        return out;
    }
};

RC CheckRecord(PARTITION_INFO* pi, CHECK_STATISTICS* st) { return hpfstest::HpfsCheckRecord(pi, st); }

}  // namespace

TEST(HpfsVolumeOracle, MovedAndCopiedVolumesCarryEveryFile) {
    std::string why;
    const std::string volume = FilledVolume(MoveDisks::SIZE, &why, true);
    if (volume.empty() && !hpfsoracle::Unavailable().empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(volume.empty()) << why;
    const hpfsoracle::Report filled = FillReport(volume);
    MoveDisks m;
    ASSERT_TRUE(m.Make(volume));
    // A free sector of the volume with content of its own: only used
    // sectors travel, so the target keeps what it had there.
    HpfsDisk probe(MoveDisks::SIZE);
    probe.Paste(volume);
    uint32_t freeLsn = 0;
    for (uint32_t s = MoveDisks::SIZE - 1000; s < MoveDisks::SIZE && !freeLsn; s++)
        if (IsFree(probe, s)) freeLsn = s;
    ASSERT_NE(freeLsn, 0u);
    // A move keeps the partition's offset in its first cylinder.
    const uint32_t right = 12 * C + 63;
    fixtures::WriteImage(m.img, 63 + freeLsn, std::vector<uint8_t>(512, 0xA5));
    fixtures::WriteImage(m.img, right + freeLsn, std::vector<uint8_t>(512, 0x5A));

    // Right, with bad sectors in free parts of the target that join the list.
    ASSERT_TRUE(m.Open());
    RefreshAllOperations();
    const uint32_t bad1 = right + freeLsn - 2, bad2 = right + freeLsn - 1;
    for (uint32_t s : {bad1, bad2}) plat::AddFault(plat::FaultOp::Read, 0, s, 1, 23);
    PARTITION_INFO* pi = m.At(0, 63);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->Kind, FS_HPFS);
    ASSERT_EQ(enMove(pi, right - 63, MOVE_TEST_SECTORS), 0u);
    plat::ClearFaults();
    pi = m.HpfsOn(0);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->StartSect, right);
    CHECK_STATISTICS st{};
    EXPECT_EQ(CheckRecord(pi, &st), 0u);
    EXPECT_EQ(st.Words[16], 2u);
    EXPECT_EQ(fixtures::ReadImage(m.img, right + freeLsn, 1), std::vector<uint8_t>(512, 0x5A));
    const std::string movedRight = m.Cut(m.img, right, MoveDisks::SIZE, "right.img");

    // Left again, overlapping its old place.
    ASSERT_EQ(enMove(pi, 10 * C, 0), 0u);
    pi = m.HpfsOn(0);
    ASSERT_NE(pi, nullptr);
    ASSERT_LT(pi->StartSect, right);
    ASSERT_GT(pi->StartSect + MoveDisks::SIZE, right);   // over its old place
    EXPECT_EQ(CheckRecord(pi, &st), 0u);
    const std::string movedLeft = m.Cut(m.img, pi->StartSect, MoveDisks::SIZE, "left.img");

    // A copy onto the second disk, with its geometry, a new serial and a label.
    const uint32_t serial = pi->Serial;
    PARTITION_INFO* free = m.FreeOn(1);
    ASSERT_NE(free, nullptr);
    // Kept at its size: growing it to its cylinder's end is the resize's.
    ASSERT_EQ(kvCopyPartition(pi, free, 0, COPY_KEEP_SIZE), 0u);
    PARTITION_INFO* copy = m.HpfsOn(1);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(enSetLabel(copy, "THE COPY"), 0u);
    EXPECT_EQ(CheckRecord(copy, &st), 0u);
    std::vector<uint8_t> bs = fixtures::ReadImage(m.second, copy->StartSect, 1);
    EXPECT_NE(Get32(bs, 0x27), serial);
    EXPECT_EQ(Get32(bs, 0x27), copy->Serial);
    EXPECT_EQ(bs[0x18], 32);
    EXPECT_EQ(bs[0x1A], 64);
    EXPECT_EQ(std::string(bs.begin() + 0x2B, bs.begin() + 0x36), std::string("THE COPY\0\0\0", 11));
    const std::string copied = m.Cut(m.second, copy->StartSect, MoveDisks::SIZE, "copy.img");

    // A bad sector under a used sector of a copy target refuses the copy.
    free = m.FreeOn(1);
    ASSERT_NE(free, nullptr);
    const uint32_t target = free->StartSect;
    plat::AddFault(plat::FaultOp::Read, 1, target + 16, 1, 23);
    EXPECT_EQ(kvCopyPartition(pi, free, 0, MOVE_TEST_SECTORS | COPY_KEEP_SIZE), uint32_t(RC_BAD_SECTOR_IN_AREA));
    plat::ClearFaults();
    ptfix::Close();

    std::vector<hpfsoracle::Report> reports;
    std::string output;
    ASSERT_TRUE(hpfsoracle::Run({{movedRight}, {movedLeft}, {copied}}, &reports, {}, &output)) << output;
    ASSERT_EQ(reports.size(), 3u);
    for (const hpfsoracle::Report& r : reports) {
        EXPECT_TRUE(r.clean) << r.text;
        EXPECT_EQ(r.md5, filled.md5) << r.image;
    }
}
