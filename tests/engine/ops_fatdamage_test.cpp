// Damaged FAT volumes meet every operation that reads their layout: the
// check, a resize, a move, a copy and a cluster-size change each refuse the
// volume with the code of its fault before anything is written. Each fixture
// is a clean mkfs.fat volume filled by mcopy with one field of its boot
// sector or one of its FATs patched; afterwards the image is byte for byte
// as it was, but for the preferences sector in the first track.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/core/diskio.h"
#include "engine/core/resultcodes.h"
#include "engine/move/move.h"
#include "engine/ops/enops.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "tests/engine/ops_fixture.h"
#include "tests/support/recording_callback.h"

using namespace opsfix;

namespace {

constexpr uint32_t START = 63;
constexpr uint32_t CYLINDERS = 10;          // the volume: cylinders 0-9
constexpr uint32_t SIZE = CYLINDERS * C - START;
constexpr uint32_t FREE_START = CYLINDERS * C;

// Where a patch goes: the boot sector, or the first byte of a FAT copy.
enum class At { BOOT, FAT1, FAT2 };

struct Fault {
    const char* what;
    int bits;
    At at;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    RC rc;          // what every operation answers
    // The check reports this code and goes on (its result is then 0 or the
    // error counter's stop code).
    bool checkReports;
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.what; }

std::vector<uint8_t> Le16(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The same two images except the sectors of the first track after the MBR.
bool SameOutsidePreferences(const std::string& a, const std::string& b) {
    return fixtures::Run("cmp -s -n 512 " + fixtures::Quote(a) + " " + fixtures::Quote(b) + " && cmp -s -i " +
                         std::to_string(START * 512) + " " + fixtures::Quote(a) + " " + fixtures::Quote(b)) == 0;
}

class FatDamage : public ::testing::TestWithParam<Fault> {
protected:
    Disk d{40, Primary(1, 1, CYLINDERS) + Type(1, GetParam().bits == 32 ? "b" : "6", false)};

    void SetUp() override {
        const Fault& f = GetParam();
        fixtures::RunOk("mkfs.fat -F " + std::to_string(f.bits) + " -s " + (f.bits == 32 ? "1" : "4") +
                        " -g 255/63 -h 63 -n DAMAGED --offset=63 " + fixtures::Quote(d.img) + " " +
                        std::to_string(SIZE / 2) + " >/dev/null");
        for (int i = 0; i < 6; i++) d.PutFile(START, "FILE" + std::to_string(i) + ".TXT", std::string(3000 * (i + 1), char('a' + i)));
    }
    void TearDown() override { ptfix::Close(); }

    // The partition-relative sector and offset of the fault.
    uint64_t FaultByte(const Fault& f) {
        const std::vector<uint8_t> boot = fixtures::ReadImage(d.img, START, 1);
        const uint32_t reserved = Get16(&boot[14]);
        const uint32_t spf = Get16(&boot[22]) != 0 ? Get16(&boot[22]) : Get32(&boot[36]);
        uint64_t sector = 0;
        if (f.at == At::FAT1) sector = reserved;
        if (f.at == At::FAT2) sector = reserved + spf;
        return (START + sector) * 512 + f.offset;
    }
};

TEST_P(FatDamage, EveryOperationRefusesBeforeWriting) {
    const Fault& f = GetParam();
    Prefs prefs;
    // The resize and cluster-size choices are made on the sound volume: the
    // operations must find the damage themselves.
    std::unique_ptr<LIMITS> shrink, clusters;
    {
        ASSERT_TRUE(d.Open());
        LIMITS* a = nullptr;
        LIMITS* b = nullptr;
        ASSERT_EQ(enGetLimits(d.At(START), &a, nullptr), RC_OK);
        shrink.reset(a);
        ASSERT_EQ(enGetLimits(d.At(START), &b, nullptr), RC_OK);
        clusters.reset(b);
        shrink->SetNewSize(SIZE - 3 * C);
        auto* fl = dynamic_cast<FAT_LIMITS*>(b);
        ASSERT_NE(fl, nullptr);
        const uint32_t other = fl->GetClusterSize() * 2;
        fl->SetClusterSize(other);
        ASSERT_EQ(fl->GetClusterSize(), other);
        ptfix::Close();
    }
    fixtures::RunOk("printf '" + [&] {
        std::string esc;
        for (uint8_t c : f.bytes) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            esc += buf;
        }
        return esc;
    }() + "' | dd of=" + fixtures::Quote(d.img) + " bs=1 seek=" + std::to_string(FaultByte(f)) +
                    " conv=notrunc status=none");
    const std::string damaged = d.tmp.file("damaged.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.img) + " " + fixtures::Quote(damaged));

    struct Op {
        const char* name;
        std::function<RC(PARTITION_INFO*)> run;
    } ops[] = {
        {"check", [](PARTITION_INFO* pi) { return enCheckPartition(pi, 0); }},
        {"resize",
         [&](PARTITION_INFO* pi) {
             shrink->Partition = pi;
             return enResize(pi, shrink.get(), 0);
         }},
        {"move", [](PARTITION_INFO* pi) { return enMove(pi, pi->StartSect + 5 * C, 0); }},
        {"copy", [&](PARTITION_INFO* pi) { return kvCopyPartition(pi, d.Free(), 0, 0); }},
        {"cluster size",
         [&](PARTITION_INFO* pi) {
             clusters->Partition = pi;
             return enResize(pi, clusters.get(), 0);
         }},
    };
    for (const Op& op : ops) {
        RECORDING_CALLBACK cb;
        cb.Prefs = &prefs.prefs;
        ASSERT_TRUE(d.Open()) << op.name;
        PARTITION_INFO* pi = d.At(START);
        ASSERT_NE(pi, nullptr) << op.name;
        const RC rc = op.run(pi);
        bool reported = false;
        for (const ERROR_CALL& e : cb.Errors) reported = reported || e.Code == f.rc || f.rc == RC_TOO_MANY_ERRORS;
        if (std::string(op.name) == "check" && f.checkReports)
            EXPECT_TRUE(rc == RC_OK || rc == f.rc) << op.name << ": " << rc;
        else
            EXPECT_EQ(rc, f.rc) << op.name;
        if (f.checkReports) EXPECT_TRUE(reported) << op.name << ": the finding was not reported";
        ptfix::Close();
        EXPECT_TRUE(SameOutsidePreferences(d.img, damaged)) << op.name << " changed the image";
        fixtures::RunOk("cp --sparse=always " + fixtures::Quote(damaged) + " " + fixtures::Quote(d.img));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FatDamage,
    ::testing::Values(
        Fault{"BytesPerSectorZero", 16, At::BOOT, 11, Le16(0), RC_BAD_BOOT_SECTOR, false},
        // The record takes 1024-byte sectors from the boot sector: the
        // volume then claims twice its partition.
        Fault{"BytesPerSectorDoubled", 16, At::BOOT, 11, Le16(1024), RC_FAT_TOO_BIG, false},
        Fault{"SectorsPerClusterThree", 16, At::BOOT, 13, {3}, RC_BAD_BOOT_SECTOR, false},
        // A layout that holds together but for the chains, which the check
        // finds too long for their files, and too long for the clusters.
        Fault{"SectorsPerClusterDoubled", 16, At::BOOT, 13, {8}, RC_TOO_MANY_ERRORS, true},
        Fault{"ReservedSectorsAllOnes", 16, At::BOOT, 14, Le16(0xFFFF), RC_FAT_BAD_GEOMETRY, false},
        Fault{"ReservedSectorsZero", 16, At::BOOT, 14, Le16(0), RC_BAD_BOOT_SECTOR, false},
        Fault{"ReservedSectorsOneMore", 16, At::BOOT, 14, Le16(5), RC_FAT_BAD_GEOMETRY, false},
        Fault{"NumberOfFatsZero", 16, At::BOOT, 16, {0}, RC_BAD_BOOT_SECTOR, false},
        // The root is then read from the second FAT, the data a FAT later.
        Fault{"NumberOfFatsOne", 16, At::BOOT, 16, {1}, RC_TOO_MANY_ERRORS, true},
        Fault{"RootEntriesZero", 16, At::BOOT, 17, Le16(0), RC_FAT_BAD_GEOMETRY, false},
        Fault{"TotalSectorsPastThePartition", 16, At::BOOT, 32, Le32(SIZE + 1), RC_FAT_TOO_BIG, false},
        Fault{"TotalSectorsBelowTheSystemArea", 16, At::BOOT, 32, Le32(200), RC_FAT_BAD_GEOMETRY, false},
        Fault{"MediaByte", 16, At::BOOT, 21, {0xF0}, RC_FAT_BAD_GEOMETRY, false},
        Fault{"SectorsPerFatTooFew", 16, At::BOOT, 22, Le16(100), RC_FAT_BAD_GEOMETRY, false},
        // FATs that still fit: the second copy and the root directory then
        // lie in the data area, which the check finds.
        Fault{"SectorsPerFatAllOnes", 16, At::BOOT, 22, Le16(0xFFFF), RC_TOO_MANY_ERRORS, true},
        Fault{"FatFirstEntry", 16, At::FAT1, 0, {0x00, 0x00}, RC_FAT_BAD_GEOMETRY, false},
        Fault{"FatCopiesDiffer", 16, At::FAT2, 40, {0x34, 0x12}, RC_FAT_COPIES_DIFFER, true},
        Fault{"Fat32TotalFourTimes", 32, At::BOOT, 32, Le32(4 * SIZE), RC_FAT_TOO_BIG, false},
        Fault{"Fat32TotalAllOnes", 32, At::BOOT, 32, Le32(0xFFFFFFFF), RC_FAT_TOO_BIG, false},
        Fault{"Fat32SectorsPerFatTooFew", 32, At::BOOT, 36, Le32(100), RC_FAT_BAD_GEOMETRY, false},
        Fault{"Fat32RootClusterPastTheEnd", 32, At::BOOT, 44, Le32(0x0FFFFFF0), RC_FAT_BAD_GEOMETRY, false},
        Fault{"Fat32Version", 32, At::BOOT, 42, Le16(1), RC_FS_VERSION, false},
        Fault{"Fat32FatFirstEntry", 32, At::FAT1, 0, Le32(0x0FFFFFF0), RC_FAT_BAD_GEOMETRY, false},
        Fault{"Fat32FatCopiesDiffer", 32, At::FAT2, 40, {0x34, 0x12}, RC_FAT_COPIES_DIFFER, true}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.what); });

}  // namespace
