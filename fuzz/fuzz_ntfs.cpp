// Feeds damaged boot sectors, file records, mapping pairs and index buffers
// of a small NTFS 1.2 volume to the NTFS engine: open, check, listings, file
// reads and writes, label and bad sectors.
//
// The volume is made once by the test tools' independent 1.2 writer and
// filled with ntfscp: 40 files in the root (an index with index buffers),
// every one non-resident. Input: XORed over the volume's own bytes, in this
// order: the first 90 bytes of the boot sector, the first 512 bytes of
// record 0, records 5 and 24 whole (1 KiB each), the first 1 KiB of the
// root's first index buffer. A shorter input leaves the rest as made.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/badsectors.h"
#include "engine/core/diskio.h"
#include "engine/core/dirlist.h"
#include "engine/core/errorcounter.h"
#include "engine/core/kvlib.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/tables/ptable.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"
#include "platform/plat.h"

namespace {

constexpr uint32_t START = 63;
constexpr uint32_t SECTORS = 8192;      // 4 MiB
constexpr uint32_t DISK_SECTORS = 9 * 16 * 63;
constexpr uint32_t FILES = 40;

struct Region {
    uint64_t offset;
    uint32_t length;
};
std::vector<Region> g_regions;
std::string g_dir, g_image;
std::vector<uint8_t> g_volume;

bool Sh(const std::string& command) { return system(command.c_str()) == 0; }

std::string FileName(uint32_t i) {
    return "file number " + std::to_string(i) + " with a name long enough to fill index buffers.txt";
}

// The volume, made by the tools; its regions found by the engine itself.
void MakeVolume() {
    const std::string part = g_dir + "/part.img", text = g_dir + "/text";
    const std::string writer = std::string(CORVALE_SOURCE_DIR) + "/tools/ntfs-fixtures/ntfs12format.py";
    if (!Sh("truncate -s " + std::to_string(uint64_t(SECTORS) * 512) + " " + part + " && python3 " + writer + " " +
            part + " >/dev/null"))
        abort();
    for (uint32_t i = 0; i < FILES; i++) {
        FILE* f = fopen(text.c_str(), "wb");
        for (uint32_t k = 0; k < 700 + 37 * i; k++) fputc('a' + k % 26, f);
        fclose(f);
        if (!Sh("ntfscp -q " + part + " " + text + " '/" + FileName(i) + "'")) abort();
    }
    FILE* f = fopen(part.c_str(), "rb");
    g_volume.resize(uint64_t(SECTORS) * 512);
    if (!f || fread(g_volume.data(), 1, g_volume.size(), f) != g_volume.size()) abort();
    fclose(f);
    const uint32_t cluster = g_volume[0x0D] * 512u;
    const uint64_t mft = uint64_t(Get32(&g_volume[0x30])) * cluster;
    g_regions = {{0, 90}, {mft, 512}, {mft + 5 * 1024, 1024}, {mft + 24 * 1024, 1024}};
}

bool WriteImage(const uint8_t* data, size_t size) {
    std::vector<uint8_t> v = g_volume;
    size_t used = 0;
    for (const Region& r : g_regions)
        for (uint32_t i = 0; i < r.length && used < size; i++) v[r.offset + i] ^= data[used++];
    uint8_t mbr[512] = {};
    uint8_t* e = mbr + 446;
    e[4] = 0x07;
    Put32(e + 8, START);
    Put32(e + 12, SECTORS);
    Put16(mbr + 510, 0xAA55);
    int fd = open(g_image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, off_t(DISK_SECTORS) * 512) == 0 && pwrite(fd, mbr, 512, 0) == 512 &&
              pwrite(fd, v.data(), v.size(), off_t(START) * 512) == ssize_t(v.size());
    close(fd);
    return ok;
}

void OpenEngine() {
    setenv("CORVALE_DISKS", (g_image + "@16/63").c_str(), 1);
    plat::Reset();
    static char program[] = "fuzz_ntfs";
    static char* argv[2] = {program, nullptr};
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = argv;
    g_Start.Argc = 1;
    g_LibFlags = 0;
}

PARTITION_INFO Record() {
    PARTITION_INFO pi{};
    pi.Disk = &g_Disks[0];
    pi.Flags = PI_LINKED;
    pi.StartSect = START;
    pi.NumSects = SECTORS;
    pi.Kind = FS_NTFS;
    pi.Type = 0x07;
    pi.Letter = '*';
    pi.BytesPerSect = 512;
    pi.SectMultiplier = 1;
    return pi;
}

void Prepare() {
    if (!g_image.empty()) return;
    const char* base = getenv("TMPDIR");
    g_dir = std::string(base && *base ? base : "/tmp") + "/corvale-fuzz-XXXXXX";
    if (!mkdtemp(g_dir.data())) abort();
    g_image = g_dir + "/disk.img";
    MakeVolume();
    // The root's first index buffer, where the intact volume has it.
    WriteImage(nullptr, 0);
    OpenEngine();
    if (kvLibOpen() != RC_OK || g_DiskCount == 0) abort();
    PARTITION_INFO pi = Record();
    {
        NTFS_VOLUME v(&pi);
        NTFS_FRS root;
        NTFS_ATTRIBUTE alloc;
        uint64_t lcn = 0;
        uint32_t within = 0;
        if (v.OpenVolume(0, 0) != RC_OK || root.Load(&v, REC_ROOT, LOAD_IN_USE) != RC_OK ||
            alloc.Open(&root, RES_NONRESIDENT, AT_INDEX_ALLOCATION, 4, I30_NAME, OPEN_EXISTING) != RC_OK ||
            alloc.MapOffset(0, &lcn, &within) != RC_OK)
            abort();
        g_regions.push_back({lcn * v.BytesPerCluster + within, 1024});
    }
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    (void)kvLibClose();
}

void Exercise(PARTITION_INFO* pi) {
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    CHECK_STATISTICS stats{};
    (void)kvNtfsCheckDisk(pi, &stats);
    uint16_t label[33];
    (void)NtfsGetLabel(pi, 32, label);
    NTFS_VOLUME v(pi);
    if (v.Open() != RC_OK) return;
    PARTITION_DETAILS details{};
    (void)v.GetDetails(&details);
    uint32_t free = 0;
    (void)v.GetFreeSectors(&free);
    DIRLIST list;
    (void)v.ListDirectory(&list, "\\", LIST_ALL);
    for (uint32_t i = 0; i < 3; i++) {
        NTFS_FILE* f = nullptr;
        if (v.OpenFile(("\\" + FileName(i * 17)).c_str(), &f) != RC_OK) continue;
        uint8_t buf[2048];
        const uint32_t n = v.GetFileSize(f) < sizeof buf ? v.GetFileSize(f) : sizeof buf;
        (void)v.ReadFile(f, buf, n);
        if (i == 1) {
            std::memset(buf, 'w', sizeof buf);
            (void)v.SeekFile(f, 0);
            if (v.WriteFile(f, buf, sizeof buf) != RC_OK) continue;  // the handle is gone
            (void)v.SetFileSize(f, 100);
        }
        (void)v.CloseFile(f);
    }
    BITMAP* map = nullptr;
    uint32_t spb = 0, bits = 0;
    BAD_SECTOR_LIST bad;
    (void)bad.Add(START + 4000);
    (void)bad.Add(START + 4100);
    (void)v.SetBadSectors(&bad);
    (void)v.GetUsedMap(&map, &spb, &bits);
    const uint16_t name[] = {'F', 'U', 'Z', 'Z', 0};
    (void)NtfsWriteLabel(&v, name);
    (void)v.SetSerialNumber(0x12345678);
}

}  // namespace

// Codes are dropped on purpose throughout: a fuzz target looks for crashes
// and sanitizer findings, not for results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    if (!WriteImage(data, size)) return 0;
    OpenEngine();
    if (kvLibOpen() == RC_OK && g_DiskCount > 0) {
        PARTITION_INFO pi = Record();
        Exercise(&pi);
    }
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    (void)kvLibClose();
    return 0;
}
