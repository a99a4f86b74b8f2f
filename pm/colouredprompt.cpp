// COLOURED_PROMPT and INFO_PROMPT.
#include "pm/colouredprompt.h"

#include <QPainter>

#include "pm/palettes.h"

// Paints one prompt by hand in palette colours, taking only geometry, alignment and text from
// QLabel, and leaves the other to QLabel's own painting over a translucent background.
COLOURED_PROMPT::COLOURED_PROMPT(const QString& text, int palette, bool fillBackground, QWidget* parent)
    : QLabel(text, parent), palette_(palette), fill_(fillBackground) {}

void COLOURED_PROMPT::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (fill_) p.fillRect(rect(), PaletteFill(PAL_BACKGROUND, this));
    p.setPen(PaletteText(palette_, this));
    // TextShowMnemonic turns a single ampersand into an underline, so a literal one has to be
    // doubled.
    p.drawText(contentsRect(), int(alignment()) | Qt::TextShowMnemonic, text());
}

INFO_PROMPT::INFO_PROMPT(const char* id, const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QString::fromLatin1(id));
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
}
