// FAT volumes for the conversion: made by mkfs.fat, filled by mcopy, their
// files listed as mcopy takes them out; the conversion run through the
// engine; the result judged by the kernel against that list.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/ops/enops.h"
#include "tests/fat/fatfixture.h"
#include "tests/support/hpfsoracle.h"

namespace converttest {

// Every file of a volume: its path ("/" separated, names in code page 850
// as an HPFS volume holds them), checksum and modification time.
struct FileList {
    std::map<std::string, std::string> md5;
    std::map<std::string, int64_t> mtimes;
};

// What mcopy takes out of a FAT volume ("EA DATA. SF" aside).
FileList FilesOf(fattest::FatDisk& d);
// enConvert on a fresh engine over the disk; *freeSects as the kernel's
// statfs should count them.
RC ConvertOf(fattest::FatDisk& d, uint32_t options, uint32_t* freeSects);
// The engine's check of the HPFS result.
RC CheckHpfsOf(fattest::FatDisk& d);
// A file of `bytes` random bytes copied into the root.
void PutFile(fattest::FatDisk& d, const std::string& name, uint64_t bytes);

class ConvertDisk : public fattest::FatDisk {
public:
    // A host tree copied in with mcopy.
    void Fill(const std::string& hostTree);
    FileList Files() { return FilesOf(*this); }
    RC Convert(uint32_t options = 0, uint32_t* freeSects = nullptr) { return ConvertOf(*this, options, freeSects); }
    // The partition's type byte as sfdisk reads it.
    uint8_t TableType();
    RC CheckHpfs() { return CheckHpfsOf(*this); }
    // FAT16 only: the root file (its 8.3 name as stored, "NAME    EXT")
    // relinked into `runs` runs of about equal length, every FAT copy
    // written; its contents follow its new chain.
    void Fragment(const std::string& name83, uint32_t runs);
    // FAT16 only: `count` free clusters from the middle of the volume, or
    // with `last` the volume's last cluster, marked bad.
    void MarkBad(uint32_t count, bool last = false);
    // FAT16 only: bytes of the root directory (hex, found once) replaced.
    void PatchRoot(const std::string& oldHex, const std::string& newHex);
};

// A host tree of `files` files in a few directories, names long and short,
// mixed case, with Latin-1 letters; sizes from empty to several clusters
// (to 4 KiB with `small`). With `deep` a chain of directories whose path
// passes 300 bytes, with a file at its bottom. Without `rootFiles` the
// root holds directories only.
struct TreeShape {
    uint32_t files;
    uint32_t seed;
    bool deep = false;
    bool small = false;
    bool rootFiles = true;
};
void MakeTree(const std::string& root, const TreeShape& shape);

// The kernel's report against the list: clean, the same files with the same
// checksums and times, free space as the engine counts it.
void ExpectSame(const hpfsoracle::Report& r, const FileList& before, uint32_t engineFree);

}  // namespace converttest
