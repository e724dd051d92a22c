// Tests of CWinSerialPort on COM21, wired to COM22 through pseudo-terminals by
// scripts/windows/pty_pair.py (run by scripts/windows/check.sh under Wine).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "serial/MSComm.h"
#include "serial/WinSerialPort.h"

namespace {

constexpr int kPort = 21;
constexpr int kPeer = 22;
constexpr int kWaitMs = 20000;  // Wine on a busy machine; conditions end the waits, not this

QString PortName(int nPort) {
    return QStringLiteral("COM%1").arg(nPort);
}

// The relay's command folder (a Windows path to a folder on the Linux side).
QString ControlFile(const QString& strName) {
    return QDir(qEnvironmentVariable("PIXLANE_PTY_CONTROL")).filePath(strName);
}

void Command(const QString& strName) {
    QFile file(ControlFile(strName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << strName.toStdString();
}

// The device at the other end of the cable: plain blocking Win32 calls, as a second program
// on the same machine would make them.
class CPeer {
public:
    CPeer() {
        const std::wstring path = L"\\\\.\\COM" + std::to_wstring(kPeer);
        m_h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
        if (m_h == INVALID_HANDLE_VALUE) return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(m_h, &dcb);
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        SetCommState(m_h, &dcb);
        // Reads return at once with what is there; writes give up after 20 ms with what the line
        // took (under Wine a blocking write that fills the line waits on after it drains).
        COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 20};
        SetCommTimeouts(m_h, &timeouts);
        PurgeComm(m_h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    ~CPeer() {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
    // What comes back meanwhile (the rest of an earlier test's output) is dropped.
    void Write(const QByteArray& bytes) { Exchange(bytes, 0); }
    QByteArray Read(int nBytes) { return Exchange(QByteArray(), nBytes); }
    // Sends out while it reads, as a device does, until all is sent and nBytes came back;
    // runs the event loop while neither side moves.
    QByteArray Exchange(const QByteArray& out, int nBytes) {
        QByteArray result;
        int nSent = 0;
        QElapsedTimer timer;
        timer.start();
        char buffer[65536];
        while ((nSent < out.size() || result.size() < nBytes) && timer.elapsed() < kWaitMs) {
            DWORD dwDone = 0;
            if (nSent < out.size()) {
                // A bounded write: it takes what fits within its time-out.
                const DWORD dwChunk = DWORD(std::min(out.size() - nSent, 4096));
                if (!WriteFile(m_h, out.constData() + nSent, dwChunk, &dwDone, nullptr)) {
                    ADD_FAILURE() << "the peer's WriteFile failed: " << GetLastError();
                    break;
                }
                nSent += int(dwDone);
            }
            DWORD dwGot = 0;
            if (!ReadFile(m_h, buffer, sizeof buffer, &dwGot, nullptr)) {
                ADD_FAILURE() << "the peer's ReadFile failed: " << GetLastError();
                break;
            }
            result.append(buffer, int(dwGot));
            if (dwGot == 0 && dwDone == 0) QTest::qWait(5);
        }
        EXPECT_EQ(nSent, out.size()) << "the line took only part of what the peer sent";
        return result;
    }

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

QByteArray Pattern(int nBytes, int nSeed) {
    QByteArray bytes(nBytes, Qt::Uninitialized);
    for (int i = 0; i < nBytes; ++i) bytes[i] = char((i * 31 + nSeed + i / 251) & 0xFF);
    return bytes;
}

// COM21 open with the receive side collected as a program would: on readyRead.
class CWinSerialPortTest : public testing::Test {
protected:
    void SetUp() override {
        m_port.setPortName(PortName(kPort));
        Collect();
        ASSERT_TRUE(m_port.open(QIODevice::ReadWrite)) << m_port.errorString().toStdString();
        ASSERT_TRUE(m_peer.IsOpen());
    }
    void Collect() {
        QObject::connect(&m_port, &QIODevice::readyRead,
                         [this] { m_received += m_port.readAll(); });
        QObject::connect(&m_port, &QIODevice::bytesWritten,
                         [this](qint64 n) { m_nWrittenSignalled += n; });
    }
    bool ReceiveAll(qsizetype nBytes) {
        return QTest::qWaitFor([&] { return m_received.size() >= nBytes; }, kWaitMs);
    }

    CWinSerialPort m_port;
    CPeer m_peer;
    QByteArray m_received;
    qint64 m_nWrittenSignalled = 0;
};

TEST(WinSerialPortNames, BareNamesGetThePrefixPathsAreKept) {
    const struct {
        const char* pszName;
        const char* pszPath;
    } cases[] = {
        {"COM8", "\\\\.\\COM8"},
        {"COM12", "\\\\.\\COM12"},
        {"CNCA0", "\\\\.\\CNCA0"},
        {"\\\\.\\COM12", "\\\\.\\COM12"},
        {"\\\\?\\GLOBALROOT\\Device\\Serial0", "\\\\?\\GLOBALROOT\\Device\\Serial0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CWinSerialPort::DevicePath(QString::fromLatin1(c.pszName)),
                  QString::fromLatin1(c.pszPath));
    }
}

TEST(WinSerialPortNames, OpensByEitherNameAndNamesAMissingPort) {
    for (const QString& strName : {PortName(kPort), QStringLiteral("\\\\.\\") + PortName(kPort)}) {
        CWinSerialPort port;
        port.setPortName(strName);
        EXPECT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        port.close();
    }
    CWinSerialPort missing;
    missing.setPortName(QStringLiteral("COM99"));
    EXPECT_FALSE(missing.open(QIODevice::ReadWrite));
    EXPECT_EQ(missing.error(), CWinSerialPort::DeviceNotFoundError);
}

TEST(WinSerialPortLine, PairsWindowsRefusesAreRefusedByName) {
    using P = CWinSerialPort;
    const struct {
        P::DataBits dataBits;
        P::StopBits stopBits;
        bool bRefused;
    } cases[] = {
        {P::Data5, P::OneAndHalfStop, false}, {P::Data6, P::OneAndHalfStop, true},
        {P::Data7, P::OneAndHalfStop, true},  {P::Data8, P::OneAndHalfStop, true},
        {P::Data5, P::TwoStop, true},         {P::Data8, P::TwoStop, false},
        {P::Data5, P::OneStop, false},        {P::Data8, P::OneStop, false},
    };
    for (const auto& c : cases) {
        const QString strRefused = P::RefusedPair(c.dataBits, c.stopBits);
        EXPECT_EQ(!strRefused.isEmpty(), c.bRefused) << int(c.dataBits) << " " << int(c.stopBits);
        if (!c.bRefused) continue;
        EXPECT_TRUE(strRefused.contains(QString::number(int(c.dataBits))));
        EXPECT_TRUE(strRefused.contains(c.stopBits == P::TwoStop ? "2" : "1.5"));
        // Refused before any driver sees it, open or not.
        CWinSerialPort port;
        P::SLine line;
        line.dataBits = c.dataBits;
        line.stopBits = c.stopBits;
        EXPECT_FALSE(port.setLine(line));
        EXPECT_EQ(port.errorString(), strRefused);
    }
}

TEST_F(CWinSerialPortTest, WholeLineSettingsPassWhereFieldByFieldWouldNot) {
    using P = CWinSerialPort;
    P::SLine fiveAndAHalf;
    fiveAndAHalf.nBaudRate = 9600;
    fiveAndAHalf.dataBits = P::Data5;
    fiveAndAHalf.stopBits = P::OneAndHalfStop;
    P::SLine eightOne;
    eightOne.nBaudRate = 115200;
    ASSERT_TRUE(m_port.setLine(fiveAndAHalf)) << m_port.errorString().toStdString();
    // Data bits first, as field by field would: 8 with 1.5 is refused on the way.
    EXPECT_FALSE(m_port.setDataBits(P::Data8));
    m_port.clearError();
    EXPECT_TRUE(m_port.setLine(eightOne)) << m_port.errorString().toStdString();
    EXPECT_EQ(m_port.line().dataBits, P::Data8);
    EXPECT_EQ(m_port.line().stopBits, P::OneStop);
}

TEST_F(CWinSerialPortTest, MovesBytesBothWaysExactly) {
    const QByteArray out = Pattern(200 * 1024, 1);
    const QByteArray in = Pattern(200 * 1024 + 17, 2);
    ASSERT_EQ(m_port.write(out), out.size());
    EXPECT_EQ(m_peer.Exchange(in, out.size()), out);
    ASSERT_TRUE(ReceiveAll(in.size())) << m_received.size();
    EXPECT_EQ(m_received, in);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_nWrittenSignalled == out.size(); }, kWaitMs));
    EXPECT_EQ(m_port.bytesToWrite(), 0);
    EXPECT_GE(m_port.systemOutputQueue(), 0);
}

TEST_F(CWinSerialPortTest, TheLastBytesOfABurstArriveWithoutMoreTraffic) {
    // Bursts with quiet gaps: each must arrive whole before the device sends the next one.
    for (int nBurst = 0; nBurst < 20; ++nBurst) {
        const QByteArray burst = Pattern(1 + nBurst * 97, nBurst);
        m_received.clear();
        m_peer.Write(burst);
        ASSERT_TRUE(ReceiveAll(burst.size()))
            << "burst " << nBurst << ": " << m_received.size() << " of " << burst.size();
        EXPECT_EQ(m_received, burst);
    }
}

TEST_F(CWinSerialPortTest, TheExpectedPathCarriesTheData) {
    // check.sh runs this with Wine's waits working (the modem-line library) and without.
    const QString strExpected = qEnvironmentVariable("PIXLANE_EXPECT_PATH");
    if (strExpected.isEmpty()) GTEST_SKIP() << "PIXLANE_EXPECT_PATH not set";
    // Without the modem lines Wine ends the first waits at once; data that is already there
    // when one begins is still reported as an event. Send once the port has settled on its path.
    if (strExpected != "event") {
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_port.pathCounts().bPolling; }, kWaitMs));
    }
    const QByteArray frame = Pattern(38400, 3);
    m_peer.Write(frame);
    ASSERT_TRUE(ReceiveAll(frame.size()));
    const CWinSerialPort::SPathCounts paths = m_port.pathCounts();
    std::printf(
        "path counts: polling=%d event-waits=%lld event-bytes=%lld polls=%lld "
        "poll-bytes=%lld\n",
        int(paths.bPolling), paths.nEventWaits, paths.nEventBytes, paths.nPolls, paths.nPollBytes);
    if (strExpected == "event") {
        EXPECT_FALSE(paths.bPolling);
        EXPECT_GT(paths.nEventWaits, 0);
        EXPECT_EQ(paths.nEventBytes, frame.size());
    } else {
        EXPECT_TRUE(paths.bPolling);
        EXPECT_EQ(paths.nPollBytes, frame.size());
    }
    // A pseudo-terminal has no line errors to report; the port counts what the driver says.
    EXPECT_TRUE(m_port.lineErrors().bCounted);
    EXPECT_EQ(m_port.lineErrors().Total(), 0);
}

TEST_F(CWinSerialPortTest, AStalledDeviceGetsEveryByteOnceItReadsAgain) {
    const QString strStall = QStringLiteral("stall-%1").arg(kPort);
    Command(strStall);
    const QByteArray out = Pattern(256 * 1024, 5);
    ASSERT_EQ(m_port.write(out), out.size());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const qint64 nBefore = m_port.bytesToWrite();
            QTest::qWait(300);
            return m_port.bytesToWrite() == nBefore && nBefore > 0;
        },
        kWaitMs));
    ASSERT_TRUE(QFile::remove(ControlFile(strStall)));
    EXPECT_EQ(m_peer.Read(out.size()), out);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_port.bytesToWrite() == 0; }, kWaitMs));
}

TEST_F(CWinSerialPortTest, AStalledDeviceHoldsNeitherPurgeNorClose) {
    Command(QStringLiteral("stall-%1").arg(kPort));
    const QByteArray out = Pattern(512 * 1024, 4);
    ASSERT_EQ(m_port.write(out), out.size());
    // The device takes nothing: the line backs up with most of the frame still ours.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const qint64 nBefore = m_port.bytesToWrite();
            QTest::qWait(300);
            return m_port.bytesToWrite() == nBefore && nBefore > 0;
        },
        kWaitMs));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(m_port.clear(CWinSerialPort::Output));
    EXPECT_EQ(m_port.bytesToWrite(), 0);
    ASSERT_EQ(m_port.write(out), out.size());
    m_port.close();
    // Bounded (3 s for the thread plus what cancelling takes), where it used to wait forever.
    EXPECT_LT(timer.elapsed(), 8000);
    QFile::remove(ControlFile(QStringLiteral("stall-%1").arg(kPort)));
}

// The DTR and RTS changes the modem-line library logged (scripts/windows/ModemLines.cpp, with
// PIXLANE_MODEM_START=down: a port's lines start down) since the object was made.
class CModemLog {
public:
    CModemLog() : m_file(WindowsPath(qEnvironmentVariable("PIXLANE_MODEM_LOG"))) {
        m_nStart = m_file.exists() ? m_file.size() : 0;
    }
    static bool Available() { return !qEnvironmentVariable("PIXLANE_MODEM_LOG").isEmpty(); }
    // "DTR 0", "RTS 1", ... in order, the device's name left out (only COM21 changes here).
    QStringList Changes() {
        QStringList changes;
        if (!m_file.open(QIODevice::ReadOnly)) return changes;
        m_file.seek(m_nStart);
        for (const QByteArray& line : m_file.readAll().split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 3) changes << QString::fromLatin1(words[1] + ' ' + words[2]);
        }
        m_file.close();
        return changes;
    }

private:
    static QString WindowsPath(const QString& strLinux) {
        return QStringLiteral("Z:") + QDir::toNativeSeparators(strLinux);
    }
    QFile m_file;
    qint64 m_nStart = 0;
};

TEST(WinSerialPortModemLines, AnOpenSetsTheLinesAskedForWithoutRaisingTheOthers) {
    if (!CModemLog::Available())
        GTEST_SKIP() << "PIXLANE_MODEM_LOG not set (the event path sets it)";
    // Through the serial control, as the window and pixlane-cli open a port: a raise of a line
    // asked to stay down is the pulse that resets an ESP32 behind the usual auto-reset circuit
    // (dtr=off rts=off, the ESP32-CAM-MB's case).
    const struct {
        bool bDtr;
        bool bRts;
    } cases[] = {{false, false}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        CModemLog log;
        {
            CMSComm comm;
            comm.SetCommDevice(PortName(kPort));
            comm.SetSettings(QStringLiteral("115200,n,8,1"));
            comm.SetDTREnable(c.bDtr);
            comm.SetRTSEnable(c.bRts);
            ASSERT_NO_THROW(comm.SetPortOpen(true));
            comm.SetPortOpen(false);
        }
        const QStringList changes = log.Changes();
        const std::string strCase = "dtr=" + std::to_string(c.bDtr) +
                                    " rts=" + std::to_string(c.bRts) + ": " +
                                    changes.join(", ").toStdString();
        EXPECT_FALSE(changes.isEmpty()) << strCase;
        // A line asked down never went up on the way, one asked up never came down.
        EXPECT_FALSE(changes.contains(c.bDtr ? QStringLiteral("DTR 0") : QStringLiteral("DTR 1")))
            << strCase;
        EXPECT_FALSE(changes.contains(c.bRts ? QStringLiteral("RTS 0") : QStringLiteral("RTS 1")))
            << strCase;
    }
}

TEST(WinSerialPortOpen, TheTypedLineDecidesNotTheOneAnotherDeviceTook) {
    // The modem-line library refuses 2000000 baud on COM21 only, as an adapter that cannot make
    // the rate; COM22 takes it.
    if (qEnvironmentVariable("PIXLANE_REFUSE_BAUD").isEmpty())
        GTEST_SKIP() << "PIXLANE_REFUSE_BAUD not set (the event path sets it)";
    CMSComm comm;
    comm.SetCommDevice(PortName(kPeer));
    comm.SetSettings(QStringLiteral("2000000,n,8,1"));
    ASSERT_NO_THROW(comm.SetPortOpen(true));
    comm.SetPortOpen(false);
    comm.SetCommDevice(PortName(kPort));
    QString strRefused;
    try {
        comm.SetPortOpen(true);
    } catch (const CCommException& e) {
        strRefused = e.Description();
    }
    if (strRefused.isEmpty()) {
        comm.SetPortOpen(false);
        GTEST_SKIP() << "COM21 took 2000000 baud: this Wine does not pass the refusal on";
    }
    EXPECT_TRUE(strRefused.contains(QStringLiteral("2000000"))) << strRefused.toStdString();
    // The user types a rate COM21 takes: the open goes by it, not by the 2000000 COM22 took.
    comm.SetSettings(QStringLiteral("115200,n,8,1"));
    try {
        comm.SetPortOpen(true);
    } catch (const CCommException& e) {
        ADD_FAILURE() << e.Description().toStdString();
    }
    EXPECT_TRUE(comm.GetPortOpen());
    comm.SetPortOpen(false);
}

TEST_F(CWinSerialPortTest, PurgesWhileTheDeviceStreamsNeitherFaultNorStall) {
    // clear() and the port's thread issue and purge in turn: the port stays up through many
    // purges under traffic, and what comes after the last one arrives whole.
    const QByteArray noise = Pattern(4096, 7);
    QSignalSpy errors(&m_port, &CWinSerialPort::errorOccurred);
    for (int nRound = 0; nRound < 200; ++nRound) {
        if (nRound % 4 == 0) m_peer.Write(noise);
        EXPECT_TRUE(m_port.clear(CWinSerialPort::Input));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(errors.count(), 0) << m_port.errorString().toStdString();
    // What is still in flight from the noise is dropped by one more purge once the line is quiet.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            m_port.clear(CWinSerialPort::Input);
            m_received.clear();
            QTest::qWait(50);
            return m_received.isEmpty();
        },
        kWaitMs));
    const QByteArray tail = Pattern(20000, 8);
    m_peer.Write(tail);
    ASSERT_TRUE(ReceiveAll(tail.size())) << m_received.size();
    EXPECT_EQ(m_received, tail);
    EXPECT_EQ(m_port.error(), CWinSerialPort::NoError);
}

TEST_F(CWinSerialPortTest, AnUnpluggedDeviceIsReportedEveryTime) {
    for (int nTime = 0; nTime < 2; ++nTime) {
        if (nTime > 0) {
            m_port.clearError();
            ASSERT_TRUE(m_port.open(QIODevice::ReadWrite)) << m_port.errorString().toStdString();
        }
        // Traffic first, so the wait has worked before it ends (an FTDI adapter's case).
        const QByteArray bytes = Pattern(1000, nTime);
        m_received.clear();
        m_peer.Write(bytes);
        ASSERT_TRUE(ReceiveAll(bytes.size()));
        QSignalSpy errors(&m_port, &CWinSerialPort::errorOccurred);
        Command(QStringLiteral("unplug-%1").arg(kPort));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_port.error() == CWinSerialPort::ResourceError; },
                                    kWaitMs))
            << "unplug " << nTime << ": error " << m_port.error();
        EXPECT_EQ(errors.count(), 1) << "one report per unplug";
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return !QFile::exists(ControlFile(QStringLiteral("unplug-%1").arg(kPort))); },
            kWaitMs));
        m_port.close();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
