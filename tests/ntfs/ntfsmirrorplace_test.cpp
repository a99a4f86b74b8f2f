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
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;
using fixtures::Quote;

namespace {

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

}  // namespace

TEST_P(NtfsMirrorPlace, TheStartNamesRecordOnesPlaceOnlyOnADirtyVolumeWhoseRecordsAreThere) {
    const MirrorCase& c = GetParam();
    const Fixture& f = GetFixture(c.fixture);
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image, 20);
    Planter p(d);
    if (c.dirty) p.MarkDirty();
    if (c.otherRecords) p.PutBytes(p.MirrorLcn * p.ClusterBytes + 2 * p.RecordSize + 0x100, {0x5A});
    p.Apply();
    const std::string agreeing = d.DiskSum();
    // Sector 0 and its backups name the cluster behind the $MFTMirr's.
    const std::vector<uint32_t> copies = BootCopies(d);
    ASSERT_GE(copies.size(), 2u) << "no backup boot sector";
    std::vector<uint8_t> field(8);
    Put64(field.data(), p.MirrorLcn + 1);
    for (uint32_t s : copies) p.PutBytes(uint64_t(s) * 512 + NB_MFTMIRR_LCN, field);
    p.Apply();
    const std::string apart = d.DiskSum();
    std::string out;
    ASSERT_NE(fixtures::Run("ntfsfix -n " + Quote(d.Extract()) + " 2>&1", &out), 0) << out;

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
