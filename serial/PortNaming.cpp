// Maps port numbers to device names: COM<N> links first, then the fixed /dev table.
#include "serial/PortNaming.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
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

QString PortLinkDir() {
    return PortLinkDirIn(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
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
