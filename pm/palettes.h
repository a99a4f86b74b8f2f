// The window kit's sixteen colours and the program's palette table: the
// fills of the disk graph, the legend, the bars and the coloured prompts.
#pragma once
#include <QColor>

class QWidget;

// Colour numbers of the kit's sixteen-colour set.
enum : int {
    KIT_BLACK = 0,
    KIT_BLUE = 1,
    KIT_GREEN = 2,
    KIT_CYAN = 3,
    KIT_RED = 4,
    KIT_MAGENTA = 5,
    KIT_BROWN = 6,
    KIT_LIGHT_GREY = 7,
    KIT_DARK_GREY = 8,
    KIT_LIGHT_BLUE = 9,
    KIT_LIGHT_GREEN = 10,
    KIT_LIGHT_CYAN = 11,
    KIT_LIGHT_RED = 12,
    KIT_LIGHT_MAGENTA = 13,
    KIT_YELLOW = 14,
    KIT_WHITE = 15,
};

// Palette numbers.
enum : int {
    PAL_UNFORMATTED = 0,
    PAL_FREE = 1,
    PAL_HPFS = 2,
    PAL_FAT = 3,
    PAL_EXTENDED = 4,
    PAL_FAT32 = 5,
    PAL_NTFS = 6,
    PAL_EXT2 = 7,
    PAL_OTHER = 8,
    PAL_NOT_TARGET = 9,
    PAL_TEXT_LIGHT = 10,
    PAL_TEXT_DARK = 11,
    PAL_TEXT_MAGENTA = 12,
    PAL_FRAME = 15,
    PAL_SUNKEN = 16,
    PAL_BACKGROUND = 25,
    PAL_GRAPH_BACKGROUND = 26,
};

QColor KitColour(int number);
// The fill of a palette; the palettes of the desktop's space fill take the
// widget's window colour.
QColor PaletteFill(int palette, const QWidget* widget);
// The text colour of a palette (the letters palettes; the fill otherwise).
QColor PaletteText(int palette, const QWidget* widget);
