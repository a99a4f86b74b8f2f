// The operations the main window offers, each through a main-menu item, a
// pop-up item of the disk graph and for six of them an option button. Each
// operation has one callback, the opening of its dialog; an operation whose
// dialog the program does not have yet has none, and its items stay greyed.
#pragma once

enum class OPERATION : int {
    CLUSTER,          // ClusterItemCallback
    CHECK,            // CheckItemCallback
    COPY,             // CopyItemCallback
    CREATE,           // CreateItemCallback
    DELETE,           // DeleteItemCallback
    FORMAT,           // FormatItemCallback
    INFO,             // InfoItemCallback
    LABEL,            // LabelItemCallback
    MOVE,             // MoveItemCallback
    RESIZE,           // ResizeItemCallback
    RESIZE_LEFT,      // ResizeLeftItemCallback: the move items of an extended partition
    FAT_PROPS,        // FatPropsItemCallback
    BAD_SECT,         // BadSectItemCallback
    HIDE,             // HideItemCallback (hide and unhide)
    ROOT,             // RootItemCallback
    BOOTABLE,         // BootableItemCallback
    CONVERT,          // ConvertItemCallback
    BTMN_INST,        // BtmnInstItemCallback
    BTMN_PREF,        // BtmnPrefItemCallback
    BTMN_ADD,         // BtmnAddItemCallback
    BTMN_CHG,         // BtmnChgItemCallback
    BTMN_DEFAULT,     // BtmnDefaultItemCallback
    BTMN_DEL,         // BtmnDelItemCallback
    COUNT
};

using OPERATION_CALLBACK = void (*)();

// The operation's callback, null while the program has none.
OPERATION_CALLBACK OperationCallback(OPERATION op);
// Puts a callback in place of the operation's own (tests stand in for the
// dialogs with it); null takes the operation's own back.
void SetOperationCallback(OPERATION op, OPERATION_CALLBACK callback);
// Runs the operation's callback when it has one.
void RunOperation(OPERATION op);
