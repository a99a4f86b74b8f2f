/*
 * Builds the bytes of an EA file from sets kept by handle and puts them on a FAT volume for the
 * engine to read. The value functions return byte strings that nest in each other and go into the
 * sets; every Add or SqueezeTo lays the whole file again from the sets. Patches change the laid
 * bytes alone, so they have to follow the last of these calls and come before Install. Install
 * writes through a volume object of its own, and a test then opens another one to see the result.
 */
#include "tests/fat/eafixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/diskio.h"
#include "fat/eafile.h"
#include "fat/fatvolume.h"

namespace fattest {

namespace {

// Low byte first, so 0x0102 gives 02 01; bits above 16 are dropped. The braces build the string
// from two characters, which keeps zero bytes that a C string would end at.
std::string Word(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// Low byte first. The vector must already hold both bytes, as the index is not checked.
void Put16At(std::vector<uint8_t>& b, uint64_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

}  // namespace

// The length word counts the text alone and no end byte follows: "hello" gives 9 bytes, two words
// and five characters.
std::string Ascii(const std::string& text) { return Word(EAT_ASCII) + Word(uint32_t(text.size())) + text; }
std::string Binary(const std::string& data) { return Word(EAT_BINARY) + Word(uint32_t(data.size())) + data; }

// Each value brings its own type word, so a value may itself be an Mvmt, which is how deep nesting
// is built. One level adds 6 bytes: the type, a zero word and the count.
std::string Mvmt(const std::vector<std::string>& values) {
    std::string s = Word(EAT_MVMT) + Word(0) + Word(uint32_t(values.size()));
    for (const auto& v : values) s += v;
    return s;
}

// The items share the one type given in front and carry just their length. {"one", "two"} gives 8
// + 5 + 5 = 18 bytes.
std::string Mvst(uint16_t type, const std::vector<std::string>& items) {
    std::string s = Word(EAT_MVST) + Word(0) + Word(uint32_t(items.size())) + Word(type);
    for (const auto& i : items) s += Word(uint32_t(i.size())) + i;
    return s;
}

EaItem Ea(const std::string& name, const std::string& value, uint8_t flags) { return EaItem{name, value, flags}; }

// A second Add for the same handle replaces its set.
void EaBuilder::Add(uint32_t handle, const std::vector<EaItem>& eas) {
    sets_[handle] = eas;
    Lay();
}

// The cluster count is remembered, so it holds for later lays too.
void EaBuilder::SqueezeTo(uint32_t handle, uint32_t clusters) {
    squeeze_[handle] = clusters;
    Lay();
}

// Works in two passes: first each set becomes a record of known size, then the clusters are handed
// out in handle order and the header, table and records are written.
void EaBuilder::Lay() {
    // The sets as bytes.
    std::map<uint32_t, std::vector<uint8_t>> records;
    for (const auto& [h, eas] : sets_) {
        std::vector<uint8_t> r(EA_FIRST_ENTRY, 0);
        r[0] = 'E';
        r[1] = 'A';
        for (const auto& ea : eas) {
            r.push_back(ea.flags);
            r.push_back(uint8_t(ea.name.size()));
            r.push_back(uint8_t(ea.value.size()));
            // The length field has 16 bits, so a value must stay below 65536 bytes to be described
            // truly.
            r.push_back(uint8_t(ea.value.size() >> 8));
            r.insert(r.end(), ea.name.begin(), ea.name.end());
            r.push_back(0);
            r.insert(r.end(), ea.value.begin(), ea.value.end());
        }
        // The list size counts its own four bytes but not the 26 before it. The set NAME = "hello"
        // is 30 + 4 + 4 + 1 + 9 = 48 bytes long and stores 22.
        Put32(r.data() + EA_LIST_SIZE_OFFSET, uint32_t(r.size() - EA_LIST_SIZE_OFFSET));
        records[h] = r;
    }
    const uint32_t highest = sets_.empty() ? 0 : sets_.rbegin()->first;
    const uint32_t pages = highest / EA_PAGE_ENTRIES + 1;
    // Rounds the header and the table pages up to whole clusters. Highest handle 130 needs 2
    // pages: 512 + 512 bytes fit one 2048-byte cluster, so the sets start at cluster 1 and the
    // table is stretched to fill the rest, 768 entries.
    const uint32_t first = (512 + pages * 256 + cb_ - 1) / cb_;
    handles_ = (first * cb_ - 512) / 2;
    // Offsets of the sets, in handle order, and the groups they give.
    std::vector<uint16_t> groups(EA_GROUPS, EA_UNUSED), table(handles_, EA_UNUSED);
    uint32_t at = first;
    std::map<uint32_t, uint32_t> cluster;
    for (const auto& [h, r] : records) {
        const uint32_t g = h / EA_PAGE_ENTRIES;
        // Earlier groups without sets take the same start, so the group values never decrease.
        // With handle 130 alone, groups 0 and 1 both get cluster 1.
        for (uint32_t k = 0; k <= g; k++)
            if (groups[k] == EA_UNUSED) groups[k] = uint16_t(at);
        cluster[h] = at;
        // Entries are relative to their group's start; a reader adds the two to find the cluster.
        table[h] = uint16_t(at - groups[g]);
        auto s = squeeze_.find(h);
        // A squeezed set moves the next one up by the forced count, whatever its own size.
        at += s != squeeze_.end() ? s->second : uint32_t((r.size() + cb_ - 1) / cb_);
    }
    file.assign(uint64_t(at) * cb_, 0);
    // A record squeezed into fewer clusters than it needs runs on into the next.
    const uint64_t tail = records.empty() ? 0 : records.rbegin()->second.size();
    file.resize(std::max<uint64_t>(file.size(), tail + (records.empty() ? 0 : uint64_t(cluster.rbegin()->second) * cb_)));
    file[0] = 'E';
    file[1] = 'D';
    for (uint32_t g = 0; g < EA_GROUPS; g++) Put16At(file, 32 + 2 * g, groups[g]);
    for (uint32_t h = 0; h < handles_; h++) Put16At(file, 512 + 2 * h, table[h]);
    // Offsets of the previous lay no longer hold.
    at_.clear();
    // Goes in ascending handle order, so where a squeezed record runs over its clusters the next
    // record wins the shared bytes.
    for (const auto& [h, r] : records) {
        const uint64_t off = uint64_t(cluster[h]) * cb_;
        if (file.size() < off + r.size()) file.resize(off + r.size());
        std::copy(r.begin(), r.end(), file.begin() + off);
        at_[h] = off;
    }
}

// The length comes from the list size in the file, so after SetListSize it follows the patched
// value, which must then stay inside the file. A handle without a set throws from at().
std::vector<uint8_t> EaBuilder::Record(uint32_t handle) const {
    const uint64_t off = at_.at(handle);
    const uint32_t size = Get32(file.data() + off + EA_LIST_SIZE_OFFSET) + EA_LIST_SIZE_OFFSET;
    return std::vector<uint8_t>(file.begin() + off, file.begin() + off + size);
}

// The reference is good until the file is laid anew or resized.
uint8_t& EaBuilder::RecordByte(uint32_t handle, uint32_t offset) { return file.at(at_.at(handle) + offset); }

uint32_t EaBuilder::ListSize(uint32_t handle) const { return Get32(file.data() + at_.at(handle) + EA_LIST_SIZE_OFFSET); }

// Changes the field alone; the record keeps its bytes and clusters.
void EaBuilder::SetListSize(uint32_t handle, uint32_t size) { Put32(file.data() + at_.at(handle) + EA_LIST_SIZE_OFFSET, size); }

void EaBuilder::SetGroup(uint32_t group, uint16_t offset) { Put16At(file, 32 + 2 * group, offset); }

void EaBuilder::SetEntry(uint32_t handle, uint16_t value) { Put16At(file, 512 + 2 * uint64_t(handle), value); }

// The volume is opened just to learn its cluster size, which the builder needs: 4 sectors of 512
// bytes give 2048.
void EaVolume::Make(int bits) {
    d.Make({bits, bits == 12 ? 8000u : 40000u, 4, "EAVOL"});
    d.OpenEngine();
    std::unique_ptr<FAT_VOLUME> v = Open();
    cb = v->ClusterBytes;
}

// The asserts leave only this function, not the calling test, which goes on with whatever is on
// the disk.
void EaVolume::Install(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<FAT_VOLUME> v = Open();
    const RC gone = v->DeleteFile("\\EA DATA. SF", 0);
    // The first Install finds nothing to delete, a later one replaces the file.
    ASSERT_TRUE(gone == RC_OK || gone == RC_FILE_NOT_FOUND) << gone;
    ASSERT_EQ(v->CreateFile("\\EA DATA. SF", ATTR_HIDDEN | ATTR_SYSTEM), RC_OK);
    FAT_FILE* raw = nullptr;
    ASSERT_EQ(v->OpenFile("\\EA DATA. SF", &raw, 0), RC_OK);
    // Declared after the volume, so the file is released before it.
    std::unique_ptr<FAT_FILE> f(raw);
    if (!bytes.empty()) ASSERT_EQ(v->WriteFile(f.get(), bytes.data(), uint32_t(bytes.size())), RC_OK);
    ASSERT_EQ(f->Size(), bytes.size());
}

// A failed open is recorded as a test failure but the object is still returned, since an ASSERT
// can't be used in a function that returns a value. The result works on d.pi and must not outlive
// this object.
std::unique_ptr<FAT_VOLUME> EaVolume::Open() {
    auto v = std::make_unique<FAT_VOLUME>(&d.pi);
    EXPECT_EQ(v->Open(), RC_OK);
    return v;
}

}  // namespace fattest
