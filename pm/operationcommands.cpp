// The operations' callbacks.
#include "pm/operationcommands.h"

namespace {

// The dialogs' own callbacks, by operation; none are built yet.
constexpr OPERATION_CALLBACK OWN_CALLBACKS[int(OPERATION::COUNT)] = {};

OPERATION_CALLBACK g_replaced[int(OPERATION::COUNT)] = {};

bool Valid(OPERATION op) { return int(op) >= 0 && int(op) < int(OPERATION::COUNT); }

}  // namespace

OPERATION_CALLBACK OperationCallback(OPERATION op) {
    if (!Valid(op)) return nullptr;
    return g_replaced[int(op)] ? g_replaced[int(op)] : OWN_CALLBACKS[int(op)];
}

void SetOperationCallback(OPERATION op, OPERATION_CALLBACK callback) {
    if (Valid(op)) g_replaced[int(op)] = callback;
}

void RunOperation(OPERATION op) {
    if (OPERATION_CALLBACK callback = OperationCallback(op)) callback();
}
