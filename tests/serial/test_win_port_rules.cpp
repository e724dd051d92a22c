// The Windows port's choices without Windows: the device state an open asks for, the output
// still pending, the one error map, the driver's error reports and its input queue.
#include <gtest/gtest.h>

#include "serial/LineTime.h"
#include "serial/WinPortRules.h"

namespace {

using R = CWinPortRules;

// winbase.h's values, spelled out so a mix-up of two of them shows.
enum { kNoParity = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
enum { kOneStop = 0, kOne5Stop = 1, kTwoStop = 2 };
enum { kDisable = 0, kEnable = 1, kHandshake = 2 };

R::SLine Line(qint32 nBaud, R::Parity parity = R::NoParity, R::DataBits dataBits = R::Data8,
              R::StopBits stopBits = R::OneStop, R::FlowControl flow = R::NoFlowControl) {
    R::SLine line;
    line.nBaudRate = nBaud;
    line.parity = parity;
    line.dataBits = dataBits;
    line.stopBits = stopBits;
    line.flowControl = flow;
    return line;
}

TEST(WinPortDcb, TheModemLinesAskedForAreInTheFirstState) {
    const struct {
        bool bDtr;
        bool bRts;
        R::FlowControl flow;
        int nDtrControl;
        int nRtsControl;
        bool bCts;
    } cases[] = {
        // dtr=off rts=off: the ESP32-CAM-MB's no-reset state, never DTR low with RTS high.
        {false, false, R::NoFlowControl, kDisable, kDisable, false},
        {true, true, R::NoFlowControl, kEnable, kEnable, false},
        {false, true, R::NoFlowControl, kDisable, kEnable, false},
        {true, false, R::NoFlowControl, kEnable, kDisable, false},
        // Under hardware flow control RTS is the driver's, whatever was asked.
        {false, false, R::HardwareControl, kDisable, kHandshake, true},
        {true, true, R::HardwareControl, kEnable, kHandshake, true},
        {true, true, R::SoftwareControl, kEnable, kEnable, false},
    };
    for (const auto& c : cases) {
        const R::SDcbFields dcb =
            R::DcbFields(Line(115200, R::NoParity, R::Data8, R::OneStop, c.flow), c.bDtr, c.bRts);
        const std::string strCase = "dtr=" + std::to_string(c.bDtr) +
                                    " rts=" + std::to_string(c.bRts) +
                                    " flow=" + std::to_string(int(c.flow));
        EXPECT_EQ(dcb.nDtrControl, c.nDtrControl) << strCase;
        EXPECT_EQ(dcb.nRtsControl, c.nRtsControl) << strCase;
        EXPECT_EQ(dcb.bOutxCtsFlow, c.bCts) << strCase;
        EXPECT_EQ(dcb.bOutX, c.flow == R::SoftwareControl) << strCase;
        EXPECT_EQ(dcb.bInX, c.flow == R::SoftwareControl) << strCase;
    }
}

TEST(WinPortDcb, TheLineIsTheOneGivenWithWindowsNumbering) {
    const struct {
        R::SLine line;
        quint32 nBaud;
        int nByteSize;
        int nParity;
        bool bParity;
        int nStopBits;
    } cases[] = {
        {Line(115200), 115200, 8, kNoParity, false, kOneStop},
        {Line(2000000, R::EvenParity, R::Data7, R::TwoStop), 2000000, 7, kEven, true, kTwoStop},
        {Line(9600, R::OddParity, R::Data8, R::OneStop), 9600, 8, kOdd, true, kOneStop},
        {Line(300, R::MarkParity, R::Data5, R::OneAndHalfStop), 300, 5, kMark, true, kOne5Stop},
        {Line(12000000, R::SpaceParity, R::Data6), 12000000, 6, kSpace, true, kOneStop},
    };
    for (const auto& c : cases) {
        const R::SDcbFields dcb = R::DcbFields(c.line, true, true);
        EXPECT_EQ(dcb.nBaudRate, c.nBaud);
        EXPECT_EQ(dcb.nByteSize, c.nByteSize) << c.nBaud;
        EXPECT_EQ(dcb.nParity, c.nParity) << c.nBaud;
        EXPECT_EQ(dcb.bParity, c.bParity) << c.nBaud;
        EXPECT_EQ(dcb.nStopBits, c.nStopBits) << c.nBaud;
    }
}

// What the port reports as not yet on the line (bytesToWrite() + systemOutputQueue()), from
// what it holds, the write the driver has, and the driver's own count.
qint64 Pending(qint64 nOurs, qint64 nInFlight, qint64 nDriverQueue) {
    const qint64 nBeyond = R::DriverQueueBeyond(nDriverQueue, nInFlight);
    return nOurs + nInFlight + std::max<qint64>(0, nBeyond);
}

TEST(WinPortPendingOutput, TheWriteInFlightIsCountedOnce) {
    const struct {
        const char* pszCase;
        qint64 nOurs;
        qint64 nInFlight;
        qint64 nDriverQueue;
        qint64 nPending;
    } cases[] = {
        // A 19,200-byte send, its first 4,096-byte chunk in flight.
        {"serial.sys counts the pending write", 15104, 4096, 4096, 19200},
        {"a USB driver does not", 15104, 4096, 0, 19200},
        {"serial.sys, the chunk half out", 15104, 4096, 2048, 19200},
        {"a driver still holding an earlier chunk", 15104, 4096, 4096 + 1000, 20200},
        {"all handed over, the driver's queue draining", 0, 0, 700, 700},
        {"all out", 0, 0, 0, 0},
        {"a driver that cannot tell", 15104, 4096, -1, 19200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pending(c.nOurs, c.nInFlight, c.nDriverQueue), c.nPending) << c.pszCase;
    }
    // The send's progress line: "已发出 0/19200", where it said -4096.
    EXPECT_EQ(19200 - Pending(15104, 4096, 4096), 0);
    EXPECT_EQ(R::DriverQueueBeyond(-1, 4096), -1) << "unknown stays unknown";
}

TEST(WinPortErrors, OneMapForEveryCall) {
    using A = R::EAction;
    // Codes as winerror.h numbers them.
    enum : quint32 {
        kFileNotFound = 2,
        kAccessDenied = 5,
        kInvalidHandle = 6,
        kGenFailure = 31,
        kSharing = 32,
        kInvalidParameter = 87,
        kSemTimeout = 121,
        kNoSuchDevice = 433,
        kAborted = 995,
        kIoPending = 997,
        kDeviceRemoved = 1617,
        kOther = 1784,  // ERROR_INVALID_USER_BUFFER: nothing the map names
    };
    const struct {
        A action;
        quint32 nCode;
        bool bLingers;
        R::SerialPortError error;
    } cases[] = {
        {A::Open, kFileNotFound, false, R::DeviceNotFoundError},
        {A::Open, kNoSuchDevice, false, R::DeviceNotFoundError},
        {A::Open, kAccessDenied, false, R::PermissionError},
        {A::Open, kSharing, false, R::PermissionError},
        // Our own close still waiting for the driver: not another program's.
        {A::Open, kAccessDenied, true, R::OpenError},
        {A::Open, kOther, false, R::OpenError},
        {A::Configure, kInvalidParameter, false, R::UnsupportedOperationError},
        {A::Configure, kGenFailure, false, R::UnsupportedOperationError},
        {A::Configure, kDeviceRemoved, false, R::ResourceError},
        {A::ModemLine, kInvalidParameter, false, R::UnsupportedOperationError},
        // An adapter pulled out, whichever call notices it first.
        {A::Read, kAccessDenied, false, R::ResourceError},
        {A::Wait, kAborted, false, R::ResourceError},
        {A::Write, kDeviceRemoved, false, R::ResourceError},
        {A::Read, kInvalidHandle, false, R::ResourceError},
        {A::Write, kGenFailure, false, R::ResourceError},
        {A::Read, kOther, false, R::ReadError},
        {A::Write, kOther, false, R::WriteError},
        {A::Wait, kOther, false, R::ResourceError},
        {A::Write, kSemTimeout, false, R::TimeoutError},
        {A::Read, kIoPending, false, R::NoError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::ErrorKind(c.action, c.nCode, c.bLingers), c.error)
            << "action " << int(c.action) << " code " << c.nCode << " lingers " << c.bLingers;
    }
}

TEST(WinPortErrors, TextsSayWhatTheKindMeansAndKeepTheSystemsReason) {
    using A = R::EAction;
    const QString strSystem = QStringLiteral("拒绝访问。");
    const QString strLingers = R::ErrorText(R::OpenError, A::Open, strSystem, true);
    EXPECT_TRUE(strLingers.contains(QStringLiteral("还在关闭"))) << strLingers.toStdString();
    EXPECT_TRUE(strLingers.contains(QStringLiteral("稍后再试"))) << strLingers.toStdString();
    EXPECT_FALSE(strLingers.contains(QStringLiteral("其他程序"))) << strLingers.toStdString();
    EXPECT_TRUE(strLingers.contains(strSystem));
    const QString strGone = R::ErrorText(R::ResourceError, A::Read, strSystem);
    EXPECT_TRUE(strGone.contains(QStringLiteral("拔出"))) << strGone.toStdString();
    EXPECT_TRUE(strGone.contains(strSystem));
    // Another program's hold: the system's text, which the serial control words for the user.
    EXPECT_EQ(R::ErrorText(R::PermissionError, A::Open, strSystem), strSystem);
}

TEST(WinPortErrors, AReopenIsOursOnlyWhileTheClosedPortsThreadLives) {
    R::CLingeringPorts lingering;
    auto pHung = std::make_shared<int>(0);  // the hung port's thread holds its share
    auto pOther = std::make_shared<int>(0);
    lingering.Note(pHung, QStringLiteral("\\\\.\\COM5"));
    lingering.Note(pOther, QStringLiteral("\\\\.\\COM7"));
    const struct {
        const char* pszPath;
        bool bHeld;
    } cases[] = {
        {"\\\\.\\COM5", true},   {"\\\\.\\com5", true},   // Windows names devices in any case
        {"\\\\.\\COM7", true},   {"\\\\.\\COM6", false},  // another program's, or nobody's
        {"\\\\.\\COM55", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lingering.StillHeld(QString::fromLatin1(c.pszPath)), c.bHeld) << c.pszPath;
    // The driver lets go at last: the thread ends, and a refusal is someone else's again.
    pHung.reset();
    EXPECT_FALSE(lingering.StillHeld(QStringLiteral("\\\\.\\COM5")));
    EXPECT_TRUE(lingering.StillHeld(QStringLiteral("\\\\.\\COM7")));
}

TEST(WinPortLineErrors, EachReportCountsEachKindOnce) {
    // CE_RXOVER 0x1, CE_OVERRUN 0x2, CE_RXPARITY 0x4, CE_FRAME 0x8, CE_BREAK 0x10.
    CLineErrors errors;
    R::CountErrorReport(errors, 0);
    EXPECT_TRUE(errors.bCounted);
    EXPECT_EQ(errors.Total(), 0);
    EXPECT_EQ(errors.Text(), QStringLiteral("线路错误 0"));
    R::CountErrorReport(errors, 0x8 | 0x2);  // framing and overrun, however many bytes
    R::CountErrorReport(errors, 0x8);
    R::CountErrorReport(errors, 0x1 | 0x4 | 0x10);
    R::CountErrorReport(errors, 0x20);  // CE_TXFULL: not a receive error
    EXPECT_EQ(errors.nFraming, 2);
    EXPECT_EQ(errors.nOverrun, 1);
    EXPECT_EQ(errors.nBufferOverrun, 1);
    EXPECT_EQ(errors.nParity, 1);
    EXPECT_EQ(errors.nBreak, 1);
    EXPECT_EQ(
        errors.Text(),
        QStringLiteral("线路错误报告 6 次 (溢出 1, 缓冲区满 1, 帧错误 2, 校验错误 1, 中断 1)"));
    EXPECT_FALSE(errors.Text().contains(QStringLiteral("字节")));
}

TEST(WinPortInputQueue, TheDriversQueueBridgesWhatUsersNeededAtTheFastestRates) {
    // About 300 KB stopped the losses on a CH9114 at 15 Mbaud; the old 64 KiB was 45 ms there.
    EXPECT_GE(R::kDriverInputQueue, 300u * 1000u);
    CSerialSettings settings;
    settings.nBaudRate = 15000000;
    EXPECT_GE(LineTimeMs(settings, R::kDriverInputQueue), 500);
    EXPECT_LT(R::kDriverInputQueueFallback, R::kDriverInputQueue);
}

}  // namespace
