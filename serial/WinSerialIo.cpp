// CWinSerialPort's I/O thread: the waits, reads and writes it runs overlapped on the port, and
// how it tells the owner what the driver did.
#include "serial/WinSerialIo.h"

#include <QMetaObject>
#include <algorithm>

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

bool RunningOnWine() {
    static const bool bWine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return bWine;
}

}  // namespace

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
    SWinSerialOp& op = *pWait;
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
    SWinSerialOp& op = *pWait;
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
    SWinSerialOp& op = *pRead;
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
    SWinSerialOp& op = *pWrite;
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
    SWinSerialOp& op = *pWrite;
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
    for (SWinSerialOp* pOp : {pWait, pRead, pWrite}) bAnyPending |= pOp->bPending;
    if (!bAnyPending) return;
    // Wine 8 leaves a wait for comm events running through CancelIo (seen on a pseudo-terminal
    // with modem lines, still pending 5 s later); a new mask ends it there, and on Windows too.
    SetCommMask(hPort, 0);
    CancelIo(hPort);
    for (SWinSerialOp* pOp : {pWait, pRead, pWrite}) {
        if (!pOp->bPending) continue;
        // What does not end in time stays pending, and its OVERLAPPED and buffer with it.
        if (WaitForSingleObject(pOp->ov.hEvent, kCancelMs) == WAIT_OBJECT_0) pOp->bPending = false;
    }
}
