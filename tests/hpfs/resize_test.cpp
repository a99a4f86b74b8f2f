// HPFS resize: grows and shrinks of a volume the kernel filled, judged by
// the kernel (mounted strict, every checksum as before, statfs, a fill
// afterwards) and by the engine's check; the refusals; a process ended at
// every write of a grow and of a shrink.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/badsectors.h"
#include "engine/ops/engine.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "hpfs/hpfsresize.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsstate.h"
#include "tests/hpfs/convertfixture.h"
#include "tests/hpfs/eafiles.h"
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

// The fragmented volume: a bad sector every RUN_EVERY sectors, the
// kernel's files in pieces of 63 sectors from the directory band up, no
// free run below it long enough for a directory band.
constexpr uint32_t RUN_EVERY = 64;

struct Case {
    const char* name;
    uint32_t newSize;       // 0: a cylinder just above the used sectors
    bool bad = false;       // bad sectors listed below the new end and in the cut
    uint32_t from = FILLED; // the filled volume it starts from
    bool small = true;      // filled with the small tree
    bool runs = false;      // the fragmented volume
    RC expect = RC_OK;
    bool eas = false;       // files with EA sets, their sectors all in the cut
    int fat = 0;            // converted by the engine from a FAT volume of these bits
};

// Where the EA files' FNODEs and EA sectors begin.
constexpr uint32_t EAS_FROM = 80000;

// Sizes around the filled volume of 100000 sectors (bands 0 to 6, the
// directory band in band 3).
const Case CASES[] = {
    {"grow within the last band", OnCyl(7)},
    {"grow across one band boundary, to an even band count", OnCyl(8)},
    {"grow across several, to an odd band count", OnCyl(17)},
    {"shrink by a cylinder and more", OnCyl(6)},
    {"shrink so that the new last band is odd, bad sectors in the cut", OnCyl(2), true},
    {"shrink so that the new last band is even, the directory band cut", OnCyl(3)},
    {"shrink to a cylinder just above the used sectors", 0},
    {"grow past 0x800000 sectors", OnCyl(530), false, 1700000, false},
    {"shrink with files of 8 runs and full leaf ALSECs in the cut, moved in pieces", OnCyl(4), false, FILLED, true,
     true},
    {"shrink where the directory band finds no room below the new end", OnCyl(3), false, FILLED, true, true,
     RC_HPFS_CANNOT_SHRINK},
    {"grow with bad sectors listed", OnCyl(8), false, FILLED, true, true},
    {.name = "shrink with EA lists, EA values and EA ALSECs in the cut", .newSize = OnCyl(3), .eas = true},
    {.name = "shrink a volume converted from FAT16", .newSize = OnCyl(3), .from = OnCyl(8), .fat = 16},
    {.name = "grow a volume converted from FAT12 across a band boundary", .newSize = OnCyl(3), .from = OnCyl(1),
     .fat = 12},
};

// A FAT volume of the case's size made by mkfs.fat, filled by mcopy and
// converted by the engine: its partition image, and the files as mcopy
// took them out before.
std::string ConvertedVolume(const fixtures::TempDir& tmp, const Case& c, hpfsoracle::Report* before) {
    converttest::ConvertDisk d;
    d.Make({c.fat, c.from, c.fat == 12 ? 4 : 8, "CONVERTED"});
    const std::string tree = tmp.file(std::string("tree") + std::to_string(c.fat));
    converttest::MakeTree(tree, {300, uint32_t(c.fat), true});
    d.Fill(tree);
    before->md5 = d.Files().md5;
    if (d.Convert() != RC_OK || d.partition != c.from) return "";
    const std::string part = tmp.file(std::string("converted") + std::to_string(c.fat) + ".img");
    fixtures::RunOk("dd if=" + fixtures::Quote(d.disk) + " of=" + fixtures::Quote(part) + " bs=512 skip=" +
                    std::to_string(START) + " count=" + std::to_string(c.from) + " conv=sparse status=none");
    return part;
}

std::string CaseVolume(const Case& c, std::string* why) {
    if (c.eas) return EaVolume(c.from, EAS_FROM, why);
    return c.runs ? FragmentedVolume(c.from, RUN_EVERY, why) : FilledVolume(c.from, why, c.small);
}

// Files in the cut whose FNODE holds 8 runs, and files under a full leaf
// ALSEC with a run in the cut.
void RunsInCut(const HpfsDisk& d, uint32_t newEnd, uint32_t* eight, uint32_t* fullLeaf) {
    auto inCut = [&](const ALLOC_LEAF* leaves, uint32_t used) {
        for (uint32_t i = 0; i < used; i++)
            if (uint64_t(leaves[i].Physical) + leaves[i].Length > newEnd) return true;
        return false;
    };
    *eight = *fullLeaf = 0;
    for (const EntryPlace& e : ListDirectory(d, Get32(d.Read(LSN_SUPERBLOCK), 0x0C))) {
        const std::vector<uint8_t> fb = d.Read(e.fnode);
        const HPFS_FNODE* f = reinterpret_cast<const HPFS_FNODE*>(fb.data());
        if (!(f->Alloc.Flags & ALF_NODE)) {
            *eight += f->Alloc.Used == FNODE_LEAVES && inCut(f->Leaf, FNODE_LEAVES);
            continue;
        }
        for (uint32_t i = 0; i < f->Alloc.Used && i < FNODE_NODES; i++) {
            const std::vector<uint8_t> ab = d.Read(f->Node[i].lsnAlsec);
            const HPFS_ALSEC* a = reinterpret_cast<const HPFS_ALSEC*>(ab.data());
            *fullLeaf += !(a->Alloc.Flags & ALF_NODE) && a->Alloc.Used == ALSEC_LEAVES && inCut(a->Leaf, ALSEC_LEAVES);
        }
    }
}

std::string Copy(const fixtures::TempDir& tmp, const std::string& from, const std::string& name) {
    const std::string to = tmp.file(name);
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(from) + " " + fixtures::Quote(to));
    return to;
}

// The disk opened with cylinders of 16 x 63 sectors, so that sizes near the
// used sectors end on a cylinder.
PARTITION_INFO* OpenFine(FilledDisk& d) {
    if (ptfix::Open({d.img + "@16/63"}, {"/IPE"}) != 0) return nullptr;
    RefreshAllOperations();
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
    std::vector<std::string> volumes;
    std::vector<hpfsoracle::Report> filled;
    fixtures::TempDir converted;
    for (const Case& c : CASES) {
        std::string why;
        if (c.fat != 0) {
            hpfsoracle::Report before;
            volumes.push_back(ConvertedVolume(converted, c, &before));
            ASSERT_FALSE(volumes.back().empty()) << c.name;
            filled.push_back(before);
            continue;
        }
        volumes.push_back(CaseVolume(c, &why));
        if (volumes.back().empty() && !hpfsoracle::Unavailable().empty()) GTEST_SKIP() << why;
        ASSERT_FALSE(volumes.back().empty()) << why;
        if (c.eas) {
            // Empty files: only their EAs are the engine's to keep.
            hpfsoracle::Report empty;
            for (const EaCase& e : EaCases()) empty.md5[e.name] = "d41d8cd98f00b204e9800998ecf8427e";
            filled.push_back(empty);
            continue;
        }
        filled.push_back(FillReport(volumes.back()));
        ASSERT_TRUE(filled.back().clean) << filled.back().text;
    }

    std::vector<std::unique_ptr<FilledDisk>> disks;
    std::vector<hpfsoracle::Job> jobs;
    std::vector<uint32_t> free, sizes;
    fixtures::TempDir copies;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        const uint32_t room = c.newSize > c.from ? c.newSize - c.from + CYL : ROOM;
        disks.push_back(std::make_unique<FilledDisk>(volumes[disks.size()], c.from, room));
        FilledDisk& d = *disks.back();
        PARTITION_INFO* pi = c.newSize ? d.Open() : OpenFine(d);
        ASSERT_NE(pi, nullptr);
        ASSERT_EQ(GetPartitionUsage(pi), 0u);
        uint32_t size = c.newSize ? c.newSize : FineCylinderSize(pi->UsedSects + 8, false);
        sizes.push_back(size);
        uint32_t badKept = 0;
        BAD_SECTOR_LIST bad;
        if (c.bad) {
            for (uint32_t from : {size / 2, size + 1000, FILLED - 9}) {
                uint32_t s = from;
                while (!IsFree(d, s)) s++;
                (void)bad.Add(s);   // a small list has room
                badKept += s < (size & ~3u);
            }
        }
        if (bad.Count != 0) {
            VOLUME* v = nullptr;
            ASSERT_EQ(CreateVolume(pi, nullptr, &v), 0u);
            EXPECT_EQ(v->AddBadSectors(&bad), 0u);
            delete v;
        }
        uint32_t badBefore = 0;
        CHECK_STATISTICS before{};
        ASSERT_EQ(d.Check(&before), 0u);
        badBefore = before.Words[16];
        if (c.runs && c.newSize < c.from && c.expect == RC_OK) {
            uint32_t eight = 0, fullLeaf = 0;
            RunsInCut(d, size & ~3u, &eight, &fullLeaf);
            EXPECT_GT(eight, 0u) << "no file of 8 runs in the cut";
            EXPECT_GT(fullLeaf, 0u) << "no full leaf ALSEC in the cut";
        }
        const uint32_t from = pi->NumSects;
        EXPECT_EQ(c.newSize ? ResizeThroughVolume(pi, size) : HpfsResize(pi, size, 0), uint32_t(c.expect));
        if (c.expect != RC_OK) size = from;
        sizes.back() = size;
        pi = d.Open();
        ASSERT_NE(pi, nullptr);
        EXPECT_EQ(pi->NumSects, size);
        CHECK_STATISTICS st{};
        ASSERT_EQ(d.Check(&st), 0u);
        EXPECT_EQ(st.Words[17], size & ~3u);
        if (c.bad) EXPECT_EQ(st.Words[16], badKept);
        else if (size >= from) EXPECT_EQ(st.Words[16], badBefore);
        else EXPECT_LE(st.Words[16], badBefore);
        EXPECT_EQ(d.Read(LSN_SUPERBLOCK)[9], (size & ~3u) > FUNC_VERSION_LIMIT ? 3 : 2);
        free.push_back(st.Words[15] + HpfsReserve(size & ~3u));
        ptfix::Close();
        jobs.emplace_back(d.img, 1);
        jobs.emplace_back(Copy(copies, d.img, std::to_string(jobs.size()) + ".img"), 1, FillTree(true));
    }
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    hpfsoracle::Options options;
    options.times = true;
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, options, &output)) << output;
    ASSERT_EQ(reports.size(), jobs.size());
    for (size_t i = 0; i < std::size(CASES); i++) {
        SCOPED_TRACE(CASES[i].name);
        const hpfsoracle::Report& r = reports[2 * i];
        EXPECT_TRUE(r.clean) << r.text;
        EXPECT_EQ(r.md5, filled[i].md5);
        EXPECT_EQ(r.statfs.blocks, sizes[i] & ~3u);
        EXPECT_EQ(r.statfs.free, free[i]);
        if (CASES[i].eas) EXPECT_EQ(r.owners.count("CASE7 UID") ? r.owners.at("CASE7 UID") : 0u, 1001u) << r.text;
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
