// Physical disks: the image files or block devices named in CORVALE_DISKS.
// Nothing else is ever opened as a disk.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/faults.h"
#include "platform/internal.h"
#include "platform/plat.h"

namespace plat {
namespace {

// Handles are this base plus the disk's index plus one, so index 0 gets 0x101. DiskOf and
// DiskOfHandle undo the same sum; change them together.
constexpr HFILE PHYS_HANDLE_BASE = 0x100;
constexpr uint32_t SECTOR = 512;

// One entry of the table. Path, heads and spt come from the environment and outlast a close, while
// the descriptor, size, readOnly and chs fields are set anew by the first open. A disk counts as
// open exactly while fd is not negative.
struct Disk {
    std::string path;
    uint16_t heads = DEFAULT_HEADS;
    uint16_t spt = DEFAULT_SECTORS;
    std::string nameError;       // a malformed entry in CORVALE_DISKS
    int fd = -1;
    // Handles given out and not yet freed; they all share the one descriptor.
    int opens = 0;
    bool image = true;
    bool readOnly = false;
    bool dirty = false;          // written since the last flush
    uint64_t bytes = 0;
    // Geometry that CHS packets are resolved with (the engine's).
    uint32_t chsCyls = 0;
    uint16_t chsHeads = 0;
    uint16_t chsSpt = 0;
};

Disk g_disks[MAX_PHYS_DISKS];
int g_diskCount = -1;  // -1: CORVALE_DISKS not read yet
uint64_t g_transfers = 0;
uint64_t g_flushes = 0;

// Parses 1 to 65535 in decimal digits only. It clears *ok on failure but never sets it, so two
// calls can share one flag. The five-character limit keeps v at 99999 or less, so the sum can't
// overflow.
uint16_t ParseSmall(const std::string& s, bool* ok) {
    if (s.empty() || s.size() > 5) { *ok = false; return 0; }
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') { *ok = false; return 0; }
        v = v * 10 + unsigned(c - '0');
    }
    if (v == 0 || v > 0xFFFF) { *ok = false; return 0; }
    return uint16_t(v);
}

void LoadTable() {
    // The table is built once; later calls return here until ResetDisks puts the count back to -1.
    if (g_diskCount >= 0) return;
    g_diskCount = 0;
    const char* env = getenv("CORVALE_DISKS");
    std::string list = env ? env : "";
    size_t pos = 0;
    while (pos <= list.size() && !list.empty()) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos) end = list.size();
        std::string entry = list.substr(pos, end - pos);
        pos = end + 1;
        // Empty entries take no disk number: "a.img::b.img" gives indexes 0 and 1.
        if (!entry.empty()) {
            if (g_diskCount == MAX_PHYS_DISKS) {
                fprintf(stderr, "corvale: CORVALE_DISKS names more than %d disks; the rest are ignored\n",
                        MAX_PHYS_DISKS);
                break;
            }
            Disk& d = g_disks[g_diskCount++];
            d = Disk{};
            size_t at = entry.rfind('@');
            size_t slash = at == std::string::npos ? std::string::npos : entry.find('/', at);
            if (at != std::string::npos && slash != std::string::npos) {
                bool ok = true;
                uint16_t h = ParseSmall(entry.substr(at + 1, slash - at - 1), &ok);
                uint16_t s = ParseSmall(entry.substr(slash + 1), &ok);
                if (ok && h <= 255 && s <= 63) {
                    d.heads = h;
                    d.spt = s;
                    entry.resize(at);
                } else {
                    // The malformed entry keeps its place, so the disks after it keep their
                    // numbers; OpenDisk refuses it with this text.
                    d.nameError = "geometry must be @HEADS/SECTORS with 1-255 heads and 1-63 sectors";
                }
            }
            d.path = entry;
        }
        if (end == list.size()) break;
    }
    const char* faults = getenv("CORVALE_FAULTS");
    if (faults && *faults) {
        std::string err;
        if (!ParseFaultPlan(faults, &err)) fprintf(stderr, "corvale: CORVALE_FAULTS ignored: %s\n", err.c_str());
        // The plan from the environment only ever applies to image files.
        LimitFaultsToImages();
    }
}

// Gives the entry only for a disk that is open now; a handle in range whose disk was closed gives
// nullptr.
Disk* DiskOf(HFILE h) {
    if (h <= PHYS_HANDLE_BASE || h > PHYS_HANDLE_BASE + MAX_PHYS_DISKS) return nullptr;
    int i = int(h - PHYS_HANDLE_BASE - 1);
    if (i >= g_diskCount || g_disks[i].fd < 0) return nullptr;
    return &g_disks[i];
}

// Tells the user why, counting disks from 1 as DosPhysicalDisk's names do, and hands back err so
// that callers can return it directly.
APIRET Refuse(int index, const Disk& d, const char* why, APIRET err) {
    fprintf(stderr, "corvale: disk %d (%s): %s\n", index + 1, d.path.c_str(), why);
    return err;
}

APIRET OpenDisk(int index, USHORT* handle) {
    Disk& d = g_disks[index];
    // Further opens share the descriptor. A second open() of the file would run into our own flock
    // below, because such a lock belongs to the open file description and not to the process.
    if (d.fd >= 0) {
        d.opens++;
        *handle = USHORT(PHYS_HANDLE_BASE + index + 1);
        return NO_ERROR;
    }
    if (!d.nameError.empty()) return Refuse(index, d, d.nameError.c_str(), ERROR_ACCESS_DENIED);
    struct stat st;
    if (stat(d.path.c_str(), &st) != 0)
        return Refuse(index, d, strerror(errno), ERROR_ACCESS_DENIED);
    if (S_ISDIR(st.st_mode)) return Refuse(index, d, "is a directory, not a disk", ERROR_ACCESS_DENIED);
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return Refuse(index, d, "is neither an image file nor a block device", ERROR_ACCESS_DENIED);
    d.image = S_ISREG(st.st_mode);

    // On a block device, O_EXCL without O_CREAT makes Linux fail with EBUSY while the system uses
    // the device, for example when it is mounted.
    int flags = O_RDWR | O_CLOEXEC | (d.image ? 0 : O_EXCL);
    int fd = open(d.path.c_str(), flags);
    if (fd < 0 && !d.image && errno == EBUSY) {
        // A partition of the device is in use (mounted); the drive locks
        // refuse those partitions, the rest of the disk stays usable.
        fd = open(d.path.c_str(), O_RDWR | O_CLOEXEC);
    }
    d.readOnly = false;
    // Without write permission the disk is still opened for reading; Transfer then answers writes
    // with ERROR_WRITE_PROTECT.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
        d.readOnly = fd >= 0;
    }
    if (fd < 0) return Refuse(index, d, strerror(errno), ERROR_ACCESS_DENIED);
    // The lock is exclusive even for a read-only open, and LOCK_NB makes it fail at once instead
    // of waiting. It is advisory, so it only keeps out programs that also use flock. Closing the
    // descriptor releases it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return Refuse(index, d, "is in use by another program", ERROR_LOCK_VIOLATION);
    }
    uint64_t bytes = 0;
    if (d.image) {
        if (fstat(fd, &st) != 0) { close(fd); return Refuse(index, d, strerror(errno), ERROR_ACCESS_DENIED); }
        bytes = uint64_t(st.st_size);
    } else if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        close(fd);
        return Refuse(index, d, strerror(errno), ERROR_ACCESS_DENIED);
    }
    uint64_t cylBytes = uint64_t(d.heads) * d.spt * SECTOR;
    // At least one whole cylinder must fit, so the cylinder count below is never 0. With 255 heads
    // and 63 sectors that is 16065 sectors, or 8225280 bytes.
    if (bytes < cylBytes) {
        close(fd);
        return Refuse(index, d, bytes == 0 ? "is empty" : "is smaller than one cylinder", ERROR_ACCESS_DENIED);
    }
    // Set only after every check has passed, so a refused disk stays closed for DiskOf.
    d.fd = fd;
    d.opens = 1;
    d.bytes = bytes;
    uint64_t cyls = bytes / cylBytes;
    d.chsCyls = uint32_t(cyls > 0xFFFF ? 0xFFFF : cyls);
    d.chsHeads = d.heads;
    d.chsSpt = d.spt;
    *handle = USHORT(PHYS_HANDLE_BASE + index + 1);
    return NO_ERROR;
}

// Puts what was written on the medium; a disk with nothing written since
// the last flush costs no call.
int Flush(Disk& d) {
    if (!d.dirty) return 0;
    g_flushes++;
    const int rc = fdatasync(d.fd);
    // After a failure the disk stays dirty, so the next flush tries again.
    if (rc == 0) d.dirty = false;
    return rc;
}

void CloseDisk(Disk& d) {
    if (d.fd < 0) return;
    Flush(d);
    close(d.fd);
    d.fd = -1;
    d.opens = 0;
}

// Resolves a track packet to a run of absolute sectors.
APIRET ResolveTrack(const Disk& d, const TRACKLAYOUT* t, ULONG cbData, uint64_t* lba, uint32_t* count) {
    if (t->bCommand != 1) return ERROR_INVALID_PARAMETER;
    uint32_t first = t->usFirstSector, n = t->cSectors;
    if (n == 0 || first >= 120 || first + n > 120) return ERROR_INVALID_PARAMETER;
    uint32_t sector = t->TrackTable[first].usSectorNumber;
    // The result is a single run, so the table's sectors must follow each other in number and all
    // be 512 bytes long.
    for (uint32_t i = 0; i < n; i++) {
        if (t->TrackTable[first + i].usSectorNumber != sector + i) return ERROR_INVALID_PARAMETER;
        if (t->TrackTable[first + i].usSectorSize != SECTOR) return ERROR_INVALID_PARAMETER;
    }
    if (uint64_t(n) * SECTOR > cbData) return ERROR_INVALID_PARAMETER;
    // Sectors count from 1 within a track, and the run may not go past the track's end.
    if (t->usHead >= d.chsHeads || sector == 0 || sector + n - 1 > d.chsSpt) return ERROR_SECTOR_NOT_FOUND;
    // With 255 heads and 63 sectors, cylinder 1, head 2, sector 3 is (1 * 255 + 2) * 63 + 3 - 1 =
    // 16193.
    uint64_t start = (uint64_t(t->usCylinder) * d.chsHeads + t->usHead) * d.chsSpt + sector - 1;
    if (start + n > d.bytes / SECTOR) return ERROR_SECTOR_NOT_FOUND;
    *lba = start;
    *count = n;
    return NO_ERROR;
}

// Checks a run packet: whole sectors of the data buffer, inside the disk.
APIRET ResolveRun(const Disk& d, const RUNLAYOUT* r, ULONG cbData, uint64_t* lba, uint32_t* count) {
    // Held in 64 bits because 0x800000 sectors of 512 bytes would wrap to 0 in 32 bits and pass
    // the buffer check.
    const uint64_t n = r->cSectors;
    if (n == 0 || n * SECTOR > cbData) return ERROR_INVALID_PARAMETER;
    if (uint64_t(r->ulFirstSector) + n > d.bytes / SECTOR) return ERROR_SECTOR_NOT_FOUND;
    *lba = r->ulFirstSector;
    *count = uint32_t(n);
    return NO_ERROR;
}

APIRET Transfer(int index, Disk& d, bool write, uint64_t lba, uint32_t n, void* data) {
    // A planned fault returns before the disk is touched or marked dirty.
    APIRET fault = CheckFault(write ? FaultOp::Write : FaultOp::Read, index, lba, n);
    if (fault) return fault;
    if (write && d.readOnly) return ERROR_WRITE_PROTECT;
    // Marked before the first byte goes out, so that a write failing halfway is still flushed.
    if (write) d.dirty = true;
    uint8_t* p = static_cast<uint8_t*>(data);
    size_t left = size_t(n) * SECTOR;
    off_t off = off_t(lba * SECTOR);
    // One call may move fewer bytes than asked. If 1000 of 4096 arrive, the next round asks for
    // 3096 at an offset 1000 further on.
    while (left > 0) {
        ssize_t r = write ? pwrite(d.fd, p, left, off) : pread(d.fd, p, left, off);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return write ? (errno == EROFS ? ERROR_WRITE_PROTECT : ERROR_WRITE_FAULT) : ERROR_READ_FAULT;
        if (r == 0) return ERROR_SECTOR_NOT_FOUND;  // the image shrank behind our back
        p += r;
        left -= size_t(r);
        off += r;
    }
    if (write) NoteWrite();
    return NO_ERROR;
}

}  // namespace

// Tests the range only; the disk need not exist or be open.
bool IsPhysHandle(HFILE h) { return h > PHYS_HANDLE_BASE && h <= PHYS_HANDLE_BASE + MAX_PHYS_DISKS; }

APIRET PhysIoctl(HFILE h, ULONG function, PVOID params, ULONG cbParm, ULONG* pcbParm, PVOID data,
                 ULONG cbData, ULONG* pcbData) {
    LoadTable();
    Disk* d = DiskOf(h);
    if (!d) return ERROR_INVALID_HANDLE;
    int index = int(h - PHYS_HANDLE_BASE - 1);
    switch (function) {
    case PDSK_GETPHYSDEVICEPARAMS: {
        if (!data || cbData < sizeof(DEVICEPARAMETERBLOCK)) return ERROR_INVALID_PARAMETER;
        DEVICEPARAMETERBLOCK b{};
        uint64_t cyls = d->bytes / (uint64_t(d->heads) * d->spt * SECTOR);
        b.cCylinders = USHORT(cyls > 0xFFFF ? 0xFFFF : cyls);
        b.cHeads = d->heads;
        b.cSectorsPerTrack = d->spt;
        memcpy(data, &b, sizeof b);
        if (pcbData) *pcbData = sizeof b;
        return NO_ERROR;
    }
    // Changes only how track packets are resolved. The geometry reported above and
    // DiskLimitSectors keep using heads and spt, and the setting is shared by all holders of the
    // handle until the disk is closed and opened again.
    case PDSK_SETPHYSGEOMETRY: {
        if (!data || cbData < sizeof(DEVICEPARAMETERBLOCK)) return ERROR_INVALID_PARAMETER;
        DEVICEPARAMETERBLOCK b;
        memcpy(&b, data, sizeof b);
        if (b.cHeads == 0 || b.cSectorsPerTrack == 0 || b.cSectorsPerTrack > 120) return ERROR_INVALID_PARAMETER;
        d->chsCyls = b.cCylinders;
        d->chsHeads = b.cHeads;
        d->chsSpt = b.cSectorsPerTrack;
        return NO_ERROR;
    }
    case PDSK_READPHYSTRACK:
    case PDSK_WRITEPHYSTRACK: {
        if (!params || cbParm < sizeof(TRACKLAYOUT) || !data) return ERROR_INVALID_PARAMETER;
        uint64_t lba;
        uint32_t n;
        APIRET rc = ResolveTrack(*d, static_cast<const TRACKLAYOUT*>(params), cbData, &lba, &n);
        if (rc) return rc;
        if (pcbParm) *pcbParm = sizeof(TRACKLAYOUT);
        if (pcbData) *pcbData = n * SECTOR;
        // Counts packets that passed the checks, including those whose transfer then fails.
        g_transfers++;
        return Transfer(index, *d, function == PDSK_WRITEPHYSTRACK, lba, n, data);
    }
    case PDSK_READPHYSRUN:
    case PDSK_WRITEPHYSRUN: {
        if (!params || cbParm < sizeof(RUNLAYOUT) || !data) return ERROR_INVALID_PARAMETER;
        uint64_t lba;
        uint32_t n;
        APIRET rc = ResolveRun(*d, static_cast<const RUNLAYOUT*>(params), cbData, &lba, &n);
        if (rc) return rc;
        if (pcbParm) *pcbParm = sizeof(RUNLAYOUT);
        if (pcbData) *pcbData = n * SECTOR;
        g_transfers++;
        return Transfer(index, *d, function == PDSK_WRITEPHYSRUN, lba, n, data);
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

APIRET PhysFlush(HFILE h) {
    LoadTable();
    Disk* d = DiskOf(h);
    if (!d) return ERROR_INVALID_HANDLE;
    // Transfer refuses writes to such a disk before marking it dirty, so there is nothing to
    // flush.
    if (d->readOnly) return NO_ERROR;
    return Flush(*d) == 0 ? NO_ERROR : ERROR_WRITE_FAULT;
}

void FlushAllDisks() {
    // If the table was never loaded the count is -1 and the loop doesn't run.
    for (int i = 0; i < g_diskCount; i++)
        if (g_disks[i].fd >= 0 && !g_disks[i].readOnly) Flush(g_disks[i]);
}

void ResetDisks() {
    for (int i = 0; i < MAX_PHYS_DISKS; i++) {
        // Close first: overwriting the entry would lose the open descriptor and its lock.
        CloseDisk(g_disks[i]);
        g_disks[i] = Disk{};
    }
    g_diskCount = -1;
    g_transfers = 0;
    g_flushes = 0;
}

uint64_t TransferCount() { return g_transfers; }
uint64_t FlushCount() { return g_flushes; }

int DiskCount() {
    LoadTable();
    return g_diskCount;
}

std::string DiskPath(int index) {
    LoadTable();
    return index >= 0 && index < g_diskCount ? g_disks[index].path : std::string();
}

bool DiskIsImage(int index) {
    LoadTable();
    if (index < 0 || index >= g_diskCount) return false;
    // The image field is only set by an open, so a closed disk is looked up by its path each time.
    if (g_disks[index].fd >= 0) return g_disks[index].image;
    struct stat st;
    return stat(g_disks[index].path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int DiskOfHandle(uint32_t handle) {
    LoadTable();
    return DiskOf(handle) ? int(handle - PHYS_HANDLE_BASE - 1) : -1;
}

// The size is known only while the disk is open; otherwise the answer is 0.
uint64_t DiskBytes(int index) {
    LoadTable();
    return index >= 0 && index < g_diskCount && g_disks[index].fd >= 0 ? g_disks[index].bytes : 0;
}

uint64_t DiskLimitSectors(int index) {
    LoadTable();
    if (index < 0 || index >= g_diskCount) return 0;
    const Disk& d = g_disks[index];
    // The sectors within the first 1024 cylinders: 16450560 with 255 heads and 63 sectors. It
    // works for a closed disk too.
    return uint64_t(1024) * d.heads * d.spt;
}

// The descriptor still belongs to the table, so callers must not close it.
int DiskDescriptor(int index) {
    LoadTable();
    return index >= 0 && index < g_diskCount ? g_disks[index].fd : -1;
}

}  // namespace plat

using namespace plat;

APIRET DosPhysicalDisk(ULONG function, PVOID buf, ULONG cbBuf, PVOID params, ULONG cbParams) {
    LoadTable();
    switch (function) {
    case INFO_COUNT_PARTITIONABLE_DISKS:
        if (!buf || cbBuf < sizeof(USHORT)) return ERROR_INVALID_PARAMETER;
        *static_cast<USHORT*>(buf) = USHORT(g_diskCount);
        return NO_ERROR;
    case INFO_GETIOCTLHANDLE: {
        if (!buf || cbBuf < sizeof(USHORT) || !params || cbParams < 3) return ERROR_INVALID_PARAMETER;
        const char* p = static_cast<const char*>(params);
        // The name is one digit, a colon and a zero byte: "1:" is index 0.
        int index = p[0] - '1';
        if (p[1] != ':' || p[2] != 0 || index < 0 || index >= g_diskCount) return ERROR_INVALID_PARAMETER;
        return OpenDisk(index, static_cast<USHORT*>(buf));
    }
    case INFO_FREEIOCTLHANDLE: {
        if (!params || cbParams < sizeof(USHORT)) return ERROR_INVALID_PARAMETER;
        USHORT h;
        memcpy(&h, params, sizeof h);
        Disk* d = DiskOf(h);
        if (!d) return ERROR_INVALID_HANDLE;
        // The last handle freed flushes and closes the disk, which also gives up its lock.
        if (--d->opens <= 0) CloseDisk(*d);
        return NO_ERROR;
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}
