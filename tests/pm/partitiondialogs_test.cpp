// The dialogs without a graph, opened from the menu and the pop-up menu (and
// create also from its option button), filled from the keyboard and judged
// on the image: create at the beginning and the end of a free space that
// crosses cylinder 1024 (FAT, HPFS, unformatted) with the truncation notice
// and the once-per-crossing warning; delete with and without the label;
// format with the label typed to confirm; set active; hide and unhide; the
// root-directory entries up and down; the bad-sector retest; an engine
// failure shown instead of taken as done.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "engine/bootmgr/bootmanager.h"
#include "engine/tables/partinfo.h"
#include "platform/os2.h"
#include "platform/plat.h"
#include "pm/createsizefield.h"
#include "pm/listrefresh.h"
#include "pm/mainwindow.h"
#include "pm/modaldialog.h"
#include "pm/partitiondialogs.h"
#include "pm/resizewindow.h"
#include "pm/rootentriesfield.h"
#include "pm/startup.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"
#include "tests/pm/dialogdisks.h"

using namespace dialogdisks;

namespace {

constexpr uint32_t LIMIT = 1024 * CYL;  // the first sector at cylinder 1024

// Reads a little-endian 16-bit value, as FAT boot sectors and FAT16 entries store them: the bytes
// 00 02 give 512. The caller must make sure that at + 1 lies inside the vector.
uint16_t Word(const std::vector<uint8_t>& s, size_t at) { return uint16_t(s[at] | s[at + 1] << 8); }

// Chooses the item of a combo box with the arrow keys.
void ChooseItem(QComboBox* combo, const QString& text) {
    // findText gives -1 for an item that is not in the list. The assertion then leaves this helper
    // before the loop below, which could never reach an index of -1. It ends the helper alone: the
    // calling test goes on with the selection unchanged.
    const int target = combo->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    combo->setFocus(Qt::TabFocusReason);
    // One key press for each step, so the dialog sees every item passed on the way as a selection,
    // just as it does with a user at the keyboard.
    while (combo->currentIndex() != target)
        QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
}

// One FAT16 partition (cylinders 1-20), then free space to cylinder 1100.
class CreateDialog : public DialogTest {
protected:
    std::unique_ptr<DISK> disk;

    // The partition takes cylinders 1-20 counted from 1, so the free space begins at sector 20 *
    // CYL. It is made the current row here, and the tests open the create dialog on it without
    // choosing again.
    void SetUp() override {
        DialogTest::SetUp();
        disk = std::make_unique<DISK>(dir, "c.img", 1100, std::vector<PART>{{'p', 1, 20, 16, "SIXTEEN"}});
        StartOn({disk.get()});
        ChooseStart(20ull * CYL, true);
    }

    // Opens the dialog; the notices that come up on the way are noted.
    QWidget* Open(ROAD road, BOXES& boxes) {
        (void)boxes;
        // The recorder is not handed on: it collects message boxes by being alive while the dialog
        // opens. The parameter makes the caller create it first; one created after this call would
        // miss the truncation notice.
        return OpenBy(road, "CREATE_ITEM", "CREATE_BUTN", "CREATE_WIN");
    }
};

// One run of the create dialog: how it is opened, what is entered, and what the partition table
// must say afterwards. A zero in Type, End or Size switches to a looser check or to none.
struct CREATE_CASE {
    const char* Name;
    ROAD Road;
    const char* Kind;      // the list's item
    const char* Label;     // nullptr: none typed
    const char* Megabytes;
    bool AtEnd;
    // With 0 the type byte is not compared. 0x16 and 0x17 are the hidden forms of 0x06 and 0x07,
    // which is what a second primary partition gets here.
    uint8_t Type;          // the type byte afterwards (hidden: a visible system partition is there)
    uint64_t End;          // where the partition ends (its first sector past it); 0: begins at the free space
    uint64_t Size;         // 0: the typed size on the nearest cylinder
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// in place of the raw bytes of the struct, so it has to stay in the namespace of CREATE_CASE.
void PrintTo(const CREATE_CASE& c, std::ostream* os) { *os << c.Name; }


// The two cases at the end differ in where the end is: FAT has to stop at cylinder 1024, while
// HPFS may run to the end of the disk at cylinder 1100.
const CREATE_CASE CREATE_CASES[] = {
    {"FatAtTheBeginningFromTheMenu", ROAD::MENU, "FAT", "NEWONE", "100", false, 0x16, 0, 0},
    {"FatAtTheEndStopsAtCylinder1024FromThePopup", ROAD::POPUP, "FAT", "ENDING", "100", true, 0x16, LIMIT, 0},
    {"HpfsAtTheEndFromTheButton", ROAD::BUTTON, "HPFS", "HIGH", "60", true, 0x17, 1100ull * CYL, 0},
    {"UnformattedAtTheBeginningFromTheMenu", ROAD::MENU, "Unformatted", nullptr, "30", false, 0, 0, 0},
};

class CreateCases : public CreateDialog, public ::testing::WithParamInterface<CREATE_CASE> {};

// Fills in the dialog from the keyboard, waits for the progress window, then judges the result
// from the image with outside tools and not from the program's own list.
TEST_P(CreateCases, ThePartitionIsMadeWhereAndAsChosen) {
    const CREATE_CASE& c = GetParam();
    QWidget* w = nullptr;
    {
        // The inner scope ends this recorder before the next one starts, so that a text shown by
        // the creation itself is not mixed with the notice of the opening.
        BOXES notices;
        w = Open(c.Road, notices);
        ASSERT_TRUE(w);
        EXPECT_TRUE(notices.Saw(QStringLiteral("FAT partitions must exist prior to cylinder 1024")))
            << "the free space crosses cylinder 1024";
    }
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Create Primary Partition"));
    BOXES boxes;
    ChooseItem(FindControl<QComboBox>(w, "CD_FS_COMBO"), QString::fromLatin1(c.Kind));
    if (c.Label) Type(FindControl(w, "LABEL"), QString::fromLatin1(c.Label));
    // Nothing is clicked for the beginning: the dialog must come up with that choice already made,
    // or the start compared below would be wrong.
    if (c.AtEnd) QTest::mouseClick(FindControl<QRadioButton>(w, "CD_END_BUTN"), Qt::LeftButton);
    QWidget* size = FindControl(w, CREATE_SIZE_FIELD_ID);
    // The size goes in last, because Return in this field is what starts the creation.
    Type(size, QString::fromLatin1(c.Megabytes));
    QTest::keyClick(size, Qt::Key_Return);
    // If no progress window came up, a message box most likely refused the input, so its text is
    // added to the failure.
    ASSERT_TRUE(PressProgressOk("W_CREATING")) << (boxes.Texts.empty() ? "" : boxes.Texts[0].toStdString());
    EXPECT_FALSE(FindWindow("CREATE_WIN"));

    // A megabyte is 2048 sectors of 512 bytes, so "100" becomes 204800 sectors.
    const uint64_t typed = uint64_t(atof(c.Megabytes) * 2048);
    std::vector<ptfix::Part> parts = disk->Parts();
    ASSERT_EQ(parts.size(), 2u) << disk->Dump();
    // The old partition lies at the front of the disk, so the new one is second wherever in the
    // free space it was put.
    const ptfix::Part made = parts[1];
    // The table leaves Size at 0 throughout, so the tolerance of half a cylinder applies. With
    // 16065 sectors to a cylinder, 100 MB is 204800 sectors or 12.75 cylinders; 13 cylinders are
    // 208845, which is 4045 away and within the 8033 allowed.
    if (c.Size) EXPECT_EQ(made.size, c.Size);
    else EXPECT_NEAR(double(made.size), double(typed), CYL / 2 + 1) << "on the nearest cylinder";
    if (c.End) EXPECT_EQ(made.start + made.size, c.End) << disk->Dump();
    else EXPECT_EQ(made.start, 20ull * CYL) << disk->Dump();
    if (c.Type) EXPECT_EQ(made.type, c.Type) << disk->Dump();
    // The file system checks are run for the FAT cases alone; for HPFS and unformatted partitions
    // the table entry is all that is compared.
    if (c.Type == 0x16) {
        std::string out;
        EXPECT_EQ(disk->Fsck(made.start, &out), 0) << out;
        if (c.Label) EXPECT_NE(disk->Mtools("mlabel -s", made.start).find(c.Label), std::string::npos);
    }
    std::string out;
    // The neighbour must come through unharmed: its file system is still consistent and its files
    // are those recorded before the program started.
    EXPECT_EQ(disk->Fsck(disk->Starts[0], &out), 0) << out;
    EXPECT_EQ(disk->Files(disk->Starts[0]), disk->Before[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateCases, ::testing::ValuesIn(CREATE_CASES),
                         [](const auto& info) { return std::string(info.param.Name); });

// With the Boot Manager installed (and so active) the set-active dialog says
// that it will be disabled; OK makes the chosen partition the active one.
TEST_F(CreateDialog, SetActiveOverTheBootManagerSaysItDisablesIt) {
    PARTITION_INFO* free = Current();
    ASSERT_TRUE(free && free->Kind == FS_FREE);
    // This goes straight to the engine, past the windows. The flag and the list therefore have to
    // be brought up to date by the two calls that follow before a dialog is opened on them.
    ASSERT_EQ(enInstallBootManager(free, 0), RC_OK);
    UpdateBootManagerFlag();
    RefreshPartitionList(1);
    ChooseStart(disk->Starts[0]);
    QWidget* w = OpenBy(ROAD::MENU, "BOOTABLE_ITEM", nullptr, "SET_ACTIVE_WIN");
    ASSERT_TRUE(w);
    // The sentence may stand in any label of the dialog, so the texts of all of them are joined
    // and searched together.
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.join(QStringLiteral("\n")).contains(QStringLiteral("This will disable Boot Manager.")))
        << texts.join(QStringLiteral(" | ")).toStdString();
    BOXES questions;
    QTest::keyClick(w, Qt::Key_Return);
    Drain();
    EXPECT_FALSE(FindWindow("SET_ACTIVE_WIN"));
    std::vector<ptfix::Part> parts = disk->Parts();
    // The comparison works both ways: the chosen partition must have the active flag, and every
    // other entry, the Boot Manager's included, must have lost it.
    for (const ptfix::Part& p : parts) EXPECT_EQ(p.boot, p.start == disk->Starts[0]) << disk->Dump();
}

// A free space from cylinder 801 past cylinder 1024: FAT ends at the limit,
// 224 cylinders (1757.1 MB) at most, and that typed exactly makes them.
TEST_F(DialogTest, TheFatMaximumTypedExactlyFillsTheSpaceBelowCylinder1024) {
    DISK big(dir, "m.img", 1100, {{'p', 1, 800}});
    StartOn({&big});
    ChooseStart(800ull * CYL, true);
    QWidget* w = nullptr;
    {
        BOXES notices;
        w = OpenBy(ROAD::MENU, "CREATE_ITEM", "CREATE_BUTN", "CREATE_WIN");
        ASSERT_TRUE(w);
        EXPECT_TRUE(notices.Saw(QStringLiteral("FAT partitions must exist prior to cylinder 1024")));
    }
    QWidget* size = FindControl(w, CREATE_SIZE_FIELD_ID);
    // 224 cylinders are 3598560 sectors or 1757.109 MB, which the field shows with one decimal as
    // 1757.1.
    EXPECT_EQ(ShownMegabytes(FindControl<CREATE_SIZE_FIELD>(w, CREATE_SIZE_FIELD_ID)->value()), 1757.1);
    // Typed back, 1757.1 MB is about 3598541 sectors, some 20 short of 224 cylinders. Rounding
    // down to a whole cylinder would give 223 and leave a gap below the limit; the nearest
    // cylinder gives the full space.
    Type(size, QStringLiteral("1757.1"));
    QTest::keyClick(size, Qt::Key_Return);
    ASSERT_TRUE(PressProgressOk("W_CREATING"));
    const ptfix::Part made = big.At(800ull * CYL);
    EXPECT_EQ(made.size, 224ull * CYL) << big.Dump();
    std::string out;
    EXPECT_EQ(big.Fsck(made.start, &out), 0) << out;
}

TEST_F(CreateDialog, PastCylinder1023WarnsOncePerCrossingWithHpfs) {
    BOXES boxes;
    QWidget* w = Open(ROAD::MENU, boxes);
    ASSERT_TRUE(w);
    auto* field = FindControl<CREATE_SIZE_FIELD>(w, CREATE_SIZE_FIELD_ID);
    // FAT: the size ends below the limit.
    EXPECT_LE(field->value(), 2040.2);
    // HPFS is not held below cylinder 1024, so from here on the partition can cross the limit and
    // the boot warning can come up.
    ChooseItem(FindControl<QComboBox>(w, "CD_FS_COMBO"), QStringLiteral("HPFS"));
    // Counting starts here, after the notices of the opening and of the change of file system, so
    // that just the warnings caused by the clicks below are counted.
    const size_t before = boxes.Texts.size();
    auto count = [&] {
        size_t n = 0;
        for (size_t i = before; i < boxes.Texts.size(); i++)
            if (boxes.Texts[i].startsWith(QStringLiteral("The partition will not be bootable"))) n++;
        return n;
    };
    auto* end = FindControl<QRadioButton>(w, "CD_END_BUTN");
    auto* beginning = FindControl<QRadioButton>(w, "CD_BEG_BUTN");
    QTest::mouseClick(end, Qt::LeftButton);
    Drain();
    EXPECT_EQ(count(), 1u) << "at the end: past the limit";
    // Still past it: no second warning.
    Type(field, QStringLiteral("100"));
    // Leaving the field makes the dialog take the typed size. 100 MB at the end covers about
    // cylinders 1087 to 1100, still past the limit, so the state has not changed and no warning is
    // due.
    QTest::keyClick(field, Qt::Key_Tab);
    Drain();
    EXPECT_EQ(count(), 1u);
    // Back below it, then across again.
    QTest::mouseClick(beginning, Qt::LeftButton);
    // 100 MB from the beginning ends near cylinder 33, below the limit. That arms the warning
    // again without showing one.
    Drain();
    EXPECT_EQ(count(), 1u);
    QTest::mouseClick(end, Qt::LeftButton);
    Drain();
    EXPECT_EQ(count(), 2u);
    QTest::keyClick(w, Qt::Key_Escape);
    Drain();
    EXPECT_FALSE(FindWindow("CREATE_WIN"));
    EXPECT_EQ(disk->Parts().size(), 1u) << "Esc created nothing";
}

// The engine gives no limits for a Linux partition: the resize and root
// dialogs do not open and the code is shown.
TEST_F(DialogTest, AnEngineRefusalAtOpeningIsShown) {
    DISK linux(dir, "l.img", 40, {{'p', 1, 20}});
    StartOn({&linux});
    ChooseStart(linux.Starts[0]);
    // Both entries need one signature. The resize window takes a second argument, so a lambda
    // without captures, which converts to a plain function pointer, supplies it.
    const struct {
        const char* Name;
        MODAL_DIALOG* (*Build)(PARTITION_INFO*);
    } builders[] = {
        {"resize", [](PARTITION_INFO* pi) -> MODAL_DIALOG* { return OpenResizeWindow(pi, false); }},
        {"root", OpenRootWindow},
    };
    for (const auto& b : builders) {
        // A new recorder for each dialog, so that exactly one message is demanded of each of them
        // and not one of the two together.
        BOXES boxes;
        EXPECT_EQ(b.Build(Current()), nullptr) << b.Name;
        Drain();
        ASSERT_EQ(boxes.Texts.size(), 1u) << b.Name;
        EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("Error #"))) << boxes.Texts[0].toStdString();
    }
    // A refused opening must not leave limits behind in the shared control block.
    EXPECT_EQ(cb->Limits, nullptr);
}

// FAT16 partitions at cylinders 1-20 (active), 21-40 and 41-60 (no label);
// an extended partition 61-100 with a FAT16 logical partition 61-80.
const std::vector<PART> PARTS = {
    {'p', 1, 20, 16, "SIXTEEN", nullptr, "", true, true},
    {'p', 21, 40, 16, "OTHER"},
    {'p', 41, 60, 16, nullptr},
    {'e', 61, 100},
    {'l', 61, 80, 16, "LOGICAL"},
};
// Indexes into PARTS and, in the same order, into the Starts and Before of the disk. A partition
// added to or moved in PARTS has to be added or moved here as well.
enum { SYSTEM, OTHER, NAMELESS, EXTENDED, LOGICAL };

class PartitionDialogs : public DialogTest {
protected:
    std::unique_ptr<DISK> disk;

    void SetUp() override {
        DialogTest::SetUp();
        disk = std::make_unique<DISK>(dir, "p.img", 100, PARTS);
        StartOn({disk.get()});
        // The pop-up menu with the advanced items.
        QAction* advanced = main->findChild<QAction*>(QStringLiteral("MM_ADV_DLG_ITEM"));
        ASSERT_TRUE(advanced);
        // Triggering turns the switch over, so it is done only when the switch is off; otherwise
        // the advanced items would disappear.
        if (!advanced->isChecked()) advanced->trigger();
    }
    void TearDown() override {
        // A test that stops at a failed assertion can leave its fault in place. It is removed
        // before the base class cleans up, so that neither the cleanup nor the next test runs into
        // it.
        plat::ClearFaults();
        DialogTest::TearDown();
    }

    uint64_t Start(int index) const { return disk->Starts[size_t(index)]; }
    // No option button is given, so the road has to be the menu or the pop-up menu.
    QWidget* Open(int index, ROAD road, const char* item, const char* window) {
        ChooseStart(Start(index));
        return OpenBy(road, item, nullptr, window);
    }
    // Compares the files and the consistency of the volume, not its sectors. It therefore also
    // holds for a partition whose type, active flag or root directory size was changed on purpose.
    void ExpectUntouched(int index) {
        std::string out;
        EXPECT_EQ(disk->Fsck(Start(index), &out), 0) << out;
        EXPECT_EQ(disk->Files(Start(index)), disk->Before[size_t(index)]);
    }
};

TEST_F(PartitionDialogs, DeleteWantsTheLabelInAnyCase) {
    // "OTHERS" is the right label with one letter too many, so a match of the beginning is not
    // enough. A partition without a label wants "no name", and an empty entry is refused.
    struct {
        int Index;
        ROAD Road;
        const char* Wrong;
        const char* Right;
    } cases[] = {
        {OTHER, ROAD::MENU, "OTHERS", "other"},
        {NAMELESS, ROAD::POPUP, "", "no name"},
    };
    for (const auto& c : cases) {
        const uint64_t start = Start(c.Index);
        QWidget* w = Open(c.Index, c.Road, "DELETE_ITEM", "DELETE_WIN");
        ASSERT_TRUE(w);
        EXPECT_TRUE(FindControl(w, "DEL_HELP_BUTN"));
        QWidget* label = FindControl(w, "LABEL");
        ASSERT_TRUE(label);
        {
            BOXES boxes;
            Type(label, QString::fromLatin1(c.Wrong));
            QTest::keyClick(label, Qt::Key_Return);
            ASSERT_EQ(boxes.Texts.size(), 1u);
            EXPECT_TRUE(boxes.Texts[0].contains(QStringLiteral("Incorrect Volume Label entered, Deletion not performed.")))
                << boxes.Texts[0].toStdString();
        }
        EXPECT_TRUE(FindWindow("DELETE_WIN")) << "the dialog stays";
        EXPECT_EQ(disk->At(start).start, start);
        // Typing replaces the wrong text still in the field; were it appended, the label would not
        // match and the dialog would stay open.
        Type(label, QString::fromLatin1(c.Right));
        QTest::keyClick(label, Qt::Key_Return);
        Drain();
        EXPECT_FALSE(FindWindow("DELETE_WIN"));
        // A size of 0 means that no entry of the table starts at this sector any more.
        EXPECT_EQ(disk->At(start).size, 0u) << disk->Dump();
    }
    ExpectUntouched(SYSTEM);
    ExpectUntouched(LOGICAL);
}

TEST_F(PartitionDialogs, DeleteOfAnExtendedPartitionAsksNoLabel) {
    // The logical partition first, then the extended one around nothing.
    QWidget* w = Open(LOGICAL, ROAD::MENU, "DELETE_ITEM", "DELETE_WIN");
    ASSERT_TRUE(w);
    Type(FindControl(w, "LABEL"), QStringLiteral("Logical"));
    QTest::keyClick(FindControl(w, "LABEL"), Qt::Key_Return);
    Drain();
    w = Open(EXTENDED, ROAD::POPUP, "DELETE_ITEM", "DELETE_WIN");
    ASSERT_TRUE(w);
    EXPECT_FALSE(FindControl(w, "LABEL"));
    EXPECT_FALSE(FindControl(w, "DEL_HELP_BUTN"));
    // Alt+O is OK.
    Mnemonic(w, Qt::Key_O);
    Drain();
    EXPECT_FALSE(FindWindow("DELETE_WIN"));
    // Five entries at the start, less the logical and the extended partition, leave the three
    // primary ones.
    EXPECT_EQ(disk->Parts().size(), 3u) << disk->Dump();
    ExpectUntouched(OTHER);
}

TEST_F(PartitionDialogs, FormatGoesOnOnlyWithTheLabelTyped) {
    QWidget* confirm = Open(OTHER, ROAD::POPUP, "FORMAT_ITEM", "FORMAT_CONF_WIN");
    ASSERT_TRUE(confirm);
    QWidget* label = FindControl(confirm, "LABEL");
    {
        BOXES boxes;
        // This is a real label on the same disk, but of another partition: the one being formatted
        // is what counts.
        Type(label, QStringLiteral("SIXTEEN"));
        QTest::keyClick(label, Qt::Key_Return);
        ASSERT_EQ(boxes.Texts.size(), 1u);
        EXPECT_TRUE(boxes.Texts[0].contains(QStringLiteral("Incorrect Volume Label entered, Unable to proceed.")))
            << boxes.Texts[0].toStdString();
    }
    EXPECT_TRUE(FindWindow("FORMAT_CONF_WIN"));
    EXPECT_FALSE(FindWindow("FORMAT_WIN"));
    Type(label, QStringLiteral("oThEr"));
    QTest::keyClick(label, Qt::Key_Return);
    Drain();
    QWidget* format = FindWindow("FORMAT_WIN");
    ASSERT_TRUE(format);
    // This window was opened by the confirmation and not through Open, so it is made the active
    // one before keys are sent to it.
    QApplication::setActiveWindow(format);
    QWidget* newLabel = FindControl(format, "LABEL");
    EXPECT_EQ(ControlText(newLabel), QStringLiteral("OTHER")) << "the label as it is";
    ChooseItem(FindControl<QComboBox>(format, "FMT_FS_COMBO"), QStringLiteral("FAT"));
    Type(newLabel, QStringLiteral("FRESH"));
    QTest::keyClick(newLabel, Qt::Key_Return);
    ASSERT_TRUE(PressProgressOk("W_FORMATTING"));
    Drain();
    EXPECT_FALSE(FindWindow("FORMAT_WIN"));
    EXPECT_FALSE(FindWindow("FORMAT_CONF_WIN")) << "the confirmation went with it";
    std::string out;
    EXPECT_EQ(disk->Fsck(Start(OTHER), &out), 0) << out;
    EXPECT_NE(disk->Mtools("mlabel -s", Start(OTHER)).find("FRESH"), std::string::npos);
    // The bare listing of mdir prints one line for each file, so an empty text means an empty root
    // directory.
    EXPECT_EQ(disk->Mtools("mdir -b", Start(OTHER)), "") << "no file is left";
    ExpectUntouched(SYSTEM);
    ExpectUntouched(LOGICAL);
}

TEST_F(PartitionDialogs, HideUnhideAndSetActiveChangeTheTable) {
    // Reads the table from the image at every call, so each check sees what has reached the disk.
    auto entry = [&](int index) { return disk->At(Start(index)); };
    BOXES questions;
    QWidget* w = Open(NAMELESS, ROAD::POPUP, "HIDE_ITEM", "HIDE_WIN");
    ASSERT_TRUE(w);
    QTest::keyClick(w, Qt::Key_Return);
    Drain();
    EXPECT_FALSE(FindWindow("HIDE_WIN"));
    // Hiding adds 0x10 to the type byte, 0x06 becoming 0x16, and showing takes it away again.
    EXPECT_EQ(entry(NAMELESS).type, 0x16u) << disk->Dump();
    // The same menu item opens the other window once the partition is hidden.
    w = Open(NAMELESS, ROAD::MENU, "HIDE_ITEM", "SHOW_WIN");
    ASSERT_TRUE(w);
    QTest::keyClick(w, Qt::Key_Return);
    Drain();
    EXPECT_EQ(entry(NAMELESS).type, 0x06u) << disk->Dump();

    w = Open(OTHER, ROAD::MENU, "BOOTABLE_ITEM", "SET_ACTIVE_WIN");
    ASSERT_TRUE(w);
    // The prompt names the partition that is active now and is about to lose the flag.
    EXPECT_NE(ControlText(FindControl(w, "SA_ACTIVE_PRMPT")).indexOf(QStringLiteral("SIXTEEN")), -1);
    QTest::keyClick(w, Qt::Key_Return);
    Drain();
    EXPECT_FALSE(FindWindow("SET_ACTIVE_WIN"));
    EXPECT_TRUE(entry(OTHER).boot) << disk->Dump();
    EXPECT_FALSE(entry(SYSTEM).boot) << disk->Dump();
    ExpectUntouched(SYSTEM);
    ExpectUntouched(OTHER);
}

TEST_F(PartitionDialogs, AFailedTableWriteIsShownNotTakenAsDone) {
    const uint64_t digest = ptfix::Digest(disk->Path, 0, 1);
    QWidget* w = Open(OTHER, ROAD::MENU, "BOOTABLE_ITEM", "SET_ACTIVE_WIN");
    ASSERT_TRUE(w);
    // Set once the dialog is open, so that the failure meets the write of the partition table,
    // sector 0, that OK sets off.
    plat::AddFault(plat::FaultOp::Write, 0, 0, 1, ERROR_WRITE_FAULT);
    BOXES boxes;
    QTest::keyClick(w, Qt::Key_Return);
    Drain();
    plat::ClearFaults();
    EXPECT_FALSE(boxes.Texts.empty()) << "the failure is shown";
    EXPECT_EQ(ptfix::Digest(disk->Path, 0, 1), digest);
    EXPECT_TRUE(disk->At(Start(SYSTEM)).boot);
    // The record in memory must not keep an active flag that never reached the disk.
    EXPECT_TRUE(Current() && !(Current()->Flags & PI_ACTIVE)) << "the list shows the table as it is";
}

TEST_F(PartitionDialogs, RootEntriesUpAndDown) {
    // The engine may give a little more than asked, to keep the data area
    // in place on its clusters.
    const struct {
        ROAD Road;
        const char* Typed;
        uint16_t Entries;
    } cases[] = {
        {ROAD::MENU, "1024", 1024},
        {ROAD::POPUP, "512", 512},
    };
    // The count before the first change. Each round then compares with what the round before left
    // on the disk.
    uint16_t had = 512;
    for (const auto& c : cases) {
        QWidget* w = Open(OTHER, c.Road, "ROOT_ITEM", "REROOT_WIN");
        ASSERT_TRUE(w);
        auto* field = FindControl<ROOT_ENTRIES_FIELD>(w, "RR_ROOT_INT");
        ASSERT_TRUE(field);
        Type(field, QString::fromLatin1(c.Typed));
        // Leaving the field writes the accepted value back; OK still runs.
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_EQ(field->value(), c.Entries);
        Mnemonic(w, Qt::Key_O);
        ASSERT_TRUE(PressProgressOk("W_RESIZING_ROOT"));
        // Bytes 17 and 18 of a FAT boot sector hold the number of root directory entries.
        const uint16_t now = Word(fixtures::ReadImage(disk->Path, Start(OTHER), 1), 17);
        EXPECT_GE(now, c.Entries);
        // The surplus must stay under 128 entries, which at 32 bytes each is 4096 bytes or 8
        // sectors.
        EXPECT_LT(now, c.Entries + 128);
        EXPECT_NE(now, had) << "it went the way asked";
        had = now;
        ExpectUntouched(OTHER);
    }
    // Unchanged: said so, and the dialog stays.
    QWidget* w = Open(OTHER, ROAD::MENU, "ROOT_ITEM", "REROOT_WIN");
    ASSERT_TRUE(w);
    BOXES boxes;
    // The field was not touched, so OK finds the current value in it.
    Mnemonic(w, Qt::Key_O);
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_TRUE(boxes.Texts[0].contains(QStringLiteral("Value entered is the same as the current value")));
    EXPECT_TRUE(FindWindow("REROOT_WIN"));
    QTest::keyClick(w, Qt::Key_Escape);
    Drain();
    EXPECT_EQ(cb->Limits, nullptr);
}

TEST_F(PartitionDialogs, RetestKeepsOnlyTheClustersThatStillFail) {
    // Three free clusters at the end of the FAT marked bad by hand; one
    // sector of the middle one cannot be read.
    const uint64_t start = Start(OTHER);
    const std::vector<uint8_t> boot = fixtures::ReadImage(disk->Path, start, 1);
    // The fields of the FAT boot sector: sectors per cluster at 13, reserved sectors at 14, number
    // of FATs at 16 and sectors per FAT at 22.
    const uint32_t spc = boot[13], reserved = Word(boot, 14), fats = boot[16], perFat = Word(boot, 22);
    // A root entry takes 32 bytes, rounded up to whole sectors: 512 entries are 16384 bytes or 32
    // sectors.
    const uint32_t rootSectors = (Word(boot, 17) * 32 + 511) / 512;
    // The 16-bit total is 0 when the volume has more sectors than it can hold, and the 32-bit one
    // at 32 counts instead. Twenty cylinders are about 321000 sectors, so that is the case here.
    const uint32_t total = Word(boot, 19) ? Word(boot, 19) : uint32_t(boot[32] | boot[33] << 8 | boot[34] << 16 | boot[35] << 24);
    const uint32_t data = reserved + fats * perFat + rootSectors;
    // Data clusters are numbered from 2, so the last number is the count plus 1: ten clusters are
    // 2 to 11.
    const uint32_t high = (total - data) / spc + 1;
    // Counts in the first FAT the entries that hold 0xFFF7, the FAT16 mark of a bad cluster. An
    // entry is two bytes, so cluster c is at byte c * 2.
    auto badCount = [&] {
        const std::vector<uint8_t> fat = fixtures::ReadImage(disk->Path, start + reserved, perFat);
        uint32_t n = 0;
        for (uint32_t c = 2; c <= high; c++) n += Word(fat, c * 2) == 0xFFF7;
        return n;
    };
    // Every copy of the FAT gets the same marks, since copies that differ would be an error of
    // their own.
    for (uint32_t copy = 0; copy < fats; copy++) {
        std::vector<uint8_t> fat = fixtures::ReadImage(disk->Path, start + reserved + copy * perFat, perFat);
        for (uint32_t c = high - 2; c <= high; c++) fat[c * 2] = 0xF7, fat[c * 2 + 1] = 0xFF;
        fixtures::WriteImage(disk->Path, start + reserved + copy * perFat, fat);
    }
    ASSERT_EQ(badCount(), 3u);
    // The marks were written behind the program's back; starting it again makes it read the disk
    // as it is now.
    Restart({disk->Path});
    // The middle cluster is high - 1, and its first sector lies (high - 1 - 2) * spc past the
    // start of the data. The 1 added picks its second sector, so a retest that read just the first
    // sector of a cluster would miss the fault.
    plat::AddFault(plat::FaultOp::Read, 0, start + data + uint64_t(high - 1 - 2) * spc + 1, 1, ERROR_READ_FAULT);
    QWidget* w = Open(OTHER, ROAD::POPUP, "BAD_SECT_ITEM", "BSTEST_WIN");
    ASSERT_TRUE(w);
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(PressProgressOk("W_BSTESTING"));
    plat::ClearFaults();
    // The two clusters that can be read are given back, and the one with the fault keeps its mark.
    EXPECT_EQ(badCount(), 1u);
    ExpectUntouched(OTHER);
}

TEST_F(PartitionDialogs, TheBadSectorSwitchOfADriveTurnsOver) {
    const bool before = prefs.GetBadSectorCheck(1);
    QMenu* bs = main->findChild<QAction*>(QStringLiteral("MM_BS_TEST_ITEM"))->menu();
    ASSERT_TRUE(bs && !bs->actions().isEmpty());
    QAction* first = bs->actions().first();
    const bool checked = first->isChecked();
    first->trigger();
    EXPECT_NE(prefs.GetBadSectorCheck(1), before);
    EXPECT_NE(first->isChecked(), checked);
    // The second trigger puts the preference back, which also shows that the switch works in both
    // directions.
    first->trigger();
    EXPECT_EQ(prefs.GetBadSectorCheck(1), before);
}

}  // namespace
