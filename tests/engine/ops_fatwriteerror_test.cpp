// The label change and the bad-sector retest of a FAT volume with a write
// error at every write in turn (the fault plan fails the k-th write of the
// run): every run returns a failure with a code that has a text, and the
// volume still checks clean with its files.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/diskio.h"
#include "engine/messages/messages.h"
#include "engine/ops/enops.h"
#include "platform/plat.h"
#include "tests/engine/ops_fixture.h"

using namespace opsfix;

namespace {

constexpr uint32_t START = 63, SIZE = 10 * C - 63;
constexpr uint32_t OS2_WRITE_FAULT = 29;

struct Case {
    const char* name;
    int bits;
    std::function<RC(PARTITION_INFO*)> run;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FatWriteErrors : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(FatWriteErrors, EveryFailedWriteIsReportedAndTheVolumeStaysClean) {
    const Case& c = GetParam();
    Disk d(20, Primary(1, 1, 10) + Type(1, c.bits == 32 ? "b" : "6", false));
    fixtures::RunOk("mkfs.fat -F " + std::to_string(c.bits) + " -s " + (c.bits == 32 ? "1" : "4") + " -g 255/63 -h 63 -n BEFORE --offset=63 " +
                    fixtures::Quote(d.img) + " " + std::to_string(SIZE / 2) + " >/dev/null");
    for (int i = 0; i < 4; i++) d.PutFile(START, "FILE" + std::to_string(i) + ".TXT", std::string(5000 * (i + 1), char('k' + i)));
    // A cluster marked bad for the retest to test and free.
    const std::vector<uint8_t> boot = fixtures::ReadImage(d.img, START, 1);
    const uint32_t reserved = Get16(&boot[14]), spf = c.bits == 32 ? Get32(&boot[36]) : Get16(&boot[22]);
    for (uint32_t k = 0; k < boot[16]; k++) {
        std::vector<uint8_t> s = fixtures::ReadImage(d.img, START + reserved + k * spf + 1, 1);
        if (c.bits == 32) Put32(&s[200], 0x0FFFFFF7);
        else Put16(&s[200], 0xFFF7);
        fixtures::WriteImage(d.img, START + reserved + k * spf + 1, s);
    }
    // FAT32 counts the cluster in its free count (FSInfo and its backup).
    for (uint32_t at : {1u, 7u}) {
        if (c.bits != 32) break;
        std::vector<uint8_t> s = fixtures::ReadImage(d.img, START + at, 1);
        Put32(&s[488], Get32(&s[488]) - 1);
        fixtures::WriteImage(d.img, START + at, s);
    }
    ASSERT_TRUE(d.FsckClean(START, SIZE));
    const std::string master = d.tmp.file("master.img");
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.img) + " " + fixtures::Quote(master));
    const std::string files = d.Mtools("mdir", START, "-b ::/");
    Prefs prefs;
    auto run = [&](uint64_t failAt) {
        fixtures::RunOk("cp --sparse=always " + fixtures::Quote(master) + " " + fixtures::Quote(d.img));
        EXPECT_TRUE(d.Open());
        plat::ClearFaults();
        if (failAt != 0) plat::AddFault(plat::FaultOp::Write, 0, 0, 1ull << 40, OS2_WRITE_FAULT, 1, int(failAt - 1));
        const RC rc = c.run(d.At(START));
        const uint64_t writes = plat::WriteCount();
        plat::ClearFaults();
        ptfix::Close();
        return std::make_pair(rc, writes);
    };
    const auto probe = run(0);
    ASSERT_EQ(probe.first, RC_OK);
    ASSERT_GT(probe.second, 0u);
    for (uint64_t k = 1; k <= probe.second; k++) {
        const RC rc = run(k).first;
        EXPECT_NE(rc, RC_OK) << "write " << k << " of " << probe.second;
        EXPECT_STRNE(GetErrorText(rc), "") << "write " << k << ": code " << rc << " has no text";
        std::string why;
        EXPECT_TRUE(d.FsckClean(START, SIZE, &why)) << "write " << k << ":\n" << why;
        EXPECT_EQ(d.Mtools("mdir", START, "-b ::/"), files) << "write " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, FatWriteErrors,
    ::testing::Values(Case{"label16", 16, [](PARTITION_INFO* pi) { return enSetLabel(pi, "AFTER"); }},
                      Case{"label32", 32, [](PARTITION_INFO* pi) { return enSetLabel(pi, "AFTER"); }},
                      Case{"retest16", 16, [](PARTITION_INFO* pi) { return enRetestBadSectors(pi); }},
                      Case{"retest32", 32, [](PARTITION_INFO* pi) { return enRetestBadSectors(pi); }}),
    [](const auto& info) { return std::string(info.param.name); });
