// NTFS_FRS: one MFT file record in memory, with its update sequence, its
// attribute headers and its attribute list; and the small NTFS helpers.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"
#include "engine/core/widestr.h"
#include "engine/tables/partinfo.h"

class NTFS_VOLUME;
class NTFS_ATTRIBUTE;

// Load modes (the low 8 bits); LOAD_EXTENSION accepts an extension record;
// with LOAD_VIEW the buffer may be the volume's own copy in its record
// window, which nothing may change.
enum : uint32_t {
    LOAD_EMPTY = 1,
    LOAD_SYSTEM = 2,
    LOAD_READ = 3,
    LOAD_IN_USE = 4,
    LOAD_EXTENSION = 0x100,
    LOAD_VIEW = 0x200,
};

// Flags of NTFS_FRS.
enum : uint32_t {
    FRS_LOADED = 0x01,
    FRS_PARSED = 0x02,
    FRS_EXTENSION = 0x10,
    FRS_HAS_LIST = 0x20,
    FRS_LIST_OWNED = 0x40,
    FRS_BORROWED = 0x100,
    FRS_VIEW = 0x200,
};

constexpr uint32_t FRS_OPEN_ATTRIBUTES = 8;
constexpr uint32_t AL_ENTRY_MIN = 26;

class NTFS_FRS {
public:
    NTFS_VOLUME* Volume = nullptr;
    uint8_t* Buffer = nullptr;
    uint8_t* ListHeader = nullptr;
    uint8_t* ListValue = nullptr;
    uint32_t ListLength = 0;
    uint32_t Number = 0;
    uint32_t Flags = 0;
    NTFS_ATTRIBUTE* OpenAttributes[FRS_OPEN_ATTRIBUTES] = {};

    NTFS_FRS() = default;
    ~NTFS_FRS();
    NTFS_FRS(const NTFS_FRS&) = delete;
    NTFS_FRS& operator=(const NTFS_FRS&) = delete;

    RC Load(NTFS_VOLUME* volume, uint32_t number, uint32_t mode);
    RC Store();
    RC Release();
    RC CopyFrom(NTFS_FRS* source);
    bool IsParsed() const { return (Flags & FRS_PARSED) != 0; }
    bool InUse() const;
    uint16_t Sequence() const;
    uint16_t RecordFlags() const;

    // Attribute headers, in stored order; 1517 at the end code.
    RC FirstAttribute(uint8_t** header);
    RC NextAttribute(uint8_t* current, uint8_t** header);
    RC NthAttribute(uint32_t n, uint8_t** header);
    // The first attribute of that type and name (case-insensitive); with
    // baseOnly a non-resident one must have lowest VCN 0.
    uint8_t* FindAttribute(uint32_t type, uint32_t nameLength, const uint16_t* name, bool baseOnly = true);
    // True when the record holds the attribute itself or names it in its
    // attribute list.
    bool HasAttribute(uint32_t type, uint32_t nameLength, const uint16_t* name);

    // The attribute list.
    RC FirstListEntry(uint8_t** entry);
    RC NextListEntry(uint8_t* current, uint8_t** entry);
    RC NthListEntry(uint32_t n, uint8_t** entry);
    RC FindListEntry(uint32_t type, uint32_t nameLength, const uint16_t* name, uint64_t vcn, uint8_t** entry);
    static RC FindAttributeForEntry(uint8_t* buffer, const uint8_t* entry, uint8_t** header);
    RC BuildAttributeList();
    RC InsertListEntry(uint32_t record, uint32_t type, uint32_t nameLength, const uint16_t* name,
                       uint64_t lowestVcn, uint16_t instance, uint16_t sequence, uint8_t** entry);
    // Removes the entry at `entry` (a pointer into the list value).
    RC RemoveListEntry(uint8_t* entry);
    // Writes a changed non-resident list back into its stream.
    RC RewriteList();

    // Building attributes.
    void InitRecord(uint8_t* buffer, uint16_t flags);
    RC InsertResident(uint32_t type, uint32_t nameLength, const uint16_t* name, uint32_t valueLength,
                      const void* value, uint8_t** header);
    RC InsertNonResident(uint8_t* buffer, uint32_t type, uint32_t nameLength, const uint16_t* name,
                         uint8_t** header);
    // Removes an attribute from this record; later attributes move down.
    RC RemoveAttribute(uint8_t* header);
    RC AddStandardInformation(uint32_t fileAttributes);
    RC AddFileName(uint32_t nameLength, const uint16_t* name, uint64_t allocated, uint64_t dataSize,
                   uint32_t flags, uint8_t nameSpace);
    RC AddSecurityDescriptor(uint32_t kind);
    RC AddIndexRoot();

    // Shifts the bytes from `at` to the end of the bytes in use by delta and
    // moves the open attributes' headers behind `at` with them.
    RC Shift(uint8_t* buffer, uint8_t* at, int32_t delta);

private:
    RC AddSystemAttributes();
    RC Parse();
    RC LoadList();
};

// The record buffer's update sequence.
RC RemoveFixups(uint8_t* buffer, uint32_t size, uint32_t usaOffset);
void ApplyFixups(uint8_t* buffer, uint32_t size, uint32_t usaOffset);
// Validates a record's header and attribute headers (the record is in its
// plain form).
RC ValidateRecord(const uint8_t* buffer, uint32_t recordSize);
// Checks one attribute-list entry at `offset` of a list of `length` bytes.
RC CheckListEntry(const uint8_t* list, uint32_t length, uint32_t offset);

uint64_t NtfsTimeNow();
uint32_t LogFileSize(uint64_t volumeBytes);
RC NtfsGetLabel(PARTITION_INFO* pi, uint32_t maxCharacters, uint16_t* label);
RC NtfsSetLabel(PARTITION_INFO* pi, const uint16_t* label);
// Label read and write on an open volume.
RC NtfsReadLabel(NTFS_VOLUME* v, uint32_t maxCharacters, uint16_t* label);
RC NtfsWriteLabel(NTFS_VOLUME* v, const uint16_t* label);
int NtfsNameCompare(uint32_t length1, const uint16_t* name1, uint32_t length2, const uint16_t* name2);
// As NtfsNameCompare with the names as little-endian bytes on disk.
int NtfsNameCompareRaw(uint32_t length1, const uint8_t* name1, uint32_t length2, const uint16_t* name2);
