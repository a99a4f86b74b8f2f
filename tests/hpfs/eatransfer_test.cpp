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
#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/hpfsoracle.h"
#include "tests/support/ptfixtures.h"

using namespace hpfstest;
using fattest::Ea;

namespace {

struct EaCase {
    const char* name;                   // of the file that carries the set
    std::vector<fattest::EaItem> eas;
    uint32_t inlineSize;                // expected inline list, 0 when outside
    uint8_t kind;                       // external kind: 0 run, 2 ALSEC
    bool tree;                          // the ALSEC is a node
};

std::string Bytes(uint32_t n, char c = 'v') { return std::string(n, c); }

std::vector<fattest::EaItem> Many(uint32_t count) {
    std::vector<fattest::EaItem> v;
    for (uint32_t i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, "EA.%04u", i);
        v.push_back(Ea(name, Bytes(120, char('a' + i % 26))));
    }
    return v;
}

// Sets in ascending name order (the root DIRBLK keeps its names sorted).
const std::vector<EaCase>& Cases() {
    static const std::vector<EaCase> cases = {
        {"CASE1 316 BYTES", {Ea("A", Bytes(128)), Ea("B", Bytes(128)), Ea("C", Bytes(42))}, 316, 0, false},
        {"CASE2 317 BYTES", {Ea("A", Bytes(128)), Ea("B", Bytes(128)), Ea("C", Bytes(43))}, 0, 0, false},
        {"CASE3 VALUE 128", {Ea("V128", Bytes(128))}, 4 + 5 + 128, 0, false},
        {"CASE4 VALUE 129", {Ea("V129", Bytes(129))}, 4 + 5 + 8, 0, false},
        {"CASE5 OVER 512", Many(6), 0, 2, false},
        {"CASE6 OVER 40 RUNS", Many(170), 0, 2, true},
        {"CASE7 UID", {Ea("UID", std::string("\xe9\x03", 2)), Ea("NEED", Bytes(3), 0x80)}, 22, 0, false},
    };
    return cases;
}

// Loads one set from a FAT EA file; the buffer outlives the FAT engine.
std::vector<uint8_t> LoadSet(const std::vector<fattest::EaItem>& eas) {
    fattest::EaVolume ev;
    ev.Make();
    fattest::EaBuilder b(ev.cb);
    b.Add(1, eas);
    ev.Install(b.Build());
    EA_TRANSFER t;
    EXPECT_EQ(t.Open(&ev.d.pi), 0u);
    EXPECT_EQ(t.ReadEaSet(1), 0u);
    EXPECT_EQ(t.loaded, 1u);
    std::vector<uint8_t> set(t.buffer, t.buffer + EA_SET_BUFFER);
    t.Close();
    ptfix::Close();
    return set;
}

// A new empty file in the root carrying the set.
void AddFile(int slot, const std::string& name, const std::vector<uint8_t>& set) {
    const uint32_t root = g_Hpfs.superblock.lsnRootFnode;
    HPFS_FNODE root_fnode;
    ASSERT_EQ(kvLogRead(slot, root, &root_fnode, 1), 0u);
    const uint32_t dirblkLsn = root_fnode.Leaf[0].Physical;
    uint8_t dirblk[2048];
    ASSERT_EQ(kvLogRead(slot, dirblkLsn, dirblk, 4), 0u);
    uint32_t fnodeLsn = 0;
    ASSERT_EQ(AllocFnode(&fnodeLsn), 0u);
    HPFS_FNODE f{};
    f.Signature = FNODE_SIG;
    f.lsnParent = root;
    f.NameLength = uint8_t(name.size());
    std::memcpy(f.Name, name.data(), std::min<size_t>(15, name.size()));
    f.EaOffset = FNODE_EA_OFFSET;
    f.Alloc = ALLOC_HEADER{0, {}, FNODE_LEAVES, 0, 8};
    // The entry goes before the end entry.
    DIRBLK_HEADER* h = reinterpret_cast<DIRBLK_HEADER*>(dirblk);
    uint32_t end = 0x14;
    while (!(EntryAt(dirblk, end)->Flags & DEF_END)) end += EntryAt(dirblk, end)->Length;
    const uint32_t length = (31 + uint32_t(name.size()) + 3) & ~3u;
    uint8_t endCopy[64];
    std::memcpy(endCopy, dirblk + end, EntryAt(dirblk, end)->Length);
    uint8_t entry[300] = {};
    DIR_ENTRY* e = reinterpret_cast<DIR_ENTRY*>(entry);
    e->Length = uint16_t(length);
    e->Attributes = 0x20 | DEA_LONG_NAME;   // none of the names is 8.3
    e->lsnFnode = fnodeLsn;
    e->WriteTime = e->AccessTime = e->CreateTime = 400000000;
    e->NameLength = uint8_t(name.size());
    std::memcpy(e->Name, name.data(), name.size());
    EA_TRANSFER t;
    t.buffer = new uint8_t[EA_SET_BUFFER];
    std::memcpy(t.buffer, set.data(), EA_SET_BUFFER);
    t.loaded = 1;
    ASSERT_EQ(t.WriteEas(reinterpret_cast<uint8_t*>(&f), fnodeLsn, entry, slot), 0u);
    std::memcpy(dirblk + end, entry, length);
    std::memcpy(dirblk + end + length, endCopy, reinterpret_cast<DIR_ENTRY*>(endCopy)->Length);
    h->FirstFree += length;
    h->Change += 2;
    ASSERT_EQ(kvLogWrite(slot, fnodeLsn, &f, 1), 0u);
    ASSERT_EQ(kvLogWrite(slot, dirblkLsn, dirblk, 4), 0u);
}

}  // namespace

TEST(HpfsEaOracle, SetsLandInTheFnodeInRunsAndInAlsecs) {
    std::vector<std::vector<uint8_t>> sets;
    for (const EaCase& c : Cases()) sets.push_back(LoadSet(c.eas));

    HpfsDisk d(60000);
    PARTITION_INFO* pi = d.Open();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(d.Format("EAS"), 0u);
    ASSERT_EQ(HpfsOpen(d.Record()), 0u);
    int slot = -1;
    ASSERT_EQ(kvLogOpen(d.Record(), &slot), 0u);
    HpfsResetCursors(g_Hpfs.superblock.ulSectsOnVol);
    for (size_t i = 0; i < Cases().size(); i++) AddFile(slot, Cases()[i].name, sets[i]);
    ASSERT_EQ(BitmapFlush(slot), 0u);
    kvLogClose(slot);
    HpfsClearState();

    const uint32_t root = Get32(d.Read(16), 0x0C);
    for (const EaCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EntryPlace e = FindEntry(d, root, c.name);
        ASSERT_TRUE(e.found);
        std::vector<uint8_t> f = d.Read(e.fnode);
        const uint32_t inlineSize = f[0x34] | (f[0x35] << 8);
        EXPECT_EQ(inlineSize, c.inlineSize);
        if (c.inlineSize == 0) {
            EXPECT_EQ(f[0x36], c.kind);
            const uint32_t ext = Get32(f, 0x30);
            if (c.kind == 2) {
                std::vector<uint8_t> a = d.Read(ext);
                EXPECT_EQ(Get32(a, 0), 0x37E40AAEu);
                EXPECT_EQ(Get32(a, 4), ext);
                EXPECT_EQ(Get32(a, 8), e.fnode);
                EXPECT_EQ((a[0x0C] & 0x80) != 0, c.tree);
            }
        }
        std::vector<uint8_t> blk = d.Read(e.dirblk, 4);
        if (std::string(c.name) == "CASE7 UID") EXPECT_EQ(blk[e.offset + 2] & 0x80, 0x80);
        if (std::string(c.name) == "CASE4 VALUE 129") {
            // Flag 0x01 and {129, LSN} in place of the value.
            EXPECT_EQ(f[0xC4], 0x01);
            EXPECT_EQ(f[0xC4 + 2], 8);
            EXPECT_EQ(Get32(f, 0xC4 + 4 + 5), 129u);
        }
    }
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
    EXPECT_EQ(reports[0].files, Cases().size());
    EXPECT_EQ(reports[0].owners["CASE7 UID"], 1001u) << reports[0].text;

    // A spoiled ALSEC: its signature, then its self pointer.
    const uint32_t alsec = Get32(d.Read(FindEntry(d, root, "CASE5 OVER 512").fnode), 0x30);
    std::vector<uint8_t> good = d.Read(alsec), bad = good;
    Put32(bad, 0, 0x12345678);
    d.Write(alsec, bad);
    EXPECT_EQ(d.Check(), uint32_t(RC_HPFS_ALLOC_SIGNATURE));
    bad = good;
    Put32(bad, 4, alsec + 1);
    d.Write(alsec, bad);
    EXPECT_EQ(d.Check(), uint32_t(RC_HPFS_ALLOC_SIGNATURE));
    d.Write(alsec, good);
    EXPECT_EQ(d.Check(), 0u);
}
