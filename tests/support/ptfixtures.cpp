/*
 * Makes disk images whose partition tables come from fdisk, sfdisk or hand-built sectors, opens
 * the engine on them and reads results back. The engine's record list and sfdisk's JSON both
 * become Part vectors, so a test can compare the two with ==. Open and Close share the argument
 * arrays, the open flag and the engine's own globals, so one open is live at a time. Pointers from
 * Find lead into the engine's lists and end with Close or the next Open.
 */
#include "tests/support/ptfixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"
#include "tests/support/fixtures.h"

namespace ptfix {
namespace {
// Owns the switch strings. g_argv points into them and g_Start.Argv points at g_argv, so both stay
// at file scope to outlive Open.
std::vector<std::string> g_args;
std::vector<char*> g_argv;
bool g_open = false;

}  // namespace

// Splits an absolute sector into cylinder, head and 1-based sector. Sector 2048 is cylinder 0,
// head 32, sector 33, giving bytes 20 21 00. A sector past cylinder 1023 gives FE FF FF.
void PutChs(uint64_t sector, uint8_t* out) {
    uint64_t cyl = sector / CYL, head = (sector / 63) % 255, sect = sector % 63 + 1;
    if (cyl > 1023) {
        cyl = 1023;
        head = 254;
        sect = 63;
    }
    out[0] = uint8_t(head);
    // The cylinder has ten bits: its top two share this byte with the six-bit sector. Cylinder 300
    // (0x12C) puts 0x40 here and 0x2C in the next byte.
    out[1] = uint8_t((sect & 0x3F) | ((cyl >> 2) & 0xC0));
    out[2] = uint8_t(cyl);
}

std::string ToString(const std::vector<Part>& parts) {
    std::string s;
    for (const auto& p : parts) {
        char line[96];
        snprintf(line, sizeof line, "start=%llu size=%llu type=%x%s\n", (unsigned long long)p.start,
                 (unsigned long long)p.size, p.type, p.boot ? " boot" : "");
        s += line;
    }
    return s;
}

std::vector<Part> ByStart(std::vector<Part> parts) {
    // The sort is stable, so parts with equal starts keep the order they came in.
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.start < b.start; });
    return parts;
}

void MakeImage(const std::string& path, uint32_t cylinders) {
    fixtures::MakeSparseFile(path, uint64_t(cylinders) * CYL * 512);
}

void Sfdisk(const std::string& path, const std::string& script) {
    // printf '%s' passes the script on unchanged, so its line breaks must be real ones; a
    // backslash-n would reach sfdisk as two characters.
    fixtures::RunOk("printf '%s' " + fixtures::Quote(script) + " | sfdisk -q --no-reread --no-tell-kernel " +
                    fixtures::Quote(path));
}

void FdiskDos(const std::string& path, const std::string& keys) {
    std::string out;
    int rc = fixtures::Run("printf '%s' " + fixtures::Quote(keys) + " | fdisk -c=dos -u=cylinders " +
                               fixtures::Quote(path) + " 2>&1",
                           &out);
    // Not fatal: the test goes on after a failed fdisk, with fdisk's messages in the report.
    EXPECT_EQ(rc, 0) << out;
}

std::vector<Part> SfdiskParts(const std::string& path) {
    std::string json;
    // The exit status is not looked at. If sfdisk prints no JSON, nothing matches below and the
    // list comes back empty.
    fixtures::Run("sfdisk -J " + fixtures::Quote(path) + " 2>/dev/null", &json);
    std::vector<Part> parts;
    // Matches one innermost object with a "node" key. Since no brace may occur inside the match,
    // the enclosing table object is never taken for a partition.
    static const std::regex object("\\{[^{}]*\"node\"[^{}]*\\}");
    static const std::regex start("\"start\":\\s*(\\d+)"), size("\"size\":\\s*(\\d+)"),
        type("\"type\":\\s*\"([0-9a-fA-F]+)\""), boot("\"bootable\":\\s*true");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), object); it != std::sregex_iterator(); ++it) {
        std::string o = it->str();
        std::smatch m;
        // Zeroed first, so a field that is absent from the object reads as 0.
        Part p{};
        if (std::regex_search(o, m, start)) p.start = std::stoull(m[1]);
        if (std::regex_search(o, m, size)) p.size = std::stoull(m[1]);
        if (std::regex_search(o, m, type)) p.type = unsigned(std::stoul(m[1], nullptr, 16));
        p.boot = std::regex_search(o, boot);
        parts.push_back(p);
    }
    return parts;
}

bool SfdiskVerifies(const std::string& path, std::string* out) {
    std::string text;
    int rc = fixtures::Run("sfdisk -V " + fixtures::Quote(path) + " 2>&1", &text);
    if (out) *out = text;
    return rc == 0 && text.find("No errors detected") != std::string::npos;
}

// Walks the list in the engine's order; use ByStart on both sides when sfdisk's order may differ.
std::vector<Part> EngineParts(const DISK_INFO* disk) {
    std::vector<Part> parts;
    for (const PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (p->Kind != FS_FREE && p->Kind != FS_EPBR)
            parts.push_back(Part{p->StartSect, p->NumSects, p->Type, (p->Flags & PI_ACTIVE) != 0});
    return parts;
}

std::vector<Free> FreeRegions(const DISK_INFO* disk) {
    std::vector<Free> regions;
    for (const PARTITION_INFO* p = disk->FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE) regions.push_back(Free{p->StartSect, p->NumSects, (p->Flags & PI_LOGICAL) != 0});
    return regions;
}

uint32_t Open(const std::vector<std::string>& disks, const std::vector<std::string>& switches, bool useDisks) {
    // The earlier open must end before g_args and g_argv, which it was given, are rebuilt.
    Close();
    if (useDisks) fixtures::UseDisks(disks);
    g_args = {"corvalot"};
    g_args.insert(g_args.end(), switches.begin(), switches.end());
    g_argv.clear();
    for (auto& a : g_args) g_argv.push_back(a.data());
    // The null ends the array as in main's argv; Argc is taken from g_args and so does not count
    // it.
    g_argv.push_back(nullptr);
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.CharSet = CS_OEM;
    g_Start.Argv = g_argv.data();
    g_Start.Argc = uint32_t(g_args.size());
    // Clears every library flag but the trace echo, so a TraceCapture made before Open goes on
    // capturing.
    g_LibFlags &= LF_TRACE_ECHO;
    // Set before the open and whatever it returns, so that Close also tidies up after an open that
    // failed.
    g_open = true;
    return kvLibOpen();
}

void Close() {
    // Makes a repeated Close, or one without an Open, do nothing.
    if (!g_open) return;
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    (void)kvLibClose();   // tear-down
    g_open = false;
}

PARTITION_INFO* Find(uint32_t start, uint8_t kind, int disk) {
    for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
        if (p->StartSect == start && p->Kind == kind) return p;
    return nullptr;
}

// Mixes the bytes in order, independent of the read size. The start sector is not mixed in, so a
// region moved elsewhere unchanged keeps its digest. A read error or the end of the file stops it,
// and the digest covers the bytes read so far.
uint64_t Digest(const std::string& path, uint64_t start, uint64_t count) {
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    uint64_t h = 1469598103934665603ull;
    std::vector<uint8_t> buf(1 << 20);
    uint64_t off = start * 512, left = count * 512;
    while (fd >= 0 && left > 0) {
        size_t n = left < buf.size() ? size_t(left) : buf.size();
        ssize_t r = pread(fd, buf.data(), n, off_t(off));
        if (r <= 0) break;
        for (ssize_t i = 0; i < r; i++) h = (h ^ buf[size_t(i)]) * 1099511628211ull;
        off += uint64_t(r);
        left -= uint64_t(r);
    }
    if (fd >= 0) close(fd);
    return h;
}

// Writes four sectors from start+1 and the last four of the region; sector `start` itself stays as
// it was. The count must be at least 5 to keep that, and at least 9 for the two blocks not to
// overlap: count 9 gives start+1..start+4 and start+5..start+8.
void Mark(const std::string& path, uint64_t start, uint64_t count, uint8_t seed) {
    std::vector<uint8_t> data(512 * 4);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(seed + i * 7);
    fixtures::WriteImage(path, start + 1, data);
    fixtures::WriteImage(path, start + count - 4, data);
}

std::string ListText(const DISK_INFO* disk) {
    std::string s;
    for (const PARTITION_INFO* p = disk->FirstPi; p; p = p->Next) {
        if (p->Kind == FS_FREE) continue;
        char line[128];
        snprintf(line, sizeof line, "%u+%u type %02X kind %u flags %02X table %d/%d\n", unsigned(p->StartSect),
                 unsigned(p->NumSects), unsigned(p->Type), unsigned(p->Kind), unsigned(p->Flags),
                 p->TableSect == NO_TABLE_SECTOR ? -1 : int(p->TableSect), p->Slot == NO_SLOT ? -1 : int(p->Slot));
        s += line;
    }
    return s;
}

std::vector<uint8_t> TableSector(const std::vector<Entry>& entries, bool signature) {
    std::vector<uint8_t> s(512, 0);
    for (const auto& e : entries) {
        // The slot must be 0 to 3: slot 3 fills bytes 494 to 509, right up to the signature at
        // 510.
        uint8_t* p = s.data() + 446 + 16 * e.slot;
        p[0] = e.boot;
        PutChs(e.start, p + 1);
        p[4] = e.type;
        // CHS of the last sector: start 63 and size 16002 end at 16064, giving FE 3F 00. With size
        // 0 nothing is subtracted, which keeps start 0 from wrapping round.
        PutChs(e.start + e.size - (e.size ? 1 : 0), p + 5);
        // The stored start is separate from the absolute one because extended tables hold relative
        // starts: a logical partition at 16128 whose table is at 16065 stores 63.
        Put32(p + 8, uint32_t(e.stored));
        Put32(p + 12, uint32_t(e.size));
    }
    if (signature) Put16(s.data() + 510, 0xAA55);
    return s;
}

void PutTable(const std::string& path, uint64_t sector, const std::vector<Entry>& entries, bool signature) {
    fixtures::WriteImage(path, sector, TableSector(entries, signature));
}

}  // namespace ptfix
