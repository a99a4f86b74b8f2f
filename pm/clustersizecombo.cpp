// CLUSTER_SIZE_COMBO.
#include "pm/clustersizecombo.h"

#include "engine/prefs/preferences.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/guicallback.h"
#include "pm/modaldialog.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Offers the permitted cluster sizes and carries each choice to the FAT_LIMITS object held by the
// GUI callback. The constructor turns the bit set into items and then runs Chosen once for the
// current size. Chosen stores the size in the limits object, reads back the partition size and FAT
// kind that follow from it, and updates the dialog around the combo box according to DialogKind.
// SetShown goes the other way and changes the display without running Chosen.
constexpr uint32_t MSG_MB = 767;
constexpr uint32_t SECTOR_BYTES = 512;
constexpr uint32_t NT_ONLY_INDEX = 7;   // 64 KB
// 512 bytes is no whole number of kilobytes, so its bar has a code of its own; the others use 1,
// 2, 4 and so on up to 64, which never equal 5.
constexpr uint32_t BAR_OF_512 = 5;

struct SIZE_ITEM {
    const char* Id;
    const char* Text;
};
// The position in this table is the bit number in the allowed set, and 512 << position is the size
// in bytes.
constexpr SIZE_ITEM SIZES[8] = {
    {"CBS_512", "512"}, {"CBS_1", "1 K"},   {"CBS_2", "2 K"},   {"CBS_4", "4 K"},
    {"CBS_8", "8 K"},   {"CBS_16", "16 K"}, {"CBS_32", "32 K"}, {"CBS_64", "64 K (NT)"},
};

QString IdOfBytes(uint32_t bytes) {
    return bytes <= SECTOR_BYTES ? QStringLiteral("CBS_512") : QStringLiteral("CBS_%1").arg(bytes / 1024);
}

uint32_t BytesOfId(const QString& id) {
    // Skips the four characters "CBS_": "CBS_4" gives 4 and so 4096 bytes, while "CBS_512" already
    // counts bytes.
    uint32_t n = id.mid(4).toUInt();
    return n == 512 ? 512 : n * 1024;
}

MODAL_DIALOG* DialogOf(QWidget* w) {
    for (; w; w = w->parentWidget())
        if (auto* d = qobject_cast<MODAL_DIALOG*>(w)) return d;
    return nullptr;
}

}  // namespace

CLUSTER_SIZE_COMBO::CLUSTER_SIZE_COMBO(uint32_t allowed, uint32_t currentBytes, uint32_t partitionSectors,
                                       uint8_t fatKind, QWidget* parent)
    : QComboBox(parent), partitionSectors_(partitionSectors), fatKind_(fatKind) {
    setObjectName(QStringLiteral("RCLST_CLUST_COMBO"));
    GUI_CALLBACK* cb = GuiCallback();
    const bool nt64k = cb && cb->Prefs && cb->Prefs->GetAllowNT64K();
    for (uint32_t i = 0; i < 8; i++) {
        if (!(allowed & (1u << i))) continue;
        if (i == NT_ONLY_INDEX && !nt64k) continue;
        items_.push_back({QString::fromLatin1(SIZES[i].Id), QString::fromLatin1(SIZES[i].Text), SECTOR_BYTES << i});
        addItem(items_.back().Text, items_.back().Id);
    }
    setMaxVisibleItems(count() > 0 ? count() : 1);
    // Connected after the items are added, because the first item added to an empty combo box
    // becomes current and would run Chosen too early.
    connect(this, &QComboBox::currentIndexChanged, this, &CLUSTER_SIZE_COMBO::Chosen);
    const int index = IndexOfId(IdOfBytes(currentBytes));
    if (index >= 0) {
        // The index may already be current, in which case Qt sends no signal. Blocking it and
        // calling Chosen directly gives one run in both cases.
        const QSignalBlocker quiet(this);
        setCurrentIndex(index);
    }
    if (index >= 0) Chosen(index);
}

QString CLUSTER_SIZE_COMBO::CurrentId() const { return IdOfBytes(current_); }

const VALUE_STRING* CLUSTER_SIZE_COMBO::Item(int index) const {
    return index >= 0 && size_t(index) < items_.size() ? &items_[size_t(index)] : nullptr;
}

int CLUSTER_SIZE_COMBO::IndexOfId(const QString& id) const {
    for (size_t i = 0; i < items_.size(); i++)
        if (items_[i].Id == id) return int(i);
    return -1;
}

void CLUSTER_SIZE_COMBO::SetShown(uint32_t bytes, uint32_t partitionSectors) {
    partitionSectors_ = partitionSectors;
    const int index = IndexOfId(IdOfBytes(bytes));
    // A size that is not on offer leaves the earlier choice standing.
    if (index < 0) return;
    current_ = bytes <= SECTOR_BYTES ? SECTOR_BYTES : bytes;
    const QSignalBlocker quiet(this);
    setCurrentIndex(index);
}

void CLUSTER_SIZE_COMBO::Chosen(int index) {
    const VALUE_STRING* item = Item(index);
    if (!item) return;
    const uint32_t size = BytesOfId(item->Id);
    current_ = size;
    GUI_CALLBACK* cb = GuiCallback();
    auto* limits = cb ? dynamic_cast<FAT_LIMITS*>(cb->Limits) : nullptr;
    MODAL_DIALOG* dialog = DialogOf(this);
    if (!limits || !dialog) return;
    if (cb->DialogKind == DIALOG_KIND_CLUSTER) {
        // The size goes in first, since the partition size and FAT kind read below can change with
        // it.
        if (limits->GetClusterSize() != size) limits->SetClusterSize(size);
        const uint32_t partition = limits->GetNewSize();
        if (partition != partitionSectors_) {
            partitionSectors_ = partition;
            SetControlText(FindControl(dialog, "RCLST_PART_SIZE"),
                           MegabytesText(partition) + QStringLiteral(" ") + MessageString(MSG_MB));
        }
        const uint8_t kind = limits->GetFatKind();
        if (kind != fatKind_) {
            fatKind_ = kind;
            if (QWidget* prompt = FindControl(dialog, "RCLUST_FAT_PRMPT")) {
                SetControlText(prompt, kind == LIMITS_FAT32 ? QStringLiteral("FAT32") : QStringLiteral("FAT   "));
                prompt->update();
            }
        }
        // 4096 bytes selects the bar with code 4.
        dialog->ChooseClusterBar(size == SECTOR_BYTES ? BAR_OF_512 : size / 1024);
    } else if (cb->DialogKind == DIALOG_KIND_FAT) {
        if (limits->GetClusterSize() != size) limits->SetClusterSize(size);
        // Only a dialog with the graph takes over the partition size from the limits object.
        if (FindControl(dialog, "MOVE_RESIZE_GRAPH") && dialog->TakeLimitsSize())
            partitionSectors_ = limits->GetNewSize();
        dialog->RefreshFatControls({});
    }
}
