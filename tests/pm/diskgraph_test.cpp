// The disk graph: blocks to scale, the widening of small lettered blocks (up
// to three; from four on exact proportions), logical blocks inside their
// container, disks of no or less than one megabyte, narrow graphs with many
// blocks, hit testing, the pop-up menu from the mouse and the keyboard, and
// the copy mode where only copy targets can be chosen.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include "engine/ops/engine.h"
#include "engine/tables/partinfo.h"
#include "pm/diskgraph.h"
#include "pm/drivecombo.h"
#include "pm/graphblocks.h"
#include "pm/listrefresh.h"
#include "pm/mainwindow.h"
#include "pm/palettes.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "tests/pm/pmdisks.h"

using namespace pmdisks;

namespace {

// Checks how partition rows become blocks on the disk graph and how the graph, the list and the
// current row stay in step. The GraphBlocks tests pass made-up rows straight to the layout
// functions, with a fixed letter width, so the expected pixels can be worked out by hand. The
// DiskGraph tests send mouse and key events to real widgets at places taken from the graph's own
// blocks. The last of them builds its own graph and list in copy mode, joined through a disk and a
// row number held in the test.
constexpr int LETTER = 12;
const LETTER_WIDTH LetterWidth = [](char) { return LETTER; };

// The default '*' makes a row without a drive letter, which the widening tests count on for their
// largest partition.
GRAPH_ROW Row(int row, uint8_t kind, uint32_t sectors, char letter = '*', bool logical = false) {
    GRAPH_ROW r;
    r.Row = row;
    r.Kind = kind;
    r.Letter = letter;
    r.Flags = logical ? PI_LOGICAL : 0;
    r.NumSects = sectors;
    return r;
}

// The inner width, without the 4 pixels a block's edges take. It undoes the + 4 in the expected
// Right of the next test.
int Width(const GRAPH_BLOCK& b) { return b.Right - b.Left - 4; }

TEST(GraphBlocks, OnePartitionFillingTheDiskSpansTheGraph) {
    const auto blocks = BuildBlocks({Row(1, FS_FAT, 1000000, 'C')}, 1000000, 400, 30, LetterWidth);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].Left, 6);
    // Each block costs 9 pixels, 4 for its edges and 5 for the gap after it, and the graph 5 more:
    // 400 - 9 - 5 = 386, so Right is 396.
    EXPECT_EQ(blocks[0].Right, 6 + (400 - 9 - 5) + 4);
    EXPECT_EQ(blocks[0].Top, 6);
    EXPECT_EQ(blocks[0].Bottom, 36);
}

TEST(GraphBlocks, UpToThreeSmallLetteredBlocksAreWidenedAndTheLargestGivesWay) {
    struct {
        int Small;          // lettered partitions of 1,000 sectors
        bool Widened;
    } cases[] = {{1, true}, {3, true}, {4, false}, {6, false}};
    // With 3 small blocks 400 - 36 - 5 = 359 pixels are shared out. The largest has 99.4 percent,
    // 356, and gives up 3 * 12 to end at 320. With 4 there are 350 pixels, the largest keeps 347,
    // and the small ones stay below one pixel.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Small);
        std::vector<GRAPH_ROW> rows{Row(1, FS_FAT, 994000)};
        for (int i = 0; i < c.Small; i++) rows.push_back(Row(2 + i, FS_FAT, 1000, char('D' + i)));
        const GRAPH_SCALE s = ComputeScale(rows, 1000000, 400, LetterWidth);
        // Compact means exact proportions, so it must be the opposite of widened.
        EXPECT_EQ(s.Compact, !c.Widened);
        const auto blocks = BuildBlocks(rows, 1000000, 400, 30, LetterWidth);
        ASSERT_EQ(blocks.size(), rows.size());
        const int available = 400 - 9 * int(rows.size()) - 5;
        // Dividing by 2048 turns sectors into megabytes. It cancels out, but the conversion to int
        // cuts off the fraction, so the expected value has to be cut the same way.
        const int proportional = int(994000 / 2048.0 * (available / (1000000 / 2048.0)));
        if (c.Widened) {
            for (size_t i = 1; i < blocks.size(); i++) EXPECT_EQ(Width(blocks[i]), LETTER) << i;
            // The largest block alone pays for the widening, a full letter width for each small
            // one.
            EXPECT_EQ(Width(blocks[0]), proportional - c.Small * LETTER);
        } else {
            for (size_t i = 1; i < blocks.size(); i++) EXPECT_LT(Width(blocks[i]), LETTER) << i;
            EXPECT_EQ(Width(blocks[0]), proportional);
        }
        for (size_t i = 1; i < blocks.size(); i++) EXPECT_EQ(blocks[i].Left, blocks[i - 1].Right + 5);
    }
}

TEST(GraphBlocks, LogicalBlocksSitInsideTheirContainer) {
    const std::vector<GRAPH_ROW> rows{
        Row(1, FS_FAT, 100000, 'C'),          Row(2, FS_EXTENDED, 500000),
        Row(3, FS_FAT, 200000, 'D', true),    Row(4, FS_OTHER, 100000, '*', true),
        Row(5, FS_FREE, 200000, '*', true),   Row(6, FS_FREE, 400000),
    };
    const auto blocks = BuildBlocks(rows, 1200000, 500, 30, LetterWidth);
    ASSERT_EQ(blocks.size(), 6u);
    // Block i belongs to row i + 1, so 1 is the container, 2 to 4 are the logical blocks, which
    // together have its 500,000 sectors, and 5 is the free space after it.
    const GRAPH_BLOCK& container = blocks[1];
    for (size_t i : {2, 3, 4}) {
        EXPECT_GT(blocks[i].Left, container.Left) << i;
        EXPECT_LT(blocks[i].Right, container.Right) << i;
        EXPECT_EQ(blocks[i].Top, container.Top + 5) << i;
        EXPECT_EQ(blocks[i].Bottom, container.Bottom - 5) << i;
    }
    EXPECT_EQ(blocks[2].Left, container.Left + 7);
    // The next primary block is placed from the container's right edge, not from the logical block
    // that comes before it in the vector.
    EXPECT_EQ(blocks[5].Left, container.Right + 5);
    EXPECT_LE(blocks[5].Right, 500);

    const int middle = (container.Top + container.Bottom) / 2;
    // Row 0 means that nothing was hit. A gap between logical blocks belongs to the container, a
    // gap between primary ones to nobody, and a block's right and bottom edges still count as
    // inside.
    struct {
        const char* What;
        int X, Y;
        int Row;
    } hits[] = {
        {"a logical partition", (blocks[2].Left + blocks[2].Right) / 2, middle, 3},
        {"between two logical blocks", blocks[2].Right + 2, middle, 2},
        {"above the logical blocks", (blocks[3].Left + blocks[3].Right) / 2, container.Top + 2, 2},
        {"the container's edge", container.Right, container.Bottom, 2},
        {"between the primary blocks", blocks[0].Right + 2, middle, 0},
        {"above every block", blocks[0].Left + 1, 2, 0},
        {"the last block", blocks[5].Right, middle, 6},
    };
    // A point in a logical block lies in the container too, so the logical one has to win although
    // the container comes earlier in the vector.
    for (const auto& h : hits) EXPECT_EQ(HitTest(blocks, h.X, h.Y), h.Row) << h.What;
}

TEST(GraphBlocks, DisksOfNoOrLessThanOneMegabyteAndNarrowGraphsGiveSoundBlocks) {
    // A disk of no sectors has no scale to divide by, so no blocks are expected.
    EXPECT_TRUE(BuildBlocks({Row(1, FS_FREE, 0)}, 0, 400, 30, LetterWidth).empty());
    // 1,536 sectors: three quarters of a megabyte.
    const auto tiny = BuildBlocks({Row(1, FS_FAT, 1504, 'C'), Row(2, FS_FREE, 32)}, 1536, 400, 30, LetterWidth);
    ASSERT_EQ(tiny.size(), 2u);
    // Whole megabytes would make this disk 0 in size. In fractions the partition has 1504 / 1536
    // of the 400 - 18 - 5 = 377 pixels, about 369.
    EXPECT_GT(Width(tiny[0]), 300);
    EXPECT_LE(tiny[1].Right, 400);
    // Forty blocks in a graph 100 pixels wide: none of negative width, none
    // going back.
    std::vector<GRAPH_ROW> many;
    for (int i = 0; i < 40; i++) many.push_back(Row(i + 1, FS_OTHER, 25000));
    // The edges and gaps alone need 40 * 9 = 360 pixels, so the space to share out is negative:
    // 100 - 360 - 5 = -265.
    const auto narrow = BuildBlocks(many, 1000000, 100, 30, LetterWidth);
    ASSERT_EQ(narrow.size(), 40u);
    for (size_t i = 0; i < narrow.size(); i++) {
        EXPECT_GE(Width(narrow[i]), 0) << i;
        if (i) {
            // The blocks may run past the graph's right edge here. What must hold is that each
            // starts to the right of the one before.
            EXPECT_GT(narrow[i].Left, narrow[i - 1].Left) << i;
        }
    }
    // A graph too small for any block's height.
    for (const GRAPH_BLOCK& b : BuildBlocks(many, 1000000, 100, -20, LetterWidth)) EXPECT_GE(b.Bottom, b.Top);
}

using DiskGraph = MainWindowTest;

// Meant for blocks other than the container, whose centre can fall on one of its logical blocks.
QPoint Centre(const GRAPH_BLOCK& b) { return QPoint((b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2); }

TEST_F(DiskGraph, TheRowsAreDrawnInOrderAndTheLogicalOnesInTheContainer) {
    DISK_GRAPH* graph = main->Graph();
    ASSERT_EQ(int(graph->Blocks().size()), FIRST_DISK_ROWS);
    const GRAPH_BLOCK* container = graph->BlockOfRow(ROW_EXTENDED);
    for (int row = ROW_DATA; row <= ROW_LOGICAL_FREE; row++) {
        const GRAPH_BLOCK* b = graph->BlockOfRow(row);
        EXPECT_GT(b->Left, container->Left);
        EXPECT_LT(b->Right, container->Right);
        EXPECT_EQ(graph->HitTest(Centre(*b).x(), Centre(*b).y()), row);
        // Two pixels to the left lies in the gap between two logical blocks, where the container
        // answers. The first logical block has no such neighbour before it.
        if (row > ROW_DATA) {
            EXPECT_EQ(graph->HitTest(b->Left - 2, Centre(*b).y()), ROW_EXTENDED) << row;
        }
    }
    EXPECT_LE(graph->BlockOfRow(ROW_FREE)->Right, graph->width());
}

TEST_F(DiskGraph, TheMenuButtonMakesThePartitionCurrentAndOpensThePopupMenuThere) {
    DISK_GRAPH* graph = main->Graph();
    const QPoint at = Centre(*graph->BlockOfRow(ROW_NTFS));
    QTest::mouseClick(graph, Qt::RightButton, {}, at);
    Drain();
    EXPECT_EQ(g_CurrentPartition, ROW_NTFS);
    // List rows count from 0, partition rows from 1.
    EXPECT_EQ(main->List()->currentRow(), ROW_NTFS - 1);
    QMenu* popup = graph->PopupMenu();
    ASSERT_TRUE(popup);
    EXPECT_EQ(QApplication::activePopupWidget(), popup);
    EXPECT_EQ(graph->PopupPosition(), at);
    // Closed so that the next check for an active pop-up can be met just by a new opening.
    popup->close();
    // On the list, the same on a row.
    PARTITION_LIST* list = main->List();
    // The item's rectangle is in viewport coordinates, so the row is scrolled into view before its
    // centre is used as a click position.
    list->scrollToItem(list->RowItem(ROW_SYSTEM));
    // The list gets a context menu event instead of a mouse click. It carries the same point
    // twice, in the viewport and on the screen.
    QContextMenuEvent click(QContextMenuEvent::Mouse, list->visualItemRect(list->RowItem(ROW_SYSTEM)).center(),
                            list->viewport()->mapToGlobal(list->visualItemRect(list->RowItem(ROW_SYSTEM)).center()));
    QApplication::sendEvent(list->viewport(), &click);
    EXPECT_EQ(g_CurrentPartition, ROW_SYSTEM);
    EXPECT_EQ(QApplication::activePopupWidget(), popup);
    popup->close();
    // Clicking between blocks changes nothing.
    const GRAPH_BLOCK* first = graph->BlockOfRow(ROW_SYSTEM);
    // Two pixels past the right edge lies in the 5-pixel gap, so neither the current row nor the
    // closed menu may change.
    QTest::mouseClick(graph, Qt::RightButton, {}, QPoint(first->Right + 2, Centre(*first).y()));
    Drain();
    EXPECT_EQ(g_CurrentPartition, ROW_SYSTEM);
    EXPECT_FALSE(QApplication::activePopupWidget());
}

TEST_F(DiskGraph, TheMenuKeyOpensThePopupMenuAtTheCurrentBlock) {
    PARTITION_LIST* list = main->List();
    // The key goes to the list, although the menu belongs to the graph.
    list->setFocus();
    list->ChooseRow(ROW_HPFS);
    QTest::keyClick(list, Qt::Key_Menu);
    Drain();
    DISK_GRAPH* graph = main->Graph();
    EXPECT_EQ(QApplication::activePopupWidget(), graph->PopupMenu());
    // A key has no mouse position, so the menu is expected at the centre of the current row's
    // block.
    EXPECT_EQ(graph->PopupPosition(), Centre(*graph->BlockOfRow(ROW_HPFS)));
    graph->PopupMenu()->close();
}

// The graph is framed while its list has the input focus, and the frame
// goes with the focus.
TEST_F(DiskGraph, TheGraphIsFramedWhileItsListHasTheFocus) {
    DISK_GRAPH* graph = main->Graph();
    const QPoint corners[] = {QPoint(0, 0), QPoint(graph->width() - 1, graph->height() - 1)};
    // The third pass shows that the frame comes back after the focus was away.
    for (bool listFocus : {true, false, true}) {
        SCOPED_TRACE(listFocus);
        if (listFocus) main->List()->setFocus();
        else main->DriveCombo()->setFocus();
        // The focus change and the repaint must be through before the picture is taken.
        Drain();
        EXPECT_EQ(graph->FocusFrame(), listFocus);
        const QImage image = Grab(graph);
        for (QPoint p : corners)
            EXPECT_TRUE(SameColour(PixelAt(image, p), listFocus ? KitColour(KIT_BLACK)
                                                                : PaletteFill(PAL_GRAPH_BACKGROUND, graph)))
                << p.x() << "," << p.y();
    }
}

// The copy dialog's pair of graph and list: only the copy targets of the
// partition to be copied can be chosen.
TEST_F(DiskGraph, InCopyModeOnlyCopyTargetsCanBeChosen) {
    PARTITION_INFO* source = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, ROW_SMALL, &source, nullptr));
    // Must come before the list is filled, since the marks on the records decide which of its rows
    // can be chosen.
    ASSERT_EQ(enMarkCopyTargets(source), RC_OK);
    // The widgets keep the addresses of these two, so they are declared before the window and
    // outlive it.
    int disk = 1, row = 0;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* graph = new DISK_GRAPH(&disk, &row, "PARTITION_FRAME", true, &window);
    graph->setFixedSize(500, 40);
    auto* list = new PARTITION_LIST(&row, &window);
    column->addWidget(graph);
    column->addWidget(list);
    list->SetGraph(graph);
    graph->SetList(list);
    // Does the dialog's part: a row chosen in the list is stored in the shared variable and shown
    // on the graph.
    list->SetRowSelected([&](int r) {
        row = r;
        graph->SelectBlock(r);
    });
    // The dialog starts on the first target.
    row = FirstCopyTargetRow(1);
    // The free space inside the container comes before the one at ROW_FREE, so it is the first
    // target.
    ASSERT_EQ(row, ROW_LOGICAL_FREE);
    FillPartitionList(list, nullptr, 1, row);
    window.show();
    Drain();
    // Done after the list is filled and the window laid out, as the clicks below are aimed at the
    // blocks this makes.
    graph->Rebuild();
    ASSERT_EQ(list->count(), FIRST_DISK_ROWS);
    EXPECT_FALSE(list->RowItem(ROW_DATA)->flags() & Qt::ItemIsEnabled);
    EXPECT_TRUE(list->RowItem(ROW_FREE)->flags() & Qt::ItemIsEnabled);
    QTest::mouseClick(graph, Qt::LeftButton, {}, Centre(*graph->BlockOfRow(ROW_DATA)));
    EXPECT_EQ(row, ROW_LOGICAL_FREE) << "not a copy target";
    QTest::mouseClick(graph, Qt::LeftButton, {}, Centre(*graph->BlockOfRow(ROW_FREE)));
    EXPECT_EQ(row, ROW_FREE);
    EXPECT_EQ(list->currentRow(), ROW_FREE - 1);
    // This block is a copy target, so the menu stays away because of the copy mode and not because
    // the block cannot be chosen.
    QTest::mouseClick(graph, Qt::RightButton, {}, Centre(*graph->BlockOfRow(ROW_LOGICAL_FREE)));
    Drain();
    EXPECT_FALSE(QApplication::activePopupWidget()) << "no pop-up menu in copy mode";
}

}  // namespace
