// The working state and the bit tables.
#include "hpfs/hpfsstate.h"

#include <cstring>


// Keeps the engine's one working state and the byte tables that other code uses to scan bitmaps
// eight bits at a time. The tables are worked out at compile time; the state is filled elsewhere
// and released here.
HPFS_STATE g_Hpfs;

namespace {

struct BIT_TABLES {
    uint8_t popcount[256];
    uint8_t lowest[256];
    uint8_t trailing[256];
};

// For b = 0x0B (bits 0, 1 and 3) the count is 3, the lowest set bit 0 and the run of ones from bit
// 0 is 2.
constexpr BIT_TABLES MakeTables() {
    BIT_TABLES t{};
    for (int b = 0; b < 256; b++) {
        int count = 0, low = 0xFF, ones = 0;
        for (int i = 0; i < 8; i++) {
            if (b & (1 << i)) {
                count++;
                // 0xFF also means "none yet", so only the first set bit is stored and byte 0 keeps
                // 0xFF.
                if (low == 0xFF) low = i;
            }
        }
        while (ones < 8 && (b & (1 << ones))) ones++;
        t.popcount[b] = uint8_t(count);
        t.lowest[b] = uint8_t(low);
        t.trailing[b] = uint8_t(ones);
    }
    return t;
}

constexpr BIT_TABLES TABLES = MakeTables();

}  // namespace

const uint8_t g_BitMasks[8] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F};

// An array cannot initialise another array, so the macros spell out all 256 elements.
#define HPFS_ROW(t, i)                                                                                    \
    t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7], t[i + 8], t[i + 9], t[i + 10], \
        t[i + 11], t[i + 12], t[i + 13], t[i + 14], t[i + 15]
#define HPFS_TABLE(t)                                                                                     \
    {HPFS_ROW(t, 0),   HPFS_ROW(t, 16),  HPFS_ROW(t, 32),  HPFS_ROW(t, 48),  HPFS_ROW(t, 64),  HPFS_ROW(t, 80), \
     HPFS_ROW(t, 96),  HPFS_ROW(t, 112), HPFS_ROW(t, 128), HPFS_ROW(t, 144), HPFS_ROW(t, 160), HPFS_ROW(t, 176), \
     HPFS_ROW(t, 192), HPFS_ROW(t, 208), HPFS_ROW(t, 224), HPFS_ROW(t, 240)}

const uint8_t g_PopCount[256] = HPFS_TABLE(TABLES.popcount);
const uint8_t g_LowestSetBit[256] = HPFS_TABLE(TABLES.lowest);
const uint8_t g_TrailingOnes[256] = HPFS_TABLE(TABLES.trailing);

void HpfsClearState() {
    (void)DirCacheLoad(-1, 0);   // a cache not loaded is read from the disk
    delete[] g_Hpfs.bitmapLsns;
    delete[] g_Hpfs.bandBitmaps;
    delete[] g_Hpfs.dirBandBitmap;
    delete[] g_Hpfs.bandDirty;
    // Nulls the freed pointers, so a second call deletes nothing. It wipes the cache pointers too,
    // so the cache call must come first.
    std::memset(&g_Hpfs, 0, sizeof g_Hpfs);
}
