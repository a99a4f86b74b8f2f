// Delete, create and the boot manager installation with a write error at
// every write in turn, and with a read error at reads spread over the run
// (the fault plan fails the k-th of them): every failed write gives a
// failure with a code that has a text, none reports success; a failed read
// does too unless the outcome is that of the run without faults. Afterwards
// the table is the one before or the one after the operation, sfdisk
// accepts it and the engine reads it back as sfdisk does, and every FAT
// volume listed checks clean, the old ones with their files.
#include <gtest/gtest.h>

#include <functional>

#include "engine/bootmgr/bootmanager.h"
#include "engine/messages/messages.h"
#include "engine/ops/enops.h"
#include "engine/tables/ptable.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "tests/engine/ops_fixture.h"

using namespace opsfix;

namespace {

// A FAT16 primary C: (cylinders 1-2, active) with the disk utility's file, a
// FAT16 primary (3-4) holding "\BOOT.INI", an extended partition (5-12)
// with two logical FAT16 partitions (5-6, 7-8) and free space (9-12), and
// free space behind it (13-16).
constexpr uint32_t P1 = 63, P1_SIZE = 2 * C - 63;
constexpr uint32_t P2 = 2 * C, P2_SIZE = 2 * C;
constexpr uint32_t L1 = 4 * C + 63, L2 = 6 * C + 63, L_SIZE = 2 * C - 63;
constexpr uint32_t LOGICAL_FREE = 8 * C, OUTER_FREE = 12 * C;

const char BOOT_INI[] =
    "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINNT\r\n[operating systems]\r\n"
    "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Two\"\r\nmulti(0)disk(0)rdisk(0)partition(3)\\WINNT=\"Three\"\r\n";

struct Volume {
    uint32_t start, size;
    const char* file;
    const char* text;
};
const Volume VOLUMES[] = {
    {P1, P1_SIZE, "KEEP1.TXT", "first primary"},
    {P2, P2_SIZE, "KEEP2.TXT", "second primary"},
    {L1, L_SIZE, "KEEP3.TXT", "first logical"},
    {L2, L_SIZE, "KEEP4.TXT", "second logical"},
};

struct Case {
    const char* name;
    uint32_t target;        // the partition, or the free space, the operation works on
    std::function<RC(PARTITION_INFO*)> run;
    // A failure after the new partition was created may leave it, not yet
    // active (the boot manager's installation).
    bool createdMayStay = false;
};

// The table after the operation with the boot indicators of the one before.
std::vector<ptfix::Part> WithBootFlagsOf(std::vector<ptfix::Part> after, const std::vector<ptfix::Part>& before) {
    for (auto& p : after) {
        p.boot = false;
        for (const auto& b : before)
            if (b.start == p.start) p.boot = b.boot;
    }
    return after;
}
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

PARTITION_INFO* Target(Disk& d, uint32_t start) {
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->StartSect == start && (p->Kind == FS_FREE || (PiClass(p) & (PC_PRIMARY | PC_LOGICAL)))) return p;
    return nullptr;
}

class WriteErrors : public ::testing::TestWithParam<Case> {
protected:
    Disk d{16, Primary(1, 1, 2) + Primary(2, 3, 4) + Extended(3, 5, 12) + Logical(5, 6) + Logical(7, 8) +
                   Type(1, "6") + Type(2, "6") + Type(5, "6") + Type(6, "6") + Active(1)};
    std::string master;
    Prefs prefs;

    void SetUp() override {
        for (const Volume& v : VOLUMES) {
            d.Fat(v.start, v.size, 16, "VOL", v.start);
            d.PutFile(v.start, v.file, v.text);
        }
        fixtures::RunOk("mmd -i " + fixtures::Quote(d.img + "@@" + std::to_string(uint64_t(P1) * 512)) + " ::/NCDTREE");
        d.PutFile(P1, "NCDTREE/NAVSYS01.DAT", "stale");
        d.PutFile(P2, "BOOT.INI", BOOT_INI);
        master = d.tmp.file("master.img");
        fixtures::RunOk("cp --sparse=always " + fixtures::Quote(d.img) + " " + fixtures::Quote(master));
    }
    void Restore() { fixtures::RunOk("cp --sparse=always " + fixtures::Quote(master) + " " + fixtures::Quote(d.img)); }

    // The operation on a fresh copy of the image; with failAt the failAt-th
    // read or write fails once. *count gets the reads or writes made.
    RC Run(plat::FaultOp op, uint64_t failAt, uint64_t* count) {
        Restore();
        EXPECT_TRUE(d.Open());
        PARTITION_INFO* pi = Target(d, GetParam().target);
        EXPECT_NE(pi, nullptr);
        if (!pi) return RC_INTERNAL;
        const uint64_t writes = plat::WriteCount(), transfers = plat::TransferCount();
        if (failAt)
            plat::AddFault(op, 0, 0, 1ull << 40, op == plat::FaultOp::Write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT, 1,
                           int(failAt - 1));
        RC rc = GetParam().run(pi);
        const uint64_t wrote = plat::WriteCount() - writes;
        *count = op == plat::FaultOp::Write ? wrote : plat::TransferCount() - transfers - wrote;
        plat::ClearFaults();
        return rc;
    }
    void EveryTransferThatFailsIsReported(plat::FaultOp op);

    // What every run must leave, whatever it returned: every FAT volume
    // listed (a new one too) checks clean, and the old ones keep their files.
    void ExpectSound(const std::string& when) {
        std::string why;
        EXPECT_TRUE(d.Verifies(&why)) << when << ": " << why;
        ASSERT_TRUE(d.Open()) << when;
        EXPECT_EQ(ptfix::EngineParts(&g_Disks[0]), ptfix::ByStart(ptfix::SfdiskParts(d.img))) << when;
        for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
            if (p->Kind == FS_FAT)
                EXPECT_TRUE(d.FsckClean(p->StartSect, p->NumSects, &why))
                    << when << ": volume at " << p->StartSect << ": " << why;
        for (const Volume& v : VOLUMES)
            if (d.At(v.start)) EXPECT_EQ(d.Mtools("mtype", v.start, std::string("::/") + v.file), v.text) << when;
    }
};

void WriteErrors::EveryTransferThatFailsIsReported(plat::FaultOp op) {
    const char* what = op == plat::FaultOp::Write ? "write " : "read ";
    const auto before = ptfix::SfdiskParts(master);
    uint64_t count = 0;
    ASSERT_EQ(Run(op, 0, &count), RC_OK) << "the operation without faults";
    ExpectSound("without faults");
    const auto after = ptfix::SfdiskParts(d.img);
    ASSERT_NE(after, before);
    ASSERT_GT(count, 0u);
    // Every write; reads at 16 points spread over the run (there are many
    // more of them, most of them of the volume checks).
    const uint64_t step = op == plat::FaultOp::Write ? 1 : (count + 15) / 16;
    for (uint64_t k = 1; k <= count; k += step) {
        const std::string when = what + std::to_string(k) + " of " + std::to_string(count);
        uint64_t done = 0;
        const RC rc = Run(op, k, &done);
        const auto now = ptfix::SfdiskParts(d.img);
        // A read that only looked at what the operation leaves alone (the
        // figures and offered commands of the other partitions) may fail
        // unreported, when the outcome is that of the run without faults.
        if (op == plat::FaultOp::Read && rc == RC_OK) {
            EXPECT_EQ(now, after) << when << " failed, and the operation reported success";
            ExpectSound(when);
            continue;
        }
        EXPECT_NE(rc, RC_OK) << when << " failed, and the operation reported success";
        EXPECT_STRNE(GetErrorText(rc), "") << when << ": code " << rc << " has no text";
        EXPECT_TRUE(now == before || now == after ||
                    (GetParam().createdMayStay && now == WithBootFlagsOf(after, before)))
            << when << ": " << ptfix::ToString(now);
        ExpectSound(when);
    }
}

TEST_P(WriteErrors, EveryWriteThatFailsIsReported) { EveryTransferThatFailsIsReported(plat::FaultOp::Write); }
TEST_P(WriteErrors, EveryReadThatFailsIsReported) { EveryTransferThatFailsIsReported(plat::FaultOp::Read); }

const Case CASES[] = {
    {"DeletePrimary", P2, [](PARTITION_INFO* pi) { return enDelete(pi); }},
    {"DeleteLogicalBeforeAnother", L1, [](PARTITION_INFO* pi) { return enDelete(pi); }},
    {"CreatePrimaryFat", OUTER_FREE,
     [](PARTITION_INFO* pi) { return enCreate(pi, FS_FAT, "NEW", 2 * C, pi->StartSect, 0); }},
    {"CreateLogicalFat", LOGICAL_FREE,
     [](PARTITION_INFO* pi) { return enCreate(pi, FS_FAT, "NEWLOG", pi->NumSects, pi->StartSect, 0); }},
    {"CreateWithoutFileSystem", OUTER_FREE,
     [](PARTITION_INFO* pi) { return enCreate(pi, FS_NO_FS, nullptr, 2 * C, pi->StartSect, 0); }},
    {"InstallBootManager", OUTER_FREE, [](PARTITION_INFO* pi) { return enInstallBootManager(pi, 0); }, true},
};

INSTANTIATE_TEST_SUITE_P(Ops, WriteErrors, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
