// The order of the names in an HPFS directory: the bytes of their upper-case
// forms (code page 850 above 0x7F), a name that is a prefix of another
// first. Names that are equal in this order are one name.
#pragma once
#include <cstdint>

uint8_t HpfsUpperChar(uint8_t c);
// Below 0 when a sorts before b, 0 when they are one name, above 0 after.
int HpfsCompareNames(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength);
