// TEXT_FIELD: a one-line text field that tells when the user leaves it (the
// kit's leave event) and when Enter is pressed in it, so that a dialog can
// check what was typed.
#pragma once
#include <QLineEdit>

class TEXT_FIELD : public QLineEdit {
    Q_OBJECT
public:
    TEXT_FIELD(const char* id, const QString& text, int maxLength, QWidget* parent = nullptr);

signals:
    void Left();
    void Selected();

protected:
    void focusOutEvent(QFocusEvent* e) override;
};
