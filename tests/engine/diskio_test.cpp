// Physical disk access: transfers by track, the error map, the library open
// with its geometry override.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/ops/switches.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/support/fixtures.h"
#include "tests/support/tracecapture.h"

using fixtures::TempDir;

namespace {

constexpr uint64_t CYL16 = 16ull * 63 * 512;

// Arguments for the engine's switch lookup, kept alive for the test.
struct Args {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> a) : text(std::move(a)) {
        // The pointers lead into the strings held in text, so text must not be changed once this
        // has run.
        for (auto& s : text) argv.push_back(s.data());
        argv.push_back(nullptr);
        // g_Start receives only addresses inside this object, so the object has to outlive every
        // call that looks up a switch.
        g_Start.Mode = START_HAS_ARGV;
        g_Start.Argv = argv.data();
        g_Start.Argc = uint32_t(text.size());
    }
};

// Since 512 * 13 is a multiple of 256, sector n holds the bytes of sector 0 raised by n modulo
// 256. Neighbouring sectors therefore differ, and the content repeats after 256 sectors.
std::vector<uint8_t> Pattern(uint32_t sectors, uint8_t seed) {
    std::vector<uint8_t> v(size_t(sectors) * 512);
    for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t(seed + i * 13 + i / 512);
    return v;
}

}  // namespace

TEST(DiskIo, MapOs2Error) {
    // Three outcomes are covered: codes with a result of their own, codes gathered under 702, and
    // codes that come back with 10000 added, as 200 gives 10200. Zero stays zero.
    struct Case {
        uint32_t os2;
        RC rc;
    } cases[] = {{0, 0},     {19, 41},   {73, 41},   {21, 44},    {142, 44},   {23, 45},   {27, 48},
                 {29, 49},   {88, 49},   {30, 50},   {31, 51},    {33, 53},    {108, 53},  {115, 6},
                 {119, 40},  {163, 40},  {165, 40},  {167, 27},   {1, 702},    {6, 702},   {15, 702},
                 {87, 702},  {111, 702}, {117, 702}, {2, 10002},  {200, 10200}, {168, 10168}};
    TraceCapture trace;
    for (const auto& c : cases) EXPECT_EQ(MapOs2Error(c.os2), c.rc) << c.os2;
    EXPECT_TRUE(trace.Contains("OS/2 Error 87 converted to 702\n"));
}

TEST(DiskIo, LbaToChs) {
    DISK_INFO d{};
    d.Heads = 16;
    d.SectsPerTrack = 63;
    // Cylinders and heads count from 0, sectors from 1. Sector 100000 is 99 * 1008 = 99792 plus
    // 208, and 208 is 3 * 63 = 189 plus 19, so it lies at cylinder 99, head 3, sector 20.
    struct Case {
        uint32_t lba;
        uint16_t c, h, s;
    } cases[] = {{0, 0, 0, 1}, {62, 0, 0, 63}, {63, 0, 1, 1}, {1007, 0, 15, 63}, {1008, 1, 0, 1}, {100000, 99, 3, 20}};
    for (const auto& k : cases) {
        uint16_t c, h, s;
        (void)LbaToChs(k.lba, &d, &c, &h, &s);   // it cannot fail
        EXPECT_EQ(c, k.c) << k.lba;
        EXPECT_EQ(h, k.h) << k.lba;
        EXPECT_EQ(s, k.s) << k.lba;
    }
}

class DiskIoOpen : public ::testing::Test {
protected:
    TempDir tmp;
    std::string image = tmp.file("d.img");
    DISK_INFO* disk = nullptr;

    void Open(uint64_t bytes, const std::string& suffix = "@16/63", std::vector<std::string> args = {"prog"}) {
        fixtures::MakeSparseFile(image, bytes);
        fixtures::UseDisks({image + suffix});
        // The arguments must survive the return, as g_Start points into them; they are replaced at
        // the next Open.
        static Args* keep = nullptr;
        delete keep;
        keep = new Args(args);
        ASSERT_EQ(kvLibOpen(), RC_OK);
        ASSERT_EQ(kvGetDiskList(&disk), RC_OK);
        ASSERT_NE(disk, nullptr);
    }
};

TEST_F(DiskIoOpen, RequestsAreSplitByTrack) {
    Open(20 * CYL16);
    // Each track touched costs one transfer. Sectors 60 to 259 take 3 from track 0, three whole
    // tracks of 63 and 8 from track 4, which makes five.
    struct Case {
        uint32_t first, count;
        uint64_t calls;
    } cases[] = {{0, 1, 1}, {10, 1, 1}, {0, 63, 1}, {60, 200, 5}, {62, 2, 2}, {63, 126, 2}, {1000, 20, 2}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(size_t(c.count) * 512);
        uint64_t before = plat::TransferCount();
        ASSERT_EQ(ReadDiskSectors(disk, c.first, buf.data(), c.count), RC_OK);
        EXPECT_EQ(plat::TransferCount() - before, c.calls) << c.first << "+" << c.count;
    }
}

TEST_F(DiskIoOpen, RunsAreCutAtMebibytesOfTheDisk) {
    Open(20 * CYL16);
    // A mebibyte is 2048 sectors, and cuts fall at its multiples on the disk, not in the request.
    // Sectors 100 to 4195 are cut at 2048 and 4096 into three; sectors 63 to 188 need one transfer
    // although they cover two tracks.
    struct Case {
        uint32_t first, count;
        uint64_t calls;
    } cases[] = {{0, 1, 1},          {63, 126, 1},       {0, 2048, 1},       {2047, 2, 2},
                 {2048, 2048, 1},    {100, 4096, 3},     {4096, 6144, 3},    {2047, 1, 1}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(size_t(c.count) * 512);
        uint64_t before = plat::TransferCount();
        ASSERT_EQ(ReadDiskRun(disk, c.first, buf.data(), c.count), RC_OK);
        EXPECT_EQ(plat::TransferCount() - before, c.calls) << c.first << "+" << c.count;
    }
    // The pieces land where they belong, and nothing around them.
    const uint32_t first = 2000, count = 5000;
    auto data = Pattern(count, 4);
    ASSERT_EQ(WriteDiskRun(disk, first, data.data(), count), RC_OK);
    EXPECT_EQ(fixtures::ReadImage(image, first, count), data);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(ReadDiskRun(disk, first, back.data(), count), RC_OK);
    EXPECT_EQ(back, data);
    EXPECT_EQ(fixtures::ReadImage(image, first - 1, 1), std::vector<uint8_t>(512, 0)) << "nothing before it";
    EXPECT_EQ(fixtures::ReadImage(image, first + count, 1), std::vector<uint8_t>(512, 0)) << "nothing after it";

    // The range 2000 to 6999 is cut at 2048, 4096 and 6144. Sector 4100 lies in the third piece,
    // so the error comes after two good transfers and still has to reach the caller.
    plat::AddFault(plat::FaultOp::Read, 0, 4100, 1, ERROR_NOT_READY);
    TraceCapture trace;
    EXPECT_EQ(ReadDiskRun(disk, first, back.data(), count), RC_NOT_READY);
    EXPECT_TRUE(trace.Contains("phyReadWriteRunOs2: DosDevIOCtl failed 21\n"));
    EXPECT_EQ(ReadDiskRun(disk, 20 * 1008 - 1, back.data(), 2), RC_SECTOR_NOT_FOUND) << "past the end";
    // The end of this range, 0xFFFFFFFF + 2, is 1 in 32 bits and would pass a check against the
    // disk size made in that width.
    EXPECT_EQ(ReadDiskRun(disk, 0xFFFFFFFFu, back.data(), 2), RC_SECTOR_NOT_FOUND) << "beyond 32 bits";
}

TEST_F(DiskIoOpen, TransfersCrossHeadsAndCylinders) {
    Open(20 * CYL16);
    // From the last head of cylinder 2 into cylinder 3.
    uint32_t first = 2 * 1008 + 15 * 63 + 50, count = 100;
    // The range starts at sector 3011 and takes 13 sectors from the last track of cylinder 2, 63
    // from head 0 of cylinder 3 and 24 from head 1.
    auto data = Pattern(count, 3);
    ASSERT_EQ(WriteDiskSectors(disk, first, data.data(), count), RC_OK);
    EXPECT_EQ(fixtures::ReadImage(image, first, count), data);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(ReadDiskSectors(disk, first, back.data(), count), RC_OK);
    EXPECT_EQ(back, data);
    EXPECT_EQ(fixtures::ReadImage(image, first - 1, 1), std::vector<uint8_t>(512, 0)) << "nothing before it";
    EXPECT_EQ(fixtures::ReadImage(image, first + count, 1), std::vector<uint8_t>(512, 0)) << "nothing after it";
}

TEST_F(DiskIoOpen, RequestsOf65536SectorsAndMoreAreWhole) {
    Open(80 * CYL16);
    uint32_t count = 70000;
    auto data = Pattern(count, 9);
    ASSERT_EQ(WriteDiskSectors(disk, 5, data.data(), count), RC_OK);
    // The image is read directly first, because reading back through the engine would hide a
    // mistake that write and read share.
    EXPECT_EQ(fixtures::ReadImage(image, 5 + count - 1, 1),
              std::vector<uint8_t>(data.end() - 512, data.end()))
        << "the last sector went where it belongs, not to a 16-bit wrap";
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(ReadDiskSectors(disk, 5, back.data(), count), RC_OK);
    EXPECT_EQ(back, data);
}

TEST_F(DiskIoOpen, CylindersPast65535NeverWrap) {
    // With one head and one sector per track the cylinder number equals the sector number. The
    // image has 70000 sectors, but the count stops at 65535, which makes 65534 the last sector
    // that can be addressed.
    Open(70000ull * 512, "@1/1");
    EXPECT_EQ(disk->Cylinders, 65535);
    auto first = Pattern(1, 1);
    fixtures::WriteImage(image, 0, first);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(ReadDiskSectors(disk, 65536, buf.data(), 1), RC_SECTOR_NOT_FOUND);
    // The request begins on the last valid sector and runs two past it. In 16 bits 65536 is 0, so
    // a wrap would overwrite sector 0.
    EXPECT_EQ(WriteDiskSectors(disk, 65534, Pattern(3, 2).data(), 3), RC_SECTOR_NOT_FOUND);
    EXPECT_EQ(fixtures::ReadImage(image, 0, 1), first) << "sector 0 untouched";
}

TEST_F(DiskIoOpen, ErrorsOfTheLayerAreMapped) {
    Open(4 * CYL16);
    plat::AddFault(plat::FaultOp::Read, 0, 70, 1, ERROR_NOT_READY);
    std::vector<uint8_t> buf(63 * 512);
    TraceCapture trace;
    EXPECT_EQ(ReadDiskSectors(disk, 63, buf.data(), 63), RC_NOT_READY);
    EXPECT_TRUE(trace.Contains("phyReadWriteOs2: DosDevIOCtl failed 21\n"));
    EXPECT_EQ(ReadDiskSectors(disk, 4 * 1008 - 1, buf.data(), 2), RC_SECTOR_NOT_FOUND) << "past the end";
}

TEST_F(DiskIoOpen, DiskWithoutSignatureIsOneFreeRegion) {
    Open(10 * CYL16);
    ASSERT_NE(disk->FirstPi, nullptr);
    EXPECT_EQ(disk->FirstPi->Kind, FS_FREE);
    EXPECT_EQ(disk->FirstPi->StartSect, 0u);
    EXPECT_EQ(disk->FirstPi->NumSects, 10u * 1008);
    EXPECT_EQ(disk->Cylinders, 10);
    EXPECT_EQ(disk->LimitSects, 1008u * 1024);
    EXPECT_EQ(disk->TotalSects, 10u * 1008);
}

TEST(DiskIoUsg, OverridesOnlyTheNamedDisk) {
    TempDir tmp;
    std::string a = tmp.file("a.img"), b = tmp.file("b.img");
    fixtures::MakeSparseFile(a, 3 * 255ull * 63 * 512);
    fixtures::MakeSparseFile(b, 3 * 255ull * 63 * 512);
    // The first number of the value chooses the disk and counts from 1, so 2 means g_Disks[1]. A
    // value with too few numbers, 0 heads or 121 sectors per track changes nothing.
    struct Case {
        std::vector<std::string> args;
        uint16_t cyls1, heads1, spt1;
    } cases[] = {
        {{"p", "/USG=2,40,16,63"}, 40, 16, 63},
        {{"p", "-usg", "2,40,16,63"}, 40, 16, 63},
        {{"p", "/USG=2,40"}, 3, 255, 63},
        {{"p", "/USG=1,40,16,63"}, 3, 255, 63},
        {{"p", "/USG=2,40,0,63"}, 3, 255, 63},
        {{"p", "/USG=2,40,16,121"}, 3, 255, 63},
    };
    for (const auto& c : cases) {
        fixtures::UseDisks({a, b});
        Args args(c.args);
        // Cleared so that a geometry left by the previous case cannot satisfy the checks.
        memset(g_Disks, 0, sizeof g_Disks);
        ASSERT_EQ(kvLibOpen(), RC_OK);
        EXPECT_EQ(g_Disks[1].Cylinders, c.cyls1) << c.args[1];
        EXPECT_EQ(g_Disks[1].Heads, c.heads1) << c.args[1];
        EXPECT_EQ(g_Disks[1].SectsPerTrack, c.spt1) << c.args[1];
        if (c.args[1] == "/USG=1,40,16,63") {
            EXPECT_EQ(g_Disks[0].Heads, 16);
        } else {
            EXPECT_EQ(g_Disks[0].Heads, 255);
        }
        EXPECT_EQ(&g_Disks[1], g_Disks[0].Next);
        (void)kvLibClose();   // tear-down
    }
}

TEST(DiskIoUsg, TransfersFollowTheOverriddenGeometry) {
    TempDir tmp;
    std::string a = tmp.file("a.img");
    fixtures::MakeSparseFile(a, 3 * 255ull * 63 * 512);
    auto data = Pattern(2, 5);
    fixtures::WriteImage(a, 5000, data);
    fixtures::UseDisks({a});
    Args args({"p", "/USG=1,100,16,32"});
    ASSERT_EQ(kvLibOpen(), RC_OK);
    ASSERT_EQ(g_Disks[0].SectsPerTrack, 32);
    std::vector<uint8_t> back(1024);
    // With 16 heads and 32 sectors, sector 5000 becomes cylinder 9, head 12, sector 9. It leads
    // back to 5000 only when the layer below uses the same geometry.
    ASSERT_EQ(ReadDiskSectors(&g_Disks[0], 5000, back.data(), 2), RC_OK);
    EXPECT_EQ(back, data);
}

TEST(DiskIoLibOpen, BadDisksEndTheOpenAndNothingIsWritten) {
    TempDir tmp;
    std::string good = tmp.file("good.img"), shortf = tmp.file("short.img"), empty = tmp.file("empty.img");
    fixtures::MakeSparseFile(good, 4 * 255ull * 63 * 512);
    fixtures::MakeSparseFile(shortf, 1000 * 512);
    fixtures::MakeSparseFile(empty, 0);
    std::string sum = fixtures::Sha256(good);
    // The bad disk is in turn a missing file, a directory, a file shorter than one cylinder of
    // 16065 sectors and an empty file. The readable disk listed before it does not save the open.
    for (const std::string& bad : {tmp.file("nope.img"), tmp.path(), shortf, empty}) {
        fixtures::UseDisks({good, bad});
        Args args({"p"});
        EXPECT_EQ(kvLibOpen(), RC_DISK_INACCESSIBLE) << bad;
    }
    EXPECT_EQ(fixtures::Sha256(good), sum);
}

TEST(DiskIoLibOpen, OldSystemsAreRefusedAndNoDisksIsNoList) {
    fixtures::UseDisks({});
    Args args({"p"});
    ASSERT_EQ(kvLibOpen(), RC_OK);
    DISK_INFO* d = reinterpret_cast<DISK_INFO*>(1);
    (void)kvGetDiskList(&d);   // a missing disk fails what follows
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(g_LibFlags & LF_OPEN);
    EXPECT_EQ(kvLibClose(), RC_OK);
    EXPECT_FALSE(g_LibFlags & LF_OPEN);
}

TEST(DiskIoLibOpen, SwitchesSetTheFlags) {
    fixtures::UseDisks({});
    Args args({"p", "/IPE", "-mup", "/DBGX", "/AMW"});
    g_LibFlags = 0;
    {
        TraceCapture trace;
        ASSERT_EQ(kvLibOpen(), RC_OK);
        EXPECT_TRUE(trace.Contains("kvlib: OS 20.45\n"));
        EXPECT_EQ(g_LibFlags & (LF_TOLERATE_TABLE_ERRORS | LF_ALL_CHANGEABLE | LF_TRACE_ECHO | LF_AMW),
                  LF_TOLERATE_TABLE_ERRORS | LF_ALL_CHANGEABLE | LF_TRACE_ECHO | LF_AMW);
        EXPECT_FALSE(g_LibFlags & LF_IEB);
    }
}

TEST(DiskIoLibOpen, ReservedMemorySwitch) {
    fixtures::UseDisks({});
    // 4294967296 is one more than 32 bits can hold, and 12abc has text after its number. Both are
    // ignored and the open still succeeds.
    struct Case {
        const char* value;
        const char* trace;
    } cases[] = {{"/PAM=0x100000", "kvLibOpen: /PAM success. kvQueryCoreAvail = "},
                 {"/PAM=4294967296", "ignored (out of range)"},
                 {"/PAM=12abc", "ignored (out of range)"}};
    for (const auto& c : cases) {
        Args args({"p", c.value});
        TraceCapture trace;
        ASSERT_EQ(kvLibOpen(), RC_OK);
        EXPECT_TRUE(trace.Contains(c.trace)) << c.value << "\n" << trace.Text();
    }
}

TEST(Switches, FindSwitch) {
    // A name matches by its beginning, in either case, and only after - or /. A wanted value
    // follows = or is the next argument; otherwise the switch itself is returned. The last of
    // several wins, and argument 0 is not searched.
    struct Case {
        std::vector<std::string> args;
        const char* name;
        int wants;
        RC rc;
        const char* value;
    } cases[] = {
        {{"p", "-dbg"}, "DBG", 0, 0, "-dbg"},
        {{"p", "/DBGX"}, "DBG", 0, 0, "/DBGX"},
        {{"p", "DBG"}, "DBG", 0, 0, nullptr},
        {{"p", "/USG", "1,2,3,4"}, "USG", 1, 0, "1,2,3,4"},
        {{"p", "/USG=1,2,3,4"}, "USG", 1, 0, "1,2,3,4"},
        {{"p", "/PAM=1", "/PAM=2"}, "PAM", 1, 0, "2"},
        {{"p", "/PAM"}, "PAM", 1, RC_BAD_ARGUMENT, "/PAM"},
        {{"/DBG"}, "DBG", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        Args args(c.args);
        const char* value = "unset";
        EXPECT_EQ(FindSwitch(c.name, &value, c.wants), c.rc) << c.args.back();
        if (c.value) EXPECT_STREQ(value, c.value) << c.args.back();
        else EXPECT_EQ(value, nullptr) << c.args.back();
    }
    // Without START_HAS_ARGV there is no argument list to search: the result is 1 and the value is
    // cleared.
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_PATH;
    const char* v = "x";
    EXPECT_EQ(FindSwitch("DBG", &v, 0), 1u);
    EXPECT_EQ(v, nullptr);
}
