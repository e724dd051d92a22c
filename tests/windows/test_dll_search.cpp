// Naming the DLL that keeps a module from loading, through its imports, and the image module's
// message when one of its DLLs is not beside it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "frames/DllSearch.h"
#include "frames/ImageIo.h"

namespace {

QString TestDll(const QString& strName) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("dlls/") + strName);
}

TEST(MissingDllTest, NamesTheFirstMissingOneAndWhoNeedsIt) {
    const struct {
        const char* pszModule;
        const char* pszMissing;
    } cases[] = {
        {"pixlane_test_user.dll", "pixlane_test_leaf.dll (需要它的是 pixlane_test_user.dll)"},
        // One level down: user is there, the leaf it needs is not.
        {"pixlane_test_user2.dll", "pixlane_test_leaf.dll (需要它的是 pixlane_test_user.dll)"},
        // Only system DLLs below it.
        {"away/pixlane_test_leaf.dll", ""},
    };
    for (const auto& c : cases) {
        const QString strModule = TestDll(QString::fromLatin1(c.pszModule));
        ASSERT_TRUE(QFile::exists(strModule)) << c.pszModule;
        EXPECT_EQ(MissingDll(strModule), QString::fromUtf8(c.pszMissing)) << c.pszModule;
    }
    EXPECT_EQ(MissingDll(TestDll(QStringLiteral("no-such.dll"))), QString());
}

TEST(MissingDllTest, TheImageModuleSaysWhichOfItsDllsIsMissing) {
    // The module alone in a folder: OpenCV's codecs are neither beside it nor the program.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The build folder, two up from tests/bin.
    const QString strSource = QDir(QCoreApplication::applicationDirPath() + "/../..")
                                  .filePath(QStringLiteral("pixlane_imageio.dll"));
    ASSERT_TRUE(QFile::copy(strSource, dir.filePath("pixlane_imageio.dll")))
        << qPrintable(strSource);
    SetImageIoSearchDirs({dir.path()});
    QString strError;
    EXPECT_EQ(ImageIo(&strError), nullptr);
    EXPECT_TRUE(strError.contains(QStringLiteral("缺少 ")) && strError.contains("opencv_") &&
                strError.contains(QStringLiteral("(需要它的是 pixlane_imageio.dll)")))
        << strError.toStdString();
}

}  // namespace

int main(int argc, char* argv[]) {
    // As the programs start: PATH (where Wine finds the test's own DLLs) is no longer searched.
    RestrictDllSearch();
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
