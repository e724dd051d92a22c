// The preview window that shows a saved or picked image.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

inline constexpr char kPreviewWindow[] = "disp";

// Opens the preview window (sized to the image) if needed and shows image in it. Returns why
// it could not, or an empty text.
QString ShowPreview(const cv::Mat& image);

// Waits up to nMilliseconds for a key in the preview window while the event loop runs.
// Returns the key, -1 on time-out, or kPreviewClosed when the window is not visible.
inline constexpr int kPreviewClosed = -2;
int PollPreview(int nMilliseconds);
// Why the last PollPreview reported kPreviewClosed for a window that failed rather than closed;
// empty otherwise. Taking it clears it.
QString TakePreviewError();

void ClosePreview();
