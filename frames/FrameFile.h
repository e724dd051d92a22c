// Names and writes the files that saved frames go to (保存 and pixlane-cli alike).
#pragma once

#include <QByteArray>
#include <QString>
#include <ctime>
#include <opencv2/core.hpp>

// The local time now, as the calendar fields FrameFileName takes.
std::tm LocalTimeNow();

// "%4d%.2d%.2d%.2d%.2d%.2d%s" of the local time fields and the extension (".jpg" for 保存),
// e.g. "20261215160502.jpg".
QString FrameFileName(const std::tm& localTime, const char* pszExtension = ".jpg");

// strName inside strDir when no such file exists; otherwise the first free name with
// "_1", "_2", ... before the extension. Returns the full path.
QString UniqueFramePath(const QString& strDir, const QString& strName);

// Where a frame saved now goes in strDir: FrameFileName of the local time, made unique.
QString NewFramePath(const QString& strDir, const char* pszExtension = ".jpg");

// Encodes image as JPEG (default quality) and writes it to strPath through a temporary file
// that is renamed into place, so no partial file is ever left under strPath. Never replaces
// an existing file. On failure returns false and puts the system's reason in *pError.
bool WriteFrameJpeg(const cv::Mat& image, const QString& strPath, QString* pError);

// The same in the format that pszExtension (".jpg", ".png", ...) names, as OpenCV encodes it.
bool WriteFrameImage(const cv::Mat& image, const QString& strPath, const char* pszExtension,
                     QString* pError);

// bytes as they are, written the same way: whole or not at all, never over an existing file.
bool WriteFrameBytes(const QByteArray& bytes, const QString& strPath, QString* pError);
