// The NTFS check on copies of a fixture that each hold one planted fault:
// the finding it must report, and what ntfs-3g's tools say of the same copy.
#include <gtest/gtest.h>
#include <cstring>

#include "engine/core/errorcounter.h"
#include "engine/core/diskio.h"
#include "engine/ops/enops.h"
#include "engine/core/dirlist.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;

namespace {

constexpr uint32_t ANY = 0xFFFFFFFF;

// What a case expects: the code, and its first argument when not ANY.
struct EXPECTED {
    uint32_t First = ANY;
    std::string Trace;      // a trace line that must appear instead of a finding
};

// A plant works while the engine has the volume open, but only queues its changes in the Planter;
// the test applies them after closing the engine. It fills in EXPECTED itself, since record and
// cluster numbers are known only once the volume has been looked up.
typedef void (*PLANT)(Planter&, NTFS_VOLUME*, EXPECTED*);

uint32_t RecordOf(NTFS_VOLUME* v, const char* path) {
    uint32_t r = 0, parent = 0;
    EXPECT_EQ(v->LookupPath(path, &r, &parent), RC_OK) << path;
    return r;
}

// The LCN of byte `offset` of a record's unnamed $DATA (or `type`) stream.
uint64_t ByteOf(NTFS_VOLUME* v, uint32_t record, uint64_t offset, uint32_t type = AT_DATA) {
    // The result counts bytes from the start of the volume. With clusters of 512 bytes, offset
    // 1000 lies 488 bytes into the stream's second cluster; if that is LCN 300, the result is 300
    // * 512 + 488 = 154088. The stream must be non-resident, as a resident one has no clusters to
    // map.
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    EXPECT_EQ(r.Load(v, record, LOAD_IN_USE), RC_OK);
    EXPECT_EQ(a.Open(&r, RES_NONRESIDENT, type, 0, nullptr, OPEN_EXISTING), RC_OK);
    uint64_t lcn = 0;
    uint32_t within = 0;
    EXPECT_EQ(a.MapOffset(offset, &lcn, &within), RC_OK);
    return lcn * v->BytesPerCluster + within;
}

// The fragmented file with its attribute list, and the directory whose
// index root has the most sub-nodes, as engine paths.
std::string g_Fragmented, g_WideDirectory;

// The fixture names files from the root with forward slashes: "a/b" becomes "\a\b".
std::string EnginePath(const std::string& path) {
    std::string p = "\\" + path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

uint32_t RecordOf(NTFS_VOLUME* v, const std::string& path) { return RecordOf(v, path.c_str()); }

// The first non-resident files of more than one cluster in the wide directory.
uint32_t BigFile(NTFS_VOLUME* v, int n) {
    // `n` counts from 0 in the order of the listing. Callers that need two different files ask for
    // two different numbers.
    DIRLIST list;
    EXPECT_EQ(v->ListDirectory(&list, g_WideDirectory.c_str(), LIST_ALL), RC_OK);
    int seen = 0;
    for (uint32_t i = 0; i < list.Count; i++) {
        const std::string path = g_WideDirectory + "\\" + list.Items[i].Name;
        uint32_t r = 0, parent = 0;
        if (v->LookupPath(path.c_str(), &r, &parent) != RC_OK) continue;
        NTFS_FRS f;
        (void)f.Load(v, r, LOAD_IN_USE);   // the defaults cover every failure
        uint8_t* h = f.FindAttribute(AT_DATA, 0, nullptr);
        // The order of the tests matters: the highest VCN exists only in a non-resident header,
        // and `seen` must advance only for files that pass everything before it. A highest VCN of
        // 1 means two clusters.
        if (h && AttrNonResident(h) && HighestVcn(h) >= 1 && seen++ == n) return r;
    }
    ADD_FAILURE() << "no such file";
    return 0;
}

// Replaces the first file's runs by a single run that starts at the second file's first cluster.
// The length stays what the header says, so a highest VCN of 4 gives a run of 5 clusters and only
// the place is wrong.
void SharedCluster(Planter& p, NTFS_VOLUME* v, EXPECTED*) {
    const uint32_t a = BigFile(v, 0), b = BigFile(v, 1);
    std::vector<uint8_t> ra = p.Record(a);
    const uint32_t h = FindAttr(ra, AT_DATA);
    const uint64_t clusters = HighestVcn(&ra[h]) + 1;
    const uint64_t lcnB = ByteOf(v, b, 0) / v->BytesPerCluster;
    uint8_t* pairs = &ra[h + Get16(&ra[h + AH_PAIRS_OFFSET])];
    const uint32_t room = AttrLength(&ra[h]) - Get16(&ra[h + AH_PAIRS_OFFSET]);
    // Clearing the whole room first, and offering the encoder one byte less, leaves a zero byte
    // behind the pair, which ends the run list. The LCN can be passed as it is, because the first
    // pair's distance counts from 0.
    std::memset(pairs, 0, room);
    ASSERT_GT(EncodePair(pairs, room - 1, clusters, true, int64_t(lcnB)), 0u);
    p.PutRecord(a, ra);
}

// Marks a free cluster as used in $Bitmap though no file holds it. Cluster 1003, for example, is
// bit 3 of byte 125, so the mask is 0x08.
void OrphanCluster(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    const uint32_t c = v->UsedMap->NextClear(uint32_t(v->ClusterCount / 3));
    e->First = c;
    const uint64_t at = ByteOf(v, REC_BITMAP, c / 8);
    std::vector<uint8_t> b = p.Bytes(at, 1);
    b[0] |= uint8_t(1 << (c % 8));
    p.PutBytes(at, b);
}

// Flips one record's bit in the $MFT's bitmap.
void FlipMftBit(Planter& p, NTFS_VOLUME* v, uint32_t record) {
    // The bitmap's bits lie either in clusters of their own or inside record 0. The resident case
    // has to go through the record, as there is no cluster to map.
    if (v->MftBitmapStream->IsNonResident()) {
        const uint64_t at = ByteOf(v, REC_MFT, record / 8, AT_BITMAP);
        std::vector<uint8_t> b = p.Bytes(at, 1);
        b[0] ^= uint8_t(1 << (record % 8));
        p.PutBytes(at, b);
        return;
    }
    std::vector<uint8_t> r0 = p.Record(0);
    const uint32_t h = FindAttr(r0, AT_BITMAP);
    r0[h + Get16(&r0[h + AH_VALUE_OFFSET]) + record / 8] ^= uint8_t(1 << (record % 8));
    p.PutRecord(0, r0, true);
}

// The file's record is in use and so its bit is set; the flip clears it and leaves the record as
// it was.
void RecordMarkedFree(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    e->First = RecordOf(v, g_Fragmented);
    FlipMftBit(p, v, e->First);
}

void RecordMarkedUsed(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    // The search starts behind the system records. The flip sets the bit of a record that stays
    // unused; the assertion stops the plant when every record is taken.
    uint32_t n = v->MftBitmap.NextClear(FIRST_USER_RECORD);
    ASSERT_LT(n, v->GetRecordCount());
    e->First = n;
    FlipMftBit(p, v, n);
}

void BrokenFixup(Planter& p, NTFS_VOLUME* v, EXPECTED*) {
    const uint32_t n = RecordOf(v, g_Fragmented);
    // 1022 is the last two bytes of the record's second 512-byte sector, where NTFS keeps a copy
    // of the update sequence number. The bytes are changed raw, not through the record functions.
    // The sum counts on the $MFT lying in one piece from its first cluster up to this record.
    const uint64_t at = p.MftLcn * p.ClusterBytes + uint64_t(n) * p.RecordSize + 1022;
    std::vector<uint8_t> b = p.Bytes(at, 2);
    b[0] ^= 0x55;
    p.PutBytes(at, b);
}

void DescendingTypes(Planter& p, NTFS_VOLUME* v, EXPECTED*) {
    const uint32_t n = BigFile(v, 0);
    std::vector<uint8_t> r = p.Record(n);
    // Attributes stand in ascending order of type. $STANDARD_INFORMATION is 0x10 and comes first;
    // as 0x40 it stands before the file name's 0x30.
    Put32(&r[FindAttr(r, AT_STANDARD_INFORMATION)], 0x40);
    p.PutRecord(n, r);
}

void InstanceTooLarge(Planter& p, NTFS_VOLUME* v, EXPECTED*) {
    const uint32_t n = BigFile(v, 0);
    std::vector<uint8_t> r = p.Record(n);
    // Offset 0x28 of the record holds the next instance number to give out, so those in use must
    // be below it. If it is 5, the attribute gets 5, the smallest number that is wrong.
    Put16(&r[FindAttr(r, AT_STANDARD_INFORMATION) + AH_INSTANCE], Get16(&r[0x28]));
    p.PutRecord(n, r);
}

// What the index walk finds of the record an entry names, on a file whose
// record holds all its attributes.
uint32_t WholeFile(Planter& p, NTFS_VOLUME* v) {
    // An attribute list would mean that some attributes stand in other records, where a change to
    // this one might miss them. FindAttr's 0 can stand for "none", because offset 0 is the
    // record's own header.
    for (int k = 0; k < 64; k++) {
        const uint32_t n = BigFile(v, k);
        const std::vector<uint8_t> r = p.Record(n);
        if (FindAttr(r, AT_FILE_NAME) && !FindAttr(r, AT_ATTRIBUTE_LIST)) return n;
    }
    ADD_FAILURE() << "no such file";
    return 0;
}

void ZeroLinks(Planter& p, NTFS_VOLUME* v, EXPECTED*) {
    const uint32_t n = WholeFile(p, v);
    std::vector<uint8_t> r = p.Record(n);
    Put16(&r[FR_LINKS], 0);
    p.PutRecord(n, r);
}

// Only the record's sequence number moves on; the directory entry still refers to the old one. The
// finding is expected under the directory's number, not the file's.
void StaleEntrySequence(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    const uint32_t n = WholeFile(p, v);
    e->First = RecordOf(v, g_WideDirectory);
    std::vector<uint8_t> r = p.Record(n);
    Put16(&r[FR_SEQUENCE], uint16_t(Get16(&r[FR_SEQUENCE]) + 1));
    p.PutRecord(n, r);
}

void DirectoryFlagOnFile(Planter& p, NTFS_VOLUME* v, EXPECTED*) {
    const uint32_t n = WholeFile(p, v);
    std::vector<uint8_t> r = p.Record(n);
    const uint32_t h = FindAttr(r, AT_FILE_NAME);
    uint8_t* flags = &r[h + Get16(&r[h + AH_VALUE_OFFSET]) + FN_FLAGS];
    // Only the file name inside the record gets the flag. The copy of that name in the directory's
    // index stays without it, so the two disagree.
    Put32(flags, Get32(flags) | FILE_ATTR_DIRECTORY);
    p.PutRecord(n, r);
}

// The entries of a directory's index root with a sub-node: their offsets.
std::vector<uint32_t> SubnodeEntries(const std::vector<uint8_t>& r, uint32_t root) {
    // The index header lies 0x10 into the value, and its first field gives the first entry's
    // distance from that header. A field of 0x10 puts the first entry at value + 0x20.
    const uint32_t value = root + Get16(&r[root + AH_VALUE_OFFSET]);
    uint32_t at = value + 0x10 + Get32(&r[value + 0x10]);
    std::vector<uint32_t> found;
    for (int i = 0; i < 64 && at + 16 <= r.size(); i++) {
        const uint16_t flags = Get16(&r[at + 12]);
        if (flags & 1) found.push_back(at);
        // Flag 2 marks the last entry. A length below 16, the size of an entry's fixed part, ends
        // the walk too, as adding it could leave `at` where it is.
        if ((flags & 2) || Get16(&r[at + 8]) < 16) break;
        at += Get16(&r[at + 8]);
    }
    return found;
}

// Where an index node lies: the record's root, or an index buffer.
struct NODE_AT {
    bool Root = true;
    uint32_t RootRecord = 0;    // the record that holds the index root
    uint64_t Offset = 0;        // of the buffer in the volume
    uint64_t Vcn = 0;
    std::vector<uint8_t> Bytes;
    std::vector<uint32_t> Subnodes;
};

// A sub-node's VCN takes the last eight bytes of its entry: with a length of 0x60 it is at entry +
// 0x58. The entry must have flag 1, else these bytes are something else.
uint64_t SubnodeVcn(const std::vector<uint8_t>& b, uint32_t entry) { return Get64(&b[entry + Get16(&b[entry + 8]) - 8]); }

// The same walk as in SubnodeEntries, but in an INDX buffer the index header stands at 0x18, and
// offsets count from there.
std::vector<uint32_t> BufferSubnodes(const std::vector<uint8_t>& b) {
    std::vector<uint32_t> found;
    uint32_t at = 0x18 + Get32(&b[0x18]);
    for (int i = 0; i < 256 && at + 16 <= b.size(); i++) {
        const uint16_t flags = Get16(&b[at + 12]);
        if (flags & 1) found.push_back(at);
        if ((flags & 2) || Get16(&b[at + 8]) == 0) break;
        at += Get16(&b[at + 8]);
    }
    return found;
}

uint64_t BufferOffset(NTFS_VOLUME* v, uint32_t dir, uint64_t vcn) {
    NTFS_FRS r;
    NTFS_ATTRIBUTE a;
    EXPECT_EQ(r.Load(v, dir, LOAD_IN_USE), RC_OK);
    EXPECT_EQ(a.Open(&r, RES_NONRESIDENT, AT_INDEX_ALLOCATION, 4, I30_NAME, OPEN_EXISTING), RC_OK);
    uint64_t lcn = 0;
    uint32_t within = 0;
    // The VCN is taken as a count of clusters, which holds where an index buffer is no smaller
    // than a cluster.
    EXPECT_EQ(a.MapOffset(vcn * v->BytesPerCluster, &lcn, &within), RC_OK);
    return lcn * v->BytesPerCluster + within;
}

// The first node of the directory, the root or a buffer below it, with at
// least `wanted` entries that lead to sub-nodes.
NODE_AT NodeWithSubnodes(Planter& p, NTFS_VOLUME* v, uint32_t dir, size_t wanted) {
    NODE_AT n;
    // The root may stand in an extension record of the directory.
    NTFS_FRS r;
    NTFS_ATTRIBUTE root;
    EXPECT_EQ(r.Load(v, dir, LOAD_IN_USE), RC_OK);
    EXPECT_EQ(root.Open(&r, RES_RESIDENT, AT_INDEX_ROOT, 4, I30_NAME, OPEN_EXISTING), RC_OK);
    n.RootRecord = root.HeaderRecord;
    n.Bytes = p.Record(n.RootRecord);
    n.Subnodes = SubnodeEntries(n.Bytes, FindAttr(n.Bytes, AT_INDEX_ROOT));
    // The root is preferred; otherwise the buffers directly below it are tried, and no deeper
    // level. When none has enough entries the root is returned after all, so callers must check
    // the number before they index into Subnodes.
    if (n.Subnodes.size() >= wanted) return n;
    for (uint32_t e : std::vector<uint32_t>(n.Subnodes)) {
        NODE_AT b;
        b.Root = false;
        b.Vcn = SubnodeVcn(n.Bytes, e);
        b.Offset = BufferOffset(v, dir, b.Vcn);
        b.Bytes = p.IndexBuffer(b.Offset, v->IndexBufferBytes());
        b.Subnodes = BufferSubnodes(b.Bytes);
        if (b.Subnodes.size() >= wanted) return b;
    }
    ADD_FAILURE() << "no node with " << wanted << " sub-nodes";
    return n;
}

void PutNode(Planter& p, NODE_AT& n) {
    // A root goes back to the record it was read from, which need not be the directory's own.
    if (n.Root) p.PutRecord(n.RootRecord, n.Bytes);
    else p.PutIndexBuffer(n.Offset, n.Bytes);
}

void BufferReachedTwice(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    const uint32_t dir = RecordOf(v, g_WideDirectory);
    e->First = dir;
    NODE_AT n = NodeWithSubnodes(p, v, dir, 2);
    ASSERT_GE(n.Subnodes.size(), 2u);
    const uint32_t a = n.Subnodes[0], b = n.Subnodes[1];
    // If the two entries led to VCN 0 and 4, both now lead to 0. The buffer at 4 is still marked
    // as used but nothing reaches it, and that is the finding expected.
    Put64(&n.Bytes[b + Get16(&n.Bytes[b + 8]) - 8], SubnodeVcn(n.Bytes, a));
    PutNode(p, n);
}

void SubnodeWithoutAllocation(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    const uint32_t n = RecordOf(v, g_WideDirectory);
    e->First = n;
    std::vector<uint8_t> r = p.Record(n);
    const uint32_t h = FindAttr(r, AT_INDEX_ALLOCATION, "$I30");
    ASSERT_NE(h, 0u);
    // Names are UTF-16, so offset 6 is the fourth character: "$I30" becomes "$I3X". The root still
    // has entries with sub-nodes, but no allocation of its own name to find them in.
    Put16(&r[h + Get16(&r[h + AH_NAME_OFFSET]) + 6], 'X');
    p.PutRecord(n, r);
}

// A buffer's last entry leads back to the buffer itself.
void SubnodeCycle(Planter& p, NTFS_VOLUME* v, EXPECTED*) {
    const uint32_t dir = RecordOf(v, g_WideDirectory);
    NODE_AT root = NodeWithSubnodes(p, v, dir, 1);
    ASSERT_FALSE(root.Subnodes.empty());
    NODE_AT b;
    b.Root = false;
    // When the search already returned a buffer, that one is used; a root supplies the buffer its
    // first entry leads to.
    b.Vcn = root.Root ? SubnodeVcn(root.Bytes, root.Subnodes[0]) : root.Vcn;
    b.Offset = BufferOffset(v, dir, b.Vcn);
    b.Bytes = p.IndexBuffer(b.Offset, v->IndexBufferBytes());
    std::vector<uint8_t>& x = b.Bytes;
    ASSERT_EQ(memcmp(x.data(), "INDX", 4), 0);
    uint32_t entry = 0x18 + Get32(&x[0x18]);
    // Walks to the last entry, which every node has, even an empty one. The assertions keep a bad
    // length from stalling the walk or taking it out of the buffer.
    for (int i = 0; i < 256 && !(Get16(&x[entry + 12]) & 2); i++) {
        ASSERT_GE(Get16(&x[entry + 8]), 16);
        entry += Get16(&x[entry + 8]);
        ASSERT_LT(entry + 16, x.size());
    }
    ASSERT_TRUE(Get16(&x[entry + 12]) & 2);
    // A leaf's last entry has no room for a VCN, so it grows by eight bytes, from 16 to 24 for
    // example, and gets the sub-node flag. The used length in the index header must grow with it,
    // and the allocated length must have those eight bytes to spare.
    if (!(Get16(&x[entry + 12]) & 1)) {
        const uint32_t length = Get32(&x[0x18 + 4]);
        ASSERT_LE(length + 8, Get32(&x[0x18 + 8]));
        Put16(&x[entry + 8], uint16_t(Get16(&x[entry + 8]) + 8));
        Put16(&x[entry + 12], uint16_t(Get16(&x[entry + 12]) | 1));
        Put32(&x[0x18 + 4], length + 8);
    }
    Put64(&x[entry + Get16(&x[entry + 8]) - 8], b.Vcn);
    PutNode(p, b);
}

void IndexEntryOfLengthZero(Planter& p, NTFS_VOLUME*, EXPECTED*) {
    std::vector<uint8_t> r = p.Record(REC_ROOT);
    const uint32_t h = FindAttr(r, AT_INDEX_ROOT);
    const uint32_t value = h + Get16(&r[h + AH_VALUE_OFFSET]);
    // Clears the length of the first entry in the root directory. A walk that simply added it
    // would stay on this entry for ever.
    Put16(&r[value + 0x10 + Get32(&r[value + 0x10]) + 8], 0);
    p.PutRecord(REC_ROOT, r);
}

void ListEntryOfLengthZero(Planter& p, NTFS_VOLUME* v, EXPECTED*) {
    const uint32_t n = RecordOf(v, g_Fragmented);
    std::vector<uint8_t> r = p.Record(n);
    const uint32_t h = FindAttr(r, AT_ATTRIBUTE_LIST);
    ASSERT_NE(h, 0u);
    if (r[h + AH_NONRESIDENT] == 0) {
        const uint32_t value = h + Get16(&r[h + AH_VALUE_OFFSET]);
        // The first entry's length leads to the second, whose own length is cleared. The first
        // stays valid, so the fault is met only after one good step.
        Put16(&r[value + Get16(&r[value + 4]) + 4], 0);
        p.PutRecord(n, r);
        return;
    }
    const uint64_t first = ByteOf(v, n, 0, AT_ATTRIBUTE_LIST);
    const uint32_t second = Get16(&p.Bytes(first + 4, 2)[0]);
    // Mapped anew instead of added to `first`, since the second entry may lie in another cluster.
    // A first entry of 32 bytes puts the zeros at offset 36 of the list.
    p.PutBytes(ByteOf(v, n, second + 4, AT_ATTRIBUTE_LIST), {0, 0});
}

void WrongMirror(Planter& p, NTFS_VOLUME*, EXPECTED* e) {
    e->First = REC_LOGFILE;
    // The byte is in the third record of the $MFTMirr, that is record 2, the $LogFile's. It lies
    // ahead of the sector's last two bytes, so the update sequence still fits and only the
    // comparison with the $MFT can show the difference.
    const uint64_t at = p.MirrorLcn * p.ClusterBytes + 2ull * p.RecordSize + 0x1F0;
    std::vector<uint8_t> b = p.Bytes(at, 1);
    b[0] ^= 0xA5;
    p.PutBytes(at, b);
}

void ShortLog(Planter& p, NTFS_VOLUME*, EXPECTED*) {
    std::vector<uint8_t> r = p.Record(REC_LOGFILE);
    const uint32_t h = FindAttr(r, AT_DATA);
    Put64(&r[h + AH_DATA_SIZE], 4096);
    // The initialized size goes down with the data size, as it must not be the larger of the two;
    // otherwise another fault would be planted as well.
    Put64(&r[h + AH_INITIALIZED], 4096);
    p.PutRecord(REC_LOGFILE, r, true);
}

void Dirty(Planter& p, NTFS_VOLUME*, EXPECTED*) {
    std::vector<uint8_t> r = p.Record(REC_VOLUME);
    const uint32_t h = FindAttr(r, AT_VOLUME_INFORMATION);
    // The flags follow eight reserved bytes and the two version bytes, and their lowest bit is the
    // dirty mark.
    r[h + Get16(&r[h + AH_VALUE_OFFSET]) + 10] |= 1;
    p.PutRecord(REC_VOLUME, r, true);
}

void ClearedBackup(Planter& p, NTFS_VOLUME*, EXPECTED*) {
    // The volume's backup boot sector is the partition's last sector; sector 0 keeps its contents.
    p.PutBytes(uint64_t(p.D.sectors - 1) * 512, std::vector<uint8_t>(512, 0));
}

// $UpCase holds the table of one upper-case mode, or (mode 3) none.
void UpcaseTable(Planter& p, NTFS_VOLUME* v, int mode) {
    std::vector<uint8_t> table(0x20000);
    // The table has 65536 entries of two bytes, 0x20000 bytes in all. Mode 3 starts from the table
    // of mode 1 and then lets 'a' stand for itself, so that it is not that table any more.
    for (uint32_t c = 0; c < 65536; c++) Put16(&table[2 * c], UnicodeToUpper(uint16_t(c), mode == 3 ? 1 : mode));
    if (mode == 3) Put16(&table[2 * 'a'], 'a');
    // One cluster at a time, because the stream's clusters need not be adjacent on the volume.
    for (uint32_t at = 0; at < table.size(); at += v->BytesPerCluster)
        p.PutBytes(ByteOf(v, REC_UPCASE, at),
                   std::vector<uint8_t>(table.begin() + at, table.begin() + at + v->BytesPerCluster));
}
void Upcase3(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    UpcaseTable(p, v, 0);
    e->Trace = "Upcase table has NT 3.x format.";
}
void Upcase4(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    UpcaseTable(p, v, 1);
    e->Trace = "Upcase table has NT 4.x format.";
}
void Upcase5(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    UpcaseTable(p, v, 2);
    e->Trace = "Upcase table has NT 5.x format.";
}
void UpcaseNone(Planter& p, NTFS_VOLUME* v, EXPECTED* e) {
    UpcaseTable(p, v, 3);
    e->First = REC_UPCASE;
}

struct FAULT {
    const char* Name;
    PLANT Plant;
    RC Code;            // 0: the expected trace line and no finding above a warning
    bool ToolsSee;      // ntfsfix -n or ntfsresize fails on the copy (where they look)
};

// A row with RC_OK depends on its plant setting Trace; the others are matched by Code, and by
// First where the plant sets it.
const FAULT FAULTS[] = {
    {"SharedCluster", SharedCluster, RC_NTFS_CLUSTER_NOT_ALLOCATED, true},
    {"OrphanCluster", OrphanCluster, RC_NTFS_LOST_CLUSTERS, true},
    {"RecordMarkedFree", RecordMarkedFree, RC_NTFS_RECORD_MARKED_FREE, false},
    {"RecordMarkedUsed", RecordMarkedUsed, RC_NTFS_RECORD_MARKED_USED, false},
    {"BrokenFixup", BrokenFixup, RC_NTFS_USN, true},
    {"DescendingTypes", DescendingTypes, RC_NTFS_ATTR_ORDER, true},
    {"InstanceTooLarge", InstanceTooLarge, RC_NTFS_INSTANCE, false},
    {"BufferReachedTwice", BufferReachedTwice, RC_NTFS_USED_BUFFER_UNUSED, false},
    {"SubnodeWithoutAllocation", SubnodeWithoutAllocation, RC_NTFS_NO_INDEX_BUFFER, false},
    {"SubnodeCycle", SubnodeCycle, RC_NTFS_INDEX_ENTRY_LONG, false},
    {"IndexEntryOfLengthZero", IndexEntryOfLengthZero, RC_NTFS_INDEX_ENTRY_LONG, false},
    {"ListEntryOfLengthZero", ListEntryOfLengthZero, RC_NTFS_ATTR_POSITION, true},
    {"ZeroLinks", ZeroLinks, RC_NTFS_ZERO_REFCOUNT, false},
    {"StaleEntrySequence", StaleEntrySequence, RC_NTFS_BUFFER_WITHOUT_BITMAP, false},
    {"DirectoryFlagOnFile", DirectoryFlagOnFile, RC_NTFS_INDEX_INFO, false},
    {"WrongMirror", WrongMirror, RC_NTFS_MFT_MIRROR, false},
    {"ShortLog", ShortLog, RC_NTFS_LOG_SHORT, false},
    {"Dirty", Dirty, RC_NTFS_DIRTY, false},
    {"ClearedBackup", ClearedBackup, RC_NTFS_BOOT_BACKUP_MISMATCH, true},
    {"Upcase3", Upcase3, RC_OK, false},
    {"Upcase4", Upcase4, RC_OK, false},
    {"Upcase5", Upcase5, RC_OK, false},
    {"UpcaseNone", UpcaseNone, RC_NTFS_UPCASE_WRONG, true},
};

class NtfsFault : public ::testing::TestWithParam<FAULT> {};

}  // namespace

TEST_P(NtfsFault, IsReported) {
    const FAULT& fault = GetParam();
    const Fixture& f = GetFixture("12");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    // The plants read these two paths, so they must be set before any plant runs.
    g_Fragmented = EnginePath(f.info.at("fragmented"));
    g_WideDirectory = EnginePath(f.info.at("widest index root"));
    NtfsDisk d;
    d.Make(f.image);
    Planter p(d);
    EXPECTED e;
    d.OpenEngine();
    {
        // The block ends the volume object before the engine is closed.
        NTFS_VOLUME v(&d.pi);
        ASSERT_EQ(v.OpenVolume(1, 0), RC_OK);
        fault.Plant(p, &v, &e);
    }
    d.CloseEngine();
    // A failed assertion inside a plant only leaves the plant. This one stops the test when
    // nothing was queued, before an unchanged volume is checked.
    ASSERT_FALSE(p.Pending.empty());
    // Written while the engine is closed and before it opens again, so the check starts from the
    // changed image and not from anything read earlier.
    p.Apply();
    d.OpenEngine();
    RECORDING_CALLBACK cb;
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    CHECK_STATISTICS stats{};
    std::string trace;
    {
        TraceCapture capture;
        (void)kvNtfsCheckDisk(&d.pi, &stats);   // only what it leaves behind is tested
        trace = capture.Text();
    }
    d.CloseEngine();
    if (fault.Code == RC_OK) {
        EXPECT_NE(trace.find(e.Trace), std::string::npos) << trace;
        for (const ERROR_CALL& c : cb.Errors) EXPECT_EQ(c.Severity, SEV_WARNING) << Findings(cb);
    } else {
        bool found = false;
        // One fault can bring several findings with it; a single one that matches is enough, and
        // the others are only shown on failure.
        for (const ERROR_CALL& c : cb.Errors) found = found || (c.Code == fault.Code && (e.First == ANY || c.First == e.First));
        EXPECT_TRUE(found) << "wanted " << fault.Code << "(" << e.First << "), got" << Findings(cb);
    }
    const Verdict verdict = Judge(d.Extract());
    if (fault.ToolsSee) {
        // One of the two tools refusing the copy is enough. Where ToolsSee is false nothing is
        // required of them, neither a refusal nor a pass.
        EXPECT_FALSE(verdict.ntfsfix && verdict.ntfsresize) << verdict.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, NtfsFault, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<FAULT>& i) { return std::string(i.param.Name); });
