// The NTFS fixtures: each is the volume it claims to be, as its boot sector
// and ntfsinfo show it; the verification finds a changed file; and the
// set-up without ntfs-3g makes only the empty volume and says why.
#include "tests/support/ntfsfixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

using fixtures::Quote;

namespace {

// What one fixture must show, checked against its info file, its boot sector and ntfsinfo.
struct Expected {
    const char* name;
    const char* version;
    uint32_t cluster, record;
    uint8_t recordByte;      // boot sector 0x40: clusters per record, or -log2 of the bytes
    const char* layout;      // the only update-sequence offset in the census
    bool filled;
};

// The record byte is a positive count when a record is at least a cluster: 2 clusters of 512 make
// 1024. A 1024-byte record in 4096-byte clusters needs the negative form: 0xF6 is -10 as a signed
// byte, and 2 to the 10th is 1024.
const Expected kFixtures[] = {
    {"v12", "1.2", 512, 1024, 2, "0x2a=", true},
    {"v12-4k", "1.2", 4096, 4096, 1, "0x2a=", true},
    {"v30", "3.0", 4096, 1024, 0xF6, "0x2a=", true},
    {"v31", "3.1", 512, 1024, 2, "0x30=", true},
    {"v12-empty", "1.2", 512, 1024, 2, "0x2a=", false},
};

// Returns the rest of the line after the first occurrence of the key, without leading blanks, or
// "" when the key is absent. The key must include its colon, since the value is taken from right
// behind it. A last line without a line break works too, as substr stops at the end of the text.
std::string Field(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    size_t end = text.find('\n', at);
    std::string v = text.substr(at + key.size(), end - at - key.size());
    size_t start = v.find_first_not_of(" \t");
    return start == std::string::npos ? "" : v.substr(start);
}

// Counts the UTF-16 units NTFS needs for a UTF-8 name, whose limit is 255 units and not bytes.
// Continuation bytes add nothing: C3 A9 counts 1, while F0 9F 98 80 counts 2.
size_t Utf16Units(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) units += 1;
        if (c >= 0xF0) units += 1;   // four bytes: a surrogate pair
    }
    return units;
}

// A file that cannot be opened reads as "", so a check that looks for text in it fails.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The skip macro returns from the whole test, so the first fixture that is unavailable also ends
// the check of those after it.
TEST(NtfsFixtures, EachIsTheVolumeItSays) {
    for (const Expected& want : kFixtures) {
        SCOPED_TRACE(want.name);
        ntfsfixtures::Fixture f;
        NTFS_FIXTURE_OR_SKIP(want.name, f);
        EXPECT_EQ(f.version, want.version);
        EXPECT_EQ(f.cluster, want.cluster);
        EXPECT_EQ(f.record, want.record);
        // rfind with position 0 is a prefix test: the list must begin with the expected offset.
        // The next line rules out a second entry after a space.
        EXPECT_EQ(f.info["update sequence offsets"].rfind(want.layout, 0), 0u) << f.info["update sequence offsets"];
        EXPECT_EQ(f.info["update sequence offsets"].find(' '), std::string::npos) << "more than one layout";

        auto boot = fixtures::ReadImage(f.image, 0, 1);
        EXPECT_EQ(boot[0x0B] | boot[0x0C] << 8, 512);
        // The byte at 0x0D counts sectors per cluster: 8 * 512 = 4096.
        EXPECT_EQ(boot[0x0D] * 512u, want.cluster);
        EXPECT_EQ(boot[0x40], want.recordByte);
        uint64_t total = 0;
        // The total is a little-endian 64-bit number at 0x28, so it is built from its highest
        // byte, 0x2F, downwards. NTFS leaves the volume's last sector, which holds the backup boot
        // sector, out of this count.
        for (int i = 7; i >= 0; --i) total = total << 8 | boot[0x28 + i];
        EXPECT_EQ(total, f.sectors - 1);

        std::string info = fixtures::RunOk("ntfsinfo -m " + Quote(f.image));
        EXPECT_EQ(Field(info, "Volume Version:"), want.version);
        EXPECT_EQ(Field(info, "Cluster Size:"), std::to_string(want.cluster));
        EXPECT_EQ(Field(info, "MFT Record Size:"), std::to_string(want.record));

        // The empty volume has no manifest entries, so the checks of its contents below do not
        // apply.
        if (!want.filled) {
            EXPECT_TRUE(f.files.empty());
            continue;
        }
        EXPECT_GE(f.files.size(), 300u);
        EXPECT_GE(std::stoi(f.info["fragmented runs"]), 150);
        EXPECT_EQ(f.info["fragmented attribute list"], "yes");
        EXPECT_GT(std::stoi(f.info["files beyond half"]), 0);
        EXPECT_GE(std::stoi(f.info["widest index root sub-nodes"]), 2);
        size_t deepest = 0, longest = 0;
        bool surrogate = false;
        // Depth is the number of slashes plus one, as paths have no leading slash: a/b/c is 3
        // deep.
        for (const auto& d : f.directories)
            deepest = std::max(deepest, size_t(std::count(d.path.begin(), d.path.end(), '/')) + 1);
        std::vector<uint64_t> sizes;
        for (const auto& e : f.files) {
            longest = std::max(longest, Utf16Units(e.name));
            // A byte from 0xF0 up begins a four-byte character, which UTF-16 stores as a surrogate
            // pair. The cast matters where char is signed.
            surrogate |= std::any_of(e.name.begin(), e.name.end(), [](char c) { return uint8_t(c) >= 0xF0; });
            sizes.push_back(e.size);
        }
        EXPECT_GE(deepest, 12u);
        // Exactly the longest name NTFS allows, so the limit itself is covered.
        EXPECT_EQ(longest, 255u);
        EXPECT_TRUE(surrogate);
        const uint64_t cs = f.cluster;
        // Sizes around the cluster boundary; with 512-byte clusters these are 0, 1, 511, 512 and
        // 513.
        for (uint64_t n : {uint64_t(0), uint64_t(1), cs - 1, cs, cs + 1})
            EXPECT_NE(std::find(sizes.begin(), sizes.end(), n), sizes.end()) << "no file of " << n << " bytes";
    }
}

// The untouched copy must pass first, so that the later refusal can be put down to the one changed
// byte.
TEST(NtfsFixtures, VerifyFindsAChangedFile) {
    ntfsfixtures::Fixture f;
    NTFS_FIXTURE_OR_SKIP("v12", f);
    fixtures::TempDir dir;
    std::string copy = ntfsfixtures::Copy(f, dir.path());
    std::string report;
    EXPECT_TRUE(ntfsfixtures::Verify(copy, f.manifest, &report)) << report;

    // one byte of a file's data, found by its contents
    const std::string path = "sizes/size 65536.bin";
    std::string data;
    ASSERT_EQ(fixtures::Run("ntfscat " + Quote(copy) + " " + Quote("/" + path), &data), 0);
    ASSERT_EQ(data.size(), 65536u);
    std::string image = ReadFile(copy);
    // Only the first 4 KiB have to lie together in the image for this search; the rest of the file
    // may be elsewhere.
    size_t at = image.find(data.substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    // The change is written back as a whole sector, so the one around the match is taken: a match
    // at 70144 is in sector 137, which begins there.
    std::vector<uint8_t> sector(image.begin() + at / 512 * 512, image.begin() + at / 512 * 512 + 512);
    // Data of 64 KiB is too large for a 1024-byte record and starts on a cluster boundary, so at %
    // 512 is 0 and the byte is within the sector. The XOR is certain to change it.
    sector[at % 512 + 100] ^= 0xFF;
    fixtures::WriteImage(copy, at / 512, sector);

    EXPECT_FALSE(ntfsfixtures::Verify(copy, f.manifest, &report));
    EXPECT_NE(report.find(path), std::string::npos) << report;
}

// Where ntfs-3g cannot mount (here: it is missing) the set-up makes the
// empty volume, says why the others are missing and ends with the skip
// status; a second run takes what is there, a changed image is made again.
TEST(NtfsFixtures, SetUpWithoutNtfs3g) {
    // The set-up runs with a PATH that holds nothing but the links made here. ntfs-3g is not among
    // them, so it counts as missing even on a machine that has it.
    fixtures::TempDir dir;
    std::string bin = dir.file("bin"), out = dir.file("fixtures");
    fixtures::RunOk("mkdir " + Quote(bin));
    // Links the interpreter that python3 itself reports, so the link does not depend on a wrapper
    // found through the usual PATH.
    fixtures::RunOk("ln -s \"$(python3 -c 'import sys; print(sys.executable)')\" " + Quote(bin + "/python3"));
    for (const char* tool : {"mkntfs", "ntfsinfo", "ntfsfix", "ntfsresize", "ntfsls", "ntfscat", "umount"})
        fixtures::RunOk(std::string("ln -s \"$(command -v ") + tool + ")\" " + Quote(bin + "/" + tool));
    // The assignment stands before the command, so the short PATH holds for this one run and not
    // for the test's other commands.
    std::string ensure = "PATH=" + Quote(bin) + " python3 " + Quote(std::string(CORVALE_TOOLS_DIR) +
                                                                    "/ntfs-fixtures/ntfsfixture.py") +
                         " ensure " + Quote(out) + " 2>&1";
    std::string text;
    EXPECT_EQ(fixtures::Run(ensure, &text), 77) << text;
    EXPECT_NE(text.find("v12-empty: made and verified"), std::string::npos) << text;
    EXPECT_NE(ReadFile(out + "/UNAVAILABLE").find("ntfs-3g is missing"), std::string::npos);
    EXPECT_NE(ReadFile(out + "/v12-empty.img.info").find("version: 1.2"), std::string::npos);
    EXPECT_FALSE(std::ifstream(out + "/v12.img"));

    // The status is still 77 on the second run, because the filled volumes are still missing; only
    // the message shows that the empty one was reused.
    EXPECT_EQ(fixtures::Run(ensure, &text), 77) << text;
    EXPECT_NE(text.find("v12-empty: cached"), std::string::npos) << text;
    // Overwrites sector 100 of the cached image, which the next run has to notice and answer by
    // making the volume anew.
    fixtures::WriteImage(out + "/v12-empty.img", 100, std::vector<uint8_t>(512, 0xAA));
    EXPECT_EQ(fixtures::Run(ensure, &text), 77) << text;
    EXPECT_NE(text.find("v12-empty: made and verified"), std::string::npos) << text;
}
