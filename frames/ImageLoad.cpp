// Reads an image file picked for sending and turns it into a B, G, R image.
#include "frames/ImageLoad.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>

#include "frames/FrameCodec.h"
#include "frames/ImageHeader.h"
#include "frames/ImageIo.h"

namespace {

// Even an uncompressed 16-bit RGBA file of the largest frame fits in this; anything bigger
// would only be read into memory to be refused.
constexpr qint64 kMaxImageFileBytes = kMaxFramePixels * 8 + (qint64{1} << 20);

cv::Mat Fail(QString* pError, const QString& strMessage) {
    if (pError != nullptr) {
        *pError = strMessage;
    }
    return {};
}

QString TooLargeMessage(const QString& strShown, int64_t nWidth, int64_t nHeight) {
    return QStringLiteral(
               "图像 \"%1\" 的尺寸为 %2 × %3, 像素总数超过上限 %4 (如 8192 × 8192), 未载入。")
        .arg(strShown)
        .arg(nWidth)
        .arg(nHeight)
        .arg(kMaxFramePixels);
}

QString NotAnImageMessage(const QString& strShown) {
    return QStringLiteral("文件 \"%1\" 不是可识别的图像 (格式不受支持或文件已损坏)。")
        .arg(strShown);
}

}  // namespace

cv::Mat LoadImageFile(const QString& strPath, QString* pError) {
    const QString strShown = QDir::toNativeSeparators(strPath);
    const QFileInfo info(strPath);
    if (info.isDir()) {
        return Fail(
            pError,
            QStringLiteral("无法载入 \"%1\": 这是一个文件夹, 不是图像文件。").arg(strShown));
    }

    // Devices and pipes would be read without end or block the window: regular files only.
    if (info.exists() && !info.isFile()) {
        return Fail(
            pError,
            QStringLiteral("无法载入 \"%1\": 这不是普通文件 (可能是设备或管道)。").arg(strShown));
    }

    // QFile takes any path text, so folders with Chinese names open on every platform.
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return Fail(
            pError,
            QStringLiteral("无法打开图像文件 \"%1\": %2").arg(strShown, file.errorString()));
    }
    // QIODevice::read allocates its whole request up front, so ask for the file's size plus
    // one byte; only a file that grows while it is read is read on, up to one byte past the
    // limit, so that it is caught as well.
    const qint64 nFileSize = file.size();
    QByteArray bytes;
    if (nFileSize <= kMaxImageFileBytes) {
        bytes = file.read(nFileSize + 1);
        if (bytes.size() > nFileSize) bytes += file.read(kMaxImageFileBytes + 1 - bytes.size());
    }
    if (nFileSize > kMaxImageFileBytes || bytes.size() > kMaxImageFileBytes) {
        return Fail(pError, QStringLiteral("图像文件 \"%1\" 过大 (%2 字节), 超出了可载入的帧大小。")
                                .arg(strShown)
                                .arg(std::max<qint64>(nFileSize, bytes.size())));
    }
    if (file.error() != QFileDevice::NoError) {
        return Fail(
            pError,
            QStringLiteral("无法读取图像文件 \"%1\": %2").arg(strShown, file.errorString()));
    }
    file.close();
    if (bytes.isEmpty()) {
        return Fail(pError, QStringLiteral("图像文件 \"%1\" 是空的 (0 字节)。").arg(strShown));
    }

    // The header tells the size before the decoder allocates it. A file whose size cannot be
    // told this way is not decoded at all: a small file can claim gigabytes of pixels.
    const std::optional<CImageSize> header = ReadImageHeader(bytes);
    if (!header) {
        return Fail(pError, NotAnImageMessage(strShown));
    }
    if (header->nWidth * header->nHeight > kMaxFramePixels) {
        return Fail(pError, TooLargeMessage(strShown, header->nWidth, header->nHeight));
    }
    if (bytes.startsWith("\xff\xd8") && !JpegComplete(bytes)) {
        return Fail(pError,
                    QStringLiteral("图像文件 \"%1\" 不完整: 图像数据在结束标记之前就断了, 未载入。")
                        .arg(strShown));
    }

    QString strModuleError;
    CImageIo* pIo = ImageIo(&strModuleError);
    if (pIo == nullptr) {
        return Fail(pError, QStringLiteral("无法载入 \"%1\": %2").arg(strShown, strModuleError));
    }
    std::string strDecodeError;
    const cv::Mat image =
        pIo->DecodeImage(cv::Mat(1, bytes.size(), CV_8UC1, bytes.data()), &strDecodeError);
    if (!strDecodeError.empty()) {
        return Fail(pError, QStringLiteral("无法解码图像文件 \"%1\": %2")
                                .arg(strShown, QString::fromStdString(strDecodeError)));
    }
    if (image.empty()) {
        return Fail(pError, NotAnImageMessage(strShown));
    }
    // A decoder that disagrees with the header reader must not slip past the limit either.
    if (int64_t{image.cols} * image.rows > kMaxFramePixels) {
        return Fail(pError, TooLargeMessage(strShown, image.cols, image.rows));
    }
    // IMREAD_COLOR already turns grey, alpha and 16-bit sources into 8-bit B, G, R.
    return image;
}
