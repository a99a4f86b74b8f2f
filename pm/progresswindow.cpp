// PROGRESS_WINDOW and OpenProgressWindow.
#include "pm/progresswindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "engine/ops/engine.h"
#include "engine/tables/partinfo.h"
#include "pm/cells.h"
#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "pm/percentbar.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Builds the window that shows an engine operation's progress and handles its two buttons. The
// window and the running operation meet in the state of a GUI_CALLBACK: Cancel writes GUI_CANCEL
// there, and a finished state lets EngineCallReturned write the closing text. The window remembers
// its partition by disk number and start sector, and looks the record up again when it needs it.
constexpr uint32_t MSG_CANCEL = 435;
constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_ENTIRE_PROCESS = 560;
constexpr uint32_t MSG_RESIZING_FROM = 925;
constexpr uint32_t MSG_HPFS_TO_FAT = 494;
constexpr uint32_t MSG_FAT_TO_HPFS = 495;
constexpr uint32_t MSG_BYTES_RECOVERED = 870;
constexpr uint32_t MSG_COMPLETED = 884;
constexpr uint32_t MSG_CANNOT_CANCEL_NOW = 885;
constexpr uint64_t SECTOR_BYTES = 512;
// More records than any disk's list can hold: the bound of a list walk.
constexpr uint32_t MAX_LIST_RECORDS = 4096;

uint8_t g_operationType = OPTYPE_NONE;

struct WINDOW_KIND {
    uint8_t Type;
    const char* Id;
    uint32_t Title;
};
// A type without an entry here gets no window from OpenProgressWindow. The two conversions share
// one name and title and differ only in the heading.
constexpr WINDOW_KIND WINDOW_KINDS[] = {
    {OPTYPE_RESIZE, "W_RESIZING", 919},        {OPTYPE_TO_FAT, "W_CONVERTING", 496},
    {OPTYPE_TO_HPFS, "W_CONVERTING", 496},     {OPTYPE_RETEST, "W_BSTESTING", 425},
    {OPTYPE_ROOT, "W_RESIZING_ROOT", 912},     {OPTYPE_CLUSTERS, "W_RESIZING_CLUSTERS", 910},
    {OPTYPE_CREATE, "W_CREATING", 517},        {OPTYPE_FORMAT, "W_FORMATTING", 590},
    {OPTYPE_MOVE, "W_MOVING", 771},            {OPTYPE_COPY, "W_COPYING", 510},
};

const WINDOW_KIND* KindOf(uint8_t type) {
    for (const WINDOW_KIND& k : WINDOW_KINDS)
        if (k.Type == type) return &k;
    return nullptr;
}

QLabel* Prompt(QWidget* parent, const char* id, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(id));
    return label;
}

QPushButton* Button(QWidget* parent, const char* id, uint32_t text) {
    auto* b = new QPushButton(MessageString(text), parent);
    b->setObjectName(QString::fromLatin1(id));
    b->setMinimumWidth(CellsAcross(parent, 12));
    // Buttons start disabled, and reject only clicks an enabled one, so Escape has no effect until
    // one is enabled.
    b->setEnabled(false);
    return b;
}

// The window's columns (cells): 0 | 3 | 5 | 21 | 32 | 56 | 61.
constexpr int COLUMN_WIDTHS[] = {3, 2, 16, 11, 24, 5};
// Row 0 holds the heading, 2 the entire process, 3 to 6 the steps, 7 the note and 8 the buttons;
// the others are blank space.
constexpr int ROWS = 11;
constexpr int BUTTON_ROW = 8;
constexpr int NOTE_ROW = 7;

}  // namespace

uint8_t OperationType() { return g_operationType; }
void SetOperationType(uint8_t type) { g_operationType = type; }

// Walks the engine's lists anew at each call and returns null when the engine gives no disk or no
// partition starts there. Both walks are bounded, so a damaged chain cannot keep them running.
PARTITION_INFO* FindPartitionRecord(uint16_t diskNumber, uint32_t start) {
    DISK_INFO* disk = nullptr;
    if (enGetFirstDisk(&disk) != RC_OK) return nullptr;
    for (int d = 0; disk && d < MAX_DISKS; d++, disk = disk->Next) {
        if (disk->Number != diskNumber) continue;
        PARTITION_INFO* p = disk->FirstPi;
        // Boot record links and free space are passed over even when they start at the sector
        // asked for.
        for (uint32_t n = 0; p && n < MAX_LIST_RECORDS; n++, p = p->Next)
            if (p->StartSect == start && p->Kind != FS_EPBR && p->Kind != FS_FREE) return p;
        // The disk was found, so the disks after it are not searched.
        return nullptr;
    }
    return nullptr;
}

PROGRESS_WINDOW::PROGRESS_WINDOW(uint8_t type, QWidget* operationDialog, const PARTITION_INFO* pi)
    : OWNER_DIALOG(operationDialog) {
    const WINDOW_KIND* kind = KindOf(type);
    setObjectName(QString::fromLatin1(kind ? kind->Id : "W_PROGRESS"));
    setWindowTitle(kind ? MessageString(kind->Title) : QString());
    // Without a record on a disk there is nothing to compare later, and the closing text is then
    // the plain "completed" one.
    if (pi && pi->Disk) {
        forPartition_ = true;
        disk_ = pi->Disk->Number;
        start_ = pi->StartSect;
        // Widened before multiplying: 8,388,608 sectors are 4,294,967,296 bytes, one more than 32
        // bits can hold.
        usedBytes_ = uint64_t(pi->UsedSects) * SECTOR_BYTES;
    }

    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    // The window takes the size its layout asks for and the user cannot change it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    const CELLS cell = CellsOf(this);
    for (int c = 0; c < int(std::size(COLUMN_WIDTHS)); c++) grid->setColumnMinimumWidth(c, COLUMN_WIDTHS[c] * cell.Width);
    for (int r = 0; r < ROWS; r++) grid->setRowMinimumHeight(r, cell.Height);

    const char* promptId = nullptr;
    uint32_t promptText = 0;
    // Other types match none of these three tests and leave row 0 empty.
    if (type == OPTYPE_RESIZE) promptId = "P_RESIZING_FROM", promptText = MSG_RESIZING_FROM;
    if (type == OPTYPE_TO_FAT) promptId = "P_CONVERTING_HPFS_FAT", promptText = MSG_HPFS_TO_FAT;
    if (type == OPTYPE_TO_HPFS) promptId = "P_CONVERTING_FAT_HPFS", promptText = MSG_FAT_TO_HPFS;
    if (promptId) grid->addWidget(Prompt(this, promptId, MessageString(promptText)), 0, 1, 1, 5);

    grid->addWidget(Prompt(this, "P_ENTIRE_PROCESS", MessageString(MSG_ENTIRE_PROCESS)), 2, 1, 1, 2);
    auto* all = new PERCENT_BAR("PROGRESS_ALL", this);
    // Four pixels less than the row's minimum height, so that bars in neighbouring rows do not
    // touch.
    all->setFixedHeight(cell.Height - 4);
    // Spans columns 3 and 4, cells 21 to 56. The step bars below take column 4 alone, cells 32 to
    // 56, so all the bars end at the same edge.
    grid->addWidget(all, 2, 3, 1, 2, Qt::AlignVCenter);
    static const char* const STEP_PROMPTS[] = {"P_PROG1", "P_PROG2", "P_PROG3", "P_PROG4"};
    static const char* const STEP_BARS[] = {"PROGRESS_1", "PROGRESS_2", "PROGRESS_3", "PROGRESS_4"};
    for (int k = 0; k < 4; k++) {
        grid->addWidget(Prompt(this, STEP_PROMPTS[k], QStringLiteral(" ")), 3 + k, 2, 1, 2);
        auto* bar = new PERCENT_BAR(STEP_BARS[k], this);
        bar->setFixedHeight(cell.Height - 4);
        grid->addWidget(bar, 3 + k, 4, Qt::AlignVCenter);
    }
    QLabel* note = Prompt(this, "P_PROG_NOTE", MessageString(MSG_CANNOT_CANCEL_NOW).trimmed());
    // Hidden until ShowCancelWaiting turns it on; the row keeps its minimum height meanwhile.
    note->setVisible(false);
    grid->addWidget(note, NOTE_ROW, 1, 1, 5);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addSpacing(16 * cell.Width);
    QPushButton* ok = Button(this, "B_PROGRESS_OK", MSG_OK);
    buttons->addWidget(ok);
    buttons->addSpacing(5 * cell.Width);
    QPushButton* cancel = Button(this, "B_PROGRESS_CANCEL", MSG_CANCEL);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    grid->addLayout(buttons, BUTTON_ROW, 0, 1, 6);
    connect(ok, &QPushButton::clicked, this, &PROGRESS_WINDOW::OkPressed);
    connect(cancel, &QPushButton::clicked, this, &PROGRESS_WINDOW::CancelPressed);
}

PROGRESS_WINDOW::~PROGRESS_WINDOW() {
    // The callback must not keep a pointer to a destroyed window. It is left alone when it already
    // holds another one.
    if (AttachedTo && AttachedTo->Window == this) AttachedTo->DetachWindow();
}

// Reuses the second step's prompt for the result. With 1000 sectors used before and 900 now, it
// reports 51,200 bytes recovered. Usage that stayed equal or grew, or a partition no longer found
// at its old start, gives the "completed" text.
void PROGRESS_WINDOW::ShowCompletion() {
    QLabel* prompt = FindControl<QLabel>(this, "P_PROG2");
    if (!prompt) return;
    const PARTITION_INFO* pi = forPartition_ ? FindPartitionRecord(disk_, start_) : nullptr;
    const uint64_t now = pi ? uint64_t(pi->UsedSects) * SECTOR_BYTES : 0;
    if (pi && now < usedBytes_)
        prompt->setText(MessageWithText(MSG_BYTES_RECOVERED, GroupedNumber(usedBytes_ - now)));
    else
        prompt->setText(MessageString(MSG_COMPLETED));
}

void PROGRESS_WINDOW::ShowCancelWaiting(bool waiting) {
    if (QLabel* note = FindControl<QLabel>(this, "P_PROG_NOTE")) note->setVisible(waiting);
}

void PROGRESS_WINDOW::EngineCallReturned() {
    // The engine recounts the partition after its last report.
    if (AttachedTo && AttachedTo->State == GUI_FINISHED) ShowCompletion();
}

void PROGRESS_WINDOW::OkPressed() {
    // A finished display closes; the operation's state stays as it is, so
    // a click handled in the last report's pump is no cancel.
    SetLocked(false);
    if (AttachedTo && AttachedTo->Window == this) AttachedTo->DetachWindow();
    CloseAfterEngineCall(this);
}

void PROGRESS_WINDOW::CancelPressed() {
    // A window not attached to a callback falls back on the program's current one, which may
    // belong to another window; hence the comparison before detaching below.
    GUI_CALLBACK* cb = AttachedTo ? AttachedTo : GuiCallback();
    // A finished operation cannot be turned into a cancelled one, and a second press does nothing.
    if (!cb || cb->State == GUI_FINISHED || cb->State == GUI_CANCEL) return;
    cb->State = GUI_CANCEL;
    if (auto* cancel = FindControl<QPushButton>(this, "B_PROGRESS_CANCEL")) cancel->setEnabled(false);
    // While the engine runs its next report ends the display.
    if (EngineCallRunning()) return;
    SetLocked(false);
    if (cb->Window == this) cb->DetachWindow();
    close();
}

// Qt sends Escape here. It becomes a click on Cancel, or on OK when Cancel is disabled, so the
// same handlers run. With both disabled the window stays open, because the base class is not
// called.
void PROGRESS_WINDOW::reject() {
    for (const char* id : {"B_PROGRESS_CANCEL", "B_PROGRESS_OK"})
        if (auto* b = FindControl<QPushButton>(this, id); b && b->isEnabled()) {
            // The handler may close the window, so the loop must not go on to the other button.
            b->click();
            return;
        }
}

PROGRESS_WINDOW* OpenProgressWindow(uint8_t type, QWidget* operationDialog, const PARTITION_INFO* pi) {
    // Recorded before the type is checked, so OperationType is current even when no window is
    // opened and the caller gets null.
    SetOperationType(type);
    if (!KindOf(type)) return nullptr;
    auto* w = new PROGRESS_WINDOW(type, operationDialog, pi);
    CentreWindow(w);
    return w;
}
