// HPFS resize: grows and shrinks of a volume the kernel filled, judged by
// the kernel (mounted strict, every checksum as before, statfs, a fill
// afterwards) and by the engine's check; the refusals; a process ended at
// every write of a grow and of a shrink.
#include <gtest/gtest.h>

#include <memory>

#include "engine/ops/engine.h"
#include "hpfs/hpfsresize.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsstate.h"
#include "tests/hpfs/hpfsfixture.h"
#include "engine/tables/ptable.h"
#include "tests/support/ptfixtures.h"

using namespace hpfstest;

namespace {

constexpr uint32_t FILLED = 100000;
constexpr uint32_t ROOM = 12 * BAND_SECTORS;
constexpr uint32_t CYL = ptfix::CYL;
// A size that ends the partition on a cylinder.
constexpr uint32_t OnCyl(uint32_t cylinders) { return cylinders * CYL - START; }

struct Case {
    const char* name;
    uint32_t newSize;
};

// Sizes around the filled volume of 100000 sectors (bands 0 to 6, the
// directory band in band 3).
const Case CASES[] = {
    {"grow within the last band", OnCyl(7)},
    {"grow across one band boundary, to an even band count", OnCyl(8)},
    {"grow across several, to an odd band count", OnCyl(17)},
    {"shrink by a cylinder and more", OnCyl(6)},
    {"shrink so that the new last band is odd", OnCyl(2)},
    {"shrink so that the new last band is even, the directory band cut", OnCyl(3)},
    {"shrink to a cylinder just above the used sectors", 0},
};

std::string Copy(const fixtures::TempDir& tmp, const std::string& from, const std::string& name) {
    const std::string to = tmp.file(name);
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(from) + " " + fixtures::Quote(to));
    return to;
}

// The disk opened with cylinders of 16 x 63 sectors, so that sizes near the
// used sectors end on a cylinder.
PARTITION_INFO* OpenFine(FilledDisk& d) {
    if (ptfix::Open({d.img + "@16/63"}, {"/IPE"}) != 0) return nullptr;
    ComputeAllOperations();
    PARTITION_INFO* pi = d.Record();
    return pi != nullptr && GetPartitionUsage(pi) == RC_OK ? pi : nullptr;
}

uint32_t FineCylinderSize(uint32_t atLeast, bool below) {
    constexpr uint32_t fine = 16 * 63;
    const uint32_t end = below ? (START + atLeast - 1) / fine * fine : (START + atLeast + fine - 1) / fine * fine;
    return end - START;
}

}  // namespace

TEST(HpfsResizeOracle, GrowsAndShrinksKeepEveryFile) {
    std::string why;
    const std::string volume = FilledVolume(FILLED, &why, true);
    if (volume.empty() && !hpfsoracle::Unavailable().empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(volume.empty()) << why;
    const hpfsoracle::Report filled = FillReport(volume);
    ASSERT_TRUE(filled.clean) << filled.text;

    std::vector<std::unique_ptr<FilledDisk>> disks;
    std::vector<hpfsoracle::Job> jobs;
    std::vector<uint32_t> free, sizes;
    fixtures::TempDir copies;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        disks.push_back(std::make_unique<FilledDisk>(volume, FILLED, ROOM));
        FilledDisk& d = *disks.back();
        PARTITION_INFO* pi = c.newSize ? d.Open() : OpenFine(d);
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(GetPartitionUsage(pi), 0u);
        const uint32_t size = c.newSize ? c.newSize : FineCylinderSize(pi->UsedSects + 8, false);
        sizes.push_back(size);
        ASSERT_EQ(c.newSize ? ResizeThroughVolume(pi, size) : HpfsResize(pi, size, 0), 0u);
        pi = d.Open();
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(pi->NumSects, size);
        CHECK_STATISTICS st{};
        ASSERT_EQ(d.Check(&st), 0u);
        EXPECT_EQ(st.Words[17], size & ~3u);
        free.push_back(st.Words[15] + HpfsReserve(size & ~3u));
        ptfix::Close();
        jobs.emplace_back(d.img, 1);
        jobs.emplace_back(Copy(copies, d.img, std::to_string(jobs.size()) + ".img"), 1, FillTree(true));
    }
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, {}, &output)) << output;
    ASSERT_EQ(reports.size(), jobs.size());
    for (size_t i = 0; i < std::size(CASES); i++) {
        SCOPED_TRACE(CASES[i].name);
        const hpfsoracle::Report& r = reports[2 * i];
        EXPECT_TRUE(r.clean) << r.text;
        EXPECT_EQ(r.md5, filled.md5);
        EXPECT_EQ(r.statfs.blocks, sizes[i] & ~3u);
        EXPECT_EQ(r.statfs.free, free[i]);
        EXPECT_TRUE(reports[2 * i + 1].fillOk && reports[2 * i + 1].clean) << reports[2 * i + 1].text;
    }
}

TEST(HpfsResizeOracle, RefusalsLeaveTheVolumeWhole) {
    std::string why;
    const std::string volume = FilledVolume(FILLED, &why, true);
    if (volume.empty() && !hpfsoracle::Unavailable().empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(volume.empty()) << why;
    struct Refusal {
        const char* name;
        RC code;
        uint32_t grow;      // sectors added, 0: a size from the used sectors
    };
    // Off the cylinder grid and below the used sectors: refused before
    // anything is written; a grow by at most 4 sectors writes nothing.
    const Refusal refusals[] = {
        {"off a cylinder", RC_RESIZE_UNALIGNED, 0},
        {"below the used sectors", RC_SHRINK_BELOW_USED, 0},
        {"grow by 4 sectors", RC_OK, 4},
        {"grow by 3 sectors", RC_OK, 3},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        FilledDisk d(volume, FILLED, ROOM);
        PARTITION_INFO* pi = OpenFine(d);
        ASSERT_NE(pi, nullptr);
        const std::vector<uint8_t> mbr = fixtures::ReadImage(d.img, 0, 1);
        const std::string before = d.Cut("before.img");
        uint32_t size = FILLED + r.grow;
        if (r.code == RC_RESIZE_UNALIGNED) size = pi->UsedSects * 2 + 1;
        if (r.code == RC_SHRINK_BELOW_USED) size = FineCylinderSize(pi->UsedSects, true);
        EXPECT_EQ(HpfsResize(pi, size, 0), uint32_t(r.code));
        ptfix::Close();
        EXPECT_EQ(fixtures::ReadImage(d.img, 0, 1), mbr);
        EXPECT_EQ(fixtures::RunOk("cmp " + fixtures::Quote(before) + " " + fixtures::Quote(d.Cut("after.img"))), "");
    }
}
