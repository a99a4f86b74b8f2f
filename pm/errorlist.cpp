// ERROR_LIST and ERROR_LIST_ENTRY.
#include "pm/errorlist.h"

#include "engine/core/callback.h"
#include "engine/messages/messages.h"
#include "pm/helpbuttons.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {
// Lists collected errors by severity and shows the details of the chosen one. Each entry keeps its
// code and raw arguments, and the full text is put together only when asked for. A change of the
// current line leads to EntryChosen, which uses Holder to find the surrounding page or window and
// updates the text and help button there.
constexpr uint32_t MSG_CRITICAL = 666;
constexpr uint32_t MSG_ERROR = 668;
constexpr uint32_t MSG_INFO = 669;
constexpr uint32_t MSG_WARNING = 673;
}  // namespace

QString SeverityLabel(RC code, int8_t severity) {
    uint32_t message = MSG_ERROR;
    switch (severity) {
    case SEV_INFO: message = MSG_INFO; break;
    case SEV_WARNING: message = MSG_WARNING; break;
    case SEV_CRITICAL: message = MSG_CRITICAL; break;
    default: break;
    }
    return MessageFormat(message, {int32_t(code)});
}

// The entry keeps its own copy of the text, so the caller's buffer may go afterwards; a null text
// becomes an empty one.
ERROR_LIST_ENTRY::ERROR_LIST_ENTRY(RC code, int8_t severity, uint8_t kind, const char* text, uint32_t number1,
                                   uint32_t number2)
    : QListWidgetItem(SeverityLabel(code, severity)), Code(code), Kind(kind), Text(text ? text : ""),
      Number1(number1), Number2(number2) {}

QString ERROR_LIST_ENTRY::FullText() const {
    return DisplayText(ErrorTextString(Code, Kind, Text.c_str(), Number1, Number2));
}

ERROR_LIST::ERROR_LIST(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("ERR_LIST"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { EntryChosen(item); });
}

// Searches outwards from the nearest parent, so a page with its own ERR_TEXT is found before the
// window around it. The search ends at the first window even if that has no such control; a list
// without a parent gives null.
QWidget* ERROR_LIST::Holder() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (FindControl(w, "ERR_TEXT")) return w;
        if (w->isWindow()) return w;
    }
    return nullptr;
}

void ERROR_LIST::EntryChosen(QListWidgetItem* item) {
    auto* entry = dynamic_cast<ERROR_LIST_ENTRY*>(item);
    // The item is null when the list loses its current line, for instance on clearing; the text
    // and help code then stay as they were.
    if (!entry) return;
    QWidget* holder = Holder();
    SetControlText(FindControl(holder, "ERR_TEXT"), entry->FullText());
    if (auto* help = FindControl<ERROR_HELP_BUTTON>(holder, "ERR_MORE_HELP")) help->SetCode(entry->Code);
}
