// The case-insensitive comparison of NTFS names.
#include <cstdint>
#include "engine/core/widestr.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"

namespace {

// The comparison over any two ways of reading the units of a name.
template <typename NAME1>
int CompareNames(uint32_t length1, NAME1 unit1, uint32_t length2, const uint16_t* name2) {
    const uint32_t n = length1 < length2 ? length1 : length2;
    for (uint32_t i = 0; i < n; i++) {
        const int a = UnicodeToUpper(unit1(i), 2), b = UnicodeToUpper(name2[i], 2);
        if (a != b) return a - b;
    }
    if (length1 > length2) return unit1(n);
    if (length2 > length1) return -int(name2[n]);
    return 0;
}

}  // namespace

int NtfsNameCompare(uint32_t length1, const uint16_t* name1, uint32_t length2, const uint16_t* name2) {
    return CompareNames(length1, [name1](uint32_t i) { return name1[i]; }, length2, name2);
}

int NtfsNameCompareRaw(uint32_t length1, const uint8_t* name1, uint32_t length2, const uint16_t* name2) {
    return CompareNames(length1, [name1](uint32_t i) { return Get16(name1 + 2 * i); }, length2, name2);
}
