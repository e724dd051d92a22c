// CMSComm's DTREnable and RTSEnable on a pseudo-terminal: what reaches the line (through the
// modem-line interposer, in a second run of this test) and that a line without modem lines is
// no fault.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "serial/MSComm.h"

namespace {

constexpr char kChildVariable[] = "PIXLANE_MODEM_CHILD";

// A pseudo-terminal whose slave CMSComm opens by path.
class CLine {
public:
    CLine() {
        char szName[256] = {};
        EXPECT_EQ(openpty(&m_nMaster, &m_nSlave, szName, nullptr, nullptr), 0);
        m_strSlave = QString::fromLocal8Bit(szName);
    }
    ~CLine() {
        close(m_nSlave);
        close(m_nMaster);
    }
    const QString& Slave() const { return m_strSlave; }

private:
    int m_nMaster = -1;
    int m_nSlave = -1;
    QString m_strSlave;
};

// The steps both runs take: DTR down before the open, RTS down and DTR up on the open port.
// The lines read back: with the interposer, what was set and the device's lines it raises;
// without, a pty answers that it has none, and that is no fault either.
void DriveLines(const QString& strDevice, bool bInterposed) {
    CMSComm comm;
    comm.SetCommDevice(strDevice);
    EXPECT_FALSE(comm.GetModemLines().bRead) << "a closed port";
    comm.SetDTREnable(false);
    comm.SetPortOpen(true);
    if (bInterposed) {
        const CModemLines lines = comm.GetModemLines();
        EXPECT_TRUE(lines.bRead);
        EXPECT_FALSE(lines.bDtr);
        EXPECT_TRUE(lines.bRts) << "the system's own setting, not asked to change";
    }
    comm.SetRTSEnable(false);
    comm.SetDTREnable(true);
    EXPECT_TRUE(comm.GetPortOpen());
    EXPECT_TRUE(comm.GetDTREnable());
    EXPECT_FALSE(comm.GetRTSEnable());
    CModemLines want;
    if (bInterposed) {
        want.bRead = true;
        want.bDtr = true;
        want.bCts = want.bDsr = want.bDcd = true;  // what the interposer's device raises
    }
    // Asked again and again, as the live view does: the same answer, and the port stays.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(comm.GetModemLines(), want) << i;
    EXPECT_TRUE(comm.GetPortOpen());
    EXPECT_EQ(comm.GetCommEvent(), 0);
    comm.SetPortOpen(false);
    EXPECT_FALSE(comm.GetModemLines().bRead) << "a closed port";
}

TEST(MSCommModemLinesTest, SetWhenThePortOpensAndAtOnceOnAnOpenPort) {
    int nArgc = 1;
    char szName[] = "test";
    char* argv[] = {szName, nullptr};
    QCoreApplication app(nArgc, argv);
    CLine line;
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        DriveLines(line.Slave(), true);  // the parent reads what the interposer logged
        return;
    }

    // This run: the pty refuses modem lines (ENOTTY); that is no fault, the port stays open.
    ASSERT_NO_THROW(DriveLines(line.Slave(), false));

    // Again, in a process with the interposer in front, which logs each change on the line.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString strLog = dir.filePath("modem.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    env.insert("LD_PRELOAD", PIXLANE_MODEMLINES_PATH);
    env.insert("PIXLANE_MODEM_LOG", strLog);
    // Under AddressSanitizer the interposer comes before its runtime; that is fine here.
    const QString strAsan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS",
               strAsan + (strAsan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QFile::decodeName(QByteArray("/proc/self/exe")),
                {"--gtest_filter=MSCommModemLinesTest.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    QFile log(strLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].endsWith(" DTR 0")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" RTS 0")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" DTR 1")) << lines[2].toStdString();
    EXPECT_TRUE(lines[0].startsWith("/dev/pts/")) << lines[0].toStdString();
}

}  // namespace
