// The cluster-size change on volumes made by mkfs.fat and filled by mcopy:
// grow, shrink, cluster size doubled and halved, FAT16 to FAT32 and back,
// root directory resized. After each, fsck.fat -n is clean on the partition,
// every file reads back the same, the table gives the new size on a cylinder
// boundary and the right type, and the boot sector the chosen layout.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/core/diskio.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/tables/partinfo.h"
#include "engine/prefs/preferences.h"
#include "fat/clusterchange.h"
#include "fat/fatvolume.h"
#include "platform/plat.h"
#include "tests/fat/fatchange_fixture.h"
#include "tests/support/recording_callback.h"

using namespace fatchange;

namespace {

// The interface's side: a callback whose preferences allow FAT32.
struct Interface {
    // Declared before cb because cb keeps a pointer to it: members are destroyed in reverse order,
    // so the preferences outlive the callback that points at them.
    PREFERENCES prefs;
    RECORDING_CALLBACK cb;
    Interface() {
        (void)prefs.SetFAT32Mode(FAT32_MODE_ENABLED);   // the mode that follows is tested
        cb.Prefs = &prefs;
    }
};

struct Volume16 {
    static DiskShape Shape() { return {16, 8, 4, 12}; }   // 63 MB, 2 KB clusters
};

// One row of the matrix: the volume to build, how many files go into it and its root, the single
// choice made on the limits, and what the limits must answer. The layout on disk is then compared
// with the limits' own answers, so a row need not spell it out.
struct Case {
    const char* name;
    DiskShape shape;
    uint32_t files, rootFiles;
    // Sets the choice on the limits object.
    std::function<void(FAT_LIMITS*)> choose;
    // 0 skips the check, for a row where either kind is a right answer. FAT12 has no value of its
    // own: fat12_grow expects LIMITS_FAT16, and the test tells FAT12 from FAT16 by the cluster
    // count.
    uint8_t kind;               // expected LIMITS_FAT16 / LIMITS_FAT32 after the choice
    uint32_t clusterBytes;      // expected cluster size, 0: any
};
// GoogleTest finds this by argument-dependent lookup, so a failing row is printed by its name and
// not as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Volume size that ends on a cylinder boundary when the partition starts SPT sectors into a
// cylinder: CylEnd(11) is 11 * CYL - SPT, and adding the start gives 11 * CYL. A plain multiple of
// CYL would end one track too late and be refused as unaligned.
constexpr uint32_t CylEnd(uint32_t cylinders) { return cylinders * CYL - SPT; }

// Each lambda sets one thing and leaves the rest to the limits, so the rows also test how the
// other settings follow. Shrinking the FAT32 volume to 25 cylinders, for instance, sets only a
// size, yet FAT16 must come out as the kind.
const Case kCases[] = {
    // FAT16 63 MB with 2 KB clusters and more than 200 root entries.
    {"fat16_grow", {16, 8, 4, 12}, 150, 210, [](FAT_LIMITS* l) { l->SetNewSize(CylEnd(11)); }, LIMITS_FAT16, 2048},
    {"fat16_shrink_to_minimum", {16, 8, 4, 12}, 150, 210, [](FAT_LIMITS* l) { l->SetNewSize(l->GetMinimum()); },
     LIMITS_FAT16, 0},
    {"fat16_shrink_one_cylinder", {16, 8, 4, 12}, 150, 210, [](FAT_LIMITS* l) { l->SetNewSize(CylEnd(7)); },
     LIMITS_FAT16, 2048},
    {"fat16_clusters_doubled", {16, 8, 4, 12}, 150, 210, [](FAT_LIMITS* l) { l->SetClusterSize(4096); },
     LIMITS_FAT16, 4096},
    {"fat16_clusters_halved", {16, 8, 4, 12}, 150, 210, [](FAT_LIMITS* l) { l->SetClusterSize(1024); },
     LIMITS_FAT16, 1024},
    {"fat16_root_512_to_1024", {16, 8, 4, 12}, 150, 210, [](FAT_LIMITS* l) { l->SetRootEntries(1024); },
     LIMITS_FAT16, 2048},
    {"fat16_root_1024_to_512", {16, 8, 4, 12, false, 1024}, 150, 210,
     [](FAT_LIMITS* l) { l->SetRootEntries(512); }, LIMITS_FAT16, 2048},
    // FAT12 of one cylinder grown to three: the kind follows the clusters.
    {"fat12_grow", {12, 1, 4, 4}, 60, 40, [](FAT_LIMITS* l) { l->SetNewSize(CylEnd(3)); }, LIMITS_FAT16, 2048},
    // FAT16 313 MB with 8 KB clusters becomes FAT32 with 4 KB clusters.
    {"fat16_to_fat32", {16, 40, 16, 44}, 150, 210, [](FAT_LIMITS* l) { l->SetFatKind(LIMITS_FAT32); }, LIMITS_FAT32,
     4096},
    {"fat16_to_fat32_logical", {16, 40, 16, 44, true}, 80, 30, [](FAT_LIMITS* l) { l->SetFatKind(LIMITS_FAT32); },
     LIMITS_FAT32, 4096},
    // FAT32 565 MB.
    {"fat32_grow", {32, 72, 8, 78}, 150, 40, [](FAT_LIMITS* l) { l->SetNewSize(CylEnd(77)); }, LIMITS_FAT32, 4096},
    {"fat32_shrink_one_cylinder", {32, 72, 8, 78}, 150, 40, [](FAT_LIMITS* l) { l->SetNewSize(CylEnd(71)); },
     LIMITS_FAT32, 4096},
    {"fat32_shrink_to_minimum", {32, 72, 8, 78}, 150, 40, [](FAT_LIMITS* l) { l->SetNewSize(l->GetMinimum()); }, 0,
     0},
    {"fat32_shrink_below_512mib_to_fat16", {32, 72, 8, 78}, 150, 40, [](FAT_LIMITS* l) { l->SetNewSize(CylEnd(25)); },
     LIMITS_FAT16, 0},
    {"fat32_clusters_doubled", {32, 72, 8, 78}, 150, 40, [](FAT_LIMITS* l) { l->SetClusterSize(8192); }, LIMITS_FAT32,
     8192},
    {"fat32_clusters_halved", {32, 72, 16, 78}, 150, 40, [](FAT_LIMITS* l) { l->SetClusterSize(4096); }, LIMITS_FAT32,
     4096},
    {"fat32_to_fat16", {32, 72, 8, 78}, 150, 40, [](FAT_LIMITS* l) { l->SetFatKind(LIMITS_FAT16); }, LIMITS_FAT16, 0},
};

class ClusterChange : public ::testing::TestWithParam<Case> {};

}  // namespace

// Builds and fills the volume, records its contents, makes the row's choice through the limits
// object, carries it out, then compares the disk with the recorded contents and with the values
// the limits promised. Snapshots and fsck run only while the engine is closed.
TEST_P(ClusterChange, KeepsEveryFileAndGivesTheChosenLayout) {
    const Case& c = GetParam();
    ChangeDisk d;
    d.Make(c.shape);
    d.Fill(c.files, c.rootFiles, 21);
    const std::string before = d.Snapshot();
    Interface ui;
    // Kept to tell later whether the choice touched the size at all; by then the boot sector holds
    // the new total.
    const uint32_t oldTotal = d.Boot().totalSects;
    const std::vector<uint8_t> oldBoot = d.Read(0, 1);
    d.OpenEngine();
    uint32_t newSize = 0, clusterBytes = 0, rootEntries = 0;
    uint8_t kind = 0;
    {
        // enGetLimits hands out the base type. The cast must give a FAT_LIMITS, or the row's
        // choice has nothing to act on; the object belongs to the caller, who deletes it once the
        // change is done.
        LIMITS* raw = nullptr;
        ASSERT_EQ(enGetLimits(d.pi, &raw, nullptr), RC_OK);
        FAT_LIMITS* limits = dynamic_cast<FAT_LIMITS*>(raw);
        ASSERT_NE(limits, nullptr);
        c.choose(limits);
        // Copied out now because the checks on the result run after the limits object is gone.
        newSize = limits->GetNewSize();
        clusterBytes = limits->GetClusterSize();
        rootEntries = limits->GetRootEntries();
        kind = limits->GetFatKind();
        if (c.kind != 0) {
            EXPECT_EQ(kind, c.kind) << "the limits chose another kind";
        }
        if (c.clusterBytes != 0) {
            EXPECT_EQ(clusterBytes, c.clusterBytes) << "the limits chose another cluster size";
        }
        // A choice equal to the present layout would leave nothing to do, and every later check
        // would pass without testing the change.
        ASSERT_TRUE(limits->IsChanged());
        // Lives inside this block so that it is destroyed before CloseEngine, as it was built on
        // the engine's partition record d.pi.
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(ChangeClusterSize(&v, limits, 0), RC_OK);
        delete limits;
    }
    d.CloseEngine();

    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    std::string after = d.Snapshot();
    // A primary partition that became FAT32 keeps its FAT16 boot sector in a file.
    const bool backup = kind == LIMITS_FAT32 && c.shape.bits == 16 && !c.shape.logical;
    // Snapshot lines end in two spaces and the path, so the search text with its newline matches
    // this one root file and not a longer name.
    const size_t at = after.find("  ./BOOTSECT.F16\n");
    // Compared both ways: the file must be there when a backup is due, and must be absent
    // otherwise, as on a logical volume or one that was FAT32 already.
    ASSERT_EQ(at != std::string::npos, backup);
    if (backup) {
        // The trailing dash sends the file to standard output, so the text compared is the file
        // itself: exactly the 512 bytes sector 0 held before the change.
        EXPECT_EQ(d.Mtools("mcopy", "-n ::/BOOTSECT.F16 -"), std::string(oldBoot.begin(), oldBoot.end()));
        // Start of the listing line. If it is the first line, rfind gives npos, and adding 1 wraps
        // to 0, which is the right start.
        const size_t line = after.rfind('\n', at) + 1;
        after.erase(line, after.find('\n', at) + 1 - line);
    }
    // Compared as a bool so that a failure prints only the first difference and not two whole
    // listings.
    EXPECT_TRUE(after == before) << FirstDifference(before, after);
    uint32_t start, size, type;
    d.TableEntry(&start, &size, &type);
    EXPECT_EQ(start, d.start);
    // A size the limits left alone leaves the partition's size alone.
    const uint32_t partitionSize = newSize == oldTotal ? d.sectors : newSize;
    EXPECT_EQ(size, partitionSize);
    EXPECT_EQ((uint64_t(start) + size) % CYL, 0u) << "the partition ends on a cylinder";
    const BootFields b = d.Boot();
    EXPECT_EQ(b.sectsPerCluster * b.bytesPerSector, clusterBytes);
    EXPECT_EQ(b.totalSects, newSize);
    // Root directory sectors are rounded up: 512 entries of 32 bytes make 16384 bytes, or 32
    // sectors. FAT32 has 0 root entries here, which adds 0 sectors, so one formula serves all
    // kinds.
    const uint32_t firstData = b.reserved + b.fats * b.sectsPerFat + (b.rootEntries * 32 + 511) / 512;
    // The division drops a last partial cluster. This count alone decides the FAT type: below 4085
    // is FAT12, below 65525 FAT16, anything from there on FAT32.
    const uint32_t clusters = (b.totalSects - firstData) / b.sectsPerCluster;
    if (kind == LIMITS_FAT32) {
        EXPECT_EQ(b.fsType, "FAT32   ");
        EXPECT_GE(clusters, 65525u);
        EXPECT_EQ(type, 0x0Bu);
    } else if (clusters < 4085) {
        EXPECT_EQ(b.fsType, "FAT12   ");
        EXPECT_EQ(type, 0x01u);
    } else {
        EXPECT_EQ(b.fsType, "FAT16   ");
        EXPECT_LT(clusters, 65525u);
        // Type 0x04 is for FAT16 volumes whose sector count fits 16 bits: 65535 sectors give 0x04,
        // 65536 give 0x06.
        EXPECT_EQ(type, newSize <= 0xFFFF ? 0x04u : 0x06u);
    }
    if (kind != LIMITS_FAT32) {
        // At least, not equal: the root may come out larger than asked, but never smaller. FAT32
        // is left out because its root is a cluster chain with no fixed entry count.
        EXPECT_GE(b.rootEntries, rootEntries);
    }
    // The engine reads the result back as a FAT volume of that type.
    d.OpenEngine();
    EXPECT_EQ(d.pi->Kind, FS_FAT);
    EXPECT_EQ(d.pi->Type, type);
    EXPECT_EQ(d.pi->NumSects, partitionSize);
}

// The last argument turns the row's name into the test's suffix, such as fat16_grow, so names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Matrix, ClusterChange, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- pieces

namespace {

// An EA record (one EA set) with one ASCII EA of `text` bytes.
std::vector<uint8_t> EaRecord(uint32_t text, uint8_t fill) {
    const std::string name = "TEST.EA";
    // The value is a type word and a length word, then the text.
    const uint32_t value = 4 + text;
    // The list length counts its own 4 bytes, then 4 bytes of flag, name length and value length,
    // the name with its closing NUL, and the value. For 100 bytes of text: 4 + 4 + 7 + 1 + 104 =
    // 120, so the whole record is 26 + 120 = 146 bytes.
    const uint32_t list = 4 + 4 + uint32_t(name.size()) + 1 + value;
    std::vector<uint8_t> r(26 + list, 0);
    r[0] = 'E';
    r[1] = 'A';
    Put32(r.data() + 26, list);
    uint8_t* e = r.data() + 30;
    e[0] = 0;
    // The length leaves out the closing NUL, though the NUL is stored and counted in the list.
    e[1] = uint8_t(name.size());
    Put16(e + 2, uint16_t(value));
    std::memcpy(e + 4, name.c_str(), name.size() + 1);
    uint8_t* v = e + 4 + name.size() + 1;
    Put16(v, 0xFFFD);
    Put16(v + 2, uint16_t(text));
    // A running pattern that starts at a different byte for each handle, so a set returned under
    // the wrong handle does not compare equal.
    for (uint32_t i = 0; i < text; i++) v[4 + i] = uint8_t(fill + i * 7);
    return r;
}

// "EA DATA. SF" for 2 KB clusters: header and table in one cluster, five
// sets in two groups, of one, one, two, one and three clusters.
struct EaLayout {
    std::vector<uint8_t> file;
    // In the same order as the sets in MakeEaFile; InstallEas and EaSets pair the handle at index
    // i with root file R(2i).DAT. 130 is there to reach the second group of 128 handles.
    std::vector<uint32_t> handles{1, 2, 3, 4, 130};
};
// A handle's set starts at the cluster given by its group's base word plus its own table word.
// Handle 4 is in group 0: base 1 + entry 4 = cluster 5. Handle 130 is in group 130 / 128 = 1: base
// 6 + entry 0 = cluster 6. The cluster numbers below hold only for cb = 2048; with 1024 the last
// record, 5046 bytes from cluster 6, would run past the end of the buffer.
EaLayout MakeEaFile(uint32_t cb) {
    EaLayout l;
    std::vector<uint8_t>& f = l.file;
    // One cluster for header and table, and 1 + 1 + 2 + 1 + 3 for the sets.
    f.assign(9 * cb, 0);
    f[0] = 'E';
    f[1] = 'D';
    // 0xFFFF marks a group or handle without a set. The 240 base words start at byte 32 and end at
    // byte 512, just where the handle table begins.
    for (uint32_t g = 0; g < 240; g++) Put16(f.data() + 32 + 2 * g, 0xFFFF);
    Put16(f.data() + 32, 1);
    Put16(f.data() + 34, 6);
    // The handle table fills the rest of the first cluster: (2048 - 512) / 2 = 768 words, or six
    // groups.
    for (uint32_t h = 0; h < (cb - 512) / 2; h++) Put16(f.data() + 512 + 2 * h, 0xFFFF);
    // The text lengths are picked to fill the clusters stated: 3000 bytes make a record of 3046,
    // which needs two clusters, so entry 3 is skipped and handle 4 has entry 4.
    const struct {
        uint32_t handle, entry, cluster, text;
    } sets[] = {{1, 0, 1, 100}, {2, 1, 2, 900}, {3, 2, 3, 3000}, {4, 4, 5, 10}, {130, 0, 6, 5000}};
    for (const auto& s : sets) {
        Put16(f.data() + 512 + 2 * s.handle, uint16_t(s.entry));
        const std::vector<uint8_t> r = EaRecord(s.text, uint8_t(s.handle));
        std::copy(r.begin(), r.end(), f.begin() + s.cluster * cb);
    }
    return l;
}

// Writes the EA file and gives five root files their handles, through the engine.
void InstallEas(ChangeDisk& d, const EaLayout& l, bool leftoverWorkCopy) {
    d.OpenEngine();
    FAT_VOLUME v(d.pi);
    ASSERT_EQ(v.Open(), RC_OK);
    ASSERT_EQ(v.CreateFile("\\EA DATA. SF", ATTR_HIDDEN | ATTR_SYSTEM), RC_OK);
    FAT_FILE* f = nullptr;
    ASSERT_EQ(v.OpenFile("\\EA DATA. SF", &f, 0), RC_OK);
    ASSERT_EQ(v.WriteFile(f, l.file.data(), uint32_t(l.file.size())), RC_OK);
    delete f;
    for (size_t i = 0; i < l.handles.size(); i++) {
        const std::string path = "\\R" + std::to_string(2 * i) + ".DAT";
        ASSERT_EQ(v.OpenFile(path.c_str(), &f, 0), RC_OK) << path;
        // Changes only the directory entry held in memory; WriteEntry below puts it on disk.
        Put16(f->Entry + DE_EA_HANDLE, uint16_t(l.handles[i]));
        ASSERT_EQ(v.WriteEntry(f), RC_OK);
        delete f;
    }
    if (leftoverWorkCopy) {
        // Stands for a work copy left by an earlier change, which the next change has to cope
        // with; EaSets checks that it is gone afterwards.
        ASSERT_EQ(v.CreateFile("\\\xFF^DATA.MAG", 0), RC_OK);
    }
    // Proves the hand-made file consistent before the change, so that a later failure points at
    // the change and not at the fixture.
    ASSERT_EQ(v.CheckEas(), RC_OK);
    (void)v.Close();   // tear-down
    d.CloseEngine();
}

// Returns each set cut to its real length, in the order of l.handles, so that results from before
// and after a change compare directly. It uses EXPECT throughout because ASSERT cannot be used in
// a function that returns a value.
std::vector<std::vector<uint8_t>> EaSets(ChangeDisk& d, const EaLayout& l, bool changed) {
    std::vector<std::vector<uint8_t>> out;
    d.OpenEngine();
    FAT_VOLUME v(d.pi);
    EXPECT_EQ(v.Open(), RC_OK);
    EXPECT_EQ(v.CheckEas(), RC_OK);
    std::vector<uint8_t> buf(65536);
    for (uint32_t h : l.handles) {
        // Growing the buffer again clears only the part that was cut off, so the front still holds
        // the previous set. Without this fill a short read could pass on old bytes.
        std::fill(buf.begin(), buf.end(), 0);
        EXPECT_EQ(v.ReadEaData(h, buf.data(), uint32_t(buf.size())), RC_OK) << h;
        // The list length at byte 26 counts itself, so the record is 26 bytes plus that: 146 for
        // handle 1.
        buf.resize(26 + Get32(buf.data() + 26));
        out.push_back(buf);
        buf.resize(65536);
    }
    for (size_t i = 0; i < l.handles.size(); i++) {
        FAT_FILE* f = nullptr;
        const std::string path = "\\R" + std::to_string(2 * i) + ".DAT";
        EXPECT_EQ(v.OpenFile(path.c_str(), &f, 0), RC_OK);
        if (f != nullptr) EXPECT_EQ(Get16(f->Entry + DE_EA_HANDLE), l.handles[i]) << "the EA handle is kept";
        delete f;
    }
    FAT_FILE* f = nullptr;
    // Checked only after a change, since before it the work copy may have been put there on
    // purpose.
    if (changed) {
        EXPECT_EQ(v.OpenFile("\\\xFF^DATA.MAG", &f, 0), RC_FILE_NOT_FOUND) << "no work copy is left";
    }
    delete f;
    (void)v.Close();   // tear-down
    d.CloseEngine();
    return out;
}

// Drops the EA file, whose bytes rightly change with the cluster size, and the work copy, which
// may exist before but not after. Lines under five characters are kept without a compare, because
// size() - 5 would wrap around and make compare throw.
std::string WithoutEaFile(const std::string& snapshot) {
    std::istringstream in(snapshot);
    std::string out, line;
    while (std::getline(in, line))
        if (line.size() < 5 || (line.compare(line.size() - 5, 5, " ./EA") != 0 && line.find("DATA.MAG") == std::string::npos))
            out += line + "\n";
    return out;
}

}  // namespace

TEST(ClusterChangeEa, TheEaFileFollowsLargerAndSmallerClusters) {
    const struct {
        const char* what;
        uint32_t clusterBytes;
        bool leftover;
    } cases[] = {{"doubled", 4096, false}, {"halved", 1024, true}, {"quadrupled", 8192, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChangeDisk d;
        d.Make({16, 8, 4, 12});
        d.Fill(40, 20, 31);
        const EaLayout l = MakeEaFile(2048);
        InstallEas(d, l, c.leftover);
        // Read through the engine before the change, so the later comparison is between two
        // results of the same reader.
        const std::vector<std::vector<uint8_t>> sets = EaSets(d, l, false);
        const std::string before = WithoutEaFile(d.Snapshot());
        d.OpenEngine();
        {
            FAT_VOLUME v(d.pi);
            ASSERT_EQ(v.Open(), RC_OK);
            // Size in sectors, cluster size in bytes, root entries, and 1 for FAT32 or 0 for FAT12
            // and FAT16. Passing the volume's own total keeps the size, so only the clusters
            // change.
            const FAT_CHANGE_REQUEST request{v.Table->TotalSects, c.clusterBytes, 512, 0};
            ASSERT_EQ(ChangeFatLayout(&v, request, 0), RC_OK);
        }
        d.CloseEngine();
        std::string out;
        EXPECT_EQ(d.Fsck(&out), 0) << out;
        const std::string after = WithoutEaFile(d.Snapshot());
        EXPECT_TRUE(after == before) << FirstDifference(before, after);
        EXPECT_EQ(d.Boot().sectsPerCluster * 512, c.clusterBytes);
        EXPECT_EQ(EaSets(d, l, true), sets) << "every EA set reads back the same";
        // The EA file takes only the clusters its sets need.
        d.OpenEngine();
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        FAT_FILE* f = nullptr;
        ASSERT_EQ(v.OpenFile("\\EA DATA. SF", &f, 0), RC_OK);
        const uint32_t cb = c.clusterBytes;
        // Header and table first: 512 + 768 * 2 = 2048 bytes, which is two clusters of 1024 or one
        // of the larger sizes. The sets of 146, 946, 3046, 56 and 5046 bytes then take 1 + 1 + 3 +
        // 1 + 5 clusters at 1024, so 13 in all; at 4096 the sum is 7. The check allows one cluster
        // more.
        uint32_t need = (512 + 768 * 2 + cb - 1) / cb;
        for (const auto& s : sets) need += uint32_t((s.size() + cb - 1) / cb);
        EXPECT_LE(f->Size(), need * cb + cb) << "clusters past the sets are given back";
        delete f;
    }
}

TEST(ClusterChangeRefusals, RefusedChangesWriteNothing) {
    ChangeDisk d;
    d.Make({16, 8, 4, 12});
    // A bad cluster where a larger root would go, marked before the files come.
    const BootFields b = d.Boot();
    for (uint32_t k = 0; k < b.fats; k++) {
        std::vector<uint8_t> fat = d.Read(b.reserved + k * b.sectsPerFat, 1);
        // FAT16 entries are two bytes, so this is cluster 4. Going from 512 to 2048 root entries
        // adds 96 sectors, about the first 24 clusters of the data area, and cluster 4 is among
        // them.
        Put16(fat.data() + 2 * 4, 0xFFF7);
        d.Write(b.reserved + k * b.sectsPerFat, fat);
    }
    d.Fill(150, 210, 41);
    // More data than one cylinder holds.
    const std::string big = d.tmp.file("big");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(big));
    WriteFile(big + "/BIG.BIN", 9u << 20, 5);
    d.CopyIn(big);
    // A hash of the whole disk, so a stray write to the table, the boot sector, a FAT or the data
    // would show.
    const std::string image = fixtures::Sha256(d.disk);
    d.OpenEngine();
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        const uint32_t total = v.Table->TotalSects;
        // Each row breaks one condition and expects that condition's own code. 7 * CYL lacks the -
        // SPT of an aligned size, and 63 MB in 4 KB clusters gives some 16000 clusters, far below
        // the 65525 FAT32 needs.
        const struct {
            const char* what;
            FAT_CHANGE_REQUEST request;
            RC expected;
        } cases[] = {
            {"a root of 2048 entries over the bad cluster", {total, 2048, 2048, 0}, RC_BAD_SECTOR_IN_FS},
            {"a size the data do not fit", {CYL - SPT, 2048, 512, 0}, RC_FAT_NO_SPACE},
            {"a size that does not end on a cylinder", {7 * CYL, 2048, 512, 0}, RC_RESIZE_UNALIGNED},
            {"FAT32 at a size with too few clusters", {total, 4096, 0, 1}, RC_FAT_CLUSTER_COUNT},
            {"a cluster size that is no power of two", {total, 3072, 512, 0}, RC_CLUSTER_SIZE_INVALID},
        };
        // All requests use the same open volume, so a refusal must also leave the volume object
        // fit for the next request.
        for (const auto& c : cases) EXPECT_EQ(ChangeFatLayout(&v, c.request, 0), c.expected) << c.what;
    }
    d.CloseEngine();
    EXPECT_EQ(fixtures::Sha256(d.disk), image) << "nothing was written";
}

TEST(ClusterChangeRefusals, CancelBeforeThePointOfNoReturnLeavesTheOldVolume) {
    ChangeDisk d;
    d.Make({16, 8, 4, 12});
    d.Fill(150, 210, 43);
    const std::string before = d.Snapshot();
    d.OpenEngine();
    {
        RECORDING_CALLBACK cb;
        cb.CancelAtProgress(4, RC_CANCELLED, true);
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        // A shrink from eight cylinders to five, cancelled on the way. The old volume must still
        // be whole: clean for fsck, same files, and the table with its old size and type.
        EXPECT_EQ(ChangeFatLayout(&v, FAT_CHANGE_REQUEST{5 * CYL - SPT, 2048, 512, 0}, 0), RC_CANCELLED);
    }
    d.CloseEngine();
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.Snapshot(), before);
    uint32_t start, size, type;
    d.TableEntry(&start, &size, &type);
    EXPECT_EQ(size, d.sectors);
    EXPECT_EQ(type, 0x06u);
}

namespace {

// A table of 100 clusters of one sector, with chains given as lists.
struct SmallTable {
    FAT_TABLE t;
    explicit SmallTable(const std::vector<std::vector<uint32_t>>& chains) {
        t.BytesPerSector = 512;
        t.SectsPerCluster = 1;
        t.NumFats = 2;
        t.SectsPerFat = 1;
        t.ReservedSects = 1;
        t.RootEntries = 16;
        t.ClusterCount = 100;
        // Comes after the reserved, FAT and root fields because the first data sector depends on
        // them: 1 + 2 * 1 + 1 = 4, so the total is 104.
        t.TotalSects = t.FirstDataSector() + 100;
        // 100 clusters plus entries 0 and 1, which stand for no cluster.
        EXPECT_EQ(t.ResizeEntries(102), RC_OK);
        // Links each cluster to the next in its list and ends the last: {2, 9, 4} gives 2 to 9, 9
        // to 4, and 4 the end mark. A cluster may appear in one list only, or the later list would
        // overwrite the earlier link.
        for (const auto& c : chains)
            for (size_t i = 0; i < c.size(); i++) t.Set(c[i], i + 1 < c.size() ? int32_t(c[i + 1]) : FAT_EOC);
    }
    // The map carried out, as the executor leaves the table.
    void Apply(const std::vector<uint32_t>& map) {
        std::vector<int32_t> out(t.EntryCount, 0);
        // The IsCluster test comes first so that map is never indexed with a value that is not a
        // cluster number.
        auto moved = [&](uint32_t c) { return t.IsCluster(c) && map[c] != 0 ? map[c] : c; };
        for (uint32_t c = 2; c <= t.MaxCluster(); c++) {
            const int32_t v = t.Get(c);
            if (v == FAT_FREE || v == FAT_RESERVED) continue;
            // A value that is not a cluster number, such as the end mark, is carried over as it
            // is.
            out[moved(c)] = t.IsCluster(uint32_t(v)) ? int32_t(moved(uint32_t(v))) : v;
        }
        for (uint32_t c = 0; c < out.size(); c++) t.Set(c, out[c]);
    }
};

}  // namespace

TEST(ClusterAlignment, ChainsInPlaceStayAndOthersMoveToWholeGroups) {
    // Groups are two clusters and start at 2 + shift. In the odd row the groups are 3-4, 5-6, 7-8
    // and 11-12, so with shift 1 every chain already fits. In the mixed row most adjacent pairs
    // start on even numbers, so the shift is 0 and the chains at 9 and 13 must move.
    const struct {
        const char* what;
        std::vector<std::vector<uint32_t>> chains;
        uint32_t shift;     // the shift the votes give
        bool moves;
    } cases[] = {
        {"even pairs", {{2, 3}, {4, 5, 6, 7}, {8}, {10, 11, 12}}, 0, false},
        {"odd pairs", {{3, 4}, {5, 6, 7, 8}, {11, 12}}, 1, false},
        {"mixed phases", {{2, 3}, {4, 5, 6, 7}, {9, 10}, {13, 20, 21}}, 0, true},
        {"a fragmented chain", {{2, 9, 4, 30, 31, 17}}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallTable s(c.chains);
        // The choice of shift and the map are both made while the links exist; they are freed
        // before Apply rewrites the chains they were built from.
        ASSERT_EQ(s.t.BuildPrevLinks(), RC_OK);
        EXPECT_EQ(ChooseAlignmentShift(&s.t, 2), c.shift);
        std::vector<uint32_t> map(s.t.EntryCount, 0);
        // The map starts out as all zeros, meaning nothing moves. The first group begins at 2 +
        // shift, so with shift 1 cluster 2 lies outside all groups.
        ASSERT_EQ(BuildAlignmentMap(&s.t, map.data(), 2, c.shift, 2 + c.shift, s.t.MaxCluster()), RC_OK);
        s.t.FreePrevLinks();
        const bool moves = std::any_of(map.begin(), map.end(), [](uint32_t d) { return d != 0; });
        EXPECT_EQ(moves, c.moves);
        s.Apply(map);
        EXPECT_EQ(VerifyAlignment(&s.t, 2, c.shift, 2 + c.shift, s.t.MaxCluster()), 1);
    }
}

// The 100 clusters form 50 groups and all are in use. {99, 100} straddles groups 48 and 49, and
// {101} starts in the middle of group 49. Each needs a group of its own, but the chain at 98 keeps
// group 48, so only group 49 remains.
TEST(ClusterAlignment, NoFreeGroupIsNoRoom) {
    // Groups 0-47 hold aligned pairs, group 48 a one-cluster chain in place;
    // two chains out of phase share what is left, one group for two.
    std::vector<std::vector<uint32_t>> chains;
    for (uint32_t g = 0; g < 48; g++) chains.push_back({2 + 2 * g, 3 + 2 * g});
    chains.push_back({98});
    chains.push_back({99, 100});
    chains.push_back({101});
    SmallTable s(chains);
    ASSERT_EQ(s.t.BuildPrevLinks(), RC_OK);
    std::vector<uint32_t> map(s.t.EntryCount, 0);
    EXPECT_EQ(BuildAlignmentMap(&s.t, map.data(), 2, 0, 2, s.t.MaxCluster()), RC_FAT_NO_SPACE);
}

TEST(ClusterChangeKinds, Fat32BackToFat16TakesTheKeptBootSector) {
    ChangeDisk d;
    d.Make({16, 40, 16, 44});
    d.Fill(60, 50, 51);
    const std::string before = d.Snapshot();
    const std::vector<uint8_t> boot16 = d.Read(0, 1);
    d.OpenEngine();
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(ChangeFatLayout(&v, FAT_CHANGE_REQUEST{v.Table->TotalSects, 4096, 0, 1}, 0), RC_OK);
    }
    EXPECT_EQ(d.Boot().fsType, "FAT32   ");
    // Makes the second change start from what is on the disk, not from state the engine kept from
    // the first.
    d.ReopenEngine();
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(v.Table->Kind, FAT_KIND_32);
        // Asks for 16 KB clusters, not the 8 KB the volume began with, so a boot sector copied
        // back without new parameters would fail the check for 32 sectors per cluster.
        ASSERT_EQ(ChangeFatLayout(&v, FAT_CHANGE_REQUEST{v.Table->TotalSects, 16384, 512, 0}, 0), RC_OK);
    }
    d.CloseEngine();
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    const BootFields b = d.Boot();
    EXPECT_EQ(b.fsType, "FAT16   ");
    EXPECT_EQ(b.sectsPerCluster, 32u);
    // The loader of the FAT16 boot sector is back; the parameters are the new ones.
    const std::vector<uint8_t> boot = d.Read(0, 1);
    // Bytes 62 to 509 hold the boot code: the FAT16 parameters end before 62, and the two
    // signature bytes at 510 are left out.
    EXPECT_TRUE(std::equal(boot.begin() + 62, boot.begin() + 510, boot16.begin() + 62));
    uint32_t start, size, type;
    d.TableEntry(&start, &size, &type);
    EXPECT_EQ(type, 0x06u);
    std::string after = d.Snapshot();
    const size_t at = after.find("  ./BOOTSECT.F16\n");
    // The backup file stays on the volume after the way back, so its line has to be there and is
    // cut out before the comparison.
    ASSERT_NE(at, std::string::npos);
    const size_t line = after.rfind('\n', at) + 1;
    after.erase(line, after.find('\n', at) + 1 - line);
    EXPECT_TRUE(after == before) << FirstDifference(before, after);
}

TEST(ClusterChangeKinds, BadClustersStayBadAndLostChainsAreFreed) {
    ChangeDisk d;
    d.Make({16, 8, 4, 12});
    const BootFields b = d.Boot();
    const uint32_t firstData = b.reserved + b.fats * b.sectsPerFat + (b.rootEntries * 32 + 511) / 512;
    const uint32_t bad = 20001, lost1 = 25001, lost2 = 25002;
    // Sets one FAT16 entry in every FAT copy, so the copies stay equal. For cluster 20001 the byte
    // offset is 40002, which is sector 78 of the FAT, byte 66.
    auto poke = [&](uint32_t cluster, uint16_t value) {
        for (uint32_t k = 0; k < b.fats; k++) {
            const uint32_t sector = b.reserved + k * b.sectsPerFat + cluster * 2 / 512;
            std::vector<uint8_t> s = d.Read(sector, 1);
            Put16(s.data() + cluster * 2 % 512, value);
            d.Write(sector, s);
        }
    };
    // Marked before the files are copied so that none of them is placed on it; the lost chain is
    // written after them and belongs to no directory entry.
    poke(bad, 0xFFF7);
    d.Fill(150, 210, 53);
    poke(lost1, uint16_t(lost2));
    poke(lost2, 0xFFFF);
    const std::string before = d.Snapshot();
    std::string out;
    // Shows that fsck does object to the lost chain, so its clean result after the change means
    // the chain was freed.
    ASSERT_NE(d.Fsck(&out), 0) << "the lost chain is there";
    d.OpenEngine();
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(v.Table->Get(lost1), int32_t(lost2)) << "the fixture's files left the lost chain's clusters alone";
        ASSERT_EQ(ChangeFatLayout(&v, FAT_CHANGE_REQUEST{v.Table->TotalSects, 4096, 512, 0}, 0), RC_OK);
    }
    d.CloseEngine();
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.Snapshot(), before);
    const BootFields n = d.Boot();
    const uint32_t newFirst = n.reserved + n.fats * n.sectsPerFat + (n.rootEntries * 32 + 511) / 512;
    // Finds the new number of the cluster holding the old bad one: old cluster to sector, then
    // sector to new cluster. If the data area kept its start, (20001 - 2) * 4 = 79996 sectors in,
    // divided by 8 and plus 2, gives 10001.
    const uint32_t j = (firstData + (bad - 2) * b.sectsPerCluster - newFirst) / n.sectsPerCluster + 2;
    const std::vector<uint8_t> s = d.Read(n.reserved + j * 2 / 512, 1);
    EXPECT_EQ(Get16(s.data() + j * 2 % 512), 0xFFF7) << "the cluster holding the bad sectors is bad";
}

TEST(ClusterChangeKinds, AGrowTestsTheAddedSectorsAndMarksTheBadOnes) {
    ChangeDisk d;
    d.Make({16, 8, 4, 12});
    d.Fill(60, 40, 61);
    const std::string before = d.Snapshot();
    d.OpenEngine();
    // A sector of the ninth cylinder cannot be read.
    const uint32_t badSector = 9 * CYL + 1000 - d.start;
    plat::AddFault(plat::FaultOp::Read, 0, uint64_t(d.start) + badSector, 1, 23);
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        ASSERT_EQ(ChangeFatLayout(&v, FAT_CHANGE_REQUEST{CylEnd(11), 2048, 512, 0}, CHANGE_TEST_ADDED), RC_OK);
        // Looked up after the change, when the table describes the grown volume. Exactly one bad
        // cluster may result, so a single unreadable sector must not cost its neighbours.
        const uint32_t c = v.Table->SectorToCluster(badSector);
        EXPECT_EQ(v.Table->Get(c), FAT_BAD);
        EXPECT_EQ(v.Table->CountBadClusters(), 1u);
    }
    plat::ClearFaults();
    d.CloseEngine();
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.Snapshot(), before);
}

TEST(ClusterChangeKinds, AVolumeOfAnotherMediaByteKeepsItAndOpensAgain) {
    // mkfs.fat -M 0xF0: the boot sector and entry 0 of both FATs carry 0xF0.
    ChangeDisk d;
    d.Make({16, 8, 4, 12});
    const BootFields b = d.Boot();
    // Byte 21 of the boot sector is the media byte; the rest of the sector is written back as
    // read.
    d.Write(0, [&] {
        std::vector<uint8_t> s = d.Read(0, 1);
        s[21] = 0xF0;
        return s;
    }());
    for (uint32_t k = 0; k < b.fats; k++) {
        std::vector<uint8_t> s = d.Read(b.reserved + k * b.sectsPerFat, 1);
        // Only the low byte of entry 0 carries the media byte; its high byte stays 0xFF, so the
        // entry reads 0xFFF0.
        s[0] = 0xF0;
        d.Write(b.reserved + k * b.sectsPerFat, s);
    }
    d.Fill(60, 40, 67);
    const std::string before = d.Snapshot();
    // Reads the boot sector afresh on each call, because the change may alter the size of the FATs
    // and so the place of the second one.
    auto media = [&](const char* when) {
        const BootFields n = d.Boot();
        EXPECT_EQ(d.Read(0, 1)[21], 0xF0) << when;
        for (uint32_t k = 0; k < n.fats; k++)
            EXPECT_EQ(Get16(d.Read(n.reserved + k * n.sectsPerFat, 1).data()), 0xFFF0) << when << ", FAT " << k;
    };
    d.OpenEngine();
    {
        FAT_VOLUME v(d.pi);
        ASSERT_EQ(v.Open(), RC_OK);
        // A small rewrite of the boot sector, checked on its own so that a media byte lost there
        // is not put down to the cluster change.
        ASSERT_EQ(v.SetSerialNumber(0x0BADF00D), RC_OK);
        media("after the boot sector was rewritten");
        ASSERT_EQ(ChangeFatLayout(&v, FAT_CHANGE_REQUEST{v.Table->TotalSects, 4096, 512, 0}, 0), RC_OK);
        media("after the clusters doubled");
    }
    d.ReopenEngine();
    {
        FAT_VOLUME v(d.pi);
        EXPECT_EQ(v.Check(), RC_OK);
        EXPECT_EQ(v.Table->Media, 0xF0);
    }
    d.CloseEngine();
    std::string out;
    EXPECT_EQ(d.Fsck(&out), 0) << out;
    EXPECT_EQ(d.Snapshot(), before);
}
