// Names and writes the JPEG files that saved frames go to.
#pragma once

#include <QString>
#include <ctime>
#include <opencv2/core.hpp>

// "%4d%.2d%.2d%.2d%.2d%.2d%s" of the local time fields and ".jpg", e.g. "20261215160502.jpg".
QString FrameFileName(const std::tm& localTime);

// strName inside strDir when no such file exists; otherwise the first free name with
// "_1", "_2", ... before the extension. Returns the full path.
QString UniqueFramePath(const QString& strDir, const QString& strName);

// Encodes image as JPEG (default quality) and writes it to strPath through a temporary file
// that is renamed into place, so no partial file is ever left under strPath. Never replaces
// an existing file. On failure returns false and puts the system's reason in *pError.
bool WriteFrameJpeg(const cv::Mat& image, const QString& strPath, QString* pError);
