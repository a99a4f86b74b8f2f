// The volume base class.
#include "engine/volumes/volume.h"

#include <cstring>
#include <new>
#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "engine/core/bootrecord.h"

// Supplies what a file-system class inherits: the slot, the lock, the used-sector map, boot-sector
// fields shared by several file systems, and plain default answers for operations a class does not
// override. SetPartition opens the slot that the reads, writes and locks go through, so it comes
// before them. The volume owns UsedMap and lends it out. HasBiosParameterBlock decides whether a
// boot sector may be edited, taking NTFS and HPFS by name and others by plausible field values.
bool HasBiosParameterBlock(const uint8_t* s) {
    if (Get16(s + BS_SIGNATURE) != BOOT_SIGNATURE) return false;
    const uint16_t bytesPerSector = Get16(s + BS_BYTES_PER_SECTOR);
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 &&
        bytesPerSector != 4096)
        return false;
    // Comes before the FAT checks because an NTFS boot sector has 0 in its reserved-sector and
    // FAT-count fields and would fail them.
    if (std::memcmp(s + BS_OEM_NAME, "NTFS    ", 8) == 0) return true;
    if (std::memcmp(s + BS16_FS_TYPE, "HPFS    ", 8) == 0) return bytesPerSector == 512;
    const uint8_t spc = s[BS_SECTS_PER_CLUSTER];
    const uint8_t fats = s[BS_NUM_FATS];
    // A power of two shares no bit with the number below it: 8 & 7 is 0 and passes, 6 & 5 is 4 and
    // fails.
    return spc != 0 && spc <= 128 && (spc & (spc - 1)) == 0 &&
           Get16(s + BS_RESERVED_SECTS) >= 1 && (fats == 1 || fats == 2);
}

VOLUME::VOLUME(PARTITION_INFO* pi)
    : Partition(nullptr), Slot(NO_VOLUME_SLOT), Locked(0), UsedMap(nullptr), Changes(EnginePartitionChanges()) {
    (void)SetPartition(pi);   // without a slot Slot stays NO_VOLUME_SLOT, which callers test
}

VOLUME::~VOLUME() {
    if (Slot != NO_VOLUME_SLOT) CloseSlot(Slot);
    delete UsedMap;
}

RC VOLUME::Open() { return RC_OK; }

RC VOLUME::Close() {
    delete UsedMap;
    UsedMap = nullptr;
    return RC_OK;
}

RC VOLUME::AddBadSectors(BAD_SECTOR_LIST*) { return RC_OK; }

RC VOLUME::ClearBadSectors() { return RC_OK; }

// Every sector the partition had before the current change is carried. A
// partition without a boot-sector signature is carried whole as well: its
// content is unknown, not absent.
RC VOLUME::GetUsedMap(BITMAP** map, uint32_t* sectsPerBit, uint32_t* bitCount) {
    // A map lent out by an earlier call is invalid from here on; Close and the destructor end it
    // as well.
    delete UsedMap;
    UsedMap = nullptr;
    *map = nullptr;
    if (Partition == nullptr) return RC_BAD_ARGUMENT;
    const uint32_t bits = Partition->SavedSize;
    BITMAP* m = new (std::nothrow) BITMAP;
    if (m == nullptr) return RC_NO_MEMORY;
    if (m->Create(bits) != RC_OK) {
        delete m;
        return RC_NO_MEMORY;
    }
    m->SetRange(0, bits);
    UsedMap = m;
    *map = m;
    *sectsPerBit = 1;
    *bitCount = bits;
    return RC_OK;
}

// Every sector is marked as used in this map, so any bad sector would fall on data. The refusal
// comes before the map is built and leaves *map as it was.
RC VOLUME::GetTargetUsedMap(BITMAP** map, BAD_SECTOR_LIST* bad, PARTITION_INFO*,
                            uint32_t* sectsPerBit, uint32_t* bitCount) {
    // Nothing here can move data away from a bad sector.
    if (bad != nullptr && bad->Count != 0) return RC_BAD_SECTOR_IN_AREA;
    return GetUsedMap(map, sectsPerBit, bitCount);
}

RC VOLUME::SetBadSectors(BAD_SECTOR_LIST*) { return RC_OK; }

// The hidden-sectors field is one only when the sector holds a BIOS
// parameter block; in any other file system it is data, left alone.
RC VOLUME::UpdateHiddenSectors() {
    if (Partition == nullptr || Partition->Disk == nullptr) return RC_BAD_ARGUMENT;
    // The first sector of an extended partition is a table, not a file system's boot sector.
    if (Partition->Kind == FS_EXTENDED) return RC_OK;
    void* p = nullptr;
    if (kvGetMemory(SECTOR_SIZE, &p) != RC_OK || p == nullptr) return RC_NO_MEMORY;
    uint8_t* sector = static_cast<uint8_t*>(p);
    RC rc = kvLogRead(Slot, 0, sector, 1);
    if (rc == RC_OK && HasBiosParameterBlock(sector)) {
        // A logical partition counts from its own boot record, taken to lie one track in front,
        // for example 63 sectors. A primary partition at 2048 gets 2048.
        const uint32_t hidden = (Partition->Flags & PI_LOGICAL) ? Partition->Disk->SectsPerTrack
                                                                : Partition->StartSect;
        Put32(sector + BS_HIDDEN_SECTS, hidden);
        rc = kvLogWrite(Slot, 0, sector, 1);
    }
    kvFreeMemoryT(&p);
    return rc;
}

RC VOLUME::SetSerialNumber(uint32_t) { return RC_OK; }

// The buffer needs room for at least two bytes.
RC VOLUME::GetLabel(char* label) {
    label[0] = 0;
    label[1] = 0;   // empty in a UTF-16 reading too
    return RC_OK;
}

RC VOLUME::SetGeometry(uint16_t heads, uint16_t sectsPerTrack) {
    uint8_t* s = AllocSectorBuffer();
    if (s == nullptr) return RC_NO_MEMORY;
    RC rc = kvLogRead(Slot, 0, s, 1);
    // The sector is written only when a value differs, so repeating the call with the same
    // geometry costs just a read.
    if (rc == RC_OK && HasBiosParameterBlock(s) &&
        (Get16(s + BS_SECTS_PER_TRACK) != sectsPerTrack || Get16(s + BS_HEADS) != heads)) {
        Put16(s + BS_SECTS_PER_TRACK, sectsPerTrack);
        Put16(s + BS_HEADS, heads);
        rc = kvLogWrite(Slot, 0, s, 1);
    }
    FreeSectorBuffer(&s);
    return rc;
}

RC VOLUME::GetBadSectors(BAD_SECTOR_LIST**) { return RC_OK; }

// The old slot is closed before a new one is opened. After a failed open, Partition already names
// the new record while Slot stays NO_VOLUME_SLOT.
RC VOLUME::SetPartition(PARTITION_INFO* pi) {
    if (Slot != NO_VOLUME_SLOT) {
        CloseSlot(Slot);
        Slot = NO_VOLUME_SLOT;
    }
    Partition = pi;
    Locked = 0;
    int slot = NO_VOLUME_SLOT;
    RC rc = kvLogOpen(pi, &slot);
    if (rc == RC_OK) Slot = slot;
    return rc;
}

RC VOLUME::Lock() {
    RC rc = kvLogLock(Slot);
    if (rc == RC_OK) Locked = 1;
    return rc;
}

// Without a lock this does nothing and succeeds. Locked is cleared even when the unlock fails, so
// a second call does not try again.
RC VOLUME::Unlock(uint32_t changed) {
    RC rc = RC_OK;
    if (Locked) rc = kvLogUnlock(Slot, changed);
    Locked = 0;
    return rc;
}

VOLUME_FILE::~VOLUME_FILE() = default;

// The pointer is cleared so that a caller may delete it whatever the result.
RC VOLUME::GetLimits(uint32_t, LIMITS** limits) {
    if (limits) *limits = nullptr;
    return RC_FS_NOT_SUPPORTED;
}
RC VOLUME::Resize(LIMITS*, uint32_t) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::Format(const char*, uint32_t) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::RecordFormat(bool) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::Check(CHECK_STATISTICS*) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::CheckBeforeChange() { return RC_OK; }
RC VOLUME::RetestBadSectors() { return RC_WRONG_KIND; }
RC VOLUME::AddOperations() {
    // The move is added to the operations already in MoreOps, and only while the library flag
    // allows changes to all partitions.
    if (Partition != nullptr && (g_LibFlags & LF_ALL_CHANGEABLE)) Partition->MoreOps |= MOP_MOVE;
    return RC_OK;
}
RC VOLUME::GetDetails(PARTITION_DETAILS*) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::GetFreeSectors(uint32_t*) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::ReadLabel(uint16_t*, uint32_t) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::WriteLabel(const char*) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::ListDirectory(DIRLIST*, const char*) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::OpenFile(const char*, VOLUME_FILE** file) {
    if (file) *file = nullptr;
    return RC_FS_NOT_SUPPORTED;
}
RC VOLUME::ReadFile(VOLUME_FILE*, uint32_t, void*, uint32_t, uint32_t* done) {
    if (done) *done = 0;
    return RC_FS_NOT_SUPPORTED;
}
RC VOLUME::WriteFile(VOLUME_FILE*, uint32_t, const void*, uint32_t) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::SetFileSize(VOLUME_FILE*, uint32_t) { return RC_FS_NOT_SUPPORTED; }
// The file object is freed even though the result is an error, so the caller must not use or
// delete it afterwards.
RC VOLUME::CloseFile(VOLUME_FILE* file) {
    delete file;
    return RC_FS_NOT_SUPPORTED;
}
RC VOLUME::DeleteFile(const char*) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::Convert(const CONVERT_REQUEST*, uint32_t*) { return RC_FS_NOT_SUPPORTED; }
RC VOLUME::FinishConversion(uint32_t* done) {
    if (done) *done = CONVERT_FINISH_NONE;
    return RC_FS_NOT_SUPPORTED;
}

RC VOLUME::FinishInterruptedResize() { return RC_OK; }

// Overwrites the old tail with blanks before cutting the file. Text of 40 bytes over a file of 100
// writes 100 bytes, 60 of them blanks, and then sets the size to 40; text of 120 bytes needs
// neither step. A derived class has to supply WriteFile and SetFileSize for this to work.
RC VOLUME::RewriteFile(VOLUME_FILE* file, char* text, uint32_t length, uint32_t) {
    const uint32_t old = file->Size, whole = length > old ? length : old;
    char* padded = nullptr;
    // The extra byte keeps the request above zero when both the file and the text are empty.
    if (kvGetMemoryT(whole + 1, &padded) != RC_OK || !padded) return RC_NO_MEMORY;
    std::memcpy(padded, text, length);
    std::memset(padded + length, ' ', whole - length);
    RC rc = WriteFile(file, 0, padded, whole);
    kvFreeMemoryT(&padded);
    // Shortening waits for a successful write, so a failed one does not also change the size.
    if (rc == RC_OK && length < whole) rc = SetFileSize(file, length);
    return rc;
}

uint32_t VOLUME::DirectoryLimit() { return 1u << 20; }

RC VOLUME::DeleteNavsysFiles() { return RC_FS_NOT_SUPPORTED; }

RC VOLUME::FindFat32System(uint32_t*) { return RC_FS_NOT_SUPPORTED; }

RC VOLUME::ReadBootFacts(const uint8_t*, BOOT_SECTOR_FACTS*) { return RC_FS_NOT_SUPPORTED; }

bool VOLUME::KeepsLayout() { return false; }

// Copying is allowed unless a derived class objects.
RC VOLUME::CheckCopyable() { return RC_OK; }

bool VOLUME::CanBeConverted() { return false; }
