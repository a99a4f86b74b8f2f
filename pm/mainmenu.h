// The main window's menu bar "MAIN_MENU", the disk graph's pop-up menu, and
// the callbacks of the items that are not operations: the drives, Exit,
// help and the preferences.
#pragma once
#include <cstdint>

class QMainWindow;
class QWidget;
class QMenu;
class QMenuBar;

// Builds the menu bar of the main window for `disks` disks.
void BuildMainMenu(QMainWindow* window, int disks);
// The pop-up menu of the main window's graph, with the advanced items when
// the preference is on.
QMenu* BuildPopupMenu(QWidget* owner);
// Adds the eight advanced items to the pop-up menu, or takes them out and
// deletes them.
void AddAdvancedPopupItems(QMenu* popup);
void RemoveAdvancedPopupItems(QMenu* popup);

// Disk `disk` becomes current (from the drive list, or from the Drives
// menu when `fromMenu`); nothing when it is the current disk already.
void DriveItemCallback(int disk, bool fromMenu);
void ExitItemCallback();
// Topic 27 for "MM_GENERAL_HELP_ITEM" and "MAIN_HELP_BUTN", else the topic list.
void HelpItemCallback(const char* id);
void AdvDlgItemCallback();
void IgnoreOS2EAItemCallback();
void NT64KItemCallback();
// 0 autodetect, 1 enable (asked first), 2 disable.
void FAT32SelItemCallback(uint8_t mode);
// Turns bad-sector checking of the disk on or off.
void BadSectDriveItemCallback(int disk);
