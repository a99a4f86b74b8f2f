// Feeds MBR and extended boot record sectors to the partition-table reader
// through a small image, then edits the list it built.
//
// Input: one byte of options (bit 0: tolerate table errors; bits 1-2: the
// geometry), then records of a 24-bit little-endian sector number and up to
// 512 bytes placed at that sector (the first record is usually the MBR).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"
#include "platform/plat.h"

namespace {

struct Geometry {
    uint32_t cylinders, heads, sectors;
};
constexpr Geometry kGeometries[] = {{64, 16, 63}, {16, 255, 63}, {200, 4, 17}, {1100, 1, 32}};

std::string g_dir;
std::string g_image;
std::string g_disks[4];

void RemoveImage() {
    unlink(g_image.c_str());
    rmdir(g_dir.c_str());
}

void Prepare() {
    if (!g_image.empty()) return;
    const char* base = getenv("TMPDIR");
    g_dir = std::string(base && *base ? base : "/tmp") + "/corvale-fuzz-XXXXXX";
    if (!mkdtemp(g_dir.data())) abort();
    g_image = g_dir + "/disk.img";
    atexit(RemoveImage);
    for (int i = 0; i < 4; i++) {
        const Geometry& g = kGeometries[i];
        g_disks[i] = g_image + "@" + std::to_string(g.heads) + "/" + std::to_string(g.sectors);
    }
}

bool WriteImage(const Geometry& g, const uint8_t* data, size_t size) {
    int fd = open(g_image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    uint64_t sectors = uint64_t(g.cylinders) * g.heads * g.sectors;
    bool ok = ftruncate(fd, off_t(sectors * 512)) == 0;
    while (ok && size >= 3) {
        uint64_t sector = (uint64_t(data[0]) | (uint64_t(data[1]) << 8) | (uint64_t(data[2]) << 16)) % sectors;
        data += 3;
        size -= 3;
        size_t n = size < 512 ? size : 512;
        ok = pwrite(fd, data, n, off_t(sector * 512)) == ssize_t(n);
        data += n;
        size -= n;
    }
    close(fd);
    return ok;
}

// Edits the list as the operations would: a partition in the first free
// space, a logical partition resized and one deleted.
void Edit(DISK_INFO* disk) {
    if (disk->Flags & DI_BAD_TABLE) return;
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
        if (p->Kind == FS_FREE && (p->MoreOps & MOP_CREATE)) {
            (void)CreatePartition(disk, 0x83, p->StartSect, p->NumSects, 0);
            break;
        }
    }
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
        if (IsLogicalPartition(p) && p->NumSects > 1) {
            (void)ResizePi(p, p->NumSects - 1);
            break;
        }
    }
    PARTITION_INFO* last = nullptr;
    for (PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (IsLogicalPartition(p)) last = p;
    if (last) (void)DeletePartition(last);
    RefreshDiskOperations(disk);
}

}  // namespace

// Codes are dropped on purpose throughout: a fuzz target looks for crashes
// and sanitizer findings, not for results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Prepare();
    uint8_t options = data[0];
    int geometry = (options >> 1) & 3;
    if (!WriteImage(kGeometries[geometry], data + 1, size - 1)) return 0;
    setenv("CORVALE_DISKS", g_disks[geometry].c_str(), 1);
    plat::Reset();

    static char program[] = "fuzz_ptable", ipe[] = "/IPE";
    static char* argv[3];
    argv[0] = program;
    argv[1] = (options & 1) ? ipe : nullptr;
    argv[2] = nullptr;
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = argv;
    g_Start.Argc = (options & 1) ? 2 : 1;
    g_LibFlags = 0;

    if (kvLibOpen() == RC_OK) {
        for (DISK_INFO* d = g_DiskCount ? &g_Disks[0] : nullptr; d; d = d->Next) Edit(d);
        RefreshAllOperations();
    }
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    (void)kvLibClose();
    return 0;
}
