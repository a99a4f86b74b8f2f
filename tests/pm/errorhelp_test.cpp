// Error display and help: the kit's box before the main window and for
// codes without a topic, the error dialog with Help once the main window is
// up, texts formatted only as their kind allows, the code to topic table,
// the help window and the Help buttons.
#include <QApplication>
#include <set>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "engine/messages/messages.h"
#include "pm/errordialog.h"
#include "pm/errorsystem.h"
#include "pm/helpbuttons.h"
#include "pm/helptopics.h"
#include "pm/helpwindow.h"
#include "pm/labelcheck.h"
#include "pm/modaldialog.h"
#include "pm/windowmanager.h"
#include "tests/pm/guifixture.h"

namespace {

// The kinds of alarm sounded, in order. It is global because the sounder is a plain function
// without an object to store them in.
std::vector<int> g_alarms;
void CountAlarm(int kind) { g_alarms.push_back(kind); }

// Swaps the alarm sounder for a recording one during each test. The main window is not shown by
// default; a test that needs it calls ShowMainWindow itself, as its presence decides which error
// window appears.
class ErrorHelp : public GuiTest {
protected:
    // The sounder that was set before the test, to be put back in TearDown so that later tests do
    // not record into g_alarms.
    ALARM_SOUNDER before = nullptr;
    void SetUp() override {
        GuiTest::SetUp();
        g_alarms.clear();
        before = SetAlarmSounder(CountAlarm);
    }
    void TearDown() override {
        SetAlarmSounder(before);
        GuiTest::TearDown();
    }
    // A bare widget is enough here: the error display needs a registered main window, not its
    // contents.
    void ShowMainWindow() {
        auto* main = new QWidget;
        main->setObjectName("MAIN_WIN");
        main->show();
        SetMainWindow(main);
    }
};

// What a box showed, and with which buttons.
struct SEEN {
    // The kind is the window's object name, ERROR_BOX for the kit's box and ERROR_DIALOG for the
    // dialog with Help.
    QString kind, title, text;
    QStringList buttons;
    bool warningIcon = false;
    bool plain = false;     // the text is not read as markup
};

// Copies everything out of the window, because the window is closed right after and its widgets
// may no longer be touched.
SEEN Look(QWidget* w) {
    SEEN s;
    s.kind = w->objectName();
    s.title = w->windowTitle();
    // Covers both windows with one loop: qt_msgbox_label is the name Qt gives the text label
    // inside a QMessageBox, and ERR_DLG_TEXT is the label of the error dialog.
    for (const char* id : {"qt_msgbox_label", "ERR_DLG_TEXT"})
        if (auto* label = FindControl<QLabel>(w, id)) {
            s.text = label->text();
            s.plain = label->textFormat() == Qt::PlainText;
        }
    for (QPushButton* b : w->findChildren<QPushButton*>()) s.buttons << b->text();
    if (auto* box = qobject_cast<QMessageBox*>(w)) s.warningIcon = box->icon() == QMessageBox::Warning;
    // The error dialog has no icon() to ask, so a non-empty picture counts as the warning icon. A
    // message box has no such label and keeps the answer from the line above.
    if (auto* icon = FindControl<QLabel>(w, "ERR_DLG_ICON")) s.warningIcon = !icon->pixmap().isNull();
    return s;
}

// Shows the error and answers its window with a key; what was seen.
SEEN Display(RC code, uint8_t kind, const char* text, uint32_t n1, uint32_t n2, Qt::Key key = Qt::Key_Return,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    SEEN seen;
    // The answer is arranged before the error is shown, because DisplayError does not return until
    // the window has been closed. For the same reason the lambda may refer to local variables.
    WithNextModal([&](QWidget* w) {
        // Has to come before the key, which closes the window.
        seen = Look(w);
        QTest::keyClick(w, key, modifiers);
    });
    DisplayError(code, kind, text, n1, n2);
    return seen;
}

TEST_F(ErrorHelp, BeforeTheMainWindowTheKitsBoxShowsTheCode) {
    SEEN s = Display(950, ERROR_KIND_PLAIN, nullptr, 0, 0);
    EXPECT_EQ(s.kind, "ERROR_BOX");
    EXPECT_EQ(s.title, "Error");
    // The heading ends with a space before the line break, and the message follows on its own
    // line.
    EXPECT_EQ(s.text, "Error #950 \nUnable to detect any disk drives");
    EXPECT_EQ(s.buttons, QStringList{"OK"}) << "no Help";
    EXPECT_TRUE(s.warningIcon);
    // The box sounds a single alarm; the error dialog in the next test sounds two.
    EXPECT_EQ(g_alarms, std::vector<int>{ALARM_ERROR});
    EXPECT_EQ(ErrorSystem().LastCode, 950u);
}

TEST_F(ErrorHelp, WithTheMainWindowACodeWithATopicGetsTheErrorDialog) {
    ShowMainWindow();
    // Alt+H is the mnemonic of the &Help button, so this leaves the dialog by way of Help.
    SEEN s = Display(971, ERROR_KIND_PLAIN, nullptr, 0, 0, Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(s.kind, "ERROR_DIALOG");
    EXPECT_EQ(s.title, "Error");
    EXPECT_EQ(s.text, "Error #971 \nThe label entered was too long.");
    EXPECT_TRUE(s.plain);
    EXPECT_EQ(s.buttons, (QStringList{"&OK", "&Help"}));
    EXPECT_TRUE(s.warningIcon);
    EXPECT_EQ(g_alarms, (std::vector<int>{ALARM_ERROR, ALARM_WARNING}));
    // Waits up to two seconds rather than looking once, so the help may open after DisplayError
    // has returned.
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenHelpWindow() != nullptr; }, 2000)) << "Help opened the help";
    // Topic 84 follows from the table: codes 967 to 978 map to the code less 887, and 971 - 887 =
    // 84.
    EXPECT_EQ(OpenHelpWindow()->CurrentTopic(), 84u);
    EXPECT_TRUE(OpenHelpWindow()->isVisible());
}

TEST_F(ErrorHelp, EnterAndEscLeaveTheErrorDialogWithoutHelp) {
    ShowMainWindow();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SEEN s = Display(971, ERROR_KIND_PLAIN, nullptr, 0, 0, key);
        EXPECT_EQ(s.kind, "ERROR_DIALOG");
        // Checked after each key, so a help window opened by the first is not blamed on the
        // second.
        EXPECT_EQ(OpenHelpWindow(), nullptr) << key;
    }
    // Asked for an answer: 32 when left with OK.
    WithNextModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
    EXPECT_EQ(ErrorSystem().ReportError(GUI_ERROR_SYSTEM::WANT_ANSWER, "x", "Error", 971), 32);
}

TEST_F(ErrorHelp, CodesWithoutATopicGetTheKitsBoxEvenWithTheMainWindow) {
    ShowMainWindow();
    // 39 lies in the gap between the listed codes 38 and 40, while 5000 and 7000 are beyond the
    // end of the table.
    for (RC code : {39u, 5000u, 7000u}) {
        SEEN s = Display(code, ERROR_KIND_PLAIN, nullptr, 0, 0);
        EXPECT_EQ(s.kind, "ERROR_BOX") << code;
        EXPECT_EQ(s.buttons, QStringList{"OK"}) << code;
    }
}

TEST_F(ErrorHelp, TextsAreFormattedOnlyAsTheirKindAllows) {
    // Long enough to show that inserted text is not cut off. It is a named variable because the
    // case below keeps only a pointer to its characters.
    const std::string longText(600, 'x');
    // The kind must fit the placeholders of the message. 1609 has two, so a single number leaves
    // it unformatted, and 950 has none, so its text is dropped. 4000000000 is above the signed
    // 32-bit limit of 2147483647 and would come out negative if read as signed. Inserted text with
    // percent signs or tags must appear literally, neither formatted again nor read as markup.
    struct CASE {
        RC code;
        uint8_t kind;
        const char* text;
        uint32_t n1, n2;
        std::string shown;
    } cases[] = {
        {1609, ERROR_KIND_PLAIN, nullptr, 0, 0, "Lost cluster(s), Clusters %lu - %lu"},
        {1609, ERROR_KIND_NUMBERS, nullptr, 12, 34, "Lost cluster(s), Clusters 12 - 34"},
        {1609, ERROR_KIND_NUMBER, nullptr, 12, 0, "Lost cluster(s), Clusters %lu - %lu"},
        {901, ERROR_KIND_NUMBER, nullptr, 4000000000u, 0, "Test error 1 ULONG = 4000000000"},
        {900, ERROR_KIND_TEXT, "%s%n", 0, 0, "Test error String = %s%n"},
        {900, ERROR_KIND_TEXT, longText.c_str(), 0, 0, "Test error String = " + longText},
        {950, ERROR_KIND_TEXT, "abc", 0, 0, "Unable to detect any disk drives"},
        {900, ERROR_KIND_TEXT, "<b>name</b>", 0, 0, "Test error String = <b>name</b>"},
    };
    for (const CASE& c : cases) {
        SEEN s = Display(c.code, c.kind, c.text, c.n1, c.n2);
        // The heading carries the code for every kind; only the part after the line break depends
        // on the formatting.
        EXPECT_EQ(s.text, QString::fromStdString("Error #" + std::to_string(c.code) + " \n" + c.shown))
            << c.code << " kind " << int(c.kind);
        EXPECT_TRUE(s.plain) << c.code;
    }
}

TEST(HelpTopics, EveryCodeOfTheTableHasItsTopic) {
    // The table as it is written: groups of codes and the topics they open.
    struct GROUP {
        std::vector<RC> codes;
        // A single topic serves the whole group: 40 to 56 without 49 and 50 all open 52, whereas
        // 36, 37 and 38 open 49, 50 and 51 in turn.
        std::vector<uint32_t> topics;   // one per code, or one for all
    } table[] = {
        {{3, 8, 9, 23, 26, 27}, {42, 43, 44, 45, 46, 47}},
        {{36, 37, 38}, {49, 50, 51}},
        {{40, 41, 42, 43, 44, 45, 46, 47, 48, 51, 52, 53, 54, 55, 56}, {52}},
        {{49, 50}, {53, 54}},
        {{70, 71, 72}, {55, 56, 57}},
        {{100, 104}, {58, 59}},
        {{105, 106, 108}, {60}},
        {{107, 109}, {61}},
        {{110}, {62}},
        {{111, 112}, {63}},
        {{113, 116, 117, 118, 119, 120, 121, 122}, {64, 65, 66, 67, 68, 69, 70, 71}},
        {{300, 500}, {72, 73}},
        {{506, 511, 512, 513}, {74}},
        {{508, 952, 953}, {75}},
        {{509, 510}, {76, 77}},
        {{950, 951}, {78, 79}},
        {{1002, 1010, 1015, 1019, 1027, 1045}, {92, 93, 94, 95, 96, 97}},
        {{2001, 2005, 2012, 2013}, {196, 197, 198, 199}},
    };
    // Collects each code that has a topic, so that the last loop can require 0 for all the rest.
    std::set<RC> listed;
    for (const GROUP& g : table)
        for (size_t i = 0; i < g.codes.size(); i++) {
            listed.insert(g.codes[i]);
            EXPECT_EQ(HelpTopicForCode(g.codes[i]), g.topics.size() == 1 ? g.topics[0] : g.topics[i]) << g.codes[i];
        }
    // Ranges where the topic is the code less a fixed offset. For example 1500 - 1402 = 98 and
    // 1549 - 1402 = 147, and the next run goes on with 1600 - 1452 = 148.
    struct RUN {
        RC first, last;
        uint32_t offset;
    } runs[] = {{967, 978, 887}, {1500, 1549, 1402}, {1600, 1647, 1452}, {2020, 2024, 1820}};
    for (const RUN& r : runs)
        for (uint32_t code = r.first; code <= r.last; code++) {
            listed.insert(code);
            EXPECT_EQ(HelpTopicForCode(code), code - r.offset) << code;
        }
    // Every other code has none, up to and past 5000.
    for (uint32_t code = 0; code < 6000; code++)
        if (!listed.count(code)) {
            EXPECT_EQ(HelpTopicForCode(code), 0u) << code;
        }
    // The largest 32-bit code must also give 0 and not wrap into one of the ranges.
    EXPECT_EQ(HelpTopicForCode(0xFFFFFFFFu), 0u);
}

TEST(HelpTopics, EveryTopicOfTheTableAndOfTheDialogsHasItsFile) {
    // The topics that dialogs open directly. They need their own check, because the loop over
    // error codes below reaches only those in the table.
    for (uint32_t topic : {HELP_BM_ADD, HELP_FAT_PROPERTIES, HELP_RETEST, HELP_BM_RENAME, HELP_CONVERT, HELP_COPY,
                           HELP_CREATE, HELP_DELETE, HELP_FORMAT, HELP_FORMAT_CONFIRM, HELP_DEFAULT, HELP_HIDE,
                           HELP_CLUSTER_WASTE, HELP_ERRORS, HELP_FAT_INFO, HELP_HPFS_INFO, HELP_NTFS_INFO,
                           HELP_PARTITION_INFO, HELP_DISK_USAGE, HELP_BM_INSTALL, HELP_LABEL, HELP_GENERAL, HELP_MOVE,
                           HELP_BM_PREFERENCES, HELP_REBOOT, HELP_CLUSTER_WINDOW, HELP_RESIZE, HELP_RESIZE_LEFT,
                           HELP_ROOT, HELP_SET_ACTIVE})
        EXPECT_TRUE(HelpTopicExists(topic)) << topic;
    // The range goes well past 2024, the highest code with a topic. Codes that give 0 are skipped,
    // as they have no page to look for.
    for (uint32_t code = 0; code < 5000; code++)
        if (uint32_t topic = HelpTopicForCode(code)) {
            EXPECT_TRUE(HelpTopicExists(topic)) << code;
            EXPECT_FALSE(HelpTopicTitle(topic).isEmpty()) << topic;
        }
    EXPECT_EQ(HelpTopicTitle(84), "Error 971: The label entered was too long");
}

TEST_F(ErrorHelp, TheHelpWindowShowsATopicOrTheList) {
    ShowHelpTopic(HELP_GENERAL);
    HELP_WINDOW* w = OpenHelpWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->CurrentTopic(), 27u);
    auto* text = FindControl<QTextBrowser>(w, "HELP_TEXT");
    auto* list = FindControl<QListWidget>(w, "HELP_TOPICS");
    EXPECT_TRUE(text->toPlainText().contains("The main window shows one disk at a time"));
    EXPECT_EQ(list->currentItem()->text(), "Using Corvale");
    // None of these has a page to show, so the window falls back to its list with topic 0. The
    // window already open must be reused, not joined by a second one.
    for (uint32_t topic : {0u, 2u, 300u}) {
        ShowHelpTopic(topic);
        EXPECT_EQ(OpenHelpWindow(), w) << "one help window";
        EXPECT_EQ(w->CurrentTopic(), 0u) << topic;
        EXPECT_EQ(list->currentRow(), -1) << "the list, nothing chosen";
    }
    // Choosing from the list, and a link of a topic.
    for (int row = 0; row < list->count(); row++)
        if (list->item(row)->text() == "Delete Partition") list->setCurrentRow(row);
    EXPECT_EQ(w->CurrentTopic(), 13u);
    EXPECT_TRUE(text->toPlainText().contains("type the partition's current volume label"));
    // Stands for following a link inside a page. The topic number and the selected list entry must
    // both follow, though the list itself was not touched.
    text->setSource(QUrl("qrc:/help/topic027.html"));
    EXPECT_EQ(w->CurrentTopic(), 27u);
    EXPECT_EQ(list->currentItem()->text(), "Using Corvale");
    // Alt+T goes to the list, Esc closes the window.
    QApplication::setActiveWindow(w);
    // The focus starts in the text, so that finding it in the list afterwards proves that Alt+T
    // moved it.
    text->setFocus();
    QTest::keyClick(w, Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Escape);
    // Lets pending events run first, so that the closed window is gone before it is looked for.
    Drain();
    EXPECT_EQ(OpenHelpWindow(), nullptr);
}

TEST_F(ErrorHelp, HelpAskedFromAModalDialogStaysUsableBesideIt) {
    auto* dialog = new MODAL_DIALOG;
    dialog->setObjectName("CREATE_WIN");
    auto* column = new QVBoxLayout(dialog);
    auto* label = new QLineEdit(dialog);
    label->setObjectName("LABEL");
    auto* help = new QPushButton("&Help", dialog);
    column->addWidget(label);
    column->addWidget(help);
    // The button is given a condition along with its topic: the check runs at each press, and the
    // help opens only if the label is valid at that moment.
    ConnectHelpButton(help, HELP_CREATE, [dialog] { return DialogLabelValid(dialog); });
    dialog->show();
    // The asterisk is what makes this label invalid; the same press succeeds below once the label
    // has been corrected.
    label->setText("BAD*LABEL");
    help->click();
    EXPECT_EQ(OpenHelpWindow(), nullptr) << "an invalid label: the press does nothing";
    label->setText("GOOD");
    help->click();
    HELP_WINDOW* w = OpenHelpWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->CurrentTopic(), 12u);
    // Qt blocks input to other windows while a modal dialog is up, but not to windows that are
    // children of that dialog, so the parent decides whether the help can be used.
    EXPECT_EQ(w->parentWidget(), dialog) << "a window of the modal dialog is not blocked by it";
    EXPECT_FALSE(w->isModal());
    // A widget with a parent is normally embedded in it. The help has to be a window of its own,
    // so that it stands beside the dialog and not inside it.
    EXPECT_TRUE(w->isWindow());
}

}  // namespace
