// CPortReader: a thread of its own that takes a serial device's bytes from the system as they
// arrive, with the time each piece arrived, and keeps them until the owner's thread takes them.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/LineTime.h"

class QSerialPort;

class CPortReader {
public:
    // NoticeFd turns readable when bytes or a fault wait and the owner has taken the last
    // notice (NoticeTaken): the owner watches it in its event loop, where it takes its turn
    // with the timers and the painting as the device itself did.
    CPortReader();
    ~CPortReader();
    CPortReader(const CPortReader&) = delete;
    CPortReader& operator=(const CPortReader&) = delete;

    // Starts reading nFd, a non-blocking descriptor the caller keeps open until Stop returns.
    // At most nMaxHeld bytes are held; beyond that the system's buffer keeps (and drops) them.
    // False, with the system's reason in *pReason, when no thread could be started.
    bool Start(int nFd, qint64 nMaxHeld, QString* pReason);
    // Ends the thread and drops what it held.
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    // Reads what the system holds right now on the calling thread, in order with the reader's
    // own reads: bytes that arrived a moment ago are not left for the next notice.
    void FetchNow();
    // Takes up to nMax bytes (all of them when nMax is 0); *pArrivals gets, for each piece of
    // them, where it ends in the bytes taken and when it arrived.
    QByteArray Take(qint64 nMax, std::vector<CArrival>* pArrivals);
    qint64 Held() const;
    void Discard();
    int NoticeFd() const { return m_nNoticeFd; }
    // The owner has seen the notice: the next arrival or fault notifies again.
    void NoticeTaken();
    // Notices again at once: the owner left bytes for its next turn.
    void NoticeAgain();
    // Why reading stopped (the device went away); empty while it goes on.
    QString Fault() const;
    // Bytes ever taken from the system.
    qint64 Received() const;

private:
    void Run();
    // One read() into the held bytes. Mutex held. False once nothing waits or there is no room.
    bool ReadOnceLocked(bool bHangUp);
    void SetFaultLocked(const QString& strReason);
    // Notifies the owner unless a notice is still unseen. Mutex held.
    void NotifyLocked();
    void Wake();

    int m_nNoticeFd = -1;  // an eventfd the owner watches
    int m_nFd = -1;
    int m_nWakeFd = -1;  // an eventfd: stop, or room again after a take
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};

    mutable std::mutex m_mutex;
    QByteArray m_held;
    qsizetype m_nTaken = 0;            // the bytes of m_held before it were taken
    std::vector<CArrival> m_arrivals;  // ends are offsets into m_held
    qint64 m_nMaxHeld = 0;
    qint64 m_nReceived = 0;
    bool m_bNoticePending = false;
    bool m_bWaitingForRoom = false;
    QString m_strFault;
};

// From now on the port's bytes are the reader's: Qt's own read notifier on the open port stays
// off, so nothing on the owner's thread reads the device.
void LeaveReadsToReader(QSerialPort& port);
