// Walking the pieces of an attribute that spans extension records.
#include "ntfs/ntfspieces.h"

#include "engine/core/heap.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

// Hands a visitor the header of each piece of an attribute whose runs are spread over several file
// records. ForEachPiece starts with the piece the attribute already has open, then follows the
// base record's attribute list and takes further pieces from the base buffer, the attribute's own
// header buffer or a scratch buffer filled by ReadExtensionRecord. That function accepts a record
// only if it names this base by number and sequence and carries the sequence the list entry gives.
RC ReadExtensionRecord(NTFS_FRS* base, uint32_t number, uint16_t sequence, uint8_t* buffer) {
    NTFS_VOLUME* v = base->Volume;
    if (number >= v->GetRecordCount()) return RC_NTFS_EXT_HEADER;
    RC rc = v->ReadRecord(number, buffer, 1);
    if (rc == RC_OK) rc = ValidateRecord(buffer, v->RecordSize);
    if (rc != RC_OK) return rc;
    if (Get32(buffer + FR_BASE) != base->Number || Get16(buffer + FR_BASE_HIGH) != 0 ||
        Get16(buffer + FR_BASE_SEQUENCE) != base->Sequence() || Get16(buffer + FR_SEQUENCE) != sequence)
        return RC_NTFS_EXT_HEADER;
    return RC_OK;
}

// A visitor's failure ends the walk. The header it gets may lie in the scratch buffer, which the
// next piece overwrites and the end frees, so it must not be kept.
RC ForEachPiece(NTFS_ATTRIBUTE* a, PIECE_VISIT visit, void* context) {
    RC rc = visit(context, a->Header, a->HeaderRecord);
    NTFS_FRS* base = a->Record;
    if (rc != RC_OK || !(base->Flags & FRS_HAS_LIST)) return rc;
    NTFS_VOLUME* v = base->Volume;
    uint8_t* buffer = nullptr;
    uint8_t* e = nullptr;
    uint64_t lastVcn = 0;
    for (rc = base->FirstListEntry(&e); rc == RC_OK; rc = base->NextListEntry(e, &e)) {
        if (Get32(e + AL_TYPE) != a->Type || e[AL_NAME_LENGTH] != a->NameLength) continue;
        if (a->NameLength && NtfsNameCompareRaw(a->NameLength, e + e[AL_NAME_OFFSET], a->NameLength, a->Name) != 0)
            continue;
        const uint64_t low = Get64(e + AL_LOWEST_VCN);
        // Entries at VCN 0 are passed by, since a->Header has been visited before the loop.
        if (low == 0) continue;
        // Entries stand in VCN order; one out of order would walk backwards.
        if (low <= lastVcn) {
            rc = RC_NTFS_RUN_OVERLAP;
            break;
        }
        lastVcn = low;
        const uint32_t number = Get32(e + AL_RECORD);
        uint8_t* record = nullptr;
        if (number == base->Number) {
            record = base->Buffer;
        } else if (number == a->HeaderRecord && a->HeaderBuffer != base->Buffer) {
            record = a->HeaderBuffer;
        } else {
            // Allocated on first need and shared by the later pieces.
            if (!buffer && kvGetMemoryT(v->RecordSize, &buffer) != RC_OK) {
                rc = RC_NO_MEMORY;
                break;
            }
            if (Get16(e + AL_RECORD_HIGH) != 0) rc = RC_NTFS_FILE_NUMBER;
            else rc = ReadExtensionRecord(base, number, Get16(e + AL_SEQUENCE), buffer);
            if (rc != RC_OK) break;
            record = buffer;
        }
        uint8_t* h = nullptr;
        rc = NTFS_FRS::FindAttributeForEntry(record, e, &h);
        if (rc == RC_OK && !AttrNonResident(h)) rc = RC_NTFS_EXT_HEADER;
        if (rc == RC_OK) rc = visit(context, h, number);
        if (rc != RC_OK) break;
    }
    if (rc == RC_NTFS_ATTR_MISSING) rc = RC_OK;
    if (buffer) kvFreeMemoryT(&buffer);
    return rc;
}
