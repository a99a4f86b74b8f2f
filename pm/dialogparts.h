// What the partition dialogs share: their frame and buttons, the expected
// volume label, highlighted text lines, the operation flags from the
// preferences, and the road of an operation with a progress window.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "engine/core/resultcodes.h"

class BITMAP_BUTTON;
class DIALOG_GRID;
class QWidget;
class ENGINE_REQUEST;
class FAT_LIMITS;
class MODAL_DIALOG;
class QPushButton;
class TEXT_FIELD;
struct PARTITION_INFO;

// Message numbers of the texts every dialog has.
enum : uint32_t {
    MSG_OK_BUTTON = 837,      // "&OK"
    MSG_CANCEL_BUTTON = 435,  // "&Cancel"
    MSG_HELP_BUTTON = 605,    // "&Help"
    MSG_MB = 767,             // "MB"
};

// Flags of the operations: bit 0 tests for bad sectors on the partition's
// disk, bit 1 (with `eaErrors`) reports OS/2 extended-attribute errors.
enum : uint32_t {
    OPFLAG_BAD_SECTORS = 0x01,
    OPFLAG_EA_ERRORS = 0x02,
};
uint32_t OperationFlags(const PARTITION_INFO* pi, bool eaErrors);

// Shows a result code in its error box.
void ShowError(RC code);

// A dialog's identifier and title (a message); it cannot be resized.
void SetUpDialog(MODAL_DIALOG* dialog, const char* id, uint32_t title);

struct DIALOG_BUTTONS {
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
    QPushButton* Help = nullptr;
};
// The button row of a dialog: OK (the default, for Enter), Cancel (the
// cancel button, for Esc) and Help.
struct BUTTON_ROW {
    BUTTON_ROW(const char* okId, const char* cancelId, const char* helpId, int row, int okColumn, int cancelColumn,
               int helpColumn, uint32_t helpTopic)
        : OkId(okId),
          CancelId(cancelId),
          HelpId(helpId),
          Row(row),
          OkColumn(okColumn),
          CancelColumn(cancelColumn),
          HelpColumn(helpColumn),
          HelpTopic(helpTopic) {}

    const char* OkId;
    const char* CancelId;
    const char* HelpId;  // no Help button without one
    int Row;
    int OkColumn;
    int CancelColumn;
    int HelpColumn;
    uint32_t HelpTopic;
    uint32_t OkText = MSG_OK_BUTTON;
    std::function<void()> Ok;
    std::function<void()> Cancel;  // empty: the dialog closes
    bool HelpChecksLabel = false;  // Help does nothing while "LABEL" holds an invalid label
};
DIALOG_BUTTONS AddDialogButtons(DIALOG_GRID& grid, MODAL_DIALOG* dialog, const BUTTON_ROW& row);

// The keyboard's order through these controls, one after the other; null
// ones (controls a dialog does not have) are left out.
void SetTabChain(std::initializer_list<QWidget*> order);

// The width of a text in the dialog's cells, rounded up.
int TextColumns(const QWidget* dialog, const QString& text);

// An arrow button of the resize and move dialogs (bitmap 3 or 4), 30
// minicells wide; it repeats while held.
BITMAP_BUTTON* ArrowButton(QWidget* dialog, const char* id, uint32_t bitmap);

// The partition's volume label, without trailing blanks.
QString PartitionLabel(const PARTITION_INFO* pi);
// The label the user types to confirm: the partition's label, else
// "NO NAME" for FAT, NTFS and HPFS, else "UNKNOWN".
QString ExpectedLabel(const PARTITION_INFO* pi);
// Whether a typed label is the expected one, ASCII letter case aside.
bool LabelMatches(const QString& typed, const QString& expected);

// A text whose parts between pairs of '$' stand out in the palette's colour,
// laid out from a column and row.
void AddHighlightedText(DIALOG_GRID& grid, int column, int row, const QString& text, int palette);

// The lines of the delete and format confirmations: the partition's
// description (`descriptionId`), the warning (a message) that stands out in
// red, the label to type (`labelId` holds the text and the label) and the
// two lines that ask for it (messages), the last one followed by the field
// "LABEL" (15 characters), which is returned. The field starts no later
// than `lastColumn`.
struct LABEL_CONFIRMATION {
    const char* DescriptionId;
    uint32_t Warning;
    uint32_t CurrentLabel;
    const char* LabelId;
    uint32_t EnterLabel;
    uint32_t Last;
    int LastColumn;
};
TEXT_FIELD* AddLabelConfirmation(DIALOG_GRID& grid, PARTITION_INFO* pi, const QString& expected,
                                 const LABEL_CONFIRMATION& lines);

// Centres the dialog and shows it.
void ShowDialog(MODAL_DIALOG* dialog);

// The engine call of an operation with a progress window of `type`
// (holding the dialog, for the partition when given), its prompt text
// where it has one: the window attached to the callback object, the
// callback state 1, then the call.
RC RunWithProgress(ENGINE_REQUEST& request, MODAL_DIALOG* dialog, uint8_t type, const PARTITION_INFO* pi,
                   const std::function<RC()>& call, const QString& prompt = QString());
// The engine call of an operation without a progress window (its reports
// are ignored); the list refresh takes the operation type.
RC RunWithoutProgress(ENGINE_REQUEST& request, uint8_t type, const std::function<RC()>& call);

// The limits object of a FAT partition from the engine, owned by the
// caller; null when the engine's code (1 for another kind) was shown.
FAT_LIMITS* MakeFatLimits(PARTITION_INFO* pi);

// Megabytes typed by the user as sectors: clamped in double, converted in
// 64 bits (negative values give 0).
uint32_t TypedSectors(double megabytes);
