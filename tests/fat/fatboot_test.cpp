// The boot sector of a FAT volume as the engine opens and rewrites it:
// damaged fields give codes, the FSInfo and backup sectors are written only
// inside the reserved area, FAT entry 1 and the loader survive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/core/diskio.h"
#include "engine/volumes/volumefactory.h"
#include "fat/bootsector.h"
#include "fat/fatvolume.h"
#include "tests/fat/fatfixture.h"

using namespace fattest;

namespace {

// Bytes to write at an offset of sector 0, and the code with which opening must then fail.
struct Damage {
    const char* what;
    int bits;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    RC rc;
};
// Lets a failing case print its name in place of the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

class FatDamagedBpb : public ::testing::TestWithParam<Damage> {};

TEST_P(FatDamagedBpb, OpensWithAnErrorCode) {
    const Damage& c = GetParam();
    FatDisk d;
    d.Make(c.bits == 32 ? VolumeShape{32, 81920, 1, "DAMAGED"} : VolumeShape{16, 40000, 4, "DAMAGED"});
    // Comes before OpenEngine, so the partition record is made from the damaged sector too.
    d.Patch(0, c.offset, c.bytes);
    d.OpenEngine();
    FAT_VOLUME v(&d.pi);
    EXPECT_EQ(v.Open(), c.rc);
    // A failed open leaves no table behind.
    EXPECT_EQ(v.Table, nullptr);
    // Starts non-empty to prove that the failing call clears the label and doesn't merely leave
    // it.
    char label[12] = "x";
    EXPECT_EQ(FatGetLabel(&d.pi, label), c.rc);
    EXPECT_EQ(label[0], 0);
    int stacker = 5;
    EXPECT_EQ(FatIsStackerVolume(&d.pi, &stacker), c.rc);
    FAT_INFO info;
    (void)ReadFatInfo(&d.pi, &info);   // only what it leaves behind is tested
    FreeFatInfo(&info);
}

// Some values show their reason only in numbers. 65535 sectors per FAT exceed the volume's 40000,
// and a total of 0x40 is 64 sectors, less than the FATs take. The eight bytes from offset 13
// rewrite cluster size, reserved sectors, FAT count, root entries and total together. 0x87
// switches mirroring off and makes FAT 7 the active one. Two sectors per cluster on 81920 sectors
// leave fewer than 40961 clusters, too few for FAT32.
INSTANTIATE_TEST_SUITE_P(
    Fields, FatDamagedBpb,
    ::testing::Values(Damage{"NoSignature", 16, 510, {0, 0}, RC_BAD_BOOT_SECTOR},
                      Damage{"SectorSize0", 16, 11, {0, 0}, RC_BAD_BOOT_SECTOR},
                      // The record scales 1024-byte sectors by two; the
                      // volume then claims twice the partition.
                      Damage{"SectorSize1024", 16, 11, {0x00, 0x04}, RC_FAT_TOO_BIG},
                      Damage{"SectorSizeOdd", 16, 11, {0x01, 0x02}, RC_BAD_BOOT_SECTOR},
                      Damage{"ClusterSize0", 16, 13, {0}, RC_BAD_BOOT_SECTOR},
                      Damage{"ClusterSize6", 16, 13, {6}, RC_BAD_BOOT_SECTOR},
                      Damage{"NoReservedSector", 16, 14, {0, 0}, RC_BAD_BOOT_SECTOR},
                      Damage{"NoFat", 16, 16, {0}, RC_BAD_BOOT_SECTOR},
                      Damage{"FatPastTheTotal", 16, 22, {0xFF, 0xFF}, RC_FAT_BAD_GEOMETRY},
                      Damage{"TotalBelowTheFats", 16, 19, {0x40, 0x00}, RC_FAT_BAD_GEOMETRY},
                      // Eight sectors per cluster and 65535 sectors: past the partition's end.
                      Damage{"TotalPastThePartition", 16, 13, {8, 4, 0, 2, 0x00, 0x02, 0xFF, 0xFF}, RC_FAT_TOO_BIG},
                      Damage{"Fat32TrailBytes", 32, 508, {1}, RC_BAD_BOOT_SECTOR},
                      Damage{"Fat32Version", 32, 42, {1, 0}, RC_FS_VERSION},
                      Damage{"Fat32RootCluster0", 32, 44, {0, 0, 0, 0}, RC_FAT_BAD_GEOMETRY},
                      Damage{"Fat32RootClusterPastTheEnd", 32, 44, {0xFF, 0xFF, 0xFF, 0x0F}, RC_FAT_BAD_GEOMETRY},
                      Damage{"Fat32ActiveFat7", 32, 40, {0x87, 0}, RC_FAT_BAD_GEOMETRY},
                      Damage{"Fat32WithFat16Count", 32, 13, {2}, RC_FAT_BAD_GEOMETRY},
                      Damage{"Fat32HugeFat", 32, 36, {0xFF, 0xFF, 0xFF, 0x7F}, RC_FAT_BAD_GEOMETRY}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.what); });

// Sectors of the reserved area that differ between two reads.
std::vector<uint32_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Compares sector by sector. The first read must be whole sectors and the second at least as
    // long.
    std::vector<uint32_t> out;
    for (uint32_t s = 0; s * 512 < a.size(); s++)
        if (!std::equal(a.begin() + s * 512, a.begin() + (s + 1) * 512, b.begin() + s * 512)) out.push_back(s);
    return out;
}

// The boot sector itself names the places of the FSInfo sector and the backup. Each case points
// them somewhere and compares the whole reserved area of 32 sectors before and after a rewrite, so
// a write to a wrong sector shows as well as a missing one.
TEST(FatBoot, Fat32SectorsAreWrittenOnlyWhereTheBootSectorPlacesThem) {
    struct Case {
        const char* what;
        uint16_t fsInfo, backup;
        // A backup at 6 brings the copy of FSInfo at 7. At 31 that copy would be sector 32,
        // outside the reserved area, so it is left out. With FSInfo and backup on the same sector
        // neither is written.
        std::vector<uint32_t> written;   // besides sector 0
    } cases[] = {
        {"standard", 1, 6, {1, 6, 7}},
        {"no backup", 1, 0, {1}},
        {"backup 0xFFFF", 1, 0xFFFF, {1}},
        {"backup at the last reserved sector", 1, 31, {1, 31}},
        {"FSInfo 0", 0, 6, {6}},
        {"FSInfo past the reserved area", 32, 6, {6}},
        {"FSInfo on the backup", 6, 6, {}},
    };
    for (const auto& c : cases) {
        FatDisk d;
        d.Make({32, 81920, 1, "PLACES"});
        // FSInfo at offset 48 and backup at offset 50, low byte first.
        d.Patch(0, 48, {uint8_t(c.fsInfo), uint8_t(c.fsInfo >> 8), uint8_t(c.backup), uint8_t(c.backup >> 8)});
        // Something for the rewrite to change in every sector it writes.
        for (uint32_t s = 1; s < 32; s++) d.Patch(s, 488, {0x11, 0x22, 0x33, 0x44});
        // Another name than the one the engine writes, so that sector 0 is sure to differ after
        // the rewrite.
        d.Patch(0, 3, {'O', 'L', 'D', 'N', 'A', 'M', 'E', ' '});
        // Taken after the patches, so they don't count as changes.
        const std::vector<uint8_t> before = d.Read(0, 32);
        d.OpenEngine();
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK) << c.what;
        ASSERT_EQ(v.WriteBootSector(), RC_OK) << c.what;
        // Sector 0 first, then ascending, the order in which Changed lists them.
        std::vector<uint32_t> expected = {0};
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        const std::vector<uint8_t> after = d.Read(0, 32);
        EXPECT_EQ(Changed(before, after), expected) << c.what;
        if (c.fsInfo == 1) {
            const uint8_t* fsi = &after[512];
            // The counts must be those of the FAT and not the bytes planted at offset 488.
            EXPECT_EQ(Get32(fsi), FSI_LEAD_VALUE);
            EXPECT_EQ(Get32(fsi + FSI_FREE_COUNT), v.Table->CountFreeClusters()) << c.what;
            EXPECT_EQ(Get32(fsi + FSI_NEXT_FREE), v.Table->FirstFree()) << c.what;
        }
    }
}

TEST(FatBoot, RewrittenFat32BootSectorPassesFsck) {
    FatDisk d;
    d.Make({32, 81920, 1, "REWRITE"});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree));
    WriteHostFile(tree + "/A.TXT", Contents("a", 3000));
    d.CopyIn(tree);
    d.OpenEngine();
    const std::vector<uint8_t> loader = d.Read(0, 1);
    {
        // The scope ends the volume before the disk is read and the host's tools run.
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(v.SetSerialNumber(0x12345678), RC_OK);
        EXPECT_EQ(d.pi.Serial, 0x12345678u);
    }
    const std::vector<uint8_t> s = d.Read(0, 1);
    // The boot code from byte 90, behind the FAT32 fields, up to the signature must survive, and
    // so must the jump in the first three bytes.
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 90, s.begin() + 510), std::vector<uint8_t>(loader.begin() + 90, loader.begin() + 510));
    EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 3), std::vector<uint8_t>(loader.begin(), loader.begin() + 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[3]), 8), "MSWIN4.1");
    // The backup is rewritten together with the boot sector and equals it byte for byte.
    EXPECT_EQ(d.Read(6, 1), s);
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    // A check from outside the engine: the host's tool finds the serial number where it expects
    // it.
    EXPECT_NE(d.Mtools("mdir", "::/").find("1234-5678"), std::string::npos);
}

// Zero is not stored; it asks for a new number, which must differ from the old one and reach both
// the record and the disk.
TEST(FatBoot, SerialNumberZeroMakesANewOne) {
    FatDisk d;
    d.Make({16, 40960, 4, "NEWSER"});
    d.OpenEngine();
    const uint32_t before = d.pi.Serial;
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(v.SetSerialNumber(0), RC_OK);
    }
    EXPECT_NE(d.pi.Serial, 0u);
    EXPECT_NE(d.pi.Serial, before);
    const std::vector<uint8_t> s = d.Read(0, 1);
    // On FAT16 the number is at offset 39, low byte first. The top byte is widened before the
    // shift, as shifting it as an int could overflow.
    EXPECT_EQ(uint32_t(s[39] | s[40] << 8 | s[41] << 16 | uint32_t(s[42]) << 24), d.pi.Serial);
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
}

// The record was made with 512-byte sectors and the disk now says 1024. Such a mismatch must end
// the open.
TEST(FatBoot, TheRecordAndTheBootSectorAgreeOnTheSectorSize) {
    FatDisk d;
    d.Make({16, 40000, 4, nullptr});
    d.OpenEngine();
    // The boot sector changed since the record was read.
    d.Patch(0, 11, {0x00, 0x04});
    FAT_VOLUME v(&d.pi);
    EXPECT_EQ(v.Open(), RC_BAD_BOOT_SECTOR);
    // A multiplier of zero in the record gets the same code.
    d.pi.SectMultiplier = 0;
    EXPECT_EQ(v.ReadBootSector(), RC_BAD_BOOT_SECTOR);
}

// A first byte of 0xF6 means that the sector holds filler and no code, so a jump is written; a
// sector that begins with a jump, here 0xE9, keeps its own.
TEST(FatBoot, TheJumpIsSetOnlyOverAFilledSector) {
    for (uint8_t first : {uint8_t(0xF6), uint8_t(0xE9)}) {
        FatDisk d;
        d.Make({16, 40000, 4, nullptr});
        d.Patch(0, 0, {first, 0x11, 0x22});
        d.OpenEngine();
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(v.WriteBootSector(), RC_OK);
        const std::vector<uint8_t> s = d.Read(0, 1);
        // EB 3C jumps to 2 + 0x3C = 62, the first byte behind the FAT16 fields.
        const std::vector<uint8_t> expected = first == 0xF6 ? std::vector<uint8_t>{0xEB, 0x3C, 0x90}
                                                            : std::vector<uint8_t>{0xE9, 0x11, 0x22};
        EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 3), expected);
        // FAT16 gets another name here than the FAT32 volume above, which has MSWIN4.1.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[3]), 8), "MSWIN4.0");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[54]), 8), "FAT16   ");
    }
}

TEST(FatBoot, TheBootSectorLabelIsTheRecordsLabelInElevenBlankPaddedBytes) {
    FatDisk d;
    d.Make({16, 40000, 4, "OLDLABEL"});
    d.OpenEngine();
    // The literal is split because B and C are hex digits and would be taken into the escape. The
    // label is changed in the record only, so the bytes read back must come from there.
    std::strcpy(d.pi.Label, "\x8e" "BC");   // OEM "ÄBC"
    FAT_VOLUME v(&d.pi);
    ASSERT_EQ(v.Open(), RC_OK);
    ASSERT_EQ(v.WriteBootSector(), RC_OK);
    const std::vector<uint8_t> s = d.Read(0, 1);
    // Three characters and eight blanks fill the 11 bytes at offset 43.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[43]), 11), "\x8e" "BC        ");
}

// Entry 1 carries the state of the volume, not a cluster. A rewrite of the FAT that put a default
// there would declare an unclean volume clean.
TEST(FatBoot, FatEntryOneIsWrittenBackAsItWasRead) {
    for (int bits : {16, 32}) {
        FatDisk d;
        d.Make(bits == 32 ? VolumeShape{32, 81920, 1, nullptr} : VolumeShape{16, 40000, 4, nullptr});
        d.OpenEngine();
        // The highest bit of the entry cleared, bit 15 on FAT16 and bit 27 on FAT32, means that
        // the volume was not shut down cleanly.
        const uint32_t dirty = bits == 32 ? 0x07FFFFFF : 0x7FFF;
        {
            // Opened just for the table that SetFatEntry needs. The volume below reads the FAT
            // anew, with the patched entry in it.
            FAT_VOLUME v(&d.pi);
            ASSERT_EQ(v.Open(), RC_OK);
            d.SetFatEntry(*v.Table, 1, dirty);
        }
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const uint32_t entry0 = d.FatEntry(*v.Table, 0);
        ASSERT_EQ(v.CreateFile("\\NEW.TXT", 0), RC_OK);
        // Searches from cluster 2 repeatedly between the change and the write; a free cluster has
        // to be found each time.
        for (int i = 0; i < 20; i++) EXPECT_NE(v.Table->FindFree(2), 0u);
        ASSERT_EQ(v.WriteFat(0), RC_OK);
        // Both copies are read from the disk.
        for (uint32_t copy = 0; copy < 2; copy++) {
            EXPECT_EQ(d.FatEntry(*v.Table, 1, copy), dirty) << bits;
            EXPECT_EQ(d.FatEntry(*v.Table, 0, copy), entry0) << bits;
        }
    }
}

// Saved boot sectors in files carry the same volume fields as the real one, so a moved partition
// or a new geometry has to reach them as well.
TEST(FatBoot, HiddenSectorsAndTheBootFilesFollowThePartition) {
    FatDisk d;
    d.Make({16, 40000, 4, nullptr});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/os2/system"));
    std::string image = Contents("bootimage", 1024);
    WriteHostFile(tree + "/bootsect.dos", image);
    WriteHostFile(tree + "/os2/system/boot.os2", image);
    // Five bytes can't hold a boot sector; this file must come out unchanged.
    WriteHostFile(tree + "/bootsect.w40", "short");
    d.CopyIn(tree);
    // Clears the hidden sector count, so that START at offset 28 can only come from the update.
    d.Patch(0, 28, {0, 0, 0, 0});
    d.OpenEngine();
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(v.UpdateHiddenSectors(), RC_OK);
        EXPECT_EQ(v.Table->HiddenSects, START);
        // Heads come first in the call, but on the disk the sectors per track are at offset 24 and
        // the heads at 26.
        ASSERT_EQ(v.SetGeometry(64, 32), RC_OK);
    }
    const std::vector<uint8_t> s = d.Read(0, 1);
    EXPECT_EQ(Get32(&s[28]), START);
    EXPECT_EQ(Get16(&s[24]), 32);
    EXPECT_EQ(Get16(&s[26]), 64);
    for (const char* path : {"bootsect.dos", "os2/system/boot.os2"}) {
        const std::string f = d.VolumeFile(path);
        ASSERT_EQ(f.size(), 1024u);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(f.data());
        // First bytes of the fields for sector size, cluster size, reserved sectors, FAT count,
        // root entries, FAT size, hidden sectors and large total.
        for (uint32_t off : {11u, 13u, 14u, 16u, 17u, 22u, 28u, 32u})
            EXPECT_EQ(b[off], s[off]) << path << " byte " << off;
        EXPECT_EQ(Get16(b + 19), Get16(&s[19])) << path;
        // Outside the fields the file keeps its own bytes: the second sector whole, and from byte
        // 36 to the end of the first, 36 + 476 = 512.
        EXPECT_EQ(f.substr(512), image.substr(512)) << path;
        EXPECT_EQ(f.substr(36, 476), image.substr(36, 476)) << path;
    }
    EXPECT_EQ(d.VolumeFile("bootsect.w40"), "short");
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
}

}  // namespace

namespace {

// CreateVolume picks the class from the partition record and returns the volume already opened,
// with its FAT loaded.
TEST(FatFactory, TheFatKindGetsAnOpenedFatVolume) {
    FatDisk d;
    d.Make({16, 40000, 4, "FACTORY"});
    d.OpenEngine();
    EXPECT_TRUE(d.fromList);
    uint8_t flags = 0;
    VOLUME* v = nullptr;
    ASSERT_EQ(CreateVolume(&d.pi, &flags, &v), RC_OK);
    // The caller owns the volume; this deletes it through the base class.
    std::unique_ptr<VOLUME> owned(v);
    EXPECT_EQ(flags, 0);
    // The cast yields null if the factory made another kind of volume.
    FAT_VOLUME* fat = dynamic_cast<FAT_VOLUME*>(v);
    ASSERT_NE(fat, nullptr);
    ASSERT_NE(fat->Table, nullptr);
    EXPECT_TRUE(fat->Table->Loaded());
    char label[12] = {};
    EXPECT_EQ(v->GetLabel(label), RC_OK);
    // The label comes back padded to 11 characters: seven letters and four blanks, and the end
    // byte fills the array of 12.
    EXPECT_STREQ(label, "FACTORY    ");
}

}  // namespace
