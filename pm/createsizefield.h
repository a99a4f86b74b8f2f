// CREATE_SIZE_FIELD: the create dialog's size in megabytes, inside its spin
// control. It knows the free space, the full range and, where they exist, a
// FAT range (below cylinder 1024) and an extended range; the arrows step by
// whole cylinders. It warns once per crossing of cylinder 1024 for HPFS.
#pragma once
#include <QDoubleSpinBox>
#include <cstdint>

#include "pm/modaldialog.h"

struct PARTITION_INFO;

constexpr char CREATE_SIZE_FIELD_ID[] = "CD_SIZE_BN";

struct SIZE_RANGE {
    bool Exists = false;
    uint32_t MinSectors = 0;
    uint32_t MaxSectors = 0;
};

class CREATE_SIZE_FIELD : public QDoubleSpinBox, public COMMIT_FIELD {
    Q_OBJECT
public:
    enum RANGE { RANGE_FULL, RANGE_FAT, RANGE_EXTENDED };

    CREATE_SIZE_FIELD(PARTITION_INFO* freeSpace, SIZE_RANGE full, QWidget* parent = nullptr);

    void SetFatRange(SIZE_RANGE range) { fat_ = range; }
    void SetExtendedRange(SIZE_RANGE range) { extended_ = range; }
    const SIZE_RANGE& FatRange() const { return fat_; }
    // Switches the FAT or the extended range on (the other goes off) or back
    // to the full range; a value outside the new range becomes its nearest
    // bound, shown and announced.
    void UseRange(RANGE range);
    RANGE ActiveRange() const { return active_; }
    const SIZE_RANGE& Active() const;

    // The size shown, in sectors (megabytes x 2048, truncated).
    uint32_t Sectors() const;
    // Shows a size given in sectors.
    void SetSectors(uint32_t sectors);

    // What the boundary check needs of the dialog: the position chosen and
    // whether HPFS is the file system chosen.
    void SetPlacement(bool atEnd, bool hpfs);
    // Posts the cylinder-1023 message once when the partition comes to pass
    // cylinder 1024 with HPFS chosen; arms it again when it no longer does.
    void CheckBoundary();
    bool Warned() const { return warned_; }

    void stepBy(int steps) override;
    void Commit() override;

signals:
    // A size the field set itself (a bound, an arrow step), for the dialog's
    // cluster combo box.
    void SizeChanged(uint32_t sectors);
    // The value typed was taken (leaving the field, Enter, Tab).
    void Committed(double megabytes);

protected:
    void focusOutEvent(QFocusEvent* e) override;
    StepEnabled stepEnabled() const override;

private:
    void ApplyRange();

    PARTITION_INFO* space_;
    SIZE_RANGE full_;
    SIZE_RANGE fat_;
    SIZE_RANGE extended_;
    RANGE active_ = RANGE_FULL;
    bool atEnd_ = false;
    bool hpfs_ = false;
    bool warned_ = false;
};
