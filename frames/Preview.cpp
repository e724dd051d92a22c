// The preview window, an OpenCV window drawn inside the application's own Qt event loop.
#include "frames/Preview.h"

#include <opencv2/highgui.hpp>

void ShowPreview(const cv::Mat& image) {
    cv::namedWindow(kPreviewWindow, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    cv::imshow(kPreviewWindow, image);
}

int PollPreview(int nMilliseconds) {
    const int nKey = cv::waitKey(nMilliseconds);
    if (nKey != -1) return nKey;
    // The close box does not end waitKey; the window's visibility tells.
    if (cv::getWindowProperty(kPreviewWindow, cv::WND_PROP_VISIBLE) < 1) return kPreviewClosed;
    return -1;
}

void ClosePreview() {
    try {
        cv::destroyWindow(kPreviewWindow);
    } catch (const cv::Exception&) {
        // No preview window exists: nothing to close.
    }
}
