// The screens that are not built yet. Each answers that the operation is not
// available now; a screen that is built replaces its line here.
#include "tty/console.h"
#include "tty/screens.h"

namespace {
RC NotAvailable() {
    DisplayError(RC_OPERATION_INVALID);
    return RC_OPERATION_INVALID;
}
}  // namespace

RC ConvertScreen() { return NotAvailable(); }
