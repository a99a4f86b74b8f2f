// POINTER_ICON: an icon that shows a pointer of the program's, loaded when
// it is first shown.
#pragma once
#include <QLabel>
#include <cstdint>

class POINTER_ICON : public QLabel {
    Q_OBJECT
public:
    POINTER_ICON(uint32_t pointer, int side, QWidget* parent = nullptr);

    bool Loaded() const { return loaded_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    uint32_t pointer_;
    int side_;
    bool loaded_ = false;
};
