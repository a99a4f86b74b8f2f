// Kit colours and palettes.
#include "pm/palettes.h"

#include <QPalette>
#include <QWidget>

// Maps palette numbers to colours for the drawing code. PaletteFill and PaletteText both draw on
// the sixteen entries here, and numbers with no fixed entry end in the widget's window colour.
QColor KitColour(int number) {
    static const QRgb colours[16] = {
        0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
        0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
    };
    // The mask keeps the index within 0 to 15: 17 gives entry 1.
    return QColor(colours[number & 15]);
}

QColor PaletteFill(int palette, const QWidget* widget) {
    switch (palette) {
    case PAL_UNFORMATTED: return KitColour(KIT_WHITE);
    case PAL_FREE: return KitColour(KIT_DARK_GREY);
    case PAL_HPFS: return KitColour(KIT_LIGHT_BLUE);
    case PAL_FAT: return KitColour(KIT_LIGHT_GREEN);
    case PAL_EXTENDED: return KitColour(KIT_LIGHT_CYAN);
    case PAL_FAT32: return KitColour(KIT_CYAN);
    case PAL_NTFS: return KitColour(KIT_LIGHT_MAGENTA);
    case PAL_EXT2: return KitColour(KIT_MAGENTA);
    case PAL_OTHER: return KitColour(KIT_RED);
    case PAL_TEXT_LIGHT: return KitColour(KIT_BLACK);
    case PAL_TEXT_DARK: return KitColour(KIT_RED);
    case PAL_TEXT_MAGENTA: return KitColour(KIT_MAGENTA);
    case PAL_FRAME: return KitColour(KIT_BLACK);
    case PAL_SUNKEN: return KitColour(KIT_LIGHT_GREY);
    // PAL_NOT_TARGET, both background palettes and unknown numbers come here.
    default: break;
    }
    // Without a widget the default palette supplies the window colour.
    QPalette p = widget ? widget->palette() : QPalette();
    return p.color(QPalette::Window);
}

// The two letters palettes differ from their fills: PAL_TEXT_DARK fills red but writes white.
QColor PaletteText(int palette, const QWidget* widget) {
    if (palette == PAL_TEXT_LIGHT) return KitColour(KIT_BLACK);
    if (palette == PAL_TEXT_DARK) return KitColour(KIT_WHITE);
    return PaletteFill(palette, widget);
}
