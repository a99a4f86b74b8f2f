// UTF-16 string helpers.
#include "engine/core/widestr.h"

// Walks 16-bit units until the 0 unit or, in the counted forms, until the count runs out.
// Comparison is by unit value, without case folding or surrogate handling. The copies need room at
// the destination, which is not checked.
const uint16_t* WideStrChr(const uint16_t* s, uint16_t unit) {
    for (;; ++s) {
        if (*s == unit) return s;
        if (*s == 0) return nullptr;
    }
}

const uint16_t* WideStrNChr(const uint16_t* s, uint16_t unit, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (s[i] == unit) return s + i;
        if (s[i] == 0) return nullptr;
    }
    return nullptr;
}

int WideStrCmp(const uint16_t* a, const uint16_t* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return int(*a) - int(*b);
        if (*a == 0) return 0;
    }
}

int WideStrNCmp(const uint16_t* a, const uint16_t* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return int(a[i]) - int(b[i]);
        if (a[i] == 0) return 0;
    }
    return 0;
}

uint16_t* WideStrCpy(uint16_t* dst, const uint16_t* src) {
    while ((*dst = *src) != 0) {
        ++dst;
        ++src;
    }
    return dst;
}

// When the source has `count` units or more, the result is unterminated and the caller must end it
// before using the uncounted functions.
uint16_t* WideStrNCpy(uint16_t* dst, const uint16_t* src, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) return dst + i;
    }
    return dst + count;
}

uint32_t WideStrLen(const uint16_t* s) {
    uint32_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}
