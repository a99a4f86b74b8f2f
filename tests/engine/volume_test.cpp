// The volume base class and the factory, on a disk image through the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "engine/core/diskio.h"
#include "engine/core/slots.h"
#include "engine/volumes/limits.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "platform/plat.h"
#include "tests/support/fixtures.h"

using fixtures::TempDir;

namespace {

constexpr uint32_t DISK_SECTORS = 16 * 255 * 63;   // 16 cylinders
constexpr uint32_t PART_START = 2048;
constexpr uint32_t PART_SIZE = 65536;               // 32 MiB
// The first area ends at 2048 + 65536 = 67584, so this one does not overlap it. Even with
// PART_SIZE sectors from here, as one test uses it, the end at 165536 is inside the 257040 sectors
// of the disk.
constexpr uint32_t LOGICAL_START = 100000;
constexpr uint32_t LOGICAL_SIZE = 20000;

std::vector<uint8_t> Sector(uint8_t fill) { return std::vector<uint8_t>(512, fill); }

void Sign(std::vector<uint8_t>& s) {
    s[510] = 0x55;
    s[511] = 0xAA;
}

uint32_t HiddenField(const std::vector<uint8_t>& s) { return Get32(s.data() + 0x1C); }

// Sector 0 of a volume made by the real tool on a scratch file.
std::vector<uint8_t> ToolBootSector(const TempDir& tmp, const std::string& name, uint64_t bytes,
                                    const std::string& command) {
    const std::string path = tmp.file(name);
    fixtures::MakeSparseFile(path, bytes);
    fixtures::RunOk(command + " " + fixtures::Quote(path) + " >/dev/null 2>&1");
    return fixtures::ReadImage(path, 0, 1);
}

// Builds the sector by hand, with just the jump, the name, a few size fields, the HPFS text at
// 0x36 and the signature. The number of FATs at 0x10 stays 0: HPFS is accepted with it, while a
// FAT sector with 0 there is refused.
std::vector<uint8_t> HpfsBootSector(uint16_t bytesPerSector) {
    std::vector<uint8_t> s = Sector(0);
    const uint8_t head[] = {0xEB, 0x3C, 0x90, 'I', 'B', 'M', ' ', '2', '0', '.', '0'};
    std::copy(std::begin(head), std::end(head), s.begin());
    Put16(s.data() + 0x0B, bytesPerSector);
    s[0x0D] = 1;
    Put16(s.data() + 0x0E, 1);
    s[0x26] = 0x29;
    std::memcpy(s.data() + 0x36, "HPFS    ", 8);
    Sign(s);
    return s;
}

// One disk image with an empty partition table, opened by the library; the
// records are made by the test.
class VolumeDisk : public ::testing::Test {
protected:
    TempDir tmp;
    std::string image;
    // A deque keeps its elements in place when it grows at the end. Volumes hold pointers to these
    // records, and a vector could move them on push_back.
    std::deque<PARTITION_INFO> records;

    void SetUp() override {
        image = tmp.file("disk.img");
        fixtures::MakeSparseFile(image, uint64_t(DISK_SECTORS) * 512);
        // The label gives the image a valid empty partition table; it has to be there before
        // kvLibOpen opens the disk.
        fixtures::RunOk("echo 'label: dos' | sfdisk -q " + fixtures::Quote(image));
        fixtures::UseDisks({image});
        ASSERT_EQ(kvLibOpen(), RC_OK);
    }
    void TearDown() override { (void)kvLibClose(); }   // tear-down

    // Needs kvLibOpen first, for g_Disks[0]. The record exists only in memory; the table on disk
    // stays empty. Saved and live start, size and kind begin equal, so a test can change one side
    // to see which the code uses. PI_LINKED is what lets a volume get a slot.
    PARTITION_INFO* Record(uint32_t start, uint32_t size, uint8_t kind, bool logical = false) {
        PARTITION_INFO pi{};
        pi.Disk = &g_Disks[0];
        pi.Flags = PI_LINKED | (logical ? PI_LOGICAL : 0);
        pi.StartSect = pi.SavedStart = start;
        pi.NumSects = pi.SavedSize = size;
        pi.Kind = pi.SavedKind = kind;
        pi.Letter = '*';
        pi.Slot = NO_SLOT;
        pi.TableSect = 0;
        pi.BytesPerSect = 512;
        pi.SectMultiplier = 1;
        records.push_back(pi);
        return &records.back();
    }

    // Disk writes so far, through any path of the engine.
    uint64_t Writes() { return plat::WriteCount(); }
};

}  // namespace

TEST(VolumeBpb, RecognisesBootSectorsOfFatNtfsAndHpfsOnly) {
    TempDir tmp;
    struct Case {
        std::string name;
        std::vector<uint8_t> sector;
        bool bpb;
    };
    // The order matters: cases[1] (FAT16) and cases[4] (NTFS) are picked by position below.
    std::vector<Case> cases = {
        {"FAT12", ToolBootSector(tmp, "f12", 4 << 20, "mkfs.fat -F 12"), true},
        {"FAT16", ToolBootSector(tmp, "f16", 32 << 20, "mkfs.fat -F 16"), true},
        {"FAT32", ToolBootSector(tmp, "f32", 64 << 20, "mkfs.fat -F 32"), true},
        {"FAT16, 4096-byte sectors", ToolBootSector(tmp, "f4k", 64 << 20, "mkfs.fat -F 16 -S 4096"), true},
        {"NTFS", ToolBootSector(tmp, "ntfs", 8 << 20, "mkntfs -F -Q -q -s 512 -p 0 -H 255 -S 63"), true},
        {"HPFS", HpfsBootSector(512), true},
        {"HPFS with 1024-byte sectors", HpfsBootSector(1024), false},
        {"zeros", Sector(0), false},
    };
    // A copy, because patched appends to cases and a growing vector moves its elements.
    std::vector<uint8_t> fat = cases[1].sector;
    // Each call starts from the intact FAT16 sector, so a refused case has exactly one damaged
    // field.
    auto patched = [&](const std::string& name, size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> s = fat;
        std::copy(bytes.begin(), bytes.end(), s.begin() + offset);
        cases.push_back({name, s, false});
    };
    patched("FAT without signature", 510, {0, 0});
    patched("bytes per sector 256", 0x0B, {0x00, 0x01});
    patched("bytes per sector 0", 0x0B, {0x00, 0x00});
    // A cluster size has to be a power of two, so 3 fails; 128 below, the largest power of two
    // that fits the byte, passes.
    patched("sectors per cluster 3", 0x0D, {3});
    patched("sectors per cluster 0", 0x0D, {0});
    patched("reserved sectors 0", 0x0E, {0, 0});
    patched("3 FATs", 0x10, {3});
    patched("no FAT", 0x10, {0});
    std::vector<uint8_t> spc128 = fat;
    spc128[0x0D] = 128;
    cases.push_back({"sectors per cluster 128", spc128, true});
    std::vector<uint8_t> ntfs = cases[4].sector;
    Put16(ntfs.data() + 0x0B, 0);
    cases.push_back({"NTFS id, bytes per sector 0", ntfs, false});
    // A partition table sector carries the signature but no parameter block.
    const std::string mbr = tmp.file("mbr.img");
    fixtures::MakeSparseFile(mbr, 16 << 20);
    fixtures::RunOk("printf 'start=2048, type=83\\n' | sfdisk -q " + fixtures::Quote(mbr));
    cases.push_back({"MBR", fixtures::ReadImage(mbr, 0, 1), false});
    // Random data with a signature.
    std::vector<uint8_t> noise(512);
    // A fixed seed gives the same bytes on every run. The product wraps modulo 2^32, and the top
    // byte is taken because the low bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (auto& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    Sign(noise);
    cases.push_back({"random with signature", noise, false});

    for (const Case& c : cases) {
        ASSERT_EQ(c.sector.size(), 512u) << c.name;
        EXPECT_EQ(HasBiosParameterBlock(c.sector.data()), c.bpb) << c.name;
    }
}

TEST_F(VolumeDisk, UpdateHiddenSectorsWritesTheFieldOfABiosParameterBlock) {
    // A FAT16 volume made without hidden sectors, placed at the partition.
    const std::string vol = tmp.file("vol.img");
    fixtures::MakeSparseFile(vol, uint64_t(PART_SIZE) * 512);
    fixtures::RunOk("mkfs.fat -F 16 -h 0 " + fixtures::Quote(vol) + " >/dev/null");
    std::vector<uint8_t> boot = fixtures::ReadImage(vol, 0, 1);
    // seek counts blocks of 512 bytes, so the volume lands on sector 2048. Without conv=notrunc dd
    // would cut the image off behind the copy, leaving it shorter than the disk the library has
    // opened.
    fixtures::RunOk("dd if=" + fixtures::Quote(vol) + " of=" + fixtures::Quote(image) + " bs=512 seek=" +
                    std::to_string(PART_START) + " conv=notrunc status=none");
    ASSERT_EQ(HiddenField(boot), 0u);

    VOLUME v(Record(PART_START, PART_SIZE, FS_FAT));
    ASSERT_NE(v.Slot, NO_VOLUME_SLOT);
    const uint64_t writes = Writes();
    EXPECT_EQ(v.UpdateHiddenSectors(), RC_OK);
    EXPECT_EQ(Writes(), writes + 1);
    std::vector<uint8_t> after = fixtures::ReadImage(image, PART_START, 1);
    EXPECT_EQ(HiddenField(after), PART_START);
    Put32(boot.data() + 0x1C, PART_START);
    EXPECT_EQ(after, boot);   // nothing else changed

    // fsck.fat judges the volume with its new field.
    const std::string out = tmp.file("out.img");
    // fsck.fat wants the volume at the start of a file, so its 65536 sectors are copied out.
    // Option -n keeps it from changing anything.
    fixtures::RunOk("dd if=" + fixtures::Quote(image) + " of=" + fixtures::Quote(out) +
                    " bs=512 skip=" + std::to_string(PART_START) + " count=" + std::to_string(PART_SIZE) +
                    " status=none");
    EXPECT_EQ(fixtures::Run("fsck.fat -n " + fixtures::Quote(out) + " >/dev/null 2>&1"), 0);

    // A logical partition gets the disk's sectors per track.
    std::vector<uint8_t> hpfs = HpfsBootSector(512);
    fixtures::WriteImage(image, LOGICAL_START, hpfs);
    // The last argument sets PI_LOGICAL. The primary above got its start sector in the field; here
    // the start, 100000, must not appear.
    VOLUME logical(Record(LOGICAL_START, LOGICAL_SIZE, FS_HPFS, true));
    EXPECT_EQ(logical.UpdateHiddenSectors(), RC_OK);
    EXPECT_EQ(HiddenField(fixtures::ReadImage(image, LOGICAL_START, 1)), g_Disks[0].SectsPerTrack);
}

// Offset 0x1C of a sector that holds no parameter block is data of an
// unknown file system: it stays as it is.
TEST_F(VolumeDisk, UpdateHiddenSectorsLeavesOtherSectorsAlone) {
    // The first three cases are left alone for what the sector contains. The last holds a valid
    // FAT sector and is still not written, because its kind is an extended partition.
    struct Case {
        const char* name;
        uint8_t kind;
        bool signature;
        bool bpb;
    } cases[] = {
        {"random, no signature", FS_NO_FS, false, false},
        {"random with signature", FS_OTHER, true, false},
        {"ext2 kind, random with signature", FS_EXT2, true, false},
        {"extended partition with a FAT boot sector", FS_EXTENDED, true, true},
    };
    const std::string vol = tmp.file("vol.img");
    fixtures::MakeSparseFile(vol, uint64_t(PART_SIZE) * 512);
    fixtures::RunOk("mkfs.fat -F 16 -h 0 " + fixtures::Quote(vol) + " >/dev/null");
    const std::vector<uint8_t> fat = fixtures::ReadImage(vol, 0, 1);
    uint32_t x = 7;
    for (const Case& c : cases) {
        std::vector<uint8_t> s(512);
        for (auto& b : s) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        if (c.signature) Sign(s);
        if (c.bpb) s = fat;
        // Random bytes could happen to end in 0xAA; a zero here makes sure the signature is
        // absent.
        if (!c.signature) s[511] = 0;
        fixtures::WriteImage(image, PART_START, s);
        const uint64_t before = Writes();
        VOLUME v(Record(PART_START, PART_SIZE, c.kind));
        EXPECT_EQ(v.UpdateHiddenSectors(), RC_OK) << c.name;
        EXPECT_EQ(Writes(), before) << c.name;
        EXPECT_EQ(fixtures::ReadImage(image, PART_START, 1), s) << c.name;
    }
}

// The geometry of a copy on another disk: a parameter block of a file
// system without its own class takes the disk's heads and sectors per
// track; one that has them already, and any other sector, are not written.
TEST_F(VolumeDisk, SetGeometryRewritesOnlyADifferingBiosParameterBlock) {
    const std::string vol = tmp.file("vol.img");
    fixtures::MakeSparseFile(vol, uint64_t(PART_SIZE) * 512);
    // Formatted for 64 heads and 32 sectors per track, so the 255 and 63 asked for below differ
    // and force a write.
    fixtures::RunOk("mkfs.fat -F 16 -h 0 -g 64/32 " + fixtures::Quote(vol) + " >/dev/null");
    std::vector<uint8_t> boot = fixtures::ReadImage(vol, 0, 1);
    fixtures::WriteImage(image, PART_START, boot);
    VOLUME v(Record(PART_START, PART_SIZE, FS_OTHER));
    uint64_t writes = Writes();
    EXPECT_EQ(v.SetGeometry(255, 63), RC_OK);
    EXPECT_EQ(Writes(), writes + 1);
    // The sector has sectors per track at 0x18 and heads at 0x1A, the reverse of the argument
    // order of SetGeometry.
    Put16(boot.data() + 0x18, 63);
    Put16(boot.data() + 0x1A, 255);
    EXPECT_EQ(fixtures::ReadImage(image, PART_START, 1), boot);   // nothing else changed
    writes = Writes();
    EXPECT_EQ(v.SetGeometry(255, 63), RC_OK);
    EXPECT_EQ(Writes(), writes);

    // The sector is signed, so a lacking signature cannot be the reason it is left alone; its
    // bytes per sector read 0x1818 = 6168, which is no valid size.
    std::vector<uint8_t> other = Sector(0x18);
    Sign(other);
    fixtures::WriteImage(image, PART_START, other);
    EXPECT_EQ(v.SetGeometry(16, 32), RC_OK);
    EXPECT_EQ(Writes(), writes);
    EXPECT_EQ(fixtures::ReadImage(image, PART_START, 1), other);
}

TEST_F(VolumeDisk, UpdateHiddenSectorsWithoutSlotFails) {
    PARTITION_INFO* pi = Record(PART_START, PART_SIZE, FS_FAT);
    // The constructor has no result to report, so the failed attachment shows in Slot and then in
    // the operations that need it.
    pi->Flags = 0;   // not linked: no slot
    VOLUME v(pi);
    EXPECT_EQ(v.Slot, NO_VOLUME_SLOT);
    EXPECT_EQ(v.UpdateHiddenSectors(), RC_BAD_HANDLE);
}

TEST_F(VolumeDisk, UsedMapCoversTheSavedSizeForEveryKind) {
    for (uint8_t kind : {FS_OTHER, FS_NO_FS, FS_FAT}) {
        SCOPED_TRACE(int(kind));
        PARTITION_INFO* pi = Record(PART_START, PART_SIZE, kind);
        // With a live size of 70536 and a saved size of 65536, the 65536 bits reported below show
        // that the saved one is used.
        pi->NumSects = PART_SIZE + 5000;   // the live size during a change
        VOLUME v(pi);
        BITMAP* map = nullptr;
        uint32_t perBit = 0, bits = 0;
        ASSERT_EQ(v.GetUsedMap(&map, &perBit, &bits), RC_OK);
        ASSERT_NE(map, nullptr);
        // The map belongs to the volume: the caller gets a pointer that the next GetUsedMap or
        // Close makes invalid, and must not delete it.
        EXPECT_EQ(map, v.UsedMap);
        EXPECT_EQ(perBit, 1u);
        EXPECT_EQ(bits, PART_SIZE);
        // Both ends are included, so 0 to 65535 covers every sector of the saved size; bit 65536,
        // the first one behind it, reads clear.
        EXPECT_EQ(map->CountSet(0, PART_SIZE - 1, UINT32_MAX), PART_SIZE);
        EXPECT_TRUE(map->IsClear(PART_SIZE));
        // A second map replaces the first; Close frees it.
        ASSERT_EQ(v.GetUsedMap(&map, &perBit, &bits), RC_OK);
        EXPECT_EQ(map, v.UsedMap);
        EXPECT_EQ(v.Close(), RC_OK);
        EXPECT_EQ(v.UsedMap, nullptr);
    }
}

TEST_F(VolumeDisk, TargetUsedMapRefusesAnyBadSector) {
    PARTITION_INFO* pi = Record(PART_START, PART_SIZE, FS_OTHER);
    PARTITION_INFO* target = Record(LOGICAL_START, PART_SIZE, FS_FREE);
    VOLUME v(pi);
    BITMAP* map = nullptr;
    uint32_t perBit = 0, bits = 0;
    // Before the target, inside it (100017) and at the top of the 32-bit range: the position makes
    // no difference, one entry is enough to refuse.
    for (uint32_t sector : {0u, LOGICAL_START + 17, 0xFFFFFFFFu}) {
        BAD_SECTOR_LIST bad;
        ASSERT_EQ(bad.Add(sector), RC_OK);
        EXPECT_EQ(v.GetTargetUsedMap(&map, &bad, target, &perBit, &bits), RC_BAD_SECTOR_IN_AREA) << sector;
    }
    BAD_SECTOR_LIST empty;
    ASSERT_EQ(v.GetTargetUsedMap(&map, &empty, target, &perBit, &bits), RC_OK);
    EXPECT_EQ(bits, PART_SIZE);
    EXPECT_EQ(map, v.UsedMap);
    ASSERT_EQ(v.GetTargetUsedMap(&map, nullptr, target, &perBit, &bits), RC_OK);
    EXPECT_EQ(bits, PART_SIZE);
}

TEST_F(VolumeDisk, BaseOperationsChangeNothing) {
    fixtures::WriteImage(image, PART_START, Sector(0x5A));
    const uint64_t before = Writes();
    VOLUME v(Record(PART_START, PART_SIZE, FS_OTHER));
    BAD_SECTOR_LIST bad;
    ASSERT_EQ(bad.Add(PART_START + 3), RC_OK);
    BAD_SECTOR_LIST* list = &bad;
    char label[13];
    // Filled with x so that a zero in the first byte must come from GetLabel; the base class
    // reports an empty label.
    std::memset(label, 'x', sizeof label);
    EXPECT_EQ(v.Open(), RC_OK);
    EXPECT_EQ(v.AddBadSectors(&bad), RC_OK);
    EXPECT_EQ(v.ClearBadSectors(), RC_OK);
    EXPECT_EQ(v.SetBadSectors(&bad), RC_OK);
    EXPECT_EQ(v.SetSerialNumber(0), RC_OK);
    EXPECT_EQ(v.SetGeometry(16, 63), RC_OK);
    EXPECT_EQ(v.GetBadSectors(&list), RC_OK);
    EXPECT_EQ(bad.Count, 1u);
    EXPECT_EQ(v.GetLabel(label), RC_OK);
    EXPECT_EQ(label[0], 0);
    EXPECT_EQ(v.UpdateHiddenSectors(), RC_OK);
    EXPECT_EQ(Writes(), before);
    EXPECT_EQ(fixtures::ReadImage(image, PART_START, 1), Sector(0x5A));
}

// A file system the engine cannot serve answers every file-system operation
// with 507 from the base class and writes nothing.
TEST_F(VolumeDisk, UnservedFileSystemOperationsAnswer507) {
    fixtures::WriteImage(image, PART_START, Sector(0x5A));
    const uint64_t before = Writes();
    VOLUME v(Record(PART_START, PART_SIZE, FS_OTHER));
    // An address that is never used, only a marker: if it turns to nullptr, the failing call has
    // reset its output. The same goes for file.
    LIMITS* limits = reinterpret_cast<LIMITS*>(1);
    // The two start alike but end differently: ReadFile sets done to 0, while GetFreeSectors
    // leaves free at 7, so after a failure its value means nothing.
    uint32_t free = 7, done = 7;
    uint16_t label[12] = {'x', 0};
    VOLUME_FILE* file = reinterpret_cast<VOLUME_FILE*>(1);
    char buffer[4];
    // A braced list is evaluated from left to right, so the index printed on a failure names the
    // call: 0 is GetLimits, 10 is OpenFile. Null arguments are enough here, since the base class
    // refuses whatever it is given.
    const RC results[] = {
        v.GetLimits(0, &limits), v.Resize(nullptr, 0), v.Format("X", 0), v.RecordFormat(false),
        v.Check(nullptr), v.GetDetails(nullptr), v.GetFreeSectors(&free), v.ReadLabel(label, 12),
        v.WriteLabel("X"), v.ListDirectory(nullptr, "\\"), v.OpenFile("\\BOOT.INI", &file),
        v.ReadFile(nullptr, 0, buffer, sizeof buffer, &done), v.WriteFile(nullptr, 0, buffer, 1),
        v.SetFileSize(nullptr, 0), v.CloseFile(nullptr), v.DeleteFile("\\BOOT.INI"),
    };
    for (size_t i = 0; i < std::size(results); i++) EXPECT_EQ(results[i], RC_FS_NOT_SUPPORTED) << i;
    EXPECT_EQ(limits, nullptr);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(free, 7u);
    // Nothing to check before a change, and nothing else offered.
    EXPECT_EQ(v.CheckBeforeChange(), RC_OK);
    EXPECT_EQ(v.AddOperations(), RC_OK);
    EXPECT_EQ(Writes(), before);
    EXPECT_EQ(fixtures::ReadImage(image, PART_START, 1), Sector(0x5A));
}

TEST_F(VolumeDisk, SlotFollowsTheRecord) {
    PARTITION_INFO* a = Record(PART_START, PART_SIZE, FS_OTHER);
    PARTITION_INFO* b = Record(LOGICAL_START, LOGICAL_SIZE, FS_OTHER, true);
    int oldSlot;
    {
        VOLUME v(a);
        ASSERT_NE(v.Slot, NO_VOLUME_SLOT);
        oldSlot = v.Slot;
        ASSERT_EQ(v.Lock(), RC_OK);
        EXPECT_EQ(v.Locked, 1u);
        EXPECT_EQ(v.Unlock(0), RC_OK);
        EXPECT_EQ(v.Locked, 0u);
        EXPECT_EQ(v.Unlock(0), RC_OK);   // not locked: nothing to do

        // SetPartition gives up the old slot and attaches the new record, and may get the same
        // number back.
        EXPECT_EQ(v.SetPartition(b), RC_OK);
        EXPECT_EQ(v.Partition, b);
        EXPECT_NE(v.Slot, NO_VOLUME_SLOT);
        PARTITION_INFO* attached = nullptr;
        ASSERT_EQ(kvLogGetPi(v.Slot, &attached), RC_OK);
        EXPECT_EQ(attached, b);
        // The slot of the first record was released.
        if (v.Slot != oldSlot) {
            // Closing a slot that is not open answers RC_BAD_ARGUMENT, which serves as the proof
            // of release. With equal numbers this call would close the slot the volume is using,
            // hence the condition.
            EXPECT_EQ(kvLogClose(oldSlot), RC_BAD_ARGUMENT);
        }

        // A null record is refused, but the slot held before is gone all the same. The object
        // stays usable: the next SetPartition attaches it again.
        EXPECT_EQ(v.SetPartition(nullptr), RC_BAD_ARGUMENT);
        EXPECT_EQ(v.Slot, NO_VOLUME_SLOT);
        EXPECT_EQ(v.SetPartition(a), RC_OK);
        oldSlot = v.Slot;
    }
    // The destructor closed the slot.
    EXPECT_EQ(kvLogClose(oldSlot), RC_BAD_ARGUMENT);
}

TEST_F(VolumeDisk, LockTwiceKeepsTheFirstLock) {
    VOLUME v(Record(PART_START, PART_SIZE, FS_OTHER));
    ASSERT_EQ(v.Lock(), RC_OK);
    EXPECT_EQ(v.Lock(), RC_ALREADY_LOCKED);
    EXPECT_EQ(v.Locked, 1u);
    EXPECT_EQ(v.Unlock(0), RC_OK);
}

TEST_F(VolumeDisk, FactoryChoosesByKind) {
    struct Case {
        uint8_t kind;
        bool sectorCopy;
    } cases[] = {
        // HPFS is served by its engine (a plain volume until the engine
        // exists); it is never marked as unknown.
        {FS_HPFS, false},
        // Everything else, a partition without a file system included, is
        // carried whole.
        {FS_NO_FS, true}, {FS_OTHER, true}, {FS_EXT2, true}, {FS_LINUX, true},
        {0x83, true}, {0xFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        // A bit set beforehand shows how CreateVolume treats the flags: it adds VF_SECTOR_COPY
        // where needed and keeps the rest, so the caller has to start with a defined value.
        uint8_t flags = 0x80;
        VOLUME* v = nullptr;
        ASSERT_EQ(CreateVolume(Record(PART_START, PART_SIZE, c.kind), &flags, &v), RC_OK);
        ASSERT_NE(v, nullptr);
        EXPECT_NE(v->Slot, NO_VOLUME_SLOT);
        EXPECT_EQ(flags, uint8_t(0x80 | (c.sectorCopy ? VF_SECTOR_COPY : 0)));
        delete v;
    }
    // The FAT engine opens the FAT kind and refuses an area without a FAT
    // boot sector; the partition is not marked as unknown either.
    uint8_t fatFlags = 0x80;
    // Preset to a non-null marker, so the nullptr afterwards shows that a failed creation clears
    // the pointer.
    VOLUME* fat = reinterpret_cast<VOLUME*>(1);
    // The image is sparse and nothing has been written here, so the engine reads zeros where the
    // boot sector should be.
    EXPECT_EQ(CreateVolume(Record(PART_START, PART_SIZE, FS_FAT), &fatFlags, &fat), RC_BAD_BOOT_SECTOR);
    EXPECT_EQ(fat, nullptr);
    EXPECT_EQ(fatFlags, 0x80);
    // So does the NTFS engine without an NTFS boot sector.
    uint8_t ntfsFlags = 0x80;
    VOLUME* ntfs = reinterpret_cast<VOLUME*>(1);
    EXPECT_EQ(CreateVolume(Record(PART_START, PART_SIZE, FS_NTFS), &ntfsFlags, &ntfs), RC_NTFS_BOOT_SIGNATURE);
    EXPECT_EQ(ntfs, nullptr);
    EXPECT_EQ(ntfsFlags, 0x80);
    uint8_t flags = 0;
    VOLUME* v = reinterpret_cast<VOLUME*>(1);
    EXPECT_EQ(CreateVolume(nullptr, &flags, &v), RC_BAD_ARGUMENT);
    EXPECT_EQ(v, nullptr);
}

TEST_F(VolumeDisk, VolumesReleaseTheirSlots) {
    // More volumes one after another than there are slots: each gives its
    // slot back.
    for (int i = 0; i < 3 * MAX_SLOTS; ++i) {
        uint8_t flags = 0;
        VOLUME* v = nullptr;
        ASSERT_EQ(CreateVolume(Record(PART_START, PART_SIZE, FS_OTHER), &flags, &v), RC_OK);
        // A slot lost on each pass would use up the supply before the loop ends, and the number of
        // the failing pass is printed.
        ASSERT_NE(v->Slot, NO_VOLUME_SLOT) << i;
        delete v;
    }
}
