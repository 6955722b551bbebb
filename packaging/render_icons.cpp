// Writes the program's "KX" mark as DIR/<n>x<n>/korvex.png for every size
// given, drawn by the code that draws the window's and the tray's icon.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

#include "ui/widgets.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kx-render-icons DIR SIZE...\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = QString::fromLatin1(argv[i]).toInt();
        const QString folder = dir + QStringLiteral("/%1x%1").arg(size);
        if (size <= 0 || !QDir().mkpath(folder) ||
            !kx::ui::DrawPicture(kx::ui::Picture::Program, size).save(folder + "/korvex.png", "PNG")) {
            std::fprintf(stderr, "kx-render-icons: cannot write %s/korvex.png\n", folder.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
