// pixlane-cli log: every byte the port receives kept as it came, with its timing, no framing.
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "frames/SessionLog.h"
#include "serial/MSComm.h"

namespace {

// Records what the port receives until something ends the run. Reading is what drives the log:
// each Take empties the port's input, and the attached CSessionLog sees those bytes as they are
// handed out. A lost port, a stop by the log, the time limit and a signal all end in Finish, which
// settles the exit status and leaves the event loop. Run then stops the log, closes the port and
// prints both file paths, whatever the status.
constexpr int kTickMs = 50;

class CLogCommand {
public:
    CLogCommand(const CCliOptions& options, CCliConsole& console)
        : m_options(options), m_console(console) {}

    int Run() {
        const QString strOpenError = OpenCliPort(m_comm, m_options);
        if (!strOpenError.isEmpty()) {
            m_console.Error(strOpenError);
            return kExitPortOpen;
        }
        QString strError;
        if (!m_log.Start(m_options.m_strLogName, m_options.m_nLogMaxBytes, &strError)) {
            m_console.Error(strError);
            // This return skips the clean-up at the end of Run, so the port is closed here.
            m_comm.SetPortOpen(false);
            return kExitWriteFailed;
        }
        m_log.Attach(&m_comm);
        // Reaching a limit of 1000000 bytes ends with kExitOk, while a stop at 400000 is a write
        // failure. Without a limit each stop by the log is a failure.
        m_log.SetStopHandler([this](const QString& strWhy) {
            // The size limit is an end the user asked for; anything else a failure.
            const bool bLimit =
                m_options.m_nLogMaxBytes > 0 && m_log.BytesLogged() >= m_options.m_nLogMaxBytes;
            if (bLimit) {
                m_console.Note(strWhy);
                Finish(kExitOk);
            } else {
                m_console.Error(strWhy);
                Finish(kExitWriteFailed);
            }
        });
        m_console.Note(
            QStringLiteral("记录 %1 (设置 %2) 收到的每个字节到 %3, 时间到 %4%5; Ctrl-C 停止。")
                .arg(CliPortLabel(m_comm, m_options), m_comm.GetSettings(),
                     QDir::toNativeSeparators(m_log.BinPath()),
                     QDir::toNativeSeparators(m_log.TimesPath()),
                     m_options.m_nLogMs > 0
                         ? QStringLiteral(", %1 后结束").arg(DurationText(m_options.m_nLogMs))
                         : QString()));

        QObject::connect(&m_comm, &CMSComm::OnComm, &m_loop, [this] { OnComm(); });
        QTimer tick;
        tick.setInterval(kTickMs);
        QObject::connect(&tick, &QTimer::timeout, &m_loop, [this] { OnTick(); });
        tick.start();
        // Reads once more before finishing, so bytes still waiting when the time is up are logged
        // too. Without a time limit it is never started.
        CTimeout until([this] {
            Take();
            Finish(kExitOk);
        });
        if (m_options.m_nLogMs > 0) until.Start(m_options.m_nLogMs);
        // Finish may already have run. An exit() made before exec() is forgotten when the loop
        // starts, so without this test the run would not end.
        const int nExit = m_bFinished ? m_nExit : m_loop.exec();
        m_log.Stop();
        if (m_comm.GetPortOpen()) m_comm.SetPortOpen(false);
        m_console.Progress(QString(), true);
        m_console.Result(QDir::toNativeSeparators(m_log.BinPath()));
        m_console.Result(QDir::toNativeSeparators(m_log.TimesPath()));
        m_console.Note(QStringLiteral("记录了 %1 字节 (%2 次到达), 用时 %3。")
                           .arg(m_log.BytesLogged())
                           .arg(m_nDeliveries)
                           .arg(DurationText(m_console.ElapsedMs())));
        return nExit;
    }

private:
    void OnComm() {
        if (m_comm.GetCommEvent() == comEventPortLost) {
            m_console.Error(m_comm.LastFault());
            Finish(kExitPortLost);
            return;
        }
        Take();
    }

    // Shared by the port event, the time limit and the interrupt, so each of them leaves the input
    // read. Only reads that return bytes count as deliveries.
    void Take() {
        try {
            // The log sees what the port hands out; nothing else is done with it here.
            if (m_comm.GetPortOpen() && !m_comm.GetInput().isEmpty()) ++m_nDeliveries;
        } catch (const CCommException&) {
            // the port was lost: its event reports it
        }
    }

    void OnTick() {
        if (const int nSignal = InterruptSignal(); nSignal != 0 && !m_bFinished) {
            Take();
            m_console.Error(QStringLiteral("已中断。"));
            // The shell's convention for a signal: SIGINT is 2 and gives 130, SIGTERM is 15 and
            // gives 143.
            Finish(128 + nSignal);
            return;
        }
        m_console.Progress(QStringLiteral("已记录 %1 字节 | %2 | %3")
                               .arg(m_log.BytesLogged())
                               .arg(RateText(m_log.BytesLogged(), m_console.ElapsedMs()))
                               .arg(DurationText(m_console.ElapsedMs())));
    }

    // The first reason wins: a log that stops after the port was lost does not replace
    // kExitPortLost.
    void Finish(int nExit) {
        if (m_bFinished) return;
        m_bFinished = true;
        m_nExit = nExit;
        m_loop.exit(nExit);
    }

    const CCliOptions& m_options;
    CCliConsole& m_console;
    // Declared before the log that is attached to it, so it is destroyed after that log.
    CMSComm m_comm;
    CSessionLog m_log;
    QEventLoop m_loop;
    bool m_bFinished = false;
    int m_nExit = kExitOk;
    int64_t m_nDeliveries = 0;
};

}  // namespace

int RunLog(const CCliOptions& options, CCliConsole& console) {
    CLogCommand command(options, console);
    return command.Run();
}
