// DISK_GRAPH ("PARTITION_FRAME"): the current disk drawn as a row of
// coloured blocks, the current partition's block sunken. A click makes the
// partition under it current; the menu button, or the menu key on the
// partition list, opens the pop-up menu of operations. The copy dialog
// holds a second graph in copy mode, where only copy targets can be chosen.
#pragma once
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "pm/graphblocks.h"

class PARTITION_LIST;

class DISK_GRAPH : public QWidget {
    Q_OBJECT
public:
    // Follows the disk and partition numbers given (both from 1). A graph of
    // the main window has the pop-up menu; one of the copy dialog is in copy
    // mode.
    DISK_GRAPH(int* diskNumber, int* partitionNumber, const char* id, bool copyMode, QWidget* parent = nullptr);

    // Builds the blocks for the followed disk again and redraws.
    void Rebuild();
    // After a size change: the blocks again for the new size.
    void Relayout();
    // Redraws every block against the followed partition number.
    void SelectBlock(int row);
    void SetFocusFrame(bool on);
    bool FocusFrame() const { return focusFrame_; }
    int HitTest(int x, int y) const;

    // The list whose rows the blocks stand for.
    void SetList(PARTITION_LIST* list) { list_ = list; }
    // The pop-up menu (main window only); the graph owns it.
    void SetPopupMenu(QMenu* menu);
    QMenu* PopupMenu() const { return popup_; }
    // Opens the pop-up menu at a point of the graph, or at the current
    // partition's block.
    void OpenPopupMenu(QPoint at);
    void OpenPopupAtCurrentBlock();
    QPoint PopupPosition() const { return popupAt_; }

    int DiskNumber() const { return diskNumber_ ? *diskNumber_ : 0; }
    void SetDiskNumber(int disk);
    int PartitionNumber() const { return partitionNumber_ ? *partitionNumber_ : 0; }
    void SetPartitionNumber(int row);
    bool CopyMode() const { return copyMode_; }

    const std::vector<GRAPH_BLOCK>& Blocks() const { return blocks_; }
    const GRAPH_BLOCK* BlockOfRow(int row) const;
    int InnerWidth() const { return width() - 1; }
    int InnerHeight() const { return height() - 12; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void DrawBlock(class QPainter& p, const GRAPH_BLOCK& b) const;
    // A click on a row: the list's row becomes current (which updates the
    // current partition, the menus and this graph).
    bool Choose(int row);

    int* diskNumber_;
    int* partitionNumber_;
    bool copyMode_;
    bool focusFrame_ = false;
    std::vector<GRAPH_BLOCK> blocks_;
    PARTITION_LIST* list_ = nullptr;     // beside the graph in its group
    QPointer<QMenu> popup_;
    QPoint popupAt_;
};

// The palette of a block's fill by its kind and type byte.
int BlockPalette(uint8_t kind, uint8_t type);
