// Write errors: a shrink, a cluster-size change, a root resize, a
// FAT16-to-FAT32 change and a format meet a failed write at every write they
// make (the platform layer's fault plan, one failing transfer each run), and
// the changes meet bands of the data area that cannot be written at all.
// Every failure is reported with a code. Before the point of no return the
// volume is left whole: fsck.fat finds nothing and every file reads back the
// same. From it on, the partition keeps the in-progress type 0x3C and the
// user is told so.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/ops/enops.h"
#include "engine/prefs/preferences.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "platform/plat.h"
#include "tests/fat/fatchange_fixture.h"
#include "tests/support/recording_callback.h"

using namespace fatchange;

namespace {

constexpr uint32_t OS2_WRITE_FAULT = 29;
constexpr uint32_t MSG_WARNING = 820;
constexpr uint32_t MSG_CHANGE_LEFT_IN_PROGRESS = 842;

struct Operation {
    const char* name;
    DiskShape shape;
    // Sets the choice on the limits object; null: a format.
    void (*choose)(FAT_LIMITS*);
};
void PrintTo(const Operation& o, std::ostream* os) { *os << o.name; }

struct Outcome {
    RC rc = RC_OK;
    uint64_t writes = 0;
    bool toldInProgress = false;
};

// Where writes fail: the failAt-th write transfer of the operation (0:
// none), or every write to the sectors first .. first + count - 1.
struct Faults {
    uint64_t failAt = 0;
    uint64_t first = 0, count = 0;
};

// The operation on the image through the engine's entry points.
Outcome RunOperation(const std::string& disk, uint32_t start, const Operation& op, const Faults& faults) {
    Outcome out;
    PREFERENCES prefs;
    (void)prefs.SetFAT32Mode(FAT32_MODE_ENABLED);   // the mode that follows is tested
    RECORDING_CALLBACK cb;
    cb.Prefs = &prefs;
    fixtures::UseDisks({disk});
    if (kvLibOpen() != RC_OK) {
        out.rc = RC_NOT_OPEN;
        return out;
    }
    DISK_INFO* list = nullptr;
    (void)kvGetDiskList(&list);   // a missing disk fails what follows
    PARTITION_INFO* pi = nullptr;
    for (PARTITION_INFO* p = list != nullptr ? list->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->StartSect == start && p->Kind == FS_FAT) pi = p;
    std::unique_ptr<LIMITS> limits;
    if (pi != nullptr && op.choose != nullptr) {
        LIMITS* raw = nullptr;
        out.rc = enGetLimits(pi, &raw, nullptr);
        limits.reset(raw);
        if (out.rc == RC_OK) op.choose(dynamic_cast<FAT_LIMITS*>(raw));
    }
    if (pi == nullptr) out.rc = RC_BAD_ARGUMENT;
    if (out.rc == RC_OK) {
        plat::ClearFaults();
        if (faults.failAt != 0)
            plat::AddFault(plat::FaultOp::Write, 0, 0, 1ull << 40, OS2_WRITE_FAULT, 1, int(faults.failAt - 1));
        if (faults.count != 0) plat::AddFault(plat::FaultOp::Write, 0, faults.first, faults.count, OS2_WRITE_FAULT);
        out.rc = op.choose != nullptr ? enResize(pi, limits.get(), 0) : enFormat(pi, FS_FAT, "FORMATTED", 0);
        out.writes = plat::WriteCount();
        plat::ClearFaults();
    }
    for (const QUESTION_CALL& m : cb.Messages)
        out.toldInProgress = out.toldInProgress || (m.Title == MSG_WARNING && m.Text == MSG_CHANGE_LEFT_IN_PROGRESS);
    (void)kvLibClose();   // tear-down
    return out;
}

// The partition's type in the MBR.
uint8_t EntryType(const std::string& disk) { return fixtures::ReadImage(disk, 0, 1)[446 + 4]; }

// The state an image of a changed volume is left in: "ok whole" (the
// failure reported, the volume as it was), "ok marked" (type 0x3C and the
// user told), "ok done" (no write failed; the volume checks clean with its
// files), else what is wrong.
std::string Judge(const std::string& img, uint32_t start, const Outcome& o, const std::string& before) {
    if (o.rc != RC_OK && EntryType(img) == MOVING_TYPE)
        return o.toldInProgress ? "ok marked" : "marked without a word";
    ChangeDisk v;
    v.disk = img;
    v.start = start;
    std::string out;
    const std::string after = std::to_string(o.rc);
    if (v.Fsck(&out) != 0) return "fsck after " + after + ":\n" + out;
    std::string files = v.Snapshot();
    // A finished change to FAT32 keeps the FAT16 boot sector in a file.
    const size_t kept = files.find("  ./BOOTSECT.F16\n");
    if (o.rc == RC_OK && kept != std::string::npos) {
        const size_t line = files.rfind('\n', kept) + 1;
        files.erase(line, kept + std::strlen("  ./BOOTSECT.F16\n") - line);
    }
    if (files != before) return "files differ after " + after + "\n" + FirstDifference(before, files);
    return o.rc == RC_OK ? "ok done" : "ok whole";
}

class FatWriteFault : public ::testing::TestWithParam<Operation> {};
class FatWriteFaultBand : public ::testing::TestWithParam<Operation> {};

const Operation kChanges[] = {
    // 23 MB FAT16 of 2 KB clusters shrunk to 15 MB.
    {"shrink", {16, 3, 4, 4}, [](FAT_LIMITS* l) { l->SetNewSize(2 * CYL - SPT); }},
    // The same volume with its clusters doubled.
    {"clusters_doubled", {16, 3, 4, 4}, [](FAT_LIMITS* l) { l->SetClusterSize(4096); }},
    // The same volume with its root directory of 512 entries doubled.
    {"root_doubled", {16, 3, 4, 4}, [](FAT_LIMITS* l) { l->SetRootEntries(1024); }},
    // 313 MB FAT16 of 8 KB clusters to FAT32 of 4 KB clusters.
    {"fat16_to_fat32", {16, 40, 16, 41},
     [](FAT_LIMITS* l) {
         l->SetFatKind(LIMITS_FAT32);
         l->SetClusterSize(4096);
     }},
};
const Operation kFormat = {"format", {16, 3, 4, 4}, nullptr};

}  // namespace

TEST_P(FatWriteFault, EveryFailedWriteIsReportedAndLeavesTheVolumeWholeOrMarked) {
    const Operation& op = GetParam();
    ChangeDisk d;
    d.Make(op.shape);
    d.Fill(30, 20, 17);
    const std::string before = d.Snapshot();
    const std::string pristine = d.tmp.file("pristine.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.disk) + " " + fixtures::Quote(pristine));

    // The writes of the operation without a fault, counted in a child.
    const std::vector<std::string> probe = ForEachIndex(1, d.tmp.path(), [&](uint64_t) {
        const std::string img = d.tmp.file("probe.img");
        fixtures::Run("cp --sparse=always " + fixtures::Quote(pristine) + " " + fixtures::Quote(img));
        const Outcome o = RunOperation(img, d.start, op, Faults{});
        return std::to_string(o.rc) + " " + std::to_string(o.writes);
    });
    unsigned long rc = 1, total = 0;
    ASSERT_EQ(std::sscanf(probe[0].c_str(), "%lu %lu", &rc, &total), 2) << probe[0];
    ASSERT_EQ(rc, 0u) << "the operation itself failed";
    RecordProperty("writes", std::to_string(total));
    ASSERT_GT(total, 3u);
    ASSERT_LT(total, 3000u) << "a fixture this small should need fewer writes";

    const std::vector<std::string> lines = ForEachIndex(total, d.tmp.path(), [&](uint64_t k) {
        const std::string img = d.tmp.file("k" + std::to_string(k) + ".img");
        if (fixtures::Run("cp --sparse=always " + fixtures::Quote(pristine) + " " + fixtures::Quote(img)) != 0)
            return std::string("copy failed");
        const Outcome o = RunOperation(img, d.start, op, Faults{k});
        std::string line;
        if (o.rc == RC_OK) line = "success reported";
        else if (op.choose == nullptr) line = "ok failed";
        else line = Judge(img, d.start, o, before);
        fixtures::Run("rm -f " + fixtures::Quote(img));
        return line;
    });

    std::map<std::string, uint64_t> counts = CountOutcomes(lines, "ok marked");
    if (op.choose == nullptr) {
        EXPECT_EQ(counts["ok failed"], total);
    } else {
        EXPECT_GT(counts["ok whole"], 0u) << "writes before the point of no return";
        EXPECT_GT(counts["ok marked"], 0u) << "writes after it";
    }
}

TEST_P(FatWriteFaultBand, BandsOfTheDataAreaThatCannotBeWrittenLeaveTheVolumeWholeOrMarked) {
    const Operation& op = GetParam();
    ChangeDisk d;
    d.Make(op.shape);
    d.Fill(30, 20, 23);
    const std::string before = d.Snapshot();
    const std::string pristine = d.tmp.file("pristine.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.disk) + " " + fixtures::Quote(pristine));
    // Bands over the data area up to its last cluster in use, which hold
    // the directories, the files and the free clusters between them.
    const BootFields b = d.Boot();
    const uint32_t firstData = b.reserved + b.fats * b.sectsPerFat + (b.rootEntries * 32 + 511) / 512;
    const std::vector<uint8_t> fat = d.Read(b.reserved, b.sectsPerFat);
    uint32_t last = 2;
    for (uint32_t c = 2; c * 2 + 1 < fat.size() && c < 2 + (d.sectors - firstData) / b.sectsPerCluster; c++)
        if (Get16(&fat[c * 2]) != 0) last = c;
    constexpr uint64_t BANDS = 16;
    const uint32_t span = ((last - 1) * b.sectsPerCluster + BANDS - 1) / BANDS;
    const std::vector<std::string> lines = ForEachIndex(BANDS, d.tmp.path(), [&](uint64_t k) {
        const std::string img = d.tmp.file("band" + std::to_string(k) + ".img");
        if (fixtures::Run("cp --sparse=always " + fixtures::Quote(pristine) + " " + fixtures::Quote(img)) != 0)
            return std::string("copy failed");
        const Outcome o =
            RunOperation(img, d.start, op, Faults{0, uint64_t(d.start) + firstData + (k - 1) * span, span});
        const std::string line = Judge(img, d.start, o, before);
        fixtures::Run("rm -f " + fixtures::Quote(img));
        return line;
    });
    std::map<std::string, uint64_t> counts = CountOutcomes(lines, "ok marked");
    EXPECT_GT(counts["ok whole"], 0u) << "bands the change meets before the point of no return";
}

INSTANTIATE_TEST_SUITE_P(Operations, FatWriteFault,
                         ::testing::Values(kChanges[0], kChanges[1], kChanges[2], kChanges[3], kFormat),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Changes, FatWriteFaultBand, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });
