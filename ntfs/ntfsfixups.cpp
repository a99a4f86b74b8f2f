// The update sequence of file records, index buffers and log pages, and the
// validation of a record's headers.
#include <cstring>
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"

constexpr uint32_t SECTOR = 512;

// Turns a buffer from its disk form into its readable form. Each sector's last word must equal the
// update sequence number; the words it displaced are in the array after that number. For 1024
// bytes these are the words at 510 and 1022.
RC RemoveFixups(uint8_t* buffer, uint32_t size, uint32_t usaOffset) {
    const uint32_t sectors = size / SECTOR;
    const uint16_t usn = Get16(buffer + usaOffset);
    // All sectors are compared before any is restored, so a mismatch, the sign of a torn write,
    // leaves the buffer unchanged.
    for (uint32_t i = 0; i < sectors; i++)
        if (Get16(buffer + (i + 1) * SECTOR - 2) != usn) return RC_NTFS_USN;
    for (uint32_t i = 0; i < sectors; i++)
        std::memcpy(buffer + (i + 1) * SECTOR - 2, buffer + usaOffset + 2 + 2 * i, 2);
    return RC_OK;
}

// The reverse of RemoveFixups: afterwards the buffer is in disk form, and its sector ends must be
// restored before its contents are read again.
void ApplyFixups(uint8_t* buffer, uint32_t size, uint32_t usaOffset) {
    const uint32_t sectors = size / SECTOR;
    uint16_t usn = uint16_t(Get16(buffer + usaOffset) + 1);
    // The numbers 0 and 0xFFFF are skipped, so both 0xFFFE and 0xFFFF are followed by 1.
    if (usn == 0 || usn == 0xFFFF) usn = 1;
    Put16(buffer + usaOffset, usn);
    for (uint32_t i = 0; i < sectors; i++) {
        // The real word must be saved before the number overwrites it.
        std::memcpy(buffer + usaOffset + 2 + 2 * i, buffer + (i + 1) * SECTOR - 2, 2);
        Put16(buffer + (i + 1) * SECTOR - 2, usn);
    }
}

namespace {

RC CheckAttributeHeader(const uint8_t* h, uint32_t offset, uint32_t inUse) {
    const uint32_t length = AttrLength(h);
    // The 8 bytes held back are for the end marker: at offset 56 with 416 bytes in use, an
    // attribute may take at most 352. The caller has made sure that offset is below inUse - 8, so
    // the subtraction cannot wrap.
    if (length < AH_RESIDENT_SIZE || length % 8 || length > inUse - 8 - offset) return RC_NTFS_ATTR_POSITION;
    if (h[AH_NONRESIDENT] > 1) return RC_NTFS_ATTR_FORM;
    const uint32_t nameBytes = uint32_t(AttrNameLength(h)) * 2, nameOffset = Get16(h + AH_NAME_OFFSET);
    if (nameBytes && (nameOffset < AH_RESIDENT_SIZE || nameOffset + nameBytes > length))
        return RC_NTFS_ATTR_POSITION;
    if (!AttrNonResident(h)) {
        const uint32_t valueOffset = Get16(h + AH_VALUE_OFFSET);
        // A resident value must follow the name directly, at the next multiple of 8: at 24 without
        // a name, at 32 with one of four characters.
        if (valueOffset != RoundUp8(AH_RESIDENT_SIZE + nameBytes)) return RC_NTFS_ATTR_POSITION;
        if (uint64_t(valueOffset) + RoundUp8(ValueLength(h)) > length) return RC_NTFS_ATTR_POSITION;
        if (nameBytes && nameOffset + nameBytes > valueOffset) return RC_NTFS_ATTR_POSITION;
        return RC_OK;
    }
    if (length < AH_NONRESIDENT_SIZE) return RC_NTFS_ATTR_POSITION;
    const uint32_t pairs = Get16(h + AH_PAIRS_OFFSET), roundedName = RoundUp8(nameBytes);
    // The mapping pairs must come after the header and the rounded name, so a four-character name
    // puts them at 72 or later.
    if (pairs < AH_NONRESIDENT_SIZE + roundedName || (nameBytes && pairs < nameOffset + roundedName) ||
        length < pairs)
        return RC_NTFS_ATTR_POSITION;
    return RC_OK;
}

}  // namespace

RC ValidateRecord(const uint8_t* b, uint32_t recordSize) {
    if (Get16(b + FR_USA_OFFSET) != RECORD_USA_OFFSET) return RC_NTFS_ATTR_POSITION;
    const uint32_t inUse = Get32(b + FR_BYTES_IN_USE), first = Get16(b + FR_FIRST_ATTR);
    // The first attribute must sit right behind the update sequence: 3 entries take 6 bytes from
    // 42, which gives 48.
    if (inUse > recordSize || first == 0 || first != FirstAttributeOffset(Get16(b + FR_USA_COUNT)))
        return RC_NTFS_ATTR_POSITION;
    const bool extension = Get32(b + FR_BASE) != 0 || Get16(b + FR_BASE_HIGH) != 0;
    const uint16_t nextInstance = Get16(b + FR_NEXT_INSTANCE);
    uint32_t offset = first, lastType = 0, lists = 0;
    // Each attribute takes at least 24 bytes, which bounds the walk.
    for (uint32_t n = 0; n <= recordSize / AH_RESIDENT_SIZE; n++) {
        if (offset > inUse || inUse - offset < 8) return RC_NTFS_ATTR_POSITION;
        const uint8_t* h = b + offset;
        const uint32_t type = AttrType(h);
        if (type == AT_END) return RC_OK;
        // Exactly 8 bytes left have room only for the end marker, so another type there is an
        // error.
        if (offset >= inUse - 8 || offset >= recordSize - 8) return RC_NTFS_ATTR_POSITION;
        RC rc = CheckAttributeHeader(h, offset, inUse);
        if (rc != RC_OK) return rc;
        // Types must not descend, but equal ones may follow each other.
        if (type < lastType) return RC_NTFS_ATTR_ORDER;
        if (AttrInstance(h) >= nextInstance) return RC_NTFS_INSTANCE;
        // A record may have one attribute list at most, and an extension record none.
        if (type == AT_ATTRIBUTE_LIST && (++lists > 1 || extension)) return RC_NTFS_NESTED_ATTR_LIST;
        lastType = type;
        offset += AttrLength(h);
    }
    return RC_NTFS_ATTR_POSITION;
}

RC CheckListEntry(const uint8_t* list, uint32_t length, uint32_t offset) {
    // The offset is compared first, so that the remaining length cannot wrap below zero.
    if (offset >= length || length - offset < AL_ENTRY_MIN) return RC_NTFS_ATTR_POSITION;
    const uint8_t* e = list + offset;
    const uint32_t entryLength = Get16(e + AL_LENGTH);
    if (entryLength < AL_ENTRY_MIN || entryLength % 8 || entryLength > length - offset)
        return RC_NTFS_ATTR_POSITION;
    // The name must end inside its entry: four characters at 26 end at 34, so the entry needs 40
    // bytes. Without a name the offset is ignored.
    if (e[AL_NAME_LENGTH] && uint32_t(e[AL_NAME_OFFSET]) + e[AL_NAME_LENGTH] * 2u > entryLength)
        return RC_NTFS_ATTR_POSITION;
    return RC_OK;
}
