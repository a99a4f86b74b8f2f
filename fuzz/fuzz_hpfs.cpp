// Feeds damaged structures of a small HPFS volume to the HPFS engine: open,
// check, usage, details and the volume's used map and bad-block list.
//
// The volume is made once by the engine's format (2000 sectors) with one
// file added that holds a data run and an EA set in a run. Input: XORed
// over, in this order: the first 64 bytes of the boot sector, the first 128
// of the superblock, the first 160 of the spare block, the first 64 of the
// bitmap list, the root FNODE, the root DIRBLK's first sector, the file's
// FNODE, the first 64 bytes of the band bitmap and the code-page directory.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/tables/ptable.h"
#include "hpfs/allocator.h"
#include "hpfs/eatransfer.h"
#include "hpfs/hpfscheck.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/hpfsvolume.h"
#include "hpfs/writers.h"
#include "platform/plat.h"

namespace {

constexpr uint32_t START = 63;
constexpr uint32_t SECTORS = 2000;
constexpr uint32_t DISK_SECTORS = 3 * 16 * 63;

struct Region {
    uint32_t lsn, length;
};
std::vector<Region> g_regions;
std::string g_image;
std::vector<uint8_t> g_volume;

PARTITION_INFO MakeRecord() {
    PARTITION_INFO pi{};
    pi.Disk = &g_Disks[0];
    pi.Flags = PI_LINKED;
    pi.StartSect = START;
    pi.NumSects = SECTORS;
    pi.Kind = FS_HPFS;
    pi.Type = 0x07;
    pi.Letter = '*';
    pi.BytesPerSect = 512;
    pi.SectMultiplier = 1;
    return pi;
}

bool OpenEngine() {
    setenv("CORVALE_DISKS", (g_image + "@16/63").c_str(), 1);
    plat::Reset();
    static char program[] = "fuzz_hpfs";
    static char* argv[2] = {program, nullptr};
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = argv;
    g_Start.Argc = 1;
    g_LibFlags = 0;
    return kvLibOpen() == RC_OK && g_DiskCount > 0;
}

void CloseEngine() {
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    (void)kvLibClose();
}

bool WriteDisk(const std::vector<uint8_t>* volume) {
    uint8_t mbr[512] = {};
    uint8_t* e = mbr + 446;
    e[4] = 0x07;
    Put32(e + 8, START);
    Put32(e + 12, SECTORS);
    Put16(mbr + 510, 0xAA55);
    int fd = open(g_image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, off_t(DISK_SECTORS) * 512) == 0 && pwrite(fd, mbr, 512, 0) == 512;
    if (ok && volume)
        ok = pwrite(fd, volume->data(), volume->size(), off_t(START) * 512) == ssize_t(volume->size());
    close(fd);
    return ok;
}

// One file in the root: an FNODE with a data run of two sectors and an EA
// set of one value too long for the FNODE.
void AddFile(int slot, uint32_t* fileFnode) {
    const uint32_t root = g_Hpfs.superblock.lsnRootFnode;
    HPFS_FNODE rootImage;
    (void)kvLogRead(slot, root, &rootImage, 1);
    uint8_t dirblk[2048];
    const uint32_t dirblkLsn = rootImage.Leaf[0].Physical;
    (void)kvLogRead(slot, dirblkLsn, dirblk, 4);
    uint32_t fnodeLsn = 0, data = 0;
    (void)AllocFnode(&fnodeLsn);
    (void)HpfsAllocate(&data, 2, ALLOC_TAKE | ALLOC_CONTIGUOUS);
    HPFS_FNODE f{};
    f.Signature = FNODE_SIG;
    f.lsnParent = root;
    f.NameLength = 8;
    std::memcpy(f.Name, "FILE.TXT", 8);
    f.EaOffset = FNODE_EA_OFFSET;
    f.Alloc = ALLOC_HEADER{0, {}, FNODE_LEAVES - 1, 1, 8 + 12};
    f.Leaf[0] = ALLOC_LEAF{0, 2, data};
    f.FileSize = 1000;
    uint8_t entry[64] = {};
    DIR_ENTRY* e = reinterpret_cast<DIR_ENTRY*>(entry);
    e->Length = (31 + 8 + 3) & ~3u;
    e->Attributes = 0x20;
    e->lsnFnode = fnodeLsn;
    e->FileSize = 1000;
    e->NameLength = 8;
    std::memcpy(e->Name, "FILE.TXT", 8);
    EA_TRANSFER t;
    t.buffer = new uint8_t[EA_SET_BUFFER]();
    const uint32_t value = 300;
    uint8_t* list = t.buffer + 30;
    list[0] = 0x80;
    list[1] = 4;
    Put16(list + 2, uint16_t(value));
    std::memcpy(list + 4, "LONG", 5);
    std::memset(list + 9, 'e', value);
    Put32(t.buffer + 26, 4 + 9 + value);
    t.loaded = 1;
    (void)t.WriteEas(reinterpret_cast<uint8_t*>(&f), fnodeLsn, entry, slot);
    (void)kvLogWrite(slot, fnodeLsn, &f, 1);
    const uint32_t end = 0x14 + 36;
    uint8_t endEntry[32];
    std::memcpy(endEntry, dirblk + end, 32);
    std::memcpy(dirblk + end, entry, e->Length);
    std::memcpy(dirblk + end + e->Length, endEntry, 32);
    reinterpret_cast<DIRBLK_HEADER*>(dirblk)->FirstFree += e->Length;
    (void)kvLogWrite(slot, dirblkLsn, dirblk, 4);
    (void)BitmapFlush(slot);
    *fileFnode = fnodeLsn;
}

void Prepare() {
    if (!g_image.empty()) return;
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/corvale-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    g_image = dir + "/disk.img";
    if (!WriteDisk(nullptr) || !OpenEngine()) abort();
    PARTITION_INFO pi = MakeRecord();
    if (HpfsFormat(&pi, "FUZZ", 0) != RC_OK || HpfsOpen(&pi) != RC_OK) abort();
    int slot = -1;
    (void)kvLogOpen(&pi, &slot);
    HpfsResetCursors(g_Hpfs.superblock.ulSectsOnVol);
    uint32_t file = 0;
    AddFile(slot, &file);
    const HPFS_SUPERBLOCK sb = g_Hpfs.superblock;
    const HPFS_SPAREBLOCK sp = g_Hpfs.spareBlock;
    const uint32_t band = g_Hpfs.bitmapLsns[0];
    HPFS_FNODE root;
    (void)kvLogRead(slot, sb.lsnRootFnode, &root, 1);
    g_volume.assign(size_t(SECTORS) * 512, 0);
    (void)kvLogRead(slot, 0, g_volume.data(), SECTORS);
    CloseSlot(slot);
    HpfsClearState();
    CloseEngine();
    g_regions = {{0, 64},           {16, 128},   {17, 160},  {sb.lsnBitmapList, 64},      {sb.lsnRootFnode, 512},
                 {root.Leaf[0].Physical, 512}, {file, 512}, {band, 64}, {sp.lsnCodePageDir, 512}};
}

void Exercise(PARTITION_INFO* pi) {
    CHECK_STATISTICS stats{};
    (void)HpfsCheckDisk(pi, &stats);
    HpfsClearState();
    HPFS_VOLUME v(pi);
    uint32_t free = 0;
    (void)v.GetFreeSectors(&free);
    PARTITION_DETAILS details{};
    (void)v.GetDetails(&details);
    BITMAP* map = nullptr;
    uint32_t per = 0, bits = 0;
    (void)v.GetUsedMap(&map, &per, &bits);
    BAD_SECTOR_LIST bad;
    BAD_SECTOR_LIST* list = &bad;
    (void)v.GetBadSectors(&list);
    char label[12];
    (void)v.GetLabel(label);
    uint32_t lsn = 0;
    (void)v.FindFreeOnDisk(&lsn, 4);
}

}  // namespace

// Codes are dropped on purpose throughout: a fuzz target looks for crashes
// and sanitizer findings, not for results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    std::vector<uint8_t> v = g_volume;
    size_t used = 0;
    for (const Region& r : g_regions)
        for (uint32_t i = 0; i < r.length && used < size && r.lsn < SECTORS; i++) v[r.lsn * 512 + i] ^= data[used++];
    if (!WriteDisk(&v)) return 0;
    if (OpenEngine()) {
        PARTITION_INFO pi = MakeRecord();
        Exercise(&pi);
    }
    CloseEngine();
    return 0;
}
