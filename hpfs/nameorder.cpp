// Name order of HPFS directories.
#include "hpfs/nameorder.h"

#include "hpfs/writers.h"

// Folds bytes to upper case and compares two counted names as unsigned bytes; the first difference
// decides, and length only when one name runs out, so "AB" sorts before "abc".
uint8_t HpfsUpperChar(uint8_t c) {
    if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 'A');
    if (c >= 0x80) return g_Cp850Upper[c - 0x80];
    return c;
}

int HpfsCompareNames(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
    const uint32_t n = aLength < bLength ? aLength : bLength;
    for (uint32_t i = 0; i < n; i++) {
        const int d = int(HpfsUpperChar(a[i])) - int(HpfsUpperChar(b[i]));
        if (d != 0) return d;
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}
