// The error and status controls.
#include "pm/errorcontrols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "pm/cellgrid.h"
#include "pm/cells.h"
#include "pm/errorlist.h"
#include "pm/helpbuttons.h"
#include "pm/percentbar.h"
#include "pm/texts.h"

namespace {
// Builds the controls that show a check's findings and progress on the dialog a cell grid belongs
// to. AddErrorControls places the error list, the text of the chosen error and the help button;
// they are not wired together here, since the list looks up its partners by object name.
// AddStatusControls puts a prompt and a progress bar on one line and returns the prompt, so the
// caller can change its text. The holder is the parent of the widgets and owns them.
constexpr uint32_t MSG_ERRORS_FOUND = 671;
constexpr uint32_t MSG_DESCRIPTION = 667;
constexpr uint32_t MSG_GETTING_DATA = 744;
constexpr int LIST_WIDTH = 50;
constexpr int LIST_ROWS = 5;
constexpr int TEXT_WIDTH = 35;
constexpr int TEXT_ROWS = 4;
constexpr int TEXT_LIMIT = 300;
constexpr int MORE_WIDTH = 10;
constexpr int BAR_WIDTH = 15;

// ERR_TEXT: read-only, at most 300 characters.
class ERROR_TEXT : public QPlainTextEdit {
public:
    explicit ERROR_TEXT(QWidget* parent) : QPlainTextEdit(parent) {
        setObjectName(QStringLiteral("ERR_TEXT"));
        // Stops typing only; text set by the program still gets in, which is why the length is
        // checked on each change.
        setReadOnly(true);
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = toPlainText();
            // setPlainText raises textChanged again, but that second pass finds no excess: 450
            // characters are cut to 300, and 300 is not above the limit.
            if (text.size() > TEXT_LIMIT) setPlainText(text.left(TEXT_LIMIT));
        });
    }
};
}  // namespace

void AddErrorControls(CELL_GRID& grid, int column, int moreColumn) {
    QWidget* holder = grid.Dialog();
    // The rows follow on one another: prompt at 1, list at 2 to 6, prompt at 7, text at 8 to 11.
    // The More button shares row 11, so moreColumn must lie clear of the text's 35 cells.
    QLabel* found = grid.Prompt(MSG_ERRORS_FOUND, column, 1);
    auto* list = new ERROR_LIST(holder);
    list->setMinimumSize(CellSize(holder, LIST_WIDTH, LIST_ROWS));
    grid.Put(list, column, 2, LIST_WIDTH, LIST_ROWS);
    // As buddy the list gets the focus when the prompt's shortcut key is pressed.
    found->setBuddy(list);
    QLabel* description = grid.Prompt(MSG_DESCRIPTION, column, 7);
    auto* text = new ERROR_TEXT(holder);
    text->setMinimumSize(CellSize(holder, TEXT_WIDTH, TEXT_ROWS));
    grid.Put(text, column, 8, TEXT_WIDTH, TEXT_ROWS);
    description->setBuddy(text);
    auto* more = new ERROR_HELP_BUTTON(holder);
    more->setMinimumWidth(CellsAcross(holder, MORE_WIDTH));
    // Keeps Enter from pressing More in place of the dialog's default button.
    more->setAutoDefault(false);
    grid.Put(more, moreColumn, 11, MORE_WIDTH);
}

QLabel* AddStatusControls(CELL_GRID& grid, const char* promptId, int column, int row) {
    QWidget* holder = grid.Dialog();
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    auto* prompt = new QLabel(QStringLiteral(" "), holder);
    prompt->setObjectName(QString::fromLatin1(promptId));
    prompt->setTextFormat(Qt::PlainText);
    // The bar stands after the width of "Getting Data ", whatever the prompt shows.
    prompt->setFixedWidth(prompt->fontMetrics().horizontalAdvance(MessageString(MSG_GETTING_DATA)) + 5);
    auto* bar = new PERCENT_BAR("PROGRESS_ALL", holder);
    // The bar is lower than its line: a cell 16 pixels high gives a bar of 10.
    bar->setFixedSize(CellsAcross(holder, BAR_WIDTH) + 3, CellsOf(holder).Height - 6);
    line->addWidget(prompt);
    line->addWidget(bar, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the bar stays next to the prompt.
    line->addStretch(1);
    grid.Put(line, column, row);
    return prompt;
}
