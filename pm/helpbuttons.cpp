// Help buttons.
#include "pm/helpbuttons.h"

#include "pm/helptopics.h"
#include "pm/helpwindow.h"
#include "pm/texts.h"

namespace {
constexpr uint32_t MSG_MORE = 769;
}

void ConnectHelpButton(QAbstractButton* button, uint32_t topic, std::function<bool()> allowed) {
    if (!button) return;
    // The button is also the connection's context object, so the captured pointer cannot outlive
    // the connection. An empty `allowed` tests false and lets the press through.
    QObject::connect(button, &QAbstractButton::clicked, button, [button, topic, allowed] {
        if (allowed && !allowed()) return;
        ShowHelpTopic(topic, button);
    });
}

ERROR_HELP_BUTTON::ERROR_HELP_BUTTON(QWidget* parent) : QPushButton(MessageString(MSG_MORE), parent) {
    setObjectName(QStringLiteral("ERR_MORE_HELP"));
    setEnabled(false);
    connect(this, &QPushButton::clicked, this, [this] {
        // The topic is looked up at the press, from the code held then; topic 0 opens nothing.
        if (uint32_t topic = HelpTopicForCode(code_)) ShowHelpTopic(topic, this);
    });
}

void ERROR_HELP_BUTTON::SetCode(RC code) {
    code_ = code;
    setEnabled(HelpTopicForCode(code) != 0);
}
