// EnableMenuItems and its helpers.
#include "pm/menuenabling.h"

#include <QAbstractButton>
#include <QAction>
#include <QVariant>
#include <QWidget>

#include "engine/tables/partinfo.h"
#include "pm/guicallback.h"
#include "pm/partitionrows.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Turns the state of a partition row into enabled or disabled menu items and buttons, and into
// their texts and operations. EnableMenuItems reads the row's capability bits and passes names and
// conditions on to EnableItemIf, which finds the object by name and also requires a callback for
// its operation. The operation is a property of the object, so an item wired by ConnectOperation
// can be redirected later. The extended flag must agree with the labels on screen, hence its reset
// for a new window.
constexpr const char* OPERATION_PROPERTY = "operation";

constexpr uint32_t MSG_RESIZE_BUTTON = 913;
constexpr uint32_t MSG_RESIZE_RIGHT_BUTTON = 915;
constexpr uint32_t MSG_RESIZE_ITEM = 920;
constexpr uint32_t MSG_RESIZE_RIGHT_ITEM = 922;
constexpr uint32_t MSG_MOVE_BUTTON = 770;
constexpr uint32_t MSG_RESIZE_LEFT_BUTTON = 914;
constexpr uint32_t MSG_MOVE_ITEM = 772;
constexpr uint32_t MSG_RESIZE_LEFT_ITEM = 921;
constexpr uint32_t MSG_HIDE = 619;
constexpr uint32_t MSG_UNHIDE = 970;

enum : uint8_t { OPS = 0, MORE_OPS = 1 };

// Byte chooses which of the row's two bytes Mask is tested against, Ops or MoreOps. Unused Objects
// slots are null and are skipped.
struct CAPABILITY {
    uint8_t Byte;
    uint8_t Mask;
    const char* Objects[3];
};

// The hide row and the move row's callbacks are settled below the table.
constexpr CAPABILITY CAPABILITIES[] = {
    {MORE_OPS, MOP_INFO, {"INFO_BUTN", "INFO_ITEM", "MM_INFO_ITEM"}},
    {MORE_OPS, MOP_CHECK, {"CHECK_ITEM", "MM_CHECK_ITEM"}},
    {MORE_OPS, MOP_MOVE, {"MOVE_BUTN", "MOVE_ITEM", "MM_MOVE_ITEM"}},
    {MORE_OPS, MOP_CONVERT, {"CONVERT_ITEM", "MM_CONVERT_ITEM"}},
    {MORE_OPS, MOP_RESIZE, {"RESIZE_BUTN", "RESIZE_ITEM", "MM_RESIZE_ITEM"}},
    {MORE_OPS, MOP_CREATE, {"CREATE_BUTN", "CREATE_ITEM", "MM_CREATE_ITEM"}},
    {MORE_OPS, MOP_DELETE, {"DELETE_ITEM", "MM_DELETE_ITEM"}},
    {MORE_OPS, MOP_FORMAT, {"FORMAT_ITEM", "MM_FORMAT_ITEM"}},
    {OPS, OP_ROOT_SIZE, {"ROOT_ITEM", "MM_ROOT_ITEM"}},
    {OPS, OP_CLUSTER_SIZE, {"CLUST_BUTN", "CLUSTER_ITEM", "MM_CLUSTER_ITEM"}},
    {OPS, OP_SET_ACTIVE, {"BOOTABLE_ITEM", "MM_BOOTABLE_ITEM"}},
    {OPS, OP_RETEST, {"BAD_SECT_ITEM", "MM_BAD_SECT_ITEM"}},
    {OPS, OP_COPY, {"COPY_BUTN", "COPY_ITEM", "MM_COPY_ITEM"}},
    {OPS, OP_LABEL, {"LABEL_ITEM", "MM_LABEL_ITEM"}},
};

struct BOOT_MANAGER_CAPABILITY {
    uint32_t Mask;
    const char* Object;
};
// Each mask tests one bit of the row's BmCaps, from bit 31 down to bit 27.
constexpr BOOT_MANAGER_CAPABILITY BOOT_MANAGER_CAPABILITIES[] = {
    {1u << 31, "MM_BTMN_INST_ITEM"}, {1u << 30, "MM_BTMN_ADD_ITEM"}, {1u << 29, "MM_BTMN_CHG_ITEM"},
    {1u << 28, "MM_BTMN_DEFAULT_ITEM"}, {1u << 27, "MM_BTMN_DEL_ITEM"},
};

bool g_engineClosed = false;
// True while the labels read as for an extended partition, so that EnableMenuItems rewrites them
// only when this changes.
bool g_extendedShown = false;

// A null window means the main window. The window's own name is compared first because findChild
// searches only below it. Null comes back when nothing matches, and the callers then do nothing.
QObject* FindObject(QWidget* window, const char* id) {
    if (!window) window = MainWindow();
    if (!window) return nullptr;
    const QString name = QString::fromLatin1(id);
    if (window->objectName() == name) return window;
    return window->findChild<QObject*>(name);
}

bool IsEnabled(QObject* o) {
    if (auto* a = qobject_cast<QAction*>(o)) return a->isEnabled();
    if (auto* w = qobject_cast<QWidget*>(o)) return w->isEnabled();
    return false;
}

void SetEnabled(QObject* o, bool on) {
    if (auto* a = qobject_cast<QAction*>(o)) a->setEnabled(on);
    else if (auto* w = qobject_cast<QWidget*>(o)) w->setEnabled(on);
}

void SetText(const char* id, uint32_t message) {
    QObject* o = FindObject(nullptr, id);
    if (auto* a = qobject_cast<QAction*>(o)) a->setText(MessageString(message));
    else if (auto* b = qobject_cast<QAbstractButton*>(o)) b->setText(MessageString(message));
}

void SetOperation(const char* id, OPERATION op) {
    if (QObject* o = FindObject(nullptr, id)) o->setProperty(OPERATION_PROPERTY, int(op));
}

}  // namespace

void ConnectOperation(QObject* object, OPERATION op) {
    object->setProperty(OPERATION_PROPERTY, int(op));
    // The operation is looked up at the moment of the click, not captured, so a later SetOperation
    // changes what runs without a new connection.
    auto run = [object] { RunOperation(ObjectOperation(object)); };
    if (auto* a = qobject_cast<QAction*>(object)) QObject::connect(a, &QAction::triggered, a, run);
    else if (auto* b = qobject_cast<QAbstractButton*>(object)) QObject::connect(b, &QAbstractButton::clicked, b, run);
}

// COUNT stands for no operation, for a null object as well as for one without the property.
OPERATION ObjectOperation(const QObject* object) {
    QVariant v = object ? object->property(OPERATION_PROPERTY) : QVariant();
    return v.isValid() ? OPERATION(v.toInt()) : OPERATION::COUNT;
}

void EnableItemIf(const char* id, bool condition, QWidget* window) {
    QObject* o = FindObject(window, id);
    if (!o) return;
    const OPERATION op = ObjectOperation(o);
    // An item without an operation depends on the condition alone; one with an operation also
    // needs a callback for it.
    const bool on = condition && (op == OPERATION::COUNT || OperationCallback(op));
    if (IsEnabled(o) != on) SetEnabled(o, on);
}

void EnableItemByCapability(const char* id, uint8_t operations, uint8_t mask, QWidget* window) {
    EnableItemIf(id, (operations & mask) != 0, window);
}

void EnableItemByBootManagerFlags(const char* id, uint32_t capabilities, uint32_t mask, QWidget* window) {
    EnableItemIf(id, (capabilities & mask) != 0, window);
}

void EnableItemByKind(const char* id, uint8_t kind, uint8_t wanted, QWidget* window) {
    EnableItemIf(id, kind == wanted, window);
}

void EnableMenuItems(int row) {
    if (g_engineClosed) return;
    PARTITION_INFO* pi = nullptr;
    // A row that cannot be found leaves the items as they are.
    if (!GetPartitionRow(g_CurrentDisk, row, &pi, nullptr)) return;
    const bool extended = pi->Kind == FS_EXTENDED;
    // For an extended partition the Resize items take the resize-right texts, and the Move items
    // become resize-left in both text and operation.
    if (extended != g_extendedShown) {
        SetText("RESIZE_BUTN", extended ? MSG_RESIZE_RIGHT_BUTTON : MSG_RESIZE_BUTTON);
        SetText("RESIZE_ITEM", extended ? MSG_RESIZE_RIGHT_ITEM : MSG_RESIZE_ITEM);
        SetText("MM_RESIZE_ITEM", extended ? MSG_RESIZE_RIGHT_ITEM : MSG_RESIZE_ITEM);
        SetText("MOVE_BUTN", extended ? MSG_RESIZE_LEFT_BUTTON : MSG_MOVE_BUTTON);
        SetText("MOVE_ITEM", extended ? MSG_RESIZE_LEFT_ITEM : MSG_MOVE_ITEM);
        SetText("MM_MOVE_ITEM", extended ? MSG_RESIZE_LEFT_ITEM : MSG_MOVE_ITEM);
        for (const char* id : {"MOVE_BUTN", "MOVE_ITEM", "MM_MOVE_ITEM"})
            SetOperation(id, extended ? OPERATION::RESIZE_LEFT : OPERATION::MOVE);
        g_extendedShown = extended;
    }
    // Must follow the operation change above, because EnableItemIf checks the callback of the
    // operation now set: on an extended partition MOVE_BUTN needs one for RESIZE_LEFT, though its
    // bit is still MOP_MOVE.
    for (const CAPABILITY& c : CAPABILITIES)
        for (const char* id : c.Objects)
            if (id) EnableItemByCapability(id, c.Byte == OPS ? pi->Ops : pi->MoreOps, c.Mask);
    // One item serves both directions. With OP_UNHIDE set it takes the unhide text and tests that
    // bit; with neither bit set it shows the hide text and is disabled.
    const bool unhide = pi->Ops & OP_UNHIDE;
    for (const char* id : {"MM_HIDE_ITEM", "HIDE_ITEM"}) {
        SetText(id, unhide ? MSG_UNHIDE : MSG_HIDE);
        EnableItemByCapability(id, pi->Ops, unhide ? OP_UNHIDE : OP_HIDE);
    }
    EnableItemByKind("MM_FAT_PROPS_ITEM", pi->Kind, FS_FAT);
    EnableItemByKind("FAT_PROPS_ITEM", pi->Kind, FS_FAT);
    for (const BOOT_MANAGER_CAPABILITY& c : BOOT_MANAGER_CAPABILITIES)
        EnableItemByBootManagerFlags(c.Object, pi->BmCaps, c.Mask);
    const GUI_CALLBACK* cb = GuiCallback();
    EnableItemIf("MM_BTMN_PREF_ITEM", cb && cb->BootManagerFlag == 1);
}

void ResetExtendedLabels() { g_extendedShown = false; }

bool EngineClosed() { return g_engineClosed; }
void SetEngineClosed(bool closed) { g_engineClosed = closed; }
