// SPLASH_WINDOW and SPLASH_BITMAP.
#include "pm/splashwindow.h"

#include <QPainter>

#include "pm/artwork.h"
#include "pm/palettes.h"

// Draws the start-up picture and sets up the fixed-size window around it. The window creates the
// picture widget only when asked, as a child covering its whole area, so Qt deletes it together
// with the window.
SPLASH_BITMAP::SPLASH_BITMAP(const char* name, uint32_t resource, QWidget* parent)
    : QWidget(parent), resource_(resource) {
    setObjectName(QString::fromLatin1(name));
}

void SPLASH_BITMAP::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The pixel ratio is read at each paint, so the bitmap follows the screen the window is on.
    p.drawPixmap(0, 0, LoadBitmap(resource_, devicePixelRatioF()));
}

SPLASH_WINDOW::SPLASH_WINDOW(int left, int top, bool withPicture, QWidget* parent)
    : BITMAP_WINDOW(PAL_UNFORMATTED, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("SPLASH_WIN"));
    setFixedSize(WIDTH, HEIGHT);
    move(left, top);
    if (withPicture) {
        auto* picture = new SPLASH_BITMAP("SPLASH_BITMAP", BITMAP_STARTUP, this);
        picture->setGeometry(0, 0, WIDTH, HEIGHT);
    }
}
