// The cluster analysis window "RECLUSTER_WIN": for every cluster size from
// 512 bytes to 64 KB a bar of the file data used and wasted, the partition
// sizes it allows, the recommended size with its arrow, and the change of
// the cluster size alone.
#pragma once
#include <cstdint>
#include <vector>

#include "pm/modaldialog.h"

class CLUSTER_SIZE_COMBO;
class SIZE_BAR_GRAPH;

class RECLUSTER_WINDOW : public MODAL_DIALOG {
    Q_OBJECT
public:
    explicit RECLUSTER_WINDOW(QWidget* parent = nullptr);
    ~RECLUSTER_WINDOW() override;

    // The bar of a cluster size becomes the one highlighted (code 5 for 512
    // bytes, else the size in KB); nothing else is set.
    void ChooseClusterBar(uint32_t code) override;
    // A click chose a bar: the combo box is set to its size and takes the focus.
    void ClusterBarSelected(SIZE_BAR_GRAPH* bar);

    std::vector<SIZE_BAR_GRAPH*> Bars;
    CLUSTER_SIZE_COMBO* Combo = nullptr;
    uint32_t OpeningClusterSize = 0;    // bytes

protected:
    bool event(QEvent* e) override;
};

// Analyses the current partition and builds the window, centred, not yet
// shown; null (the failure shown) when there is nothing to offer.
RECLUSTER_WINDOW* OpenReclusterWindow();
// The menu item and button.
void ClusterItemCallback();
