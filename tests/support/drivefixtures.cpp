/*
 * Builds partitioned disk images and opens the engine on them. A test lays out an image with
 * MakeDisk, puts volumes into it with FormatFat or WriteHpfsBoot, then calls OpenEngine, looks up
 * records with RecordAt or links its own with HandMadeRecord, and ends with CloseEngine. The
 * functions after the open work on the engine's global g_Disks, so they need an open engine.
 */
#include "tests/support/drivefixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/tables/ptable.h"
#include "engine/ops/switches.h"
#include "tests/support/fixtures.h"

namespace drivefix {
namespace {
// g_Start keeps pointers to these after OpenEngine has returned, so they need static storage.
char g_program[256];
char* g_argv[2];
}  // namespace

void MakeDisk(const std::string& path, uint32_t cylinders, const std::string& script) {
    // The cast comes first so the product is taken in 64 bits: a cylinder is 16065 * 512 = 8225280
    // bytes, and 523 of them no longer fit in 32 bits.
    fixtures::MakeSparseFile(path, uint64_t(cylinders) * CYL * 512);
    fixtures::RunOk("printf '%s' " + fixtures::Quote(script) + " | sfdisk -q --no-reread --no-tell-kernel " +
                    fixtures::Quote(path));
}

void FormatFat(const std::string& path, uint32_t start, uint32_t size, int bits, const std::string& label,
               uint32_t serial) {
    char id[16];
    snprintf(id, sizeof id, "%08X", serial);
    // The offset counts sectors but the volume size counts 1 KiB blocks, hence size / 2: 32067
    // sectors give 16033 blocks.
    fixtures::RunOk("mkfs.fat -F " + std::to_string(bits) + " -g 255/63 -h " + std::to_string(start) +
                    " -n " + fixtures::Quote(label) + " -i " + id + " --offset=" + std::to_string(start) + " " +
                    fixtures::Quote(path) + " " + std::to_string(size / 2));
}

void WriteHpfsBoot(const std::string& path, uint32_t start, uint32_t size, const std::string& label,
                   uint32_t serial) {
    std::vector<uint8_t> b(512, 0);
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    memcpy(b.data(), jump, 3);
    memcpy(b.data() + 3, "IBM 20.0", 8);
    Put16(b.data() + 11, 512);
    b[13] = 1;            // sectors per cluster
    Put16(b.data() + 14, 1);
    b[21] = 0xF8;
    Put16(b.data() + 24, 63);
    Put16(b.data() + 26, 255);
    Put32(b.data() + 28, start);
    // The sector count goes into the 16-bit field when it fits and into the 32-bit one otherwise,
    // the other staying 0: 65535 is stored at 19, 65536 at 32.
    if (size < 65536) Put16(b.data() + 19, uint16_t(size));
    else Put32(b.data() + 32, size);
    b[36] = 0x80;
    b[38] = 0x29;
    Put32(b.data() + 39, serial);
    std::string padded = label;
    // Pads or cuts the label to exactly the 11 bytes copied next.
    padded.resize(11, ' ');
    memcpy(b.data() + 43, padded.data(), 11);
    memcpy(b.data() + 54, "HPFS    ", 8);
    Put16(b.data() + 510, BOOT_SIGNATURE);
    fixtures::WriteImage(path, start, b);
}

uint32_t OpenEngine(const std::vector<std::string>& disks, const char* program) {
    fixtures::UseDisks(disks);
    snprintf(g_program, sizeof g_program, "%s", program);
    g_argv[0] = g_program;
    g_argv[1] = nullptr;
    // Clears what an earlier open left before the fields are set.
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.CharSet = CS_OEM;
    g_Start.Argv = g_argv;
    g_Start.Argc = 1;
    return kvLibOpen();
}

uint32_t CloseEngine() {
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    return kvLibClose();
}

PARTITION_INFO* RecordAt(int disk, uint32_t start) {
    // The list also holds free space, containers and links, so a matching start alone is not
    // enough.
    for (PARTITION_INFO* p = g_Disks[disk].FirstPi; p; p = p->Next)
        if (p->StartSect == start && p->Kind != FS_FREE && p->Kind != FS_EXTENDED && p->Kind != FS_EPBR) return p;
    ADD_FAILURE() << "no record at disk " << disk << " sector " << start;
    return nullptr;
}

PARTITION_INFO* HandMadeRecord(int disk, uint32_t start, uint32_t size, uint8_t type, uint8_t kind) {
    DISK_INFO* d = &g_Disks[disk];
    PARTITION_INFO* pi = nullptr;
    EXPECT_EQ(kvGetMemoryT(1, &pi), 0u);
    if (!pi) return nullptr;
    memset(pi, 0, sizeof *pi);
    pi->Disk = d;
    pi->Flags = PI_LINKED;
    pi->StartSect = start;
    pi->NumSects = size;
    pi->UsedSects = size;
    pi->EntryCount = 1;
    pi->Room = size;
    pi->SectsPerCyl = uint32_t(d->Heads) * d->SectsPerTrack;
    // Start 63 with 16065 sectors per cylinder gives 16002; a start on a cylinder boundary gives
    // the full 16065, not 0. The disk's geometry must be non-zero here.
    pi->ToNextCyl = pi->SectsPerCyl - start % pi->SectsPerCyl;
    pi->Type = type;
    pi->Kind = kind;
    pi->Letter = '*';
    pi->BytesPerSect = 512;
    pi->SectMultiplier = 1;
    // Walks the links themselves, so inserting at the head needs no special case. The list stays
    // in ascending order, and a record with an equal start goes behind those already there, where
    // RecordAt finds it last.
    PARTITION_INFO** link = &d->FirstPi;
    while (*link && (*link)->StartSect <= start) link = &(*link)->Next;
    pi->Next = *link;
    *link = pi;
    return pi;
}

}  // namespace drivefix
