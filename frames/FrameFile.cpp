// Names saved frames after the time they arrived and writes them as new files, never over another.
#include "frames/FrameFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "frames/ImageIo.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A dangling link counts as taken too: writing through it would land somewhere else.
bool PathTaken(const QString& strPath) {
    const QFileInfo info(strPath);
    return info.exists() || info.isSymLink();
}

void SetError(QString* pError, const QString& strMessage) {
    if (pError != nullptr) {
        *pError = strMessage;
    }
}

QString TakenMessage(const QString& strPath) {
    return QStringLiteral("无法保存帧图像 \"%1\": 该文件已存在, 不会覆盖。")
        .arg(QDir::toNativeSeparators(strPath));
}

// An existing file is never replaced: true, with the message, when strPath is taken.
bool RefusedAsTaken(const QString& strPath, QString* pError) {
    if (!PathTaken(strPath)) return false;
    SetError(pError, TakenMessage(strPath));
    return true;
}

// strPath itself for n == 0, else "_n" before its extension.
QString NumberedPath(const QString& strPath, int n) {
    if (n == 0) return strPath;
    const QFileInfo info(strPath);
    const QString strSuffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    return QDir(info.path())
        .filePath(QStringLiteral("%1_%2%3").arg(info.completeBaseName()).arg(n).arg(strSuffix));
}

// The name after strPath in the "_N" sequence: "a.jpg" -> "a_1.jpg", "a_7.jpg" -> "a_8.jpg".
QString NextNumberedPath(const QString& strPath) {
    const QFileInfo info(strPath);
    QString strBase = info.completeBaseName();
    int n = 0;
    const int nUnderscore = strBase.lastIndexOf(QLatin1Char('_'));
    if (nUnderscore > 0) {
        bool bNumber = false;
        const QStringRef strDigits = strBase.midRef(nUnderscore + 1);
        const int nNumber = strDigits.toInt(&bNumber);
        // Only what NumberedPath makes: no sign, no leading zero.
        if (bNumber && nNumber > 0 && strDigits.front() != QLatin1Char('0') &&
            strDigits.front() != QLatin1Char('+') && nNumber < INT_MAX) {
            n = nNumber;
            strBase.truncate(nUnderscore);
        }
    }
    const QString strSuffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    return QDir(info.path())
        .filePath(QStringLiteral("%1_%2%3").arg(strBase).arg(n + 1).arg(strSuffix));
}

// A name beside strPath that no frame takes: hidden, and marked as temporary.
QString TempPathFor(const QString& strPath) {
    const QFileInfo info(strPath);
    return QDir(info.path())
        .filePath(QStringLiteral(".%1.%2.tmp")
                      .arg(info.fileName())
                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

// Why one attempt failed: the step (as the user's message words it) and the system's reason.
struct CFailure {
    enum EStep { Create, Write, Finish } step = Create;
    QString strReason;
};

QString FailureMessage(const QString& strPath, const CFailure& failure) {
    const QString strShown = QDir::toNativeSeparators(strPath);
    switch (failure.step) {
        case CFailure::Create:
            return QStringLiteral("无法保存帧图像 \"%1\": 无法创建文件 (%2)。")
                .arg(strShown, failure.strReason);
        case CFailure::Write:
            return QStringLiteral("无法保存帧图像 \"%1\": 写入失败 (%2)。")
                .arg(strShown, failure.strReason);
        case CFailure::Finish:
            break;
    }
    return QStringLiteral("无法保存帧图像 \"%1\": 无法完成写入 (%2)。")
        .arg(strShown, failure.strReason);
}

// What naming the file did: it has its name, the name is taken, or something failed.
enum class EPlaced { Done, Taken, Failed };

#ifndef Q_OS_WIN

QString ErrnoText(int nError) {
    return qt_error_string(nError);
}

CFailure Failure(CFailure::EStep step, int nError) {
    return {step, ErrnoText(nError)};
}

// All of bytes into fd and onto the disk; a full disk first takes part of a write without an
// error, and writing the rest is what brings out the system's reason.
bool WriteAllAndSync(int fd, const QByteArray& bytes, CFailure* pFailure) {
    const char* p = bytes.constData();
    qint64 nLeft = bytes.size();
    while (nLeft > 0) {
        const ssize_t nWritten =
            ::write(fd, p, static_cast<size_t>(std::min<qint64>(nLeft, 1 << 30)));
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) {
            *pFailure = Failure(CFailure::Write, nWritten < 0 ? errno : EIO);
            return false;
        }
        p += nWritten;
        nLeft -= nWritten;
    }
    // A delayed allocation can still fail here; the name is given only to a file on the disk.
    if (::fsync(fd) != 0) {
        *pFailure = Failure(CFailure::Finish, errno);
        return false;
    }
    return true;
}

bool CloseChecked(int fd, CFailure* pFailure) {
    if (::close(fd) == 0 || errno == EINTR) return true;
    *pFailure = Failure(CFailure::Finish, errno);
    return false;
}

// The system or the file system does not have this way of naming a file.
bool Unsupported(int nError) {
    return nError == EINVAL || nError == ENOSYS || nError == EOPNOTSUPP || nError == EPERM;
}

// Tries the names from *pPath on with place(candidate, &errno): 0 placed it, EEXIST moves on
// (or fails when !bNextFree), another error ends the loop with that errno in *pnError.
template <typename FnPlace>
EPlaced PlaceFirstFree(QString* pPath, bool bNextFree, int* pnError, FnPlace place) {
    // A name picked earlier and taken since moves on from its own number.
    for (QString strCandidate = *pPath;; strCandidate = NextNumberedPath(strCandidate)) {
        const QByteArray target = QFile::encodeName(strCandidate);
        if (place(target.constData())) {
            *pPath = strCandidate;
            return EPlaced::Done;
        }
        if (errno != EEXIST) {
            *pnError = errno;
            return EPlaced::Failed;
        }
        if (!bNextFree) return EPlaced::Taken;
    }
}

// The file never has a name until it is complete: nothing can be left behind, even by a crash.
// Unsupported: false with *pbUnsupported set, and nothing done.
bool CreateUnnamed(const QByteArray& bytes, QString* pPath, bool bNextFree, EPlaced* pPlaced,
                   CFailure* pFailure, bool* pbUnsupported) {
    const QByteArray dir = QFile::encodeName(QFileInfo(*pPath).path());
    const int fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Older kernels say EISDIR; file systems without it EOPNOTSUPP.
        *pbUnsupported = errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL;
        *pFailure = Failure(CFailure::Create, errno);
        return false;
    }
    if (!WriteAllAndSync(fd, bytes, pFailure)) {
        ::close(fd);
        return false;
    }
    const QByteArray source = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
    int nError = 0;
    *pPlaced = PlaceFirstFree(pPath, bNextFree, &nError, [&](const char* pszTarget) {
        return ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, pszTarget, AT_SYMLINK_FOLLOW) == 0;
    });
    if (*pPlaced == EPlaced::Failed) {
        // Without /proc the link cannot be made this way; the named ways still can.
        *pbUnsupported = nError == ENOENT && ::access("/proc/self/fd", X_OK) != 0;
        *pFailure = Failure(CFailure::Finish, nError);
    }
    if (*pPlaced != EPlaced::Done) {
        ::close(fd);  // the unnamed file goes with it
        return false;
    }
    return CloseChecked(fd, pFailure);
}

// Written under a temporary name, then renamed (or linked) to a free final name.
// A file system without hard links (FAT) sets *pbNoLinks: an exclusive create still works there.
bool CreateNamed(const QByteArray& bytes, QString* pPath, bool bNextFree, EFileCreate method,
                 EPlaced* pPlaced, CFailure* pFailure, bool* pbNoLinks) {
    QByteArray temp;
    int fd = -1;
    for (int nTry = 0; fd < 0 && nTry < 100; ++nTry) {
        temp = QFile::encodeName(TempPathFor(*pPath));
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *pFailure = Failure(CFailure::Create, errno);
        return false;
    }
    const bool bWritten = WriteAllAndSync(fd, bytes, pFailure);
    const bool bClosed = ::close(fd) == 0 || errno == EINTR;
    if (!bWritten || !bClosed) {
        if (bWritten) *pFailure = Failure(CFailure::Finish, errno);
        ::unlink(temp.constData());
        return false;
    }

    int nError = 0;
    bool bLink = method == EFileCreate::HardLink;
    if (!bLink) {
        *pPlaced = PlaceFirstFree(pPath, bNextFree, &nError, [&](const char* pszTarget) {
            return ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, pszTarget, RENAME_NOREPLACE) ==
                   0;
        });
        // Some file systems (older network ones among them) cannot refuse to replace.
        bLink = *pPlaced == EPlaced::Failed && method == EFileCreate::Auto &&
                (nError == EINVAL || nError == ENOSYS || nError == EOPNOTSUPP);
    }
    if (bLink) {
        *pPlaced = PlaceFirstFree(pPath, bNextFree, &nError, [&](const char* pszTarget) {
            return ::link(temp.constData(), pszTarget) == 0;
        });
    }
    // After a rename there is no temporary name any more; after a link or a failure there is.
    if (*pPlaced != EPlaced::Done || bLink) ::unlink(temp.constData());
    if (*pPlaced == EPlaced::Failed) {
        *pFailure = Failure(CFailure::Finish, nError);
        *pbNoLinks = method == EFileCreate::Auto && bLink && Unsupported(nError);
    }
    return *pPlaced == EPlaced::Done;
}

// The last resort, for file systems with neither: the final name, created exclusively and
// written in place. Readers may see it grow; on failure it is removed again.
bool CreateExclusive(const QByteArray& bytes, QString* pPath, bool bNextFree, EPlaced* pPlaced,
                     CFailure* pFailure) {
    int fd = -1;
    int nError = 0;
    *pPlaced = PlaceFirstFree(pPath, bNextFree, &nError, [&](const char* pszTarget) {
        fd = ::open(pszTarget, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0;
    });
    if (*pPlaced == EPlaced::Failed) *pFailure = Failure(CFailure::Create, nError);
    if (*pPlaced != EPlaced::Done) return false;
    const QByteArray path = QFile::encodeName(*pPath);
    if (!WriteAllAndSync(fd, bytes, pFailure)) {
        ::close(fd);
        ::unlink(path.constData());
        *pPlaced = EPlaced::Failed;
        return false;
    }
    if (!CloseChecked(fd, pFailure)) {
        ::unlink(path.constData());
        *pPlaced = EPlaced::Failed;
        return false;
    }
    return true;
}

EPlaced Create(const QByteArray& bytes, QString* pPath, bool bNextFree, EFileCreate method,
               CFailure* pFailure) {
    EPlaced placed = EPlaced::Failed;
    if (method == EFileCreate::Auto || method == EFileCreate::UnnamedTemp) {
        bool bUnsupported = false;
        if (CreateUnnamed(bytes, pPath, bNextFree, &placed, pFailure, &bUnsupported)) {
            return EPlaced::Done;
        }
        if (placed == EPlaced::Taken || method != EFileCreate::Auto || !bUnsupported) {
            return placed;
        }
    }
    if (method != EFileCreate::Exclusive) {
        bool bNoLinks = false;
        if (CreateNamed(bytes, pPath, bNextFree, method, &placed, pFailure, &bNoLinks)) {
            return EPlaced::Done;
        }
        if (!bNoLinks) return placed;
    }
    return CreateExclusive(bytes, pPath, bNextFree, &placed, pFailure) ? EPlaced::Done : placed;
}

#else  // Q_OS_WIN

std::wstring NativePath(const QString& strPath) {
    return QDir::toNativeSeparators(QDir::cleanPath(strPath)).toStdWString();
}

CFailure LastFailure(CFailure::EStep step) {
    return {step, qt_error_string(static_cast<int>(GetLastError()))};
}

// Written in full under a temporary name, then moved to a free final name: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING fails rather than replace what is there.
EPlaced Create(const QByteArray& bytes, QString* pPath, bool bNextFree, EFileCreate,
               CFailure* pFailure) {
    std::wstring temp;
    HANDLE hFile = INVALID_HANDLE_VALUE;
    for (int nTry = 0; hFile == INVALID_HANDLE_VALUE && nTry < 100; ++nTry) {
        temp = NativePath(TempPathFor(*pPath));
        hFile = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (hFile == INVALID_HANDLE_VALUE) {
        *pFailure = LastFailure(CFailure::Create);
        return EPlaced::Failed;
    }
    const char* p = bytes.constData();
    qint64 nLeft = bytes.size();
    bool bOk = true;
    while (bOk && nLeft > 0) {
        DWORD dwWritten = 0;
        const auto dwChunk = static_cast<DWORD>(std::min<qint64>(nLeft, 1 << 30));
        if (!WriteFile(hFile, p, dwChunk, &dwWritten, nullptr) || dwWritten == 0) {
            *pFailure = LastFailure(CFailure::Write);
            bOk = false;
            break;
        }
        p += dwWritten;
        nLeft -= dwWritten;
    }
    if (bOk && !FlushFileBuffers(hFile)) {
        *pFailure = LastFailure(CFailure::Finish);
        bOk = false;
    }
    if (!CloseHandle(hFile) && bOk) {
        *pFailure = LastFailure(CFailure::Finish);
        bOk = false;
    }
    if (!bOk) {
        DeleteFileW(temp.c_str());
        return EPlaced::Failed;
    }
    for (QString strCandidate = *pPath;; strCandidate = NextNumberedPath(strCandidate)) {
        const std::wstring target = NativePath(strCandidate);
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            *pPath = strCandidate;
            return EPlaced::Done;
        }
        const DWORD dwError = GetLastError();
        // A folder of that name refuses with "access denied"; it is taken all the same.
        const bool bTaken = dwError == ERROR_ALREADY_EXISTS || dwError == ERROR_FILE_EXISTS ||
                            (dwError == ERROR_ACCESS_DENIED &&
                             GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES);
        if (!bTaken || !bNextFree) {
            if (!bTaken) *pFailure = {CFailure::Finish, qt_error_string(static_cast<int>(dwError))};
            DeleteFileW(temp.c_str());
            return bTaken ? EPlaced::Taken : EPlaced::Failed;
        }
    }
}

#endif

bool EncodeFrame(const cv::Mat& image, const QString& strPath, const char* pszExtension,
                 std::vector<uchar>* pBuffer, QString* pError) {
    const QString strShown = QDir::toNativeSeparators(strPath);
    if (image.empty()) {
        SetError(pError, QStringLiteral("无法保存帧图像 \"%1\": 图像为空。").arg(strShown));
        return false;
    }
    QString strModuleError;
    CImageIo* pIo = ImageIo(&strModuleError);
    if (pIo == nullptr) {
        SetError(pError, QStringLiteral("无法保存帧图像 \"%1\": %2").arg(strShown, strModuleError));
        return false;
    }
    // ".jpg" is JPEG to the user, as the message of old said.
    const QString strFormat = qstrcmp(pszExtension, ".jpg") == 0
                                  ? QStringLiteral("JPEG")
                                  : QString::fromLatin1(pszExtension).mid(1).toUpper();
    std::string strEncodeError;
    if (!pIo->EncodeImage(pszExtension, image, pBuffer, &strEncodeError)) {
        SetError(
            pError,
            strEncodeError.empty()
                ? QStringLiteral("无法保存帧图像 \"%1\": %2 编码失败。").arg(strShown, strFormat)
                : QStringLiteral("无法保存帧图像 \"%1\": %2 编码失败 (%3)。")
                      .arg(strShown, strFormat, QString::fromStdString(strEncodeError)));
        return false;
    }
    return true;
}

QByteArray BufferBytes(const std::vector<uchar>& buffer) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()),
                                   static_cast<qsizetype>(buffer.size()));
}

}  // namespace

std::tm LocalTimeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    std::tm fields{};
    fields.tm_year = now.date().year() - 1900;
    fields.tm_mon = now.date().month() - 1;
    fields.tm_mday = now.date().day();
    fields.tm_hour = now.time().hour();
    fields.tm_min = now.time().minute();
    fields.tm_sec = now.time().second();
    return fields;
}

QString FrameFileName(const std::tm& localTime, const char* pszExtension) {
    char szName[100];
    std::snprintf(szName, sizeof(szName), "%4d%.2d%.2d%.2d%.2d%.2d%s", localTime.tm_year + 1900,
                  localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                  localTime.tm_sec, pszExtension);
    return QString::fromLatin1(szName);
}

QString UniqueFramePath(const QString& strDir, const QString& strName) {
    const QString strFirst = QDir(strDir).filePath(strName);
    for (int n = 0;; ++n) {
        const QString strPath = NumberedPath(strFirst, n);
        if (!PathTaken(strPath)) return strPath;
    }
}

QString NewFramePath(const QString& strDir, const char* pszExtension) {
    return UniqueFramePath(strDir, FrameFileName(LocalTimeNow(), pszExtension));
}

bool CreateNewFile(const QByteArray& bytes, QString* pPath, bool bNextFree, QString* pError,
                   EFileCreate method) {
    const QString strFirst = *pPath;
    CFailure failure;
    switch (Create(bytes, pPath, bNextFree, method, &failure)) {
        case EPlaced::Done:
            return true;
        case EPlaced::Taken:
            SetError(pError, TakenMessage(strFirst));
            return false;
        case EPlaced::Failed:
            break;
    }
    SetError(pError, FailureMessage(strFirst, failure));
    return false;
}

bool WriteFrameJpeg(const cv::Mat& image, const QString& strPath, QString* pError) {
    return WriteFrameImage(image, strPath, ".jpg", pError);
}

bool WriteFrameImage(const cv::Mat& image, const QString& strPath, const char* pszExtension,
                     QString* pError) {
    // Before the image module loads and encodes anything; the write itself checks again.
    if (RefusedAsTaken(strPath, pError)) return false;
    std::vector<uchar> buffer;
    if (!EncodeFrame(image, strPath, pszExtension, &buffer, pError)) return false;
    return WriteFrameBytes(BufferBytes(buffer), strPath, pError);
}

bool WriteFrameBytes(const QByteArray& bytes, const QString& strPath, QString* pError) {
    QString strTarget = strPath;
    return CreateNewFile(bytes, &strTarget, false, pError);
}

bool WriteNewFrameJpeg(const cv::Mat& image, QString* pPath, QString* pError) {
    return WriteNewFrameImage(image, pPath, ".jpg", pError);
}

bool WriteNewFrameImage(const cv::Mat& image, QString* pPath, const char* pszExtension,
                        QString* pError) {
    std::vector<uchar> buffer;
    if (!EncodeFrame(image, *pPath, pszExtension, &buffer, pError)) return false;
    return CreateNewFile(BufferBytes(buffer), pPath, true, pError);
}

bool WriteNewFrameBytes(const QByteArray& bytes, QString* pPath, QString* pError) {
    return CreateNewFile(bytes, pPath, true, pError);
}
