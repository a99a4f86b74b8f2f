#include "tests/hpfs/hpfsfixture.h"

#include <gtest/gtest.h>

#include "engine/ops/engine.h"
#include "engine/tables/ptable.h"
#include "tests/support/ptfixtures.h"

namespace hpfstest {

HpfsDisk::HpfsDisk(uint32_t sectors, uint32_t extra) : img(tmp.file("disk.img")), size(sectors) {
    cb.Prefs = &prefs;
    // Whole cylinders; partitions of any size need /IPE (they end off a cylinder).
    const uint64_t cyl = ptfix::CYL;
    fixtures::MakeSparseFile(img, (uint64_t(START) + sectors + extra + cyl - 1) / cyl * cyl * 512);
    ptfix::Sfdisk(img, "start=" + std::to_string(START) + ", size=" + std::to_string(sectors) + ", type=7\n");
}

HpfsDisk::~HpfsDisk() { ptfix::Close(); }

PARTITION_INFO* HpfsDisk::Open() {
    if (ptfix::Open({img}, {"/IPE"}) != 0) return nullptr;
    ComputeAllOperations();
    return Record();
}

PARTITION_INFO* HpfsDisk::Record() {
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->StartSect == START && p->Kind != FS_FREE) return p;
    return nullptr;
}

RC HpfsDisk::Format(const char* label, uint32_t flags) {
    PARTITION_INFO* pi = Record();
    if (pi == nullptr) pi = Open();
    if (pi == nullptr) return RC_INTERNAL;
    return enFormat(pi, FS_HPFS, label, flags);
}

RC HpfsDisk::Check(CHECK_STATISTICS* stats) {
    PARTITION_INFO* pi = Record();
    if (pi == nullptr) return RC_INTERNAL;
    CHECK_STATISTICS local{};
    return enGetFsStatistics(pi, stats ? stats : &local, 0);
}

std::string HpfsDisk::Cut(const std::string& name) const {
    const std::string part = tmp.file(name);
    fixtures::RunOk("dd if=" + fixtures::Quote(img) + " of=" + fixtures::Quote(part) + " bs=512 skip=" +
                    std::to_string(START) + " count=" + std::to_string(size) + " conv=sparse status=none");
    return part;
}

void HpfsDisk::Paste(const std::string& path) const {
    fixtures::RunOk("dd if=" + fixtures::Quote(path) + " of=" + fixtures::Quote(img) + " bs=512 seek=" +
                    std::to_string(START) + " conv=notrunc,sparse status=none");
}

std::vector<uint8_t> HpfsDisk::Read(uint32_t lsn, uint32_t count) const {
    return fixtures::ReadImage(img, uint64_t(START) + lsn, count);
}

void HpfsDisk::Write(uint32_t lsn, const std::vector<uint8_t>& data) const {
    fixtures::WriteImage(img, uint64_t(START) + lsn, data);
}

uint32_t Get32(const std::vector<uint8_t>& b, uint32_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace hpfstest
