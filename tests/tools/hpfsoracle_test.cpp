// The HPFS oracle itself: what is not HPFS does not mount, and the report
// of a fill lists every file with its checksum and time (its self-test on an
// engine-formatted volume is with the HPFS tests). Suites named *Oracle boot
// QEMU.
#include "tests/support/hpfsoracle.h"

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

using fixtures::Quote;
using fixtures::RunOk;

namespace {

// A disk of 64 MiB whose logical partition 5 holds a FAT volume with one file.
std::string FatDisk(const fixtures::TempDir& dir) {
    std::string disk = dir.file("disk.img");
    fixtures::MakeSparseFile(disk, 64 << 20);
    RunOk("printf 'start=2048, size=20480, type=6\\nstart=24576, size=40000, type=5\\n"
          "start=26624, size=30000, type=6\\n' | sfdisk -q " + Quote(disk));
    std::string vol = dir.file("logical.img");
    fixtures::MakeSparseFile(vol, 30000ull * 512);
    RunOk("mkfs.fat " + Quote(vol) + " >/dev/null");
    RunOk("echo in the logical partition > " + Quote(dir.file("note.txt")));
    RunOk("mcopy -i " + Quote(vol) + " " + Quote(dir.file("note.txt")) + " ::/NOTE.TXT");
    RunOk("dd if=" + Quote(vol) + " of=" + Quote(disk) + " bs=512 seek=26624 conv=notrunc status=none");
    return disk;
}

std::string Md5(const std::string& path) {
    std::string out;
    fixtures::Run("md5sum < " + Quote(path), &out);
    return out.substr(0, 32);
}

}  // namespace

TEST(HpfsOracle, WhatIsNotHpfsDoesNotMount) {
    HPFS_ORACLE_OR_SKIP();
    fixtures::TempDir dir;
    std::string zero = dir.file("zero.img"), fat = dir.file("fat.img");
    fixtures::MakeSparseFile(zero, 4 << 20);
    fixtures::MakeSparseFile(fat, 8 << 20);
    RunOk("mkfs.fat " + Quote(fat) + " >/dev/null");
    std::string disk = FatDisk(dir);

    std::vector<hpfsoracle::Report> reports;
    std::string out;
    ASSERT_TRUE(hpfsoracle::Run({{zero}, {fat}, {disk, 5}, {disk, 7}}, &reports, {}, &out)) << out;
    ASSERT_EQ(reports.size(), 4u) << out;
    for (const auto& r : reports) {
        EXPECT_FALSE(r.mountOk) << r.text;
        EXPECT_FALSE(r.clean) << r.text;
        EXPECT_FALSE(r.mountError.empty()) << r.text;
        EXPECT_TRUE(r.md5.empty()) << r.text;
    }
    EXPECT_EQ(reports[0].image, zero);
    EXPECT_EQ(reports[2].image, disk);
    EXPECT_EQ(reports[2].part, 5);
    EXPECT_NE(reports[3].mountError.find("no device"), std::string::npos) << reports[3].text;
    EXPECT_NE(out.find("result: FAULT in 4 of 4"), std::string::npos) << out;
}

// The report's paths shown on a file system the kernel also writes (vfat):
// until an HPFS volume exists this is what proves the fill and the lists.
TEST(HpfsOracle, ReportOfAFillAndOfAPartition) {
    HPFS_ORACLE_OR_SKIP();
    fixtures::TempDir dir;
    std::string tree = dir.file("tree");
    std::string deep = tree + "/Sub Dir/Next Level";
    RunOk("mkdir -p " + Quote(deep));
    const std::vector<std::string> files = {
        "empty", "Mixed Case Name With Spaces.txt", "two  spaces", "Sub Dir/Next Level/big.bin",
        "Sub Dir/\xc3\xa9t\xc3\xa9.txt"};
    RunOk(": > " + Quote(tree + "/empty"));
    RunOk("echo text > " + Quote(tree + "/" + files[1]));
    RunOk("echo two > " + Quote(tree + "/" + files[2]));
    RunOk("head -c 3000000 /dev/urandom > " + Quote(tree + "/" + files[3]));
    RunOk("echo accents > " + Quote(tree + "/" + files[4]));
    // FAT keeps times in steps of 2 s
    RunOk("find " + Quote(tree) + " -mindepth 1 -exec touch -d @1500000000 {} +");

    std::string vol = dir.file("fat.img"), small = dir.file("small.img");
    fixtures::MakeSparseFile(vol, 16 << 20);
    RunOk("mkfs.fat " + Quote(vol) + " >/dev/null");
    fixtures::MakeSparseFile(small, 1 << 20);
    RunOk("mkfs.fat " + Quote(small) + " >/dev/null");
    std::string disk = FatDisk(dir);

    std::vector<hpfsoracle::Report> reports;
    std::string out;
    hpfsoracle::Options options;
    options.times = true;
    options.fsType = "vfat";
    ASSERT_TRUE(hpfsoracle::Run({{vol, 0, tree}, {disk, 5}, {small, 0, tree}}, &reports, options, &out))
        << out;
    ASSERT_EQ(reports.size(), 3u) << out;

    const auto& fill = reports[0];
    EXPECT_EQ(fill.mode, "fill");
    EXPECT_TRUE(fill.mountOk) << fill.text;
    EXPECT_TRUE(fill.fillOk) << fill.text;
    EXPECT_TRUE(fill.clean) << fill.text;
    EXPECT_EQ(fill.files, files.size());
    EXPECT_EQ(fill.directories, 2u);
    ASSERT_EQ(fill.md5.size(), files.size()) << fill.text;
    for (const auto& f : files) {
        ASSERT_TRUE(fill.md5.count(f)) << f << "\n" << fill.text;
        EXPECT_EQ(fill.md5.at(f), Md5(tree + "/" + f)) << f;
        EXPECT_EQ(fill.mtimes.at(f), 1500000000) << f;
    }
    EXPECT_EQ(fill.mtimes.count("Sub Dir"), 1u);
    EXPECT_TRUE(fill.lookupFailures.empty()) << fill.text;
    EXPECT_TRUE(fill.kernelLines.empty()) << fill.text;
    ASSERT_TRUE(fill.statfs.valid) << fill.text;
    EXPECT_LT(fill.statfs.free, fill.statfs.blocks);
    EXPECT_LE(fill.statfs.blocks * fill.statfs.bsize, uint64_t(16 << 20));
    EXPECT_GT(fill.statfs.blocks * fill.statfs.bsize, uint64_t(15 << 20));

    const auto& part = reports[1];
    EXPECT_TRUE(part.clean) << part.text;
    EXPECT_EQ(part.part, 5);
    EXPECT_EQ(part.md5.at("NOTE.TXT"), Md5(dir.file("note.txt"))) << part.text;

    // a tree that does not fit: the copy's errors and the files that did not arrive
    const auto& full = reports[2];
    EXPECT_TRUE(full.mountOk) << full.text;
    EXPECT_FALSE(full.fillOk) << full.text;
    EXPECT_FALSE(full.clean) << full.text;
    bool named = false;
    for (const auto& f : full.fillFailures) named |= f.find("big.bin") != std::string::npos;
    EXPECT_TRUE(named) << full.text;
}
