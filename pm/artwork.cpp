// The artwork, painted in logical coordinates.
#include "pm/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "pm/palettes.h"
#include "pm/texts.h"

namespace {

// Paints the program's pictures with vector calls, so one set of logical coordinates serves
// different pixel densities. LoadBitmap takes the logical size from BitmapSize, makes a
// transparent pixmap of that size times the ratio and hands a painter to one of the Draw
// functions; BitmapIcon gathers two densities into an icon. ProgramIcon goes round the resource
// numbers and calls DrawIcon at fixed sides. The Draw functions leave pen and brush changed, so a
// caller that paints on must set or save them.
constexpr uint32_t MSG_PRODUCT = 850;   // "Corvale"
constexpr uint32_t MSG_VERSION = 358;

// The program icon on a square of side s: a disk platter whose partitions
// are the legend's colours, on a dark rounded tile.
void DrawIcon(QPainter& p, qreal s) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0x1f, 0x3a, 0x5f));
    tile.setColorAt(1, QColor(0x0e, 0x1c, 0x30));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    const QRectF platter(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
    struct SLICE {
        int Palette;
        int Span;   // sixteenths of a turn
    };
    // The spans must add up to 16 to close the circle: 5 + 4 + 3 + 4.
    const SLICE slices[] = {{PAL_FAT, 5}, {PAL_HPFS, 4}, {PAL_NTFS, 3}, {PAL_FREE, 4}};
    // Qt counts pie angles in sixteenths of a degree, so this is twelve o'clock.
    int at = 90 * 16;
    for (const SLICE& slice : slices) {
        // A sixteenth of a turn is 22.5 degrees, or 360 of Qt's units: the first slice takes 5 *
        // 360 = 1800. The span is negated below to go clockwise, and the next slice starts at 1440
        // - 1800 = -360.
        const int span = slice.Span * 360;
        p.setBrush(PaletteFill(slice.Palette, nullptr));
        p.drawPie(platter, at, -span);
        at -= span;
    }
    p.setBrush(Qt::NoBrush);
    // The pen grows with the icon: 1 unit wide at side 32, 8 at side 256.
    p.setPen(QPen(QColor(255, 255, 255, 140), s / 32.0));
    p.drawEllipse(platter.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0xe8, 0xe8));
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.11, s * 0.11);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.04, s * 0.04);
}

// A hard disk of 32 x 22: the case, its label strip and the activity light.
void DrawDrive(QPainter& p, bool pressed) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal shift = pressed ? 1 : 0;
    p.translate(shift, shift);
    QLinearGradient body(0, 3, 0, 19);
    body.setColorAt(0, QColor(0xf4, 0xf4, 0xf4));
    body.setColorAt(1, QColor(0xa8, 0xa8, 0xa8));
    p.setPen(QPen(KitColour(KIT_DARK_GREY), 1));
    p.setBrush(body);
    // Half coordinates let the one-pixel outline fall on whole pixels. The case ends at 29.5
    // across, so the pressed shift of 1 still keeps it inside the 32.
    p.drawRoundedRect(QRectF(1.5, 4.5, 28, 13), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x60, 0x60, 0x60));
    p.drawRect(QRectF(4, 13, 18, 2));
    p.setBrush(pressed ? KitColour(KIT_LIGHT_GREEN) : KitColour(KIT_GREEN));
    p.drawEllipse(QPointF(25.5, 14), 1.6, 1.6);
    p.setBrush(QColor(0xd0, 0xd0, 0xd0));
    p.drawRect(QRectF(4, 7, 22, 3));
}

// An arrow of 10 x 20 pointing left or right.
void DrawArrow(QPainter& p, bool right, bool pressed) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    if (right) {
        arrow.moveTo(2, 3);
        arrow.lineTo(8.5, 10);
        arrow.lineTo(2, 17);
    } else {
        // The right arrow mirrored about x = 5: 2 becomes 8, and 8.5 becomes 1.5.
        arrow.moveTo(8, 3);
        arrow.lineTo(1.5, 10);
        arrow.lineTo(8, 17);
    }
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(pressed ? KitColour(KIT_DARK_GREY) : KitColour(KIT_BLACK));
    p.drawPath(arrow);
}

// The start-up picture, 466 x 346: the product's name over a disk map whose
// partitions change size.
void DrawStartup(QPainter& p) {
    const QRectF all(0, 0, 466, 346);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 346);
    sky.setColorAt(0, QColor(0x12, 0x2a, 0x4a));
    sky.setColorAt(1, QColor(0x0a, 0x5c, 0x6a));
    p.fillRect(all, sky);

    QRadialGradient glow(QPointF(340, 110), 170);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(all, glow);
    QPainter& q = p;
    // DrawIcon paints from the origin, so the origin is moved for it and then put back; otherwise
    // the map and the texts would shift by 270 and 20 too.
    q.save();
    q.translate(270, 20);
    DrawIcon(q, 150);
    q.restore();

    // A disk map: blocks in the legend's colours, one of them being resized.
    const QRectF map(30, 218, 406, 46);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    // The whole map is painted as free space first. The blocks cover 326 of its 406 units, so the
    // last 80 stay free.
    p.setBrush(PaletteFill(PAL_FREE, nullptr));
    p.drawRect(map);
    struct BLOCK {
        qreal Left, Width;
        int Palette;
    };
    const BLOCK blocks[] = {{0, 120, PAL_FAT}, {120, 96, PAL_HPFS}, {216, 110, PAL_NTFS}};
    for (const BLOCK& b : blocks) {
        p.setBrush(PaletteFill(b.Palette, nullptr));
        p.drawRect(QRectF(map.left() + b.Left, map.top(), b.Width, map.height()));
    }
    // The grip of the block being made larger, and the way it goes.
    const qreal edge = map.left() + 326;
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(edge, map.top() - 8), QPointF(edge, map.bottom() + 8));
    QPainterPath arrow;
    arrow.moveTo(edge + 8, map.bottom() + 18);
    arrow.lineTo(edge + 48, map.bottom() + 18);
    arrow.moveTo(edge + 40, map.bottom() + 12);
    arrow.lineTo(edge + 48, map.bottom() + 18);
    arrow.lineTo(edge + 40, map.bottom() + 24);
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);

    QFont title = p.font();
    // Pixel sizes, unlike point sizes, keep the text in proportion to the picture whatever the
    // screen's resolution.
    title.setPixelSize(54);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(30, 70, 260, 70), Qt::AlignLeft | Qt::AlignVCenter, MessageString(MSG_PRODUCT));
    QFont version = p.font();
    version.setPixelSize(16);
    version.setBold(false);
    p.setFont(version);
    p.setPen(QColor(0xd8, 0xe8, 0xf0));
    p.drawText(QRectF(32, 140, 300, 24), Qt::AlignLeft | Qt::AlignVCenter, MessageString(MSG_VERSION));
}

}  // namespace

// The sizes must agree with the coordinates the Draw functions use. An unknown number gives a
// QSize of -1 x -1, which counts as empty and makes LoadBitmap return a null pixmap.
QSize BitmapSize(uint32_t resource) {
    switch (resource) {
    case BITMAP_DRIVE: return QSize(32, 22);
    case BITMAP_LEFT_ARROW:
    case BITMAP_RIGHT_ARROW: return QSize(10, 20);
    case BITMAP_STARTUP: return QSize(466, 346);
    default: return QSize();
    }
}

QPixmap LoadBitmap(uint32_t resource, qreal devicePixelRatio, bool pressed) {
    const QSize size = BitmapSize(resource);
    if (size.isEmpty()) return QPixmap();
    if (devicePixelRatio <= 0) devicePixelRatio = 1;
    QPixmap pixmap(size * devicePixelRatio);
    // Set before the painter starts, so that it scales logical coordinates: the drive at ratio 2
    // has 64 x 44 pixels but is still drawn as 32 x 22.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap holds undefined pixels, and the drive and the arrows do not cover their whole
    // area.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    switch (resource) {
    case BITMAP_DRIVE: DrawDrive(p, pressed); break;
    case BITMAP_LEFT_ARROW: DrawArrow(p, false, pressed); break;
    case BITMAP_RIGHT_ARROW: DrawArrow(p, true, pressed); break;
    case BITMAP_STARTUP: DrawStartup(p); break;
    default: break;
    }
    return pixmap;
}

QIcon BitmapIcon(uint32_t resource, bool pressed) {
    QIcon icon;
    // An unknown number yields null pixmaps, which add nothing, so the icon stays null.
    for (qreal ratio : {1.0, 2.0}) icon.addPixmap(LoadBitmap(resource, ratio, pressed));
    return icon;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        DrawIcon(p, side);
        // Painting ends before the icon takes the pixmap, so that it gets the finished picture.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
