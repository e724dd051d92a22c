// Loads the image files picked for sending.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Loads strPath (any path text, non-ASCII included) as an 8-bit 3-channel B, G, R image.
// Refuses files that are empty, not images, unreadable, or larger than the frame limit in
// pixels, before decoding them. On failure returns an empty Mat and a message naming the
// file and the reason in *pError.
cv::Mat LoadImageFile(const QString& strPath, QString* pError);
