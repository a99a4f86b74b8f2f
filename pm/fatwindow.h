// The advanced FAT properties dialog "FAT_WIN": the size, cluster size,
// FAT16 or FAT32 layout, label and root-directory capacity of a FAT volume,
// each beside its current value, changed in one go. The size controls and
// the graph are the resize dialog's; every FAT control shows what the
// limits object held in the callback object reads back.
#pragma once
#include <QString>
#include <cstdint>
#include <vector>

#include "pm/resizewindow.h"

class FAT_LIMITS;
class QComboBox;
class QLabel;
class ROOT_ENTRIES_FIELD;
class TEXT_FIELD;

class FAT_WINDOW : public RESIZE_WINDOW {
    Q_OBJECT
public:
    explicit FAT_WINDOW(PARTITION_INFO* pi);

    FAT_LIMITS* FatLimits() const;
    // The partition type row's combo box; null when the row has none.
    QComboBox* TypeCombo() const { return typeCombo_; }
    ROOT_ENTRIES_FIELD* RootField() const { return root_; }
    TEXT_FIELD* LabelField() const { return label_; }

    // The cluster size, the FAT kind, the root capacity and the graph's
    // colour as the limits object has them now.
    void RefreshFatControls(const std::vector<uint32_t>& record) override;

private:
    friend FAT_WINDOW* OpenFatWindow(PARTITION_INFO* pi);
    void Build(FAT_LIMITS* limits);
    // The root controls and the graph's colour for a FAT kind.
    void ShowFatKind(uint8_t kind);

    QComboBox* typeCombo_ = nullptr;
    ROOT_ENTRIES_FIELD* root_ = nullptr;
    QLabel* rootPrompt_ = nullptr;
    TEXT_FIELD* label_ = nullptr;
    uint8_t kindShown_ = 0;
};

// Builds the dialog for a FAT partition, its limits object taken from the
// engine and held in the callback object; null when the engine's code (or
// 513 when nothing can change) was shown instead.
FAT_WINDOW* OpenFatWindow(PARTITION_INFO* pi);

// The dialog's control callbacks: an item of the partition type chosen, the
// root capacity field left, OK.
void FatTypeChanged(FAT_WINDOW* w, int index);
void FatRootChanged(FAT_WINDOW* w, int typed);
void FatOkCallback(FAT_WINDOW* w);
