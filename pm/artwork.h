// The program's own artwork, drawn at any scale: the program icon, the
// picture of the drive buttons, the two arrows of the resize and move
// dialogs and the start-up picture. Sizes are in logical pixels; a picture
// is drawn for the device pixel ratio it is shown at, so it stays sharp.
#pragma once
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <cstdint>

// Bitmap resource numbers.
enum : uint32_t {
    BITMAP_DRIVE = 1,          // 32 x 22
    BITMAP_LEFT_ARROW = 3,     // 10 x 20
    BITMAP_RIGHT_ARROW = 4,    // 10 x 20
    BITMAP_STARTUP = 7,        // 466 x 346
};
// Pointer resource numbers.
enum : uint32_t {
    POINTER_PROGRAM = 1,
};

// The logical size of a bitmap (empty for a number that has none).
QSize BitmapSize(uint32_t resource);
// A bitmap drawn for a device pixel ratio; `pressed` draws the look of a
// pressed button.
QPixmap LoadBitmap(uint32_t resource, qreal devicePixelRatio, bool pressed = false);
// A bitmap as an icon, drawn for single and double density.
QIcon BitmapIcon(uint32_t resource, bool pressed = false);
// The program's icon (pointer 1), in the sizes a desktop asks for.
QIcon ProgramIcon();
