// The critical-area rewrite of a layout change, past the point of no return:
// every directory entry's start cluster, the root directory in its new place,
// the boot-sector template of a new FAT kind, the new FAT and the boot sector.
// A read or write failure is traced and the rewrite goes on as far as it can;
// the first failure is returned, and the partition keeps the type 0x3C.
#include <cstring>
#include <new>

#include "engine/core/callback.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "fat/clusterrun.h"
#include "fat/fatbuffer.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint32_t MSG_CRITICAL = 871;
constexpr char READ_ERROR[] = "Read error in critical area\r\n";
constexpr char WRITE_ERROR[] = "Write error in critical area\r\n";

// The first failure of the rewrite, each one traced.
class FAILURES {
public:
    void Read(RC rc) { Note(rc, READ_ERROR); }
    void Write(RC rc) { Note(rc, WRITE_ERROR); }
    void Note(RC rc, const char* line) {
        if (rc == RC_OK) return;
        kvTrace("%s", line);
        Keep(rc);
    }
    void Keep(RC rc) {
        if (first == RC_OK) first = rc;
    }
    RC first = RC_OK;
};

}  // namespace

uint32_t CLUSTER_CHANGE::MapStart(uint32_t start) const {
    if (start == 0) return 0;
    // Leaving FAT32, ".." of a first-level directory names the root: 0.
    if (FromFat32 && start == Old->RootCluster) return 0;
    if (!Old->IsCluster(start)) return start;
    return CLUSTER_MAPPING(Old, New).MapCluster(start);
}

RC CLUSTER_CHANGE::CopyFixedRoot() {
    const uint32_t src = Old->RootDirSector(), srcCount = Old->RootDirSectors();
    const uint32_t dst = New->RootDirSector(), dstCount = New->RootDirSectors();
    if (src == dst && srcCount == dstCount) return RC_OK;
    FAT_BUFFER buf(Old->BytesPerSector);
    if (!buf.Ok()) return RC_NO_MEMORY;
    FAILURES f;
    const uint32_t n = srcCount < dstCount ? srcCount : dstCount;
    // One sector at a time, in the order that never overwrites a sector
    // still to be copied.
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t k = dst < src ? i : n - 1 - i;
        RC rc = Volume->ReadSectors(src + k, buf.Data(), 1);
        f.Read(rc);
        if (rc == RC_OK) f.Write(Volume->WriteSectors(dst + k, buf.Data(), 1));
    }
    std::memset(buf.Data(), 0, buf.Bytes());
    for (uint32_t k = n; k < dstCount; k++) f.Write(Volume->WriteSectors(dst + k, buf.Data(), 1));
    return f.first;
}

RC CLUSTER_CHANGE::MakeStaticRoot() {
    const uint32_t bps = Old->BytesPerSector;
    const uint32_t used = uint32_t((uint64_t(RootEntriesInUse) * DIRENT_SIZE + bps - 1) / bps);
    const uint32_t dst = New->RootDirSector(), dstCount = New->RootDirSectors();
    if (used > dstCount) {
        kvTrace("Static root is too small\r\n");
        return RC_FAT_BAD_SECTOR_IN_FS;
    }
    FAT_BUFFER buf(bps);
    if (!buf.Ok()) return RC_NO_MEMORY;
    FAILURES f;
    uint32_t c = Old->RootCluster, steps = 0, index = 0;
    while (index < used && Old->IsCluster(c)) {
        for (uint32_t s = 0; s < Old->SectsPerCluster && index < used; s++, index++) {
            RC rc = Volume->ReadSectors(Old->ClusterToSector(c) + s, buf.Data(), 1);
            f.Read(rc);
            if (rc == RC_OK) f.Write(Volume->WriteSectors(dst + index, buf.Data(), 1));
        }
        if (index < used && Old->Step(&c, &steps) != STEP_LINK) f.Read(RC_FAT_INVALID_ENTRIES);
    }
    std::memset(buf.Data(), 0, bps);
    for (uint32_t k = index; k < dstCount; k++) f.Write(Volume->WriteSectors(dst + k, buf.Data(), 1));
    return f.first;
}

RC CLUSTER_CHANGE::WriteTemplates() {
    const uint32_t bps = Old->BytesPerSector;
    FAT_BUFFER buf(bps);
    if (!buf.Ok()) return RC_NO_MEMORY;
    FAILURES f;
    auto put = [&](uint32_t sector, const uint8_t* data) {
        std::memset(buf.Data(), 0, bps);
        std::memcpy(buf.Data(), data, SECTOR_SIZE);
        f.Write(Volume->WriteSectors(sector, buf.Data(), 1));
    };
    if (ToFat32) {
        for (uint32_t i = 0; i < 3; i++) put(i, g_Fat32BootTemplate + i * SECTOR_SIZE);
        const uint32_t backup = New->BackupBootSector;
        if (backup != 0 && backup + 3 <= New->ReservedSects)
            for (uint32_t i = 0; i < 3; i++) put(backup + i, g_Fat32BootTemplate + i * SECTOR_SIZE);
    } else if (FromFat32) {
        put(0, Fat16Template);
    }
    return f.first;
}

RC CLUSTER_CHANGE::RewriteCriticalArea() {
    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_NO_CANCEL);
    if (node == nullptr) return RC_NO_MEMORY;
    node->SetMessage(MSG_CRITICAL);
    FAILURES f;
    const uint32_t bps = Old->BytesPerSector;
    FAT_BUFFER buf(bps);
    if (!buf.Ok()) {
        delete node;
        return RC_NO_MEMORY;
    }
    // Both words of a start cluster on FAT32 and when leaving it; otherwise
    // the high word keeps the OS/2 EA handle.
    const bool bothWords = Request.Fat32 || FromFat32;
    const uint32_t perSector = bps / DIRENT_SIZE;
    for (uint32_t i = 0; i < Tree.DirSectorCount; i++) {
        const uint32_t sector = Tree.DirSectors[i];
        RC rc = Volume->ReadSectors(sector, buf.Data(), 1);
        f.Read(rc);
        if (rc != RC_OK) continue;
        bool dirty = false;
        for (uint32_t k = 0; k < perSector; k++) {
            uint8_t* e = buf.Data() + k * DIRENT_SIZE;
            if (e[0] == DIRENT_END) break;
            if (e[0] == DIRENT_FREE || IsLongNameEntry(e) || (e[DE_ATTR] & ATTR_LABEL)) continue;
            const uint32_t start = DirEntryStart(Old, e);
            if (start == 0) continue;
            const uint32_t mapped = MapStart(start);
            Put16(e + DE_START_LOW, uint16_t(mapped));
            if (bothWords) Put16(e + DE_START_HIGH, uint16_t(mapped >> 16));
            dirty = true;
        }
        if (dirty) f.Write(Volume->WriteSectors(sector, buf.Data(), 1));
        // No break past the point of no return: the display only.
        if ((i & 63) == 0) (void)node->Report(i, Tree.DirSectorCount);
    }
    // New directory clusters past their old chains hold no stale entries.
    std::memset(buf.Data(), 0, bps);
    for (uint32_t i = 0; i < ZeroSectors.DirSectorCount; i++)
        f.Write(Volume->WriteSectors(ZeroSectors.DirSectors[i], buf.Data(), 1));

    // The root directory in its new place.
    if (Old->Kind != FAT_KIND_32 && !Request.Fat32) f.Keep(CopyFixedRoot());
    else if (FromFat32) f.Keep(MakeStaticRoot());
    f.Keep(WriteTemplates());

    // The volume adopts the new table; what referred to the old one goes.
    delete Volume->DirTable;
    Volume->DirTable = nullptr;
    delete Volume->EaFile;
    Volume->EaFile = nullptr;
    if (Volume->EaAllocTable != nullptr) kvFreeMemoryT(&Volume->EaAllocTable);
    Volume->EaAllocTable = nullptr;
    Volume->EaAllocEntries = 0;
    FAT_TABLE* table = New;
    New = nullptr;
    Old = nullptr;
    RC rc = Volume->SetTable(table);
    if (rc != RC_OK) kvTrace("Memory allocation error in critical area\r\n");
    if (f.first == RC_OK) f.first = rc;
    if (PackedReserve != nullptr) kvFreeMemoryT(&PackedReserve);
    PackedReserve = nullptr;
    if (Volume->Table != nullptr && Volume->Table->Loaded()) {
        f.Write(Volume->WriteFat(0));
        f.Write(Volume->WriteBootSector());
    }
    const RC done = node->Finish();
    delete node;
    return f.first != RC_OK ? f.first : done;
}
