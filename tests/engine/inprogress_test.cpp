// A partition left in progress, as sfdisk makes one: a FAT volume whose
// entry carries type 0x3C. The engine finds the volume whole and gives it
// its type back; delete and format ask first whether to go on, and No
// changes nothing.
#include <gtest/gtest.h>

#include "engine/move/inprogress.h"
#include "engine/ops/enops.h"
#include "engine/tables/ptable.h"
#include "tests/engine/movefixture.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"

using namespace movefix;
using fixtures::Quote;

namespace {

class InProgressTest : public ::testing::Test {
protected:
    Disk d;
    void TearDown() override { ptfix::Close(); }

    // P1 with its files, its entry marked as sfdisk writes it.
    void SetUp() override {
        d.Make(P1, true);
        fixtures::RunOk("sfdisk -q --part-type " + Quote(d.img) + " 1 3c");
    }
};

TEST_F(InProgressTest, AWholeVolumeIsFoundAndGivenBack) {
    const std::string sums = d.FileSums(P1, P1_SIZE);
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    PARTITION_INFO* pi = ptfix::Find(P1, FS_MOVING);
    ASSERT_NE(pi, nullptr) << ptfix::ListText(&g_Disks[0]);
    IN_PROGRESS_INFO found{};
    ASSERT_EQ(enGetInProgress(pi, &found), RC_OK);
    EXPECT_EQ(found.Finding, IP_VOLUME);
    EXPECT_EQ(found.Start, P1);
    EXPECT_EQ(found.Size, P1_SIZE);
    // FAT16 of fewer than 65,536 sectors.
    EXPECT_EQ(found.Type, 0x04);
    // Another kind has nothing to be found.
    EXPECT_EQ(enGetInProgress(Partition(P2), &found), RC_WRONG_KIND);
    ASSERT_EQ(enRestoreInProgress(pi), RC_OK);
    EXPECT_EQ(pi->Kind, FS_FAT);
    EXPECT_NE(pi->Serial, 0u);
    ptfix::Close();
    auto parts = ptfix::ByStart(ptfix::SfdiskParts(d.img));
    EXPECT_EQ(parts[0], (ptfix::Part{P1, P1_SIZE, 0x04, false}));
    std::string text;
    EXPECT_EQ(d.Fsck(P1, P1_SIZE, &text), 0) << text;
    EXPECT_EQ(d.FileSums(P1, P1_SIZE), sums);
}

TEST_F(InProgressTest, DeleteAndFormatAskFirst) {
    const auto table = ptfix::SfdiskParts(d.img);
    const std::string before = d.Snapshot("before.img");
    struct CASE {
        const char* name;
        RC (*run)(PARTITION_INFO*);
    };
    const CASE cases[] = {
        {"delete", [](PARTITION_INFO* pi) { return enDelete(pi); }},
        {"format", [](PARTITION_INFO* pi) { return enFormat(pi, FS_FAT, "NEW", 0); }},
    };
    for (const CASE& c : cases) {
        RECORDING_CALLBACK cb;
        cb.AnswerQuestion(1, RC_CANCELLED);
        ASSERT_EQ(ptfix::Open({d.img}), 0u);
        EXPECT_EQ(c.run(ptfix::Find(P1, FS_MOVING)), RC_CANCELLED) << c.name;
        ASSERT_EQ(cb.Questions.size(), 1u) << c.name;
        EXPECT_EQ(cb.Questions[0].Slot, 8) << c.name;
        EXPECT_EQ(cb.Questions[0].Title, 820u) << c.name;
        EXPECT_EQ(cb.Questions[0].Text, 830u) << c.name;
        ptfix::Close();
        EXPECT_TRUE(ChangedOutside(before, d.img, {}).empty()) << c.name;
    }
    // Yes: the partition goes.
    RECORDING_CALLBACK cb;
    ASSERT_EQ(ptfix::Open({d.img}), 0u);
    EXPECT_EQ(enDelete(ptfix::Find(P1, FS_MOVING)), RC_OK);
    EXPECT_EQ(cb.Questions.size(), 1u);
    ptfix::Close();
    EXPECT_EQ(ptfix::SfdiskParts(d.img).size(), table.size() - 1);
}

}  // namespace
