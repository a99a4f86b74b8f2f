// The help window: a non-modal window with the list of help topics and the
// text of the chosen one. The topics are the program's own HTML files in
// its resources (":/help/topicNNN.html"); a topic without a file shows the
// list.
#pragma once
#include <QWidget>
#include <cstdint>

class QListWidget;
class QTextBrowser;

class HELP_WINDOW : public QWidget {
    Q_OBJECT
public:
    explicit HELP_WINDOW(QWidget* owner);

    // Shows the topic, or the list when the topic has no file (topic 0).
    void ShowTopic(uint32_t topic);
    // The topic shown, 0 while the list is.
    uint32_t CurrentTopic() const { return current_; }

private:
    void TopicChosen(int row);
    void ShowList();

    QListWidget* topics_;
    QTextBrowser* text_;
    uint32_t current_ = 0;
};

// Whether the help has a file for the topic, and its title.
bool HelpTopicExists(uint32_t topic);
QString HelpTopicTitle(uint32_t topic);

// Shows a topic in the help window (made when none is open). The window
// stays usable beside the modal dialog in front, and goes with it.
void ShowHelpTopic(uint32_t topic, QWidget* asker = nullptr);
// The help window while it is open, else null.
HELP_WINDOW* OpenHelpWindow();
