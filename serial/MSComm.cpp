// CMSComm: the serial control's properties mapped onto QSerialPort.
#include "serial/MSComm.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <functional>

#ifndef PIXLANE_OWN_SERIAL_PORT
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "serial/LineTime.h"
#include "serial/PortNaming.h"
#ifndef PIXLANE_OWN_SERIAL_PORT
#include "serial/PortReader.h"
#endif

namespace {

// A refused open with the rights to the device is another program's lock or hold on it. On
// Windows a COM port that denies access is always one in use.
bool PortInUse(const QString& strDevice) {
#ifdef PIXLANE_OWN_SERIAL_PORT
    Q_UNUSED(strDevice);
    return true;
#else
    return access(QFile::encodeName(strDevice).constData(), R_OK | W_OK) == 0;
#endif
}

#ifndef PIXLANE_OWN_SERIAL_PORT
// Runs onNotice in the owner's event loop when the reader's notice descriptor turns readable
// (the activated signal is overloaded with a private argument; the event is plain).
class CNoticeWatch : public QSocketNotifier {
public:
    CNoticeWatch(int nFd, QObject* pParent, std::function<void()> onNotice)
        : QSocketNotifier(nFd, QSocketNotifier::Read, pParent), m_onNotice(std::move(onNotice)) {}

protected:
    bool event(QEvent* pEvent) override {
        if (pEvent->type() != QEvent::SockAct) return QSocketNotifier::event(pEvent);
        m_onNotice();
        return true;
    }

private:
    std::function<void()> m_onNotice;
};
#endif

// How often a closing port asks the system how much of its output queue is left.
constexpr int kDrainPollMs = 10;

#ifndef PIXLANE_OWN_SERIAL_PORT
// What one receive event hands over at most when InputLen is 0, as much as Qt's own read did:
// a window that got far behind catches up in steps, drawing in between, not in one long stall.
constexpr qint64 kEventSliceBytes = 32768;
#endif

}  // namespace

CMSComm::CMSComm(QObject* pParent) : QObject(pParent) {
    // Received bytes nobody takes must not grow without end (a refused settings text keeps the
    // port open with receive events off): when this is full the port stops reading, and the
    // line's own buffer drops what does not fit.
    m_port.setReadBufferSize(kInputBufferBytes);
#ifndef PIXLANE_OWN_SERIAL_PORT
    // Qt would put the old settings back the moment it closes: on a USB adapter whose own FIFO
    // still holds the frame's tail that tail leaves at the old baud rate and framing. The
    // control on Windows leaves the settings as they are, and so do we.
    // Qt 5.15 marks the call obsolete, but its close still obeys it.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    m_port.setSettingsRestoredOnClose(false);
    QT_WARNING_POP
    m_pReader = std::make_unique<CPortReader>();
    if (m_pReader->NoticeFd() >= 0) {
        new CNoticeWatch(m_pReader->NoticeFd(), this, [this] { HandleReaderNotice(); });
    }
#endif
    m_timerDrainPoll.setInterval(kDrainPollMs);
    connect(&m_timerDrainPoll, &QTimer::timeout, this, &CMSComm::CheckDrained);
    connect(&m_port, &CSerialPort::readyRead, this, &CMSComm::HandleReadyRead);
    connect(&m_port, &CSerialPort::errorOccurred, this, &CMSComm::HandleError);
    connect(&m_port, &CSerialPort::bytesWritten, this, &CMSComm::HandleBytesWritten);
    m_timerDrainStall.setSingleShot(true);
    connect(&m_timerDrainStall, &QTimer::timeout, this, [this] {
        m_strLastFault = QStringLiteral(
                             "串口 %1 已关闭, 但设备在 %2 秒内没有再接收数据: "
                             "%3 字节未能发出, 已丢弃。")
                             .arg(PortLabel())
                             .arg(DrainStallMs() / 1000)
                             .arg(PendingOutput());
        // Also the system's queue, or closing would wait for it on the device's terms.
        m_nOutputDropped += PendingOutput();
        m_port.clear(CSerialPort::Output);
        ReportPortLost();
    });
}

CMSComm::~CMSComm() {
    // Disconnect first: closing must not raise events into a dialog that is going away.
    m_port.disconnect(this);
#ifndef PIXLANE_OWN_SERIAL_PORT
    m_pReader->Stop();
#endif
    // A frame sent just before the window closed still goes out whole, or the device is left
    // out of step; the window is gone by now, so waiting freezes nothing the user sees.
    while (m_port.isOpen() && m_port.bytesToWrite() > 0 &&
           m_port.waitForBytesWritten(DrainStallMs())) {
    }
    if (m_port.isOpen() && m_port.bytesToWrite() == 0) {
        // Then the system's queue, for as long as the device keeps taking it.
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        qint64 nLeft = SystemOutputQueue();
        while (nLeft > 0 && sinceProgress.elapsed() < DrainStallMs()) {
            QThread::msleep(kDrainPollMs);
            const qint64 nNow = SystemOutputQueue();
            if (nNow < nLeft) sinceProgress.restart();
            nLeft = nNow;
        }
        if (nLeft <= 0) WaitLineIdle();
    }
    // A device that stopped taking data: drop the rest, or the system's close waits for it.
    if (m_port.isOpen() && PendingOutput() > 0) m_port.clear(CSerialPort::Output);
    m_port.close();
}

qint64 CMSComm::SystemOutputQueue() const {
    if (!m_port.isOpen()) return 0;
#ifdef PIXLANE_OWN_SERIAL_PORT
    return m_port.systemOutputQueue();
#else
    int nQueued = 0;
    if (ioctl(m_port.handle(), TIOCOUTQ, &nQueued) != 0) return -1;
    return nQueued;
#endif
}

void CMSComm::WaitLineIdle() {
#ifndef PIXLANE_OWN_SERIAL_PORT
    // An empty queue still leaves the characters in the transmitter (a UART's or an adapter's
    // FIFO); tcdrain waits for the driver to say those are out too.
    if (!m_port.isOpen()) return;
    while (tcdrain(m_port.handle()) != 0 && errno == EINTR) {
    }
#endif
}

void CMSComm::CheckDrained() {
    if (!m_bClosing) return;
    const qint64 nLeft = PendingOutput();
    if (nLeft == 0) {
        WaitLineIdle();
        ClosePort();
        return;
    }
    if (nLeft < m_nDrainLeft) m_timerDrainStall.start(DrainStallMs());  // the device takes data
    m_nDrainLeft = nLeft;
}

int CMSComm::DrainStallMs() const {
    // The system's own buffer (up to 64 KiB) may take long to drain on a slow line before
    // another write is taken; allow for that, plus a margin.
    return static_cast<int>(std::min<int64_t>(3000 + LineMs(65536), 3'600'000));
}

int64_t CMSComm::LineMs(int64_t nBytes) const {
    return LineTimeMs(m_settings, nBytes);
}

void CMSComm::ClosePort() {
    m_timerDrainStall.stop();
    m_timerDrainPoll.stop();
    const bool bWasOpen = GetPortOpen();
    m_bClosing = false;
    m_nOutputDropped += PendingOutput();
#ifndef PIXLANE_OWN_SERIAL_PORT
    m_pReader->Stop();  // before the descriptor it reads goes
#endif
    m_port.close();
    if (bWasOpen) emit OpenChanged(false);
}

void CMSComm::ReportPortLost() {
    ClosePort();
    m_nCommEvent = comEventPortLost;
    emit OnComm();
}

QString CMSComm::PortLabel() const {
    if (!m_strCommDevice.isEmpty()) return m_strCommDevice;
    return m_port.portName().isEmpty()
               ? QStringLiteral("COM%1").arg(m_nCommPort)
               : QStringLiteral("COM%1 (%2)").arg(m_nCommPort).arg(m_port.portName());
}

void CMSComm::SetCommPort(short nPort) {
    if (GetPortOpen())
        throw CCommException(QStringLiteral("串口 %1 已打开, 不能更改端口号。").arg(PortLabel()));
    QString strError;
    if (PortDeviceName(nPort, &strError).isEmpty()) throw CCommException(strError);
    m_nCommPort = nPort;
}

void CMSComm::SetCommDevice(const QString& strDevice) {
    if (GetPortOpen())
        throw CCommException(QStringLiteral("串口 %1 已打开, 不能更改设备。").arg(PortLabel()));
    m_strCommDevice = strDevice;
}

bool CMSComm::GetPortOpen() const {
    return m_port.isOpen() && !m_bClosing;
}

void CMSComm::SetPortOpen(bool bOpen) {
    if (!bOpen) {
        if (!GetPortOpen()) return;
        if (PendingOutput() == 0) {
            WaitLineIdle();
            ClosePort();
            return;
        }
        // Closing the device now would throw away the rest of a frame on its way out and leave
        // the device out of step: the port is closed for us, the device once the system says
        // its output queue is empty.
        m_bClosing = true;
        emit OpenChanged(false);
        m_port.clear(CSerialPort::Input);
#ifndef PIXLANE_OWN_SERIAL_PORT
        m_pReader->Discard();
#endif
        m_nDrainLeft = PendingOutput();
        m_timerDrainStall.start(DrainStallMs());
        m_timerDrainPoll.start();
        return;
    }
    if (GetPortOpen()) throw CCommException(QStringLiteral("串口 %1 已经打开。").arg(PortLabel()));

    QString strError;
    const QString strDevice =
        m_strCommDevice.isEmpty() ? PortDeviceName(m_nCommPort, &strError) : m_strCommDevice;
    if (strDevice.isEmpty()) throw CCommException(strError);
    // A closed port whose output is out holds nothing any more: let it go at once, even
    // before its last bytesWritten has been handled.
    if (m_bClosing && strDevice != m_port.portName()) CheckDrained();
    if (m_bClosing) {
        if (strDevice != m_port.portName()) {
            throw CCommException(
                QStringLiteral("串口 %1 还在发出上一帧 (剩余 %2 字节), 发完后才能打开其他串口。")
                    .arg(PortLabel())
                    .arg(PendingOutput()));
        }
        // The same device again: it never closed, so it is ours once more, the output still
        // going out, and what arrived meanwhile is discarded as on any open.
        ApplySettings(m_settings);
        m_timerDrainStall.stop();
        m_timerDrainPoll.stop();
        m_bClosing = false;
        m_port.clear(CSerialPort::Input);
#ifndef PIXLANE_OWN_SERIAL_PORT
        m_pReader->Discard();
#endif
        emit OpenChanged(true);
        return;
    }
    m_port.setPortName(strDevice);
#ifdef PIXLANE_OWN_SERIAL_PORT
    // The open sets the typed line and the modem lines asked for in the device's first state:
    // not the line a previous device took, and DTR and RTS not one after the other.
    ApplySettings(m_settings);
    ApplyModemLines(true, true);
#endif
    if (!m_port.open(QIODevice::ReadWrite)) {
        const CSerialPort::SerialPortError error = m_port.error();
        QString strReason = m_port.errorString();
        m_port.clearError();
        if (error == CSerialPort::PermissionError && PortInUse(strDevice)) {
            // Qt says "Permission error while locking the device", which sends users to their
            // access rights; the lock, or the device being busy, is another program's.
            const QString strHolder = PortHolder(strDevice);
            strReason = strHolder.isEmpty()
                            ? QStringLiteral("串口正被其他程序占用")
                            : QStringLiteral("串口正被其他程序占用: %1").arg(strHolder);
        } else if (error == CSerialPort::DeviceNotFoundError && m_strCommDevice.isEmpty() &&
                   !PortLinkDirNote().isEmpty()) {
            strReason += QStringLiteral(" (%1)").arg(PortLinkDirNote());
        }
        throw CCommException(QStringLiteral("无法打开串口 %1: %2").arg(PortLabel(), strReason));
    }
    StartReading();
    m_lineErrorsAtOpen = ReadLineErrors(m_port);
    // The stored settings may come from another device that took what this one refuses;
    // the open is followed by the text the user typed, and that decides. So a refusal here
    // keeps the port open with what the device took, rather than failing for a text the
    // user has since changed.
    try {
        ApplySettings(m_settings);
    } catch (const CCommException&) {
    }
    ApplyModemLines(true, true);
    emit OpenChanged(true);
}

void CMSComm::SetDTREnable(bool bEnable) {
    m_bDTREnable = bEnable;
    m_bDTRGiven = true;
    if (m_port.isOpen()) ApplyModemLines(true, false);
    emit ModemLineSet('D', bEnable);
}

void CMSComm::SetRTSEnable(bool bEnable) {
    m_bRTSEnable = bEnable;
    m_bRTSGiven = true;
    if (m_port.isOpen()) ApplyModemLines(false, true);
    emit ModemLineSet('R', bEnable);
}

void CMSComm::ApplyModemLines(bool bDtr, bool bRts) {
    // Refused by a port without modem lines (ENOTTY on a pseudo-terminal): nothing to set there.
    if (bDtr && m_bDTRGiven && !m_port.setDataTerminalReady(m_bDTREnable)) m_port.clearError();
    if (bRts && m_bRTSGiven && !m_port.setRequestToSend(m_bRTSEnable)) m_port.clearError();
}

void CMSComm::ApplySettings(const CSerialSettings& settings) {
    QString strReason;
    if (ApplyLineSettings(m_port, settings, &strReason)) return;
    throw CCommException(QStringLiteral("串口 %1 不接受设置 \"%2\": %3")
                             .arg(PortLabel(), FormatSerialSettings(settings), strReason));
}

void CMSComm::SetSettings(const QString& strSettings) {
    QString strError;
    const std::optional<CSerialSettings> settings = ParseSerialSettings(strSettings, &strError);
    if (!settings) throw CCommException(strError);
    if (GetPortOpen()) {
        try {
            ApplySettings(*settings);
        } catch (const CCommException&) {
            // Nothing half-applied: put the line back as it was.
            try {
                ApplySettings(m_settings);
            } catch (const CCommException&) {
            }
            throw;
        }
    }
    m_settings = *settings;
}

void CMSComm::SetInputMode(long nMode) {
    if (nMode != 0 && nMode != 1)
        throw CCommException(QStringLiteral("输入模式 %1 无效 (只能是 0 或 1)。").arg(nMode));
    m_nInputMode = nMode;
}

void CMSComm::SetRThreshold(short nThreshold) {
    if (nThreshold < 0) throw CCommException(QStringLiteral("接收阈值 %1 无效。").arg(nThreshold));
    m_nRThreshold = nThreshold;
}

void CMSComm::SetInputLen(short nLen) {
    if (nLen < 0) throw CCommException(QStringLiteral("输入长度 %1 无效。").arg(nLen));
    m_nInputLen = nLen;
}

QByteArray CMSComm::GetInput() {
    if (!GetPortOpen())
        throw CCommException(QStringLiteral("串口 %1 未打开, 无法读取。").arg(PortLabel()));
#ifndef PIXLANE_OWN_SERIAL_PORT
    // Bytes the system holds that the thread has not taken yet are waiting too.
    if (m_pReader->Held() == 0) m_pReader->FetchNow();
    const qint64 nMax = m_nInputLen == 0 && m_bDelivering ? kEventSliceBytes : m_nInputLen;
    QByteArray input = m_pReader->Take(nMax, &m_arrivals);
    if (m_bDelivering && m_nInputLen == 0 && input.size() == nMax && m_pReader->Held() > 0)
        m_bSliceLeft = true;
#else
    if (m_port.bytesAvailable() == 0) {
        // Bytes the system holds but has not handed over yet are waiting too: fetch them
        // without raising an event for them.
        m_bFetching = true;
        // Reading can run out of memory; events must not stay off after that.
        const auto resetFetching = qScopeGuard([this] { m_bFetching = false; });
        while (m_port.waitForReadyRead(0)) {
        }
    }
    QByteArray input = m_nInputLen == 0 ? m_port.readAll() : m_port.read(m_nInputLen);
    // Our Windows port keeps no times: the bytes count as arriving now.
    m_arrivals.clear();
    if (!input.isEmpty()) m_arrivals.push_back({input.size(), ArrivalClockMs()});
#endif
    if (!input.isEmpty()) emit InputTaken(input);
    return input;
}

qint64 CMSComm::BufferedInput() const {
    if (!m_port.isOpen()) return 0;
#ifndef PIXLANE_OWN_SERIAL_PORT
    return m_pReader->Held();
#else
    return m_port.bytesAvailable();
#endif
}

void CMSComm::StartReading() {
#ifndef PIXLANE_OWN_SERIAL_PORT
    LeaveReadsToReader(m_port);
    QString strReason;
    if (m_pReader->Start(m_port.handle(), kInputBufferBytes, &strReason)) return;
    m_port.close();
    throw CCommException(
        QStringLiteral("无法打开串口 %1: 无法启动读取线程: %2").arg(PortLabel(), strReason));
#endif
}

void CMSComm::HandleReaderNotice() {
#ifndef PIXLANE_OWN_SERIAL_PORT
    m_pReader->NoticeTaken();
    if (!m_port.isOpen()) return;
    if (m_bClosing) {
        m_pReader->Discard();  // the port is closed for us: nothing arrives
    } else if (m_nRThreshold > 0 && m_pReader->Held() > 0) {
        m_nCommEvent = comEvReceive;
        m_bDelivering = true;
        m_bSliceLeft = false;
        const auto endDelivering = qScopeGuard([this] { m_bDelivering = false; });
        emit OnComm();
        // The rest of what waits comes in the next event, after the window has drawn; a fault
        // waits for it.
        if (m_bSliceLeft) {
            m_pReader->NoticeAgain();
            return;
        }
    }
    // What arrived before the device went away is handed over first, then the fault.
    if (!m_port.isOpen() || !m_pReader->Running()) return;
    const QString strFault = m_pReader->Fault();
    if (strFault.isEmpty()) return;
    m_strLastFault =
        m_bClosing ? QStringLiteral("串口 %1 在关闭前发出剩余数据时出错: %2 (%3 字节未能发出)")
                         .arg(PortLabel(), strFault)
                         .arg(PendingOutput())
                   : QStringLiteral("串口 %1 出错, 已关闭: %2").arg(PortLabel(), strFault);
    ReportPortLost();
#endif
}

void CMSComm::SetOutput(const QByteArray& bytes) {
    if (!GetPortOpen())
        throw CCommException(QStringLiteral("串口 %1 未打开, 无法发送。").arg(PortLabel()));
    if (m_port.write(bytes) != bytes.size()) {
        const QString strReason = m_port.errorString();
        m_port.clearError();
        throw CCommException(QStringLiteral("向串口 %1 发送失败: %2").arg(PortLabel(), strReason));
    }
    m_nOutputTotal += bytes.size();
    emit OutputGiven(bytes);
    emit OutputQueued();
}

CModemLines CMSComm::GetModemLines() const {
    // A closed port still draining its output is no longer the caller's.
    if (!GetPortOpen()) return CModemLines{};
    return ReadModemLines(m_port);
}

CLineErrors CMSComm::GetLineErrors() const {
    if (!m_port.isOpen()) return CLineErrors{};
    return ReadLineErrors(m_port).Since(m_lineErrorsAtOpen);
}

qint64 CMSComm::PendingOutput() const {
    if (!m_port.isOpen()) return 0;
    return m_port.bytesToWrite() + std::max<qint64>(0, SystemOutputQueue());
}

qint64 CMSComm::PendingOutputMs() const {
    return LineMs(PendingOutput());
}

void CMSComm::DiscardOutput() {
    if (!m_port.isOpen()) return;
    // Also what the system still holds, so a closing port lets go at once.
    m_nOutputDropped += PendingOutput();
    m_port.clear(CSerialPort::Output);
    if (m_bClosing) ClosePort();
}

void CMSComm::HandleReadyRead() {
    if (m_bClosing) {
        m_port.readAll();  // the port is closed for us: nothing arrives
        return;
    }
    if (m_nRThreshold <= 0 || m_bFetching) return;
    m_nCommEvent = comEvReceive;
    emit OnComm();
}

void CMSComm::HandleBytesWritten() {
    CheckDrained();
}

void CMSComm::HandleError(CSerialPort::SerialPortError error) {
    // Only faults that end the line count; modem-line calls refused by a pseudo-terminal
    // and time-outs are not worth losing the port over.
    const bool bFatal = error == CSerialPort::ResourceError || error == CSerialPort::ReadError ||
                        error == CSerialPort::WriteError;
    if (!m_port.isOpen()) return;  // a refused open or setting: the caller reports it
    if (!bFatal) {
        if (error != CSerialPort::NoError) m_port.clearError();
        return;
    }
    m_strLastFault =
        m_bClosing
            ? QStringLiteral("串口 %1 在关闭前发出剩余数据时出错: %2 (%3 字节未能发出)")
                  .arg(PortLabel(), m_port.errorString())
                  .arg(PendingOutput())
            : QStringLiteral("串口 %1 出错, 已关闭: %2").arg(PortLabel(), m_port.errorString());
    m_port.clearError();
    // Close outside QSerialPort's own notifier callback; one event per fault.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_port.isOpen()) ReportPortLost();
        },
        Qt::QueuedConnection);
}
