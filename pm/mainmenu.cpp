// The menu bar, the pop-up menu and the callbacks of the preferences,
// drives, Exit and help items.
#include "pm/mainmenu.h"

#include <QAction>
#include <algorithm>
#include <iterator>
#include <vector>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "engine/prefs/preferences.h"
#include "pm/diskgraph.h"
#include "pm/drivecombo.h"
#include "pm/guicallback.h"
#include "pm/helptopics.h"
#include "pm/helpwindow.h"
#include "pm/listrefresh.h"
#include "pm/mainwindow.h"
#include "pm/menuenabling.h"
#include "pm/partitionrows.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_DRIVES = 553;
constexpr uint32_t MSG_DRIVE_ITEM = 557;
constexpr uint32_t MSG_DRIVE_ITEM_PLAIN = 558;
constexpr uint32_t MSG_EXIT = 568;
constexpr uint32_t MSG_PARTITIONS = 848;
constexpr uint32_t MSG_OPTIONS = 839;
constexpr uint32_t MSG_ADVANCED = 389;
constexpr uint32_t MSG_BOOT_MANAGER = 424;
constexpr uint32_t MSG_PREFERENCES = 853;
constexpr uint32_t MSG_HELP = 608;
constexpr uint32_t MSG_ADVANCED_MENUS = 390;
constexpr uint32_t MSG_IGNORE_EA = 690;
constexpr uint32_t MSG_NT_64K = 836;
constexpr uint32_t MSG_FAT32_ENABLED = 577;
constexpr uint32_t MSG_FAT32_DISABLED = 576;
constexpr uint32_t MSG_FAT32_AUTO = 578;
constexpr uint32_t MSG_FAT32_ENABLE = 580;
constexpr uint32_t MSG_FAT32_DISABLE = 579;
constexpr uint32_t MSG_SKIP_BAD_SECTORS = 414;
constexpr uint32_t MSG_BAD_SECTOR_DRIVE = 416;
constexpr uint32_t MSG_TOPIC_LIST = 962;
constexpr uint32_t MSG_GENERAL = 604;
constexpr uint32_t MSG_ENABLING_FAT32 = 793;
constexpr uint32_t MSG_FAT32_WARNING = 794;
constexpr int LAST_HOT_KEY_DRIVE = 9;

struct OPERATION_ITEM {
    const char* Id;     // the main menu's item; the pop-up's drops the "MM_"
    uint32_t Text;
    OPERATION Op;
};

constexpr OPERATION_ITEM OPTIONS_ITEMS[] = {
    {"MM_CLUSTER_ITEM", 481, OPERATION::CLUSTER}, {"MM_CHECK_ITEM", 458, OPERATION::CHECK},
    {"MM_COPY_ITEM", 511, OPERATION::COPY},       {"MM_CREATE_ITEM", 518, OPERATION::CREATE},
    {"MM_DELETE_ITEM", 538, OPERATION::DELETE},   {"MM_FORMAT_ITEM", 591, OPERATION::FORMAT},
    {"MM_INFO_ITEM", 716, OPERATION::INFO},       {"MM_LABEL_ITEM", 751, OPERATION::LABEL},
    {"MM_MOVE_ITEM", 772, OPERATION::MOVE},       {"MM_RESIZE_ITEM", 920, OPERATION::RESIZE},
};
// A null identifier is a separator (the pop-up's carry the names given).
constexpr OPERATION_ITEM ADVANCED_ITEMS[] = {
    {"MM_FAT_PROPS_ITEM", 582, OPERATION::FAT_PROPS}, {"MM_BAD_SECT_ITEM", 413, OPERATION::BAD_SECT},
    {"MM_HIDE_ITEM", 619, OPERATION::HIDE},           {"MM_ROOT_ITEM", 926, OPERATION::ROOT},
    {"MM_BOOTABLE_ITEM", 421, OPERATION::BOOTABLE},   {nullptr, 0, OPERATION::COUNT},
    {"MM_CONVERT_ITEM", 497, OPERATION::CONVERT},
};
constexpr OPERATION_ITEM BOOT_MANAGER_ITEMS[] = {
    {"MM_BTMN_INST_ITEM", 718, OPERATION::BTMN_INST},      {"MM_BTMN_PREF_ITEM", 852, OPERATION::BTMN_PREF},
    {"MM_BTMN_ADD_ITEM", 388, OPERATION::BTMN_ADD},        {"MM_BTMN_CHG_ITEM", 463, OPERATION::BTMN_CHG},
    {"MM_BTMN_DEFAULT_ITEM", 941, OPERATION::BTMN_DEFAULT}, {"MM_BTMN_DEL_ITEM", 540, OPERATION::BTMN_DEL},
};
// The first name goes to the separator put before the advanced items, the second to the null entry
// among them. A further null entry in ADVANCED_ITEMS needs a further name here, or the index runs
// past the end.
const char* const POPUP_SEPARATORS[] = {"ADV_SEP_ITEM", "HPFS_SEP_ITEM"};

struct FAT32_CHOICE {
    const char* Id;
    uint32_t Text;
    uint8_t Mode;
};
// The identifiers serve twice: for building the submenu and for moving the mark in
// FAT32SelItemCallback.
constexpr FAT32_CHOICE FAT32_CHOICES[] = {
    {"MM_FAT32_SEL_AUTO", MSG_FAT32_AUTO, FAT32_MODE_AUTOMATIC},
    {"MM_FAT32_SEL_EN", MSG_FAT32_ENABLE, FAT32_MODE_ENABLED},
    {"MM_FAT32_SEL_DIS", MSG_FAT32_DISABLE, FAT32_MODE_DISABLED},
};

// Null while there is no callback object or it holds no preferences; the callers then leave marks
// off or do nothing.
PREFERENCES* Prefs() {
    GUI_CALLBACK* cb = GuiCallback();
    return cb ? cb->Prefs : nullptr;
}

// The menu and its action share the identifier; a search by type tells them apart.
QMenu* Menu(QMenuBar* bar, const char* id, uint32_t text) {
    QMenu* menu = bar->addMenu(MessageString(text));
    menu->setObjectName(QString::fromLatin1(id));
    menu->menuAction()->setObjectName(QString::fromLatin1(id));
    return menu;
}

// A null identifier leaves the name empty; the drive items pass one and get a numbered name from
// the caller.
QAction* Item(QMenu* menu, const char* id, const QString& text) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(id));
    return a;
}

// An operation item, greyed until the enabling says otherwise.
QAction* OperationItem(QMenu* menu, const char* id, uint32_t text, OPERATION op) {
    QAction* a = Item(menu, id, MessageString(text));
    a->setEnabled(false);
    ConnectOperation(a, op);
    return a;
}

// Listens to triggered, which setChecked does not emit, so a callback can set the mark without
// being called again.
QAction* Toggle(QMenu* menu, const char* id, uint32_t text, bool on, void (*callback)()) {
    QAction* a = Item(menu, id, MessageString(text));
    a->setCheckable(true);
    a->setChecked(on);
    QObject::connect(a, &QAction::triggered, a, [callback] { callback(); });
    return a;
}

// Searches the main window's children by object name at each call, so the items need not be
// stored; null without a main window or a match.
QAction* Find(const char* id) {
    QWidget* main = MainWindow();
    return main ? main->findChild<QAction*>(QString::fromLatin1(id)) : nullptr;
}

void SetChecked(const QString& id, bool on) {
    QWidget* main = MainWindow();
    if (QAction* a = main ? main->findChild<QAction*>(id) : nullptr) a->setChecked(on);
}
void SetChecked(const char* id, bool on) { SetChecked(QString::fromLatin1(id), on); }

QString DriveItemText(uint32_t hotKey, uint32_t plain, int disk) {
    // Drives 1 to 9 get the hot-key message and 10 onwards the plain one, as a hot key is a single
    // character.
    return MessageFormat(disk <= LAST_HOT_KEY_DRIVE ? hotKey : plain, {disk});
}

// A preference turned over, its item's check mark with it.
void Flip(const char* id, uint8_t (PREFERENCES::*get)() const, void (PREFERENCES::*set)(uint8_t)) {
    PREFERENCES* prefs = Prefs();
    if (!prefs) return;
    // The new value comes from the preference, not from the mark, which Qt has already turned over
    // by the time the callback runs.
    const bool on = !(prefs->*get)();
    SetChecked(id, on);
    (prefs->*set)(on ? 1 : 0);
}

// The + 3 skips "MM_", so MM_COPY_ITEM becomes COPY_ITEM in the pop-up. Each identifier must
// therefore begin with exactly those three characters.
void FillOptionsMenu(QMenu* menu, bool popup) {
    for (const OPERATION_ITEM& item : OPTIONS_ITEMS)
        OperationItem(menu, popup ? item.Id + 3 : item.Id, item.Text, item.Op);
}

}  // namespace

// Marks are taken from the preferences and the current disk as they stand now; later the callbacks
// keep them in step through the object names given here, so a renamed item would no longer be
// found.
void BuildMainMenu(QMainWindow* window, int disks) {
    PREFERENCES* prefs = Prefs();
    QMenuBar* bar = window->menuBar();
    bar->setObjectName(QStringLiteral("MAIN_MENU"));

    QMenu* drives = Menu(bar, "DRIVE_MID", MSG_DRIVES);
    for (int d = 1; d <= disks; d++) {
        QAction* a = Item(drives, nullptr, DriveItemText(MSG_DRIVE_ITEM, MSG_DRIVE_ITEM_PLAIN, d));
        a->setObjectName(QStringLiteral("DRIVE_PUI_%1").arg(d));
        a->setCheckable(true);
        a->setChecked(d == g_CurrentDisk);
        // The drive number is copied into the lambda, which runs long after the loop has ended.
        QObject::connect(a, &QAction::triggered, a, [d] { DriveItemCallback(d, true); });
    }
    drives->addSeparator();
    QObject::connect(Item(drives, "MM_EXIT_ITEM", MessageString(MSG_EXIT)), &QAction::triggered, [] { ExitItemCallback(); });

    // Left empty here: FillPartitionList adds the items, and RefreshPartitionList replaces them
    // after a change.
    Menu(bar, "PART_MID", MSG_PARTITIONS);
    FillOptionsMenu(Menu(bar, "OPTIONS_MID", MSG_OPTIONS), false);

    QMenu* advanced = Menu(bar, "ADVANCED_MID", MSG_ADVANCED);
    for (const OPERATION_ITEM& item : ADVANCED_ITEMS) {
        if (item.Id) OperationItem(advanced, item.Id, item.Text, item.Op);
        else advanced->addSeparator();
    }
    QMenu* bootManager = Menu(bar, "BOOTMAN_MID", MSG_BOOT_MANAGER);
    for (const OPERATION_ITEM& item : BOOT_MANAGER_ITEMS) OperationItem(bootManager, item.Id, item.Text, item.Op);

    QMenu* preferences = Menu(bar, "PREF_MID", MSG_PREFERENCES);
    Toggle(preferences, "MM_ADV_DLG_ITEM", MSG_ADVANCED_MENUS, prefs && prefs->GetAdvancedMenus(), AdvDlgItemCallback);
    Toggle(preferences, "MM_IGNORE_OS2EA_ITEM", MSG_IGNORE_EA, prefs && prefs->GetIgnoreOS2EAErrors(),
           IgnoreOS2EAItemCallback);
    Toggle(preferences, "MM_NT_64K_ITEM", MSG_NT_64K, prefs && prefs->GetAllowNT64K(), NT64KItemCallback);
    const bool fat32 = prefs && prefs->GetFAT32Enabled();
    // The title itself tells whether FAT32 is on, so the action gets a name of its own by which
    // FAT32SelItemCallback finds and rewords it.
    QMenu* fat32Menu = preferences->addMenu(MessageString(fat32 ? MSG_FAT32_ENABLED : MSG_FAT32_DISABLED));
    fat32Menu->setObjectName(QStringLiteral("MM_FAT32_MENU"));
    fat32Menu->menuAction()->setObjectName(QStringLiteral("MM_FAT32_ITEM"));
    for (const FAT32_CHOICE& c : FAT32_CHOICES) {
        QAction* a = Item(fat32Menu, c.Id, MessageString(c.Text));
        a->setCheckable(true);
        a->setChecked(prefs && prefs->GetFAT32Mode() == c.Mode);
        const uint8_t mode = c.Mode;
        QObject::connect(a, &QAction::triggered, a, [mode] { FAT32SelItemCallback(mode); });
    }
    QMenu* badSectors = preferences->addMenu(MessageString(MSG_SKIP_BAD_SECTORS));
    badSectors->setObjectName(QStringLiteral("MM_BS_TEST_MENU"));
    badSectors->menuAction()->setObjectName(QStringLiteral("MM_BS_TEST_ITEM"));
    for (int d = 1; d <= disks; d++) {
        QAction* a = Item(badSectors, nullptr, MessageFormat(MSG_BAD_SECTOR_DRIVE, {d}));
        a->setObjectName(QStringLiteral("BDSECT_DRIVE_PUI_%1").arg(d));
        a->setCheckable(true);
        // The mark is the reverse of the preference: it stands for a drive whose test is skipped,
        // while the preference holds whether the drive is checked.
        a->setChecked(prefs && !prefs->GetBadSectorCheck(uint32_t(d)));
        QObject::connect(a, &QAction::triggered, a, [d] { BadSectDriveItemCallback(d); });
    }

    QMenu* help = Menu(bar, "HELP_MID", MSG_HELP);
    QObject::connect(Item(help, "MM_TOPIC_HELP_ITEM", MessageString(MSG_TOPIC_LIST)), &QAction::triggered,
                     [] { HelpItemCallback("MM_TOPIC_HELP_ITEM"); });
    QObject::connect(Item(help, "MM_GENERAL_HELP_ITEM", MessageString(MSG_GENERAL)), &QAction::triggered,
                     [] { HelpItemCallback("MM_GENERAL_HELP_ITEM"); });
}

// The advanced part is added only with the preference on; a later change of the preference goes
// through AdvDlgItemCallback.
QMenu* BuildPopupMenu(QWidget* owner) {
    auto* popup = new QMenu(owner);
    popup->setObjectName(QStringLiteral("PARTITION_POPUP"));
    FillOptionsMenu(popup, true);
    PREFERENCES* prefs = Prefs();
    if (prefs && prefs->GetAdvancedMenus()) AddAdvancedPopupItems(popup);
    return popup;
}

// Adds without looking for items already there, so the pop-up must be without them at the call.
// The new operation items are greyed until the next enabling.
void AddAdvancedPopupItems(QMenu* popup) {
    if (!popup) return;
    int separator = 0;
    popup->addSeparator()->setObjectName(QString::fromLatin1(POPUP_SEPARATORS[separator++]));
    for (const OPERATION_ITEM& item : ADVANCED_ITEMS) {
        if (item.Id) OperationItem(popup, item.Id + 3, item.Text, item.Op);
        else popup->addSeparator()->setObjectName(QString::fromLatin1(POPUP_SEPARATORS[separator++]));
    }
}

// Takes out by object name just what AddAdvancedPopupItems put in, both separators included. It
// walks the copy returned by actions(), so deleting inside the loop does not disturb it.
void RemoveAdvancedPopupItems(QMenu* popup) {
    if (!popup) return;
    std::vector<QString> names(std::begin(POPUP_SEPARATORS), std::end(POPUP_SEPARATORS));
    for (const OPERATION_ITEM& item : ADVANCED_ITEMS)
        if (item.Id) names.push_back(QString::fromLatin1(item.Id + 3));
    for (QAction* a : popup->actions())
        if (std::find(names.begin(), names.end(), a->objectName()) != names.end()) {
            popup->removeAction(a);
            delete a;
        }
}

void DriveItemCallback(int disk, bool fromMenu) {
    auto* main = qobject_cast<MAIN_WINDOW*>(MainWindow());
    if (!main) return;
    // Choosing the current drive again makes Qt clear its mark; this puts it back and spares the
    // rebuild.
    if (disk == g_CurrentDisk) {
        SetChecked(QStringLiteral("DRIVE_PUI_%1").arg(disk), true);
        return;
    }
    // A row number means nothing on another drive, so the choice starts again at the first row.
    g_CurrentPartition = 1;
    // Must come before g_CurrentDisk changes, which still names the drive that loses its mark.
    SetChecked(QStringLiteral("DRIVE_PUI_%1").arg(g_CurrentDisk), false);
    SetChecked(QStringLiteral("DRIVE_PUI_%1").arg(disk), true);
    g_CurrentDisk = disk;
    RefreshPartitionList(1);
    if (fromMenu) {
        DRIVE_COMBO* combo = main->DriveCombo();
        // Keeps the combo's signals back, as its change of index would otherwise announce a drive
        // that is already current.
        const QSignalBlocker quiet(combo);
        // The entry is found by the disk number it carries as data, not by its position.
        combo->setCurrentIndex(combo->findData(disk));
        combo->setFocus(Qt::OtherFocusReason);
    }
}

void ExitItemCallback() { PostClose(MainWindow()); }

void HelpItemCallback(const char* id) {
    const QString name = QString::fromLatin1(id);
    // Two identifiers lead to the general topic, the menu item's and a button's; any other opens
    // the topic list.
    const bool general = name == QLatin1String("MM_GENERAL_HELP_ITEM") || name == QLatin1String("MAIN_HELP_BUTN");
    ShowHelpTopic(general ? HELP_GENERAL : HELP_TOPIC_LIST, MainWindow());
}

void AdvDlgItemCallback() {
    PREFERENCES* prefs = Prefs();
    auto* main = qobject_cast<MAIN_WINDOW*>(MainWindow());
    if (!prefs || !main) return;
    QMenu* popup = main->Graph()->PopupMenu();
    if (prefs->GetAdvancedMenus()) {
        SetChecked("MM_ADV_DLG_ITEM", false);
        RemoveAdvancedPopupItems(popup);
        prefs->SetAdvancedMenus(0);
    } else {
        SetChecked("MM_ADV_DLG_ITEM", true);
        AddAdvancedPopupItems(popup);
        prefs->SetAdvancedMenus(1);
        // The items just added are greyed, so the enabling runs again for the current row; taking
        // items out needs no such pass.
        EnableMenuItems(g_CurrentPartition);
    }
}

void IgnoreOS2EAItemCallback() {
    Flip("MM_IGNORE_OS2EA_ITEM", &PREFERENCES::GetIgnoreOS2EAErrors, &PREFERENCES::SetIgnoreOS2EAErrors);
}

void NT64KItemCallback() { Flip("MM_NT_64K_ITEM", &PREFERENCES::GetAllowNT64K, &PREFERENCES::SetAllowNT64K); }

void FAT32SelItemCallback(uint8_t mode) {
    PREFERENCES* prefs = Prefs();
    GUI_CALLBACK* cb = GuiCallback();
    if (!prefs || !cb) return;
    // Kept for the comparison at the end: a new mode need not change whether FAT32 is on, and the
    // menu's title is reworded only when it does.
    const bool before = prefs->GetFAT32Enabled();
    bool take = true;
    // Only turning FAT32 on by hand asks first; any answer but RC_OK keeps the old mode.
    if (mode == FAT32_MODE_ENABLED) take = cb->AskYesNo(MSG_ENABLING_FAT32, MSG_FAT32_WARNING, 0) == RC_OK;
    // Automatic mode's probe failing leaves FAT32 off, as without a system.
    if (take) (void)prefs->SetFAT32Mode(mode);
    // The marks follow the preference (a refusal puts back the one Qt moved).
    for (const FAT32_CHOICE& c : FAT32_CHOICES) SetChecked(c.Id, prefs->GetFAT32Mode() == c.Mode);
    const bool after = prefs->GetFAT32Enabled();
    if (after != before)
        if (QAction* item = Find("MM_FAT32_ITEM")) item->setText(MessageString(after ? MSG_FAT32_ENABLED : MSG_FAT32_DISABLED));
}

void BadSectDriveItemCallback(int disk) {
    PREFERENCES* prefs = Prefs();
    if (!prefs) return;
    // Turns the stored value over. With the check on this gives false, so 0 is stored and the
    // mark, which means skipping, goes on. Flip does not fit here, as the value is kept per disk
    // and its mark is reversed.
    const bool check = !prefs->GetBadSectorCheck(uint32_t(disk));
    prefs->SetBadSectorCheck(uint32_t(disk), check ? 1 : 0);
    SetChecked(QStringLiteral("BDSECT_DRIVE_PUI_%1").arg(disk), !check);
}
