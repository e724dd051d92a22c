// pixlane-cli send: the frame 发送 sends, out through the port, waiting until it has gone.
#include <QEventLoop>
#include <QTimer>
#include <opencv2/core.hpp>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "frames/FrameCodec.h"
#include "frames/ImageLoad.h"
#include "serial/MSComm.h"

namespace {

// Sends one image as a single frame and waits until the device has taken it. The image is loaded,
// checked and encoded before the port opens, so unusable input never reaches the device. The frame
// is then queued and the port closed at once, while the control goes on draining in the
// background. OnTick follows that drain until it is over, and a lost port, the timeout or a signal
// can end the wait sooner through Finish.
constexpr int kTickMs = 50;
// Off a terminal, a plain progress line each time another tenth has gone out.
constexpr int kPlainSteps = 10;

class CSend {
public:
    CSend(const CCliOptions& options, CCliConsole& console)
        : m_options(options), m_console(console) {}

    int Run() {
        QString strError;
        const cv::Mat image = LoadImageFile(m_options.m_strInput, &strError);
        if (image.empty()) {
            m_console.Error(strError);
            return kExitReadFailed;
        }
        const QString strRefusal =
            CheckSendImage(image, m_options.m_strInput, m_options.m_nWidth, m_options.m_nHeight);
        if (!strRefusal.isEmpty()) {
            m_console.Error(strRefusal);
            return kExitReadFailed;
        }
        const QByteArray frame = EncodeSendFrame(image, m_options.m_nWidth, m_options.m_nHeight);
        // The send frame has one byte per pixel, so 320 × 240 makes 76800 bytes.
        m_nTotal = frame.size();

        strError = OpenCliPort(m_comm, m_options);
        if (!strError.isEmpty()) {
            m_console.Error(strError);
            return kExitPortOpen;
        }
        m_console.Note(QStringLiteral("向 %1 发送 %2 × %3 的一帧 (%4 字节), 设置 %5, 约需 %6。")
                           .arg(CliPortLabel(m_comm, m_options))
                           .arg(m_options.m_nWidth)
                           .arg(m_options.m_nHeight)
                           .arg(m_nTotal)
                           .arg(m_comm.GetSettings())
                           .arg(DurationText(LineTimeMs(
                               *ParseSerialSettings(m_comm.GetSettings(), nullptr), m_nTotal))));
        try {
            m_comm.SetOutput(frame);
            // Closed for us at once; the control keeps the device until the system's output
            // queue is empty and gives it up with one report if the device stops taking data.
            m_comm.SetPortOpen(false);
        } catch (const CCommException& e) {
            m_console.Error(e.Description());
            return kExitPortLost;
        }

        // Connected only after the output was queued; from here on a lost port is the one event
        // that matters.
        QObject::connect(&m_comm, &CMSComm::OnComm, &m_loop, [this] {
            if (m_comm.GetCommEvent() != comEventPortLost) return;
            m_console.Error(m_comm.LastFault());
            Finish(kExitPortLost);
        });
        QTimer tick;
        tick.setInterval(kTickMs);
        QObject::connect(&tick, &QTimer::timeout, &m_loop, [this] { OnTick(); });
        tick.start();
        // Abandon comes first because its message needs the count of bytes still pending; Finish
        // then sets the status.
        CTimeout timeout([this] {
            Abandon(QStringLiteral("发送超时 (%1)").arg(DurationText(m_options.m_nTimeoutMs)));
            Finish(kExitTimeout);
        });
        if (m_options.m_nTimeoutMs > 0) timeout.Start(m_options.m_nTimeoutMs);
        // The first look comes at once instead of after 50 ms, so a frame already gone finishes
        // here. The loop must then not start, since exec() would forget that exit.
        OnTick();
        const int nExit = m_bFinished ? m_nExit : m_loop.exec();
        m_console.Progress(QString(), true);
        if (nExit == kExitOk) {
            m_console.Note(QStringLiteral("已发出 %1 字节, 用时 %2。")
                               .arg(m_nTotal)
                               .arg(DurationText(m_console.ElapsedMs())));
        }
        return nExit;
    }

private:
    void OnTick() {
        // A tick that comes after the end must not report or abandon a second time.
        if (m_bFinished) return;
        if (const int nSignal = InterruptSignal(); nSignal != 0) {
            Abandon(QStringLiteral("已中断"));
            Finish(128 + nSignal);
            return;
        }
        const qint64 nPending = m_comm.PendingOutput();
        // With 76800 bytes in all and 19200 pending, 57600 are done: 75 percent, and step 7 of the
        // plain progress.
        const int64_t nDone = m_nTotal - nPending;
        const int64_t nNowMs = m_console.ElapsedMs();
        // Sent means the system's output queue is empty and the device let go (tcdrain, close),
        // not merely handed over.
        if (!m_comm.Draining()) {
            Finish(kExitOk);
            return;
        }
        const QString strText = QStringLiteral("已发出 %1/%2 字节 (%3%) | %4 | 剩余约 %5")
                                    .arg(nDone)
                                    .arg(m_nTotal)
                                    .arg(nDone * 100 / std::max<int64_t>(m_nTotal, 1))
                                    .arg(RateText(nDone, nNowMs))
                                    .arg(DurationText(m_comm.PendingOutputMs()));
        if (m_console.IsTerminal()) {
            m_console.Progress(strText);
        } else if (const int nStep = static_cast<int>(nDone * kPlainSteps / m_nTotal);
                   nStep > m_nPlainStep) {
            // Remembers the last tenth shown, so ticks within the same tenth stay silent. A jump
            // from step 3 to step 6 prints one line, not three.
            m_nPlainStep = nStep;
            m_console.Note(strText);
        }
    }

    // The device keeps only part of the frame.
    void Abandon(const QString& strWhy) {
        // Read before the output is discarded, since the message has to tell how much was never
        // sent.
        const qint64 nPending = m_comm.PendingOutput();
        m_comm.DiscardOutput();
        m_console.Error(QStringLiteral("%1: 还有 %2 / %3 字节未发出, 已放弃; 设备只收到了部分帧。")
                            .arg(strWhy)
                            .arg(nPending)
                            .arg(m_nTotal));
    }

    // Only the first call counts. The status is also kept in m_nExit, for an end that comes before
    // the loop runs.
    void Finish(int nExit) {
        if (m_bFinished) return;
        m_bFinished = true;
        m_nExit = nExit;
        m_loop.exit(nExit);
    }

    const CCliOptions& m_options;
    CCliConsole& m_console;
    CMSComm m_comm;
    QEventLoop m_loop;
    int64_t m_nTotal = 0;
    int m_nPlainStep = 0;
    bool m_bFinished = false;
    int m_nExit = kExitOk;
};

}  // namespace

int RunSend(const CCliOptions& options, CCliConsole& console) {
    CSend send(options, console);
    return send.Run();
}
