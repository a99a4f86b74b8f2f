// The main window "PARTITION_WINDOW": the drive selector, the legend, the
// disk graph and partition list of the current disk, the option buttons,
// Help and Exit, and the menu bar. Its layout follows its size; closing it
// asks whether the program may end.
#pragma once
#include <QMainWindow>
#include <QPointer>

#include "engine/core/resultcodes.h"
#include "pm/mainlayout.h"

class DISK_GRAPH;
class DRIVE_COMBO;
class LEGEND_WINDOW;
class OPTIONS_GROUP;
class PARTITION_GROUP;
class PARTITION_LIST;
class PARTITION_LIST_TITLE;
class QGroupBox;
class QMenu;
class QPushButton;

class MAIN_WINDOW : public QMainWindow {
    Q_OBJECT
public:
    MAIN_WINDOW(int columns, int rows);
    ~MAIN_WINDOW() override;

    DISK_GRAPH* Graph() const { return graph_; }
    PARTITION_LIST* List() const { return list_; }
    DRIVE_COMBO* DriveCombo() const { return combo_; }
    QMenu* PartitionMenu() const;
    LEGEND_WINDOW* Legend() const { return legend_; }
    OPTIONS_GROUP* Options() const { return options_; }
    const MAIN_METRICS& Metrics() const { return metrics_; }
    const MAIN_LAYOUT& Layout() const { return layout_; }

    // Lays the children out for the client area's size.
    void ApplyLayout();

    // Builds the children; false when there is no disk.
    bool Build(int disks);

protected:
    void closeEvent(QCloseEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* Field(int index) const;
    int FieldOf(QWidget* w) const;

    MAIN_METRICS metrics_;
    MAIN_LAYOUT layout_;
    QSize laidOut_;
    QWidget* client_ = nullptr;
    QGroupBox* drives_ = nullptr;
    DRIVE_COMBO* combo_ = nullptr;
    LEGEND_WINDOW* legend_ = nullptr;
    PARTITION_GROUP* partitions_ = nullptr;
    DISK_GRAPH* graph_ = nullptr;
    PARTITION_LIST_TITLE* title_ = nullptr;
    PARTITION_LIST* list_ = nullptr;
    OPTIONS_GROUP* options_ = nullptr;
    QPushButton* help_ = nullptr;
    QPushButton* exit_ = nullptr;
};

// Builds the main window, not yet shown; null with 950 in `rc` when there
// is no disk.
MAIN_WINDOW* BuildMainWindow(RC* rc);
