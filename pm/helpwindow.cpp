// HELP_WINDOW and the help topics in the program's resources.
#include "pm/helpwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "pm/cells.h"
#include "pm/helptopics.h"
#include "pm/texts.h"
#include "pm/windowmanager.h"

namespace {

constexpr uint32_t MSG_HELP = 765;
constexpr uint32_t MSG_TOPIC_LIST = 962;
constexpr int TOPIC_ROLE = Qt::UserRole;

// Turns null by itself when the window, which deletes itself on closing, is gone; OpenHelpWindow
// then gives null and the next ShowHelpTopic makes a new one.
QPointer<HELP_WINDOW> g_helpWindow;

// Three digits with leading zeros: topic 7 is ":/help/topic007.html".
QString TopicPath(uint32_t topic) { return QStringLiteral(":/help/topic%1.html").arg(topic, 3, 10, QChar('0')); }

}  // namespace

bool HelpTopicExists(uint32_t topic) { return topic != 0 && QFile::exists(TopicPath(topic)); }

QString HelpTopicTitle(uint32_t topic) {
    QFile file(TopicPath(topic));
    // A missing file gives an empty title, as does one without a title element.
    if (!file.open(QIODevice::ReadOnly)) return QString();
    static const QRegularExpression title(QStringLiteral("<title>([^<]*)</title>"));
    QRegularExpressionMatch m = title.match(QString::fromUtf8(file.readAll()));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

HELP_WINDOW::HELP_WINDOW(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("HELP_WIN"));
    setWindowTitle(MessageString(MSG_HELP));
    setAttribute(Qt::WA_DeleteOnClose);

    auto* listLabel = new QLabel(MessageString(MSG_TOPIC_LIST), this);
    topics_ = new QListWidget(this);
    topics_->setObjectName(QStringLiteral("HELP_TOPICS"));
    topics_->setMinimumSize(CellSize(this, 28, 16));
    listLabel->setBuddy(topics_);
    // Numbers without a file are skipped, so a row's position is not its topic number; each item
    // carries the number in TOPIC_ROLE.
    for (uint32_t topic = 1; topic <= HELP_LAST_TOPIC; topic++) {
        if (!HelpTopicExists(topic)) continue;
        auto* item = new QListWidgetItem(HelpTopicTitle(topic), topics_);
        item->setData(TOPIC_ROLE, topic);
    }
    text_ = new QTextBrowser(this);
    text_->setObjectName(QStringLiteral("HELP_TEXT"));
    text_->setMinimumSize(CellSize(this, 60, 16));
    text_->setOpenLinks(true);

    auto* left = new QVBoxLayout;
    left->addWidget(listLabel);
    left->addWidget(topics_, 1);
    auto* row = new QHBoxLayout(this);
    row->addLayout(left);
    row->addWidget(text_, 1);

    connect(topics_, &QListWidget::currentRowChanged, this, &HELP_WINDOW::TopicChosen);
    // A link followed in the text changes the source without ShowTopic. The number read from its
    // name, "topic007.html" giving 7, goes back to ShowTopic, which brings current_ and the list
    // into step.
    connect(text_, &QTextBrowser::sourceChanged, this, [this](const QUrl& url) {
        static const QRegularExpression number(QStringLiteral("topic(\\d+)\\.html$"));
        QRegularExpressionMatch m = number.match(url.toString());
        if (m.hasMatch()) ShowTopic(m.captured(1).toUInt());
    });
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

void HELP_WINDOW::ShowList() {
    current_ = 0;
    const QSignalBlocker quiet(topics_);
    topics_->setCurrentRow(-1);
    topics_->clearSelection();
    text_->clear();
    topics_->setFocus();
}

void HELP_WINDOW::ShowTopic(uint32_t topic) {
    if (!HelpTopicExists(topic)) {
        ShowList();
        return;
    }
    if (topic != current_) {
        // Set before setSource, which emits sourceChanged and so calls ShowTopic again for the
        // same topic; the nested call then finds nothing to load.
        current_ = topic;
        const QUrl url(QStringLiteral("qrc") + TopicPath(topic));
        // After a followed link the browser already holds this page, so it is not loaded twice.
        if (text_->source() != url) text_->setSource(url);
    }
    for (int row = 0; row < topics_->count(); row++)
        if (topics_->item(row)->data(TOPIC_ROLE).toUInt() == topic && topics_->currentRow() != row) {
            // Blocked, or the row change would call TopicChosen and through it ShowTopic once
            // more.
            const QSignalBlocker quiet(topics_);
            topics_->setCurrentRow(row);
        }
}

void HELP_WINDOW::TopicChosen(int row) {
    // Row -1, no current row, has no item and is ignored.
    if (QListWidgetItem* item = topics_->item(row)) ShowTopic(item->data(TOPIC_ROLE).toUInt());
}

HELP_WINDOW* OpenHelpWindow() { return g_helpWindow; }

void ShowHelpTopic(uint32_t topic, QWidget* asker) {
    // A child window of the modal dialog in front is not blocked by it.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner && asker) owner = asker->window();
    if (!owner) owner = MainWindow();
    HELP_WINDOW* w = g_helpWindow;
    if (w && w->parentWidget() != owner) {
        // setParent hides the window, so the show() below is needed even for one already open.
        // Qt::Window must be passed again, or it would become a child area inside the owner.
        w->setParent(owner, Qt::Window);
    } else if (!w) {
        w = new HELP_WINDOW(owner);
        g_helpWindow = w;
    }
    w->ShowTopic(topic);
    w->show();
    w->raise();
    w->activateWindow();
}
