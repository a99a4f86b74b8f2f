// Interruptions: a shrink and a cluster-size change are ended after every
// write they make (the platform layer's write-count fault, in a forked
// child). Before the point of no return the volume is whole: every file reads
// back the same and fsck.fat finds nothing worse than what an interrupted
// write of two FAT copies leaves (the copies differ, clusters not yet freed,
// a stale free count). From the point of no return on, the partition carries
// the in-progress type 0x3C and the engine's next start reports it; once the
// change is complete, the new volume is clean.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/core/dirlist.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "fat/clusterchange.h"
#include "fat/fatvolume.h"
#include "platform/plat.h"
#include "tests/fat/fatchange_fixture.h"

using namespace fatchange;

namespace {

// What fsck.fat may say about a volume interrupted between two writes that
// lose no data: the FAT copies differ (a write between the copies), clusters
// that no entry reaches (sources not yet freed), and a subdirectory's ".."
// that still names its parent's old first cluster while the parent moves
// (the parent's entry and the ".." lie in different sectors, so no order of
// writes closes that window), and on FAT32 a free count that counts those
// clusters as used. Each is a pointer or a count fsck.fat sets right; no
// file changes.
const char* const kHarmless[] = {
    "fsck.fat ",
    "FATs differ but appear to be intact.",
    "  Using first FAT.",
    "Reclaimed ",
    "Free cluster summary wrong (",
    "  Auto-correcting.",
    "Leaving filesystem unchanged.",
};
const char kDotDot[] = "  Invalid '..' entry in the second slot. Fixing.";

bool Harmless(const std::string& out, std::string* bad) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        if (line.empty() || line == kDotDot) continue;
        bool ok = line.find(": ") != std::string::npos && line.find(" files, ") != std::string::npos;
        for (const char* h : kHarmless) ok = ok || line.rfind(h, 0) == 0;
        // A path is the heading of the finding on the next line.
        ok = ok || (line[0] == '/' && i + 1 < lines.size() && lines[i + 1] == kDotDot);
        if (!ok) {
            *bad = line;
            return false;
        }
    }
    return true;
}

std::string Snapshot(const std::string& image, const std::string& dir) {
    std::string out;
    fixtures::Run("rm -rf " + fixtures::Quote(dir) + " && mkdir -p " + fixtures::Quote(dir) + " && mcopy -s -n -Q -i " +
                      fixtures::Quote(image) + " ::/* " + fixtures::Quote(dir) + " 2>/dev/null; cd " +
                      fixtures::Quote(dir) +
                      " && find . -type d | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum",
                  &out);
    fixtures::Run("rm -rf " + fixtures::Quote(dir));
    return out;
}

// The partition entry of slot 0 in the image's MBR.
void Entry(const std::string& disk, uint32_t* start, uint32_t* size, uint8_t* type) {
    const std::vector<uint8_t> mbr = fixtures::ReadImage(disk, 0, 1);
    *type = mbr[446 + 4];
    *start = Get32(mbr.data() + 446 + 8);
    *size = Get32(mbr.data() + 446 + 12);
}

struct Operation {
    const char* name;
    DiskShape shape;
    FAT_CHANGE_REQUEST request;
};
void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }

// Runs the change on the image; with crashAfter, the process ends after that
// many writes. Returns the change's result, the writes made in *writes.
RC RunChange(const std::string& disk, uint32_t start, const FAT_CHANGE_REQUEST& request, uint64_t crashAfter,
             uint64_t* writes) {
    fixtures::UseDisks({disk});
    if (kvLibOpen() != RC_OK) return RC_NOT_OPEN;
    DISK_INFO* list = nullptr;
    (void)kvGetDiskList(&list);   // a missing disk fails what follows
    PARTITION_INFO* pi = nullptr;
    for (PARTITION_INFO* p = list != nullptr ? list->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->StartSect == start && p->Kind == FS_FAT) pi = p;
    if (pi == nullptr) return RC_BAD_ARGUMENT;
    RC rc;
    {
        FAT_VOLUME v(pi);
        rc = v.Open();
        plat::CrashAfterWrites(crashAfter);
        if (rc == RC_OK) rc = ChangeFatLayout(&v, request, 0);
        *writes = plat::WriteCount();
    }
    (void)kvLibClose();   // tear-down
    return rc;
}

// The state after an interruption at write k: a line for the result file,
// "ok ..." or the failure.
std::string Judge(const std::string& disk, uint32_t start, const std::string& before, const std::string& scratch,
                  const FAT_CHANGE_REQUEST& request) {
    uint32_t s, n;
    uint8_t type;
    Entry(disk, &s, &n, &type);
    if (type == MOVING_TYPE) {
        // The engine's next start shows the partition as one being changed.
        fixtures::UseDisks({disk});
        if (kvLibOpen() != RC_OK) return "library open failed";
        DISK_INFO* list = nullptr;
        (void)kvGetDiskList(&list);   // a missing disk fails what follows
        bool seen = false;
        for (PARTITION_INFO* p = list != nullptr ? list->FirstPi : nullptr; p != nullptr; p = p->Next)
            seen = seen || (p->StartSect == start && p->Type == MOVING_TYPE && p->Kind == FS_MOVING);
        (void)kvLibClose();   // tear-down
        return seen ? "ok moving" : "type 0x3C not reported by the engine";
    }
    const std::string part = scratch + ".part";
    fixtures::Run("dd if=" + fixtures::Quote(disk) + " of=" + fixtures::Quote(part) + " bs=512 skip=" +
                  std::to_string(s) + " count=" + std::to_string(n) + " conv=sparse status=none");
    // The new layout once the change completed, else the old one.
    const std::vector<uint8_t> boot = fixtures::ReadImage(part, 0, 1);
    const uint32_t total = Get16(boot.data() + 19) != 0 ? Get16(boot.data() + 19) : Get32(boot.data() + 32);
    const bool done = uint32_t(boot[13]) * 512 == request.ClusterBytes && total == request.NewSize;
    std::string out, bad;
    const int rc = fixtures::Run("fsck.fat -n " + fixtures::Quote(part) + " 2>&1", &out);
    if (done && rc != 0) return "fsck after the change:\n" + out;
    if (rc != 0 && !Harmless(out, &bad)) return "fsck: " + bad + "\n" + out;
    const std::string after = Snapshot(part, scratch + ".files");
    fixtures::Run("rm -f " + fixtures::Quote(part));
    if (after != before) return "files differ:\n" + FirstDifference(before, after) + "\n" + out;
    return done ? "ok done" : "ok whole";
}

class FatCrash : public ::testing::TestWithParam<Operation> {};

}  // namespace

TEST_P(FatCrash, EveryWriteCountLeavesTheVolumeWholeOrMarked) {
    const Operation& op = GetParam();
    ChangeDisk d;
    d.Make(op.shape);
    d.Fill(30, 20, 9);
    const std::string before = d.Snapshot();
    const std::string pristine = d.tmp.file("pristine.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.disk) + " " + fixtures::Quote(pristine));

    // The change without interruption, in a child: its writes are counted.
    const std::string countFile = d.tmp.file("count");
    const std::string probe = d.tmp.file("probe.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(pristine) + " " + fixtures::Quote(probe));
    pid_t pid = fork();
    if (pid == 0) {
        uint64_t writes = 0;
        const RC rc = RunChange(probe, d.start, op.request, 0, &writes);
        std::ofstream(countFile) << writes;
        _exit(rc == RC_OK ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the change itself failed";
    uint64_t total = 0;
    std::ifstream(countFile) >> total;
    RecordProperty("writes", std::to_string(total));
    ASSERT_GT(total, 10u);
    ASSERT_LT(total, 5000u) << "a fixture this small should need fewer writes";

    // One worker per write count; each interrupts the change in a child of
    // its own and judges what is left.
    const std::vector<std::string> lines = ForEachIndex(total, d.tmp.path(), [&](uint64_t k) {
        const std::string img = d.tmp.file("k" + std::to_string(k) + ".img");
        std::string line;
        if (fixtures::Run("cp --sparse=always " + fixtures::Quote(pristine) + " " + fixtures::Quote(img)) != 0) {
            line = "copy failed";
        } else {
            pid_t child = fork();
            if (child == 0) {
                uint64_t writes = 0;
                (void)RunChange(img, d.start, op.request, k, &writes);   // only what it leaves on the disk is judged
                _exit(0);
            }
            int st = 0;
            waitpid(child, &st, 0);
            if (!WIFEXITED(st) || WEXITSTATUS(st) != plat::CRASH_EXIT_STATUS) line = "no crash at this write";
            else line = Judge(img, d.start, before, img, op.request);
        }
        fixtures::Run("rm -f " + fixtures::Quote(img));
        return line;
    });

    std::map<std::string, uint64_t> counts = CountOutcomes(lines, "ok moving");
    EXPECT_GT(counts["ok whole"], 0u) << "writes before the point of no return";
    EXPECT_GT(counts["ok moving"], 0u) << "writes after it";
    EXPECT_GT(counts["ok done"], 0u) << "the last write completes the change";
}

INSTANTIATE_TEST_SUITE_P(Changes, FatCrash,
                         ::testing::Values(
                             // 23 MB FAT16 shrunk to 15 MB.
                             Operation{"shrink", {16, 3, 4, 4}, {2 * CYL - SPT, 2048, 512, 0}},
                             // The same volume with its clusters doubled.
                             Operation{"clusters_doubled", {16, 3, 4, 4}, {3 * CYL - SPT, 4096, 512, 0}},
                             // 313 MB FAT32 shrunk to 259 MB, past its last files.
                             Operation{"fat32_shrink", {32, 40, 8, 41}, {33 * CYL - SPT, 4096, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatCrashConversion, AnInterruptedFat32ConversionShowsTheRootInDynRoot) {
    ChangeDisk d;
    d.Make({16, 40, 16, 41});
    d.Fill(30, 40, 13);
    const std::string pristine = d.tmp.file("pristine.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.disk) + " " + fixtures::Quote(pristine));
    d.OpenEngine();
    std::vector<std::string> root;
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        DIRLIST list;
        ASSERT_EQ(v.ListDirectory(&list, "\\"), RC_OK);
        for (uint32_t i = 0; i < list.Count; i++) {
            char name[64];
            uint32_t value;
            (void)list.Get(i, name, sizeof name, &value);   // the value that follows is tested
            root.push_back(name);
        }
    }
    d.CloseEngine();
    const FAT_CHANGE_REQUEST request{d.Boot().totalSects, 4096, 0, 1};
    // The first interruption that finds the fixed root holding DYN_ROOT alone.
    bool found = false;
    for (uint64_t k = 1; k < 400 && !found; k++) {
        fixtures::RunOk("cp --sparse=always " + fixtures::Quote(pristine) + " " + fixtures::Quote(d.disk));
        pid_t child = fork();
        if (child == 0) {
            uint64_t writes = 0;
            (void)RunChange(d.disk, d.start, request, k, &writes);   // only what it leaves on the disk is judged
            _exit(0);
        }
        int st = 0;
        waitpid(child, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == plat::CRASH_EXIT_STATUS) << "write " << k;
        const BootFields b = d.Boot();
        const std::vector<uint8_t> first = d.Read(b.reserved + b.fats * b.sectsPerFat, 1);
        if (std::memcmp(first.data(), "DYN_ROOT   ", 11) != 0) continue;
        found = true;
        uint32_t s, n;
        uint8_t type;
        Entry(d.disk, &s, &n, &type);
        EXPECT_EQ(type, MOVING_TYPE);
        EXPECT_EQ(first[32], 0) << "DYN_ROOT is the only entry";
        d.OpenEngine();
        EXPECT_EQ(d.pi->Kind, FS_MOVING);
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        DIRLIST list;
        ASSERT_EQ(v.ListDirectory(&list, "\\DYN_ROOT"), RC_OK);
        std::vector<std::string> inside;
        for (uint32_t i = 0; i < list.Count; i++) {
            char name[64];
            uint32_t value;
            (void)list.Get(i, name, sizeof name, &value);   // the value that follows is tested
            inside.push_back(name);
        }
        // Every root entry is there, the backup boot sector file among them.
        for (const auto& name : root) EXPECT_NE(std::find(inside.begin(), inside.end(), name), inside.end()) << name;
        EXPECT_NE(std::find(inside.begin(), inside.end(), "BOOTSECT.F16"), inside.end());
        (void)v.Close();   // tear-down
        d.CloseEngine();
    }
    EXPECT_TRUE(found);
}
