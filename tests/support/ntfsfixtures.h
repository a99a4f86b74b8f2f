// NTFS volumes filled by ntfs-3g (tools/ntfs-fixtures), made once per build
// tree by the test ntfs.fixtures, which every test suite named Ntfs* (or
// PREFIX/Ntfs*) waits for; and ntfs-3g's tools as the judge of an image.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ntfsfixtures {

struct Entry {
    std::string path;  // from the root, '/' between names, UTF-8
    std::string name;  // the last name of the path (the long name)
    std::string md5;   // files only
    uint64_t size = 0;
};

struct Fixture {
    std::string name, image, manifest;
    std::string version;  // "1.2", "3.0" or "3.1"
    uint32_t cluster = 0, record = 0;
    uint64_t sectors = 0;   // of the image; the boot sector gives one less
    uint64_t clusters = 0, records = 0, recordsInUse = 0;
    std::vector<Entry> files, directories;
    std::map<std::string, std::string> info;  // every "key: value" line of IMAGE.info
};

// The fixtures the tests get: v12 (1.2, 512-byte clusters, 1 KiB records),
// v12-4k (1.2, 4 KiB clusters and records), v30 (3.0 layout, 4 KiB clusters,
// 1 KiB records), v31 (3.1 as mkntfs makes it, 512-byte clusters), v12-empty.
std::vector<std::string> Names();

// Why the fixture cannot be had here, or empty.
std::string Unavailable(const std::string& name);

// Paths, manifest and info of a fixture; false when it is not there.
bool Load(const std::string& name, Fixture* fixture);

// A copy of the image in dir for a test that writes; returns its path.
std::string Copy(const Fixture& fixture, const std::string& dir);

// ntfsinfo, ntfsfix -n, ntfsresize --check and --info accept the image,
// ntfsls lists the manifest's names in every directory and every file reads
// back through ntfscat with its checksum; *report says what disagreed.
bool Verify(const std::string& image, const std::string& manifest, std::string* report);

// The checksum the manifests give: md5 of a byte string, in hex.
std::string Md5(const std::string& data);

}  // namespace ntfsfixtures

// Loads the fixture into a Fixture variable, or skips the test saying why.
#define NTFS_FIXTURE_OR_SKIP(name, fixture)                              \
    do {                                                                 \
        std::string whyNot_ = ntfsfixtures::Unavailable(name);          \
        if (!whyNot_.empty()) GTEST_SKIP() << whyNot_;                   \
        ASSERT_TRUE(ntfsfixtures::Load(name, &(fixture))) << (name);     \
    } while (0)
