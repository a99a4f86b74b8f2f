// Control-program calls the engine makes, with the shapes and error numbers
// of the system it was written for. On Linux this layer plays that system's
// part: disks are the files named in CORVALE_DISKS, drive letters and locks
// are kept here, the trace pipe is a FIFO.
#pragma once
#include <cstddef>
#include <cstdint>

typedef uint32_t APIRET;
typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef void* PVOID;
typedef uint32_t HFILE;

// Error numbers.
enum : APIRET {
    NO_ERROR = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_WRITE_PROTECT = 19,
    ERROR_BAD_UNIT = 20,
    ERROR_NOT_READY = 21,
    ERROR_CRC = 23,
    ERROR_SEEK = 25,
    ERROR_SECTOR_NOT_FOUND = 27,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_DRIVE_LOCKED = 108,
    ERROR_OPEN_FAILED = 110,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_PROTECTION_VIOLATION = 115,
    ERROR_INVALID_CATEGORY = 117,
    ERROR_INVALID_LEVEL = 124,
    ERROR_NOT_LOCKED = 158,
    ERROR_BAD_PIPE = 230,
    ERROR_PIPE_BUSY = 231,
    ERROR_NO_DATA = 232,
    ERROR_PIPE_NOT_CONNECTED = 233,
    ERROR_SEM_TIMEOUT = 121,
};

// ---------------------------------------------------------------- physical disks
enum : ULONG {
    INFO_COUNT_PARTITIONABLE_DISKS = 1,
    INFO_GETIOCTLHANDLE = 2,
    INFO_FREEIOCTLHANDLE = 3,
};
// Function 1: buf is a USHORT count. Function 2: params "1:\0" (disk digit
// from '1'), buf a USHORT handle. Function 3: params the USHORT handle.
APIRET DosPhysicalDisk(ULONG function, PVOID buf, ULONG cbBuf, PVOID params, ULONG cbParams);

// Device I/O control categories and functions.
enum : ULONG {
    IOCTL_DISK = 8,
    IOCTL_PHYSICALDISK = 9,
    IOCTL_DOSDEVICE = 0xD5,

    DSK_LOCKDRIVE = 0x00,
    DSK_UNLOCKDRIVE = 0x01,
    DSK_REDETERMINEMEDIA = 0x02,
    DSK_BEGINFORMAT = 0x04,
    DSK_SETDEVICEPARAMS = 0x43,
    DSK_GETDEVICEPARAMS = 0x63,

    PDSK_WRITEPHYSTRACK = 0x44,
    PDSK_GETPHYSDEVICEPARAMS = 0x63,
    PDSK_READPHYSTRACK = 0x64,
    // Our own addition: the geometry the driver uses to resolve CHS packets
    // (the engine's geometry, after a "USG" override). Data: DEVICEPARAMETERBLOCK.
    PDSK_SETPHYSGEOMETRY = 0x43,
    // Our own addition: one run of absolute sectors in one request, for long
    // transfers that need no CHS terms. Parameter: RUNLAYOUT; data: the sectors.
    PDSK_WRITEPHYSRUN = 0x45,
    PDSK_READPHYSRUN = 0x65,

    DOS_REBOOT = 0xAB,
};

#pragma pack(push, 1)
struct TRACKLAYOUT {               // parameter packet of read and write track
    UCHAR bCommand;                // 1: the table lists consecutive sectors from 1
    USHORT usHead;
    USHORT usCylinder;
    USHORT usFirstSector;          // 0-based index into the table
    USHORT cSectors;
    struct {
        USHORT usSectorNumber;
        USHORT usSectorSize;
    } TrackTable[120];
};
static_assert(sizeof(TRACKLAYOUT) == 489);

struct RUNLAYOUT {                 // parameter packet of read and write run
    ULONG ulFirstSector;           // absolute sector of the disk
    ULONG cSectors;
};
static_assert(sizeof(RUNLAYOUT) == 8);

struct DEVICEPARAMETERBLOCK {      // data of get physical device parameters
    USHORT reserved1;
    USHORT cCylinders;
    USHORT cHeads;
    USHORT cSectorsPerTrack;
    USHORT reserved2[4];
};
static_assert(sizeof(DEVICEPARAMETERBLOCK) == 16);
#pragma pack(pop)

// Category 8 on a handle from DosOpen("X:", ..., OPEN_FLAGS_DASD ...):
// lock and unlock the drive (ERROR_DRIVE_LOCKED while another handle holds
// the lock or Linux has the partition mounted), redetermine media (the drive
// locked; serial and label are read again), begin format (the drive locked;
// parameter the file-system name), get and set device parameters (parameter a
// command and a unit byte, data a BIOSPARAMETERBLOCK; get answers what set
// last stored, at first the boot sector's values).
// Category 0xD5 function DOS_REBOOT on "\DEV\DOS$": asks the kernel to read
// the partition tables of block-device disks again; the machine is not
// restarted.
APIRET DosDevIOCtl(HFILE h, ULONG category, ULONG function, PVOID params, ULONG cbParmMax,
                   ULONG* pcbParm, PVOID data, ULONG cbDataMax, ULONG* pcbData);

// Flushes what was written through a handle to the medium (physical-disk
// handles included: table writers call it around every table sector).
APIRET DosResetBuffer(HFILE h);

// ---------------------------------------------------------------- files and pipes
enum : ULONG {
    OPEN_ACTION_FAIL_IF_NEW = 0x0000,
    OPEN_ACTION_OPEN_IF_EXISTS = 0x0001,
    OPEN_ACTION_CREATE_IF_NEW = 0x0010,

    OPEN_ACCESS_READONLY = 0x0000,
    OPEN_ACCESS_WRITEONLY = 0x0001,
    OPEN_ACCESS_READWRITE = 0x0002,
    OPEN_SHARE_DENYREADWRITE = 0x0010,
    OPEN_SHARE_DENYWRITE = 0x0020,
    OPEN_SHARE_DENYNONE = 0x0040,
    OPEN_FLAGS_NOINHERIT = 0x0080,
    OPEN_FLAGS_NO_CACHE = 0x1000,
    OPEN_FLAGS_FAIL_ON_ERROR = 0x2000,
    OPEN_FLAGS_WRITE_THROUGH = 0x4000,
    OPEN_FLAGS_DASD = 0x8000,

    FILE_NORMAL = 0x0000,
};

// Names understood: "\PIPE\KVPIPE" (the trace FIFO), "X:" with OPEN_FLAGS_DASD
// (a logical drive), "\DEV\DOS$" (the reboot device).
APIRET DosOpen(const char* name, HFILE* ph, ULONG* action, ULONG cbFile, ULONG attribute,
               ULONG openFlags, ULONG openMode, PVOID eaBuf);
APIRET DosWrite(HFILE h, const void* buf, ULONG cb, ULONG* pcbActual);
APIRET DosClose(HFILE h);
APIRET DosWaitNPipe(const char* name, ULONG timeoutMs);
// Deletes a file of a logical drive, "X:\DIR\NAME.EXT": the file of that path
// below the directory where Linux has the drive's partition mounted. Refused
// with ERROR_PATH_NOT_FOUND when the partition is not mounted or the path is
// not a plain one below the drive's root (a "." or ".." part, a symbolic
// link, another file system mounted on the way); nothing outside the
// partition is ever touched. ERROR_FILE_NOT_FOUND when there is no such
// file, ERROR_ACCESS_DENIED when it is not a file or cannot be removed.
APIRET DosDelete(const char* name);

// ---------------------------------------------------------------- logical drives
// Drive numbers count from 1 for A:; 0 (the current drive) names none here.
enum : ULONG {
    FSIL_VOLSER = 2,             // serial number and volume label
    FSAIL_QUERYNAME = 1,         // the file system attached to a drive name
    FSAT_LOCALDRV = 3,
    FSAT_REMOTEDRV = 4,
};

#pragma pack(push, 1)
struct VOLUMELABEL {             // a label as the file-system information calls take it
    UCHAR cch;                   // length without the terminator
    char szVolLabel[12];
};
static_assert(sizeof(VOLUMELABEL) == 13);

struct FSINFO {                  // level FSIL_VOLSER of the query
    ULONG ulVSN;                 // volume serial number
    VOLUMELABEL vol;
};
static_assert(sizeof(FSINFO) == 17);

struct FSQBUFFER2 {              // answer of the attached-file-system query
    USHORT iType;                // FSAT_LOCALDRV or FSAT_REMOTEDRV
    USHORT cbName;               // lengths without the terminators
    USHORT cbFSDName;
    USHORT cbFSAData;
    // From here: the drive name, NUL, the file-system name, NUL, the data.
    UCHAR szName[1];
    UCHAR szFSDName[1];
    UCHAR rgFSAData[1];
};
static_assert(sizeof(FSQBUFFER2) == 11);

// Data of category 8 get and set device parameters (parameter: a command
// byte and a drive unit byte).
struct BIOSPARAMETERBLOCK {
    USHORT usBytesPerSector;
    UCHAR bSectorsPerCluster;
    USHORT usReservedSectors;
    UCHAR cFATs;
    USHORT cRootEntries;
    USHORT cSectors;
    UCHAR bMedia;
    USHORT usSectorsPerFAT;
    USHORT usSectorsPerTrack;
    USHORT cHeads;
    ULONG cHiddenSectors;
    ULONG cLargeSectors;
    UCHAR abReserved[6];
    USHORT cCylinders;
    UCHAR bDeviceType;
    USHORT fsDeviceAttr;
};
static_assert(sizeof(BIOSPARAMETERBLOCK) == 36);
#pragma pack(pop)

// Level FSIL_VOLSER: the serial number and label of a drive;
// ERROR_INVALID_DRIVE for a letter no partition has.
APIRET DosQueryFSInfo(ULONG disk, ULONG level, PVOID buf, ULONG cbBuf);
// Level FSIL_VOLSER with a VOLUMELABEL. Labels are never set through the
// system here: the call refuses (ERROR_ACCESS_DENIED), so the engine writes
// the label into the file system itself.
APIRET DosSetFSInfo(ULONG disk, ULONG level, PVOID buf, ULONG cbBuf);
// Level FSAIL_QUERYNAME for a drive name "X:"; *pcb holds the buffer's size
// and receives the length of the answer.
APIRET DosQueryFSAttach(const char* device, ULONG ordinal, ULONG level, FSQBUFFER2* buf, ULONG* pcb);

// ---------------------------------------------------------------- memory
enum : ULONG {
    PAG_READ = 0x0001,
    PAG_WRITE = 0x0002,
    PAG_EXECUTE = 0x0004,
    PAG_COMMIT = 0x0010,
    OBJ_TILE = 0x0040,
    PAG_SHARED = 0x2000,
    PAG_FREE = 0x4000,
    PAG_BASE = 0x10000,

    DOSSUB_INIT = 0x01,
    DOSSUB_GROW = 0x02,
    DOSSUB_SPARSE_OBJ = 0x04,
    DOSSUB_SERIALIZE = 0x08,
};

APIRET DosAllocMem(PVOID* ppb, ULONG cb, ULONG flags);
APIRET DosSubSetMem(PVOID base, ULONG flags, ULONG cb);
APIRET DosSubAllocMem(PVOID base, PVOID* ppb, ULONG cb);
APIRET DosSubFreeMem(PVOID base, PVOID pb, ULONG cb);
APIRET DosQueryMem(PVOID pb, ULONG* pcb, ULONG* pFlag);

enum : ULONG {
    QSV_VERSION_MAJOR = 11,
    QSV_VERSION_MINOR = 12,
    QSV_TOTPHYSMEM = 17,
    QSV_TOTRESMEM = 18,
    QSV_TOTAVAILMEM = 19,
};
APIRET DosQuerySysInfo(ULONG first, ULONG last, PVOID buf, ULONG cb);

// ---------------------------------------------------------------- misc
enum : ULONG { FERR_DISABLEHARDERR = 0, FERR_ENABLEHARDERR = 1 };
APIRET DosError(ULONG flags);
APIRET DosSleep(ULONG ms);

struct DATETIME {
    UCHAR hours, minutes, seconds, hundredths;
    UCHAR day, month;
    USHORT year;
    int16_t timezone;
    UCHAR weekday;
};
APIRET DosGetDateTime(DATETIME* dt);
