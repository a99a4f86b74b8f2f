// The pre-conversion check of FAT12/16 volumes: clean and counted like the
// host tree on volumes filled by mtools, every entry handed to the handler
// with its full path, the collected codes on damaged volumes, and the EA
// handles checked against a hand-built "EA DATA. SF".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "engine/core/diskio.h"
#include "fat/eafile.h"
#include "fat/fatvolume.h"
#include "fat/preconvert.h"
#include "tests/fat/eafixture.h"
#include "tests/fat/fatfixture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace fattest;

namespace {

// The count is clamped to the array's size before it serves as the end pointer, so the copy never
// runs past Codes. A set drops order and repeats: ten lost clusters and one give the same result,
// and a test that cares about the number looks at g_CheckErrors.Count.
std::set<RC> Collected() {
    return std::set<RC>(g_CheckErrors.Codes, g_CheckErrors.Codes + std::min(g_CheckErrors.Count, MAX_CHECK_ERRORS));
}

// The collector is global and outlives a check. Clearing it first means that the codes seen
// afterwards belong to this call alone, also where a test checks the same volume twice.
RC Precheck(FatDisk& d, FAT_INFO* info, PRECHECK_STATISTICS* s, uint32_t flags, FAT_ENTRY_HANDLER h = nullptr) {
    ClearCheckErrors();
    return FatCheckDisk(&d.pi, info, s, flags, h);
}

// The handler is a plain function without a context argument, so the paths go through this global.
// A test clears it before the check whose paths it compares.
std::vector<std::string> g_Paths;
RC CollectPath(int, FAT_INFO*, const char* path, const uint8_t* e, uint32_t*) {
    // A directory gets a trailing backslash, "\SUB" becoming "\SUB\", so that it can't be mistaken
    // for a file of the same name and can be compared with the parent part of a longer path.
    g_Paths.push_back(std::string(path) + ((e[DE_ATTR] & ATTR_DIRECTORY) ? "\\" : ""));
    return RC_OK;
}

// Folds ASCII letters only and leaves other bytes as they are. Both sides of a path comparison go
// through it, so the case of a name doesn't matter.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

struct CleanCase {
    const char* name;
    VolumeShape shape;
};
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class PrecheckClean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(PrecheckClean, CountsTheTreeAndHandsEveryEntryToTheHandler) {
    FatDisk d;
    d.Make(GetParam().shape);
    const std::string tree = d.tmp.file("tree");
    std::vector<TreeFile> files = MakeTree(tree, 200, 10, 6, 3);
    d.CopyIn(tree);
    std::string dirsOut;
    // The host tree's directories, one per line and relative to the tree: the sed strips the
    // leading "./", which the engine's paths don't have.
    fixtures::Run("cd " + fixtures::Quote(tree) + " && find . -mindepth 1 -type d | sed 's|^\\./||'", &dirsOut);
    std::set<std::string> expected;
    for (const auto& f : files) expected.insert(Upper("\\" + f.path));
    uint32_t dirs = 0;
    // Splits the output at newlines. A last line without one ends at the end of the string, and
    // empty lines are skipped so that they don't count as directories.
    for (size_t a = 0, b; a < dirsOut.size(); a = b + 1) {
        b = dirsOut.find('\n', a);
        if (b == std::string::npos) b = dirsOut.size();
        if (b > a) {
            // The closing slash matches the mark CollectPath puts on directories: "D0/X" becomes
            // "\D0/X/" here and "\D0\X\" in the set below.
            expected.insert(Upper("\\" + dirsOut.substr(a, b - a) + "/"));
            dirs++;
        }
    }
    std::set<std::string> slashed;
    for (std::string p : expected) {
        std::replace(p.begin(), p.end(), '/', '\\');
        slashed.insert(p);
    }

    d.OpenEngine();
    RECORDING_CALLBACK cb;
    FAT_INFO info{};
    PRECHECK_STATISTICS s{};
    // FCD_KEEP_FAT leaves the FAT and the cluster map in info. The second walk below uses that
    // same record, so this check has to come first.
    ASSERT_EQ(Precheck(d, &info, &s, FCD_KEEP_FAT), RC_OK);
    EXPECT_EQ(g_CheckErrors.Count, 0u);
    EXPECT_EQ(s.Files + s.HiddenFiles, files.size());
    EXPECT_EQ(s.Dirs, dirs);
    EXPECT_EQ(s.FileClustersBySize, s.FileClustersByChain);
    // Holds only on a volume without lost clusters: each used cluster belongs to a file's chain or
    // to a directory.
    EXPECT_EQ(s.UsedClusters, s.FileClustersByChain + s.DirClusters);
    EXPECT_GT(s.FilesWithLongNames, 0u);
    // A long name takes one directory entry for every 13 characters or part of them, so longer
    // names make the entries outnumber the files.
    EXPECT_GT(s.LongNameEntries, s.FilesWithLongNames);
    EXPECT_EQ(s.ClusterBytes, info.ClusterBytes);
    // Hidden files are left out of EntryCount, though they are part of the file total compared
    // above.
    EXPECT_EQ(d.pi.EntryCount, s.Files + s.Dirs);
    EXPECT_TRUE(info.Unused & FAT_INFO_LONG_NAMES);
    ASSERT_NE(info.Fat, nullptr);
    ASSERT_NE(info.ClusterMap, nullptr);

    // The conversion's walk over the loaded record: every entry, with its
    // full path, each directory before its contents.
    g_Paths.clear();
    PRECHECK_STATISTICS w{};
    ASSERT_EQ(Precheck(d, &info, &w, 0x0E17 & ~(FCD_TRACE_PATHS | FCD_TRACE_ENTRIES), CollectPath), RC_OK);
    std::set<std::string> seen;
    for (size_t i = 0; i < g_Paths.size(); i++) {
        // The length test comes first because compare throws when its start lies past the end, and
        // size() - 4 would wrap round on a shorter path.
        const std::string& p = g_Paths[i];
        // "." and ".." reach the handler too.
        if (p.size() > 3 && (p.compare(p.size() - 3, 3, "\\.\\") == 0 || p.compare(p.size() - 4, 4, "\\..\\") == 0))
            continue;
        seen.insert(Upper(p));
        // The search starts one character before the end to step over a directory's own trailing
        // backslash. In "\SUB\DEEP\" it finds the one at index 4, which gives the parent "\SUB\".
        // An entry of the root gives 0 and has no parent to look for.
        const size_t cut = p.find_last_of('\\', p.size() - 2);
        if (cut != 0 && cut != std::string::npos) {
            const std::string parent = Upper(p.substr(0, cut + 1));
            // Only the paths recorded before this one are searched, so a parent that arrives later
            // fails the test.
            EXPECT_TRUE(std::any_of(g_Paths.begin(), g_Paths.begin() + long(i),
                                    [&](const std::string& q) { return Upper(q) == parent; }))
                << p << " before its directory";
        }
    }
    EXPECT_EQ(seen, slashed);
    EXPECT_EQ(w.Files + w.HiddenFiles, files.size());
    // The kept FAT and map belong to the caller and are released only after the second walk has
    // used them.
    FreeFatInfo(&info);
}

INSTANTIATE_TEST_SUITE_P(Volumes, PrecheckClean,
                         ::testing::Values(CleanCase{"Fat12", {12, 8000, 2, "P12"}},
                                           CleanCase{"Fat16", {16, 60000, 4, "P16"}},
                                           CleanCase{"Fat16OneSector", {16, 40000, 1, nullptr}}),
                         [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

// One planted fault each; the collected codes hold the fault's.
struct FaultCase {
    const char* name;
    // Runs on the open volume before the check and damages the image directly.
    std::function<void(FatDisk&, FAT_VOLUME&)> plant;
    // This code must be among those collected; others may come with it, as one fault can upset
    // several checks.
    RC code;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

struct EntryAt {
    uint32_t sector, offset, start;
};
// Finds where a path's directory entry lies on disk, so that a test can patch its bytes: entry 3
// of a sector starts at byte 96. A path that can't be opened fails the test and gives zeros, since
// a function with a return value can't use ASSERT.
EntryAt Locate(FAT_VOLUME& v, const char* path) {
    FAT_FILE* raw = nullptr;
    EXPECT_EQ(v.OpenFile(path, &raw, 0), RC_OK) << path;
    std::unique_ptr<FAT_FILE> f(raw);
    uint32_t sector = 0;
    EXPECT_TRUE(f && v.PosSector(f->EntryPos(), &sector));
    return f ? EntryAt{sector, f->EntryIndex * 32, f->StartCluster()} : EntryAt{};
}

class PrecheckFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PrecheckFaults, CollectsTheFaultsCode) {
    FatDisk d;
    d.Make({16, 40000, 4, "FLT"});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/SUB/DEEP"));
    for (const char* n : {"A.BIN", "B.BIN", "SUB/C.BIN", "SUB/DEEP/D.BIN"}) WriteHostFile(tree + "/" + n, Contents(n, 5000));
    d.CopyIn(tree);
    d.OpenEngine();
    {
        // The volume is closed again at the end of this block, before the check opens the
        // partition for itself.
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        GetParam().plant(d, v);
    }
    TraceCapture trace;
    FAT_INFO info{};
    PRECHECK_STATISTICS s{};
    const RC rc = Precheck(d, &info, &s, 0);
    // Without FCD_STOP_AT_FIRST a fault is only collected and the check itself still succeeds, so
    // the code has to be looked for in the collector.
    EXPECT_EQ(rc, RC_OK);
    EXPECT_TRUE(Collected().count(GetParam().code)) << trace.Text();
    EXPECT_EQ(info.Fat, nullptr);
}

void SetFat16(FatDisk& d, FAT_VOLUME& v, uint32_t cluster, uint16_t value) { d.SetFatEntry(*v.Table, cluster, value); }

INSTANTIATE_TEST_SUITE_P(
    Faults, PrecheckFaults,
    ::testing::Values(
        FaultCase{"CrossLink", [](FatDisk& d, FAT_VOLUME& v) {
                      const EntryAt a = Locate(v, "\\A.BIN"), b = Locate(v, "\\B.BIN");
                      // B's first cluster now links to A's second, so both chains run through it.
                      // If A held 5, 6, 7 and B began at 8, entry 8 would become 6. This counts on
                      // A lying in one piece.
                      SetFat16(d, v, b.start, uint16_t(a.start + 1));
                  }, RC_CROSS_LINKED},
        FaultCase{"SizeMismatch", [](FatDisk& d, FAT_VOLUME& v) {
                      const EntryAt a = Locate(v, "\\A.BIN");
                      // Bytes 28 to 31 hold the file size, low byte first: 0x4000 is 16384 bytes,
                      // or 8 clusters of 2 KB, while the 5000 bytes written fill a chain of 3.
                      d.Patch(a.sector, a.offset + 28, {0x00, 0x40, 0, 0});
                  }, RC_FAT_SIZE_MISMATCH},
        FaultCase{"LostCluster", [](FatDisk& d, FAT_VOLUME& v) { SetFat16(d, v, v.Table->MaxCluster() - 2, 0xFFFF); },
                  RC_FAT_LOST_CLUSTERS},
        FaultCase{"InvalidEntry", [](FatDisk& d, FAT_VOLUME& v) { SetFat16(d, v, v.Table->MaxCluster() - 2, 1); },
                  RC_FAT_INVALID_ENTRIES},
        FaultCase{"StartPastTheEnd", [](FatDisk& d, FAT_VOLUME& v) {
                      const EntryAt a = Locate(v, "\\A.BIN");
                      const uint32_t bad = v.Table->MaxCluster() + 3;
                      // Offset 26 is the low word of the start cluster, stored low byte first.
                      d.Patch(a.sector, a.offset + 26, {uint8_t(bad), uint8_t(bad >> 8)});
                  }, RC_FAT_INVALID_CLUSTER},
        FaultCase{"DotEntryWrong", [](FatDisk& d, FAT_VOLUME& v) {
                      const EntryAt sub = Locate(v, "\\SUB");
                      // The first entry of a subdirectory is ".", so offset 26 of its first sector
                      // is the cluster that "." names. It becomes 127 in place of SUB's own.
                      d.Patch(v.Table->ClusterToSector(sub.start), 26, {0x7F, 0});
                  }, RC_BAD_SUBDIRECTORY},
        FaultCase{"DirectoryStartZero", [](FatDisk& d, FAT_VOLUME& v) {
                      const EntryAt sub = Locate(v, "\\SUB");
                      // Zero as a start is valid in a ".." entry that means the root, but not for
                      // a directory that has to hold entries.
                      d.Patch(sub.sector, sub.offset + 26, {0, 0});
                  }, RC_FAT_INVALID_CLUSTER},
        FaultCase{"DirectoryIsItsParent", [](FatDisk& d, FAT_VOLUME& v) {
                      const EntryAt sub = Locate(v, "\\SUB"), deep = Locate(v, "\\SUB\\DEEP");
                      // DEEP now starts at SUB's cluster, a loop in the tree: a walk that simply
                      // followed it would go down without end.
                      d.Patch(deep.sector, deep.offset + 26, {uint8_t(sub.start), uint8_t(sub.start >> 8)});
                  }, RC_CROSS_LINKED},
        FaultCase{"LabelAndDirectory", [](FatDisk& d, FAT_VOLUME& v) {
                      const EntryAt b = Locate(v, "\\B.BIN");
                      d.Patch(b.sector, b.offset + 11, {ATTR_LABEL | ATTR_DIRECTORY});
                  }, RC_FAT_VOL_AND_DIR}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(PrecheckCollector, StopsAtTheFirstWithTheFlagAndAtTheThirtieth) {
    FatDisk d;
    d.Make({16, 40000, 4, "MANY"});
    d.OpenEngine();
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        // Each entry is an end mark that no file points to, a lost chain of one cluster. They run
        // from 100 to 22 below the last cluster, every second one, and 40 of them are more than
        // the collector holds.
        for (uint32_t i = 0; i < 40; i++) d.SetFatEntry(*v.Table, v.Table->MaxCluster() - 100 + 2 * i, 0xFFFF);
    }
    FAT_INFO info{};
    PRECHECK_STATISTICS s{};
    // With the flag the code comes back as the return value, and the partition is marked
    // unreadable.
    EXPECT_EQ(Precheck(d, &info, &s, FCD_STOP_AT_FIRST), RC_FAT_LOST_CLUSTERS);
    EXPECT_EQ(g_CheckErrors.Count, 1u);
    EXPECT_TRUE(d.pi.Flags & PI_UNREADABLE);
    TraceCapture trace;
    // Here the full collector ends the check, so the return value is an error although
    // FCD_STOP_AT_FIRST isn't set.
    EXPECT_EQ(Precheck(d, &info, &s, 0), RC_FAT_LOST_CLUSTERS);
    EXPECT_EQ(g_CheckErrors.Count, MAX_CHECK_ERRORS);
    EXPECT_TRUE(trace.Contains("\nToo many errors -- cannot continue"));
    EXPECT_EQ(PrintCheckError(RC_FAT_LOST_CLUSTERS, &s), RC_FAT_LOST_CLUSTERS);
}

TEST(PrecheckLongNames, AChecksumThatDoesNotMatchLeavesTheShortName) {
    FatDisk d;
    d.Make({16, 40000, 4, "LFN"});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree));
    WriteHostFile(tree + "/A rather long name.txt", "x");
    d.CopyIn(tree);
    d.OpenEngine();
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        FAT_FILE* raw = nullptr;
        ASSERT_EQ(v.OpenFile("\\ARATHE~1.TXT", &raw, 0), RC_OK);
        std::unique_ptr<FAT_FILE> f(raw);
        ASSERT_GT(f->LongNameEntries, 0u);
        uint32_t sector = 0;
        ASSERT_TRUE(v.PosSector(f->LongNamePos, &sector));
        std::vector<uint8_t> s = d.Read(sector, 1);
        // XOR with a nonzero value changes the byte whatever it was, so the checksum can't match
        // the short name any more. One damaged entry is enough to lose the whole long name.
        s[f->LongNamePos.Index * 32 + LFN_CHECKSUM] ^= 0x55;
        d.Write(sector, s);
    }
    g_Paths.clear();
    FAT_INFO info{};
    PRECHECK_STATISTICS s{};
    ASSERT_EQ(Precheck(d, &info, &s, FCD_HANDLER, CollectPath), RC_OK);
    ASSERT_EQ(g_Paths.size(), 1u);
    EXPECT_EQ(g_Paths[0], "\\ARATHE~1.TXT");
    EXPECT_EQ(s.FilesWithLongNames, 0u);
}

// EA handles against the EA file's allocation table.
class PrecheckEas : public ::testing::Test {
protected:
    EaVolume ea;
    void SetUp() override {
        ea.Make();
        const std::string tree = ea.d.tmp.file("tree");
        fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/DIR"));
        WriteHostFile(tree + "/ONE.TXT", "1");
        WriteHostFile(tree + "/TWO.TXT", "2");
        ea.d.CopyIn(tree);
        EaBuilder b(ea.cb);
        b.Add(1, {Ea(".LONGNAME", Ascii("first"))});
        b.Add(2, {Ea(".LONGNAME", Ascii("second"))});
        b.Add(3, {Ea(".TYPE", Mvst(EAT_ASCII, {"Directory"}))});
        ea.Install(b.Build());
    }
    // Writes the 16-bit handle into the path's directory entry, low byte first: 40000 is stored as
    // 0x40, 0x9C. Until a test calls this, the handles that SetUp built are used by no entry.
    void Handle(const char* path, uint16_t h) {
        std::unique_ptr<FAT_VOLUME> v = ea.Open();
        const EntryAt e = Locate(*v, path);
        ea.d.Patch(e.sector, e.offset + DE_EA_HANDLE, {uint8_t(h), uint8_t(h >> 8)});
    }
};

TEST_F(PrecheckEas, EveryHandleUsedOnceIsClean) {
    Handle("\\ONE.TXT", 1);
    Handle("\\TWO.TXT", 2);
    Handle("\\DIR", 3);
    TraceCapture trace;
    FAT_INFO info{};
    PRECHECK_STATISTICS s{};
    ASSERT_EQ(Precheck(ea.d, &info, &s, FCD_EAS), RC_OK);
    EXPECT_EQ(g_CheckErrors.Count, 0u) << trace.Text();
    EXPECT_EQ(s.FilesWithEas, 2u);
    EXPECT_EQ(s.DirsWithEas, 1u);
    EXPECT_GT(s.EaFileBytes, 0u);
    EXPECT_TRUE(trace.Contains("OS/2 extended attributes detected"));
}

TEST_F(PrecheckEas, UnknownTwiceUsedAndLostHandles) {
    Handle("\\ONE.TXT", 1);
    Handle("\\TWO.TXT", 1);     // used twice: the second is not in the map any more
    Handle("\\DIR", 40000);     // beyond every handle
    TraceCapture trace;
    FAT_INFO info{};
    PRECHECK_STATISTICS s{};
    ASSERT_EQ(Precheck(ea.d, &info, &s, FCD_EAS), RC_OK);
    // Both TWO.TXT and DIR give the invalid code, and handles 2 and 3 are left over as orphans.
    // The set folds these repeats into two codes.
    EXPECT_EQ(Collected(), (std::set<RC>{RC_HPFS_EA_INVALID, RC_HPFS_ORPHANED_EA}));
    EXPECT_TRUE(trace.Contains("EA #2 is 'lost'!\n"));
}

TEST_F(PrecheckEas, AnEaFileWithoutItsSignatureFails) {
    std::unique_ptr<FAT_VOLUME> v = ea.Open();
    FAT_FILE* raw = nullptr;
    ASSERT_EQ(v->OpenFile("\\EA DATA. SF", &raw, 0), RC_OK);
    std::unique_ptr<FAT_FILE> f(raw);
    // Overwrites the first two bytes of the EA file's first cluster, where its signature stands.
    ea.d.Patch(v->Table->ClusterToSector(f->StartCluster()), 0, {'X', 'X'});
    FAT_INFO info{};
    PRECHECK_STATISTICS s{};
    // A bad EA file is returned as the result, unlike a bad handle, which is collected while the
    // check returns RC_OK.
    EXPECT_EQ(Precheck(ea.d, &info, &s, FCD_EAS), RC_HPFS_EA_FILE_INVALID);
}

}  // namespace
