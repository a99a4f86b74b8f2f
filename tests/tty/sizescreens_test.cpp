// The shared pieces of the size and FAT screens: the used/wasted split, the
// cluster table, the cluster-size and root-capacity questions, typed
// megabytes and the new-label question, on a limits object filled by hand.
#include <cstdint>
#include <string>

#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tests/tty/console_fixture.h"
#include "tty/sizeprompts.h"
#include "tty/startup.h"

namespace {

std::string Text(uint32_t n) { return GetMessageText(n); }

// The rows fit rounding the smaller share half up and giving the larger one the rest: 1 of 8 is
// 12.5%, so 13 and 87, and 1 of 200 is 0.5%, so 1 and 99 in either order. Rounding both alone
// would give 13 and 88, a sum of 101. Two zeros give 0 and 0 instead of adding up to 100.
TEST(ClusterSplit, WholePercentagesThatAddUpTo100) {
    struct {
        uint32_t a, b, pa, pb;
    } cases[] = {
        {2, 1, 67, 33},   {1, 1, 50, 50},   {1, 2, 33, 67},     {0, 5, 0, 100}, {5, 0, 100, 0},
        {0, 0, 0, 0},     {1, 199, 1, 99},  {199, 1, 99, 1},    {1, 7, 13, 87},
        // sums past 32 bits
        {4000000000u, 4000000000u, 50, 50}, {4294967295u, 1, 100, 0},
    };
    for (const auto& c : cases) {
        uint32_t pa = 7, pb = 7;
        ClusterSplit(c.a, c.b, &pa, &pb);
        EXPECT_EQ(pa, c.pa) << c.a << " " << c.b;
        EXPECT_EQ(pb, c.pb) << c.a << " " << c.b;
    }
}

// A megabyte is 2048 sectors of 512 bytes: 10.5 gives 21504, and 4.9 gives 10035.2, which is below
// the minimum of 10240. A fraction of a sector is dropped: 2097151.9 MB is 4294967091.2 sectors
// and comes back as 4294967091. Both limits are in sectors.
TEST(TypedMegabytes, RangeDecimalsAnd32Bits) {
    InitNumberFormat();
    struct {
        const char* text;
        uint32_t low, high;
        bool ok;
        uint32_t sectors;
    } cases[] = {
        {"10", 0, 40960, true, 20480},
        {"10.5", 0, 40960, true, 21504},
        {"1,024", 0, 4194304, true, 2097152},
        {"20", 0, 40960, true, 40960},           // the maximum itself
        {"20.1", 0, 40960, false, 0},
        {"4.9", 10240, 40960, false, 0},
        {"5", 10240, 40960, true, 10240},        // the minimum itself
        {"2097152", 0, UINT32_MAX, false, 0},    // 2^32 sectors: refused, not wrapped
        {"2097151.9", 0, UINT32_MAX, true, 4294967091u},
        {"99999999999999999999", 0, UINT32_MAX, false, 0},
        {"12x", 0, 40960, false, 0},
        {"-5", 0, 40960, false, 0},
        {"", 0, 40960, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t sectors = 0;
        EXPECT_EQ(TypedMegabytes(c.text, c.low, c.high, &sectors), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(sectors, c.sectors) << c.text;
    }
}

TEST(ClusterSizeText, BytesBelow1024ElseKilobytes) {
    EXPECT_EQ(ClusterSizeText(512), "512");
    EXPECT_EQ(ClusterSizeText(4096), "4 K");
    EXPECT_EQ(ClusterSizeText(65536, " KBytes"), "64 KBytes");
}

// A FAT16 volume of 100,000 sectors with 4 KB clusters; rows for 2 KB to
// 64 KB (FAT16) and 4 KB (FAT32).
class SizeScreens : public ConsoleFixture {
protected:
    PREFERENCES prefs;
    FAT_LIMITS limits;

    void SetUp() override {
        ConsoleFixture::SetUp();
        // The preference pointer is global and refers to a member of this fixture, so TearDown
        // must clear it before the object is gone.
        g_Prefs = &prefs;
        prefs.SetAllowNT64K(0);
        limits.BytesPerSector = 512;
        // Index i stands for a cluster of 512 << i bytes, so 3 is 4 KB and 7 is 64 KB. The loop
        // starts at 2, which leaves 512 bytes and 1 KB without a size range; the table shows those
        // as Not Allowed.
        for (uint32_t i = 2; i < LIMITS_CLUSTER_SIZES; i++) {
            limits.Fat16Min[i] = 512u << i;
            limits.Fat16Max[i] = 200000;
            limits.SlackBytes[i] = uint64_t(1024) << i;
            limits.BytesInUse[i] = 1 << 20;
        }
        limits.Fat32Min[3] = 60000;
        limits.Fat32Max[3] = 200000;
        limits.MinSize = 8192;
        limits.MaxSize = 200000;
        limits.CurrentSize = limits.NewSize = limits.RequestedSize = 100000;
        limits.CurrentClusterSize = limits.NewClusterSize = limits.PreferredClusterSize = 4096;
        limits.NewClusterIndex = 3;
        limits.CurrentRootEntries = limits.NewRootEntries = 512;
        limits.UsedRootEntries = 100;
    }
    void TearDown() override {
        g_Prefs = nullptr;
        ConsoleFixture::TearDown();
    }
};

TEST_F(SizeScreens, ClusterTableFlagsTheCurrentSizeAndTheNtRow) {
    ClusterTable(&limits);
    const std::string out = screen.Text();
    EXPECT_EQ(out.find(Text(1087) + "\n\n"), 0u);
    // 512 bytes and 1 KB have no rows; 64 KB is not enabled.
    EXPECT_NE(out.find("  512           0%         0%         0.0 MB      Not Allowed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    1 K         0%         0%         0.0 MB      Not Allowed\n"), std::string::npos) << out;
    // used 1 MB + 8 KB slack of 4 KB: 99% and 1%.
    EXPECT_NE(out.find("->  4 K         99%        1%         0.0 MB      2.0 - 97.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   64 K         ") , std::string::npos);
    EXPECT_NE(out.find("Not Enabled\n"), std::string::npos);
    EXPECT_EQ(out.find("->", out.find("->") + 1), std::string::npos) << "one current size";
}

TEST_F(SizeScreens, ClusterTableShowsTheNtRowWhenAllowed) {
    prefs.SetAllowNT64K(1);
    ClusterTable(&limits);
    EXPECT_EQ(screen.Text().find("Not Enabled"), std::string::npos);
    EXPECT_NE(screen.Text().find("   64 K         90%        10%"), std::string::npos) << screen.Text();
}

TEST_F(SizeScreens, ChooseClusterSizeListsTheOthersAndSetsTheChoice) {
    // 64 KB not allowed: 2, 8, 16 and 32 KB.
    Keys("9\r2\r");
    // 9 is past the four entries and is refused; the 2 after it picks the second entry, 8 KB. The
    // menu numbers count the sizes on offer, not the cluster indexes, and the current 4 KB is left
    // out. A return of 0 means done, 1 cancelled.
    EXPECT_EQ(ChooseClusterSize(&limits, true, false), 0);
    const std::string out = screen.Text();
    EXPECT_NE(out.find("  1 -   2 K\n  2 -   8 K\n  3 -  16 K\n  4 -  32 K\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 64 K"), std::string::npos);
    EXPECT_NE(out.find(StripAnswerTags(1081)), std::string::npos);
    EXPECT_NE(out.find(StripAnswerTags(1076)), std::string::npos) << "9 is refused";
    EXPECT_EQ(limits.GetClusterSize(), 8192u);
}

TEST_F(SizeScreens, ChooseClusterSizeCancelAndKeep) {
    // The first flag demands a choice, so Enter alone is refused; the second offers C from the
    // first prompt.
    Keys("c\r");
    EXPECT_EQ(ChooseClusterSize(&limits, true, true), 1) << "C where offered";
    Keys("\r");
    EXPECT_EQ(ChooseClusterSize(&limits, false, false), 0) << "Enter keeps";
    EXPECT_EQ(limits.GetClusterSize(), 4096u);
    // Without a required choice C is offered only after the first refusal.
    Keys("c\rc\r");
    EXPECT_EQ(ChooseClusterSize(&limits, false, false), 1);
    Keys("\r\x1b");
    EXPECT_EQ(ChooseClusterSize(&limits, true, false), 1) << "Enter is no choice; Esc cancels";
    EXPECT_EQ(limits.GetClusterSize(), 4096u);
}

TEST_F(SizeScreens, ChooseClusterSizeOffers64kWhenAllowed) {
    prefs.SetAllowNT64K(1);
    Keys("5\r");
    EXPECT_EQ(ChooseClusterSize(&limits, true, false), 0);
    EXPECT_NE(screen.Text().find("  5 -  64 K\n"), std::string::npos);
    EXPECT_EQ(limits.GetClusterSize(), 65536u);
}

TEST_F(SizeScreens, RootCapacityRoundsUpOntoTheGrid) {
    // 512-byte clusters: a step of 16 entries.
    limits.CurrentClusterSize = limits.NewClusterSize = 512;
    uint32_t count = 0;
    Keys("520\r");
    // A root entry takes 32 bytes, so one 512-byte cluster holds 16. 520 / 16 = 32.5 goes up to 33
    // steps, which is 528 entries.
    EXPECT_EQ(ChooseRootCapacity(&limits, &count, false), 0);
    EXPECT_EQ(count, 528u);
    const std::string out = screen.Text();
    EXPECT_NE(out.find("Currently used: 100 entries\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Current capacity: 512 entries\n"), std::string::npos);
    EXPECT_NE(out.find(Text(1310) + std::string(" 512 - 1024\n")), std::string::npos);
    EXPECT_NE(out.find("rounded up to an increment of 16"), std::string::npos);
}

TEST_F(SizeScreens, RootCapacityRefusalsAndCancel) {
    limits.CurrentClusterSize = limits.NewClusterSize = 512;
    uint32_t count = 77;
    // 512 has a refusal of its own because nothing would change, 2000 lies above the maximum of
    // 1024, abc is not a number, and c then cancels.
    Keys("512\r2000\rabc\rc\r");
    EXPECT_EQ(ChooseRootCapacity(&limits, &count, false), 1);
    EXPECT_EQ(count, 77u) << "a cancel gives no count";
    const std::string out = screen.Text();
    EXPECT_NE(out.find(StripAnswerTags(1311)), std::string::npos) << "512 is the current capacity";
    size_t first = out.find(StripAnswerTags(1309));
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find(StripAnswerTags(1309), first + 1), std::string::npos) << "2000 and abc refused";
    // A value past 32 bits is refused, not wrapped into the range.
    Keys("4294967295\r600\r");
    EXPECT_EQ(ChooseRootCapacity(&limits, &count, false), 0);
    EXPECT_EQ(count, 608u);
}

TEST_F(SizeScreens, RootCapacityEmbeddedKeepsOnEnter) {
    uint32_t count = 0;
    Keys("\r");
    // When embedded, Enter counts as an answer: the result is 0 and count receives the present
    // capacity, although typing that same 512 is refused in the test above.
    EXPECT_EQ(ChooseRootCapacity(&limits, &count, true), 0);
    EXPECT_EQ(count, 512u);
    EXPECT_EQ(screen.Text().find("Resize Root"), std::string::npos) << "no title when embedded";
    EXPECT_NE(screen.Text().find(Text(1199)), std::string::npos);
}

TEST_F(SizeScreens, NewLabelIsValidatedAndUpperCased) {
    std::string label = "x";
    // Five answers in turn: an illegal character, a leading blank, 14 characters where a FAT label
    // holds 11, a dot, and a good label. Message 1135 answers the blank, 1134 the other three
    // refusals.
    Keys("bad*\r A\rtoo long label\rA.B\rnew vol\r");
    // Here 1 means a label was taken and 0 a cancel, the reverse of ChooseClusterSize and
    // ChooseRootCapacity.
    EXPECT_EQ(AskNewLabel(&label, true), 1);
    EXPECT_EQ(label, "NEW VOL");
    const std::string out = screen.Text();
    EXPECT_NE(out.find(Text(1135)), std::string::npos);
    size_t invalid = out.find(Text(1134));
    ASSERT_NE(invalid, std::string::npos);
    invalid = out.find(Text(1134), invalid + 1);
    ASSERT_NE(invalid, std::string::npos);
    EXPECT_NE(out.find(Text(1134), invalid + 1), std::string::npos) << "*, too long and '.' on FAT";

    Keys("A*B\r\x1b");
    EXPECT_EQ(AskNewLabel(&label, true), 0) << "Esc after a refusal cancels";
    Keys("\r");
    // An empty answer is accepted and overwrites NEW VOL, so a caller must tell "no label" from a
    // cancel by the return value.
    EXPECT_EQ(AskNewLabel(&label, false), 1);
    EXPECT_EQ(label, "") << "none";
}

// Case is ignored and so are trailing blanks, but a longer word that starts with the key is
// ordinary text: NEWVOL may be a label. Key 0 matches neither of the texts a key could.
TEST(AnswerIsKeyAlone, OnlyTheKey) {
    EXPECT_TRUE(AnswerIsKeyAlone("n", 'N'));
    EXPECT_TRUE(AnswerIsKeyAlone("N  ", 'N'));
    EXPECT_FALSE(AnswerIsKeyAlone("NEWVOL", 'N'));
    EXPECT_FALSE(AnswerIsKeyAlone("", 'N'));
    EXPECT_FALSE(AnswerIsKeyAlone("n", 0));
}

}  // namespace
