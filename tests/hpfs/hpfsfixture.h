// HPFS test disks: one primary partition made by sfdisk, formatted by the
// engine, checked by the engine; partition images cut out for the oracle.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "engine/prefs/preferences.h"
#include "tests/support/recording_callback.h"
#include "tests/support/fixtures.h"
#include "tests/support/hpfsoracle.h"

namespace hpfstest {

constexpr uint32_t START = 63;

// The HPFS check of a record: the engine's own code, not the error
// counter's answer.
RC HpfsCheckRecord(PARTITION_INFO* pi, CHECK_STATISTICS* stats);

struct HpfsDisk {
    fixtures::TempDir tmp;
    std::string img;
    uint32_t size = 0;
    PREFERENCES prefs;
    RECORDING_CALLBACK cb;

    // A disk whose first partition (type 7) holds `sectors` sectors at START.
    explicit HpfsDisk(uint32_t sectors, uint32_t extra = 0);
    ~HpfsDisk();
    // Opens the engine on the image; the HPFS record (or any at START).
    PARTITION_INFO* Open();
    PARTITION_INFO* Record();
    // enFormat with HPFS.
    RC Format(const char* label = "HPFSVOL", uint32_t flags = 0);
    // The volume's check (the engine's own code, not the error counter's answer).
    RC Check(CHECK_STATISTICS* stats = nullptr);
    // The partition as a file of its own.
    std::string Cut(const std::string& name = "part.img") const;
    // Puts a partition image back.
    void Paste(const std::string& path) const;
    // Sectors of the partition, read and written directly.
    std::vector<uint8_t> Read(uint32_t lsn, uint32_t count = 1) const;
    void Write(uint32_t lsn, const std::vector<uint8_t>& data) const;
};

uint32_t Get32(const std::vector<uint8_t>& b, uint32_t at);

// A resize through the partition's volume, as the operations make it: the
// size taken to the nearest cylinder within the volume's limits.
RC ResizeThroughVolume(PARTITION_INFO* pi, uint32_t size);
void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v);

}  // namespace hpfstest

namespace hpfstest {

// The fixtures kept in the build tree, made once under an exclusive lock
// (not taken twice by one process).
std::string CacheDir();
bool Exists(const std::string& path);
struct CacheLock {
    int fd;
    CacheLock();
    ~CacheLock();
};

// The tree the kernel copies into engine-formatted volumes: hundreds of
// files, long mixed-case names with blanks and characters above 0x7F, a
// directory chain whose path passes 300 bytes, an empty file, a file of
// several MiB and one directory with enough long names to make its DIRBLKs
// three levels deep. Returns its directory (made once per build tree). The
// small tree has the same names, fewer of them (two DIRBLK levels).
std::string FillTree(bool small = false);
// Bytes of all files of a tree.
uint64_t TreeBytes(const std::string& dir);

// A volume of `sectors` formatted by the engine and filled by the kernel
// with FillTree(), kept in the build tree and made on first use (empty when
// the oracle cannot run or the fill failed; *why says which).
std::string FilledVolume(uint32_t sectors, std::string* why, bool small = false);
// A volume of `sectors` formatted by the engine, a bad sector listed every
// `every` sectors, then filled by the kernel with files that take 7 to 9
// and 39 to 41 of the free pieces between them. Made once per build tree.
std::string FragmentedVolume(uint32_t sectors, uint32_t every, std::string* why);
// What the kernel reported after that fill.
hpfsoracle::Report FillReport(const std::string& volume);

// A disk holding a copy of a filled volume at START.
struct FilledDisk : HpfsDisk {
    explicit FilledDisk(const std::string& volume, uint32_t sectors, uint32_t extra = 0);
};

}  // namespace hpfstest

namespace hpfstest {

// Where a directory entry lies: its DIRBLK and offset, and its FNODE.
struct EntryPlace {
    uint32_t dirblk = 0, offset = 0, fnode = 0;
    bool found = false;
};
// The top DIRBLK of the directory whose FNODE is at `fnode`.
uint32_t TopDirblk(const HpfsDisk& d, uint32_t fnode);
// Finds `name` in the directory whose FNODE is at `fnode` (all its DIRBLKs).
EntryPlace FindEntry(const HpfsDisk& d, uint32_t fnode, const std::string& name);
// Every entry of that directory but its first and end entries.
std::vector<EntryPlace> ListDirectory(const HpfsDisk& d, uint32_t fnode);
// The same along a path of names from the root.
EntryPlace FindPath(const HpfsDisk& d, const std::vector<std::string>& names);
// A DIRBLK of the directory that points down to another, and that one.
bool FindDownPointer(const HpfsDisk& d, uint32_t fnode, uint32_t* upper, uint32_t* offset, uint32_t* lower);
// The sector's bit in the band bitmaps: set = free.
void SetFree(const HpfsDisk& d, uint32_t lsn, bool free);
bool IsFree(const HpfsDisk& d, uint32_t lsn);

}  // namespace hpfstest
