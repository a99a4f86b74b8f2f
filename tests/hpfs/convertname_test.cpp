// The names a conversion gives: the collision suffix, the short-name test
// and the order names keep in an HPFS directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hpfs/convertstate.h"
#include "hpfs/nameorder.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

TEST(HpfsConvertNames, ACollisionTakesTheNextSuffixBeforeTheExtension) {
    struct Case {
        std::string name, next;
        RC rc;
    };
    const std::string base250(250, 'n');
    const std::vector<Case> cases = {
        {"FILE.TXT", "FILE!1.TXT", RC_OK},
        {"FILE!1.TXT", "FILE!2.TXT", RC_OK},
        {"FILE!9.TXT", "FILE!10.TXT", RC_OK},
        {"FILE!98", "FILE!99", RC_OK},
        {"FILE!99.TXT", "", RC_NAME_EXISTS},
        {"FILE12.TXT", "FILE12!1.TXT", RC_OK},          // digits without the mark are the name's
        {"FILE!123.TXT", "FILE!123!1.TXT", RC_OK},      // three digits are no suffix
        {"A.B.C", "A.B!1.C", RC_OK},
        {"NOEXT", "NOEXT!1", RC_OK},
        // A suffix that would pass 254 bytes shortens the name before it.
        {base250 + ".TXT", base250.substr(0, 248) + "!1.TXT", RC_OK},
        {base250.substr(0, 249) + "!9.TX", base250.substr(0, 248) + "!10.TX", RC_OK},
        {std::string(254, 'x'), std::string(252, 'x') + "!1", RC_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t name[HPFS_NAME_MAX + 8] = {};
        std::memcpy(name, c.name.data(), c.name.size());
        uint32_t length = uint32_t(c.name.size());
        ASSERT_EQ(NextName(name, &length), c.rc);
        if (c.rc != RC_OK) continue;
        EXPECT_LE(length, HPFS_NAME_MAX);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name), length), c.next);
    }
}

TEST(HpfsConvertNames, ShortNamesAreEightDotThreeOfValidCharacters) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"FILE.TXT", true},   {"A", true},          {"ABCDEFGH.ABC", true}, {"ABCDEFGHI", false},
        {"A.ABCD", false},    {".TXT", false},      {"A.B.C", false},       {"A B.TXT", true},
        {"A+B.TXT", false},   {"A[1].TXT", false},  {"\x82T\x82.DOC", true}, {"A\xff.TXT", false},
        {"A.", true},         {"Mixed.txt", true},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(IsValidShortName(Bytes(name), uint32_t(name.size())), valid) << name;
}

// Upper-case forms compared by their bytes, code page 850 above 0x7F, a
// prefix first.
TEST(HpfsConvertNames, NamesSortByTheirUpperCaseForms) {
    struct Case {
        std::string a, b;
        int order;   // the sign of a against b
    };
    const std::vector<Case> cases = {
        {"abc", "ABC", 0},
        {"abc", "abd", -1},
        {"ABC", "abcd", -1},        // a prefix first
        {"abcd", "ABC", 1},
        {"a_b", "aab", 1},          // '_' (0x5F) after 'A' (0x41), though before 'a'
        {"\x82t\x82", "\x90T\x90", 0},   // e acute and E acute
        {"\x98", "Y", 0},           // y diaeresis upper-cases to Y in code page 850
        {"Z", "\x81", -1},          // u diaeresis (0x9A upper) after Z
        {"~", "a", 1},              // '~' 0x7E after 'A' 0x41
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        const int r = HpfsCompareNames(Bytes(c.a), uint32_t(c.a.size()), Bytes(c.b), uint32_t(c.b.size()));
        EXPECT_EQ((r > 0) - (r < 0), c.order);
    }
}
