// The operations' callbacks.
#include "pm/operationcommands.h"

#include "pm/bootmgrdialogs.h"
#include "pm/checkwindow.h"
#include "pm/clusterwindow.h"
#include "pm/convertdialog.h"
#include "pm/copydialog.h"
#include "pm/dialogcommands.h"
#include "pm/infonotebook.h"
#include "pm/labeldialog.h"

namespace {

// The dialogs' own callbacks, by operation.
struct OWN_TABLE {
    OPERATION_CALLBACK Callbacks[int(OPERATION::COUNT)] = {};
};
// Slots are indexed by enumerator, not by position, so the enum can be reordered without touching
// this list. An operation added to the enum without a line here keeps a null slot, and
// RunOperation then does nothing for it.
constexpr OWN_TABLE OwnCallbacks() {
    OWN_TABLE t;
    t.Callbacks[int(OPERATION::CREATE)] = CreateItemCallback;
    t.Callbacks[int(OPERATION::DELETE)] = DeleteItemCallback;
    t.Callbacks[int(OPERATION::FORMAT)] = FormatItemCallback;
    t.Callbacks[int(OPERATION::MOVE)] = MoveItemCallback;
    t.Callbacks[int(OPERATION::RESIZE)] = ResizeItemCallback;
    t.Callbacks[int(OPERATION::RESIZE_LEFT)] = ResizeLeftItemCallback;
    t.Callbacks[int(OPERATION::BAD_SECT)] = BadSectItemCallback;
    t.Callbacks[int(OPERATION::HIDE)] = HideItemCallback;
    t.Callbacks[int(OPERATION::ROOT)] = RootItemCallback;
    t.Callbacks[int(OPERATION::FAT_PROPS)] = FatPropsItemCallback;
    t.Callbacks[int(OPERATION::BOOTABLE)] = BootableItemCallback;
    t.Callbacks[int(OPERATION::CLUSTER)] = ClusterItemCallback;
    t.Callbacks[int(OPERATION::CHECK)] = CheckItemCallback;
    t.Callbacks[int(OPERATION::COPY)] = CopyItemCallback;
    t.Callbacks[int(OPERATION::INFO)] = InfoItemCallback;
    t.Callbacks[int(OPERATION::LABEL)] = LabelItemCallback;
    t.Callbacks[int(OPERATION::CONVERT)] = ConvertItemCallback;
    t.Callbacks[int(OPERATION::BTMN_INST)] = BtmnInstItemCallback;
    t.Callbacks[int(OPERATION::BTMN_PREF)] = BtmnPrefItemCallback;
    t.Callbacks[int(OPERATION::BTMN_ADD)] = BtmnAddItemCallback;
    t.Callbacks[int(OPERATION::BTMN_CHG)] = BtmnChgItemCallback;
    t.Callbacks[int(OPERATION::BTMN_DEFAULT)] = BtmnDefaultItemCallback;
    t.Callbacks[int(OPERATION::BTMN_DEL)] = BtmnDelItemCallback;
    return t;
}
// Built at compile time, so the table is already filled when initializers in other sources run.
constexpr OWN_TABLE OWN_CALLBACKS_TABLE = OwnCallbacks();
constexpr const OPERATION_CALLBACK* OWN_CALLBACKS = OWN_CALLBACKS_TABLE.Callbacks;

// Replacements by operation; a null slot means that the operation's own callback applies.
OPERATION_CALLBACK g_replaced[int(OPERATION::COUNT)] = {};

// COUNT itself is rejected as well: it is one past the last slot of both tables.
bool Valid(OPERATION op) { return int(op) >= 0 && int(op) < int(OPERATION::COUNT); }

}  // namespace

// A replacement wins over the own callback. The range check comes first because the number indexes
// both arrays directly.
OPERATION_CALLBACK OperationCallback(OPERATION op) {
    if (!Valid(op)) return nullptr;
    return g_replaced[int(op)] ? g_replaced[int(op)] : OWN_CALLBACKS[int(op)];
}

// Storing null is enough to restore the own callback, since the lookup falls through to it. A
// number out of range is ignored.
void SetOperationCallback(OPERATION op, OPERATION_CALLBACK callback) {
    if (Valid(op)) g_replaced[int(op)] = callback;
}

// Looks the callback up on each run, so a replacement set in between takes effect at the next
// call.
void RunOperation(OPERATION op) {
    if (OPERATION_CALLBACK callback = OperationCallback(op)) callback();
}
