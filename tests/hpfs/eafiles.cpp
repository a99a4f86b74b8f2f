/*
 * Turns lists of EAs into files on an HPFS volume by way of a FAT volume: LoadEaSet lays a list in
 * a FAT EA file and reads it back as a raw buffer, and AddEaFile writes that buffer with a new
 * FNODE and root entry. EaVolume runs both for every case and keeps the image in a cache. Sets are
 * loaded before the HPFS volume is opened, because loading opens and closes a volume of its own.
 * AddEaFile relies on the shared g_Hpfs state and an open slot, and its allocations need a
 * BitmapFlush before the slot closes.
 */
#include "tests/hpfs/eafiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/core/slots.h"
#include "hpfs/allocator.h"
#include "hpfs/eatransfer.h"
#include "hpfs/hpfsstate.h"
#include "tests/support/ptfixtures.h"

namespace hpfstest {

using fattest::Ea;

namespace {

std::string Bytes(uint32_t n, char c = 'v') { return std::string(n, c); }

// Each EA takes 132 bytes: a 4-byte header, the 7-character name with its null, and 120 of value.
// Six make 792 bytes, past one sector; 170 make 22440, past 40 sectors.
std::vector<fattest::EaItem> Many(uint32_t count) {
    std::vector<fattest::EaItem> v;
    for (uint32_t i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, "EA.%04u", i);
        v.push_back(Ea(name, Bytes(120, char('a' + i % 26))));
    }
    return v;
}

}  // namespace

// The sizes sit on the limits. An EA takes 4 bytes, its name with a null, and its value, so CASE1
// is 134 + 134 + 48 = 316, just what an FNODE holds from 0xC4 to its end, and CASE2 is one byte
// more. In CASE4 an 8-byte pointer replaces the value of 129 bytes, which leaves 17 inline.
const std::vector<EaCase>& EaCases() {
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

// Returns all EA_SET_BUFFER bytes whatever the set's size, since AddEaFile copies that many back.
std::vector<uint8_t> LoadEaSet(const std::vector<fattest::EaItem>& eas) {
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

// Inserts into the root's first DIRBLK without splitting it, so the entry must fit there, and
// calls must come in ascending name order because each entry goes last.
void AddEaFile(int slot, const std::string& name, const std::vector<uint8_t>& set) {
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
    // The fixed part and the name, rounded up to four: a 15-byte name gives 46, stored as 48.
    const uint32_t length = (31 + uint32_t(name.size()) + 3) & ~3u;
    uint8_t endCopy[64];
    // The new entry will cover the end entry, so that is saved here and put back behind it.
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
    // Works on the FNODE and the entry in memory, so it must come before either is copied or
    // written out.
    ASSERT_EQ(t.WriteEas(reinterpret_cast<uint8_t*>(&f), fnodeLsn, entry, slot), 0u);
    std::memcpy(dirblk + end, entry, length);
    std::memcpy(dirblk + end + length, endCopy, reinterpret_cast<DIR_ENTRY*>(endCopy)->Length);
    h->FirstFree += length;
    h->Change += 2;
    ASSERT_EQ(kvLogWrite(slot, fnodeLsn, &f, 1), 0u);
    ASSERT_EQ(kvLogWrite(slot, dirblkLsn, dirblk, 4), 0u);
}

std::string EaVolume(uint32_t sectors, uint32_t from, std::string* why) {
    // The name holds just the two numbers: after a change to EaCases() an image already cached is
    // still returned until it is removed.
    const std::string path = CacheDir() + "/eas-" + std::to_string(sectors) + "-" + std::to_string(from) + ".img";
    {
        CacheLock lock;
        if (Exists(path)) return path;
    }
    std::vector<std::vector<uint8_t>> sets;
    for (const EaCase& c : EaCases()) sets.push_back(LoadEaSet(c.eas));
    HpfsDisk d(sectors);
    if (d.Open() == nullptr || d.Format("EAS") != RC_OK || HpfsOpen(d.Record()) != RC_OK) {
        *why = "the engine could not format the volume";
        return "";
    }
    int slot = -1;
    if (kvLogOpen(d.Record(), &slot) != RC_OK) {
        *why = "no slot";
        return "";
    }
    HpfsResetCursors(g_Hpfs.superblock.ulSectsOnVol);
    // Set after HpfsResetCursors, which would otherwise undo the choice of place.
    g_Hpfs.lowCursor = g_Hpfs.fnodeCursor = from;
    for (size_t i = 0; i < EaCases().size(); i++) AddEaFile(slot, EaCases()[i].name, sets[i]);
    const RC rc = BitmapFlush(slot);
    CloseSlot(slot);
    HpfsClearState();
    ptfix::Close();
    // A failed ASSERT in AddEaFile returns from that function alone, so it is picked up here and
    // the image stays out of the cache.
    if (rc != RC_OK || ::testing::Test::HasFatalFailure()) {
        *why = "the EA files could not be written";
        return "";
    }
    CacheLock lock;
    fixtures::RunOk("mv " + fixtures::Quote(d.Cut()) + " " + fixtures::Quote(path));
    return path;
}

}  // namespace hpfstest
