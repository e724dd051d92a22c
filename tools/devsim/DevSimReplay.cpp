// Plays a session log back on a linked pseudo-terminal: deliveries at their logged times, each
// logged poll awaited before what followed it.
#include "tools/devsim/DevSimReplay.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "serial/PortNaming.h"
#include "tools/devsim/SimLine.h"

namespace {

// Replays a recorded session to whatever program opens the linked pseudo-terminal. Start loads the
// log, opens the line and starts a timer that watches for the opening; a change of the line's
// settings or a first byte from the PC leads to BeginReplay. From there Step walks the records in
// order, stopping for a poll that has not arrived, a delivery not yet due or a full line, and is
// called again by the read notifier, the step timer or WritePending. After the last record,
// CheckDrained ends the event loop once the PC has read everything.
constexpr int kOpenCheckMs = 5;
// The PC discards what waits on the line right after it opened it: the first bytes go out
// this much after the opening is seen.
constexpr int kAfterOpenMs = 100;
constexpr int kDrainTickMs = 20;
// Three empty checks in a row, 20 ms apart, so the program ends no sooner than about 60 ms after
// the last record.
constexpr int kDrainQuietChecks = 3;
constexpr qsizetype kMaxUnmatchedFromPc = 64 * 1024;

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Gives a snapshot of the line to compare with a later one, or an empty array if tcgetattr fails.
// The speeds are appended apart because glibc keeps them behind c_cc, where the copied bytes stop.
QByteArray AttributesOf(int nFd) {
    termios attributes{};
    if (tcgetattr(nFd, &attributes) != 0) return {};
    // The flags and speeds only: control characters the PC leaves alone.
    return QByteArray(reinterpret_cast<const char*>(&attributes), offsetof(termios, c_cc)) +
           QByteArray::number(static_cast<qulonglong>(cfgetispeed(&attributes))) + ' ' +
           QByteArray::number(static_cast<qulonglong>(cfgetospeed(&attributes)));
}

}  // namespace

CDevSimReplay::CDevSimReplay(const CDevSimOptions& options)
    : m_options(options), m_pStatus(std::make_unique<CStatusLine>()) {
    m_clock.start();
    m_stepTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which would distort the logged gaps.
    m_stepTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_stepTimer, &QTimer::timeout, this, &CDevSimReplay::Step);
    m_openTimer.setInterval(kOpenCheckMs);
    connect(&m_openTimer, &QTimer::timeout, this, &CDevSimReplay::CheckPcOpened);
    m_drainTimer.setInterval(kDrainTickMs);
    connect(&m_drainTimer, &QTimer::timeout, this, &CDevSimReplay::CheckDrained);
}

CDevSimReplay::~CDevSimReplay() {
    // Before the line is open the link path is empty and both descriptors are -1, so this is
    // harmless after a failed Start.
    RemoveSimLink({m_nMaster, m_nSlave, m_strSlavePath, m_strLinkPath});
    if (m_nMaster >= 0) close(m_nMaster);
    if (m_nSlave >= 0) close(m_nSlave);
}

bool CDevSimReplay::Start(QString* pError) {
    m_binFile.setFileName(SessionBinPath(m_options.m_strReplay));
    if (!m_binFile.open(QIODevice::ReadOnly)) {
        *pError =
            QStringLiteral("无法打开 %1: %2").arg(m_binFile.fileName(), m_binFile.errorString());
        return false;
    }
    // An empty file cannot be mapped, so m_pBin stays null for it.
    if (m_binFile.size() > 0) {
        m_pBin = m_binFile.map(0, m_binFile.size());
        if (m_pBin == nullptr) {
            // m_pBin points into m_binCopy here, so the copy must stay unchanged as long as
            // deliveries are made from it.
            m_binCopy = m_binFile.readAll();
            m_pBin = reinterpret_cast<const uchar*>(m_binCopy.constData());
        }
    }
    QString strWhy;
    if (!ReadSessionTimes(SessionTimesPath(m_options.m_strReplay), m_binFile.size(), &m_times,
                          &strWhy)) {
        *pError = strWhy;
        return false;
    }
    // The line comes last: an unreadable log fails before an existing port link is replaced.
    if (!OpenLine(pError)) return false;

    int nDeliveries = 0;
    int nPolls = 0;
    int64_t nEndMs = 0;
    for (const CSessionRecord& record : m_times.m_records) {
        nDeliveries += record.m_kind == CSessionRecord::EKind::Received;
        nPolls += record.m_kind == CSessionRecord::EKind::Sent;
        nEndMs = record.m_nMs;
    }
    m_pStatus->Print(
        QStringLiteral("pixlane-devsim: 端口 %1 即 %2 (链接 %3)\n"
                       "  回放: %4, %5 字节, 分 %6 次送出, 共 %7 秒, 等待电脑发送 %8 次, %9\n"
                       "  等待电脑打开端口 %1")
            .arg(QString::number(m_options.m_nPort), m_strSlavePath, m_strLinkPath,
                 m_binFile.fileName())
            .arg(m_binFile.size())
            .arg(nDeliveries)
            .arg(nEndMs / 1000.0, 0, 'f', 1)
            .arg(nPolls)
            .arg(m_options.m_bFast ? QStringLiteral("不停顿 (--fast)")
                                   : QStringLiteral("按记录节奏的 %1 倍").arg(m_options.m_dSpeed)));
    m_openTimer.start();
    return true;
}

bool CDevSimReplay::OpenLine(QString* pError) {
    CSimLine line;
    // A rate no PC asks for, so its opening shows as a change of the line.
    if (!OpenSimLine(m_options.m_nPort, B50, nullptr, &line, pError)) return false;
    m_nMaster = line.m_nMaster;
    m_nSlave = line.m_nSlave;
    m_strSlavePath = line.m_strSlavePath;
    m_strLinkPath = line.m_strLinkPath;
    // On Linux tcgetattr on the master reports the slave's settings, so the PC's changes show up
    // here. The snapshot must follow OpenSimLine, which sets the line itself.
    m_initialAttributes = AttributesOf(m_nMaster);
    m_pReadNotifier = new QSocketNotifier(m_nMaster, QSocketNotifier::Read, this);
    connect(m_pReadNotifier, &QSocketNotifier::activated, this, &CDevSimReplay::ReadFromPc);
    m_pWriteNotifier = new QSocketNotifier(m_nMaster, QSocketNotifier::Write, this);
    // Enabled only while a delivery is stuck; a master with room would otherwise wake the event
    // loop without end.
    m_pWriteNotifier->setEnabled(false);
    connect(m_pWriteNotifier, &QSocketNotifier::activated, this, &CDevSimReplay::WritePending);
    return true;
}

void CDevSimReplay::CheckPcOpened() {
    if (AttributesOf(m_nMaster) != m_initialAttributes) BeginReplay();
}

void CDevSimReplay::BeginReplay() {
    // Both CheckPcOpened and ReadFromPc lead here; a second run would move the anchors in the
    // middle of the replay.
    if (m_bStarted) return;
    m_openTimer.stop();
    m_bStarted = true;
    // The log's opening (or its start) plays a moment after the PC's.
    m_nAnchorWallMs = m_clock.elapsed() + kAfterOpenMs;
    m_nAnchorLogMs = 0;
    // The first Open record becomes the log's zero point; without one, log time 0 does. With an
    // Open logged at 3000 and a delivery at 3400, the delivery is due 400 ms after the wall anchor
    // at speed 1.
    for (const CSessionRecord& record : m_times.m_records) {
        if (record.m_kind == CSessionRecord::EKind::Open) {
            m_nAnchorLogMs = record.m_nMs;
            break;
        }
    }
    m_pStatus->Print(QStringLiteral("电脑已打开端口 %1; 开始回放").arg(m_options.m_nPort));
    Step();
}

int64_t CDevSimReplay::DueMs(int64_t nLogMs) const {
    // Zero is never later than the clock, so deliveries go out without a timer; logged polls are
    // still awaited.
    if (m_options.m_bFast) return 0;
    // At speed 2, with log time 1000 anchored at wall time 5000, a record logged at 1500 is due at
    // 5000 + 500 / 2 = 5250.
    return m_nAnchorWallMs +
           std::llround(static_cast<double>(nLogMs - m_nAnchorLogMs) / m_options.m_dSpeed);
}

void CDevSimReplay::Step() {
    // While a delivery is partly written its rest must go first; taking the next record would
    // overwrite m_pending. WritePending calls back here when it is done.
    if (!m_bStarted || !m_pending.isEmpty()) return;
    while (m_nNext < m_times.m_records.size()) {
        const CSessionRecord& record = m_times.m_records[m_nNext];
        if (record.m_kind == CSessionRecord::EKind::Sent) {
            // The reply waits for its poll, however late the PC sends it.
            const qsizetype nAt = m_fromPc.indexOf(record.m_bytes);
            // No timer is needed: ReadFromPc calls Step again after each read.
            if (nAt < 0) return;
            // Whatever came before the match goes too. With "xxAB" received and "AB" logged, nAt
            // is 2 and four bytes are removed; bytes behind the match stay for the next poll.
            m_fromPc.remove(0, nAt + record.m_bytes.size());
            // Re-anchoring on the poll keeps the logged delay between request and reply even when
            // the PC asks earlier or later than it did in the log.
            m_nAnchorWallMs = m_clock.elapsed();
            m_nAnchorLogMs = record.m_nMs;
            ++m_nPollsMatched;
            ++m_nNext;
            continue;
        }
        if (record.m_kind != CSessionRecord::EKind::Received) {
            ++m_nNext;
            continue;
        }
        const int64_t nWaitMs = DueMs(record.m_nMs) - m_clock.elapsed();
        if (nWaitMs > 0) {
            // A wait beyond the int range is cut short; Step then works out the remainder and arms
            // the timer again.
            m_stepTimer.start(static_cast<int>(std::min<int64_t>(nWaitMs, INT_MAX)));
            return;
        }
        // No bytes are copied: m_pending refers straight into the mapping or m_binCopy, both of
        // which live as long as this object.
        m_pending =
            QByteArray::fromRawData(reinterpret_cast<const char*>(m_pBin) + record.m_nOffset,
                                    static_cast<qsizetype>(record.m_nBytes));
        ++m_nNext;
        WritePending();
        if (!m_pending.isEmpty()) return;  // the rest when the line takes it
    }
    // Later bytes from the PC bring Step here again, and restarting a running timer would put off
    // its next check.
    if (!m_drainTimer.isActive()) m_drainTimer.start();
}

void CDevSimReplay::WritePending() {
    while (!m_pending.isEmpty()) {
        const ssize_t n = write(m_nMaster, m_pending.constData(), m_pending.size());
        if (n > 0) {
            m_nBytesSent += n;
            m_pending = m_pending.mid(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            m_pStatus->Print(QStringLiteral("向线路写入失败: %1").arg(ErrnoText()));
            QCoreApplication::exit(1);
            return;
        }
        // The line is full. The notifier calls this method again when there is room, and m_pending
        // holds just the unsent part.
        m_pWriteNotifier->setEnabled(true);
        return;
    }
    m_pWriteNotifier->setEnabled(false);
    Step();
}

void CDevSimReplay::ReadFromPc() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(m_nMaster, buffer, sizeof buffer);
        if (n > 0) {
            m_fromPc.append(buffer, static_cast<int>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN means that all waiting input was taken. After another error the notifier is
            // switched off, or it could keep firing.
            if (n < 0 && errno != EAGAIN) m_pReadNotifier->setEnabled(false);
            break;
        }
    }
    // Bounds the memory used by input that matches no logged poll, dropping the older half: of
    // 70000 bytes the last 35000 remain.
    if (m_fromPc.size() > kMaxUnmatchedFromPc) m_fromPc.remove(0, m_fromPc.size() / 2);
    // A poll before the PC's settings changed the line still means it opened.
    if (!m_bStarted && !m_fromPc.isEmpty()) BeginReplay();
    Step();
}

void CDevSimReplay::CheckDrained() {
    int nWaiting = 0;
    // FIONREAD on the slave counts what the PC has yet to read. A failed query counts as empty, so
    // it cannot keep the program running forever.
    if (ioctl(m_nSlave, FIONREAD, &nWaiting) != 0) nWaiting = 0;
    // Waiting bytes reset the count, since the checks must be quiet in succession.
    m_nQuietDrainChecks = nWaiting == 0 ? m_nQuietDrainChecks + 1 : 0;
    if (m_nQuietDrainChecks < kDrainQuietChecks) return;
    m_drainTimer.stop();
    m_pStatus->Print(QStringLiteral("已回放 %1 字节, 回应了 %2 次请求; 电脑已全部读完")
                         .arg(m_nBytesSent)
                         .arg(m_nPollsMatched));
    QCoreApplication::exit(0);
}
