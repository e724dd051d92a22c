// CSessionLog: every byte a port received kept in NAME.bin, with NAME.times saying when it came,
// what the PC sent and how the port was set; and the reader of such a pair.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

#include "serial/LineErrors.h"

class CMSComm;

// NAME.bin for NAME, "NAME.bin" or "NAME.times".
QString SessionBinPath(const QString& strName);
// NAME.times for the same.
QString SessionTimesPath(const QString& strName);

// Writes a session log. Lives on the thread of the port it follows; everything it is told is
// written at once (NAME.bin unbuffered, NAME.times at least every 250 ms).
class CSessionLog {
public:
    CSessionLog();
    ~CSessionLog();
    CSessionLog(const CSessionLog&) = delete;
    CSessionLog& operator=(const CSessionLog&) = delete;

    // Creates NAME.bin and NAME.times; neither may exist yet. nMaxBytes > 0 ends the log once
    // NAME.bin holds that many bytes. False with the reason in *pError.
    bool Start(const QString& strName, int64_t nMaxBytes, QString* pError);
    // Follows pComm until Stop: what it hands out and sends, its modem lines, its opening and
    // closing, its line errors as they rise. An open port is noted as opened now.
    void Attach(CMSComm* pComm);
    // Ends the log (the files stay whole); nothing happens when it is not running.
    void Stop();
    bool IsRunning() const { return m_bRunning; }
    // Called once when the log stops on its own (disk full, a write failed, the size limit),
    // with the reason, which StopReason keeps.
    void SetStopHandler(std::function<void(const QString&)> fnStopped) {
        m_fnStopped = std::move(fnStopped);
    }
    const QString& StopReason() const { return m_strStopReason; }
    int64_t BytesLogged() const { return m_nBinBytes; }
    QString BinPath() const { return m_binFile.fileName(); }
    QString TimesPath() const { return m_timesFile.fileName(); }

    // What Attach feeds in; callable directly for a port of another kind.
    void Received(const QByteArray& bytes);
    void Sent(const QByteArray& bytes);
    void ModemLine(char cLine, bool bOn);
    void PortOpened(const QString& strSettings, const QString& strPort);
    void PortClosed();
    void LineErrorsNow(const CLineErrors& errors);
    // A reader that cuts frames at pauses found the line quiet now (its gap ran out with
    // nothing waiting), so a later decode cuts where it cut.
    void Quiet();

private:
    int64_t NowMs() const { return m_clock.elapsed(); }
    void AddRecord(const QByteArray& line);
    bool FlushTimes();
    void CheckDisk();
    // Ends the log with a last record saying why; bOwn: not the caller's Stop.
    void Finish(const QString& strWhy, bool bOwn);
    void Detach();

    QFile m_binFile;
    QFile m_timesFile;
    QByteArray m_timesPending;
    int64_t m_nTimesBytes = 0;  // what NAME.times holds, whole lines only
    int64_t m_nBinBytes = 0;
    int64_t m_nMaxBytes = 0;
    bool m_bRunning = false;
    QElapsedTimer m_clock;
    QTimer m_flushTimer;
    int m_nTicks = 0;
    CMSComm* m_pComm = nullptr;
    std::vector<QMetaObject::Connection> m_connections;
    CLineErrors m_lineErrors;
    QString m_strStopReason;
    std::function<void(const QString&)> m_fnStopped;
};

// One record of NAME.times. m_nOffset: for Received where its bytes start in NAME.bin, for the
// others how many bytes had come before it.
struct CSessionRecord {
    enum class EKind : uint8_t { Received, Sent, Dtr, Rts, Open, Close, LineErrors, Stop, Quiet };
    EKind m_kind = EKind::Received;
    int64_t m_nMs = 0;  // since the log started
    int64_t m_nOffset = 0;
    int64_t m_nBytes = 0;   // Received: how many
    QByteArray m_bytes;     // Sent
    bool m_bOn = false;     // Dtr, Rts
    CLineErrors m_errors;   // LineErrors: counted since the port opened
    QString m_strText;      // Open: the port; Stop: why
    QString m_strSettings;  // Open
};

struct CSessionTimes {
    QDateTime m_started;                    // local time the log started
    std::vector<CSessionRecord> m_records;  // in the order they happened
    // The settings of the first opening, empty when the log never saw one.
    QString m_strSettings;
    bool m_bStopped = false;  // the log's last record is there (not cut off by a crash)
};

// Reads NAME.times. Records past nBinBytes (the size of NAME.bin) are cut to it, so a pair cut
// off at any moment reads; a last line without its end is ignored. False with *pError naming
// the line when the file is not a session log.
bool ReadSessionTimes(const QString& strPath, int64_t nBinBytes, CSessionTimes* pTimes,
                      QString* pError);
