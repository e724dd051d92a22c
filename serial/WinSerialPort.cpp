// CWinSerialPort: the COM port through the Win32 communications API. The reads, writes and
// waits run on a thread of the port's own: the window's thread is not always in Qt's event loop
// (a native file dialog, moving a window, its title-bar menu run loops of their own that never
// deliver Qt's event notifiers), and a USB adapter drops what its queue cannot hold meanwhile.
#include "serial/WinSerialPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Bytes handed to one WriteFile: big enough to keep the line busy, small enough that progress
// is reported while a frame goes out.
constexpr DWORD kWriteChunk = 4096;
// Bytes taken from the driver by one ReadFile at most.
constexpr DWORD kReadChunk = 65536;
// How often the receive queue is looked at when the driver cannot wait for bytes: a frame's
// worth of data at 3 Mbaud fits the driver's queue many times over.
constexpr DWORD kPollMs = 10;
// A wait the driver ends this soon with nothing to show is futile; this many of them in a row
// and the driver's queue is polled instead.
constexpr DWORD kQuickWaitMs = 200;
constexpr int kFutileWaitsToPoll = 3;
// How long cancelled I/O may take to end; a driver that takes longer is left to it.
constexpr DWORD kCancelMs = 1000;
// How long close() waits for the I/O thread before it lets the port go regardless.
constexpr DWORD kCloseMs = 3000;
// Received bytes held for the owner before the thread stops taking more from the driver, unless
// setReadBufferSize() says otherwise.
constexpr qsizetype kMaxBuffered = qsizetype{256} << 20;
// Consumed bytes at the front of a buffer that are dropped at once, not byte by byte.
constexpr qsizetype kCompactAt = qsizetype{1} << 20;

// One overlapped operation with what the driver writes into while it runs. Heap-allocated: a
// driver that never finishes a cancelled operation keeps it, and it is then never freed.
struct SOp {
    OVERLAPPED ov{};
    DWORD dwMask = 0;  // WaitCommEvent's result
    QByteArray buffer;
    bool bPending = false;
    DWORD dwStarted = 0;
    int nGeneration = 0;

    SOp() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~SOp() { CloseHandle(ov.hEvent); }
    SOp(const SOp&) = delete;
    SOp& operator=(const SOp&) = delete;
    void Reset() {
        const HANDLE hEvent = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = hEvent;
        ResetEvent(hEvent);
        dwStarted = GetTickCount();
    }
};

bool RunningOnWine() {
    static const bool bWine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return bWine;
}

QString SystemText(DWORD dwCode) {
    return qt_error_string(static_cast<int>(dwCode)).trimmed();
}

void Compact(QByteArray& buffer, qsizetype& nOffset) {
    if (nOffset == buffer.size()) {
        buffer.clear();
        nOffset = 0;
    } else if (nOffset >= kCompactAt && nOffset * 2 >= buffer.size()) {
        buffer.remove(0, static_cast<int>(nOffset));
        nOffset = 0;
    }
}

}  // namespace

// What the owner and the I/O thread share. The thread holds it too, so a close() that gave up
// on a hung driver leaves nothing the thread still uses; the last one out closes the device.
struct CWinSerialPort::SIo {
    HANDLE hPort = INVALID_HANDLE_VALUE;
    QString strPath;                                                  // as CreateFile opened it
    HANDLE hWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);      // output, purge, stop
    HANDLE hActivity = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // for waitFor*
    std::atomic<bool> bStop{false};

    // Held while I/O is issued with its generation, and while clear() bumps the generations
    // and purges: each read, wait or write is issued either wholly before a purge (which aborts
    // it, its generation already old) or after it (untouched, its generation new). Taken
    // before the mutex when both are.
    std::mutex issueMutex;
    // Shared with the owner, under the mutex.
    mutable std::mutex mutex;
    CWinSerialPort* pOwner = nullptr;  // null once close() has let go
    bool bDeliveryPosted = false;
    QByteArray readBuffer;
    qsizetype nReadOffset = 0;
    qint64 nMaxBuffered = kMaxBuffered;
    qint64 nReceived = 0;   // bytes ever put into readBuffer
    qint64 nAnnounced = 0;  // of those, announced with readyRead
    QByteArray writeBuffer;
    qsizetype nWriteOffset = 0;  // the bytes before it went to the driver
    qint64 nInFlight = 0;        // bytes of the write the driver has not finished
    qint64 nWritten = 0;         // bytes the driver finished
    // Bumped by a purge of that side: I/O begun before one does not count.
    int nReadGeneration = 0;
    int nWriteGeneration = 0;
    SerialPortError fault = NoError;
    QString strFault;
    CLineErrors errors;
    SPathCounts paths;

    // The I/O thread's own.
    SOp* pWait = new SOp;
    SOp* pRead = new SOp;
    SOp* pWrite = new SOp;
    bool bParked = false;  // a fault ended the I/O; the thread waits for close()
    bool bPolling = false;
    int nFutileWaits = 0;

    SIo() { CountErrorReport(errors, 0); }
    ~SIo() {
        // Operations still pending here were orphaned by Shutdown() and are not freed.
        for (SOp* pOp : {pWait, pRead, pWrite}) {
            if (pOp && !pOp->bPending) delete pOp;
        }
        if (hPort != INVALID_HANDLE_VALUE) CloseHandle(hPort);
        CloseHandle(hWake);
        CloseHandle(hActivity);
    }

    static DWORD WINAPI ThreadMain(void* pParam);
    void Run();
    // ClearCommError, counting the line errors it clears (both threads call it).
    bool ClearErrors(COMSTAT* pStat);
    // Wakes waitFor* and posts a Deliver() to the owner, once until it runs. Mutex held.
    void Post();
    void Fault(SerialPortError error, const QString& strText);
    // A failed call of the thread's, through the one error map.
    void SystemFault(EAction action, DWORD dwCode);
    int ReadGeneration() const {
        std::lock_guard<std::mutex> lock(mutex);
        return nReadGeneration;
    }
    void StartWait();
    void FinishWait();
    // Takes all the driver holds; bByEvent says which path found it. False on a fault.
    bool ReadQueue(bool bByEvent);
    void StartWrite();
    void FinishWrite();
    void Shutdown();
};

bool CWinSerialPort::SIo::ClearErrors(COMSTAT* pStat) {
    DWORD dwErrors = 0;
    if (!ClearCommError(hPort, &dwErrors, pStat)) return false;
    if (dwErrors != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        CountErrorReport(errors, dwErrors);
    }
    return true;
}

void CWinSerialPort::SIo::Post() {
    SetEvent(hActivity);
    if (!pOwner || bDeliveryPosted) return;
    bDeliveryPosted = true;
    CWinSerialPort* pPort = pOwner;
    // Queued to the owner's thread; close() clears pOwner under the mutex before it lets go.
    QMetaObject::invokeMethod(
        pPort, [pPort] { pPort->Deliver(); }, Qt::QueuedConnection);
}

void CWinSerialPort::SIo::Fault(SerialPortError error, const QString& strText) {
    bParked = true;
    std::lock_guard<std::mutex> lock(mutex);
    if (fault == NoError) {
        fault = error;
        strFault = strText;
    }
    Post();
}

void CWinSerialPort::SIo::SystemFault(EAction action, DWORD dwCode) {
    const SerialPortError error = ErrorKind(action, dwCode);
    Fault(error, ErrorText(error, action, SystemText(dwCode)));
}

DWORD WINAPI CWinSerialPort::SIo::ThreadMain(void* pParam) {
    const std::unique_ptr<std::shared_ptr<SIo>> pIo(static_cast<std::shared_ptr<SIo>*>(pParam));
    (*pIo)->Run();
    return 0;
}

void CWinSerialPort::SIo::Run() {
    DWORD dwLastPoll = GetTickCount();
    while (!bStop) {
        if (!bParked && !bPolling && !pWait->bPending) StartWait();
        if (!bParked && !pWrite->bPending) StartWrite();
        HANDLE handles[3] = {hWake};
        DWORD nHandles = 1;
        // Parked, only close() wakes it: what is still pending ends in Shutdown().
        if (pWait->bPending && !bParked) handles[nHandles++] = pWait->ov.hEvent;
        if (pWrite->bPending && !bParked) handles[nHandles++] = pWrite->ov.hEvent;
        bool bBackedUp = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bBackedUp = readBuffer.size() - nReadOffset >= nMaxBuffered;
        }
        // Polling (or a full buffer looked at again) goes by the clock, not by what else
        // woke the thread: a long send must not starve it.
        const bool bTimed = !bParked && (bPolling || bBackedUp);
        const DWORD dwSince = GetTickCount() - dwLastPoll;
        const DWORD dwTimeout = !bTimed ? INFINITE : dwSince >= kPollMs ? 0 : kPollMs - dwSince;
        if (WaitForMultipleObjects(nHandles, handles, FALSE, dwTimeout) == WAIT_FAILED) {
            SystemFault(EAction::Wait, GetLastError());
            continue;
        }
        if (bStop) break;
        if (bParked) continue;
        if (pWait->bPending && HasOverlappedIoCompleted(&pWait->ov)) FinishWait();
        if (pWrite->bPending && HasOverlappedIoCompleted(&pWrite->ov)) FinishWrite();
        if (!bParked && bTimed && GetTickCount() - dwLastPoll >= kPollMs) {
            dwLastPoll = GetTickCount();
            if (bPolling) {
                std::lock_guard<std::mutex> lock(mutex);
                ++paths.nPolls;
            }
            ReadQueue(false);
        }
    }
    Shutdown();
}

void CWinSerialPort::SIo::StartWait() {
    SOp& op = *pWait;
    op.Reset();
    op.dwMask = 0;
    {
        std::lock_guard<std::mutex> issue(issueMutex);
        op.nGeneration = ReadGeneration();
        if (!WaitCommEvent(hPort, &op.dwMask, &op.ov) && GetLastError() != ERROR_IO_PENDING) {
            SystemFault(EAction::Wait, GetLastError());
            return;
        }
    }
    // Done at once or pending, its event is signalled when it ends.
    op.bPending = true;
    // Bytes that came after the last read but before this wait began raise no event on some
    // drivers (QTBUG-48677): they would sit there until the device sends again.
    ReadQueue(true);
}

void CWinSerialPort::SIo::FinishWait() {
    SOp& op = *pWait;
    op.bPending = false;
    DWORD dwDone = 0;
    const bool bOk = GetOverlappedResult(hPort, &op.ov, &dwDone, FALSE);
    const DWORD dwCode = bOk ? ERROR_SUCCESS : GetLastError();
    if (!bOk && dwCode == ERROR_OPERATION_ABORTED && op.nGeneration != ReadGeneration()) return;
    if (bOk && op.dwMask != 0) {
        nFutileWaits = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++paths.nEventWaits;
        }
        ReadQueue(true);
        return;
    }
    // An aborted wait nobody asked for is a device that went away (an unplugged FTDI adapter
    // ends it so), as Qt takes it. Wine's is not: it ends every wait so at once on a device
    // without modem lines (a pseudo-terminal), and that device is polled if it still answers.
    if (!bOk && (dwCode != ERROR_OPERATION_ABORTED || !RunningOnWine())) {
        SystemFault(EAction::Wait, dwCode);
        return;
    }
    COMSTAT stat{};
    if (!ClearErrors(&stat)) {
        SystemFault(EAction::Wait, GetLastError());
        return;
    }
    // Or an empty mask (a purge or a new mask ended the wait): read, then wait again, as Qt
    // does; a driver that keeps ending its waits at once with nothing is polled instead.
    const bool bFutile =
        !bOk || (stat.cbInQue == 0 && GetTickCount() - op.dwStarted < kQuickWaitMs);
    nFutileWaits = bFutile ? nFutileWaits + 1 : 0;
    if (nFutileWaits >= kFutileWaitsToPoll) {
        bPolling = true;
        std::lock_guard<std::mutex> lock(mutex);
        paths.bPolling = true;
    }
    if (stat.cbInQue > 0) ReadQueue(bOk);
}

bool CWinSerialPort::SIo::ReadQueue(bool bByEvent) {
    SOp& op = *pRead;
    qint64 nTotal = 0;
    for (;;) {
        int nStartGeneration = 0;
        {
            std::lock_guard<std::mutex> issue(issueMutex);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (readBuffer.size() - nReadOffset >= nMaxBuffered) break;
                nStartGeneration = nReadGeneration;
            }
            COMSTAT stat{};
            if (!ClearErrors(&stat)) {
                SystemFault(EAction::Read, GetLastError());
                return false;
            }
            if (stat.cbInQue == 0) break;
            const DWORD dwWant = std::min<DWORD>(stat.cbInQue, kReadChunk);
            op.buffer.resize(static_cast<int>(dwWant));
            op.Reset();
            if (!ReadFile(hPort, op.buffer.data(), dwWant, nullptr, &op.ov) &&
                GetLastError() != ERROR_IO_PENDING) {
                SystemFault(EAction::Read, GetLastError());
                return false;
            }
        }
        // With an interval time-out of MAXDWORD the read ends as soon as it has the queue.
        if (WaitForSingleObject(op.ov.hEvent, kCancelMs) != WAIT_OBJECT_0) {
            op.bPending = true;  // Shutdown() cancels it
            Fault(ReadError,
                  QStringLiteral("驱动程序在 %1 ms 内没有交出已收到的数据").arg(kCancelMs));
            return false;
        }
        DWORD dwGot = 0;
        if (!GetOverlappedResult(hPort, &op.ov, &dwGot, FALSE)) {
            const DWORD dwCode = GetLastError();
            if (dwCode == ERROR_OPERATION_ABORTED && nStartGeneration != ReadGeneration()) continue;
            SystemFault(EAction::Read, dwCode);
            return false;
        }
        if (dwGot == 0) break;
        std::lock_guard<std::mutex> lock(mutex);
        if (nStartGeneration != nReadGeneration) continue;  // purged while it was read
        readBuffer.append(op.buffer.constData(), static_cast<int>(dwGot));
        nReceived += dwGot;
        nTotal += dwGot;
    }
    if (nTotal > 0) {
        std::lock_guard<std::mutex> lock(mutex);
        (bByEvent ? paths.nEventBytes : paths.nPollBytes) += nTotal;
        Post();
    }
    return true;
}

void CWinSerialPort::SIo::StartWrite() {
    SOp& op = *pWrite;
    std::lock_guard<std::mutex> issue(issueMutex);
    {
        std::lock_guard<std::mutex> lock(mutex);
        const qsizetype nQueued = writeBuffer.size() - nWriteOffset;
        if (nQueued == 0) return;
        // WriteFile keeps the pointer until it ends: it gets a chunk of its own, taken at an
        // offset, so a frame costs one copy however it is cut.
        op.buffer = writeBuffer.mid(
            nWriteOffset, static_cast<int>(std::min<qsizetype>(nQueued, qsizetype{kWriteChunk})));
        nWriteOffset += op.buffer.size();
        nInFlight = op.buffer.size();
        op.nGeneration = nWriteGeneration;
        Compact(writeBuffer, nWriteOffset);
    }
    op.Reset();
    if (!WriteFile(hPort, op.buffer.constData(), static_cast<DWORD>(op.buffer.size()), nullptr,
                   &op.ov) &&
        GetLastError() != ERROR_IO_PENDING) {
        SystemFault(EAction::Write, GetLastError());
        return;
    }
    op.bPending = true;
}

void CWinSerialPort::SIo::FinishWrite() {
    SOp& op = *pWrite;
    op.bPending = false;
    DWORD dwDone = 0;
    const bool bOk = GetOverlappedResult(hPort, &op.ov, &dwDone, FALSE);
    const DWORD dwCode = bOk ? ERROR_SUCCESS : GetLastError();
    std::unique_lock<std::mutex> lock(mutex);
    if (op.nGeneration != nWriteGeneration) return;  // purged: nothing of it counts
    nInFlight = 0;
    if (!bOk) {
        lock.unlock();
        SystemFault(EAction::Write, dwCode);
        return;
    }
    // Without write time-outs the driver takes all; should one stop short, the rest goes next.
    const qsizetype nShort = op.buffer.size() - static_cast<qsizetype>(dwDone);
    if (nShort > 0) {
        writeBuffer.insert(static_cast<int>(nWriteOffset), op.buffer.constData() + dwDone,
                           static_cast<int>(nShort));
    }
    nWritten += dwDone;
    Post();
}

void CWinSerialPort::SIo::Shutdown() {
    bool bAnyPending = false;
    for (SOp* pOp : {pWait, pRead, pWrite}) bAnyPending |= pOp->bPending;
    if (!bAnyPending) return;
    // Wine 8 leaves a wait for comm events running through CancelIo (seen on a pseudo-terminal
    // with modem lines, still pending 5 s later); a new mask ends it there, and on Windows too.
    SetCommMask(hPort, 0);
    CancelIo(hPort);
    for (SOp* pOp : {pWait, pRead, pWrite}) {
        if (!pOp->bPending) continue;
        // What does not end in time stays pending, and its OVERLAPPED and buffer with it.
        if (WaitForSingleObject(pOp->ov.hEvent, kCancelMs) == WAIT_OBJECT_0) pOp->bPending = false;
    }
}

// --- The owner's side ----------------------------------------------------------------------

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
