// Why a serial port went away, in the user's words, and whether its device is back.
#pragma once

#include <QFileInfo>
#include <QString>
#include <cerrno>
#include <cstring>

// The device's state says most (gone, no permission); otherwise the system's message, matched
// against the error numbers a lost port gives, in Chinese. Shared by the live view and
// pixlane-cli, so both say the same.
inline QString PortLossReason(const QString& strDevice, const QString& strSystemText) {
    if (!strDevice.isEmpty() && !strDevice.startsWith(QStringLiteral("COM")) &&
        !strDevice.startsWith(QStringLiteral("\\\\.\\"))) {
        const QFileInfo info(strDevice);
        if (!info.exists()) return QStringLiteral("设备已拔出或已移除 (%1 不存在)").arg(strDevice);
        if (!info.isReadable() || !info.isWritable())
            return QStringLiteral("没有读写 %1 的权限").arg(strDevice);
    }
    struct CErrno {
        int nErrno;
        const char* pszText;
    };
    static const CErrno kKnown[] = {
        {EIO, "设备读写出错 (已拔出或断电?)"},
        {EAGAIN, "设备暂时不可用 (已拔出?)"},
        {ENXIO, "设备已不存在"},
        {ENODEV, "设备已不存在"},
        {ENOENT, "设备已拔出或已移除"},
        {EACCES, "没有读写设备的权限"},
        {EPERM, "没有读写设备的权限"},
        {EBUSY, "设备正被另一个程序使用"},
        {EBADF, "设备已被关闭"},
    };
    for (const CErrno& known : kKnown) {
        const QString strText = QString::fromLocal8Bit(std::strerror(known.nErrno));
        if (strSystemText.contains(strText, Qt::CaseInsensitive))
            return QString::fromUtf8(known.pszText);
    }
    return strSystemText.isEmpty() ? QStringLiteral("原因未知")
                                   : QStringLiteral("设备出错 (%1)").arg(strSystemText);
}

// Whether the device at strDevice can be opened again: there, and readable and writable.
inline bool PortDeviceBack(const QString& strDevice) {
    if (strDevice.isEmpty()) return false;
    const QFileInfo info(strDevice);
    return info.exists() && info.isReadable() && info.isWritable();
}
