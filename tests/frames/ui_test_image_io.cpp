// The image module (pixlane_imageio) missing or broken: 保存 and 发送 stop with a stop box that
// names the module and the loader's reason, and change nothing; once it is in place they work.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "app/Globals.h"
#include "frames/FrameFile.h"
#include "frames/ImageIo.h"
#include "frames/ImageLoad.h"
#include "app/Preview.h"
#include "support/DlgFixture.h"

namespace {

enum class EModule { Missing, NotALibrary, NoEntry, OtherVersion };

struct CModuleCase {
    const char* pszName;
    EModule module;
};

constexpr CModuleCase kModuleCases[] = {
    {"no module file", EModule::Missing},
    {"a file that is no library", EModule::NotALibrary},
    {"a library without the entry point", EModule::NoEntry},
    {"a module of another version", EModule::OtherVersion},
};

// A folder holding the module file of one case, searched instead of the real module's.
class CBrokenModule {
public:
    explicit CBrokenModule(EModule module) : m_module(module) {
        m_strPath = QDir(m_dir.path()).filePath(ImageIoFileName());
        switch (module) {
            case EModule::Missing:
                break;
            case EModule::NotALibrary: {
                QFile file(m_strPath);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("not a shared library\n");
                break;
            }
            case EModule::NoEntry:
                EXPECT_TRUE(QFile::copy(PIXLANE_STUB_NO_ENTRY, m_strPath));
                break;
            case EModule::OtherVersion:
                EXPECT_TRUE(QFile::copy(PIXLANE_STUB_OTHER_VERSION, m_strPath));
                break;
        }
        SetImageIoSearchDirs({m_dir.path()});
    }
    ~CBrokenModule() { SetImageIoSearchDirs({}); }

    // What the message must hold: the file (or, when there is none, its name and the folder
    // searched) and the reason the loader itself gives for this file.
    QStringList ExpectedParts() const {
        const QString strShown = QDir::toNativeSeparators(m_strPath);
        switch (m_module) {
            case EModule::Missing:
                return {ImageIoFileName(), QDir::toNativeSeparators(m_dir.path())};
            case EModule::NotALibrary: {
                QLibrary probe(m_strPath);
                EXPECT_FALSE(probe.load());
                return {strShown, probe.errorString()};
            }
            case EModule::NoEntry: {
                QLibrary probe(m_strPath);
                EXPECT_TRUE(probe.load());
                EXPECT_EQ(probe.resolve(kImageIoEntry), nullptr);
                const QString strReason = probe.errorString();
                probe.unload();
                return {strShown, strReason};
            }
            case EModule::OtherVersion:
                return {strShown, QStringLiteral("另一个版本")};
        }
        return {};
    }

private:
    EModule m_module;
    QTemporaryDir m_dir;
    QString m_strPath;
};

void ExpectNames(const QString& strText, const QStringList& parts) {
    for (const QString& strPart : parts)
        EXPECT_TRUE(strText.contains(strPart))
            << "\"" << strText.toStdString() << "\" lacks \"" << strPart.toStdString() << "\"";
}

class ImageIoModuleTest : public CDlgTest {
protected:
    void TearDown() override { ClosePreview(); }
    QStringList Saved() { return QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files); }
};

TEST_F(ImageIoModuleTest, SaveStopsAndKeepsTheFrame) {
    const QByteArray frame(160 * 120 * 2, '\x5a');
    for (const CModuleCase& c : kModuleCases) {
        SCOPED_TRACE(c.pszName);
        const CBrokenModule module(c.module);
        m_watcher.m_boxes.clear();
        m_dlg.m_strReceive = QByteArray(frame.size(), 'A');
        g_strRawData = frame;
        m_dlg.UpdateData(false);

        Press(IDC_SAVE);

        ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
        EXPECT_EQ(m_watcher.m_boxes[0].icon, QMessageBox::Critical);
        ExpectNames(m_watcher.m_boxes[0].strText, module.ExpectedParts());
        // Nothing decoded, written or shown: 保存 saves the same frame once the module is there.
        EXPECT_EQ(g_strRawData, frame);
        EXPECT_EQ(Field()->Text().size(), frame.size());
        EXPECT_TRUE(Saved().isEmpty());
        EXPECT_EQ(m_watcher.m_nPreviewsAnswered, 0);
        EXPECT_EQ(LoadedImageIo(), nullptr);
    }
}

TEST_F(ImageIoModuleTest, SendStopsBeforeAFileIsPicked) {
    int nChooserCalls = 0;
    m_dlg.m_pfnChooseImageFile = [&](QWidget*) {
        ++nChooserCalls;
        return QString();
    };
    for (const CModuleCase& c : kModuleCases) {
        SCOPED_TRACE(c.pszName);
        const CBrokenModule module(c.module);
        m_watcher.m_boxes.clear();

        Press(IDC_SEND);

        ASSERT_EQ(m_watcher.m_boxes.size(), 1u);
        EXPECT_EQ(m_watcher.m_boxes[0].icon, QMessageBox::Critical);
        ExpectNames(m_watcher.m_boxes[0].strText, module.ExpectedParts());
        EXPECT_EQ(nChooserCalls, 0);
        EXPECT_EQ(m_watcher.m_nPreviewsAnswered, 0);
        EXPECT_EQ(LoadedImageIo(), nullptr);
    }
}

// The frame layer's own calls, as other programs make them, report the same reason.
TEST_F(ImageIoModuleTest, LoadingAndWritingNameTheFileAndTheModule) {
    const QString strImage = m_dir.filePath(QStringLiteral("picked.png"));
    ASSERT_TRUE(cv::imwrite(QFile::encodeName(strImage).toStdString(),
                            cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
    const QString strJpeg = m_dir.filePath(QStringLiteral("frame.jpg"));
    for (const CModuleCase& c : kModuleCases) {
        SCOPED_TRACE(c.pszName);
        const CBrokenModule module(c.module);

        QString strError;
        EXPECT_TRUE(LoadImageFile(strImage, &strError).empty());
        ExpectNames(strError, module.ExpectedParts() << QDir::toNativeSeparators(strImage));

        strError.clear();
        EXPECT_FALSE(WriteFrameJpeg(cv::Mat(8, 8, CV_8UC3), strJpeg, &strError));
        ExpectNames(strError, module.ExpectedParts() << QDir::toNativeSeparators(strJpeg));
        EXPECT_FALSE(QFile::exists(strJpeg));
    }
}

// After every broken-module case: a failed load is tried again, and the real module then does
// the work.
TEST_F(ImageIoModuleTest, TheModuleInPlaceAfterAFailureSavesAsUsual) {
    {
        const CBrokenModule module(EModule::Missing);
        EXPECT_EQ(ImageIo(nullptr), nullptr);
    }
    const QByteArray frame(160 * 120 * 2, '\x5a');
    m_dlg.m_ctrlHex->setChecked(true);
    m_dlg.m_strReceive = frame.toHex(' ').toUpper() + ' ';
    g_strRawData = frame;
    m_dlg.UpdateData(false);

    Press(IDC_SAVE);

    EXPECT_EQ(m_watcher.Texts(), QStringList{QStringLiteral("保存成功!")});
    ASSERT_EQ(Saved().size(), 1);
    EXPECT_NE(LoadedImageIo(), nullptr);
    EXPECT_EQ(m_watcher.m_nPreviewsAnswered, 1);
    const cv::Mat written = cv::imread(QDir(m_dir.path()).filePath(Saved()[0]).toStdString());
    EXPECT_EQ(written.size(), cv::Size(160, 120));
}

// What OpenCV refuses by throwing comes back as a failure with its reason, across every call
// of the module: an exception escaping it would end a command with a message from elsewhere,
// or end the program from the preview's wait.
TEST_F(ImageIoModuleTest, NothingThrowsOutOfTheModule) {
    QString strLoadError;
    CImageIo* pIo = ImageIo(&strLoadError);
    ASSERT_NE(pIo, nullptr) << strLoadError.toStdString();
    const cv::Mat empty;
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    std::string strError;
    std::vector<uchar> encoded;

    EXPECT_NO_THROW(EXPECT_FALSE(pIo->ShowWindow("broken", empty, &strError)));
    EXPECT_FALSE(strError.empty());
    strError.clear();
    EXPECT_NO_THROW(EXPECT_FALSE(pIo->EncodeImage(".no-such-format", image, &encoded, &strError)));
    EXPECT_FALSE(strError.empty());
    strError.clear();
    EXPECT_NO_THROW(EXPECT_TRUE(pIo->DecodeImage(cv::Mat(1, 3, CV_32FC2), &strError).empty()));
    EXPECT_FALSE(strError.empty());
    EXPECT_NO_THROW(EXPECT_FALSE(pIo->WindowVisible("no such window")));
    EXPECT_NO_THROW(pIo->DestroyWindow("no such window"));

    // Through the preview: a message naming the window and the reason, no exception.
    QString strPreviewError;
    EXPECT_NO_THROW(strPreviewError = ShowPreview(empty));
    EXPECT_TRUE(strPreviewError.contains(QStringLiteral("无法显示预览窗口 \"disp\"")))
        << strPreviewError.toStdString();
    EXPECT_TRUE(ShowPreview(image).isEmpty());
    ClosePreview();
}

}  // namespace
