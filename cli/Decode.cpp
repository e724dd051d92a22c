// pixlane-cli decode: frames in a raw dump of the line, decoded as 保存 decodes them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/core.hpp>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "frames/FrameCodec.h"
#include "frames/FrameFile.h"

int RunDecode(const CCliOptions& options, CCliConsole& console) {
    const QString strShown = QDir::toNativeSeparators(options.m_strInput);
    QFile file(options.m_strInput);
    if (QFileInfo(options.m_strInput).isDir()) {
        console.Error(QStringLiteral("无法读取 \"%1\": 这是一个文件夹。").arg(strShown));
        return kExitReadFailed;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        console.Error(QStringLiteral("无法打开 \"%1\": %2").arg(strShown, file.errorString()));
        return kExitReadFailed;
    }
    const int64_t nFrameBytes = int64_t{options.m_nWidth} * options.m_nHeight * 2;
    const int64_t nSize = file.size();
    const int64_t nUsable = std::max<int64_t>(0, nSize - options.m_nSkip);
    const int64_t nFrames = nUsable / nFrameBytes;
    if (nFrames == 0) {
        console.Error(
            QStringLiteral("\"%1\" 有 %2 字节, 跳过 %3 字节后不够一帧 (%4 × %5 需 %6 字节)。")
                .arg(strShown)
                .arg(nSize)
                .arg(options.m_nSkip)
                .arg(options.m_nWidth)
                .arg(options.m_nHeight)
                .arg(nFrameBytes));
        return kExitReadFailed;
    }
    if (!file.seek(options.m_nSkip)) {
        console.Error(QStringLiteral("无法读取 \"%1\": %2").arg(strShown, file.errorString()));
        return kExitReadFailed;
    }

    const int64_t nWanted = options.m_bAll ? nFrames : 1;
    for (int64_t n = 1; n <= nWanted; ++n) {
        const QByteArray frame = file.read(nFrameBytes);
        if (frame.size() != nFrameBytes) {
            console.Error(QStringLiteral("读取 \"%1\" 的第 %2 帧失败: %3")
                              .arg(strShown)
                              .arg(n)
                              .arg(file.errorString()));
            return kExitReadFailed;
        }
        cv::Mat image = cv::Mat::zeros(options.m_nHeight, options.m_nWidth, CV_8UC3);
        DecodeFrame565(frame, static_cast<int32_t>(frame.size()), image);
        const QString strPath = DecodeOutputPath(options.m_strInput, options.m_strOutput,
                                                 options.m_bAll, static_cast<int>(n));
        const QByteArray extension =
            QStringLiteral(".%1").arg(QFileInfo(strPath).suffix().toLower()).toLatin1();
        QString strError;
        if (!WriteFrameImage(image, strPath, extension.constData(), &strError)) {
            console.Error(strError);
            return kExitWriteFailed;
        }
        console.Result(QDir::toNativeSeparators(strPath));
    }
    const int64_t nLeft = nUsable - nWanted * nFrameBytes;
    if (nLeft > 0) {
        console.Note(options.m_bAll
                         ? QStringLiteral("文件末尾还有 %1 字节, 不够一帧, 未解码。").arg(nLeft)
                         : QStringLiteral("只解码了第一帧; 文件中还有 %1 字节 (%2 个完整的帧), "
                                          "--all 写出所有完整的帧。")
                               .arg(nLeft)
                               .arg(nFrames - 1));
    }
    return kExitOk;
}
