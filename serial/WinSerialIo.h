// What CWinSerialPort and its I/O thread share: the overlapped operations and the state both
// sides use, under one mutex. Private to WinSerialPort.cpp and WinSerialIo.cpp.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>

#include "serial/WinSerialPort.h"

namespace {

// How long close() waits for the I/O thread before it lets the port go regardless.
inline constexpr DWORD kCloseMs = 3000;
// Received bytes held for the owner before the thread stops taking more from the driver, unless
// setReadBufferSize() says otherwise.
inline constexpr qsizetype kMaxBuffered = qsizetype{256} << 20;
// Consumed bytes at the front of a buffer that are dropped at once, not byte by byte.
inline constexpr qsizetype kCompactAt = qsizetype{1} << 20;

inline QString SystemText(DWORD dwCode) {
    return qt_error_string(static_cast<int>(dwCode)).trimmed();
}

inline void Compact(QByteArray& buffer, qsizetype& nOffset) {
    if (nOffset == buffer.size()) {
        buffer.clear();
        nOffset = 0;
    } else if (nOffset >= kCompactAt && nOffset * 2 >= buffer.size()) {
        buffer.remove(0, static_cast<int>(nOffset));
        nOffset = 0;
    }
}

}  // namespace

// One overlapped operation with what the driver writes into while it runs. Heap-allocated: a
// driver that never finishes a cancelled operation keeps it, and it is then never freed.
struct SWinSerialOp {
    OVERLAPPED ov{};
    DWORD dwMask = 0;  // WaitCommEvent's result
    QByteArray buffer;
    bool bPending = false;
    DWORD dwStarted = 0;
    int nGeneration = 0;

    SWinSerialOp() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~SWinSerialOp() { CloseHandle(ov.hEvent); }
    SWinSerialOp(const SWinSerialOp&) = delete;
    SWinSerialOp& operator=(const SWinSerialOp&) = delete;
    void Reset() {
        const HANDLE hEvent = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = hEvent;
        ResetEvent(hEvent);
        dwStarted = GetTickCount();
    }
};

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
    SWinSerialOp* pWait = new SWinSerialOp;
    SWinSerialOp* pRead = new SWinSerialOp;
    SWinSerialOp* pWrite = new SWinSerialOp;
    bool bParked = false;  // a fault ended the I/O; the thread waits for close()
    bool bPolling = false;
    int nFutileWaits = 0;

    SIo() { CountErrorReport(errors, 0); }
    ~SIo() {
        // Operations still pending here were orphaned by Shutdown() and are not freed.
        for (SWinSerialOp* pOp : {pWait, pRead, pWrite}) {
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
