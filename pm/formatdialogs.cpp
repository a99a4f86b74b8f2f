// The format dialogs: "FORMAT_CONF_WIN" takes the volume label typed to
// confirm, then "FORMAT_WIN" (which holds the confirmation window and
// releases it when it goes) takes the file system and the new label.
#include <QComboBox>
#include <QPushButton>

#include "engine/ops/enops.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/partinfo.h"
#include "pm/dialoggrid.h"
#include "pm/dialogparts.h"
#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "pm/helptopics.h"
#include "pm/labelcheck.h"
#include "pm/operationsteps.h"
#include "pm/ownerdialog.h"
#include "pm/partitiondialogs.h"
#include "pm/progresswindow.h"
#include "pm/textfield.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_VERIFY_TITLE = 593;
constexpr uint32_t MSG_DESTROYS = 600;
constexpr uint32_t MSG_CURRENT_LABEL = 601;
constexpr uint32_t MSG_ENTER_LABEL = 602;
constexpr uint32_t MSG_REFORMAT = 603;
constexpr uint32_t MSG_CONTINUE = 488;
constexpr uint32_t MSG_TITLE = 592;
constexpr uint32_t MSG_TYPE = 588;
constexpr uint32_t MSG_NEW_LABEL = 589;
constexpr int LABEL_LENGTH = 11;

// Runs when OK is pressed in the format dialog. Each early return comes before the engine is asked
// to format, so the partition is untouched and the dialog stays open for another try.
void FormatOkCallback(MODAL_DIALOG* w, PARTITION_INFO* pi) {
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    if (RetryWhileInUse(pi) != RC_OK) return;
    auto* combo = FindControl<QComboBox>(w, "FMT_FS_COMBO");
    // The item's data is read and not its index, because the items present depend on what the
    // engine offers. If the combo box is not found, FAT is taken.
    const uint8_t kind = KindOfChoice(combo ? combo->currentData().toUInt() : CHOICE_FAT);
    QString label = ControlText(FindControl(w, "LABEL"));
    // A label the check refuses was shown when the field was left.
    if (!label.isEmpty() && CheckLabel(&label, false) != RC_OK) return;
    // Taken after CheckLabel, which gets the label by address. An empty label skips that check and
    // is allowed.
    const QByteArray text = label.toLatin1();
    const uint32_t flags = OperationFlags(pi, false);
    // The bytes are captured by copy, so the pointer passed to enFormat stays valid for as long as
    // the callable itself exists.
    const RC result = RunWithProgress(request, w, OPTYPE_FORMAT, nullptr, [pi, kind, text, flags] {
        // An empty label goes to the engine as null, not as an empty string.
        return enFormat(pi, kind, text.isEmpty() ? nullptr : text.constData(), flags);
    });
    FinishOperation(result, pi, 0);
}

// Compares the typed label with the one expected when the window was opened. After a mismatch the
// confirmation stays open and the user can type again.
void FormatContinueCallback(MODAL_DIALOG* w, PARTITION_INFO* pi, const QString& expected) {
    if (!LabelMatches(ControlText(FindControl(w, "LABEL")), expected)) {
        ShowError(RC_LABEL_MISMATCH);
        return;
    }
    MODAL_DIALOG* format = OpenFormatWindow(pi, w);
    // OpenFormatWindow has already shown the engine's error, and the confirmation window is left
    // visible.
    if (!format) return;
    ShowDialog(format);
    // Hidden and not deleted, because the format window was given this window to hold and release.
    w->hide();
}

}  // namespace

MODAL_DIALOG* OpenFormatConfirmWindow(PARTITION_INFO* pi) {
    if (!pi) return nullptr;
    auto* w = new MODAL_DIALOG;
    SetUpDialog(w, "FORMAT_CONF_WIN", MSG_VERIFY_TITLE);
    const QString expected = ExpectedLabel(pi);
    DIALOG_GRID grid(w, 63, 12);
    TEXT_FIELD* label = AddLabelConfirmation(
        grid, pi, expected,
        {"FC_PART_PRMPT", MSG_DESTROYS, MSG_CURRENT_LABEL, "FC_LABEL_PRMPT", MSG_ENTER_LABEL, MSG_REFORMAT, 48});
    BUTTON_ROW buttons("FC_CONTINUE_BUTN", "FC_CANCEL_BUTN", "FC_HELP_BUTN", 9, 10, 25, 40, HELP_FORMAT_CONFIRM);
    buttons.OkText = MSG_CONTINUE;
    // The callback runs after this function has returned, so the expected label is captured by
    // value.
    buttons.Ok = [w, pi, expected] { FormatContinueCallback(w, pi, expected); };
    AddDialogButtons(grid, w, buttons);
    grid.Finish();
    label->setFocus(Qt::OtherFocusReason);
    return w;
}

// Both early returns come before OWNER_DIALOG is made, so on failure the confirmation window still
// belongs to the caller.
MODAL_DIALOG* OpenFormatWindow(PARTITION_INFO* pi, MODAL_DIALOG* confirmation) {
    if (!pi) return nullptr;
    FORMAT_INFO info = {};
    const RC rc = enGetFormatInfo(pi, &info);
    if (rc != RC_OK) {
        ShowError(rc);
        return nullptr;
    }
    GUI_CALLBACK* cb = GuiCallback();
    // The preference changes only the wording of the FAT item; its data is CHOICE_FAT either way.
    const bool fat32 = cb && cb->Prefs && cb->Prefs->GetFAT32Enabled();
    auto* w = new OWNER_DIALOG(confirmation);
    SetUpDialog(w, "FORMAT_WIN", MSG_TITLE);
    DIALOG_GRID grid(w, 52, 9);
    grid.Prompt(MessageString(MSG_TYPE), 10, 2);
    auto* combo = new QComboBox(w);
    combo->setObjectName(QStringLiteral("FMT_FS_COMBO"));
    // Each file system has its own bit in Kinds. With only the FAT and NTFS bits set, the list has
    // two items and NTFS is at index 1, not 2.
    if (info.Kinds & OFFER_FAT) combo->addItem(fat32 ? QStringLiteral("FAT/FAT32") : QStringLiteral("FAT"), CHOICE_FAT);
    if (info.Kinds & OFFER_HPFS) combo->addItem(QStringLiteral("HPFS"), CHOICE_HPFS);
    if (info.Kinds & OFFER_NTFS) combo->addItem(QStringLiteral("NTFS"), CHOICE_NTFS);
    grid.Add(combo, 25, 2, 15);
    grid.Prompt(MessageString(MSG_NEW_LABEL), 10, 3);
    // The field starts with the present label, so pressing OK without typing passes that label on.
    auto* label = new TEXT_FIELD("LABEL", PartitionLabel(pi), LABEL_LENGTH, w);
    WatchLabelField(label);
    grid.Add(label, 25, 3, 15);
    BUTTON_ROW buttons("FMT_OK_BUTN", "FMT_CANCEL_BUTN", "FMT_HELP_BUTN", 6, 4, 19, 34, HELP_FORMAT);
    buttons.Ok = [w, pi] { FormatOkCallback(w, pi); };
    buttons.HelpChecksLabel = true;
    AddDialogButtons(grid, w, buttons);
    grid.Finish();
    combo->setFocus(Qt::OtherFocusReason);
    return w;
}
