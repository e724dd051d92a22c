// pixlane-cli capture: frames from the device, cut by the wire format (by default bare 5-6-5
// frames after a quiet gap), asked for with a poll when the device wants one, saved as files.
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <opencv2/core.hpp>
#include <vector>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "frames/FrameFile.h"
#include "frames/ImageIo.h"
#include "frames/SessionLog.h"
#include "frames/WireFramer.h"
#include "frames/WirePixels.h"
#include "serial/MSComm.h"
#include "serial/PortLoss.h"
#include "serial/PortNaming.h"

namespace {

// How often a pending signal is looked for and the progress line refreshed.
constexpr int kTickMs = 50;
// With --reconnect, a lost port's device is looked for this often.
constexpr int kReconnectMs = 500;

// One run of the command. Bytes go from the port through Take to the framer, which appends events
// to m_events; HandleEvents then saves frames and reports the rest. Quiet on the line reaches the
// framer through OnGap. The callbacks run from m_loop, and whichever of them ends the run does so
// through Finish, which sets the exit code that Run returns.
class CCapture {
public:
    // The wire format is copied because Run fills in its gap; options and console are held by
    // reference and must outlive the object.
    CCapture(const CCliOptions& options, CCliConsole& console)
        : m_options(options), m_console(console), m_wire(options.m_wire) {}

    int Run() {
        if (!PrepareOutDir()) return kExitWriteFailed;
        // The image module takes hundreds of milliseconds to load: loaded at the first save, it
        // would hide the pauses that arrive meanwhile. A failure is said at the first save.
        if (m_wire.m_pixel == EPixelFormat::Jpeg || m_options.m_format != EFrameFormat::Raw) {
            ImageIo(nullptr);
        }
        const QString strOpenError = OpenCliPort(m_comm, m_options);
        if (!strOpenError.isEmpty()) {
            m_console.Error(strOpenError);
            return kExitPortOpen;
        }
        const std::optional<CSerialSettings> settings =
            ParseSerialSettings(m_options.m_strSettings, nullptr);
        // A gap of 0 means none was given, so one is derived from the line settings. This has to
        // precede the framer, which is built from the finished format, and the gap timer, which
        // uses the same value.
        if (m_wire.m_nGapMs == 0) m_wire.m_nGapMs = DefaultGapMs(*settings);
        m_pFramer = std::make_unique<CWireFramer>(m_wire);
        m_console.Note(OpeningText());
        if (!m_options.m_strLogName.isEmpty() && !StartLog()) {
            m_comm.SetPortOpen(false);
            return kExitWriteFailed;
        }

        // m_loop is the context of the connections. It is declared after m_comm and so destroyed
        // before it, which means that a signal sent while the port is torn down no longer reaches
        // this object.
        QObject::connect(&m_comm, &CMSComm::OnComm, &m_loop, [this] { OnComm(); });
        m_reconnectTimer.setInterval(kReconnectMs);
        QObject::connect(&m_reconnectTimer, &QTimer::timeout, &m_loop, [this] { TryReconnect(); });
        // Single shot: Take starts it again whenever bytes arrive, so it fires once the line has
        // been quiet for a whole gap.
        m_gapTimer.setSingleShot(true);
        m_gapTimer.setInterval(m_wire.m_nGapMs);
        QObject::connect(&m_gapTimer, &QTimer::timeout, &m_loop, [this] { OnGap(); });
        QTimer tick;
        tick.setInterval(kTickMs);
        QObject::connect(&tick, &QTimer::timeout, &m_loop, [this] { OnTick(); });
        tick.start();
        CTimeout timeout([this] { OnTimeout(); });
        // Started once and not renewed by frames: the limit is on the whole run. 0 sets no limit.
        if (m_options.m_nTimeoutMs > 0) timeout.Start(m_options.m_nTimeoutMs);
        QTimer pollTimer;
        if (!m_wire.m_poll.isEmpty()) {
            // The first request goes out at once in each poll mode; the mode decides what follows
            // it.
            Poll();
            if (m_wire.m_pollAt == EPollAt::Timer) {
                pollTimer.setInterval(m_wire.m_nPollMs);
                QObject::connect(&pollTimer, &QTimer::timeout, &m_loop, [this] { Poll(); });
                pollTimer.start();
            }
        }
        ShowProgress(true);
        // The poll above may already have ended the run. QEventLoop::exit has no effect before
        // exec, so entering the loop then would wait for an end that has gone by; the stored code
        // is returned instead.
        const int nExit = m_bFinished ? m_nEarlyExit : m_loop.exec();
        m_lineErrors = m_comm.GetLineErrors();  // the summary comes after the port is closed
        m_log.Stop();
        // A lost port may be closed by now, and closing is skipped then.
        if (m_comm.GetPortOpen()) m_comm.SetPortOpen(false);
        m_console.Progress(QString(), true);
        m_console.Note(Summary());
        return nExit;
    }

private:
    // Pixel frames have a size known from the format; a JPEG's is known only when it ends. The
    // messages and the progress line leave out the expected size for JPEG.
    bool Fixed() const { return m_wire.m_pixel != EPixelFormat::Jpeg; }
    bool GapFraming() const { return m_wire.m_framing == EFraming::Gap; }

    QString OpeningText() const {
        const QString strPort = CliPortLabel(m_comm, m_options);
        const QString strCount = m_options.m_nCount > 0
                                     ? QStringLiteral(", 保存 %1 帧后结束").arg(m_options.m_nCount)
                                     : QString();
        if (GapFraming() && !m_wire.m_bHex && m_wire.m_pixel == EPixelFormat::Bgr565Be) {
            // The window's own format, said as it always was.
            return QStringLiteral(
                       "从 %1 接收 %2 × %3 的帧 (每帧 %4 字节), 设置 %5, 静默超过 %6 ms "
                       "即结束一帧%7; Ctrl-C 停止。")
                .arg(strPort)
                .arg(m_wire.m_nWidth)
                .arg(m_wire.m_nHeight)
                .arg(m_wire.FrameBytes())
                .arg(m_comm.GetSettings())
                .arg(m_wire.m_nGapMs)
                .arg(strCount);
        }
        QString strPoll;
        if (!m_wire.m_poll.isEmpty()) {
            const QString strBytes = WirePatternText(WirePatternOf(m_wire.m_poll));
            strPoll =
                m_wire.m_pollAt == EPollAt::Start ? QStringLiteral(", 开始时发送 %1").arg(strBytes)
                : m_wire.m_pollAt == EPollAt::Frame
                    ? QStringLiteral(", 开始时及每帧之后发送 %1").arg(strBytes)
                    : QStringLiteral(", 每 %1 ms 发送 %2").arg(m_wire.m_nPollMs).arg(strBytes);
        }
        // The first arg call fills %1 to %4 together, and each later one the lowest number still
        // open. The order of the calls therefore has to follow the numbers in the text.
        return QStringLiteral(
                   "从 %1 接收 \"%2\" 的帧%3, 设置 %4, 帧内静默超过 %5 ms 即丢弃该帧%6%7; "
                   "Ctrl-C 停止。")
            .arg(strPort, WireLine(m_wire),
                 Fixed() ? QStringLiteral(" (每帧 %1 字节)").arg(m_wire.FrameBytes()) : QString(),
                 m_comm.GetSettings())
            .arg(m_wire.m_nGapMs)
            .arg(strPoll, strCount);
    }

    // The session beside the frames (--log): started before the first poll, so it has them all.
    bool StartLog() {
        QString strError;
        if (!m_log.Start(m_options.m_strLogName, m_options.m_nLogMaxBytes, &strError)) {
            m_console.Error(strError);
            return false;
        }
        m_log.Attach(&m_comm);
        // The handler gets only a text, so the reason is worked out from the size: at or above a
        // limit that was set, it counts as the limit. With a limit of 0 each stop is treated as a
        // failed write.
        m_log.SetStopHandler([this](const QString& strWhy) {
            // At its size limit the log ends and the frames go on; a write that fails ends both.
            if (m_options.m_nLogMaxBytes > 0 && m_log.BytesLogged() >= m_options.m_nLogMaxBytes) {
                m_console.Note(strWhy);
                return;
            }
            m_console.Error(strWhy);
            Finish(kExitWriteFailed);
        });
        m_console.Note(QStringLiteral("会话记录: %1 和 %2")
                           .arg(QDir::toNativeSeparators(m_log.BinPath()),
                                QDir::toNativeSeparators(m_log.TimesPath())));
        return true;
    }

    // Runs before the port is opened, so a folder that cannot be used is reported before the
    // device sends anything. A file of that name gets its own message; a folder that exists
    // already is fine, as mkpath succeeds for it.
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

    // Sends nothing while the port is closed, so the poll timer can run on through a reconnect and
    // take effect again once the port is open. A send that throws ends the run with the port-lost
    // code.
    void Poll() {
        if (m_bFinished) return;
        try {
            if (m_comm.GetPortOpen()) m_comm.SetOutput(m_wire.m_poll);
        } catch (const CCommException& e) {
            m_console.Error(e.Description());
            Finish(kExitPortLost);
        }
    }

    // Everything but a lost port leads to Take, which does nothing when the port holds no bytes.
    void OnComm() {
        if (m_comm.GetCommEvent() == comEventPortLost) {
            OnPortLost();
            return;
        }
        Take();
    }

    void OnPortLost() {
        const QString strReason = PortLossReason(m_comm.PortDevice(), m_comm.LastFault());
        const QString strLabel = CliPortLabel(m_comm, m_options);
        if (!m_options.m_bReconnect) {
            m_console.Error(QStringLiteral("串口 %1 出错, 已断开: %2。").arg(strLabel, strReason));
            Finish(kExitPortLost);
            return;
        }
        m_console.Error(QStringLiteral("串口 %1 出错, 已断开: %2。等待设备回来 (--reconnect) …")
                            .arg(strLabel, strReason));
        // The frame in progress ends with the port: the next open starts a new one.
        m_gapTimer.stop();
        // The framer is told of a quiet as long as the gap after the last bytes, with no need to
        // wait for it. What it had begun is closed and reported now and is not joined to bytes
        // from the next connection.
        m_bIdleSinceFeed = true;
        m_pFramer->Idle(m_nLastFeedMs + m_wire.m_nGapMs, m_events);
        HandleEvents();
        QString strError;
        // Kept for TryReconnect, which looks for this device before it tries to open the port.
        m_strLostDevice = m_options.m_strDevice.isEmpty()
                              ? PortDeviceName(m_options.m_nPort, &strError)
                              : m_options.m_strDevice;
        m_reconnectTimer.start();
    }

    // Called every 500 ms until the port is open. A failed attempt says nothing and is made again
    // at the next call, so the console does not fill up while the device is away.
    void TryReconnect() {
        if (m_bFinished || m_comm.GetPortOpen()) {
            m_reconnectTimer.stop();
            return;
        }
        // A device path that is not back yet is not tried: each try would fail the same way.
        const bool bPath = !m_strLostDevice.startsWith(QStringLiteral("COM"));
        // A COM name is not a path that can be looked up, so for it the port is simply tried.
        if (bPath && !PortDeviceBack(m_strLostDevice)) return;
        if (!OpenCliPort(m_comm, m_options).isEmpty()) return;
        m_reconnectTimer.stop();
        m_console.Note(QStringLiteral("串口 %1 已重新打开。").arg(CliPortLabel(m_comm, m_options)));
        // The answer to the last request may have gone with the old connection, and a device that
        // speaks only when asked would stay silent. With EPollAt::Timer the running timer sends
        // the next request anyway.
        if (!m_wire.m_poll.isEmpty() && m_wire.m_pollAt != EPollAt::Timer) Poll();
    }

    // Takes what the port holds; true when anything came.
    bool Take() {
        QByteArray input;
        try {
            if (m_comm.GetPortOpen()) input = m_comm.GetInput();
        } catch (const CCommException&) {
            return false;  // the port was lost: its event reports it
        }
        // After the end of the run new bytes are dropped: neither counted nor fed.
        if (input.isEmpty() || m_bFinished) return false;
        const int64_t nNowMs = m_console.ElapsedMs();
        // The rate is counted from the first byte, so the wait for the device does not lower it.
        if (m_nBytes == 0) m_nFirstByteMs = nNowMs;
        m_nBytes += input.size();
#ifndef PIXLANE_OWN_SERIAL_PORT
        // Linux: the port's thread stamped each piece as it came off the line, so a pause
        // between pieces is the line's own, however late this process looked.
        const std::vector<CArrival>& arrivals = m_comm.InputArrivals();
        // nEnd is where a piece ends within input. The stamps are used only when the last one ends
        // exactly at the end of the input; otherwise the block below treats the input as one
        // piece.
        if (!arrivals.empty() && arrivals.back().nEnd == input.size()) {
            // The stamps come from another clock than the console's. If that clock reads 500,000
            // while the console reads 2,000, the shift is 498,000, and a piece stamped 499,990
            // arrived at 1,990 console time.
            const int64_t nClockShift = ArrivalClockMs() - nNowMs;
            qsizetype nFrom = 0;
            for (const CArrival& arrival : arrivals) {
                if (arrival.nEnd <= nFrom) continue;
                // min keeps a stamp from lying in the future, and max keeps the time given to the
                // framer from running backwards.
                m_nLastFeedMs =
                    std::max(m_nLastFeedMs, std::min(arrival.nMs - nClockShift, nNowMs));
                m_pFramer->Feed(input.constData() + nFrom, arrival.nEnd - nFrom, m_nLastFeedMs,
                                m_events);
                nFrom = arrival.nEnd;
            }
            m_bIdleSinceFeed = false;
        } else
#endif
        {
            // Only the gap timer says the line was quiet: bytes the system held while this
            // process was kept from running are no pause.
            const int64_t nFeedMs =
                m_bIdleSinceFeed ? nNowMs : std::min(nNowMs, m_nLastFeedMs + m_wire.m_nGapMs - 1);
            // With a gap of 100 ms, a last feed at 1,000 and now 1,450, the bytes are dated 1,099,
            // one millisecond short of a pause. If the gap timer had found the line quiet, they
            // would be dated 1,450.
            m_nLastFeedMs = nFeedMs;
            m_bIdleSinceFeed = false;
            m_pFramer->Feed(input, nFeedMs, m_events);
        }
        HandleEvents();
        // HandleEvents may have ended the run, and Finish has stopped the gap timer; it must not
        // be started again.
        if (m_bFinished) return true;
        m_gapTimer.start();
        // A finished or discarded frame redraws the line at once; otherwise the console may hold
        // the update back.
        ShowProgress(m_bFrameDone);
        m_bFrameDone = false;
        return true;
    }

    void HandleEvents() {
        // Handled from a copy: saving may end the run, and the run's end must not lose the
        // order of what was already seen.
        std::vector<CWireEvent> events;
        // The swap leaves m_events empty for the next Feed or Idle, so no event is handled twice.
        events.swap(m_events);
        for (const CWireEvent& event : events) {
            // Frames that came in the same input after the last one wanted are not saved: with a
            // count of 3, a fourth frame in the batch is skipped.
            if (m_bFinished) break;
            switch (event.m_kind) {
                case CWireEvent::EKind::Frame:
                    m_bFrameDone = true;
                    Save(event.m_bytes, event.m_header, event.m_nOffset);
                    if (m_wire.m_pollAt == EPollAt::Frame && !m_wire.m_poll.isEmpty()) Poll();
                    break;
                case CWireEvent::EKind::Bad:
                    m_bFrameDone = true;
                    ReportBad(event);
                    // A discarded frame asks for the next one just as a good one does. A device
                    // that sends on request would otherwise wait for a request that does not come.
                    if (m_wire.m_pollAt == EPollAt::Frame && !m_wire.m_poll.isEmpty()) Poll();
                    break;
                case CWireEvent::EKind::Text:
                    if (IsMarkerText(event.m_bytes)) break;
                    // hexdump writes a lone "*" in place of lines equal to the one before. How
                    // many there were shows only in the offsets of the next line, so without
                    // offsets the bytes cannot be put back.
                    if (m_wire.m_bHex && event.m_bytes == "*") {
                        m_console.Note(QStringLiteral(
                            "设备的十六进制文本中有一行 \"*\" (省略了重复的行), 却没有偏移列说明"
                            "省略了多少行: 无法还原, 这一帧缺字节。"));
                        break;
                    }
                    m_console.Note(
                        QStringLiteral("设备: %1").arg(QString::fromLatin1(event.m_bytes)));
                    break;
                case CWireEvent::EKind::Note:
                    ReportNote(event);
                    break;
            }
        }
    }

    // A marker that is a line of text ("FRAME\n") reaches the text between frames as a line of
    // its own: it is the marker, not something the device says.
    bool IsMarkerText(const QByteArray& line) const {
        return m_wire.m_framing == EFraming::Marker && !line.isEmpty() &&
               m_wire.m_marker.m_bytes.trimmed() == line.trimmed();
    }

    // Writes one frame and counts it. A frame that does not decode is reported and the run goes
    // on; a file that cannot be written ends the run, as later ones would probably fail as well.
    void Save(const QByteArray& frame, const QByteArray& header, int64_t nOffset) {
        const bool bJpeg = m_wire.m_pixel == EPixelFormat::Jpeg;
        cv::Mat image;
        QString strError;
        // Raw pixel frames are written as they came; everything else must decode first.
        const bool bDecode = bJpeg || m_options.m_format != EFrameFormat::Raw;
        if (bDecode && !DecodeWireFrame(m_wire, frame, header, image, &strError)) {
            // The framer passed this frame as good, so its statistics are corrected here; the
            // progress line and the summary take their numbers from there.
            m_pFramer->CountBad(EWireBad::Undecodable);
            m_console.Note(QStringLiteral("第 %1 字节处的一帧无法解码, 已丢弃: %2")
                               .arg(nOffset)
                               .arg(strError));
            return;
        }
        // A name another writer takes meanwhile moves on to the next "_N"; strPath says which.
        QString strPath;
        bool bWritten = false;
        // This covers the raw format too, so a JPEG is stored as received unless PNG was asked
        // for. The decoding above then serves as a check, and its image is not used.
        if (bJpeg && m_options.m_format != EFrameFormat::Png) {
            // The device's own JPEG file, not a second encoding of it.
            strPath = NewFramePath(m_options.m_strOutDir, ".jpg");
            bWritten = WriteNewFrameBytes(frame, &strPath, &strError);
        } else if (m_options.m_format == EFrameFormat::Raw) {
            strPath = NewFramePath(m_options.m_strOutDir, ".raw");
            bWritten = WriteNewFrameBytes(frame, &strPath, &strError);
        } else {
            const char* pszExtension = FrameFormatExtension(m_options.m_format);
            strPath = NewFramePath(m_options.m_strOutDir, pszExtension);
            bWritten = WriteNewFrameImage(image, &strPath, pszExtension, &strError);
        }
        if (!bWritten) {
            m_console.Error(strError);
            Finish(kExitWriteFailed);
            return;
        }
        ++m_nSaved;
        // The path is the command's result and goes out apart from the notes. It is read after the
        // write, which may have changed it.
        m_console.Result(QDir::toNativeSeparators(strPath));
        // On a terminal the progress line already shows the count and the rate; elsewhere a note
        // for each frame takes its place.
        if (!m_console.IsTerminal()) {
            m_console.Note(QStringLiteral("已保存第 %1 帧 (%2 字节, %3)")
                               .arg(m_nSaved)
                               .arg(frame.size())
                               .arg(RateText(m_nBytes, m_console.ElapsedMs() - m_nFirstByteMs)));
        }
        // A count of 0 sets no limit, and the run goes on until something else ends it.
        if (m_options.m_nCount > 0 && m_nSaved >= m_options.m_nCount) Finish(kExitOk);
    }

    void ReportBad(const CWireEvent& event) {
        switch (event.m_bad) {
            case EWireBad::Incomplete:
                if (Fixed()) {
                    m_console.Note(QStringLiteral("一帧不完整: 只收到 %1 / %2 字节后线路静默了 %3 "
                                                  "ms, 已丢弃; %4")
                                       .arg(event.m_nValue)
                                       .arg(m_wire.FrameBytes())
                                       .arg(m_wire.m_nGapMs)
                                       .arg(GapFraming()
                                                ? QStringLiteral("下一个字节开始新的一帧。")
                                                : QStringLiteral("等待下一帧的开头。")));
                } else {
                    m_console.Note(QStringLiteral("一帧不完整: 收到 %1 字节后线路静默了 %2 ms, "
                                                  "已丢弃; 等待下一帧的开头。")
                                       .arg(event.m_nValue)
                                       .arg(m_wire.m_nGapMs));
                }
                break;
            case EWireBad::NoTrailer:
                m_console.Note(QStringLiteral("第 %1 字节处的一帧后面不是结尾标记 %2, 已丢弃 "
                                              "(丢了或多了字节?)。")
                                   .arg(event.m_nOffset)
                                   .arg(WirePatternText(m_wire.m_trailer)));
                break;
            case EWireBad::TooLong:
                m_console.Note(QStringLiteral("第 %1 字节处的一帧超过 %2 MiB 仍未结束 (或长度字段"
                                              "超过它), 已丢弃。")
                                   .arg(event.m_nOffset)
                                   .arg(kMaxWireFrameBytes >> 20));
                break;
            case EWireBad::Broken:
                // The same event covers two faults. With length framing it is a length or header
                // that cannot be right; otherwise it is a break in the JPEG's structure, and
                // m_nValue says how far into the data it was found.
                m_console.Note(m_wire.m_framing == EFraming::Length
                                   ? QStringLiteral("第 %1 字节处的长度或帧头不对, 已丢弃, "
                                                    "重新寻找帧的开头。")
                                         .arg(event.m_nOffset)
                                   : QStringLiteral("第 %1 字节处的 JPEG 结构损坏 (在 %2 字节处"
                                                    "中断), 已丢弃。")
                                         .arg(event.m_nOffset)
                                         .arg(event.m_nValue));
                break;
            // Save has already reported this one, together with the decoder's reason.
            case EWireBad::Undecodable:
                break;
        }
        ShowProgress(true);
    }

    void ReportNote(const CWireEvent& event) {
        switch (event.m_note) {
            case EWireNote::NoPauseBetweenFrames:
                // Remembered so that Summary can repeat the warning at the end, when this note may
                // have scrolled away.
                m_bNoPause = true;
                m_console.Note(
                    QStringLiteral("注意: 帧一个接一个地到达, 中间没有超过 %1 ms 的静默, 所以无法"
                                   "确认帧从哪里开始: 若开始接收时设备正在发送一帧, 保存的每一帧"
                                   "都会错位。请让设备在帧之间停顿 (或按请求发送), 或使用带标记的"
                                   "格式 (--wire)。")
                        .arg(m_wire.m_nGapMs));
                break;
            case EWireNote::PauseInsideFrame:
                // The offset is given twice on purpose: the place where the line keeps pausing is
                // also the likely frame size. If 640 x 480 at two bytes was expected but the
                // pauses come at 153,600, the frames are probably that long.
                m_console.Note(QStringLiteral("注意: 线路不止一次在帧内第 %1 字节处停顿 (%2 ms): "
                                              "若那是帧与帧之间的停顿, 帧尺寸不对 (每帧应为 %3 "
                                              "字节?)。")
                                   .arg(event.m_nOffset)
                                   .arg(event.m_nValue)
                                   .arg(event.m_nOffset));
                break;
            case EWireNote::SameShortFrame:
                // %1 stands twice in the text, and one arg call fills both places.
                m_console.Note(QStringLiteral("注意: 连续两帧都在 %1 字节后静默, 而 %2 × %3 的帧"
                                              "应有 %4 字节: 设备发送的帧可能是 %1 字节, "
                                              "请检查帧尺寸。")
                                   .arg(event.m_nValue)
                                   .arg(m_wire.m_nWidth)
                                   .arg(m_wire.m_nHeight)
                                   .arg(m_wire.FrameBytes()));
                break;
        }
    }

    // Looks at the port once more before it believes the timer; if bytes were waiting, Take has
    // started the timer again. The quiet is reported as lasting at least the gap: after a feed at
    // 1,000 with a gap of 100, a timer that fires early at 1,096 still reports 1,100, and one that
    // fires late at 1,180 reports 1,180.
    void OnGap() {
        // Bytes the system holds while this process was kept from running are no gap.
        if (Take() || m_bFinished) return;
        // Lets the next bytes carry their real time in Take, so that the framer sees the pause
        // before them.
        m_bIdleSinceFeed = true;
        m_log.Quiet();  // decode of the log cuts here too
        // Nothing waits, so the line has been quiet until now, however late the timer fired.
        m_pFramer->Idle(std::max(m_nLastFeedMs + m_wire.m_nGapMs, m_console.ElapsedMs()), m_events);
        HandleEvents();
        ShowProgress(true);
        // A gap frame the line paused in is kept; a quiet that goes on drops it, so look again.
        if (!m_bFinished && m_pFramer->PendingBytes() > 0) m_gapTimer.start();
    }

    void OnTick() {
        if (const int nSignal = InterruptSignal(); nSignal != 0 && !m_bFinished) {
            Take();  // what arrived before the signal still counts
            // Those last bytes may have completed the count; the run then ends with that result
            // and not as interrupted.
            if (m_bFinished) return;
            const int64_t nPending = m_pFramer->PendingBytes();
            m_console.Error(
                nPending > 0
                    ? (Fixed() ? QStringLiteral("已中断; 进行中的一帧 (%1 / %2 字节) 已丢弃。")
                                     .arg(nPending)
                                     .arg(m_wire.FrameBytes())
                               : QStringLiteral("已中断; 进行中的一帧 (%1 字节) 已丢弃。")
                                     .arg(nPending))
                    : QStringLiteral("已中断。"));
            // The shell's convention for a program ended by a signal: SIGINT is 2 and gives 130.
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

    // The first call decides the exit code and later ones are ignored, so a timeout that comes
    // just after the last frame does not turn success into failure. The code is stored as well as
    // passed to the loop, for the case that the loop has not started yet.
    void Finish(int nExit) {
        if (m_bFinished) return;
        m_bFinished = true;
        m_nEarlyExit = nExit;
        m_gapTimer.stop();
        m_loop.exit(nExit);
    }

    // Short enough for an 80-column terminal: a wrapped line cannot be redrawn in place.
    void ShowProgress(bool bForce) {
        const int64_t nNowMs = m_console.ElapsedMs();
        const int64_t nPending = m_pFramer ? m_pFramer->PendingBytes() : 0;
        // The frame in progress is numbered after the saved ones, so a discarded frame does not
        // move the number on.
        QString strText = Fixed() ? QStringLiteral("第 %1 帧 %2/%3 字节 | 已保存 %4")
                                        .arg(m_nSaved + 1)
                                        .arg(nPending)
                                        .arg(m_wire.FrameBytes())
                                        .arg(m_nSaved)
                                  : QStringLiteral("第 %1 帧 %2 字节 | 已保存 %3")
                                        .arg(m_nSaved + 1)
                                        .arg(nPending)
                                        .arg(m_nSaved);
        if (m_options.m_nCount > 0) strText += QStringLiteral("/%1").arg(m_options.m_nCount);
        const int64_t nBad = m_pFramer ? m_pFramer->Stats().BadFrames() : 0;
        if (nBad > 0) strText += QStringLiteral(", 丢弃 %1").arg(nBad);
        const qint64 nLineErrors = m_comm.GetLineErrors().Total();
        if (nLineErrors > 0) strText += QStringLiteral(", 线路错误 %1").arg(nLineErrors);
        // Until the first byte arrives there is no start to count a rate from, so the line says
        // that it is waiting for data.
        strText += QStringLiteral(" | %1 | %2")
                       .arg(m_nBytes > 0 ? RateText(m_nBytes, nNowMs - m_nFirstByteMs)
                                         : QStringLiteral("等待数据"))
                       .arg(DurationText(nNowMs));
        m_console.Progress(strText, bForce);
    }

    QString Summary() const {
        const CWireStats& stats = m_pFramer->Stats();
        QString strText;
        // True when the first counter holds all the bad frames, and also when there are none. The
        // longer wording below adds the reasons when frames were discarded.
        if (GapFraming() && stats.BadFrames() == stats.m_nBad[0]) {
            // Only incomplete frames can happen here: the words the window's format always had.
            strText = QStringLiteral("保存了 %1 帧, 丢弃了 %2 个不完整的帧")
                          .arg(m_nSaved)
                          .arg(stats.BadFrames());
        } else {
            strText =
                QStringLiteral("保存了 %1 帧, 丢弃了 %2 个帧").arg(m_nSaved).arg(stats.BadFrames());
            if (stats.BadFrames() > 0)
                strText += QStringLiteral(" (%1)").arg(WireBadSummary(stats));
        }
        if (stats.m_nSkipped > 0) {
            strText += QStringLiteral(", 跳过了帧以外的 %1 字节").arg(stats.m_nSkipped);
        }
        if (stats.m_nTextLines > 0) {
            strText += QStringLiteral(", 设备发来 %1 行文本").arg(stats.m_nTextLines);
        }
        strText += QStringLiteral(", 共收到 %1 字节, 用时 %2。")
                       .arg(m_nBytes)
                       .arg(DurationText(m_console.ElapsedMs()));
        if (m_bNoPause) {
            strText += QStringLiteral(" 帧之间没有见到静默: 帧的开头无法确认, 保存的帧可能错位。");
        }
        // Where the driver counts them (not on a pseudo-terminal).
        const QString strErrors = m_lineErrors.Text();
        if (!strErrors.isEmpty()) strText += QStringLiteral(" %1。").arg(strErrors);
        return strText;
    }

    const CCliOptions& m_options;
    CCliConsole& m_console;
    CWireFormat m_wire;
    CMSComm m_comm;
    CSessionLog m_log;
    // Null until Run has settled the gap.
    std::unique_ptr<CWireFramer> m_pFramer;
    // Filled by Feed and Idle, emptied by HandleEvents.
    std::vector<CWireEvent> m_events;
    CLineErrors m_lineErrors;
    QEventLoop m_loop;
    QTimer m_gapTimer;
    QTimer m_reconnectTimer;
    QString m_strLostDevice;
    bool m_bFinished = false;
    int m_nEarlyExit = kExitOk;
    bool m_bFrameDone = false;
    bool m_bNoPause = false;
    // True when the gap timer has found the line quiet since the last feed. It starts as true, so
    // the first bytes are dated with the time at which they are read.
    bool m_bIdleSinceFeed = true;
    // The time last given to the framer, in the console's elapsed milliseconds. It does not go
    // backwards.
    int64_t m_nLastFeedMs = 0;
    int m_nSaved = 0;
    int64_t m_nBytes = 0;
    int64_t m_nFirstByteMs = 0;
};

}  // namespace

int RunCapture(const CCliOptions& options, CCliConsole& console) {
    CCapture capture(options, console);
    return capture.Run();
}
