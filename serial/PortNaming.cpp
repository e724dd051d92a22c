// Maps port numbers to device names: COM<N> links first, then the fixed /dev table.
#include "serial/PortNaming.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 255;

// Number N from "<strPrefix>N" with N written plainly (no sign, no leading zero), or -1.
int NumberAfterPrefix(const QString& strName, const QString& strPrefix) {
    if (!strName.startsWith(strPrefix)) return -1;
    const QString strDigits = strName.mid(strPrefix.size());
    bool bOk = false;
    const int nValue = strDigits.toInt(&bOk);
    if (!bOk || nValue < 0 || QString::number(nValue) != strDigits) return -1;
    return nValue;
}

#ifndef Q_OS_WIN
struct CDevFamily {
    const char* pszPrefix;
    int nFirstPort;
};

// Each family covers 32 port numbers, devices 0-31.
constexpr int kFamilySize = 32;
constexpr CDevFamily kDevFamilies[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}};

QString TableDevice(int nPort) {
    for (const CDevFamily& family : kDevFamilies) {
        const int nIndex = nPort - family.nFirstPort;
        if (nIndex >= 0 && nIndex < kFamilySize) {
            return QStringLiteral("/dev/%1%2").arg(QLatin1String(family.pszPrefix)).arg(nIndex);
        }
    }
    return QString();
}

// A dangling link still names the port, so the open error later shows the link's path.
bool LinkPresent(const QString& strPath) {
    const QFileInfo info(strPath);
    return info.exists() || info.isSymLink();
}

// Names in a folder, dangling links and device nodes included.
QStringList FolderEntries(const QString& strDir) {
    return QDir(strDir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
}
#endif

}  // namespace

QString PortLinkDirIn(const QString& strRuntimeDir) {
    return strRuntimeDir + QStringLiteral("/pixlane/ports");
}

namespace {

bool RuntimeDirFromEnvironment() {
    return !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
}

}  // namespace

QString PortLinkDir() {
#ifndef Q_OS_WIN
    if (!RuntimeDirFromEnvironment()) {
        // Qt's own fallback, named without asking Qt: it would warn in English on every call.
        const passwd* pUser = getpwuid(geteuid());
        const QString strUser =
            pUser != nullptr ? QString::fromLocal8Bit(pUser->pw_name) : QString::number(geteuid());
        return PortLinkDirIn(QDir::tempPath() + QStringLiteral("/runtime-") + strUser);
    }
#endif
    return PortLinkDirIn(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

QString PortLinkDirNote() {
#ifndef Q_OS_WIN
    if (!RuntimeDirFromEnvironment()) {
        return QStringLiteral("XDG_RUNTIME_DIR 未设置, 端口链接在 %1 中查找").arg(PortLinkDir());
    }
#endif
    return QString();
}

QString PortHolder(const QString& strDevice) {
#ifdef Q_OS_WIN
    Q_UNUSED(strDevice);
    return QString();  // Windows does not say who holds a COM port without a driver's help
#else
    const QString strReal = QFileInfo(strDevice).canonicalFilePath();
    if (strReal.isEmpty()) return QString();
    const auto Describe = [](const QString& strPid) -> QString {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(strPid));
        if (!comm.open(QIODevice::ReadOnly)) return QString();
        return QStringLiteral("进程 %1 (%2)")
            .arg(strPid, QString::fromLocal8Bit(comm.readAll().trimmed()));
    };
    // The lock file Qt, minicom and other UUCP-style programs keep: LCK.. and the path below
    // /dev with '/' as '_'. Qt names it after the path it was given, a link's too.
    QStringList lockNames;
    for (QString strName : {QFileInfo(strDevice).absoluteFilePath(), strReal}) {
        if (strName.startsWith(QLatin1String("/dev/"))) strName = strName.mid(5);
        strName.replace(QLatin1Char('/'), QLatin1Char('_'));
        if (!lockNames.contains(strName)) lockNames << strName;
    }
    for (const QString& strDir : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"),
                                  QStringLiteral("/var/spool/locks"),
                                  QStringLiteral("/var/spool/uucp"), QDir::tempPath()}) {
        for (const QString& strName : lockNames) {
            QFile lock(strDir + QStringLiteral("/LCK..") + strName);
            if (!lock.open(QIODevice::ReadOnly)) continue;
            bool bOk = false;
            const qint64 nPid = lock.read(64).split('\n').value(0).trimmed().toLongLong(&bOk);
            if (!bOk || nPid <= 0) continue;
            const QString strHolder = Describe(QString::number(nPid));
            if (!strHolder.isEmpty()) return strHolder;
        }
    }
    // Otherwise whoever has it open: only links are read, and only after a refused open.
    const QByteArray real = QFile::encodeName(strReal);
    const pid_t nSelf = getpid();
    DIR* pProc = opendir("/proc");
    if (pProc == nullptr) return QString();
    QString strHolder;
    while (const dirent* pEntry = readdir(pProc)) {
        char* pEnd = nullptr;
        const long nPid = std::strtol(pEntry->d_name, &pEnd, 10);
        if (*pEnd != '\0' || nPid <= 0 || nPid == nSelf) continue;
        const QByteArray fdDir = "/proc/" + QByteArray(pEntry->d_name) + "/fd/";
        DIR* pFds = opendir(fdDir.constData());
        if (pFds == nullptr) continue;  // another user's process, or gone
        while (const dirent* pFd = readdir(pFds)) {
            char szTarget[4096];
            const ssize_t n =
                readlink((fdDir + pFd->d_name).constData(), szTarget, sizeof szTarget);
            if (n == real.size() && std::memcmp(szTarget, real.constData(), size_t(n)) == 0) {
                strHolder = Describe(QString::number(nPid));
                break;
            }
        }
        closedir(pFds);
        if (!strHolder.isEmpty()) break;
    }
    closedir(pProc);
    return strHolder;
#endif
}

QString PortLinkPath(int nPort, const QString& strLinkDir) {
    return strLinkDir + QStringLiteral("/COM%1").arg(nPort);
}

QString PortDeviceName(int nPort, QString* pError) {
    QString strDevice;
#ifdef Q_OS_WIN
    if (nPort >= kFirstPort && nPort <= kLastPort) strDevice = QStringLiteral("COM%1").arg(nPort);
    if (strDevice.isEmpty() && pError) {
        *pError = QStringLiteral("端口 %1 无效: 端口号须为 1 到 255。").arg(nPort);
    }
#else
    if (nPort >= kFirstPort && nPort <= kLastPort && LinkPresent(PortLinkPath(nPort))) {
        strDevice = PortLinkPath(nPort);
    } else {
        strDevice = TableDevice(nPort);
    }
    if (strDevice.isEmpty() && pError) {
        *pError = QStringLiteral(
                      "端口 %1 无效: 可用 1-32 (/dev/ttyS0-31)、33-64 (/dev/ttyUSB0-31)、"
                      "65-96 (/dev/ttyACM0-31)，或在 %2 中有 COM<N> 链接的 1 到 255 号端口。")
                      .arg(QString::number(nPort), PortLinkDir());
        if (!PortLinkDirNote().isEmpty()) *pError += QStringLiteral(" (%1)").arg(PortLinkDirNote());
    }
#endif
    return strDevice;
}

QList<QPair<int, QString>> ListPresentPorts() {
    QMap<int, QString> ports;
#ifdef Q_OS_WIN
    // Every present COM port is a value under SERIALCOMM, its data the port's name.
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &hKey) == ERROR_SUCCESS) {
        for (DWORD dwIndex = 0;; ++dwIndex) {
            wchar_t szName[256];
            wchar_t szData[64];
            DWORD dwNameLen = 256;
            DWORD dwDataLen = sizeof(szData);
            DWORD dwType = 0;
            const LONG nResult = RegEnumValueW(hKey, dwIndex, szName, &dwNameLen, nullptr, &dwType,
                                               reinterpret_cast<BYTE*>(szData), &dwDataLen);
            if (nResult == ERROR_NO_MORE_ITEMS) break;
            if (nResult != ERROR_SUCCESS || dwType != REG_SZ) continue;
            const QString strPort =
                QString::fromWCharArray(szData, int(dwDataLen / sizeof(wchar_t)))
                    .section(QChar(0), 0, 0);
            const int nPort = NumberAfterPrefix(strPort, QStringLiteral("COM"));
            if (nPort >= kFirstPort && nPort <= kLastPort) ports.insert(nPort, strPort);
        }
        RegCloseKey(hKey);
    }
#else
    // Table devices first: a link for the same number replaces them, as in PortDeviceName.
    const QStringList devEntries = FolderEntries(QStringLiteral("/dev"));
    for (const QString& strName : devEntries) {
        for (const CDevFamily& family : kDevFamilies) {
            const int nIndex = NumberAfterPrefix(strName, QLatin1String(family.pszPrefix));
            if (nIndex >= 0 && nIndex < kFamilySize) {
                ports.insert(family.nFirstPort + nIndex, QStringLiteral("/dev/") + strName);
            }
        }
    }
    const QString strLinkDir = PortLinkDir();
    const QStringList linkEntries = FolderEntries(strLinkDir);
    for (const QString& strName : linkEntries) {
        const int nPort = NumberAfterPrefix(strName, QStringLiteral("COM"));
        if (nPort < kFirstPort || nPort > kLastPort) continue;
        const QString strPath = PortLinkPath(nPort, strLinkDir);
        // A dangling link hides the table device but opens nothing, so the port is absent.
        if (QFileInfo::exists(strPath)) {
            ports.insert(nPort, strPath);
        } else {
            ports.remove(nPort);
        }
    }
#endif
    QList<QPair<int, QString>> result;
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) result.append({it.key(), it.value()});
    return result;
}
