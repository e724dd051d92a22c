// CWinSerialPort: the COM port through the Win32 communications API. The reads, writes and
// waits run on a thread of the port's own (WinSerialIo.cpp): the window's thread is not always in
// Qt's event loop (a native file dialog, moving a window, its title-bar menu run loops of their
// own that never deliver Qt's event notifiers), and a USB adapter drops what its queue cannot
// hold meanwhile. Here: the owner's side, opening, the line's settings, the modem lines and the
// QIODevice calls.
#include "serial/WinSerialPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "serial/WinSerialIo.h"

CWinSerialPort::CWinSerialPort(QObject* pParent) : QIODevice(pParent) {}

CWinSerialPort::~CWinSerialPort() {
    close();
}

void CWinSerialPort::SetError(SerialPortError error, const QString& strText) {
    m_error = error;
    setErrorString(error == NoError ? QStringLiteral("No error") : strText);
    emit errorOccurred(error);
}

void CWinSerialPort::SetSystemError(EAction action, DWORD dwCode, bool bOwnHandleLingers) {
    const SerialPortError error = ErrorKind(action, dwCode, bOwnHandleLingers);
    SetError(error, ErrorText(error, action, SystemText(dwCode), bOwnHandleLingers));
}

namespace {

CWinPortRules::CLingeringPorts g_lingering;

}  // namespace

bool CWinSerialPort::open(OpenMode mode) {
    if (isOpen()) {
        SetError(OpenError, QStringLiteral("The port is already open"));
        return false;
    }
    const QString strPath = DevicePath(m_strPortName);
    const HANDLE hPort =
        CreateFileW(reinterpret_cast<const wchar_t*>(strPath.utf16()), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (hPort == INVALID_HANDLE_VALUE) {
        const DWORD dwCode = GetLastError();
        // Refused because our own earlier close is still waiting for the driver, not another
        // program: that ends by itself, so the user is told to try again.
        const bool bOurs = (dwCode == ERROR_ACCESS_DENIED || dwCode == ERROR_SHARING_VIOLATION) &&
                           g_lingering.StillHeld(strPath);
        SetSystemError(EAction::Open, dwCode, bOurs);
        return false;
    }
    auto pIo = std::make_shared<SIo>();
    pIo->hPort = hPort;  // closed with pIo from here on
    pIo->strPath = strPath;
    // A queue in the driver for when the thread cannot run (the port thread empties it as
    // bytes arrive); drivers that refuse that much get the older size, and some ignore both.
    if (!SetupComm(hPort, kDriverInputQueue, kDriverOutputQueue))
        SetupComm(hPort, kDriverInputQueueFallback, kDriverOutputQueue);
    // Reads return at once with what has arrived; writes wait as long as the line needs.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    m_error = NoError;
    // The line and the modem lines as the caller gave them before the open, in the device's
    // first state: nothing of a previous device's line, no passing through other DTR/RTS
    // states on the way.
    if (!ApplyLine(hPort, m_line)) return false;
    if (!SetCommTimeouts(hPort, &timeouts) || !SetCommMask(hPort, EV_RXCHAR | EV_ERR)) {
        SetSystemError(EAction::Open, GetLastError());
        return false;
    }
    PurgeComm(hPort, PURGE_RXCLEAR | PURGE_TXCLEAR);
    pIo->pOwner = this;
    if (m_nReadBufferMax > 0) pIo->nMaxBuffered = m_nReadBufferMax;
    auto* pThreadRef = new std::shared_ptr<SIo>(pIo);
    m_hThread = CreateThread(nullptr, 0, &SIo::ThreadMain, pThreadRef, 0, nullptr);
    if (!m_hThread) {
        delete pThreadRef;
        SetSystemError(EAction::Open, GetLastError());
        return false;
    }
    m_pIo = pIo;
    m_nWrittenSeen = 0;
    QIODevice::open(mode | QIODevice::Unbuffered);
    return true;
}

void CWinSerialPort::close() {
    if (!m_pIo) {
        if (isOpen()) QIODevice::close();
        return;
    }
    WriteTrace();
    {
        std::lock_guard<std::mutex> lock(m_pIo->mutex);
        m_pIo->pOwner = nullptr;
    }
    m_pIo->bStop = true;
    SetEvent(m_pIo->hWake);
    // A driver that hangs on cancelled I/O keeps the thread, and the device, past this; the
    // window and the command-line program go on regardless.
    if (WaitForSingleObject(m_hThread, kCloseMs) != WAIT_OBJECT_0)
        g_lingering.Note(m_pIo, m_pIo->strPath);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_pIo.reset();
    QIODevice::close();
}

void CWinSerialPort::WriteTrace() {
    // Which path carried the data, for the Windows check (and anyone asking a user for it).
    const QString strTrace = qEnvironmentVariable("PIXLANE_SERIAL_TRACE");
    if (strTrace.isEmpty()) return;
    QFile file(strTrace);
    if (!file.open(QIODevice::Append | QIODevice::Text)) return;
    const SPathCounts paths = pathCounts();
    const CLineErrors errors = lineErrors();
    file.write(QStringLiteral("%1 path=%2 event-waits=%3 event-bytes=%4 polls=%5 poll-bytes=%6 "
                              "line-errors=%7\n")
                   .arg(m_strPortName,
                        paths.bPolling ? QStringLiteral("polling") : QStringLiteral("event"))
                   .arg(paths.nEventWaits)
                   .arg(paths.nEventBytes)
                   .arg(paths.nPolls)
                   .arg(paths.nPollBytes)
                   .arg(errors.Total())
                   .toUtf8());
}

bool CWinSerialPort::ApplyLine(HANDLE hPort, const SLine& line) {
    const QString strRefused = RefusedPair(line.dataBits, line.stopBits);
    if (!strRefused.isEmpty()) {
        SetError(UnsupportedOperationError, strRefused);
        return false;
    }
    if (hPort == INVALID_HANDLE_VALUE) return true;  // applied when the port opens
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(hPort, &dcb)) {
        SetSystemError(EAction::Configure, GetLastError());
        return false;
    }
    const SDcbFields fields = DcbFields(line, m_bDtr, m_bRts);
    dcb.BaudRate = fields.nBaudRate;
    dcb.ByteSize = fields.nByteSize;
    dcb.fParity = fields.bParity;
    dcb.Parity = fields.nParity;
    dcb.StopBits = fields.nStopBits;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = fields.bOutxCtsFlow;
    dcb.fRtsControl = fields.nRtsControl;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = fields.nDtrControl;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = fields.bOutX;
    dcb.fInX = fields.bInX;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // Whatever the driver reported: some (the STM32 virtual COM port's) give XON equal to XOFF,
    // which SetCommState refuses, and limits that do not fit its queue.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 1024;
    dcb.XoffLim = 1024;
    dcb.ErrorChar = dcb.EofChar = dcb.EvtChar = 0;
    if (!SetCommState(hPort, &dcb)) {
        const DWORD dwCode = GetLastError();
        const SerialPortError error = ErrorKind(EAction::Configure, dwCode);
        SetError(error, error == UnsupportedOperationError
                            ? QStringLiteral("驱动程序不接受这个线路设置 (波特率 %1): %2")
                                  .arg(line.nBaudRate)
                                  .arg(SystemText(dwCode))
                            : ErrorText(error, EAction::Configure, SystemText(dwCode)));
        return false;
    }
    return true;
}

bool CWinSerialPort::setLine(const SLine& line) {
    if (line.nBaudRate <= 0) {
        SetError(UnsupportedOperationError, QStringLiteral("Invalid baud rate"));
        return false;
    }
    if (!ApplyLine(m_pIo ? m_pIo->hPort : INVALID_HANDLE_VALUE, line)) return false;
    m_line = line;
    return true;
}

// One field changed, the rest as they are, applied as a whole.
template <typename T>
static CWinSerialPort::SLine With(CWinSerialPort::SLine line, T CWinSerialPort::SLine::*pField,
                                  T value) {
    line.*pField = value;
    return line;
}

bool CWinSerialPort::setBaudRate(qint32 nBaudRate) {
    return setLine(With(m_line, &SLine::nBaudRate, nBaudRate));
}
bool CWinSerialPort::setDataBits(DataBits dataBits) {
    return setLine(With(m_line, &SLine::dataBits, dataBits));
}
bool CWinSerialPort::setParity(Parity parity) {
    return setLine(With(m_line, &SLine::parity, parity));
}
bool CWinSerialPort::setStopBits(StopBits stopBits) {
    return setLine(With(m_line, &SLine::stopBits, stopBits));
}
bool CWinSerialPort::setFlowControl(FlowControl flowControl) {
    return setLine(With(m_line, &SLine::flowControl, flowControl));
}

bool CWinSerialPort::setDataTerminalReady(bool bSet) {
    if (m_pIo && !EscapeCommFunction(m_pIo->hPort, bSet ? SETDTR : CLRDTR)) {
        SetSystemError(EAction::ModemLine, GetLastError());
        return false;
    }
    m_bDtr = bSet;
    return true;
}

bool CWinSerialPort::setRequestToSend(bool bSet) {
    if (m_line.flowControl == HardwareControl) {
        SetError(UnsupportedOperationError,
                 QStringLiteral("RTS is driven by hardware flow control"));
        return false;
    }
    if (m_pIo && !EscapeCommFunction(m_pIo->hPort, bSet ? SETRTS : CLRRTS)) {
        SetSystemError(EAction::ModemLine, GetLastError());
        return false;
    }
    m_bRts = bSet;
    return true;
}

bool CWinSerialPort::modemStatus(DWORD* pdwStatus) const {
    return m_pIo && GetCommModemStatus(m_pIo->hPort, pdwStatus) != FALSE;
}

bool CWinSerialPort::clear(Directions directions) {
    if (!m_pIo) {
        SetError(NotOpenError, QStringLiteral("The port is not open"));
        return false;
    }
    DWORD dwFlags = 0;
    // The purge with the generations bumped, as one for the port's thread: a read issued in
    // between would be aborted with the new generation (taken for the device failing), a
    // chunk taken before it would go out after the user gave the output up.
    std::lock_guard<std::mutex> issue(m_pIo->issueMutex);
    {
        std::lock_guard<std::mutex> lock(m_pIo->mutex);
        // I/O under way is aborted by the purge; its end is not reported (the generations).
        if (directions & Input) {
            ++m_pIo->nReadGeneration;
            dwFlags |= PURGE_RXABORT | PURGE_RXCLEAR;
            m_pIo->readBuffer.clear();
            m_pIo->nReadOffset = 0;
            m_pIo->nAnnounced = m_pIo->nReceived;
        }
        if (directions & Output) {
            ++m_pIo->nWriteGeneration;
            dwFlags |= PURGE_TXABORT | PURGE_TXCLEAR;
            m_pIo->writeBuffer.clear();
            m_pIo->nWriteOffset = 0;
            m_pIo->nInFlight = 0;
        }
    }
    // Nothing here waits for the aborted I/O: the port's thread sees it end.
    PurgeComm(m_pIo->hPort, dwFlags);
    SetEvent(m_pIo->hWake);
    return true;
}

void CWinSerialPort::setReadBufferSize(qint64 nSize) {
    m_nReadBufferMax = nSize;
    if (!m_pIo) return;
    std::lock_guard<std::mutex> lock(m_pIo->mutex);
    m_pIo->nMaxBuffered = nSize > 0 ? nSize : kMaxBuffered;
}

qint64 CWinSerialPort::bytesAvailable() const {
    qint64 nBuffered = 0;
    if (m_pIo) {
        std::lock_guard<std::mutex> lock(m_pIo->mutex);
        nBuffered = m_pIo->readBuffer.size() - m_pIo->nReadOffset;
    }
    return nBuffered + QIODevice::bytesAvailable();
}

qint64 CWinSerialPort::bytesToWrite() const {
    if (!m_pIo) return 0;
    std::lock_guard<std::mutex> lock(m_pIo->mutex);
    return m_pIo->writeBuffer.size() - m_pIo->nWriteOffset + m_pIo->nInFlight;
}

qint64 CWinSerialPort::systemOutputQueue() const {
    if (!m_pIo) return -1;
    // The driver's count and the write in flight from the same moment: a write that ends in
    // between moves nWritten, and then both are read again.
    for (int nTry = 0;; ++nTry) {
        qint64 nWrittenBefore = 0;
        {
            std::lock_guard<std::mutex> lock(m_pIo->mutex);
            nWrittenBefore = m_pIo->nWritten;
        }
        COMSTAT stat{};
        if (!m_pIo->ClearErrors(&stat)) return -1;
        std::lock_guard<std::mutex> lock(m_pIo->mutex);
        if (m_pIo->nWritten != nWrittenBefore && nTry < 3) continue;
        return DriverQueueBeyond(stat.cbOutQue, m_pIo->nInFlight);
    }
}

CLineErrors CWinSerialPort::lineErrors() const {
    if (!m_pIo) return CLineErrors{};
    std::lock_guard<std::mutex> lock(m_pIo->mutex);
    return m_pIo->errors;
}

CWinSerialPort::SPathCounts CWinSerialPort::pathCounts() const {
    if (!m_pIo) return SPathCounts{};
    std::lock_guard<std::mutex> lock(m_pIo->mutex);
    return m_pIo->paths;
}

bool CWinSerialPort::Deliver() {
    if (!m_pIo) return false;
    qint64 nWritten = 0;
    bool bReceived = false;
    SerialPortError fault = NoError;
    QString strFault;
    {
        std::lock_guard<std::mutex> lock(m_pIo->mutex);
        m_pIo->bDeliveryPosted = false;
        nWritten = m_pIo->nWritten;
        bReceived =
            m_pIo->nReceived != m_pIo->nAnnounced && m_pIo->readBuffer.size() > m_pIo->nReadOffset;
        m_pIo->nAnnounced = m_pIo->nReceived;
        std::swap(fault, m_pIo->fault);
        std::swap(strFault, m_pIo->strFault);
    }
    if (nWritten > m_nWrittenSeen) {
        const qint64 nNew = nWritten - m_nWrittenSeen;
        m_nWrittenSeen = nWritten;
        emit bytesWritten(nNew);
    }
    // Bytes first: what arrived before a fault is still the user's.
    if (bReceived && m_pIo) emit readyRead();
    if (fault != NoError && m_pIo) SetError(fault, strFault);
    return bReceived;
}

bool CWinSerialPort::WaitForActivity(int nMsecs, const std::function<bool()>& done) {
    const QDeadlineTimer deadline(nMsecs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(nMsecs));
    for (;;) {
        if (done()) return true;
        if (!m_pIo || m_error != NoError || deadline.hasExpired()) return false;
        const qint64 nLeft = deadline.remainingTime();
        WaitForSingleObject(m_pIo->hActivity, nLeft < 0 ? INFINITE : static_cast<DWORD>(nLeft));
    }
}

bool CWinSerialPort::waitForReadyRead(int nMsecs) {
    if (!m_pIo) return false;
    if (Deliver()) return true;
    if (nMsecs == 0) return false;
    return WaitForActivity(nMsecs, [this] { return Deliver(); });
}

bool CWinSerialPort::waitForBytesWritten(int nMsecs) {
    if (!m_pIo || bytesToWrite() == 0) return false;
    return WaitForActivity(nMsecs, [this] {
        const qint64 nBefore = m_nWrittenSeen;
        Deliver();
        return m_nWrittenSeen > nBefore;
    });
}

qint64 CWinSerialPort::readData(char* pData, qint64 nMax) {
    if (!m_pIo) return -1;
    std::lock_guard<std::mutex> lock(m_pIo->mutex);
    const qint64 n = std::min<qint64>(nMax, m_pIo->readBuffer.size() - m_pIo->nReadOffset);
    std::copy_n(m_pIo->readBuffer.constData() + m_pIo->nReadOffset, n, pData);
    m_pIo->nReadOffset += n;
    Compact(m_pIo->readBuffer, m_pIo->nReadOffset);
    return n;
}

qint64 CWinSerialPort::writeData(const char* pData, qint64 nSize) {
    if (!m_pIo) return -1;
    {
        std::lock_guard<std::mutex> lock(m_pIo->mutex);
        m_pIo->writeBuffer.append(pData, static_cast<int>(nSize));
    }
    SetEvent(m_pIo->hWake);
    return nSize;
}
