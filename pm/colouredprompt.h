// COLOURED_PROMPT: a prompt whose text is drawn in a palette's colour, on
// the background palette when asked. INFO_PROMPT: the prompt of the
// information pages and the cluster window, drawn without a background.
#pragma once
#include <QLabel>

class COLOURED_PROMPT : public QLabel {
    Q_OBJECT
public:
    COLOURED_PROMPT(const QString& text, int palette, bool fillBackground, QWidget* parent = nullptr);

    int Palette() const { return palette_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int palette_;
    bool fill_;
};

class INFO_PROMPT : public QLabel {
    Q_OBJECT
public:
    INFO_PROMPT(const char* id, const QString& text, QWidget* parent = nullptr);
};
