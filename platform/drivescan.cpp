// Drive letters as the system gives them at boot: per disk the active
// primary FAT or HPFS partition (else the first one), then every logical one,
// disk by disk. Assigned once, at the first query after a Reset.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/drives.h"
#include "platform/faults.h"
#include "platform/plat.h"

namespace plat {
namespace {

constexpr int MAX_DRIVES = 'Z' - 'C' + 1;
// Extended boot records followed per disk; far more than letters exist.
constexpr int MAX_CHAIN = 1024;

LogicalDrive g_drives[MAX_DRIVES];
int g_driveCount = 0;
bool g_assigned = false;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct Entry {
    uint8_t boot, type;
    uint32_t start, size;
};

Entry EntryAt(const uint8_t* sector, int i) {
    const uint8_t* e = sector + 446 + 16 * i;
    return Entry{e[0], e[4], Le32(e + 8), Le32(e + 12)};
}

bool HasSignature(const uint8_t* sector) { return Le16(sector + 510) == 0xAA55; }

constexpr uint8_t TYPE_FAT16_LBA = 0x0E;

// Types the system mounts and gives a letter: FAT12, FAT16 and HPFS, and
// FAT16 of the large-drive type when it ends below cylinder 1024, where it
// is the same as type 0x06.
bool GetsLetter(int disk, uint8_t type, uint64_t start, uint64_t size) {
    if (type == TYPE_FAT16_LBA) return start + size <= DiskLimitSectors(disk);
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x07;
}
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

struct Found {
    int disk;
    uint64_t start, size;
    uint8_t type;
    int linuxNumber;
};

// The partition of a disk's MBR that gets the disk's primary letter.
bool PrimaryOf(int disk, const uint8_t* mbr, Found* out) {
    int pick = -1;
    for (int i = 0; i < 4 && pick < 0; i++) {
        Entry e = EntryAt(mbr, i);
        if (GetsLetter(disk, e.type, e.start, e.size) && e.size != 0 && e.boot == 0x80) pick = i;
    }
    for (int i = 0; i < 4 && pick < 0; i++) {
        Entry e = EntryAt(mbr, i);
        if (GetsLetter(disk, e.type, e.start, e.size) && e.size != 0) pick = i;
    }
    if (pick < 0) return false;
    Entry e = EntryAt(mbr, pick);
    *out = Found{disk, e.start, e.size, e.type, pick + 1};
    return true;
}

// Follows the extended chain of a disk; every logical partition of a
// lettered type is added. The chain only ever moves forwards.
void LogicalsOf(int disk, const uint8_t* mbr, Found* out, int* count, int max) {
    uint64_t container = 0;
    for (int i = 0; i < 4 && container == 0; i++) {
        Entry e = EntryAt(mbr, i);
        if (IsExtended(e.type) && e.start != 0) container = e.start;
    }
    if (container == 0) return;
    uint8_t ebr[DRIVE_SECTOR];
    uint64_t at = container;
    int linuxNumber = 5;
    for (int links = 0; links < MAX_CHAIN && *count < max; links++) {
        if (!ReadDiskSector(disk, at, ebr) || !HasSignature(ebr)) return;
        uint64_t next = 0;
        for (int i = 0; i < 4; i++) {
            Entry e = EntryAt(ebr, i);
            if (e.type == 0x05) {
                if (next == 0) next = container + e.start;
                continue;
            }
            if (e.size == 0 || IsExtended(e.type)) continue;
            if (GetsLetter(disk, e.type, at + e.start, e.size) && *count < max)
                out[(*count)++] = Found{disk, at + e.start, e.size, e.type, linuxNumber};
            linuxNumber++;
        }
        if (next <= at) return;
        at = next;
    }
}

void Assign() {
    g_assigned = true;
    g_driveCount = 0;
    Found found[MAX_DRIVES];
    int n = 0;
    uint8_t mbr[DRIVE_SECTOR];
    int disks = DiskCount();
    for (int d = 0; d < disks && n < MAX_DRIVES; d++) {
        if (ReadDiskSector(d, 0, mbr) && HasSignature(mbr) && PrimaryOf(d, mbr, &found[n])) n++;
    }
    for (int d = 0; d < disks && n < MAX_DRIVES; d++) {
        if (ReadDiskSector(d, 0, mbr) && HasSignature(mbr)) LogicalsOf(d, mbr, found, &n, MAX_DRIVES);
    }
    for (int i = 0; i < n; i++) {
        LogicalDrive& v = g_drives[i];
        v = LogicalDrive{};
        v.letter = char('C' + i);
        v.disk = found[i].disk;
        v.start = found[i].start;
        v.size = found[i].size;
        v.type = found[i].type;
        v.linuxNumber = found[i].linuxNumber;
        v.fsName = v.type == 0x07 ? "HPFS" : "FAT";
        ReadVolumeFacts(&v, true);
    }
    g_driveCount = n;
}

}  // namespace

bool ReadDiskSector(int disk, uint64_t lba, uint8_t* buf) {
    int fd = DiskDescriptor(disk);
    bool own = false;
    if (fd < 0) {
        std::string path = DiskPath(disk);
        if (path.empty()) return false;
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        own = true;
    }
    ssize_t r = -1;
    if (lba < (uint64_t(1) << 54)) r = pread(fd, buf, DRIVE_SECTOR, off_t(lba * DRIVE_SECTOR));
    if (own) close(fd);
    return r == ssize_t(DRIVE_SECTOR);
}

void ReadVolumeFacts(LogicalDrive* d, bool bpb) {
    d->serial = 0;
    memset(d->label, 0, sizeof d->label);
    uint8_t b[DRIVE_SECTOR];
    if (!ReadDiskSector(d->disk, d->start, b) || !HasSignature(b)) {
        if (bpb) d->bpb = BIOSPARAMETERBLOCK{};
        return;
    }
    // FAT32 keeps its extended fields after the larger parameter block.
    bool fat32 = Le16(b + 22) == 0 && (b[66] == 0x29 || b[66] == 0x28);
    int sig = fat32 ? 66 : 38;
    if (b[sig] == 0x29 || b[sig] == 0x28) {
        d->serial = Le32(b + sig + 1);
        if (b[sig] == 0x29) {
            memcpy(d->label, b + sig + 5, 11);
            d->label[11] = 0;
            for (int i = int(strlen(d->label)) - 1; i >= 0 && d->label[i] == ' '; i--) d->label[i] = 0;
        }
    }
    if (!bpb) return;
    BIOSPARAMETERBLOCK& p = d->bpb;
    p = BIOSPARAMETERBLOCK{};
    p.usBytesPerSector = Le16(b + 11);
    p.bSectorsPerCluster = b[13];
    p.usReservedSectors = Le16(b + 14);
    p.cFATs = b[16];
    p.cRootEntries = Le16(b + 17);
    p.cSectors = Le16(b + 19);
    p.bMedia = b[21];
    p.usSectorsPerFAT = Le16(b + 22);
    p.usSectorsPerTrack = Le16(b + 24);
    p.cHeads = Le16(b + 26);
    p.cHiddenSectors = Le32(b + 28);
    p.cLargeSectors = Le32(b + 32);
    uint64_t perCyl = uint64_t(p.cHeads) * p.usSectorsPerTrack;
    uint64_t cyls = perCyl ? (d->size + perCyl - 1) / perCyl : 0;
    p.cCylinders = USHORT(cyls > 0xFFFF ? 0xFFFF : cyls);
    p.bDeviceType = 5;   // fixed disk
    p.fsDeviceAttr = 1;  // not removable
}

LogicalDrive* FindDrive(char letter) {
    if (!g_assigned) Assign();
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 32);
    for (int i = 0; i < g_driveCount; i++)
        if (g_drives[i].letter == letter) return &g_drives[i];
    return nullptr;
}

void ForgetDriveLetters() {
    for (auto& d : g_drives) d = LogicalDrive{};
    g_driveCount = 0;
    g_assigned = false;
}

char DriveLetterOf(int disk, uint64_t start) {
    if (!g_assigned) Assign();
    for (int i = 0; i < g_driveCount; i++)
        if (g_drives[i].disk == disk && g_drives[i].start == start) return g_drives[i].letter;
    return 0;
}

}  // namespace plat
