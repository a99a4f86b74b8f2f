// A shrink whose files and bad clusters lie in the cut region and a growth,
// ended after every one of their writes, and failing at every one of them.
// Before the change starts the image is unchanged; after, ntfsfix -n
// passes, every file reads back through ntfscat, no file holds a bad
// cluster and the check finds nothing worse than lost clusters and the
// dirty mark, but for what the layout forces: NTFS keeps some facts in two
// places that no one write changes together. Records 0 to 3 stand in the
// $MFT and the $MFTMirr (ntfs-3g refuses the volume until ntfsfix copies
// them), the boot sector in sector 0 and the partition's last (ntfsfix -n
// names the backup, which ntfsfix copies), the volume's size in sector 0
// and in $Bitmap's record (the check names the bitmap's size, ntfs-3g's
// tools pass), and the place of a moved $MFTMirr in sector 0 and record 1
// (ntfs-3g and ntfsfix refuse it until the engine's next start mends it).
// The test names the writes after which each of those stands; the engine's
// start leaves every other state byte for byte. A failed write leaves none
// of them, and $Bad still lists every bad cluster of the volume.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "engine/core/badsectors.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/core/kvlib.h"
#include "engine/messages/messages.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/volumes/volume.h"
#include "engine/volumes/volumefactory.h"
#include "ntfs/ntfschange.h"
#include "ntfs/ntfsvolume.h"
#include "platform/plat.h"
#include "tests/engine/faultloop.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/support/recording_callback.h"

using namespace ntfstest;
using fixtures::Quote;

namespace {

constexpr uint32_t FILES = 24;
constexpr int PARALLEL = 4;
constexpr uint32_t OS2_WRITE_FAULT = 29;
// Cylinders of 800 sectors: the 16 MiB fixture fills its partition exactly,
// so that the partition's last sector is the volume's backup boot sector.
constexpr uint32_t HEADS = 25;
constexpr uint32_t CYLINDER_SECTORS = HEADS * SECTORS;
constexpr uint32_t GROWTH_CYLINDERS = 10;

std::string Content(uint32_t i) { return std::string(i * 17000 + 300, char('a' + i % 26)); }

// Free clusters of the volume's last eighth made bad through the engine.
bool PlantBad(NtfsDisk& d, std::vector<uint32_t>* bad) {
    d.OpenEngine();
    bool planted = false;
    {
        NTFS_VOLUME v(&d.pi);
        if (v.OpenVolume(1, 0) == RC_OK) {
            const uint32_t spc = v.SectorsPerCluster(), count = ClusterLimit(&v);
            BAD_SECTOR_LIST list;
            for (uint32_t c = count - count / 8; bad->size() < 3 && c < count; c += count / 64) {
                c = v.UsedMap->NextClear(c);
                if (c == BIT_NONE || c >= count) break;
                bad->push_back(c);
                planted = list.Add(START + c * spc) == RC_OK;
            }
            list.Sort();
            planted = planted && v.SetBadSectors(&list) == RC_OK;
        }
    }
    d.CloseEngine();
    return planted;
}

// The empty fixture in a partition of its size, with files written by
// ntfs-3g: the later ones lie in the part a shrink to the minimum cuts off,
// and so do the bad clusters planted behind them.
bool Fill(NtfsDisk& d, std::vector<uint32_t>* bad, std::string* why) {
    const Fixture& f = GetFixture("12-empty");
    if (f.image.empty()) {
        *why = f.skip;
        return false;
    }
    d.heads = HEADS;
    d.Make(f.image, 2 * GROWTH_CYLINDERS);
    const std::string part = d.Extract(), mnt = d.tmp.file("mnt");
    std::string script = "mkdir -p " + Quote(mnt) + " && ntfs-3g " + Quote(part) + " " + Quote(mnt) +
                         " || exit 1; mkdir -p " + Quote(mnt + "/d") + "; s=0";
    for (uint32_t i = 0; i < FILES; i++)
        script += "; head -c " + std::to_string(Content(i).size()) + " /dev/zero | tr '\\0' " +
                  std::string(1, Content(i)[0]) + " > " + Quote(mnt + "/d/f" + std::to_string(i)) + " || s=1";
    script += "; umount " + Quote(mnt) + "; exit $s";
    if (fixtures::Run(script + " 2>&1", why) != 0) return false;
    fixtures::RunOk("dd if=" + Quote(part) + " of=" + Quote(d.disk) + " bs=512 seek=" + std::to_string(START) +
                    " conv=notrunc status=none");
    if (!PlantBad(d, bad)) {
        *why = "the bad clusters could not be planted";
        return false;
    }
    return true;
}

std::string DiskName(const std::string& img) { return img + "@" + std::to_string(HEADS) + "/" + std::to_string(SECTORS); }

// The resize on the opened engine, to the least size the limits offer or
// larger by some cylinders; `plan` is set just before it.
unsigned long RunResize(bool shrink, const std::function<void()>& plan) {
    PARTITION_INFO* pi = Listed(FS_NTFS, START);
    if (!pi) return RC_BAD_ARGUMENT;
    if (GetPartitionUsage(pi) != RC_OK) return RC_BAD_ARGUMENT;
    uint32_t minimum = 0, maximum = 0;
    if (GetNonFatLimits(pi, &minimum, &maximum) != RC_OK) return RC_BAD_ARGUMENT;
    plan();
    return ResizeNonFat(pi, shrink ? minimum : pi->NumSects + GROWTH_CYLINDERS * CYLINDER_SECTORS, 0);
}

// What a resize run in a child of its own did: its exit status (the crash
// status when the plan ended it), its result and its writes.
struct RUN {
    int Status = -1;
    unsigned long Result = 1;
    uint64_t Writes = 0;
};

// The engine opened on `img`, a fault plan set by `plan`, the resize run.
RUN RunChild(const std::string& img, bool shrink, const std::function<void()>& plan) {
    RUN run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RECORDING_CALLBACK cb;
        fixtures::UseDisks({DiskName(img)});
        if (kvLibOpen() != RC_OK) _exit(2);
        const unsigned long rc = RunResize(shrink, plan);
        const std::string text = std::to_string(rc) + " " + std::to_string(plat::WriteCount());
        if (write(fds[1], text.data(), text.size()) < 0) _exit(3);
        (void)kvLibClose();   // the child ends here
        _exit(0);
    }
    close(fds[1]);
    char buf[64] = {};
    if (read(fds[0], buf, sizeof buf - 1) > 0) std::istringstream(buf) >> run.Result >> run.Writes;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// What the engine makes of the image: the check's findings other than
// warnings, lost clusters and the dirty mark, and whether every file reads
// back through its file interface.
struct ENGINE_VIEW {
    std::set<uint32_t> Findings;
    bool Files = false;
};

ENGINE_VIEW Engine(const std::string& img) {
    ENGINE_VIEW view;
    fixtures::UseDisks({DiskName(img)});
    if (kvLibOpen() != RC_OK) return view;
    PARTITION_INFO* pi = Listed(FS_NTFS, START);
    if (pi) {
        RECORDING_CALLBACK cb;
        g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
        (void)kvNtfsCheckDisk(pi, nullptr);   // judged by its findings
        for (const ERROR_CALL& e : cb.Errors)
            if (e.Severity != SEV_WARNING && e.Code != RC_NTFS_LOST_CLUSTERS && e.Code != RC_NTFS_DIRTY)
                view.Findings.insert(e.Code);
        VOLUME* v = nullptr;
        view.Files = CreateVolume(pi, nullptr, &v) == RC_OK;
        for (uint32_t i = 0; view.Files && i < FILES; i++) {
            VOLUME_FILE* file = nullptr;
            const std::string want = Content(i);
            std::string data(want.size(), '\0');
            uint32_t done = 0;
            view.Files = v->OpenFile(("\\d\\f" + std::to_string(i)).c_str(), &file) == RC_OK &&
                         v->ReadFile(file, 0, data.data(), uint32_t(data.size()), &done) == RC_OK && data == want;
            if (file) (void)v->CloseFile(file);   // a read-only file
        }
        delete v;
    }
    (void)kvLibClose();   // tear-down
    return view;
}

// The partition as the table gives it, as a file of its own.
std::string Partition(const std::string& img) {
    std::string out;
    fixtures::Run("sfdisk -d " + Quote(img) + " | sed -n 's/.*size= *\\([0-9]*\\).*/\\1/p'", &out);
    const std::string part = img + ".part";
    fixtures::RunOk("dd if=" + Quote(img) + " of=" + Quote(part) + " bs=512 skip=" + std::to_string(START) +
                    " count=" + std::to_string(std::stoul(out)) + " status=none");
    return part;
}

bool FilesThroughNtfscat(const std::string& part) {
    for (uint32_t i = 0; i < FILES; i++)
        if (NtfscatSum(part, "d/f" + std::to_string(i), true) != Sum(Content(i))) return false;
    return true;
}

// Who holds each bad cluster of the volume, through ntfscluster: "" when
// $BadClus holds every one (or, with `listed` false, none holds it but
// $BadClus), else what it found.
std::string BadClusters(const std::string& part, const std::vector<uint32_t>& bad, bool listed) {
    std::string out;
    fixtures::Run("ntfsinfo -f -m " + Quote(part) + " 2>&1 | sed -n 's/.*Volume Size in Clusters: *//p'", &out);
    if (out.empty()) return "ntfsinfo does not read the volume";
    const unsigned long clusters = std::stoul(out);
    for (uint32_t c : bad) {
        if (c >= clusters) continue;
        fixtures::Run("ntfscluster -f -c " + std::to_string(c) + " " + Quote(part) + " 2>&1", &out);
        const bool badclus = out.find("Inode 8 /$BadClus/$DATA($Bad)") != std::string::npos;
        const bool one = out.find("one inode found") != std::string::npos;
        const bool none = out.find("no inode found") != std::string::npos;
        if (!(badclus && one) && (listed || !none)) return "cluster " + std::to_string(c) + ": " + out;
    }
    return "";
}

// The check's findings for a $Bitmap whose size is not yet or no longer
// that of the volume the boot sector gives: its size and its last bits.
const uint32_t BITMAP_FINDINGS[] = {RC_NTFS_BITMAP_OVERFLOW, RC_NTFS_BITMAP_SIZE};

// The check of the image with a repaired partition put back: every file
// read and nothing but warnings, lost clusters and the dirty mark found.
bool CheckedAfterRepair(const std::string& img, const std::string& part) {
    const std::string copy = img + ".repaired";
    fixtures::RunOk("cp --sparse=always " + Quote(img) + " " + Quote(copy) + " && dd if=" + Quote(part) + " of=" +
                    Quote(copy) + " bs=512 seek=" + std::to_string(START) + " conv=notrunc status=none");
    const ENGINE_VIEW after = Engine(copy);
    fixtures::Run("rm -f " + Quote(copy));
    return after.Files && after.Findings.empty();
}

// ntfsfix's repair, then ntfsfix -n, ntfscat of every file and the bad
// clusters.
bool RepairedByNtfsfix(const std::string& part, const std::vector<uint32_t>& bad, bool listed) {
    fixtures::Run("ntfsfix " + Quote(part) + " 2>&1");
    return fixtures::Run("ntfsfix -n " + Quote(part) + " 2>&1") == 0 && FilesThroughNtfscat(part) &&
           BadClusters(part, bad, listed).empty();
}

// What an interrupted or failed resize left: "whole", "clean", a window
// ("window mirror": the check names the $MFTMirr; "window backup": ntfsfix -n
// names only the backup boot sector, ntfs-3g reads every file; both
// repaired by ntfsfix to a state that ntfsfix -n, ntfscat and the check
// pass; "window bitmap": the check names the bitmap's size, ntfs-3g's tools
// pass; "window mirror place": sector 0 and record 1 name two places of the
// $MFTMirr, which ntfs-3g and ntfsfix refuse, the engine reads every file
// and after its next start ntfsfix -n, ntfscat and the check pass)
// or "fault ...". With `listed` $Bad must hold every bad cluster of the
// volume; else none of them may be held by another file.
std::string Judge(const std::string& img, const std::string& pristineSum, const std::vector<uint32_t>& bad,
                  bool listed) {
    if (fixtures::Sha256(img) == pristineSum) return "whole";
    const std::string part = Partition(img);
    struct REMOVE {
        std::string Path;
        ~REMOVE() { fixtures::Run("rm -f " + Quote(Path)); }
    } remove{part};
    std::string fixOut;
    const bool fixed = fixtures::Run("ntfsfix -n " + Quote(part) + " 2>&1", &fixOut) == 0;
    const bool files = FilesThroughNtfscat(part);
    const ENGINE_VIEW engine = Engine(img);
    if (!engine.Files) return "fault: the engine does not read every file";
    const std::string held = fixed || files ? BadClusters(part, bad, listed) : "";
    if (!held.empty()) return "fault: bad clusters: " + held;
    if (fixed && files && engine.Findings.empty()) return "clean";
    const bool named = engine.Findings == std::set<uint32_t>{RC_NTFS_MFT_MIRROR};
    const bool backup = fixOut.find("alternate boot sector... BAD") != std::string::npos;
    // The bitmap's size changes in its record, the volume's in sector 0.
    const bool bitmap = !engine.Findings.empty() && files && (fixed || backup) &&
                        std::includes(std::begin(BITMAP_FINDINGS), std::end(BITMAP_FINDINGS),
                                      engine.Findings.begin(), engine.Findings.end());
    if (bitmap) return "window bitmap";
    const bool mirrorPlace = fixOut.find("Bad $MFTMirr lcn") != std::string::npos;
    const bool repaired = RepairedByNtfsfix(part, bad, listed);
    if (repaired && (named || (backup && files && engine.Findings.empty()))) {
        if (!CheckedAfterRepair(img, part)) return "fault: the check after ntfsfix's repair";
        return named ? "window mirror" : "window backup";
    }
    if (mirrorPlace && !repaired && engine.Findings.empty()) {
        if (!StartEngine(DiskName(img))) return "fault: the engine does not start";
        const std::string started = Judge(img, pristineSum, bad, listed);
        return started == "clean" ? "window mirror place" : "fault: after the engine's start: " + started;
    }
    std::ostringstream out;
    out << "fault: ntfsfix -n " << (fixed ? "passes" : "fails") << ", ntfscat " << (files ? "reads" : "fails")
        << ", check:";
    for (uint32_t code : engine.Findings) out << " " << code;
    return out.str() + "\n" + fixOut;
}

struct LoopCase {
    const char* name;
    bool shrink;
    // The states with a copy behind, in the order of the writes that leave
    // them.
    std::vector<std::string> windows;
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class NtfsResizeLoop : public ::testing::TestWithParam<LoopCase> {
protected:
    NtfsDisk d;
    std::unique_ptr<fixtures::TempDir> work = faultloop::FastTempDir();
    std::string original = work->file("original.img");
    std::string pristineSum, doneSum;   // before and after the whole resize
    uint64_t writes = 0;
    std::vector<uint32_t> bad;          // the planted bad clusters

    // The filled image and the writes of one whole resize, which must
    // leave the volume clean.
    void SetUp() override {
        std::string why;
        if (!Fill(d, &bad, &why)) GTEST_SKIP() << "no filled volume here: " << why;
        fixtures::RunOk("cp --sparse=always " + Quote(d.disk) + " " + Quote(original));
        pristineSum = fixtures::Sha256(original);
        const std::string probe = work->file("probe.img");
        fixtures::RunOk("cp --sparse=always " + Quote(original) + " " + Quote(probe));
        const RUN run = RunChild(probe, GetParam().shrink, [] { plat::CrashAfterWrites(0); });
        writes = run.Writes;
        ASSERT_TRUE(run.Status == 0 && run.Result == 0 && writes >= 10)
            << "status " << run.Status << ", result " << run.Result << ", writes " << writes;
        doneSum = fixtures::Sha256(probe);
        ASSERT_EQ(Judge(probe, pristineSum, bad, true), "clean");
        const std::string part = Partition(probe);
        const unsigned long clusters = std::stoul("0" + MftInfo(part)["Volume Size in Clusters"]);
        fixtures::Run("rm -f " + Quote(part));
        ASSERT_EQ(bad.size(), 3u);
        for (uint32_t c : bad) {
            if (GetParam().shrink) {
                EXPECT_GE(c, clusters) << "a bad cluster the shrink does not cut off";
            }
        }
        RecordProperty("writes", int(writes));
    }
};

}  // namespace

TEST_P(NtfsResizeLoop, ACrashAtEveryWriteLeavesTheVolumeReadable) {
    const LoopCase& c = GetParam();
    std::map<std::string, uint32_t> outcomes;
    std::vector<std::string> windows;
    std::vector<uint64_t> at;
    bool changed = false;
    faultloop::ForEach(
        writes, PARALLEL,
        [&](uint64_t k) {
            const std::string img = work->file("crash" + std::to_string(k) + ".img");
            fixtures::Run("cp --sparse=always " + Quote(original) + " " + Quote(img));
            const int status = RunChild(img, c.shrink, [k] { plat::CrashAfterWrites(k); }).Status;
            std::string line = status == plat::CRASH_EXIT_STATUS ? Judge(img, pristineSum, bad, false)
                                                                 : "fault: ran " + std::to_string(status);
            // Only the moved $MFTMirr's two places are the start's to mend.
            if (line.rfind("fault", 0) != 0 && line != "window mirror place") {
                const std::string before = fixtures::Sha256(img);
                if (!StartEngine(DiskName(img)) || fixtures::Sha256(img) != before)
                    line = "fault: the engine's start changed " + line;
            }
            fixtures::Run("rm -f " + Quote(img));
            return line;
        },
        [&](uint64_t k, const std::string& line) {
            EXPECT_NE(line.rfind("fault", 0), 0u) << "write " << k << " of " << writes << ": " << line;
            if (line == "whole") EXPECT_FALSE(changed) << "write " << k << ": the image is as it was again";
            else changed = true;
            outcomes[line.substr(0, line.find('\n'))]++;
            if (line.rfind("window", 0) == 0) {
                windows.push_back(line);
                at.push_back(k);
            }
        });
    EXPECT_GT(outcomes["whole"], 0u);
    EXPECT_EQ(windows, c.windows);
    // The moved $MFTMirr's two places: record 1 names the new one, the
    // next write sector 0.
    for (size_t i = 0; i < windows.size(); i++) {
        if (windows[i] == "window mirror place") {
            EXPECT_TRUE(i + 1 < windows.size() && windows[i + 1] == "window backup" && at[i + 1] == at[i] + 1)
                << "write " << at[i];
        }
    }
    std::ostringstream where;
    for (size_t i = 0; i < windows.size(); i++) where << (i ? " " : "") << at[i];
    RecordProperty("window writes", where.str());
    for (const auto& [line, count] : outcomes) RecordProperty(line, int(count));
}

TEST_P(NtfsResizeLoop, AWriteErrorAtEveryWriteIsReportedAndLosesNothing) {
    const LoopCase& c = GetParam();
    faultloop::ForEach(
        writes, PARALLEL,
        [&](uint64_t k) {
            const std::string img = work->file("fault" + std::to_string(k) + ".img");
            fixtures::Run("cp --sparse=always " + Quote(original) + " " + Quote(img));
            const RUN run = RunChild(img, c.shrink, [k] {
                plat::AddFault(plat::FaultOp::Write, 0, 0, UINT32_MAX, OS2_WRITE_FAULT, 1, int(k - 1));
            });
            // A failed write that changes nothing (the lock's write test
            // during the last check) may leave the resize successful.
            const std::string line = run.Status != 0 ? "fault: ran " + std::to_string(run.Status)
                                     : run.Result == 0
                                         ? (fixtures::Sha256(img) == doneSum ? "clean" : "fault: reported success")
                                     : GetErrorText(run.Result)[0] == '\0'
                                         ? "fault: code " + std::to_string(run.Result) + " without a text"
                                         : Judge(img, pristineSum, bad, true);
            fixtures::Run("rm -f " + Quote(img));
            return line;
        },
        [&](uint64_t k, const std::string& line) {
            EXPECT_TRUE(line == "whole" || line == "clean") << "write " << k << " of " << writes << ": " << line;
        });
}

INSTANTIATE_TEST_SUITE_P(Resizes, NtfsResizeLoop,
                         ::testing::Values(
                             // The dirty mark; records 1 to 3 (the moved $MFTMirr and $LogFile),
                             // then sector 0, naming the new $MFTMirr; the old last sector, then
                             // sector 0, giving the smaller size; the clean mark.
                             LoopCase{"Shrink", true,
                                      {"window mirror", "window mirror place", "window backup", "window backup",
                                       "window bitmap", "window mirror"}},
                             // The dirty mark; $Bitmap's record, then sector 0, giving the larger
                             // size; the clean mark.
                             LoopCase{"Growth", false,
                                      {"window mirror", "window bitmap", "window backup", "window mirror"}}),
                         [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });
