// NTFS on-disk constants and the little-endian field accessors of file
// records and attribute headers.
#pragma once
#include <cstdint>
#include "engine/core/diskio.h"

inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
inline void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}

// System file records.
enum : uint32_t {
    REC_MFT = 0, REC_MFTMIRR = 1, REC_LOGFILE = 2, REC_VOLUME = 3, REC_ATTRDEF = 4, REC_ROOT = 5,
    REC_BITMAP = 6, REC_BOOT = 7, REC_BADCLUS = 8, REC_SECURE = 9, REC_UPCASE = 10, REC_EXTEND = 11,
    RESERVED_RECORDS = 16, FIRST_USER_RECORD = 24,
};

// Attribute types.
enum : uint32_t {
    AT_STANDARD_INFORMATION = 0x10, AT_ATTRIBUTE_LIST = 0x20, AT_FILE_NAME = 0x30,
    AT_SECURITY_DESCRIPTOR = 0x50, AT_VOLUME_NAME = 0x60, AT_VOLUME_INFORMATION = 0x70, AT_DATA = 0x80,
    AT_INDEX_ROOT = 0x90, AT_INDEX_ALLOCATION = 0xA0, AT_BITMAP = 0xB0, AT_END = 0xFFFFFFFF,
};

// File record header.
enum : uint32_t {
    FR_USA_OFFSET = 0x04, FR_USA_COUNT = 0x06, FR_LSN = 0x08, FR_SEQUENCE = 0x10, FR_LINKS = 0x12,
    FR_FIRST_ATTR = 0x14, FR_FLAGS = 0x16, FR_BYTES_IN_USE = 0x18, FR_BYTES_ALLOCATED = 0x1C,
    FR_BASE = 0x20, FR_BASE_HIGH = 0x24, FR_BASE_SEQUENCE = 0x26, FR_NEXT_INSTANCE = 0x28, FR_USA = 0x2A,
};
constexpr uint16_t RECORD_USA_OFFSET = 0x2A;    // the layout this engine reads
constexpr uint16_t RECORD_USA_OFFSET_31 = 0x30; // version 3.1 and later
enum : uint16_t { FRF_IN_USE = 0x01, FRF_DIRECTORY = 0x02, FRF_VIEW_INDEX = 0x08 };

// Attribute header, common part, then the resident and non-resident forms.
enum : uint32_t {
    AH_TYPE = 0x00, AH_LENGTH = 0x04, AH_NONRESIDENT = 0x08, AH_NAME_LENGTH = 0x09, AH_NAME_OFFSET = 0x0A,
    AH_FLAGS = 0x0C, AH_INSTANCE = 0x0E,
    AH_VALUE_LENGTH = 0x10, AH_VALUE_OFFSET = 0x14, AH_INDEXED = 0x16, AH_RESIDENT_SIZE = 0x18,
    AH_LOWEST_VCN = 0x10, AH_HIGHEST_VCN = 0x18, AH_PAIRS_OFFSET = 0x20, AH_COMPRESSION = 0x22,
    AH_ALLOCATED = 0x28, AH_DATA_SIZE = 0x30, AH_INITIALIZED = 0x38, AH_NONRESIDENT_SIZE = 0x40,
};
constexpr uint16_t ATTR_COMPRESSED = 0x0001;

// $VOLUME_INFORMATION flags (the value's word at 10).
constexpr uint16_t VOLUME_DIRTY = 0x0001;

// Attribute list entry.
enum : uint32_t {
    AL_TYPE = 0x00, AL_LENGTH = 0x04, AL_NAME_LENGTH = 0x06, AL_NAME_OFFSET = 0x07, AL_LOWEST_VCN = 0x08,
    AL_RECORD = 0x10, AL_RECORD_HIGH = 0x14, AL_SEQUENCE = 0x16, AL_INSTANCE = 0x18, AL_NAME = 0x1A,
};

// $FILE_NAME value.
enum : uint32_t {
    FN_PARENT = 0x00, FN_PARENT_HIGH = 0x04, FN_PARENT_SEQUENCE = 0x06, FN_CREATION = 0x08,
    FN_ALLOCATED = 0x28, FN_DATA_SIZE = 0x30, FN_FLAGS = 0x38, FN_NAME_LENGTH = 0x40, FN_NAME_SPACE = 0x41,
    FN_NAME = 0x42,
};
constexpr uint32_t FILE_ATTR_DIRECTORY = 0x10000000;
constexpr uint32_t FILE_ATTR_HIDDEN_SYSTEM = 0x06;
// The name space of a name that is both the long and the short one.
constexpr uint8_t NAME_SPACE_BOTH = 3;

inline uint32_t AttrType(const uint8_t* h) { return Get32(h + AH_TYPE); }
inline uint32_t AttrLength(const uint8_t* h) { return Get32(h + AH_LENGTH); }
inline bool AttrNonResident(const uint8_t* h) { return h[AH_NONRESIDENT] != 0; }
inline uint8_t AttrNameLength(const uint8_t* h) { return h[AH_NAME_LENGTH]; }
inline const uint8_t* AttrName(const uint8_t* h) { return h + Get16(h + AH_NAME_OFFSET); }
inline uint16_t AttrInstance(const uint8_t* h) { return Get16(h + AH_INSTANCE); }
inline uint32_t ValueLength(const uint8_t* h) { return Get32(h + AH_VALUE_LENGTH); }
inline uint8_t* ValueOf(uint8_t* h) { return h + Get16(h + AH_VALUE_OFFSET); }
inline const uint8_t* ValueOf(const uint8_t* h) { return h + Get16(h + AH_VALUE_OFFSET); }
inline uint64_t LowestVcn(const uint8_t* h) { return Get64(h + AH_LOWEST_VCN); }
inline uint64_t HighestVcn(const uint8_t* h) { return Get64(h + AH_HIGHEST_VCN); }

inline uint32_t RoundUp8(uint32_t v) { return (v + 7) & ~7u; }
inline uint32_t RoundUp64(uint32_t v) { return (v + 63) & ~63u; }
inline uint64_t RoundUp64Bits(uint64_t v) { return (v + 63) & ~uint64_t(63); }

// The first attribute's offset of a record with `usaCount` update-sequence
// entries.
inline uint32_t FirstAttributeOffset(uint32_t usaCount) { return RoundUp8(usaCount * 2 + RECORD_USA_OFFSET); }
