// The attribute values the engine builds, NTFS time and the log-file size.
#include <cstring>
#include <ctime>
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"

// Builds attribute values in zeroed local arrays, so that fields not set read as 0, and hands each
// to InsertResident, whose result is returned. Times are whole seconds scaled to 100-nanosecond
// units and shifted by the bias below. The file name value made here is what the root index later
// copies as its key, so it must be in the record before that index is built.
constexpr uint64_t NTFS_EPOCH_BIAS = (uint64_t(0x019DB1DE) << 32) | 0xD538EF35u;

uint64_t NtfsTimeNow() { return uint64_t(std::time(nullptr)) * 10000000ull + NTFS_EPOCH_BIAS; }

// One percent of the volume, rounded down to 4096 bytes, between 1 MiB and 4 MiB: 300000000 bytes
// give 3000000, cut to 2998272. The thresholds lie where the percentage reaches those bounds, so
// the size does not jump.
uint32_t LogFileSize(uint64_t volumeBytes) {
    if (volumeBytes < 104857600ull) return 1048576;
    if (volumeBytes < 419470400ull) return uint32_t(volumeBytes / 100) & ~4095u;
    return 4194304;
}

RC NTFS_FRS::AddStandardInformation(uint32_t fileAttributes) {
    uint8_t v[48] = {};
    const uint64_t now = NtfsTimeNow();
    for (int i = 0; i < 4; i++) Put64(v + 8 * i, now);
    Put32(v + 32, fileAttributes);
    return InsertResident(AT_STANDARD_INFORMATION, 0, nullptr, sizeof v, v, nullptr);
}

RC NTFS_FRS::AddFileName(uint32_t nameLength, const uint16_t* name, uint64_t allocated, uint64_t dataSize,
                         uint32_t flags, uint8_t nameSpace) {
    // The length is stored in one byte, and the array below has room for 255 characters.
    if (nameLength > 255) return RC_INVALID_VALUE;
    uint8_t v[FN_NAME + 2 * 255] = {};
    Put32(v + FN_PARENT, REC_ROOT);
    Put16(v + FN_PARENT_SEQUENCE, REC_ROOT);
    const uint64_t now = NtfsTimeNow();
    for (int i = 0; i < 4; i++) Put64(v + FN_CREATION + 8 * i, now);
    Put64(v + FN_ALLOCATED, allocated);
    Put64(v + FN_DATA_SIZE, dataSize);
    Put32(v + FN_FLAGS, flags);
    v[FN_NAME_LENGTH] = uint8_t(nameLength);
    v[FN_NAME_SPACE] = nameSpace;
    for (uint32_t i = 0; i < nameLength; i++) Put16(v + FN_NAME + 2 * i, name[i]);
    return InsertResident(AT_FILE_NAME, 0, nullptr, FN_NAME + 2 * nameLength, v, nullptr);
}

namespace {

// A SID of one or two sub-authorities with identifier authority 5 (or 1).
uint32_t PutSid(uint8_t* p, uint8_t authority, uint32_t first, uint32_t second, bool two) {
    // The identifier authority is six bytes with the highest first, so a small one goes in the
    // last, p[7]. The bytes before it are not written and must be zero already.
    p[0] = 1;
    p[1] = two ? 2 : 1;
    p[7] = authority;
    Put32(p + 8, first);
    if (two) Put32(p + 12, second);
    return two ? 16 : 12;
}

uint32_t PutAce(uint8_t* p, uint8_t flags, uint32_t mask, uint8_t authority, uint32_t first, uint32_t second,
                bool two) {
    // Eight bytes of head and the SID: 20 with one sub-authority, 24 with two.
    const uint32_t size = 8 + (two ? 16 : 12);
    p[0] = 0;   // access allowed
    p[1] = flags;
    Put16(p + 2, uint16_t(size));
    Put32(p + 4, mask);
    PutSid(p + 8, authority, first, second, two);
    return size;
}

}  // namespace

// Lays out a 20-byte header, the access list, then owner and group SIDs of 16 bytes each. Kinds 1
// and 2 have two entries: 8 + 20 + 24 = 52 bytes of list, owner at 72, group at 88, 104 in all.
// Other kinds have one: a list of 28, owner at 48, 80 in all.
RC NTFS_FRS::AddSecurityDescriptor(uint32_t kind) {
    uint8_t v[104] = {};
    const bool two = kind == 1 || kind == 2;
    const uint32_t size = two ? 104 : 80, owner = two ? 72 : 48;
    v[0] = 1;
    Put16(v + 2, 0x8004);
    Put32(v + 4, owner);
    Put32(v + 8, owner + 16);
    Put32(v + 16, 20);
    uint8_t* dacl = v + 20;
    dacl[0] = 2;
    Put16(dacl + 2, uint16_t(two ? 52 : 28));
    Put16(dacl + 4, uint16_t(two ? 2 : 1));
    uint8_t* ace = dacl + 8;
    if (two) {
        const uint32_t mask = kind == 1 ? 0x120089 : 0x12019F;
        ace += PutAce(ace, 0, mask, 5, 18, 0, false);
        PutAce(ace, 0, mask, 5, 32, 544, true);
    } else if (kind == 3) {
        PutAce(ace, 3, 0x1F01FF, 1, 0, 0, false);
    } else {
        PutAce(ace, 0, 0x12019F, 5, 18, 0, false);
    }
    PutSid(v + owner, 5, 32, 544, true);
    PutSid(v + owner + 16, 5, 32, 544, true);
    return InsertResident(AT_SECURITY_DESCRIPTOR, 0, nullptr, size, v, nullptr);
}

// An empty index: root header, index header and end entry of 16 bytes each. The 32 set below
// counts from the index header and so leaves out the first 16.
RC NTFS_FRS::AddIndexRoot() {
    uint8_t v[48] = {};
    Put32(v + IR_TYPE, AT_FILE_NAME);
    Put32(v + IR_COLLATION, 1);
    Put32(v + IR_BUFFER_BYTES, Volume->IndexBufferBytes());
    v[IR_CLUSTERS] = Volume->Boot[NB_CLUSTERS_PER_INDEX];
    Put32(v + IR_HEADER + IH_FIRST_ENTRY, 16);
    Put32(v + IR_HEADER + IH_LENGTH, 32);
    Put32(v + IR_HEADER + IH_ALLOCATED, 32);
    Put16(v + 32 + IE_LENGTH, 16);
    Put16(v + 32 + IE_FLAGS, IEF_LAST);
    return InsertResident(AT_INDEX_ROOT, 4, I30_NAME, sizeof v, v, nullptr);
}
