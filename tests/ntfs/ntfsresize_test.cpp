// Resize of NTFS volumes that ntfs-3g filled, judged by sfdisk, ntfs-3g's
// tools and the engine's check, every file read back through ntfscat; the
// refusals, which write nothing; the free-space limit; bad sectors in the
// added area.
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/badsectors.h"
#include "engine/move/move.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "ntfs/ntfschange.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"
#include "platform/plat.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;

namespace {

// The engine's record of the volume with its usage counted.
PARTITION_INFO* Open(NtfsDisk& d) {
    // The engine has to be open before the partition can be looked up. The result is null when no
    // NTFS volume is listed at START, so callers assert it before use. They also close the engine
    // themselves.
    d.OpenEngine();
    PARTITION_INFO* pi = Listed(FS_NTFS, START);
    if (pi) (void)GetPartitionUsage(pi);   // only what it leaves behind is tested
    return pi;
}

// One resize; the trace's end goes with a failure.
RC Resize(PARTITION_INFO* pi, uint32_t sectors, bool exact, uint32_t flags, std::string* trace) {
    TraceCapture capture;
    // With `exact` the size goes straight to NtfsResize. The other way goes through ResizeNonFat,
    // and the growth steps then take the size reached from pi->NumSects instead of relying on the
    // one they asked for.
    const RC rc = exact ? NtfsResize(pi, sectors, flags) : ResizeNonFat(pi, sectors, flags);
    const std::string t = capture.Text();
    *trace = t.substr(t.size() > 4000 ? t.size() - 4000 : 0);
    return rc;
}

// Every file of the list read through ntfscat, four at a time; the paths
// whose checksum differs.
std::vector<std::string> ChangedFiles(const std::string& image, const std::vector<ManifestFile>& files,
                                      const std::string& dir) {
    const std::string list = dir + "/paths", sums = dir + "/sums";
    {
        std::ofstream out(list);
        // A zero byte ends each path, to match xargs -0, so blanks in a name do not split it.
        for (const ManifestFile& f : files) out << f.path << '\0';
    }
    // xargs puts the path in twice: once for ntfscat and once after a tab, as the key of the
    // output line. Four processes run side by side and their lines come in no fixed order, which
    // is why the sums are collected in a map.
    fixtures::Run("xargs -0 -P 4 -I{} sh -c 'printf \"%s\\t%s\\n\" \"$(ntfscat " + fixtures::Quote(image) +
                  " \"/{}\" 2>/dev/null | md5sum | cut -c1-32)\" \"{}\"' < " + fixtures::Quote(list) + " > " +
                  fixtures::Quote(sums));
    std::map<std::string, std::string> got;
    std::ifstream in(sums);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) got[line.substr(tab + 1)] = line.substr(0, tab);
    }
    std::vector<std::string> changed;
    // A path without an output line gets an empty sum from `got` and so counts as changed.
    for (const ManifestFile& f : files)
        if (got[f.path] != f.md5) changed.push_back(f.path);
    return changed;
}

// The check finds nothing above a warning.
void ExpectCheckClean(NtfsDisk& d) {
    // The engine must be closed on entry, because it is opened and closed here.
    d.OpenEngine();
    // No call is given `cb`. Its construction is enough for it to receive the reports, so it has
    // to exist before the check starts and live until its errors are read.
    RECORDING_CALLBACK cb;
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    EXPECT_EQ(kvNtfsCheckDisk(&d.pi, nullptr), RC_OK) << Findings(cb);
    for (const ERROR_CALL& e : cb.Errors) EXPECT_EQ(e.Severity, SEV_WARNING) << e.Code << " " << e.First;
    d.CloseEngine();
}

// After a resize to `sectors`: the table, ntfsinfo's cluster count, the
// judges, the check, the backup boot sector's place and every file.
void ExpectResized(NtfsDisk& d, uint32_t sectors, bool centre, const std::vector<ManifestFile>& files,
                   const std::string& step) {
    SCOPED_TRACE(step);
    std::string out;
    // The expected text is one number with one newline, so a second partition line in the dump
    // would fail the comparison too.
    fixtures::Run("sfdisk -d " + fixtures::Quote(d.disk) + " | sed -n 's/.*size= *\\([0-9]*\\).*/\\1/p'", &out);
    EXPECT_EQ(out, std::to_string(sectors) + "\n");
    // The size is brought up to date before the volume is extracted and checked below.
    d.sectors = sectors;
    const std::vector<uint8_t> boot = d.Read(0, 1);
    const uint32_t spc = boot[0x0D];
    const uint64_t total = Get64(&boot[0x28]);
    // The count in the boot sector leaves out the partition's last sector, which holds the backup:
    // a partition of 8001 sectors has a total of 8000.
    EXPECT_EQ(total, sectors - 1);
    EXPECT_EQ(d.Read(sectors - 1, 1), boot) << "backup boot sector at the end";
    if (centre) EXPECT_EQ(d.Read(sectors / 2, 1), boot) << "backup boot sector at the centre";
    const std::string part = d.Extract();
    // The division drops a partial last cluster: 8005 sectors at 8 per cluster make 1000 clusters.
    EXPECT_EQ(MftInfo(part)["Volume Size in Clusters"], std::to_string(total / spc));
    const Verdict v = Judge(part);
    EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
    ExpectCheckClean(d);
    const std::vector<std::string> changed = ChangedFiles(part, files, d.tmp.path());
    // The message is built only when the expectation fails, so changed[0] is not read from an
    // empty list.
    EXPECT_TRUE(changed.empty()) << changed.size() << " files differ, the first " << changed[0];
}

struct Chain {
    const char* fixture;
};

class NtfsResizeFilled : public ::testing::TestWithParam<Chain> {};

}  // namespace

// Grown by a quarter, shrunk by one cylinder, then to the smallest size the
// limits offer; each judged, and ntfs-3g writes into the grown volume. Less
// than a cluster changes nothing.
TEST_P(NtfsResizeFilled, GrowsShrinksToTheMinimumAndByOneCluster) {
    const Fixture& f = GetFixture(GetParam().fixture);
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image, 1000);
    std::string trace;
    {
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        RECORDING_CALLBACK cb;
        ASSERT_EQ(Resize(pi, pi->NumSects + pi->NumSects / 4, false, 0, &trace), RC_OK) << Findings(cb) << trace;
        // The size reached is copied out here because `pi` is not used once the engine is closed.
        const uint32_t now = pi->NumSects;
        d.CloseEngine();
        ExpectResized(d, now, false, f.files, "grown");
    }
    {
        // ntfs-3g writes into an extracted copy. The new file therefore never reaches the disk of
        // `d`, and f.files remains the right list for the steps that follow.
        const std::string part = d.Extract(), mnt = d.tmp.file("mnt");
        std::string out;
        // The status of the write is kept in `s` before umount runs. The volume is thus unmounted
        // after a failed write as well, and a good umount does not hide that failure.
        ASSERT_EQ(fixtures::Run("mkdir -p " + fixtures::Quote(mnt) + " && ntfs-3g " + fixtures::Quote(part) + " " +
                                    fixtures::Quote(mnt) + " && head -c 20000000 /dev/zero | tr '\\0' x > " +
                                    fixtures::Quote(mnt + "/grown.bin") + "; s=$?; umount " + fixtures::Quote(mnt) +
                                    "; exit $s",
                                &out),
                  0)
            << out;
        EXPECT_EQ(fixtures::Run("ntfsfix -n " + fixtures::Quote(part) + " 2>&1", &out), 0) << out;
        EXPECT_EQ(NtfscatSum(part, "grown.bin"), Sum(std::string(20000000, 'x')));
    }
    {
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        const uint32_t smaller = pi->NumSects - CYLINDER;
        RECORDING_CALLBACK cb;
        ASSERT_EQ(Resize(pi, smaller, false, 0, &trace), RC_OK) << Findings(cb) << trace;
        d.CloseEngine();
        ExpectResized(d, smaller, false, f.files, "one cylinder less");
    }
    {
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        uint32_t minimum = 0, maximum = 0;
        // The limits are asked for after the one-cylinder shrink, with the usage counted anew by
        // Open, so the minimum fits the volume as it is now.
        ASSERT_EQ(GetNonFatLimits(pi, &minimum, &maximum), RC_OK);
        RECORDING_CALLBACK cb;
        ASSERT_EQ(Resize(pi, minimum, false, 0, &trace), RC_OK) << Findings(cb) << trace;
        EXPECT_EQ(pi->NumSects, minimum);
        d.CloseEngine();
        ExpectResized(d, minimum, false, f.files, "shrunk to the minimum");
    }
    // Less than one cluster: nothing changes.
    if (d.Read(0, 1)[0x0D] > 1) {
        const std::string before = d.DiskSum();
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        RECORDING_CALLBACK cb;
        // This block needs more than one sector per cluster, so one sector less is a change below
        // cluster size. The call must still report success, and only the disk's checksum shows
        // that nothing was written.
        EXPECT_EQ(Resize(pi, pi->NumSects - 1, true, 0, &trace), RC_OK) << trace;
        d.CloseEngine();
        EXPECT_EQ(d.DiskSum(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsResizeFilled, ::testing::Values(Chain{"12"}, Chain{"12-4k"}, Chain{"30"}),
                         [](const ::testing::TestParamInfo<Chain>& i) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "12-4k" becomes "v12_4k".
                             std::string n = i.param.fixture;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return "v" + n;
                         });

namespace {

// A refusal: the fault planted into a copy of the fixture, the code the
// resize gives (0: any failure).
struct Refusal {
    const char* name;
    const char* fixture;
    // Only queues its writes; the test calls Apply afterwards.
    void (*plant)(Planter& p);
    RC code;
};

void NoFault(Planter&) {}

void MirrorDiffers(Planter& p) {
    // RecordSize is added once, so the byte lies at 0x100 in the mirror's record 1. The same
    // record in the $MFT is left alone, which makes the two differ.
    p.PutBytes(p.MirrorLcn * p.ClusterBytes + p.RecordSize + 0x100, {0x5A});
}

void Dirty(Planter& p) { p.MarkDirty(); }

void CompressedRoot(Planter& p) {
    std::vector<uint8_t> r = p.Record(REC_ROOT);
    const uint32_t h = FindAttr(r, AT_INDEX_ALLOCATION, "$I30");
    // Bit 0 of the attribute's flags marks it as compressed. The root directory is record 5, past
    // the records that the $MFTMirr repeats, so the record is written without `mirror`.
    r[h + AH_FLAGS] |= 1;
    p.PutRecord(REC_ROOT, r);
}

class NtfsResizeRefused : public ::testing::TestWithParam<Refusal> {};

// The index of the first progress report in [low, high) percent, from 1.
uint32_t ReportIn(const RECORDING_CALLBACK& cb, uint32_t low, uint32_t high) {
    // Counting from 1 leaves 0 free to mean that no report fell in the range. With reports at 0,
    // 12 and 31 percent, the range 30 to 35 gives 3.
    for (size_t i = 0; i < cb.Progress.size(); i++)
        if (cb.Progress[i].Block.Overall >= low && cb.Progress[i].Block.Overall < high) return uint32_t(i + 1);
    return 0;
}

}  // namespace

// Refused before anything is written: the image stays byte for byte.
TEST_P(NtfsResizeRefused, LeavesTheImageUnchanged) {
    const Refusal c = GetParam();
    const Fixture& f = GetFixture(c.fixture);
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image, 200);
    Planter p(d);
    c.plant(p);
    p.Apply();
    // Taken after Apply, so the planted fault is part of the state that must stay the same.
    const std::string before = d.DiskSum();
    PARTITION_INFO* pi = Open(d);
    ASSERT_NE(pi, nullptr);
    const uint32_t grown = pi->NumSects + 20 * CYLINDER;
    RECORDING_CALLBACK cb;
    std::string trace;
    const std::string name = c.name;
    if (name.rfind("Cancel", 0) == 0) {
        // Where the reports of the first check and of the preparation fall.
        NtfsDisk scout;
        // A second copy goes through the whole resize uncancelled to learn the number of the
        // report that falls in the wanted stage. That number holds for `d` too, because both disks
        // are made from the same image and grow to the same size.
        scout.Make(f.image, 200);
        d.CloseEngine();
        PARTITION_INFO* s = Open(scout);
        ASSERT_NE(s, nullptr);
        RECORDING_CALLBACK seen;
        ASSERT_EQ(Resize(s, grown, false, 0, &trace), RC_OK) << trace;
        scout.CloseEngine();
        const uint32_t k = name == "CancelInCheck" ? ReportIn(seen, 1, 30) : ReportIn(seen, 30, 35);
        ASSERT_GT(k, 0u);
        // The engine was closed to run the scout, so the earlier `pi` is fetched again.
        pi = Open(d);
        // Declared last, this callback is the one that receives the reports of the resize below
        // and cancels it at report `k`.
        RECORDING_CALLBACK cancelling;
        cancelling.CancelAtProgress(k);
        EXPECT_EQ(Resize(pi, grown, false, 0, &trace), RC_CANCELLED) << trace;
    } else {
        const RC rc = Resize(pi, grown, false, 0, &trace);
        if (c.code) EXPECT_EQ(rc, c.code) << trace;
        else EXPECT_NE(rc, RC_OK) << trace;
    }
    d.CloseEngine();
    EXPECT_EQ(d.DiskSum(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsResizeRefused,
                         ::testing::Values(Refusal{"PlantedCheckError", "12-empty", MirrorDiffers, 0},
                                           Refusal{"Dirty", "12-empty", Dirty, 0},
                                           Refusal{"CompressedRoot", "12-empty", CompressedRoot,
                                                   RC_NTFS_TOO_FRAGMENTED},
                                           Refusal{"Version31", "31", NoFault, 0},
                                           Refusal{"CancelInCheck", "12-empty", NoFault, RC_CANCELLED},
                                           Refusal{"CancelInPreparation", "12-empty", NoFault, RC_CANCELLED}),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// The shrink must leave 2048 clusters free by the record's count: 2047 is
// refused with nothing written, 2048 goes through.
TEST(NtfsResize, TwoThousandFortyEightFreeClustersAreTheLeastAShrinkLeaves) {
    const Fixture& f = GetFixture("12-empty");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    for (uint32_t left : {2047u, 2048u}) {
        NtfsDisk d;
        d.Make(f.image, 200);
        const std::string before = d.DiskSum();
        PARTITION_INFO* pi = Open(d);
        ASSERT_NE(pi, nullptr);
        const std::vector<uint8_t> boot = d.Read(0, 1);
        const uint32_t spc = boot[0x0D];
        const uint32_t oldClusters = uint32_t(Get64(&boot[0x28]) / spc);
        const uint32_t smaller = pi->NumSects - CYLINDER, newClusters = (smaller - 1) / spc;
        // Overrides the count that Open made, so that exactly `left` clusters remain. If the
        // shrink takes 50000 clusters down to 48000, 2047 + 2000 = 4047 are entered as free. Only
        // the engine's record is changed; the bitmap on the disk is not.
        pi->FreeSects = (left + oldClusters - newClusters) * spc;
        RECORDING_CALLBACK cb;
        std::string trace;
        const RC rc = Resize(pi, smaller, true, 0, &trace);
        d.CloseEngine();
        if (left == 2047) {
            EXPECT_EQ(rc, RC_NO_SPACE_TO_SHRINK) << trace;
            EXPECT_EQ(d.DiskSum(), before);
        } else {
            EXPECT_EQ(rc, RC_OK) << trace;
            ExpectResized(d, smaller, false, f.files, "2048 left");
        }
    }
}

// A growth that tests the added sectors lists the unreadable ones in $Bad
// at their own cluster numbers.
TEST(NtfsResize, AGrowthTestsTheAddedSectorsAndListsTheBadOnes) {
    const Fixture& f = GetFixture("12-empty");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image, 200);
    PARTITION_INFO* pi = Open(d);
    ASSERT_NE(pi, nullptr);
    const uint32_t old = pi->NumSects, grown = old + 40 * CYLINDER;
    const std::vector<uint32_t> bad = {old + 7, old + 1000, grown - 300};
    // Faults are set by absolute disk sector, hence START + s, while the list read back at the end
    // counts from the start of the partition.
    for (uint32_t s : bad) plat::AddFault(plat::FaultOp::Read, 0, START + s, 1, 23);
    RECORDING_CALLBACK cb;
    std::string trace;
    ASSERT_EQ(Resize(pi, grown, false, OPF_TEST_SECTORS, &trace), RC_OK) << trace;
    // The faults are removed before the volume is read again for the judges and the $Bad list.
    plat::ClearFaults();
    d.CloseEngine();
    d.sectors = grown;
    const Verdict v = Judge(d.Extract(), true);
    EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
    d.OpenEngine();
    NTFS_VOLUME vol(&d.pi);
    ASSERT_EQ(vol.OpenVolume(1, 0), RC_OK);
    BAD_SECTOR_LIST listed;
    BAD_SECTOR_LIST* list = &listed;
    ASSERT_EQ(vol.GetBadSectors(&list), RC_OK);
    // The count has to match before the items are compared by index. The comparison also fixes
    // their order.
    ASSERT_EQ(listed.Count, bad.size());
    for (size_t i = 0; i < bad.size(); i++) EXPECT_EQ(listed.Items[i], bad[i]);
    (void)vol.Close();   // tear-down
    d.CloseEngine();
}

// A volume of the engine's own format has its backup boot sector at the
// centre, in $Boot's last cluster: it keeps it there through a growth and a
// shrink.
TEST(NtfsResize, TheCentreBackupMovesToTheNewCentre) {
    NtfsDisk d;
    d.MakeTable(683 * CYLINDER - START, 1000);
    fixtures::UseDisks({d.DiskName()});
    ASSERT_EQ(kvLibOpen(), RC_OK);
    // The engine was opened by hand, without OpenEngine, so the mark is set here for CloseEngine.
    d.open = true;
    PARTITION_INFO* pi = nullptr;
    DISK_INFO* list = nullptr;
    ASSERT_EQ(kvGetDiskList(&list), RC_OK);
    // The partition is not formatted yet, so it is found by its start and not by its kind.
    for (PARTITION_INFO* p = list->FirstPi; p; p = p->Next)
        if (p->StartSect == START) pi = p;
    ASSERT_NE(pi, nullptr);
    {
        RECORDING_CALLBACK cb;
        ASSERT_EQ(enFormat(pi, FS_NTFS, "CENTRE", 0), RC_OK);
    }
    d.CloseEngine();
    // Files written by ntfs-3g.
    std::vector<ManifestFile> files;
    const std::string part = d.Extract(), mnt = d.tmp.file("mnt");
    // A failed mount ends the script at once. Later failures only set `s`, so umount is still
    // reached.
    std::string script = "mkdir -p " + fixtures::Quote(mnt) + " && ntfs-3g " + fixtures::Quote(part) + " " +
                         fixtures::Quote(mnt) + " || exit 1; s=0";
    for (uint32_t i = 0; i < 60; i++) {
        const std::string name = "file" + std::to_string(i);
        // file0 has 11 bytes of 'A', and file26 has 26 * 9000 + 11 = 234011 bytes of 'A' again.
        // The sums come from this text and not from what was written to the volume.
        const std::string text(i * 9000 + 11, char('A' + i % 26));
        files.push_back({name, text.size(), Sum(text)});
        script += "; head -c " + std::to_string(text.size()) + " /dev/zero | tr '\\0' " + std::string(1, text[0]) +
                  " > " + fixtures::Quote(mnt + "/" + name) + " || s=1";
    }
    script += "; umount " + fixtures::Quote(mnt) + "; exit $s";
    std::string out;
    if (fixtures::Run(script + " 2>&1", &out) != 0) GTEST_SKIP() << "ntfs-3g does not write here: " << out;
    // Puts the filled copy back into the partition. conv=notrunc keeps the rest of the disk image
    // behind it.
    fixtures::RunOk("dd if=" + fixtures::Quote(part) + " of=" + fixtures::Quote(d.disk) + " bs=512 seek=" +
                    std::to_string(START) + " conv=notrunc status=none");
    std::string trace;
    // The second round shrinks the volume that the first one grew, with the limits read anew.
    for (int step = 0; step < 2; step++) {
        PARTITION_INFO* p = Open(d);
        ASSERT_NE(p, nullptr);
        uint32_t minimum = 0, maximum = 0;
        ASSERT_EQ(GetNonFatLimits(p, &minimum, &maximum), RC_OK);
        RECORDING_CALLBACK cb;
        ASSERT_EQ(Resize(p, step == 0 ? p->NumSects + p->NumSects / 4 : minimum, false, 0, &trace), RC_OK)
            << Findings(cb) << trace;
        const uint32_t now = p->NumSects;
        d.CloseEngine();
        ExpectResized(d, now, true, files, step == 0 ? "grown" : "shrunk");
    }
}

// A move of a primary NTFS partition to the right and back: checked before
// and after, its hidden-sectors field is its new start, every file holds.
TEST(NtfsMove, APrimaryVolumeMovesRightAndBackWhole) {
    const Fixture& f = GetFixture("12");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image, 200);
    const uint32_t sectors = d.sectors;
    // The second round moves the volume back from where the first one left it, on the same disk.
    for (uint32_t to : {START + 50 * CYLINDER, START}) {
        fixtures::UseDisks({d.DiskName()});
        ASSERT_EQ(kvLibOpen(), RC_OK);
        d.open = true;
        DISK_INFO* list = nullptr;
        ASSERT_EQ(kvGetDiskList(&list), RC_OK);
        PARTITION_INFO* pi = nullptr;
        // Found by kind, because the start sector differs between the rounds.
        for (PARTITION_INFO* p = list->FirstPi; p; p = p->Next)
            if (p->Kind == FS_NTFS) pi = p;
        ASSERT_NE(pi, nullptr);
        RECORDING_CALLBACK cb;
        ASSERT_EQ(enMove(pi, to, 0), RC_OK) << Findings(cb);
        EXPECT_EQ(pi->StartSect, to);
        d.CloseEngine();
        // Read at the absolute sector `to`, since the volume does not lie at START after the first
        // move. The dd below skips to the same place for the same reason.
        const std::vector<uint8_t> boot = fixtures::ReadImage(d.disk, to, 1);
        EXPECT_EQ(Get32(&boot[0x1C]), to);
        const std::string part = d.tmp.file("moved.img");
        fixtures::RunOk("dd if=" + fixtures::Quote(d.disk) + " of=" + fixtures::Quote(part) + " bs=512 skip=" +
                        std::to_string(to) + " count=" + std::to_string(sectors) + " conv=sparse status=none");
        const Verdict v = Judge(part);
        EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
        const std::vector<std::string> changed = ChangedFiles(part, f.files, d.tmp.path());
        EXPECT_TRUE(changed.empty()) << changed.size() << " files differ";
    }
}
