// The screens of operations CORVALOT does not offer: each answers that the
// operation is not available now.
#include "tty/console.h"
#include "tty/screens.h"

namespace {
RC NotAvailable() {
    DisplayError(RC_OPERATION_INVALID);
    return RC_OPERATION_INVALID;
}
}  // namespace

RC ConvertScreen() { return NotAvailable(); }
