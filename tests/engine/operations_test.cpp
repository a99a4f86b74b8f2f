// Operation flags, copy targets and type names of partition records.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/ops/enops.h"
#include "engine/tables/ptable.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"

using fixtures::TempDir;
using namespace ptfix;

namespace {

// Covers how the engine decides what may be done with a partition record. The Operations tests
// mostly write an image, open it, and read the Ops, MoreOps and State bits that the engine left in
// the records chained from g_Disks. CopyFits and the TypeNames tests need no image: they fill
// structs or plain values by hand and run them through a table of cases. Where an image is used,
// Open has to succeed first, because the lookups walk the lists it builds. Positions and sizes are
// in sectors, mostly written as multiples of C.
constexpr uint32_t C = CYL;

// Puts a newline after each entry, the last one included; an empty list gives an empty string.
std::string Script(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// The type is pasted in as text, so it has to be spelled as the script expects it: Line(63, 100,
// "6", true) gives "start=63, size=100, type=6, bootable".
std::string Line(uint32_t start, uint32_t size, const char* type, bool boot = false) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type +
           (boot ? ", bootable" : "");
}

// mkfs.fat counts the volume in blocks of 1024 bytes, hence size / 2: ten cylinders are 160650
// sectors and become 80325 blocks. The start is passed twice, as the hidden sector count stored in
// the boot sector (-h) and as the place in the image to write to (--offset).
void FormatFat16(const std::string& img, uint32_t start, uint32_t size, int sectorsPerCluster) {
    fixtures::RunOk("mkfs.fat -F 16 -s " + std::to_string(sectorsPerCluster) + " -g 255/63 -h " +
                    std::to_string(start) + " --offset=" + std::to_string(start) + " " + fixtures::Quote(img) + " " +
                    std::to_string(size / 2));
}

// Returns the first free record in list order, or nullptr if the disk has none. It is the engine's
// own record and not a copy, so State bits set by a later call can be read through the same
// pointer.
PARTITION_INFO* FirstFree(int disk = 0) {
    for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE) return p;
    return nullptr;
}

}  // namespace

TEST(Operations, HideIsNotOfferedForTheActivePrimaryOfTheFirstDisk) {
    TempDir tmp;
    std::string a = tmp.file("a.img"), b = tmp.file("b.img");
    // Both images get the same layout, so a differing flag can only come from the disk's index or
    // the partition's own state.
    for (const auto& img : {a, b}) {
        drivefix::MakeDisk(img, 30, Script({Line(63, 10 * C - 63, "6", true), Line(10 * C, 10 * C, "6")}));
        drivefix::FormatFat(img, 63, 10 * C - 63, 16, "ONE", 1);
        drivefix::FormatFat(img, 10 * C, 10 * C, 16, "TWO", 2);
    }
    ASSERT_EQ(Open({a, b}), 0u);
    // Three records separate the conditions: active on disk 0 loses hide, while inactive on disk 0
    // and active on disk 1 both keep it.
    EXPECT_FALSE(Find(63, FS_FAT, 0)->Ops & OP_HIDE);
    EXPECT_TRUE(Find(10 * C, FS_FAT, 0)->Ops & OP_HIDE);
    EXPECT_TRUE(Find(63, FS_FAT, 1)->Ops & OP_HIDE);
    EXPECT_FALSE(Find(63, FS_FAT, 0)->Ops & OP_SET_ACTIVE) << "already active";
    EXPECT_TRUE(Find(10 * C, FS_FAT, 0)->Ops & OP_SET_ACTIVE);
    // A hidden type offers unhide instead.
    PARTITION_INFO* p = Find(10 * C, FS_FAT, 0);
    p->Type = 0x16;
    // Ops is stored in the record, so the changed Type shows in the flags only after this
    // recompute.
    RefreshOperations(p);
    EXPECT_TRUE(p->Ops & OP_UNHIDE);
    EXPECT_FALSE(p->Ops & OP_HIDE);
}

TEST(Operations, RootDirectoryResizeFollowsTheClusterSize) {
    TempDir tmp;
    std::string img = tmp.file("d.img");
    drivefix::MakeDisk(img, 30, Script({Line(C, 10 * C, "6"), Line(11 * C, 10 * C, "6")}));
    // Same size, different clusters: 32 sectors (16 KB) here and 16 sectors (8 KB) for the next
    // one. Only the volume with the smaller clusters is offered the root directory resize.
    FormatFat16(img, C, 10 * C, 32);
    FormatFat16(img, 11 * C, 10 * C, 16);
    ASSERT_EQ(Open({img}), 0u);
    PARTITION_INFO* big = Find(C, FS_FAT);
    PARTITION_INFO* small = Find(11 * C, FS_FAT);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(big->Ops & OP_ROOT_SIZE);
    EXPECT_TRUE(small->Ops & OP_ROOT_SIZE);
    uint8_t fatOps = OP_LABEL | OP_RETEST | OP_CLUSTER_SIZE;
    // Convert is offered once the engine has the conversion.
    const uint8_t convert = HpfsConversionAvailable() ? MOP_CONVERT : 0;
    uint8_t fatMore = MOP_FORMAT | MOP_DELETE | MOP_RESIZE | convert | MOP_MOVE | MOP_CHECK | MOP_INFO;
    // Compares for equality so that the bit must be clear when there is no conversion. The mask
    // test on fatMore can't show that, since a zero convert drops out of the mask.
    EXPECT_EQ(small->MoreOps & MOP_CONVERT, convert);
    // Comparing with the whole mask demands every flag; testing the masked value for non-zero
    // would pass with just one of them.
    EXPECT_EQ(small->Ops & fatOps, fatOps);
    EXPECT_EQ(small->MoreOps & fatMore, fatMore);
}

TEST(Operations, FatCopiesMustEndBelowCylinder1024) {
    TempDir tmp;
    std::string img = tmp.file("d.img");
    // The Linux partition fills cylinders 20 to 1014, so the only large free space starts at 1015.
    // A FAT of ten cylinders copied there would end at 1025, past the limit of 1024; HPFS isn't
    // bound by it.
    drivefix::MakeDisk(img, 1400,
                       Script({Line(63, 10 * C - 63, "6"), Line(10 * C, 10 * C, "7"), Line(20 * C, 995 * C, "83")}));
    drivefix::FormatFat(img, 63, 10 * C - 63, 16, "FAT", 1);
    drivefix::WriteHpfsBoot(img, 10 * C, 10 * C, "HPFS", 2);
    ASSERT_EQ(Open({img}), 0u);
    PARTITION_INFO* fat = Find(63, FS_FAT);
    PARTITION_INFO* hpfs = Find(10 * C, FS_HPFS);
    PARTITION_INFO* free = FirstFree();
    ASSERT_NE(fat, nullptr);
    ASSERT_NE(hpfs, nullptr);
    ASSERT_NE(free, nullptr);
    ASSERT_EQ(free->StartSect, 1015u * C);
    // The engine start recomputes the flags once the free space is known.
    RefreshAllOperations();
    EXPECT_FALSE(CopyFits(fat, free));
    EXPECT_TRUE(CopyFits(hpfs, free));
    EXPECT_FALSE(fat->Ops & OP_COPY);
    EXPECT_TRUE(hpfs->Ops & OP_COPY);

    // Starts at a value that can't be right, so a call that leaves the count alone fails the test.
    uint32_t count = 99;
    ASSERT_EQ(MarkCopyTargets(hpfs, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(free->State & PS_COPY_TARGET);
    // From the free space: the partitions that fit there and that the engine
    // may change (not the Linux one).
    ASSERT_EQ(MarkCopyTargets(free, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(hpfs->State & PS_COPY_TARGET);
    EXPECT_FALSE(fat->State & PS_COPY_TARGET);
    // The previous call had marked this record, so each call must first clear the old marks.
    EXPECT_FALSE(free->State & PS_COPY_TARGET);
    // A partition larger than every free space marks nothing.
    ASSERT_EQ(MarkCopyTargets(Find(20 * C, FS_LINUX), &count), 0u);
    // The Linux partition needs 995 cylinders and only 385 are free behind it.
    EXPECT_EQ(count, 0u);
}

TEST(Operations, CopyFits) {
    DISK_INFO d1{}, d2{};
    for (DISK_INFO* d : {&d1, &d2}) {
        d->Heads = 255;
        d->SectsPerTrack = 63;
        d->Cylinders = 1400;
        // The cylinder limit in sectors, which the two FAT cases below run into.
        d->LimitSects = 1024 * C;
        d->TotalSects = d->Extent = 1400 * C;
    }
    // An extended partition over cylinders 100 to 199. It belongs to d1 only, and the logical
    // cases are placed inside it.
    PARTITION_INFO container{};
    container.Disk = &d1;
    container.StartSect = 100 * C;
    container.NumSects = 100 * C;
    container.Kind = FS_EXTENDED;
    d1.Extended = &container;
    auto rec = [](DISK_INFO* d, uint32_t start, uint32_t size, uint8_t kind, bool logical) {
        PARTITION_INFO p{};
        p.Disk = d;
        p.StartSect = start;
        p.NumSects = size;
        p.Kind = kind;
        p.Flags = PI_LINKED | (logical ? PI_LOGICAL : 0);
        p.SectsPerCyl = C;
        // Distance to the next cylinder boundary. A start on a boundary gives a full C and not 0;
        // a start of 150 * C - 10 gives 10.
        p.ToNextCyl = C - start % C;
        return p;
    };
    // Most cases come in pairs around one limit. A free space of 10 * C at sector 0 loses the
    // first track of 63 sectors, so 10 * C is too large and 10 * C - 63 just fits. From another
    // disk, 10 * C - 100 is rounded up to 10 * C, which a space of 10 * C - 50 can't hold. A FAT
    // of ten cylinders ends at 1010 when placed at 1000, but at 1025 when placed at 1015.
    struct Case {
        const char* name;
        PARTITION_INFO source, free;
        int fits;
    } cases[] = {
        {"larger than the space", rec(&d1, C, 10 * C, FS_HPFS, false), rec(&d1, 20 * C, 10 * C - 1, FS_FREE, false), 0},
        {"exactly the space", rec(&d1, C, 10 * C, FS_HPFS, false), rec(&d1, 20 * C, 10 * C, FS_FREE, false), 1},
        {"the first track is kept free", rec(&d1, C, 10 * C, FS_HPFS, false), rec(&d1, 0, 10 * C, FS_FREE, false), 0},
        {"the first track and then room", rec(&d1, C, 10 * C - 63, FS_HPFS, false), rec(&d1, 0, 10 * C, FS_FREE, false), 1},
        {"logical space right after the extended start", rec(&d1, 300 * C, 10 * C, FS_HPFS, true),
         rec(&d1, 100 * C + 63, 10 * C, FS_FREE, true), 1},
        {"logical space elsewhere needs its EPBR track", rec(&d1, 300 * C, 10 * C, FS_HPFS, true),
         rec(&d1, 150 * C, 10 * C, FS_FREE, true), 0},
        {"another disk: the copy ends on a cylinder", rec(&d2, C, 10 * C - 100, FS_HPFS, false),
         rec(&d1, 20 * C, 10 * C - 50, FS_FREE, false), 0},
        {"another disk, room for the whole cylinder", rec(&d2, C, 10 * C - 100, FS_HPFS, false),
         rec(&d1, 20 * C, 10 * C, FS_FREE, false), 1},
        // A logical space near a cylinder's end: the reserved tracks reach
        // past the boundary, the grid starts one cylinder on.
        {"primary into logical space near a cylinder end", rec(&d1, C, 2 * C - 126, FS_HPFS, false),
         rec(&d1, 150 * C - 10, 2 * C + 10, FS_FREE, true), 1},
        {"FAT below cylinder 1024", rec(&d1, C, 10 * C, FS_FAT, false), rec(&d1, 1000 * C, 24 * C, FS_FREE, false), 1},
        {"FAT past cylinder 1024", rec(&d1, C, 10 * C, FS_FAT, false), rec(&d1, 1015 * C, 24 * C, FS_FREE, false), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CopyFits(&c.source, &c.free), c.fits) << c.name;
}

TEST(Operations, MoveNeedsRoomOnOneSide) {
    TempDir tmp;
    std::string img = tmp.file("d.img");
    // The only gap is cylinders 20 to 29, so just the second and third partitions touch free
    // space.
    drivefix::MakeDisk(img, 60,
                       Script({Line(63, 10 * C - 63, "83"), Line(10 * C, 10 * C, "83"), Line(30 * C, 10 * C, "83"),
                               Line(40 * C, 20 * C, "83")}));
    ASSERT_EQ(Open({img}), 0u);
    EXPECT_FALSE(Find(63, FS_LINUX)->MoreOps & MOP_MOVE) << "at the disk's start, partitions behind it";
    EXPECT_TRUE(Find(10 * C, FS_LINUX)->MoreOps & MOP_MOVE) << "free space behind it";
    EXPECT_TRUE(Find(30 * C, FS_LINUX)->MoreOps & MOP_MOVE) << "free space in front of it";
    EXPECT_FALSE(Find(40 * C, FS_LINUX)->MoreOps & MOP_MOVE) << "at the disk's end, partitions in front";
}

TEST(Operations, KindsWithoutFileSystem) {
    TempDir tmp;
    std::string img = tmp.file("d.img");
    drivefix::MakeDisk(img, 30, Script({Line(C, 10 * C, "6"), Line(11 * C, 10 * C, "5")}));
    // Writes a table without entries at the start of the extended partition, so it has no logical
    // partitions.
    ptfix::PutTable(img, 11 * C, {});
    ASSERT_EQ(Open({img}), 0u);
    // The partition has type 6 but was never formatted, so its kind follows from its contents and
    // not from the type byte.
    PARTITION_INFO* blank = Find(C, FS_NO_FS);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->MoreOps & (MOP_FORMAT | MOP_RESIZE | MOP_MOVE | MOP_DELETE | MOP_INFO),
              MOP_FORMAT | MOP_RESIZE | MOP_MOVE | MOP_DELETE | MOP_INFO);
    EXPECT_EQ(blank->UsedSects, 0u);
    EXPECT_EQ(blank->FreeSects, 10u * C);
    PARTITION_INFO* ext = g_Disks[0].Extended;
    ASSERT_NE(ext, nullptr);
    // MOP_FORMAT is in the mask but not in the expected value: an extended partition must not
    // offer it.
    EXPECT_EQ(ext->MoreOps & (MOP_RESIZE | MOP_MOVE | MOP_DELETE | MOP_FORMAT),
              MOP_RESIZE | MOP_MOVE | MOP_DELETE);
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE) {
            EXPECT_TRUE(p->MoreOps & MOP_CREATE) << p->StartSect;
            EXPECT_FALSE(p->MoreOps & (MOP_DELETE | MOP_FORMAT)) << p->StartSect;
        }
}

TEST(TypeNames, ShortAndDetailed) {
    struct Case {
        // The name depends on both fields. Type 0x07 alone reads as HPFS, NTFS or "QNX, UN*X"
        // depending on the kind, and an unknown type such as 0x99 has an empty short name but
        // "Type 99" as the detailed one.
        uint8_t type, kind;
        const char* shortName;
        const char* detailed;
    } cases[] = {
        {0x06, FS_FAT, "FAT", "FAT16B"},
        {0x16, FS_FAT, "Hidden FAT", "Hidden FAT16B"},
        {0x0B, FS_FAT, "FAT32", "FAT32"},
        {0x1B, FS_FAT, "Hidden FAT32", "Hidden FAT32"},
        {0x07, FS_HPFS, "HPFS", "HPFS"},
        {0x17, FS_HPFS, "Hidden HPFS", "Hidden HPFS"},
        {0x07, FS_NTFS, "NTFS", "NTFS"},
        {0x17, FS_NTFS, "Hidden NTFS", "Hidden NTFS"},
        {0x00, FS_FREE, "Free Space", "Free Space"},
        {0x05, FS_EPBR, "EPBR", "EPBR"},
        {0x83, FS_EXT2, "Linux Ext2", "Linux Ext2"},
        {0x0F, FS_EXTENDED, "Extended", "ExtendedX"},
        {0x05, FS_EXTENDED, "Extended", "Extended"},
        {0x07, FS_NO_FS, "QNX, UN*X", "QNX, UN*X"},
        {0x3C, FS_MOVING, "ZaZE", "ZaZE"},
        {0x82, FS_LINUX, "Linux Swap", "Linux Swap"},
        {0xDB, 0xDB, "CP/M, Concurrent DOS, CTOS", "CP/M, Concurrent DOS, CTOS"},
        {0x99, 0x99, "", "Type 99"},
        {0x00, FS_BAD_TABLE, "", "Type 00"},
    };
    for (const auto& c : cases) {
        PARTITION_INFO p{};
        p.Type = c.type;
        p.Kind = c.kind;
        // The casts to int make the message print numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_STREQ(TypeName(&p, 0), c.shortName) << std::hex << int(c.type) << "/" << int(c.kind);
        EXPECT_STREQ(TypeName(&p, 1), c.detailed) << std::hex << int(c.type) << "/" << int(c.kind);
    }
}

TEST(TypeNames, HiddenHideableAndLetterBearing) {
    for (int t = 0; t < 256; t++) {
        bool hidden = t == 0x11 || t == 0x14 || t == 0x16 || t == 0x17 || t == 0x1B;
        // Each hideable type pairs with a hidden one by setting bit 0x10: 0x06 becomes 0x16 and
        // 0x0B becomes 0x1B. Types that are already hidden come back unchanged.
        bool hideable = t == 0x01 || t == 0x04 || t == 0x06 || t == 0x07 || t == 0x0B;
        EXPECT_EQ(IsHiddenType(uint8_t(t)), hidden ? 1 : 0) << t;
        EXPECT_EQ(HideType(uint8_t(t), 1), hideable ? (t | 0x10) : t) << t;
        // With 0 nothing is converted, not even a hidden type: 0x16 stays 0x16 and does not turn
        // into 0x06.
        EXPECT_EQ(HideType(uint8_t(t), 0), t) << t;
    }
    // A letter needs a visible type and a fitting kind together: type 0x06 counts with FS_FAT but
    // not with FS_NO_FS. FAT32 and NTFS get none.
    struct Case {
        uint8_t type, kind;
        int bears;
    } cases[] = {{0x01, FS_FAT, 1}, {0x04, FS_FAT, 1}, {0x06, FS_FAT, 1}, {0x07, FS_HPFS, 1}, {0x0B, FS_FAT, 0},
                 {0x07, FS_NTFS, 0}, {0x06, FS_NO_FS, 0}, {0x16, FS_FAT, 0}, {0x17, FS_HPFS, 0}};
    for (const auto& c : cases) {
        PARTITION_INFO p{};
        p.Type = c.type;
        p.Kind = c.kind;
        EXPECT_EQ(IsLetterBearing(&p), c.bears) << std::hex << int(c.type);
    }
}

TEST(TypeNames, Megabytes) {
    // 2048 sectors of 512 bytes make one megabyte, and the result is rounded, not cut off: 1000 /
    // 2048 is 0.488 and prints as 0.5. The largest 32-bit count rounds up to 2097152.0.
    struct Case {
        uint64_t sectors;
        const char* text;
    } cases[] = {{0, "0.0"}, {1000, "0.5"}, {2048, "1.0"}, {160587, "78.4"}, {1606500, "784.4"}, {0xFFFFFFFFull, "2097152.0"}};
    for (const auto& c : cases) {
        char text[24];
        FormatMegabytes(c.sectors, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.sectors;
    }
}
