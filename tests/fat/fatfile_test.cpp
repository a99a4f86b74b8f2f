// The FAT file object: files written, copied, renamed, moved, shrunk and
// deleted through the engine stay readable by mtools and pass fsck.fat -n.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fat/fatvolume.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/fat/fatfixture.h"

using namespace fattest;

namespace {

// Writes data in pieces of at most chunk bytes and returns the first error. WriteFile gets no
// offset, so each call carries on where the one before ended: 7291 bytes with a chunk of 1000 make
// seven full writes and one of 291. chunk must not be 0, or the loop would never advance. With
// empty data, only the result of the open comes back.
RC WriteWhole(FAT_VOLUME& v, const char* path, const std::string& data, uint32_t chunk) {
    FAT_FILE* raw = nullptr;
    RC rc = v.OpenFile(path, &raw, 0);
    // The caller owns what OpenFile hands out, so the unique_ptr takes it at once and frees it on
    // every way out.
    std::unique_ptr<FAT_FILE> f(raw);
    for (size_t done = 0; rc == RC_OK && done < data.size(); done += chunk) {
        const uint32_t n = uint32_t(std::min<size_t>(chunk, data.size() - done));
        rc = v.WriteFile(f.get(), data.data() + done, n);
    }
    return rc;
}

// Reads the file in one call, sized by what the file object reports. Callers have to test *rc as
// well as the string: a failed open returns "", the same as an empty file, and a failed read still
// returns a string of full length.
std::string ReadWhole(FAT_VOLUME& v, const char* path, RC* rc) {
    FAT_FILE* raw = nullptr;
    *rc = v.OpenFile(path, &raw, 0);
    std::unique_ptr<FAT_FILE> f(raw);
    if (*rc != RC_OK) return "";
    std::string data(f->Size(), '\0');
    *rc = v.ReadFile(f.get(), data.data(), f->Size());
    return data;
}

struct Case {
    const char* name;
    VolumeShape shape;
};
// GoogleTest finds this by the argument's type and prints the case's name in place of the struct's
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FatFileOps : public ::testing::TestWithParam<Case> {};

// Runs one sequence of changes on each FAT width. Inside the block the engine's own return codes
// and free counts are checked; after it, fsck.fat and mtools judge the disk independently.
TEST_P(FatFileOps, WrittenRenamedDeletedFilesStayConsistent) {
    FatDisk d;
    d.Make(GetParam().shape);
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/old dir"));
    WriteHostFile(tree + "/Long Name File.txt", Contents("long", 5000));
    WriteHostFile(tree + "/to be deleted.txt", Contents("gone", 9000));
    WriteHostFile(tree + "/KEEP.DAT", Contents("keep", 3000));
    WriteHostFile(tree + "/old dir/INNER.TXT", Contents("inner", 100));
    d.CopyIn(tree);
    d.OpenEngine();

    std::string data, copy;
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const uint32_t cb = v.ClusterBytes;
        // The half cluster and the odd 123 bytes make the data end inside both a cluster and a
        // sector. With 2048-byte clusters this is 6144 + 1024 + 123 = 7291 bytes in four clusters.
        // Writing it in steps of 1000 also makes single writes straddle sector and cluster
        // borders.
        data = Contents("data", cb * 3 + cb / 2 + 123);

        EXPECT_EQ(v.CreateFile("\\NEWDIR", ATTR_DIRECTORY), RC_OK);
        EXPECT_EQ(v.CreateFile("\\NEWDIR\\SUB", ATTR_DIRECTORY), RC_OK);
        EXPECT_EQ(v.CreateFile("\\NEWDIR\\SUB\\DATA.BIN", ATTR_ARCHIVE), RC_OK);
        EXPECT_EQ(v.CreateFile("\\NEWDIR\\SUB\\DATA.BIN", 0), RC_FILE_EXISTS);
        EXPECT_EQ(WriteWhole(v, "\\NEWDIR\\SUB\\DATA.BIN", data, 1000), RC_OK);
        RC rc;
        // The lower-case path must find the entries created in upper case.
        EXPECT_EQ(ReadWhole(v, "\\newdir\\sub\\data.bin", &rc), data);
        EXPECT_EQ(rc, RC_OK);

        EXPECT_EQ(v.CreateFile("\\EMPTY.TXT", 0), RC_OK);
        EXPECT_EQ(v.CopyFile("\\NEWDIR\\SUB\\DATA.BIN", "\\COPY.BIN", 0), RC_OK);
        EXPECT_EQ(v.RenameFile("\\COPY.BIN", "\\RENAMED.BIN", 0), RC_OK);
        // A rename whose target lies in another directory is a move. SUB leaves NEWDIR on the next
        // line, so NEWDIR ends up holding MOVED.BIN alone.
        EXPECT_EQ(v.RenameFile("\\RENAMED.BIN", "\\NEWDIR\\MOVED.BIN", 0), RC_OK);
        EXPECT_EQ(v.RenameFile("\\NEWDIR\\SUB", "\\SUBMOVED", ATTR_DIRECTORY), RC_OK);
        // A rename never replaces an existing target. Both files are read back below to show that
        // the refusal changed neither.
        EXPECT_EQ(v.RenameFile("\\KEEP.DAT", "\\EMPTY.TXT", 0), RC_FILE_EXISTS);
        // The engine is given the short alias that mtools made for the long name; the listing
        // below shows whether the long name went with it.
        EXPECT_EQ(v.RenameFile("\\LONGNA~1.TXT", "\\SHORT.TXT", 0), RC_OK);
        EXPECT_EQ(v.DeleteFile("\\TOBEDE~1.TXT", 0), RC_OK);
        EXPECT_EQ(v.DeleteFile("\\TOBEDE~1.TXT", 0), RC_FILE_NOT_FOUND);

        FAT_FILE* raw = nullptr;
        ASSERT_EQ(v.OpenFile("\\NEWDIR\\MOVED.BIN", &raw, 0), RC_OK);
        std::unique_ptr<FAT_FILE> moved(raw);
        const uint32_t freeBefore = v.Table->CountFreeClusters();
        EXPECT_EQ(v.SetFileSize(moved.get(), 700), RC_OK);
        // Both sizes are rounded up to whole clusters. With 2048-byte clusters, 7291 bytes take 4
        // and 700 take 1, so 3 come free; with 512-byte clusters, 1915 bytes take 4 and 700 take
        // 2, so 2 come free.
        EXPECT_EQ(v.Table->CountFreeClusters(), freeBefore + (uint32_t(data.size()) + cb - 1) / cb - (700 + cb - 1) / cb);
        copy = data.substr(0, 700);

        // raw can be used again because moved already owns the first object.
        ASSERT_EQ(v.OpenFile("\\SHORT.TXT", &raw, 0), RC_OK);
        std::unique_ptr<FAT_FILE> shortFile(raw);
        EXPECT_EQ(v.SetFileSize(shortFile.get(), 0), RC_OK);
        // On FAT a file without data owns no cluster, and its entry says so with start cluster 0.
        EXPECT_EQ(shortFile->StartCluster(), 0u);
    }

    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.VolumeFile("SUBMOVED/DATA.BIN"), data);
    EXPECT_EQ(d.VolumeFile("NEWDIR/MOVED.BIN"), copy);
    EXPECT_EQ(d.VolumeFile("KEEP.DAT"), Contents("keep", 3000));
    EXPECT_EQ(d.VolumeFile("SHORT.TXT"), "");
    EXPECT_EQ(d.VolumeFile("EMPTY.TXT"), "");
    EXPECT_EQ(d.VolumeFile("old dir/INNER.TXT"), Contents("inner", 100));
    const std::string listing = d.Mtools("mdir", "-/ -a -b ::/");
    EXPECT_EQ(listing.find("to be deleted"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Long Name File"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("COPY.BIN"), std::string::npos) << listing;
    // The moved directory's ".." names the root.
    EXPECT_NE(listing.find("::/SUBMOVED/DATA.BIN"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatFileOps,
                         ::testing::Values(Case{"Fat12", {12, 8000, 4, "F12"}}, Case{"Fat16", {16, 40000, 4, "F16"}},
                                           Case{"Fat32", {32, 81920, 1, "F32"}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Contrasts the two kinds of directory: a subdirectory is a cluster chain that grows as entries
// are added, while the FAT16 root has a fixed number of slots, here 32.
TEST(FatFile, DirectoriesGrowAndTheFixedRootFills) {
    FatDisk d;
    d.Make({16, 40000, 1, nullptr, 32});
    d.OpenEngine();
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(v.CreateFile("\\MANY", ATTR_DIRECTORY), RC_OK);
        // 40 entries and "." and ".." take three one-sector clusters.
        for (int i = 0; i < 40; i++) {
            const std::string path = "\\MANY\\FILE" + std::to_string(i) + ".TXT";
            ASSERT_EQ(v.CreateFile(path.c_str(), ATTR_ARCHIVE), RC_OK) << path;
        }
        FAT_FILE* raw = nullptr;
        ASSERT_EQ(v.OpenFile("\\MANY", &raw, ATTR_DIRECTORY), RC_OK);
        std::unique_ptr<FAT_FILE> many(raw);
        uint32_t last = 0, length = 0;
        EXPECT_EQ(v.Table->ChainEnd(many->StartCluster(), &last, &length), RC_OK);
        EXPECT_EQ(length, 3u);

        uint32_t used = 0;
        ASSERT_EQ(v.CountRootEntries(&used), RC_OK);
        // MANY is the one entry so far: the volume was made without a label, which would take a
        // slot of its own.
        EXPECT_EQ(used, 1u);
        RC rc = RC_OK;
        int made = 0;
        // made is also incremented after the create that fails, hence the made - 1 below: 31 files
        // fill slots 2 to 32, the 32nd create fails and made ends at 32. The limit of 100 only
        // ends the loop if the root never fills.
        for (; made < 100 && rc == RC_OK; made++) {
            const std::string path = "\\ROOT" + std::to_string(made);
            rc = v.CreateFile(path.c_str(), 0);
        }
        EXPECT_EQ(rc, RC_FAT_BAD_SECTOR_IN_FS);   // 2009: the fixed root area is full
        EXPECT_EQ(made - 1, 31);
    }
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    const std::string listing = d.Mtools("mdir", "-/ -b ::/MANY");
    EXPECT_NE(listing.find("FILE39.TXT"), std::string::npos) << listing;
}

TEST(FatFile, PathRules) {
    FatDisk d;
    d.Make({16, 40000, 4, nullptr});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/Sub"));
    WriteHostFile(tree + "/plain.txt", "x");
    d.CopyIn(tree);
    d.OpenEngine();
    FAT_VOLUME v(&d.pi);
    ASSERT_EQ(v.Open(), RC_OK);
    FAT_FILE* raw = nullptr;
    struct {
        const char* path;
        uint8_t mask;
        RC rc;
    } lookups[] = {
        {"\\PLAIN.TXT", 0, RC_OK},
        {"plain.txt", 0, RC_OK},
        {"C:\\sub", ATTR_DIRECTORY, RC_OK},
        {"\\PLAIN.TXT\\X", 0, RC_FILE_NOT_FOUND},   // a file is no directory on the way
        {"\\PLAIN.TXT", ATTR_DIRECTORY, RC_FILE_NOT_FOUND},
        {"\\ABCDEFGHIJKLMNOP", 0, RC_FILE_NOT_FOUND},
        {"\\NOPE", 0, RC_FILE_NOT_FOUND},
        {"\\", 0, RC_FILE_NOT_FOUND},
    };
    // raw is cleared after each delete, so a lookup that fails without setting it cannot lead to a
    // second delete of the same object.
    for (const auto& c : lookups) {
        EXPECT_EQ(v.OpenFile(c.path, &raw, c.mask), c.rc) << c.path;
        delete raw;
        raw = nullptr;
    }
    // A nine-character base name runs on into the extension.
    ASSERT_EQ(v.CreateFile("\\ABCDEFGHI", 0), RC_OK);
    ASSERT_EQ(v.OpenFile("\\ABCDEFGH.I", &raw, 0), RC_OK);
    // The entry holds eight base and three extension characters without a dot, so the ninth
    // character, I, becomes the extension. That is why ABCDEFGH.I opens the same file.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw->Entry), 11), "ABCDEFGHI  ");
    delete raw;
    // Twelve characters exceed the eleven an entry can hold, and LONG exceeds the three of an
    // extension. Creating such a name is an invalid path, while looking up an overlong one above
    // is merely not found.
    EXPECT_EQ(v.CreateFile("\\TWELVECHARSX", 0), RC_INVALID_PATH);
    EXPECT_EQ(v.CreateFile("\\A.LONG", 0), RC_INVALID_PATH);
    EXPECT_EQ(v.CreateFile("\\BAD*NAME", 0), RC_INVALID_PATH);
    EXPECT_EQ(v.CreateFile("\\NODIR\\FILE", 0), RC_FILE_NOT_FOUND);
    // A directory cannot move into itself.
    ASSERT_EQ(v.CreateFile("\\SUB\\INNER", ATTR_DIRECTORY), RC_OK);
    // Such a move would leave SUB reachable only through itself, cut off from the root.
    EXPECT_EQ(v.RenameFile("\\SUB", "\\SUB\\INNER\\SUB", ATTR_DIRECTORY), RC_INVALID_PATH);
    EXPECT_EQ(v.CopyFile("\\SUB", "\\SUBCOPY", 0), RC_WRONG_KIND);
}

TEST(FatFile, AWriteThatDoesNotFitLeavesNothingAllocated) {
    FatDisk d;
    d.Make({12, 4000, 1, nullptr});
    d.OpenEngine();
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const uint32_t freeClusters = v.Table->CountFreeClusters();
        ASSERT_EQ(v.CreateFile("\\BIG.BIN", 0), RC_OK);
        const std::string big = Contents("big", (freeClusters + 5) * v.ClusterBytes);
        // The data goes in as one write that needs five clusters more than are free. The new file
        // is empty and the fixed root does not grow, so the free count taken before the create
        // must hold again afterwards.
        EXPECT_EQ(WriteWhole(v, "\\BIG.BIN", big, uint32_t(big.size())), RC_FAT_NO_SPACE);
        EXPECT_EQ(v.Table->CountFreeClusters(), freeClusters);
        const std::string fits = Contents("fits", (freeClusters - 1) * v.ClusterBytes);
        // The same file must still be usable after the failure. Steps of 4096 bytes extend the
        // chain by eight one-sector clusters at a time, until one is left.
        EXPECT_EQ(WriteWhole(v, "\\BIG.BIN", fits, 4096), RC_OK);
        EXPECT_EQ(v.Table->CountFreeClusters(), 1u);
    }
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
}

// A delete whose k-th write fails, for every k: the failure is returned and
// the volume is as it was (the entry and its chain back in every FAT copy),
// so fsck.fat finds nothing and the file reads whole.
TEST(FatFile, ADeleteWhoseWriteFailsLeavesTheVolumeAsItWas) {
    for (const VolumeShape& shape : {VolumeShape{16, 40000, 4, "F16"}, VolumeShape{32, 81920, 1, "F32"}}) {
        SCOPED_TRACE(shape.label);
        uint64_t writes = 0;
        // Round 0 runs without a fault and counts the delete's writes, which sets the limit for
        // the rounds that follow. Each round builds its disk anew, so that write k is the same
        // write every time.
        for (uint64_t k = 0; k == 0 || k <= writes; k++) {
            SCOPED_TRACE("write " + std::to_string(k));
            FatDisk d;
            d.Make(shape);
            const std::string tree = d.tmp.file("tree");
            fixtures::RunOk("mkdir -p " + fixtures::Quote(tree));
            WriteHostFile(tree + "/GONE.BIN", Contents("gone", 5000));
            d.CopyIn(tree);
            d.OpenEngine();
            RC rc;
            {
                FAT_VOLUME v(&d.pi);
                ASSERT_EQ(v.Open(), RC_OK);
                const uint64_t before = plat::WriteCount();
                // Armed only after Open, so that k counts the delete's own writes; the k - 1 lets
                // the earlier ones pass.
                if (k) plat::AddFault(plat::FaultOp::Write, 0, 0, 1ull << 40, ERROR_WRITE_FAULT, 1, int(k - 1));
                rc = v.DeleteFile("\\GONE.BIN", 0);
                if (!k) writes = plat::WriteCount() - before;
                plat::ClearFaults();
            }
            std::string out;
            EXPECT_EQ(d.Fsck(&out), 0) << out;
            if (k == 0) {
                ASSERT_EQ(rc, RC_OK);
                ASSERT_GE(writes, 3u) << "the entry and two FAT copies";
                continue;
            }
            EXPECT_NE(rc, RC_OK);
            EXPECT_EQ(d.VolumeFile("GONE.BIN"), Contents("gone", 5000));
        }
    }
}

// Two five-cluster files get chains that run in a circle. HUGE.BIN also claims a size far beyond
// its chain, so a seek cannot be refused by size alone.
TEST(FatFile, ACyclicChainEndsWithAnErrorInBoundedTime) {
    FatDisk d;
    d.Make({16, 40000, 4, nullptr});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree));
    WriteHostFile(tree + "/HUGE.BIN", Contents("huge", 5 * 2048));
    WriteHostFile(tree + "/LOOP.BIN", Contents("loop", 5 * 2048));
    d.CopyIn(tree);
    d.OpenEngine();
    uint32_t starts[2] = {};
    {
        FAT_VOLUME v(&d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const char* names[2] = {"\\HUGE.BIN", "\\LOOP.BIN"};
        for (int i = 0; i < 2; i++) {
            FAT_FILE* raw = nullptr;
            ASSERT_EQ(v.OpenFile(names[i], &raw, 0), RC_OK);
            std::unique_ptr<FAT_FILE> f(raw);
            starts[i] = f->StartCluster();
            uint32_t last = 0, length = 0;
            ASSERT_EQ(v.Table->ChainEnd(starts[i], &last, &length), RC_OK);
            ASSERT_EQ(length, 5u);
            // The last cluster links back to the first.
            d.SetFatEntry(*v.Table, last, starts[i]);
            // HUGE.BIN claims 4 GB.
            if (i == 0)
                d.Patch(v.Table->ClusterToSector(f->EntryCluster) + f->EntrySector, f->EntryIndex * 32 + 28,
                        {0xF0, 0xFF, 0xFF, 0xFF});
        }
    }
    // Opened after the patches, so this volume starts from the damaged FAT and directory entry.
    FAT_VOLUME v(&d.pi);
    ASSERT_EQ(v.Open(), RC_OK);
    const auto t0 = std::chrono::steady_clock::now();
    FAT_FILE* raw = nullptr;
    ASSERT_EQ(v.OpenFile("\\HUGE.BIN", &raw, 0), RC_OK);
    std::unique_ptr<FAT_FILE> huge(raw);
    // The offset lies below the claimed size of 0xFFFFFFF0, yet means cluster index 2097150, more
    // than a FAT16 volume can have.
    EXPECT_EQ(v.SeekFile(huge.get(), 0xFFFFF000u), RC_SEEK_ERROR);
    EXPECT_EQ(huge->ClusterIndex, SEEK_FAILED_INDEX);
    std::string buf(4096, '\0');
    // The failed seek left its mark in ClusterIndex, and a read from there must report an error
    // rather than return data from some other place.
    EXPECT_EQ(v.ReadFile(huge.get(), buf.data(), 4096), RC_INTERNAL);

    ASSERT_EQ(v.OpenFile("\\LOOP.BIN", &raw, 0), RC_OK);
    std::unique_ptr<FAT_FILE> loop(raw);
    uint32_t last = 0, length = 0;
    EXPECT_EQ(v.Table->ChainEnd(starts[1], &last, &length), RC_FAT_INVALID_ENTRIES);
    // Growing from five clusters to ten needs the end of the chain, which a circle does not have.
    EXPECT_EQ(v.SetFileSize(loop.get(), 10 * 2048), RC_FAT_INVALID_ENTRIES);
    for (int i = 0; i < 2; i++) {
        // A damaged file can still be removed: freeing has to stop once it has gone round the
        // circle.
        EXPECT_EQ(v.DeleteFile(i == 0 ? "\\HUGE.BIN" : "\\LOOP.BIN", 0), RC_OK);
        EXPECT_EQ(v.Table->Get(starts[i]), FAT_FREE);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
