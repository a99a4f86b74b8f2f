// The information notebook's pages.
#include "pm/infopages.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "engine/bootmgr/bootmanager.h"
#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/bargraph.h"
#include "pm/bootmgrdialogs.h"
#include "pm/cellgrid.h"
#include "pm/cells.h"
#include "pm/errorcontrols.h"
#include "pm/guicallback.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/infowindow.h"
#include "pm/legendspot.h"
#include "pm/palettes.h"
#include "pm/partitiontexts.h"
#include "pm/percentbar.h"
#include "pm/piechart.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr int COLUMNS = 63;
constexpr int ROWS = 16;
constexpr int BUTTON_ROW = 14;
constexpr int BUTTON_WIDTH = 10;
constexpr int SEPARATOR_COLUMNS = 56;
constexpr int VALUE_WIDTH = 16;
constexpr uint32_t SECTOR_BYTES = 512;
constexpr uint32_t SATURATED = 0xFFFFFFFFu;

constexpr uint32_t MSG_OK = 837;
constexpr uint32_t MSG_HELP = 605;
constexpr uint32_t MSG_PREVIOUS = 854;
constexpr uint32_t MSG_NEXT = 824;
constexpr uint32_t MSG_UNKNOWN = 835;
constexpr uint32_t MSG_BYTES = 434;
constexpr uint32_t MSG_MB = 767;

// Object names of the status lines. PageShowsCheckData recognises a page with check data by them
// and SetFigures spares them from greying, so the status line of a new page must be added here, or
// ProgressFlag stays false for that page.
const char* const STATUS_IDS[] = {"IFAT_PROG", "IHPFS_PROG", "INTFS_PROG", "ICLST_PROG", "ERR_PROG"};

QString Unknown() { return MessageString(MSG_UNKNOWN); }

// The message with its "%s" places filled in order.
QString Filled(uint32_t number, std::initializer_list<QString> args) {
    QString text = MessageString(number);
    for (const QString& a : args) {
        // Each search starts at the front again, so an argument must not itself contain "%s", or
        // the next one would land inside it. Arguments past the last place are dropped; places
        // past the last argument stay as they are.
        const int at = text.indexOf(QLatin1String("%s"));
        if (at < 0) break;
        text.replace(at, 2, a);
    }
    return text;
}

QString Mb(double megabytes) { return MegabytesValueText(megabytes); }

// The extent, geometry and usage of the details; the record's usage for a
// partition without file-system details.
DETAILS_EXTENT ExtentOf(const PARTITION_DETAILS& d, const PARTITION_INFO* pi) {
    DETAILS_EXTENT e = DetailsExtent(d);
    // The record's counts replace only Used and Free; Bad, the sector range and the geometry still
    // come from DetailsExtent.
    if (pi && !(d.HasFsDetails && (d.Kind == DETAILS_FAT || d.Kind == DETAILS_HPFS || d.Kind == DETAILS_NTFS))) {
        e.Used = pi->UsedSects;
        e.Free = pi->FreeSects;
    }
    return e;
}

// A page: its grid, its buttons, its place in the notebook.
struct PAGE {
    QWidget* Widget;
    // Made by NewPage and deleted by AddInfoPages once the page is built, so a builder must not
    // keep it.
    CELL_GRID* Grid;
};

PAGE NewPage(QTabWidget* notebook, const char* id, uint32_t title) {
    auto* page = new QWidget(notebook);
    page->setObjectName(QString::fromLatin1(id));
    page->setWindowTitle(MessageString(title));
    return {page, new CELL_GRID(page, COLUMNS, ROWS)};
}

// OK, Help, Previous and Next on row 14; Previous and Next only with more
// pages than one.
void AddPageButtons(INFO_WINDOW* w, QTabWidget* notebook, PAGE& p, uint32_t topic, int index, int count) {
    const bool one = count == 1;
    QPushButton* ok = p.Grid->Button("INFO_OK_BUTN", MSG_OK, one ? 20 : 2, BUTTON_ROW, BUTTON_WIDTH);
    QPushButton* help = p.Grid->Button("INFO_HELP_BUTN", MSG_HELP, one ? 32 : 14, BUTTON_ROW, BUTTON_WIDTH);
    ConnectHelpButton(help, topic);
    QObject::connect(ok, &QPushButton::clicked, w, [w] {
        // CLOSE is looked up at the press because OpenInfoNotebook creates it only after the
        // pages. Clicking it sends OK down the same path as Esc, through InfoOkCallback.
        if (auto* b = w->findChild<QPushButton*>(QStringLiteral("CLOSE"))) b->click();
    });
    if (one) return;
    QPushButton* previous = p.Grid->Button("INFO_PREVIOUS_BUTN", MSG_PREVIOUS, 36, BUTTON_ROW, BUTTON_WIDTH);
    QPushButton* next = p.Grid->Button("INFO_NEXT_BUTN", MSG_NEXT, 48, BUTTON_ROW, BUTTON_WIDTH);
    // Disabling the button at either end keeps index - 1 and index + 1 within the notebook. The
    // index is fixed here, so the tabs must stay in the order they were built.
    previous->setEnabled(index > 0);
    next->setEnabled(index + 1 < count);
    QObject::connect(previous, &QPushButton::clicked, notebook, [notebook, index] { notebook->setCurrentIndex(index - 1); });
    QObject::connect(next, &QPushButton::clicked, notebook, [notebook, index] { notebook->setCurrentIndex(index + 1); });
}

void Separator(PAGE& p, int row) {
    auto* line = PIE_LEGEND_SPOT::Separator(KIT_WHITE, CellsAcross(p.Widget, SEPARATOR_COLUMNS), p.Widget);
    p.Grid->Put(line, 3, row, SEPARATOR_COLUMNS);
    // Aligned to the top of its row, the line can share a row with text: FatPage puts one on row 9
    // together with the extensions heading.
    p.Grid->Layout()->setAlignment(line, Qt::AlignTop);
}

PIE_LEGEND_SPOT* Spot(PAGE& p, int colour, int column, int row) {
    auto* s = new PIE_LEGEND_SPOT(colour, p.Widget);
    s->setFixedSize(15, 18);
    p.Grid->Put(s, column, row, 2);
    return s;
}

// A data row of the file-system pages: the value ending at column 19, the
// text from column 20, "--" in both until the statistics arrive.
void DataRow(PAGE& p, int row, const char* valueId, const char* textId, uint32_t text, int places) {
    p.Grid->ValueEndingAt(valueId, Unknown(), 20, row, VALUE_WIDTH);
    // `places` must match the number of "%s" in the message: 2 fills both, 0 shows the message as
    // it is. FillInfoPages later finds the controls by these ids and fills the same message again
    // where it has places.
    if (places == 1) p.Grid->Prompt(Filled(text, {Unknown()}), 20, row, textId);
    else if (places == 2) p.Grid->Prompt(Filled(text, {Unknown(), Unknown()}), 20, row, textId);
    else p.Grid->Prompt(MessageString(text), 20, row, textId);
}

void StatusLine(PAGE& p, const char* id, int column, int row) { AddStatusControls(*p.Grid, id, column, row); }

using BUILDER = void (*)(INFO_WINDOW*, PAGE&, PARTITION_INFO*);

void UsagePage(INFO_WINDOW* w, PAGE& p, PARTITION_INFO* pi) {
    const DETAILS_EXTENT e = ExtentOf(w->Details, pi);
    // The sum of the three counts, not the extent's size, so the total row agrees with the rows
    // above it.
    const uint64_t total = e.Used + e.Free + e.Bad;
    // The pie gets capped 32-bit counts while the texts below keep all 64 bits. Without the cap
    // 0x100000001 sectors would be cut to 1 and drawn as next to nothing.
    auto clamp = [](uint64_t v) { return uint32_t(v > SATURATED ? SATURATED : v); };
    auto* pie = new PIE_CHART({clamp(e.Used), clamp(e.Free), clamp(e.Bad)}, p.Widget);
    pie->setObjectName(QStringLiteral("USAGE_PIE"));
    pie->setFixedSize(MinicellsAcross(p.Widget, 580), MinicellsDown(p.Widget, 50));
    p.Grid->Put(pie, 2, 7, 58, 6);
    const std::vector<int32_t>& shares = pie->Percentages();
    // Share is the index of the row's slice in the order given to PIE_CHART: used 0, free 1, bad
    // 2. The total has no slice and no colour spot, hence -1 for both.
    const struct {
        uint32_t Label;
        int Row;
        int Colour;
        uint64_t Sectors;
        int Share;
        const char* Id;
    } rows[] = {
        {749, 1, KIT_LIGHT_BLUE, e.Used, 0, "USAGE_USED"},
        {746, 2, KIT_LIGHT_MAGENTA, e.Free, 1, "USAGE_FREE"},
        {745, 3, KIT_WHITE, e.Bad, 2, "USAGE_BAD"},
        {748, 5, -1, total, -1, "USAGE_TOTAL"},
    };
    for (const auto& r : rows) {
        if (r.Colour >= 0) Spot(p, r.Colour, 8, r.Row);
        p.Grid->Prompt(r.Label, 12, r.Row);
        const QByteArray id(r.Id);
        p.Grid->ValueEndingAt(id + "_BYTES", GroupedNumber(r.Sectors * SECTOR_BYTES), 33, r.Row, 18);
        p.Grid->Prompt(MSG_BYTES, 33, r.Row, nullptr, 6);
        // 2048 sectors of 512 bytes make one megabyte, so 3,145,728 sectors come to 1536.
        p.Grid->ValueEndingAt(id + "_MB", Mb(r.Sectors / 2048.0), 47, r.Row, 12);
        p.Grid->Prompt(MSG_MB, 47, r.Row, nullptr, 3);
        // The total is 100 percent by definition, but 0 when there are no sectors at all. The
        // other rows take the pie's own percentages, so the texts match the chart.
        const int share = r.Share < 0 ? (total ? 100 : 0) : shares[size_t(r.Share)];
        p.Grid->ValueEndingAt(id + "_PCT", QString::number(share), 55, r.Row, 4);
        p.Grid->Prompt(QStringLiteral("%"), 55, r.Row, nullptr, 2);
    }
    Separator(p, 4);
}

QString Chs(const CHS_TRIPLE& c) {
    return Filled(676, {GroupedNumber(c.Cylinder), GroupedNumber(c.Head), GroupedNumber(c.Sector)});
}

void PartitionPage(INFO_WINDOW* w, PAGE& p, PARTITION_INFO* pi) {
    const DETAILS_EXTENT e = ExtentOf(w->Details, pi);
    p.Grid->Prompt(681, 5, 2);
    p.Grid->Prompt(TypeTextWithCode(pi), 20, 2, "PI_TYPE");
    p.Grid->Prompt(741, 5, 3);
    // The serial number is shown as two hexadecimal halves: 0x1A2B3C4D becomes 1A2B:3C4D. Zero
    // counts as no serial number and shows message 825.
    const QString serial = pi->Serial ? QString::asprintf("%04X:%04X", pi->Serial >> 16, pi->Serial & 0xFFFF)
                                      : MessageString(825);
    p.Grid->Prompt(serial, 20, 3, "PI_SERIAL");
    Separator(p, 4);
    p.Grid->Prompt(678, 5, 5);
    p.Grid->ValueEndingAt("PI_FIRST", GroupedNumber(e.First), 35, 5, 10);
    p.Grid->Prompt(Chs(e.FirstChs), 37, 5, "PI_FIRST_CHS");
    p.Grid->Prompt(679, 5, 6);
    p.Grid->ValueEndingAt("PI_LAST", GroupedNumber(e.Last), 35, 6, 10);
    p.Grid->Prompt(Chs(e.LastChs), 37, 6, "PI_LAST_CHS");
    p.Grid->Prompt(686, 5, 7);
    p.Grid->ValueEndingAt("PI_TOTAL", GroupedNumber(e.Size), 35, 7, 10);
    p.Grid->Prompt(Filled(680, {Mb(e.Size / 2048.0)}), 37, 7, "PI_TOTAL_MB");
    p.Grid->Prompt(631, 5, 9);
    p.Grid->Prompt(Filled(627, {GroupedNumber(e.Cylinders), GroupedNumber(e.Heads), GroupedNumber(e.SectsPerTrack)}),
                   20, 9, "PI_GEOMETRY");
    if (pi->BmCaps & BMC_ON_MENU) {
        Separator(p, 10);
        p.Grid->Prompt(739, 5, 11);
        // The name is cut to 15 characters before its ampersands are doubled; the other way round,
        // the doubled ones would count towards the limit and the cut could split a pair.
        QString name = DoubleAmpersands(BootManagerName(pi).left(15));
        if (pi->BmCaps & BMC_DEFAULT) name += QStringLiteral("  ") + MessageString(740);
        p.Grid->Prompt(name, 25, 11, "PI_BM_NAME");
    }
}

void FatPage(INFO_WINDOW* w, PAGE& p, PARTITION_INFO*) {
    const PARTITION_DETAILS& d = w->Details;
    if (d.HasFsDetails && d.Kind == DETAILS_FAT) {
        const FAT_DETAILS& f = d.Fat;
        p.Grid->Prompt(637, 5, 2);
        p.Grid->Prompt(Filled(638, {GroupedNumber(f.SectsPerFat), GroupedNumber(f.NumFats)}), 28, 2, "IFAT_PER_FAT");
        p.Grid->Prompt(632, 5, 3);
        // FAT32 keeps its root directory in an ordinary cluster chain, so it has no fixed entry
        // and sector counts to show; message 688 stands in their place.
        const QString root = IsFat32Type(f.Type) ? MessageString(688)
                                                 : Filled(633, {GroupedNumber(f.RootEntries), GroupedNumber(f.RootSects)});
        p.Grid->Prompt(root, 28, 3, "IFAT_ROOT");
        p.Grid->Prompt(629, 5, 4);
        p.Grid->Prompt(GroupedNumber(f.ReservedSects), 28, 4, "IFAT_FIRST_FAT");
        p.Grid->Prompt(628, 5, 5);
        p.Grid->Prompt(GroupedNumber(f.FirstDataSector), 28, 5, "IFAT_FIRST_DATA");
    }
    Separator(p, 6);
    DataRow(p, 7, "IFAT_BIF_VAL", "IFAT_BYTES_IN_FILES", 440, 2);
    DataRow(p, 8, "IFAT_BID_VAL", "IFAT_BYTES_IN_DIRS", 439, 2);
    QLabel* heading = p.Grid->Prompt(446, 3, 9, "IFAT_EXTENSIONS", SEPARATOR_COLUMNS);
    heading->setAlignment(Qt::AlignCenter);
    Separator(p, 9);
    DataRow(p, 10, "IFAT_OS2EA_VAL", "IFAT_OS2EA", 442, 2);
    DataRow(p, 11, "IFAT_MSLFN_VAL", "IFAT_MSLFN", 441, 2);
    StatusLine(p, "IFAT_PROG", 5, 12);
}

void HpfsPage(INFO_WINDOW* w, PAGE& p, PARTITION_INFO*) {
    const PARTITION_DETAILS& d = w->Details;
    if (d.HasFsDetails && d.Kind == DETAILS_HPFS) {
        const HPFS_DETAILS& h = d.Hpfs;
        // Each status bit with its message. The bits are tested in table order and several may be
        // set: 0x05 gives message 382, the separator 938, then message 515. With none of the five
        // bits set the text stays empty.
        constexpr struct {
            uint8_t Bit;
            uint32_t Message;
        } STATES[] = {{0x01, 382}, {0x02, 551}, {0x04, 515}, {0x08, 624}, {0x10, 829}};
        QString state;
        for (const auto& s : STATES) {
            if (!(h.Status & s.Bit)) continue;
            if (!state.isEmpty()) state += MessageString(938);
            state += MessageString(s.Message);
        }
        p.Grid->Prompt(650, 5, 1);
        p.Grid->Prompt(state, 28, 1, "IHPFS_STATUS");
        p.Grid->Prompt(694, 5, 2);
        p.Grid->Prompt(Filled(654, {GroupedNumber(h.DirBandFirst), GroupedNumber(h.DirBandLast)}), 28, 2, "IHPFS_DIRBAND");
        p.Grid->Prompt(643, 5, 3);
        p.Grid->Prompt(Filled(653, {GroupedNumber(h.DirBandFree), GroupedNumber(h.DirBandBlocks)}), 28, 3, "IHPFS_FREE_DIRBLKS");
        p.Grid->Prompt(645, 5, 4);
        p.Grid->Prompt(Filled(653, {GroupedNumber(h.HotFixesUsed), GroupedNumber(h.HotFixes)}), 28, 4, "IHPFS_HOTFIXES");
    }
    Separator(p, 5);
    DataRow(p, 6, "IHPFS_BIF_VAL", "IHPFS_BIF", 468, 2);
    DataRow(p, 7, "IHPFS_UNUSED_VAL", "IHPFS_UNUSED", 472, 0);
    DataRow(p, 8, "IHPFS_BID_VAL", "IHPFS_BID", 467, 2);
    DataRow(p, 9, "IHPFS_FNODES_VAL", "IHPFS_FNODES", 473, 1);
    DataRow(p, 10, "IHPFS_SYSTEM_VAL", "IHPFS_SYSTEM", 469, 1);
    DataRow(p, 11, "IHPFS_EAS_VAL", "IHPFS_EAS", 465, 0);
    StatusLine(p, "IHPFS_PROG", 5, 12);
}

void NtfsPage(INFO_WINDOW* w, PAGE& p, PARTITION_INFO*) {
    const PARTITION_DETAILS& d = w->Details;
    if (d.HasFsDetails && d.Kind == DETAILS_NTFS) {
        const NTFS_DETAILS_FIELDS n = NtfsDetailsFields(d);
        p.Grid->Prompt(487, 5, 1);
        p.Grid->Prompt(QStringLiteral("%1.%2").arg(n.Major).arg(n.Minor), 28, 1, "INTFS_VERSION");
        p.Grid->Prompt(720, 5, 2);
        p.Grid->Prompt(Filled(721, {GroupedNumber(n.BytesPerSector)}), 28, 2, "INTFS_SECTOR");
        p.Grid->Prompt(734, 5, 3);
        const uint64_t clusterBytes = uint64_t(n.BytesPerSector) * n.SectsPerCluster;
        // Clusters of two sectors or more are given in kilobytes: 8 sectors of 512 bytes are 4096
        // bytes, shown as 4. A one-sector cluster is given in bytes, as 512 / 1024 would come out
        // as 0.
        const QString cluster = n.SectsPerCluster >= 2
                                    ? Filled(735, {GroupedNumber(clusterBytes / 1024), GroupedNumber(n.SectsPerCluster)})
                                    : Filled(736, {GroupedNumber(clusterBytes), GroupedNumber(n.SectsPerCluster)});
        p.Grid->Prompt(cluster, 28, 3, "INTFS_CLUSTER");
        p.Grid->Prompt(728, 5, 4);
        p.Grid->Prompt(GroupedNumber(n.MftCluster), 28, 4, "INTFS_MFT");
        p.Grid->Prompt(725, 5, 5);
        const QString record = n.FileRecordSize < 1024 ? Filled(731, {GroupedNumber(n.FileRecordSize)})
                                                       : Filled(730, {GroupedNumber(n.FileRecordSize / 1024)});
        p.Grid->Prompt(record, 28, 5, "INTFS_RECORD");
    }
    Separator(p, 6);
    DataRow(p, 8, "INTFS_BIF_VAL", "INTFS_BIF", 484, 2);
    DataRow(p, 9, "INTFS_UNUSED_VAL", "INTFS_UNUSED", 486, 0);
    DataRow(p, 10, "INTFS_BID_VAL", "INTFS_BID", 483, 2);
    DataRow(p, 11, "INTFS_SYSTEM_VAL", "INTFS_SYSTEM", 485, 1);
    StatusLine(p, "INTFS_PROG", 5, 12);
}

void ClusterWastePage(INFO_WINDOW* w, PAGE& p, PARTITION_INFO*) {
    const PARTITION_DETAILS& d = w->Details;
    const uint32_t spc = d.HasFsDetails && d.Kind == DETAILS_FAT ? d.Fat.SectsPerCluster : 0;
    // Two sectors make a kilobyte, so 8 sectors show as 4; a single sector would halve to 0 and is
    // shown as 512 bytes instead.
    const QString size = spc == 1 ? MessageFormat(657, {spc * SECTOR_BYTES}) : MessageFormat(658, {spc / 2});
    p.Grid->Prompt(size, 4, 0, "ICLST_SIZE", 28);
    StatusLine(p, "ICLST_PROG", 34, 0);
    // Id is only a prefix, joined without an underscore: ICLST_DATA gives ICLST_DATABYTES and
    // ICLST_DATAMB. FillInfoPages builds the same names, so both tables must change together.
    const struct {
        uint32_t Label;
        int Row;
        int Colour;
        const char* Id;
    } rows[] = {{659, 2, KIT_LIGHT_BLUE, "ICLST_DATA"}, {665, 3, KIT_LIGHT_CYAN, "ICLST_WASTE"}, {661, 5, -1, "ICLST_TOTAL"}};
    for (const auto& r : rows) {
        if (r.Colour >= 0) Spot(p, r.Colour, 8, r.Row);
        p.Grid->Prompt(r.Label, 12, r.Row);
        const QByteArray id(r.Id);
        p.Grid->ValueEndingAt(id + "BYTES", Unknown(), 34, r.Row, 18);
        p.Grid->Prompt(MSG_BYTES, 34, r.Row, nullptr, 6);
        p.Grid->ValueEndingAt(id + "MB", Unknown(), 48, r.Row, 12);
        p.Grid->Prompt(MSG_MB, 48, r.Row, nullptr, 3);
    }
    Separator(p, 4);
    auto* bar = new BAR_GRAPH(0, 0, p.Widget);
    bar->setObjectName(QStringLiteral("ICLST_BARGRAPH"));
    bar->setFixedSize(CellsAcross(p.Widget, SEPARATOR_COLUMNS), 40);
    p.Grid->Put(bar, 2, 6, SEPARATOR_COLUMNS, 2);
    Separator(p, 9);
    for (int i = 0; i < 3; i++) p.Grid->Prompt(662 + i, 3, 10 + i);
}

void ErrorPage(INFO_WINDOW*, PAGE& p, PARTITION_INFO*) {
    AddErrorControls(*p.Grid, 5, 42);
    StatusLine(p, "ERR_PROG", 5, 12);
}

// What AddInfoPages needs to make one page. A new page needs a constant of this type and a place
// in PagesOf; Id becomes the object name by which FillInfoPages finds the page.
struct PAGE_KIND {
    const char* Id;
    uint32_t Title;
    uint32_t Topic;
    BUILDER Build;
};
const PAGE_KIND USAGE = {"USAGE_PAGE", 747, HELP_DISK_USAGE, UsagePage};
const PAGE_KIND WASTE = {"CLUSTWASTE_PAGE", 660, HELP_CLUSTER_WASTE, ClusterWastePage};
const PAGE_KIND ERRORS = {"ERROR_PAGE", 672, HELP_ERRORS, ErrorPage};
const PAGE_KIND PARTITION = {"PI_PAGE", 743, HELP_PARTITION_INFO, PartitionPage};
const PAGE_KIND FAT = {"FAT_PAGE", 674, HELP_FAT_INFO, FatPage};
const PAGE_KIND HPFS = {"HPFS_PAGE", 691, HELP_HPFS_INFO, HpfsPage};
const PAGE_KIND NTFS = {"NTFS_PAGE", 719, HELP_NTFS_INFO, NtfsPage};

// The order here is the order of the tabs and of Previous and Next. AddInfoPages opens the last
// entry, so the file system's own page comes up first. A plain partition has a single page and so
// no Previous or Next.
std::vector<const PAGE_KIND*> PagesOf(uint8_t kind) {
    switch (kind) {
    case DETAILS_FAT: return {&USAGE, &WASTE, &ERRORS, &PARTITION, &FAT};
    case DETAILS_HPFS: return {&USAGE, &ERRORS, &PARTITION, &HPFS};
    case DETAILS_NTFS: return {&USAGE, &ERRORS, &PARTITION, &NTFS};
    default: return {&PARTITION};
    }
}

// A page's figures (its prompts but the status) greyed or not.
void SetFigures(QWidget* page, bool enabled) {
    // The search takes in labels at any depth but only labels, so the page's buttons stay usable
    // while its figures are grey.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        bool status = false;
        for (const char* id : STATUS_IDS) status = status || label->objectName() == QLatin1String(id);
        if (!status) label->setEnabled(enabled);
    }
}

void Enable(INFO_WINDOW* w, const char* page) {
    if (QWidget* p = FindControl(w, page)) SetFigures(p, true);
}

void Set(INFO_WINDOW* w, const char* id, const QString& text) { SetControlText(FindControl(w, id), text); }

}  // namespace

// Takes the byte figure from the 32-bit word if it holds one, else from the count of units times
// their size in 64 bits. With the word at 0xFFFFFFFF, 10,000,000 units of 512 bytes give
// 5,120,000,000. Callers without a unit count pass 0 for both, and a saturated word then shows as
// unknown.
QString StatisticsBytes(uint32_t word, uint64_t units, uint32_t unitBytes) {
    // The engines give 0xFFFFFFFF for a figure past its word, the HPFS check
    // 0 for one past 0x800000 sectors.
    const uint64_t fromUnits = units * unitBytes;
    // A zero word is doubted only when the units show it cannot be right: 0 with 0 units is a real
    // zero, while 0 with 0x800000 units of 512 bytes means 0x100000000 bytes and is taken from the
    // units.
    const bool held = word != SATURATED && !(word == 0 && fromUnits > SATURATED);
    if (held) return GroupedNumber(word);
    if (unitBytes) return GroupedNumber(fromUnits);
    return Unknown();
}

bool PageShowsCheckData(const QWidget* page) {
    for (const char* id : STATUS_IDS)
        if (FindControl(page, id)) return true;
    return false;
}

// w->Details must be filled before the call, as it decides which pages there are and what they
// show. Within the loop, greying has to follow the builder because it works on the labels that
// exist at that moment.
void AddInfoPages(INFO_WINDOW* w, QTabWidget* notebook, PARTITION_INFO* pi) {
    // Without file-system details the kind is taken as plain whatever Details.Kind says, so only
    // the partition page is made.
    const std::vector<const PAGE_KIND*> kinds = PagesOf(w->Details.HasFsDetails ? w->Details.Kind : uint8_t(DETAILS_PLAIN));
    const int count = int(kinds.size());
    for (int i = 0; i < count; i++) {
        PAGE p = NewPage(notebook, kinds[size_t(i)]->Id, kinds[size_t(i)]->Title);
        kinds[size_t(i)]->Build(w, p, pi);
        AddPageButtons(w, notebook, p, kinds[size_t(i)]->Topic, i, count);
        delete p.Grid;
        // The figures of check data are greyed until the statistics come.
        if (PageShowsCheckData(p.Widget) && p.Widget->objectName() != QLatin1String("ERROR_PAGE")) SetFigures(p.Widget, false);
        notebook->addTab(p.Widget, p.Widget->windowTitle());
    }
    // The notebook opens on its last page: the FAT page, index 4 of 5, for a FAT volume, and the
    // partition page for a plain one. OpenInfoNotebook blocks the notebook's signals meanwhile, so
    // no page event is posted.
    notebook->setCurrentIndex(count - 1);
}

// Runs after a successful fetch, writes w->Stats into the controls the builders made and ungreys
// their pages. The meaning of a word depends on the kind: word 11 goes with IHPFS_BID for HPFS but
// with INTFS_SYSTEM for NTFS, so indexes must not be carried from one branch to another.
void FillInfoPages(INFO_WINDOW* w) {
    if (QWidget* errors = FindControl(w, "ERROR_PAGE")) {
        SetControlText(FindControl(errors, "ERR_PROG"), QStringLiteral(" "));
        if (auto* bar = FindControl<PERCENT_BAR>(errors, "PROGRESS_ALL")) bar->SetPercent(PERCENT_BAR::HIDDEN);
    }
    const uint32_t* s = w->Stats.Words;
    const PARTITION_DETAILS& d = w->Details;
    if (!d.HasFsDetails) return;
    if (d.Kind == DETAILS_FAT) {
        // A byte word the check could not hold reads 0xFFFFFFFF: no figure
        // in clusters comes with it, so it shows "--"; the used bytes come
        // from the details in 64 bits.
        auto bytes = [](uint32_t word) { return word == SATURATED ? Unknown() : GroupedNumber(word); };
        Set(w, "IFAT_BIF_VAL", bytes(s[1]));
        Set(w, "IFAT_BYTES_IN_FILES", Filled(440, {GroupedNumber(s[10]), GroupedNumber(s[11])}));
        Set(w, "IFAT_BID_VAL", bytes(s[2]));
        Set(w, "IFAT_BYTES_IN_DIRS", Filled(439, {GroupedNumber(s[12]), GroupedNumber(s[13])}));
        Set(w, "IFAT_OS2EA_VAL", GroupedNumber(s[14]));
        Set(w, "IFAT_OS2EA", Filled(442, {GroupedNumber(s[15]), GroupedNumber(s[16])}));
        Set(w, "IFAT_MSLFN_VAL", GroupedNumber(s[17]));
        Set(w, "IFAT_MSLFN", Filled(441, {GroupedNumber(s[18]), GroupedNumber(s[19])}));
        Enable(w, "FAT_PAGE");
        // The data figure is derived from all three words, so a single saturated one makes it
        // unknown.
        const bool known = s[1] != SATURATED && s[2] != SATURATED && s[3] != SATURATED;
        const uint64_t allocated = uint64_t(s[1]) + s[2];
        const uint64_t waste = s[3];
        // 900,000 bytes in files plus 100,000 in directories, less 150,000 of waste, gives 850,000
        // of data. Waste larger than the allocated bytes gives 0 instead of wrapping round to a
        // huge number.
        const uint64_t data = allocated > waste ? allocated - waste : 0;
        const uint64_t used = uint64_t(d.Fat.UsedSects) * SECTOR_BYTES;
        if (auto* bar = FindControl<BAR_GRAPH>(w, "ICLST_BARGRAPH")) {
            if (known) bar->SetBarValues(data, waste);
            bar->update();
        }
        const struct {
            const char* Id;
            uint64_t Bytes;
            // Judged for each row by itself: a saturated word 1 hides the data figure, yet the
            // waste still shows if word 3 holds, and the total does in any case because it needs
            // no statistics.
            bool Known;
        } rows[] = {{"ICLST_DATA", data, known}, {"ICLST_WASTE", waste, s[3] != SATURATED}, {"ICLST_TOTAL", used, true}};
        for (const auto& r : rows) {
            const QByteArray id(r.Id);
            Set(w, id + "BYTES", r.Known ? GroupedNumber(r.Bytes) : Unknown());
            Set(w, id + "MB", r.Known ? Mb(r.Bytes / 1048576.0) : Unknown());
        }
        Enable(w, "CLUSTWASTE_PAGE");
    } else if (d.Kind == DETAILS_HPFS) {
        // The HPFS unit is the sector, so words 10 to 13 are multiplied by 512 when the matching
        // byte word does not hold the figure.
        Set(w, "IHPFS_BIF_VAL", StatisticsBytes(s[1], s[10], SECTOR_BYTES));
        Set(w, "IHPFS_BIF", Filled(468, {GroupedNumber(s[18]), GroupedNumber(s[10])}));
        // No unit count comes with this figure or with word 20, so a saturated word can only show
        // as unknown.
        Set(w, "IHPFS_UNUSED_VAL", StatisticsBytes(s[2], 0, 0));
        Set(w, "IHPFS_BID_VAL", StatisticsBytes(s[3], s[11], SECTOR_BYTES));
        Set(w, "IHPFS_BID", Filled(467, {GroupedNumber(s[19]), GroupedNumber(s[11])}));
        Set(w, "IHPFS_FNODES_VAL", StatisticsBytes(s[4], s[12], SECTOR_BYTES));
        Set(w, "IHPFS_FNODES", Filled(473, {GroupedNumber(s[12])}));
        Set(w, "IHPFS_SYSTEM_VAL", StatisticsBytes(s[5], s[13], SECTOR_BYTES));
        Set(w, "IHPFS_SYSTEM", Filled(469, {GroupedNumber(s[13])}));
        Set(w, "IHPFS_EAS_VAL", StatisticsBytes(s[20], 0, 0));
        Enable(w, "HPFS_PAGE");
    } else if (d.Kind == DETAILS_NTFS) {
        const NTFS_DETAILS_FIELDS n = NtfsDetailsFields(d);
        // The NTFS unit is the cluster: if word 1 is saturated, 2,000,000 clusters of 4096 bytes
        // in word 9 are shown as 8,192,000,000 bytes.
        const uint32_t cluster = uint32_t(n.BytesPerSector) * n.SectsPerCluster;
        Set(w, "INTFS_BIF_VAL", StatisticsBytes(s[1], s[9], cluster));
        Set(w, "INTFS_BIF", Filled(484, {GroupedNumber(s[16]), GroupedNumber(s[9])}));
        Set(w, "INTFS_UNUSED_VAL", StatisticsBytes(s[2], 0, 0));
        Set(w, "INTFS_BID_VAL", StatisticsBytes(s[3], s[10], cluster));
        Set(w, "INTFS_BID", Filled(483, {GroupedNumber(s[18]), GroupedNumber(s[10])}));
        Set(w, "INTFS_SYSTEM_VAL", StatisticsBytes(s[4], s[11], cluster));
        Set(w, "INTFS_SYSTEM", Filled(485, {GroupedNumber(s[11])}));
        Enable(w, "NTFS_PAGE");
    }
}
