// pixlane-mkicon: writes the application icon as a hicolor tree of PNG files for installing.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

#include "app/AppIcon.h"

// Takes an output folder and one or more pixel sizes, and for each size draws the icon and saves
// it as a square PNG under its own size folder. It returns 2 for bad arguments and 1 for a failed
// write.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fputs("usage: pixlane-mkicon OUTPUT_DIR SIZE...\n", stderr);
        return 2;
    }
    const QDir root(args[1]);
    for (const QString& strSize : args.mid(2)) {
        bool bOk = false;
        const int nSize = strSize.toInt(&bOk);
        // Checked inside the loop, so icons for sizes before a bad one are already on disk.
        if (!bOk || nSize < 1 || nSize > 1024) {
            std::fprintf(stderr, "pixlane-mkicon: bad size \"%s\"\n", qPrintable(strSize));
            return 2;
        }
        const QString strDir = root.filePath(QStringLiteral("%1x%1/apps").arg(nSize));
        const QString strFile = strDir + QStringLiteral("/pixlane.png");
        if (!QDir().mkpath(strDir) || !DrawAppIcon(nSize).save(strFile, "PNG")) {
            std::fprintf(stderr, "pixlane-mkicon: cannot write %s\n", qPrintable(strFile));
            return 1;
        }
    }
    return 0;
}
