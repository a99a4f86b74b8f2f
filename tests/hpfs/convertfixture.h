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

class ConvertDisk : public fattest::FatDisk {
public:
    // A host tree copied in with mcopy.
    void Fill(const std::string& hostTree);
    // What mcopy takes out of the FAT volume ("EA DATA. SF" aside).
    FileList Files();
    // enConvert on a fresh engine over the image; the engine's free count
    // of the result in *freeSects when given.
    RC Convert(uint32_t options = 0, uint32_t* freeSects = nullptr);
    // The partition's type byte as sfdisk reads it.
    uint8_t TableType();
    // The engine's check of the HPFS result.
    RC CheckHpfs();
};

// A host tree of `files` files in a few directories, names long and short,
// mixed case, with Latin-1 letters; sizes from empty to several clusters.
void MakeTree(const std::string& root, uint32_t files, uint32_t seed);

// The kernel's report against the list: clean, the same files with the same
// checksums and times, free space as the engine counts it.
void ExpectSame(const hpfsoracle::Report& r, const FileList& before, uint32_t engineFree);

}  // namespace converttest
