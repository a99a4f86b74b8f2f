/*
 * Reads and rewrites single NTFS structures on a test disk. The constructor takes the sizes and
 * places from the boot sector. Record and IndexBuffer read a structure and give its sectors their
 * real end bytes back, and their Put counterparts stamp the ends again and queue the result. A
 * read made before Apply still sees the old bytes, so two changes to one record must be made in
 * one copy.
 */
#include "tests/ntfs/ntfsplant.h"

#include <gtest/gtest.h>
#include <cstring>

#include "engine/core/diskio.h"
#include "ntfs/ntfsdefs.h"

namespace ntfstest {

namespace {

// For `usa` 0x2A the bytes at 1022 and 1023 of the second sector come from 0x2E and 0x2F.
void Unfix(std::vector<uint8_t>& b, uint32_t usa) {
    for (uint32_t i = 0; i < b.size() / 512; i++) {
        b[(i + 1) * 512 - 2] = b[usa + 2 + 2 * i];
        b[(i + 1) * 512 - 1] = b[usa + 3 + 2 * i];
    }
}

void Fix(std::vector<uint8_t>& b, uint32_t usa) {
    for (uint32_t i = 0; i < b.size() / 512; i++) {
        // The real end bytes are saved before the number at `usa` overwrites them.
        b[usa + 2 + 2 * i] = b[(i + 1) * 512 - 2];
        b[usa + 3 + 2 * i] = b[(i + 1) * 512 - 1];
        b[(i + 1) * 512 - 2] = b[usa];
        b[(i + 1) * 512 - 1] = b[usa + 1];
    }
}

uint64_t Get64At(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

}  // namespace

Planter::Planter(NtfsDisk& d) : D(d) {
    std::vector<uint8_t> boot = d.Read(0, 1);
    ClusterBytes = boot[0x0D] * 512u;
    const int8_t n = int8_t(boot[0x40]);
    // A negative byte is a power of two: 0xF6 is -10 and gives 1024 bytes.
    RecordSize = n < 0 ? 1u << -n : uint32_t(n) * ClusterBytes;
    MftLcn = Get64At(&boot[0x30]);
    MirrorLcn = Get64At(&boot[0x38]);
}

std::vector<uint8_t> Planter::Bytes(uint64_t offset, uint32_t length) {
    // Offset 1000 with length 100 needs two sectors from sector 1: (488 + 100 + 511) / 512 = 2.
    const uint32_t first = uint32_t(offset / 512), count = uint32_t((offset % 512 + length + 511) / 512);
    std::vector<uint8_t> s = D.Read(first, count);
    return std::vector<uint8_t>(s.begin() + offset % 512, s.begin() + offset % 512 + length);
}

void Planter::PutBytes(uint64_t offset, const std::vector<uint8_t>& bytes) { Pending.push_back({offset, bytes}); }

void Planter::Apply() {
    // Sectors are read anew for each entry, so two queued writes into one sector both survive.
    for (const auto& [offset, bytes] : Pending) {
    const uint32_t first = uint32_t(offset / 512), count = uint32_t((offset % 512 + bytes.size() + 511) / 512);
    std::vector<uint8_t> s = D.Read(first, count);
    std::memcpy(s.data() + offset % 512, bytes.data(), bytes.size());
    D.Write(first, s);
    }
    Pending.clear();
}

std::vector<uint8_t> Planter::Record(uint32_t n) {
    std::vector<uint8_t> r = Bytes(MftLcn * ClusterBytes + uint64_t(n) * RecordSize, RecordSize);
    Unfix(r, 0x2A);
    return r;
}

void Planter::PutRecord(uint32_t n, std::vector<uint8_t> r, bool mirror) {
    Fix(r, 0x2A);
    PutBytes(MftLcn * ClusterBytes + uint64_t(n) * RecordSize, r);
    if (mirror) PutBytes(MirrorLcn * ClusterBytes + uint64_t(n) * RecordSize, r);
}

std::vector<uint8_t> Planter::IndexBuffer(uint64_t offset, uint32_t size) {
    std::vector<uint8_t> b = Bytes(offset, size);
    Unfix(b, 0x28);
    return b;
}

void Planter::PutIndexBuffer(uint64_t offset, std::vector<uint8_t> b) {
    Fix(b, 0x28);
    PutBytes(offset, b);
}

void Planter::MarkDirty() {
    std::vector<uint8_t> r = Record(REC_VOLUME);
    const uint32_t h = FindAttr(r, AT_VOLUME_INFORMATION);
    r[h + Get16(&r[h + AH_VALUE_OFFSET]) + 10] |= 1;
    PutRecord(REC_VOLUME, r, true);
}

uint32_t FindAttr(const std::vector<uint8_t>& r, uint32_t type, const char* name) {
    uint32_t at = Get16(&r[0x14]);
    // Stopping at a length below 24 also keeps a zero length from looping forever.
    while (at + 8 <= r.size() && Get32(&r[at]) != 0xFFFFFFFF && Get32(&r[at + 4]) >= 24) {
        if (Get32(&r[at]) == type) {
            if (!name) return at;
            const uint32_t nameAt = at + Get16(&r[at + 0x0A]);
            bool same = r[at + 9] == std::strlen(name);
            for (uint32_t i = 0; same && i < r[at + 9]; i++) same = Get16(&r[nameAt + 2 * i]) == uint8_t(name[i]);
            if (same) return at;
        }
        at += Get32(&r[at + 4]);
    }
    return 0;
}

}  // namespace ntfstest
