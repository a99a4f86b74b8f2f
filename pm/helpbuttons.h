// The Help buttons and items of the dialogs: each opens its dialog's topic
// (helptopics.h). The error Help button ("ERR_MORE_HELP") opens the topic of
// the error code it holds.
#pragma once
#include <QPushButton>
#include <cstdint>
#include <functional>

#include "engine/core/resultcodes.h"

class QAbstractButton;

// A press of the button opens the topic, unless `allowed` says no (the
// create and format dialogs first check their label field).
void ConnectHelpButton(QAbstractButton* button, uint32_t topic, std::function<bool()> allowed = {});

class ERROR_HELP_BUTTON : public QPushButton {
    Q_OBJECT
public:
    explicit ERROR_HELP_BUTTON(QWidget* parent = nullptr);

    // The code whose topic a press opens; a code without a topic greys the
    // button.
    void SetCode(RC code);
    RC Code() const { return code_; }

private:
    RC code_ = 0;
};
