// The main window.
#include "pm/mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "engine/messages/messages.h"
#include "pm/artwork.h"
#include "pm/diskgraph.h"
#include "pm/drivecombo.h"
#include "pm/groups.h"
#include "pm/legend.h"
#include "pm/listrefresh.h"
#include "pm/mainmenu.h"
#include "pm/menuenabling.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/queryexit.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

// Builds the main window in two steps, then handles its layout, Tab order and closing itself.
// BuildMainWindow registers the window before Build makes the menu bar and the children and
// connects them to operations and item callbacks; EnableMenuItems then sets the items for the
// current partition. The current disk and partition are globals whose addresses the graph and list
// receive. Resizes of the client area reach ApplyLayout through the event filter.
constexpr uint32_t MSG_PRODUCT = 850;
constexpr uint32_t MSG_PHYSICAL_DRIVES = 851;
constexpr uint32_t MSG_DISK = 552;
constexpr uint32_t MSG_MB = 767;
constexpr uint32_t MSG_PARTITIONS = 846;
constexpr uint32_t MSG_OPTIONS = 838;
constexpr uint32_t MSG_HELP = 765;
constexpr uint32_t MSG_EXIT = 568;

constexpr int SMALL_SCREEN_HEIGHT = 600;
constexpr int MIN_COLUMNS = 67;
constexpr int MIN_ROWS = 18;

// Row and Column are cells of a grid of two rows and three columns. Op is only the starting
// operation: EnableMenuItems can later give MOVE_BUTN another one.
struct OPTION_BUTTON {
    const char* Id;
    uint32_t Text;
    OPERATION Op;
    int Row;
    int Column;
};
constexpr OPTION_BUTTON OPTION_BUTTONS[] = {
    {"INFO_BUTN", 712, OPERATION::INFO, 0, 0},   {"COPY_BUTN", 509, OPERATION::COPY, 0, 1},
    {"CLUST_BUTN", 482, OPERATION::CLUSTER, 0, 2}, {"MOVE_BUTN", 770, OPERATION::MOVE, 1, 0},
    {"RESIZE_BUTN", 913, OPERATION::RESIZE, 1, 1}, {"CREATE_BUTN", 516, OPERATION::CREATE, 1, 2},
};

// The fields the Tab key walks through, in order.
enum : int { FIELD_DRIVES, FIELD_PARTITIONS, FIELD_OPTIONS, FIELD_HELP, FIELD_EXIT, FIELDS };

QPushButton* Button(QWidget* parent, const char* id, const QString& text, int width, int height) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(id));
    b->setFixedSize(width, height);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// The arguments count cells, which metrics_ turns into pixels, so it must be set before either
// size call. The client area stays empty until Build.
MAIN_WINDOW::MAIN_WINDOW(int columns, int rows) {
    setObjectName(QStringLiteral("PARTITION_WINDOW"));
    setWindowTitle(MessageString(MSG_PRODUCT));
    setWindowIcon(ProgramIcon());
    metrics_ = MainMetrics(this);
    setMinimumSize(MIN_COLUMNS * metrics_.CellWidth, MIN_ROWS * metrics_.CellHeight);
    resize(columns * metrics_.CellWidth, rows * metrics_.CellHeight);
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("MAIN_CLIENT"));
    setCentralWidget(client_);
    client_->installEventFilter(this);
}

MAIN_WINDOW::~MAIN_WINDOW() {
    if (MainWindow() == this) SetMainWindow(nullptr);
}

QMenu* MAIN_WINDOW::PartitionMenu() const { return menuBar()->findChild<QMenu*>(QStringLiteral("PART_MID")); }

bool MAIN_WINDOW::Build(int disks) {
    if (disks < 1) return false;
    // The option buttons below start with the ordinary Resize and Move texts. An extended state
    // remembered from an earlier window would make EnableMenuItems skip the relabelling.
    ResetExtendedLabels();
    BuildMainMenu(this, disks);
    const MAIN_METRICS& m = metrics_;
    const int buttonHeight = m.Y(13);

    drives_ = new QGroupBox(MessageString(MSG_PHYSICAL_DRIVES), client_);
    drives_->setObjectName(QStringLiteral("G_DRIVES"));
    combo_ = new DRIVE_COMBO(nullptr, drives_);
    for (int d = 1; d <= disks; d++)
        combo_->AddDisk(MessageFormat(MSG_DISK, {d, DiskSizeMB(d), GetMessageText(MSG_MB)}), d);
    // Selected before the connection is made, so this first selection cannot reach
    // DriveItemCallback.
    combo_->setCurrentIndex(combo_->findData(g_CurrentDisk));
    connect(combo_, &DRIVE_COMBO::DiskChosen, this, [](int disk) { DriveItemCallback(disk, false); });
    drives_->setFocusProxy(combo_);

    legend_ = new LEGEND_WINDOW(client_);

    partitions_ = new PARTITION_GROUP("G_PARTITIONS", MessageString(MSG_PARTITIONS), client_);
    graph_ = new DISK_GRAPH(&g_CurrentDisk, &g_CurrentPartition, "PARTITION_FRAME", false, partitions_);
    graph_->SetPopupMenu(BuildPopupMenu(graph_));
    title_ = new PARTITION_LIST_TITLE(false, partitions_);
    list_ = new PARTITION_LIST(&g_CurrentPartition, partitions_);
    list_->SetGraph(graph_);
    list_->SetRowSelected(MainRowSelected);
    graph_->SetList(list_);
    partitions_->setFocusProxy(list_);

    options_ = new OPTIONS_GROUP("G_OPTIONS", MessageString(MSG_OPTIONS), client_);
    auto* grid = new QGridLayout(options_);
    for (const OPTION_BUTTON& o : OPTION_BUTTONS) {
        QPushButton* b = Button(options_, o.Id, MessageString(o.Text), m.X(120), buttonHeight);
        b->setEnabled(false);
        ConnectOperation(b, o.Op);
        grid->addWidget(b, o.Row, o.Column);
        options_->AddButton(b);
    }

    help_ = Button(client_, "MAIN_HELP_BUTN", MessageString(MSG_HELP), m.X(120), buttonHeight);
    connect(help_, &QPushButton::clicked, this, [] { HelpItemCallback("MAIN_HELP_BUTN"); });
    exit_ = Button(client_, "MAIN_EXIT_BUTN", MessageString(MSG_EXIT), m.X(120), buttonHeight);
    connect(exit_, &QPushButton::clicked, this, [] { ExitItemCallback(); });

    // Needed here because resizes that came before graph_ existed were ignored.
    ApplyLayout();
    // Comes after BuildMainMenu, since PartitionMenu finds the menu by name in the menu bar.
    FillPartitionList(list_, PartitionMenu(), g_CurrentDisk, g_CurrentPartition);
    combo_->setFocus(Qt::OtherFocusReason);
    return true;
}

// Places the children by calculation; only the option buttons sit in a Qt grid. Returning early
// leaves laidOut_ unset, so that size is not mistaken for one already handled.
void MAIN_WINDOW::ApplyLayout() {
    if (!graph_) return;
    const QSize size = client_->size();
    laidOut_ = size;
    const MAIN_METRICS& m = metrics_;
    layout_ = LayoutMainWindow(size.width(), size.height(), m, legend_->ColumnWidth());
    const MAIN_LAYOUT& l = layout_;
    // The drive list is as wide as its longest text needs.
    const int comboWidth = std::max(m.X(265), combo_->sizeHint().width());
    drives_->setGeometry(m.X(30), m.Y(6), std::max(m.X(305), comboWidth + m.X(40)), m.Y(30));
    combo_->setGeometry(m.X(20), m.Y(14), comboWidth, combo_->sizeHint().height());
    legend_->Place(l.LegendLeft, m.CellHeight / 2 + 6, l.LegendColumns, 3 * m.CellHeight);
    partitions_->setGeometry(l.Margin, m.Y(38), l.Width, l.PartitionGroupHeight);
    graph_->setGeometry(3 * m.CellWidth, m.CellHeight + 4, l.List, 2 * m.CellHeight);
    title_->setGeometry(3 * m.CellWidth, 3 * m.CellHeight + 4, l.List, m.CellHeight);
    list_->setGeometry(3 * m.CellWidth, 4 * m.CellHeight + 3, l.List, l.ListHeight + 1);
    options_->setGeometry(m.X(30), l.OptionsTop, m.X(460), m.Y(46));
    help_->move(l.HelpLeft, l.HelpTop);
    exit_->move(l.HelpLeft, l.HelpTop + m.Y(14));
}

bool MAIN_WINDOW::eventFilter(QObject* watched, QEvent* e) {
    if (watched == client_ && e->type() == QEvent::Resize && client_->size() != laidOut_) ApplyLayout();
    return QMainWindow::eventFilter(watched, e);
}

// Any answer from QueryExit but EXIT_END keeps the window open and the program running. Otherwise
// the event loop is ended explicitly, without relying on Qt to quit after the last window.
void MAIN_WINDOW::closeEvent(QCloseEvent* e) {
    if (QueryExit() != EXIT_END) {
        e->ignore();
        return;
    }
    e->accept();
    QCoreApplication::exit(0);
}

// The options group is a single stop, represented by its current button. A field not built yet
// gives null, which focusNextPrevChild passes over.
QWidget* MAIN_WINDOW::Field(int index) const {
    switch (index) {
    case FIELD_DRIVES: return combo_;
    case FIELD_PARTITIONS: return list_;
    case FIELD_OPTIONS: return options_ ? options_->CurrentButton() : nullptr;
    case FIELD_HELP: return help_;
    case FIELD_EXIT: return exit_;
    default: return nullptr;
    }
}

// Maps a group, or a widget at any depth inside it, to that group's field. -1 means no field and
// sends Tab to Qt's own order.
int MAIN_WINDOW::FieldOf(QWidget* w) const {
    if (!w) return -1;
    if (drives_ && (w == drives_ || drives_->isAncestorOf(w))) return FIELD_DRIVES;
    if (partitions_ && (w == partitions_ || partitions_->isAncestorOf(w))) return FIELD_PARTITIONS;
    if (options_ && (w == options_ || options_->isAncestorOf(w))) return FIELD_OPTIONS;
    if (w == help_) return FIELD_HELP;
    if (w == exit_) return FIELD_EXIT;
    return -1;
}

bool MAIN_WINDOW::focusNextPrevChild(bool next) {
    const int from = FieldOf(focusWidget());
    if (from < 0) return QMainWindow::focusNextPrevChild(next);
    for (int k = 1; k <= FIELDS; k++) {
        // Going back adds FIELDS - k so that the remainder never turns negative: from FIELD_DRIVES
        // (0) with k = 1 the index is (0 + 4) % 5 = 4, FIELD_EXIT. The last round, k = 5, returns
        // to the starting field.
        QWidget* target = Field((from + (next ? k : FIELDS - k)) % FIELDS);
        if (target && target->isEnabled() && target->isVisible()) {
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // With no usable field the key still counts as handled, so the focus stays where it is.
    return true;
}

MAIN_WINDOW* BuildMainWindow(RC* rc) {
    *rc = RC_OK;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const bool small = screen && screen->geometry().height() < SMALL_SCREEN_HEIGHT;
    // The small size, 90 by 19 cells, is still above the minimum of 67 by 18. Without a primary
    // screen the larger one is used.
    auto* w = new MAIN_WINDOW(small ? 90 : 100, small ? 19 : 22);
    // Must precede EnableMenuItems below, which finds its items through MainWindow().
    SetMainWindow(w);
    if (!w->Build(DiskCount())) {
        // The destructor takes the registration back, so MainWindow() does not keep a dangling
        // pointer.
        delete w;
        *rc = RC_NO_DISKS;
        return nullptr;
    }
    EnableMenuItems(g_CurrentPartition);
    if (screen) w->move(screen->availableGeometry().center() - QPoint(w->width() / 2, w->height() / 2));
    return w;
}
