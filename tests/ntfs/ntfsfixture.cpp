/*
 * Builds disk images with one partition at sector START, opens the engine over them and judges the
 * volume with ntfs-3g's tools. MakeTable, called directly or through Make, lays down the disk and
 * sets the size that Extract later cuts by; OpenEngine then copies the partition's record into
 * `pi`. Judge, MftInfo, NtfscatSum and NtfslsNames work on a partition file such as Extract
 * returns, while Read, Write and DiskSum act on the disk image itself. ExpectCheckedClean and
 * Listed ask the engine instead.
 */
#include "tests/ntfs/ntfsfixture.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/core/slots.h"
#include "engine/ops/engine.h"
#include "ntfs/ntfsvolume.h"
#include "tests/support/ntfsfixtures.h"
#include "tests/support/recording_callback.h"

namespace ntfstest {

// The entry goes into the map before loading, so a failure is remembered too: later calls return
// the same `skip` without another try. References to std::map elements stay valid as other
// flavours are added.
const Fixture& GetFixture(const std::string& flavour) {
    static std::map<std::string, Fixture> made;
    auto it = made.find(flavour);
    if (it != made.end()) return it->second;
    Fixture& f = made[flavour];
    const std::string name = "v" + flavour;
    f.skip = ntfsfixtures::Unavailable(name);
    if (!f.skip.empty()) return f;
    ntfsfixtures::Fixture loaded;
    if (!ntfsfixtures::Load(name, &loaded)) {
        f.skip = "the NTFS fixture " + name + " does not load";
        return f;
    }
    f.image = loaded.image;
    for (const auto& e : loaded.files) f.files.push_back({e.path, e.size, e.md5});
    f.info = loaded.info;
    return f;
}

void NtfsDisk::Make(const std::string& partitionImage, uint32_t freeCylinders) {
    // Opened at its end, the stream's position is the image's size. 128 MiB gives 262144 sectors;
    // at 96 sectors per cylinder, START + 262144 is exactly 2731 cylinders, so the partition is
    // 262144 sectors as well. One sector more would round it up to 262240.
    std::ifstream in(partitionImage, std::ios::binary | std::ios::ate);
    // The partition ends on a cylinder boundary, at or past the image's end.
    const uint32_t volume = uint32_t(uint64_t(in.tellg()) / 512), cylinder = heads * spt;
    // Free space behind it for a partition of its own.
    MakeTable((START + volume + cylinder - 1) / cylinder * cylinder - START, freeCylinders);
    // Needs the disk file from MakeTable: conv=sparse skips blocks of zeros and relies on the
    // target reading as zeros there, and notrunc keeps the free space behind the partition. With
    // seek_bytes the 16384 is a byte offset, not a count of 1M blocks.
    fixtures::RunOk("dd if=" + fixtures::Quote(partitionImage) + " of=" + fixtures::Quote(disk) +
                    " bs=1M seek=" + std::to_string(START * 512) + " oflag=seek_bytes conv=notrunc,sparse status=none");
}

void NtfsDisk::MakeTable(uint32_t partitionSectors, uint32_t freeCylinders) {
    sectors = partitionSectors;
    const uint32_t cylinder = heads * spt;
    fixtures::MakeSparseFile(disk, (uint64_t(START) + sectors + uint64_t(freeCylinders) * cylinder) * 512);
    fixtures::RunOk("printf 'start=" + std::to_string(START) + ", size=" + std::to_string(sectors) +
                    ", type=7\\n' | sfdisk -q " + fixtures::Quote(disk));
    // The entry's CHS values at the disk's geometry.
    std::vector<uint8_t> mbr = fixtures::ReadImage(disk, 0, 1);
    // Packs a sector number into the three CHS bytes: head, sector with cylinder bits 8-9 on top,
    // low cylinder byte. At 3 heads and 32 sectors, START gives 01 01 00. Sector 262175 lies in
    // cylinder 2730, past the 10-bit limit, so it is clamped to 1023/2/32, stored as 02 E0 FF.
    auto chs = [&](uint64_t lba, uint8_t* out) {
        uint64_t c = lba / cylinder, h = lba / spt % heads, sct = lba % spt + 1;
        if (c > 1023) c = 1023, h = heads - 1, sct = spt;
        out[0] = uint8_t(h);
        out[1] = uint8_t(sct | ((c >> 8) << 6));
        out[2] = uint8_t(c);
    };
    chs(START, &mbr[0x1BE + 1]);
    chs(uint64_t(START) + sectors - 1, &mbr[0x1BE + 5]);
    fixtures::WriteImage(disk, 0, mbr);
}

void NtfsDisk::OpenEngine() {
    fixtures::UseDisks({DiskName()});
    ASSERT_EQ(kvLibOpen(), RC_OK);
    // Set as soon as the library is open, so CloseEngine still closes it when an assertion below
    // ends this method early.
    open = true;
    DISK_INFO* list = nullptr;
    ASSERT_EQ(kvGetDiskList(&list), RC_OK);
    ASSERT_NE(list, nullptr);
    for (PARTITION_INFO* p = list->FirstPi; p != nullptr; p = p->Next)
        if (p->Kind == FS_NTFS && p->StartSect == START) {
            pi = *p;
            // `pi` is a copy cut off from the engine's list: changing its size leaves the engine's
            // own record alone.
            pi.Next = nullptr;
            return;
        }
    std::string seen;
    for (PARTITION_INFO* p = list->FirstPi; p != nullptr; p = p->Next)
        seen += " " + std::to_string(p->StartSect) + ":" + std::to_string(p->Kind) + "/" + std::to_string(p->Type);
    FAIL() << "no NTFS partition at sector " << START << ";" << seen;
}

void NtfsDisk::CloseEngine() {
    if (open) (void)kvLibClose();   // tear-down
    open = false;
}

std::string NtfsDisk::Extract() {
    const std::string out = tmp.file("part.img");
    // Cuts by `sectors`, so a caller that formatted less than the whole partition must set it
    // first. The byte flags allow a size that is no multiple of 1M. Each call writes the same
    // part.img, replacing the previous extract.
    fixtures::RunOk("dd if=" + fixtures::Quote(disk) + " of=" + fixtures::Quote(out) + " bs=1M skip=" +
                    std::to_string(START * 512) + " count=" + std::to_string(uint64_t(sectors) * 512) +
                    " iflag=skip_bytes,count_bytes conv=sparse status=none");
    return out;
}

std::vector<uint8_t> NtfsDisk::Read(uint32_t sector, uint32_t count) {
    return fixtures::ReadImage(disk, START + uint64_t(sector), count);
}

void NtfsDisk::Write(uint32_t sector, const std::vector<uint8_t>& data) {
    fixtures::WriteImage(disk, START + uint64_t(sector), data);
}

std::string NtfsDisk::DiskSum() { return fixtures::Sha256(disk); }

bool StartEngine(const std::string& diskName, const std::function<void()>& plan) {
    fixtures::UseDisks({diskName});
    if (plan) plan();
    char program[] = "corvalot";
    char* argv[] = {program, nullptr};
    void* engine = nullptr;
    // The result is kept before the stop, which runs whether or not the start succeeded.
    const bool started = enStartEngine(2, nullptr, 1, argv, 0, &engine, 0) == RC_OK;
    (void)enStopEngine();   // tear-down
    return started;
}

Verdict Judge(const std::string& image, bool badSectors) {
    const std::string bad = badSectors ? "--bad-sectors " : "";
    Verdict v;
    std::string out;
    // Every tool runs even after one has failed, so `output` holds the full story for the failure
    // message.
    v.ntfsinfo = fixtures::Run("ntfsinfo -m " + fixtures::Quote(image) + " 2>&1", &out) == 0;
    v.output += out;
    v.ntfsfix = fixtures::Run("ntfsfix -n " + fixtures::Quote(image) + " 2>&1", &out) == 0;
    v.output += out;
    // --check alone passes a volume whose accounting is wrong; --info
    // counts the clusters.
    v.ntfsresize = fixtures::Run("ntfsresize --check --no-progress-bar " + bad + fixtures::Quote(image) + " 2>&1", &out) == 0;
    v.output += out;
    // The earlier verdict stands last in the && so that this run is not skipped when --check
    // failed; both must pass.
    v.ntfsresize = fixtures::Run("ntfsresize --info --force --no-progress-bar " + bad + fixtures::Quote(image) + " 2>&1",
                                 &out) == 0 && v.ntfsresize;
    v.output += out;
    return v;
}

std::map<std::string, std::string> MftInfo(const std::string& image) {
    std::string out;
    // The exit status is ignored: a failed run shows up as missing keys.
    fixtures::Run("ntfsinfo -m " + fixtures::Quote(image) + " 2>/dev/null", &out);
    std::map<std::string, std::string> info;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first colon, so a value may contain more of them; "  Cluster Size: 4096"
        // becomes "Cluster Size" -> "4096". When a key is repeated, its first value is kept.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto trim = [](std::string s) {
            const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        const std::string key = trim(line.substr(0, colon));
        if (!info.count(key)) info[key] = trim(line.substr(colon + 1));
    }
    return info;
}

std::string NtfscatSum(const std::string& image, const std::string& path, bool dirty) {
    std::string data;
    // Manifest paths have no leading slash, so one is added. An empty file still has an md5, which
    // keeps "" distinct as the sign of failure.
    if (fixtures::Run(std::string(dirty ? "ntfscat -f " : "ntfscat ") + fixtures::Quote(image) + " " + fixtures::Quote("/" + path) + " 2>/dev/null",
                      &data) != 0)
        return "";
    return Sum(data);
}

std::vector<std::string> NtfslsNames(const std::string& image, const std::string& dir) {
    std::string out;
    fixtures::Run("ntfsls -a -s -p " + fixtures::Quote(dir) + " " + fixtures::Quote(image) + " 2>/dev/null", &out);
    std::vector<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) names.push_back(line);
    return names;
}

std::string Sum(const std::string& data) { return ntfsfixtures::Md5(data); }

std::string Findings(const RECORDING_CALLBACK& cb) {
    std::string s;
    for (const ERROR_CALL& e : cb.Errors)
        s += " " + std::to_string(e.Code) + "/" + std::to_string(e.Severity) + "(" + std::to_string(e.First) + "," +
             std::to_string(e.Second) + ")";
    return s;
}

void ExpectCheckedClean(PARTITION_INFO* pi) {
    RECORDING_CALLBACK cb;
    // `cb` is not handed to the check, yet its Errors are read afterwards, so it has to exist
    // before the call. The limits are set on the shared counter first.
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    EXPECT_EQ(kvNtfsCheckDisk(pi, nullptr), RC_OK) << Findings(cb);
    for (const ERROR_CALL& e : cb.Errors) EXPECT_EQ(e.Severity, SEV_WARNING) << e.Code << " " << e.First;
}

PARTITION_INFO* Listed(uint8_t kind, uint32_t start) {
    DISK_INFO* list = nullptr;
    if (kvGetDiskList(&list) != RC_OK || !list) return nullptr;
    // Returns the engine's own record, not a copy as in `pi`. Free space is matched past `start`
    // because its exact first sector depends on where the partition before it ends.
    for (PARTITION_INFO* p = list->FirstPi; p; p = p->Next)
        if (p->Kind == kind && (kind == FS_FREE ? p->StartSect > start : p->StartSect == start)) return p;
    return nullptr;
}

}  // namespace ntfstest
