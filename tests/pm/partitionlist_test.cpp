// The partition list and the "&Partitions" menu of the main window: rows
// and items as sfdisk and mtools see the disks, the user's number format,
// texts that grow past the old fixed widths, the row chosen from the list,
// the graph or the menu, and the partition current after an operation.
#include <QAction>
#include <QMenu>
#include <QTest>
#include <cstring>
#include <regex>

#include "engine/ops/engine.h"
#include "engine/ops/enops.h"
#include "pm/diskgraph.h"
#include "pm/drivecombo.h"
#include "pm/listrefresh.h"
#include "pm/mainwindow.h"
#include "pm/operationsteps.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "pm/partitiontexts.h"
#include "pm/progresswindow.h"
#include "pm/texts.h"
#include "platform/plat.h"
#include "tests/pm/pmdisks.h"
#include "tests/support/drivefixtures.h"

using namespace pmdisks;

namespace {

struct DUMPED {
    uint64_t Start, Size;
    unsigned Type;
    bool Boot;
};

// The partitions as sfdisk -d lists them, in start order.
std::vector<DUMPED> SfdiskDump(const std::string& image) {
    std::string out = fixtures::RunOk("sfdisk -d " + fixtures::Quote(image));
    static const std::regex line("start=\\s*(\\d+), size=\\s*(\\d+), type=([0-9a-fA-F]+)(, bootable)?");
    std::vector<DUMPED> parts;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        parts.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), unsigned(std::stoul((*it)[3], nullptr, 16)),
                         (*it)[4].matched});
    std::sort(parts.begin(), parts.end(), [](const DUMPED& a, const DUMPED& b) { return a.Start < b.Start; });
    return parts;
}

// Free bytes of a FAT volume as mtools counts them.
uint64_t MtoolsFreeBytes(const std::string& image, uint64_t start) {
    std::string out = fixtures::RunOk("mdir -i " + fixtures::Quote(image + "@@" + std::to_string(start * 512)) + " ::");
    std::smatch m;
    std::string digits;
    if (std::regex_search(out, m, std::regex("([0-9 ]+) bytes free")))
        for (char c : m[1].str())
            if (c != ' ') digits += c;
    return digits.empty() ? 0 : std::stoull(digits);
}

// Megabytes with one decimal in the locale's format, as the tests expect them.
QString Mb(const QLocale& locale, uint64_t sectors) {
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(double(sectors) / 2048.0, 'f', 1);
}

QAction* PartitionItem(MAIN_WINDOW* main, int row) {
    return main->PartitionMenu()->findChild<QAction*>(QStringLiteral("PART_PUI_%1").arg(row));
}

using PartitionList = MainWindowTest;

struct EXPECTED_ROW {
    int Row;
    bool Lettered;      // the letter the system gives the partition
    const char* Label;  // null: the engine's (it reads no label of an NTFS 3.1 volume)
    const char* Type;
    const char* Status;
    const char* Item;   // the "&Partitions" item, "%c" standing for the letter
};

TEST_F(PartitionList, RowsAndItemsAreTheDisksAsSfdiskAndMtoolsSeeThem) {
    const EXPECTED_ROW expected[] = {
        {ROW_SYSTEM, true, "SYSTEM", "FAT", "Active", "&1 %c: SYSTEM"},
        {ROW_HIDDEN, false, "HIDDEN", "Hidden FAT", "Hidden", "&2 HIDDEN"},
        {ROW_EXTENDED, false, "", "Extended", "None", "&3 Extended"},
        {ROW_DATA, true, "DATA & CO", "FAT", "None", "&4 %c: DATA && CO"},
        {ROW_FAT32, false, "BIGFAT", "FAT32", "None", "&5 BIGFAT"},
        {ROW_NTFS, false, nullptr, "NTFS", "None", "&6 %s"},
        {ROW_HPFS, true, "OS2", "HPFS", "None", "&7 %c: OS2"},
        {ROW_BROKEN, true, "TOOBIG", "FAT", "None", "&8 %c: TOOBIG"},
        {ROW_LINUX, false, "", "Linux", "None", "&9 Linux"},
        {ROW_SMALL, true, "SMALL", "FAT", "None", "10 %c: SMALL"},
        {ROW_LOGICAL_FREE, false, "", "Free Space", "None", "11 Free Space"},
        {ROW_FREE, false, "", "Free Space", "None", "12 Free Space"},
    };
    const std::vector<DUMPED> dumped = SfdiskDump(disks.First);
    ASSERT_EQ(dumped.size(), 10u);
    PARTITION_LIST* list = main->List();
    ASSERT_EQ(list->count(), FIRST_DISK_ROWS);
    ASSERT_EQ(main->PartitionMenu()->actions().size(), FIRST_DISK_ROWS);
    const QLocale locale;
    for (const EXPECTED_ROW& e : expected) {
        SCOPED_TRACE(e.Item);
        PARTITION_ROW* row = list->RowItem(e.Row);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->Id(), QStringLiteral("LBSTRING_%1").arg(e.Row));
        const ROW_TEXTS& t = row->Texts();
        const uint64_t start = e.Row < ROW_LOGICAL_FREE ? dumped[size_t(e.Row - 1)].Start : 0;
        const char letter = e.Lettered ? plat::DriveLetterOf(0, start) : '*';
        EXPECT_NE(letter, 0);
        EXPECT_EQ(t.Letter, letter);
        if (e.Label) {
            EXPECT_EQ(t.Label, QString::fromLatin1(e.Label));
        }
        const QString shown = e.Label ? QString() : (t.Label.isEmpty() ? t.Type : t.Label);
        EXPECT_EQ(t.Type, QString::fromLatin1(e.Type));
        EXPECT_EQ(t.Status, QString::fromLatin1(e.Status));
        const bool logical = e.Row > ROW_EXTENDED && e.Row < ROW_FREE;
        EXPECT_EQ(t.Logical, logical ? 1 : 0);
        EXPECT_EQ(t.TypeColumn, QString::fromLatin1(logical ? "Logical" : "Primary"));
        EXPECT_EQ(PartitionItem(main, e.Row)->text(),
                  QString::fromLatin1(e.Item).replace(QStringLiteral("%c"), QChar(letter)).replace(QStringLiteral("%s"), shown));
        if (e.Row < ROW_LOGICAL_FREE) {
            const DUMPED& d = dumped[size_t(e.Row - 1)];
            EXPECT_EQ(t.Size, Mb(locale, d.Size)) << "sfdisk: start " << d.Start;
            EXPECT_EQ(d.Boot, e.Row == ROW_SYSTEM);
        }
    }
    // The free spaces fill what the partitions leave of the extended
    // partition and of the disk.
    const uint64_t extendedEnd = dumped[2].Start + dumped[2].Size;
    const uint64_t lastLogicalEnd = dumped[9].Start + dumped[9].Size;
    EXPECT_EQ(list->RowItem(ROW_LOGICAL_FREE)->Texts().Size, Mb(locale, extendedEnd - lastLogicalEnd));
    const uint64_t diskSectors = 300ull * 255 * 63;
    EXPECT_EQ(list->RowItem(ROW_FREE)->Texts().Size, Mb(locale, diskSectors - extendedEnd));
    // What mtools counts free on two volumes.
    for (int r : {ROW_SYSTEM, ROW_DATA}) {
        const uint64_t free = MtoolsFreeBytes(disks.First, dumped[size_t(r - 1)].Start);
        ASSERT_GT(free, 0u);
        EXPECT_EQ(list->RowItem(r)->Texts().Free, Mb(locale, free / 512)) << r;
    }
    // The volume whose boot sector claims too much could not be counted.
    EXPECT_EQ(list->RowItem(ROW_BROKEN)->Texts().Check, QStringLiteral("Check Failed"));
    EXPECT_EQ(list->RowItem(ROW_DATA)->Texts().Check, QStringLiteral("Logical"));
    EXPECT_TRUE(PartitionItem(main, ROW_SYSTEM)->isChecked());
    EXPECT_EQ(list->currentRow(), 0);
}

// The type and status texts of the kinds and states the disks here do not
// hold, on one record changed for each case and then put back.
TEST_F(PartitionList, TypeAndStatusTextsOfEveryKindAndState) {
    PARTITION_INFO* pi = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, ROW_HIDDEN, &pi, nullptr));
    const PARTITION_INFO saved = *pi;
    struct TYPE_CASE {
        uint8_t Kind, Type;
        const char* Text;
        const char* WithCode;   // the information page's form
    } types[] = {
        {FS_FAT, 0x06, "FAT", "06 (Hex)  FAT"},
        {FS_FAT, 0x16, "Hidden FAT", nullptr},
        {FS_FAT, 0x1B, "Hidden FAT32", nullptr},
        {FS_FAT, 0x1C, "Hidden FAT32", nullptr},
        {FS_NTFS, 0x17, "Hidden NTFS", nullptr},
        {FS_HPFS, 0x17, "Hidden HPFS", nullptr},
        {FS_BOOT_MANAGER, 0x0A, "Boot Manager", "0A (Hex)  Boot Manager"},
        {FS_NO_FS, 0x06, "Unformatted", "06 (Hex)  Unformatted"},
        {FS_BAD_TABLE, 0x00, "BAD", "BAD"},
        {FS_FREE, 0x00, "Free Space", "Free Space"},
        {FS_OTHER, 0x42, "Type 42", nullptr},
    };
    for (const TYPE_CASE& c : types) {
        SCOPED_TRACE(c.Text);
        pi->Kind = c.Kind;
        pi->Type = c.Type;
        ROW_TEXTS t;
        ASSERT_TRUE(GetPartitionRow(1, ROW_HIDDEN, nullptr, &t));
        EXPECT_EQ(t.Type, QString::fromLatin1(c.Text));
        if (c.WithCode) {
            EXPECT_EQ(TypeTextWithCode(pi), QString::fromLatin1(c.WithCode));
        }
    }
    *pi = saved;
    struct STATUS_CASE {
        uint8_t Flags, Ops;
        uint32_t BmCaps;
        const char* Status;
    } states[] = {
        {PI_ACTIVE, 0, 0, "Active"},
        {PI_ACTIVE, OP_UNHIDE, 0x02, "Active"},
        {PI_ACTIVE | PI_LOGICAL, 0, 0, "None"},
        {0, OP_UNHIDE, 0x02, "Boot.Hid."},
        {0, OP_UNHIDE, 0, "Hidden"},
        {0, OP_HIDE, 0x02, "Bootable"},
        {0, 0, 0x03, "*Bootable"},
        {0, 0, 0x01, "*None"},
        {0, OP_HIDE, 0, "None"},
    };
    for (const STATUS_CASE& c : states) {
        SCOPED_TRACE(c.Status);
        pi->Flags = c.Flags;
        pi->Ops = c.Ops;
        pi->BmCaps = c.BmCaps;
        ROW_TEXTS t;
        ASSERT_TRUE(GetPartitionRow(1, ROW_HIDDEN, nullptr, &t));
        EXPECT_EQ(t.Status, QString::fromLatin1(c.Status));
    }
    *pi = saved;
}

// A row or a disk that is not there is told apart from a filled row: the
// answer is false and neither the record nor the texts are touched.
TEST_F(PartitionList, ARowThatIsNotThereFillsNothing) {
    struct {
        int Disk, Row;
    } missing[] = {{1, 0}, {1, -1}, {1, FIRST_DISK_ROWS + 1}, {2, 2}, {3, 1}, {0, 1}};
    PARTITION_INFO sentinel{};
    for (const auto& m : missing) {
        SCOPED_TRACE(std::to_string(m.Disk) + "/" + std::to_string(m.Row));
        PARTITION_INFO* pi = &sentinel;
        ROW_TEXTS t;
        t.Label = QStringLiteral("untouched");
        EXPECT_FALSE(GetPartitionRow(m.Disk, m.Row, &pi, &t));
        EXPECT_EQ(pi, &sentinel);
        EXPECT_EQ(t.Label, QStringLiteral("untouched"));
    }
    EXPECT_EQ(RowCount(3), 0);
    EXPECT_EQ(DiskSizeMB(3), 0u);
    EXPECT_EQ(DiskCount(), 2);
    PARTITION_INFO* pi = nullptr;
    EXPECT_TRUE(GetPartitionRow(1, FIRST_DISK_ROWS, &pi, nullptr));
    EXPECT_EQ(pi->Kind, FS_FREE);
}

TEST_F(PartitionList, SizesFollowTheUsersNumberFormat) {
    struct {
        QLocale Locale;
        const char* Free;   // the free space after the extended partition
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "1,568.8"},
        {QLocale(QLocale::German, QLocale::Germany), "1.568,8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Free);
        QLocale::setDefault(c.Locale);
        RefreshPartitionList(1);
        EXPECT_EQ(main->List()->RowItem(ROW_FREE)->Texts().Size, QString::fromLatin1(c.Free));
    }
    QLocale::setDefault(QLocale::c());
}

// Sizes from about 977 GiB need eleven characters: a record of the largest
// size a table entry holds is shown whole.
TEST_F(PartitionList, SizesPastAMillionMegabytesAreShownWhole) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    PARTITION_INFO* pi = drivefix::HandMadeRecord(0, 0xFFFFFFF0u, 0xFFFFFFFFu, 0x83, FS_LINUX);
    ASSERT_TRUE(pi);
    pi->UsedSects = 0xFFFFFFFFu;
    RefreshPartitionList(1);
    const int row = RowOfRecord(1, pi);
    ASSERT_GT(row, 0);
    const ROW_TEXTS& t = main->List()->RowItem(row)->Texts();
    EXPECT_EQ(t.Size, QStringLiteral("2,097,152.0"));
    EXPECT_EQ(t.Used, QStringLiteral("2,097,152.0"));
    QLocale::setDefault(QLocale::c());
}

// An image cut short after fdisk wrote its table: the partition ends past
// the disk. The disk is one placeholder row naming the table's error, its
// menu item is greyed, no operation is offered, and its size reads 0 MB.
TEST_F(PartitionList, AnUnusableTableIsOneRowNamingItsError) {
    const std::string cut = dir.file("cut.img");
    fixtures::RunOk("cp " + fixtures::Quote(disks.Tiny) + " " + fixtures::Quote(cut) + " && truncate -s " +
                    std::to_string(16 * 32 * 512) + " " + fixtures::Quote(cut));
    Restart({disks.First, cut + TINY_GEOMETRY});
    StandInForEveryOperation();
    EXPECT_EQ(main->DriveCombo()->itemText(1), QStringLiteral("Disk 2 - 0 MB"));
    main->DriveCombo()->setCurrentIndex(1);
    ASSERT_EQ(g_CurrentDisk, 2);
    PARTITION_LIST* list = main->List();
    ASSERT_EQ(list->count(), 1);
    ASSERT_TRUE(list->RowItem(1));
    EXPECT_EQ(list->RowItem(1)->ErrorText(), QStringLiteral("Partition table error #109 found"));
    EXPECT_EQ(list->RowItem(1)->Texts().Type, QStringLiteral("BAD"));
    ASSERT_EQ(main->PartitionMenu()->actions().size(), 1);
    QAction* item = PartitionItem(main, 1);
    EXPECT_EQ(item->text(), QStringLiteral("Partition Error"));
    EXPECT_FALSE(item->isEnabled());
    // Only the check, which reports the table's error.
    for (const char* id : {"INFO_BUTN", "COPY_BUTN", "CLUST_BUTN", "MOVE_BUTN", "RESIZE_BUTN", "CREATE_BUTN",
                           "MM_FORMAT_ITEM", "MM_DELETE_ITEM", "MM_LABEL_ITEM", "MM_BTMN_ADD_ITEM", "MM_CHECK_ITEM"}) {
        QObject* o = main->findChild<QObject*>(QString::fromLatin1(id));
        ASSERT_TRUE(o) << id;
        EXPECT_EQ(o->property("enabled").toBool(), strcmp(id, "MM_CHECK_ITEM") == 0) << id;
    }
    // One block for the whole disk; the first disk is as it was.
    EXPECT_EQ(main->Graph()->Blocks().size(), 1u);
    main->DriveCombo()->setCurrentIndex(0);
    EXPECT_EQ(list->count(), FIRST_DISK_ROWS);
    EXPECT_TRUE(list->RowItem(ROW_SYSTEM)->ErrorText().isEmpty());
}

TEST_F(PartitionList, ARowChosenFromTheListTheGraphOrTheMenuBecomesCurrentEverywhere) {
    PARTITION_LIST* list = main->List();
    DISK_GRAPH* graph = main->Graph();
    auto expectCurrent = [&](int row) {
        EXPECT_EQ(g_CurrentPartition, row);
        EXPECT_EQ(list->currentRow(), row - 1);
        for (int r = 1; r <= FIRST_DISK_ROWS; r++) EXPECT_EQ(PartitionItem(main, r)->isChecked(), r == row) << r;
    };
    // The list: a click on a row, then the arrow keys.
    list->scrollToItem(list->RowItem(ROW_DATA));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->RowItem(ROW_DATA)).center());
    expectCurrent(ROW_DATA);
    QTest::keyClick(list, Qt::Key_Down);
    expectCurrent(ROW_FAT32);
    // The graph: a click on the NTFS block.
    const GRAPH_BLOCK* ntfs = graph->BlockOfRow(ROW_NTFS);
    ASSERT_TRUE(ntfs);
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint((ntfs->Left + ntfs->Right) / 2, (ntfs->Top + ntfs->Bottom) / 2));
    expectCurrent(ROW_NTFS);
    EXPECT_TRUE(list->hasFocus()) << "the graph hands the focus to its list";
    // The menu, also the item of the current row again.
    PartitionItem(main, ROW_LINUX)->trigger();
    expectCurrent(ROW_LINUX);
    PartitionItem(main, ROW_LINUX)->trigger();
    expectCurrent(ROW_LINUX);
}

TEST_F(PartitionList, DescriptionsShowLetterLabelAndTypeWithTheAmpersandsDoubled) {
    PARTITION_INFO* data = nullptr;
    PARTITION_INFO* system = nullptr;
    PARTITION_INFO* extended = nullptr;
    PARTITION_INFO* tiny = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, ROW_DATA, &data, nullptr));
    ASSERT_TRUE(GetPartitionRow(1, ROW_SYSTEM, &system, nullptr));
    ASSERT_TRUE(GetPartitionRow(1, ROW_EXTENDED, &extended, nullptr));
    ASSERT_TRUE(GetPartitionRow(2, 1, &tiny, nullptr));
    const QString e = QString(QChar(data->Letter));
    EXPECT_EQ(PartitionDescription(data, true), e + QStringLiteral(": DATA && CO (FAT)"));
    EXPECT_EQ(PartitionDescription(data, false), e + QStringLiteral(": DATA & CO (FAT)"));
    EXPECT_EQ(PartitionDescription(extended, true), QStringLiteral("(Extended)"));
    EXPECT_EQ(SelectedPartitionText(data, true),
              QStringLiteral("Selected Partition: ") + e + QStringLiteral(": DATA && CO (FAT) Serial Number: 3333:CCCC"));
    EXPECT_EQ(TypeTextWithCode(data), QStringLiteral("06 (Hex)  FAT"));
    EXPECT_EQ(TypeTextWithCode(extended), QStringLiteral("05 (Hex)  Extended"));
    QString active;
    bool bootManager = true;
    EXPECT_EQ(ActivePartitionText(&active, 1, &bootManager), RC_OK);
    EXPECT_EQ(active, QString(QChar(system->Letter)) + QStringLiteral(": SYSTEM (FAT)"));
    EXPECT_FALSE(bootManager);
    // A second disk without an active partition names its first one that
    // can be hidden.
    ASSERT_FALSE(tiny->Flags & PI_ACTIVE);
    ASSERT_TRUE(tiny->Ops & OP_HIDE);
    EXPECT_EQ(ActivePartitionText(&active, 2, nullptr), RC_OK);
    EXPECT_EQ(active, PartitionDescription(tiny, true));
}

struct RELOCATION {
    const char* What;
    uint8_t Type;                   // the operation type of the last progress window
    int Row;                        // the row operated on
    int Current;                    // the row current after it
    const char* CurrentType;
};

// Each operation runs in the engine on the disk; the list is refreshed as
// the dialogs' end refreshes it.
TEST_F(PartitionList, AfterAnOperationThePartitionItChangedIsCurrent) {
    const RELOCATION cases[] = {
        {"delete a logical partition: the free space in its place", OPTYPE_DELETE, ROW_BROKEN, ROW_BROKEN,
         "Free Space"},
        {"create at the start of the free space: the new partition", OPTYPE_CREATE, ROW_FREE - 1, ROW_FREE - 1,
         "Unformatted"},
        {"create at the end of a free space: the new partition after it", OPTYPE_CREATE_AT_END, ROW_FREE, ROW_FREE + 1,
         "Unformatted"},
        {"another operation: the partition itself", OPTYPE_FORMAT, ROW_HIDDEN, ROW_HIDDEN, "Hidden FAT"},
    };
    for (const RELOCATION& c : cases) {
        SCOPED_TRACE(c.What);
        PARTITION_INFO* pi = nullptr;
        ASSERT_TRUE(GetPartitionRow(1, c.Row, &pi, nullptr));
        const uint32_t start = pi->StartSect;
        RC rc = RC_OK;
        SetOperationType(c.Type);
        if (c.Type == OPTYPE_DELETE) rc = enDelete(pi);
        else if (c.Type == OPTYPE_CREATE) rc = enCreate(pi, FS_NO_FS, nullptr, 2 * 16065, pi->StartSect, 0);
        else if (c.Type == OPTYPE_CREATE_AT_END)
            rc = enCreate(pi, FS_NO_FS, nullptr, 2 * 16065, pi->StartSect + pi->NumSects - 2 * 16065, 0);
        ASSERT_EQ(rc, RC_OK);
        FinishOperation(rc, pi, start);
        EXPECT_EQ(g_CurrentPartition, c.Current);
        ASSERT_TRUE(main->List()->RowItem(c.Current));
        EXPECT_EQ(main->List()->RowItem(c.Current)->Texts().Type, QString::fromLatin1(c.CurrentType));
        EXPECT_EQ(main->List()->currentRow(), c.Current - 1);
        EXPECT_TRUE(PartitionItem(main, c.Current)->isChecked());
        EXPECT_EQ(main->List()->count(), RowCount(1));
    }
    // sfdisk sees the changes: a logical partition gone, two new ones.
    const std::vector<DUMPED> dumped = SfdiskDump(disks.First);
    EXPECT_EQ(dumped.size(), 11u);
}

}  // namespace
