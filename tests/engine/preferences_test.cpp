// Preferences: the object, and the record's round trip through the marked
// sector and through the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "engine/core/diskio.h"
#include "engine/prefs/preferences.h"
#include "engine/ops/switches.h"
#include "tests/support/fixtures.h"

using fixtures::TempDir;

namespace {

// Sectors in a cylinder of 255 heads with 63 sectors each, 16,065. The image of eight cylinders
// thus has 128,520 sectors, and its first track is sectors 0-62.
constexpr uint64_t CYL = 255ull * 63;

// The code under test keeps its state in globals and the environment. SetUp points these at a
// temporary directory and a new image, so tests neither affect each other nor touch the user's own
// settings.
class Prefs : public ::testing::Test {
protected:
    // Has to stay ahead of image, whose initialiser uses it; members are initialised in the order
    // of declaration.
    TempDir tmp;
    std::string image = tmp.file("d.img");
    std::vector<std::string> argText{"/opt/corvale/corvalot"};
    std::vector<char*> argv;

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        // argv holds pointers into the strings of argText, and g_Start points into argv. Neither
        // vector may grow or change after this.
        for (auto& s : argText) argv.push_back(s.data());
        g_Start.Mode = START_HAS_ARGV;
        g_Start.Argv = argv.data();
        g_Start.Argc = uint32_t(argv.size());
        // Zero means that no place has been chosen yet, so the first Load searches for one.
        g_PrefLocation = 0;
        fixtures::MakeSparseFile(image, 8 * CYL * 512);
    }
    void Open() {
        fixtures::UseDisks({image});
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_EQ(kvLibOpen(), RC_OK);
    }
    // Fills sectors of the first track with noise, so none is free for use.
    void Scribble(uint32_t first, uint32_t last) {
        // Seeded with the first sector number, so the noise is the same in every run. Scribble(1,
        // 62) fills the first track except the MBR.
        std::mt19937 rng(first);
        for (uint32_t s = first; s <= last; s++) {
            std::vector<uint8_t> v(512);
            for (auto& b : v) b = uint8_t(rng());
            fixtures::WriteImage(image, s, v);
        }
    }
    std::string File() { return tmp.file("config") + "/corvale/KVDATA.002"; }
};

}  // namespace

TEST_F(Prefs, DefaultsWhenNothingIsStoredAndSaveCreatesTheFile) {
    Scribble(1, 62);
    std::string track = fixtures::Sha256(image, 0, 63 * 512);
    Open();
    PREFERENCES p;
    (void)p.Load();   // the defaults cover every failure
    // 1 stands for the file, a higher value for the sector that holds the record.
    EXPECT_EQ(g_PrefLocation, 1) << "no free sector: the file";
    EXPECT_EQ(p.Record.Version, 1u);
    EXPECT_EQ(p.GetFAT32Mode(), FAT32_MODE_AUTOMATIC);
    EXPECT_EQ(p.GetAdvancedMenus(), 0);
    for (uint32_t d = 1; d <= 32; d++) EXPECT_EQ(p.GetBadSectorCheck(d), 1);
    p.SetAdvancedMenus(1);
    p.SetBadSectorCheck(3, 0);
    // Disk d uses bit d - 1: switching off disk 3 clears bit 2, and 0xFFFFFFFF less 4 is
    // 0xFFFFFFFB.
    EXPECT_EQ(p.Record.BadSectorMask, 0xFFFFFFFBu);
    ASSERT_EQ(p.Save(), RC_OK);
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    // The file holds just the three 32-bit fields: version, flags and bad sector mask.
    EXPECT_EQ(st.st_size, 12);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fixtures::Sha256(image, 0, 63 * 512), track) << "the disk is untouched";

    PREFERENCES q;
    (void)q.Load();   // the defaults cover every failure
    EXPECT_EQ(q.GetAdvancedMenus(), 1);
    EXPECT_EQ(q.GetBadSectorCheck(3), 0);
    EXPECT_EQ(q.GetBadSectorCheck(4), 1);
}

TEST_F(Prefs, AnEmptyFirstTrackGivesSectorTen) {
    Open();
    PREFERENCES p;
    (void)p.Load();   // the defaults cover every failure
    ASSERT_EQ(g_PrefLocation, 10);
    auto s = fixtures::ReadImage(image, 10, 1);
    // Nothing has been saved yet: Load itself claims the sector by writing the marker at offset
    // 400. The version follows at 408, the flags at 412 and the mask at 416.
    EXPECT_EQ(Get32(&s[400]), 0x32525643u);
    (void)p.SetFAT32Mode(FAT32_MODE_ENABLED);   // the mode that follows is tested
    ASSERT_EQ(p.Save(), RC_OK);
    s = fixtures::ReadImage(image, 10, 1);
    EXPECT_EQ(Get32(&s[408]), 1u);
    EXPECT_EQ(Get32(&s[412]) & 0x0C, 0x08u) << "enabled, not automatic";

    g_PrefLocation = 0;  // a new run finds the marked sector
    PREFERENCES q;
    (void)q.Load();   // the defaults cover every failure
    EXPECT_EQ(g_PrefLocation, 10);
    EXPECT_EQ(q.GetFAT32Mode(), FAT32_MODE_ENABLED);
    EXPECT_EQ(q.GetFAT32Enabled(), 1);
}

TEST_F(Prefs, ARepeatingFillPatternIsFreeForUse) {
    Scribble(1, 62);
    // Sector 20 carries a numbered fill pattern continued in sector 21.
    for (uint32_t s : {20u, 21u}) {
        std::vector<uint8_t> v(512);
        // The three-byte pattern starts anew in each sector, so 20 and 21 differ only in the
        // number stored in their first and last four bytes.
        for (int i = 0; i < 512; i++) v[i] = uint8_t("ABC"[i % 3]);
        Put32(&v[0], 20);
        Put32(&v[508], 20);
        if (s == 21) Put32(&v[0], 21), Put32(&v[508], 21);
        fixtures::WriteImage(image, s, v);
    }
    Open();
    PREFERENCES p;
    (void)p.Load();   // the defaults cover every failure
    // The noise rules out the usual sector 10, and the first of the two pattern sectors is taken.
    EXPECT_EQ(g_PrefLocation, 20);
}

TEST_F(Prefs, AClaimOnSectorOneStillUsesTheFile) {
    Scribble(2, 62);
    Open();
    PREFERENCES p;
    (void)p.Load();   // the defaults cover every failure
    // Sector 1 is the one sector left free, but its number is also the value for the file. The
    // marker is written to the sector, while the record goes to the file.
    EXPECT_EQ(g_PrefLocation, 1);
    auto s = fixtures::ReadImage(image, 1, 1);
    EXPECT_EQ(Get32(&s[400]), 0x32525643u) << "the marker went to sector 1";
    ASSERT_EQ(p.Save(), RC_OK);
    struct stat st;
    EXPECT_EQ(stat(File().c_str(), &st), 0);
}

TEST_F(Prefs, OtherVersionsKeepTheirFlags) {
    Open();
    PREFERENCES p;
    (void)p.Load();   // the defaults cover every failure
    ASSERT_EQ(g_PrefLocation, 10);
    auto s = fixtures::ReadImage(image, 10, 1);
    Put32(&s[408], 7);
    Put32(&s[412], PREF_IGNORE_EA_ERRORS);
    // Binary 101: the check is on for disks 1 and 3 and off for disk 2. The flags above contain
    // neither FAT32 bit, which reads as disabled.
    Put32(&s[416], 0x5);
    fixtures::WriteImage(image, 10, s);
    PREFERENCES q;
    (void)q.Load();   // the defaults cover every failure
    EXPECT_EQ(q.Record.Version, 1u);
    EXPECT_EQ(q.GetIgnoreOS2EAErrors(), 1);
    EXPECT_EQ(q.GetFAT32Mode(), FAT32_MODE_DISABLED);
    EXPECT_EQ(q.GetBadSectorCheck(1), 1);
    EXPECT_EQ(q.GetBadSectorCheck(2), 0);
    EXPECT_EQ(q.GetBadSectorCheck(3), 1);
}

TEST_F(Prefs, AGptDiskIsNeverWritten) {
    fixtures::RunOk("printf 'start=2048, size=4096, type=L\\n' | sfdisk -q --label gpt " + fixtures::Quote(image));
    // Taken once the label exists. The range covers the protective MBR, the GPT header and its
    // entries, and also the unused sectors behind them, which must not be claimed either.
    std::string before = fixtures::Sha256(image, 0, 63 * 512);
    Open();
    PREFERENCES p;
    (void)p.Load();   // the defaults cover every failure
    EXPECT_EQ(g_PrefLocation, 1);
    ASSERT_EQ(p.Save(), RC_OK);
    EXPECT_EQ(fixtures::Sha256(image, 0, 63 * 512), before);
}

TEST_F(Prefs, ASectorInsideAPartitionIsNeverClaimed) {
    Open();
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // without a list, disk stays null
    PARTITION_INFO part{};
    part.Disk = disk;
    part.Flags = PI_LINKED;
    part.Kind = FS_OTHER;
    // The partition covers sectors 5-104 and so includes sector 10, which an empty track would
    // otherwise give.
    part.StartSect = 5;
    part.NumSects = 100;
    PARTITION_INFO* saved = disk->FirstPi;
    disk->FirstPi = &part;
    PREFERENCES p;
    (void)p.Load();   // the defaults cover every failure
    // part lives on the stack, so the disk's list must be put back before the test returns.
    disk->FirstPi = saved;
    EXPECT_EQ(g_PrefLocation, 1) << "sectors 5-62 belong to the partition, 1-4 are the first choice";
    auto s = fixtures::ReadImage(image, 10, 1);
    EXPECT_EQ(s, std::vector<uint8_t>(512, 0));
}

TEST_F(Prefs, TheFileIsNeverFollowedThroughALink) {
    Scribble(1, 62);
    Open();
    std::string dir = tmp.file("config") + "/corvale";
    fixtures::RunOk("mkdir -p " + fixtures::Quote(dir));
    std::string target = tmp.file("elsewhere");
    fixtures::MakeSparseFile(target, 0);
    ASSERT_EQ(symlink(target.c_str(), File().c_str()), 0);
    PREFERENCES p;
    (void)p.Load();   // the defaults cover every failure
    EXPECT_EQ(p.Save(), RC_READ_ONLY_MEDIA);
    struct stat st;
    stat(target.c_str(), &st);
    // The link's target began empty, so any byte written through the link would show in its size.
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Prefs, EngineEntriesNeedTheProgramPath) {
    PREFERENCE_RECORD r{};
    EXPECT_EQ(enLoadPreferences(nullptr), RC_INVALID_PARAMETER);
    // Takes away the START_HAS_ARGV that SetUp provided. The record passed is now valid, so the
    // refusal can only come from the lack of a program path.
    g_Start.Mode = 0;
    EXPECT_EQ(enLoadPreferences(&r), RC_INVALID_PARAMETER);
    EXPECT_EQ(enSavePreferences(&r), RC_INVALID_PARAMETER);
}

TEST(PrefsObject, Fat32ModesSetTheRecordBits) {
    PREFERENCES p;
    struct Case {
        uint8_t mode;
        uint32_t bits;
        uint8_t effective;
    } cases[] = {{FAT32_MODE_ENABLED, PREF_FAT32_ENABLED, 1},
                 {FAT32_MODE_DISABLED, 0, 0},
                 {FAT32_MODE_AUTOMATIC, PREF_FAT32_AUTOMATIC, 0}};
    // All modes go through one object, so each step also has to clear the bits of the mode before
    // it.
    for (const auto& c : cases) {
        EXPECT_EQ(p.SetFAT32Mode(c.mode), RC_OK);
        EXPECT_EQ(p.Record.Flags & (PREF_FAT32_AUTOMATIC | PREF_FAT32_ENABLED), c.bits) << int(c.mode);
        EXPECT_EQ(p.GetFAT32Enabled(), c.effective);
        EXPECT_EQ(p.GetFAT32Mode(), c.mode);
    }
    (void)p.SetFAT32Mode(9);   // the mode that follows is tested
    EXPECT_EQ(p.GetFAT32Mode(), 9) << "an unknown mode only changes the mode byte";
    // The bits are still those of the last mode in the table, automatic, although the mode byte
    // now reads 9.
    EXPECT_EQ(p.Record.Flags & (PREF_FAT32_AUTOMATIC | PREF_FAT32_ENABLED), PREF_FAT32_AUTOMATIC);
}
