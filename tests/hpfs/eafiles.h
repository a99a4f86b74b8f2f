// HPFS volumes whose files carry EA sets of every size class: the sets laid
// in a FAT volume's "EA DATA. SF" by the FAT tests' fixture and written into
// an engine-formatted HPFS volume by the EA transfer, as the conversion
// would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fat/eafixture.h"
#include "tests/hpfs/hpfsfixture.h"

namespace hpfstest {

struct EaCase {
    const char* name;                   // of the file that carries the set
    std::vector<fattest::EaItem> eas;
    uint32_t inlineSize;                // expected inline list, 0 when outside
    uint8_t kind;                       // external kind: 0 run, 2 ALSEC
    bool tree;                          // the ALSEC is a node
};

// Sets in ascending name order (the root DIRBLK keeps its names sorted):
// inline, one run, a value outside, an ALSEC, an ALSEC tree, a UID EA.
const std::vector<EaCase>& EaCases();
// The set as the EA transfer loads it from a FAT EA file.
std::vector<uint8_t> LoadEaSet(const std::vector<fattest::EaItem>& eas);
// A new empty file in the root carrying the set (the state open on the
// volume, its allocator cursors where the file's sectors go).
void AddEaFile(int slot, const std::string& name, const std::vector<uint8_t>& set);

// A volume of `sectors` formatted by the engine whose root holds one empty
// file per EaCases() set, their FNODEs and EA sectors from `from` up. Made
// once per build tree.
std::string EaVolume(uint32_t sectors, uint32_t from, std::string* why);

}  // namespace hpfstest
