// kivrel_icon_render DIR SIZE...: writes the program icon, as the program
// draws it, to DIR/<SIZE>x<SIZE>/apps/kivrel.png for the desktop's icon theme.
// Run at build time on the offscreen platform.
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <cstdio>

#include "kivrel/res/Resources.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kivrel_icon_render DIR SIZE...\n");
        return 2;
    }
    const QIcon icon = kivrel::Icon(kivrel::res::IDR_MAINFRAME);
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "kivrel_icon_render: bad size %s\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.size() != QSize(size, size) || !QDir().mkpath(folder) ||
            !image.save(folder + QStringLiteral("/kivrel.png"), "PNG")) {
            std::fprintf(stderr, "kivrel_icon_render: cannot write the %d pixel icon into %s\n", size,
                         qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
