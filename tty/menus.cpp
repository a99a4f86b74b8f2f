// The main menu, the sub-menus with the items the engine allows for the
// current partition, and the dispatch from a key to its screen.
#include "tty/menus.h"

#include <cstring>
#include <string>

#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/screens.h"
#include "tty/startup.h"
#include "tty/tables.h"

namespace {

// The text menus work as a loop of print, read a line, match its single letter and run a screen.
// RunSelectionAndMenus first settles g_CurrentDisk and g_CurrentPartition, and later record
// lookups go by these two numbers. RunMainMenu passes a key to DispatchMainMenu, which changes the
// selection or enters RunSubMenu. SubMenuItems derives the items on offer from the current
// record's capability bits or from the preferences. DispatchSubMenu builds that list again, so a
// key reaches RunItem only if the list holds its item at that moment.
constexpr uint32_t MSG_RULE = 1156;
constexpr uint32_t MSG_MAIN_RULE = 1160;
constexpr uint32_t MSG_CURRENTLY_SELECTED = 1144;
constexpr uint32_t MSG_DRIVE_PARTITION = 1164;
constexpr uint32_t MSG_SELECTION = 1244;
constexpr uint32_t MSG_SELECTION_INVALID = 1236;
constexpr uint32_t MSG_BACK_TO_MAIN = 1243;
constexpr uint32_t MSG_NO_ADVANCED = 1259;

// Main menu items.
constexpr uint32_t MI_DRIVE = 1318;
constexpr uint32_t MI_PARTITION = 1319;
constexpr uint32_t MI_OPTIONS = 1264;
constexpr uint32_t MI_ADVANCED = 1010;
constexpr uint32_t MI_BOOT_MANAGER = 1042;
constexpr uint32_t MI_PREFERENCES = 1267;
constexpr uint32_t MI_EXIT = 1186;
// The order here is the order on the screen. The keys come from the message texts, so an item
// added here also needs a branch in DispatchMainMenu; without one its key is accepted but only
// redraws the menu.
constexpr uint32_t MAIN_ITEMS[] = {MI_DRIVE,       MI_PARTITION,   MI_OPTIONS, MI_ADVANCED,
                                   MI_BOOT_MANAGER, MI_PREFERENCES, MI_EXIT};

// Sub-menu items.
enum : uint32_t {
    // Options
    SI_CLUSTER_ANALYZER = 1085,
    SI_CHECK = 1069,
    SI_COPY = 1103,
    SI_CREATE = 1107,
    SI_DELETE = 1146,
    SI_FORMAT = 1217,
    SI_INFORMATION = 1233,
    SI_LABEL = 1240,
    SI_MOVE = 1255,
    SI_RESIZE_LEFT = 1297,
    SI_RESIZE = 1298,
    SI_RESIZE_RIGHT = 1300,
    // Advanced Options
    SI_FAT_PROPERTIES = 1206,
    SI_RETEST = 1019,
    SI_UNHIDE = 1343,
    SI_HIDE = 1229,
    SI_ROOT = 1302,
    SI_SET_ACTIVE = 1009,
    SI_CONVERT = 1101,
    // Preferences
    SI_EA_ENABLE = 1172,
    SI_EA_DISABLE = 1171,
    SI_NT64K_DISABLE = 1003,
    SI_NT64K_ENABLE = 963,
    SI_FAT32_ENABLED = 1190,
    SI_FAT32_DISABLED = 1191,
    SI_BAD_SECTORS = 1043,
    // Information
    SI_DISK_USAGE = 1155,
    SI_CLUSTER_WASTE = 1088,
    SI_ERRORS = 1182,
    SI_PARTITION_INFO = 1265,
    SI_FAT_INFO = 1200,
    SI_HPFS_INFO = 1232,
    SI_NTFS_INFO = 1261,
    // Boot Manager
    SI_BM_INSTALL = 1024,
    SI_BM_PREFERENCES = 1026,
    SI_BM_ADD = 1020,
    SI_BM_RENAME = 1021,
    SI_BM_DEFAULT = 1041,
    SI_BM_REMOVE = 1040,
};

// Boot Manager capability bits.
constexpr uint32_t BM_CAN_INSTALL = 1u << 31;
constexpr uint32_t BM_CAN_ADD = 1u << 30;
constexpr uint32_t BM_CAN_RENAME = 1u << 29;
constexpr uint32_t BM_CAN_DEFAULT = 1u << 28;
constexpr uint32_t BM_CAN_REMOVE = 1u << 27;

// Gives the title's message number, or 0 for a kind without a case. A new sub-menu needs an entry
// here as well as in SubMenuItems.
uint32_t TitleOf(int kind) {
    switch (kind) {
    case SUBMENU_OPTIONS: return 1161;
    case SUBMENU_ADVANCED: return 1157;
    case SUBMENU_PREFERENCES: return 1162;
    case SUBMENU_INFORMATION: return 1159;
    case SUBMENU_BOOT_MANAGER: return 1158;
    default: return 0;
    }
}

// Raises only the letters a to z, so 'a' (97) becomes 'A' (65). Any other byte, accented letters
// included, comes back unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Takes null and answers false, because RunSubMenu passes on whatever CurrentRecord found.
bool HasFileSystem(const PARTITION_INFO* pi) {
    return pi && (pi->Kind == FS_FAT || pi->Kind == FS_NTFS || pi->Kind == FS_HPFS);
}

// Looks the record up afresh from the two current numbers on each call, so a screen that changed
// them or the tables is taken into account. Callers must be ready for null.
PARTITION_INFO* CurrentRecord() {
    PARTITION_INFO* pi = nullptr;
    (void)FindPartition(g_CurrentDisk, g_CurrentPartition, &pi, nullptr);   // not found: pi stays null
    return pi;
}

// "Currently Selected", the disk and partition numbers, the table with the
// current partition flagged, and the rule.
void CurrentSelection() {
    PrintMessage(MSG_CURRENTLY_SELECTED);
    PrintAndLog("\n");
    PrintMessage(MSG_DRIVE_PARTITION, {g_CurrentDisk, g_CurrentPartition});
    PrintAndLog("\n\n");
    PartitionTable(g_CurrentPartition);
    PrintMessage(MSG_RULE);
}

// The screen of an item's message; information pages by number.
RC RunItem(uint32_t item, int kind) {
    // The kind is tested before the item, because under the information sub-menu an item stands
    // for a page number. An item without a case falls back to page 0.
    if (kind == SUBMENU_INFORMATION) {
        switch (item) {
        case SI_DISK_USAGE: return InformationPage(2);
        case SI_CLUSTER_WASTE: return InformationPage(3);
        case SI_ERRORS: return InformationPage(4);
        case SI_PARTITION_INFO: return InformationPage(1);
        case SI_FAT_INFO: return InformationPage(5);
        case SI_HPFS_INFO: return InformationPage(6);
        case SI_NTFS_INFO: return InformationPage(7);
        default: return InformationPage(0);
        }
    }
    switch (item) {
    case SI_CLUSTER_ANALYZER: return ClusterAnalyzerScreen();
    case SI_CHECK: return CheckScreen();
    case SI_COPY: return CopyScreen();
    case SI_CREATE: return CreateScreen();
    case SI_DELETE: return DeleteScreen();
    case SI_FORMAT: return FormatScreen();
    // Reached only for a record without a FAT, NTFS or HPFS file system when the key comes through
    // RunSubMenu, which turns the others over to the information sub-menu.
    case SI_INFORMATION: return InformationPage(0);
    case SI_LABEL: return LabelScreen();
    case SI_MOVE: return MoveScreen();
    // An ordinary partition has the plain resize item and an extended one the right-hand item;
    // both lead to the same screen with 0, and only the left-hand item passes 1.
    case SI_RESIZE:
    case SI_RESIZE_RIGHT: return ResizeScreen(0);
    case SI_RESIZE_LEFT: return ResizeScreen(1);
    case SI_FAT_PROPERTIES: return FatPropertiesScreen();
    case SI_RETEST: return RetestScreen();
    case SI_UNHIDE: return UnhideScreen();
    case SI_HIDE: return HideScreen();
    case SI_ROOT: return ResizeRootScreen();
    case SI_SET_ACTIVE: return SetActiveScreen();
    case SI_CONVERT: return ConvertScreen();
    // The two items of a pair are two wordings for one setting. SubMenuItems lists one of them at
    // a time, and both open the same screen.
    case SI_EA_ENABLE:
    case SI_EA_DISABLE: return EaCheckingScreen();
    case SI_NT64K_DISABLE:
    case SI_NT64K_ENABLE: return Nt64kScreen();
    case SI_FAT32_ENABLED:
    case SI_FAT32_DISABLED: return Fat32Screen();
    case SI_BAD_SECTORS: return BadSectorCheckScreen();
    case SI_BM_INSTALL: return InstallBootManagerScreen();
    case SI_BM_PREFERENCES: return BootManagerPrefsScreen();
    case SI_BM_ADD: return AddToBootManagerScreen();
    case SI_BM_RENAME: return ChangeBootManagerNameScreen();
    case SI_BM_DEFAULT: return SetBootManagerDefaultScreen();
    case SI_BM_REMOVE: return RemoveFromBootManagerScreen();
    default: return RC_OK;
    }
}

// The item of the list whose key the answer is; 0 when none.
uint32_t ItemOfKey(const std::vector<uint32_t>& items, char key) {
    // Only the item's key is raised here, so the caller must pass the typed key already raised.
    // The first match wins: two items of one list sharing a letter would leave the second out of
    // reach.
    for (uint32_t item : items)
        if (Upper(HotKeyOf(item)) == key) return item;
    return 0;
}

}  // namespace

std::vector<uint32_t> SubMenuItems(int kind, const PARTITION_INFO* pi) {
    std::vector<uint32_t> items;
    // The capability tests below hand over a masked byte or word, which turns into true when any
    // bit of it is left.
    auto add = [&](bool condition, uint32_t item) {
        if (condition) items.push_back(item);
    };
    // Handled ahead of the record test because the preferences need no partition: they stay
    // available when the current record is null.
    if (kind == SUBMENU_PREFERENCES) {
        if (!g_Prefs) return items;
        // This pair and the next offer the opposite of the present setting: while the errors are
        // ignored, the item that enables the check is listed. The FAT32 pair below goes the other
        // way and picks the item named after the present state.
        items.push_back(g_Prefs->GetIgnoreOS2EAErrors() ? SI_EA_ENABLE : SI_EA_DISABLE);
        items.push_back(g_Prefs->GetAllowNT64K() ? SI_NT64K_DISABLE : SI_NT64K_ENABLE);
        items.push_back(g_Prefs->GetFAT32Enabled() ? SI_FAT32_ENABLED : SI_FAT32_DISABLED);
        items.push_back(SI_BAD_SECTORS);
        return items;
    }
    // The remaining kinds all read the record, so without one their list is empty.
    if (!pi) return items;
    const uint8_t ops = pi->Ops, more = pi->MoreOps;
    const bool extended = pi->Kind == FS_EXTENDED;
    switch (kind) {
    case SUBMENU_OPTIONS:
        add(ops & OP_CLUSTER_SIZE, SI_CLUSTER_ANALYZER);
        add(more & MOP_CHECK, SI_CHECK);
        add(ops & OP_COPY, SI_COPY);
        add(more & MOP_CREATE, SI_CREATE);
        add(more & MOP_DELETE, SI_DELETE);
        add(more & MOP_FORMAT, SI_FORMAT);
        add(more & MOP_INFO, SI_INFORMATION);
        add(ops & OP_LABEL, SI_LABEL);
        // The same engine bit means another item for an extended partition. With both the move and
        // the resize bit set, an extended partition lists resize left and resize right, while a
        // FAT partition lists move and resize.
        add(more & MOP_MOVE, extended ? SI_RESIZE_LEFT : SI_MOVE);
        add(more & MOP_RESIZE, extended ? SI_RESIZE_RIGHT : SI_RESIZE);
        break;
    case SUBMENU_ADVANCED:
        add(pi->Kind == FS_FAT, SI_FAT_PROPERTIES);
        add(ops & OP_RETEST, SI_RETEST);
        // Hide is considered only when unhide is not possible, so the list never holds both.
        if (ops & OP_UNHIDE) items.push_back(SI_UNHIDE);
        else add(ops & OP_HIDE, SI_HIDE);
        add(ops & OP_ROOT_SIZE, SI_ROOT);
        add(ops & OP_SET_ACTIVE, SI_SET_ACTIVE);
        add(more & MOP_CONVERT, SI_CONVERT);
        break;
    case SUBMENU_INFORMATION:
        items.push_back(SI_DISK_USAGE);
        add(pi->Kind == FS_FAT, SI_CLUSTER_WASTE);
        items.push_back(SI_ERRORS);
        items.push_back(SI_PARTITION_INFO);
        add(pi->Kind == FS_FAT, SI_FAT_INFO);
        add(pi->Kind == FS_HPFS, SI_HPFS_INFO);
        add(pi->Kind == FS_NTFS, SI_NTFS_INFO);
        break;
    case SUBMENU_BOOT_MANAGER:
        // One of these two is listed whatever the bits say, so this list is empty only when there
        // is no record.
        items.push_back((pi->BmCaps & BM_CAN_INSTALL) ? SI_BM_INSTALL : SI_BM_PREFERENCES);
        add(pi->BmCaps & BM_CAN_ADD, SI_BM_ADD);
        add(pi->BmCaps & BM_CAN_RENAME, SI_BM_RENAME);
        add(pi->BmCaps & BM_CAN_DEFAULT, SI_BM_DEFAULT);
        add(pi->BmCaps & BM_CAN_REMOVE, SI_BM_REMOVE);
        break;
    default: break;
    }
    return items;
}

// Esc at the partition question leads back to the drive question, and Esc there leaves. Once both
// are answered, the main menu runs a single time and its end is the end of the run.
void RunSelectionAndMenus() {
    for (;;) {
        uint16_t disk = SelectDrive(false);
        if (disk == 0) return;
        // Must be set before SelectPartition, which chooses among the partitions of the current
        // disk.
        g_CurrentDisk = disk;
        uint16_t partition = SelectPartition();
        if (partition == 0) {
            // With one disk SelectDrive answers 1 without asking, so going round again would only
            // repeat the partition question and Esc could never leave. Ended input would likewise
            // go round without an answer.
            if (g_MenuDiskCount <= 1 || ConsoleInputEnded()) return;
            continue;
        }
        g_CurrentPartition = partition;
        RunMainMenu();
        return;
    }
}

void RunMainMenu() {
    const char exitKey = Upper(HotKeyOf(MI_EXIT));
    for (;;) {
        PrintAndLog("\n\n\n");
        PrintMessage(MSG_MAIN_RULE);
        PrintAndLog("\n\n");
        CurrentSelection();
        PrintAndLog("\n\n");
        // Collects the raised keys while the items are printed, so the answers accepted below are
        // exactly those of the items on the screen.
        std::string keys;
        const size_t count = sizeof MAIN_ITEMS / sizeof MAIN_ITEMS[0];
        for (size_t i = 0; i < count; i++) {
            keys += Upper(HotKeyOf(MAIN_ITEMS[i]));
            PrintAndLog(MenuTextUntagged(MAIN_ITEMS[i]));
            // Of the seven items, those at index 5 and 6 get a blank line after them (5 + 2 >= 7),
            // which sets Exit apart from the rest.
            PrintAndLog(i + 2 >= count ? "\n\n" : "\n");
        }
        PrintMessage(MSG_SELECTION);
        char key = 0;
        for (;;) {
            if (ReadLine(g_Answer, ANSWER_CAPACITY) == 0) {
                if (ConsoleInputEnded()) return;   // no more input: leave as after Exit
                g_Answer[0] = 0;                   // Esc: as an empty line
            }
            size_t length = strlen(g_Answer);
            char c = Upper(g_Answer[0]);
            // An empty line leaves key at 0, so neither test after the loop applies and the whole
            // menu is printed again.
            if (length == 0) break;
            // The length is tested too, so that a word beginning with a valid letter is refused
            // and not taken for that letter.
            if (length == 1 && keys.find(c) != std::string::npos) {
                key = c;
                break;
            }
            PrintAndLog("\n");
            PrintMessage(MSG_SELECTION_INVALID);
        }
        if (key == exitKey) return;
        if (key) DispatchMainMenu(key);
    }
}

void DispatchMainMenu(char key) {
    key = Upper(key);
    if (key == Upper(HotKeyOf(MI_DRIVE))) {
        // The current disk has to change before the partition question, so the old number is kept
        // for a cancelled choice. Without restoring it, the old partition number would be paired
        // with the new disk.
        uint16_t remembered = g_CurrentDisk;
        for (;;) {
            uint16_t disk = SelectDrive(false);
            if (disk == 0) {
                g_CurrentDisk = remembered;
                return;
            }
            g_CurrentDisk = disk;
            uint16_t partition = SelectPartition();
            if (partition) {
                g_CurrentPartition = partition;
                return;
            }
            // With one disk there is no drive question to go back to.
            if (g_MenuDiskCount <= 1 || ConsoleInputEnded()) {
                g_CurrentDisk = remembered;
                return;
            }
        }
    } else if (key == Upper(HotKeyOf(MI_PARTITION))) {
        uint16_t partition = SelectPartition();
        // After Esc the partition stays as it was, and the other branch prints its number.
        if (partition) g_CurrentPartition = partition;
        else PrintFormat(" %d\n", {g_CurrentPartition});
    } else if (key == Upper(HotKeyOf(MI_OPTIONS))) {
        RunSubMenu(SUBMENU_OPTIONS);
    } else if (key == Upper(HotKeyOf(MI_ADVANCED))) {
        RunSubMenu(SUBMENU_ADVANCED);
    } else if (key == Upper(HotKeyOf(MI_PREFERENCES))) {
        RunSubMenu(SUBMENU_PREFERENCES);
    } else if (key == Upper(HotKeyOf(MI_BOOT_MANAGER))) {
        RunSubMenu(SUBMENU_BOOT_MANAGER);
    }
}

// Shows one list, runs one screen and returns to the main menu. The loop goes round a second time
// only when Options gives way to the information sub-menu.
void RunSubMenu(int kind) {
    for (;;) {
        PARTITION_INFO* pi = CurrentRecord();
        std::vector<uint32_t> items = SubMenuItems(kind, pi);
        PrintAndLog("\n\n\n");
        PrintMessage(TitleOf(kind));
        // The preferences do not belong to a partition, so the selection table is left out for
        // them.
        if (kind != SUBMENU_PREFERENCES) {
            PrintAndLog("\n\n");
            CurrentSelection();
        }
        PrintAndLog("\n\n");
        for (uint32_t item : items) {
            PrintAndLog(MenuTextUntagged(item));
            PrintAndLog("\n");
        }
        if (items.empty() && kind == SUBMENU_ADVANCED) {
            PrintMessage(MSG_NO_ADVANCED);
            PrintAndLog("\n");
        }
        PrintAndLog("\n");
        PrintMessage(MSG_BACK_TO_MAIN);
        PrintAndLog("\n\n");
        PrintMessage(MSG_SELECTION);
        char key = 0;
        for (;;) {
            // A zero from ReadLine goes straight back to the main menu, whereas RunMainMenu itself
            // takes Esc as an empty line.
            if (ReadLine(g_Answer, ANSWER_CAPACITY) == 0) return;
            char c = Upper(g_Answer[0]);
            if (strlen(g_Answer) == 1 && ItemOfKey(items, c)) {
                key = c;
                break;
            }
            PrintAndLog("\n");
            PrintMessage(MSG_SELECTION_INVALID);
        }
        // Information under Options is no screen of its own for a known file system: the kind is
        // switched and the next pass lists the pages. Other records go on to DispatchSubMenu and
        // get page 0.
        if (kind == SUBMENU_OPTIONS && ItemOfKey(items, key) == SI_INFORMATION && HasFileSystem(pi)) {
            kind = SUBMENU_INFORMATION;
            continue;
        }
        (void)DispatchSubMenu(key, kind);   // each screen shows its own failure
        // Partition numbers start at 1 and 0 means none, so a screen that ends with no current
        // partition falls back to the first one.
        if (g_CurrentPartition == 0) g_CurrentPartition = 1;
        return;
    }
}

RC DispatchSubMenu(char key, int kind) {
    // The kind must be the one the key was typed under, since the same letter can belong to
    // different items in different sub-menus. A key without an item does nothing and counts as
    // success.
    std::vector<uint32_t> items = SubMenuItems(kind, CurrentRecord());
    uint32_t item = ItemOfKey(items, Upper(key));
    if (!item) return RC_OK;
    return RunItem(item, kind);
}
