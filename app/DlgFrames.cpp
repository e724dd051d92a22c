// The dialog's frame commands: saving a received frame and sending an image file.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <opencv2/core.hpp>
#include <thread>
#include <utility>

#include "app/FrameMeter.h"
#include "app/Globals.h"
#include "app/MainDlg.h"
#include "app/MessageBox.h"
#include "frames/FrameCodec.h"
#include "frames/FrameFile.h"
#include "frames/HexText.h"
#include "frames/ImageIo.h"
#include "frames/ImageLoad.h"
#include "app/Preview.h"

namespace {

QString ChooseImageFileWithDialog(QWidget* pParent) {
    return QFileDialog::getOpenFileName(pParent, QStringLiteral("打开"), QDir::currentPath(),
                                        QStringLiteral("JPG Files (*.jpg);;All Files (*.*)"));
}

// Empties the stores. Giving back the gigabyte they hold at the receive limit takes the system
// a tenth of a second or more, so large ones are let go on a thread of their own.
void ReleaseStores(QByteArray text, QByteArray raw) {
    constexpr qsizetype kLargeBytes = 16 << 20;
    if (text.capacity() + raw.capacity() < kLargeBytes) return;
    std::thread([text = std::move(text), raw = std::move(raw)] {}).detach();
}

}  // namespace

void CMainDlg::OnButtonSave() {
    UpdateData(true);
    const QString strSizeError = CheckFrameSize(m_nWidth, m_nHeight);
    if (!strSizeError.isEmpty()) {
        // Nothing is decoded, so the received data waits for a corrected size.
        PixMessageBox(this, strSizeError);
        return;
    }
    QString strModuleError;
    if (ImageIo(&strModuleError) == nullptr) {
        // Without the module there is no JPEG and no preview; the frame waits for it.
        PixMessageBox(this, QStringLiteral("无法保存帧: %1").arg(strModuleError),
                      QMessageBox::Critical);
        return;
    }
    cv::Mat image = cv::Mat::zeros(m_nHeight, m_nWidth, CV_8UC3);
    g_nRawPos = 0;
    // With HEX ticked the field's text decides how far to decode (an edit there counts);
    // only the count is needed, never the bytes. Character text is no count of bytes (a zero
    // byte shows as nothing, and any byte may look like a digit): all that was received is.
    // The decode stops at a full image anyway: the count need not look further.
    const auto nFrameBytes = static_cast<int32_t>(int64_t{2} * m_nWidth * m_nHeight);
    const int32_t nEnd = m_ctrlHex->isChecked() ? HexTextByteCount(m_strReceive, nFrameBytes)
                                                : static_cast<int32_t>(g_strRawData.size());
    g_nRawPos = DecodeFrame565(g_strRawData, nEnd, image);

    // Another window or capture saving into this folder in the same second takes the next name.
    QString strPath = NewFramePath(QDir::currentPath());
    QString strWriteError;
    if (!WriteNewFrameJpeg(image, &strPath, &strWriteError)) {
        // The received data stays, so that 保存 saves the same frame once the disk has room.
        PixMessageBox(this, strWriteError, QMessageBox::Critical);
    } else {
        // Nothing arrives while the file is written: the stores hold exactly this frame.
        ReleaseStores(std::move(m_strReceive), std::move(g_strRawData));
        ShowReceiveText();
        if (m_pFrameMeter != nullptr) m_pFrameMeter->NoteSaved(strPath);
        PixMessageBox(this, QStringLiteral("保存成功!"));
    }

    const QString strPreviewError = ShowAndWaitPreview(image, -1);
    ClosePreview();
    // The file is written either way; the preview is only a look at it.
    if (!strPreviewError.isEmpty()) PixMessageBox(this, strPreviewError, QMessageBox::Warning);
}

QString CMainDlg::ShowAndWaitPreview(const cv::Mat& image, int nTimeoutMs) {
    TakePreviewError();  // an older wait's failure is not this one's
    const QString strError = ShowPreview(image);
    if (!strError.isEmpty()) return strError;
    WaitPreview(nTimeoutMs);
    return TakePreviewError();
}

void CMainDlg::OnButtonSend() {
    QString strModuleError;
    if (ImageIo(&strModuleError) == nullptr) {
        // No file is asked for that could not be read.
        PixMessageBox(this, QStringLiteral("无法发送图像: %1").arg(strModuleError),
                      QMessageBox::Critical);
        return;
    }
    const QString strPath =
        m_pfnChooseImageFile ? m_pfnChooseImageFile(this) : ChooseImageFileWithDialog(this);
    if (strPath.isEmpty()) return;
    // As the file dialog of old did: the picked file's folder becomes the current one.
    QDir::setCurrent(QFileInfo(strPath).absolutePath());

    QString strLoadError;
    const cv::Mat image = LoadImageFile(strPath, &strLoadError);
    if (image.empty()) {
        PixMessageBox(this, strLoadError);
        return;
    }
    const QString strPreviewError = ShowAndWaitPreview(image, 1000);

    UpdateData(true);
    const QString strRefusal = CheckSendImage(image, strPath, m_nWidth, m_nHeight);
    if (!strRefusal.isEmpty()) {
        // A short frame would put the device out of step: send nothing.
        ClosePreview();
        PixMessageBox(this, strRefusal);
        return;
    }
    QByteArray frame = EncodeSendFrame(image, m_nWidth, m_nHeight);
    m_ctrlComm.SetOutput(frame);
    frame.clear();
    ClosePreview();
    // Told once the frame is on its way: a failed preview does not hold up the send.
    if (!strPreviewError.isEmpty()) PixMessageBox(this, strPreviewError, QMessageBox::Warning);
}
