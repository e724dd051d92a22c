// pixlane-cli capture: frames from the device, cut by size and by quiet gaps, saved as files.
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <opencv2/core.hpp>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "frames/FrameCodec.h"
#include "frames/FrameFile.h"
#include "frames/FrameSplitter.h"
#include "serial/MSComm.h"

namespace {

constexpr int kTickMs = 50;

// Decodes frame as 保存 does and writes it into the --out folder under the local time's name.
bool SaveFrame(const QByteArray& frame, const CCliOptions& options, QString* pPath,
               QString* pError) {
    const char* pszExtension = FrameFormatExtension(options.m_format);
    *pPath = NewFramePath(options.m_strOutDir, pszExtension);
    if (options.m_format == EFrameFormat::Raw) return WriteFrameBytes(frame, *pPath, pError);
    cv::Mat image = cv::Mat::zeros(options.m_nHeight, options.m_nWidth, CV_8UC3);
    DecodeFrame565(frame, static_cast<int32_t>(frame.size()), image);
    return WriteFrameImage(image, *pPath, pszExtension, pError);
}

class CCapture {
public:
    CCapture(const CCliOptions& options, CCliConsole& console)
        : m_options(options),
          m_console(console),
          m_splitter(qsizetype{options.m_nWidth} * options.m_nHeight * 2) {}

    int Run() {
        if (!PrepareOutDir()) return kExitWriteFailed;
        const QString strOpenError = OpenCliPort(m_comm, m_options);
        if (!strOpenError.isEmpty()) {
            m_console.Error(strOpenError);
            return kExitPortOpen;
        }
        const std::optional<CSerialSettings> settings =
            ParseSerialSettings(m_options.m_strSettings, nullptr);
        const int nGapMs = m_options.m_nGapMs > 0 ? m_options.m_nGapMs : DefaultGapMs(*settings);
        m_console.Note(
            QStringLiteral("从 %1 接收 %2 × %3 的帧 (每帧 %4 字节), 设置 %5, 静默超过 %6 ms "
                           "即结束一帧%7; Ctrl-C 停止。")
                .arg(CliPortLabel(m_comm, m_options))
                .arg(m_options.m_nWidth)
                .arg(m_options.m_nHeight)
                .arg(m_splitter.FrameBytes())
                .arg(m_comm.GetSettings())
                .arg(nGapMs)
                .arg(m_options.m_nCount > 0
                         ? QStringLiteral(", 保存 %1 帧后结束").arg(m_options.m_nCount)
                         : QString()));

        QObject::connect(&m_comm, &CMSComm::OnComm, &m_loop, [this] { OnComm(); });
        m_gapTimer.setSingleShot(true);
        m_gapTimer.setInterval(nGapMs);
        QObject::connect(&m_gapTimer, &QTimer::timeout, &m_loop, [this] { OnGap(); });
        QTimer tick;
        tick.setInterval(kTickMs);
        QObject::connect(&tick, &QTimer::timeout, &m_loop, [this] { OnTick(); });
        tick.start();
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &m_loop, [this] { OnTimeout(); });
        if (m_options.m_nTimeoutMs > 0) {
            timeout.start(static_cast<int>(std::min<int64_t>(m_options.m_nTimeoutMs, INT32_MAX)));
        }
        ShowProgress(true);
        const int nExit = m_loop.exec();
        m_lineErrors = m_comm.GetLineErrors();  // the summary comes after the port is closed
        if (m_comm.GetPortOpen()) m_comm.SetPortOpen(false);
        m_console.Progress(QString(), true);
        m_console.Note(Summary());
        return nExit;
    }

private:
    bool PrepareOutDir() {
        const QString& strDir = m_options.m_strOutDir;
        const QFileInfo info(strDir);
        if (info.exists() && !info.isDir()) {
            m_console.Error(QStringLiteral("输出文件夹 \"%1\" 是一个文件, 不是文件夹。")
                                .arg(QDir::toNativeSeparators(strDir)));
            return false;
        }
        if (!QDir().mkpath(strDir)) {
            m_console.Error(QStringLiteral("无法创建输出文件夹 \"%1\"。")
                                .arg(QDir::toNativeSeparators(strDir)));
            return false;
        }
        return true;
    }

    void OnComm() {
        if (m_comm.GetCommEvent() == comEventPortLost) {
            m_console.Error(m_comm.LastFault());
            Finish(kExitPortLost);
            return;
        }
        Take();
    }

    // Takes what the port holds; true when anything came.
    bool Take() {
        QByteArray input;
        try {
            if (m_comm.GetPortOpen()) input = m_comm.GetInput();
        } catch (const CCommException&) {
            return false;  // the port was lost: its event reports it
        }
        if (input.isEmpty() || m_bFinished) return false;
        if (m_nBytes == 0) m_nFirstByteMs = m_console.ElapsedMs();
        m_nBytes += input.size();
        const QList<QByteArray> frames = m_splitter.Append(input);
        for (const QByteArray& frame : frames) {
            if (!Save(frame)) return true;
        }
        if (m_splitter.PendingBytes() > 0) {
            m_gapTimer.start();
        } else {
            m_gapTimer.stop();
        }
        ShowProgress(!frames.isEmpty());
        return true;
    }

    bool Save(const QByteArray& frame) {
        QString strPath;
        QString strError;
        if (!SaveFrame(frame, m_options, &strPath, &strError)) {
            m_console.Error(strError);
            Finish(kExitWriteFailed);
            return false;
        }
        ++m_nSaved;
        m_console.Result(QDir::toNativeSeparators(strPath));
        if (!m_console.IsTerminal()) {
            m_console.Note(QStringLiteral("已保存第 %1 帧 (%2 字节, %3)")
                               .arg(m_nSaved)
                               .arg(frame.size())
                               .arg(RateText(m_nBytes, m_console.ElapsedMs() - m_nFirstByteMs)));
        }
        if (m_options.m_nCount > 0 && m_nSaved >= m_options.m_nCount) {
            Finish(kExitOk);
            return false;
        }
        return true;
    }

    void OnGap() {
        // Bytes the system holds while this process was kept from running are no gap.
        if (Take() || m_bFinished) return;
        const qsizetype nHad = m_splitter.DropPending();
        if (nHad == 0) return;
        ++m_nDropped;
        m_console.Note(QStringLiteral("一帧不完整: 只收到 %1 / %2 字节后线路静默了 %3 ms, 已丢弃; "
                                      "下一个字节开始新的一帧。")
                           .arg(nHad)
                           .arg(m_splitter.FrameBytes())
                           .arg(m_gapTimer.interval()));
        ShowProgress(true);
    }

    void OnTick() {
        if (const int nSignal = InterruptSignal(); nSignal != 0 && !m_bFinished) {
            Take();  // what arrived before the signal still counts
            if (m_bFinished) return;
            const qsizetype nPending = m_splitter.DropPending();
            m_console.Error(nPending > 0
                                ? QStringLiteral("已中断; 进行中的一帧 (%1 / %2 字节) 已丢弃。")
                                      .arg(nPending)
                                      .arg(m_splitter.FrameBytes())
                                : QStringLiteral("已中断。"));
            Finish(128 + nSignal);
            return;
        }
        ShowProgress(false);
    }

    void OnTimeout() {
        if (m_bFinished) return;
        m_console.Error(QStringLiteral("等待超时 (%1): 已保存 %2 帧%3。")
                            .arg(DurationText(m_options.m_nTimeoutMs))
                            .arg(m_nSaved)
                            .arg(m_options.m_nCount > 0
                                     ? QStringLiteral(", 要求 %1 帧").arg(m_options.m_nCount)
                                     : QString()));
        Finish(kExitTimeout);
    }

    void Finish(int nExit) {
        if (m_bFinished) return;
        m_bFinished = true;
        m_gapTimer.stop();
        m_loop.exit(nExit);
    }

    // Short enough for an 80-column terminal: a wrapped line cannot be redrawn in place.
    void ShowProgress(bool bForce) {
        const int64_t nNowMs = m_console.ElapsedMs();
        QString strText = QStringLiteral("第 %1 帧 %2/%3 字节 | 已保存 %4")
                              .arg(m_nSaved + 1)
                              .arg(m_splitter.PendingBytes())
                              .arg(m_splitter.FrameBytes())
                              .arg(m_nSaved);
        if (m_options.m_nCount > 0) strText += QStringLiteral("/%1").arg(m_options.m_nCount);
        if (m_nDropped > 0) strText += QStringLiteral(", 丢弃 %1").arg(m_nDropped);
        const qint64 nLineErrors = m_comm.GetLineErrors().Total();
        if (nLineErrors > 0) strText += QStringLiteral(", 线路错误 %1").arg(nLineErrors);
        strText += QStringLiteral(" | %1 | %2")
                       .arg(m_nBytes > 0 ? RateText(m_nBytes, nNowMs - m_nFirstByteMs)
                                         : QStringLiteral("等待数据"))
                       .arg(DurationText(nNowMs));
        m_console.Progress(strText, bForce);
    }

    QString Summary() const {
        QString strSummary =
            QStringLiteral("保存了 %1 帧, 丢弃了 %2 个不完整的帧, 共收到 %3 字节, 用时 %4。")
                .arg(m_nSaved)
                .arg(m_nDropped)
                .arg(m_nBytes)
                .arg(DurationText(m_console.ElapsedMs()));
        // Where the driver counts them (not on a pseudo-terminal).
        const QString strErrors = m_lineErrors.Text();
        if (!strErrors.isEmpty()) strSummary += QStringLiteral(" %1。").arg(strErrors);
        return strSummary;
    }

    const CCliOptions& m_options;
    CCliConsole& m_console;
    CMSComm m_comm;
    CLineErrors m_lineErrors;
    CFrameSplitter m_splitter;
    QEventLoop m_loop;
    QTimer m_gapTimer;
    bool m_bFinished = false;
    int m_nSaved = 0;
    int m_nDropped = 0;
    int64_t m_nBytes = 0;
    int64_t m_nFirstByteMs = 0;
};

}  // namespace

int RunCapture(const CCliOptions& options, CCliConsole& console) {
    CCapture capture(options, console);
    return capture.Run();
}
