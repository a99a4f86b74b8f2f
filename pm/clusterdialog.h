// CLUSTER_DIALOG: the resize and FAT windows. They keep a cluster size, and
// Tab from the new size takes the typed value and goes to the increase arrow.
#pragma once
#include <cstdint>

#include "pm/modaldialog.h"

class CLUSTER_DIALOG : public MODAL_DIALOG {
    Q_OBJECT
public:
    explicit CLUSTER_DIALOG(QWidget* parent = nullptr);

    uint32_t ClusterSectors = 0;
};
