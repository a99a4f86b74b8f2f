// Feeds damaged boot sectors, FATs and directory sectors of a small FAT12
// volume to the FAT engine: open, walk, tables, label, file reads and writes.
//
// Input: XORed over the volume's own bytes, in this order: the first 90
// bytes of the boot sector, the first 128 bytes of the first FAT, the first
// root directory sector, the first sector of the subdirectory SUB, then the
// header, the first table sector and the first EA set of "EA DATA. SF". A
// shorter input leaves the rest as made; an empty one is the intact volume.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/bitmap.h"
#include "engine/core/diskio.h"
#include "engine/core/dirlist.h"
#include "engine/core/errorcounter.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"
#include "fat/eafile.h"
#include "fat/fatcheck.h"
#include "fat/fatvolume.h"
#include "fat/preconvert.h"
#include "platform/plat.h"

namespace {

constexpr uint32_t START = 63;
constexpr uint32_t SECTORS = 2000;
constexpr uint32_t DISK_SECTORS = 3 * 16 * 63;
constexpr uint32_t SPF = 6;
constexpr uint32_t ROOT_SECTOR = 1 + 2 * SPF;
constexpr uint32_t DATA_SECTOR = ROOT_SECTOR + 4;
// "EA DATA. SF": clusters 10 to 12, the header, the table, one EA set.
constexpr uint32_t EA_CLUSTER = 10;
constexpr uint32_t EA_SECTOR = DATA_SECTOR + EA_CLUSTER - 2;
constexpr uint32_t VOLUME_BYTES = (EA_SECTOR + 3) * 512;

struct Region {
    uint32_t offset, length;
};
constexpr Region kRegions[] = {{0, 90},
                               {512, 128},
                               {ROOT_SECTOR * 512, 512},
                               {DATA_SECTOR * 512, 512},
                               {EA_SECTOR * 512, 512},
                               {(EA_SECTOR + 1) * 512, 128},
                               {(EA_SECTOR + 2) * 512, 512}};

std::string g_image;
std::vector<uint8_t> g_volume;

void Put16At(uint8_t* p, uint32_t v) { Put16(p, uint16_t(v)); }

void Entry(uint8_t* e, const char* name11, uint8_t attr, uint32_t start, uint32_t size) {
    std::memcpy(e, name11, 11);
    e[11] = attr;
    Put16At(e + 26, start);
    Put32(e + 28, size);
}

void SetFat12(uint8_t* fat, uint32_t i, uint32_t v) {
    uint8_t* p = fat + i + i / 2;
    if (i & 1) {
        p[0] = uint8_t((p[0] & 0x0F) | ((v & 0x0F) << 4));
        p[1] = uint8_t(v >> 4);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t((p[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
}

// FAT12, 2000 sectors of one sector per cluster: a label, SUB with a file
// and a subdirectory, a two-cluster file and one with a long name.
void MakeVolume() {
    g_volume.assign(VOLUME_BYTES, 0);
    uint8_t* b = g_volume.data();
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(b, jump, 3);
    std::memcpy(b + 3, "MSWIN4.0", 8);
    Put16At(b + 11, 512);
    b[13] = 1;
    Put16At(b + 14, 1);
    b[16] = 2;
    Put16At(b + 17, 64);
    Put16At(b + 19, SECTORS);
    b[21] = 0xF8;
    Put16At(b + 22, SPF);
    Put16At(b + 24, 63);
    Put16At(b + 26, 16);
    Put32(b + 28, START);
    b[36] = 0x80;
    b[38] = 0x29;
    Put32(b + 39, 0x1234ABCD);
    std::memcpy(b + 43, "FUZZ       ", 11);
    std::memcpy(b + 54, "FAT12   ", 8);
    Put16At(b + 510, 0xAA55);
    for (uint32_t copy = 0; copy < 2; copy++) {
        uint8_t* fat = b + (1 + copy * SPF) * 512;
        const uint32_t links[][2] = {{0, 0xFF8}, {1, 0xFFF}, {2, 0xFFF}, {3, 4},   {4, 0xFFF},   {5, 0xFFF},
                                     {6, 0xFFF}, {7, 0xFFF}, {9, 0xFF7}, {10, 11}, {11, 12}, {12, 0xFFF}};
        for (const auto& l : links) SetFat12(fat, l[0], l[1]);
    }
    uint8_t* root = b + ROOT_SECTOR * 512;
    Entry(root, "FUZZ       ", 0x08, 0, 0);
    Entry(root + 32, "SUB        ", 0x10, 2, 0);
    Entry(root + 64, "FILE    TXT", 0x20, 3, 700);
    uint8_t* lfn = root + 96;
    lfn[0] = 0x41;
    const char* longName = "A long name";
    for (int i = 0; i < 11; i++) {
        static const int offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24};
        Put16At(lfn + offsets[i], uint8_t(longName[i]));
    }
    lfn[11] = 0x0F;
    uint8_t shortName[11];
    std::memcpy(shortName, "ALONGN~1   ", 11);
    lfn[13] = ShortNameChecksum(shortName);
    Entry(root + 128, "ALONGN~1   ", 0x20, 5, 10);
    uint8_t* sub = b + DATA_SECTOR * 512;
    Entry(sub, ".          ", 0x10, 2, 0);
    Entry(sub + 32, "..         ", 0x10, 0, 0);
    Entry(sub + 64, "INNER   BIN", 0x20, 6, 100);
    Entry(sub + 96, "DEEP       ", 0x10, 7, 0);
    uint8_t* deep = b + (DATA_SECTOR + 5) * 512;
    Entry(deep, ".          ", 0x10, 7, 0);
    Entry(deep + 32, "..         ", 0x10, 2, 0);
    std::memset(b + (DATA_SECTOR + 1) * 512, 'x', 1024);
    // The EA file: handle 1 (FILE.TXT's) has one ASCII EA.
    Entry(root + 160, "EA DATA  SF", 0x06, EA_CLUSTER, 3 * 512);
    Put16At(root + 64 + 20, 1);
    uint8_t* ea = b + EA_SECTOR * 512;
    std::memcpy(ea, "ED", 2);
    Put16At(ea + 32, 2);
    for (uint32_t g = 1; g < EA_GROUPS; g++) Put16At(ea + 32 + 2 * g, 0xFFFF);
    uint8_t* table = ea + 512;
    std::memset(table, 0xFF, 512);
    Put16At(table + 2, 0);
    uint8_t* set = ea + 1024;
    std::memcpy(set, "EA", 2);
    const char value[] = "\xFD\xFF\x05\x00hello";
    Put32(set + 26, 4 + 5 + 4 + 9);
    set[30] = 0;
    set[31] = 4;
    Put16At(set + 32, 9);
    std::memcpy(set + 34, "NAME", 5);
    std::memcpy(set + 39, value, 9);
}

RC Handler(int, FAT_INFO*, const char* path, const uint8_t*, uint32_t* level) {
    *level += uint32_t(std::strlen(path));
    return RC_OK;
}

// The check, its figures, the EA sets, and the pre-conversion check with
// and without the conversion's handler.
void Check(PARTITION_INFO* pi) {
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    {
        FAT_VOLUME v(pi);
        (void)v.Check();
        FAT_STATISTICS s;
        (void)v.GetStatistics(&s);
        static uint8_t set[EA_RECORD_BUFFER];
        for (uint32_t h = 0; h < 4; h++) (void)v.ReadEaData(h, set, sizeof set);
    }
    FAT_INFO info{};
    PRECHECK_STATISTICS s{};
    ClearCheckErrors();
    if (FatCheckDisk(pi, &info, &s, FCD_EAS | FCD_KEEP_FAT, nullptr) == RC_OK) {
        ClearCheckErrors();
        (void)FatCheckDisk(pi, &info, &s, 0x0E17 & ~(FCD_TRACE_PATHS | FCD_TRACE_ENTRIES), Handler);
    }
    FreeFatInfo(&info);
}

void Prepare() {
    if (!g_image.empty()) return;
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/corvale-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    g_image = dir + "/disk.img";
    MakeVolume();
}

bool WriteImage(const uint8_t* data, size_t size) {
    std::vector<uint8_t> v = g_volume;
    size_t used = 0;
    for (const Region& r : kRegions)
        for (uint32_t i = 0; i < r.length && used < size; i++) v[r.offset + i] ^= data[used++];
    uint8_t mbr[512] = {};
    uint8_t* e = mbr + 446;
    e[4] = 0x01;
    Put32(e + 8, START);
    Put32(e + 12, SECTORS);
    Put16At(mbr + 510, 0xAA55);
    int fd = open(g_image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, off_t(DISK_SECTORS) * 512) == 0 && pwrite(fd, mbr, 512, 0) == 512 &&
              pwrite(fd, v.data(), v.size(), off_t(START) * 512) == ssize_t(v.size());
    close(fd);
    return ok;
}

class VISITOR : public DIR_VISITOR {
public:
    LONG_NAME name;
    RC Entry(DIR_WALK&, uint8_t* e, uint32_t*) override {
        if (IsLongNameEntry(e)) name.Add(e);
        else name.Finish(e);
        return RC_OK;
    }
    RC Fault(DIR_WALK&, DIR_FAULT, const uint8_t*, uint32_t) override { return RC_OK; }
};

void Exercise(PARTITION_INFO* pi) {
    Check(pi);
    char label[12];
    (void)FatGetLabel(pi, label);
    int stacker = 0;
    (void)FatIsStackerVolume(pi, &stacker);
    FAT_INFO info;
    (void)ReloadFatInfo(pi, &info);
    FreeFatInfo(&info);

    FAT_VOLUME v(pi);
    if (v.Open() != RC_OK) return;
    VISITOR visitor;
    DIR_WALK walk;
    (void)walk.Run(&v, &visitor);
    (void)v.BuildDirectoryTable();
    BITMAP* map = nullptr;
    uint32_t spb, bits;
    (void)v.GetUsedMap(&map, &spb, &bits);
    (void)v.GetLabel(label);
    DIRLIST list;
    (void)v.ListDirectory(&list, "\\");
    DIRLIST sub;
    (void)v.ListDirectory(&sub, "\\SUB");
    uint32_t count;
    (void)v.CountRootEntries(&count);
    for (const char* path : {"\\FILE.TXT", "\\SUB\\INNER.BIN", "\\ALONGN~1"}) {
        FAT_FILE* f = nullptr;
        if (v.OpenFile(path, &f, 0) != RC_OK) continue;
        uint8_t buf[1024];
        const uint32_t n = f->Size() < sizeof buf ? f->Size() : sizeof buf;
        (void)v.ReadFile(f, buf, n);
        (void)v.SeekFile(f, f->Size());
        delete f;
    }
    if (v.CreateFile("\\SUB\\NEW.TXT", 0) == RC_OK) {
        FAT_FILE* f = nullptr;
        if (v.OpenFile("\\SUB\\NEW.TXT", &f, 0) == RC_OK) {
            uint8_t data[700];
            std::memset(data, 'n', sizeof data);
            (void)v.WriteFile(f, data, sizeof data);
            delete f;
        }
    }
    (void)v.CopyFile("\\FILE.TXT", "\\COPY.TXT", 0);
    (void)v.RenameFile("\\SUB\\DEEP", "\\DEEPER", 0x10);
    (void)v.RenameFile("\\ALONGN~1", "\\SHORT", 0);
    (void)v.DeleteFile("\\SUB\\INNER.BIN", 0);
    (void)v.SetLabel("FUZZED");
    (void)v.WriteBootSector();
}

}  // namespace

// Codes are dropped on purpose throughout: a fuzz target looks for crashes
// and sanitizer findings, not for results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    if (!WriteImage(data, size)) return 0;
    setenv("CORVALE_DISKS", (g_image + "@16/63").c_str(), 1);
    plat::Reset();
    static char program[] = "fuzz_fat";
    static char* argv[2] = {program, nullptr};
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = argv;
    g_Start.Argc = 1;
    g_LibFlags = 0;
    if (kvLibOpen() == RC_OK && g_DiskCount > 0) {
        // The record made here, so that every input reaches the FAT code.
        PARTITION_INFO pi{};
        pi.Disk = &g_Disks[0];
        pi.Flags = PI_LINKED;
        pi.StartSect = START;
        pi.NumSects = SECTORS;
        pi.Kind = FS_FAT;
        pi.Letter = '*';
        pi.BytesPerSect = 512;
        pi.SectMultiplier = 1;
        Exercise(&pi);
    }
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    (void)kvLibClose();
    return 0;
}
