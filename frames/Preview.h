// The preview window that shows a saved or picked image.
#pragma once

#include <opencv2/core.hpp>

inline constexpr char kPreviewWindow[] = "disp";

// Opens the preview window (sized to the image) if needed and shows image in it.
void ShowPreview(const cv::Mat& image);

// Waits up to nMilliseconds for a key in the preview window while the event loop runs.
// Returns the key, -1 on time-out, or kPreviewClosed when the window is not visible.
inline constexpr int kPreviewClosed = -2;
int PollPreview(int nMilliseconds);

void ClosePreview();
