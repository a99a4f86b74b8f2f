// The structure writers shared by the format and the conversion.
#include "hpfs/writers.h"

#include <cstring>

#include "engine/core/badsectors.h"
#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"
#include "engine/core/serialnumber.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "hpfs/allocator.h"
#include "hpfs/hpfsstate.h"
#include "hpfs/sectorcache.h"

namespace {

// Builds the on-disk structures of an HPFS volume from the state in g_Hpfs and records there where
// they were placed. Directory, code page, hotfix and reserved table sectors go through the sector
// cache, so it must be open and must be closed for them to reach the disk. The boot sector, the
// loader and the bad block list are written directly with kvLogWrite. The superblock's size and
// preset sector numbers, and the allocation bitmap, have to be ready before the writers that use
// them.
constexpr uint16_t CP_850 = 850, CP_437 = 437;
constexpr uint32_t CP_850_CHECK = 0xEF58E182, CP_437_CHECK = 0xD09DFFE3;
constexpr uint32_t CP_TABLE_850 = 26, CP_TABLE_437 = 162;
constexpr uint32_t ROOT_DOTDOT_SIZE = 5;

void PutEntryName(DIR_ENTRY* e, const uint8_t* name, uint8_t length) {
    e->NameLength = length;
    std::memcpy(e->Name, name, length);
}

}  // namespace

// The steps join without a jump: 20480 sectors give 10 * 20 = 200, and 1638400 give 800 * 20 =
// 16000. In between, the division rounds down, so 1000000 gives 488 * 20 = 9760.
uint32_t DirBandSize(uint32_t s) {
    if (s <= 0x4FFF) return 200;
    if (s < 1638401) return (s / 2048) * 20;
    return 16000;
}

// Just below the limit, 39999 / 400 gives 99; a volume under 400 sectors gets none.
uint32_t HotFixCount(uint32_t s) { return s > 39999 ? MAX_HOTFIXES : s / 400; }

// Fills in only the allocation part of the fnode, and the caller supplies the rest. The directory
// block is cleared and rebuilt as an empty directory: a first entry that points back to the fnode,
// then the end entry.
void BuildDirectory(uint8_t* fnodeImage, uint32_t fnodeLsn, uint8_t* dirblk, uint32_t dirblkLsn, uint32_t t) {
    HPFS_FNODE* f = reinterpret_cast<HPFS_FNODE*>(fnodeImage);
    f->Alloc.Flags = 0;
    f->Alloc.Free = FNODE_LEAVES - 1;
    f->Alloc.Used = 1;
    // Counted from the start of the allocation header: the space after the one leaf in use.
    f->Alloc.FirstFree = sizeof(ALLOC_HEADER) + sizeof(ALLOC_LEAF);
    f->Leaf[0] = ALLOC_LEAF{0, 0, dirblkLsn};   // the disk field (0x48) names the top block
    // Closes the list of leaves after the single one in use.
    f->Leaf[1].Logical = 0xFFFFFFFF;
    if (t < EARLIEST_TIME) t = EARLIEST_TIME;

    std::memset(dirblk, 0, DIRBLK_BYTES);
    DIRBLK_HEADER* h = reinterpret_cast<DIRBLK_HEADER*>(dirblk);
    h->Signature = DIRBLK_SIG;
    h->Change = 1;
    h->lsnParent = fnodeLsn;
    h->lsnSelf = dirblkLsn;
    DIR_ENTRY* dots = EntryAt(dirblk, sizeof(DIRBLK_HEADER));
    dots->Length = DIRENT_FIRST_LENGTH;
    dots->Flags = DEF_FIRST;
    dots->Attributes = DEA_DIRECTORY;
    dots->lsnFnode = fnodeLsn;
    dots->WriteTime = dots->AccessTime = dots->CreateTime = t;
    const uint8_t dotName[2] = {0x01, 0x01};
    PutEntryName(dots, dotName, 2);
    DIR_ENTRY* end = EntryAt(dirblk, sizeof(DIRBLK_HEADER) + DIRENT_FIRST_LENGTH);
    end->Length = DIRENT_END_LENGTH;
    end->Flags = DEF_END;
    const uint8_t endName = 0xFF;
    PutEntryName(end, &endName, 1);
    // The offset just behind the end entry, where the free space of the block begins.
    h->FirstFree = sizeof(DIRBLK_HEADER) + DIRENT_FIRST_LENGTH + DIRENT_END_LENGTH;
}

RC WriteRootDirectory(uint8_t* buffer, uint32_t dirblkLsn) {
    // The buffer holds the fnode in its first sector and the directory block right behind it, so
    // it needs room for both.
    std::memset(buffer, 0, HPFS_SECTOR + DIRBLK_BYTES);
    const uint32_t root = g_Hpfs.superblock.lsnRootFnode;
    HPFS_FNODE* f = reinterpret_cast<HPFS_FNODE*>(buffer);
    f->Signature = FNODE_SIG;
    // The root has no directory above it and names itself as its parent.
    f->lsnParent = root;
    f->Flags = FNF_DIR;
    f->EaOffset = FNODE_EA_OFFSET;
    uint8_t* dirblk = buffer + HPFS_SECTOR;
    BuildDirectory(buffer, root, dirblk, dirblkLsn, CurrentTimeStamp());
    // Has to follow BuildDirectory, which clears the whole directory block.
    EntryAt(dirblk, sizeof(DIRBLK_HEADER))->FileSize = ROOT_DOTDOT_SIZE;
    RC rc = SectorCacheWrite(root, buffer, 1);
    if (rc == RC_OK) rc = SectorCacheWrite(dirblkLsn, dirblk, DIRBLK_SECTORS);
    return rc;
}

RC WriteCodePages(uint8_t* buffer, uint32_t order) {
    const uint8_t flags = ALLOC_TAKE | (order == 2 ? ALLOC_BACKWARD : 0x01);
    uint32_t a = 0, b = 0;
    RC rc = HpfsAllocate(&a, 1, flags);
    if (rc == RC_OK) rc = HpfsAllocate(&b, 1, flags);
    if (rc != RC_OK) return rc;
    // The lower sector becomes the directory whichever way the allocator searched: from 900 and
    // 899, the directory gets 899 and the data 900.
    const uint32_t dirLsn = a < b ? a : b, dataLsn = a < b ? b : a;

    std::memset(buffer, 0, 2 * HPFS_SECTOR);
    CODEPAGE_DIR* dir = reinterpret_cast<CODEPAGE_DIR*>(buffer);
    dir->Signature = CPDIR_SIG;
    dir->Count = 2;
    // Both entries name the same data sector; 0 and 1 select the table within it. The check values
    // are repeated in the data sector and must agree.
    dir->Entries[0] = {0, CP_850, CP_850_CHECK, dataLsn, 0, 0};
    dir->Entries[1] = {1, CP_437, CP_437_CHECK, dataLsn, 1, 0};

    uint8_t* data = buffer + HPFS_SECTOR;
    Put32(data, CPDATA_SIG);
    Put16(data + 4, 2);
    Put32(data + 8, CP_850_CHECK);
    Put32(data + 12, CP_437_CHECK);
    // Offsets of the two tables within the sector. Each takes 6 bytes of header and 128 of data,
    // so the first runs from 26 to 159 and the second, at 162, ends at 295.
    Put16(data + 20, CP_TABLE_850);
    Put16(data + 22, CP_TABLE_437);
    Put16(data + CP_TABLE_850, 0);
    Put16(data + CP_TABLE_850 + 2, CP_850);
    std::memcpy(data + CP_TABLE_850 + 6, g_Cp850Upper, 128);
    Put16(data + CP_TABLE_437, 1);
    Put16(data + CP_TABLE_437 + 2, CP_437);
    std::memcpy(data + CP_TABLE_437 + 6, g_Cp437Upper, 128);

    rc = SectorCacheWrite(dirLsn, buffer, 1);
    if (rc == RC_OK) rc = SectorCacheWrite(dataLsn, data, 1);
    g_Hpfs.spareBlock.lsnCodePageDir = dirLsn;
    g_Hpfs.spareBlock.CodePages = 2;
    return rc;
}

RC WriteHotFixList(uint8_t* buffer) {
    const uint32_t s = g_Hpfs.superblock.ulSectsOnVol;
    const uint32_t n = HotFixCount(s);
    g_Hpfs.spareBlock.HotFixes = n;
    g_Hpfs.spareBlock.HotFixesUsed = 0;
    std::memset(buffer, 0, BAND_BITMAP_BYTES);
    uint32_t found = 0;
    const uint64_t bits = uint64_t(g_Hpfs.bandCount) * BAND_SECTORS;
    // Takes the first n free sectors from 24 up as spares. The search ends at the volume size or
    // at the end of the bitmap, whichever is lower, and fails if there are too few.
    for (uint64_t lsn = 24; found < n; lsn++) {
        if (lsn >= s || lsn >= bits) return RC_FAT_NO_SPACE;
        if (!SectorIsFree(uint32_t(lsn))) continue;
        BitmapSetUsed(uint32_t(lsn), 1);
        // The spare numbers follow n words that stay zero. With n = 99 the first spare is at byte
        // 396.
        Put32(buffer + 4 * (n + found), uint32_t(lsn));
        found++;
    }
    return SectorCacheWrite(g_Hpfs.spareBlock.lsnHotFixList, buffer, 4);
}

RC WriteReservedTable(uint8_t* buffer, uint32_t near, uint8_t flags) {
    uint32_t lsn = 0;
    // The superblock field is set only if the allocation succeeds. The buffer must hold the whole
    // table, which is written as zeros.
    RC rc = HpfsAllocateNear(near, &lsn, RESERVED_TABLE_SECTORS, flags);
    if (rc != RC_OK) return rc;
    g_Hpfs.superblock.lsnReservedTable = lsn;
    std::memset(buffer, 0, RESERVED_TABLE_SECTORS * HPFS_SECTOR);
    return SectorCacheWrite(lsn, buffer, RESERVED_TABLE_SECTORS);
}

RC WriteHpfsBootSector(PARTITION_INFO* pi, int slot, const char* label, int labelSet) {
    // The loader goes first: if it can't be written, the boot sector on disk is left alone.
    RC rc = kvLogWrite(slot, LSN_LOADER, HpfsLoader(), LOADER_SECTORS);
    if (rc != RC_OK) return rc;
    BuildHpfsBootSector(pi, label, labelSet);
    return kvLogWrite(slot, LSN_BOOT, g_Hpfs.bootSector, 1);
}

// Works on top of what g_Hpfs.bootSector already holds: a serial number other than zero is kept,
// and so is the label if none is passed.
void BuildHpfsBootSector(PARTITION_INFO* pi, const char* label, int labelSet) {
    uint8_t* bs = g_Hpfs.bootSector;
    std::memcpy(bs + BS_CODE, HpfsBootCode(), BS_CODE_BYTES);
    // A short jump and a NOP: 0x4D counted from offset 2 leads to 0x4F.
    bs[0] = 0xEB;
    bs[1] = 0x4D;
    bs[2] = 0x90;
    std::memcpy(bs + BS_OEM_NAME, "OS2 20.0", 8);
    Put16(bs + BS_BYTES_PER_SECTOR, HPFS_SECTOR);
    bs[BS_SECTS_PER_CLUSTER] = 8;
    Put16(bs + BS_RESERVED_SECTS, 1);
    bs[BS_NUM_FATS] = 0;
    Put16(bs + BS_ROOT_ENTRIES, 512);
    // Zero here means that the 32-bit field below holds the size.
    Put16(bs + BS_TOTAL_SECTS16, 0);
    bs[BS_MEDIA] = 0xF8;
    Put16(bs + BS_SECTS_PER_TRACK, pi->Disk->SectsPerTrack);
    Put16(bs + BS_HEADS, pi->Disk->Heads);
    // For a logical partition this is one track, for example 63, and not its start on the disk.
    Put32(bs + BS_HIDDEN_SECTS, (pi->Flags & PI_LOGICAL) ? pi->Disk->SectsPerTrack : pi->StartSect);
    Put32(bs + BS_TOTAL_SECTS32, pi->NumSects);
    bs[BS16_DRIVE] = 0x80;
    bs[BS16_RESERVED] = 0;
    bs[BS16_EXT_SIGNATURE] = 0x28;
    if (Get32(bs + BS16_SERIAL) == 0) Put32(bs + BS16_SERIAL, NewSerialNumber());
    if (label != nullptr) {
        // One byte longer than the field, for the terminating zero. On disk the label has no zero
        // and is padded with blanks.
        char oem[BS_LABEL_BYTES + 1] = {};
        ConvertString(CS_OEM, oem, labelSet, label, sizeof oem);
        std::memset(bs + BS16_LABEL, ' ', BS_LABEL_BYTES);
        std::memcpy(bs + BS16_LABEL, oem, std::strlen(oem));
        for (uint32_t i = 0; i < BS_LABEL_BYTES; i++) {
            uint8_t& c = bs[BS16_LABEL + i];
            // Only a to z are changed; accented OEM letters stay as they are.
            if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
        }
    }
    std::memcpy(bs + BS16_FS_TYPE, "HPFS    ", 8);
}

void InitSuperAndSpare() {
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    sb.Signature1 = SUPER_SIG1;
    sb.Signature2 = SUPER_SIG2;
    sb.Version = 2;
    // A version of 4 set beforehand is kept. Otherwise the size decides, so ulSectsOnVol must be
    // set first.
    if (sb.FuncVersion != 4) sb.FuncVersion = sb.ulSectsOnVol > FUNC_VERSION_LIMIT ? 3 : 2;
    HPFS_SPAREBLOCK& sp = g_Hpfs.spareBlock;
    sp.Signature1 = SPARE_SIG1;
    sp.Signature2 = SPARE_SIG2;
    sp.Flags = SPF_FAST_FORMAT;
}

// Takes the identity from the boot sector image, so pi shows the label as stored there, in upper
// case if BuildHpfsBootSector set it, but converted to the current character set.
void StoreVolumeIdentity(PARTITION_INFO* pi, const uint8_t* bootSector) {
    pi->Serial = Get32(bootSector + BS16_SERIAL);
    char label[BS_LABEL_BYTES + 1] = {};
    std::memcpy(label, bootSector + BS16_LABEL, BS_LABEL_BYTES);
    TrimTrailingBlanks(label);
    std::memset(pi->Label, 0, sizeof pi->Label);
    ConvertString(int(g_Start.CharSet), pi->Label, CS_OEM, label, sizeof pi->Label);
}

// Walks to the last block of the list, fills its free entries and chains new blocks as needed.
// Word 0 of a block is the LSN of the next one, 0 at the end; the entries start at word 1.
RC AppendBadSectors(int slot, const BAD_SECTOR_LIST* list) {
    if (list == nullptr || list->Count == 0) return RC_OK;
    HPFS_SUPERBLOCK& sb = g_Hpfs.superblock;
    uint32_t block[DIRBLK_BYTES / 4];
    uint32_t lsn = sb.lsnBadBlockList;
    RC rc = kvLogRead(slot, lsn, block, 4);
    // The chain holds at most the blocks its count needs.
    for (uint32_t steps = sb.BadSectors / BADBLOCK_ENTRIES; rc == RC_OK && block[0] != 0 && steps > 0; steps--) {
        lsn = block[0];
        rc = kvLogRead(slot, lsn, block, 4);
    }
    if (rc != RC_OK) return rc;
    uint32_t next = 1;
    while (next <= BADBLOCK_ENTRIES && block[next] != 0) next++;
    for (uint32_t i = 0; i < list->Count; i++) {
        const uint32_t bad = list->Items[i];
        // Sectors beyond the end of the volume are neither listed nor counted.
        if (bad >= sb.ulSectsOnVol) continue;
        if (next > BADBLOCK_ENTRIES) {
            uint32_t fresh = 0;
            rc = HpfsAllocate(&fresh, 4, ALLOC_TAKE | ALLOC_ALIGN4 | ALLOC_CONTIGUOUS | 0x01);
            if (rc != RC_OK) return rc;
            uint32_t empty[DIRBLK_BYTES / 4] = {};
            // The empty block is written before the old one points to it, so a failure here does
            // not leave the chain leading to a block without valid contents.
            rc = kvLogWrite(slot, fresh, empty, 4);
            block[0] = fresh;
            if (rc == RC_OK) rc = kvLogWrite(slot, lsn, block, 4);
            if (rc != RC_OK) return rc;
            // The buffer now stands for the new block, so the old entries and the link must go.
            std::memset(block, 0, sizeof block);
            lsn = fresh;
            next = 1;
        }
        block[next++] = bad;
        sb.BadSectors++;
        BitmapSetUsed(bad, 1);
    }
    // The last block is still only in memory at this point; full ones were written when their
    // successor was chained. The bitmap follows, with the bad sectors marked as used.
    rc = kvLogWrite(slot, lsn, block, 4);
    if (rc == RC_OK) rc = BitmapFlush(slot);
    return rc;
}
