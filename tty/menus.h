// CORVALOT's menus and selections: the drive and partition choice, the main
// menu and the five sub-menus whose items follow what the engine allows for
// the current partition.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

enum : int {
    SUBMENU_OPTIONS = 0,
    SUBMENU_ADVANCED = 1,
    SUBMENU_PREFERENCES = 2,
    SUBMENU_INFORMATION = 4,
    SUBMENU_BOOT_MANAGER = 5,
};

// Disk count as the last drive selection found it.
extern uint16_t g_MenuDiskCount;

// The start of the run: a drive, a partition of it, then the main menu.
// Returns when the user leaves (Esc at the first choices, or Exit).
void RunSelectionAndMenus();

void RunMainMenu();
void DispatchMainMenu(char key);
// One pass of a sub-menu, then its screen.
void RunSubMenu(int kind);
RC DispatchSubMenu(char key, int kind);
// The message numbers of the items a sub-menu lists for the record (null:
// none but the preferences).
std::vector<uint32_t> SubMenuItems(int kind, const PARTITION_INFO* pi);

// ---- Selection (select.cpp) -----------------------------------------------

// A disk number, 0 after Esc. With one disk, 1 without a question.
uint16_t SelectDrive(bool showBadSectorState);
// A partition number of the current disk, 0 after Esc. With one partition,
// 1 without a question.
uint16_t SelectPartition();
// The same for a copy destination, among the records that carry the
// copy-target state (set beforehand by enMarkCopyTargets).
uint16_t SelectCopyDisk();
uint16_t SelectCopyPartition();
// The number of disks holding a copy target, and the last of them.
uint16_t CountCopyDisks(uint16_t* lastDisk);
bool DiskHasCopyTarget(uint16_t disk);

// A typed choice: a whole number, or a letter (with or without ':') turned
// into a number by `letterNumber`. 0 when the answer is neither.
uint32_t ParseChoice(const char* answer, uint16_t (*letterNumber)(char letter, uint16_t disk), uint16_t disk);
