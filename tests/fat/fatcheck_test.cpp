// The FAT check: clean on volumes made by mkfs.fat and filled by mtools,
// with figures equal to what fsck.fat counts; on damaged volumes it reports
// the fault's code wherever fsck.fat fails too, and always ends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "engine/core/errorcounter.h"
#include "engine/prefs/preferences.h"
#include "fat/fatcheck.h"
#include "fat/fatvolume.h"
#include "tests/fat/fatfixture.h"
#include "tests/support/recording_callback.h"

using namespace fattest;

namespace {

// fsck.fat -n -v's summary: "N files, U/T clusters".
struct FsckCount {
    uint32_t files = 0, used = 0, total = 0;
};
// Leaves all three counts at 0 when the summary line is missing, which the clean test catches by
// asserting a total above 0.
FsckCount ParseFsck(const std::string& out) {
    std::smatch m;
    FsckCount c;
    if (std::regex_search(out, m, std::regex("(\\d+) files, (\\d+)/(\\d+) clusters"))) {
        c.files = uint32_t(std::stoul(m[1].str()));
        c.used = uint32_t(std::stoul(m[2].str()));
        c.total = uint32_t(std::stoul(m[3].str()));
    }
    return c;
}

FsckCount FsckVerbose(FatDisk& d, int* status) {
    const std::string copy = d.tmp.file("fsckv.img");
    fixtures::RunOk("dd if=" + fixtures::Quote(d.disk) + " of=" + fixtures::Quote(copy) + " bs=512 skip=" +
                    std::to_string(START) + " count=" + std::to_string(d.sectors) + " conv=sparse status=none");
    std::string out;
    *status = fixtures::Run("fsck.fat -n -v " + fixtures::Quote(copy) + " 2>&1", &out);
    return ParseFsck(out);
}

std::set<RC> Codes(const RECORDING_CALLBACK& cb) {
    std::set<RC> s;
    for (const auto& e : cb.Errors) s.insert(e.Code);
    return s;
}

// The limits live in one global counter, so they are set before each check; otherwise a test would
// inherit those of the test before it.
RC RunCheck(FAT_VOLUME& v, uint32_t reports = CHECK_REPORT_LIMIT, uint32_t errors = CHECK_ERROR_LIMIT) {
    g_ErrorCounter->SetLimits(reports, errors);
    return v.Check();
}

// ------------------------------------------------------------ clean volumes

struct CleanCase {
    const char* name;
    VolumeShape shape;
    uint32_t files, dirs, depth;
    bool fragment;
};
// gtest finds this by argument-dependent lookup, so a failure shows the case name instead of the
// bytes of the struct.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class FatCheckClean : public ::testing::TestWithParam<CleanCase> {};

// Takes fsck.fat's counts before the engine runs, then compares them with the statistics gathered
// by the check. The expected file list follows the deletions and additions, so it serves as a
// second reference.
TEST_P(FatCheckClean, CleanAndCountsAsFsck) {
    const CleanCase& c = GetParam();
    FatDisk d;
    d.Make(c.shape);
    const std::string tree = d.tmp.file("tree");
    std::vector<TreeFile> files = MakeTree(tree, c.files, c.dirs, c.depth, 11);
    d.CopyIn(tree);
    if (c.fragment) {
        // Every other root file goes, then bigger files fill the holes.
        std::string victims;
        std::vector<TreeFile> kept;
        for (size_t i = 0; i < files.size(); i++) {
            // i runs over the whole tree, so the victims are the root files at even positions of
            // the list, not every second root file. Files in folders are all kept.
            const bool root = files[i].path.find('/') == std::string::npos;
            if (root && i % 2 == 0)
                victims += " " + fixtures::Quote("::/" + files[i].path);
            else
                kept.push_back(files[i]);
        }
        if (!victims.empty()) d.Mtools("mdel", victims);
        const std::string more = d.tmp.file("more");
        fixtures::RunOk("mkdir -p " + fixtures::Quote(more));
        for (int i = 0; i < 40; i++) {
            const std::string name = "frag" + std::to_string(i) + ".bin";
            WriteHostFile(more + "/" + name, Contents(name, 3000 + i * 977));
            // Only paths and the number of entries are used below, so the second field may stay 0.
            kept.push_back({name, 0});
        }
        d.CopyIn(more);
        files = kept;
    }
    // Hidden entries are counted apart.
    d.Mtools("mattrib", "+h " + fixtures::Quote("::/" + files.front().path));
    int status = 0;
    const FsckCount fsck = FsckVerbose(d, &status);
    ASSERT_EQ(status, 0);
    ASSERT_GT(fsck.total, 0u);

    d.OpenEngine();
    RECORDING_CALLBACK cb;
    FAT_VOLUME v(&d.pi);
    ASSERT_EQ(RunCheck(v), RC_OK);
    // The streamed text is evaluated only on failure, when Errors is not empty, so front() has an
    // element.
    EXPECT_TRUE(cb.Errors.empty()) << "first report: " << cb.Errors.front().Code;
    ASSERT_FALSE(cb.Progress.empty());
    EXPECT_EQ(cb.Overall().back(), 100);

    FAT_STATISTICS s{};
    ASSERT_EQ(v.GetStatistics(&s), RC_OK);
    const FAT_TABLE* t = v.Table;
    const bool fat32 = t->Kind == FAT_KIND_32;
    std::string out;
    // Counts the first tree alone; the files added later bring no folders and the deletions take
    // none.
    fixtures::Run("cd " + fixtures::Quote(tree) + " && find . -mindepth 1 -type d | wc -l", &out);
    const uint32_t hostDirs = uint32_t(std::stoul(out));

    // fsck.fat counts files, directories and the label entry together, the
    // FAT32 root aside.
    EXPECT_EQ(s.Files + s.Dirs - (fat32 ? 1 : 0) + (c.shape.label != nullptr ? 1 : 0), fsck.files);
    EXPECT_EQ(s.Files, files.size());
    // The FAT32 root is a cluster chain and counts as a directory; the fixed root area of FAT12
    // and FAT16 does not.
    EXPECT_EQ(s.Dirs, hostDirs + (fat32 ? 1 : 0));
    EXPECT_EQ(s.HiddenFiles, 1u);
    EXPECT_EQ(s.HiddenDirs, 0u);
    EXPECT_EQ(t->CountUsedClusters(), fsck.used);
    EXPECT_EQ(t->ClusterCount, fsck.total);
    // These figures are compared modulo 65536, so a FAT32 volume of 70000 clusters would read
    // 4464. The full counts are tested on the table just above.
    EXPECT_EQ(s.UsedClusters, uint16_t(fsck.used));
    EXPECT_EQ(s.FreeClusters, uint16_t(fsck.total - fsck.used));
    EXPECT_EQ(s.ClusterCount, uint16_t(fsck.total));
    EXPECT_EQ(s.BadClusters, 0u);
    const uint32_t cb2 = t->ClusterBytes();
    EXPECT_EQ(s.UsedBytes, uint32_t(fsck.used * cb2));
    EXPECT_EQ(s.TotalBytes, uint32_t(fsck.total * cb2));
    // Every used cluster belongs to a file or a directory.
    EXPECT_EQ(s.FileBytes + s.DirBytes, s.UsedBytes);
    EXPECT_GT(s.LongNameEntries, 0u);
    EXPECT_EQ(s.LongNameBytes, s.LongNameEntries * 32);
    // Each file wastes less than one cluster. The added 1 keeps the strict comparison true even
    // with no files.
    EXPECT_LT(s.SlackBytes, (s.Files + 1) * cb2);
    EXPECT_EQ(s.EaFileBytes, 0u);
    EXPECT_EQ(s.Last, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FatCheckClean,
    ::testing::Values(CleanCase{"Fat12OneSector", {12, 4000, 1, "SMALL12"}, 120, 6, 4, false},
                      CleanCase{"Fat12Fragmented", {12, 8000, 4, nullptr}, 150, 8, 5, true},
                      CleanCase{"Fat16FourSectors", {16, 40000, 4, "VOL16"}, 400, 20, 8, false},
                      CleanCase{"Fat16Fragmented", {16, 40000, 2, "FRAG16"}, 300, 10, 6, true},
                      CleanCase{"Fat16BigClusters", {16, 300000, 16, "BIG16"}, 200, 12, 6, false},
                      CleanCase{"Fat32OneSector", {32, 81920, 1, "VOL32"}, 500, 25, 12, true},
                      CleanCase{"Fat32EightSectors", {32, 600000, 8, "BIG32"}, 300, 10, 6, false}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ damaged volumes

// A small volume with three files of three clusters, a directory of more
// than one cluster and an empty directory; each case plants one fault.
struct Planted {
    FatDisk d;
    uint32_t cb = 0, high = 0, kind = 0, reserved = 0, spf = 0, root = 0;

    struct Entry {
        uint32_t start, sector, offset, size;
    };
    // Both maps are keyed by engine path and filled by Make for six fixed paths. Another path
    // would insert a zeroed entry here, and a patch through it would land in sector 0.
    std::map<std::string, Entry> entries;
    std::map<std::string, std::vector<uint32_t>> chains;

    // Opens the volume twice: first for the cluster size that the file sizes are built on, then,
    // after the copy, to record where entries and chains ended up. A failed assertion only leaves
    // Make, so callers check HasFatalFailure.
    void Make(const VolumeShape& shape) {
        d.Make(shape);
        const std::string tree = d.tmp.file("tree");
        fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/SUB") + " " + fixtures::Quote(tree + "/EMPTY"));
        d.OpenEngine();
        uint32_t bytes = 0;
        {
            FAT_VOLUME v(&d.pi);
            ASSERT_EQ(v.Open(), RC_OK);
            bytes = v.ClusterBytes;
        }
        for (const char* n : {"A.BIN", "B.BIN", "C.BIN"})
            WriteHostFile(tree + "/" + n, Contents(n, bytes * 2 + 100));
        // Enough entries for the directory to take three clusters.
        const uint32_t perCluster = bytes / 32;
        // With 2048-byte clusters there are 64 entries to a cluster and 133 files; with the two
        // dot entries that makes 135, more than two clusters hold. The 8.3 names take one entry
        // each.
        for (uint32_t i = 0; i < perCluster * 2 + 5; i++)
            WriteHostFile(tree + "/SUB/F" + std::to_string(i) + ".TXT", "x");
        d.CopyIn(tree);
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const FAT_TABLE* t = v.Table;
        cb = t->ClusterBytes();
        high = t->MaxCluster();
        kind = t->Kind;
        reserved = t->ReservedSects;
        spf = t->SectsPerFat;
        root = t->RootCluster;
        for (const char* p : {"\\A.BIN", "\\B.BIN", "\\C.BIN", "\\SUB", "\\EMPTY", "\\SUB\\F0.TXT"}) {
            FAT_FILE* raw = nullptr;
            ASSERT_EQ(v.OpenFile(p, &raw, 0), RC_OK) << p;
            std::unique_ptr<FAT_FILE> f(raw);
            uint32_t sector = 0;
            ASSERT_TRUE(v.PosSector(f->EntryPos(), &sector));
            entries[p] = {f->StartCluster(), sector, f->EntryIndex * 32, f->Size()};
            std::vector<uint32_t>& chain = chains[p];
            // Step moves c to the next cluster and returns STEP_LINK while there is one, so the
            // end mark is not stored.
            uint32_t c = f->StartCluster(), steps = 0;
            if (c != 0) chain.push_back(c);
            while (c != 0 && t->Step(&c, &steps) == STEP_LINK) chain.push_back(c);
        }
        // The cases index these chains directly, up to element 2 for A, so their lengths are
        // checked here.
        ASSERT_EQ(chains["\\A.BIN"].size(), 3u);
        ASSERT_GE(chains["\\SUB"].size(), 3u);
    }
    // Writes an on-disk FAT entry into every copy.
    void SetFat(uint32_t cluster, uint32_t value) {
        FAT_TABLE t;
        t.Kind = uint8_t(kind);
        t.NumFats = 2;
        t.ReservedSects = reserved;
        t.SectsPerFat = spf;
        d.SetFatEntry(t, cluster, value);
    }
    uint32_t Eoc() const { return kind == FAT_KIND_12 ? 0xFFF : kind == FAT_KIND_16 ? 0xFFFF : 0x0FFFFFFF; }
    // Gives the bad-cluster mark of each kind: 0xFFFF - 8 = 0xFFF7 on FAT16, and likewise 0xFF7
    // and 0x0FFFFFF7.
    uint32_t Bad() const { return Eoc() - 8; }
    // The high half at offset 20 is written on FAT32 only; on FAT16 that word is the EA handle,
    // which EntryFlagsAndEaHandlesAreCounted patches.
    void SetStart(const std::string& p, uint32_t start) {
        const Entry& e = entries[p];
        d.Patch(e.sector, e.offset + 26, {uint8_t(start), uint8_t(start >> 8)});
        if (kind == FAT_KIND_32) d.Patch(e.sector, e.offset + 20, {uint8_t(start >> 16), uint8_t(start >> 24)});
    }
    // Changes the directory entry alone; the chain keeps its length, which is what makes the two
    // disagree.
    void SetSize(const std::string& p, uint32_t size) {
        const Entry& e = entries[p];
        d.Patch(e.sector, e.offset + 28, {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
    }
};

struct DamageCase {
    std::string name;
    VolumeShape shape;
    std::function<void(Planted&)> plant;
    RC code;            // reported through the error counter, or returned when `returned`
    bool returned;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class FatCheckDamaged : public ::testing::TestWithParam<DamageCase> {};

// The fault goes into the image after Make has recorded the positions it needs and before v is
// created, so the check starts from the damaged state.
TEST_P(FatCheckDamaged, ReportsTheFaultWhereFsckFails) {
    const DamageCase& c = GetParam();
    Planted p;
    p.Make(c.shape);
    if (HasFatalFailure()) return;
    c.plant(p);
    std::string fsckOut;
    EXPECT_NE(p.d.Fsck(&fsckOut), 0) << "fsck.fat finds the fault too";

    RECORDING_CALLBACK cb;
    FAT_VOLUME v(&p.d.pi);
    const auto begin = std::chrono::steady_clock::now();
    const RC rc = RunCheck(v);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Bounds the walk through cyclic chains; a check that never returned would not get here at
    // all.
    EXPECT_LT(seconds, 5.0);
    if (c.returned) {
        EXPECT_EQ(rc, c.code);
    } else {
        // Only membership is tested, since one fault can have side effects: a changed start also
        // leaves the old chain without an owner.
        EXPECT_TRUE(Codes(cb).count(c.code)) << "reported codes do not include " << c.code;
        EXPECT_TRUE(rc == RC_OK || rc == RC_CANCELLED || rc == RC_TOO_MANY_ERRORS) << rc;
    }
}

const VolumeShape F12{12, 6000, 2, "DMG12"};
const VolumeShape F16{16, 40000, 4, "DMG16"};
const VolumeShape F32{32, 80000, 1, "DMG32"};

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> v;
    for (const auto& [tag, shape] : {std::pair{"Fat12", F12}, std::pair{"Fat16", F16}, std::pair{"Fat32", F32}}) {
        const std::string t = tag;
        // add takes the loop's variables by reference and is used within the pass only; the
        // planting functions capture nothing, so they can outlive it in v.
        auto add = [&](const char* what, std::function<void(Planted&)> f, RC code, bool returned = false) {
            v.push_back({t + what, shape, f, code, returned});
        };
        // B's second cluster links into A's chain.
        add("CrossLink", [](Planted& p) { p.SetFat(p.chains["\\B.BIN"][1], p.chains["\\A.BIN"][2]); },
            RC_CROSS_LINKED);
        // Relies on the last clusters of the volume being free. The two form a chain that no
        // directory entry points to.
        add("LostChain", [](Planted& p) {
            p.SetFat(p.high - 3, p.high - 2);
            p.SetFat(p.high - 2, p.Eoc());
        }, RC_FAT_LOST_CLUSTERS);
        add("SizeTooLarge", [](Planted& p) { p.SetSize("\\A.BIN", p.cb * 5); }, RC_FAT_SIZE_MISMATCH);
        add("SizeTooSmall", [](Planted& p) { p.SetSize("\\A.BIN", p.cb); }, RC_FAT_SIZE_MISMATCH);
        add("ZeroSizeWithCluster", [](Planted& p) { p.SetSize("\\A.BIN", 0); }, RC_FAT_SIZE_MISMATCH);
        // A size without a start is a mismatch for a file, whereas for a directory a zero start is
        // expected as an invalid cluster.
        add("StartZero", [](Planted& p) { p.SetStart("\\A.BIN", 0); }, RC_FAT_SIZE_MISMATCH);
        add("StartPastEnd", [](Planted& p) { p.SetStart("\\A.BIN", p.high + 7); }, RC_FAT_INVALID_CLUSTER);
        add("StartOne", [](Planted& p) { p.SetStart("\\A.BIN", 1); }, RC_FAT_INVALID_CLUSTER);
        // A chain that returns to one of its own clusters is expected as a cross-link; there is no
        // separate code for cycles in these cases.
        add("CyclicDirectory", [](Planted& p) {
            const auto& ch = p.chains["\\SUB"];
            p.SetFat(ch.back(), ch.front());
        }, RC_CROSS_LINKED);
        add("DirectoryIntoItself", [](Planted& p) {
            const auto& ch = p.chains["\\SUB"];
            p.SetFat(ch[1], ch[1]);
        }, RC_CROSS_LINKED);
        add("DirectoryStartZero", [](Planted& p) { p.SetStart("\\SUB", 0); }, RC_FAT_INVALID_CLUSTER);
        add("DirectoryCrossesAnother", [](Planted& p) { p.SetStart("\\EMPTY", p.chains["\\SUB"][0]); },
            RC_CROSS_LINKED);
        // Only FAT32 keeps the root in a cluster chain that another entry can point to.
        if (shape.bits == 32)
            add("DirectoryIsTheRoot", [](Planted& p) { p.SetStart("\\EMPTY", p.root); }, RC_CROSS_LINKED);
        // The entry of high - 1 is 0, so the chain runs into a free cluster instead of an end
        // mark.
        add("DirectoryChainIntoFree", [](Planted& p) {
            const auto& ch = p.chains["\\SUB"];
            p.SetFat(ch.back(), p.high - 1);
        }, RC_FAT_INVALID_ENTRIES);
        // high - 4 belongs to no chain, so the fault shows only when every table entry is looked
        // at, not just those that files use.
        add("InvalidEntry", [](Planted& p) { p.SetFat(p.high - 4, p.high + 9); }, RC_FAT_INVALID_CLUSTER);
        add("BadClusterInChain", [](Planted& p) { p.SetFat(p.chains["\\C.BIN"][1], p.Bad()); },
            RC_FAT_BAD_NOT_CLEARED);
        // Damages the second copy alone; SetFat would not do, as it writes the same value to both.
        add("FatCopiesDiffer", [](Planted& p) {
            p.d.Patch(p.reserved + p.spf, 40, {0x5A, 0xA5});
        }, RC_FAT_COPIES_DIFFER);
        // Sectors per cluster must be a power of two. This and the two cases below spoil the boot
        // sector itself, so the code is the check's return value and not a report.
        add("BadSectorsPerCluster", [](Planted& p) { p.d.Patch(0, 13, {3}); }, RC_BAD_BOOT_SECTOR, true);
        add("NoFat", [](Planted& p) { p.d.Patch(0, 16, {0}); }, RC_BAD_BOOT_SECTOR, true);
        add("BadSectorSize", [](Planted& p) { p.d.Patch(0, 11, {0x00, 0x03}); }, RC_BAD_BOOT_SECTOR, true);
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Faults, FatCheckDamaged, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the rules' edges

class FatCheckEdges : public ::testing::Test {
protected:
    Planted p;
    // gtest skips the test body after a fatal failure in SetUp, so the tests can use p without a
    // check of their own.
    void SetUp() override { p.Make(F16); }
};

TEST_F(FatCheckEdges, LinkToBadClusterAboveIsReportedAsBadBelowAsCrossLink) {
    // A higher bad cluster: reported as linked to a bad cluster.
    const uint32_t c = p.chains["\\C.BIN"][1];
    p.SetFat(c, p.high - 1);
    p.SetFat(p.high - 1, p.Bad());
    {
        RECORDING_CALLBACK cb;
        FAT_VOLUME v(&p.d.pi);
        // A critical report is expected to end the check with RC_CANCELLED; a warning, as in the
        // test of three copies, leaves RC_OK.
        EXPECT_EQ(RunCheck(v), RC_CANCELLED);
        ASSERT_FALSE(cb.Errors.empty());
        EXPECT_EQ(cb.Errors.front().Code, RC_FAT_BAD_NOT_CLEARED);
        EXPECT_EQ(cb.Errors.front().Severity, SEV_CRITICAL);
    }
    // A lower one: its bit is set already, so the link is a cross-link.
    p.SetFat(p.high - 1, 0);
    p.SetFat(c, 2);
    p.SetFat(2, p.Bad());
    RECORDING_CALLBACK cb;
    FAT_VOLUME v(&p.d.pi);
    EXPECT_EQ(RunCheck(v), RC_CANCELLED);
    ASSERT_FALSE(cb.Errors.empty());
    EXPECT_EQ(cb.Errors.front().Code, RC_CROSS_LINKED);
}

TEST_F(FatCheckEdges, ErrorLimitStopsAtTheFirstError) {
    p.SetSize("\\A.BIN", p.cb * 9);
    p.SetSize("\\B.BIN", p.cb * 9);
    RECORDING_CALLBACK cb;
    FAT_VOLUME v(&p.d.pi);
    EXPECT_EQ(RunCheck(v, RESIZE_REPORT_LIMIT, RESIZE_ERROR_LIMIT), RC_TOO_MANY_ERRORS);
    EXPECT_EQ(cb.Errors.size(), 1u);
}

TEST_F(FatCheckEdges, ManyLostChainsEndAtTheLimit) {
    // Every other cluster from high - 100 to high - 22 becomes a chain of one. The gaps keep them
    // apart, giving 40 separate chains, more than the limit allows.
    for (uint32_t i = 0; i < 40; i++) p.SetFat(p.high - 100 + 2 * i, p.Eoc());
    RECORDING_CALLBACK cb;
    FAT_VOLUME v(&p.d.pi);
    EXPECT_EQ(RunCheck(v), RC_TOO_MANY_ERRORS);
    EXPECT_EQ(cb.Errors.size(), CHECK_ERROR_LIMIT);
    EXPECT_EQ(cb.Errors.front().Slot, 3);
    EXPECT_EQ(cb.Errors.front().First, p.high - 100);
}

TEST_F(FatCheckEdges, CancelInProgressStopsTheCheck) {
    RECORDING_CALLBACK cb;
    // The volume has no planted fault, so RC_CANCELLED can come only from the callback.
    cb.CancelAtProgress(3, RC_CANCELLED, true);
    FAT_VOLUME v(&p.d.pi);
    EXPECT_EQ(RunCheck(v), RC_CANCELLED);
}

TEST_F(FatCheckEdges, EntryFlagsAndEaHandlesAreCounted) {
    // An EA handle on a file and on a directory; the label is not counted.
    const auto& a = p.entries["\\A.BIN"];
    p.d.Patch(a.sector, a.offset + 20, {7, 0});
    const auto& sub = p.entries["\\SUB"];
    p.d.Patch(sub.sector, sub.offset + 20, {9, 0});
    p.d.Mtools("mattrib", "+h ::/SUB");
    RECORDING_CALLBACK cb;
    FAT_VOLUME v(&p.d.pi);
    ASSERT_EQ(RunCheck(v), RC_OK);
    EXPECT_TRUE(cb.Errors.empty());
    FAT_STATISTICS s{};
    ASSERT_EQ(v.GetStatistics(&s), RC_OK);
    EXPECT_EQ(s.FilesWithEas, 1u);
    EXPECT_EQ(s.DirsWithEas, 1u);
    EXPECT_EQ(s.HiddenDirs, 1u);
    EXPECT_EQ(s.Dirs, 2u);
    EXPECT_EQ(s.Files, 3u + (p.cb / 32) * 2 + 5);
    // With 2048-byte clusters, nine for A, B and C plus one for each of the 133 one-byte files
    // make 142 clusters, 290816 bytes.
    EXPECT_EQ(s.FileBytes, (3 * 3 + (p.cb / 32) * 2 + 5) * p.cb);
    // A, B and C each leave cb - 100 bytes unused and the one-byte files cb - 1: 3 * 1948 + 133 *
    // 2047 = 278095.
    EXPECT_EQ(s.SlackBytes, 3 * (p.cb - 100) + ((p.cb / 32) * 2 + 5) * (p.cb - 1));
}

TEST_F(FatCheckEdges, ByteFiguresPastTheirWordReadAllOnesNeverWrapped) {
    RECORDING_CALLBACK cb;
    FAT_VOLUME v(&p.d.pi);
    ASSERT_EQ(RunCheck(v), RC_OK);
    FAT_STATISTICS small{};
    ASSERT_EQ(v.GetStatistics(&small), RC_OK);
    // The counters of a volume with over 4 GiB in files and in slack.
    v.FileClusters = uint32_t((1ull << 32) / p.cb + 1);
    // In 32 bits 5 GiB would wrap to 1 GiB, and the file clusters set above, 2^32 + 2048 bytes, to
    // 2048.
    v.SlackBytes = 5ull << 30;
    FAT_STATISTICS s{};
    ASSERT_EQ(v.GetStatistics(&s), RC_OK);
    EXPECT_EQ(s.FileBytes, 0xFFFFFFFFu);
    EXPECT_EQ(s.SlackBytes, 0xFFFFFFFFu);
    EXPECT_EQ(s.DirBytes, small.DirBytes);
    EXPECT_EQ(s.UsedBytes, small.UsedBytes);
}

TEST(FatCheckCopies, ThreeFatsOnlyTheThirdDiffers) {
    FatDisk d;
    d.Make({16, 40000, 4, "THREE"});
    // Formats in place at the partition's offset, over the file system from Make, with a third
    // table copy. mkfs.fat counts its size argument in blocks of 1024 bytes, hence half the
    // sectors.
    fixtures::RunOk("mkfs.fat -F 16 -f 3 -s 4 -h 63 --offset 63 " + fixtures::Quote(d.disk) + " " +
                    std::to_string(d.sectors / 2) + " >/dev/null");
    d.OpenEngine();
    uint32_t third = 0;
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(v.Table->NumFats, 3u);
        third = v.Table->ReservedSects + 2 * v.Table->SectsPerFat;
    }
    // The first two copies stay equal, so comparing only those would miss this.
    d.Patch(third, 100, {0x12, 0x34});
    RECORDING_CALLBACK cb;
    FAT_VOLUME v(&d.pi);
    EXPECT_EQ(RunCheck(v), RC_OK);
    ASSERT_EQ(cb.Errors.size(), 1u);
    EXPECT_EQ(cb.Errors[0].Code, RC_FAT_COPIES_DIFFER);
    EXPECT_EQ(cb.Errors[0].Severity, SEV_WARNING);
}

TEST(FatCheckEa, IgnoredEaPreferenceNeverOpensTheFile) {
    FatDisk d;
    d.Make({16, 40000, 4, "EAVOL"});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree));
    // A file of the EA file's name whose header is damaged.
    WriteHostFile(tree + "/EADATA.SF", std::string(4096, 'Z'));
    d.CopyIn(tree);
    d.OpenEngine();
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        FAT_FILE* raw = nullptr;
        ASSERT_EQ(v.OpenFile("\\EADATA.SF", &raw, 0), RC_OK);
        std::unique_ptr<FAT_FILE> f(raw);
        uint32_t sector = 0;
        ASSERT_TRUE(v.PosSector(f->EntryPos(), &sector));
        // The 11-byte name field of a directory entry: eight characters for the name, padded with
        // a blank, and three for the extension. The file is found under its plain name first and
        // renamed in the raw entry.
        const std::string name = "EA DATA  SF";
        d.Patch(sector, f->EntryIndex * 32, std::vector<uint8_t>(name.begin(), name.end()));
    }
    PREFERENCES prefs;
    {
        RECORDING_CALLBACK cb;
        cb.Prefs = &prefs;
        FAT_VOLUME v(&d.pi);
        EXPECT_EQ(RunCheck(v), RC_OK);
        EXPECT_EQ(Codes(cb), std::set<RC>{RC_FAT_EA_FILE_CORRUPT});
        FAT_STATISTICS s{};
        ASSERT_EQ(v.GetStatistics(&s), RC_OK);
        EXPECT_EQ(s.EaFileBytes, 4096u);
    }
    prefs.SetIgnoreOS2EAErrors(1);
    RECORDING_CALLBACK cb;
    cb.Prefs = &prefs;
    FAT_VOLUME v(&d.pi);
    EXPECT_EQ(RunCheck(v), RC_OK);
    EXPECT_TRUE(cb.Errors.empty());
    FAT_STATISTICS s{};
    ASSERT_EQ(v.GetStatistics(&s), RC_OK);
    // The first run counted 4096 bytes for the same file; 0 here tells that it was left alone.
    EXPECT_EQ(s.EaFileBytes, 0u);
}

}  // namespace
