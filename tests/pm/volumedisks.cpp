// The dialog tests' disks and fixture.
#include "tests/pm/volumedisks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <cstdio>

#include "engine/ops/enops.h"
#include "pm/errordialog.h"
#include "pm/errorsystem.h"
#include "pm/listrefresh.h"
#include "pm/mainwindow.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/windowmanager.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"

using fixtures::Quote;
using fixtures::RunOk;

namespace volumedisks {
namespace {

// Builds two partitioned disk images with command-line tools and the engine, gives a test its own
// copies, and runs the main window on them. MakeSet lays out the shared images in the build
// directory; MakeDisks copies them and SetUp opens the copies. A test picks a row with Choose,
// takes a partition's place from Extent and passes it to the mtools and fsck.fat helpers, which
// read the image file and not the engine. Meanwhile a timer calls AnswerBox, which notes and
// answers the boxes that come up.
constexpr const char* SET_NAME = "pm-volume-disks-1";
constexpr uint32_t FIRST_CYLINDERS = 250;
constexpr uint32_t SECOND_CYLINDERS = 100;

// Answers to fdisk's prompts. An empty line takes the default start, and the number after it is
// the last cylinder: 64 ends the first partition, 72 the second. Logical partitions are numbered
// from 5, so types are set for 5 and 6 although there is no partition 4.
const char* const FIRST_KEYS =
    "o\n"
    "n\np\n1\n\n64\n"
    "n\np\n2\n\n72\n"
    "n\ne\n3\n\n150\n"
    "n\nl\n\n88\n"
    "n\nl\n\n96\n"
    "t\n1\n6\n"
    "t\n2\n6\n"
    "t\n5\nb\n"
    "t\n6\n6\n"
    "a\n1\n"
    "w\n";
// With a single partition fdisk does not ask which one t means, so the type follows at once.
const char* const SECOND_KEYS =
    "o\n"
    "n\np\n1\n\n20\n"
    "t\n7\n"
    "w\n";

std::string Directory() {
    const char* build = getenv("CORVALE_BUILD_DIR");
    std::string base = build && *build ? std::string(build) + "/tests" : QDir::currentPath().toStdString();
    return base + "/" + SET_NAME;
}

// mtools takes a byte offset after @@, so a partition at sector 63 becomes image@@32256.
std::string At(const std::string& image, const EXTENT& e) {
    return Quote(image + "@@" + std::to_string(e.Start * 512));
}

// The offset is given in sectors but the size in blocks of 1 KiB, hence the division by two.
// Without an explicit size mkfs.fat would reckon with the rest of the image, later partitions
// included.
void Fat(const std::string& img, const ptfix::Part& p, int bits, const std::string& label, uint32_t serial,
         const char* more = "") {
    char id[16];
    snprintf(id, sizeof id, "%08X", serial);
    RunOk("mkfs.fat -F " + std::to_string(bits) + " " + more + " -g 255/63 -h " + std::to_string(p.start) +
          " -n " + Quote(label) + " -i " + id + " --offset=" + std::to_string(p.start) + " " + Quote(img) + " " +
          std::to_string(p.size / 2) + " >/dev/null");
}

void Fill(const std::string& img, const ptfix::Part& p, const std::string& tree) {
    RunOk("mcopy -s -i " + At(img, EXTENT{p.start, p.size}) + " " + Quote(tree) + "/* ::/");
}

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

// A FAT16 entry written into one copy of the FAT.
void SetFat16(const std::string& img, const ptfix::Part& p, int copy, uint32_t cluster, uint16_t value) {
    const std::vector<uint8_t> boot = fixtures::ReadImage(img, p.start, 1);
    const uint64_t fat = p.start + Le16(boot, 14) + uint64_t(copy) * Le16(boot, 22);
    // Entry 3000 lies at byte 6000 of the FAT: sector 11, offset 368. Entries start on even bytes,
    // so one never straddles two sectors.
    const uint64_t byte = uint64_t(cluster) * 2;
    std::vector<uint8_t> s = fixtures::ReadImage(img, fat + byte / 512, 1);
    s[byte % 512] = uint8_t(value);
    s[byte % 512 + 1] = uint8_t(value >> 8);
    fixtures::WriteImage(img, fat + byte / 512, s);
}

// A lost chain of two clusters in both copies, and a third entry set in the
// second copy only.
void Damage(const std::string& img, const ptfix::Part& p) {
    // Far above the clusters the tree fills: its 375,000 bytes or so need fewer than 800 even at
    // 512 bytes each. No directory entry leads to 3000, which makes 3000 -> 3001 -> end a lost
    // chain.
    const uint32_t high = 3000;
    for (int copy = 0; copy < 2; copy++) {
        SetFat16(img, p, copy, high, uint16_t(high + 1));
        SetFat16(img, p, copy, high + 1, 0xFFFF);
    }
    SetFat16(img, p, 1, high + 10, 0xFFFF);
}

void HpfsByTheEngine(const std::string& img, uint64_t start) {
    RECORDING_CALLBACK cb;
    ASSERT_EQ(drivefix::OpenEngine({img}), 0u);
    PARTITION_INFO* pi = drivefix::RecordAt(0, uint32_t(start));
    ASSERT_TRUE(pi);
    // EXPECT and not ASSERT, so that a failed format still reaches CloseEngine.
    EXPECT_EQ(enFormat(pi, FS_HPFS, "OS2", 0), RC_OK);
    drivefix::CloseEngine();
}

void MakeTree(const std::string& tree) {
    RunOk("mkdir -p " + Quote(tree + "/DOCS/OLD") + " " + Quote(tree + "/Program Files"));
    RunOk("head -c 300000 /dev/urandom > " + Quote(tree + "/DATA.BIN"));
    RunOk("head -c 70001 /dev/urandom > " + Quote(tree + "/DOCS/REPORT.DOC"));
    RunOk("printf 'notes\\n' > " + Quote(tree + "/DOCS/README.TXT"));
    RunOk("printf 'old\\n' > " + Quote(tree + "/DOCS/OLD/A.TXT"));
    RunOk("head -c 5000 /dev/urandom > " + Quote(tree + "/Program Files/A Long File Name.dat"));
}

void MakeSet(const std::string& dir) {
    const std::string first = dir + "/first.img", second = dir + "/second.img", tree = dir + "/tree";
    MakeTree(tree);
    fixtures::MakeSparseFile(first, uint64_t(FIRST_CYLINDERS) * ptfix::CYL * 512);
    ptfix::FdiskDos(first, FIRST_KEYS);
    const std::vector<ptfix::Part> parts = ptfix::ByStart(ptfix::SfdiskParts(first));
    ASSERT_EQ(parts.size(), 5u) << ptfix::ToString(parts);
    // In start order: DATA, BROKEN, extended, LOGIC32, SMALL.
    Fat(first, parts[0], 16, "DATA", 0x1234ABCD);
    Fill(first, parts[0], tree);
    Fat(first, parts[1], 16, "BROKEN", 0x2345BCDE);
    Fill(first, parts[1], tree);
    Damage(first, parts[1]);
    // parts[2], the extended partition, gets no file system. LOGIC32 has about 16 cylinders, some
    // 257,000 sectors; one-sector clusters keep it well above the 65,525 clusters FAT32 needs,
    // which four-sector clusters would miss.
    Fat(first, parts[3], 32, "LOGIC32", 0x3456CDEF, "-s 1");
    Fill(first, parts[3], tree);
    Fat(first, parts[4], 16, "SMALL", 0x4567DEF0);
    Fill(first, parts[4], tree);

    fixtures::MakeSparseFile(second, uint64_t(SECOND_CYLINDERS) * ptfix::CYL * 512);
    ptfix::FdiskDos(second, SECOND_KEYS);
    const std::vector<ptfix::Part> two = ptfix::SfdiskParts(second);
    ASSERT_EQ(two.size(), 1u);
    HpfsByTheEngine(second, two[0].start);
    RunOk("rm -rf " + Quote(tree));
}

}  // namespace

DISKS MakeDisks(const fixtures::TempDir& tmp) {
    const std::string set = pmdisks::MadeOnce(Directory(), "second.img", MakeSet);
    DISKS d{tmp.file("first.img"), tmp.file("second.img")};
    // Tests write to their copies, so the shared set stays as made; sparse copies spare the disk
    // the empty gigabytes.
    RunOk("cp --sparse=always " + Quote(set + "/first.img") + " " + Quote(d.First) + " && cp --sparse=always " +
          Quote(set + "/second.img") + " " + Quote(d.Second));
    return d;
}

EXTENT Extent(int disk, int row) {
    PARTITION_INFO* pi = nullptr;
    if (!GetPartitionRow(disk, row, &pi, nullptr)) return {};
    return EXTENT{pi->StartSect, pi->NumSects};
}

std::string FileSums(const std::string& image, const EXTENT& e) {
    fixtures::TempDir out;
    RunOk("mcopy -s -n -i " + At(image, e) + " ::/ " + Quote(out.path() + "/v") + " 2>/dev/null");
    // Sorting makes the result independent of directory order, and the zero separators keep names
    // with spaces whole.
    return RunOk("cd " + Quote(out.path() + "/v") + " && find . -type f -print0 | sort -z | xargs -0 sha256sum");
}

std::string Minfo(const std::string& image, const EXTENT& e) { return RunOk("minfo -i " + At(image, e)); }

// fsck.fat takes no offset, so the partition is cut out into a file first. A non-zero exit status
// is a verdict here, hence Run and not RunOk.
int FsckFat(const std::string& image, const EXTENT& e, std::string* out, bool verbose) {
    fixtures::TempDir tmp;
    const std::string part = tmp.file("part.img");
    RunOk("dd if=" + Quote(image) + " of=" + Quote(part) + " bs=512 skip=" + std::to_string(e.Start) +
          " count=" + std::to_string(e.Size) + " conv=sparse status=none");
    return fixtures::Run(std::string("fsck.fat -n ") + (verbose ? "-v " : "") + Quote(part) + " 2>&1", out);
}

std::string MtoolsLabel(const std::string& image, const EXTENT& e) {
    std::string out = RunOk("mlabel -s -i " + At(image, e) + " ::");
    // " Volume label is DATA" or " Volume has no label".
    const std::string marker = "Volume label is ";
    const size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    std::string label = out.substr(at + marker.size());
    while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
    return label;
}

}  // namespace volumedisks

void VolumeDialogTest::SetUp() {
    GuiTest::SetUp();
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    images = volumedisks::MakeDisks(dir);
    // Started before the engine and window, so boxes during the start are answered too. The timer
    // also fires inside a modal box's own event loop, while the test's call is still blocked.
    watch_ = new QTimer;
    QObject::connect(watch_, &QTimer::timeout, [this] { AnswerBox(); });
    watch_->start(10);
    Start({images.First, images.Second});
}

void VolumeDialogTest::TearDown() {
    delete watch_;
    watch_ = nullptr;
    MainWindowTest::TearDown();
}

void VolumeDialogTest::AnswerBox() {
    QWidget* w = QApplication::activeModalWidget();
    // Other modal dialogs are left to the test.
    if (!w || !(qobject_cast<QMessageBox*>(w) || qobject_cast<ERROR_DIALOG*>(w)) || !w->isVisible()) return;
    BOX seen;
    seen.Code = w->objectName() == QLatin1String("ERROR_BOX") || qobject_cast<ERROR_DIALOG*>(w) ? ErrorSystem().LastCode : 0;
    seen.Title = w->windowTitle();
    for (const char* id : {"qt_msgbox_label", "ERR_DLG_TEXT"})
        if (auto* label = FindControl<QLabel>(w, id)) seen.Text = label->text();
    // Noted before the key is sent, since the key may close the box and w is not to be used after
    // that.
    boxes.push_back(seen);
    Qt::Key key = Qt::Key_Return;
    if (!answers.empty()) {
        key = answers.front();
        answers.erase(answers.begin());
    }
    QApplication::setActiveWindow(w);
    QTest::keyClick(w, key);
    // The window under the box is the active one again.
    QTimer::singleShot(0, [] {
        if (QWidget* under = QApplication::activeModalWidget()) QApplication::setActiveWindow(under);
    });
}

std::vector<RC> VolumeDialogTest::Codes() const {
    std::vector<RC> codes;
    for (const BOX& b : boxes) codes.push_back(b.Code);
    return codes;
}

void VolumeDialogTest::Activate(QWidget* w) {
    if (w) QApplication::setActiveWindow(w);
    Drain();
}

void VolumeDialogTest::Choose(int disk, int row) {
    if (disk != g_CurrentDisk) {
        // The disk is set before the refresh, and ChooseRow comes last, on the refreshed list.
        g_CurrentDisk = disk;
        RefreshPartitionList(row);
    }
    main->List()->ChooseRow(row);
    ASSERT_EQ(g_CurrentPartition, row);
}
