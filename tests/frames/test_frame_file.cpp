// Tests for naming saved frames and writing them as new files, alone and with other writers.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frames/FrameFile.h"
#ifndef _WIN32
#include "support/FileSizeLimit.h"
#endif

// Failure messages show text, not UTF-16 units.
void PrintTo(const QString& strText, std::ostream* pOut) {
    *pOut << strText.toStdString();
}

namespace {

// ---- FrameFileName ----

struct NameCase {
    // Calendar values as people write them, with the full year and months counted from 1.
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
    const char* pszExpected;
};

class FrameFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FrameFileNameTest, FormatsLocalTime) {
    const NameCase& c = GetParam();
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so January 2026 is stored as 126 and 0.
    tm.tm_year = c.nYear - 1900;
    tm.tm_mon = c.nMonth - 1;
    tm.tm_mday = c.nDay;
    tm.tm_hour = c.nHour;
    tm.tm_min = c.nMinute;
    tm.tm_sec = c.nSecond;
    EXPECT_EQ(FrameFileName(tm).toStdString(), c.pszExpected);
}

// Month, day and time are padded to two digits. A year of five digits is not cut, so 12026 gives a
// name of 15 digits.
INSTANTIATE_TEST_SUITE_P(
    Times, FrameFileNameTest,
    ::testing::Values(NameCase{2026, 1, 2, 3, 4, 5, "20260102030405.jpg"},
                      NameCase{2026, 12, 15, 16, 5, 2, "20261215160502.jpg"},
                      NameCase{2000, 10, 31, 23, 59, 59, "20001031235959.jpg"},
                      NameCase{1999, 1, 1, 0, 0, 0, "19990101000000.jpg"},
                      // A width of 4 pads short years with a blank, not a zero.
                      NameCase{999, 1, 2, 3, 4, 5, " 9990102030405.jpg"},
                      NameCase{12026, 1, 2, 3, 4, 5, "120260102030405.jpg"},
                      // A leap second keeps its own value.
                      NameCase{2016, 12, 31, 23, 59, 60, "20161231235960.jpg"}));

// ---- UniqueFramePath ----

class FrameDirTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest leave out the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString PathOf(const QString& strName) const { return m_dir.filePath(strName); }

    // ASSERT_TRUE returns from this helper only: the test is marked as failed but goes on with its
    // next line. An existing file of the same name is emptied first.
    void Touch(const QString& strName, const QByteArray& content = "x") const {
        QFile file(PathOf(strName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Hidden and System make dotfiles and dangling links show up too, so a temporary file left
    // under a hidden name cannot escape the checks on the folder.
    QStringList Entries() const {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Deletes the folder and its contents when the test object is destroyed.
    QTemporaryDir m_dir;
};

using UniqueFramePathTest = FrameDirTest;

TEST_F(UniqueFramePathTest, FreeNameIsKept) {
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "20260102030405.jpg"), PathOf("20260102030405.jpg"));
}

TEST_F(UniqueFramePathTest, TakenNamesGetFirstFreeNumber) {
    // Each name is taken by hand before the next call, which must then give the first number from
    // 1 upwards that is still free.
    Touch("20260102030405.jpg");
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "20260102030405.jpg"), PathOf("20260102030405_1.jpg"));
    Touch("20260102030405_1.jpg");
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "20260102030405.jpg"), PathOf("20260102030405_2.jpg"));
    // A gap is reused: _2 is free even though _3 is taken.
    Touch("20260102030405_3.jpg");
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "20260102030405.jpg"), PathOf("20260102030405_2.jpg"));
}

TEST_F(UniqueFramePathTest, FoldersAndDanglingLinksCountAsTaken) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("a.jpg"));
    // The link points to nothing, so a check that follows links, as QFile::exists does, would call
    // this name free. Expecting _2 shows that the link itself counts.
    ASSERT_TRUE(QFile::link(PathOf("nowhere"), PathOf("a_1.jpg")));
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "a.jpg"), PathOf("a_2.jpg"));
}

TEST_F(UniqueFramePathTest, NameWithoutExtension) {
    Touch("frame");
    // With no extension to stay in front of, the number goes at the very end.
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "frame"), PathOf("frame_1"));
}

// ---- WriteFrameJpeg ----

cv::Mat Gradient(int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            // Integer division keeps the values below 255: at width 160 the last column gives 159
            // * 255 / 160 = 253. A smooth picture loses little in JPEG, which the limit on the
            // mean difference relies on.
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x * 255 / nWidth),
                                                  static_cast<uint8_t>(y * 255 / nHeight), 128);
        }
    }
    return image;
}

using WriteFrameJpegTest = FrameDirTest;

TEST_F(WriteFrameJpegTest, WritesDecodableJpeg) {
    const cv::Mat image = Gradient(160, 120);
    const QString strPath = PathOf("20260102030405.jpg");
    QString strError;
    ASSERT_TRUE(WriteFrameJpeg(image, strPath, &strError)) << strError.toStdString();

    // imread takes the path as bytes, so the QString first goes through the file name encoding of
    // the system.
    const cv::Mat back = cv::imread(QFile::encodeName(strPath).toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(back.empty());
    ASSERT_EQ(back.size(), image.size());
    cv::Mat diff;
    cv::absdiff(back, image, diff);
    // JPEG is lossy, so the pixels cannot be compared exactly; instead the mean difference of each
    // channel has to stay under 4 levels.
    const cv::Scalar meanDiff = cv::mean(diff);
    for (int c = 0; c < 3; ++c) {
        EXPECT_LT(meanDiff[c], 4.0) << "channel " << c;
    }
    // The temporary file is gone once renamed.
    EXPECT_EQ(Entries(), QStringList{"20260102030405.jpg"});
}

TEST_F(WriteFrameJpegTest, RefusesExistingFileAndLeavesItAlone) {
    Touch("taken.jpg", "original bytes");
    const QString strPath = PathOf("taken.jpg");
    QString strError;
    EXPECT_FALSE(WriteFrameJpeg(Gradient(8, 8), strPath, &strError));
    EXPECT_TRUE(strError.contains(QDir::toNativeSeparators(strPath))) << strError.toStdString();
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("original bytes"));
    // The listing also shows that the refused write left no temporary file beside the old one.
    EXPECT_EQ(Entries(), QStringList{"taken.jpg"});
}

// Permissions do not stop root, so unwritable places are made of paths that cannot be folders.
TEST_F(WriteFrameJpegTest, UnwritablePlacesFailWithPathAndLeaveNothing) {
    Touch("plain.txt");
    const QString strVanished = PathOf("vanished");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("vanished"));
    ASSERT_TRUE(QDir(m_dir.path()).rmdir("vanished"));

    // In turn: a file used as a folder, a folder that has been removed again, and a chain of
    // folders that was never made. The listing at the end shows that no missing folder was created
    // on the way.
    for (const QString& strPath :
         {PathOf("plain.txt/frame.jpg"), strVanished + "/frame.jpg", PathOf("a/b/c/frame.jpg")}) {
        QString strError;
        EXPECT_FALSE(WriteFrameJpeg(Gradient(8, 8), strPath, &strError)) << strPath.toStdString();
        EXPECT_TRUE(strError.contains(QDir::toNativeSeparators(strPath))) << strError.toStdString();
        EXPECT_FALSE(QFileInfo::exists(strPath));
    }
    EXPECT_EQ(Entries(), QStringList{"plain.txt"});
}

TEST_F(WriteFrameJpegTest, EmptyImageIsRefused) {
    const QString strPath = PathOf("empty.jpg");
    QString strError;
    EXPECT_FALSE(WriteFrameJpeg(cv::Mat(), strPath, &strError));
    EXPECT_TRUE(strError.contains(QDir::toNativeSeparators(strPath))) << strError.toStdString();
    EXPECT_TRUE(Entries().isEmpty());
}

TEST_F(WriteFrameJpegTest, UniqueNamesKeepEarlierFrames) {
    const QString strName = "20260102030405.jpg";
    for (int i = 0; i < 3; ++i) {
        // The name is looked up again in each round, after the file of the previous round exists.
        // That is what leads to the plain name, then _1, then _2.
        const QString strPath = UniqueFramePath(m_dir.path(), strName);
        QString strError;
        ASSERT_TRUE(WriteFrameJpeg(Gradient(16, 8), strPath, &strError)) << strError.toStdString();
    }
    QStringList entries = Entries();
    // A plain string sort puts the dot before the underscore, so the unnumbered name comes first.
    entries.sort();
    // The extra parentheses around the list keep its commas from splitting the macro's arguments.
    EXPECT_EQ(entries,
              (QStringList{"20260102030405.jpg", "20260102030405_1.jpg", "20260102030405_2.jpg"}));
}

// ---- CreateNewFile: several writers, one folder, one second ----

struct MethodCase {
    const char* pszName;
    // Handed to CreateNewFile as its last argument, so the same tests run once for each way of
    // making the file.
    EFileCreate method;
};

void PrintTo(const MethodCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

#ifdef _WIN32
// Windows has one way: a temporary file moved onto the name without replacing.
const MethodCase kMethods[] = {{"Auto", EFileCreate::Auto}};
#else
const MethodCase kMethods[] = {{"Auto", EFileCreate::Auto},
                               {"UnnamedTemp", EFileCreate::UnnamedTemp},
                               {"RenameNoReplace", EFileCreate::RenameNoReplace},
                               {"HardLink", EFileCreate::HardLink},
                               {"Exclusive", EFileCreate::Exclusive}};
#endif

// Content no other writer writes: its tag, then enough bytes that writes overlap in time.
QByteArray WriterContent(int nWriter, int nFile) {
    // The tag alone makes the content unique, as threads use the numbers 0 to 2 and processes
    // those from 100. The length varies as well: writer 1, file 2 gets 32768 + 997 + 2 = 33767
    // filler bytes.
    QByteArray bytes = QByteArray("writer ") + QByteArray::number(nWriter) + " file " +
                       QByteArray::number(nFile) + '\n';
    bytes.append(QByteArray(32 * 1024 + nWriter * 997 + nFile, static_cast<char>('a' + nWriter)));
    return bytes;
}

// FrameDirTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CreateNewFileTest : public FrameDirTest, public ::testing::WithParamInterface<MethodCase> {
protected:
    static constexpr const char* kFirstName = "20260102030405.raw";

    // Every file in the folder, by content; fails on anything that is not a frame's name.
    QMap<QByteArray, QString> FilesByContent() const {
        // Allows the plain name or a number from 1 up without leading zeros, so a temporary file
        // left behind is reported.
        const QRegularExpression name(QStringLiteral("^20260102030405(_[1-9][0-9]*)?\\.raw$"));
        QMap<QByteArray, QString> files;
        for (const QString& strName : Entries()) {
            EXPECT_TRUE(name.match(strName).hasMatch()) << "left behind: " << strName.toStdString();
            QFile file(PathOf(strName));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            // The content is the key, so two files with equal bytes share one entry. The map is
            // then smaller than the folder listing, which the calling test checks.
            files.insert(file.readAll(), strName);
        }
        return files;
    }

    // nFiles files by writer nWriter, each under the next free name from the same first one;
    // the number of failures.
    int WriteMany(int nWriter, int nFiles) const {
        int nFailed = 0;
        for (int n = 0; n < nFiles; ++n) {
            // Another writer may take this name before the file is created. The true passed below
            // lets CreateNewFile move on to a later name, and strPath then holds the one it used.
            QString strPath = UniqueFramePath(m_dir.path(), kFirstName);
            QString strError;
            const QByteArray content = WriterContent(nWriter, n);
            if (!CreateNewFile(content, &strPath, true, &strError, GetParam().method)) {
                // In a forked child this failure is recorded only in the child's own copy of
                // gtest. The count returned here becomes the exit code, which is how the parent
                // learns of it.
                ADD_FAILURE() << strError.toStdString();
                ++nFailed;
                continue;
            }
            // Only the writer's own bytes are under the name it was given.
            QFile file(strPath);
            // The first 40 bytes hold the whole tag line and the start of the filler, enough to
            // tell the writers apart. The whole content is compared later, once all writers are
            // done.
            if (!file.open(QIODevice::ReadOnly) || !file.readAll().startsWith(content.left(40)))
                ++nFailed;
        }
        return nFailed;
    }
};

TEST_P(CreateNewFileTest, ThreadsAndProcessesSavingAtOnceKeepEveryFile) {
#ifdef _WIN32
    constexpr int kProcesses = 0;  // no fork(): threads only
#else
    constexpr int kProcesses = 2;
#endif
    constexpr int kThreads = 3;
    constexpr int kFiles = 20;
#ifndef _WIN32
    // Processes first, before this one has threads of its own.
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // fork() copies only the calling thread. A lock held by another thread at that moment
        // would stay locked in the child for good.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // _exit ends the child without running destructors or exit handlers. If the child returned
        // from the test instead, it would delete the temporary folder it shares with the other
        // writers and go on to run the remaining tests.
        if (pid == 0) _exit(WriteMany(100 + p, kFiles) == 0 ? 0 : 1);
        children.push_back(pid);
    }
#endif
    std::vector<std::thread> threads;
    std::atomic<int> nFailed{0};
    // t is captured by value because the loop changes it while the threads run. nFailed is shared
    // by reference, hence atomic.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { nFailed += WriteMany(t, kFiles); });
    for (std::thread& thread : threads) thread.join();
#ifndef _WIN32
    for (const pid_t pid : children) {
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        // A child killed by a signal has no exit code, so WIFEXITED is asked before WEXITSTATUS.
        EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "a writer process failed";
    }
#endif
    EXPECT_EQ(nFailed, 0);

    // Every file written is there, whole, under a name of its own; nothing else is.
    const QMap<QByteArray, QString> files = FilesByContent();
    // That is (2 + 3) * 20 = 100 files with fork() and 3 * 20 = 60 on Windows.
    EXPECT_EQ(files.size(), (kProcesses + kThreads) * kFiles);
    EXPECT_EQ(Entries().size(), files.size());
    for (int w = 0; w < kThreads; ++w)
        for (int n = 0; n < kFiles; ++n)
            EXPECT_TRUE(files.contains(WriterContent(w, n))) << "thread " << w << " file " << n;
    for (int p = 0; p < kProcesses; ++p)
        for (int n = 0; n < kFiles; ++n)
            EXPECT_TRUE(files.contains(WriterContent(100 + p, n)))
                << "process " << p << " file " << n;
}

TEST_P(CreateNewFileTest, ATakenNameIsRefusedOrPassedOverButNeverReplaced) {
    Touch(kFirstName, "original bytes");
    ASSERT_TRUE(QFile::link(PathOf("nowhere"), PathOf("20260102030405_1.raw")));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("20260102030405_2.raw"));

    QString strPath = PathOf(kFirstName);
    QString strError;
    // With false a taken name is an error, and strPath keeps the name that was asked for.
    EXPECT_FALSE(CreateNewFile("new bytes", &strPath, false, &strError, GetParam().method));
    EXPECT_EQ(strError, QStringLiteral("无法保存帧图像 \"%1\": 该文件已存在, 不会覆盖。")
                            .arg(QDir::toNativeSeparators(PathOf(kFirstName))));
    EXPECT_EQ(strPath, PathOf(kFirstName));

    // A file, a dangling link and a folder are passed over; the link is not written through.
    ASSERT_TRUE(CreateNewFile("new bytes", &strPath, true, &strError, GetParam().method))
        << strError.toStdString();
    EXPECT_EQ(strPath, PathOf("20260102030405_3.raw"));
    // An open that followed the link would have created its target.
    EXPECT_FALSE(QFileInfo::exists(PathOf("nowhere")));
    QFile original(PathOf(kFirstName));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), QByteArray("original bytes"));
    QStringList entries = Entries();
    entries.sort();
    EXPECT_EQ(entries, (QStringList{"20260102030405.raw", "20260102030405_1.raw",
                                    "20260102030405_2.raw", "20260102030405_3.raw"}));
}

#ifndef _WIN32
// A small tmpfs over a folder, for real ENOSPC and EROFS; only where mounting is allowed.
class CTmpfsMount {
public:
    CTmpfsMount(const QString& strDir, unsigned long nFlags, const char* pszOptions)
        : m_dir(QFile::encodeName(strDir)) {
        // The result is kept and not asserted, because mounting needs privileges; callers ask
        // IsMounted() and skip what depends on it.
        m_bMounted = mount("tmpfs", m_dir.constData(), "tmpfs", nFlags, pszOptions) == 0;
    }
    ~CTmpfsMount() {
        // MNT_DETACH takes the mount out of the tree at once, even when something still uses it
        // and a plain unmount would fail as busy.
        if (m_bMounted) umount2(m_dir.constData(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    CTmpfsMount(const CTmpfsMount&) = delete;
    CTmpfsMount& operator=(const CTmpfsMount&) = delete;
    bool IsMounted() const { return m_bMounted; }

private:
    QByteArray m_dir;
    bool m_bMounted = false;
};

TEST_P(CreateNewFileTest, AFullDiskFailsWithTheReasonAndLeavesNothing) {
    // 200 KiB exceeds both limits of 64 KiB used below. Going over the file size limit gives
    // EFBIG, and filling the small file system gives ENOSPC.
    const QByteArray bytes(200 * 1024, 'x');
    {
        CFileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.IsSet());
        QString strPath = PathOf(kFirstName);
        QString strError;
        EXPECT_FALSE(CreateNewFile(bytes, &strPath, true, &strError, GetParam().method));
        // The text of strerror depends on the locale, so the expected reason comes from the same
        // call and is not spelled out.
        EXPECT_TRUE(strError.contains(QString::fromLocal8Bit(strerror(EFBIG))))
            << strError.toStdString();
        EXPECT_TRUE(strError.contains(QDir::toNativeSeparators(PathOf(kFirstName))));
    }
    EXPECT_EQ(Entries(), QStringList());

    ASSERT_TRUE(QDir(m_dir.path()).mkdir("small"));
    CTmpfsMount small(PathOf("small"), 0, "size=64k");
    // The checks on the file size limit have run by now, so only the part with the full file
    // system is skipped.
    if (!small.IsMounted()) GTEST_SKIP() << "mounting a small file system is not allowed here";
    QString strPath = PathOf("small/" + QString(kFirstName));
    QString strError;
    EXPECT_FALSE(CreateNewFile(bytes, &strPath, true, &strError, GetParam().method));
    EXPECT_TRUE(strError.contains(QString::fromLocal8Bit(strerror(ENOSPC))))
        << strError.toStdString();
    // This has to be listed while the tmpfs is mounted. After the unmount the folder underneath
    // would look empty, whatever had been left behind.
    EXPECT_EQ(QDir(PathOf("small"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_P(CreateNewFileTest, AReadOnlyFolderFailsWithTheReasonAndLeavesNothing) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("ro"));
    const QString strDir = PathOf("ro");
    // Permissions stop everyone but root; a read-only file system stops root too.
    std::optional<CTmpfsMount> readOnly;
    // Creating a file in a folder with mode 0555 gives EACCES; on a read-only mount the reason is
    // EROFS.
    int nExpected = EACCES;
    if (geteuid() == 0) {
        // The mount cannot be copied, so emplace builds it inside the optional, which unmounts it
        // when the test returns.
        readOnly.emplace(strDir, MS_RDONLY, "size=64k");
        if (!readOnly->IsMounted()) GTEST_SKIP() << "root, and mounting is not allowed here";
        nExpected = EROFS;
    } else {
        ASSERT_EQ(chmod(QFile::encodeName(strDir).constData(), 0555), 0);
    }
    QString strPath = strDir + "/" + kFirstName;
    QString strError;
    EXPECT_FALSE(CreateNewFile("bytes", &strPath, true, &strError, GetParam().method));
    EXPECT_TRUE(strError.contains(QString::fromLocal8Bit(strerror(nExpected))))
        << strError.toStdString();
    EXPECT_TRUE(strError.contains(QDir::toNativeSeparators(strDir + "/" + kFirstName)));
    EXPECT_EQ(QDir(strDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
              QStringList());
    // Without write permission nothing left in the folder could be deleted during the cleanup. On
    // the read-only mount this call fails, and its result is not looked at.
    chmod(QFile::encodeName(strDir).constData(), 0755);
}

#endif

INSTANTIATE_TEST_SUITE_P(Methods, CreateNewFileTest, ::testing::ValuesIn(kMethods),
                         [](const auto& info) { return std::string(info.param.pszName); });

// WriteFrameJpeg refuses a taken name, while this function moves on to the next one. A caller has
// to read strPath back, since it may no longer be the path passed in.
TEST_F(FrameDirTest, WriteNewFrameJpegTakesTheNextNameAndSaysWhich) {
    Touch("20260102030405.jpg", "taken");
    QString strPath = PathOf("20260102030405.jpg");
    QString strError;
    ASSERT_TRUE(WriteNewFrameJpeg(Gradient(16, 8), &strPath, &strError)) << strError.toStdString();
    EXPECT_EQ(strPath, PathOf("20260102030405_1.jpg"));
    // imread returns an empty image for a file it cannot open or decode, so this line checks both.
    EXPECT_FALSE(cv::imread(QFile::encodeName(strPath).toStdString()).empty());
}

}  // namespace
