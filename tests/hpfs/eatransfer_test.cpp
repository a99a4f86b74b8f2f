// The EA transfer on its own: EA sets laid in a FAT volume's "EA DATA. SF"
// by the FAT tests' fixture, written into an engine-formatted HPFS volume as
// the conversion would, judged by the engine's check and by the kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/core/slots.h"
#include "fat/eafile.h"
#include "hpfs/allocator.h"
#include "hpfs/eatransfer.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsstate.h"
#include "tests/fat/eafixture.h"
#include "tests/hpfs/eafiles.h"
#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/hpfsoracle.h"
#include "tests/support/ptfixtures.h"

using namespace hpfstest;

TEST(HpfsEaOracle, SetsLandInTheFnodeInRunsAndInAlsecs) {
    // Loaded before the HPFS disk is opened, as LoadEaSet opens and closes a volume of its own.
    std::vector<std::vector<uint8_t>> sets;
    for (const EaCase& c : EaCases()) sets.push_back(LoadEaSet(c.eas));

    HpfsDisk d(60000);
    PARTITION_INFO* pi = d.Open();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(d.Format("EAS"), 0u);
    ASSERT_EQ(HpfsOpen(d.Record()), 0u);
    int slot = -1;
    ASSERT_EQ(kvLogOpen(d.Record(), &slot), 0u);
    HpfsResetCursors(g_Hpfs.superblock.ulSectsOnVol);
    for (size_t i = 0; i < EaCases().size(); i++) AddEaFile(slot, EaCases()[i].name, sets[i]);
    ASSERT_EQ(BitmapFlush(slot), 0u);
    CloseSlot(slot);
    HpfsClearState();

    // The root FNODE's sector comes from the superblock on disk, since the engine's state has just
    // been cleared.
    const uint32_t root = Get32(d.Read(16), 0x0C);
    for (const EaCase& c : EaCases()) {
        SCOPED_TRACE(c.name);
        EntryPlace e = FindEntry(d, root, c.name);
        ASSERT_TRUE(e.found);
        std::vector<uint8_t> f = d.Read(e.fnode);
        const uint32_t inlineSize = f[0x34] | (f[0x35] << 8);
        EXPECT_EQ(inlineSize, c.inlineSize);
        // Zero means that the whole list lies outside. CASE4 does not come here: its list is
        // inline and only the value is outside.
        if (c.inlineSize == 0) {
            EXPECT_EQ(f[0x36], c.kind);
            const uint32_t ext = Get32(f, 0x30);
            if (c.kind == 2) {
                std::vector<uint8_t> a = d.Read(ext);
                EXPECT_EQ(Get32(a, 0), 0x37E40AAEu);
                // The ALSEC names its own sector and then its owner, the file's FNODE; bit 0x80
                // tells a node from a leaf.
                EXPECT_EQ(Get32(a, 4), ext);
                EXPECT_EQ(Get32(a, 8), e.fnode);
                EXPECT_EQ((a[0x0C] & 0x80) != 0, c.tree);
            }
        }
        std::vector<uint8_t> blk = d.Read(e.dirblk, 4);
        // The EA "NEED" carries flag 0x80, and the directory entry must show that in its own
        // flags.
        if (std::string(c.name) == "CASE7 UID") EXPECT_EQ(blk[e.offset + 2] & 0x80, 0x80);
        if (std::string(c.name) == "CASE4 VALUE 129") {
            // Flag 0x01 and {129, LSN} in place of the value.
            EXPECT_EQ(f[0xC4], 0x01);
            EXPECT_EQ(f[0xC4 + 2], 8);
            // The pointer follows the 4-byte header and "V129" with its null, so it starts at 0xC4
            // + 9 and opens with the value's real length.
            EXPECT_EQ(Get32(f, 0xC4 + 4 + 5), 129u);
        }
    }
    // The engine's check comes ahead of the oracle, so its verdict does not depend on the kernel
    // being available.
    CHECK_STATISTICS st{};
    ASSERT_EQ(d.Check(&st), 0u);
    EXPECT_GT(st.Words[22], 0u);

    HPFS_ORACLE_OR_SKIP();
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    hpfsoracle::Options options;
    options.times = true;
    ASSERT_TRUE(hpfsoracle::Run({{d.img, 1}}, &reports, options, &output)) << output;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].clean) << reports[0].text;
    EXPECT_EQ(reports[0].files, EaCases().size());
    // The UID value is the bytes E9 03, low byte first: 0x03E9 is 1001.
    EXPECT_EQ(reports[0].owners["CASE7 UID"], 1001u) << reports[0].text;

    // A spoiled ALSEC: its signature, then its self pointer.
    const uint32_t alsec = Get32(d.Read(FindEntry(d, root, "CASE5 OVER 512").fnode), 0x30);
    std::vector<uint8_t> good = d.Read(alsec), bad = good;
    Put32(bad, 0, 0x12345678);
    d.Write(alsec, bad);
    EXPECT_EQ(d.Check(), uint32_t(RC_HPFS_ALLOC_SIGNATURE));
    // Starts again from the good sector, so that the self pointer is the one thing wrong; the
    // earlier signature would give the same code and hide it.
    bad = good;
    Put32(bad, 4, alsec + 1);
    d.Write(alsec, bad);
    EXPECT_EQ(d.Check(), uint32_t(RC_HPFS_ALLOC_SIGNATURE));
    // With the good sector back the check passes again, which ties both errors to the spoiled
    // bytes.
    d.Write(alsec, good);
    EXPECT_EQ(d.Check(), 0u);
}
