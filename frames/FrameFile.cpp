// Names saved frames after the time they arrived and writes them as image files.
#include "frames/FrameFile.h"

#include <QDateTime>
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

// An existing file is never replaced: true, with the message, when strPath is taken.
bool RefusedAsTaken(const QString& strPath, QString* pError) {
    if (!PathTaken(strPath)) return false;
    SetError(pError, QStringLiteral("无法保存帧图像 \"%1\": 该文件已存在, 不会覆盖。")
                         .arg(QDir::toNativeSeparators(strPath)));
    return true;
}

}  // namespace

std::tm LocalTimeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    std::tm fields{};
    fields.tm_year = now.date().year() - 1900;
    fields.tm_mon = now.date().month() - 1;
    fields.tm_mday = now.date().day();
    fields.tm_hour = now.time().hour();
    fields.tm_min = now.time().minute();
    fields.tm_sec = now.time().second();
    return fields;
}

QString FrameFileName(const std::tm& localTime, const char* pszExtension) {
    char szName[100];
    std::snprintf(szName, sizeof(szName), "%4d%.2d%.2d%.2d%.2d%.2d%s", localTime.tm_year + 1900,
                  localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                  localTime.tm_sec, pszExtension);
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

QString NewFramePath(const QString& strDir, const char* pszExtension) {
    return UniqueFramePath(strDir, FrameFileName(LocalTimeNow(), pszExtension));
}

bool WriteFrameJpeg(const cv::Mat& image, const QString& strPath, QString* pError) {
    return WriteFrameImage(image, strPath, ".jpg", pError);
}

bool WriteFrameImage(const cv::Mat& image, const QString& strPath, const char* pszExtension,
                     QString* pError) {
    const QString strShown = QDir::toNativeSeparators(strPath);
    // Before the image module loads and encodes anything.
    if (RefusedAsTaken(strPath, pError)) return false;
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
    // ".jpg" is JPEG to the user, as the message of old said.
    const QString strFormat = qstrcmp(pszExtension, ".jpg") == 0
                                  ? QStringLiteral("JPEG")
                                  : QString::fromLatin1(pszExtension).mid(1).toUpper();
    std::vector<uchar> buffer;
    std::string strEncodeError;
    if (!pIo->EncodeImage(pszExtension, image, &buffer, &strEncodeError)) {
        SetError(
            pError,
            strEncodeError.empty()
                ? QStringLiteral("无法保存帧图像 \"%1\": %2 编码失败。").arg(strShown, strFormat)
                : QStringLiteral("无法保存帧图像 \"%1\": %2 编码失败 (%3)。")
                      .arg(strShown, strFormat, QString::fromStdString(strEncodeError)));
        return false;
    }
    return WriteFrameBytes(QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()),
                                                   static_cast<qsizetype>(buffer.size())),
                           strPath, pError);
}

bool WriteFrameBytes(const QByteArray& bytes, const QString& strPath, QString* pError) {
    const QString strShown = QDir::toNativeSeparators(strPath);
    if (RefusedAsTaken(strPath, pError)) return false;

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
    const char* pData = bytes.constData();
    const auto nSize = static_cast<qint64>(bytes.size());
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
