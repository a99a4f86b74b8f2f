// The volume label: read from the root's label entry or the boot sector,
// set and removed through the engine as mlabel and fsck.fat see it.
#include <gtest/gtest.h>

#include <cstring>

#include "fat/fatvolume.h"
#include "tests/fat/fatfixture.h"

using namespace fattest;

namespace {

// The buffer has one byte more than the 11-character label and starts zeroed, so the text is
// terminated. Labels come back padded with blanks, which is why the expected strings carry
// trailing spaces.
std::string Label(FatDisk& d) {
    char label[12] = {};
    EXPECT_EQ(FatGetLabel(&d.pi, label), RC_OK);
    return label;
}

TEST(FatLabel, ReadFromTheRootEntryElseTheBootSector) {
    FatDisk d;
    d.Make({16, 40000, 4, "MYLABEL"});
    d.OpenEngine();
    EXPECT_EQ(Label(d), "MYLABEL    ");

    FatDisk none;
    none.Make({32, 81920, 1, nullptr});
    none.OpenEngine();
    EXPECT_EQ(Label(none), "           ");   // the field's mark for no label
    // A label field with NUL bytes reads as blanks.
    none.Patch(0, 71, {'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Label(none), "AB         ");
}

// The root entry and the boot sector hold different labels, so the result shows which one was
// used. Attribute 0x08 counts, also with the archive bit (0x28); with the hidden bit (0x0A) or as
// a long-name entry (0x0F) it is passed over and the boot sector's label is returned.
TEST(FatLabel, OnlyTheLabelAttributesCount) {
    struct {
        uint8_t attr;
        const char* label;
    } cases[] = {{0x08, "ENTRYLABEL "}, {0x28, "ENTRYLABEL "}, {0x0A, "BOOTLABEL  "}, {0x0F, "BOOTLABEL  "}};
    for (const auto& c : cases) {
        FatDisk d;
        d.Make({12, 4000, 1, "BOOTLABEL"});
        d.OpenEngine();
        // mkfs.fat put the label entry first in the root (sector 1 + 2 x 12 FAT sectors).
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        // The volume is opened only to find the root's first sector, here 1 + 2 x 12 = 25.
        const uint32_t root = v.Table->RootDirSector();
        std::vector<uint8_t> entry(32, 0);
        std::memcpy(entry.data(), "ENTRYLABEL ", 11);
        entry[11] = c.attr;
        // Overwrites the first 32-byte root entry, the label mkfs.fat wrote, and leaves the boot
        // sector's copy alone.
        d.Patch(root, 0, entry);
        EXPECT_EQ(Label(d), c.label) << int(c.attr);
    }
}

TEST(FatLabel, SetAndRemoveAsMlabelAndFsckSeeIt) {
    for (int bits : {12, 16, 32}) {
        FatDisk d;
        d.Make(bits == 32 ? VolumeShape{32, 81920, 1, "OLD"} : VolumeShape{bits, bits == 12 ? 4000u : 40000u, 4, "OLD"});
        d.OpenEngine();
        {
            FAT_VOLUME v(&d.pi);
            ASSERT_EQ(v.Open(), RC_OK);
            EXPECT_EQ(v.SetLabel("new lbl"), RC_OK);
            // The partition's label is upper-cased but not padded, unlike the 11-byte form on
            // disk.
            EXPECT_STREQ(d.pi.Label, "NEW LBL");
        }
        EXPECT_EQ(Label(d), "NEW LBL    ") << bits;
        EXPECT_NE(d.Mtools("mlabel", "-s ::").find("Volume label is NEW LBL"), std::string::npos) << bits;
        // The label field sits at offset 71 in a FAT32 boot sector and at 43 in a FAT12/16 one. It
        // is checked apart from the root entry because SetLabel has to keep both in step.
        const uint32_t field = bits == 32 ? 71 : 43;
        const std::vector<uint8_t> s = d.Read(0, 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[field]), 11), "NEW LBL    ") << bits;
        std::string out;
        EXPECT_EQ(d.Fsck(&out), 0) << bits << out;
        {
            FAT_VOLUME v(&d.pi);
            ASSERT_EQ(v.Open(), RC_OK);
            EXPECT_EQ(v.SetLabel("ELEVENCHARS"), RC_OK);
            // Eleven characters fill the field with no padding. The label is read while the volume
            // is still open, so SetLabel must already have made it visible to other readers.
            EXPECT_EQ(Label(d), "ELEVENCHARS") << bits;
            EXPECT_EQ(v.SetLabel(""), RC_OK);
            EXPECT_STREQ(d.pi.Label, "");
        }
        // Removal has to reach both places: mlabel must find no label, and the engine's own read
        // must not fall back to an old boot sector name.
        EXPECT_NE(d.Mtools("mlabel", "-s ::").find("has no label"), std::string::npos) << bits;
        EXPECT_EQ(Label(d), "           ") << bits;
        EXPECT_EQ(d.Fsck(&out), 0) << bits << out;
        {
            // A volume without a label entry gets one.
            FAT_VOLUME v(&d.pi);
            ASSERT_EQ(v.Open(), RC_OK);
            EXPECT_EQ(v.SetLabel("FRESH"), RC_OK);
        }
        EXPECT_NE(d.Mtools("mlabel", "-s ::").find("Volume label is FRESH"), std::string::npos) << bits;
        EXPECT_EQ(d.Fsck(&out), 0) << bits << out;
    }
}

TEST(FatLabel, ALabelIsCheckedAgainstTheShortNameCharacters) {
    FatDisk d;
    d.Make({16, 40000, 4, "KEPT"});
    d.OpenEngine();
    FAT_VOLUME v(&d.pi);
    ASSERT_EQ(v.Open(), RC_OK);
    struct {
        const char* label;
        RC rc;
    } cases[] = {{"TWELVE CHARS", RC_LABEL_TOO_LONG}, {"A.B", RC_LABEL_INVALID_CHARS}, {"A\\B", RC_LABEL_INVALID_CHARS},
                 {"WHAT?", RC_LABEL_INVALID_CHARS},    {"TAB\tX", RC_LABEL_INVALID_CHARS}, {" LEAD", RC_LABEL_LEADING_SPACES}};
    // "TWELVE CHARS" is one character over the limit of 11. All the refusals run on one open
    // volume, and the check after the loop shows that none of them changed the stored label.
    for (const auto& c : cases) EXPECT_EQ(v.SetLabel(c.label), c.rc) << c.label;
    EXPECT_EQ(Label(d), "KEPT       ");
    // Characters a path would take apart are plain label characters.
    EXPECT_EQ(v.SetLabel("ab-c d_e~1"), RC_OK);
    // Ten characters are upper-cased and padded with one blank; the inner space is kept, since
    // only a leading one is refused.
    EXPECT_EQ(Label(d), "AB-C D_E~1 ");
}

}  // namespace
