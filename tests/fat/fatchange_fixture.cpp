/*
 * Builds a disk image with one FAT volume out of shell tools, hands it to the engine and reads
 * back what other tools see of it. Make comes first, since it sets start and the partition number
 * on which sector access, the mtools path and the table lookup depend; Fill then lays out files,
 * and OpenEngine leaves the matching engine record in pi until CloseEngine. Snapshot and Fsck look
 * at the image through mtools and fsck.fat, not through the engine. The free functions run a job
 * for many indexes in forked processes, tally the resulting lines and make reproducible file
 * contents.
 */
#include "tests/fat/fatchange_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/diskio.h"
#include "engine/core/kvlib.h"

namespace fatchange {

namespace {

// Linear congruential step modulo 2^32. The low bits of such a generator repeat after short
// periods, so they are dropped and 24 bits remain.
uint32_t Rand(uint32_t* s) {
    *s = *s * 1103515245u + 12345u;
    return *s >> 8;
}

uint32_t Le16(const std::vector<uint8_t>& b, size_t o) { return uint32_t(b[o] | (b[o + 1] << 8)); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t o) {
    return uint32_t(b[o]) | (uint32_t(b[o + 1]) << 8) | (uint32_t(b[o + 2]) << 16) | (uint32_t(b[o + 3]) << 24);
}

// FAT16 is 0x04 while the sector count fits 16 bits and 0x06 above that: four cylinders are 64260
// sectors and get 0x04, five are 80325 and get 0x06.
uint8_t TypeFor(int bits, uint32_t sectors) {
    if (bits == 12) return 0x01;
    if (bits == 32) return 0x0B;
    return sectors <= 0xFFFF ? 0x04 : 0x06;
}

}  // namespace

// Results pass through files because a forked worker has its own copy of memory: what job changes
// or asserts stays there, and only its line reaches the caller.
std::vector<std::string> ForEachIndex(uint64_t count, const std::string& scratchDir,
                                      const std::function<std::string(uint64_t k)>& job) {
    const size_t parallel = FORK_WORKERS;
    auto resultFile = [&](uint64_t k) { return scratchDir + "/k" + std::to_string(k) + ".result"; };
    std::vector<pid_t> running;
    // Waits until at most keep workers run. waitpid takes whichever child ends first, so its pid
    // has to be looked up in the list.
    auto reap = [&](size_t keep) {
        while (running.size() > keep) {
            int st = 0;
            const pid_t done = waitpid(-1, &st, 0);
            for (size_t i = 0; i < running.size(); i++)
                if (running[i] == done) running.erase(running.begin() + long(i));
        }
    };
    for (uint64_t k = 1; k <= count; k++) {
        reap(parallel - 1);
        const pid_t worker = fork();
        if (worker == 0) {
            const std::string line = job(k);
            std::ofstream(resultFile(k)) << line;
            // The temporary stream above was flushed and closed at the end of its statement. _exit
            // skips the exit handlers and stdio buffers inherited from the parent, which would
            // otherwise run or be written twice.
            _exit(0);
        }
        running.push_back(worker);
    }
    reap(0);
    std::vector<std::string> lines;
    for (uint64_t k = 1; k <= count; k++) {
        std::ifstream in(resultFile(k));
        std::stringstream text;
        text << in.rdbuf();
        // The stream is in a failed state when the file could not be opened, as after a worker
        // that died before writing.
        lines.push_back(in ? text.str() : "no result");
        // Removed once read, so that a later run in the same directory cannot take an old line for
        // its own.
        std::remove(resultFile(k).c_str());
    }
    return lines;
}

std::map<std::string, uint64_t> CountOutcomes(const std::vector<std::string>& lines, const std::string& marked) {
    std::map<std::string, uint64_t> counts;
    bool markedSeen = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& line = lines[i];
        // The prefix includes the blank, so a bare "ok" fails too. Failing lines are not counted,
        // and the loop goes on to name the others.
        if (line.rfind("ok ", 0) != 0) {
            ADD_FAILURE() << "write " << i + 1 << " of " << lines.size() << ": " << line;
            continue;
        }
        // Tested before markedSeen is updated, so the first marked line itself passes and only the
        // lines after it are held to the rule.
        if (line == "ok whole") EXPECT_FALSE(markedSeen) << "write " << i + 1 << ": whole again after the point of no return";
        markedSeen = markedSeen || line == marked;
        counts[line]++;
    }
    return counts;
}

// Gives an empty string when both texts end together. Lines a, b against a alone give "was: b" and
// "now: (end)"; a final newline on one side only makes no difference.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    for (;;) {
        const bool ea = !std::getline(ia, la), eb = !std::getline(ib, lb);
        if (ea && eb) return "";
        if (ea || eb || la != lb)
            return "was: " + (ea ? std::string("(end)") : la) + "\nnow: " + (eb ? std::string("(end)") : lb);
    }
}

void WriteFile(const std::string& path, uint32_t size, uint32_t seed) {
    std::string data(size, '\0');
    uint32_t s = seed * 2654435761u + size;
    for (uint32_t i = 0; i < size; i++) data[i] = char(Rand(&s));
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), std::streamsize(data.size()));
}

// The mtools form for a file system inside an image is file@@byte offset: start 63 gives @@32256.
// Widened first, as an offset past 4 GiB would wrap in 32 bits.
std::string ChangeDisk::Image() const { return disk + "@@" + std::to_string(uint64_t(start) * 512); }

std::string ChangeDisk::Mtools(const std::string& command, const std::string& args) {
    return fixtures::RunOk(command + " -i " + fixtures::Quote(Image()) + " " + args);
}

void ChangeDisk::Make(const DiskShape& shape) {
    fixtures::MakeSparseFile(disk, uint64_t(shape.diskCylinders) * CYL * 512);
    const std::string last = std::to_string(shape.cylinders);
    char type[8];
    std::snprintf(type, sizeof type, "%x", TypeFor(shape.bits, shape.cylinders * CYL));
    std::string script;
    if (!shape.logical) {
        // One primary from cylinder 1 (sector 63) to the given cylinder.
        script = "n\\np\\n1\\n1\\n" + last + "\\nt\\n" + type + "\\nw\\n";
        // The first track holds the partition table, so the partition starts 63 sectors in and is
        // that much shorter: two cylinders give 32130 - 63 = 32067 sectors.
        start = SPT;
        sectors = shape.cylinders * CYL - SPT;
        partitionNumber_ = 1;
    } else {
        // A small primary, then an extended partition over the rest holding
        // one logical partition of the given size.
        const std::string lastLogical = std::to_string(1 + shape.cylinders);
        script = "n\\np\\n1\\n1\\n1\\nn\\ne\\n2\\n2\\n" + std::to_string(shape.diskCylinders) + "\\nn\\nl\\n2\\n" +
                 lastLogical + "\\nt\\n5\\n" + type + "\\nw\\n";
        // The logical partition starts one track into the extended one, whose first sector holds
        // its own table: 16065 + 63 = 16128. Logical partitions are numbered from 5, however few
        // primaries there are.
        start = CYL + SPT;
        sectors = shape.cylinders * CYL - SPT;
        partitionNumber_ = 5;
    }
    // fdisk's exit status is discarded here; the comparison with the table read back below decides
    // whether it worked.
    fixtures::RunOk("printf '" + script + "' | fdisk -c=dos -u=cylinders " + fixtures::Quote(disk) +
                    " >/dev/null 2>&1; true");
    uint32_t s, n, t;
    TableEntry(&s, &n, &t);
    ASSERT_EQ(s, start) << TableDump();
    ASSERT_EQ(n, sectors) << TableDump();
    const std::string part = tmp.file("part.img");
    fixtures::MakeSparseFile(part, uint64_t(sectors) * 512);
    // -h records the sectors before the volume, which for a logical partition count from its own
    // extended table, not from the start of the disk.
    std::string cmd = "mkfs.fat -F " + std::to_string(shape.bits) + " -s " + std::to_string(shape.sectsPerCluster) +
                      " -h " + std::to_string(shape.logical ? SPT : start) + " -S 512";
    if (shape.label != nullptr) cmd += std::string(" -n ") + shape.label;
    if (shape.rootEntries != 0) cmd += " -r " + std::to_string(shape.rootEntries);
    fixtures::RunOk(cmd + " " + fixtures::Quote(part) + " >/dev/null");
    // notrunc keeps the rest of the disk image. sparse skips blocks of zeros instead of writing
    // them, which is right only while the target already reads as zeros.
    fixtures::RunOk("dd if=" + fixtures::Quote(part) + " of=" + fixtures::Quote(disk) + " bs=512 seek=" +
                    std::to_string(start) + " conv=notrunc,sparse status=none && rm -f " + fixtures::Quote(part));
}

void ChangeDisk::CopyIn(const std::string& hostDir, const std::string& volumeDir) {
    // Changing directory first lets * name the top-level entries alone, so hostDir itself does not
    // appear in the volume.
    fixtures::RunOk("cd " + fixtures::Quote(hostDir) + " && mcopy -s -Q -i " + fixtures::Quote(Image()) + " * " +
                    fixtures::Quote(volumeDir));
}

void ChangeDisk::Fill(uint32_t files, uint32_t rootFiles, uint32_t seed) {
    uint32_t s = seed;
    // Generation one: root files, a deep chain of folders, folders with long names.
    const std::string a = tmp.file("gen1");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(a));
    for (uint32_t i = 0; i < rootFiles; i++)
        WriteFile(a + "/" + (i % 2 ? "root file " + std::to_string(i) + ".txt" : "R" + std::to_string(i) + ".DAT"),
                  Rand(&s) % 3000, seed + i);
    std::string deep = a;
    for (uint32_t d = 0; d < 12; d++) {
        deep += "/" + std::string(d % 2 ? "Deeper Level " : "D") + std::to_string(d);
        fixtures::RunOk("mkdir -p " + fixtures::Quote(deep));
        WriteFile(deep + "/file at depth " + std::to_string(d) + ".bin", 700 + Rand(&s) % 9000, seed + 1000 + d);
    }
    std::vector<std::string> dirs;
    for (uint32_t d = 0; d < 8; d++) {
        dirs.push_back(a + "/Folder With A Long Name " + std::to_string(d));
        fixtures::RunOk("mkdir -p " + fixtures::Quote(dirs.back()));
    }
    std::vector<std::string> odd;
    for (uint32_t i = 0; i < files; i++) {
        const std::string& dir = dirs[Rand(&s) % dirs.size()];
        const std::string path = dir + "/" + (i % 3 ? "document number " + std::to_string(i) + ".text"
                                                     : "F" + std::to_string(i) + ".BIN");
        WriteFile(path, Rand(&s) % 24000, seed + 2000 + i);
        if (i % 2) odd.push_back(path.substr(a.size() + 1));
    }
    CopyIn(a);
    // Holes: every other file goes, and bigger files fill the holes in pieces.
    std::string del;
    for (const auto& p : odd) del += " " + fixtures::Quote("::/" + p);
    if (!del.empty()) Mtools("mdel", del);
    for (const auto& p : odd) fixtures::Run("rm -f " + fixtures::Quote(a + "/" + p));
    const std::string b = tmp.file("gen2");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(b + "/Fragmented Files"));
    // At 60000 bytes or more these exceed every deleted file, which is under 24000, so none fits
    // the hole left by a single one.
    for (uint32_t i = 0; i < 6; i++)
        WriteFile(b + "/Fragmented Files/spread over holes " + std::to_string(i) + ".dat", 60000 + Rand(&s) % 90000,
                  seed + 5000 + i);
    CopyIn(b);
    // Near the end: a chain that no entry owns holds the middle of the volume
    // while the last files are written, and is freed afterwards.
    const BootFields f = Boot();
    // The root directory is rounded up to whole sectors: 512 entries of 32 bytes take 32. On FAT32
    // rootEntries is 0 and adds nothing.
    const uint32_t firstData = f.reserved + f.fats * f.sectsPerFat + (f.rootEntries * 32 + 511) / 512;
    const uint32_t clusters = (f.totalSects - firstData) / f.sectsPerCluster;
    const uint32_t entryBytes = f.fsType == "FAT32   " ? 4 : 2;
    // FAT12 entries are not words: its last files are written where they fall.
    const std::string c = tmp.file("gen3");
    fixtures::RunOk("mkdir -p " + fixtures::Quote(c + "/At The End"));
    for (uint32_t i = 0; i < 12; i++)
        WriteFile(c + "/At The End/tail file " + std::to_string(i) + ".bin", 3000 + Rand(&s) % 30000, seed + 7000 + i);
    if (f.fsType == "FAT12   ") {
        CopyIn(c);
        return;
    }
    std::vector<uint8_t> fat = Read(f.reserved, f.sectsPerFat);
    auto get = [&](uint32_t c) { return entryBytes == 4 ? Le32(fat, c * 4) & 0x0FFFFFFF : Le16(fat, c * 2); };
    auto put = [&](uint32_t c, uint32_t v) {
        for (uint32_t k = 0; k < entryBytes; k++) fat[c * entryBytes + k] = uint8_t(v >> (8 * k));
    };
    std::vector<uint32_t> held;
    // Cluster numbers start at 2. With 10000 clusters, the free ones from 2 to 8501 are marked as
    // chain ends, which leaves mcopy free space only in the last 15 percent. held remembers which
    // were free, so that chains already there survive the release.
    for (uint32_t c = 2; c < 2 + clusters * 85 / 100; c++)
        if (get(c) == 0) {
            put(c, entryBytes == 4 ? 0x0FFFFFF8 : 0xFFF8);
            held.push_back(c);
        }
    for (uint32_t k = 0; k < f.fats; k++) Write(f.reserved + k * f.sectsPerFat, fat);
    CopyIn(c);
    // Read anew, because mcopy has just entered its chains; writing back the old buffer would lose
    // them.
    fat = Read(f.reserved, f.sectsPerFat);
    for (uint32_t h : held) put(h, 0);
    for (uint32_t k = 0; k < f.fats; k++) Write(f.reserved + k * f.sectsPerFat, fat);
    // FAT32 keeps a free count that the held chain made wrong.
    if (entryBytes == 4) {
        uint32_t free = 0;
        for (uint32_t c = 2; c < 2 + clusters; c++) free += get(c) == 0;
        const std::vector<uint8_t> b = Read(0, 1);
        const uint32_t fsInfo = Le16(b, 48);
        std::vector<uint8_t> info = Read(fsInfo, 1);
        for (uint32_t k = 0; k < 4; k++) info[488 + k] = uint8_t(free >> (8 * k));
        Write(fsInfo, info);
        const uint32_t backup = Le16(b, 50);
        // The backup FSInfo lies as far from the backup boot sector as the first from sector 0,
        // for example 6 + 1 = 7. It is written only if it falls within the reserved sectors.
        if (backup != 0 && backup + fsInfo < f.reserved) Write(backup + fsInfo, info);
    }
}

void ChangeDisk::OpenEngine() {
    fixtures::UseDisks({disk});
    ASSERT_EQ(kvLibOpen(), RC_OK);
    DISK_INFO* list = nullptr;
    ASSERT_EQ(kvGetDiskList(&list), RC_OK);
    ASSERT_NE(list, nullptr);
    pi = nullptr;
    for (PARTITION_INFO* p = list->FirstPi; p != nullptr; p = p->Next)
        if (p->StartSect == start && p->Kind != FS_FREE && p->Kind != FS_EPBR && p->Kind != FS_EXTENDED) pi = p;
    ASSERT_NE(pi, nullptr);
}

// pi points into the library's list, so it is dropped together with the library.
void ChangeDisk::CloseEngine() {
    (void)kvLibClose();   // tear-down
    pi = nullptr;
}

void ChangeDisk::ReopenEngine() {
    CloseEngine();
    OpenEngine();
}

std::string ChangeDisk::Snapshot() {
    const std::string out = tmp.file("snapshot");
    fixtures::RunOk("rm -rf " + fixtures::Quote(out) + " && mkdir -p " + fixtures::Quote(out));
    fixtures::RunOk("mcopy -s -n -Q -i " + fixtures::Quote(Image()) + " ::/* " + fixtures::Quote(out) + " 2>/dev/null");
    // Relative names and the C locale make two snapshots comparable as text. Directories are
    // listed apart, so empty ones count, and zero-terminated names carry the blanks in long names.
    return fixtures::RunOk("cd " + fixtures::Quote(out) +
                           " && find . -type d | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum");
}

// start and sectors are not used here, as they may be out of date once the partition was moved or
// resized. Without a table entry both numbers are 0 and the copy is empty.
int ChangeDisk::Fsck(std::string* out) {
    uint32_t s, n, t;
    TableEntry(&s, &n, &t);
    const std::string copy = tmp.file("fsck.img");
    fixtures::RunOk("rm -f " + fixtures::Quote(copy) + " && dd if=" + fixtures::Quote(disk) + " of=" +
                    fixtures::Quote(copy) + " bs=512 skip=" + std::to_string(s) + " count=" + std::to_string(n) +
                    " conv=sparse status=none");
    return fixtures::Run("fsck.fat -n " + fixtures::Quote(copy) + " 2>&1", out);
}

std::string ChangeDisk::TableDump() { return fixtures::RunOk("sfdisk -d " + fixtures::Quote(disk) + " 2>/dev/null"); }

void ChangeDisk::TableEntry(uint32_t* startOut, uint32_t* sizeOut, uint32_t* typeOut) {
    *startOut = *sizeOut = *typeOut = 0;
    std::istringstream in(TableDump());
    std::string line;
    // The blank and colon end the name, so that partition 1 does not match a line for disk.img10.
    const std::string name = disk + std::to_string(partitionNumber_) + " :";
    while (std::getline(in, line)) {
        if (line.rfind(name, 0) != 0) continue;
        unsigned long s = 0, n = 0;
        unsigned t = 0;
        const char* p = std::strstr(line.c_str(), "start=");
        if (p) s = std::strtoul(p + 6, nullptr, 10);
        p = std::strstr(line.c_str(), "size=");
        if (p) n = std::strtoul(p + 5, nullptr, 10);
        p = std::strstr(line.c_str(), "type=");
        if (p) t = unsigned(std::strtoul(p + 5, nullptr, 16));
        *startOut = uint32_t(s);
        *sizeOut = uint32_t(n);
        *typeOut = t;
    }
}

BootFields ChangeDisk::Boot() {
    const std::vector<uint8_t> b = Read(0, 1);
    BootFields f{};
    f.bytesPerSector = Le16(b, 11);
    f.sectsPerCluster = b[13];
    f.reserved = Le16(b, 14);
    f.fats = b[16];
    f.rootEntries = Le16(b, 17);
    f.totalSects = Le16(b, 19) ? Le16(b, 19) : Le32(b, 32);
    // A zero word at 22 marks FAT32, whose table size is at 36. The same test picks the root
    // cluster and which of two places holds the type name.
    f.sectsPerFat = Le16(b, 22) ? Le16(b, 22) : Le32(b, 36);
    f.rootCluster = Le16(b, 22) ? 0 : Le32(b, 44);
    f.fsType = Le16(b, 22) ? std::string(b.begin() + 54, b.begin() + 62) : std::string(b.begin() + 82, b.begin() + 90);
    return f;
}

std::vector<uint8_t> ChangeDisk::Read(uint32_t sector, uint32_t count) {
    return fixtures::ReadImage(disk, uint64_t(start) + sector, count);
}

void ChangeDisk::Write(uint32_t sector, const std::vector<uint8_t>& data) {
    fixtures::WriteImage(disk, uint64_t(start) + sector, data);
}

}  // namespace fatchange
