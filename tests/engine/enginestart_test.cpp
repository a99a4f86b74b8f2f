// Engine start and stop, the volume table, and the small entry points.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/diskio.h"
#include "engine/ops/engine.h"
#include "engine/core/kvlib.h"
#include "engine/ops/switches.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/fixtures.h"
#include "tests/support/tracecapture.h"

using fixtures::TempDir;

namespace {

constexpr uint32_t CYL = 16065;

struct Argv {
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> a) : text(std::move(a)) {
        for (auto& s : text) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    uint32_t count() const { return uint32_t(text.size()); }
    char** argv() { return ptrs.data(); }
};

RC Start(Argv& a) {
    // Begins as a value that is not null, to show that the start clears it whether it succeeds or
    // fails.
    void* out = reinterpret_cast<void*>(1);
    RC rc = enStartEngine(2, nullptr, a.count(), a.argv(), 0, &out, 0);
    EXPECT_EQ(out, nullptr);
    return rc;
}

// A disk with an active FAT16 primary and an empty extended partition.
std::string MakeDisk(const TempDir& tmp, const std::string& name = "d.img") {
    std::string img = tmp.file(name);
    fixtures::MakeSparseFile(img, 20ull * CYL * 512);
    // Partition 1 takes cylinders 1 to 8, is given type 6 and made active; partition 2 is the
    // extended one, 9 to 20. In DOS mode the first partition starts at sector 63, behind the first
    // track.
    fixtures::RunOk("printf 'n\\np\\n1\\n1\\n8\\nn\\ne\\n2\\n9\\n20\\nt\\n1\\n6\\na\\n1\\nw\\n' | fdisk -c=dos "
                    "-u=cylinders " + fixtures::Quote(img));
    // The file system is made in a file of its own, of the partition's exact size, 8 * 16065 - 63
    // = 128457 sectors, and then copied into place. The option -h 63 records the same offset in
    // its boot sector.
    std::string part = tmp.file(name + ".part");
    fixtures::MakeSparseFile(part, (8ull * CYL - 63) * 512);
    fixtures::RunOk("mkfs.fat -F 16 -h 63 -n SYSVOL -i 1234ABCD " + fixtures::Quote(part));
    // seek=63 puts the copy at the start of the partition; without conv=notrunc dd would cut the
    // image off behind it and lose the extended partition.
    fixtures::RunOk("dd if=" + fixtures::Quote(part) + " of=" + fixtures::Quote(img) +
                    " bs=512 seek=63 conv=notrunc status=none");
    return img;
}

}  // namespace

TEST(EngineStart, WritesTheBannerAndTheVolumeTable) {
    TempDir tmp;
    fixtures::UseDisks({MakeDisk(tmp)});
    Argv a({"corvalot", "-dbgx"});
    TraceCapture trace;
    ASSERT_EQ(Start(a), RC_OK);
    std::string t = trace.Text();
    EXPECT_NE(t.find("enStartEngine:\n*************************\nCORVALOT Version 1.00\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Letter:Label  Type            Number   Name   Flag Sectors Sectors\n"), std::string::npos);
    // The label and serial number are those given to mkfs.fat in MakeDisk, so this row shows that
    // they were read from the image.
    EXPECT_NE(t.find("C:SYSVOL      FAT16B          1234ABCD"), std::string::npos) << t;
    EXPECT_NE(t.find("enStartEngine: return 0\n"), std::string::npos);
    EXPECT_TRUE(g_LibFlags & LF_TRACE_ECHO);
    EXPECT_EQ(enStopEngine(), RC_OK);
}

TEST(EngineStart, SmallEntryPoints) {
    TempDir tmp;
    fixtures::UseDisks({MakeDisk(tmp)});
    Argv a({"corvalot", "/NBS", "/CBS", "/NRB"});
    ASSERT_EQ(Start(a), RC_OK);
    EXPECT_EQ(g_EngineOptions & ENGINE_OPT_NBS, 0) << "CBS is read after NBS";
    DISK_INFO* disk = nullptr;
    ASSERT_EQ(enGetFirstDisk(&disk), RC_OK);
    ASSERT_NE(disk, nullptr);
    PARTITION_INFO* fat = disk->FirstPi;
    ASSERT_EQ(fat->Kind, FS_FAT);
    EXPECT_STREQ(enGetTypeName(fat), "FAT");
    EXPECT_EQ(enGetCylinderSize(fat), CYL);
    EXPECT_STREQ(PartitionText(fat), "C:SYSVOL");
    // Sizes that end the partition on a cylinder: 8 cylinders less the first track.
    EXPECT_EQ(enAlignSize(fat, 8 * CYL - 100, 0), 8 * CYL - 63);
    // The wanted 128420 sectors lie between the two sizes that end on a cylinder, 112392 and
    // 128457: 0 takes the larger one, 1 the smaller.
    EXPECT_EQ(enAlignSize(fat, 8 * CYL - 100, 1), 7 * CYL - 63);
    // Sector 100 is past offset 63 of cylinder 0, so the start moves up to the same offset in the
    // next cylinder, 16065 + 63 = 16128.
    EXPECT_EQ(enAlignStart(fat, 100, 0), CYL + 63) << "keeps the offset within its cylinder";
    EXPECT_EQ(enCheckInUse(fat), RC_OK);
    EXPECT_EQ(enReboot("never"), RC_OK) << "NRB";
    EXPECT_EQ(enStopEngine(), RC_OK);
}

TEST(EngineStart, TextsOfRecordsWithoutLetter) {
    PARTITION_INFO pi{};
    pi.Letter = '*';
    pi.StartSect = 1234;
    // Without a letter and a label the start sector names the record; once a label is set, it is
    // used with '*' in the letter's place.
    EXPECT_STREQ(PartitionText(&pi), "partition at 1234");
    strcpy(pi.Label, "DATA");
    EXPECT_STREQ(PartitionText(&pi), "*:DATA");
    TIME_RECORD r;
    TimeRecord(&r, 0);
    EXPECT_LE(r.Years, 1);  // 1970 in every time zone but a day off
    EXPECT_EQ(r.Zero, 0);
}

TEST(EngineStart, BadInputGivesACodeAndWritesNothing) {
    TempDir tmp;
    std::string good = MakeDisk(tmp);
    std::string sum = fixtures::Sha256(good);
    Argv a({"corvalot"});
    // An image that vanished before the start.
    fixtures::UseDisks({good, tmp.file("gone.img")});
    EXPECT_EQ(Start(a), RC_DISK_INACCESSIBLE);
    EXPECT_EQ(fixtures::Sha256(good), sum);
}

TEST(EngineStart, AnUnreadableDiskBecomesAPlaceholder) {
    TempDir tmp;
    std::string good = MakeDisk(tmp), bad = MakeDisk(tmp, "bad.img");
    std::string sums[] = {fixtures::Sha256(good), fixtures::Sha256(bad)};
    fixtures::UseDisks({good, bad});
    plat::AddFault(plat::FaultOp::Read, 1, 0, 1, ERROR_CRC);
    Argv a({"corvalot"});
    ASSERT_EQ(Start(a), RC_OK);
    DISK_INFO* disk = nullptr;
    (void)enGetFirstDisk(&disk);   // a missing disk fails what follows
    ASSERT_NE(disk->Next, nullptr);
    PARTITION_INFO* pi = disk->Next->FirstPi;
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi->Kind, FS_BAD_TABLE);
    // In a placeholder TableSect carries the error code and not a sector number.
    EXPECT_EQ(pi->TableSect, RC_FIRST_SECTOR_UNREADABLE);
    EXPECT_EQ(pi->Next, nullptr);
    EXPECT_EQ(disk->FirstPi->Kind, FS_FAT) << "the other disk is read as usual";
    EXPECT_EQ(enStopEngine(), RC_OK);
    EXPECT_EQ(fixtures::Sha256(good), sums[0]);
    EXPECT_EQ(fixtures::Sha256(bad), sums[1]);
}

TEST(EngineStart, ADamagedChainIsAPlaceholderAndNothingIsWritten) {
    TempDir tmp;
    std::string img = MakeDisk(tmp);
    // An extended boot record at the container's start whose link points
    // back at itself.
    auto mbr = fixtures::ReadImage(img, 0, 1);
    // The second table entry begins at byte 446 + 16, and its start sector is at offset 8 within
    // it.
    uint32_t ext = Get32(&mbr[446 + 16 + 8]);
    std::vector<uint8_t> ebr(512, 0);
    ebr[510] = 0x55;
    ebr[511] = 0xAA;
    // The link goes into the second entry; the first stays zero, so the record describes no
    // logical partition.
    uint8_t* e1 = &ebr[446 + 16];
    e1[1] = 0, e1[2] = 1, e1[3] = 8;       // CHS of its start, cylinder 8
    e1[4] = 0x05;
    e1[5] = 254, e1[6] = 63, e1[7] = 8;    // CHS of its end
    Put32(e1 + 8, 0);   // relative to the container: the EBR itself
    Put32(e1 + 12, CYL);
    fixtures::WriteImage(img, ext, ebr);
    // Taken after the damage is written, so a difference at the end could only come from the
    // engine.
    std::string sum = fixtures::Sha256(img);
    fixtures::UseDisks({img});
    Argv a({"corvalot"});
    ASSERT_EQ(Start(a), RC_OK);
    DISK_INFO* disk = nullptr;
    (void)enGetFirstDisk(&disk);   // a missing disk fails what follows
    EXPECT_EQ(disk->FirstPi->Kind, FS_BAD_TABLE);
    EXPECT_EQ(disk->FirstPi->TableSect, RC_CHAIN_INCOMPATIBLE);
    EXPECT_EQ(enStopEngine(), RC_OK);
    EXPECT_EQ(fixtures::Sha256(img), sum);
}
