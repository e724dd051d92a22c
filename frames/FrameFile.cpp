// Names saved frames after the time they arrived and writes them as JPEG files.
#include "frames/FrameFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <string>
#include <vector>

#include "frames/ImageIo.h"

namespace {

// A dangling link counts as taken too: writing through it would land somewhere else.
bool PathTaken(const QString& strPath) {
    const QFileInfo info(strPath);
    return info.exists() || info.isSymLink();
}

void SetError(QString* pError, const QString& strMessage) {
    if (pError != nullptr) {
        *pError = strMessage;
    }
}

}  // namespace

QString FrameFileName(const std::tm& localTime) {
    char szName[100];
    std::snprintf(szName, sizeof(szName), "%4d%.2d%.2d%.2d%.2d%.2d%s", localTime.tm_year + 1900,
                  localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                  localTime.tm_sec, ".jpg");
    return QString::fromLatin1(szName);
}

QString UniqueFramePath(const QString& strDir, const QString& strName) {
    const QDir dir(strDir);
    const QString strFirst = dir.filePath(strName);
    if (!PathTaken(strFirst)) {
        return strFirst;
    }
    const QFileInfo nameInfo(strName);
    const QString strBase = nameInfo.completeBaseName();
    const QString strSuffix = nameInfo.suffix().isEmpty() ? QString() : "." + nameInfo.suffix();
    for (int n = 1;; ++n) {
        const QString strPath =
            dir.filePath(QStringLiteral("%1_%2%3").arg(strBase).arg(n).arg(strSuffix));
        if (!PathTaken(strPath)) {
            return strPath;
        }
    }
}

bool WriteFrameJpeg(const cv::Mat& image, const QString& strPath, QString* pError) {
    const QString strShown = QDir::toNativeSeparators(strPath);
    if (PathTaken(strPath)) {
        SetError(pError,
                 QStringLiteral("无法保存帧图像 \"%1\": 该文件已存在, 不会覆盖。").arg(strShown));
        return false;
    }
    if (image.empty()) {
        SetError(pError, QStringLiteral("无法保存帧图像 \"%1\": 图像为空。").arg(strShown));
        return false;
    }

    QString strModuleError;
    CImageIo* pIo = ImageIo(&strModuleError);
    if (pIo == nullptr) {
        SetError(pError, QStringLiteral("无法保存帧图像 \"%1\": %2").arg(strShown, strModuleError));
        return false;
    }
    std::vector<uchar> buffer;
    std::string strEncodeError;
    if (!pIo->EncodeImage(".jpg", image, &buffer, &strEncodeError)) {
        SetError(pError,
                 strEncodeError.empty()
                     ? QStringLiteral("无法保存帧图像 \"%1\": JPEG 编码失败。").arg(strShown)
                     : QStringLiteral("无法保存帧图像 \"%1\": JPEG 编码失败 (%2)。")
                           .arg(strShown, QString::fromStdString(strEncodeError)));
        return false;
    }

    // Unbuffered: a write that fails inside a buffer flush would not stop commit() from putting
    // the partial file in place.
    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        SetError(pError, QStringLiteral("无法保存帧图像 \"%1\": 无法创建文件 (%2)。")
                             .arg(strShown, file.errorString()));
        return false;
    }
    // A full disk first takes part of a write without an error; writing the rest is what
    // brings out the system's reason.
    const auto* pData = reinterpret_cast<const char*>(buffer.data());
    const auto nSize = static_cast<qint64>(buffer.size());
    for (qint64 nDone = 0; nDone < nSize;) {
        const qint64 nWritten = file.write(pData + nDone, nSize - nDone);
        if (nWritten <= 0) {
            const QString strReason = file.errorString();
            file.cancelWriting();
            SetError(
                pError,
                QStringLiteral("无法保存帧图像 \"%1\": 写入失败 (%2)。").arg(strShown, strReason));
            return false;
        }
        nDone += nWritten;
    }
    if (!file.commit()) {
        SetError(pError, QStringLiteral("无法保存帧图像 \"%1\": 无法完成写入 (%2)。")
                             .arg(strShown, file.errorString()));
        return false;
    }
    return true;
}
