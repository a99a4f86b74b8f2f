// MODAL_DIALOG: the base of the program's dialogs. It handles the program's
// events 17504 to 17507, presses its cancel button for Esc, can be locked
// against closing, keeps a fixed keyboard order where a dialog sets one, and
// is never destroyed while the engine writes into it.
#pragma once
#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <vector>

class GUI_CALLBACK;
class LIMITS;

// A field that takes its typed value when asked (the kit's commit event).
class COMMIT_FIELD {
public:
    virtual ~COMMIT_FIELD() = default;
    virtual void Commit() = 0;
};

class MODAL_DIALOG : public QDialog {
    Q_OBJECT
public:
    explicit MODAL_DIALOG(QWidget* parent = nullptr);
    ~MODAL_DIALOG() override;

    // A locked dialog cannot be closed by the user (Esc, the desktop's close).
    void SetLocked(bool locked) { locked_ = locked; }
    bool Locked() const { return locked_; }

    // The cancel mark: Esc presses this button (when it is enabled) and the
    // key goes no further.
    void SetCancelButton(QAbstractButton* button) { cancelButton_ = button; }
    QAbstractButton* CancelButton() const { return cancelButton_; }

    // A fixed keyboard order over the kit's own: Tab or Shift-Tab in one of
    // `commitFields` first commits it; a rule moves the focus from a control
    // to another (controls named by identifier).
    struct KEYBOARD_RULE {
        const char* From;
        const char* To;
    };
    void SetKeyboardOrder(std::vector<const char*> commitFields, std::vector<KEYBOARD_RULE> next,
                          std::vector<KEYBOARD_RULE> previous);

    // A limits object the dialog holds in the callback object while it is
    // open: every way of closing the dialog gives it back, once, and only
    // while it is still the one held (deleted once no engine call runs).
    void HoldLimits(LIMITS* limits);
    LIMITS* HeldLimits() const;
    void ReleaseLimits();

    // The callback object the dialog is attached to (the engine writes into
    // it), set by GUI_CALLBACK::AttachWindow.
    GUI_CALLBACK* AttachedTo = nullptr;

    // What the resize, FAT and cluster windows do for the program's events
    // and for their cluster-size combo box; nothing here.
    virtual void RefreshFatControls(const std::vector<uint32_t>& record);
    // The cluster window: its bar for a cluster size (code 5 for 512 bytes,
    // else the size in KB).
    virtual void ChooseClusterBar(uint32_t code);
    // The resize windows: takes the limits object's new size into the size
    // fields and the graph when it differs from the graph's; true then.
    virtual bool TakeLimitsSize();
    // Called after an engine call that wrote into the dialog has returned.
    virtual void EngineCallReturned();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* NamedAncestor(QWidget* w, const std::vector<const char*>& names) const;
    void FocusField(QWidget* field);

    bool locked_ = false;
    LIMITS* limits_ = nullptr;
    QPointer<QAbstractButton> cancelButton_;
    std::vector<const char*> commitFields_;
    std::vector<KEYBOARD_RULE> nextRules_;
    std::vector<KEYBOARD_RULE> previousRules_;
};
