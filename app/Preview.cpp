// The preview window, an OpenCV window of the image module drawn inside the application's own
// Qt event loop.
#include "app/Preview.h"

#include <string>
#include <utility>

#include "frames/ImageIo.h"

namespace {

QString g_strPollError;

QString PreviewMessage(const std::string& strReason) {
    return QStringLiteral("无法显示预览窗口 \"%1\": %2")
        .arg(QString::fromLatin1(kPreviewWindow), QString::fromStdString(strReason));
}

}  // namespace

QString ShowPreview(const cv::Mat& image) {
    // The commands check the module before they get here; without it there is nothing to show.
    CImageIo* pIo = ImageIo(nullptr);
    if (pIo == nullptr) return {};
    std::string strError;
    return pIo->ShowWindow(kPreviewWindow, image, &strError) ? QString() : PreviewMessage(strError);
}

int PollPreview(int nMilliseconds) {
    CImageIo* pIo = LoadedImageIo();
    if (pIo == nullptr) return kPreviewClosed;
    std::string strError;
    const int nKey = pIo->WaitKey(nMilliseconds, &strError);
    if (nKey == kWaitKeyFailed) {
        g_strPollError = PreviewMessage(strError);
        return kPreviewClosed;
    }
    if (nKey != -1) return nKey;
    // The close box does not end waitKey; the window's visibility tells.
    if (!pIo->WindowVisible(kPreviewWindow)) return kPreviewClosed;
    return -1;
}

QString TakePreviewError() {
    return std::exchange(g_strPollError, QString());
}

void ClosePreview() {
    // Without the module no preview window was ever made.
    if (CImageIo* pIo = LoadedImageIo()) pIo->DestroyWindow(kPreviewWindow);
}
