// FAT_WINDOW: building the dialog and its FAT controls. The OK button's
// road is in fatok.cpp.
#include "pm/fatwindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "engine/prefs/preferences.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/bitmapbutton.h"
#include "pm/clustersizecombo.h"
#include "pm/dialoggrid.h"
#include "pm/dialogparts.h"
#include "pm/guicallback.h"
#include "pm/helptopics.h"
#include "pm/labelcheck.h"
#include "pm/mbfield.h"
#include "pm/moveresizegraph.h"
#include "pm/rootentriesfield.h"
#include "pm/textfield.h"
#include "pm/texts.h"

namespace {

constexpr uint32_t MSG_TITLE = 584;
constexpr uint32_t MSG_NEW = 823;
constexpr uint32_t MSG_CURRENT = 536;
constexpr uint32_t MSG_NEW_SIZE = 822;
constexpr uint32_t MSG_SPACE_AFTER = 596;
constexpr uint32_t MSG_CLUSTER_SIZE = 916;
constexpr uint32_t MSG_PARTITION_TYPE = 534;
constexpr uint32_t MSG_LABEL = 581;
constexpr uint32_t MSG_ROOT = 583;
constexpr uint32_t SECTOR_BYTES = 512;
constexpr int LABEL_CHARACTERS = 11;
// The partition type items' values.
constexpr int FS_TYPE_FAT = 0;
constexpr int FS_TYPE_FAT32 = 32;

// Columns of the rows: the label, the control, the current value.
constexpr int LABEL_COLUMN = 9;
constexpr int CONTROL_COLUMN = 33;
constexpr int UNIT_COLUMN = 44;
constexpr int CURRENT_COLUMN = 51;

QString SizeText(uint32_t sectors) { return MegabytesText(sectors) + QStringLiteral(" ") + MessageString(MSG_MB); }

// Sizes up to one sector are shown in bytes, larger ones in whole kilobytes: 4096 gives "4 K".
QString ClusterText(uint32_t bytes) {
    return bytes <= SECTOR_BYTES ? QStringLiteral("512") : QStringLiteral("%1 K").arg(bytes / 1024);
}

QString KindText(uint8_t kind) { return kind == LIMITS_FAT32 ? QStringLiteral("FAT32") : QStringLiteral("FAT"); }

// A missing callback object or missing preferences count as FAT32 being off.
bool Fat32Enabled() {
    GUI_CALLBACK* cb = GuiCallback();
    return cb && cb->Prefs && cb->Prefs->GetFAT32Enabled();
}

}  // namespace

FAT_WINDOW::FAT_WINDOW(PARTITION_INFO* pi) : RESIZE_WINDOW(pi, false) {}

// Null when no limits object is held or when the one held is not for FAT, so the callbacks test
// the result before using it.
FAT_LIMITS* FAT_WINDOW::FatLimits() const { return dynamic_cast<FAT_LIMITS*>(Limits()); }

// The root controls are set on every call, but the graph's type only when the kind differs from
// kindShown_. Build fills kindShown_ first, so its own call here touches the root controls alone.
void FAT_WINDOW::ShowFatKind(uint8_t kind) {
    const bool fat16 = kind != LIMITS_FAT32;
    if (root_) root_->setEnabled(fat16);
    if (rootPrompt_) rootPrompt_->setEnabled(fat16);
    if (kind == kindShown_) return;
    kindShown_ = kind;
    if (graph_) graph_->SetGraphType(fat16 ? TYPE_FAT16_SMALL : TYPE_FAT32);
}

// Copies the state of the limits object into the controls and writes nothing back to it.
// FatTypeChanged calls it after a change of kind, and the graph calls it while its edge is
// dragged. The record is not used.
void FAT_WINDOW::RefreshFatControls(const std::vector<uint32_t>&) {
    FAT_LIMITS* limits = FatLimits();
    if (!limits || !graph_) return;
    if (combo_) combo_->SetShown(limits->GetClusterSize(), limits->GetNewSize());
    const uint8_t kind = limits->GetFatKind();
    if (typeCombo_) {
        const int index = typeCombo_->findData(kind == LIMITS_FAT32 ? FS_TYPE_FAT32 : FS_TYPE_FAT);
        // Without the blocker, setting the index would emit currentIndexChanged and run
        // FatTypeChanged, which calls this method again.
        const QSignalBlocker quiet(typeCombo_);
        typeCombo_->setCurrentIndex(index);
        typeCombo_->update();
    }
    if (root_) {
        const QSignalBlocker quiet(root_);
        // The minimum is read back before the value, so the value is set against the bound that
        // now applies. The maximum and the step stay as Build set them.
        root_->setMinimum(int(limits->GetMinRootEntries()));
        root_->setValue(int(limits->GetRootEntries()));
        root_->update();
    }
    ShowFatKind(kind);
}

// Lays out the rows from top to bottom, each with its label, control and current value. The limits
// object must already be held, because the callbacks connected here reach it through FatLimits and
// not through this parameter.
void FAT_WINDOW::Build(FAT_LIMITS* limits) {
    const uint32_t current = pi_->NumSects;
    const uint32_t maximum = limits->GetMaximum();
    const uint8_t kind = limits->GetFatKind();
    kindShown_ = kind;
    SetUpDialog(this, "FAT_WIN", MSG_TITLE);
    DIALOG_GRID grid(this, 70, 16);

    const SIZE_ARROWS arrows = MakeSizeControls(limits, 55);
    grid.Add(graph_, 7, 1, 55, 2, Qt::AlignVCenter);
    grid.Add(arrows.Decrease, 2, 1, 4, 2, Qt::AlignCenter);
    grid.Add(arrows.Increase, 63, 1, 4, 2, Qt::AlignCenter);
    AddRangePrompts(grid, 3, 15, 34, 35, 62);
    grid.Prompt(MessageString(MSG_NEW), 35, 5);
    grid.Prompt(MessageString(MSG_CURRENT), 49, 5);

    grid.Prompt(MessageString(MSG_NEW_SIZE), LABEL_COLUMN, 6);
    grid.Add(newSize_, CONTROL_COLUMN, 6, 10);
    grid.Prompt(MessageString(MSG_MB), UNIT_COLUMN, 6);
    grid.Prompt(SizeText(current), CURRENT_COLUMN, 6);
    // The sizes are unsigned, so a partition already at or above the maximum must give 0 and not
    // wrap around. With a maximum of 2048000 sectors and a current size of 1024000, 1024000
    // sectors or 500 MB remain.
    const uint32_t after = maximum > current ? maximum - current : 0;
    grid.Prompt(MessageString(MSG_SPACE_AFTER), LABEL_COLUMN, 7);
    grid.Add(space_, CONTROL_COLUMN, 7, 10);
    grid.Prompt(MessageString(MSG_MB), UNIT_COLUMN, 7);
    grid.Prompt(SizeText(after), CURRENT_COLUMN, 7);

    grid.Prompt(MessageString(MSG_CLUSTER_SIZE), LABEL_COLUMN, 8);
    if (GUI_CALLBACK* cb = GuiCallback()) cb->DialogKind = DIALOG_KIND_FAT;
    combo_ = new CLUSTER_SIZE_COMBO(limits->GetClusterChoices(), limits->GetClusterSize(), limits->GetNewSize(), kind,
                                    this);
    grid.Add(combo_, CONTROL_COLUMN, 8, 13);
    grid.Prompt(ClusterText(limits->GetClusterSize()), CURRENT_COLUMN, 8);

    const bool fat32 = Fat32Enabled();
    // The row appears when the kind can change. With the preference off that means only a FAT32
    // volume that has a FAT16 choice; with it on, a volume that has a FAT32 choice gets the row
    // too. In other cases typeCombo_ stays null and RefreshFatControls passes over it.
    if ((kind == LIMITS_FAT32 && limits->HasFat16Choice()) || (fat32 && limits->HasFat32Choice())) {
        grid.Prompt(MessageString(MSG_PARTITION_TYPE), LABEL_COLUMN, 9);
        if (fat32) {
            typeCombo_ = new QComboBox(this);
            typeCombo_->setObjectName(QStringLiteral("PART_TYPE_COMBO"));
            typeCombo_->addItem(QStringLiteral("FAT"), FS_TYPE_FAT);
            typeCombo_->addItem(QStringLiteral("FAT32"), FS_TYPE_FAT32);
            // These indexes depend on the order of the two addItem calls above. Elsewhere the item
            // is found by its data value, so a new or moved item needs a change here.
            typeCombo_->setCurrentIndex(kind == LIMITS_FAT32 ? 1 : 0);
            grid.Add(typeCombo_, CONTROL_COLUMN, 9, 10);
            // Connected after the items and the first selection are in place, since both emit this
            // signal and would otherwise run FatTypeChanged during the build.
            connect(typeCombo_, &QComboBox::currentIndexChanged, this, [this](int index) { FatTypeChanged(this, index); });
        } else {
            grid.Prompt(QStringLiteral("FAT"), CONTROL_COLUMN, 9);
        }
        grid.Prompt(KindText(kind), CURRENT_COLUMN, 9);
    }

    const QString label = PartitionLabel(pi_);
    grid.Prompt(MessageString(MSG_LABEL), LABEL_COLUMN, 10);
    label_ = new TEXT_FIELD("LABEL", label, LABEL_CHARACTERS, this);
    WatchLabelField(label_);
    grid.Add(label_, CONTROL_COLUMN, 10, 15);
    grid.Prompt(label, CURRENT_COLUMN, 10);

    rootPrompt_ = grid.Prompt(MessageString(MSG_ROOT), LABEL_COLUMN, 11, "FD_ROOT_PROMPT");
    root_ = new ROOT_ENTRIES_FIELD("RR_ROOT_INT", int(limits->GetRootEntries()), int(limits->GetMinRootEntries()),
                                   int(limits->GetMaxRootEntries()), int(limits->GetRootEntryStep()), this);
    root_->setAccessibleName(QStringLiteral("RR_ROOT_SPIN"));
    grid.Add(root_, CONTROL_COLUMN, 11, 9);
    // The current column shows the volume's present capacity, while the field beside it starts
    // from the capacity held as the new one.
    grid.Prompt(QString::number(limits->GetCurrentRootEntries()), CURRENT_COLUMN, 11);
    connect(root_, &ROOT_ENTRIES_FIELD::Committed, this, [this](int typed) { FatRootChanged(this, typed); });
    // Must follow the creation of root_ and rootPrompt_: ShowFatKind skips pointers that are still
    // null, and both would stay enabled on a FAT32 volume.
    ShowFatKind(kind);

    BUTTON_ROW buttons("FAT_OK_BUTN", "FAT_CANCEL_BUTN", "FAT_HELP_BUTN", 13, 11, 28, 45, HELP_FAT_PROPERTIES);
    buttons.Ok = [this] { FatOkCallback(this); };
    const DIALOG_BUTTONS made = AddDialogButtons(grid, this, buttons);
    grid.Finish();

    // Tab from the new size goes to the increase arrow, then down the rows.
    SetTabChain({newSize_, arrows.Increase, space_, combo_, typeCombo_, label_, root_, made.Ok, made.Cancel, made.Help,
                 arrows.Decrease});
    newSize_->setFocus(Qt::OtherFocusReason);
}

// Until HoldLimits is called, this function must delete the limits object itself on a way out.
// After that call it is reached through the window and not deleted here.
FAT_WINDOW* OpenFatWindow(PARTITION_INFO* pi) {
    if (!pi) return nullptr;
    FAT_LIMITS* limits = MakeFatLimits(pi);
    if (!limits) {
        if (GUI_CALLBACK* cb = GuiCallback()) cb->ClearLimits();
        return nullptr;
    }
    // Without a cluster size to choose, or with a range of 0 to 0, there is nothing to offer. A
    // minimum of 0 alone is no obstacle: 0 to 4096 sectors still opens the dialog.
    if (limits->GetClusterChoices() == 0 || (limits->GetMinimum() == 0 && limits->GetMaximum() == 0)) {
        delete limits;
        ShowError(RC_NO_SPACE_FOR_CHANGES);
        return nullptr;
    }
    auto* w = new FAT_WINDOW(pi);
    w->HoldLimits(limits);
    // Bytes to sectors: a cluster of 4096 bytes gives 8.
    w->ClusterSectors = limits->GetClusterSize() / SECTOR_BYTES;
    w->Build(limits);
    return w;
}

// Carries the user's choice to the limits object, then shows what that object made of it, so a
// refused kind puts the combo box back to the old item.
void FatTypeChanged(FAT_WINDOW* w, int index) {
    FAT_LIMITS* limits = w->FatLimits();
    QComboBox* combo = w->TypeCombo();
    // Qt reports index -1 when a combo box has no current item.
    if (!limits || !combo || index < 0) return;
    const uint8_t chosen = combo->itemData(index).toInt() == FS_TYPE_FAT32 ? LIMITS_FAT32 : LIMITS_FAT16;
    if (chosen == limits->GetFatKind()) return;
    // The limits object may refuse the kind, or move the size and cluster
    // size for it: every control follows what it reads back.
    limits->SetFatKind(chosen);
    w->TakeLimitsSize();
    w->RefreshFatControls({});
}

// The typed number is not stored here: the field passes it through the limits object.
void FatRootChanged(FAT_WINDOW* w, int typed) {
    if (w->FatLimits() && w->RootField()) w->RootField()->SetThroughLimits(typed);
}
