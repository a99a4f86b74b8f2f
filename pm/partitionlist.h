// The partition list of the main window and of the copy dialog: one
// owner-drawn row per partition record of a disk, a title row above it, and
// the rows of the copy dialog that follow its disk graph. A row holds its
// texts and its row number, never an engine record.
#pragma once
#include <QListWidget>
#include <QListWidgetItem>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

#include "pm/partitionrows.h"

class DISK_GRAPH;

// PARTITION_ROW: one row ("LBSTRING_%d").
class PARTITION_ROW : public QListWidgetItem {
public:
    PARTITION_ROW(int row, const ROW_TEXTS& texts);
    ~PARTITION_ROW() override = default;

    QString Id() const;
    int Row() const { return row_; }
    const ROW_TEXTS& Texts() const { return texts_; }
    // The text of an unusable table's placeholder, empty for other rows.
    const QString& ErrorText() const { return error_; }

    // Draws the row into its rectangle; `current` in the selected colours.
    virtual void Draw(QPainter* p, const QRect& r, bool current, bool focus, const QWidget* list) const;

protected:
    void DrawColumns(QPainter* p, const QRect& r, const QWidget* list, bool allColumns) const;

private:
    int row_;
    ROW_TEXTS texts_;
    QString error_;
};

// PARTITION_FRAME_ROW: a row of the copy dialog, with the letter, label,
// type and size columns; only copy targets can be chosen.
class PARTITION_FRAME_ROW : public PARTITION_ROW {
public:
    PARTITION_FRAME_ROW(int row, const ROW_TEXTS& texts);
    void Draw(QPainter* p, const QRect& r, bool current, bool focus, const QWidget* list) const override;
};

// PARTITION_LIST ("PARTITION_LIST"): the rows, drawn by the program. The
// row that is the followed partition number is drawn selected.
class PARTITION_LIST : public QListWidget {
    Q_OBJECT
public:
    PARTITION_LIST(int* partitionNumber, QWidget* parent = nullptr);

    PARTITION_ROW* RowItem(int row) const;
    int FollowedRow() const { return partitionNumber_ ? *partitionNumber_ : 0; }
    // Makes row `row` the current one (as a click on it would) and shows it.
    void ChooseRow(int row);
    // While the rows are rebuilt no selection is acted on.
    void SetRefreshing(bool on) { refreshing_ = on; }
    bool Refreshing() const { return refreshing_; }
    // What a row becoming current does (the main window's or the copy
    // dialog's rule).
    void SetRowSelected(std::function<void(int row)> f) { rowSelected_ = std::move(f); }
    void SetGraph(DISK_GRAPH* graph) { graph_ = graph; }
    DISK_GRAPH* Graph() const { return graph_; }
    // The height of one row.
    int RowStep() const;

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void CurrentChanged(QListWidgetItem* item);

    int* partitionNumber_;
    bool refreshing_ = false;
    std::function<void(int)> rowSelected_;
    DISK_GRAPH* graph_ = nullptr;        // beside the list in its group
};

// PARTITION_LIST_TITLE ("PART_LIST_TITLE"): the column titles; the short
// form (copy dialog) has only the first three.
class PARTITION_LIST_TITLE : public QWidget {
    Q_OBJECT
public:
    PARTITION_LIST_TITLE(bool shortForm, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool short_;
};

// Whether the wide columns ("Pri/Log") are drawn: on screens of 600 pixels
// and more.
bool WideScreen(const QWidget* w);
