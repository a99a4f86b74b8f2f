// FAT volumes for the conversion and the judgement of its result.
#include "tests/hpfs/convertfixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/ops/engine.h"
#include "engine/ops/opjoin.h"
#include "hpfs/hpfscheck.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"

namespace converttest {

using fixtures::Quote;
using fixtures::RunOk;

void ConvertDisk::Fill(const std::string& hostTree) {
    RunOk("cd " + Quote(hostTree) + " && LANG=C.UTF-8 mcopy -s -m -Q -i " + Quote(Image()) + " * ::/");
}

FileList ConvertDisk::Files() {
    FileList list;
    const std::string out = tmp.file("out");
    RunOk("rm -rf " + Quote(out) + " && mkdir " + Quote(out) + " && LANG=C.UTF-8 mcopy -s -m -n -Q -i " +
          Quote(Image()) + " '::/*' " + Quote(out));
    // The names as the conversion writes them: code page 850.
    const std::string listing =
        RunOk("cd " + Quote(out) + " && find . -type f ! -name 'EA DATA. SF' | LC_ALL=C sort | while IFS= read -r f; do "
              "printf '%s %s %s\\n' $(md5sum < \"$f\" | cut -c1-32) $(stat -c %Y \"$f\") \"${f#./}\"; done | "
              "iconv -f UTF-8 -t CP850");
    std::istringstream in(listing);
    std::string md5, line;
    int64_t mtime = 0;
    while (in >> md5 >> mtime && std::getline(in, line)) {
        const std::string path = line.substr(1);
        list.md5[path] = md5;
        list.mtimes[path] = mtime;
    }
    return list;
}

RC ConvertDisk::Convert(uint32_t options, uint32_t* freeSects) {
    if (ptfix::Open({disk}) != 0) return RC_INTERNAL;
    PARTITION_INFO* p = ptfix::Find(fattest::START, FS_FAT);
    RC rc = RC_INTERNAL;
    if (p != nullptr) {
        CONVERT_REQUEST request{FS_HPFS, options};
        rc = enConvert(p, &request);
        if (freeSects != nullptr) *freeSects = p->FreeSects + HpfsReserve((p->NumSects - 1) & ~3u);
    }
    ptfix::Close();
    return rc;
}

uint8_t ConvertDisk::TableType() {
    const auto parts = ptfix::SfdiskParts(disk);
    return parts.empty() ? 0 : uint8_t(parts[0].type);
}

RC ConvertDisk::CheckHpfs() {
    if (ptfix::Open({disk}) != 0) return RC_INTERNAL;
    PARTITION_INFO* p = ptfix::Find(fattest::START, FS_HPFS);
    CHECK_STATISTICS st{};
    const RC rc = p != nullptr ? HpfsCheckVolume(p, &st) : RC_INTERNAL;
    ptfix::Close();
    return rc;
}

void MakeTree(const std::string& root, uint32_t files, uint32_t seed) {
    const char* script = R"PY(
import os, sys, random
root, files, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(seed)
dirs = ['', 'DOCS', 'Long Directory Name', 'Ünïcödé Ordner', 'DOCS/SUB', 'Long Directory Name/Deeper Level Ä']
for d in dirs: os.makedirs(os.path.join(root, d), exist_ok=True)
names = ['FILE%d.TXT', 'Mixed Case File %d.txt', 'été %d résumé.doc', 'A%d', 'Very long name number %d with several words in it.data']
for i in range(files):
    d = dirs[i % len(dirs)]
    size = [0, 1, 511, 512, 513, 2047, 4096, 10000, 65537][i % 9] + rnd.randrange(0, 3) * (i % 2)
    with open(os.path.join(root, d, names[i % len(names)] % i), 'wb') as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(size)))
)PY";
    const std::string file = root + ".py";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script, f);
    fclose(f);
    RunOk("python3 " + Quote(file) + " " + Quote(root) + " " + std::to_string(files) + " " + std::to_string(seed));
}

void ExpectSame(const hpfsoracle::Report& r, const FileList& before, uint32_t engineFree) {
    EXPECT_TRUE(r.mountOk) << r.text;
    EXPECT_TRUE(r.clean) << r.text;
    EXPECT_EQ(r.md5, before.md5);
    for (const auto& [path, mtime] : before.mtimes) {
        auto it = r.mtimes.find(path);
        if (it == r.mtimes.end()) continue;   // missing: the checksums said so
        EXPECT_EQ(it->second, mtime) << path;
    }
    EXPECT_TRUE(r.statfs.valid) << r.text;
    EXPECT_EQ(r.statfs.free, engineFree) << r.text;
}

}  // namespace converttest
