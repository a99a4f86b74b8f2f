// Reading NTFS volumes that ntfs-3g filled: every file through the file
// interface with its checksum, every directory listing as ntfsls gives it,
// and the figures ntfsinfo shows.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>

#include "engine/core/charset.h"
#include "engine/core/dirlist.h"
#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/volumes/volumefactory.h"
#include "ntfs/ntfsattribute.h"
#include "ntfs/ntfsdefs.h"
#include "ntfs/ntfsfrs.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/ntfs/ntfsplant.h"

using namespace ntfstest;

namespace {

// Each test starts with the engine open on a volume made from the fixture that the parameter
// names. When the fixture has no image, GTEST_SKIP leaves SetUp at once, so neither Make nor
// OpenEngine runs.
class NtfsRead : public ::testing::TestWithParam<const char*> {
protected:
    NtfsDisk d;
    const Fixture* f = nullptr;
    void SetUp() override {
        f = &GetFixture(GetParam());
        if (f->image.empty()) GTEST_SKIP() << f->skip;
        d.Make(f->image);
        d.OpenEngine();
    }
    void TearDown() override { d.CloseEngine(); }
};

// The manifest's "dir/a.txt" becomes "\dir\a.txt", the form OpenFile is given.
std::string Backslashed(std::string p) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return "\\" + p;
}

// One byte below 32 or above 126 is enough to fail, so a single accented letter in UTF-8 rules out
// the whole path.
bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) >= 32 && uint8_t(c) < 127; });
}

}  // namespace

TEST_P(NtfsRead, EveryFileReadsBackWithItsChecksum) {
    VOLUME* v = nullptr;
    ASSERT_EQ(CreateVolume(&d.pi, nullptr, &v), RC_OK);
    uint32_t checked = 0;
    for (const ManifestFile& m : f->files) {
        // The paths left out here are covered by FilesOfEveryScriptAreFoundAndRead, which takes
        // those outside ASCII and those of 200 bytes or more. ASCII paths of 200 to 255 bytes run
        // through both tests.
        if (!IsAscii(m.path) || m.path.size() >= 256) continue;
        VOLUME_FILE* file = nullptr;
        ASSERT_EQ(v->OpenFile(Backslashed(m.path).c_str(), &file), RC_OK) << m.path;
        ASSERT_EQ(file->Size, m.size) << m.path;
        std::string data(m.size, '\0');
        uint32_t done = 0;
        EXPECT_EQ(v->ReadFile(file, 0, data.data(), uint32_t(m.size), &done), RC_OK) << m.path;
        EXPECT_EQ(done, m.size);
        EXPECT_EQ(Sum(data), m.md5) << m.path;
        (void)v->CloseFile(file);   // tear-down
        checked++;
    }
    // Without a least count the test would also pass when the filter left no file to read.
    EXPECT_GT(checked, 200u);
    delete v;
}

namespace {

// UTF-8 to UTF-16 units.
std::u16string Utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        // The lead byte gives the number of trail bytes and loses its length bits. For 0xC3 0xA9,
        // c starts as 3 with n = 1, and 3 << 6 | 0x29 makes 0xE9. Input that ends inside a
        // sequence ends the inner loop early.
        uint32_t c = uint8_t(s[i]), n = 0;
        if (c >= 0xF0) c &= 0x07, n = 3;
        else if (c >= 0xE0) c &= 0x0F, n = 2;
        else if (c >= 0xC0) c &= 0x1F, n = 1;
        for (i++; n && i < s.size(); n--, i++) c = (c << 6) | (uint8_t(s[i]) & 0x3F);
        // Code points past 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

// A name as the listing gives it: every unit in the OEM code page.
std::string Oem(const std::string& utf8) {
    std::string out;
    for (char16_t u : Utf16(utf8)) out += char(UnicodeToChar(CS_OEM, uint16_t(u)));
    return out;
}

// "a/b/c.txt" adds "a" and "a/b". The empty string stands for the root and is there even without
// files; a directory with no manifest file below it is not found this way.
std::set<std::string> Directories(const std::vector<ManifestFile>& files) {
    std::set<std::string> dirs{""};
    for (const ManifestFile& m : files)
        for (size_t at = m.path.find('/'); at != std::string::npos; at = m.path.find('/', at + 1))
            dirs.insert(m.path.substr(0, at));
    return dirs;
}

}  // namespace

// Every directory lists the names ntfsls gives, converted to the OEM set.
TEST_P(NtfsRead, ListingsAreThoseOfNtfsls) {
    const std::string image = f->image;
    NTFS_VOLUME v(&d.pi);
    ASSERT_EQ(v.OpenVolume(0, 0), RC_OK);
    uint32_t compared = 0;
    for (const std::string& dir : Directories(f->files)) {
        // Different names may turn into the same OEM text. A multiset keeps the repeats, where a
        // set would hide a missing name.
        std::multiset<std::string> want;
        for (const std::string& n : NtfslsNames(image, "/" + dir))
            if (n != "." && n != "..") want.insert(Oem(n));
        uint32_t record = 0, parent = 0;
        uint16_t units[256] = {};
        std::u16string wide = Utf16(dir);
        // A directory whose name has no OEM form is reached by its UTF-16 name.
        NTFS_FRS r;
        NTFS_INDEX index;
        ASSERT_EQ(r.Load(&v, REC_ROOT, LOAD_IN_USE), RC_OK);
        record = REC_ROOT;
        size_t from = 0;
        // One path component is looked up per round, and `r` is reloaded with the record found, so
        // the next round searches that directory. For the root `wide` is empty, the loop does not
        // run and `r` still holds REC_ROOT.
        while (from < wide.size()) {
            size_t cut = wide.find(u'/', from);
            if (cut == std::u16string::npos) cut = wide.size();
            // A component has to fit the 256 units; NTFS allows names of up to 255.
            for (size_t i = from; i < cut; i++) units[i - from] = uint16_t(wide[i]);
            ASSERT_EQ(index.Open(&r, OPEN_EXISTING), RC_OK);
            uint8_t* entry = nullptr;
            ASSERT_EQ(index.Find(uint32_t(cut - from), units, &entry), RC_OK) << dir;
            ASSERT_NE(entry, nullptr) << dir;
            record = Get32(entry + IE_REFERENCE);
            (void)index.Close();   // tear-down
            ASSERT_EQ(r.Load(&v, record, LOAD_IN_USE), RC_OK);
            from = cut + 1;
        }
        ASSERT_EQ(index.Open(&r, OPEN_EXISTING), RC_OK);
        DIRLIST list;
        ASSERT_EQ(index.List(LIST_ALL, &list), RC_OK) << dir;
        std::multiset<std::string> got;
        // The root directory has an entry "." for itself, which is left out on both sides of the
        // comparison.
        for (uint32_t i = 0; i < list.Count; i++)
            if (std::string(list.Items[i].Name) != ".") got.insert(list.Items[i].Name);
        EXPECT_EQ(got, want) << "directory /" << dir;
        compared += uint32_t(got.size());
        (void)parent;
    }
    EXPECT_GT(compared, 300u);
}

// Names in other scripts, a surrogate pair and 255 characters are found by
// their UTF-16 names, case-insensitively, and read back.
TEST_P(NtfsRead, FilesOfEveryScriptAreFoundAndRead) {
    NTFS_VOLUME v(&d.pi);
    ASSERT_EQ(v.OpenVolume(0, 0), RC_OK);
    uint32_t checked = 0;
    for (const ManifestFile& m : f->files) {
        if (IsAscii(m.path) && m.path.size() < 200) continue;
        std::u16string wide = Utf16(m.path);
        NTFS_FRS r;
        ASSERT_EQ(r.Load(&v, REC_ROOT, LOAD_IN_USE), RC_OK);
        size_t from = 0;
        uint32_t record = REC_ROOT;
        while (from < wide.size()) {
            size_t cut = wide.find(u'/', from);
            if (cut == std::u16string::npos) cut = wide.size();
            uint16_t units[256];
            // Looking the name up in upper case makes a match depend on Find ignoring case. Only
            // the first cut - from units are set, and Find is told that count.
            for (size_t i = from; i < cut; i++) units[i - from] = UnicodeToUpper(uint16_t(wide[i]), 2);
            NTFS_INDEX index;
            ASSERT_EQ(index.Open(&r, OPEN_EXISTING), RC_OK);
            uint8_t* entry = nullptr;
            ASSERT_EQ(index.Find(uint32_t(cut - from), units, &entry), RC_OK);
            ASSERT_NE(entry, nullptr) << m.path;
            record = Get32(entry + IE_REFERENCE);
            (void)index.Close();   // tear-down
            ASSERT_EQ(r.Load(&v, record, LOAD_IN_USE), RC_OK);
            from = cut + 1;
        }
        NTFS_ATTRIBUTE data;
        // Small files keep their data inside the record and larger ones in clusters, so either
        // form is accepted.
        ASSERT_EQ(data.Open(&r, RES_EITHER, AT_DATA, 0, nullptr, OPEN_EXISTING), RC_OK);
        ASSERT_EQ(data.GetStreamSize(), m.size);
        std::string bytes(m.size, '\0');
        ASSERT_EQ(data.Read(0, bytes.data(), uint32_t(m.size)), RC_OK);
        EXPECT_EQ(Sum(bytes), m.md5) << m.path;
        checked++;
    }
    EXPECT_GE(checked, 5u);
}

// The figures of the information page and the usage count against
// ntfsinfo -m and the records in use.
TEST_P(NtfsRead, DetailsAreThoseOfNtfsinfo) {
    PARTITION_DETAILS details{};
    ASSERT_EQ(enGetPartitionInfo(&d.pi, &details), RC_OK);
    ASSERT_EQ(details.Kind, DETAILS_NTFS);
    NTFS_DETAILS_FIELDS n;
    memcpy(&n, &details.Ntfs, sizeof n);
    std::map<std::string, std::string> info = MftInfo(f->image);
    EXPECT_EQ(std::to_string(n.Major) + "." + std::to_string(n.Minor), info["Volume Version"]);
    EXPECT_EQ(std::to_string(uint32_t(n.BytesPerSector) * n.SectsPerCluster), info["Cluster Size"]);
    EXPECT_EQ(std::to_string(n.FileRecordSize), info["MFT Record Size"]);
    EXPECT_EQ(std::to_string(n.MftCluster), info["LCN of Data Attribute for FILE_MFT"]);
    const uint64_t freeClusters = std::stoull(info["Free Clusters"]);
    EXPECT_EQ(n.FreeSects, freeClusters * n.SectsPerCluster);
    // ntfsinfo counts whole clusters, so the sectors past the last one are added, less the one for
    // the backup boot sector. With 8006 sectors and 8 per cluster, 1000 clusters give 8000, and
    // 8005 % 8 adds 5.
    EXPECT_EQ(n.VolumeSects, std::stoull(info["Volume Size in Clusters"]) * n.SectsPerCluster +
                                 (d.sectors - 1) % n.SectsPerCluster);
    EXPECT_EQ(n.UsedSects + n.FreeSects + n.BadSects, n.VolumeSects);
    // Has to run before the two comparisons with d.pi below, which test the figures it leaves
    // there.
    ASSERT_EQ(GetPartitionUsage(&d.pi), RC_OK);
    EXPECT_EQ(d.pi.FreeSects, n.FreeSects);
    // Records in use, read from the $MFT directly.
    Planter p(d);
    uint32_t inUse = 0;
    NTFS_VOLUME v(&d.pi);
    ASSERT_EQ(v.OpenVolume(0, 0), RC_OK);
    for (uint32_t i = 0; i < v.GetRecordCount(); i++) {
        std::vector<uint8_t> r = p.Record(i);
        // Bit 0 of the flags at 0x16 marks a record in use. The signature is tested first, so a
        // slot without one is not counted whatever its flags hold.
        inUse += memcmp(r.data(), "FILE", 4) == 0 && (r[0x16] & 1);
    }
    EXPECT_EQ(d.pi.EntryCount, inUse);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsRead, ::testing::Values("12", "12-4k", "30"));
