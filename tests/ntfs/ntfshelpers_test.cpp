// The small NTFS helpers: upper case, name comparison, the log-file size,
// mapping pairs and the bounds of index entries and buffers.
#include <gtest/gtest.h>
#include <vector>

#include "engine/core/diskio.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"

TEST(UpperCase, ModesAndPages) {
    struct Case {
        uint16_t c;
        int mode;
        uint16_t upper;
    } cases[] = {
        {0x0131, 0, 0x0049}, {0x0131, 2, 0x0131}, {0x10D0, 2, 0x10D0}, {0x10D0, 1, 0x10A0},
        {0x00FF, 0, 0x0178}, {0x00FF, 1, 0x0178}, {0x00FF, 2, 0x0178}, {0x03C2, 0, 0x03A3},
        {0x03C2, 1, 0x03C2}, {0x01C5, 0, 0x01C4}, {0x01C5, 1, 0x01C5}, {0x1F51, 1, 0x1F59},
        {0x1F52, 1, 0x1F52}, {0x1FE5, 1, 0x1FEC}, {0x0269, 1, 0x0196}, {0x026F, 1, 0x019C},
        {0x0586, 1, 0x0556}, {0x2170, 1, 0x2160}, {0x24E9, 1, 0x24CF}, {0xFF5A, 1, 0xFF3A},
        {0x0430, 2, 0x0410}, {0x0451, 2, 0x0401}, {0x045D, 2, 0x045D}, {0x3042, 0, 0x3042},
    };
    for (const Case& c : cases) EXPECT_EQ(UnicodeToUpper(c.c, c.mode), c.upper) << std::hex << c.c << " " << c.mode;
}

TEST(UpperCase, TableDifferencesCountEveryCharacterOfEveryMode) {
    std::vector<uint8_t> tables[5];
    for (int mode = 0; mode < 3; mode++) {
        tables[mode].resize(0x20000);
        for (uint32_t c = 0; c < 65536; c++) Put16(&tables[mode][2 * c], UnicodeToUpper(uint16_t(c), mode));
    }
    // The NT 4.x table changed on a page without mappings, on a page with
    // mode-0 exceptions and on the Georgian page; and a table of zeros.
    tables[3] = tables[1];
    for (uint16_t c : {0x3042, 0x0131, 0x01C5, 0x10D0, 0x10A0}) Put16(&tables[3][2 * c], uint16_t(c ^ 0x20));
    tables[4].assign(0x20000, 0);
    for (const std::vector<uint8_t>& t : tables) {
        uint32_t want[3] = {}, got[3] = {};
        for (uint32_t c = 0; c < 65536; c++)
            for (int mode = 0; mode < 3; mode++) want[mode] += Get16(&t[2 * c]) != UnicodeToUpper(uint16_t(c), mode);
        CountUpperCaseDifferences(t.data(), got);
        for (int mode = 0; mode < 3; mode++) EXPECT_EQ(got[mode], want[mode]) << mode;
    }
    uint32_t own[3] = {};
    CountUpperCaseDifferences(tables[2].data(), own);
    EXPECT_EQ(own[2], 0u);
    EXPECT_NE(own[0], 0u);
    EXPECT_NE(own[1], 0u);
}

TEST(UpperCase, NameComparison) {
    const uint16_t abc[] = {'a', 'b', 'c'}, ABCD[] = {'A', 'B', 'C', 'D'}, georgian[] = {0x10D0}, capital[] = {0x10A0};
    EXPECT_EQ(NtfsNameCompare(3, abc, 4, ABCD), -0x44);
    EXPECT_EQ(NtfsNameCompare(4, ABCD, 3, abc), 0x44);
    EXPECT_EQ(NtfsNameCompare(3, abc, 3, ABCD), 0);
    // Georgian letters are compared as they stand.
    EXPECT_NE(NtfsNameCompare(1, georgian, 1, capital), 0);
}

TEST(LogFile, SizeByVolume) {
    EXPECT_EQ(LogFileSize(104857599), 1048576u);
    EXPECT_EQ(LogFileSize(200000000), 1998848u);
    EXPECT_EQ(LogFileSize(419470399), (419470399u / 100) & ~4095u);
    EXPECT_EQ(LogFileSize(419470400), 4194304u);
}

TEST(MappingPairs, EncodeAndDecode) {
    // 200 clusters 65536 below the previous run: the length takes two bytes
    // (0xC8 alone would be negative), the offset three.
    uint8_t p[16] = {};
    ASSERT_EQ(EncodePair(p, sizeof p, 200, true, -65536), 6u);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 6), (std::vector<uint8_t>{0x32, 0xC8, 0x00, 0x00, 0x00, 0xFF}));
    MAPPING_PAIR pair;
    ASSERT_EQ(DecodePair(p, p + 6, &pair), RC_OK);
    EXPECT_EQ(pair.Length, 200u);
    EXPECT_EQ(pair.Offset, -65536);
    EXPECT_TRUE(pair.HasOffset);
    // A run without offset bytes keeps none; too little room writes nothing.
    ASSERT_EQ(EncodePair(p, sizeof p, 5, false, 0), 2u);
    EXPECT_EQ(p[0], 0x01);
    EXPECT_EQ(EncodePair(p, 1, 5, false, 0), 0u);

    struct Bad {
        std::vector<uint8_t> bytes;
        RC rc;
    } bad[] = {
        {{0x11, 0x00, 0x10}, RC_NTFS_RUN_LIMITS},        // length 0
        {{0x11, 0xFF, 0x10}, RC_NTFS_RUN_LIMITS},        // length -1
        {{0x19, 0x05, 0x10}, RC_NTFS_RUN_LIMITS},        // nine length bytes read as none
        {{0x32, 0x10, 0x00}, RC_NTFS_CLUSTER_LIST_LONG}, // past the attribute
    };
    for (const Bad& b : bad) {
        MAPPING_PAIR x;
        EXPECT_EQ(DecodePair(b.bytes.data(), b.bytes.data() + b.bytes.size(), &x), b.rc) << int(b.bytes[0]);
    }
    const uint8_t end[] = {0};
    ASSERT_EQ(DecodePair(end, end + 1, &pair), RC_OK);
    EXPECT_EQ(pair.Size, 0u);
}

TEST(IndexBounds, EntriesAndBufferSizes) {
    // An entry of `length` bytes with a key of `key` bytes holding a name of
    // `name` characters, at offset 16 of a node of 120 bytes.
    auto node = [](uint16_t length, uint16_t key, uint8_t name, uint16_t flags) {
        std::vector<uint8_t> n(120);
        Put16(&n[16 + 8], length);
        Put16(&n[16 + 10], key);
        Put16(&n[16 + 12], flags);
        if (16 + 16 + 64 < n.size()) n[16 + 16 + 64] = name;
        return n;
    };
    struct Case {
        uint16_t length, key;
        uint8_t name;
        uint16_t flags;
        uint32_t bound;
        RC rc;
    } cases[] = {
        {16, 0, 0, 2, 120, RC_OK},                       // the last entry
        {88, 66, 0, 0, 120, RC_OK},                      // a key with an empty name
        {88, 68, 1, 0, 120, RC_OK},                      // a name of one character
        {8, 0, 0, 2, 120, RC_NTFS_INDEX_ENTRY_LONG},     // shorter than 16
        {20, 0, 0, 2, 120, RC_NTFS_INDEX_ENTRY_LONG},    // not a multiple of 8
        {112, 66, 0, 0, 120, RC_NTFS_INDEX_ENTRY_LONG},  // past the node
        {88, 74, 0, 0, 120, RC_NTFS_INDEX_ENTRY_LONG},   // key longer than the entry
        {88, 66, 1, 0, 120, RC_NTFS_INDEX_ENTRY_LONG},   // name longer than the key
        {88, 66, 0, 1, 120, RC_NTFS_INDEX_ENTRY_LONG},   // no room for the sub-node's VCN
        {16, 0, 0, 0, 120, RC_NTFS_INDEX_ENTRY_LONG},    // no key and not the last
        {16, 0, 0, 2, 24, RC_NTFS_INDEX_ENTRY_LONG},     // starts too near the bound
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> n = node(c.length, c.key, c.name, c.flags);
        EXPECT_EQ(CheckIndexEntry(n.data(), 16, c.bound), c.rc) << c.length << "/" << c.key << "/" << int(c.name);
    }
    EXPECT_EQ(CheckIndexBufferSize(4096, 4096), RC_OK);
    EXPECT_EQ(CheckIndexBufferSize(65536, 65536), RC_OK);
    for (uint32_t bytes : {0u, 256u, 3000u, 131072u}) EXPECT_EQ(CheckIndexBufferSize(bytes, bytes), RC_NTFS_INDEX_SIZE);
    EXPECT_EQ(CheckIndexBufferSize(4096, 2048), RC_NTFS_INDEX_SIZE);
}
