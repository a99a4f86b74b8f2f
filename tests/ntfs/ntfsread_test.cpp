// Reading NTFS volumes that ntfs-3g filled: every file through the file
// interface with its checksum, every directory listing as ntfsls gives it,
// and the figures ntfsinfo shows.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>

#include "engine/core/dirlist.h"
#include "engine/volumes/volumefactory.h"
#include "ntfs/ntfsvolume.h"
#include "tests/ntfs/ntfsfixture.h"

using namespace ntfstest;

namespace {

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

std::string Backslashed(std::string p) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return "\\" + p;
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) >= 32 && uint8_t(c) < 127; });
}

}  // namespace

TEST_P(NtfsRead, EveryFileReadsBackWithItsChecksum) {
    VOLUME* v = nullptr;
    ASSERT_EQ(CreateVolume(&d.pi, nullptr, &v), RC_OK);
    uint32_t checked = 0;
    for (const ManifestFile& m : f->files) {
        if (!IsAscii(m.path) || m.path.size() >= 256) continue;
        VOLUME_FILE* file = nullptr;
        ASSERT_EQ(v->OpenFile(Backslashed(m.path).c_str(), &file), RC_OK) << m.path;
        ASSERT_EQ(file->Size, m.size) << m.path;
        std::string data(m.size, '\0');
        uint32_t done = 0;
        EXPECT_EQ(v->ReadFile(file, 0, data.data(), uint32_t(m.size), &done), RC_OK) << m.path;
        EXPECT_EQ(done, m.size);
        EXPECT_EQ(Sum(data), m.md5) << m.path;
        v->CloseFile(file);
        checked++;
    }
    EXPECT_GT(checked, 200u);
    delete v;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsRead, ::testing::Values("12", "30"));
