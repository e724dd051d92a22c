// Loads the image module with QLibrary from the program's folder or the installed library folder.
#include "frames/ImageIo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <string>

#include "frames/DllSearch.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

CImageIo* g_pImageIo = nullptr;
QStringList g_searchDirs;  // empty: the default folders

QString Shown(const QString& strPath) {
    return QDir::toNativeSeparators(QDir::cleanPath(strPath));
}

// Loads strPath and asks it for its interface; nullptr and the reason in strError otherwise.
// A loaded module stays loaded when the QLibrary object goes (only unload() would end it): its
// windows and their Qt objects may outlive any caller.
CImageIo* LoadFrom(const QString& strPath, QString& strError) {
    QLibrary library(strPath);
    if (!library.load()) {
        strError = QStringLiteral("无法加载图像模块 \"%1\": %2")
                       .arg(Shown(strPath), library.errorString());
        // Windows says only "module not found", not which one.
        const QString strMissing = MissingDll(strPath);
        if (!strMissing.isEmpty()) strError += QStringLiteral(" 缺少 %1").arg(strMissing);
        return nullptr;
    }
    const auto pfnEntry = reinterpret_cast<PFN_PIXLANE_IMAGE_IO>(library.resolve(kImageIoEntry));
    if (pfnEntry == nullptr) {
        strError =
            QStringLiteral("图像模块 \"%1\" 无效: %2").arg(Shown(strPath), library.errorString());
        library.unload();
        return nullptr;
    }
    CImageIo* pIo = pfnEntry(kImageIoVersion);
    if (pIo == nullptr) {
        // Left loaded: it ran code of its own, which may have left state behind.
        strError = QStringLiteral("图像模块 \"%1\" 来自另一个版本的 Pixlane, 与本程序不配套。")
                       .arg(Shown(strPath));
    }
    return pIo;
}

// The running program's folder, also for programs without a QCoreApplication (unit tests).
QString ProgramDir() {
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
#if defined(Q_OS_WIN)
    std::wstring path(32768, L'\0');
    const DWORD nLength = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    return QFileInfo(QString::fromWCharArray(path.data(), int(nLength))).absolutePath();
#elif defined(Q_OS_LINUX)
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
#else
    return QString();
#endif
}

}  // namespace

QString ImageIoFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("pixlane_imageio.dll");
#else
    return QStringLiteral("pixlane_imageio.so");
#endif
}

QStringList ImageIoSearchDirs() {
    if (!g_searchDirs.isEmpty()) return g_searchDirs;
    const QString strAppDir = ProgramDir();
    return {strAppDir, QDir::cleanPath(strAppDir + QStringLiteral("/../lib/pixlane"))};
}

void SetImageIoSearchDirs(const QStringList& dirs) {
    g_searchDirs = dirs;
}

CImageIo* ImageIo(QString* pError) {
    if (g_pImageIo != nullptr) return g_pImageIo;
    QString strFirstError;
    QStringList tried;
    for (const QString& strDir : ImageIoSearchDirs()) {
        const QString strPath = QDir(strDir).filePath(ImageIoFileName());
        tried << QStringLiteral("\"%1\"").arg(Shown(strDir));
        if (!QFileInfo::exists(strPath)) continue;
        QString strError;
        g_pImageIo = LoadFrom(strPath, strError);
        if (g_pImageIo != nullptr) return g_pImageIo;
        if (strFirstError.isEmpty()) strFirstError = strError;
    }
    if (pError != nullptr) {
        *pError = !strFirstError.isEmpty()
                      ? strFirstError
                      : QStringLiteral("找不到图像模块 %1 (查找的文件夹: %2)。")
                            .arg(ImageIoFileName(), tried.join(QStringLiteral(", ")));
    }
    return nullptr;
}

CImageIo* LoadedImageIo() {
    return g_pImageIo;
}
