// DRIVE_COMBO ("DRV_COMBO"): the disks as items with the drive picture;
// choosing one writes its number where the combo box was told to.
#pragma once
#include <QComboBox>

class DRIVE_COMBO : public QComboBox {
    Q_OBJECT
public:
    DRIVE_COMBO(int* diskNumber, QWidget* parent = nullptr);

    void AddDisk(const QString& text, int number);

signals:
    void DiskChosen(int number);

private:
    int* diskNumber_;
};
