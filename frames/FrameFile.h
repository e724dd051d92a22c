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
// "_1", "_2", ... before the extension. Returns the full path. Only a first guess: another
// writer may take the name before it is written (the WriteNew... functions move on then).
QString UniqueFramePath(const QString& strDir, const QString& strName);

// Where a frame saved now goes in strDir: FrameFileName of the local time, made unique.
QString NewFramePath(const QString& strDir, const char* pszExtension = ".jpg");

// How a new file gets its final name. The file is written in full under a temporary name in
// the same folder, then given the final name by a step that fails when the name is taken.
// Auto takes the first step the system and the folder's file system support; the others
// exist so each can be tried.
enum class EFileCreate {
    Auto,
    UnnamedTemp,      // Linux: an O_TMPFILE file, linked in by linkat (no temporary name at all)
    RenameNoReplace,  // Linux: renameat2(RENAME_NOREPLACE); Windows: MoveFileExW
    HardLink,         // Linux: link(), then the temporary name is removed
    Exclusive,        // Linux: O_EXCL on the final name, written in place (no links at all)
};

// Writes bytes to a new file at *pPath, whole or not at all, never over an existing file (a
// folder or a dangling link counts as taken). When the name is taken, bNextFree moves on to
// "_1", "_2", ... as UniqueFramePath does, and *pPath names the file written; otherwise that is
// an error. No temporary file is left behind on failure. On failure returns false and puts
// the system's reason, naming *pPath, in *pError.
bool CreateNewFile(const QByteArray& bytes, QString* pPath, bool bNextFree, QString* pError,
                   EFileCreate method = EFileCreate::Auto);

// Encodes image as JPEG (default quality) and writes it to strPath as CreateNewFile does, so no
// partial file is ever left under strPath and an existing file is never replaced.
bool WriteFrameJpeg(const cv::Mat& image, const QString& strPath, QString* pError);

// The same in the format that pszExtension (".jpg", ".png", ...) names, as OpenCV encodes it.
bool WriteFrameImage(const cv::Mat& image, const QString& strPath, const char* pszExtension,
                     QString* pError);

// bytes as they are, written the same way: whole or not at all, never over an existing file.
bool WriteFrameBytes(const QByteArray& bytes, const QString& strPath, QString* pError);

// As the three above, but a name taken by the time the file is written (another window or
// capture saving into the same folder in the same second) moves on to the next free "_N"
// name; *pPath then names the file written.
bool WriteNewFrameJpeg(const cv::Mat& image, QString* pPath, QString* pError);
bool WriteNewFrameImage(const cv::Mat& image, QString* pPath, const char* pszExtension,
                        QString* pError);
bool WriteNewFrameBytes(const QByteArray& bytes, QString* pPath, QString* pError);
