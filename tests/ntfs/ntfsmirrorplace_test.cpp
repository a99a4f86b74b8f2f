// The next start after a shrink was cut short between record 1 naming the
// $MFTMirr's new place and sector 0 doing so: on a dirty volume whose place
// in record 1 holds the $MFT's records 0 to 3, sector 0 and its backups
// name that place again and ntfs-3g's tools take the volume; a volume that
// is not dirty, or whose place holds other records, is left byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"
#include "platform/plat.h"
#include "tests/engine/faultloop.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;
using fixtures::Quote;

namespace {

constexpr uint32_t OS2_WRITE_FAULT = 29;

struct MirrorCase {
    const char* name;
    const char* fixture;
    bool dirty;
    bool otherRecords;      // record 2 differs at record 1's place
    bool mended;
};
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class NtfsMirrorPlace : public ::testing::TestWithParam<MirrorCase> {};

// Sector 0 and the places that hold it unchanged: the backups.
std::vector<uint32_t> BootCopies(NtfsDisk& d) {
    const std::vector<uint8_t> boot = d.Read(0, 1);
    std::vector<uint32_t> at{0};
    for (uint32_t s : {d.sectors - 1, d.sectors / 2})
        if (d.Read(s, 1) == boot) at.push_back(s);
    return at;
}

// Plants `c`'s faults, then sector 0 and its backups naming the cluster
// behind the $MFTMirr: ntfsfix -n refuses the volume. *agreeing gets the
// disk's sum before the boot sectors changed, *copies their number.
void PlantApart(NtfsDisk& d, const MirrorCase& c, std::string* agreeing, uint32_t* copies) {
    Planter p(d);
    if (c.dirty) p.MarkDirty();
    if (c.otherRecords) p.PutBytes(p.MirrorLcn * p.ClusterBytes + 2 * p.RecordSize + 0x100, {0x5A});
    p.Apply();
    *agreeing = d.DiskSum();
    const std::vector<uint32_t> places = BootCopies(d);
    *copies = uint32_t(places.size());
    ASSERT_GE(places.size(), 2u) << "no backup boot sector";
    std::vector<uint8_t> field(8);
    Put64(field.data(), p.MirrorLcn + 1);
    for (uint32_t s : places) p.PutBytes(uint64_t(s) * 512 + NB_MFTMIRR_LCN, field);
    p.Apply();
    std::string out;
    ASSERT_NE(fixtures::Run("ntfsfix -n " + Quote(d.Extract()) + " 2>&1", &out), 0) << out;
}

}  // namespace

TEST_P(NtfsMirrorPlace, TheStartNamesRecordOnesPlaceOnlyOnADirtyVolumeWhoseRecordsAreThere) {
    const MirrorCase& c = GetParam();
    const Fixture& f = GetFixture(c.fixture);
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image, 20);
    std::string agreeing, out;
    uint32_t copies = 0;
    ASSERT_NO_FATAL_FAILURE(PlantApart(d, c, &agreeing, &copies));
    const std::string apart = d.DiskSum();

    TraceCapture capture;
    ASSERT_TRUE(StartEngine(d.DiskName()));
    EXPECT_EQ(capture.Contains("NTFS: the interrupted resize of"), c.mended) << capture.Text();
    if (!c.mended) {
        EXPECT_EQ(d.DiskSum(), apart);
        return;
    }
    // Only the fields changed, in sector 0 and every backup.
    EXPECT_EQ(d.DiskSum(), agreeing);
    const std::string part = d.Extract();
    EXPECT_EQ(fixtures::Run("ntfsfix -n " + Quote(part) + " 2>&1", &out), 0) << out;
    for (const ManifestFile& file : f.files) EXPECT_EQ(NtfscatSum(part, file.path, true), file.md5) << file.path;
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsMirrorPlace,
                         ::testing::Values(MirrorCase{"Version12", "12", true, false, true},
                                           MirrorCase{"Version30", "30", true, false, true},
                                           MirrorCase{"NotDirty", "12", false, false, false},
                                           MirrorCase{"OtherRecordsThere", "12", true, true, false}),
                         [](const ::testing::TestParamInfo<MirrorCase>& i) { return std::string(i.param.name); });

// The start cut short after each of its writes, or with each failing: the
// next start and ntfsfix's copy of a backup left behind give a volume that
// ntfsfix -n passes, sector 0 naming record 1's place.
TEST(NtfsMirrorPlaceLoop, ACutOrAFailedWriteOfTheMendLeavesWhatTheNextStartAndNtfsfixRepair) {
    const Fixture& f = GetFixture("12-empty");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    // Cylinders of 800 sectors: the 16 MiB volume fills its partition.
    d.heads = 25;
    d.Make(f.image, 2);
    const uint64_t mirror = Planter(d).MirrorLcn;
    std::string agreeing;
    uint32_t copies = 0, writes = 0;
    ASSERT_NO_FATAL_FAILURE(PlantApart(d, MirrorCase{"Cut", "12-empty", true, false, true}, &agreeing, &copies));
    auto image = [&](uint64_t k) { return d.tmp.file("cut" + std::to_string(k) + ".img"); };
    auto name = [&](uint64_t k) { return image(k) + "@" + std::to_string(d.heads) + "/" + std::to_string(d.spt); };
    // The start's writes, the drive lock's included, on a copy.
    fixtures::RunOk("cp --sparse=always " + Quote(d.disk) + " " + Quote(image(0)));
    faultloop::ForEach(
        1, 1,
        [&](uint64_t) { return std::to_string(StartEngine(name(0)) ? plat::WriteCount() : 0); },
        [&](uint64_t, const std::string& text) { writes = uint32_t(std::stoul("0" + text)); });
    ASSERT_GE(writes, copies);
    // Odd k: the crash after write (k + 1) / 2; even k: that write fails.
    faultloop::ForEach(
        2 * writes, 4,
        [&](uint64_t k) {
            fixtures::RunOk("cp --sparse=always " + Quote(d.disk) + " " + Quote(image(k)));
            const int write = int((k + 1) / 2);
            const bool started = StartEngine(name(k), [&] {
                if (k % 2) plat::CrashAfterWrites(uint64_t(write));
                else plat::AddFault(plat::FaultOp::Write, 0, 0, UINT32_MAX, OS2_WRITE_FAULT, 1, write - 1);
            });
            return std::string(started ? "started" : "not started");
        },
        [&](uint64_t k, const std::string& text) {
            EXPECT_EQ(text, k % 2 ? "died " + std::to_string(plat::CRASH_EXIT_STATUS) : "started") << k;
            // Sector 0 goes first: after a cut only backups are behind.
            auto named = [&](uint32_t sector) {
                return Get64(&fixtures::ReadImage(image(k), START + uint64_t(sector), 1)[NB_MFTMIRR_LCN]);
            };
            if (named(0) != mirror) {
                EXPECT_NE(named(d.sectors - 1), mirror) << k;
                EXPECT_NE(named(d.sectors / 2), mirror) << k;
            }
            ASSERT_TRUE(StartEngine(name(k)));
            EXPECT_EQ(Get64(&fixtures::ReadImage(image(k), START, 1)[NB_MFTMIRR_LCN]), mirror) << k;
            const std::string part = d.tmp.file("cut.part");
            fixtures::RunOk("dd if=" + Quote(image(k)) + " of=" + Quote(part) + " bs=512 skip=" +
                            std::to_string(START) + " count=" + std::to_string(d.sectors) + " status=none");
            std::string out;
            fixtures::Run("ntfsfix " + Quote(part) + " 2>&1", &out);
            EXPECT_EQ(fixtures::Run("ntfsfix -n " + Quote(part) + " 2>&1", &out), 0) << k << "\n" << out;
        });
}
