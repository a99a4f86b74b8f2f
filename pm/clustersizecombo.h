// CLUSTER_SIZE_COMBO ("RCLST_CLUST_COMBO"): the cluster sizes a FAT
// partition allows, "64 K (NT)" only with the NT 64K preference. Choosing
// one hands it to the limits object held by the callback object and updates
// the window by its kind (the cluster window, or the resize and FAT windows).
#pragma once
#include <QComboBox>
#include <QString>
#include <cstdint>

// VALUE_STRING: one item, its identifier ("CBS_4") and its value (bytes).
struct VALUE_STRING {
    QString Id;
    QString Text;
    uint32_t Value;
};

class CLUSTER_SIZE_COMBO : public QComboBox {
    Q_OBJECT
public:
    // Allowed-size bits (bit i for 2^i sectors of 512 bytes), the current
    // cluster size in bytes, the partition size shown (sectors), the FAT kind
    // shown.
    CLUSTER_SIZE_COMBO(uint32_t allowed, uint32_t currentBytes, uint32_t partitionSectors, uint8_t fatKind,
                       QWidget* parent = nullptr);

    uint32_t CurrentBytes() const { return current_; }
    // The item identifier of the current size.
    QString CurrentId() const;
    const VALUE_STRING* Item(int index) const;
    int IndexOfId(const QString& id) const;
    // Shows a cluster size (bytes) and the partition size it gives, without
    // choosing them (the window took them from the limits object).
    void SetShown(uint32_t bytes, uint32_t partitionSectors);

private:
    void Chosen(int index);

    std::vector<VALUE_STRING> items_;
    uint32_t current_ = 0;
    uint32_t partitionSectors_;
    uint8_t fatKind_;
};
