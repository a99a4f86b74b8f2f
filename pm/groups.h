// The main window's groups with their own behaviour: the partition group,
// whose list stands for the group, and the options group, whose buttons the
// arrow keys walk through.
#pragma once
#include <QGroupBox>
#include <QPointer>
#include <vector>

class QAbstractButton;

// PARTITION_GROUP ("G_PARTITIONS" and the copy dialog's list group): the
// menu-button event goes to its disk graph. Its list stands in for it as
// the focus (the group's focus proxy).
class PARTITION_GROUP : public QGroupBox {
    Q_OBJECT
public:
    PARTITION_GROUP(const char* id, const QString& title, QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
};

// OPTIONS_GROUP ("G_OPTIONS"): the arrow keys move to the next or previous
// button that can be chosen, round the end; the group keeps the button that
// was current last.
class OPTIONS_GROUP : public QGroupBox {
    Q_OBJECT
public:
    OPTIONS_GROUP(const char* id, const QString& title, QWidget* parent = nullptr);

    void AddButton(QAbstractButton* button);
    // The button that takes the focus when the group does: the one current
    // last when it can be chosen, else the first that can; null when none.
    QAbstractButton* CurrentButton() const;
    const std::vector<QPointer<QAbstractButton>>& Buttons() const { return buttons_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Step(QAbstractButton* from, bool forward);

    std::vector<QPointer<QAbstractButton>> buttons_;
    QPointer<QAbstractButton> current_;
};
