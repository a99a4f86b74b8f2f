// The surface test over a partition of a disk image with injected read faults.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/core/badsectors.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"
#include "engine/core/surfacetest.h"
#include "engine/ops/switches.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

namespace {

// Runs the surface test over a small partition with faults placed at chosen sectors, and checks
// what it lists, what it returns and how many transfers it makes. The fixture opens the library on
// a sparse image and builds the partition record by hand, then opens a slot on it. Tests add
// faults first, call TestSectors with that slot and compare the bad-sector list. Several also
// check that the global progress stack is back where it was, since a node left there would affect
// the next operation.
constexpr uint32_t START = 63;      // track-aligned: one transfer per 63-sector read
// 15 * 63 = 945, so the last read covers sectors 945 to 999.
constexpr uint32_t SIZE = 1000;     // 15 whole reads and one of 55
constexpr uint32_t MESSAGE = 872;

class SurfaceTest : public ::testing::Test {
protected:
    fixtures::TempDir tmp;
    std::string image = tmp.file("d.img");
    // argv points into these strings and g_Start keeps a pointer to argv's storage, so both are
    // members and outlive SetUp.
    std::vector<std::string> argText = {"prog"};
    std::vector<char*> argv;
    DISK_INFO* disk = nullptr;
    PARTITION_INFO pi{};
    int slot = -1;

    void SetUp() override {
        // 2016 sectors, enough for a partition that ends before sector 63 + 1000 = 1063.
        fixtures::MakeSparseFile(image, 2ull * 16 * 63 * 512);
        fixtures::UseDisks({image + "@16/63"});
        for (auto& s : argText) argv.push_back(s.data());
        argv.push_back(nullptr);
        g_Start.Mode = START_HAS_ARGV;
        // Taken after the last push_back, which could move the vector's storage. Argc leaves out
        // the closing null.
        g_Start.Argv = argv.data();
        g_Start.Argc = 1;
        ASSERT_EQ(kvLibOpen(), RC_OK);
        ASSERT_EQ(kvGetDiskList(&disk), RC_OK);
        ASSERT_NE(disk, nullptr);
        pi.Disk = disk;
        // kvLogOpen refuses a record without this flag.
        pi.Flags = PI_LINKED;
        pi.StartSect = START;
        pi.NumSects = SIZE;
        pi.Kind = FS_FAT;
        pi.BytesPerSect = 512;
        pi.SectMultiplier = 1;
        ASSERT_EQ(kvLogOpen(&pi, &slot), RC_OK);
    }
    void TearDown() override {
        // The slot is still -1 if SetUp stopped before the open.
        if (slot >= 0) CloseSlot(slot);
    }

    // Relative sectors that fail with the given OS/2 error.
    void Fail(std::initializer_list<uint32_t> sectors, uint32_t os2Error = ERROR_CRC) {
        // Faults are set by absolute disk sector, so relative sector 10 becomes 73. They stay in
        // force until cleared, for repeated runs too.
        for (uint32_t s : sectors) plat::AddFault(plat::FaultOp::Read, 0, START + s, 1, os2Error);
    }
};

std::vector<uint32_t> Items(const BAD_SECTOR_LIST& list) {
    return std::vector<uint32_t>(list.Items, list.Items + list.Count);
}

// The test gives up as soon as the number of listed sectors reaches the budget, and the sector
// that reached it is still listed. With three bad sectors a budget of 4 passes and 3 fails at the
// third. A budget of 0 acts like 1, since the check follows the first find.
TEST_F(SurfaceTest, BudgetDecidesWhenToGiveUp) {
    struct Case {
        uint32_t budget;
        RC rc;
        std::vector<uint32_t> listed;
    } cases[] = {
        {TEST_NO_LIMIT, RC_OK, {10, 70, 200}},
        {4, RC_OK, {10, 70, 200}},
        {3, RC_TOO_MANY_BAD_SECTORS, {10, 70, 200}},
        {2, RC_TOO_MANY_BAD_SECTORS, {10, 70}},
        {1, RC_TOO_MANY_BAD_SECTORS, {10}},
        {0, RC_TOO_MANY_BAD_SECTORS, {10}},
    };
    Fail({10, 70, 200});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        RECORDING_CALLBACK cb;
        BAD_SECTOR_LIST list;
        EXPECT_EQ(TestSectors(&list, slot, 0, SIZE, MESSAGE, c.budget), c.rc);
        EXPECT_EQ(Items(list), c.listed);
        EXPECT_EQ(g_Progress.Top, nullptr);
    }
}

TEST_F(SurfaceTest, OnlyAFailedChunkIsReadSectorBySector) {
    Fail({10, 11, 999});            // two in the first read, one in the last
    BAD_SECTOR_LIST list;
    uint64_t before = plat::TransferCount();
    EXPECT_EQ(TestSectors(&list, slot, 0, SIZE, MESSAGE, TEST_NO_LIMIT), RC_OK);
    // 16 whole reads, then single reads of the 63 sectors of the first chunk and the 55 of the
    // last: 134 in all. The 14 good chunks cost one transfer each.
    EXPECT_EQ(plat::TransferCount() - before, 16u + 63 + 55);
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{10, 11, 999}));
}

TEST_F(SurfaceTest, SectorsAreRelativeToThePartitionAndTheRange) {
    // The range is 500 to 599, with one fault just before it and one after. A second read of a
    // full 63 sectors would cover 563 to 625 and meet the fault at 620, so the last read must be
    // cut to 37.
    Fail({499, 500, 620});
    BAD_SECTOR_LIST list;
    TraceCapture trace;
    EXPECT_EQ(TestSectors(&list, slot, 500, 100, MESSAGE, TEST_NO_LIMIT), RC_OK);
    EXPECT_TRUE(trace.Contains("Testing 100 sectors starting at sector 500\n"));
    EXPECT_TRUE(trace.Contains("Found bad sector number 500\r\n"));
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{500}));
}

// These errors concern the drive or the request and not one sector, so nothing is listed and no
// sector-by-sector retry follows.
TEST_F(SurfaceTest, ConditionsThatEndTheTestAtOnce) {
    struct Case {
        const char* name;
        uint32_t first, count;
        uint32_t os2Error;          // at relative sector 0 of the range, 0 none
        RC rc;
    } cases[] = {
        {"not ready", 0, SIZE, ERROR_NOT_READY, RC_NOT_READY},
        {"write protected", 0, SIZE, ERROR_WRITE_PROTECT, RC_WRITE_PROTECTED},
        {"lock violation", 0, SIZE, ERROR_LOCK_VIOLATION, RC_LOCK_VIOLATION},
        {"past the partition end", SIZE - 10, 20, 0, RC_INTERNAL},
        {"range wraps past sector 2^32", 0xFFFFFFF0u, 0x20, 0, RC_INTERNAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the fault of the case before would still be set at the same sector.
        plat::ClearFaults();
        if (c.os2Error) plat::AddFault(plat::FaultOp::Read, 0, START + c.first, 1, c.os2Error);
        BAD_SECTOR_LIST list;
        EXPECT_EQ(TestSectors(&list, slot, c.first, c.count, MESSAGE, TEST_NO_LIMIT), c.rc);
        EXPECT_EQ(list.Count, 0u);
        EXPECT_EQ(g_Progress.Top, nullptr);
    }
}

TEST_F(SurfaceTest, DriveGoneDuringTheRetryEndsTheTest) {
    // Both faults lie in the first chunk. The chunk read has to report the error of sector 10 to
    // start the retry, which lists 10 and then meets the not-ready error at 40.
    Fail({10});
    Fail({40}, ERROR_NOT_READY);
    BAD_SECTOR_LIST list;
    EXPECT_EQ(TestSectors(&list, slot, 0, SIZE, MESSAGE, TEST_NO_LIMIT), RC_NOT_READY);
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{10}));
}

TEST_F(SurfaceTest, InvalidSlotListsNothing) {
    BAD_SECTOR_LIST list;
    // Slot 7 is a possible number but is not open.
    EXPECT_EQ(TestSectors(&list, 7, 0, SIZE, MESSAGE, TEST_NO_LIMIT), RC_BAD_HANDLE);
    EXPECT_EQ(list.Count, 0u);
}

TEST_F(SurfaceTest, EmptyRangeReadsNothing) {
    RECORDING_CALLBACK cb;
    BAD_SECTOR_LIST list;
    uint64_t before = plat::TransferCount();
    EXPECT_EQ(TestSectors(&list, slot, 0, 0, MESSAGE, TEST_NO_LIMIT), RC_OK);
    EXPECT_EQ(plat::TransferCount(), before);
    EXPECT_TRUE(cb.Progress.empty());
}

TEST_F(SurfaceTest, ProgressGrowsOnTheLabelledBarToTheEnd) {
    RECORDING_CALLBACK cb;
    PROGRESS_NODE* outer = new (std::nothrow) PROGRESS_NODE(PROGRESS_NO_CANCEL);
    ASSERT_NE(outer, nullptr);
    outer->SetRange(61, 81);
    BAD_SECTOR_LIST list;
    EXPECT_EQ(TestSectors(&list, slot, 0, SIZE, MESSAGE, TEST_NO_LIMIT), RC_OK);
    EXPECT_EQ(g_Progress.Top, outer);
    ASSERT_GE(cb.Progress.size(), 10u);
    int last = -1;
    // Starts at the second recorded call; the first is not held to these rules. The strict
    // comparison also forbids sending the same percentage twice.
    for (size_t i = 1; i < cb.Progress.size(); i++) {
        const PROGRESS_CALL& c = cb.Progress[i];
        EXPECT_EQ(c.Block.StepMessage[0], MESSAGE);
        EXPECT_GT(int(c.Block.StepPercent[0]), last);
        last = c.Block.StepPercent[0];
        EXPECT_EQ(c.Mode, PROGRESS_NO_CANCEL);      // the outer node forbids cancel
    }
    EXPECT_EQ(cb.LastBlock().StepPercent[0], 100);
    // The step's own bar ends at 100 while the overall figure ends at 81, the top of the outer
    // node's range.
    EXPECT_EQ(cb.LastBlock().Overall, 81);
    // The outer node belongs to this test, which finishes it before deleting it.
    EXPECT_EQ(outer->Finish(), RC_OK);
    delete outer;
}

TEST_F(SurfaceTest, CancelStopsTheTestAndCleansUp) {
    Fail({10, 300});
    RECORDING_CALLBACK cb;
    cb.CancelAtProgress(5, RC_CANCELLED);
    BAD_SECTOR_LIST list;
    uint64_t before = plat::TransferCount();
    EXPECT_EQ(TestSectors(&list, slot, 0, SIZE, MESSAGE, TEST_NO_LIMIT), RC_CANCELLED);
    // Sector 300 lies in the fifth chunk, 252 to 314, which the test must not get as far as
    // retrying.
    EXPECT_EQ(Items(list), (std::vector<uint32_t>{10}));
    EXPECT_LT(plat::TransferCount() - before, 16u + 63);
    EXPECT_EQ(g_Progress.Top, nullptr);
    // With no outer node to forbid it, cancelling is allowed.
    EXPECT_EQ(cb.Progress[1].Mode, PROGRESS_CANCEL_ALLOWED);
}

}  // namespace
