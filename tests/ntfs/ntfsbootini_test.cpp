// "\BOOT.INI" on NTFS volumes follows a partition in front that disappears
// and appears again, read back through ntfscat; a version 3.1 volume on the
// same disk is passed over, unchanged, and the operation succeeds.
#include <gtest/gtest.h>
#include <fstream>

#include "engine/core/diskio.h"
#include "engine/ops/enops.h"
#include "tests/ntfs/ntfsfixture.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace ntfstest;
using fixtures::Quote;

namespace {

// The result is compared byte for byte with what ntfscat prints, so the CR LF after every line,
// the last one too, is part of the expectation. `defaultPartition` goes into the default= line
// alone; the numbers in `lines` are the caller's and are not checked against it.
std::string Menu(const std::string& defaultPartition, const std::vector<std::string>& lines) {
    std::string t = "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(" + defaultPartition +
                    ")\\WINNT\r\n[operating systems]\r\n";
    for (const std::string& l : lines) t += l + "\r\n";
    return t;
}

const std::string BEFORE = Menu("2", {"multi(0)disk(0)rdisk(0)partition(1)\\LINUX=\"In front\"",
                                      "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Windows NT\"",
                                      "multi(0)disk(0)rdisk(0)partition(3)\\WINNT=\"Behind\""});

// Cuts the volume out of the disk into a file, as the ntfs-3g tools are given a volume and not a
// disk with a table. A failed ntfscat is not reported here: its messages are dropped and the text
// it returns then fails the caller's comparison. The three tools must also accept the volume, so a
// right text on a damaged volume still fails.
std::string BootIni(const std::string& disk, uint32_t start, uint32_t sectors, const std::string& dir) {
    const std::string part = dir + "/read.img";
    // The offset and length are given in bytes, so blocks of 1 MiB can be used though the
    // partition need not start on such a boundary. Widening before the multiplication matters:
    // 8388608 sectors times 512 is already 2^32.
    fixtures::RunOk(
        "dd if=" + Quote(disk) + " of=" + Quote(part) + " bs=1M skip=" + std::to_string(uint64_t(start) * 512) +
        " count=" + std::to_string(uint64_t(sectors) * 512) + " iflag=skip_bytes,count_bytes conv=sparse status=none");
    std::string text;
    fixtures::Run("ntfscat " + Quote(part) + " /BOOT.INI 2>/dev/null", &text);
    const Verdict v = Judge(part);
    EXPECT_TRUE(v.ntfsinfo && v.ntfsfix && v.ntfsresize) << v.output;
    return text;
}

}  // namespace

TEST(NtfsBootIni, RenumberedWhenAPartitionInFrontGoesAndComesAndA31VolumeIsPassedOver) {
    const Fixture& v12 = GetFixture("12");
    const Fixture& v31 = GetFixture("31");
    if (v12.image.empty()) GTEST_SKIP() << v12.skip;
    if (v31.image.empty()) GTEST_SKIP() << v31.skip;
    // START cancels out of s3, which is 2741 whole cylinders. With 3 heads and 32 sectors a
    // cylinder has 96 sectors, so n3 is 262272 and the partition is 128 sectors longer than the
    // volume's v3.
    fixtures::TempDir tmp;
    // A Linux partition in front, the 1.2 volume, the 3.1 volume behind.
    const uint32_t s2 = 10 * CYLINDER + START, n2 = 2731 * CYLINDER - START;
    // The 3.1 partition ends on a cylinder past its volume's last sector.
    const uint32_t s3 = s2 + n2, n3 = 2732 * CYLINDER, v3 = 262144;
    const std::string disk = tmp.file("disk.img"), local = tmp.file("boot.ini");
    fixtures::MakeSparseFile(disk, uint64_t(s3 + n3 + 20 * CYLINDER) * 512);
    std::string out;
    // The doubled backslashes leave a literal \n in the text, which the shell's printf turns into
    // the line ends fdisk reads as answers. End sectors are inclusive, hence each - 1. Partitions
    // 2 and 3 get type 7 for NTFS; the first keeps fdisk's default type.
    char keys[200];
    snprintf(keys, sizeof keys,
             "n\\np\\n1\\n%u\\n%u\\nn\\np\\n2\\n%u\\n%u\\nn\\np\\n3\\n%u\\n%u\\nt\\n2\\n7\\nt\\n3\\n7\\nw\\n", START,
             s2 - START - 1, s2, s3 - 1, s3, s3 + n3 - 1);
    ASSERT_EQ(
        fixtures::Run(
            "printf '" + std::string(keys) + "' | fdisk -c=dos -u=sectors -H 3 -S 32 " + Quote(disk) + " 2>&1", &out),
        0)
        << out;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // ntfscp reads it.
    std::ofstream(local, std::ios::binary) << BEFORE;
    // Both volumes get the same menu. notrunc keeps the rest of the disk image, and sparse may
    // skip blocks of zeros because the fresh disk reads as zeros there.
    for (auto [image, start] : {std::pair{v12.image, s2}, std::pair{v31.image, s3}}) {
        const std::string part = tmp.file("part.img");
        fixtures::RunOk("cp --sparse=always " + Quote(image) + " " + Quote(part) + " && ntfscp -q " + Quote(part) +
                        " " + Quote(local) + " /BOOT.INI && dd if=" + Quote(part) + " of=" + Quote(disk) +
                        " bs=1M seek=" + std::to_string(uint64_t(start) * 512) +
                        " oflag=seek_bytes conv=notrunc,sparse status=none");
    }
    const std::string name = disk + "@3/32";
    // Shows that the menu was planted and reads back before the engine has touched the disk, so a
    // later difference is the engine's doing.
    ASSERT_EQ(BootIni(disk, s3, v3, tmp.path()), BEFORE);

    // The steps build on each other on one disk. Deleting drops the line of partition 1 and moves
    // 2 to 1 and 3 to 2, the default included. Creating moves the numbers up again, but the LINUX
    // line does not come back.
    struct Step {
        const char* name;
        std::string expected;
    } steps[] = {
        {"deleted", Menu("1", {"multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Windows NT\"",
                               "multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Behind\""})},
        {"created", Menu("2", {"multi(0)disk(0)rdisk(0)partition(2)\\WINNT=\"Windows NT\"",
                               "multi(0)disk(0)rdisk(0)partition(3)\\WINNT=\"Behind\""})},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(ptfix::Open({name}), 0u);
        RECORDING_CALLBACK cb;
        PARTITION_INFO* target = nullptr;
        const bool deleting = std::string(s.name) == "deleted";
        // The partition to delete is known by its start sector; the place to create in is the
        // first free area that begins before the 1.2 volume.
        for (PARTITION_INFO* p = g_Disks[0].FirstPi; p && !target; p = p->Next)
            if (deleting ? p->Kind != FS_FREE && p->StartSect == START : p->Kind == FS_FREE && p->StartSect < s2)
                target = p;
        ASSERT_NE(target, nullptr) << ptfix::ListText(&g_Disks[0]);
        RC rc;
        std::string trace;
        {
            TraceCapture capture;
            rc = deleting ? enDelete(target) : enCreate(target, FS_NO_FS, nullptr, s2 - START, target->StartSect, 0);
            trace = capture.Text();
        }
        EXPECT_EQ(rc, RC_OK) << Findings(cb);
        // The result alone would not tell a volume that was passed over from one that was never
        // looked at; the trace line with its start sector does.
        EXPECT_NE(trace.find("FixBootIni: NTFS version not served at sector " + std::to_string(s3) + ", passed over"),
                  std::string::npos)
            << trace.substr(0, 3000);
        ptfix::Close();
        EXPECT_EQ(BootIni(disk, s2, n2, tmp.path()), s.expected);
        EXPECT_EQ(BootIni(disk, s3, v3, tmp.path()), BEFORE);
    }
}
