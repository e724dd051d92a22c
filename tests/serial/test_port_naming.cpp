// Tests for mapping port numbers to devices, with COM<N> links in a private runtime folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "serial/PortNaming.h"

namespace {

// Points the runtime folder at a fresh private directory before anything asks Qt for it.
class CRuntimeDirEnvironment : public testing::Environment {
public:
    void SetUp() override {
        m_pDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_pDir->isValid());
        // Qt warns about a runtime folder others can read.
        ASSERT_TRUE(QFile::setPermissions(m_pDir->path(), QFileDevice::ReadOwner |
                                                              QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_pDir->path()));
    }
    void TearDown() override { m_pDir.reset(); }

    static QString RootPath() { return s_pInstance->m_pDir->path(); }
    static CRuntimeDirEnvironment* s_pInstance;

private:
    std::unique_ptr<QTemporaryDir> m_pDir;
};

CRuntimeDirEnvironment* CRuntimeDirEnvironment::s_pInstance = static_cast<CRuntimeDirEnvironment*>(
    testing::AddGlobalTestEnvironment(new CRuntimeDirEnvironment));

#ifdef Q_OS_WIN

TEST(PortDeviceNameTest, ComNamesOnWindows) {
    QString strError;
    EXPECT_EQ(PortDeviceName(1, &strError), "COM1");
    EXPECT_EQ(PortDeviceName(255, &strError), "COM255");
    for (int nPort : {0, 256, -1}) {
        strError.clear();
        EXPECT_TRUE(PortDeviceName(nPort, &strError).isEmpty()) << nPort;
        EXPECT_TRUE(strError.contains(QString::number(nPort))) << strError.toStdString();
    }
}

#else

// XDG_RUNTIME_DIR only steers the runtime folder outside Windows.
TEST(PortLinkDirTest, LiesUnderTheRuntimeFolder) {
    EXPECT_EQ(PortLinkDir(), CRuntimeDirEnvironment::RootPath() + "/pixlane/ports");
    EXPECT_EQ(PortLinkPath(7), CRuntimeDirEnvironment::RootPath() + "/pixlane/ports/COM7");
    EXPECT_EQ(PortLinkPath(12, PortLinkDirIn("/run/other")), "/run/other/pixlane/ports/COM12");
}

// Starts every test with an empty link folder and a real file for links to point at.
class PortNamingTest : public testing::Test {
protected:
    void SetUp() override {
        m_strLinkDir = PortLinkDir();
        QDir(m_strLinkDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_strLinkDir));
        m_strTarget = CRuntimeDirEnvironment::RootPath() + "/device";
        QFile target(m_strTarget);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    }

    QString AddLink(int nPort, const QString& strTarget) {
        const QString strLink = PortLinkPath(nPort, m_strLinkDir);
        EXPECT_TRUE(QFile::link(strTarget, strLink)) << strLink.toStdString();
        return strLink;
    }

    QString m_strLinkDir;
    QString m_strTarget;
};

struct CTableCase {
    int nPort;
    const char* pszDevice;  // empty: the number is refused
};

void PrintTo(const CTableCase& c, std::ostream* os) {
    *os << "port " << c.nPort;
}

class PortTableTest : public PortNamingTest, public testing::WithParamInterface<CTableCase> {};

TEST_P(PortTableTest, MapsNumberWithoutLink) {
    const CTableCase& c = GetParam();
    QString strError;
    const QString strDevice = PortDeviceName(c.nPort, &strError);
    EXPECT_EQ(strDevice, QString::fromLatin1(c.pszDevice));
    if (strDevice.isEmpty()) {
        EXPECT_TRUE(strError.contains(QStringLiteral("端口 %1 ").arg(c.nPort)))
            << strError.toStdString();
        for (const char* pszRange : {"1-32", "33-64", "65-96"}) {
            EXPECT_TRUE(strError.contains(QLatin1String(pszRange))) << strError.toStdString();
        }
        EXPECT_TRUE(strError.contains(m_strLinkDir)) << strError.toStdString();
    } else {
        EXPECT_TRUE(strError.isEmpty()) << strError.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, PortTableTest,
    testing::Values(CTableCase{1, "/dev/ttyS0"}, CTableCase{2, "/dev/ttyS1"},
                    CTableCase{32, "/dev/ttyS31"}, CTableCase{33, "/dev/ttyUSB0"},
                    CTableCase{64, "/dev/ttyUSB31"}, CTableCase{65, "/dev/ttyACM0"},
                    CTableCase{96, "/dev/ttyACM31"}, CTableCase{0, ""}, CTableCase{97, ""},
                    CTableCase{255, ""}, CTableCase{256, ""}, CTableCase{-1, ""},
                    CTableCase{-33, ""}));

TEST_F(PortNamingTest, LinkOverridesTableAndExtendsRange) {
    const QString strLink8 = AddLink(8, m_strTarget);
    const QString strLink200 = AddLink(200, m_strTarget);
    QString strError;
    // The link path itself, not where it points.
    EXPECT_EQ(PortDeviceName(8, &strError), strLink8);
    EXPECT_EQ(PortDeviceName(200, &strError), strLink200);
    EXPECT_TRUE(strError.isEmpty()) << strError.toStdString();
    // Neighbours keep the table.
    EXPECT_EQ(PortDeviceName(9, &strError), "/dev/ttyS8");
}

TEST_F(PortNamingTest, DanglingLinkStillNamesThePort) {
    // Port 1 so that, where /dev/ttyS0 exists, the link has a table device to hide.
    const QString strLink = AddLink(1, CRuntimeDirEnvironment::RootPath() + "/missing");
    QString strError;
    EXPECT_EQ(PortDeviceName(1, &strError), strLink);
    // Absent right now, and the table device must not stand in for it.
    for (const auto& port : ListPresentPorts()) {
        EXPECT_NE(port.first, 1) << port.second.toStdString();
    }
}

TEST_F(PortNamingTest, LinksOutsideTheValidRangeAreIgnored) {
    // Made by hand: AddLink builds only proper names.
    for (const char* pszName : {"COM0", "COM256", "COM-1", "COM08", "COMx", "com5", "COM5.bak"}) {
        EXPECT_TRUE(QFile::link(m_strTarget, m_strLinkDir + "/" + pszName)) << pszName;
    }
    QString strError;
    EXPECT_TRUE(PortDeviceName(0, &strError).isEmpty());
    EXPECT_TRUE(PortDeviceName(256, &strError).isEmpty());
    EXPECT_TRUE(PortDeviceName(-1, &strError).isEmpty());
    for (const auto& port : ListPresentPorts()) {
        EXPECT_FALSE(port.second.startsWith(m_strLinkDir)) << port.second.toStdString();
    }
}

TEST_F(PortNamingTest, ListMatchesWhatPortDeviceNameOpens) {
    // No link for port 1, so an existing /dev/ttyS0 (a device node) must show up.
    AddLink(8, m_strTarget);
    AddLink(150, m_strTarget);

    // Independent expectation: every number 1-255, looked up one by one and checked on disk.
    QList<QPair<int, QString> > expected;
    for (int nPort = 1; nPort <= 255; ++nPort) {
        QString strError;
        const QString strDevice = PortDeviceName(nPort, &strError);
        if (!strDevice.isEmpty() && QFileInfo::exists(strDevice)) {
            expected.append({nPort, strDevice});
        }
    }
    const QList<QPair<int, QString> > present = ListPresentPorts();
    EXPECT_EQ(present, expected);
    EXPECT_TRUE(present.contains({8, m_strLinkDir + "/COM8"}));
    EXPECT_TRUE(present.contains({150, m_strLinkDir + "/COM150"}));
}

// Without XDG_RUNTIME_DIR the links are looked for where Qt itself falls back to, the user's
// runtime-<name> folder in the temporary folder, and the messages say so; Qt warns nothing.
TEST_F(PortNamingTest, WithoutARuntimeVariableLinksAreLookedForWhereQtFallsBack) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    static QStringList s_warnings;
    s_warnings.clear();
    const QtMessageHandler oldHandler =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& strText) {
            s_warnings << strText;
        });

    const QString strDir = PortLinkDir();
    const QString strNote = PortLinkDirNote();
    ASSERT_TRUE(QDir().mkpath(strDir));
    const QString strLink = PortLinkPath(8, strDir);
    EXPECT_TRUE(QFile::link(m_strTarget, strLink));
    QString strError;
    const QString strDevice8 = PortDeviceName(8, &strError);
    EXPECT_TRUE(PortDeviceName(0, &strError).isEmpty());

    qInstallMessageHandler(oldHandler);
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    qputenv("TMPDIR", oldTemp);
    const QString strQtFallback =
        QDir(temp.path())
            .filePath(QStringLiteral("runtime-") +
                      QString::fromLocal8Bit(getpwuid(geteuid())->pw_name));
    EXPECT_EQ(strDir, strQtFallback + "/pixlane/ports");
    EXPECT_EQ(strDevice8, strLink);
    EXPECT_TRUE(strNote.contains("XDG_RUNTIME_DIR") && strNote.contains(strDir))
        << strNote.toStdString();
    EXPECT_TRUE(strError.contains(strNote)) << strError.toStdString();
    EXPECT_TRUE(s_warnings.isEmpty()) << s_warnings.join('\n').toStdString();
    EXPECT_TRUE(PortLinkDirNote().isEmpty());
}

// Who holds a device: here a process that has it as its standard input, found by its open
// files as no lock file names it.
TEST_F(PortNamingTest, AHolderOfTheDeviceIsNamedByItsProcess) {
    const int nMaster = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(nMaster, 0);
    ASSERT_EQ(grantpt(nMaster), 0);
    ASSERT_EQ(unlockpt(nMaster), 0);
    const QString strSlave = QString::fromLocal8Bit(ptsname(nMaster));
    EXPECT_TRUE(PortHolder(strSlave).isEmpty());

    QProcess holder;
    holder.setStandardInputFile(strSlave);
    holder.start("sleep", {"30"});
    ASSERT_TRUE(holder.waitForStarted());
    EXPECT_EQ(PortHolder(strSlave), QStringLiteral("进程 %1 (sleep)").arg(holder.processId()));
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(PortHolder(strSlave).isEmpty());
    close(nMaster);
}

TEST_F(PortNamingTest, MissingLinkFolderIsNotAnError) {
    ASSERT_TRUE(QDir(m_strLinkDir).removeRecursively());
    QString strError;
    EXPECT_EQ(PortDeviceName(33, &strError), "/dev/ttyUSB0");
    for (const auto& port : ListPresentPorts()) {
        EXPECT_TRUE(QFileInfo::exists(port.second)) << port.second.toStdString();
    }
}

#endif

}  // namespace
