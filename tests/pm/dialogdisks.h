// The disks of the dialog tests, made the way a user makes them: fdisk in
// DOS cylinder mode lays out the partitions (255 heads, 63 sectors),
// mkfs.fat formats them and mcopy fills them. The judges afterwards are
// sfdisk -d, fsck.fat -n on the partition as the table now has it, and the
// checksum of every file as mtools reads the volume back.
#pragma once
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/pm/pmdisks.h"
#include "tests/support/fixtures.h"
#include "tests/support/ptfixtures.h"

class MOVE_RESIZE_GRAPH;
class QWidget;

namespace dialogdisks {

constexpr uint32_t CYL = ptfix::CYL;

// One partition of a layout, in cylinders (from 1, as fdisk counts them).
struct PART {
    char Kind;          // 'p' primary, 'e' extended, 'l' logical
    int First, Last;
    int Bits = 0;       // 12, 16 or 32: formatted FAT; 0: left as it is
    const char* Label = nullptr;
    const char* Type = nullptr;     // the type byte in hex (default: by the FAT kind)
    const char* More = "";          // more mkfs.fat options
    bool Fill = true;               // files put there with mcopy
    bool Active = false;
};

class DISK {
public:
    std::string Path;

    DISK(const fixtures::TempDir& dir, const std::string& name, uint32_t cylinders, const std::vector<PART>& layout);

    // The table as sfdisk reads it now, in start order (no links).
    std::vector<ptfix::Part> Parts() const;
    // The partition of the table that starts at `start` (all zero when none).
    ptfix::Part At(uint64_t start) const;
    // sfdisk -d.
    std::string Dump() const;
    // fsck.fat -n of the partition at `start` as the table has it now: 0 when clean.
    int Fsck(uint64_t start, std::string* out = nullptr) const;
    // Every directory and the checksum of every file of the FAT volume at
    // `start`, as mtools reads it.
    std::string Files(uint64_t start) const;
    // What mtools reports of the volume at `start` ("minfo", "mlabel -s" ...).
    std::string Mtools(const std::string& command, uint64_t start) const;
    // The partitions' starts in layout order, as fdisk made them.
    std::vector<uint64_t> Starts;
    // The files at every filled partition before the test changed anything.
    std::vector<std::string> Before;
};

}  // namespace dialogdisks

// Answers the message and error boxes that come up (no other window), in
// turn with the keys given (the last one again for later boxes), and notes
// their texts. Return chooses the first button (OK, Yes), Escape the other.
class BOXES {
public:
    explicit BOXES(std::vector<Qt::Key> keys = {Qt::Key_Return});
    std::vector<QString> Texts;
    // Whether a box's text began with `start`.
    bool Saw(const QString& start) const;

private:
    void Poll();
    std::vector<Qt::Key> keys_;
    QTimer timer_;
};

// The three roads to a command: the menu bar's item, the disk graph's
// pop-up menu on the current block, the option button.
enum class ROAD { MENU, POPUP, BUTTON };

// A dialog test: the engine started on the test's own disks as the
// program starts it, the main window shown.
class DialogTest : public MainWindowTest {
protected:
    void SetUp() override;
    // Starts the program on the disks; the first one is current.
    void StartOn(const std::vector<const dialogdisks::DISK*>& disks);
    // Makes the row of the partition that starts at `start` current on the
    // current disk (a free space when `free`).
    void ChooseStart(uint64_t start, bool free = false);
    // Opens a dialog by one road (the main menu's item "MM_" + item, the
    // pop-up menu's `item`, the option `button`) and makes it active; the
    // dialog `window`, or null (the test failed) when none came up.
    QWidget* OpenBy(ROAD road, const char* item, const char* button, const char* window);
    // The record of the current row.
    PARTITION_INFO* Current() const;
    // The graph of a dialog.
    static MOVE_RESIZE_GRAPH* GraphOf(QWidget* dialog);
    // Types into a field: the old text selected and replaced.
    static void Type(QWidget* field, const QString& text);
    // Alt and a mnemonic's letter: the button is pressed as a click
    // would press it, after it was seen down for a moment.
    static void Mnemonic(QWidget* window, Qt::Key key);
    // Waits for the progress window of an operation to reach its end and
    // presses its OK; true when it did.
    bool PressProgressOk(const char* id);
};
