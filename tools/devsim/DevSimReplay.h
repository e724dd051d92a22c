// CDevSimReplay: the simulated device playing back a session log with its original timing.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "cli/ConsoleLine.h"
#include "frames/SessionLog.h"
#include "tools/devsim/DevSimCore.h"

class QSocketNotifier;

class CDevSimReplay : public QObject {
public:
    explicit CDevSimReplay(const CDevSimOptions& options);
    ~CDevSimReplay() override;

    // Reads the log, opens the line and links it, then waits for the PC. False with *pError.
    bool Start(QString* pError);

private:
    bool OpenLine(QString* pError);
    // Plays what is due now; arms the timer for what comes later.
    void Step();
    void ReadFromPc();
    void WritePending();
    void CheckPcOpened();
    void BeginReplay();
    void CheckDrained();
    // Wall-clock ms at which a record logged at nLogMs is due.
    int64_t DueMs(int64_t nLogMs) const;

    CDevSimOptions m_options;
    std::unique_ptr<CStatusLine> m_pStatus;
    QFile m_binFile;
    const uchar* m_pBin = nullptr;
    QByteArray m_binCopy;  // when the file cannot be mapped
    CSessionTimes m_times;
    size_t m_nNext = 0;

    int m_nMaster = -1;
    int m_nSlave = -1;
    QString m_strSlavePath;
    QString m_strLinkPath;
    QSocketNotifier* m_pReadNotifier = nullptr;
    QSocketNotifier* m_pWriteNotifier = nullptr;
    QTimer m_stepTimer;
    QTimer m_openTimer;
    QTimer m_drainTimer;
    QElapsedTimer m_clock;
    QByteArray m_initialAttributes;  // the line as we set it: a change means the PC opened it

    bool m_bStarted = false;
    // The log's time nAnchorLogMs is played at m_nAnchorWallMs; a poll moves both.
    int64_t m_nAnchorWallMs = 0;
    int64_t m_nAnchorLogMs = 0;
    QByteArray m_pending;  // of the delivery being written
    QByteArray m_fromPc;   // what the PC sent that no logged poll has matched yet
    int64_t m_nBytesSent = 0;
    int m_nPollsMatched = 0;
    int m_nQuietDrainChecks = 0;
};
