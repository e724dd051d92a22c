// CWinSerialPort: the COM port through the Win32 communications API.
#include "serial/WinSerialPort.h"

#include <QDeadlineTimer>
#include <QWinEventNotifier>
#include <algorithm>

namespace {

// Bytes handed to one WriteFile: big enough to keep the line busy, small enough that progress
// is reported while a frame goes out.
constexpr int kWriteChunk = 4096;

// How often the receive queue is looked at when the driver cannot wait for bytes: a frame's
// worth of data at 3 Mbaud fits the driver's queue many times over.
constexpr int kPollMs = 10;

}  // namespace

CWinSerialPort::CWinSerialPort(QObject* pParent) : QIODevice(pParent) {
    m_pollTimer.setInterval(kPollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { Poll(); });
}

CWinSerialPort::~CWinSerialPort() {
    close();
}

void CWinSerialPort::SetError(SerialPortError error, const QString& strText) {
    m_error = error;
    setErrorString(error == NoError ? QStringLiteral("No error") : strText);
    emit errorOccurred(error);
}

void CWinSerialPort::SetSystemError(SerialPortError error, DWORD dwCode) {
    SetError(error, qt_error_string(static_cast<int>(dwCode)));
}

bool CWinSerialPort::open(OpenMode mode) {
    if (isOpen()) {
        SetError(OpenError, QStringLiteral("The port is already open"));
        return false;
    }
    const QString strPath = QStringLiteral("\\\\.\\") + m_strPortName;
    m_hPort =
        CreateFileW(reinterpret_cast<const wchar_t*>(strPath.utf16()), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (m_hPort == INVALID_HANDLE_VALUE) {
        const DWORD dwCode = GetLastError();
        SetSystemError(dwCode == ERROR_FILE_NOT_FOUND || dwCode == ERROR_PATH_NOT_FOUND
                           ? DeviceNotFoundError
                       : dwCode == ERROR_ACCESS_DENIED ? PermissionError
                                                       : OpenError,
                       dwCode);
        return false;
    }
    // Reads return at once with what has arrived; writes wait as long as the line needs.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!ApplyState() || !SetCommTimeouts(m_hPort, &timeouts) || !SetCommMask(m_hPort, EV_RXCHAR)) {
        const DWORD dwCode = GetLastError();
        CloseHandle(m_hPort);
        m_hPort = INVALID_HANDLE_VALUE;
        if (m_error == NoError) SetSystemError(OpenError, dwCode);
        return false;
    }
    for (OVERLAPPED* pOv : {&m_ovEvent, &m_ovRead, &m_ovWrite}) {
        *pOv = OVERLAPPED{};
        pOv->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    m_pEventNotifier = new QWinEventNotifier(m_ovEvent.hEvent, this);
    connect(m_pEventNotifier, &QWinEventNotifier::activated, this, [this] { FinishCommEvent(); });
    m_pWriteNotifier = new QWinEventNotifier(m_ovWrite.hEvent, this);
    connect(m_pWriteNotifier, &QWinEventNotifier::activated, this, [this] { FinishWrite(); });
    PurgeComm(m_hPort, PURGE_RXCLEAR | PURGE_TXCLEAR);
    QIODevice::open(mode | QIODevice::Unbuffered);
    StartCommEvent();
    return true;
}

void CWinSerialPort::close() {
    if (m_hPort == INVALID_HANDLE_VALUE) {
        if (isOpen()) QIODevice::close();
        return;
    }
    m_pollTimer.stop();
    // Pending operations must end before their OVERLAPPED blocks go.
    CancelIo(m_hPort);
    DWORD dwDone = 0;
    if (m_bEventPending) GetOverlappedResult(m_hPort, &m_ovEvent, &dwDone, TRUE);
    if (m_bWritePending) GetOverlappedResult(m_hPort, &m_ovWrite, &dwDone, TRUE);
    m_bEventPending = m_bWritePending = false;
    delete m_pEventNotifier;
    delete m_pWriteNotifier;
    m_pEventNotifier = m_pWriteNotifier = nullptr;
    for (OVERLAPPED* pOv : {&m_ovEvent, &m_ovRead, &m_ovWrite}) {
        CloseHandle(pOv->hEvent);
        *pOv = OVERLAPPED{};
    }
    CloseHandle(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
    m_readBuffer.clear();
    m_writeBuffer.clear();
    m_writeChunk.clear();
    QIODevice::close();
}

bool CWinSerialPort::ApplyState() {
    if (m_hPort == INVALID_HANDLE_VALUE) return true;  // applied when the port opens
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(m_hPort, &dcb)) {
        SetSystemError(UnsupportedOperationError, GetLastError());
        return false;
    }
    dcb.BaudRate = static_cast<DWORD>(m_nBaudRate);
    dcb.ByteSize = static_cast<BYTE>(m_dataBits);
    dcb.fBinary = TRUE;
    dcb.fParity = m_parity == NoParity ? FALSE : TRUE;
    dcb.Parity = m_parity == EvenParity    ? EVENPARITY
                 : m_parity == OddParity   ? ODDPARITY
                 : m_parity == SpaceParity ? SPACEPARITY
                 : m_parity == MarkParity  ? MARKPARITY
                                           : NOPARITY;
    dcb.StopBits = m_stopBits == TwoStop          ? TWOSTOPBITS
                   : m_stopBits == OneAndHalfStop ? ONE5STOPBITS
                                                  : ONESTOPBIT;
    const bool bHardware = m_flowControl == HardwareControl;
    const bool bSoftware = m_flowControl == SoftwareControl;
    dcb.fOutxCtsFlow = bHardware;
    dcb.fRtsControl = bHardware ? RTS_CONTROL_HANDSHAKE
                      : m_bRts  ? RTS_CONTROL_ENABLE
                                : RTS_CONTROL_DISABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = m_bDtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = dcb.fInX = bSoftware;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(m_hPort, &dcb)) {
        SetSystemError(UnsupportedOperationError, GetLastError());
        return false;
    }
    return true;
}

// Each setter keeps the old value when the driver refuses the new one.
template <typename T>
static bool Apply(T& member, T value, bool (CWinSerialPort::*pApply)(), CWinSerialPort* pPort) {
    const T old = member;
    member = value;
    if ((pPort->*pApply)()) return true;
    member = old;
    return false;
}

bool CWinSerialPort::setBaudRate(qint32 nBaudRate) {
    if (nBaudRate <= 0) {
        SetError(UnsupportedOperationError, QStringLiteral("Invalid baud rate"));
        return false;
    }
    return Apply(m_nBaudRate, nBaudRate, &CWinSerialPort::ApplyState, this);
}
bool CWinSerialPort::setDataBits(DataBits dataBits) {
    return Apply(m_dataBits, dataBits, &CWinSerialPort::ApplyState, this);
}
bool CWinSerialPort::setParity(Parity parity) {
    return Apply(m_parity, parity, &CWinSerialPort::ApplyState, this);
}
bool CWinSerialPort::setStopBits(StopBits stopBits) {
    return Apply(m_stopBits, stopBits, &CWinSerialPort::ApplyState, this);
}
bool CWinSerialPort::setFlowControl(FlowControl flowControl) {
    return Apply(m_flowControl, flowControl, &CWinSerialPort::ApplyState, this);
}

bool CWinSerialPort::setDataTerminalReady(bool bSet) {
    if (m_hPort != INVALID_HANDLE_VALUE && !EscapeCommFunction(m_hPort, bSet ? SETDTR : CLRDTR)) {
        SetSystemError(UnsupportedOperationError, GetLastError());
        return false;
    }
    m_bDtr = bSet;
    return true;
}

bool CWinSerialPort::setRequestToSend(bool bSet) {
    if (m_flowControl == HardwareControl) {
        SetError(UnsupportedOperationError,
                 QStringLiteral("RTS is driven by hardware flow control"));
        return false;
    }
    if (m_hPort != INVALID_HANDLE_VALUE && !EscapeCommFunction(m_hPort, bSet ? SETRTS : CLRRTS)) {
        SetSystemError(UnsupportedOperationError, GetLastError());
        return false;
    }
    m_bRts = bSet;
    return true;
}

bool CWinSerialPort::clear(Directions directions) {
    if (m_hPort == INVALID_HANDLE_VALUE) {
        SetError(NotOpenError, QStringLiteral("The port is not open"));
        return false;
    }
    DWORD dwFlags = 0;
    if (directions & Input) dwFlags |= PURGE_RXABORT | PURGE_RXCLEAR;
    if (directions & Output) dwFlags |= PURGE_TXABORT | PURGE_TXCLEAR;
    PurgeComm(m_hPort, dwFlags);
    if (directions & Input) m_readBuffer.clear();
    if (directions & Output) {
        if (m_bWritePending) {
            DWORD dwDone = 0;
            GetOverlappedResult(m_hPort, &m_ovWrite, &dwDone, TRUE);
            ResetEvent(m_ovWrite.hEvent);
            m_bWritePending = false;
        }
        m_writeBuffer.clear();
        m_writeChunk.clear();
    }
    return true;
}

void CWinSerialPort::StartCommEvent() {
    if (m_hPort == INVALID_HANDLE_VALUE || m_bEventPending) return;
    ResetEvent(m_ovEvent.hEvent);
    m_dwEventMask = 0;
    // Done at once or pending, the event object is signalled on completion either way.
    if (!WaitCommEvent(m_hPort, &m_dwEventMask, &m_ovEvent) && GetLastError() != ERROR_IO_PENDING) {
        SetSystemError(ResourceError, GetLastError());
        return;
    }
    m_bEventPending = true;
}

void CWinSerialPort::FinishCommEvent() {
    if (!m_bEventPending || !HasOverlappedIoCompleted(&m_ovEvent)) return;
    m_bEventPending = false;
    // The notifier fires again for as long as a manual-reset event stays signalled.
    ResetEvent(m_ovEvent.hEvent);
    DWORD dwDone = 0;
    const bool bOk = GetOverlappedResult(m_hPort, &m_ovEvent, &dwDone, FALSE);
    const DWORD dwCode = bOk ? ERROR_SUCCESS : GetLastError();
    if (!bOk && dwCode != ERROR_OPERATION_ABORTED) {
        // A device that went away ends the wait with an error; the port is of no further use.
        SetSystemError(ResourceError, dwCode);
        return;
    }
    const bool bReceived = ReadWaiting();
    if (bReceived) emit readyRead();
    if (m_hPort == INVALID_HANDLE_VALUE) return;  // closed by a handler of readyRead
    // A wait that ends cancelled or without an event, though nobody cancelled it, is a driver
    // that cannot wait for received bytes (Wine on a pseudo-terminal does this; a removed USB
    // adapter too, and then the next look at the queue reports it).
    if (!bOk || (m_dwEventMask == 0 && !bReceived)) {
        StartPolling();
        return;
    }
    StartCommEvent();
}

void CWinSerialPort::StartPolling() {
    if (!m_pollTimer.isActive()) m_pollTimer.start();
}

void CWinSerialPort::Poll() {
    if (m_hPort == INVALID_HANDLE_VALUE) {
        m_pollTimer.stop();
        return;
    }
    if (ReadWaiting()) emit readyRead();
}

bool CWinSerialPort::ReadWaiting() {
    if (m_hPort == INVALID_HANDLE_VALUE) return false;
    DWORD dwErrors = 0;
    COMSTAT stat{};
    if (!ClearCommError(m_hPort, &dwErrors, &stat)) {
        SetSystemError(ResourceError, GetLastError());
        return false;
    }
    if (stat.cbInQue == 0) return false;
    DWORD dwWant = stat.cbInQue;
    if (m_nReadBufferMax > 0) {
        const qint64 nRoom = m_nReadBufferMax - m_readBuffer.size();
        if (nRoom <= 0) return false;
        dwWant = static_cast<DWORD>(std::min<qint64>(nRoom, dwWant));
    }
    const qsizetype nOld = m_readBuffer.size();
    m_readBuffer.resize(nOld + static_cast<qsizetype>(dwWant));
    ResetEvent(m_ovRead.hEvent);
    DWORD dwRead = 0;
    if (!ReadFile(m_hPort, m_readBuffer.data() + nOld, dwWant, &dwRead, &m_ovRead)) {
        // With an interval time-out of MAXDWORD the read ends as soon as the queue is taken.
        if (GetLastError() != ERROR_IO_PENDING ||
            !GetOverlappedResult(m_hPort, &m_ovRead, &dwRead, TRUE)) {
            m_readBuffer.resize(nOld);
            SetSystemError(ReadError, GetLastError());
            return false;
        }
    }
    m_readBuffer.resize(nOld + static_cast<qsizetype>(dwRead));
    return dwRead > 0;
}

qint64 CWinSerialPort::systemOutputQueue() const {
    if (m_hPort == INVALID_HANDLE_VALUE) return 0;
    DWORD dwErrors = 0;
    COMSTAT stat{};
    if (!ClearCommError(m_hPort, &dwErrors, &stat)) return -1;
    // A pending write's bytes are in cbOutQue and in bytesToWrite() both.
    const qint64 nInFlight = m_bWritePending ? m_writeChunk.size() : 0;
    return std::max<qint64>(0, static_cast<qint64>(stat.cbOutQue) - nInFlight);
}

qint64 CWinSerialPort::readData(char* pData, qint64 nMax) {
    const qint64 n = std::min<qint64>(nMax, m_readBuffer.size());
    std::copy_n(m_readBuffer.constData(), n, pData);
    m_readBuffer.remove(0, static_cast<int>(n));
    return n;
}

qint64 CWinSerialPort::writeData(const char* pData, qint64 nSize) {
    if (m_hPort == INVALID_HANDLE_VALUE) return -1;
    m_writeBuffer.append(pData, static_cast<int>(nSize));
    StartWrite();
    return nSize;
}

void CWinSerialPort::StartWrite() {
    if (m_hPort == INVALID_HANDLE_VALUE || m_bWritePending || m_writeBuffer.isEmpty()) return;
    // WriteFile keeps the pointer until it completes: it gets a copy that appends cannot move.
    m_writeChunk = m_writeBuffer.left(kWriteChunk);
    ResetEvent(m_ovWrite.hEvent);
    if (!WriteFile(m_hPort, m_writeChunk.constData(), static_cast<DWORD>(m_writeChunk.size()),
                   nullptr, &m_ovWrite) &&
        GetLastError() != ERROR_IO_PENDING) {
        SetSystemError(WriteError, GetLastError());
        return;
    }
    m_bWritePending = true;
}

void CWinSerialPort::FinishWrite() {
    if (!m_bWritePending || !HasOverlappedIoCompleted(&m_ovWrite)) return;
    m_bWritePending = false;
    ResetEvent(m_ovWrite.hEvent);
    DWORD dwWritten = 0;
    if (!GetOverlappedResult(m_hPort, &m_ovWrite, &dwWritten, FALSE)) {
        const DWORD dwCode = GetLastError();
        if (dwCode != ERROR_OPERATION_ABORTED) SetSystemError(WriteError, dwCode);
        return;
    }
    m_writeBuffer.remove(0, static_cast<int>(dwWritten));
    m_writeChunk.clear();
    if (dwWritten > 0) emit bytesWritten(dwWritten);
    StartWrite();
}

bool CWinSerialPort::waitForReadyRead(int nMsecs) {
    if (m_hPort == INVALID_HANDLE_VALUE) return false;
    if (ReadWaiting()) {
        emit readyRead();
        return true;
    }
    if (nMsecs == 0) return false;
    if (m_pollTimer.isActive()) {
        const QDeadlineTimer deadline(nMsecs < 0 ? QDeadlineTimer::Forever
                                                 : QDeadlineTimer(nMsecs));
        while (!deadline.hasExpired()) {
            Sleep(kPollMs / 2);
            if (ReadWaiting()) {
                emit readyRead();
                return true;
            }
            if (m_hPort == INVALID_HANDLE_VALUE || m_error != NoError) return false;
        }
        return false;
    }
    if (!m_bEventPending) return false;
    if (WaitForSingleObject(m_ovEvent.hEvent, nMsecs < 0 ? INFINITE : DWORD(nMsecs)) !=
        WAIT_OBJECT_0) {
        return false;
    }
    const qint64 nBefore = m_readBuffer.size();
    FinishCommEvent();
    return m_readBuffer.size() > nBefore;
}

bool CWinSerialPort::waitForBytesWritten(int nMsecs) {
    if (m_hPort == INVALID_HANDLE_VALUE) return false;
    StartWrite();
    if (!m_bWritePending) return false;
    if (WaitForSingleObject(m_ovWrite.hEvent, nMsecs < 0 ? INFINITE : DWORD(nMsecs)) !=
        WAIT_OBJECT_0) {
        return false;
    }
    FinishWrite();
    return true;
}
