// The capability-driven enabling of the main window: for every row of both
// disks the main menu's items, the pop-up items and the option buttons are
// enabled exactly as the partition's operation flags allow, the resize and
// move controls of an extended partition are relabelled and lead to the
// left-boundary resize, a hidden partition offers "Unhide", and operations
// without a dialog stay greyed.
#include <QAction>
#include <map>
#include <string>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "engine/bootmgr/bootmanager.h"
#include "engine/ops/enops.h"
#include "engine/tables/partinfo.h"
#include "pm/diskgraph.h"
#include "pm/listrefresh.h"
#include "pm/startup.h"
#include "pm/mainmenu.h"
#include "pm/mainwindow.h"
#include "pm/menuenabling.h"
#include "pm/operationcommands.h"
#include "pm/partitionlist.h"
#include "pm/partitionrows.h"
#include "tests/pm/pmdisks.h"

using namespace pmdisks;

namespace {

// One operation's objects and when they are to be enabled.
struct OFFER {
    // Unused slots are null, since aggregate initialisation zero-fills what a row leaves out, so
    // loops over Objects must skip null ids. Each row needs a main-menu id among its names,
    // because OperationOf finds the operation through it.
    const char* Objects[3];
    // A plain function pointer, so the lambdas in OFFERS may not capture anything. They judge only
    // the row passed in.
    bool (*Allowed)(const PARTITION_INFO* pi);
};

// Tests a MOP_ flag in the MoreOps byte. The OP_ flags live in another byte, Ops, so passing one
// here would compile and silently test the wrong bit.
bool More(const PARTITION_INFO* pi, uint8_t bit) { return pi->MoreOps & bit; }
bool Ops(const PARTITION_INFO* pi, uint8_t bit) { return pi->Ops & bit; }

// The expected state of each control, kept apart from the window's own code. The Boot Manager rows
// read single bits from the top of BmCaps: with 0xA0000000, bits 31 and 29 are set, so only the
// install and change items are expected on. Hide is expected for either flag, because one item
// serves both hiding and unhiding. The preferences row does not look at the partition at all, so a
// test with a Boot Manager installed has to leave it out.
const OFFER OFFERS[] = {
    {{"INFO_BUTN", "INFO_ITEM", "MM_INFO_ITEM"}, [](const PARTITION_INFO* pi) { return More(pi, MOP_INFO); }},
    {{"CHECK_ITEM", "MM_CHECK_ITEM"}, [](const PARTITION_INFO* pi) { return More(pi, MOP_CHECK); }},
    {{"MOVE_BUTN", "MOVE_ITEM", "MM_MOVE_ITEM"}, [](const PARTITION_INFO* pi) { return More(pi, MOP_MOVE); }},
    {{"CONVERT_ITEM", "MM_CONVERT_ITEM"}, [](const PARTITION_INFO* pi) { return More(pi, MOP_CONVERT); }},
    {{"RESIZE_BUTN", "RESIZE_ITEM", "MM_RESIZE_ITEM"}, [](const PARTITION_INFO* pi) { return More(pi, MOP_RESIZE); }},
    {{"CREATE_BUTN", "CREATE_ITEM", "MM_CREATE_ITEM"}, [](const PARTITION_INFO* pi) { return More(pi, MOP_CREATE); }},
    {{"DELETE_ITEM", "MM_DELETE_ITEM"}, [](const PARTITION_INFO* pi) { return More(pi, MOP_DELETE); }},
    {{"FORMAT_ITEM", "MM_FORMAT_ITEM"}, [](const PARTITION_INFO* pi) { return More(pi, MOP_FORMAT); }},
    {{"ROOT_ITEM", "MM_ROOT_ITEM"}, [](const PARTITION_INFO* pi) { return Ops(pi, OP_ROOT_SIZE); }},
    {{"CLUST_BUTN", "CLUSTER_ITEM", "MM_CLUSTER_ITEM"}, [](const PARTITION_INFO* pi) { return Ops(pi, OP_CLUSTER_SIZE); }},
    {{"BOOTABLE_ITEM", "MM_BOOTABLE_ITEM"}, [](const PARTITION_INFO* pi) { return Ops(pi, OP_SET_ACTIVE); }},
    {{"BAD_SECT_ITEM", "MM_BAD_SECT_ITEM"}, [](const PARTITION_INFO* pi) { return Ops(pi, OP_RETEST); }},
    {{"HIDE_ITEM", "MM_HIDE_ITEM"},
     [](const PARTITION_INFO* pi) { return Ops(pi, OP_UNHIDE) || (!Ops(pi, OP_UNHIDE) && Ops(pi, OP_HIDE)); }},
    {{"COPY_BUTN", "COPY_ITEM", "MM_COPY_ITEM"}, [](const PARTITION_INFO* pi) { return Ops(pi, OP_COPY); }},
    {{"LABEL_ITEM", "MM_LABEL_ITEM"}, [](const PARTITION_INFO* pi) { return Ops(pi, OP_LABEL); }},
    {{"FAT_PROPS_ITEM", "MM_FAT_PROPS_ITEM"}, [](const PARTITION_INFO* pi) { return pi->Kind == FS_FAT; }},
    {{"MM_BTMN_INST_ITEM"}, [](const PARTITION_INFO* pi) { return (pi->BmCaps >> 31 & 1) != 0; }},
    {{"MM_BTMN_ADD_ITEM"}, [](const PARTITION_INFO* pi) { return (pi->BmCaps >> 30 & 1) != 0; }},
    {{"MM_BTMN_CHG_ITEM"}, [](const PARTITION_INFO* pi) { return (pi->BmCaps >> 29 & 1) != 0; }},
    {{"MM_BTMN_DEFAULT_ITEM"}, [](const PARTITION_INFO* pi) { return (pi->BmCaps >> 28 & 1) != 0; }},
    {{"MM_BTMN_DEL_ITEM"}, [](const PARTITION_INFO* pi) { return (pi->BmCaps >> 27 & 1) != 0; }},
    {{"MM_BTMN_PREF_ITEM"}, [](const PARTITION_INFO*) { return false; }},   // no Boot Manager on the disks
};

// Finds a control by object name anywhere below the main window. False is returned both for a
// greyed control and for a missing one; found tells them apart, so a misspelt id can be noticed.
bool Enabled(QWidget* main, const char* id, bool* found) {
    QObject* o = main->findChild<QObject*>(QString::fromLatin1(id));
    *found = o != nullptr;
    // Menu entries are QActions and buttons are QWidgets, two unrelated branches of QObject, hence
    // one cast for each. qobject_cast passes null through, so a missing object falls to the final
    // return.
    if (auto* a = qobject_cast<QAction*>(o)) return a->isEnabled();
    if (auto* w = qobject_cast<QWidget*>(o)) return w->isEnabled();
    return false;
}

// Returns an empty string when nothing fits the id. The tests compare with non-empty labels, so a
// missing control shows up as a mismatch.
QString Text(QWidget* main, const char* id) {
    QObject* o = main->findChild<QObject*>(QString::fromLatin1(id));
    if (auto* a = qobject_cast<QAction*>(o)) return a->text();
    if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->text();
    return QString();
}

class Enabling : public MainWindowTest {
protected:
    void SetUp() override {
        // The base fixture goes first because the callback below acts on the window that it sets
        // up.
        MainWindowTest::SetUp();
        // The advanced items of the pop-up menu are there to be judged too.
        AdvDlgItemCallback();
    }
    // Brings the window to one row the way a user would, through the drive item and the list, so
    // that the enabling code runs by itself.
    void Choose(int disk, int row) {
        // Row numbers start again at 1 on each disk, so the disk has to be switched before the row
        // is chosen. The switch is skipped when the disk is already the current one.
        if (disk != g_CurrentDisk) DriveItemCallback(disk, true);
        main->List()->ChooseRow(row);
        // A failed ASSERT in a helper leaves only the helper: the failure is recorded, but the
        // calling test carries on with its next statement.
        ASSERT_EQ(g_CurrentPartition, row);
    }
};

// The operation of a main-menu item.
OPERATION OperationOf(const char* const objects[3]) {
    static const std::map<std::string, OPERATION> BY_ITEM = {
        {"MM_CLUSTER_ITEM", OPERATION::CLUSTER},       {"MM_CHECK_ITEM", OPERATION::CHECK},
        {"MM_COPY_ITEM", OPERATION::COPY},             {"MM_CREATE_ITEM", OPERATION::CREATE},
        {"MM_DELETE_ITEM", OPERATION::DELETE},         {"MM_FORMAT_ITEM", OPERATION::FORMAT},
        {"MM_INFO_ITEM", OPERATION::INFO},             {"MM_LABEL_ITEM", OPERATION::LABEL},
        {"MM_MOVE_ITEM", OPERATION::MOVE},             {"MM_RESIZE_ITEM", OPERATION::RESIZE},
        {"MM_FAT_PROPS_ITEM", OPERATION::FAT_PROPS},   {"MM_BAD_SECT_ITEM", OPERATION::BAD_SECT},
        {"MM_HIDE_ITEM", OPERATION::HIDE},             {"MM_ROOT_ITEM", OPERATION::ROOT},
        {"MM_BOOTABLE_ITEM", OPERATION::BOOTABLE},     {"MM_CONVERT_ITEM", OPERATION::CONVERT},
        {"MM_BTMN_INST_ITEM", OPERATION::BTMN_INST},   {"MM_BTMN_PREF_ITEM", OPERATION::BTMN_PREF},
        {"MM_BTMN_ADD_ITEM", OPERATION::BTMN_ADD},     {"MM_BTMN_CHG_ITEM", OPERATION::BTMN_CHG},
        {"MM_BTMN_DEFAULT_ITEM", OPERATION::BTMN_DEFAULT}, {"MM_BTMN_DEL_ITEM", OPERATION::BTMN_DEL},
    };
    for (int i = 0; i < 3; i++)
        if (objects[i])
            if (auto it = BY_ITEM.find(objects[i]); it != BY_ITEM.end()) return it->second;
    return OPERATION::COUNT;
}

TEST_F(Enabling, WithoutTheirDialogsTheOperationsStayGreyed) {
    for (int row = 1; row <= FIRST_DISK_ROWS; row++) {
        Choose(1, row);
        for (const OFFER& offer : OFFERS)
            for (const char* id : offer.Objects) {
                if (!id) continue;
                const OPERATION op = OperationOf(offer.Objects);
                // Catches a row added to OFFERS without a matching entry in the map of
                // OperationOf, before COUNT could be used as an operation.
                ASSERT_NE(op, OPERATION::COUNT) << id;
                // Operations that do have a callback are passed over here; their state depends on
                // the partition, which the next test covers.
                if (OperationCallback(op)) continue;
                bool found = false;
                // Enabled has to run before found is looked at, since the call is what fills it
                // in.
                EXPECT_FALSE(Enabled(main, id, &found)) << id << " row " << row;
                EXPECT_TRUE(found) << id;
            }
    }
}

TEST_F(Enabling, EveryRowEnablesWhatItsCapabilitiesAllow) {
    StandInForEveryOperation();
    for (int disk : {1, 2}) {
        const int rows = RowCount(disk);
        // Without rows the inner loop would not run and the test would pass without having
        // compared anything.
        ASSERT_GT(rows, 0);
        for (int row = 1; row <= rows; row++) {
            Choose(disk, row);
            PARTITION_INFO* pi = nullptr;
            // Reads the row from the engine's side, so the controls are compared with the flags of
            // the very partition that was just chosen.
            ASSERT_TRUE(GetPartitionRow(disk, row, &pi, nullptr));
            for (const OFFER& offer : OFFERS)
                for (const char* id : offer.Objects) {
                    if (!id) continue;
                    bool found = false;
                    // Compares both ways: a control that is on without its flag fails just like
                    // one that is off despite it.
                    EXPECT_EQ(Enabled(main, id, &found), offer.Allowed(pi)) << id << " disk " << disk << " row " << row;
                    EXPECT_TRUE(found) << id;
                }
        }
    }
}

// What the rules of the engine give these partitions, seen in the menus.
TEST_F(Enabling, ThePartitionsOfferWhatTheirKindsAllow) {
    // Unlike the sweep above, which derives its expectations from the flags, the cases here are
    // written out by hand, so wrong flags from the engine are noticed too.
    StandInForEveryOperation();
    struct {
        int Row;
        // On and Off name only the telling items of a row; an item in neither list is not judged.
        std::vector<const char*> On;
        std::vector<const char*> Off;
    } cases[] = {
        // The first disk's active primary is never offered hide.
        {ROW_SYSTEM, {"MM_FORMAT_ITEM", "MM_CLUSTER_ITEM", "MM_ROOT_ITEM", "MM_LABEL_ITEM"},
         {"MM_HIDE_ITEM", "MM_BOOTABLE_ITEM", "MM_CREATE_ITEM"}},
        {ROW_HIDDEN, {"MM_HIDE_ITEM", "MM_BOOTABLE_ITEM"}, {"MM_CREATE_ITEM"}},
        // Logical partitions in it: no delete; its neighbours hold it in place.
        {ROW_EXTENDED, {"MM_RESIZE_ITEM"}, {"MM_DELETE_ITEM", "MM_FORMAT_ITEM", "MM_MOVE_ITEM", "MM_FAT_PROPS_ITEM"}},
        {ROW_FAT32, {"MM_CLUSTER_ITEM", "MM_FAT_PROPS_ITEM"}, {"MM_CONVERT_ITEM", "MM_ROOT_ITEM"}},
        {ROW_NTFS, {"MM_CHECK_ITEM", "MM_FORMAT_ITEM"}, {"MM_CLUSTER_ITEM", "MM_FAT_PROPS_ITEM", "MM_ROOT_ITEM"}},
        // Its volume could not be counted: format and check only.
        {ROW_BROKEN, {"MM_FORMAT_ITEM", "MM_CHECK_ITEM"}, {"MM_RESIZE_ITEM", "MM_LABEL_ITEM", "MM_CLUSTER_ITEM"}},
        {ROW_FREE, {"MM_CREATE_ITEM", "CREATE_BUTN", "MM_BTMN_INST_ITEM"}, {"MM_DELETE_ITEM", "MM_FORMAT_ITEM"}},
    };
    for (const auto& c : cases) {
        Choose(1, c.Row);
        bool found = false;
        for (const char* id : c.On) EXPECT_TRUE(Enabled(main, id, &found)) << id << " row " << c.Row;
        // A missing object would count as off here, but these ids are all in OFFERS, and the sweep
        // above checks that each of those exists.
        for (const char* id : c.Off) EXPECT_FALSE(Enabled(main, id, &found)) << id << " row " << c.Row;
    }
    // Convert follows the engine: offered for FAT16 once it has the conversion.
    Choose(1, ROW_SYSTEM);
    bool found = false;
    // The expected value is asked of the engine at run time, so the test holds with or without the
    // conversion.
    EXPECT_EQ(Enabled(main, "MM_CONVERT_ITEM", &found), HpfsConversionAvailable());
}

TEST_F(Enabling, AnExtendedPartitionRelabelsResizeAndMoveAndAHiddenOneOffersUnhide) {
    StandInForEveryOperation();
    // The extended partition comes twice, with the hidden one between and an ordinary one last.
    // This order makes the labels change in both directions, so a label left over from the
    // previous row is caught.
    struct {
        int Row;
        const char* ResizeButton;
        const char* MoveButton;
        const char* ResizeItem;
        const char* MoveItem;
        // The operation that the move controls must start. It differs by row because the same
        // button and item stand for the left-boundary resize on an extended partition.
        OPERATION MoveRuns;
        const char* Hide;
    } cases[] = {
        {ROW_EXTENDED, "&Resize >", "< Re&size", "&Resize >...", "< Re&size...", OPERATION::RESIZE_LEFT,
         "&Hide Partition..."},
        {ROW_HIDDEN, "&Resize", "&Move", "&Resize...", "&Move...", OPERATION::MOVE, "Unhi&de Partition..."},
        {ROW_EXTENDED, "&Resize >", "< Re&size", "&Resize >...", "< Re&size...", OPERATION::RESIZE_LEFT,
         "&Hide Partition..."},
        {ROW_SYSTEM, "&Resize", "&Move", "&Resize...", "&Move...", OPERATION::MOVE, "&Hide Partition..."},
    };
    for (const auto& c : cases) {
        // Adds the row number to each failure message of this pass, as the checks below do not
        // print it themselves.
        SCOPED_TRACE(c.Row);
        Choose(1, c.Row);
        EXPECT_EQ(Text(main, "RESIZE_BUTN"), QString::fromLatin1(c.ResizeButton));
        EXPECT_EQ(Text(main, "MOVE_BUTN"), QString::fromLatin1(c.MoveButton));
        for (const char* id : {"RESIZE_ITEM", "MM_RESIZE_ITEM"}) EXPECT_EQ(Text(main, id), QString::fromLatin1(c.ResizeItem));
        for (const char* id : {"MOVE_ITEM", "MM_MOVE_ITEM"}) EXPECT_EQ(Text(main, id), QString::fromLatin1(c.MoveItem));
        for (const char* id : {"HIDE_ITEM", "MM_HIDE_ITEM"}) EXPECT_EQ(Text(main, id), QString::fromLatin1(c.Hide));
        // Drops the calls recorded in earlier passes, so the comparison below sees only this
        // row's.
        OperationsCalled().clear();
        // click() does nothing on a disabled button, so the calls are checked only where the
        // button is enabled.
        if (auto* move = main->findChild<QPushButton*>(QStringLiteral("MOVE_BUTN")); move->isEnabled()) {
            move->click();
            main->findChild<QAction*>(QStringLiteral("MM_MOVE_ITEM"))->trigger();
            // One entry from the button and one from the main-menu item: for a row that moves, the
            // list must be MOVE, MOVE.
            EXPECT_EQ(OperationsCalled(), std::vector<int>(2, int(c.MoveRuns)));
        }
    }
}

// With a Boot Manager installed in the free space: its preferences item and
// the menu items of every partition follow the Boot Manager capabilities.
TEST_F(Enabling, TheBootManagerMenuFollowsTheBootManager) {
    StandInForEveryOperation();
    // The volume that cannot be counted would stop the engine's changes.
    PARTITION_INFO* broken = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, ROW_BROKEN, &broken, nullptr));
    // The engine is called directly, and the row count changes with it. That is why the free space
    // is looked up afterwards, as the last row, and its kind is asserted before use.
    ASSERT_EQ(enDelete(broken), RC_OK);
    PARTITION_INFO* free = nullptr;
    ASSERT_TRUE(GetPartitionRow(1, RowCount(1), &free, nullptr));
    ASSERT_EQ(free->Kind, FS_FREE);
    ASSERT_EQ(enInstallBootManager(free, 0), RC_OK);
    // The installation bypassed the window, so the flag and the list are brought up to date by
    // hand before any row is chosen or read.
    UpdateBootManagerFlag();
    RefreshPartitionList(1);
    bool installed = false;
    // Looks for the new partition by the type text in the list, which shows that the refresh
    // reached the display as well as the engine.
    for (int row = 1; row <= RowCount(1); row++)
        installed = installed || main->List()->RowItem(row)->Texts().Type == QStringLiteral("Boot Manager");
    EXPECT_TRUE(installed);
    // Remembers whether any item was expected on. If all capabilities were off, every comparison
    // below would match and prove little.
    bool offered = false;
    for (int row = 1; row <= RowCount(1); row++) {
        Choose(1, row);
        PARTITION_INFO* pi = nullptr;
        ASSERT_TRUE(GetPartitionRow(1, row, &pi, nullptr));
        bool found = false;
        // Preferences belong to the Boot Manager as a whole, so the item must be on for each row,
        // whatever partition is chosen.
        EXPECT_TRUE(Enabled(main, "MM_BTMN_PREF_ITEM", &found)) << row;
        for (const OFFER& offer : OFFERS)
            for (const char* id : offer.Objects)
                if (id && QByteArray(id).startsWith("MM_BTMN_") && QByteArray(id) != "MM_BTMN_PREF_ITEM") {
                    // The preferences item is filtered out above because its row in OFFERS expects
                    // it off, which holds only for disks without a Boot Manager.
                    EXPECT_EQ(Enabled(main, id, &found), offer.Allowed(pi)) << id << " row " << row;
                    offered = offered || offer.Allowed(pi);
                }
    }
    EXPECT_TRUE(offered) << "some partition may go on the menu";
}

TEST_F(Enabling, ButtonsAndItemsRunTheirOperation) {
    StandInForEveryOperation();
    Choose(1, ROW_SYSTEM);
    main->findChild<QPushButton*>(QStringLiteral("INFO_BUTN"))->click();
    main->findChild<QAction*>(QStringLiteral("FORMAT_ITEM"))->trigger();
    main->findChild<QAction*>(QStringLiteral("MM_LABEL_ITEM"))->trigger();
    // One control of each sort was used: an option button, a pop-up item and a main-menu item. The
    // exact list also shows that each ran once and in the order pressed.
    EXPECT_EQ(OperationsCalled(), (std::vector<int>{int(OPERATION::INFO), int(OPERATION::FORMAT), int(OPERATION::LABEL)}));
}

}  // namespace
