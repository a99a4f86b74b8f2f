// The conversion of FAT volumes made by mkfs.fat and filled by mcopy, judged
// by the kernel: every file with its checksum, name and time, free space as
// the engine counts it, and the engine's own check clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "engine/messages/messages.h"
#include "fat/fatfile.h"
#include "fat/fatvolume.h"
#include "hpfs/hpfsstate.h"
#include "tests/fat/eafixture.h"
#include "tests/hpfs/convertfixture.h"
#include "tests/hpfs/hpfsfixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"

using namespace converttest;

namespace {

struct Converted {
    std::unique_ptr<ConvertDisk> d = std::make_unique<ConvertDisk>();
    FileList before;
    uint32_t freeSects = 0;
};

// The bytes still free, less a margin.
uint64_t FreeBytes(ConvertDisk& d) {
    return std::stoull(fixtures::RunOk("LANG=C mdir -i " + fixtures::Quote(d.Image()) +
                                       " ::/ | grep 'bytes free' | tr -dc '0-9'"));
}

struct Case {
    const char* name;
    fattest::VolumeShape fat;
    TreeShape tree;
    void (*prepare)(ConvertDisk& d);
};

void Nothing(ConvertDisk&) {}

// Files of 9, 481 and (at 2 KiB clusters) 28,801 runs.
void Fragmented(ConvertDisk& d) {
    PutFile(d, "FRAG9.BIN", 27 * 512 - 100);
    PutFile(d, "FRAG481.BIN", 481 * 512);
    d.Fragment("FRAG9   BIN", 9);
    d.Fragment("FRAG481 BIN", 481);
}

void ManyRuns(ConvertDisk& d) {
    PutFile(d, "FRAG28K.BIN", 28801ull * 2048 - 7);
    d.Fragment("FRAG28K BIN", 28801);
}

// Filled to its last cluster, which lies at the partition's end; the free
// space is a hole below.
void FullToTheEnd(ConvertDisk& d) {
    PutFile(d, "HOLE.BIN", 3 << 20);
    PutFile(d, "FILLER.BIN", FreeBytes(d) - 4096);
    d.Mtools("mdel", "::/HOLE.BIN");
}

void ManyBadSectors(ConvertDisk& d) { d.MarkBad(600); }

// The partition's type with its hidden bit; the result keeps it (0x17).
void Hidden(ConvertDisk& d) {
    char type[8];
    snprintf(type, sizeof type, "%x", unsigned(d.TableType() | 0x10));
    fixtures::RunOk("sfdisk -q --no-reread --no-tell-kernel --part-type " + fixtures::Quote(d.disk) + " 1 " +
                    type + " 2>&1");
}

// Converts each case's filled volume, then judges all in one boot: every
// file with its checksum and time, free space as the engine counts it; then
// the kernel writes into every result and the engine's check stays clean.
void ConvertAndJudge(const std::vector<Case>& cases) {
    std::vector<Converted> done(cases.size());
    std::vector<hpfsoracle::Job> jobs;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        Converted& c = done[i];
        c.d->Make(cases[i].fat);
        const std::string tree = c.d->tmp.file("tree");
        MakeTree(tree, cases[i].tree);
        c.d->Fill(tree);
        cases[i].prepare(*c.d);
        std::string fsck;
        ASSERT_EQ(c.d->Fsck(&fsck), 0) << fsck;
        c.before = c.d->Files();
        ASSERT_GE(c.before.md5.size(), cases[i].tree.files);
        const uint8_t hidden = c.d->TableType() & 0x10;
        ASSERT_EQ(c.d->Convert(0, &c.freeSects), 0u);
        EXPECT_EQ(c.d->TableType(), 0x07 | hidden);
        EXPECT_EQ(c.d->CheckHpfs(), 0u);
        jobs.emplace_back(c.d->disk, 1);
    }
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    hpfsoracle::Options times;
    times.times = true;
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, times, &output)) << output;
    ASSERT_EQ(reports.size(), cases.size()) << output;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        ExpectSame(reports[i], done[i].before, done[i].freeSects);
    }

    // The kernel writes into every result; the engine's check stays clean.
    const std::string more = done[0].d->tmp.file("more");
    MakeTree(more, {30, 99, false, true});
    for (auto& job : jobs) job.fillTree = more;
    ASSERT_TRUE(hpfsoracle::Run(jobs, &reports, {}, &output)) << output;
    ASSERT_EQ(reports.size(), cases.size()) << output;
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(reports[i].fillOk && reports[i].clean) << reports[i].text;
        EXPECT_EQ(done[i].d->CheckHpfs(), 0u);
    }
}

}  // namespace

// The matrix: FAT12 and FAT16 of 1 to 64 sectors per cluster from 2 MiB to
// 2 GiB, with fragmented files, a data area below sector 20, clusters at the
// partition's end, more than 511 bad sectors, nested paths past 300 bytes
// and a hidden partition.
TEST(HpfsConvertOracle, FilledVolumesConvertWithEveryFile) {
    HPFS_ORACLE_OR_SKIP();
    ConvertAndJudge({
        {"fat12 2M spc1 deep", {12, 4096, 1, "TINY"}, {60, 1, true, true}, Nothing},
        {"fat12 8M spc4", {12, 16384, 4, "SMALL4"}, {120, 2}, Nothing},
        {"fat12 8M spc16 hidden", {12, 16384, 16, "HIDDEN16"}, {80, 12}, Hidden},
        {"fat12 100M spc64", {12, 204800, 64, "BIG12"}, {60, 13}, Nothing},
        {"fat16 8M spc1 fragmented", {16, 16384, 1, "FRAG"}, {100, 3, false, true}, Fragmented},
        {"fat16 100M spc4 28801 runs", {16, 204800, 4, "MID4"}, {300, 4}, ManyRuns},
        {"fat16 100M spc16", {16, 204800, 16, "MID16"}, {300, 5, true}, Nothing},
        {"fat16 1G spc64", {16, 2097152, 64, "BIG64"}, {200, 6}, Nothing},
        {"fat16 2G spc64", {16, 4192000, 64, "HUGE64"}, {100, 7}, Nothing},
        {"fat12 data below sector 20", {12, 4096, 1, "LOW", 16, 1, 1}, {40, 8, false, true, false}, Nothing},
        {"fat16 full to the partition end", {16, 48132, 1, "FULL", 0, 0, 0, true}, {60, 9, false, true},
         FullToTheEnd},
        {"fat16 600 bad sectors", {16, 16384, 1, "BAD"}, {100, 10, false, true}, ManyBadSectors},
    });
}

// 10,000 files take mcopy some minutes: run with CORVALE_SLOW_TESTS=1.
TEST(HpfsConvertOracle, TenThousandFiles) {
    HPFS_ORACLE_OR_SKIP();
    if (getenv("CORVALE_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set CORVALE_SLOW_TESTS=1 to run";
    ConvertAndJudge({{"fat16 10000 files", {16, 204800, 4, "MANY"}, {10000, 11, false, true, false}, Nothing}});
}


// Each refusal comes before the first write: the whole disk image is as it
// was, and the code has a text to show.
TEST(HpfsConvert, RefusalsLeaveTheImageUnchanged) {
    struct Refusal {
        const char* name;
        fattest::VolumeShape fat;
        RC expected;
        void (*spoil)(ConvertDisk& d);
    };
    const std::vector<Refusal> cases = {
        {"fat32", {32, 140000, 1, "BIG32"}, RC_FS_NOT_SUPPORTED, [](ConvertDisk&) {}},
        {"no room", {12, 4096, 1, "FULL"}, RC_FAT_NO_SPACE,
         [](ConvertDisk& d) {
             // Leaves fewer free sectors than the structures take.
             fixtures::RunOk("head -c 1960000 /dev/urandom > " + fixtures::Quote(d.tmp.file("big")));
             d.Mtools("mcopy", fixtures::Quote(d.tmp.file("big")) + " ::/BIG.BIN");
         }},
        {"compressed", {16, 16384, 1, "STAC"}, RC_HPFS_STAC_VOLUME,
         [](ConvertDisk& d) {
             fixtures::RunOk("echo stac > " + fixtures::Quote(d.tmp.file("s")));
             d.Mtools("mcopy", fixtures::Quote(d.tmp.file("s")) + " ::/STACVOL.DSK");
         }},
        {"size against chain", {16, 16384, 1, "DAMAGED"}, RC_FAT_SIZE_MISMATCH,
         [](ConvertDisk& d) {
             fixtures::RunOk("head -c 3000 /dev/urandom > " + fixtures::Quote(d.tmp.file("f")));
             d.Mtools("mcopy", fixtures::Quote(d.tmp.file("f")) + " ::/FILE.BIN");
             // The first root entry's size claims more clusters than its chain.
             const std::vector<uint8_t> boot = d.Read(0, 1);
             const uint32_t root = (boot[14] | boot[15] << 8) + boot[16] * (boot[22] | boot[23] << 8);
             std::vector<uint8_t> dir = d.Read(root, 1);
             uint32_t at = 0;
             while (at < 512 && (dir[at] == 0xE5 || (dir[at + 11] & 0x08))) at += 32;
             ASSERT_LT(at, 512u);
             d.Patch(root, at + 28, {0x00, 0x40, 0x00, 0x00});
         }},
        {"bad cluster on the last sector", {16, 48132, 1, "LASTBAD", 0, 0, 0, true}, RC_KV_SECTOR,
         [](ConvertDisk& d) { d.MarkBad(1, true); }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertDisk d;
        d.Make(c.fat);
        c.spoil(d);
        const std::string before = fixtures::Sha256(d.disk);
        const RC rc = d.Convert();
        EXPECT_EQ(rc, c.expected);
        EXPECT_STRNE(GetErrorText(rc), "");
        EXPECT_EQ(fixtures::Sha256(d.disk), before);
    }
}

// The EA file's sets move into the HPFS structures, each by its size: in the
// FNODE, in a run, in an ALSEC; a handle the EA file does not hold carries
// nothing. The EA file does not appear and its clusters become free.
TEST(HpfsConvertOracle, ExtendedAttributesMoveAcross) {
    HPFS_ORACLE_OR_SKIP();
    using fattest::Ea;
    auto bytes = [](uint32_t n) { return std::string(n, 'v'); };
    std::vector<fattest::EaItem> many;
    for (uint32_t i = 0; i < 6; i++) many.push_back(Ea("EA.000" + std::to_string(i), std::string(120, char('a' + i))));
    const std::vector<std::pair<const char*, std::vector<fattest::EaItem>>> sets = {
        {"INLINE.TXT", {Ea("A", bytes(128)), Ea("B", bytes(128)), Ea("C", bytes(42))}},
        {"RUN.TXT", {Ea("A", bytes(128)), Ea("B", bytes(128)), Ea("C", bytes(43))}},
        {"VALUE.TXT", {Ea("V129", bytes(129))}},
        {"ALSEC.TXT", many},
        {"UID.TXT", {Ea("UID", std::string("\xe9\x03", 2)), Ea("NEED", bytes(3), 0x80)}},
    };
    fattest::EaVolume ev;
    ev.Make();
    std::vector<uint32_t> eaSectors;
    fattest::EaBuilder b(ev.cb);
    for (uint32_t i = 0; i < sets.size(); i++) b.Add(i + 1, sets[i].second);
    ev.Install(b.Build());
    for (const auto& s : sets) PutFile(ev.d, s.first, 700);
    PutFile(ev.d, "NOSET.TXT", 300);
    {
        // Each file's entry names its set; NOSET.TXT a handle the file lacks.
        std::unique_ptr<FAT_VOLUME> v = ev.Open();
        for (uint32_t i = 0; i <= sets.size(); i++) {
            const std::string path = std::string("\\") + (i < sets.size() ? sets[i].first : "NOSET.TXT");
            FAT_FILE* raw = nullptr;
            ASSERT_EQ(v->OpenFile(path.c_str(), &raw, 0), RC_OK) << path;
            std::unique_ptr<FAT_FILE> f(raw);
            uint32_t sector = 0;
            ASSERT_TRUE(v->PosSector(f->EntryPos(), &sector));
            const uint16_t handle = uint16_t(i < sets.size() ? i + 1 : 50);
            ev.d.Patch(sector, f->EntryIndex * 32 + 20, {uint8_t(handle), uint8_t(handle >> 8)});
        }
        // The EA file as OS/2 keeps it: read-only, hidden and system.
        FAT_FILE* raw = nullptr;
        ASSERT_EQ(v->OpenFile("\\EA DATA. SF", &raw, 0), RC_OK);
        std::unique_ptr<FAT_FILE> f(raw);
        uint32_t sector = 0;
        ASSERT_TRUE(v->PosSector(f->EntryPos(), &sector));
        ev.d.Patch(sector, f->EntryIndex * 32 + 11, {ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM});
        // Its sectors, to be found free afterwards.
        uint32_t cluster = f->StartCluster(), steps = 0;
        do {
            const uint32_t first = v->Table->ClusterToSector(cluster);
            for (uint32_t i = 0; i < v->Table->SectsPerCluster; i++) eaSectors.push_back(first + i);
        } while (v->Table->Step(&cluster, &steps) == STEP_LINK);
    }
    fattest::FatDisk& d = ev.d;
    const FileList before = FilesOf(d);
    ASSERT_EQ(before.md5.size(), sets.size() + 1) << [&] { std::string t; for (auto& [k, v] : before.md5) t += k + "\n"; return t; }();
    uint32_t freeSects = 0;
    ASSERT_EQ(ConvertOf(d, 0, &freeSects), 0u);
    EXPECT_EQ(CheckHpfsOf(d), 0u);
    ASSERT_FALSE(eaSectors.empty());
    ASSERT_EQ(ptfix::Open({d.disk}), 0);
    PARTITION_INFO* p = ptfix::Find(fattest::START, FS_HPFS);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(HpfsOpen(p), RC_OK);
    // Free, or taken by the hot-fix sectors, which are placed last.
    const HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    const std::vector<uint8_t> hotFix = d.Read(sp.lsnHotFixList, 4);
    std::set<uint32_t> spares;
    for (uint32_t i = 0; i < sp.HotFixes; i++) spares.insert(hpfstest::Get32(hotFix, 4 * (sp.HotFixes + i)));
    uint32_t freed = 0;
    for (uint32_t lsn : eaSectors) {
        EXPECT_TRUE(SectorIsFree(lsn) || spares.count(lsn)) << "EA file sector " << lsn;
        freed += SectorIsFree(lsn);
    }
    EXPECT_GT(freed, 0u);
    HpfsClearState();
    ptfix::Close();

    std::vector<hpfsoracle::Report> reports;
    std::string output;
    hpfsoracle::Options times;
    times.times = true;
    ASSERT_TRUE(hpfsoracle::Run({{d.disk, 1}}, &reports, times, &output)) << output;
    ASSERT_EQ(reports.size(), 1u) << output;
    ExpectSame(reports[0], before, freeSects);
    EXPECT_EQ(reports[0].owners["UID.TXT"], 1001u) << reports[0].text;
}

// "ÿ" upper-cases to "Y" in code page 850, so the second of each pair takes
// a suffix; the renamed directory keeps its own contents, however deep.
// mcopy refuses such pairs: the long names of "Xab.txt" and "Xdir" get
// their "ÿ" afterwards.
TEST(HpfsConvertOracle, NamesThatCollideWhenUpperCasedTakeASuffix) {
    HPFS_ORACLE_OR_SKIP();
    ConvertDisk d;
    d.Make({16, 16384, 1, "CLASH"});
    const std::string tree = d.tmp.file("tree");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(tree + "/Ydir") + " " + fixtures::Quote(tree + "/Xdir/SUB") +
                    " && cd " + fixtures::Quote(tree) +
                    " && echo upper > Yab.txt && echo diaeresis > Xab.txt && echo one > Ydir/INNER.TXT"
                    " && echo two > Xdir/INNER.TXT && echo three > Xdir/SUB/DEEPER.TXT");
    d.Fill(tree);
    d.PatchRoot("5800610062002e00", "ff00610062002e00");   // X a b .
    d.PatchRoot("5800640069007200", "ff00640069007200");   // X d i r
    std::string fsck;
    ASSERT_EQ(d.Fsck(&fsck), 0) << fsck;
    const FileList fat = d.Files();
    ASSERT_EQ(fat.md5.size(), 5u);
    ASSERT_EQ(fat.md5.count("\x98" "dir/SUB/DEEPER.TXT"), 1u);
    // The walk takes the entries in directory order: "X" ones first.
    FileList expected;
    for (const auto& [path, md5] : fat.md5) {
        std::string hpfs = path;
        if (hpfs == "Yab.txt") hpfs = "Yab!1.txt";
        if (hpfs.rfind("Ydir/", 0) == 0) hpfs = "Ydir!1" + hpfs.substr(4);
        expected.md5[hpfs] = md5;
        expected.mtimes[hpfs] = fat.mtimes.at(path);
    }
    uint32_t freeSects = 0;
    ASSERT_EQ(d.Convert(0, &freeSects), 0u);
    EXPECT_EQ(d.CheckHpfs(), 0u);
    std::vector<hpfsoracle::Report> reports;
    std::string output;
    hpfsoracle::Options times;
    times.times = true;
    ASSERT_TRUE(hpfsoracle::Run({{d.disk, 1}}, &reports, times, &output)) << output;
    ASSERT_EQ(reports.size(), 1u) << output;
    ExpectSame(reports[0], expected, freeSects);
}
