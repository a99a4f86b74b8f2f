// The file-system kind of a partition record: by type byte, then by what the
// partition's boot sector or Linux superblock says.
#include <cstring>

#include "engine/core/charset.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"
#include "engine/core/bootrecord.h"

namespace {

// A label field, trailing blanks removed, in the interfaces' set.
void TakeLabel(PARTITION_INFO* pi, const uint8_t* field) {
    // The on-disk field has no terminator, hence the extra byte for one.
    char raw[BS_LABEL_BYTES + 1];
    memcpy(raw, field, BS_LABEL_BYTES);
    raw[BS_LABEL_BYTES] = 0;
    TrimTrailingBlanks(raw);
    ConvertString(int(g_Start.CharSet), pi->Label, CS_OEM, raw, sizeof pi->Label);
    // Ends the label whatever length the conversion produced.
    pi->Label[sizeof pi->Label - 1] = 0;
}

}  // namespace

int IsStrictType(uint8_t type) {
    switch (type) {
    case TYPE_FAT12: case TYPE_FAT16_SMALL: case TYPE_FAT16: case TYPE_FAT16_LBA:
    case TYPE_HIDDEN_FAT12: case TYPE_HIDDEN_FAT16_SMALL: case TYPE_HIDDEN_FAT16: case TYPE_HIDDEN_FAT16_LBA:
    case TYPE_FAT32: case TYPE_FAT32_LBA: case TYPE_HIDDEN_FAT32: case TYPE_HIDDEN_FAT32_LBA:
    case TYPE_IFS: case TYPE_HIDDEN_IFS:
        return 1;
    default:
        return 0;
    }
}

// Expects Kind to be set from the type byte already, and replaces it only with FS_NO_FS or
// FS_NTFS. A failed read is recorded in the flags and still returns RC_OK; only a missing buffer
// is an error.
RC ProbeBootSector(PARTITION_INFO* pi) {
    uint8_t* buf = AllocSectorBuffer();
    if (!buf) return RC_NO_SECTOR_BUFFER;
    RC rc = ReadDiskSectors(pi->Disk, pi->StartSect, buf, 1);
    // FAT32 normally keeps a backup boot sector six sectors in. The range test stops the 32-bit
    // sector number from wrapping.
    if (rc && IsFat32Type(pi->Type) && uint64_t(pi->StartSect) + 6 <= 0xFFFFFFFFull)
        rc = ReadDiskSectors(pi->Disk, pi->StartSect + 6, buf, 1);
    if (rc) {
        pi->Flags |= PI_UNREADABLE;
        FreeSectorBuffer(&buf);
        return RC_OK;
    }
    // Without the signature there is no file system to measure, so the whole partition counts as
    // free.
    if (Get16(buf + BS_SIGNATURE) != BOOT_SIGNATURE) {
        pi->Kind = FS_NO_FS;
        pi->UsedSects = 0;
        pi->FreeSects = pi->NumSects;
        FreeSectorBuffer(&buf);
        return RC_OK;
    }
    // HPFS and NTFS share a type byte, so the boot sector has to tell them apart. The test comes
    // first and also overrides a FAT type byte.
    if (memcmp(buf + BS_OEM_NAME, "NTFS    ", 8) == 0 && Get16(buf + BS_TOTAL_SECTS16) == 0 &&
        Get32(buf + BS_TOTAL_SECTS32) == 0) {
        pi->Kind = FS_NTFS;
        pi->Serial = Get32(buf + NB_SERIAL);
    } else if (IsFat32Type(pi->Type)) {
        // FAT32 has a longer parameter block, so its label and serial lie at other offsets than
        // those of FAT12 and FAT16.
        TakeLabel(pi, buf + BS32_LABEL);
        pi->Serial = Get32(buf + BS32_SERIAL);
    } else if (buf[BS16_EXT_SIGNATURE] == 0x29 || buf[BS16_EXT_SIGNATURE] == 0x28) {
        TakeLabel(pi, buf + BS16_LABEL);
        pi->Serial = Get32(buf + BS16_SERIAL);
    }
    if (pi->Kind == FS_FAT || pi->Kind == FS_NTFS) {
        pi->BytesPerSect = Get16(buf + BS_BYTES_PER_SECTOR);
        // 512 bytes give 1, 2048 give 4, and a size such as 520 gives 0.
        pi->SectMultiplier = pi->BytesPerSect % 512 == 0 ? uint16_t(pi->BytesPerSect / 512) : 0;
    }
    FreeSectorBuffer(&buf);
    return RC_OK;
}

// Only the ext2 magic changes Kind; the other matches are just traced, and the record stays
// FS_LINUX as ClassifyPartition set it.
RC CheckSuperBlock(PARTITION_INFO* pi) {
    uint8_t* buf = AllocSectorBuffer();
    if (!buf) return RC_NO_SECTOR_BUFFER;
    // The superblock lies 1024 bytes into the partition, which is sector 2. The read is skipped if
    // that sector number would not fit in 32 bits.
    if (uint64_t(pi->StartSect) + 2 > 0xFFFFFFFFull || ReadDiskSectors(pi->Disk, pi->StartSect + 2, buf, 1)) {
        pi->Flags |= PI_UNREADABLE;
        FreeSectorBuffer(&buf);
        return RC_OK;
    }
    switch (Get16(buf + 56)) {
    case 0xEF53:
        kvTrace("CheckSuperBlock: ext2 fs\n");
        pi->Kind = FS_EXT2;
        break;
    case 0xEF51: kvTrace("CheckSuperBlock: ext2 fs (pre 02b)\n"); break;
    case 0x137D: kvTrace("CheckSuperBlock: ext fs\n"); break;
    default:
        // Minix keeps its magic at byte 16 rather than 56, so it needs a second look at the same
        // sector.
        switch (Get16(buf + 16)) {
        case 0x137F: kvTrace("CheckSuperBlock: orig minix fs\n"); break;
        case 0x138F: kvTrace("CheckSuperBlock: minix (30) fs\n"); break;
        case 0x2468: kvTrace("CheckSuperBlock: minix V2 fs\n"); break;
        default: break;
        }
    }
    FreeSectorBuffer(&buf);
    return RC_OK;
}

RC ClassifyPartition(PARTITION_INFO* pi) {
    // A free record's type byte is TYPE_EMPTY, and going on would turn its kind into FS_OTHER.
    if (pi->Kind == FS_FREE) return RC_OK;
    switch (pi->Type) {
    case TYPE_FAT12: case TYPE_FAT16_SMALL: case TYPE_FAT16: case TYPE_FAT32:
    case TYPE_HIDDEN_FAT12: case TYPE_HIDDEN_FAT16_SMALL: case TYPE_HIDDEN_FAT16: case TYPE_HIDDEN_FAT32:
        pi->Kind = FS_FAT;
        return ProbeBootSector(pi);
    case TYPE_IFS: case TYPE_HIDDEN_IFS:
        pi->Kind = FS_HPFS;
        return ProbeBootSector(pi);
    case 0x02: case 0x03: case 0xFF: pi->Kind = FS_XENIX; return RC_OK;
    case BM_PARTITION_TYPE: pi->Kind = FS_BOOT_MANAGER; return RC_OK;
    case MOVING_TYPE: pi->Kind = FS_MOVING; return RC_OK;
    case 0x51: case 0x64: case 0x65: pi->Kind = FS_OTHER_SYSTEM; return RC_OK;
    case TYPE_EXTENDED:
        // An extended entry in sector 0 is the container itself; found in another table sector, it
        // is a link of the chain.
        pi->Kind = pi->TableSect == 0 ? FS_EXTENDED : FS_EPBR;
        return RC_OK;
    case TYPE_EXTENDED_LBA:
        // Outside sector 0 the kind is the type byte 0x0F, not FS_EPBR, so PiClass does not treat
        // the record as a link.
        pi->Kind = pi->TableSect == 0 ? uint8_t(FS_EXTENDED) : pi->Type;
        return RC_OK;
    case 0x80: case 0x81: case 0x82: case 0x83:
        pi->Kind = FS_LINUX;
        return CheckSuperBlock(pi);
    default:
        // Values up to 0x0E are taken by the FS_ constants: type 0x08 kept as its own kind would
        // read as FS_BAD_TABLE. It becomes FS_OTHER, while 0xA5 stays 0xA5.
        pi->Kind = pi->Type <= 0x0E ? uint8_t(FS_OTHER) : pi->Type;
        return RC_OK;
    }
}
