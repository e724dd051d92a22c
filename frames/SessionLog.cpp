// The session log's writer and reader: NAME.bin holds the bytes, NAME.times one text line per
// record ("KIND MS OFFSET ..."), described in docs/CLI.md.
#include "frames/SessionLog.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include "serial/MSComm.h"

namespace {

constexpr int kFlushMs = 250;
// At one tick every 250 ms this checks the free space about once a second, on ticks 4, 8, 12 and
// so on.
constexpr int kTicksPerDiskCheck = 4;
// Pending record text that reaches this size is written at once instead of waiting for the next
// tick, so a busy port cannot grow it without bound between ticks.
constexpr int64_t kTimesFlushBytes = 16 * 1024;
// Left on the disk when the log stops for want of room: the last records still fit, and the
// rest of the system is not starved.
constexpr int64_t kReserveBytes = 1024 * 1024;
// The writer puts the start time after this word and number; the reader refuses a file whose first
// line does not begin with it.
constexpr char kMagic[] = "pixlane-session 1";

// Lets a caller name the session by either file: "run.bin", "run.times" and "run" all give "run".
// At most one suffix is taken off, and the match is case-sensitive.
QString BaseName(const QString& strName) {
    for (const char* pszSuffix : {".bin", ".times"}) {
        if (strName.endsWith(QLatin1String(pszSuffix)))
            return strName.chopped(static_cast<int>(qstrlen(pszSuffix)));
    }
    return strName;
}

QString Shown(const QString& strPath) {
    return QDir::toNativeSeparators(strPath);
}

// The writer and ReadSessionTimes both take their words from here, so the two stay in step. A new
// kind also has to join the list the reader walks, or its records are skipped as unknown.
const char* KindWord(CSessionRecord::EKind kind) {
    switch (kind) {
        case CSessionRecord::EKind::Received:
            return "r";
        case CSessionRecord::EKind::Sent:
            return "s";
        case CSessionRecord::EKind::Dtr:
            return "dtr";
        case CSessionRecord::EKind::Rts:
            return "rts";
        case CSessionRecord::EKind::Open:
            return "open";
        case CSessionRecord::EKind::Close:
            return "close";
        case CSessionRecord::EKind::LineErrors:
            return "err";
        case CSessionRecord::EKind::Stop:
            return "stop";
        case CSessionRecord::EKind::Quiet:
            return "q";
    }
    return "?";
}

// The three fields every record starts with, for example "r 1500 4096". There is no space at the
// end: callers with more fields add their own, and the reader counts on single spaces between
// fields.
QByteArray RecordHead(CSessionRecord::EKind kind, int64_t nMs, int64_t nOffset) {
    return QByteArray(KindWord(kind)) + ' ' + QByteArray::number(static_cast<qlonglong>(nMs)) +
           ' ' + QByteArray::number(static_cast<qlonglong>(nOffset));
}

// Text kept on one line whatever it holds.
QByteArray OneLine(const QString& strText) {
    // A line break inside a setting, port name or stop reason would split the record in two, and
    // the reader would refuse the second half or take it for another record.
    QString strLine = strText;
    strLine.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
    return strLine.toUtf8();
}

// "COM8 (/dev/pts/3)" or the device path opened instead of a number.
QString CommLabel(const CMSComm& comm) {
    if (!comm.GetCommDevice().isEmpty()) return comm.GetCommDevice();
    QString strDevice = comm.PortDevice();
    if (!strDevice.isEmpty() && !strDevice.startsWith(QLatin1Char('/')))
        strDevice.prepend(QStringLiteral("/dev/"));  // Qt names /dev's devices without it
    return QStringLiteral("COM%1 (%2)").arg(comm.GetCommPort()).arg(strDevice);
}

}  // namespace

QString SessionBinPath(const QString& strName) {
    return BaseName(strName) + QStringLiteral(".bin");
}

QString SessionTimesPath(const QString& strName) {
    return BaseName(strName) + QStringLiteral(".times");
}

CSessionLog::CSessionLog() {
    m_flushTimer.setInterval(kFlushMs);
    // The tick collects line errors, checks the disk and writes pending records, in that order, so
    // errors found now go out in the same flush. Each step can end the log through Finish, which
    // is why m_bRunning is asked again before the next one. It runs from the Qt event loop, so
    // without one records wait until the size limit or the stop.
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] {
        if (!m_bRunning) return;
        if (m_pComm != nullptr) LineErrorsNow(m_pComm->GetLineErrors());
        if (m_bRunning && ++m_nTicks % kTicksPerDiskCheck == 0) CheckDisk();
        if (m_bRunning && !FlushTimes()) {
            Finish(QStringLiteral("无法写入 %1: %2")
                       .arg(Shown(TimesPath()), m_timesFile.errorString()),
                   true);
        }
    });
}

CSessionLog::~CSessionLog() {
    Stop();
    Detach();
}

// Ends a session still running, then creates both files or leaves neither behind: each failure
// after the first file exists removes what was created. pError must not be null, as each failure
// writes to it.
bool CSessionLog::Start(const QString& strName, int64_t nMaxBytes, QString* pError) {
    Stop();
    const QString strBin = SessionBinPath(strName);
    const QString strTimes = SessionTimesPath(strName);
    // Both names are checked before either file is created, so a leftover .times file alone is
    // enough to refuse the name.
    for (const QString& strPath : {strBin, strTimes}) {
        if (QFileInfo::exists(strPath)) {
            *pError = QStringLiteral("会话记录文件 %1 已存在, 不会覆盖它。").arg(Shown(strPath));
            return false;
        }
    }
    m_binFile.setFileName(strBin);
    m_timesFile.setFileName(strTimes);
    // NewOnly: a file another program creates meanwhile is not taken over either.
    if (!m_binFile.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *pError = QStringLiteral("无法创建 %1: %2").arg(Shown(strBin), m_binFile.errorString());
        return false;
    }
    if (!m_timesFile.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *pError = QStringLiteral("无法创建 %1: %2").arg(Shown(strTimes), m_timesFile.errorString());
        m_binFile.close();
        m_binFile.remove();
        return false;
    }
    m_nBinBytes = 0;
    m_nTimesBytes = 0;
    m_nMaxBytes = nMaxBytes;
    m_nTicks = 0;
    m_lineErrors = CLineErrors{};
    m_strStopReason.clear();
    m_timesPending = QByteArray(kMagic) + ' ' +
                     QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + '\n';
    m_clock.start();
    m_bRunning = true;
    // The header is written now rather than on the first tick, so a file that cannot be written
    // fails Start itself instead of stopping the log later.
    if (!FlushTimes()) {
        *pError = QStringLiteral("无法写入 %1: %2").arg(Shown(strTimes), m_timesFile.errorString());
        m_bRunning = false;
        m_binFile.close();
        m_timesFile.close();
        m_binFile.remove();
        m_timesFile.remove();
        return false;
    }
    m_flushTimer.start();
    return true;
}

// Follows pComm through its signals until Detach, Finish or the port object's destruction; the
// pointer is borrowed, not owned. An earlier port is let go even when the log is not running, but
// a new one is taken only while it runs.
void CSessionLog::Attach(CMSComm* pComm) {
    Detach();
    if (!m_bRunning) return;
    m_pComm = pComm;
    m_connections.push_back(QObject::connect(pComm, &CMSComm::InputTaken,
                                             [this](const QByteArray& bytes) { Received(bytes); }));
    m_connections.push_back(QObject::connect(pComm, &CMSComm::OutputGiven,
                                             [this](const QByteArray& bytes) { Sent(bytes); }));
    m_connections.push_back(QObject::connect(
        pComm, &CMSComm::ModemLineSet, [this](char cLine, bool bOn) { ModemLine(cLine, bOn); }));
    m_connections.push_back(QObject::connect(pComm, &CMSComm::OpenChanged, [this](bool bOpen) {
        if (!bOpen) {
            PortClosed();
            return;
        }
        // LineErrorsNow records only a total above the last one seen. Without this reset, a total
        // of 2 after an earlier 5 would go unrecorded.
        m_lineErrors = CLineErrors{};
        PortOpened(m_pComm->GetSettings(), CommLabel(*m_pComm));
    }));
    m_connections.push_back(QObject::connect(pComm, &QObject::destroyed, [this] { Detach(); }));
    // A port opened before the log was attached sends no OpenChanged for it, so its settings are
    // recorded here.
    if (pComm->GetPortOpen()) PortOpened(pComm->GetSettings(), CommLabel(*pComm));
}

// Can be called repeatedly: with nothing attached it changes nothing. The destroyed handler relies
// on it to drop m_pComm before a tick could use the dead object.
void CSessionLog::Detach() {
    for (const QMetaObject::Connection& connection : m_connections) QObject::disconnect(connection);
    m_connections.clear();
    m_pComm = nullptr;
}

void CSessionLog::Stop() {
    if (!m_bRunning) return;
    Finish(QStringLiteral("停止"), false);
}

// Appends the bytes to NAME.bin first and only then queues their record, so a record is never
// queued for bytes that failed to be written. The offset in the record is the size before this
// delivery.
void CSessionLog::Received(const QByteArray& bytes) {
    if (!m_bRunning || bytes.isEmpty()) return;
    int64_t nTake = bytes.size();
    // With a limit of 1000 and 900 bytes stored, a delivery of 150 is cut to 100, recorded as
    // offset 900 and length 100, and the log then stops. A delivery that fits exactly stops it
    // too. A limit of 0 means none.
    const bool bLimit = m_nMaxBytes > 0 && m_nBinBytes + nTake >= m_nMaxBytes;
    if (bLimit) nTake = m_nMaxBytes - m_nBinBytes;
    if (nTake > 0) {
        // A short write is asked again for the rest: the second says why (a full disk).
        int64_t nWritten = 0;
        while (nWritten < nTake) {
            const int64_t n = m_binFile.write(bytes.constData() + nWritten, nTake - nWritten);
            if (n <= 0) break;
            nWritten += n;
        }
        if (nWritten != nTake) {
            // A part written is cut off again: NAME.times only ever names whole deliveries.
            const QString strReason = m_binFile.errorString();
            // The error text was copied before this call because the resize can replace it.
            m_binFile.resize(m_nBinBytes);
            Finish(QStringLiteral("无法写入 %1: %2").arg(Shown(BinPath()), strReason), true);
            return;
        }
        AddRecord(RecordHead(CSessionRecord::EKind::Received, NowMs(), m_nBinBytes) + ' ' +
                  QByteArray::number(static_cast<qlonglong>(nTake)));
        m_nBinBytes += nTake;
    }
    if (bLimit) {
        Finish(QStringLiteral("%1 已达到大小上限 %2 字节").arg(Shown(BinPath())).arg(m_nMaxBytes),
               true);
    }
}

void CSessionLog::Sent(const QByteArray& bytes) {
    if (!m_bRunning || bytes.isEmpty()) return;
    // Sent bytes live in NAME.times as hex, not in NAME.bin. The offset tells how much had been
    // received when they went out.
    AddRecord(RecordHead(CSessionRecord::EKind::Sent, NowMs(), m_nBinBytes) + ' ' + bytes.toHex());
}

void CSessionLog::ModemLine(char cLine, bool bOn) {
    if (!m_bRunning) return;
    // 'D' stands for DTR; any other letter is recorded as RTS.
    const auto kind = cLine == 'D' ? CSessionRecord::EKind::Dtr : CSessionRecord::EKind::Rts;
    AddRecord(RecordHead(kind, NowMs(), m_nBinBytes) + (bOn ? " 1" : " 0"));
}

void CSessionLog::PortOpened(const QString& strSettings, const QString& strPort) {
    if (!m_bRunning) return;
    // Spaces are taken out of the settings because the reader ends them at the first space; the
    // port label after it may hold spaces of its own.
    AddRecord(RecordHead(CSessionRecord::EKind::Open, NowMs(), m_nBinBytes) + ' ' +
              OneLine(strSettings).replace(' ', "") + ' ' + OneLine(strPort));
}

void CSessionLog::PortClosed() {
    if (!m_bRunning) return;
    // The last error counts go in ahead of the close record, so they belong to the opening that is
    // ending.
    if (m_pComm != nullptr) LineErrorsNow(m_pComm->GetLineErrors());
    AddRecord(RecordHead(CSessionRecord::EKind::Close, NowMs(), m_nBinBytes));
    m_lineErrors = CLineErrors{};
}

// Writes the running counts, not the increase, and only when the total has grown. An idle or
// error-free port therefore adds no records however often the timer asks.
void CSessionLog::LineErrorsNow(const CLineErrors& errors) {
    if (!m_bRunning || !errors.bCounted || errors.Total() <= m_lineErrors.Total()) return;
    m_lineErrors = errors;
    AddRecord(RecordHead(CSessionRecord::EKind::LineErrors, NowMs(), m_nBinBytes) +
              QStringLiteral(" %1 %2 %3 %4 %5")
                  .arg(errors.nOverrun)
                  .arg(errors.nBufferOverrun)
                  .arg(errors.nFraming)
                  .arg(errors.nParity)
                  .arg(errors.nBreak)
                  .toLatin1());
}

void CSessionLog::Quiet() {
    if (!m_bRunning) return;
    AddRecord(RecordHead(CSessionRecord::EKind::Quiet, NowMs(), m_nBinBytes));
}

// Takes the line without its newline. Most calls only add to memory; one that reaches the size
// limit writes to the disk, and a failure there ends the log and detaches the port before this
// returns.
void CSessionLog::AddRecord(const QByteArray& line) {
    m_timesPending += line;
    m_timesPending += '\n';
    if (m_timesPending.size() >= kTimesFlushBytes && !FlushTimes()) {
        Finish(QStringLiteral("无法写入 %1: %2").arg(Shown(TimesPath()), m_timesFile.errorString()),
               true);
    }
}

// Writes all pending text or, as far as the file shows, none of it. On failure the text stays
// pending, so the flush in Finish tries it once more together with the stop record.
bool CSessionLog::FlushTimes() {
    if (m_timesPending.isEmpty()) return true;
    int64_t nWritten = 0;
    while (nWritten < m_timesPending.size()) {
        const int64_t n = m_timesFile.write(m_timesPending.constData() + nWritten,
                                            m_timesPending.size() - nWritten);
        if (n <= 0) break;
        nWritten += n;
    }
    if (nWritten != m_timesPending.size()) {
        // Whole lines only: a part of one would be read as a broken record.
        m_timesFile.resize(m_nTimesBytes);
        return false;
    }
    m_nTimesBytes += nWritten;
    m_timesPending.clear();
    return true;
}

void CSessionLog::CheckDisk() {
    const QStorageInfo storage(QFileInfo(BinPath()).absolutePath());
    // A volume that cannot be queried, or reports a negative size, does not count as full; the log
    // goes on and a real shortage shows up as a failed write.
    if (storage.isValid() && storage.bytesAvailable() >= 0 &&
        storage.bytesAvailable() < kReserveBytes) {
        Finish(QStringLiteral("磁盘空间不足 (%1 只剩 %2 KiB)")
                   .arg(Shown(storage.rootPath()))
                   .arg(storage.bytesAvailable() / 1024),
               true);
    }
}

// The one way a running log ends. bOwn is true when the log stops itself on an error, the size
// limit or a full disk: only then is the reason kept and m_fnStopped called, last of all, with
// both files closed.
void CSessionLog::Finish(const QString& strWhy, bool bOwn) {
    if (!m_bRunning) return;
    // This has to come before m_bRunning is cleared and the port detached, since LineErrorsNow
    // returns at once on a stopped log.
    if (m_pComm != nullptr && !bOwn) LineErrorsNow(m_pComm->GetLineErrors());
    m_bRunning = false;
    m_flushTimer.stop();
    Detach();
    m_timesPending += RecordHead(CSessionRecord::EKind::Stop, NowMs(), m_nBinBytes) + ' ' +
                      OneLine(strWhy) + '\n';
    // A stop record that cannot be written is dropped; a reader then finds m_bStopped false, as
    // for a log that was cut off.
    if (!FlushTimes()) m_timesPending.clear();
    m_binFile.close();
    m_timesFile.close();
    if (!bOwn) return;
    m_strStopReason = QStringLiteral("会话记录已停止: %1。").arg(strWhy);
    if (m_fnStopped) m_fnStopped(m_strStopReason);
}

// Parses into a local object and hands it over only at the end, so *pTimes is untouched on
// failure. nBinBytes is the actual size of NAME.bin, against which offsets are limited. pError
// must not be null.
bool ReadSessionTimes(const QString& strPath, int64_t nBinBytes, CSessionTimes* pTimes,
                      QString* pError) {
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *pError = QStringLiteral("无法打开 %1: %2").arg(Shown(strPath), file.errorString());
        return false;
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *pError = QStringLiteral("无法读取 %1: %2").arg(Shown(strPath), file.errorString());
        return false;
    }
    CSessionTimes times;
    const auto Bad = [&](int nLine, const char* pszWhy) {
        *pError = QStringLiteral("%1 第 %2 行不是会话记录的格式 (%3)。")
                      .arg(Shown(strPath))
                      .arg(nLine)
                      .arg(QLatin1String(pszWhy));
        return false;
    };
    // A last line without its end was being written when the log was cut off.
    const QList<QByteArray> lines = text.left(text.lastIndexOf('\n') + 1).split('\n');
    // Splitting after the last newline leaves an empty final item, so a complete header alone
    // gives two items. A file without any newline gives one and is refused.
    if (lines.size() < 2 || !lines[0].startsWith(kMagic)) return Bad(1, "no header");
    times.m_started = QDateTime::fromString(
        QString::fromUtf8(lines[0].mid(static_cast<int>(qstrlen(kMagic))).trimmed()),
        Qt::ISODateWithMs);
    int64_t nReceived = 0;
    int64_t nLastMs = 0;
    for (int n = 1; n < lines.size(); ++n) {
        const QByteArray& line = lines[n];
        if (line.isEmpty()) continue;
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 3) return Bad(n + 1, "too few fields");
        CSessionRecord record;
        bool bKnown = false;
        for (const auto kind :
             {CSessionRecord::EKind::Received, CSessionRecord::EKind::Sent,
              CSessionRecord::EKind::Dtr, CSessionRecord::EKind::Rts, CSessionRecord::EKind::Open,
              CSessionRecord::EKind::Close, CSessionRecord::EKind::LineErrors,
              CSessionRecord::EKind::Stop, CSessionRecord::EKind::Quiet}) {
            if (words[0] == KindWord(kind)) {
                record.m_kind = kind;
                bKnown = true;
            }
        }
        bool bMs = false;
        bool bOffset = false;
        record.m_nMs = words[1].toLongLong(&bMs);
        record.m_nOffset = words[2].toLongLong(&bOffset);
        // Unknown kinds may come from a later version: skipped, not refused.
        if (!bKnown) continue;
        // Times may repeat but not go back. Records of unknown kinds have been passed over by now,
        // so they need three fields but their numbers are not checked.
        if (!bMs || !bOffset || record.m_nMs < nLastMs || record.m_nOffset < 0)
            return Bad(n + 1, "time or offset");
        nLastMs = record.m_nMs;
        // Cuts the first three fields and their three spaces, keeping later spaces intact. For
        // "open 12 0 9600,n,8,1 COM8" that is 4 + 2 + 1 + 3 = 10 characters, so the rest starts at
        // "9600". A record with no more fields gives an empty rest.
        const QByteArray rest = line.mid(words[0].size() + words[1].size() + words[2].size() + 3);
        using EKind = CSessionRecord::EKind;
        switch (record.m_kind) {
            case EKind::Received: {
                bool bOk = false;
                record.m_nBytes = rest.toLongLong(&bOk);
                if (!bOk || record.m_nBytes <= 0 || record.m_nOffset != nReceived)
                    return Bad(n + 1, "delivery");
                if (record.m_nOffset >= nBinBytes) continue;  // NAME.bin was cut shorter
                record.m_nBytes = std::min(record.m_nBytes, nBinBytes - record.m_nOffset);
                nReceived += record.m_nBytes;
                break;
            }
            case EKind::Sent:
                record.m_bytes = QByteArray::fromHex(rest);
                // fromHex skips characters that are not hex digits, so the result is turned back
                // and compared: "4x1" decodes as "41" and is refused. Upper-case digits are
                // accepted.
                if (record.m_bytes.isEmpty() || record.m_bytes.toHex() != rest.toLower())
                    return Bad(n + 1, "sent bytes");
                break;
            case EKind::Dtr:
            case EKind::Rts:
                if (rest != "0" && rest != "1") return Bad(n + 1, "modem line");
                record.m_bOn = rest == "1";
                break;
            case EKind::Open: {
                const int nSpace = rest.indexOf(' ');
                record.m_strSettings = QString::fromUtf8(nSpace < 0 ? rest : rest.left(nSpace));
                record.m_strText = nSpace < 0 ? QString() : QString::fromUtf8(rest.mid(nSpace + 1));
                // The session takes the settings of its first opening that has any; later ones
                // stay in their own records.
                if (times.m_strSettings.isEmpty()) times.m_strSettings = record.m_strSettings;
                break;
            }
            case EKind::LineErrors: {
                const QList<QByteArray> counts = rest.split(' ');
                if (counts.size() != 5) return Bad(n + 1, "line errors");
                // The order must match the five numbers LineErrorsNow writes.
                qint64* pCounts[] = {&record.m_errors.nOverrun, &record.m_errors.nBufferOverrun,
                                     &record.m_errors.nFraming, &record.m_errors.nParity,
                                     &record.m_errors.nBreak};
                for (int i = 0; i < 5; ++i) {
                    bool bOk = false;
                    *pCounts[i] = counts[i].toLongLong(&bOk);
                    if (!bOk) return Bad(n + 1, "line errors");
                }
                record.m_errors.bCounted = true;
                break;
            }
            case EKind::Stop:
                record.m_strText = QString::fromUtf8(rest);
                times.m_bStopped = true;
                break;
            case EKind::Close:
            case EKind::Quiet:
                break;
        }
        // Events after the end of a shortened NAME.bin move back to its end: offset 500 with 300
        // bytes present becomes 300.
        record.m_nOffset = std::min(record.m_nOffset, nBinBytes);
        times.m_records.push_back(std::move(record));
    }
    *pTimes = std::move(times);
    return true;
}
