// FAT through the engine entry points: create with a format and format over
// an existing partition, judged by fsck.fat, mtools and sfdisk.
#include <gtest/gtest.h>

#include "engine/ops/enops.h"
#include "engine/core/kvlib.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/ptable.h"
#include "tests/engine/ops_fixture.h"
#include "tests/support/recording_callback.h"

using namespace opsfix;

// Each test builds a disk, opens it, and runs enCreate or enFormat on a record with preferences in
// place. The outcome is then read from the image with outside tools and, in some tests, from the
// engine's record as well, so the two must agree. Where a neighbouring partition could be hurt,
// its digest is taken before the engine opens the disk and compared at the end.
TEST(OpsFat, CreateAtTheBeginningAndAtTheEndOfAFreeSpace) {
    for (bool atEnd : {false, true}) {
        Disk d(40, Primary(1, 1, 5) + Type(1, "83", false));
        const uint64_t linux = d.Digest(63, 5 * C - 63);
        ASSERT_TRUE(d.Open());
        PARTITION_INFO* free = d.Free();
        ASSERT_NE(free, nullptr);
        const uint32_t size = 10 * C;
        const uint32_t start = atEnd ? uint32_t(PiEnd(free)) - size : free->StartSect;
        Prefs p;
        ASSERT_EQ(enCreate(free, FS_FAT, "NEWVOL", size, start, 0), RC_OK) << atEnd;
        // The free space runs from cylinder 5 to the disk's end at 40, so ten cylinders start at 5
        // or at 40 - 10 = 30.
        const uint32_t at = atEnd ? 30 * C : 5 * C;
        std::string why;
        EXPECT_TRUE(d.Verifies(&why)) << why;
        ptfix::Part part = PartAt(d, at);
        EXPECT_EQ(part.size, size) << atEnd;
        EXPECT_EQ(part.type, 0x06u) << "FAT16 of 10 cylinders";
        EXPECT_TRUE(d.FsckClean(at, size, &why)) << why;
        EXPECT_NE(Label(d, at).find("NEWVOL"), std::string::npos) << Label(d, at);
        d.PutFile(at, "HELLO.TXT", "written by mtools");
        EXPECT_NE(d.Mtools("mtype", at, "::/HELLO.TXT").find("written by mtools"), std::string::npos);
        PARTITION_INFO* pi = d.At(at);
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(pi->Kind, FS_FAT);
        EXPECT_EQ(pi->Type, 0x06);
        EXPECT_GT(pi->FreeSects, 0u);
        // A fresh volume holds little but its FATs and root directory, so under a tenth may count
        // as used.
        EXPECT_LT(pi->UsedSects, pi->NumSects / 10);
        EXPECT_TRUE(pi->MoreOps & MOP_RESIZE);
        EXPECT_EQ(d.Digest(63, 5 * C - 63), linux);
    }
}

// The largest FAT size the create screens offer ends inside a cylinder; the
// rounding to the cylinder's end must not pass what FAT formats.
TEST(OpsFat, CreateOfTheLargestFatSizeStaysFormattable) {
    for (bool logical : {false, true}) {
        Disk d(300, logical ? Extended(1, 1, 300) : "");
        ASSERT_TRUE(d.Open());
        PARTITION_INFO* free = d.Free();
        ASSERT_NE(free, nullptr);
        Prefs p;
        ASSERT_EQ(enCreate(free, FS_FAT, "BIG", FAT_CREATE_LIMIT, free->StartSect, 0), RC_OK) << logical;
        // The first track is left out in both cases: sector 63 for a primary, and one track behind
        // the start of the extended partition at C for a logical.
        const uint32_t at = logical ? C + 63 : 63;
        ptfix::Part part = PartAt(d, at);
        EXPECT_LE(part.size, FAT_CREATE_LIMIT) << logical;
        EXPECT_EQ((at + part.size) % C, 0u) << "ends on a cylinder";
        // Rounding down to the cylinder's end may cost less than one cylinder, so adding C must
        // pass the limit again.
        EXPECT_GT(part.size + C, FAT_CREATE_LIMIT) << "no more than one cylinder given back";
        std::string why;
        EXPECT_TRUE(d.Verifies(&why)) << why;
        EXPECT_TRUE(d.FsckClean(at, part.size, &why)) << why;
    }
}

TEST(OpsFat, CreateHiddenNextToAVisibleFatPrimary) {
    Disk d(40, Primary(1, 1, 5) + Type(1, "6", false));
    d.Fat(63, 5 * C - 63, 16, "FIRST");
    ASSERT_TRUE(d.Open());
    Prefs p;
    PARTITION_INFO* free = d.Free();
    ASSERT_EQ(enCreate(free, FS_FAT, nullptr, 2 * C, free->StartSect, 0), RC_OK);
    // 2 cylinders: a FAT16 with a 16-bit sector count, hidden.
    EXPECT_EQ(PartAt(d, 5 * C).type, 0x14u);
    std::string why;
    EXPECT_TRUE(d.FsckClean(5 * C, 2 * C, &why)) << why;
    // The null label given to enCreate leaves the volume without a name.
    EXPECT_NE(Label(d, 5 * C).find("has no label"), std::string::npos);
}

TEST(OpsFat, FormatOverAnotherFileSystem) {
    // The second partition covers cylinders 5 to 19 and has the hidden type 0x16 from the start.
    Disk d(40, Primary(1, 1, 5) + Primary(2, 6, 20) + Type(1, "6") + Type(2, "16"));
    d.Fat(63, 5 * C - 63, 16, "FIRST");
    d.Fat(5 * C, 15 * C, 16, "OLD");
    d.PutFile(5 * C, "OLD.TXT", "old data");
    const uint64_t first = d.Digest(63, 5 * C - 63);
    ASSERT_TRUE(d.Open());
    Prefs p;
    PARTITION_INFO* pi = d.At(5 * C);
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(enFormat(pi, FS_FAT, "FRESH", 0), RC_OK);
    std::string why;
    EXPECT_TRUE(d.FsckClean(5 * C, 15 * C, &why)) << why;
    // The new root directory must no longer list the old file.
    EXPECT_EQ(d.Mtools("mdir", 5 * C, "-b ::").find("OLD.TXT"), std::string::npos);
    EXPECT_NE(Label(d, 5 * C).find("FRESH"), std::string::npos);
    EXPECT_EQ(PartAt(d, 5 * C).type, 0x16u) << "the hidden state is kept";
    // The record found before the format is still valid and carries the same type as the table.
    EXPECT_EQ(pi->Type, 0x16);
    EXPECT_EQ(d.Digest(63, 5 * C - 63), first);
    EXPECT_TRUE(d.Verifies());
}
