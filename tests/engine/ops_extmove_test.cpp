// The resize of an extended partition in start mode moves its start.
#include <gtest/gtest.h>

#include "engine/core/diskio.h"
#include "engine/ops/enops.h"
#include "engine/volumes/limits.h"
#include "tests/engine/movefixture.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"

using namespace movefix;

namespace {

// Moves the start of an extended partition while its end stays put, then checks the table and the
// files of a logical volume inside it. The request travels in the limits object: enGetLimits
// allocates it, the test switches it to start mode and sets NewStart, and enResize carries it out.
// The engine is closed before the image is read from outside.
PARTITION_INFO* Extended() {
    for (PARTITION_INFO* pi = g_Disks[0].FirstPi; pi; pi = pi->Next)
        if (pi->Kind == FS_EXTENDED) return pi;
    return nullptr;
}

}  // namespace

TEST(OpsExtendedStart, ResizeInStartModeMovesTheStartAndKeepsTheEnd) {
    Disk d;
    d.Make(L5);
    const std::string sums = d.FileSums(L5, L5_SIZE);
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    RECORDING_CALLBACK cb;
    PARTITION_INFO* ext = Extended();
    ASSERT_NE(ext, nullptr);
    LIMITS* limits = nullptr;
    ASSERT_EQ(enGetLimits(ext, &limits, nullptr), RC_OK);
    ASSERT_NE(limits, nullptr);
    limits->SetLeftBoundaryMode();
    limits->NewStart = 23 * C;
    EXPECT_EQ(enResize(ext, limits, 0), RC_OK);
    // The caller owns the object that enGetLimits handed out.
    delete limits;
    ptfix::Close();
    std::string text;
    EXPECT_TRUE(ptfix::SfdiskVerifies(d.img, &text)) << text;
    auto table = ptfix::ByStart(ptfix::SfdiskParts(d.img));
    ASSERT_GE(table.size(), 3u);
    // The entry at index 2 is the extended partition.
    EXPECT_EQ(table[2].start, 23u * C);
    EXPECT_EQ(table[2].start + table[2].size, uint64_t(EXT) + EXT_SIZE) << "the end stays";
    EXPECT_EQ(d.FileSums(L5, L5_SIZE), sums);
}
