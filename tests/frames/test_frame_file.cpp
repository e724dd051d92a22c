// Tests for naming saved frames and writing them as JPEG files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <ctime>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "frames/FrameFile.h"

namespace {

// ---- FrameFileName ----

struct NameCase {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
    const char* pszExpected;
};

class FrameFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FrameFileNameTest, FormatsLocalTime) {
    const NameCase& c = GetParam();
    std::tm tm{};
    tm.tm_year = c.nYear - 1900;
    tm.tm_mon = c.nMonth - 1;
    tm.tm_mday = c.nDay;
    tm.tm_hour = c.nHour;
    tm.tm_min = c.nMinute;
    tm.tm_sec = c.nSecond;
    EXPECT_EQ(FrameFileName(tm).toStdString(), c.pszExpected);
}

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
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString PathOf(const QString& strName) const { return m_dir.filePath(strName); }

    void Touch(const QString& strName, const QByteArray& content = "x") const {
        QFile file(PathOf(strName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QStringList Entries() const {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

using UniqueFramePathTest = FrameDirTest;

TEST_F(UniqueFramePathTest, FreeNameIsKept) {
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "20260102030405.jpg"), PathOf("20260102030405.jpg"));
}

TEST_F(UniqueFramePathTest, TakenNamesGetFirstFreeNumber) {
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
    ASSERT_TRUE(QFile::link(PathOf("nowhere"), PathOf("a_1.jpg")));
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "a.jpg"), PathOf("a_2.jpg"));
}

TEST_F(UniqueFramePathTest, NameWithoutExtension) {
    Touch("frame");
    EXPECT_EQ(UniqueFramePath(m_dir.path(), "frame"), PathOf("frame_1"));
}

// ---- WriteFrameJpeg ----

cv::Mat Gradient(int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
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

    const cv::Mat back = cv::imread(QFile::encodeName(strPath).toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(back.empty());
    ASSERT_EQ(back.size(), image.size());
    cv::Mat diff;
    cv::absdiff(back, image, diff);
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
    EXPECT_EQ(Entries(), QStringList{"taken.jpg"});
}

// Permissions do not stop root, so unwritable places are made of paths that cannot be folders.
TEST_F(WriteFrameJpegTest, UnwritablePlacesFailWithPathAndLeaveNothing) {
    Touch("plain.txt");
    const QString strVanished = PathOf("vanished");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("vanished"));
    ASSERT_TRUE(QDir(m_dir.path()).rmdir("vanished"));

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
        const QString strPath = UniqueFramePath(m_dir.path(), strName);
        QString strError;
        ASSERT_TRUE(WriteFrameJpeg(Gradient(16, 8), strPath, &strError)) << strError.toStdString();
    }
    QStringList entries = Entries();
    entries.sort();
    EXPECT_EQ(entries,
              (QStringList{"20260102030405.jpg", "20260102030405_1.jpg", "20260102030405_2.jpg"}));
}

}  // namespace
