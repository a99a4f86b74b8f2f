// The partition dialogs' shared parts.
#include "pm/dialogparts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/bitmapbutton.h"
#include "pm/cells.h"
#include "pm/colouredprompt.h"
#include "pm/dialoggrid.h"
#include "pm/enginerequest.h"
#include "pm/errorsystem.h"
#include "pm/guicallback.h"
#include "pm/helpbuttons.h"
#include "pm/labelcheck.h"
#include "pm/modaldialog.h"
#include "pm/partitiontexts.h"
#include "pm/palettes.h"
#include "pm/progresswindow.h"
#include "pm/textfield.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Supplies the pieces from which the partition dialogs are assembled and the steps by which they
// call the engine. One group fills a DIALOG_GRID with buttons, highlighted text and the label
// confirmation; the caller still has to finish the grid. Another works out the label to type and
// compares it. The Run functions set the state of the shared callback object before the request
// makes the engine call, so reports during the call find it prepared.
constexpr uint32_t MSG_NO_NAME = 559;
constexpr uint32_t MSG_UNKNOWN = 547;
constexpr double SECTORS_PER_MB = 2048.0;
// The arrows repeat while held: the first repeat after this, then at the
// interval (milliseconds).
constexpr int REPEAT_DELAY = 250;
constexpr int REPEAT_INTERVAL = 50;

// Changes only a to z, whatever the locale: "données" becomes "DONNéES", so accented letters must
// be typed in the same case.
QString AsciiUpper(const QString& text) {
    QString s = text;
    for (QChar& c : s)
        if (c >= QChar('a') && c <= QChar('z')) c = QChar(c.unicode() - 'a' + 'A');
    return s;
}

}  // namespace

// Without a callback object or its preferences no flag is set. The bad-sector flag also needs a
// partition with a disk.
uint32_t OperationFlags(const PARTITION_INFO* pi, bool eaErrors) {
    GUI_CALLBACK* cb = GuiCallback();
    const PREFERENCES* prefs = cb ? cb->Prefs : nullptr;
    uint32_t flags = 0;
    // The preference is looked up by the disk's Number plus one, so Number 0 asks for entry 1.
    if (prefs && pi && pi->Disk && prefs->GetBadSectorCheck(uint32_t(pi->Disk->Number) + 1))
        flags |= OPFLAG_BAD_SECTORS;
    if (eaErrors && prefs && !prefs->GetIgnoreOS2EAErrors()) flags |= OPFLAG_EA_ERRORS;
    return flags;
}

void ShowError(RC code) { DisplayError(code, ERROR_KIND_PLAIN, nullptr, 0, 0); }

void SetUpDialog(MODAL_DIALOG* dialog, const char* id, uint32_t title) {
    dialog->setObjectName(QString::fromLatin1(id));
    dialog->setWindowTitle(MessageString(title));
    dialog->setSizeGripEnabled(false);
}

// Skipped entries do not break the chain: for A, null, C the order goes straight from A to C.
void SetTabChain(std::initializer_list<QWidget*> order) {
    QWidget* previous = nullptr;
    for (QWidget* w : order) {
        if (!w) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// With row.Ok empty, OK gets no handler here and the caller connects the returned button itself,
// as the delete dialog does. Cancel always gets one, and Help stays null without an identifier.
DIALOG_BUTTONS AddDialogButtons(DIALOG_GRID& grid, MODAL_DIALOG* dialog, const BUTTON_ROW& row) {
    DIALOG_BUTTONS b;
    b.Ok = grid.Button(row.OkId, MessageString(row.OkText), row.OkColumn, row.Row, DIALOG_BUTTON_WIDTH);
    b.Ok->setDefault(true);
    if (row.Ok) QObject::connect(b.Ok, &QPushButton::clicked, dialog, row.Ok);
    b.Cancel =
        grid.Button(row.CancelId, MessageString(MSG_CANCEL_BUTTON), row.CancelColumn, row.Row, DIALOG_BUTTON_WIDTH);
    dialog->SetCancelButton(b.Cancel);
    if (row.Cancel)
        QObject::connect(b.Cancel, &QPushButton::clicked, dialog, row.Cancel);
    else
        QObject::connect(b.Cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    if (row.HelpId) {
        b.Help = grid.Button(row.HelpId, MessageString(MSG_HELP_BUTTON), row.HelpColumn, row.Row, DIALOG_BUTTON_WIDTH);
        // Stays empty unless the row asks for the label check, which then runs at the time Help is
        // used and not now.
        std::function<bool()> allowed;
        if (row.HelpChecksLabel) allowed = [dialog] { return DialogLabelValid(dialog); };
        ConnectHelpButton(b.Help, row.HelpTopic, allowed);
    }
    return b;
}

int TextColumns(const QWidget* dialog, const QString& text) {
    // At least 1, as it is the divisor below. Adding cell - 1 rounds up: 50 pixels in cells of 8
    // give 57 / 8 = 7 columns.
    const int cell = std::max(CellsOf(dialog).Width, 1);
    return (dialog->fontMetrics().horizontalAdvance(text) + cell - 1) / cell;
}

BITMAP_BUTTON* ArrowButton(QWidget* dialog, const char* id, uint32_t bitmap) {
    auto* b = new BITMAP_BUTTON(QString(), bitmap, bitmap, dialog);
    b->setObjectName(QString::fromLatin1(id));
    b->setAutoDefault(false);
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(REPEAT_DELAY);
    b->setAutoRepeatInterval(REPEAT_INTERVAL);
    b->setFixedWidth(MinicellsAcross(dialog, 30));
    return b;
}

QString PartitionLabel(const PARTITION_INFO* pi) {
    if (!pi) return QString();
    // The length is bounded by the array, because a label that fills it completely has no
    // terminating zero.
    QString label = QString::fromLatin1(pi->Label, qsizetype(strnlen(pi->Label, sizeof pi->Label)));
    while (label.endsWith(QChar(' '))) label.chop(1);
    return label;
}

// The result is never empty for a partition while the two fallback messages have text, so there is
// something to type even for an unlabelled volume.
QString ExpectedLabel(const PARTITION_INFO* pi) {
    if (!pi) return QString();
    const QString label = PartitionLabel(pi);
    if (!label.isEmpty()) return label;
    const bool named = pi->Kind == FS_FAT || pi->Kind == FS_NTFS || pi->Kind == FS_HPFS;
    return MessageString(named ? MSG_NO_NAME : MSG_UNKNOWN);
}

bool LabelMatches(const QString& typed, const QString& expected) { return AsciiUpper(typed) == AsciiUpper(expected); }

void AddHighlightedText(DIALOG_GRID& grid, int column, int row, const QString& text, int palette) {
    QWidget* dialog = grid.Dialog();
    // After the split, the parts with odd indexes stood between '$' signs. "Data on $C:$ is lost"
    // gives "Data on ", "C:" and " is lost", and the middle one is coloured.
    const QStringList parts = text.split(QChar('$'));
    if (parts.size() == 1) {
        grid.Prompt(text, column, row);
        return;
    }
    // The parts follow one another on the row, each as wide as its text.
    auto* line = new QWidget(dialog);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (qsizetype i = 0; i < parts.size(); i++) {
        // Empty parts get no label but still count in i, so a text that begins with '$' keeps the
        // right parts coloured.
        if (parts[i].isEmpty()) continue;
        QLabel* part = i % 2 ? new COLOURED_PROMPT(parts[i], palette, false, line) : new QLabel(parts[i], line);
        part->setTextFormat(Qt::PlainText);
        layout->addWidget(part);
    }
    // The stretch takes the spare width, which keeps the parts close together at the left.
    layout->addStretch(1);
    grid.Add(line, column, row);
}

TEXT_FIELD* AddLabelConfirmation(DIALOG_GRID& grid, PARTITION_INFO* pi, const QString& expected,
                                 const LABEL_CONFIRMATION& lines) {
    constexpr int FIELD_LENGTH = 15;
    QWidget* dialog = grid.Dialog();
    grid.Prompt(PartitionDescription(pi, false), 5, 1, lines.DescriptionId);
    AddHighlightedText(grid, 5, 2, MessageString(lines.Warning), PAL_OTHER);
    grid.Prompt(MessageString(lines.CurrentLabel) + QStringLiteral("  ") + expected, 14, 4, lines.LabelId);
    grid.Prompt(MessageString(lines.EnterLabel), 14, 5);
    grid.Prompt(MessageString(lines.Last), 14, 6);
    auto* label = new TEXT_FIELD("LABEL", QString(), FIELD_LENGTH, dialog);
    // The last line starts at 14, so the field begins 5 cells after its text. With LastColumn 55,
    // a text of 30 columns puts it at 49, while one of 40 would give 59 and is held at 55, where
    // 15 cells just fit a dialog 70 wide.
    grid.Add(label, std::min(TextColumns(dialog, MessageString(lines.Last)) + 19, lines.LastColumn), 6, 15);
    return label;
}

// Null is accepted, so a builder's result can be passed on unchecked. show() returns at once, and
// the caller goes on while the dialog is still open.
void ShowDialog(MODAL_DIALOG* dialog) {
    if (!dialog) return;
    CentreWindow(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

RC RunWithProgress(ENGINE_REQUEST& request, MODAL_DIALOG* dialog, uint8_t type, const PARTITION_INFO* pi,
                   const std::function<RC()>& call, const QString& prompt) {
    GUI_CALLBACK* cb = GuiCallback();
    PROGRESS_WINDOW* progress = OpenProgressWindow(type, dialog, pi);
    if (cb) {
        // Attached before the engine runs, so the progress window is in place for the first
        // report.
        cb->AttachWindow(progress);
        cb->State = GUI_STARTING;
    }
    if (progress && !prompt.isEmpty()) SetControlText(FindControl(progress, "P_RESIZING_FROM"), prompt);
    return request.Run(call);
}

RC RunWithoutProgress(ENGINE_REQUEST& request, uint8_t type, const std::function<RC()>& call) {
    SetOperationType(type);
    // No window is attached here, and the state is set to idle so that this call does not start
    // with what an earlier operation left.
    if (GUI_CALLBACK* cb = GuiCallback()) cb->State = GUI_IDLE;
    return request.Run(call);
}

FAT_LIMITS* MakeFatLimits(PARTITION_INFO* pi) {
    LIMITS* made = nullptr;
    RC rc = enGetLimits(pi, &made, nullptr);
    auto* limits = dynamic_cast<FAT_LIMITS*>(made);
    // The engine succeeded but made limits of another class, or none; this turns that into an
    // error of its own.
    if (rc == RC_OK && !limits) rc = RC_WRONG_KIND;
    if (rc == RC_OK) return limits;
    // The object is passed to the caller only on success; on every other path it is released here,
    // and deleting null does nothing.
    delete made;
    ShowError(rc);
    return nullptr;
}

uint32_t TypedSectors(double megabytes) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0.
    if (!(megabytes > 0)) return 0;
    const double sectors = std::floor(megabytes * SECTORS_PER_MB);
    // Sizes beyond 32 bits become the largest sector count before any conversion. Within the
    // range, fractions are dropped: 1.5 MB gives 3072, 10.1 MB gives 20684.
    if (!(sectors < 4294967295.0)) return UINT32_MAX;
    return uint32_t(uint64_t(sectors));
}
