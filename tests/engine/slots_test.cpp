// Partition slots: the table of eight, partition-relative transfers and
// their bounds, file-system sector units, the formatted-since-start check.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "platform/plat.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"

using drivefix::CYL;
using fixtures::TempDir;

namespace {

// Checks that a slot number stands in correctly for a partition record in transfers. Each test
// starts from a new disk image whose marked sectors show which sector a read really reached. The
// tests open a slot on the engine's record, transfer through it and compare result codes, marks
// and image contents. Where a call must be refused, the platform's transfer count is taken before
// and after it, which proves that the refusal came ahead of any disk access.
constexpr uint32_t START = 63;
// 63 + SIZE is 2 * CYL, so the partition ends on a cylinder boundary. SIZE is odd whatever CYL is,
// which leaves one sector over when it is halved for 1024-byte sectors.
constexpr uint32_t SIZE = 2 * CYL - 63;

// One disk with one FAT16 primary; each sector of the partition's first
// cylinder carries its own number at byte 100.
class SlotsTest : public ::testing::Test {
protected:
    // Must stay declared before disk, whose initializer calls tmp.file(): members are initialized
    // in declaration order.
    TempDir tmp;
    std::string disk = tmp.file("d.img");
    PARTITION_INFO* pi = nullptr;

    void SetUp() override {
        drivefix::MakeDisk(disk, 40, "start=63, size=" + std::to_string(SIZE) + ", type=6\n");
        std::vector<uint8_t> data(512 * 16, 0);
        // Only relative sectors 0 to 15 are marked, so a test that compares marks must stay within
        // them or use the last sector.
        for (uint32_t i = 0; i < 16; i++) Put32(&data[i * 512 + 100], i);
        fixtures::WriteImage(disk, START, data);
        std::vector<uint8_t> last(512, 0);
        Put32(&last[100], 0xE1D);
        fixtures::WriteImage(disk, START + SIZE - 1, last);
        ASSERT_EQ(drivefix::OpenEngine({disk}), 0u);
        pi = drivefix::RecordAt(0, START);
        ASSERT_NE(pi, nullptr);
    }
};

}  // namespace

TEST_F(SlotsTest, EightSlotsThenTheNinthIsRefused) {
    int slots[MAX_SLOTS];
    for (int i = 0; i < MAX_SLOTS; i++) {
        ASSERT_EQ(kvLogOpen(pi, &slots[i]), 0u);
        EXPECT_EQ(slots[i], i);
    }
    // The preset -1 shows that a refused open leaves the caller's variable alone.
    int ninth = -1;
    EXPECT_EQ(kvLogOpen(pi, &ninth), RC_BAD_HANDLE);
    EXPECT_EQ(ninth, -1);
    // A closed slot is the next one given.
    EXPECT_EQ(kvLogClose(slots[3]), 0u);
    int again = -1;
    EXPECT_EQ(kvLogOpen(pi, &again), 0u);
    EXPECT_EQ(again, 3);
    // Slot 3 is open again under its old number, so all eight closes succeed.
    for (int s : slots) EXPECT_EQ(kvLogClose(s), 0u);
}

TEST_F(SlotsTest, BadRecordsAndSlotNumbers) {
    int slot = -1;
    EXPECT_EQ(kvLogOpen(nullptr, &slot), RC_BAD_ARGUMENT);
    // A copy that differs from the good record in one flag, so the refusal can only come from that
    // flag.
    PARTITION_INFO unlinked = *pi;
    unlinked.Flags &= uint8_t(~PI_LINKED);
    EXPECT_EQ(kvLogOpen(&unlinked, &slot), RC_BAD_ARGUMENT);

    uint8_t buf[512];
    PARTITION_INFO* out = nullptr;
    // -1, 8 and 1000 lie outside the table; 0 and 7 lie inside it but are not open. Slot 0 also
    // shows that the two refused opens above took no slot.
    for (int bad : {-1, 0, 7, 8, 1000}) {
        SCOPED_TRACE(bad);
        // Closing reports a bad slot number with a different code from the other calls.
        EXPECT_EQ(kvLogClose(bad), RC_BAD_ARGUMENT);
        EXPECT_EQ(kvLogGetPi(bad, &out), RC_BAD_HANDLE);
        EXPECT_EQ(kvLogRead(bad, 0, buf, 1), RC_BAD_HANDLE);
        EXPECT_EQ(kvLogWrite(bad, 0, buf, 1), RC_BAD_HANDLE);
        EXPECT_EQ(kvLogReadFsSectors(bad, 0, buf, 1), RC_BAD_HANDLE);
        EXPECT_EQ(kvLogLock(bad), RC_BAD_HANDLE);
        EXPECT_EQ(kvLogUnlock(bad, 0), RC_BAD_HANDLE);
        EXPECT_EQ(CheckFormattedSinceStart(bad), RC_BAD_HANDLE);
    }
    ASSERT_EQ(kvLogOpen(pi, &slot), 0u);
    EXPECT_EQ(kvLogGetPi(slot, &out), 0u);
    EXPECT_EQ(out, pi);
    EXPECT_EQ(kvLogClose(slot), 0u);
    EXPECT_EQ(kvLogClose(slot), RC_BAD_ARGUMENT);
}

TEST_F(SlotsTest, TransfersAreRelativeAndBounded) {
    int slot = -1;
    ASSERT_EQ(kvLogOpen(pi, &slot), 0u);
    uint8_t buf[512 * 4];
    ASSERT_EQ(kvLogRead(slot, 2, buf, 3), 0u);
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(Get32(&buf[i * 512 + 100]), 2 + i);
    ASSERT_EQ(kvLogRead(slot, SIZE - 1, buf, 1), 0u);
    EXPECT_EQ(Get32(&buf[100]), 0xE1Du);

    // Past the end, or wrapping in 32 bits: refused before any transfer.
    struct Bound {
        uint32_t sector, count;
    };
    // SIZE - 1 plus 2 ends one sector too far. 0xFFFFFFFF + 2 and 2 + 0xFFFFFFFF both wrap to 1,
    // which would pass a plain 32-bit comparison with SIZE.
    for (Bound b : {Bound{SIZE - 1, 2}, Bound{SIZE, 1}, Bound{0, SIZE + 1}, Bound{0xFFFFFFFFu, 2},
                    Bound{2, 0xFFFFFFFFu}, Bound{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(std::to_string(b.sector) + "+" + std::to_string(b.count));
        uint64_t before = plat::TransferCount();
        EXPECT_EQ(kvLogRead(slot, b.sector, buf, b.count), RC_INTERNAL);
        EXPECT_EQ(kvLogWrite(slot, b.sector, buf, b.count), RC_INTERNAL);
        EXPECT_EQ(plat::TransferCount(), before);
    }

    // A write lands at the partition's start plus the sector.
    memset(buf, 0xA5, 512);
    ASSERT_EQ(kvLogWrite(slot, 5, buf, 1), 0u);
    EXPECT_EQ(fixtures::ReadImage(disk, START + 5, 1), std::vector<uint8_t>(512, 0xA5));
    EXPECT_EQ(kvLogClose(slot), 0u);
}

TEST_F(SlotsTest, RecordEndingBeyondThirtyTwoBitsIsRefused) {
    // A crafted entry: start + size beyond 2^32 sectors.
    PARTITION_INFO* far = drivefix::HandMadeRecord(0, 0xFFFFFF00u, 0x200, 0x06, FS_FAT);
    ASSERT_NE(far, nullptr);
    int slot = -1;
    ASSERT_EQ(kvLogOpen(far, &slot), 0u);
    uint8_t buf[512];
    uint64_t before = plat::TransferCount();
    // Sector 0x100 is within the record's 0x200 sectors, so the relative bound alone would accept
    // it. The absolute sector is 0xFFFFFF00 + 0x100 = 2^32, which wraps to sector 0 of the disk.
    EXPECT_EQ(kvLogRead(slot, 0x100, buf, 1), RC_INTERNAL);
    EXPECT_EQ(plat::TransferCount(), before);
    CloseSlot(slot);
}

TEST_F(SlotsTest, FileSystemSectorsScaleByTheMultiplier) {
    int slot = -1;
    ASSERT_EQ(kvLogOpen(pi, &slot), 0u);
    uint8_t buf[512 * 4];
    uint64_t before = plat::TransferCount();
    // Set on the engine's own record after the open; the slot refers to that record, so the change
    // applies at once.
    pi->SectMultiplier = 0;
    EXPECT_EQ(kvLogReadFsSectors(slot, 0, buf, 1), RC_WRONG_KIND);
    EXPECT_EQ(kvLogWriteFsSectors(slot, 0, buf, 1), RC_WRONG_KIND);
    EXPECT_EQ(plat::TransferCount(), before);

    pi->SectMultiplier = 2;  // 1024-byte sectors
    ASSERT_EQ(kvLogReadFsSectors(slot, 3, buf, 2), 0u);
    // File-system sectors 3 and 4 cover partition sectors 6 to 9.
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(Get32(&buf[i * 512 + 100]), 6 + i);
    uint32_t fsSectors = SIZE / 2;
    EXPECT_EQ(kvLogReadFsSectors(slot, fsSectors - 1, buf, 1), 0u);
    before = plat::TransferCount();
    // 2 * fsSectors is SIZE - 1, so this sector would end at SIZE + 1, one past the partition.
    EXPECT_EQ(kvLogReadFsSectors(slot, fsSectors, buf, 1), RC_INTERNAL);
    // m x (sector + count) must not wrap in 32 bits.
    EXPECT_EQ(kvLogReadFsSectors(slot, 0x80000000u, buf, 1), RC_INTERNAL);
    EXPECT_EQ(kvLogWriteFsSectors(slot, 0x7FFFFFFFu, buf, 1), RC_INTERNAL);
    EXPECT_EQ(plat::TransferCount(), before);
    CloseSlot(slot);
}

TEST_F(SlotsTest, FormattedSinceStartWhenTheFirstSectorHasASignature) {
    int slot = -1;
    ASSERT_EQ(kvLogOpen(pi, &slot), 0u);
    EXPECT_EQ(CheckFormattedSinceStart(slot), 0u);
    drivefix::FormatFat(disk, START, SIZE, 16, "NEW", 1);
    EXPECT_EQ(CheckFormattedSinceStart(slot), RC_FORMATTED_SINCE_START);
    // The fault makes the next check fail, so the sector is read again on each call and not
    // remembered.
    plat::AddFault(plat::FaultOp::Read, 0, START, 1, 30);
    EXPECT_EQ(CheckFormattedSinceStart(slot), RC_READ_FAULT);
    CloseSlot(slot);
}

TEST_F(SlotsTest, LibraryCloseReleasesEverySlot) {
    int slot = -1;
    // The same variable takes every number, so the slots stay open and only the library close can
    // release them.
    for (int i = 0; i < MAX_SLOTS; i++) ASSERT_EQ(kvLogOpen(pi, &slot), 0u);
    EXPECT_EQ(drivefix::CloseEngine(), 0u);
    PARTITION_INFO* out = nullptr;
    for (int i = 0; i < MAX_SLOTS; i++) EXPECT_EQ(kvLogGetPi(i, &out), RC_BAD_HANDLE);
}
