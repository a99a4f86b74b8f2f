// Writes CORVALEO's icon for the desktop's icon theme: one PNG per size
// under DIR/hicolor/SIZExSIZE/apps/corvaleo.png, drawn by the program's own
// artwork. Run by the build: pmicons DIR
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

#include "pm/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: pmicons DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    const QIcon icon = ProgramIcon();
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(side);
        if (!QDir().mkpath(dir) || !icon.pixmap(side, side).save(dir + QStringLiteral("/corvaleo.png"))) {
            fprintf(stderr, "pmicons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
