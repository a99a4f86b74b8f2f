// The partition lists: reading the MBR and the extended chain into records,
// validating them, editing the tables, free space, drive letters, operation
// flags and type names.
#pragma once
#include <cstdint>
#include "engine/core/diskio.h"
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"
#include "engine/tables/parttypes.h"

// The most extended boot records one chain may have; a longer chain is a
// table error.
constexpr uint32_t MAX_CHAIN_LINKS = 1024;

// ------------------------------------------------------------ reading (ptread)
RC CreatePi(DISK_INFO* disk, uint8_t bmFlag, const char* bmName, uint8_t bootInd, uint32_t start, uint32_t size,
            uint8_t type, uint32_t tableSect, uint8_t slot, PARTITION_INFO** out);
RC ReadPartitionEntry(TABLE_SECTOR* table, uint32_t diskIndex, uint32_t tableSect, uint8_t slot, int tolerate);
// Reads the MBR's entries and follows the extended chain of one disk.
RC ReadDiskTables(DISK_INFO* disk, const TABLE_SECTOR* mbr, int tolerate);
RC FinishDisk(uint32_t diskIndex, int tolerate);
RC BadMbr(DISK_INFO* disk, RC error, int tolerate);
void InsertPi(DISK_INFO* disk, PARTITION_INFO* pi);
DISK_INFO* GetDiskByIndex(uint32_t index);
RC GrowDisk(DISK_INFO* disk, uint32_t lastCyl, int raise);
// Frees every record of the disk's list.
void FreeDiskList(DISK_INFO* disk);

// ------------------------------------------------------- classifying (ptclassify)
RC ClassifyPartition(PARTITION_INFO* pi);
RC ProbeBootSector(PARTITION_INFO* pi);
RC CheckSuperBlock(PARTITION_INFO* pi);
int IsStrictType(uint8_t type);

// -------------------------------------------------------- validating (ptvalidate)
int IsChsPlaceholder(uint32_t cyl, uint32_t head, uint32_t sect, const DISK_INFO* disk, uint8_t type,
                     uint64_t sector);
RC ValidateEntry(DISK_INFO* disk, const PARTITION_ENTRY* entry, PARTITION_INFO* pi, int tolerate);
RC CheckDiskList(DISK_INFO* disk, int tolerate);

// ------------------------------------------------------------ list helpers (ptlist)
enum : uint8_t {
    PC_PRIMARY = 0x01,
    PC_CONTAINER = 0x02,
    PC_LINK = 0x04,
    PC_LOGICAL = 0x08,
    PC_FREE = 0x10,
    PC_ANYWHERE = 0x80,  // the first of the classes, wherever it lies
};
uint8_t PiClass(const PARTITION_INFO* pi);
int IsLogicalPartition(const PARTITION_INFO* pi);
PARTITION_INFO* FindRecord(PARTITION_INFO* first, uint64_t from, uint64_t to, uint8_t classes);
PARTITION_INFO* NextPrimary(PARTITION_INFO* pi);
PARTITION_INFO* NextLogical(PARTITION_INFO* pi);
PARTITION_INFO* FindEpbrBefore(PARTITION_INFO* pi);
PARTITION_INFO* FindEpbrAfter(PARTITION_INFO* pi);
int IsEmptyEpbrLink(const PARTITION_INFO* pi);
uint32_t LogicalExtent(PARTITION_INFO* container);
RC CopyPi(const PARTITION_INFO* pi, PARTITION_INFO** copy);
RC FreePiCopy(PARTITION_INFO** copy);
RC RemovePi(PARTITION_INFO** pi);
// RemovePi of a record the caller found in its disk's list, or of a private
// copy: that cannot fail.
inline void DropPi(PARTITION_INFO** pi) { (void)RemovePi(pi); }

// ----------------------------------------------------------------- writers (ptwrite)
// Every table sector written is flushed to the medium before and after.
RC WriteTableEntry(DISK_INFO* disk, uint32_t tableSect, uint8_t slot, uint32_t start, uint32_t last,
                   uint8_t bootInd, uint8_t type);
RC WriteEpbr(DISK_INFO* disk, uint32_t containerStart, uint32_t epbrSect, uint32_t partStart, uint32_t partLast,
             uint8_t bootInd, uint8_t type, uint32_t linkStart, uint32_t linkLast, uint8_t bmFlag,
             const char* bmName);
RC WriteFirstEpbr(PARTITION_INFO* pi, uint32_t sector);
RC RewriteEpbr(PARTITION_INFO* link, uint32_t nextStart, uint32_t nextLast);
RC EraseSector(DISK_INFO* disk, uint32_t sector);
RC SetEntryExtent(PARTITION_INFO* pi, uint32_t newStart, uint64_t newEnd);
uint8_t FindFreeMbrSlot(DISK_INFO* disk, uint8_t preferred);
// Rewrites only the type byte of one entry.
RC WriteEntryType(DISK_INFO* disk, uint32_t tableSect, uint8_t slot, uint8_t type);
// Clears the boot indicator of one entry and sets another's in one write of
// their table sector, so that a failure leaves the old active entry.
RC MoveBootIndicator(DISK_INFO* disk, uint32_t tableSect, uint8_t toSlot, uint8_t fromSlot);
// Writes the MBR template to sector 0 unless it carries the signature.
RC WriteMbrTemplateIfNone(DISK_INFO* disk);
// The boot code of the MBR, in front of the disk identifier at 440.
constexpr uint32_t MBR_CODE_SIZE = 440;
// Puts the template's loader into an MBR whose boot code is all zeros (as
// partitioning tools leave a new table); the identifier and the table stay.
// Any other code is left as it is.
RC WriteMbrLoaderIfNoCode(DISK_INFO* disk);
// The standard MBR written to a disk that has none.
extern const uint8_t g_MbrTemplate[512];

// ----------------------------------------------------------------- editing (ptedit)
RC CreatePartition(DISK_INFO* disk, uint8_t type, uint32_t start, uint32_t size, uint8_t preferredSlot);
RC DeletePartition(PARTITION_INFO* pi);
RC ResizePi(PARTITION_INFO* pi, uint32_t newSize);
RC PlaceLogical(PARTITION_INFO* pi, uint32_t newStart, uint32_t size);
RC SetPiType(PARTITION_INFO* pi, uint8_t type, uint8_t kind);
RC RemoveAfterLogical(PARTITION_INFO* pi);

// -------------------------------------------------------------- free space
RC AddFreeSpace(uint32_t start, uint32_t size, DISK_INFO* disk, int logical);
void RemoveFreeSpace(DISK_INFO* disk);
RC BuildFreeSpace(DISK_INFO* disk);
RC AddFirstEpbrRecord(PARTITION_INFO* container);

// ---------------------------------------------------- letters, operations, names
RC DriveLetters();
RC ComputeOperations(PARTITION_INFO* pi);
RC ComputeDiskOperations(DISK_INFO* disk);
RC ComputeAllOperations();
// The same after a change, whose own result is the caller's: flags that
// could not be computed (no sector buffer) offer less until the next time.
inline void RefreshOperations(PARTITION_INFO* pi) { (void)ComputeOperations(pi); }
inline void RefreshDiskOperations(DISK_INFO* disk) { (void)ComputeDiskOperations(disk); }
inline void RefreshAllOperations() { (void)ComputeAllOperations(); }
RC MarkCopyTargets(PARTITION_INFO* source, uint32_t* count);
int CopyFits(const PARTITION_INFO* source, const PARTITION_INFO* free);
const char* TypeName(const PARTITION_INFO* pi, int detailed);
int IsLetterBearing(const PARTITION_INFO* pi);

// Megabytes of a sector count with one decimal ("%lu.%lu"), as the trace shows them.
void FormatMegabytes(uint64_t sectors, char* text, uint32_t size);
