// CREATE_SIZE_FIELD.
#include "pm/createsizefield.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <cmath>

#include "engine/tables/partinfo.h"
#include "pm/fieldfocus.h"
#include "pm/programevents.h"
#include "pm/sizestep.h"
#include "pm/texts.h"

namespace {
// Keeps a partition size as megabytes at one decimal while the dialog and engine work in sectors.
// The active range sets the spin box limits. Changing the range or stepping with the arrows sets
// the value with signals blocked, then announces the sector count through SizeChanged; typed text
// is taken by Commit when focus leaves. The boundary check uses the current size and the placement
// last given by SetPlacement, so placement must be set before it runs.
constexpr double SECTORS_PER_MB = 2048.0;

double Megabytes(uint32_t sectors) { return double(sectors) / SECTORS_PER_MB; }
}  // namespace

CREATE_SIZE_FIELD::CREATE_SIZE_FIELD(PARTITION_INFO* freeSpace, SIZE_RANGE full, QWidget* parent)
    : QDoubleSpinBox(parent), space_(freeSpace), full_(full) {
    setObjectName(QString::fromLatin1(CREATE_SIZE_FIELD_ID));
    setDecimals(1);
    setLocale(NumberLocale());
    setGroupSeparatorShown(true);
    setAlignment(Qt::AlignRight);
    setKeyboardTracking(false);
    ApplyRange();
    // A new field proposes the largest size, here that of the full range, since active_ starts as
    // RANGE_FULL.
    setValue(maximum());
}

// A range that was requested but does not exist falls back to the full range, so the limits stay
// usable.
const SIZE_RANGE& CREATE_SIZE_FIELD::Active() const {
    if (active_ == RANGE_FAT && fat_.Exists) return fat_;
    if (active_ == RANGE_EXTENDED && extended_.Exists) return extended_;
    return full_;
}

void CREATE_SIZE_FIELD::ApplyRange() {
    const SIZE_RANGE& r = Active();
    // Shown and compared at one decimal.
    setRange(ShownMegabytes(Megabytes(r.MinSectors)), ShownMegabytes(Megabytes(r.MaxSectors)));
}

void CREATE_SIZE_FIELD::UseRange(RANGE range) {
    active_ = range;
    // Read before ApplyRange, because setRange moves a value outside the new limits and the old
    // size would be lost.
    const double before = value();
    {
        const QSignalBlocker quiet(this);
        ApplyRange();
    }
    if (before >= minimum() && before <= maximum()) return;
    const SIZE_RANGE& r = Active();
    const uint32_t bound = before < minimum() ? r.MinSectors : r.MaxSectors;
    SetSectors(bound);
    // Sends the bound's own sector count, not one computed back from the rounded display. With 500
    // MB shown and a new maximum of 409600 sectors, the field goes to 200 MB and 409600 is
    // announced.
    emit SizeChanged(bound);
}

uint32_t CREATE_SIZE_FIELD::Sectors() const {
    // 10.1 MB gives 20684.8 and so 20684 sectors. Both ends are clamped before the cast, since
    // converting an out-of-range double to uint32_t is undefined.
    double s = std::floor(value() * SECTORS_PER_MB);
    return s <= 0 ? 0 : s >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(s);
}

void CREATE_SIZE_FIELD::SetSectors(uint32_t sectors) {
    const QSignalBlocker quiet(this);
    setValue(ShownMegabytes(Megabytes(sectors)));
}

void CREATE_SIZE_FIELD::SetPlacement(bool atEnd, bool hpfs) {
    atEnd_ = atEnd;
    hpfs_ = hpfs;
}

void CREATE_SIZE_FIELD::CheckBoundary() {
    if (!space_ || !space_->Disk) return;
    // Added in 64 bits, so a start and size near the 32-bit limit cannot wrap to a small end.
    const uint64_t end = uint64_t(space_->StartSect) + Sectors();
    const bool crossing = fat_.Exists && active_ == RANGE_FULL && (atEnd_ || end > space_->Disk->LimitSects);
    if (!crossing) {
        warned_ = false;
        return;
    }
    if (warned_) return;
    warned_ = true;
    if (hpfs_) PostProgramEvent(window(), new PROGRAM_EVENT(EV_CYLINDER_1023, this));
}

// Only the sign of steps counts, so Page Up, which Qt sends as ten steps, also moves once. When no
// step is accepted, the text found at the start is put back.
void CREATE_SIZE_FIELD::stepBy(int steps) {
    const QString typed = lineEdit()->text();
    uint32_t sectors = 0;
    const double low = minimum(), high = maximum();
    auto accepts = [low, high](uint32_t s) {
        double shown = ShownMegabytes(Megabytes(s));
        return shown >= low && shown <= high;
    };
    if (!StepByCylinders(space_, value(), steps > 0 ? 1 : -1, accepts, &sectors)) {
        lineEdit()->setText(typed);
        return;
    }
    SetSectors(sectors);
    emit SizeChanged(sectors);
    CheckBoundary();
}

// The base class would disable an arrow at the end of the range; here both stay enabled and stepBy
// decides whether a step is possible.
QAbstractSpinBox::StepEnabled CREATE_SIZE_FIELD::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

void CREATE_SIZE_FIELD::Commit() {
    // Turns the text in the editor into the value first; otherwise Committed could carry the value
    // from before the typing.
    interpretText();
    emit Committed(value());
}

void CREATE_SIZE_FIELD::focusOutEvent(QFocusEvent* e) {
    if (IsLeaveReason(e->reason())) Commit();
    QDoubleSpinBox::focusOutEvent(e);
}
