// The program's window classes: the keyboard order of the size dialogs,
// fields that take their value when left, the label field's check, the
// cluster-size combo box on real FAT limits, the create size field's arrows,
// the program events, held windows, and the artwork at any scale.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "engine/ops/engine.h"
#include "engine/tables/partinfo.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "pm/artwork.h"
#include "pm/bitmapbutton.h"
#include "pm/checkdialog.h"
#include "pm/clusterdialog.h"
#include "pm/clustersizecombo.h"
#include "pm/colouredprompt.h"
#include "pm/createsizefield.h"
#include "pm/drivecombo.h"
#include "pm/labelcheck.h"
#include "pm/mbfield.h"
#include "pm/movedialog.h"
#include "pm/ownerdialog.h"
#include "pm/palettes.h"
#include "pm/pointericon.h"
#include "pm/programevents.h"
#include "pm/rootentriesfield.h"
#include "pm/splashwindow.h"
#include "pm/texts.h"
#include "pm/textfield.h"
#include "pm/windowmanager.h"
#include "tests/pm/guifixture.h"
#include "tests/support/drivefixtures.h"
#include "tests/support/fixtures.h"

namespace {

using WindowClasses = GuiTest;

// Drives the program's dialogs, fields and pictures with simulated keys, clicks and posted events,
// then checks focus, values, signals and pixels. Show activates a window and runs the event queue,
// because Qt gives the keyboard focus to widgets of the active window; the focus tests depend on
// it. Posted events and deferred deletions take effect in Drain, so checks on them come after it.
// The FatLimits tests also open the engine on a freshly formatted image and share its limits
// object with the callback, while the others need no disk.
void Show(QWidget* w) {
    w->show();
    QApplication::setActiveWindow(w);
    QCoreApplication::processEvents();
}

TEST_F(WindowClasses, TabFromTheNewSizeTakesTheValueAndGoesToTheIncreaseArrow) {
    auto* dialog = new CLUSTER_DIALOG;
    auto* column = new QVBoxLayout(dialog);
    // Creation order is Qt's default Tab order: size, after, OK, decrease, increase. Tab from size
    // would therefore land on after, so reaching the increase arrow shows the dialog's own rule at
    // work.
    auto* size = new MB_FIELD("RESIZE_NEW_SIZE", 100.0, dialog);
    auto* after = new MB_FIELD("RESIZE_SPACE_AFTER", 5.0, dialog);
    auto* ok = new QPushButton("&OK", dialog);
    auto* decrease = new BITMAP_BUTTON(QString(), BITMAP_LEFT_ARROW, BITMAP_LEFT_ARROW, dialog);
    decrease->setObjectName("RESIZE_DECREASE_BUTN");
    auto* increase = new BITMAP_BUTTON(QString(), BITMAP_RIGHT_ARROW, BITMAP_RIGHT_ARROW, dialog);
    increase->setObjectName("RESIZE_INCREASE_BUTN");
    for (QWidget* w : std::initializer_list<QWidget*>{size, after, ok, decrease, increase}) column->addWidget(w);
    std::vector<double> taken;
    QObject::connect(size, &MB_FIELD::Committed, [&](double mb) { taken.push_back(mb); });
    Show(dialog);

    size->setFocus();
    // With the old text selected, the typed keys replace it instead of being added to it.
    size->selectAll();
    QTest::keyClicks(size, "123.4");
    QTest::keyClick(size, Qt::Key_Tab);
    // The list has one entry although the field has both seen Tab and lost the focus by now, so
    // the two do not commit the value twice.
    EXPECT_EQ(taken, std::vector<double>{123.4}) << "taken once, before the focus moved";
    EXPECT_EQ(QApplication::focusWidget(), increase);
    // By creation order the way back from increase would lead to decrease.
    QTest::keyClick(increase, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), size);
    // Elsewhere the kit's order holds.
    after->setFocus();
    QTest::keyClick(after, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ok);
    EXPECT_EQ(increase->BitmapWidth(), 10);
    EXPECT_EQ(increase->BitmapHeight(), 20);
}

TEST_F(WindowClasses, TheMoveDialogsTabGoesToTheRightArrow) {
    auto* dialog = new MOVE_DIALOG;
    auto* column = new QVBoxLayout(dialog);
    auto* before = new MB_FIELD("MOVE_SPACE_BEFORE", 0.0, dialog);
    auto* after = new MB_FIELD("MOVE_SPACE_AFTER", 8.0, dialog);
    auto* left = new QPushButton("<", dialog);
    left->setObjectName("MOVE_LEFT_BUTN");
    auto* right = new QPushButton(">", dialog);
    right->setObjectName("MOVE_RIGHT_BUTN");
    for (QWidget* w : std::initializer_list<QWidget*>{before, after, left, right}) column->addWidget(w);
    // No size is negative, so -1 left here would show that the signal never came.
    double taken = -1;
    QObject::connect(before, &MB_FIELD::Committed, [&](double mb) { taken = mb; });
    Show(dialog);
    before->setFocus();
    before->selectAll();
    QTest::keyClicks(before, "2.5");
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(taken, 2.5);
    // The default order would have gone to MOVE_SPACE_AFTER; Tab passes over it and the left
    // arrow.
    EXPECT_EQ(QApplication::focusWidget(), right);
}

TEST_F(WindowClasses, AFieldTakesItsValueWhenLeftAndRefusesWhatIsNoNumber) {
    auto* dialog = new MODAL_DIALOG;
    auto* column = new QVBoxLayout(dialog);
    auto* field = new MB_FIELD("RESIZE_NEW_SIZE", 10.0, dialog);
    auto* other = new QPushButton("x", dialog);
    column->addWidget(field);
    column->addWidget(other);
    int runs = 0;
    QObject::connect(field, &MB_FIELD::Committed, [&](double) { runs++; });
    Show(dialog);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "abc");
    QTest::mouseClick(other, Qt::LeftButton);
    // A click does not move the focus to a button on every platform, so it is set explicitly as
    // well; the field must lose it for the check to run.
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(field->text(), MegabytesValueText(10.0)) << "the last value comes back";
    EXPECT_EQ(field->Value(), 10.0);
}

TEST(LabelCheck, Cases) {
    // The after column is the text CheckLabel leaves behind. Trailing spaces are cut from an
    // accepted label, while a refused one stays as typed so the user can correct it. Eleven
    // characters pass and twelve do not.
    struct CASE {
        const char* text;
        RC code;
        const char* after;
    } cases[] = {
        {"", RC_OK, ""},
        {"DATA", RC_OK, "DATA"},
        {"DATA   ", RC_OK, "DATA"},
        {"ABCDEFGHIJK", RC_OK, "ABCDEFGHIJK"},
        {"ABCDEFGHIJKL", RC_LABEL_TOO_LONG, "ABCDEFGHIJKL"},
        {" DATA", RC_LABEL_LEADING_SPACES, " DATA"},
        {"A*B", RC_LABEL_INVALID_CHARS, "A*B"},
        {"A|B", RC_LABEL_INVALID_CHARS, "A|B"},
        {"MY DISK", RC_OK, "MY DISK"},
        {"\xc4RGER", RC_OK, "\xc4RGER"},    // above 127: allowed
    };
    for (const CASE& c : cases) {
        // Latin-1 turns the byte C4 into one character; read as UTF-8 it would be an invalid
        // sequence.
        QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(CheckLabel(&text, false), c.code) << c.text;
        EXPECT_EQ(text, QString::fromLatin1(c.after)) << c.text;
    }
}

TEST_F(WindowClasses, ALabelFieldLeftInvalidShowsTheErrorAndKeepsTheFocus) {
    auto* dialog = new MODAL_DIALOG;
    auto* column = new QVBoxLayout(dialog);
    auto* label = new TEXT_FIELD("LABEL", "OLD", 11, dialog);
    auto* next = new TEXT_FIELD("NEXT", "", 0, dialog);
    column->addWidget(label);
    column->addWidget(next);
    WatchLabelField(label);
    Show(dialog);
    label->setFocus();
    label->selectAll();
    QTest::keyClicks(label, " NEW");
    QString shown;
    // Set up before the Tab key: the error box blocks in its own loop, so whatever closes it must
    // already be waiting.
    WithNextModal([&](QWidget* box) {
        shown = FindControl<QLabel>(box, "qt_msgbox_label")->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::keyClick(label, Qt::Key_Tab);
    // The focus does move at first. The check runs from the event queue, so the error and the
    // return to the label come in Drain.
    EXPECT_EQ(QApplication::focusWidget(), next);
    Drain();
    EXPECT_EQ(shown, "Error #973 \nVolume Label can not have leading spaces.");
    // The dialog's own focusWidget is asked, as it holds even when the dialog is not the active
    // window after the box has closed.
    EXPECT_EQ(dialog->focusWidget(), label) << "the focus went back to the field";
    EXPECT_EQ(label->text(), " NEW");
    EXPECT_FALSE(DialogLabelValid(dialog));
}

// Counts the messages the dialogs show.
class COUNTING_CALLBACK : public GUI_CALLBACK {
public:
    using GUI_CALLBACK::GUI_CALLBACK;
    int Messages = 0;
    // Answers without opening a box, so Drain cannot stop in a modal loop.
    RC ShowMessage(uint32_t, uint32_t) override {
        Messages++;
        return RC_OK;
    }
};

TEST_F(WindowClasses, ProgramEventsSkipWhatIsGoneAndReachTheirWindow) {
    COUNTING_CALLBACK counting(&prefs);
    SetGuiCallback(&counting);
    auto* dialog = new MODAL_DIALOG;
    auto* column = new QVBoxLayout(dialog);
    auto* gone = new QLineEdit(dialog);
    auto* stays = new QLineEdit(dialog);
    column->addWidget(gone);
    column->addWidget(stays);
    Show(dialog);
    stays->setFocus();
    // The event names a field that is deleted before the queue is handled. Delivery must notice
    // this and leave the focus where it is, on stays.
    PostProgramEvent(dialog, new PROGRAM_EVENT(EV_FIELD_FOCUS, gone));
    delete gone;
    Drain();
    EXPECT_EQ(QApplication::focusWidget(), stays) << "the event about a field that is gone is skipped";

    // Events posted to a window that goes first are dropped with it.
    QPointer<MODAL_DIALOG> second = new MODAL_DIALOG;
    PostProgramEvent(second, new PROGRAM_EVENT(EV_CYLINDER_1023));
    PostProgramEvent(dialog, new PROGRAM_EVENT(EV_CYLINDER_1023));
    // Qt drops the events still queued for an object when that object is destroyed. Two identical
    // events were posted, so a count of 1 means the surviving dialog alone handled its own.
    delete second.data();
    Drain();
    EXPECT_EQ(counting.Messages, 1) << "no message for the window that is gone";
    // The counting callback is a local object, so the fixture's callback goes back in before it is
    // destroyed.
    SetGuiCallback(cb.get());
}

// The resize and FAT windows see 17507's record.
class FAT_WINDOW : public CLUSTER_DIALOG {
public:
    // Calls are appended and not overwritten, so a test can check how often a window was told
    // something as well as what.
    std::vector<std::vector<uint32_t>> Refreshed;
    std::vector<uint32_t> Bars;
    void RefreshFatControls(const std::vector<uint32_t>& record) override { Refreshed.push_back(record); }
    void ChooseClusterBar(uint32_t code) override { Bars.push_back(code); }
};

TEST_F(WindowClasses, TheDialogsEventsPassTheirValuesOn) {
    auto* dialog = new FAT_WINDOW;
    auto* space = new PARTITION_INFO{};
    DISK_INFO disk{};
    space->Disk = &disk;
    auto* field = new CREATE_SIZE_FIELD(space, {true, 2048, 2048 * 500}, dialog);
    auto* event = new PROGRAM_EVENT(EV_FAT_REFRESH);
    event->Words = {14, 7};
    PostProgramEvent(dialog, event);
    auto* size = new PROGRAM_EVENT(EV_CREATE_SIZE);
    // 2048 sectors make 1 MB, so this is 123.5 MB, inside the field's range of 1 to 500 MB.
    size->Value = 2048 * 123 + 1024;
    PostProgramEvent(dialog, size);
    Drain();
    EXPECT_EQ(dialog->Refreshed, (std::vector<std::vector<uint32_t>>{{14, 7}}));
    EXPECT_EQ(field->Sectors(), 2048u * 123 + 1024);
    // The dialog goes first because its field was built on space.
    delete dialog;
    delete space;
}

TEST_F(WindowClasses, TheCheckDialogClosesTheCheckingWindow) {
    auto* check = new CHECK_DIALOG;
    QPointer<MODAL_DIALOG> checking = new MODAL_DIALOG;
    checking->setObjectName("W_CHECKING");
    // The event must remove the window although it is locked. Nothing hands it to the check
    // dialog, and the null QPointer at the end proves it was deleted and not just hidden.
    checking->SetLocked(true);
    checking->show();
    PostProgramEvent(check, new PROGRAM_EVENT(EV_CLOSE_CHECKING));
    Drain();
    EXPECT_TRUE(checking.isNull());
}

TEST_F(WindowClasses, AnOwnerReleasesItsHeldWindowOnce) {
    QPointer<QWidget> held = new MODAL_DIALOG;
    held->show();
    QPointer<OWNER_DIALOG> owner = new OWNER_DIALOG(held);
    owner->show();
    // Closing the owner is enough: after Drain both the owner and the window it held are deleted.
    owner->close();
    Drain();
    EXPECT_TRUE(owner.isNull());
    EXPECT_TRUE(held.isNull());
    // A held window that went first is not released again.
    held = new MODAL_DIALOG;
    owner = new OWNER_DIALOG(held);
    // Reverses the order of deletion. There is nothing to compare afterwards; the test passes if
    // deleting the owner does not touch the held window again.
    delete held.data();
    delete owner.data();
    Drain();
}

// A free space on a grid of 8 MB cylinders (16065 sectors).
struct SPACE {
    DISK_INFO disk{};
    PARTITION_INFO pi{};
    SPACE(uint32_t sectsPerCyl) {
        disk.Heads = 255;
        disk.SectsPerTrack = 63;
        disk.LimitSects = 1024u * 16065u;
        // Points into the same object, so a SPACE must not be copied: the copy's record would
        // still refer to the first one's disk.
        pi.Disk = &disk;
        pi.StartSect = 16065;
        pi.SectsPerCyl = sectsPerCyl;
        // The two cylinder fields take the parameter and not the disk's geometry, which lets a
        // test pass 0 for a record without a cylinder size.
        pi.ToNextCyl = sectsPerCyl;
    }
};

TEST_F(WindowClasses, TheCreateSizeArrowsStepByCylinders) {
    SPACE s(16065);
    auto* dialog = new MODAL_DIALOG;
    auto* field = new CREATE_SIZE_FIELD(&s.pi, {true, 16065, 16065 * 100}, dialog);
    std::vector<uint32_t> announced;
    QObject::connect(field, &CREATE_SIZE_FIELD::SizeChanged, [&](uint32_t sectors) { announced.push_back(sectors); });
    const uint32_t onBoundary = 16065 * 10;
    field->SetSectors(onBoundary);
    field->stepBy(-1);
    // Nine cylinders are 144,585 sectors, about 70.6 MB. The expected sectors are worked out from
    // the megabytes as shown, so they can differ slightly from the exact cylinder count.
    EXPECT_EQ(field->Sectors(), uint32_t(ShownMegabytes(16065.0 * 9 / 2048) * 2048)) << "exactly one cylinder down";
    // Starts between two boundaries, at about 79.9 MB. The step must end on cylinder 11, about
    // 86.3 MB; adding a whole cylinder to the unaligned size would give about 87.8.
    field->SetSectors(onBoundary + 3000);
    field->stepBy(1);
    EXPECT_NEAR(field->value(), ShownMegabytes(16065.0 * 11 / 2048), 0.05) << "aligned, then one cylinder up";
    // Two SetSectors calls and two steps gave two signals: setting the size from code is not
    // announced, stepping is.
    EXPECT_EQ(announced.size(), 2u);
    // At the maximum the arrow leaves the text as the user had it.
    field->SetSectors(16065 * 100);
    QLineEdit* text = field->findChild<QLineEdit*>();
    const QString had = text->text();
    field->stepBy(1);
    EXPECT_EQ(text->text(), had);
    EXPECT_EQ(field->Sectors(), uint32_t(ShownMegabytes(16065.0 * 100 / 2048) * 2048));
    EXPECT_EQ(announced.size(), 2u);
}

TEST_F(WindowClasses, AZeroCylinderStepsByTheDisplaysPrecision) {
    // With no cylinder size a step by cylinders would not move at all, so the field falls back to
    // 0.1 MB: 50.0 goes to 50.1, then to 50.0 and 49.9.
    SPACE s(0);
    auto* field = new CREATE_SIZE_FIELD(&s.pi, {true, 2048, 2048 * 100}, new MODAL_DIALOG);
    field->SetSectors(2048 * 50);
    field->stepBy(1);
    EXPECT_NEAR(field->value(), 50.1, 1e-9);
    field->stepBy(-1);
    field->stepBy(-1);
    EXPECT_NEAR(field->value(), 49.9, 1e-9);
}

TEST_F(WindowClasses, TheCylinder1023WarningComesOncePerCrossingForHpfs) {
    SPACE s(16065);
    auto* dialog = new MODAL_DIALOG;
    // The full range reaches 2000 cylinders, so 1500 is a valid size that still passes the disk's
    // limit of 1024.
    auto* field = new CREATE_SIZE_FIELD(&s.pi, {true, 16065, 16065 * 2000}, dialog);
    field->SetFatRange({true, 16065, 16065 * 1000});
    field->UseRange(CREATE_SIZE_FIELD::RANGE_FULL);
    dialog->show();
    int messages = 0;
    auto answer = [&](QWidget* box) {
        messages++;
        EXPECT_EQ(box->windowTitle(), "Partition Past Cylinder 1023");
        QTest::keyClick(box, Qt::Key_Return);
    };
    field->SetPlacement(false, true);
    field->SetSectors(16065 * 1500);    // past cylinder 1024
    // Answers one box. The second CheckBoundary has no helper waiting, as no box may come up
    // there.
    WithNextModal(answer);
    field->CheckBoundary();
    Drain();
    field->CheckBoundary();             // still past: no second message
    Drain();
    EXPECT_EQ(messages, 1);
    field->SetSectors(16065 * 100);     // back below: armed again
    field->CheckBoundary();
    field->SetPlacement(false, false);  // crossing with FAT chosen: no message
    field->SetSectors(16065 * 1500);
    field->CheckBoundary();
    Drain();
    EXPECT_EQ(messages, 1);
    // The crossing is remembered even though it brought no message with FAT chosen.
    EXPECT_TRUE(field->Warned());
    QApplication::closeAllWindows();
}

TEST_F(WindowClasses, SwitchingToTheFatRangeTakesItsNearestBound) {
    SPACE s(16065);
    auto* field = new CREATE_SIZE_FIELD(&s.pi, {true, 16065, 16065 * 2000}, new MODAL_DIALOG);
    field->SetFatRange({true, 16065 * 2, 16065 * 260});
    std::vector<uint32_t> announced;
    QObject::connect(field, &CREATE_SIZE_FIELD::SizeChanged, [&](uint32_t sectors) { announced.push_back(sectors); });
    // 1000 cylinders lie above the FAT range of 2 to 260, so switching takes the upper bound:
    // 4,176,900 sectors, about 2039.5 MB. The signal carries the exact sectors, while the field's
    // value is compared with the megabytes as shown.
    field->SetSectors(16065 * 1000);
    field->UseRange(CREATE_SIZE_FIELD::RANGE_FAT);
    EXPECT_EQ(announced, std::vector<uint32_t>{16065 * 260});
    EXPECT_NEAR(field->value(), ShownMegabytes(16065.0 * 260 / 2048), 1e-9);
    // 260 cylinders also fit the full range, so nothing is announced and the earlier 1000 does not
    // come back.
    field->UseRange(CREATE_SIZE_FIELD::RANGE_FULL);
    EXPECT_EQ(announced.size(), 1u) << "a value the range allows stays";
}

// A FAT16 volume on an image, the engine open on it, and its FAT limits held
// by the callback object.
class FatLimits : public GuiTest {
protected:
    fixtures::TempDir dir;
    PARTITION_INFO* pi = nullptr;
    FAT_LIMITS* limits = nullptr;

    void SetUp() override {
        GuiTest::SetUp();
        const std::string img = dir.file("d.img");
        // The partition starts at sector 63, so taking 63 off makes it end exactly on the boundary
        // after 30 cylinders.
        const uint32_t size = 30 * drivefix::CYL - 63;
        drivefix::MakeDisk(img, 60, "start=63, size=" + std::to_string(size) + ", type=6\n");
        drivefix::FormatFat(img, 63, size, 16, "DATA", 0x1234);
        ASSERT_EQ(drivefix::OpenEngine({img}), 0u);
        pi = drivefix::RecordAt(0, 63);
        ASSERT_NE(pi, nullptr);
        LIMITS* raw = nullptr;
        ASSERT_EQ(enGetLimits(pi, &raw, nullptr), RC_OK);
        // The engine returns the general limits type. The cast gives null for any other kind, and
        // the assertion then stops the test before its body runs.
        limits = dynamic_cast<FAT_LIMITS*>(raw);
        ASSERT_NE(limits, nullptr);
        cb->SetLimits(limits);
    }
    void TearDown() override {
        // The reverse of SetUp: the window side is taken down while the engine is still open.
        // Googletest runs this even when an assertion in SetUp failed.
        GuiTest::TearDown();
        drivefix::CloseEngine();
    }
};

std::vector<QString> Items(const QComboBox* combo) {
    std::vector<QString> texts;
    for (int i = 0; i < combo->count(); i++) texts.push_back(combo->itemText(i));
    return texts;
}

TEST_F(FatLimits, TheClusterComboListsTheAllowedSizesOnly) {
    auto* dialog = new MODAL_DIALOG;
    // A set bit in the first argument stands for that many sectors per cluster: 0x18 is 8 + 16,
    // giving 4 K and 8 K. The 0x80 in 0x98 adds 128 sectors, or 64 K, which is listed once the
    // preference allows it.
    CLUSTER_SIZE_COMBO only(0x18, 4096, pi->NumSects, LIMITS_FAT16, dialog);
    EXPECT_EQ(Items(&only), (std::vector<QString>{"4 K", "8 K"}));
    EXPECT_EQ(only.currentText(), "4 K");
    EXPECT_EQ(only.CurrentId(), "CBS_4");
    CLUSTER_SIZE_COMBO without(0x98, 512, pi->NumSects, LIMITS_FAT16, dialog);
    EXPECT_EQ(Items(&without), (std::vector<QString>{"4 K", "8 K"})) << "64 K only with the preference";
    prefs.SetAllowNT64K(1);
    CLUSTER_SIZE_COMBO with(0x98, 65536, pi->NumSects, LIMITS_FAT16, dialog);
    EXPECT_EQ(Items(&with), (std::vector<QString>{"4 K", "8 K", "64 K (NT)"}));
    EXPECT_EQ(with.currentText(), "64 K (NT)");
    CLUSTER_SIZE_COMBO small(0x01, 512, pi->NumSects, LIMITS_FAT16, dialog);
    EXPECT_EQ(small.CurrentId(), "CBS_512");
}

TEST_F(FatLimits, ChoosingASizeInTheClusterWindowSetsTheLimitsAndTheBar) {
    auto* dialog = new FAT_WINDOW;
    auto* column = new QVBoxLayout(dialog);
    auto* partSize = new QLabel(dialog);
    partSize->setObjectName("RCLST_PART_SIZE");
    column->addWidget(partSize);
    // Set before the combo box is made, because its constructor already chooses the current size
    // and with it a bar.
    cb->DialogKind = DIALOG_KIND_CLUSTER;
    const uint32_t choices = limits->GetClusterChoices();
    const uint32_t current = limits->GetClusterSize();
    auto* combo = new CLUSTER_SIZE_COMBO(choices, current, limits->GetNewSize(), limits->GetFatKind(), dialog);
    column->addWidget(combo);
    // Fewer than two items would leave no other size to switch to below.
    ASSERT_GE(combo->count(), 2);
    EXPECT_EQ(dialog->Bars.size(), 1u) << "making the current item current chose its bar";
    const int other = combo->currentIndex() == 0 ? 1 : 0;
    combo->setCurrentIndex(other);
    const uint32_t chosen = combo->CurrentBytes();
    EXPECT_EQ(limits->GetClusterSize(), chosen);
    // A bar's code is the size in K, so 4096 gives 4. For 512 the division would give 0, so that
    // size has the code 5.
    EXPECT_EQ(dialog->Bars.back(), chosen == 512 ? 5u : chosen / 1024);
    EXPECT_EQ(combo->Item(other)->Value, chosen);
}

TEST_F(FatLimits, RootEntriesStepThroughTheLimitsObject) {
    auto* dialog = new MODAL_DIALOG;
    const int step = int(limits->GetRootEntryStep());
    auto* field = new ROOT_ENTRIES_FIELD("RR_ENTRIES", int(limits->GetRootEntries()), int(limits->GetMinRootEntries()),
                                         int(limits->GetMaxRootEntries()), step, dialog);
    const int before = field->value();
    field->stepBy(1);
    // The limits object may adjust a stepped value, so the field is compared with what the object
    // now holds and not with before + step.
    EXPECT_EQ(uint32_t(field->value()), limits->GetRootEntries()) << "the field shows what the limits accept";
    EXPECT_GT(field->value(), before);
    int taken = -1;
    // Connected after the step, so the value received can come from Commit alone.
    QObject::connect(field, &ROOT_ENTRIES_FIELD::Committed, [&](int entries) { taken = entries; });
    field->Commit();
    EXPECT_EQ(taken, field->value());
}

TEST_F(WindowClasses, TheArtworkIsDrawnForTheScaleItIsShownAt) {
    for (uint32_t id : {BITMAP_DRIVE, BITMAP_LEFT_ARROW, BITMAP_RIGHT_ARROW, BITMAP_STARTUP}) {
        for (qreal ratio : {1.0, 2.0}) {
            QPixmap p = LoadBitmap(id, ratio);
            EXPECT_EQ(p.size(), BitmapSize(id) * ratio) << id;
            QImage image = p.toImage();
            int drawn = 0;
            for (int y = 0; y < image.height(); y++)
                for (int x = 0; x < image.width(); x++) drawn += qAlpha(image.pixel(x, y)) > 128;
            // More than a twentieth of the pixels must be mostly opaque. For the 10 x 20 arrow
            // that is more than 10 of 200 at scale 1 and more than 40 of 800 at scale 2.
            EXPECT_GT(drawn, image.width() * image.height() / 20) << id << " at " << ratio;
        }
    }
    // Each arrow's point is on its own side.
    QImage right = LoadBitmap(BITMAP_RIGHT_ARROW, 1).toImage();
    QImage left = LoadBitmap(BITMAP_LEFT_ARROW, 1).toImage();
    // Row 10 is the middle of the 20-pixel height. An arrow is solid there near its point, while
    // the same column is clear further up; mirrored pictures would fail these checks.
    EXPECT_GT(qAlpha(right.pixel(7, 10)), 128);
    EXPECT_LT(qAlpha(right.pixel(2, 10 - 9)), 64);
    EXPECT_GT(qAlpha(left.pixel(2, 10)), 128);
    EXPECT_LT(qAlpha(left.pixel(2, 4)), 64);
    EXPECT_LT(qAlpha(right.pixel(7, 4)), 64);
    // Compared in device-independent pixels, since a high-density screen may give a pixmap with
    // more real ones.
    EXPECT_EQ(ProgramIcon().pixmap(64).deviceIndependentSize().toSize(), QSize(64, 64));
}

TEST_F(WindowClasses, TheSplashWindowIsWhiteWithItsPicture) {
    SPLASH_WINDOW plain(0, 0, false);
    SPLASH_WINDOW picture(0, 0, true);
    plain.show();
    picture.show();
    EXPECT_EQ(plain.size(), QSize(456, 336));
    EXPECT_TRUE(SameColour(PixelAt(Grab(&plain), {200, 300}), Qt::white));
    EXPECT_FALSE(SameColour(PixelAt(Grab(&picture), {10, 10}), Qt::white));
}

TEST_F(WindowClasses, TheDriveComboSetsTheDiskItStandsFor) {
    // The combo box writes the chosen number through this pointer, so the variable has to outlive
    // it.
    int disk = 1;
    DRIVE_COMBO combo(&disk);
    combo.AddDisk("Disk 1 - 500 MB", 1);
    combo.AddDisk("Disk 2 - 1000 MB", 2);
    std::vector<int> chosen;
    // Connected after the disks are added, since a combo box makes its first item current by
    // itself; the list then holds the later choice alone.
    QObject::connect(&combo, &DRIVE_COMBO::DiskChosen, [&](int n) { chosen.push_back(n); });
    EXPECT_EQ(disk, 1);
    combo.setCurrentIndex(1);
    EXPECT_EQ(disk, 2);
    EXPECT_EQ(chosen, std::vector<int>{2});
    EXPECT_FALSE(combo.itemIcon(0).isNull()) << "each disk with the drive picture";
}

TEST_F(WindowClasses, ThePointerIconLoadsWhenFirstShown) {
    POINTER_ICON icon(POINTER_PROGRAM, 32);
    EXPECT_FALSE(icon.Loaded());
    icon.show();
    EXPECT_TRUE(icon.Loaded());
    EXPECT_FALSE(icon.pixmap().isNull());
}

TEST_F(WindowClasses, AColouredPromptDrawsInItsPalette) {
    COLOURED_PROMPT prompt("WWWWWWWW", PAL_OTHER, true);
    QFont bold = prompt.font();
    // Thick strokes leave pixels in the pure text colour; thin smoothed ones would mostly blend
    // with the background and not match red.
    bold.setPixelSize(20);
    bold.setBold(true);
    prompt.setFont(bold);
    prompt.resize(160, 30);
    prompt.show();
    QImage image = Grab(&prompt);
    int red = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 160; x++) red += SameColour(PixelAt(image, {x, y}), KitColour(KIT_RED));
    EXPECT_GT(red, 50);
    // The bottom right corner pixel, where the background fill must show.
    EXPECT_TRUE(SameColour(PixelAt(image, {159, 29}), PaletteFill(PAL_BACKGROUND, &prompt)));
}

}  // namespace
