// Cluster relocation: evacuations and move maps on filled volumes leave
// fsck.fat clean and every file as it was; invalid maps and maps without
// room are refused before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/bitmap.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "fat/fatvolume.h"
#include "fat/relocate.h"
#include "tests/fat/fatchange_fixture.h"
#include "platform/plat.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace fatchange;

namespace {

struct Layout {
    const char* name;
    DiskShape shape;
    uint32_t files;
    uint32_t rootFiles;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

const Layout kLayouts[] = {
    {"fat16_2k", {16, 8, 4, 10}, 150, 210},
    {"fat32_4k", {32, 40, 8, 44}, 150, 40},
    {"fat16_64k", {16, 40, 128, 42}, 60, 20},
};

class Relocate : public ::testing::TestWithParam<Layout> {};

// The chain of a file as the table holds it.
std::vector<uint32_t> Chain(const FAT_TABLE* t, uint32_t first) {
    std::vector<uint32_t> out;
    uint32_t c = first, steps = 0;
    while (t->IsCluster(c)) {
        out.push_back(c);
        if (t->Step(&c, &steps) != STEP_LINK) break;
    }
    return out;
}

uint32_t StartOf(FAT_VOLUME& v, const char* path) {
    FAT_FILE* f = nullptr;
    if (v.OpenFile(path, &f, 0) != RC_OK) return 0;
    const uint32_t s = f->StartCluster();
    delete f;
    return s;
}

}  // namespace

TEST_P(Relocate, EvacuatingTheTopAndTheBottomKeepsEveryFile) {
    const Layout& l = GetParam();
    ChangeDisk d;
    d.Make(l.shape);
    d.Fill(l.files, l.rootFiles, 11);
    const std::string before = d.Snapshot();
    d.OpenEngine();
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const uint32_t high = v.Table->MaxCluster();
        const uint32_t first = high - high / 3;
        ASSERT_GT(v.Table->CountUsed(first, high), 10u) << "the fixture puts files near the end";
        ASSERT_EQ(v.EvacuateClusters(first, high), RC_OK);
        EXPECT_EQ(v.Table->CountUsed(first, high), 0u);
        // The start of the data area: the FAT32 root and the first directories.
        const uint32_t used = v.Table->CountUsed(2, 40);
        ASSERT_GT(used, 0u);
        ASSERT_EQ(v.EvacuateClusters(2, 40), RC_OK);
        EXPECT_EQ(v.Table->CountUsed(2, 40), 0u);
        if (v.Table->Kind == FAT_KIND_32) {
            EXPECT_GT(v.Table->RootCluster, 40u);
        }
    }
    d.CloseEngine();
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.Snapshot(), before);
    if (l.shape.bits == 32) {
        EXPECT_GT(d.Boot().rootCluster, 40u);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Relocate, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// With buffers for a few clusters only, a pass still moves everything whose
// destination is free, batch after batch, before its FAT writes; swaps go
// through spares in batches too.
TEST(RelocateMap, FewBuffersStillMoveEveryFreeDestinationInOnePass) {
    ChangeDisk d;
    d.Make({16, 40, 128, 42});
    d.Fill(60, 20, 11);
    const std::string before = d.Snapshot();
    // A heap of 960 KiB: the mover's buffers (one per 64 KiB cluster) take
    // a fraction of what is left.
    plat::SetMemoryFigures(64 << 20, 1 << 20);
    HeapForgetForTests();
    d.OpenEngine();
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        FAT_TABLE* t = v.Table;
        const uint32_t high = t->MaxCluster();
        const uint32_t first = high - high / 3;
        const uint32_t used = t->CountUsed(first, high);
        ASSERT_GT(used, 10u);
        std::string text;
        RC rc;
        {
            TraceCapture trace;
            rc = v.EvacuateClusters(first, high);
            text = trace.Text();
        }
        ASSERT_EQ(rc, RC_OK) << text;
        EXPECT_EQ(t->CountUsed(first, high), 0u);
        const std::string line = "FAT_MOVER::Run: pass 1, " + std::to_string(used) + " moves in ";
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_GT(std::stoul(text.substr(at + line.size())), 1u) << "the buffers held fewer than all moves";
        EXPECT_EQ(text.find("FAT_MOVER::Run: pass 2,"), std::string::npos) << text;

        // Neighbouring clusters of many files trade places pairwise.
        std::vector<uint32_t> map(t->EntryCount, 0);
        uint32_t pairs = 0;
        auto data = [&](uint32_t c) { return uint32_t(t->Get(c)) > uint32_t(FAT_RESERVED) && t->Get(c) != FAT_BAD; };
        for (uint32_t c = 2; c + 1 <= high && pairs < 20; c++) {
            if (!data(c) || !data(c + 1)) continue;
            map[c] = c + 1;
            map[c + 1] = c;
            pairs++;
            c++;
        }
        ASSERT_GT(pairs, 5u);
        ASSERT_EQ(v.ExecuteMoveMap(map.data()), RC_OK);
        for (uint32_t i = 0; i < t->EntryCount; i++) ASSERT_EQ(map[i], 0u) << "the map is consumed";
    }
    d.CloseEngine();
    plat::SetMemoryFigures(0, 0);
    HeapForgetForTests();
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.Snapshot(), before);
}

TEST(RelocateMap, SwapsAndRotationsGoThroughSpareClusters) {
    ChangeDisk d;
    d.Make({16, 8, 4, 10});
    d.Fill(40, 10, 3);
    const std::string before = d.Snapshot();
    d.OpenEngine();
    std::vector<uint8_t> dataA, dataB;
    uint32_t a = 0, b = 0, c = 0, startDir = 0;
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        FAT_TABLE* t = v.Table;
        // Three clusters of different files, the first cluster of a directory among them.
        startDir = StartOf(v, "\\D0\\DEEPER~1");
        ASSERT_NE(startDir, 0u);
        const std::vector<uint32_t> tail = Chain(t, StartOf(v, "\\FRAGME~1\\SPREAD~1.DAT"));
        ASSERT_GT(tail.size(), 3u);
        a = tail[1];
        b = startDir;
        c = Chain(t, StartOf(v, "\\R0.DAT")).at(0);
        dataA = d.Read(t->ClusterToSector(a), t->SectsPerCluster);
        dataB = d.Read(t->ClusterToSector(b), t->SectsPerCluster);
        std::vector<uint32_t> map(t->EntryCount, 0);
        // a <-> b swap, and c -> (its neighbour's place) rotation with b's old file? c goes to a free cluster.
        map[a] = b;
        map[b] = a;
        map[c] = t->FindFree(t->MaxCluster() / 2);
        ASSERT_EQ(v.ExecuteMoveMap(map.data()), RC_OK);
        for (uint32_t i = 0; i < t->EntryCount; i++) ASSERT_EQ(map[i], 0u) << "the map is consumed";
        EXPECT_EQ(StartOf(v, "\\D0\\DEEPER~1"), a) << "the directory entry follows its first cluster";
    }
    d.CloseEngine();
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.Snapshot(), before);
    // The data traded places.
    const BootFields f = d.Boot();
    const uint32_t firstData = f.reserved + f.fats * f.sectsPerFat + (f.rootEntries * 32 + 511) / 512;
    auto at = [&](uint32_t cl) { return d.Read(firstData + (cl - 2) * f.sectsPerCluster, f.sectsPerCluster); };
    EXPECT_EQ(at(b), dataA);
    // The directory's "." entry names its new place, which fsck.fat checks too.
    std::vector<uint8_t> dir = at(a);
    EXPECT_EQ(std::memcmp(dir.data(), ".          ", 11), 0);
    EXPECT_EQ(Get16(dir.data() + 26), a);
}

TEST(RelocateMap, InvalidMapsAndMapsWithoutRoomChangeNothing) {
    ChangeDisk d;
    d.Make({16, 8, 4, 10});
    d.Fill(40, 10, 5);
    const std::string image = fixtures::Sha256(d.disk);
    d.OpenEngine();
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        FAT_TABLE* t = v.Table;
        const std::vector<uint32_t> chain = Chain(t, StartOf(v, "\\FRAGME~1\\SPREAD~1.DAT"));
        ASSERT_GT(chain.size(), 2u);
        const uint32_t freeOne = t->FindFree(t->MaxCluster() / 2);
        struct Case {
            const char* what;
            std::vector<std::pair<uint32_t, uint32_t>> moves;
        } cases[] = {
            {"two clusters, one destination", {{chain[0], freeOne}, {chain[1], freeOne}}},
            {"a destination that holds data that stays", {{chain[0], chain[2]}}},
            {"a free source", {{freeOne, freeOne + 1}}},
            {"a destination past the volume", {{chain[0], t->MaxCluster() + 1}}},
        };
        for (const auto& c : cases) {
            std::vector<uint32_t> map(t->EntryCount, 0);
            for (const auto& m : c.moves) map[m.first] = m.second;
            EXPECT_EQ(v.ExecuteMoveMap(map.data()), RC_FAT_ALIGNMENT_MAP) << c.what;
        }
        // More data in the range than free clusters outside it.
        std::vector<uint32_t> map(t->EntryCount, 0);
        EXPECT_EQ(v.BuildEvacuationMap(map.data(), 2, t->MaxCluster()), RC_FAT_NO_SPACE);
        EXPECT_EQ(v.EvacuateClusters(40, 20), RC_FAT_INVALID_CLUSTER);
    }
    d.CloseEngine();
    EXPECT_EQ(fixtures::Sha256(d.disk), image);
}

TEST(RelocateMap, CancelLeavesTheVolumeWhole) {
    ChangeDisk d;
    d.Make({16, 8, 4, 10});
    d.Fill(150, 20, 7);
    const std::string before = d.Snapshot();
    d.OpenEngine();
    {
        RECORDING_CALLBACK cb;
        cb.CancelAtProgress(3, RC_CANCELLED, true);
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const uint32_t high = v.Table->MaxCluster();
        EXPECT_EQ(v.EvacuateClusters(high / 2, high), RC_CANCELLED);
    }
    d.CloseEngine();
    // The cancel comes between transfers, after the last complete pass.
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.Snapshot(), before);
}
