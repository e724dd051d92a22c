// Reads an image file picked for sending and turns it into a B, G, R image.
#include "frames/ImageLoad.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <utility>
#include <vector>

#include "frames/FrameCodec.h"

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

uint32_t ReadLittleEndian(const QByteArray& bytes, int nOffset, int nCount) {
    uint32_t nValue = 0;
    for (int i = nCount - 1; i >= 0; --i) {
        nValue = (nValue << 8) | static_cast<uint8_t>(bytes[nOffset + i]);
    }
    return nValue;
}

// Width and height from the file header, or 0 x 0 when unknown. Qt reads most headers, but
// it turns down BMP headers above 16384 x 16384 outright, which OpenCV would still allocate.
std::pair<int64_t, int64_t> HeaderSize(QByteArray& bytes) {
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid()) {
            return {size.width(), size.height()};
        }
    }
    if (bytes.size() >= 26 && bytes.startsWith("BM")) {
        const uint32_t nInfoSize = ReadLittleEndian(bytes, 14, 4);
        if (nInfoSize == 12) {
            return {ReadLittleEndian(bytes, 18, 2), ReadLittleEndian(bytes, 20, 2)};
        }
        if (nInfoSize >= 40) {
            // A negative height marks a top-down bitmap.
            const auto nWidth = static_cast<int32_t>(ReadLittleEndian(bytes, 18, 4));
            const auto nHeight = static_cast<int32_t>(ReadLittleEndian(bytes, 22, 4));
            return {std::abs(int64_t{nWidth}), std::abs(int64_t{nHeight})};
        }
    }
    return {0, 0};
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

    // QFile takes any path text, so folders with Chinese names open on every platform.
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return Fail(
            pError,
            QStringLiteral("无法打开图像文件 \"%1\": %2").arg(strShown, file.errorString()));
    }
    const qint64 nFileSize = file.size();
    if (nFileSize > kMaxImageFileBytes) {
        return Fail(pError, QStringLiteral("图像文件 \"%1\" 过大 (%2 字节), 超出了可载入的帧大小。")
                                .arg(strShown)
                                .arg(nFileSize));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Fail(
            pError,
            QStringLiteral("无法读取图像文件 \"%1\": %2").arg(strShown, file.errorString()));
    }
    file.close();
    if (bytes.isEmpty()) {
        return Fail(pError, QStringLiteral("图像文件 \"%1\" 是空的 (0 字节)。").arg(strShown));
    }

    // The header alone tells the size for the common formats: refuse a huge image before the
    // decoder allocates it.
    const auto [nHeaderWidth, nHeaderHeight] = HeaderSize(bytes);
    if (nHeaderWidth * nHeaderHeight > kMaxFramePixels) {
        return Fail(pError, TooLargeMessage(strShown, nHeaderWidth, nHeaderHeight));
    }

    cv::Mat image;
    try {
        const cv::Mat encoded(1, bytes.size(), CV_8UC1, bytes.data());
        image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        // OpenCV refuses images past its own pixel limits by throwing.
        return Fail(pError, QStringLiteral("无法解码图像文件 \"%1\": %2")
                                .arg(strShown, QString::fromStdString(e.what())));
    }
    if (image.empty()) {
        return Fail(pError,
                    QStringLiteral("文件 \"%1\" 不是可识别的图像 (格式不受支持或文件已损坏)。")
                        .arg(strShown));
    }
    // Formats whose header Qt cannot read are checked once decoded.
    if (int64_t{image.cols} * image.rows > kMaxFramePixels) {
        return Fail(pError, TooLargeMessage(strShown, image.cols, image.rows));
    }
    // IMREAD_COLOR already turns grey, alpha and 16-bit sources into 8-bit B, G, R.
    return image;
}
