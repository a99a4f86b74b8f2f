// FAT resize through the limits object and enResize, judged by fsck.fat,
// mtools and sfdisk.
#include <gtest/gtest.h>

#include <memory>

#include "engine/move/move.h"
#include "engine/ops/enops.h"
#include "engine/core/kvlib.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/ptable.h"
#include "tests/engine/ops_fixture.h"
#include "tests/support/recording_callback.h"

using namespace opsfix;

// Resizes are requested through a LIMITS object: enGetLimits allocates one for a record,
// SetNewSize stores the wanted size, and enResize applies it to the partition. The caller owns the
// object and asks for a new one before the next resize. Afterwards the size in the table, and in
// places the engine's record, is compared with the request. The last test takes a volume that gets
// no limits at all and follows its data through a check, a move and a copy.
TEST(OpsFat, LimitsAndResize) {
    Disk d(40, Primary(1, 1, 10) + Type(1, "6", false));
    d.Fat(63, 10 * C - 63, 16, "DATA");
    d.PutFile(63, "A.TXT", std::string(20000, 'a'));
    ASSERT_TRUE(d.Open());
    Prefs p;
    PARTITION_INFO* pi = d.At(63);
    LIMITS* raw = nullptr;
    ASSERT_EQ(enGetLimits(pi, &raw, nullptr), RC_OK);
    std::unique_ptr<LIMITS> limits(raw);
    ASSERT_NE(dynamic_cast<FAT_LIMITS*>(raw), nullptr);
    EXPECT_LT(limits->GetMinimum(), pi->NumSects);
    EXPECT_GT(limits->GetMaximum(), pi->NumSects);
    // Thirty cylinders are free behind the partition, so its start can slide from 63 to 63 + 30 *
    // C, where its end meets the end of the disk.
    EXPECT_EQ(limits->HighestStart, 63 + 30 * C) << "the free space behind it";
    // The partition starts at sector 63, so subtracting 63 makes it end exactly on cylinder 20.
    limits->SetNewSize(20 * C - 63);
    ASSERT_EQ(enResize(pi, limits.get(), 0), RC_OK);
    std::string why;
    EXPECT_TRUE(d.Verifies(&why)) << why;
    ptfix::Part part = PartAt(d, 63);
    EXPECT_EQ(part.size, 20 * C - 63);
    EXPECT_TRUE(d.FsckClean(63, 20 * C - 63, &why)) << why;
    EXPECT_NE(d.Mtools("mtype", 63, "::/A.TXT").find(std::string(100, 'a')), std::string::npos);
    EXPECT_EQ(pi->NumSects, 20 * C - 63);
    EXPECT_TRUE(pi->MoreOps & MOP_RESIZE);

    // And back below its first size.
    raw = nullptr;
    // The first limits describe the partition before it grew, so new ones are fetched; the reset
    // below frees the old object.
    ASSERT_EQ(enGetLimits(pi, &raw, nullptr), RC_OK);
    limits.reset(raw);
    limits->SetNewSize(4 * C - 63);
    ASSERT_EQ(enResize(pi, limits.get(), 0), RC_OK);
    EXPECT_TRUE(d.Verifies(&why)) << why;
    EXPECT_EQ(PartAt(d, 63).size, 4 * C - 63);
    EXPECT_TRUE(d.FsckClean(63, 4 * C - 63, &why)) << why;
    EXPECT_NE(d.Mtools("mtype", 63, "::/A.TXT").find(std::string(100, 'a')), std::string::npos);
    // Used and free sectors have to add up to the whole partition after the record is updated.
    EXPECT_EQ(pi->UsedSects + pi->FreeSects, pi->NumSects);
}

TEST(OpsFat, LimitsOfOtherKinds) {
    Disk d(40, Primary(1, 1, 5) + Primary(2, 21, 25) + Type(1, "6") + Type(2, "83"));
    ASSERT_TRUE(d.Open());
    PARTITION_INFO* blank = d.At(63);
    ASSERT_EQ(blank->Kind, FS_NO_FS);
    LIMITS* raw = nullptr;
    ASSERT_EQ(enGetLimits(blank, &raw, nullptr), RC_OK);
    std::unique_ptr<LIMITS> limits(raw);
    // Without a file system there is no data to keep, so the minimum is the rest of the first
    // cylinder. The maximum reaches to the next partition at cylinder 20.
    EXPECT_EQ(limits->GetMinimum(), C - 63);
    EXPECT_EQ(limits->GetMaximum(), 20 * C - 63);
    EXPECT_EQ(limits->LowestStart, 63u);
    limits->SetNewSize(7 * C);
    ASSERT_EQ(enResize(blank, limits.get(), 0), RC_OK);
    // The requested 7 * C would end 63 sectors into the eighth cylinder, so the size is cut back
    // to the boundary before it.
    EXPECT_EQ(PartAt(d, 63).size, 7 * C - 63);
    EXPECT_TRUE(d.Verifies());
    // A non-null start value shows that enGetLimits itself clears the pointer when it refuses.
    LIMITS* none = reinterpret_cast<LIMITS*>(1);
    EXPECT_EQ(enGetLimits(d.At(20 * C), &none, nullptr), RC_WRONG_KIND);
    EXPECT_EQ(none, nullptr);
}

TEST(OpsFat, AVolumeOf4096ByteSectorsKeepsItsLayout) {
    Disk d(40, Primary(1, 1, 10) + Type(1, "6", false));
    const std::string part = d.tmp.file("part.img");
    // The volume is built in a file of its own and copied to sector 63. That is byte 32256, which
    // is no multiple of its 4096-byte sectors.
    fixtures::MakeSparseFile(part, uint64_t(10 * C - 63) * 512);
    fixtures::RunOk("mkfs.fat -F 16 -S 4096 -g 255/63 -h 63 -n BIGSECT " + fixtures::Quote(part) + " >/dev/null");
    // notrunc keeps the rest of the disk image, and sparse skips blocks of zeros, which relies on
    // the target area still being zero.
    fixtures::RunOk("dd if=" + fixtures::Quote(part) + " of=" + fixtures::Quote(d.img) +
                    " bs=512 seek=63 conv=notrunc,sparse status=none");
    d.PutFile(63, "A.TXT", std::string(20000, 'a'));
    const std::string before = d.tmp.file("before.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.img) + " " + fixtures::Quote(before));
    ASSERT_TRUE(d.Open());
    Prefs p;
    PARTITION_INFO* pi = d.At(63);
    ASSERT_EQ(pi->BytesPerSect, 4096);
    // What works in the volume's own sectors is offered; the layout changes,
    // which work in 512-byte sectors, are not.
    EXPECT_EQ(pi->MoreOps & (MOP_CHECK | MOP_MOVE | MOP_FORMAT), MOP_CHECK | MOP_MOVE | MOP_FORMAT);
    EXPECT_EQ(pi->Ops & (OP_LABEL | OP_RETEST), OP_LABEL | OP_RETEST);
    EXPECT_FALSE(pi->MoreOps & (MOP_RESIZE | MOP_CONVERT));
    EXPECT_FALSE(pi->Ops & (OP_CLUSTER_SIZE | OP_ROOT_SIZE));
    EXPECT_EQ(enCheckPartition(pi, 0), RC_OK);
    LIMITS* raw = nullptr;
    EXPECT_EQ(enGetLimits(pi, &raw, nullptr), RC_FS_NOT_SUPPORTED);
    delete raw;
    ptfix::Close();
    // Nothing was written but the preferences sector of the first track.
    EXPECT_EQ(fixtures::Sha256(d.img, 0, 512), fixtures::Sha256(before, 0, 512));
    EXPECT_EQ(fixtures::Sha256(d.img, 63 * 512), fixtures::Sha256(before, 63 * 512));

    // Moved and copied, the volume keeps its sectors; the copy's partition
    // reaches to its cylinder's end around a volume of the same size.
    ASSERT_TRUE(d.Open());
    ASSERT_EQ(enMove(d.At(63), 63 + 5 * C, 0), RC_OK);
    ptfix::Close();
    ASSERT_TRUE(d.Open());
    // The moved volume covers the disk from 63 + 5 * C up to cylinder 15. Free(1) is therefore the
    // space behind it, and the copy starts at 15 * C.
    ASSERT_EQ(kvCopyPartition(d.At(63 + 5 * C), d.Free(1), 0, 0), RC_OK);
    ptfix::Close();
    std::string why;
    EXPECT_TRUE(d.Verifies(&why)) << why;
    for (const uint32_t start : {63 + 5 * C, 15 * C}) {
        const ptfix::Part part = PartAt(d, start);
        ASSERT_NE(part.size, 0u) << start;
        EXPECT_TRUE(d.FsckClean(start, part.size, &why)) << start << ": " << why;
        // The whole file must come back in one unbroken run, so a single misplaced cluster would
        // show.
        EXPECT_NE(d.Mtools("mtype", start, "::/A.TXT").find(std::string(20000, 'a')), std::string::npos) << start;
    }
}
