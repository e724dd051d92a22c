// The preview window, an OpenCV window of the image module drawn inside the application's own
// Qt event loop.
#include "frames/Preview.h"

#include "frames/ImageIo.h"

void ShowPreview(const cv::Mat& image) {
    // The commands check the module before they get here; without it there is nothing to show.
    if (CImageIo* pIo = ImageIo(nullptr)) pIo->ShowWindow(kPreviewWindow, image);
}

int PollPreview(int nMilliseconds) {
    CImageIo* pIo = LoadedImageIo();
    if (pIo == nullptr) return kPreviewClosed;
    const int nKey = pIo->WaitKey(nMilliseconds);
    if (nKey != -1) return nKey;
    // The close box does not end waitKey; the window's visibility tells.
    if (!pIo->WindowVisible(kPreviewWindow)) return kPreviewClosed;
    return -1;
}

void ClosePreview() {
    // Without the module no preview window was ever made.
    if (CImageIo* pIo = LoadedImageIo()) pIo->DestroyWindow(kPreviewWindow);
}
