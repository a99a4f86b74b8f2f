/*
 * Builds and inspects disk images through command-line tools. The constructor partitions an image,
 * Fat and PutFile fill volumes in it, and Open hands it to the engine. At and Free then walk the
 * engine's records of disk 0, while the other queries read the image itself and so show what
 * reached the disk.
 */
#include "tests/engine/ops_fixture.h"

#include <gtest/gtest.h>

#include "engine/tables/ptable.h"

namespace opsfix {

// img takes its path from tmp, so tmp has to stay declared before it.
Disk::Disk(uint32_t cylinders, const std::string& fdiskKeys) : img(tmp.file("disk.img")) {
    ptfix::MakeImage(img, cylinders);
    if (!fdiskKeys.empty()) ptfix::FdiskDos(img, fdiskKeys + "w\n");
}

// The body runs before the members are destroyed, so the engine lets go of the image before its
// directory is removed.
Disk::~Disk() { ptfix::Close(); }

void Disk::Fat(uint32_t start, uint32_t size, int bits, const std::string& label, uint32_t serial) {
    char id[16];
    snprintf(id, sizeof id, "%08X", serial);
    // mkfs.fat takes its offset in sectors but its size in 1024-byte blocks, hence size / 2: 101
    // sectors give 50 blocks, and the odd sector stays unused.
    fixtures::RunOk("mkfs.fat -F " + std::to_string(bits) + " -g 255/63 -h " + std::to_string(start) + " -n " +
                    fixtures::Quote(label) + " -i " + id + " --offset=" + std::to_string(start) + " " +
                    fixtures::Quote(img) + " " + std::to_string(size / 2) + " >/dev/null");
}

void Disk::PutFile(uint32_t start, const std::string& name, const std::string& text) {
    const std::string host = tmp.file("put.txt");
    fixtures::RunOk("printf '%s' " + fixtures::Quote(text) + " > " + fixtures::Quote(host));
    // mtools wants the offset behind @@ in bytes. The product is 64-bit because sector 8,388,608
    // already lies at byte 2^32.
    fixtures::RunOk("mcopy -o -i " + fixtures::Quote(img + "@@" + std::to_string(uint64_t(start) * 512)) + " " +
                    fixtures::Quote(host) + " ::/" + name);
}

bool Disk::Open() {
    if (ptfix::Open({img}) != 0) return false;
    RefreshAllOperations();
    return true;
}

PARTITION_INFO* Disk::At(uint32_t start) {
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->StartSect == start && PiClass(p) & (PC_PRIMARY | PC_LOGICAL)) return p;
    return nullptr;
}

// Counts free records only, from 0: the && leaves index alone on other records, so Free(1) skips
// one free record and returns the next, or null.
PARTITION_INFO* Disk::Free(int index) {
    for (PARTITION_INFO* p = g_Disks[0].FirstPi; p; p = p->Next)
        if (p->Kind == FS_FREE && index-- == 0) return p;
    return nullptr;
}

// The table starts at byte 446 with 16 bytes an entry and the type at offset 4, so slot 1 has its
// type at byte 466.
uint8_t Disk::MbrType(int slot) const { return fixtures::ReadImage(img, 0, 1)[446 + 16 * slot + 4]; }
uint8_t Disk::MbrBoot(int slot) const { return fixtures::ReadImage(img, 0, 1)[446 + 16 * slot]; }

bool Disk::Verifies(std::string* out) const { return ptfix::SfdiskVerifies(img, out); }

bool Disk::FsckClean(uint32_t start, uint32_t size, std::string* out) const {
    const std::string part = tmp.file("part.img");
    fixtures::RunOk("dd if=" + fixtures::Quote(img) + " of=" + fixtures::Quote(part) + " bs=512 skip=" +
                    std::to_string(start) + " count=" + std::to_string(size) + " conv=sparse status=none");
    std::string text;
    int rc = fixtures::Run("fsck.fat -n " + fixtures::Quote(part) + " 2>&1", &text);
    fixtures::Run("rm -f " + fixtures::Quote(part));
    if (out) *out = text;
    return rc == 0;
}

// The exit status is dropped; a tool's error message comes back as part of the text.
std::string Disk::Mtools(const std::string& command, uint32_t start, const std::string& args) const {
    std::string out;
    fixtures::Run(command + " -i " + fixtures::Quote(img + "@@" + std::to_string(uint64_t(start) * 512)) + " " +
                      args + " 2>&1",
                  &out);
    return out;
}

std::string Primary(int number, int first, int last) {
    return "n\np\n" + std::to_string(number) + "\n" + std::to_string(first) + "\n" + std::to_string(last) + "\n";
}
std::string Extended(int number, int first, int last) {
    return "n\ne\n" + std::to_string(number) + "\n" + std::to_string(first) + "\n" + std::to_string(last) + "\n";
}
std::string Logical(int first, int last) {
    return "n\nl\n" + std::to_string(first) + "\n" + std::to_string(last) + "\n";
}
// Type(1, "6") gives "t\n1\n6\n", and without ask "t\n6\n". A number fdisk did not ask for would
// be taken as the type.
std::string Type(int number, const std::string& hex, bool ask) {
    return "t\n" + (ask ? std::to_string(number) + "\n" : std::string()) + hex + "\n";
}
std::string Active(int number, bool ask) { return "a\n" + (ask ? std::to_string(number) + "\n" : std::string()); }

ptfix::Part PartAt(const Disk& d, uint64_t start) {
    for (const auto& p : ptfix::SfdiskParts(d.img))
        if (p.start == start) return p;
    return ptfix::Part{0, 0, 0, false};
}

std::string Label(const Disk& d, uint32_t start) { return d.Mtools("mlabel", start, "-s ::"); }

}  // namespace opsfix
