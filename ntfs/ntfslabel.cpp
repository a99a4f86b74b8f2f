// The volume name in $Volume's $VOLUME_NAME.
#include <cstring>
#include <new>
#include "engine/core/charset.h"
#include "engine/ops/switches.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsvolume.h"

// Reads and writes the volume label, held as UTF-16 units in the $VOLUME_NAME attribute of the
// REC_VOLUME record. NtfsReadLabel and NtfsWriteLabel work on a volume that is already open, while
// NtfsGetLabel and NtfsSetLabel open one of their own for a partition and delete it afterwards.
// The NTFS_VOLUME methods build on these and convert between UTF-16 and the character set in
// g_Start where the caller uses char strings.
constexpr uint32_t LABEL_MAX_CHARS = 128;
constexpr uint32_t SHORT_LABEL_CHARS = 11;

// The buffer needs maxCharacters + 1 units, the last for the terminator. A longer stored label is
// cut: 40 bytes with a limit of 11 give 11 units.
RC NtfsReadLabel(NTFS_VOLUME* v, uint32_t maxCharacters, uint16_t* label) {
    label[0] = 0;
    NTFS_FRS r;
    RC rc = r.Load(v, REC_VOLUME, LOAD_IN_USE);
    NTFS_ATTRIBUTE a;
    if (rc == RC_OK) rc = a.Open(&r, RES_RESIDENT, AT_VOLUME_NAME, 0, nullptr, OPEN_EXISTING);
    if (rc != RC_OK) return rc;
    uint32_t length = 0;
    const uint8_t* value = a.ResidentValue(&length);
    const uint32_t n = (length < 2 * maxCharacters ? length : 2 * maxCharacters) / 2;
    for (uint32_t i = 0; i < n; i++) label[i] = Get16(value + 2 * i);
    label[n] = 0;
    return RC_OK;
}

// A null or empty label is stored as a value of zero length, and units beyond 128 are dropped.
RC NtfsWriteLabel(NTFS_VOLUME* v, const uint16_t* label) {
    RC rc = v->Writable();
    if (rc != RC_OK) return rc;
    uint32_t n = 0;
    while (label && label[n] && n < LABEL_MAX_CHARS) n++;
    uint8_t bytes[2 * LABEL_MAX_CHARS];
    for (uint32_t i = 0; i < n; i++) Put16(bytes + 2 * i, label[i]);
    NTFS_FRS r;
    rc = r.Load(v, REC_VOLUME, LOAD_IN_USE);
    NTFS_ATTRIBUTE a;
    if (rc == RC_OK) rc = a.Open(&r, RES_RESIDENT, AT_VOLUME_NAME, 0, nullptr, OPEN_EXISTING);
    // A volume without the attribute gets an empty one, which is then resized like one that was
    // there.
    if (rc == RC_NTFS_ATTR_MISSING) {
        a.SetInitialValue(0, nullptr);
        rc = a.Open(&r, RES_RESIDENT, AT_VOLUME_NAME, 0, nullptr, OPEN_CREATE);
    }
    uint32_t old = 0;
    if (rc == RC_OK) {
        a.ResidentValue(&old);
        rc = a.ResizeResident(old, 2 * n, bytes);
    }
    // Storing record 3 also brings the $MFTMirr into step.
    if (rc == RC_OK) rc = r.Store();
    return rc;
}

RC NtfsGetLabel(PARTITION_INFO* pi, uint32_t maxCharacters, uint16_t* label) {
    label[0] = 0;
    // Another file system is not a failure: the label just stays empty.
    if (pi->Kind != FS_NTFS) return RC_OK;
    NTFS_VOLUME* v = new (std::nothrow) NTFS_VOLUME(pi);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->OpenVolume(0, 0);
    if (rc == RC_OK) rc = NtfsReadLabel(v, maxCharacters, label);
    delete v;
    return rc;
}

RC NtfsSetLabel(PARTITION_INFO* pi, const uint16_t* label) {
    if (pi->Kind != FS_NTFS) return RC_OK;
    NTFS_VOLUME* v = new (std::nothrow) NTFS_VOLUME(pi);
    if (!v) return RC_NO_MEMORY;
    RC rc = v->OpenVolume(1, 0);
    if (rc == RC_OK) rc = NtfsWriteLabel(v, label);
    delete v;
    return rc;
}

RC NTFS_VOLUME::GetLabel(char* label) {
    // The caller's buffer must have room for 13 bytes.
    std::memset(label, 0, 13);
    uint16_t wide[SHORT_LABEL_CHARS + 1] = {};
    RC rc = IsOpen() ? NtfsReadLabel(this, SHORT_LABEL_CHARS, wide) : NtfsGetLabel(Partition, SHORT_LABEL_CHARS, wide);
    if (rc != RC_OK) return rc;
    ConvertString(int(g_Start.CharSet), label, CS_UTF16, wide, SHORT_LABEL_CHARS + 1);
    label[12] = 0;
    return RC_OK;
}

RC NTFS_VOLUME::ReadLabel(uint16_t* label, uint32_t capacity) {
    // With a capacity of 0, capacity - 1 below would wrap to a huge limit.
    if (capacity == 0) return RC_BAD_ARGUMENT;
    RC rc = IsOpen() ? RC_OK : Open();
    if (rc != RC_OK) return rc;
    return NtfsReadLabel(this, capacity - 1, label);
}

RC NTFS_VOLUME::WriteLabel(const char* label) {
    uint16_t wide[LABEL_MAX_CHARS + 1] = {};
    if (label) ConvertString(CS_UTF16, wide, int(g_Start.CharSet), label, sizeof wide);
    RC rc = NtfsWriteLabel(this, wide);
    // The record keeps the label in the interfaces' set.
    if (rc == RC_OK) {
        // Changed only once the record is stored, so a failed write leaves the old copy.
        std::memset(Partition->Label, 0, sizeof Partition->Label);
        const int set = int(g_Start.CharSet);
        if (label) ConvertString(set, Partition->Label, set, label, sizeof Partition->Label);
    }
    return rc;
}
