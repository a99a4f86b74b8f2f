// The disks of the volume dialogs' tests, made by fdisk, mkfs.fat and mcopy (and the
// engine's own HPFS format) once per build tree and copied for each test:
// - disk 1 (1.9 GiB, 255 x 63): FAT16 "DATA" (active, files), FAT16
//   "BROKEN" (a lost chain, its FAT copies differ), and an extended
//   partition with FAT32 "LOGIC32" (one-sector clusters, files) and FAT16
//   "SMALL" (files), then logical free space; free space after it.
// - disk 2 (784 MiB): HPFS "OS2", then free space.
// The test fixture starts the engine on them and shows the main window.
#pragma once
#include <string>
#include <vector>

#include "tests/pm/pmdisks.h"

namespace volumedisks {

struct DISKS {
    std::string First;
    std::string Second;
};
DISKS MakeDisks(const fixtures::TempDir& dir);

// Rows of disk 1 and disk 2.
enum : int {
    ROW_DATA = 1,
    ROW_BROKEN,
    ROW_EXTENDED,
    ROW_LOGIC32,
    ROW_SMALL,
    ROW_LOGICAL_FREE,
    ROW_FREE,
};
enum : int {
    ROW_HPFS = 1,
    ROW_SECOND_FREE,
};

// Where a partition of a disk image lies (sectors), by row of the engine's
// list at the time of the call.
struct EXTENT {
    uint64_t Start = 0;
    uint64_t Size = 0;
};
EXTENT Extent(int disk, int row);

// mtools on a partition of an image: the checksum of every file (path and
// sha256 per line, sorted), what minfo and mdir print, and fsck.fat -n's
// verdict with its text.
std::string FileSums(const std::string& image, const EXTENT& e);
std::string Minfo(const std::string& image, const EXTENT& e);
int FsckFat(const std::string& image, const EXTENT& e, std::string* out, bool verbose = false);
// The volume label as mlabel -s reads it ("" when there is none).
std::string MtoolsLabel(const std::string& image, const EXTENT& e);

}  // namespace volumedisks

// A dialog test: the engine started on the two disks (or on others given),
// the main window shown. Every box that comes up (errors, messages,
// questions) is answered from a queue of keys (Enter when it is empty) and
// noted.
class VolumeDialogTest : public MainWindowTest {
protected:
    struct BOX {
        RC Code = 0;        // the error system's code, 0 for a message or question
        QString Title;
        QString Text;
    };
    volumedisks::DISKS images;
    std::vector<BOX> boxes;
    std::vector<Qt::Key> answers;

    void SetUp() override;
    void TearDown() override;
    // Makes a row of disk d current, as a click on it does.
    void Choose(int disk, int row);
    // The codes of the boxes seen, in order.
    std::vector<RC> Codes() const;
    // Makes the window active and handles the queue.
    static void Activate(QWidget* w);

private:
    void AnswerBox();
    class QTimer* watch_ = nullptr;
};
