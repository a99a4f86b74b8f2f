// A resize of a filled 1.2 volume whose $Bitmap stream lies in two runs:
// the growth moves the bitmap to one contiguous place, the shrink keeps it
// readable; each judged by ntfs-3g's tools, the engine's check and every
// file of the manifest.
#include <gtest/gtest.h>

#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"
#include "tests/support/ntfsfixtures.h"
#include "tests/support/recording_callback.h"

using namespace ntfstest;

namespace {

bool Bit(const std::vector<uint8_t>& map, uint64_t n) { return map[n / 8] >> (n % 8) & 1; }
void SetBit(std::vector<uint8_t>& map, uint64_t n, bool on) {
    if (on) map[n / 8] |= uint8_t(1 << (n % 8));
    else map[n / 8] &= uint8_t(~(1 << (n % 8)));
}

// A run list pair: the length and the LCN step in their fewest bytes.
void PutPair(std::vector<uint8_t>& out, uint64_t length, int64_t step) {
    auto bytes = [](int64_t v) {
        std::vector<uint8_t> b;
        do {
            b.push_back(uint8_t(v));
            v >>= 8;
        } while (!((v == 0 && !(b.back() & 0x80)) || (v == -1 && (b.back() & 0x80))));
        return b;
    };
    const std::vector<uint8_t> l = bytes(int64_t(length)), s = bytes(step);
    out.push_back(uint8_t(s.size() << 4 | l.size()));
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), s.begin(), s.end());
}

// The second half of the $Bitmap stream goes to the first free clusters
// past a quarter of the volume; the bitmap's bits follow.
void FragmentBitmap(NtfsDisk& d) {
    Planter p(d);
    std::vector<uint8_t> r = p.Record(REC_BITMAP);
    const uint32_t h = FindAttr(r, AT_DATA);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(r[h + 8], 1) << "non-resident";
    const uint32_t pairs = h + Get16(&r[h + 0x20]);
    const uint8_t head = r[pairs];
    const uint32_t lb = head & 15, sb = head >> 4;
    ASSERT_EQ(r[pairs + 1 + lb + sb], 0) << "one run";
    uint64_t length = 0;
    int64_t lcn = 0;
    for (uint32_t i = 0; i < lb; i++) length |= uint64_t(r[pairs + 1 + i]) << (8 * i);
    for (uint32_t i = 0; i < sb; i++) lcn |= int64_t(r[pairs + 1 + lb + i]) << (8 * i);
    if (sb && (r[pairs + lb + sb] & 0x80)) lcn -= int64_t(1) << (8 * sb);
    const uint64_t first = length / 2, second = length - first;
    std::vector<uint8_t> map = p.Bytes(uint64_t(lcn) * p.ClusterBytes, uint32_t(length * p.ClusterBytes));
    const uint64_t clusters = Get64(&d.Read(0, 1)[0x28]) / (p.ClusterBytes / 512);
    uint64_t to = clusters / 4, run = 0;
    for (; to + second < clusters && run < second; to++) run = Bit(map, to) ? 0 : run + 1;
    ASSERT_EQ(run, second) << "no free place for the second run";
    to -= second;
    ASSERT_TRUE(to + second <= uint64_t(lcn) || to >= uint64_t(lcn) + length);
    for (uint64_t c = 0; c < second; c++) {
        SetBit(map, to + c, true);
        SetBit(map, lcn + first + c, false);
    }
    std::vector<uint8_t> list;
    PutPair(list, first, lcn);
    PutPair(list, second, int64_t(to) - lcn);
    list.push_back(0);
    // The attribute grows by whole quadwords when the longer list needs it.
    const uint32_t room = Get32(&r[h + 4]) - Get16(&r[h + 0x20]);
    const uint32_t grow = list.size() > room ? uint32_t((list.size() - room + 7) / 8 * 8) : 0;
    const uint32_t used = Get32(&r[0x18]);
    ASSERT_LE(used + grow, p.RecordSize);
    const uint32_t end = h + Get32(&r[h + 4]);
    r.insert(r.begin() + end, grow, 0);
    r.resize(p.RecordSize);
    Put32(&r[h + 4], Get32(&r[h + 4]) + grow);
    Put32(&r[0x18], used + grow);
    std::fill(r.begin() + pairs, r.begin() + end + grow, 0);
    std::copy(list.begin(), list.end(), r.begin() + pairs);
    p.PutRecord(REC_BITMAP, r);
    p.PutBytes(uint64_t(lcn) * p.ClusterBytes,
               std::vector<uint8_t>(map.begin(), map.begin() + first * p.ClusterBytes));
    p.PutBytes(to * p.ClusterBytes, std::vector<uint8_t>(map.begin() + first * p.ClusterBytes, map.end()));
    p.Apply();
}

// The runs of $Bitmap's stream as ntfsinfo counts them.
std::string BitmapRuns(const std::string& image) {
    std::string out;
    fixtures::Run("ntfsinfo -i 6 -v " + fixtures::Quote(image) + " 2>/dev/null | sed -n 's/^Total runs: //p'", &out);
    return out;
}

void ExpectWhole(NtfsDisk& d, const ntfsfixtures::Fixture& f, const std::string& step) {
    SCOPED_TRACE(step);
    d.OpenEngine();
    ExpectCheckedClean(&d.pi);
    d.CloseEngine();
    std::string report;
    EXPECT_TRUE(ntfsfixtures::Verify(d.Extract(), f.manifest, &report)) << report;
}

}  // namespace

TEST(NtfsResizeBitmap, AFragmentedBitmapMovesWhenTheVolumeGrowsAndShrinks) {
    ntfsfixtures::Fixture f;
    NTFS_FIXTURE_OR_SKIP("v12", f);
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grown" : "shrunk");
        NtfsDisk d;
        d.Make(f.image, 1000);
        FragmentBitmap(d);
        ASSERT_EQ(BitmapRuns(d.Extract()), "2 (fragments: 2)\n");
        ExpectWhole(d, f, "fragmented");
        d.OpenEngine();
        PARTITION_INFO* pi = Listed(FS_NTFS, START);
        ASSERT_NE(pi, nullptr);
        (void)GetPartitionUsage(pi);   // only what it leaves behind is tested
        uint32_t minimum = 0, maximum = 0;
        ASSERT_EQ(GetNonFatLimits(pi, &minimum, &maximum), RC_OK);
        const uint32_t to = grow ? pi->NumSects + pi->NumSects / 4 : minimum;
        RECORDING_CALLBACK cb;
        ASSERT_EQ(ResizeNonFat(pi, to, 0), RC_OK) << Findings(cb);
        d.sectors = pi->NumSects;
        d.CloseEngine();
        const std::vector<uint8_t> boot = d.Read(0, 1);
        EXPECT_EQ(Get64(&boot[0x28]), d.sectors - 1u);
        EXPECT_EQ(d.Read(d.sectors - 1, 1), boot);
        if (grow) {
            EXPECT_EQ(BitmapRuns(d.Extract()), "1 (fragments: 1)\n") << "the grown bitmap in one place";
        }
        ExpectWhole(d, f, "resized");
    }
}
