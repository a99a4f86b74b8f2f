// "EA DATA. SF" built by hand (no Linux tool writes one): a valid file is
// read and passes; each damaged variant fails with the file's code and its
// trace line, and nothing is read outside the file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/core/errorcounter.h"
#include "fat/eafile.h"
#include "fat/fatvolume.h"
#include "tests/fat/eafixture.h"
#include "tests/support/recording_callback.h"
#include "tests/support/tracecapture.h"

using namespace fattest;

namespace {

// Each test gets its own EaVolume, freshly made by SetUp. A test lays its sets with an EaBuilder
// of the volume's cluster size, installs the bytes, and opens a new FAT_VOLUME, so the file is
// read back from disk and not from the state of the volume that wrote it.
class EaFile : public ::testing::Test {
protected:
    EaVolume ea;
    void SetUp() override { ea.Make(); }
};

TEST_F(EaFile, ValidFilePassesAndReadsEachSet) {
    EaBuilder b(ea.cb);
    b.Add(1, {Ea("NAME", Ascii("hello"))});
    b.Add(2, {Ea(".TYPE", Mvmt({Ascii("Plain Text"), Ascii("OS/2 Command File")})),
              Ea(".LONGNAME", Ascii("a long name"), EA_CRITICAL)});
    // The value is two clusters of data, and the headers before it push the record into a third:
    // 30 + 4 + 3 + 1 + 4 + 4096 = 4138 bytes with 2048-byte clusters.
    b.Add(129, {Ea("BIG", Binary(std::string(ea.cb * 2, 'b')))});
    ea.Install(b.Build());
    std::unique_ptr<FAT_VOLUME> v = ea.Open();
    EXPECT_EQ(v->CheckEas(), RC_OK);

    std::vector<uint8_t> buf(EA_RECORD_BUFFER);
    ASSERT_EQ(v->ReadEaData(2, buf.data(), uint32_t(buf.size())), RC_OK);
    // Record() is taken from the built file, so this compares the engine's read with the bytes
    // laid, header included. The rest of the buffer is not looked at.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + b.Record(2).size()), b.Record(2));
    // A set over two clusters is read whole.
    ASSERT_EQ(v->ReadEaData(129, buf.data(), uint32_t(buf.size())), RC_OK);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + b.Record(129).size()), b.Record(129));
    // Handles 0 and 3 lie inside the table but hold no set, which is a different code from a
    // handle past the table. With 2048-byte clusters the table fills the first cluster behind the
    // 512-byte header, (2048 - 512) / 2 = 768 entries, so 768 is the first handle out of range.
    EXPECT_EQ(v->ReadEaData(0, buf.data(), uint32_t(buf.size())), RC_FAT_EA_INDEX_DELETED);
    EXPECT_EQ(v->ReadEaData(3, buf.data(), uint32_t(buf.size())), RC_FAT_EA_INDEX_DELETED);
    EXPECT_EQ(v->ReadEaData(b.Handles(), buf.data(), uint32_t(buf.size())), RC_FAT_EA_INDEX_RANGE);
    EXPECT_EQ(v->ReadEaData(EA_MAX_HANDLES + 5, buf.data(), uint32_t(buf.size())), RC_FAT_EA_INDEX_RANGE);
    // A buffer too small for the set.
    EXPECT_EQ(v->ReadEaData(129, buf.data(), ea.cb), RC_FAT_EA_ALLOCATION);
    EXPECT_EQ(v->EaFileBytes, b.Build().size());
}

TEST_F(EaFile, NoEaFileIsNoError) {
    std::unique_ptr<FAT_VOLUME> v = ea.Open();
    EXPECT_EQ(v->CheckEas(), RC_OK);
    // The fill value shows that the read leaves the buffer alone when there is no EA file: the
    // call succeeds, so the code alone can't tell a caller that nothing was read.
    std::vector<uint8_t> buf(512, 0xCC);
    EXPECT_EQ(v->ReadEaData(1, buf.data(), 512), RC_OK);
    EXPECT_EQ(buf[0], 0xCC);
    EXPECT_EQ(v->FindEaFile(), RC_OK);
    EXPECT_EQ(v->EaFileAbsent, 1u);
    EXPECT_EQ(CheckEaFileForPi(&ea.d.pi), RC_OK);
}

TEST_F(EaFile, ListOfOneClusterFitsOneByteMoreNeedsTwo) {
    // Taken off the cluster: 26 bytes up to the list size and 4 for the size itself, then 4 bytes
    // of EA header with the name's end byte, the one-letter name, and the value's type and length
    // words. That is 40 bytes, so 2048-byte clusters leave 2008 for the data.
    const uint32_t fill = ea.cb - 26 - 4 - 5 - 1 - 4;    // one EA whose record ends on the cluster
    {
        EaBuilder b(ea.cb);
        b.Add(1, {Ea("X", Binary(std::string(fill, 'x')))});
        // Guards the sum above. If the record layout changed, the test would no longer stand on
        // the cluster boundary, so it stops here.
        ASSERT_EQ(b.Record(1).size(), ea.cb);
        b.Add(2, {Ea("Y", Ascii("next"))});
        ea.Install(b.Build());
        std::unique_ptr<FAT_VOLUME> v = ea.Open();
        EXPECT_EQ(v->FindEaFile(), RC_OK);
        EXPECT_EQ(v->EaFileAbsent, 0u);
        EXPECT_EQ(v->CheckEas(), RC_OK);
    }
    EaBuilder b(ea.cb);
    b.Add(1, {Ea("X", Binary(std::string(fill + 1, 'x')))});
    b.Add(2, {Ea("Y", Ascii("next"))});
    // Without this the builder would give the 2049-byte record two clusters and the file would be
    // valid. Now handle 2 starts one cluster after handle 1, and its record overwrites the last
    // byte of the first one.
    b.SqueezeTo(1, 1);      // the record keeps one cluster
    ea.Install(b.Build());
    TraceCapture trace;
    std::unique_ptr<FAT_VOLUME> v = ea.Open();
    EXPECT_EQ(v->CheckEas(), RC_FAT_EA_FILE_CORRUPT);
    EXPECT_TRUE(trace.Contains("EA Allocation too small for contained EA\r\n"));
}

TEST_F(EaFile, NestingOfTwentyPassesTwentyOneFails) {
    std::string value = Ascii("core");
    // The plain text counts as level one and the loop wraps it 19 times, which makes 20 levels.
    // The Mvmt added further down makes the 21st.
    for (int i = 1; i < 20; i++) value = Mvmt({value});
    {
        EaBuilder b(ea.cb);
        b.Add(1, {Ea("DEEP", value)});
        ea.Install(b.Build());
        std::unique_ptr<FAT_VOLUME> v = ea.Open();
        EXPECT_EQ(v->CheckEas(), RC_OK);
    }
    EaBuilder b(ea.cb);
    b.Add(1, {Ea("DEEP", Mvmt({value}))});
    ea.Install(b.Build());
    TraceCapture trace;
    std::unique_ptr<FAT_VOLUME> v = ea.Open();
    EXPECT_EQ(v->CheckEas(), RC_FAT_EA_FILE_CORRUPT);
    EXPECT_TRUE(trace.Contains("EA Recursion level exceeded\r\n"));
}

// One way to spoil a valid file. The plant function gets the builder after its last Add, since
// another Add would lay the file anew and drop the patch.
struct Damage {
    const char* name;
    std::function<void(EaBuilder&, uint32_t cb)> plant;
    const char* line;       // nullptr: the scan ends without an error
};
void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class EaFileDamaged : public EaFile, public ::testing::WithParamInterface<Damage> {};

TEST_P(EaFileDamaged, FailsWithItsLine) {
    const Damage& c = GetParam();
    EaBuilder b(ea.cb);
    // The layout the variants patch, with 2048-byte clusters: the header and table take cluster 0,
    // and handles 1, 2 and 130 take clusters 1, 2 and 3. Handle 130 is on the second page, so
    // group 0 starts at cluster 1 and group 1 at cluster 3, and the file is 8192 bytes long.
    b.Add(1, {Ea("NAME", Ascii("hello"))});
    b.Add(2, {Ea(".TYPE", Mvst(EAT_ASCII, {"one", "two"}))});
    b.Add(130, {Ea("ICON", Binary("data"))});
    c.plant(b, ea.cb);
    ea.Install(b.Build());
    // Must exist before the scan, as it has to catch the line that CheckEas writes.
    TraceCapture trace;
    std::unique_ptr<FAT_VOLUME> v = ea.Open();
    const RC rc = v->CheckEas();
    if (c.line == nullptr) {
        EXPECT_EQ(rc, RC_OK);
        return;
    }
    EXPECT_EQ(rc, RC_FAT_EA_FILE_CORRUPT);
    EXPECT_TRUE(trace.Contains(c.line)) << trace.Text();
    // The check reports it through the error counter.
    RECORDING_CALLBACK cb;
    g_ErrorCounter->SetLimits(CHECK_REPORT_LIMIT, CHECK_ERROR_LIMIT);
    EXPECT_EQ(v->Check(), RC_OK);
    ASSERT_EQ(cb.Errors.size(), 1u);
    EXPECT_EQ(cb.Errors[0].Code, RC_FAT_EA_FILE_CORRUPT);
}

// Offsets into a record are sums of its parts: 30 for the header with the list size, 4 for the EA
// header, the name with its end byte, then the value. In MvstItemPastTheValue this gives 53, the
// length of "two" behind "one", raised from 3 to 64. SecondRecordOverlapsTheFirst puts handles 1
// and 2 on the same cluster, so the first has no room at all. A list size of 60000 is refused as
// past the file, while 70000 ends the scan without an error.
INSTANTIATE_TEST_SUITE_P(
    Variants, EaFileDamaged,
    ::testing::Values(
        Damage{"Signature", [](EaBuilder& b, uint32_t) { b.file[1] = 'X'; }, "EA Signature invalid\r\n"},
        Damage{"ShortHeader", [](EaBuilder& b, uint32_t) { b.file.resize(300); }, "EA Signature invalid\r\n"},
        Damage{"TooManyPages", [](EaBuilder& b, uint32_t) { b.SetGroup(0, 400); },
               "Too many pages allocated in the EA file\r\n"},
        Damage{"NoTable", [](EaBuilder& b, uint32_t) { b.SetGroup(0, 0); },
               "Too many pages allocated in the EA file\r\n"},
        Damage{"TablePastTheFile", [](EaBuilder& b, uint32_t cb) {
                   // One cluster still holds the header and the whole table.
                   b.file.resize(cb);     // header and table claim more than the file holds
                   // The table reaches up to the first group's cluster, so a start at cluster 2
                   // claims 4096 bytes where 2048 are left.
                   b.SetGroup(0, 2);
               }, "EA allocation table larger than the EA file\r\n"},
        Damage{"GroupsDecrease", [](EaBuilder& b, uint32_t) { b.SetGroup(3, 0); },
               "Invalid EA header (values decreased)\r\n"},
        Damage{"PageLead", [](EaBuilder& b, uint32_t) { b.SetEntry(128, 7); },
               "Invalid EA page (first entry is not 0xFFFF)\r\n"},
        Damage{"PageDecreases", [](EaBuilder& b, uint32_t) { b.SetEntry(5, 0); b.SetEntry(6, 0x20); b.SetEntry(7, 3); },
               "Invalid EA page (values decreased)\r\n"},
        Damage{"RecordSignature", [](EaBuilder& b, uint32_t) { b.RecordByte(2, 0) = 'X'; },
               "EAFATHEAD Signature invalid\r\n"},
        Damage{"StoredExternally", [](EaBuilder& b, uint32_t) { b.RecordByte(1, 30) = 0x40; },
               "EA Stored externally\r\n"},
        Damage{"SizeFieldTooSmall", [](EaBuilder& b, uint32_t) { b.SetListSize(1, b.ListSize(1) - 1); },
               "EA Size field too small\r\n"},
        Damage{"SizeFieldBelowItself", [](EaBuilder& b, uint32_t) { b.SetListSize(1, 2); },
               "EA Size field too small\r\n"},
        Damage{"ValueLengthPastTheList", [](EaBuilder& b, uint32_t) { b.RecordByte(1, 32) = 0xF0; b.RecordByte(1, 33) = 0xFF; },
               "EA Size field too small\r\n"},
        Damage{"MvstItemPastTheValue", [](EaBuilder& b, uint32_t) {
                   // The second item's length runs past the value.
                   b.RecordByte(2, 30 + 4 + 6 + 2 + 6 + 2 + 3) = 0x40;
               }, "EA MVST Attribute size exceeded\r\n"},
        Damage{"MvstInvalidType", [](EaBuilder& b, uint32_t) {
                   // Byte 46: the value starts at 40, and its type, a zero word and the item count
                   // come before the item type. Only the low byte changes, the high byte stays
                   // 0xFF.
                   b.RecordByte(2, 30 + 4 + 6 + 2 + 4) = 0x01;    // item type 0xFF01
               }, "EA Contains invalid EA type\r\n"},
        Damage{"MvstPlainItemTypeEndsTheItems", [](EaBuilder& b, uint32_t) {
                   // Byte 39 is the low byte of the value's type word. Read that way, the old
                   // length 5 becomes the second word, "he" the item count and "ll" the item type
                   // 0x6C6C, which ends the scan of the items without an error.
                   b.RecordByte(1, 30 + 4 + 5) = 0xDE;    // "hello" read as a multi-value
               }, nullptr},
        Damage{"RecordPastTheFile", [](EaBuilder& b, uint32_t) { b.SetEntry(130, 0x7000); },
               "EA record lies outside the EA file\r\n"},
        Damage{"ListPastTheFile", [](EaBuilder& b, uint32_t) { b.SetListSize(130, 60000); },
               "EA record lies outside the EA file\r\n"},
        Damage{"ListLargerThanTheBuffer", [](EaBuilder& b, uint32_t) { b.SetListSize(130, 70000); }, nullptr},
        Damage{"SecondRecordOverlapsTheFirst", [](EaBuilder& b, uint32_t) { b.SetEntry(2, 0); },
               "EA Allocation too small for contained EA\r\n"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
