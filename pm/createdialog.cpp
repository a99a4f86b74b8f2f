// The create dialog "CREATE_WIN": a new partition in a free space, its file
// system, label, size and place. FAT partitions stay below cylinder 1024
// and at 2040.2 MB; an extended partition does not begin in the first
// cylinder.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "engine/prefs/preferences.h"
#include "engine/tables/partinfo.h"
#include "pm/createsizefield.h"
#include "pm/dialoggrid.h"
#include "pm/dialogparts.h"
#include "pm/enginerequest.h"
#include "pm/guicallback.h"
#include "pm/helptopics.h"
#include "pm/labelcheck.h"
#include "pm/modaldialog.h"
#include "pm/operationsteps.h"
#include "pm/partitiondialogs.h"
#include "pm/programevents.h"
#include "pm/progresswindow.h"
#include "pm/textfield.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Builds the create dialog and turns its choices into one enCreate call. The engine reports which
// kinds the free space can take and how large they may be; the constructor derives separate size
// ranges for FAT, for extended and for the rest, and the chosen kind selects the one in force.
// Leaving the size field or changing the position updates the field's placement and then its
// boundary check. OK works out size and start afresh from the controls, in sectors.
constexpr uint32_t MSG_TITLE_LOGICAL = 519;
constexpr uint32_t MSG_TITLE_PRIMARY = 520;
constexpr uint32_t MSG_TYPE = 534;
constexpr uint32_t MSG_NEW_LABEL = 528;
constexpr uint32_t MSG_SIZE = 532;
constexpr uint32_t MSG_POSITION = 530;
constexpr uint32_t MSG_BEGINNING = 523;
constexpr uint32_t MSG_END = 526;
constexpr uint32_t MSG_EXTENDED = 575;
constexpr uint32_t MSG_UNFORMATTED = 969;
constexpr uint32_t MSG_TRUNCATED_TITLE = 789;
constexpr uint32_t MSG_TRUNCATED = 788;
constexpr uint32_t ALIGN_NEAREST = 2;
constexpr int LABEL_LENGTH = 11;
// With 512-byte sectors, 2048 of them make 1,048,576 bytes, so 4096 sectors come out as 2.0.
constexpr double SECTORS_PER_MB = 2048.0;

double Megabytes(uint32_t sectors) { return double(sectors) / SECTORS_PER_MB; }

// Only the start is tested, and the end is exclusive: with an extended partition starting at 1000
// and a PiEnd of 5000, a start of 4999 is inside and 5000 is not. Without a disk or an extended
// partition the answer is false.
bool InsideExtended(const PARTITION_INFO* pi) {
    const PARTITION_INFO* ext = pi->Disk ? pi->Disk->Extended : nullptr;
    return ext && pi->StartSect >= ext->StartSect && pi->StartSect < PiEnd(ext);
}

class CREATE_WINDOW : public MODAL_DIALOG {
public:
    CREATE_WINDOW(PARTITION_INFO* freeSpace, const CREATE_INFO& info);

    // Not owned; the record has to stay valid until OK has finished with it.
    PARTITION_INFO* Space;
    CREATE_SIZE_FIELD* Size = nullptr;
    QComboBox* Kinds = nullptr;
    TEXT_FIELD* Label = nullptr;
    QLabel* LabelPrompt = nullptr;
    QRadioButton* AtEnd = nullptr;

    // Reads the CHOICE_ value stored with the item, so neither the order nor the text of the items
    // matters.
    uint32_t Choice() const { return Kinds->currentData().toUInt(); }
    // The file system chosen: the size field's range and the label follow.
    void KindChosen();
    // The size field was left: its size on the cylinder grid.
    void SizeLeft();
    void PlacementChanged();
    // The size for the engine: the range's bounds as typed, else the
    // nearest cylinder inside the range.
    uint32_t RequestedSize() const;
};

CREATE_WINDOW::CREATE_WINDOW(PARTITION_INFO* freeSpace, const CREATE_INFO& info) : Space(freeSpace) {
    SetUpDialog(this, "CREATE_WIN", InsideExtended(freeSpace) ? MSG_TITLE_LOGICAL : MSG_TITLE_PRIMARY);
    DISK_INFO* disk = freeSpace->Disk;
    const uint32_t start = freeSpace->StartSect;
    // Both bounds are aligned here, while the FAT and extended ranges below take theirs without
    // alignment.
    const SIZE_RANGE full{true, enAlignSize(freeSpace, info.FirstSize, ALIGN_NEAREST),
                          enAlignSize(freeSpace, info.UsableSects, ALIGN_NEAREST)};

    // FAT: below cylinder 1024 and at most 2040.2 MB.
    SIZE_RANGE fat;
    if (info.Kinds & OFFER_FAT) {
        const uint64_t limit = disk->LimitSects;
        // Stays 0, and no FAT range is set, when the space ends within the limit and is no larger
        // than FAT_CREATE_LIMIT. With a limit of 1,000,000, a start of 900,000 and 300,000 usable
        // sectors, the sum passes the limit and 100,000 remain, or FAT_CREATE_LIMIT if that is
        // less. The inner minimum keeps a start beyond the limit from wrapping the subtraction.
        uint64_t fatMax = 0;
        if (uint64_t(start) + info.UsableSects > limit)
            fatMax = std::min<uint64_t>(limit - std::min<uint64_t>(start, limit), FAT_CREATE_LIMIT);
        else if (info.UsableSects > FAT_CREATE_LIMIT)
            fatMax = FAT_CREATE_LIMIT;
        if (fatMax > 0) {
            // Inside the extended partition one track is given up: 100,000 sectors at 63 per track
            // become 99,937. The minimum stops the result at 0.
            if (InsideExtended(freeSpace)) fatMax -= std::min<uint64_t>(fatMax, disk->SectsPerTrack);
            fat = {true, info.FirstSize, uint32_t(fatMax)};
        }
    }
    // Extended: not in the first cylinder.
    SIZE_RANGE extended;
    const uint32_t cylinder = uint32_t(disk->Heads) * disk->SectsPerTrack;
    // Only a space that begins within the first cylinder needs this range. With 255 heads and 63
    // sectors a cylinder is 16,065 sectors; a start of 63 and 160,650 usable sectors give a top of
    // 160,713, which leaves 144,648 from the second cylinder on.
    if ((info.Kinds & OFFER_EXTENDED) && start < cylinder) {
        const uint64_t top = uint64_t(info.UsableSects) + start;
        extended = {true, info.FirstSize, uint32_t(top > cylinder ? top - cylinder : 0)};
    }

    DIALOG_GRID grid(this, 50, 11);
    grid.Prompt(MessageString(MSG_TYPE), 8, 1);
    Kinds = new QComboBox(this);
    Kinds->setObjectName(QStringLiteral("CD_FS_COMBO"));
    GUI_CALLBACK* cb = GuiCallback();
    // Without a callback or preferences the item reads plain FAT. Only the text differs; the
    // stored choice is CHOICE_FAT either way.
    const bool fat32 = cb && cb->Prefs && cb->Prefs->GetFAT32Enabled();
    if (info.Kinds & OFFER_FAT) Kinds->addItem(fat32 ? QStringLiteral("FAT/FAT32") : QStringLiteral("FAT"), CHOICE_FAT);
    if (info.Kinds & OFFER_HPFS) Kinds->addItem(QStringLiteral("HPFS"), CHOICE_HPFS);
    if (info.Kinds & OFFER_NTFS) Kinds->addItem(QStringLiteral("NTFS"), CHOICE_NTFS);
    if (info.Kinds & OFFER_EXTENDED) Kinds->addItem(MessageString(MSG_EXTENDED), CHOICE_EXTENDED);
    // Added without a condition, so the combo box has at least one item and Choice has data to
    // read.
    Kinds->addItem(MessageString(MSG_UNFORMATTED), CHOICE_UNFORMATTED);
    grid.Add(Kinds, 26, 1, 15);

    LabelPrompt = grid.Prompt(MessageString(MSG_NEW_LABEL), 8, 2, "CD_LABEL_PROMPT");
    Label = new TEXT_FIELD("LABEL", QString(), LABEL_LENGTH, this);
    WatchLabelField(Label);
    grid.Add(Label, 26, 2, 15);

    grid.Prompt(MessageString(MSG_SIZE), 8, 3);
    Size = new CREATE_SIZE_FIELD(freeSpace, full, this);
    Size->setAccessibleName(QStringLiteral("CD_SIZE_SPIN"));
    // A typed value outside the range goes to the nearest bound instead of back to the previous
    // value.
    Size->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    Size->SetFatRange(fat);
    Size->SetExtendedRange(extended);
    grid.Add(Size, 26, 3, 15);

    auto* group = new QGroupBox(MessageString(MSG_POSITION), this);
    group->setObjectName(QStringLiteral("CD_POSITION_GRP"));
    auto* column = new QVBoxLayout(group);
    auto* atStart = new QRadioButton(MessageString(MSG_BEGINNING), group);
    atStart->setObjectName(QStringLiteral("CD_BEG_BUTN"));
    atStart->setChecked(true);
    AtEnd = new QRadioButton(MessageString(MSG_END), group);
    AtEnd->setObjectName(QStringLiteral("CD_END_BUTN"));
    column->addWidget(atStart);
    column->addWidget(AtEnd);
    grid.Add(group, 8, 4, 33, 3);

    BUTTON_ROW buttons("CD_OK_BUTN", "CD_CANCEL_BUTN", "CD_HELP_BUTN", 8, 3, 18, 33, HELP_CREATE);
    buttons.HelpChecksLabel = true;
    AddDialogButtons(grid, this, buttons);
    grid.Finish();

    // Called once by hand before the signals are connected, so the first item's range, label state
    // and placement are set. It uses the size, label and position controls, which must all exist
    // by now.
    KindChosen();
    connect(Kinds, &QComboBox::currentIndexChanged, this, [this] { KindChosen(); });
    connect(Size, &CREATE_SIZE_FIELD::Committed, this, [this] { SizeLeft(); });
    // The two radio buttons exclude each other, and toggled comes for both checking and
    // unchecking, so this one connection covers both.
    connect(AtEnd, &QRadioButton::toggled, this, [this] { PlacementChanged(); });
    Kinds->setFocus(Qt::OtherFocusReason);
}

void CREATE_WINDOW::KindChosen() {
    const uint32_t choice = Choice();
    if (choice == CHOICE_FAT)
        Size->UseRange(CREATE_SIZE_FIELD::RANGE_FAT);
    else if (choice == CHOICE_EXTENDED)
        Size->UseRange(CREATE_SIZE_FIELD::RANGE_EXTENDED);
    else
        Size->UseRange(CREATE_SIZE_FIELD::RANGE_FULL);
    // The label goes with the three formatted kinds. Disabling it leaves its text in place, but
    // CreateOkCallback then takes the label as empty.
    const bool labelled = choice == CHOICE_FAT || choice == CHOICE_HPFS || choice == CHOICE_NTFS;
    Label->setEnabled(labelled);
    LabelPrompt->setEnabled(labelled);
    Size->SetPlacement(AtEnd->isChecked(), choice == CHOICE_HPFS);
}

uint32_t CREATE_WINDOW::RequestedSize() const {
    const SIZE_RANGE& r = Size->Active();
    const double shown = ShownMegabytes(Size->value());
    // Bounds are compared as shown, because a rounded figure would not convert back exactly. If
    // 4,200,000 sectors, or 2050.78125 MB, were shown as 2050.8, converting that figure would give
    // about 4,200,038; the match returns the bound itself. The maximum is tested first and wins
    // when both bounds look alike.
    if (shown == ShownMegabytes(Megabytes(r.MaxSectors))) return r.MaxSectors;
    if (shown == ShownMegabytes(Megabytes(r.MinSectors))) return r.MinSectors;
    // Aligning can step over a bound, so the clamp comes last.
    return std::clamp(enAlignSize(Space, TypedSectors(Size->value()), ALIGN_NEAREST), r.MinSectors, r.MaxSectors);
}

void CREATE_WINDOW::SizeLeft() {
    auto* e = new PROGRAM_EVENT(EV_CREATE_SIZE, Size);
    e->Value = RequestedSize();
    // The event is last read here, before it is posted: a posted Qt event belongs to the queue and
    // must not be touched afterwards.
    Size->SetSectors(e->Value);
    PostProgramEvent(this, e);
    // The new size and the placement are both set before the boundary check, which would otherwise
    // work on old values.
    Size->SetPlacement(AtEnd->isChecked(), Choice() == CHOICE_HPFS);
    Size->CheckBoundary();
}

void CREATE_WINDOW::PlacementChanged() {
    Size->SetPlacement(AtEnd->isChecked(), Choice() == CHOICE_HPFS);
    Size->CheckBoundary();
}

void CreateOkCallback(CREATE_WINDOW* w) {
    PARTITION_INFO* space = w->Space;
    ENGINE_REQUEST request(w);
    if (!request.Granted()) return;
    const uint32_t choice = w->Choice();
    const uint8_t kind = KindOfChoice(choice);
    QString label = w->Label->isEnabled() ? w->Label->text() : QString();
    // A label the check refuses was shown when the field was left.
    if (!label.isEmpty() && CheckLabel(&label, false) != RC_OK) return;
    // The engine gets a pointer into this array, so it has to live until the run returns. An empty
    // label is passed as null.
    const QByteArray text = label.toLatin1();
    const uint32_t size = w->RequestedSize();
    // Saved before the engine receives the record, so the comparison and FinishOperation use the
    // original start even if the record changes.
    const uint32_t freeStart = space->StartSect;
    const uint64_t freeEnd = PiEnd(space);
    const uint64_t limit = space->Disk ? space->Disk->LimitSects : freeEnd;
    uint64_t start = freeStart;
    // At the end, the start is the end less the size, but not before the free space. For a space
    // from 1,000,000 to 3,000,000 with the limit at 2,000,000, a FAT partition of 400,000 sectors
    // starts at 1,600,000 and an NTFS one at 2,600,000. A size that fills the space keeps the
    // start at freeStart.
    if (w->AtEnd->isChecked() && size < space->NumSects) {
        const uint64_t end = choice == CHOICE_FAT && freeEnd > limit ? limit : freeEnd;
        start = end > size ? std::max<uint64_t>(end - size, freeStart) : freeStart;
    }
    const uint32_t flags = OperationFlags(space, false);
    const RC result = RunWithProgress(request, w, OPTYPE_CREATE, nullptr, [&] {
        // Goes by the computed start, not by the button: an at-end choice that still lands on
        // freeStart counts as a plain create.
        SetOperationType(start == freeStart ? OPTYPE_CREATE : OPTYPE_CREATE_AT_END);
        return enCreate(space, kind, text.isEmpty() ? nullptr : text.constData(), size, uint32_t(start), flags);
    });
    FinishOperation(result, space, freeStart);
}

}  // namespace

// An unformatted choice, like a value not listed, falls through to FS_NO_FS.
uint8_t KindOfChoice(uint32_t choice) {
    switch (choice) {
    case CHOICE_FAT: return FS_FAT;
    case CHOICE_HPFS: return FS_HPFS;
    case CHOICE_EXTENDED: return FS_EXTENDED;
    case CHOICE_NTFS: return FS_NTFS;
    default: return FS_NO_FS;
    }
}

MODAL_DIALOG* OpenCreateWindow(PARTITION_INFO* freeSpace) {
    if (!freeSpace || !freeSpace->Disk) return nullptr;
    CREATE_INFO info = {};
    const RC rc = enGetCreateInfo(freeSpace, &info);
    if (rc != RC_OK) {
        ShowError(rc);
        return nullptr;
    }
    auto* w = new CREATE_WINDOW(freeSpace, info);
    // OK is connected here rather than through the button row, and is found by its object name,
    // which must match the one given in the constructor.
    if (auto* ok = FindControl<QPushButton>(w, "CD_OK_BUTN"))
        QObject::connect(ok, &QPushButton::clicked, w, [w] { CreateOkCallback(w); });
    return w;
}

// A null pointer or a dialog of another type fails the cast and shows nothing. The notice needs
// the FAT range in use and existing, and FAT still chosen.
void ShowCreateNotice(MODAL_DIALOG* create) {
    auto* w = dynamic_cast<CREATE_WINDOW*>(create);
    GUI_CALLBACK* cb = GuiCallback();
    if (!w || !cb) return;
    if (w->Size->ActiveRange() == CREATE_SIZE_FIELD::RANGE_FAT && w->Size->FatRange().Exists &&
        w->Choice() == CHOICE_FAT)
        (void)cb->ShowMessage(MSG_TRUNCATED_TITLE, MSG_TRUNCATED);   // a notice
}
