// RECLUSTER_WIN.
#include "pm/clusterwindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/messages/messages.h"
#include "engine/ops/enops.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/bargraph.h"
#include "pm/cells.h"
#include "pm/clustersizecombo.h"
#include "pm/colouredprompt.h"
#include "pm/dialogshared.h"
#include "pm/enginerequest.h"
#include "pm/errorsystem.h"
#include "pm/graphicarrow.h"
#include "pm/guicallback.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/legendspot.h"
#include "pm/operationsteps.h"
#include "pm/palettes.h"
#include "pm/partitiontexts.h"
#include "pm/programevents.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Builds the window for changing a FAT partition's cluster size and starts the operation when OK
// is pressed. OpenReclusterWindow gets a FAT_LIMITS object from the engine, leaves it with the GUI
// callback and draws one bar for each cluster size. A click on a bar moves the combo box, whose
// change handler updates the limits object, the size texts and the highlighted bar.
// ReclusterOkCallback then passes that same limits object to enResize. The callback's DialogKind
// must be DIALOG_KIND_CLUSTER while the window is in use, since both the combo box and the
// destructor go by it.
constexpr uint32_t MSG_TITLE = 911;
constexpr uint32_t MSG_CLUSTER_SIZE = 895;
constexpr uint32_t MSG_USED = 896;
constexpr uint32_t MSG_WASTED = 897;
constexpr uint32_t MSG_WASTED_MB = 898;
constexpr uint32_t MSG_PARTITION_SIZE = 893;
constexpr uint32_t MSG_NOT_ALLOWED = 890;
constexpr uint32_t MSG_NOT_ENABLED = 891;
constexpr uint32_t MSG_NO_CHANGE = 892;
constexpr uint32_t MSG_RECOMMENDED = 894;
constexpr uint32_t MSG_CURRENT_SIZE = 478;
constexpr uint32_t MSG_NEW_SIZE = 480;
constexpr uint32_t MSG_NEW_TYPE = 889;
constexpr uint32_t MSG_CURRENT_PARTITION = 477;
constexpr uint32_t MSG_NEW_PARTITION = 479;
constexpr uint32_t MSG_MB = 767;
constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_CANCEL = 435;
constexpr uint32_t MSG_HELP = 605;
constexpr uint32_t MSG_64K_TITLE = 775;
constexpr uint32_t MSG_64K_TEXT = 774;

constexpr uint32_t NT_CLUSTER = 65536;
// Bit 7 of the allowed set stands for 512 << 7 = 65536 bytes.
constexpr uint32_t NT_INDEX = 7;
constexpr int BAR_COLUMNS = 30;
constexpr int BAR_HEIGHT = 18;
constexpr int SPOT_WIDTH = 15;
constexpr int SPOT_HEIGHT = 18;
constexpr int SEPARATOR_COLUMNS = 86;
constexpr int BUTTON_WIDTH = 120;   // minicells
constexpr int WINDOW_COLUMNS = 90;

const char* const ROW_LABELS[LIMITS_CLUSTER_SIZES] = {"512", "1 K", "2 K", "4 K", "8 K", "16 K", "32 K", "64 K"};

uint32_t BytesOfIndex(uint32_t i) { return 512u << i; }
// The combo box computes the same codes when it calls ChooseClusterBar, so the two must agree: 512
// bytes is 5 and 8192 bytes is 8.
uint32_t CodeOfBytes(uint32_t bytes) { return bytes <= 512 ? 5 : bytes / 1024; }
QString SizeText(uint32_t bytes) {
    return bytes <= 512 ? QStringLiteral("512") : QStringLiteral("%1 K").arg(bytes / 1024);
}
QString PartitionSizeText(uint32_t sectors) { return MegabytesText(sectors) + QChar(' ') + MessageString(MSG_MB); }

FAT_LIMITS* HeldLimits() {
    GUI_CALLBACK* cb = GuiCallback();
    // Null also when the callback holds limits of another kind.
    return cb ? dynamic_cast<FAT_LIMITS*>(cb->Limits) : nullptr;
}

bool AllowNt64k() {
    GUI_CALLBACK* cb = GuiCallback();
    return cb && cb->Prefs && cb->Prefs->GetAllowNT64K();
}

QLabel* Prompt(QWidget* parent, const QString& text, const char* id = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (id) label->setObjectName(QString::fromLatin1(id));
    return label;
}

COLOURED_PROMPT* Magenta(QWidget* parent, const QString& text, const char* id) {
    auto* p = new COLOURED_PROMPT(DoubleAmpersands(text), PAL_TEXT_MAGENTA, false, parent);
    p->setObjectName(QString::fromLatin1(id));
    return p;
}

// Checks that the engine is free and the partition not in use, refuses an unchanged size, asks
// about 64 K clusters and then runs the resize. An early return leaves the window and its limits
// as they were, so the user can choose again.
void ReclusterOkCallback(RECLUSTER_WINDOW* w) {
    ENGINE_REQUEST request(w);
    PARTITION_INFO* pi = CurrentRecord();
    FAT_LIMITS* limits = HeldLimits();
    GUI_CALLBACK* cb = GuiCallback();
    if (!request.Granted() || !pi || !limits || !cb || !w->Combo) return;
    if (RetryWhileInUse(pi) != RC_OK) return;
    const uint32_t chosen = w->Combo->CurrentBytes();
    // Compared with the size at opening, because the limits object already holds the new choice by
    // now.
    if (chosen == w->OpeningClusterSize) {
        DisplayError(RC_SAME_VALUE, ERROR_KIND_PLAIN, nullptr, 0, 0);
        return;
    }
    // The question comes first: a No leaves nothing prepared behind.
    if (chosen == NT_CLUSTER && cb->AskYesNo(MSG_64K_TITLE, MSG_64K_TEXT, 0) != RC_OK) return;
    const uint32_t flags = OperationFlags(DiskNumberOf(pi));
    // No size is passed here: the combo box has already stored it in the limits object, which must
    // therefore live until the call returns.
    const RC rc = RunWithProgress(request, w, OPTYPE_CLUSTERS, pi, [&] { return enResize(pi, limits, flags); });
    cb->ClearLimits();
    FinishOperation(rc, pi, 0);
}

}  // namespace

RECLUSTER_WINDOW::RECLUSTER_WINDOW(QWidget* parent) : MODAL_DIALOG(parent) {
    setObjectName(QStringLiteral("RECLUSTER_WIN"));
}

RECLUSTER_WINDOW::~RECLUSTER_WINDOW() {
    // The limits object goes with the window (after a running call).
    if (GUI_CALLBACK* cb = GuiCallback(); cb && cb->DialogKind == DIALOG_KIND_CLUSTER) {
        cb->DialogKind = DIALOG_KIND_NONE;
        cb->ClearLimits();
    }
}

void RECLUSTER_WINDOW::ChooseClusterBar(uint32_t code) {
    // Each bar is set, not just the chosen one, so the former highlight goes out in the same pass.
    for (SIZE_BAR_GRAPH* bar : Bars) bar->SetHighlighted(bar->Code() == code);
}

// Handles a click on a bar. It only highlights the bar and moves the combo box; the size itself
// reaches the limits object through the combo box's change signal.
void RECLUSTER_WINDOW::ClusterBarSelected(SIZE_BAR_GRAPH* chosen) {
    ChooseClusterBar(chosen->Code());
    if (!Combo) return;
    Combo->setFocus(Qt::MouseFocusReason);
    // The focus is asked for a second time by a posted event, which arrives once the present mouse
    // event has been dealt with.
    PostProgramEvent(this, new PROGRAM_EVENT(EV_CLUSTER_WINDOW, Combo));
    const uint32_t bytes = chosen->Code() == 5 ? 512 : chosen->Code() * 1024;
    // The combo box takes the size to the limits object and the new size;
    // it highlights the bar again, which changes nothing.
    const int index = Combo->IndexOfId(bytes <= 512 ? QStringLiteral("CBS_512") : QStringLiteral("CBS_%1").arg(bytes / 1024));
    // Qt signals only a real change of index, so a click on the bar of the current size goes no
    // further. A size missing from the combo box gives -1 and is passed over.
    if (index >= 0) Combo->setCurrentIndex(index);
}

bool RECLUSTER_WINDOW::event(QEvent* e) {
    if (int(e->type()) == EV_CLUSTER_WINDOW) {
        if (Combo) Combo->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return MODAL_DIALOG::event(e);
}

// Builds the window without showing it. Every failure comes before the window is created, shows
// its error where there is one, and returns null.
RECLUSTER_WINDOW* OpenReclusterWindow() {
    PARTITION_INFO* pi = CurrentRecord();
    GUI_CALLBACK* cb = GuiCallback();
    if (!pi || !cb) return nullptr;
    LIMITS* made = nullptr;
    cb->State = GUI_IDLE;
    RC rc = enGetLimits(pi, &made, nullptr);
    auto* limits = dynamic_cast<FAT_LIMITS*>(made);
    if (rc != RC_OK || !limits) {
        // The callback has not been given this object yet, so it is deleted here; deleting null
        // does nothing.
        delete made;
        cb->ClearLimits();
        // The call can succeed and still give limits that are not for FAT; rc is then RC_OK and
        // RC_WRONG_KIND is shown instead.
        DisplayError(rc != RC_OK ? rc : RC(RC_WRONG_KIND), ERROR_KIND_PLAIN, nullptr, 0, 0);
        return nullptr;
    }
    // From here on the callback holds the limits, and they are dropped with ClearLimits instead of
    // delete.
    cb->SetLimits(limits);
    const uint32_t recommended = limits->GetRecommendedClusterSize();
    const uint32_t allowed = limits->GetClusterChoices();
    const uint32_t current = limits->GetClusterSize();
    // Without a single permitted size the combo box would be empty.
    if (allowed == 0) {
        cb->ClearLimits();
        DisplayError(RC_NO_SPACE_FOR_CLUSTERS, ERROR_KIND_PLAIN, nullptr, 0, 0);
        return nullptr;
    }
    // Set after the last early return, as only the window's destructor resets it, and before the
    // combo box is built, as its constructor already acts on the kind.
    cb->DialogKind = DIALOG_KIND_CLUSTER;

    auto* w = new RECLUSTER_WINDOW;
    w->OpeningClusterSize = current;
    w->setWindowTitle(MessageWithText(MSG_TITLE, PartitionDescription(pi, false)));
    auto* column = new QVBoxLayout(w);
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(CellsAcross(w, 1));
    // Bar and gap together make one text line: a line height of 24 leaves a gap of 6. At 18 or
    // less nothing is left and the gap is 2.
    grid->setVerticalSpacing(CellsOf(w).Height - BAR_HEIGHT > 0 ? CellsOf(w).Height - BAR_HEIGHT : 2);
    column->addLayout(grid);
    // Columns: arrow, row label, bar, wasted megabytes, partition sizes.
    enum { ARROW, LABEL, BAR, WASTED, RANGE };
    grid->setColumnMinimumWidth(ARROW, GRAPHIC_ARROW::WIDTH);
    grid->setColumnMinimumWidth(BAR, CellsAcross(w, BAR_COLUMNS));
    grid->setColumnMinimumWidth(WASTED, CellsAcross(w, 12));
    grid->addWidget(Prompt(w, MessageString(MSG_CLUSTER_SIZE)), 0, ARROW, 1, 2);
    auto* legend = new QHBoxLayout;
    auto spot = [w](int colour) {
        auto* s = new PIE_LEGEND_SPOT(colour, w);
        s->setFixedSize(SPOT_WIDTH, SPOT_HEIGHT);
        return s;
    };
    legend->addWidget(spot(KIT_BLUE));
    legend->addWidget(Prompt(w, MessageString(MSG_USED)));
    legend->addSpacing(CellsAcross(w, 4));
    legend->addWidget(spot(KIT_CYAN));
    legend->addWidget(Prompt(w, MessageString(MSG_WASTED)));
    legend->addStretch(1);
    grid->addLayout(legend, 0, BAR);
    grid->addWidget(Prompt(w, MessageString(MSG_WASTED_MB)), 0, WASTED);
    grid->addWidget(Prompt(w, MessageString(MSG_PARTITION_SIZE)), 0, RANGE);

    const bool nt64k = AllowNt64k();
    // Sizes that are not permitted get a row too, with a disabled bar and a text giving the
    // reason.
    for (uint32_t i = 0; i < LIMITS_CLUSTER_SIZES; i++) {
        const uint32_t bytes = BytesOfIndex(i);
        uint32_t allocated = 0, slack = 0, smallest = 0, largest = 0;
        limits->GetClusterSizeInfo(bytes, &allocated, &slack, &smallest, &largest);
        // The allocated space includes the slack. The test keeps the unsigned subtraction from
        // wrapping: 100 - 120 would come out as 4294967276.
        const uint64_t used = allocated > slack ? allocated - slack : 0;
        auto* bar = new SIZE_BAR_GRAPH(CodeOfBytes(bytes), used, slack, smallest, largest,
                                       [w](SIZE_BAR_GRAPH* b) { w->ClusterBarSelected(b); }, w);
        bar->setFixedSize(CellsAcross(w, BAR_COLUMNS), BAR_HEIGHT);
        // An allowed set of 0x78 has bits 3 to 6, which are the sizes 4 K to 32 K.
        const bool inSet = allowed & (1u << i);
        // 64 K needs the preference as well as its bit, the same rule by which the combo box
        // leaves out its item.
        const bool enabled = inSet && (i != NT_INDEX || nt64k);
        bar->setEnabled(enabled);
        bar->SetHighlighted(bytes == current);
        w->Bars.push_back(bar);
        // Row 0 holds the headings.
        const int row = int(i) + 1;
        // The arrow appears only when the recommendation differs from the current size.
        if (bytes == recommended && recommended != current) {
            auto* arrow = new GRAPHIC_ARROW(KIT_LIGHT_MAGENTA, KIT_MAGENTA, w);
            grid->addWidget(arrow, row, ARROW, Qt::AlignVCenter);
        }
        QLabel* label = Prompt(w, QString::fromLatin1(ROW_LABELS[i]));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, row, LABEL);
        grid->addWidget(bar, row, BAR);
        grid->addWidget(Prompt(w, bar->TextOne(), nullptr), row, WASTED, Qt::AlignRight);
        QString range = bar->TextTwo();
        // Tested first, so without the preference the 64 K row names that as the reason even when
        // its bit is missing too.
        if (i == NT_INDEX && !nt64k) range = MessageString(MSG_NOT_ENABLED);
        else if (!inSet) range = MessageString(MSG_NOT_ALLOWED);
        // The temporary byte array lasts until the end of this statement, and Prompt copies the
        // name into a QString before that.
        grid->addWidget(Prompt(w, range, QStringLiteral("CLST_RANGE_%1").arg(bar->Code()).toLatin1().constData()), row, RANGE);
    }
    column->addSpacing(CellsOf(w).Height / 2);
    column->addWidget(PIE_LEGEND_SPOT::Separator(KIT_WHITE, CellsAcross(w, SEPARATOR_COLUMNS), w));
    column->addSpacing(CellsOf(w).Height / 2);

    // The recommendation, the sizes and the choice.
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(CellsAcross(w, 1));
    facts->setColumnMinimumWidth(0, CellsAcross(w, 28));
    facts->setColumnMinimumWidth(1, CellsAcross(w, 15));
    facts->setColumnMinimumWidth(2, CellsAcross(w, 24));
    column->addLayout(facts);
    if (recommended == current) {
        facts->addWidget(Magenta(w, MessageString(MSG_NO_CHANGE), "RCLST_RECOMMENDED"), 0, 0, 1, 2);
    } else {
        facts->addWidget(Magenta(w, MessageString(MSG_RECOMMENDED), "RCLST_RECOMMENDED"), 0, 0);
        facts->addWidget(Magenta(w, SizeText(recommended), "RCLST_RECOMMENDED_SIZE"), 0, 1);
    }
    facts->addWidget(Prompt(w, MessageString(MSG_CURRENT_SIZE)), 1, 0);
    facts->addWidget(Prompt(w, SizeText(current), "RCLST_INIT_CLUST_SIZE"), 1, 1);
    QLabel* newSize = Prompt(w, MessageString(MSG_NEW_SIZE));
    facts->addWidget(newSize, 2, 0);
    // The constructor runs the change handler at once, which finds the window through the parent
    // and highlights a bar, so the parent must be w and the bars must exist already.
    auto* combo = new CLUSTER_SIZE_COMBO(allowed, current, pi->NumSects, limits->GetFatKind(), w);
    w->Combo = combo;
    newSize->setBuddy(combo);
    facts->addWidget(combo, 2, 1);
    PREFERENCES* prefs = cb->Prefs;
    // The combo box looks this prompt up by name when the FAT kind changes and does without it if
    // FAT32 is not enabled.
    if (prefs && prefs->GetFAT32Enabled()) {
        facts->addWidget(Prompt(w, MessageString(MSG_NEW_TYPE)), 0, 2);
        facts->addWidget(Prompt(w, limits->GetFatKind() == LIMITS_FAT32 ? QStringLiteral("FAT32") : QStringLiteral("FAT"),
                                "RCLUST_FAT_PRMPT"),
                         0, 3);
    }
    facts->addWidget(Prompt(w, MessageString(MSG_CURRENT_PARTITION)), 1, 2);
    facts->addWidget(Prompt(w, PartitionSizeText(pi->NumSects), "RCLST_INIT_PART_SIZE"), 1, 3);
    facts->addWidget(Prompt(w, MessageString(MSG_NEW_PARTITION)), 2, 2);
    auto* partitionSize = new COLOURED_PROMPT(PartitionSizeText(pi->NumSects), PAL_TEXT_LIGHT, false, w);
    // The combo box finds the prompt by this name to write the new partition size into it.
    partitionSize->setObjectName(QStringLiteral("RCLST_PART_SIZE"));
    facts->addWidget(partitionSize, 2, 3);

    column->addSpacing(CellsOf(w).Height / 2);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(MinicellsAcross(w, 30));
    // The indent counts from the window's edge, so the layout's own margin is taken off: with
    // cells 7 wide, 240 minicells are 168 pixels, and a margin of 9 leaves 159 to add.
    buttons->addSpacing(MinicellsAcross(w, 240) - column->contentsMargins().left());
    auto button = [w, buttons](const char* id, uint32_t text) {
        auto* b = new QPushButton(MessageString(text), w);
        b->setObjectName(QString::fromLatin1(id));
        b->setMinimumWidth(MinicellsAcross(w, BUTTON_WIDTH));
        // Without this a button could become the default by taking the focus, and Enter would no
        // longer mean OK.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* ok = button("RCLST_OK_BUTN", MSG_OK);
    QPushButton* cancel = button("RCLST_CANCEL_BUTN", MSG_CANCEL);
    QPushButton* help = button("RCLST_HELP_BUTN", MSG_HELP);
    buttons->addStretch(1);
    column->addLayout(buttons);
    w->setMinimumWidth(CellsAcross(w, WINDOW_COLUMNS));
    ok->setDefault(true);
    w->SetCancelButton(cancel);
    ConnectHelpButton(help, HELP_CLUSTER_WINDOW);
    QObject::connect(ok, &QPushButton::clicked, w, [w] { ReclusterOkCallback(w); });
    QObject::connect(cancel, &QPushButton::clicked, w, [w] { DialogCancelCallback(w); });
    // Tab goes round the combo box and the buttons.
    QWidget::setTabOrder(combo, ok);
    QWidget::setTabOrder(ok, cancel);
    QWidget::setTabOrder(cancel, help);
    QWidget::setTabOrder(help, combo);
    combo->setFocus(Qt::OtherFocusReason);
    CentreWindow(w);
    return w;
}

void ClusterItemCallback() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    RECLUSTER_WINDOW* w = OpenReclusterWindow();
    // Restored before the result is tested, so the wait cursor also goes away when no window could
    // be opened.
    QApplication::restoreOverrideCursor();
    if (w) w->show();
}
