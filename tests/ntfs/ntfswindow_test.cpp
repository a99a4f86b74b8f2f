// The record window and the read-ahead of a stream: whatever is read through
// them is what the plain reads give, in any order, with damaged records, an
// unreadable sector and every slot held.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/diskio.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"

using namespace ntfstest;

namespace {

// One record as a read returns it.
struct READ {
    RC Rc;
    std::vector<uint8_t> Bytes;
    bool operator==(const READ& o) const { return Rc == o.Rc && Bytes == o.Bytes; }
};

READ ReadPlain(NTFS_VOLUME* v, uint32_t n, int mustBeInUse) {
    READ r{0, std::vector<uint8_t>(v->RecordSize)};
    r.Rc = v->ReadRecord(n, r.Bytes.data(), mustBeInUse);
    return r;
}

// Record loads as the check makes them: rc, and the buffer when loaded.
READ LoadAs(NTFS_VOLUME* v, uint32_t n, uint32_t mode) {
    NTFS_FRS f;
    READ r{f.Load(v, n, mode), {}};
    if (r.Rc == RC_OK) r.Bytes.assign(f.Buffer, f.Buffer + v->RecordSize);
    return r;
}

}  // namespace

TEST(NtfsWindow, RecordsReadThroughItAreTheRecordsReadWithout) {
    const Fixture& f = GetFixture("12-4k");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image);
    d.OpenEngine();
    uint32_t count = 0, broken = 0, unsigned_ = 0, unreadable = 0;
    {
        NTFS_VOLUME v(&d.pi);
        ASSERT_EQ(v.OpenVolume(0, 0), RC_OK);
        count = v.GetRecordCount();
        broken = count / 3;
        unsigned_ = count / 2 + 1;
        unreadable = count - 70;
        Planter p(d);
        // A broken update sequence, and a record without its signature.
        std::vector<uint8_t> b = p.Bytes(p.MftLcn * p.ClusterBytes + uint64_t(broken) * p.RecordSize + 1022, 2);
        b[0] ^= 0x55;
        p.PutBytes(p.MftLcn * p.ClusterBytes + uint64_t(broken) * p.RecordSize + 1022, b);
        p.PutBytes(p.MftLcn * p.ClusterBytes + uint64_t(unsigned_) * p.RecordSize, {'X', 'I', 'L', 'E'});
        p.Apply();
        // One unreadable sector in the middle of a stretch.
        plat::AddFault(plat::FaultOp::Read, 0,
                       START + (p.MftLcn * p.ClusterBytes + uint64_t(unreadable) * p.RecordSize) / 512 + 1, 1,
                       ERROR_READ_FAULT);
    }
    NTFS_VOLUME v(&d.pi);
    ASSERT_EQ(v.OpenVolume(0, 0), RC_OK);
    ASSERT_GT(count, 1000u);
    std::vector<READ> plain[2], loaded[2];
    const uint32_t modes[2] = {LOAD_READ | LOAD_EXTENSION, LOAD_IN_USE};
    for (int use = 0; use < 2; use++)
        for (uint32_t n = 0; n < count; n++) {
            plain[use].push_back(ReadPlain(&v, n, use));
            loaded[use].push_back(LoadAs(&v, n, modes[use]));
        }
    EXPECT_EQ(plain[0][broken].Rc, RC_NTFS_USN);
    EXPECT_EQ(plain[1][unsigned_].Rc, RC_NTFS_RECORD_SIGNATURE);
    EXPECT_NE(plain[0][unreadable].Rc, RC_OK);
    EXPECT_EQ(plain[0][unreadable + 1].Rc, RC_OK);

    // In the walk's order, then at random; views held in every slot and
    // more, while others are read.
    std::vector<uint32_t> order(count);
    for (uint32_t n = 0; n < count; n++) order[n] = n;
    std::vector<uint32_t> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(18));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    ASSERT_EQ(v.LoadRecordWindow(), RC_OK);
    // Views held from the start in three stretches leave one slot to the rest.
    NTFS_FRS anchors[3];
    for (uint32_t k = 0; k < 3; k++) {
        ASSERT_EQ(anchors[k].Load(&v, (k + 1) * count / 4 + 5, LOAD_READ | LOAD_VIEW), RC_OK);
        EXPECT_NE(anchors[k].Flags & FRS_VIEW, 0u);
    }
    std::vector<NTFS_FRS> held(6);
    std::vector<int> heldUse(held.size());
    uint32_t views = 0, i = 0;
    for (uint32_t n : order) {
        const int use = int(i++ % 2);
        const std::string at = "record " + std::to_string(n) + (use ? " in use" : "");
        EXPECT_TRUE(ReadPlain(&v, n, use) == plain[use][n]) << at;
        EXPECT_TRUE(LoadAs(&v, n, modes[use] | LOAD_VIEW) == loaded[use][n]) << at;
        // What a held view shows has not changed while others were read.
        NTFS_FRS& h = held[i % held.size()];
        if (h.Flags & FRS_LOADED)
            EXPECT_EQ(std::memcmp(h.Buffer, loaded[heldUse[i % held.size()]][h.Number].Bytes.data(), v.RecordSize), 0)
                << "held record " << h.Number;
        heldUse[i % held.size()] = use;
        const RC rc = h.Load(&v, n, modes[use] | LOAD_VIEW);
        EXPECT_EQ(rc, loaded[use][n].Rc) << at;
        views += (h.Flags & FRS_VIEW) != 0;
    }
    EXPECT_GT(views, count / 2);
    for (NTFS_FRS& a : anchors) {
        EXPECT_EQ(std::memcmp(a.Buffer, loaded[0][a.Number].Bytes.data(), v.RecordSize), 0) << a.Number;
        (void)a.Release();   // tear-down
    }
    // A view held while the window is dropped (as a record write drops it)
    // keeps its bytes until it is released.
    NTFS_FRS last;
    ASSERT_EQ(last.Load(&v, count - 1, LOAD_READ | LOAD_VIEW), RC_OK);
    for (NTFS_FRS& h : held) (void)h.Release();   // tear-down
    v.DropRecordWindow();
    EXPECT_EQ(std::memcmp(last.Buffer, loaded[0][count - 1].Bytes.data(), v.RecordSize), 0);
    (void)last.Release();   // tear-down
    EXPECT_TRUE(ReadPlain(&v, count - 1, 0) == plain[0][count - 1]);
    plat::ClearFaults();
    d.CloseEngine();
}

TEST(NtfsWindow, AStreamReadAheadReadsAsItsClustersAndForgetsAWrite) {
    const Fixture& f = GetFixture("12-4k");
    if (f.image.empty()) GTEST_SKIP() << f.skip;
    NtfsDisk d;
    d.Make(f.image);
    d.OpenEngine();
    NTFS_VOLUME v(&d.pi);
    ASSERT_EQ(v.OpenVolume(1, 0), RC_OK);
    std::string wide = "\\" + f.info.at("widest index root");
    std::replace(wide.begin(), wide.end(), '/', '\\');
    uint32_t dir = 0, parent = 0;
    ASSERT_EQ(v.LookupPath(wide.c_str(), &dir, &parent), RC_OK);
    NTFS_FRS r;
    ASSERT_EQ(r.Load(&v, dir, LOAD_IN_USE), RC_OK);
    NTFS_ATTRIBUTE a;
    ASSERT_EQ(a.Open(&r, RES_NONRESIDENT, AT_INDEX_ALLOCATION, 4, I30_NAME, OPEN_EXISTING), RC_OK);
    const uint32_t size = uint32_t(a.GetStreamSize());
    ASSERT_GT(size, 2 * v.BytesPerCluster);
    std::vector<uint8_t> whole(size), piece(size);
    ASSERT_EQ(a.Read(0, whole.data(), size), RC_OK);
    EXPECT_EQ(a.ReadAhead(size - 1), RC_OK);
    EXPECT_EQ(a.Ahead, nullptr);
    ASSERT_EQ(a.ReadAhead(size), RC_OK);
    ASSERT_NE(a.Ahead, nullptr);
    struct {
        uint64_t Offset;
        uint32_t Length;
    } reads[] = {{0, size}, {1, 100}, {v.BytesPerCluster - 3, 7}, {size - 1, 1}, {size, 0}};
    for (const auto& rd : reads) {
        ASSERT_EQ(a.Read(rd.Offset, piece.data(), rd.Length), RC_OK) << rd.Offset;
        EXPECT_EQ(std::memcmp(piece.data(), whole.data() + rd.Offset, rd.Length), 0) << rd.Offset;
    }
    EXPECT_EQ(a.Read(size - 1, piece.data(), 2), RC_SEEK_ERROR);
    // A write goes to the disk, and the next read takes it from there.
    std::vector<uint8_t> changed(whole.begin(), whole.begin() + v.BytesPerCluster);
    changed[100] ^= 0xFF;
    ASSERT_EQ(a.Write(0, changed.data(), uint32_t(changed.size())), RC_OK);
    EXPECT_EQ(a.Ahead, nullptr);
    ASSERT_EQ(a.Read(100, piece.data(), 1), RC_OK);
    EXPECT_EQ(piece[0], changed[100]);
    (void)a.Close();   // tear-down
    (void)r.Release();   // tear-down
    (void)v.Close();   // tear-down
    d.CloseEngine();
}
