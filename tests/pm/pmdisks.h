// The disks of CORVALEO's main window tests, made by fdisk, sfdisk,
// mkfs.fat, mkntfs and mcopy (and the engine's own HPFS format), once per
// build tree, and copied for each test:
// - the first disk (2.3 GiB, 255 x 63): an active FAT16 primary (C:), a
//   hidden FAT16 primary, and an extended partition with nine logical
//   partitions: FAT16 with an ampersand in its label, FAT32, NTFS, HPFS, a
//   FAT16 whose boot sector claims more sectors than the partition has (its
//   check fails), Linux (no letter, no label), FAT12, then logical free
//   space; free space after the extended partition. Twelve rows.
// - the second disk, under 1 MiB (3 cylinders of 16 x 32): one FAT12
//   primary.
// The main window fixture starts the engine on them as the program does and
// shows the main window.
#pragma once
#include <string>
#include <vector>

#include "engine/prefs/preferences.h"

#include "tests/pm/guifixture.h"
#include "tests/support/fixtures.h"

class MAIN_WINDOW;

namespace pmdisks {

constexpr const char* TINY_GEOMETRY = "@16/32";

struct DISKS {
    std::string First;
    std::string Tiny;   // the image; CORVALE_DISKS names it with TINY_GEOMETRY
};

// Makes the scratch directories of the tests go to memory where the system
// has it: the file system of the build syncs and drops large sparse images
// slowly. A member before the test's TempDir.
struct IN_MEMORY {
    IN_MEMORY();
};

// The two disks, fresh copies in `dir`.
DISKS MakeDisks(const fixtures::TempDir& dir);

// The operations whose stand-in callbacks were called (StandInForEveryOperation), in order.
std::vector<int>& OperationsCalled();

// Rows of the first disk.
enum : int {
    ROW_SYSTEM = 1,     // active FAT16 primary, C:
    ROW_HIDDEN,         // hidden FAT16 primary
    ROW_EXTENDED,
    ROW_DATA,           // FAT16 "DATA & CO"
    ROW_FAT32,
    ROW_NTFS,
    ROW_HPFS,
    ROW_BROKEN,         // FAT16 whose check fails
    ROW_LINUX,
    ROW_SMALL,          // FAT12
    ROW_LOGICAL_FREE,
    ROW_FREE,
    FIRST_DISK_ROWS = ROW_FREE,
};

// A set of disks made once per build tree by `make` into `dir`, which holds
// `marker` when whole: built aside and renamed into place, so that tests
// running at the same time see it whole or not at all.
std::string MadeOnce(const std::string& dir, const std::string& marker, void (*make)(const std::string&));

}  // namespace pmdisks

// A test on the main window over the two disks: the engine started as the
// program starts it (with /NSS), the preferences in a file of the test's
// own, the main window shown; the engine stopped at the end.
class MainWindowTest : public GuiTest {
protected:
    pmdisks::IN_MEMORY inMemory;
    fixtures::TempDir dir;
    pmdisks::DISKS disks;
    MAIN_WINDOW* main = nullptr;
    std::string firstDisk;      // as CORVALE_DISKS names it

    void SetUp() override;
    void TearDown() override;

    // Starts the engine on the disks (the two by default) and shows the main
    // window; SetUp does it.
    void Start(std::vector<std::string> names = {});
    // Ends the run as the program does and starts it again on other disks.
    void Restart(const std::vector<std::string>& names);
    // The preferences record where the engine keeps it: the marked sector of
    // the first disk's first track, else the file.
    PREFERENCE_RECORD StoredPreferences() const;
    // The preferences file of the test.
    std::string PreferencesFile() const;
    // Every operation gets a stand-in callback that records its calls.
    void StandInForEveryOperation();
    // Saves a picture of a widget into the tests' output (pm-screenshots/).
    static void SaveScreenshot(QWidget* w, const std::string& name);
};
