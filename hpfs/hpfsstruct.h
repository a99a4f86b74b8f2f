// The HPFS structures as the engine reads and writes them. Sector numbers
// are logical sector numbers (LSN), 512-byte sectors from the partition's
// first sector; every integer is little-endian.
#pragma once
#include <cstdint>
#include "engine/core/bootrecord.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the on-disk records are read in place");

constexpr uint32_t HPFS_SECTOR = 512;
constexpr uint32_t BAND_SECTORS = 0x4000;          // sectors a band bitmap covers
constexpr uint32_t BAND_BITMAP_BYTES = 2048;       // 4 sectors
constexpr uint32_t BAND_BITMAP_SECTORS = 4;
constexpr uint32_t BANDS_PER_LIST_BLOCK = 512;     // 4 sectors of the bitmap list
constexpr uint32_t SYSTEM_SECTORS = 20;            // LSN 0 to 19
constexpr uint32_t MIN_VOLUME_SECTORS = 20;        // a volume smaller than its system area is no volume
constexpr uint32_t FUNC_VERSION_LIMIT = 0x800000;  // above: FuncVersion 3

constexpr uint32_t LSN_BOOT = 0;
constexpr uint32_t LSN_LOADER = 1;
constexpr uint32_t LOADER_SECTORS = 7;
constexpr uint32_t LSN_SUPERBLOCK = 16;
constexpr uint32_t LSN_SPAREBLOCK = 17;

constexpr uint32_t DIRBLK_BYTES = 2048;
constexpr uint32_t DIRBLK_SECTORS = 4;
constexpr uint32_t DIRBAND_MAX_SLOTS = 2048 * 8;   // what one 4-sector bitmap can describe
constexpr uint32_t BADBLOCK_ENTRIES = 511;         // per 4-sector block, after the next pointer
constexpr uint32_t CODEPAGE_DIR_MAX = 31;          // 16-byte entries after the 16-byte head
constexpr uint32_t SPARE_DIRBLK_MAX = 101;         // LSNs from 0x6C to the end of the spare block
constexpr uint32_t RESERVED_TABLE_SECTORS = 8;
constexpr uint32_t MAX_HOTFIXES = 100;
constexpr uint32_t EA_LIST_MAX = 65536;            // largest external EA list read into memory

// Signatures.
constexpr uint32_t SUPER_SIG1 = 0xF995E849;
constexpr uint32_t SUPER_SIG2 = 0xFA53E9C5;
constexpr uint32_t SPARE_SIG1 = 0xF9911849;
constexpr uint32_t SPARE_SIG2 = 0xFA5229C5;
constexpr uint32_t FNODE_SIG = 0xF7E40AAE;
constexpr uint32_t ALSEC_SIG = 0x37E40AAE;
constexpr uint32_t DIRBLK_SIG = 0x77E40AAE;
constexpr uint32_t CPDIR_SIG = 0x494521F7;
constexpr uint32_t CPDATA_SIG = 0x894521F7;

// The boot program's place in the boot sector (the fields are in
// engine/core/bootrecord.h).
constexpr uint32_t BS_CODE = 0x3E;
constexpr uint32_t BS_CODE_BYTES = 450;

// Spare-block flags.
enum : uint8_t {
    SPF_DIRTY = 0x01,
    SPF_HOTFIXES = 0x04,
    SPF_CORRUPT = 0x08,
    SPF_FAST_FORMAT = 0x20,
    SPF_EXTRA_FLAGS = 0x40,
};

#pragma pack(push, 1)
struct HPFS_SUPERBLOCK {
    uint32_t Signature1;
    uint32_t Signature2;
    uint8_t Version;
    uint8_t FuncVersion;
    uint16_t Zero0A;
    uint32_t lsnRootFnode;
    uint32_t ulSectsOnVol;
    uint32_t BadSectors;        // entries of the bad-block list
    uint32_t lsnBitmapList;
    uint32_t Zero1C;
    uint32_t lsnBadBlockList;
    uint32_t Zero24;
    uint32_t LastCheck;
    uint32_t LastOptimize;
    uint32_t DirBandSects;
    uint32_t DirBandFirst;
    uint32_t DirBandLast;
    uint32_t lsnDirBandBitmap;
    uint8_t VolumeName[32];
    uint32_t lsnReservedTable;
    uint8_t Zero64[412];
};

struct HPFS_SPAREBLOCK {
    uint32_t Signature1;
    uint32_t Signature2;
    uint8_t Flags;
    uint8_t Zero09[3];
    uint32_t lsnHotFixList;
    uint32_t HotFixesUsed;
    uint32_t HotFixes;
    uint32_t SpareDirblksFree;
    uint32_t SpareDirblks;
    uint32_t lsnCodePageDir;
    uint32_t CodePages;
    uint32_t SuperChecksum;
    uint32_t SpareChecksum;
    uint8_t Zero30[60];
    uint32_t lsnSpareDirblk[SPARE_DIRBLK_MAX];
};

// Allocation header of an FNODE (at 0x38) or an ALSEC (at 0x0C).
struct ALLOC_HEADER {
    uint8_t Flags;              // ALF_ bits
    uint8_t Zero[3];
    uint8_t Free;
    uint8_t Used;
    uint16_t FirstFree;         // from the header: 8 + used x entry size
};

struct ALLOC_LEAF {
    uint32_t Logical;           // first sector of the run within the file
    uint32_t Length;
    uint32_t Physical;          // first LSN
};

struct ALLOC_NODE {
    uint32_t EndLogical;        // the sector that ends the subtree
    uint32_t lsnAlsec;
};

struct HPFS_FNODE {
    uint32_t Signature;
    uint8_t Zero04[8];
    uint8_t NameLength;
    uint8_t Name[15];
    uint32_t lsnParent;
    uint8_t Zero20[8];
    uint16_t AclSize;           // ACL kept in the FNODE
    uint8_t Zero2A[2];
    uint32_t ExtEaSize;
    uint32_t lsnExtEa;
    uint16_t InlineEaSize;
    uint8_t ExtEaKind;          // EAK_ALSEC: lsnExtEa names an ALSEC, else a run
    uint8_t Flags;              // FNF_DIR
    ALLOC_HEADER Alloc;
    union {
        ALLOC_LEAF Leaf[8];
        ALLOC_NODE Node[12];
    };
    uint32_t FileSize;
    uint32_t NeedEaCount;
    uint8_t ZeroA8[16];
    uint16_t EaOffset;          // 0xC4
    uint8_t ZeroBA[10];
    uint8_t EaArea[316];
};

struct HPFS_ALSEC {
    uint32_t Signature;
    uint32_t lsnSelf;
    uint32_t lsnParent;
    ALLOC_HEADER Alloc;
    union {
        ALLOC_LEAF Leaf[40];
        ALLOC_NODE Node[60];
    };
    uint8_t Zero1F4[12];
};

struct DIRBLK_HEADER {
    uint32_t Signature;
    uint32_t FirstFree;         // offset of the end of the last entry
    uint32_t Change;            // bit 0: the directory's top block
    uint32_t lsnParent;         // FNODE of the top block, else the DIRBLK above
    uint32_t lsnSelf;
};

struct DIR_ENTRY {
    uint16_t Length;
    uint8_t Flags;              // DEF_ bits
    uint8_t Attributes;         // FAT attribute bits
    uint32_t lsnFnode;
    uint32_t WriteTime;
    uint32_t FileSize;
    uint32_t AccessTime;
    uint32_t CreateTime;
    uint32_t EaSize;
    uint8_t Zero1C;
    uint8_t CodePage;
    uint8_t NameLength;
    uint8_t Name[1];            // NameLength bytes; a down pointer may end the entry
};

struct CODEPAGE_DIR_ENTRY {
    uint16_t Index;
    uint16_t CodePage;
    uint32_t Check;
    uint32_t lsnData;
    uint16_t DataIndex;
    uint16_t Zero;
};

struct CODEPAGE_DIR {
    uint32_t Signature;
    uint32_t Count;
    uint32_t Zero08;
    uint32_t lsnNext;
    CODEPAGE_DIR_ENTRY Entries[CODEPAGE_DIR_MAX];
};
#pragma pack(pop)

static_assert(sizeof(HPFS_SUPERBLOCK) == 512);
static_assert(sizeof(HPFS_SPAREBLOCK) == 512);
static_assert(sizeof(ALLOC_HEADER) == 8);
static_assert(sizeof(HPFS_FNODE) == 512);
static_assert(sizeof(HPFS_ALSEC) == 512);
static_assert(sizeof(DIRBLK_HEADER) == 0x14);
static_assert(sizeof(DIR_ENTRY) == 0x20);
static_assert(sizeof(CODEPAGE_DIR) == 512);

constexpr uint32_t FNODE_ALLOC_OFFSET = 0x38;
constexpr uint32_t FNODE_EA_OFFSET = 0xC4;
constexpr uint32_t FNODE_EA_BYTES = 316;

// Allocation-header flags.
enum : uint8_t {
    ALF_NODE = 0x80,            // the entries point to ALSECs
    ALF_FNODE_PARENT = 0x20,    // the ALSEC's parent is an FNODE
};
// Free + used of each kind of allocation block.
constexpr uint32_t FNODE_LEAVES = 8;
constexpr uint32_t FNODE_NODES = 12;
constexpr uint32_t ALSEC_LEAVES = 40;
constexpr uint32_t ALSEC_NODES = 60;

constexpr uint8_t FNF_DIR = 0x01;
constexpr uint8_t EAK_ALSEC = 2;

// Directory-entry flags.
enum : uint8_t {
    DEF_FIRST = 0x01,           // the ".." entry
    DEF_DOWN = 0x04,            // a down pointer ends the entry
    DEF_END = 0x08,             // the end entry
    DEF_NEED_EA = 0x80,
};
constexpr uint8_t DEA_DIRECTORY = 0x10;
constexpr uint8_t DEA_LONG_NAME = 0x40;
constexpr uint32_t DIRENT_MIN = 32;
constexpr uint32_t DIRENT_FIRST_LENGTH = 36;
constexpr uint32_t DIRENT_END_LENGTH = 32;

// EA entry flags.
enum : uint8_t {
    EAF_EXTERNAL = 0x01,        // the value is {u32 length, u32 LSN}
    EAF_ALSEC = 0x02,           // with EAF_EXTERNAL: the LSN names an ALSEC
    EAF_NEED_EA = 0x80,
};
constexpr uint32_t EA_ENTRY_HEAD = 4;              // flags, name length, u16 value length

// Bands and the bitmap list of a volume of `sectors` sectors.
inline uint32_t BandCount(uint32_t sectors) { return uint32_t((uint64_t(sectors) + BAND_SECTORS - 1) / BAND_SECTORS); }
inline uint32_t BitmapListSectors(uint32_t sectors) {
    return uint32_t(4 * ((uint64_t(sectors) + FUNC_VERSION_LIMIT - 1) / FUNC_VERSION_LIMIT));
}

// The entry at `offset` of a DIRBLK image and its down pointer.
inline DIR_ENTRY* EntryAt(uint8_t* dirblk, uint32_t offset) { return reinterpret_cast<DIR_ENTRY*>(dirblk + offset); }
inline const DIR_ENTRY* EntryAt(const uint8_t* dirblk, uint32_t offset) {
    return reinterpret_cast<const DIR_ENTRY*>(dirblk + offset);
}
inline uint32_t DownPointer(const DIR_ENTRY* e) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(e) + e->Length - 4;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
