// The Boot Manager's dialogs from the keyboard: the installation at the
// beginning and at the end of a free space as sfdisk reads the table, the
// entries added, renamed, made default and removed and the preferences as
// the engine reads them back after a new start, the name refusals, and the
// failures of the items that act at once shown.
#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <cstring>

#include "engine/bootmgr/bootmanager.h"
#include "engine/tables/partinfo.h"
#include "pm/bootmgrdialogs.h"
#include "pm/dialogshared.h"
#include "pm/modaldialog.h"
#include "pm/partitionrows.h"
#include "pm/textfield.h"
#include "pm/windowmanager.h"
#include "tests/pm/volumedisks.h"
#include "tests/support/fixtures.h"

using namespace volumedisks;

namespace {

// Drives each dialog as a user would: choose a row, call the menu item, press keys, then look at
// the engine's records, the disk image or the message boxes collected in boxes.
class BootManagerDialogs : public VolumeDialogTest {
protected:
    // Calls the menu item, lets its events run and returns the window with that id, or null if
    // none appeared, which callers must check. The window is made active because Qt reports a
    // focus widget only for the active one.
    MODAL_DIALOG* Open(void (*item)(), const char* id) {
        item();
        Drain();
        auto* w = qobject_cast<MODAL_DIALOG*>(FindWindow(id));
        if (w) QApplication::setActiveWindow(w);
        return w;
    }
    // Installs it from the dialog into disk 1's free space.
    void Install(bool atEnd) {
        Choose(1, ROW_FREE);
        MODAL_DIALOG* w = Open(BtmnInstItemCallback, "INSTBM_WIN");
        ASSERT_TRUE(w);
        auto* beginning = FindControl<QRadioButton>(w, "IB_BEG_BUTN");
        EXPECT_TRUE(beginning->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), beginning);
        // The arrow key moves both focus and choice to the next radio button. Enter is therefore
        // sent to whatever has the focus afterwards, not to the first button.
        if (atEnd) QTest::keyClick(beginning, Qt::Key_Down);
        EXPECT_EQ(FindControl<QRadioButton>(w, "IB_END_BUTN")->isChecked(), atEnd);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        Drain();
        EXPECT_FALSE(FindWindow("INSTBM_WIN"));
    }
    // Types a name into a name dialog and presses Enter.
    void Name(void (*item)(), const char* id, const char* field, const QString& text) {
        // The item works on the row chosen beforehand. An ASSERT in here ends only this helper,
        // and the calling test carries on.
        MODAL_DIALOG* w = Open(item, id);
        ASSERT_TRUE(w);
        auto* f = FindControl<TEXT_FIELD>(w, field);
        EXPECT_EQ(QApplication::focusWidget(), f);
        // The field may already offer a name; selecting it makes the typed text replace it instead
        // of being added to it.
        f->selectAll();
        QTest::keyClicks(f, text);
        QTest::keyClick(f, Qt::Key_Return);
        Drain();
    }
    static PARTITION_INFO* Record(int disk, int row) {
        PARTITION_INFO* pi = nullptr;
        GetPartitionRow(disk, row, &pi, nullptr);
        return pi;
    }
    static std::string MenuName(int disk, int row) {
        PARTITION_INFO* pi = Record(disk, row);
        // The name field need not end in a zero, so its length is limited by its size. "?" means
        // that the row has no record, an empty string that the partition has no name on the menu.
        return pi ? std::string(pi->BmName, strnlen(pi->BmName, BM_NAME_SIZE)) : "?";
    }
    // The Boot Manager's line of sfdisk -d: its start and size.
    std::pair<uint64_t, uint64_t> BootManagerEntry() {
        const std::string dump = fixtures::RunOk("sfdisk -d " + fixtures::Quote(images.First));
        // Each partition line of the dump is cut out from "start=" to its end. The padding before
        // the numbers does no harm, since %lu skips blanks. Without a matching line the size stays
        // 0, which the caller tests.
        for (size_t at = 0; (at = dump.find("start=", at)) != std::string::npos; at++) {
            const size_t eol = dump.find('\n', at);
            const std::string line = dump.substr(at, eol - at);
            if (line.find("type=a") == std::string::npos) continue;
            uint64_t start = 0, size = 0;
            sscanf(line.c_str(), "start= %lu, size= %lu", &start, &size);
            return {start, size};
        }
        return {0, 0};
    }
};

TEST_F(BootManagerDialogs, InstalledAtTheBeginningOrTheEndOfTheFreeSpace) {
    for (const bool atEnd : {false, true}) {
        SCOPED_TRACE(atEnd ? "end" : "beginning");
        // The first round has used up the free space, so the second needs fresh disks and an
        // engine that has read them.
        if (atEnd) {
            images = MakeDisks(dir);
            Restart({images.First, images.Second});
        }
        // Taken before the installation, which changes the row.
        const EXTENT free = Extent(1, ROW_FREE);
        Install(atEnd);
        EXPECT_TRUE(boxes.empty());
        const auto [start, size] = BootManagerEntry();
        ASSERT_GT(size, 0u) << "a partition of type 0x0A";
        if (atEnd) {
            EXPECT_EQ(start + size, free.Start + free.Size);
        } else {
            // At the end the partition must finish exactly with the free space. At the beginning
            // its start may be moved up for alignment, but by less than one cylinder of 63 * 255 =
            // 16065 sectors.
            EXPECT_GE(start, free.Start);
            EXPECT_LT(start, free.Start + 63 * 255);
        }
        EXPECT_EQ(enIsBootManagerPresent(), RC_OK);
        Restart({images.First, images.Second});
        EXPECT_EQ(enIsBootManagerPresent(), RC_OK) << "found again at the next start";
    }
}

// The steps build on each other: two entries are added, one is renamed and made the default, the
// other removed, and the preferences set. Only after the restart are the results checked, so they
// must have reached the disk.
TEST_F(BootManagerDialogs, EntriesAndPreferencesAsTheEngineReadsThemBack) {
    Install(false);
    // Add: the field starts with the volume label.
    Choose(1, ROW_DATA);
    {
        MODAL_DIALOG* w = Open(BtmnAddItemCallback, "ADDBM_WIN");
        ASSERT_TRUE(w);
        EXPECT_EQ(FindControl<TEXT_FIELD>(w, "AB_ITEM_NAME")->text(), "DATA");
        // Escape leaves the dialog without adding anything; the entry is made by the next call
        // under another name.
        QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
        Drain();
    }
    Name(BtmnAddItemCallback, "ADDBM_WIN", "AB_ITEM_NAME", "DOS");
    Choose(1, ROW_SMALL);
    Name(BtmnAddItemCallback, "ADDBM_WIN", "AB_ITEM_NAME", "Small");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(MenuName(1, ROW_DATA), "DOS");
    // Rename: the current name shown and offered.
    Choose(1, ROW_DATA);
    {
        MODAL_DIALOG* w = Open(BtmnChgItemCallback, "CHGBM_WIN");
        ASSERT_TRUE(w);
        EXPECT_EQ(ControlText(FindControl(w, "CB_CURRENT_NAME")), "DOS");
        EXPECT_EQ(FindControl<TEXT_FIELD>(w, "CB_ITEM_NAME")->text(), "DOS");
        QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
        Drain();
    }
    Name(BtmnChgItemCallback, "CHGBM_WIN", "CB_ITEM_NAME", "DOS 6");
    // Still acts on the DATA row chosen above, now named "DOS 6".
    BtmnDefaultItemCallback();
    Drain();
    Choose(1, ROW_SMALL);
    BtmnDelItemCallback();
    Drain();
    // Preferences: timed, 12 seconds, advanced.
    {
        MODAL_DIALOG* w = Open(BtmnPrefItemCallback, "BMPREFS_WIN");
        ASSERT_TRUE(w);
        EXPECT_EQ(ControlText(FindControl(w, "PB_DEFAULT")), "Default Partition:  DOS 6");
        auto* timed = FindControl<QRadioButton>(w, "PB_DELAY_RB");
        auto* seconds = FindControl<QSpinBox>(w, "PB_DELAY_BIGNUM");
        timed->setFocus();
        // The space bar selects the timed choice, which is what enables the seconds field; only
        // then can Tab reach it.
        QTest::keyClick(timed, Qt::Key_Space);
        EXPECT_TRUE(seconds->isEnabled());
        QTest::keyClick(timed, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), seconds);
        seconds->selectAll();
        QTest::keyClicks(seconds, "12");
        auto* advanced = FindControl<QRadioButton>(w, "PB_ADVANCED_BUTN");
        advanced->setFocus();
        QTest::keyClick(advanced, Qt::Key_Space);
        // Enter on a radio button confirms the whole dialog.
        QTest::keyClick(advanced, Qt::Key_Return);
        Drain();
        EXPECT_FALSE(FindWindow("BMPREFS_WIN"));
    }
    EXPECT_TRUE(boxes.empty());
    Restart({images.First, images.Second});
    EXPECT_EQ(MenuName(1, ROW_DATA), "DOS 6");
    EXPECT_TRUE(Record(1, ROW_DATA)->BmCaps & BMC_DEFAULT);
    EXPECT_FALSE(Record(1, ROW_SMALL)->BmCaps & BMC_ON_MENU);
    BOOT_MANAGER_PREFS prefs{};
    ASSERT_EQ(enGetBootManagerPrefs(&prefs), RC_OK);
    EXPECT_EQ(prefs.WaitForever, 0);
    EXPECT_EQ(int(prefs.Seconds), 12);
    EXPECT_EQ(prefs.Mode, 1);
    // No time-out and no wait: "None", the field at 30 and greyed.
    prefs = {0, 0, 0};
    ASSERT_EQ(enSetBootManagerPrefs(&prefs), RC_OK);
    MODAL_DIALOG* w = Open(BtmnPrefItemCallback, "BMPREFS_WIN");
    ASSERT_TRUE(w);
    EXPECT_TRUE(FindControl<QRadioButton>(w, "PB_NODELAY_RB")->isChecked());
    EXPECT_TRUE(FindControl<QRadioButton>(w, "PB_NORMAL_BUTN")->isChecked());
    EXPECT_EQ(FindControl<QSpinBox>(w, "PB_DELAY_BIGNUM")->value(), 30);
    EXPECT_FALSE(FindControl<QSpinBox>(w, "PB_DELAY_BIGNUM")->isEnabled());
}

TEST_F(BootManagerDialogs, RefusedNamesAndFailedChangesAreShown) {
    Install(false);
    Choose(1, ROW_DATA);
    MODAL_DIALOG* w = Open(BtmnAddItemCallback, "ADDBM_WIN");
    ASSERT_TRUE(w);
    auto* field = FindControl<TEXT_FIELD>(w, "AB_ITEM_NAME");
    const struct {
        QString Text;
        RC Code;
    } cases[] = {
        {"NINE CHAR", RC_LABEL_TOO_LONG},
        {QString("A") + QChar(1), RC_LABEL_INVALID_CHARS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        boxes.clear();
        field->setText(c.Text);
        QTest::keyClick(field, Qt::Key_Return);
        Activate(w);
        // Exactly one message per refusal, and the dialog stays open with the focus on the field,
        // so the name can be corrected.
        EXPECT_EQ(Codes(), std::vector<RC>{c.Code});
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->focusWidget(), field);
    }
    QTest::keyClick(field, Qt::Key_Escape);
    Drain();
    EXPECT_EQ(MenuName(1, ROW_DATA), "");
    // A name unchanged from the current one is taken whatever it holds.
    PARTITION_INFO* data = Record(1, ROW_DATA);
    // The engine takes the name directly, past the dialog's check. The same text that was refused
    // above then passes, because it equals the name of the row still chosen.
    ASSERT_EQ(enAddToBootManager(data, "A\x01"), RC_OK);
    EXPECT_EQ(CheckBootManagerName(QString("A") + QChar(1), false), RC_OK);

    // The partitions' EPBR loses its signature behind the engine's back: the
    // logical entry's changes fail, and each failure is shown.
    Choose(1, ROW_SMALL);
    Name(BtmnAddItemCallback, "ADDBM_WIN", "AB_ITEM_NAME", "SMALL");
    ASSERT_EQ(MenuName(1, ROW_SMALL), "SMALL");
    const EXTENT small = Extent(1, ROW_SMALL);
    // The logical partition's record lies before its first sector, so the search goes backwards
    // sector by sector to the first one ending in 55 AA. Clearing it after the entry was added
    // leaves the record in memory intact while later writes fail.
    uint64_t epbr = small.Start;
    std::vector<uint8_t> s;
    do s = fixtures::ReadImage(images.First, --epbr, 1);
    while (epbr > 0 && !(s[510] == 0x55 && s[511] == 0xAA));
    fixtures::WriteImage(images.First, epbr, std::vector<uint8_t>(512, 0));
    boxes.clear();
    Name(BtmnChgItemCallback, "CHGBM_WIN", "CB_ITEM_NAME", "OTHER");
    BtmnDelItemCallback();
    Drain();
    // The failed rename does not stop the removal from being tried, and each reports RC_NO_EPBR in
    // a box of its own.
    ASSERT_EQ(boxes.size(), 2u) << "rename and remove each show their failure";
    for (const BOX& b : boxes) EXPECT_EQ(b.Code, RC_NO_EPBR);
}

}  // namespace
