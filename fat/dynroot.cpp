// The root directory's passage from the fixed area to a cluster chain, the
// first step of a FAT16-to-FAT32 conversion. The fixed area keeps a single
// entry "DYN_ROOT" that names the chain, so that a conversion interrupted
// later still shows every root entry inside it.
#include <cstring>

#include "engine/core/diskio.h"
#include "fat/clusterchange.h"
#include "fat/fatbuffer.h"
#include "fat/fatvolume.h"

namespace {

constexpr char DYN_ROOT_NAME[] = "DYN_ROOT   ";

}  // namespace

uint32_t DynamicRootClusters(const FAT_TABLE* t, uint32_t entries) {
    const uint32_t bps = t->BytesPerSector, spc = t->SectsPerCluster;
    if (bps == 0 || spc == 0) return 0;
    const uint64_t bytes = uint64_t(entries) * DIRENT_SIZE;
    const uint64_t sectors = (bytes + bps - 1) / bps;
    uint64_t clusters = (sectors + spc - 1) / spc;
    // Entries that fill their last cluster exactly get one more, which
    // holds the end of the directory.
    if (bytes % bps == 0 && sectors % spc == 0) clusters++;
    return uint32_t(clusters);
}

RC MakeDynamicRoot(FAT_VOLUME* v, uint32_t* rootCluster) {
    *rootCluster = 0;
    FAT_TABLE* t = v->Table;
    if (t == nullptr || !t->Loaded()) return RC_FAT_NOT_LOADED;
    if (t->Kind == FAT_KIND_32) return RC_WRONG_KIND;
    uint32_t entries = 0;
    RC rc = v->CountRootEntries(&entries);
    if (rc != RC_OK) return rc;
    const uint32_t bps = t->BytesPerSector, spc = t->SectsPerCluster;
    const uint32_t used = uint32_t((uint64_t(entries) * DIRENT_SIZE + bps - 1) / bps);
    const uint32_t clusters = DynamicRootClusters(t, entries);

    // The chain, from the first free cluster on.
    const uint32_t first = t->FirstFree();
    if (first == 0) return RC_FAT_NO_SPACE;
    t->Set(first, FAT_EOC);
    uint32_t last = first;
    for (uint32_t i = 1; i < clusters && rc == RC_OK; i++) rc = v->AllocateAfter(last, &last);
    if (rc != RC_OK) {
        (void)v->FreeChain(first);   // the table is loaded
        return rc;
    }

    // The fixed root's sectors into the chain, zeros after them.
    FAT_BUFFER buf(bps);
    if (!buf.Ok()) {
        (void)v->FreeChain(first);   // the table is loaded
        return RC_NO_MEMORY;
    }
    const uint32_t rootFirst = t->RootDirSector();
    uint32_t c = first, steps = 0, index = 0;
    for (;;) {
        for (uint32_t s = 0; s < spc && rc == RC_OK; s++, index++) {
            if (index < used) rc = v->ReadSectors(rootFirst + index, buf.Data(), 1);
            else std::memset(buf.Data(), 0, bps);
            if (rc == RC_OK) rc = v->WriteSectors(t->ClusterToSector(c) + s, buf.Data(), 1);
        }
        if (rc != RC_OK || t->Step(&c, &steps) != STEP_LINK) break;
    }
    // The chain is on disk before an entry names it.
    if (rc == RC_OK) rc = v->WriteFat(0);
    if (rc != RC_OK) return rc;

    std::memset(buf.Data(), 0, bps);
    uint8_t* e = buf.Data();
    std::memcpy(e, DYN_ROOT_NAME, SHORT_NAME_CHARS);
    e[DE_ATTR] = ATTR_DIRECTORY;
    uint16_t date, time;
    FAT_VOLUME::Now(&date, &time);
    Put16(e + DE_TIME, time);
    Put16(e + DE_DATE, date);
    SetDirEntryStart(t, e, first);
    rc = v->WriteSectors(rootFirst, buf.Data(), 1);
    std::memset(buf.Data(), 0, bps);
    for (uint32_t s = 1; rc == RC_OK && s < t->RootDirSectors(); s++) rc = v->WriteSectors(rootFirst + s, buf.Data(), 1);
    delete v->DirTable;
    v->DirTable = nullptr;
    if (rc == RC_OK) *rootCluster = first;
    return rc;
}
