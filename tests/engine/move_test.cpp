// Moving partitions: FAT16 and FAT32 primary and logical partitions to the
// left and to the right, overlapping their old place and not, and the start
// of the extended partition. The judges are sfdisk, fsck.fat, the files'
// checksums, the boot sector's hidden-sectors field and a comparison of
// every sector outside the old and new areas and the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/core/bitmap.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/move/move.h"
#include "engine/tables/ptable.h"
#include "fat/fatvolume.h"
#include "platform/plat.h"
#include "tests/engine/movefixture.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace movefix;

namespace {

constexpr uint32_t HIDDEN_SECTORS = 0x1C;

struct MoveCase {
    const char* name;
    uint32_t start;
    uint32_t request;       // the start asked for
    uint32_t expected;      // where the partition lands
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

// The partitions as sfdisk reads them, with the moved one (and the
// extended partition when its start follows, its end kept) at its new start.
std::vector<ptfix::Part> Moved(std::vector<ptfix::Part> parts, uint32_t from, uint32_t to, uint32_t extFrom = 0,
                               uint32_t extTo = 0) {
    for (auto& p : parts) {
        if (p.start == from) p.start = to;
        else if (extFrom != 0 && p.start == extFrom) {
            p.size += uint64_t(extFrom) - extTo;
            p.start = extTo;
        }
    }
    return ptfix::ByStart(parts);
}

class MoveTest : public ::testing::Test {
protected:
    Disk d;
    void TearDown() override {
        ptfix::Close();
        plat::ClearFaults();
    }

    // Opens the engine on the disk (faults set up by `setup` after that,
    // since the open starts the layer afresh) and moves.
    RC Move(uint32_t start, uint32_t request, uint32_t flags = 0, const std::vector<std::string>& sw = {},
            const std::function<void()>& setup = nullptr) {
        EXPECT_EQ(ptfix::Open({d.img}, sw), 0u);
        if (setup) setup();
        PARTITION_INFO* pi = Partition(start);
        EXPECT_NE(pi, nullptr) << start;
        if (!pi) return RC_BAD_ARGUMENT;
        return enMove(pi, request, flags);
    }

    // The sectors the move may change: both areas, the MBR and every EPBR
    // before and after.
    std::vector<Range> Allowed(uint32_t from, uint32_t to, uint32_t size, const std::vector<uint32_t>& epbrs) {
        std::vector<Range> r = {{from, size}, {to, size}, {0, 1}};
        for (uint32_t e : epbrs) r.push_back({e, 1});
        return r;
    }
};

class MovePartitionTest : public MoveTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MovePartitionTest, DataTableAndEverythingElseAsTheyShouldBe) {
    const MoveCase& c = GetParam();
    const Volume* v = VolumeAt(c.start);
    ASSERT_NE(v, nullptr);
    d.Make(c.start);
    const std::string sums = d.FileSums(c.start, v->size);
    ASSERT_NE(sums, "");
    const auto table = ptfix::SfdiskParts(d.img);
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    std::vector<uint32_t> epbrs = EpbrSectors(&g_Disks[0]);
    ptfix::Close();
    const std::string before = d.Snapshot("before.img");

    RECORDING_CALLBACK cb;
    EXPECT_EQ(Move(c.start, c.request), RC_OK);
    PARTITION_INFO* pi = Partition(c.expected);
    ASSERT_NE(pi, nullptr) << ptfix::ListText(&g_Disks[0]);
    EXPECT_EQ(pi->Kind, FS_FAT);
    std::vector<uint32_t> after = EpbrSectors(&g_Disks[0]);
    epbrs.insert(epbrs.end(), after.begin(), after.end());
    ptfix::Close();

    std::string verify;
    EXPECT_TRUE(ptfix::SfdiskVerifies(d.img, &verify)) << verify;
    const bool extendedFollows = c.start == L5 && c.expected < EXT;
    EXPECT_EQ(ptfix::ToString(ptfix::ByStart(ptfix::SfdiskParts(d.img))),
              ptfix::ToString(Moved(table, c.start, c.expected, extendedFollows ? EXT : 0,
                                    extendedFollows ? c.expected - T : 0)));
    std::string fsck;
    EXPECT_EQ(d.Fsck(c.expected, v->size, &fsck), 0) << fsck;
    EXPECT_EQ(d.FileSums(c.expected, v->size), sums);
    EXPECT_EQ(d.BootField(c.expected, HIDDEN_SECTORS), v->logical ? T : c.expected);
    const auto changed = ChangedOutside(before, d.img, Allowed(c.start, c.expected, v->size, epbrs));
    EXPECT_TRUE(changed.empty()) << Describe(changed);
    // The move went through the copy engine's progress to 100 %.
    ASSERT_FALSE(cb.Progress.empty());
    EXPECT_EQ(cb.Overall().back(), 100);
    EXPECT_TRUE(cb.Questions.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MovePartitionTest,
    ::testing::Values(MoveCase{"Fat16PrimaryLeftOverlapping", P1, 2 * C, 2 * C},
                      MoveCase{"Fat16PrimaryLeftApart", P1, C, C},
                      MoveCase{"Fat16PrimaryRightOverlapping", P1, 6 * C - 100, 6 * C},
                      MoveCase{"Fat16PrimaryRightApart", P1, 7 * C, 7 * C},
                      MoveCase{"Fat32PrimaryLeftOverlapping", P2, 11 * C, 11 * C},
                      MoveCase{"Fat32PrimaryLeftApart", P2, 7 * C, 7 * C},
                      MoveCase{"Fat32PrimaryRightOverlapping", P2, 15 * C, 15 * C},
                      MoveCase{"Fat32PrimaryRightApart", P2, 19 * C, 19 * C},
                      MoveCase{"Fat16LogicalLeftPastTheExtendedStart", L5, 23 * C + T, 23 * C + T},
                      MoveCase{"Fat16LogicalRightOverlapping", L5, 27 * C + T, 27 * C + T},
                      MoveCase{"Fat16LogicalRightApart", L5, 28 * C + T, 28 * C + T},
                      MoveCase{"Fat32LogicalLeftOverlapping", L6, 31 * C + T, 31 * C + T},
                      MoveCase{"Fat32LogicalLeftApart", L6, 28 * C + T, 28 * C + T},
                      MoveCase{"Fat32LogicalRightOverlapping", L6, 37 * C + T, 37 * C + T},
                      MoveCase{"Fat32LogicalRightApart", L6, 40 * C + T, 40 * C + T},
                      MoveCase{"Fat16LogicalLeftOverlapping", L7, 44 * C + T, 44 * C + T},
                      MoveCase{"Fat16LogicalLeftApart", L7, 43 * C + T, 43 * C + T}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A callback that adds a fault the first time `when` holds for a progress
// report: to let a fault begin in the middle of a move.
class FAULTING_CALLBACK : public RECORDING_CALLBACK {
public:
    enum class WHEN { COPY_STARTS, NO_CANCEL };
    FAULTING_CALLBACK(WHEN when, plat::FaultOp op, uint64_t sector) : when_(when), op_(op), sector_(sector) {}
    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override {
        RC rc = RECORDING_CALLBACK::ShowProgress(block, mode);
        bool now = when_ == WHEN::NO_CANCEL ? !(mode & PROGRESS_MODE_CANCEL)
                                            : std::count(block->StepMessage, block->StepMessage + 4, 882u) != 0;
        if (now && !added_) {
            plat::AddFault(op_, 0, sector_, 1, op_ == plat::FaultOp::Read ? 23 : 29);
            added_ = true;
        }
        return rc;
    }
    bool added_ = false;

private:
    WHEN when_;
    plat::FaultOp op_;
    uint64_t sector_;
};

// The last sector of the root directory of a FAT16 volume, and the last
// sector the copy carries.
uint32_t LastRootSector(PARTITION_INFO* pi) {
    FAT_VOLUME v(pi);
    EXPECT_EQ(v.Open(), RC_OK);
    return v.Table ? v.Table->FirstDataSector() - 1 : 0;
}
uint32_t LastUsedSector(PARTITION_INFO* pi) {
    FAT_VOLUME v(pi);
    EXPECT_EQ(v.Open(), RC_OK);
    BITMAP* map = nullptr;
    uint32_t spb = 0, bits = 0;
    EXPECT_EQ(v.GetUsedMap(&map, &spb, &bits), RC_OK);
    return map ? map->PrevSet(bits) * spb : 0;
}

TEST_F(MoveTest, ExtendedStartMovesLeftAndRightWithItsChain) {
    d.Make(L5);
    const std::string sums = d.FileSums(L5, L5_SIZE);
    auto table = ptfix::SfdiskParts(d.img);
    RECORDING_CALLBACK cb;
    ASSERT_EQ(Move(EXT, 23 * C), RC_OK);
    std::string text;
    EXPECT_TRUE(ptfix::SfdiskVerifies(d.img, &text)) << text;
    EXPECT_EQ(ptfix::ToString(ptfix::ByStart(ptfix::SfdiskParts(d.img))),
              ptfix::ToString(Moved(table, 1, 1, EXT, 23 * C)));
    // The logical partitions stay where they were; an empty EPBR opens the chain.
    const auto links = EpbrSectors(&g_Disks[0]);
    EXPECT_EQ(links, (std::vector<uint32_t>{23 * C, 25 * C, 34 * C, 46 * C}));

    // L5 goes right; its old EPBR place is then free and the start may follow it.
    ASSERT_EQ(Move(L5, 28 * C + T), RC_OK);
    ASSERT_EQ(Move(23 * C, 27 * C), RC_OK);
    EXPECT_EQ(EpbrSectors(&g_Disks[0]), (std::vector<uint32_t>{27 * C, 28 * C, 34 * C, 46 * C}));
    // Not onto L5's EPBR: the first EPBR needs its track.
    EXPECT_EQ(Move(27 * C, 28 * C), RC_NO_CHANGE);
    ptfix::Close();
    EXPECT_TRUE(ptfix::SfdiskVerifies(d.img, &text)) << text;
    table = ptfix::ByStart(ptfix::SfdiskParts(d.img));
    EXPECT_EQ(table[2].start, 27u * C);
    EXPECT_EQ(table[2].size, 53u * C);
    EXPECT_EQ(table[3].start, 28u * C + T);
    EXPECT_EQ(d.FileSums(28 * C + T, L5_SIZE), sums);
    for (const Volume& v : LayoutVolumes()) {
        uint32_t start = v.start == L5 ? 28 * C + T : v.start;
        EXPECT_EQ(d.Fsck(start, v.size, &text), 0) << v.label << text;
    }
    // And the list read anew is the same.
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    EXPECT_EQ(EpbrSectors(&g_Disks[0]), (std::vector<uint32_t>{27 * C, 28 * C, 34 * C, 46 * C}));
}

TEST_F(MoveTest, StartsThatAreNoMoveAreRefused) {
    d.Make(0);
    const std::string before = d.Snapshot("before.img");
    RECORDING_CALLBACK cb;
    TraceCapture trace;
    // Past the end of the disk: refused, never taken as another start.
    EXPECT_EQ(Move(P1, DISK_CYLINDERS * C), RC_BEGINS_AFTER_END);
    EXPECT_TRUE(trace.Contains("GUI error, kvMove( pi, 1285200)"));
    EXPECT_EQ(Move(P1, MOVE_START_LIMIT + 1), RC_BEGINS_AFTER_END);
    EXPECT_EQ(Move(P1, P1), RC_NO_CHANGE);
    EXPECT_TRUE(trace.Contains("kvMove: ulStartSect == pi->StartSect"));
    ptfix::Close();
    EXPECT_TRUE(ChangedOutside(before, d.img, {}).empty());
}

TEST_F(MoveTest, AKindTheEngineCannotCheckIsRefusedWithAText) {
    d.Make(0);
    fixtures::RunOk("sfdisk -q --part-type " + fixtures::Quote(d.img) + " 7 83");
    const std::string before = d.Snapshot("before.img");
    RECORDING_CALLBACK cb;
    EXPECT_EQ(Move(L7, 43 * C + T), RC_FS_NOT_SUPPORTED);
    ptfix::Close();
    EXPECT_TRUE(ChangedOutside(before, d.img, {}).empty());
}

TEST_F(MoveTest, UnknownKindMovesSectorBySectorAndStopsAtABadSectorInTheTarget) {
    d.Make(0);
    fixtures::RunOk("sfdisk -q --part-type " + fixtures::Quote(d.img) + " 7 83");
    ptfix::Mark(d.img, L7, L7_SIZE, 0x5A);
    const std::string content = d.Extract(L7, L7_SIZE, "content.img");
    const std::string before = d.Snapshot("before.img");
    RECORDING_CALLBACK cb;
    // One bad sector in the target area ends the move before any data moved.
    EXPECT_EQ(Move(L7, 43 * C + T, 0, {"/MUP"}, [] { plat::AddFault(plat::FaultOp::Read, 0, 43 * C + 500, 1, 23); }),
              RC_TOO_MANY_BAD_SECTORS);
    ptfix::Close();
    // The EPBR written at the new place is referred to by nothing again.
    const auto changed = ChangedOutside(before, d.img, {{43 * C, 1}});
    EXPECT_TRUE(changed.empty()) << Describe(changed);
    EXPECT_EQ(ptfix::SfdiskParts(d.img), ptfix::SfdiskParts(before));
    plat::ClearFaults();
    ASSERT_EQ(Move(L7, 43 * C + T, 0, {"/MUP"}), RC_OK);
    ptfix::Close();
    EXPECT_EQ(fixtures::Sha256(d.Extract(43 * C + T, L7_SIZE, "moved.img")), fixtures::Sha256(content));
}

TEST_F(MoveTest, CancelBeforeThePointOfNoReturnLeavesThePartitionAsItWas) {
    d.Make(P2);
    const std::string before = d.Snapshot("before.img");
    for (uint32_t k : {3u, 12u}) {
        RECORDING_CALLBACK cb;
        cb.CancelAtProgress(k);
        EXPECT_EQ(Move(P2, 11 * C), RC_CANCELLED) << k;
        ptfix::Close();
        std::string text;
        EXPECT_TRUE(ptfix::SfdiskVerifies(d.img, &text)) << text;
        // Sectors of the new area in front of the old one may hold copied
        // data; everything else is as it was.
        const auto changed = ChangedOutside(before, d.img, {{11 * C, 2 * C}});
        EXPECT_TRUE(changed.empty()) << k << ": " << Describe(changed);
    }
}

TEST_F(MoveTest, BadSectorInTheFutureSystemAreaStopsTheTestedMove) {
    d.Make(P1);
    const std::string before = d.Snapshot("before.img");
    RECORDING_CALLBACK cb;
    EXPECT_EQ(Move(P1, 7 * C, MOVE_TEST_SECTORS, {}, [] { plat::AddFault(plat::FaultOp::Read, 0, 7 * C + 3, 1, 23); }),
              RC_BAD_SECTOR_IN_FS);
    ptfix::Close();
    EXPECT_TRUE(ChangedOutside(before, d.img, {}).empty());
    // The test reported its step with the bad-sector text.
    bool shown = false;
    for (const auto& p : cb.Progress) shown |= std::count(p.Block.StepMessage, p.Block.StepMessage + 4, 872u) != 0;
    EXPECT_TRUE(shown);
}

TEST_F(MoveTest, UnreadableSectorBeforeThePointOfNoReturnStopsTheMove) {
    d.Make(P1);
    const std::string sums = d.FileSums(P1, P1_SIZE);
    const std::string before = d.Snapshot("before.img");
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    const uint32_t sector = P1 + LastUsedSector(Partition(P1));
    FAULTING_CALLBACK cb(FAULTING_CALLBACK::WHEN::COPY_STARTS, plat::FaultOp::Read, sector);
    EXPECT_EQ(enMove(Partition(P1), 7 * C, 0), RC_CRC);
    EXPECT_TRUE(cb.added_);
    ptfix::Close();
    plat::ClearFaults();
    // Table and data as they were; only the new area may hold copied data.
    const auto changed = ChangedOutside(before, d.img, {{7 * C, P1_SIZE}});
    EXPECT_TRUE(changed.empty()) << Describe(changed);
    EXPECT_EQ(d.FileSums(P1, P1_SIZE), sums);
}

TEST_F(MoveTest, UnreadableSectorAfterThePointOfNoReturnLeavesThePartitionInProgress) {
    d.Make(P1);
    // Data far into the volume, so that windows are read after the first
    // write into the old area.
    d.AddFile(P1, "BIG.BIN", 12 << 20);
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    const uint32_t sector = P1 + LastRootSector(Partition(P1));
    FAULTING_CALLBACK cb(FAULTING_CALLBACK::WHEN::NO_CANCEL, plat::FaultOp::Read, sector);
    TraceCapture trace;
    // One cylinder to the right: three windows from the end; the second one
    // writes into the old area, the third is read after that. The move goes
    // on to its end, returns the read error and says it left the partition
    // in progress.
    EXPECT_EQ(enMove(Partition(P1), 5 * C, 0), RC_CRC);
    EXPECT_TRUE(cb.added_);
    EXPECT_TRUE(trace.Contains("Lost physical sector # " + std::to_string(sector) + "\n")) << trace.Text();
    ASSERT_EQ(cb.Messages.size(), 1u);
    EXPECT_EQ(cb.Messages[0].Text, 831u);
    EXPECT_EQ(Partition(5 * C)->Kind, FS_MOVING);
    ptfix::Close();
    plat::ClearFaults();
    // The entry is at the new place with the in-progress type.
    auto parts = ptfix::ByStart(ptfix::SfdiskParts(d.img));
    EXPECT_EQ(parts[0].start, 5u * C);
    EXPECT_EQ(parts[0].size, uint64_t(P1_SIZE));
    EXPECT_EQ(parts[0].type, unsigned(MOVING_TYPE));
    std::string text;
    EXPECT_EQ(d.Fsck(5 * C, P1_SIZE, &text), 0) << text;
}

TEST_F(MoveTest, FailureWhileMovingALogicalPartitionIsReportedAndRolledBack) {
    d.Make(L6);
    const std::string sums = d.FileSums(L6, L6_SIZE);
    const auto table = ptfix::SfdiskParts(d.img);
    RECORDING_CALLBACK cb;
    // The first write of the new EPBR fails.
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    plat::AddFault(plat::FaultOp::Write, 0, 31 * C, 1, 29, 1);
    EXPECT_EQ(enMove(Partition(L6), 31 * C + T, 0), RC_WRITE_FAULT);
    ptfix::Close();
    std::string text;
    EXPECT_TRUE(ptfix::SfdiskVerifies(d.img, &text)) << text;
    EXPECT_EQ(ptfix::ToString(ptfix::ByStart(ptfix::SfdiskParts(d.img))), ptfix::ToString(ptfix::ByStart(table)));
    EXPECT_EQ(d.FileSums(L6, L6_SIZE), sums);
}

TEST_F(MoveTest, FailureWhileMovingTheExtendedStartIsNeverLeftSilently) {
    d.Make(0);
    const auto table = ptfix::SfdiskParts(d.img);
    RECORDING_CALLBACK cb;
    // A link entry cannot be written once: the chain is put back.
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    plat::AddFault(plat::FaultOp::Write, 0, 34 * C, 1, 29, 1);
    EXPECT_EQ(kvMove(Partition(EXT), 23 * C, 0), RC_WRITE_FAULT);
    ptfix::Close();
    EXPECT_EQ(ptfix::ToString(ptfix::ByStart(ptfix::SfdiskParts(d.img))), ptfix::ToString(ptfix::ByStart(table)));
    // It cannot be written at all: the extended partition stays marked, so
    // that its half-rewritten chain is never read as a valid one.
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    plat::AddFault(plat::FaultOp::Write, 0, 34 * C, 1, 29);
    TraceCapture trace;
    EXPECT_EQ(kvMove(Partition(EXT), 23 * C, 0), RC_WRITE_FAULT);
    EXPECT_TRUE(trace.Contains("the entry stays marked as moving"));
    ptfix::Close();
    plat::ClearFaults();
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    EXPECT_NE(ptfix::Find(EXT, FS_MOVING), nullptr) << ptfix::ListText(&g_Disks[0]);
}

TEST_F(MoveTest, MovingPastCylinder1023AsksFirst) {
    // A disk of 1100 cylinders; a partition without a file system (a FAT
    // one is never offered room past the limit) ends two cylinders below it.
    ptfix::MakeImage(d.img, 1100);
    ptfix::FdiskDos(d.img, "n\np\n1\n1019\n1022\nw\n");
    fixtures::RunOk("sfdisk -q --part-type " + fixtures::Quote(d.img) + " 1 7");
    const uint32_t start = 1018 * C;
    ptfix::Mark(d.img, start, 4 * C, 0x33);
    const std::string before = d.Snapshot("before.img");
    RECORDING_CALLBACK cb;
    cb.AnswerQuestion(1, RC_CANCELLED);
    EXPECT_EQ(Move(start, start + 4 * C), RC_CANCELLED);
    ASSERT_EQ(cb.Questions.size(), 1u);
    EXPECT_EQ(cb.Questions[0].Slot, 8);
    EXPECT_EQ(cb.Questions[0].Title, 810u);
    EXPECT_EQ(cb.Questions[0].Text, 809u);
    ptfix::Close();
    EXPECT_TRUE(ChangedOutside(before, d.img, {}).empty());
    // Yes: the move goes on.
    EXPECT_EQ(Move(start, start + 4 * C), RC_OK);
    EXPECT_EQ(cb.Questions.size(), 2u);
}

TEST_F(MoveTest, TheCopyBufferIsBoundedWhateverMemoryTheMachineHas) {
    // A large, nearly empty FAT32 volume on a machine with a lot of memory.
    ptfix::MakeImage(d.img, 70);
    ptfix::FdiskDos(d.img, "n\np\n1\n1\n30\nw\n");
    fixtures::RunOk("sfdisk -q --part-type " + fixtures::Quote(d.img) + " 1 b");
    const uint32_t size = 30 * C - T;
    const std::string part = d.tmp.file("p.img");
    fixtures::MakeSparseFile(part, uint64_t(size) * 512);
    fixtures::RunOk("mkfs.fat -F 32 -s 1 -h 63 " + fixtures::Quote(part) + " && dd if=" + fixtures::Quote(part) +
                    " of=" + fixtures::Quote(d.img) + " bs=1M oflag=seek_bytes seek=32256 conv=notrunc,sparse "
                    "status=none");
    plat::SetMemoryFigures(64ull << 30, 60ull << 30);
    HeapForgetForTests();
    RECORDING_CALLBACK cb;
    TraceCapture trace;
    ASSERT_EQ(Move(T, 35 * C + T), RC_OK);
    const std::string text = trace.Text();
    const size_t at = text.find("CopyPartitionData: windows of ");
    ASSERT_NE(at, std::string::npos) << text;
    const unsigned long blocks = std::stoul(text.substr(at + 30));
    EXPECT_EQ(blocks, COPY_BUFFER_LIMIT / 512u);
    ptfix::Close();
    plat::SetMemoryFigures(0, 0);
    std::string fsck;
    EXPECT_EQ(d.Fsck(35 * C + T, size, &fsck), 0) << fsck;
}

// Windows of a copy: front to back they hold at most `chunk` used blocks
// and may span more; back to front each spans at most `chunk` blocks and
// the windows come from the end.
TEST(CopyWindowTest, WindowsInBothDirections) {
    BITMAP map;
    ASSERT_EQ(map.Create(1000), RC_OK);
    map.SetRange(0, 10);
    map.SetRange(500, 5);
    map.SetRange(990, 10);
    uint32_t count = 0;
    EXPECT_EQ(NextCopyWindow(0, CR_TARGET_BEFORE, &map, 1000, 12, &count), 0u);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(NextCopyWindow(502, CR_TARGET_BEFORE, &map, 1000, 12, &count), 502u);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(NextCopyWindow(995, CR_TARGET_BEFORE | CR_OVERLAP, &map, 1000, 12, &count), 995u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(NextCopyWindow(1000, CR_TARGET_BEFORE, &map, 1000, 12, &count), BIT_NONE);

    const uint8_t back = CR_TARGET_AFTER | CR_OVERLAP;
    std::vector<std::pair<uint32_t, uint32_t>> windows;
    for (uint32_t position = 1000;;) {
        uint32_t first = NextCopyWindow(position, back, &map, 1000, 12, &count);
        if (first == BIT_NONE) break;
        windows.push_back({first, count});
        position = first;
    }
    EXPECT_EQ(windows, (std::vector<std::pair<uint32_t, uint32_t>>{{988, 10}, {493, 5}, {0, 10}}));
    // Without overlap the target after the source is copied front to back.
    EXPECT_EQ(NextCopyWindow(0, CR_TARGET_AFTER, &map, 1000, 12, &count), 0u);
}

// Moving right by ten cylinders over a hundred: back to front, in windows
// of no more than ten cylinders of blocks.
TEST(CopyWindowTest, ShiftBoundsTheWindowsBackToFront) {
    BITMAP map;
    const uint32_t bits = 100 * C;
    ASSERT_EQ(map.Create(bits), RC_OK);
    map.SetRange(0, bits);
    uint32_t count = 0, windows = 0;
    for (uint32_t position = bits;; windows++) {
        uint32_t first = NextCopyWindow(position, CR_TARGET_AFTER | CR_OVERLAP, &map, bits, 10 * C, &count);
        if (first == BIT_NONE) break;
        EXPECT_LE(position - first, 10u * C);
        position = first;
    }
    EXPECT_EQ(windows, 10u);
}

}  // namespace
