// DRIVE_COMBO.
#include "pm/drivecombo.h"

#include "pm/artwork.h"

// Offers the disks with a drive icon and keeps each disk's number as item data. A choice writes
// the number through the caller's pointer before DiskChosen is emitted, so receivers already find
// the new value there.
DRIVE_COMBO::DRIVE_COMBO(int* diskNumber, QWidget* parent) : QComboBox(parent), diskNumber_(diskNumber) {
    setObjectName(QStringLiteral("DRV_COMBO"));
    setIconSize(BitmapSize(BITMAP_DRIVE));
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        int number = itemData(index).toInt();
        if (diskNumber_) *diskNumber_ = number;
        emit DiskChosen(number);
    });
}

void DRIVE_COMBO::AddDisk(const QString& text, int number) {
    // The first item added becomes current by itself; with signals blocked, filling the box
    // neither writes the disk number nor emits DiskChosen.
    const QSignalBlocker quiet(this);
    addItem(BitmapIcon(BITMAP_DRIVE), text, number);
}
