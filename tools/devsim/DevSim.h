// The simulated device: a pseudo-terminal linked as a port, sending and receiving frames.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <opencv2/core.hpp>

#include "cli/ConsoleLine.h"
#include "frames/FrameSplitter.h"
#include "tools/devsim/DevSimCore.h"

class QSocketNotifier;

class CDevSim : public QObject {
public:
    // image: the fitted W x H frame to send, or empty to send options.m_pattern.
    CDevSim(const CDevSimOptions& options, const cv::Mat& image);
    ~CDevSim() override;

    // Opens the line, links it and starts the sending mode. False with *pError on failure.
    bool Start(QString* pError);

private:
    void QueueFrame();
    void StartNextFrame();
    void PumpSend();
    // Turns the rest of the frame into what a UART at the PC's rate (from the pty's settings)
    // reads, when that rate is not the one the rest was read at.
    void ReadAsUartAtPcRate();
    void FinishFrame();
    void CheckDrained();
    void ReadFromPc();
    // Counts the polls in bytes from the PC and sends a frame for each (or starts the stream).
    void TakePolls(const QByteArray& bytes);
    void ReadStdin();
    void ShowProgress(bool bForce);
    void RemoveLink();

    CDevSimOptions m_options;
    cv::Mat m_image;
    std::unique_ptr<CStatusLine> m_pStatus;

    int m_nMaster = -1;
    int m_nSlave = -1;  // held so the line stays up while the app opens and closes it
    QString m_strSlavePath;
    QString m_strLinkPath;

    QSocketNotifier* m_pReadNotifier = nullptr;
    QSocketNotifier* m_pWriteNotifier = nullptr;
    QSocketNotifier* m_pStdinNotifier = nullptr;
    QTimer m_paceTimer;
    QTimer m_everyTimer;
    QTimer m_drainTimer;
    QTimer m_stallTimer;  // reports a frame from the PC that stopped coming midway
    QTimer m_pauseTimer;  // a pause inside a frame (--pause-every)
    QElapsedTimer m_clock;

    // Sending
    int m_nQueued = 0;
    int m_nSentFrames = 0;
    QByteArray m_sending;  // empty: the line is idle
    qsizetype m_nSent = 0;
    qint64 m_nStreamOffset = 0;  // of the next frame's first byte, a dropped byte counted
    int64_t m_nPaceStartMs = 0;  // pacing counts from here, so a stalled reader gets no burst
    qsizetype m_nSentAtPaceStart = 0;
    // The pace of the bytes sent: the device's rate, scaled when the PC reads at another rate.
    int m_nSendBaud = 0;
    int m_nPcBaudSaid = 0;
    // --uart: the frame as the device sends it; m_sending from m_nReadFrom on is what the PC's
    // rate m_nReadBaud reads of it from m_nDeviceFrom on.
    QByteArray m_deviceLine;
    qsizetype m_nDeviceFrom = 0;
    qsizetype m_nReadFrom = 0;
    int m_nReadBaud = 0;
    int m_nQuietDrainChecks = 0;
    qsizetype m_nPausedAt = 0;  // where the frame last paused (--pause-every)

    // Receiving
    CFrameSplitter m_splitter;
    int m_nReceivedFrames = 0;
    QByteArray m_pollTail;  // the end of what the PC sent that may begin a poll
    int m_nPolls = 0;
};
