// The port's reading thread: poll() on the device and a wake-up eventfd, read() under the lock
// that orders it with the owner's own fetches, and a notice posted once per batch.
#include "serial/PortReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QEvent>
#include <QSerialPort>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// Bytes one read() may bring; a pty hands over about 4 KiB at a time, a USB adapter less.
constexpr qsizetype kReadChunk = 65536;
// Reads in a row before the lock is let go for the owner, on a line that never stops.
constexpr int kReadsPerWake = 16;

void Signal(int nEventFd) {
    const uint64_t nOne = 1;
    if (nEventFd >= 0 && write(nEventFd, &nOne, sizeof nOne) < 0) {
        // Only a full counter refuses, and then a signal is already pending.
    }
}

void Unsignal(int nEventFd) {
    uint64_t nCount = 0;
    if (read(nEventFd, &nCount, sizeof nCount) < 0) {
        // Non-blocking: nothing was signalled.
    }
}

const QString kSilencerName = QStringLiteral("PixlaneReadSilencer");

// Swallows the activations of Qt's read notifier and keeps it off: the reader reads.
class CQtReadSilencer : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() != QEvent::SockAct) return false;
        static_cast<QSocketNotifier*>(pWatched)->setEnabled(false);
        return true;
    }
};

}  // namespace

void LeaveReadsToReader(QSerialPort& port) {
    // Qt makes one read notifier per open, a child of the port; anything that turns it on
    // again (a read of Qt's own buffer) only reaches the filter.
    for (QSocketNotifier* pNotifier : port.findChildren<QSocketNotifier*>()) {
        if (pNotifier->type() != QSocketNotifier::Read) continue;
        pNotifier->setEnabled(false);
        if (pNotifier->findChild<QObject*>(kSilencerName, Qt::FindDirectChildrenOnly)) continue;
        auto* pSilencer = new CQtReadSilencer(pNotifier);
        pSilencer->setObjectName(kSilencerName);
        pNotifier->installEventFilter(pSilencer);
    }
}

CPortReader::CPortReader() : m_nNoticeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CPortReader::~CPortReader() {
    Stop();
    if (m_nNoticeFd >= 0) close(m_nNoticeFd);
}

bool CPortReader::Start(int nFd, qint64 nMaxHeld, QString* pReason) {
    Stop();
    m_nWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nWakeFd < 0 || m_nNoticeFd < 0) {
        *pReason = qt_error_string(errno);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nFd = nFd;
        m_nMaxHeld = std::max<qint64>(nMaxHeld, kReadChunk);
        m_held.clear();
        m_nTaken = 0;
        m_arrivals.clear();
        m_nReceived = 0;
        m_bNoticePending = false;
        m_bWaitingForRoom = false;
        m_strFault.clear();
        Unsignal(m_nNoticeFd);
    }
    m_bStop = false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        close(m_nWakeFd);
        m_nWakeFd = -1;
        *pReason = QString::fromLocal8Bit(e.what());
        return false;
    }
    return true;
}

void CPortReader::Stop() {
    if (m_thread.joinable()) {
        m_bStop = true;
        Wake();
        m_thread.join();
    }
    if (m_nWakeFd >= 0) close(m_nWakeFd);
    m_nWakeFd = -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nFd = -1;
    m_held.clear();
    m_nTaken = 0;
    m_arrivals.clear();
}

void CPortReader::Wake() {
    Signal(m_nWakeFd);
}

void CPortReader::Run() {
    while (!m_bStop) {
        bool bRoom = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_strFault.isEmpty())
                bRoom = false;  // parked until Stop
            else if (m_held.size() - m_nTaken >= m_nMaxHeld) {
                m_bWaitingForRoom = true;
                bRoom = false;
            }
        }
        pollfd fds[2] = {{m_nWakeFd, POLLIN, 0},
                         {m_nFd, static_cast<short>(bRoom ? POLLIN : 0), 0}};
        // Without room the device is not watched at all (a hung-up line would wake at once).
        if (poll(fds, bRoom ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            SetFaultLocked(qt_error_string(errno));
            continue;
        }
        if (fds[0].revents & POLLIN) Unsignal(m_nWakeFd);
        if (m_bStop || !bRoom || fds[1].revents == 0) continue;
        const bool bHangUp = (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int n = 0; n < kReadsPerWake && ReadOnceLocked(bHangUp); ++n) {
        }
    }
}

bool CPortReader::ReadOnceLocked(bool bHangUp) {
    if (m_nFd < 0 || !m_strFault.isEmpty()) return false;
    const qsizetype nRoom = std::min<qint64>(kReadChunk, m_nMaxHeld - (m_held.size() - m_nTaken));
    if (nRoom <= 0) return false;
    // Consumed bytes at the front go before the buffer grows again.
    if (m_nTaken > 0 && m_nTaken * 2 >= m_held.size()) {
        m_held.remove(0, static_cast<int>(m_nTaken));
        for (CArrival& arrival : m_arrivals) arrival.nEnd -= m_nTaken;
        m_nTaken = 0;
    }
    const qsizetype nOld = m_held.size();
    m_held.resize(nOld + nRoom);
    ssize_t nRead;
    do {
        nRead = read(m_nFd, m_held.data() + nOld, static_cast<size_t>(nRoom));
    } while (nRead < 0 && errno == EINTR);
    const int nError = errno;
    m_held.resize(nOld + std::max<ssize_t>(nRead, 0));
    if (nRead > 0) {
        const int64_t nNow = ArrivalClockMs();
        if (!m_arrivals.empty() && m_arrivals.back().nMs == nNow)
            m_arrivals.back().nEnd = m_held.size();
        else
            m_arrivals.push_back({m_held.size(), nNow});
        m_nReceived += nRead;
        NotifyLocked();
        return true;
    }
    // Nothing now: EAGAIN, or 0 as the line's settings (VMIN = VTIME = 0) have it. Hung up with
    // nothing left to read, the line is gone (and poll() would wake at once forever).
    if (nRead == 0 || nError == EAGAIN || nError == EWOULDBLOCK) {
        if (bHangUp) SetFaultLocked(QStringLiteral("设备已挂断"));
        return false;
    }
    // The device is gone (EIO, ENXIO) or the descriptor failed.
    SetFaultLocked(qt_error_string(nError));
    return false;
}

void CPortReader::SetFaultLocked(const QString& strReason) {
    if (!m_strFault.isEmpty()) return;
    m_strFault = strReason;
    NotifyLocked();
}

void CPortReader::NotifyLocked() {
    if (m_bNoticePending) return;
    m_bNoticePending = true;
    Signal(m_nNoticeFd);
}

void CPortReader::NoticeTaken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bNoticePending = false;
    Unsignal(m_nNoticeFd);
}

void CPortReader::NoticeAgain() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bNoticePending = true;
    Signal(m_nNoticeFd);
}

void CPortReader::FetchNow() {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (ReadOnceLocked(false)) {
    }
}

QByteArray CPortReader::Take(qint64 nMax, std::vector<CArrival>* pArrivals) {
    std::lock_guard<std::mutex> lock(m_mutex);
    pArrivals->clear();
    const qsizetype nHeld = m_held.size() - m_nTaken;
    const qsizetype nTake = nMax <= 0 ? nHeld : std::min<qsizetype>(nHeld, nMax);
    if (nTake == 0) return {};
    const bool bWasFull = m_bWaitingForRoom;
    m_bWaitingForRoom = false;
    QByteArray bytes;
    if (m_nTaken == 0 && nTake == m_held.size()) {
        bytes.swap(m_held);
    } else {
        bytes = m_held.mid(m_nTaken, nTake);
    }
    const qsizetype nFrom = m_nTaken;
    const qsizetype nTo = m_nTaken + nTake;
    auto it = m_arrivals.begin();
    for (; it != m_arrivals.end() && it->nEnd <= nTo; ++it) {
        if (it->nEnd > nFrom) pArrivals->push_back({it->nEnd - nFrom, it->nMs});
    }
    if (it != m_arrivals.end() && nTo > nFrom &&
        (pArrivals->empty() || pArrivals->back().nEnd < nTake))
        pArrivals->push_back({nTake, it->nMs});  // a piece taken in part
    m_arrivals.erase(m_arrivals.begin(), it);
    if (bytes.size() == nTake && m_held.isEmpty()) {
        m_nTaken = 0;
        m_arrivals.clear();
    } else {
        m_nTaken = nTo;
        if (m_nTaken == m_held.size()) {
            m_held.clear();
            m_nTaken = 0;
            m_arrivals.clear();
        }
    }
    if (bWasFull) Wake();
    return bytes;
}

qint64 CPortReader::Held() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.size() - m_nTaken;
}

void CPortReader::Discard() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.clear();
        m_nTaken = 0;
        m_arrivals.clear();
        if (!m_bWaitingForRoom) return;
        m_bWaitingForRoom = false;
    }
    Wake();
}

QString CPortReader::Fault() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strFault;
}

qint64 CPortReader::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nReceived;
}
