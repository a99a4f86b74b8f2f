// The dialog tests' disks and fixture.
#include "tests/pm/dialogdisks.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QMenu>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "engine/tables/partinfo.h"
#include "pm/errordialog.h"
#include "pm/diskgraph.h"
#include "pm/mainwindow.h"
#include "pm/moveresizegraph.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/windowmanager.h"
#include "tests/pm/guifixture.h"

using fixtures::Quote;
using fixtures::RunOk;

namespace dialogdisks {

namespace {

// Builds disk images with the system's own tools and drives the program's windows on them. The
// DISK constructor turns a layout into one fdisk key script, computes where each partition must
// start, formats and fills the FAT ones found there, and last records their files. The later
// queries read the image file again on each call, so they show what the program has written since.
// DialogTest starts the program on such images and opens its windows, while BOXES answers message
// boxes from a timer.
const char* DefaultType(const PART& p) {
    if (p.Type) return p.Type;
    if (p.Kind == 'e') return nullptr;
    const uint64_t sectors = uint64_t(p.Last - p.First + 1) * CYL;
    switch (p.Bits) {
    case 12: return "1";
    // Both end cylinders count, so cylinders 1 to 4 give 4 * 16065 = 64260 sectors and type 4, and
    // 1 to 5 give 80325 and type 6.
    case 16: return sectors < 65536 ? "4" : "6";
    case 32: return "b";
    default: return nullptr;
    }
}

// A tree of files: a few sizes, a folder, long names.
void MakeTree(const std::string& tree, unsigned seed) {
    RunOk("mkdir -p " + Quote(tree + "/Some Folder/Deeper"));
    const unsigned sizes[] = {1, 511, 4096, 70000, 300000};
    int i = 0;
    for (unsigned size : sizes) {
        // Even indexes give short names in the root, odd ones long names with spaces in the
        // folder: FILE0.BIN has 1 byte, "file number 1.dat" has 511.
        const std::string name = i % 2 ? tree + "/Some Folder/file number " + std::to_string(i) + ".dat"
                                       : tree + "/FILE" + std::to_string(i) + ".BIN";
        // Random contents make a mixed-up or misplaced cluster show in the checksums.
        RunOk("head -c " + std::to_string(size) + " /dev/urandom > " + Quote(name));
        i++;
    }
    RunOk("printf 'seed %u\\n' " + std::to_string(seed) + " > " + Quote(tree + "/Some Folder/Deeper/NOTE.TXT"));
}

}  // namespace

DISK::DISK(const fixtures::TempDir& dir, const std::string& name, uint32_t cylinders, const std::vector<PART>& layout)
    : Path(dir.file(name)) {
    ptfix::MakeImage(Path, cylinders);
    std::string keys = "o\n";
    // In a DOS table logical partitions count from 5 however many primary ones exist, so this
    // counter starts at 4 and is raised before use. An extended partition takes a primary number.
    int primary = 0, logical = 4;
    std::vector<int> numbers;
    for (const PART& p : layout) {
        const std::string range = std::to_string(p.First) + "\n" + std::to_string(p.Last) + "\n";
        if (p.Kind == 'l') {
            // fdisk numbers logical partitions itself and asks for no number, unlike for the
            // primary ones below.
            keys += "n\nl\n" + range;
            numbers.push_back(++logical);
        } else {
            numbers.push_back(++primary);
            keys += std::string("n\n") + (p.Kind == 'e' ? "e" : "p") + "\n" + std::to_string(primary) + "\n" + range;
        }
    }
    // With a single partition fdisk does not ask which one is meant. A number sent anyway would be
    // taken as the answer to the next prompt.
    const bool alone = layout.size() == 1;
    for (size_t i = 0; i < layout.size(); i++) {
        const std::string number = alone ? "" : std::to_string(numbers[i]) + "\n";
        if (const char* type = DefaultType(layout[i])) keys += "t\n" + number + type + "\n";
        if (layout[i].Active) keys += "a\n" + number;
    }
    ptfix::FdiskDos(Path, keys + "w\n");
    const std::vector<ptfix::Part> parts = Parts();
    for (const PART& p : layout) {
        // Cylinders count from 1. A partition in the first cylinder, or a logical one, starts a
        // track of 63 sectors later, leaving room for its table sector: a primary from cylinder 11
        // starts at 160650, a logical one at 160713.
        const uint64_t first = p.First == 1 || p.Kind == 'l' ? uint64_t(p.First - 1) * CYL + 63 : uint64_t(p.First - 1) * CYL;
        Starts.push_back(p.Kind == 'e' ? uint64_t(p.First - 1) * CYL : first);
    }
    for (size_t i = 0; i < layout.size(); i++) {
        const PART& p = layout[i];
        const ptfix::Part at = At(Starts[i]);
        EXPECT_EQ(at.start, Starts[i]) << "no partition at " << Starts[i] << "\n" << ptfix::ToString(parts);
        // A partition that is not where it was expected has already failed the test. It is skipped
        // so that mkfs.fat does not write at a wrong place.
        if (p.Bits == 0 || at.start != Starts[i]) continue;
        // Here the offset and the hidden sectors (-h) are in sectors, but the volume's size is in
        // blocks of 1024 bytes, hence size / 2.
        RunOk("mkfs.fat -F " + std::to_string(p.Bits) + " " + p.More + " -g 255/63 -h " + std::to_string(at.start) +
              " -n " + Quote(p.Label ? p.Label : "NO NAME") + " --offset=" + std::to_string(at.start) + " " +
              Quote(Path) + " " + std::to_string(at.size / 2) + " >/dev/null");
        if (!p.Fill) continue;
        const std::string tree = dir.file(name + ".tree" + std::to_string(i));
        MakeTree(tree, unsigned(i));
        RunOk("mcopy -s -i " + Quote(Path + "@@" + std::to_string(at.start * 512)) + " " + Quote(tree) + "/* ::/");
        RunOk("rm -rf " + Quote(tree));
    }
    // Each partition gets an entry, an empty one if it was not formatted or filled, so that Before
    // and Starts share the layout's indexes.
    for (size_t i = 0; i < layout.size(); i++)
        Before.push_back(layout[i].Bits && layout[i].Fill ? Files(Starts[i]) : std::string());
}

std::vector<ptfix::Part> DISK::Parts() const { return ptfix::ByStart(ptfix::SfdiskParts(Path)); }

ptfix::Part DISK::At(uint64_t start) const {
    for (const ptfix::Part& p : Parts())
        if (p.start == start) return p;
    return ptfix::Part{};
}

std::string DISK::Dump() const { return RunOk("sfdisk -d " + Quote(Path) + " 2>/dev/null"); }

int DISK::Fsck(uint64_t start, std::string* out) const {
    const ptfix::Part p = At(start);
    // No partition starts there. -1 keeps this apart from a clean check, which gives 0.
    if (p.size == 0) return -1;
    const std::string copy = Path + ".fsck";
    // fsck.fat expects the volume at the start of its file, so the partition is cut out first. The
    // copy has exactly the length the table gives, so a volume larger than its partition comes up
    // short.
    RunOk("dd if=" + Quote(Path) + " of=" + Quote(copy) + " bs=512 skip=" + std::to_string(p.start) + " count=" +
          std::to_string(p.size) + " conv=sparse status=none");
    const int rc = fixtures::Run("fsck.fat -n " + Quote(copy) + " 2>&1", out);
    unlink(copy.c_str());
    return rc;
}

std::string DISK::Files(uint64_t start) const {
    const std::string out = Path + ".files";
    RunOk("rm -rf " + Quote(out) + " && mkdir -p " + Quote(out));
    // The closing "true" hides mcopy's exit status, which RunOk would otherwise report. Files that
    // could not be read show up as missing from the list.
    RunOk("mcopy -s -n -Q -i " + Quote(Path + "@@" + std::to_string(start * 512)) + " ::/* " + Quote(out) +
          " 2>/dev/null; true");
    // The result is compared as one string, so the order is fixed by sorting in the C locale, and
    // paths are relative to the folder. Directories are listed by themselves, as an empty one
    // would leave no trace among the checksums.
    const std::string list = RunOk("cd " + Quote(out) +
                                   " && find . -mindepth 1 -type d | LC_ALL=C sort && find . -type f -print0 | "
                                   "LC_ALL=C sort -z | xargs -0 -r sha256sum");
    RunOk("rm -rf " + Quote(out));
    return list;
}

std::string DISK::Mtools(const std::string& command, uint64_t start) const {
    std::string out;
    // The exit status is dropped and error output is mixed in, so callers judge by the text.
    fixtures::Run(command + " -i " + Quote(Path + "@@" + std::to_string(start * 512)) + " 2>&1", &out);
    return out;
}

}  // namespace dialogdisks

BOXES::BOXES(std::vector<Qt::Key> keys) : keys_(std::move(keys)) {
    // A modal box runs its own event loop, in which the timer still fires, so boxes are answered
    // while the call that opened them is waiting. The connection ends with timer_, a member, so
    // Poll is not called on a destroyed object.
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
}

void BOXES::Poll() {
    QWidget* box = QApplication::activeModalWidget();
    QString text;
    if (auto* m = qobject_cast<QMessageBox*>(box)) text = m->text();
    else if (auto* e = qobject_cast<ERROR_DIALOG*>(box)) text = ControlText(FindControl(e, "ERR_DLG_TEXT"));
    else return;
    // A box that is not shown yet is left for the next tick.
    if (!box->isVisible()) return;
    Texts.push_back(text);
    // The text is noted first, so the first box has size 1 and index 0. With keys Escape, Return,
    // the third box gives min(3, 2) - 1 = 1, Return again.
    const Qt::Key key = keys_.empty() ? Qt::Key_Return : keys_[std::min(Texts.size(), keys_.size()) - 1];
    QTest::keyClick(box, key);
}

bool BOXES::Saw(const QString& start) const {
    for (const QString& t : Texts)
        if (t.startsWith(start)) return true;
    return false;
}

void DialogTest::SetUp() {
    // GuiTest's set-up is called directly, past MainWindowTest's, because StartOn starts the
    // program later on the test's own disks.
    GuiTest::SetUp();
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
}

void DialogTest::StartOn(const std::vector<const dialogdisks::DISK*>& disks) {
    std::vector<std::string> names;
    for (const dialogdisks::DISK* d : disks) names.push_back(d->Path);
    Start(names);
}

void DialogTest::ChooseStart(uint64_t start, bool free) {
    const int rows = RowCount(g_CurrentDisk);
    for (int row = 1; row <= rows; row++) {
        PARTITION_INFO* pi = nullptr;
        if (!GetPartitionRow(g_CurrentDisk, row, &pi, nullptr)) continue;
        if (pi->StartSect != start || (pi->Kind == FS_FREE) != free) continue;
        main->List()->ChooseRow(row);
        ASSERT_EQ(g_CurrentPartition, row);
        return;
    }
    // FAIL leaves just this method. The calling test runs on with the row that was current before.
    FAIL() << "no row starts at " << start;
}

QWidget* DialogTest::OpenBy(ROAD road, const char* item, const char* button, const char* window) {
    switch (road) {
    case ROAD::MENU: {
        QAction* a = main->findChild<QAction*>(QStringLiteral("MM_") + QLatin1String(item));
        // EXPECT is used here because ASSERT needs a function returning void. The null tests after
        // it keep a missing item from crashing the test.
        EXPECT_TRUE(a && a->isEnabled()) << "MM_" << item;
        if (a) a->trigger();
        break;
    }
    case ROAD::POPUP: {
        main->Graph()->OpenPopupAtCurrentBlock();
        QMenu* popup = main->Graph()->PopupMenu();
        QAction* a = popup->findChild<QAction*>(QLatin1String(item));
        EXPECT_TRUE(a && a->isEnabled()) << item;
        // The item is made active first, so that Return picks it through the menu's own key
        // handling.
        if (a) popup->setActiveAction(a);
        QTest::keyClick(popup, Qt::Key_Return);
        break;
    }
    case ROAD::BUTTON: {
        auto* b = FindControl<QPushButton>(main, button);
        EXPECT_TRUE(b && b->isEnabled()) << button;
        if (b) QTest::mouseClick(b, Qt::LeftButton);
        break;
    }
    }
    Drain();
    QWidget* w = FindWindow(window);
    EXPECT_TRUE(w) << "no " << window;
    if (w) QApplication::setActiveWindow(w);
    return w;
}

PARTITION_INFO* DialogTest::Current() const {
    PARTITION_INFO* pi = nullptr;
    GetPartitionRow(g_CurrentDisk, g_CurrentPartition, &pi, nullptr);
    return pi;
}

MOVE_RESIZE_GRAPH* DialogTest::GraphOf(QWidget* dialog) { return FindControl<MOVE_RESIZE_GRAPH>(dialog, "MOVE_RESIZE_GRAPH"); }

void DialogTest::Type(QWidget* field, const QString& text) {
    field->setFocus(Qt::TabFocusReason);
    // Selecting comes after the focus change, so the first typed character replaces the old text.
    // Other kinds of widget get the text with nothing selected.
    if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
    QTest::keyClicks(field, text);
}

void DialogTest::Mnemonic(QWidget* window, Qt::Key key) {
    QTest::keyClick(window, key, Qt::AltModifier);
    // A button pressed by its mnemonic sends its click from a timer, after keyClick has returned.
    // Without the wait the caller would look too early.
    QTest::qWait(250);
}

bool DialogTest::PressProgressOk(const char* id) {
    QWidget* progress = FindWindow(id);
    if (!progress) return false;
    auto* ok = FindControl<QPushButton>(progress, "B_PROGRESS_OK");
    if (!ok || !ok->isEnabled()) return false;
    QTest::mouseClick(ok, Qt::LeftButton);
    Drain();
    // True means the window has gone. A missing window or a disabled OK has already given false.
    return FindWindow(id) == nullptr;
}
