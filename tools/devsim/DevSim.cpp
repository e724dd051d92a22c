// Runs the simulated device: line set-up, paced sending, frame saving and the status line.
#include "tools/devsim/DevSim.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "frames/FrameCodec.h"
#include "serial/PortNaming.h"
#include "tools/devsim/SimLine.h"

namespace {

// Plays a serial device on the master end of a pseudo-terminal, on one Qt event loop. Requests for
// frames come from the mode, a timer, Enter or the PC's poll; QueueFrame counts them and
// StartNextFrame turns one at a time into bytes. PumpSend writes those bytes piece by piece, woken
// by the pace timer or, in fast mode, by the write notifier, until FinishFrame takes up the next
// request. Input is handled independently by ReadFromPc, which either looks for polls or saves
// whole frames as PNG. Start must succeed before anything is queued, since it creates the line and
// the notifiers.
constexpr int kPaceTickMs = 20;
// With three quiet looks needed, the run ends about 60 ms after the PC's queue empties at the
// earliest.
constexpr int kDrainTickMs = 20;
// The kernel moves written bytes to the reader's queue a moment later: a few empty looks in a
// row mean the PC really has everything.
constexpr int kDrainQuietChecks = 3;
// This measures silence, not the whole transfer: a read that leaves a frame unfinished restarts
// the count.
constexpr int kReceiveStallMs = 1000;

// The rate the PC's side set on the pseudo-terminal (one set of settings for both ends), in
// baud; 0 when unknown.
int PcBaud(int nMaster) {
    termios settings{};
    if (tcgetattr(nMaster, &settings) != 0) return 0;
    // termios speeds are codes rather than baud numbers, hence the table. A code it lacks gives 0,
    // which the caller treats as no change of rate.
    static const std::pair<speed_t, int> kSpeeds[] = {
        {B1200, 1200},       {B2400, 2400},       {B4800, 4800},       {B9600, 9600},
        {B19200, 19200},     {B38400, 38400},     {B57600, 57600},     {B115200, 115200},
        {B230400, 230400},   {B460800, 460800},   {B500000, 500000},   {B576000, 576000},
        {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
        {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B4000000, 4000000}};
    const speed_t speed = cfgetospeed(&settings);
    for (const auto& [code, nBaud] : kSpeeds) {
        if (code == speed) return nBaud;
    }
    return 0;
}

// Call it straight after the failing call, before another one can overwrite errno.
QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

// The splitter cuts the PC's bytes at one byte per pixel, while a 5-6-5 frame sent out has two:
// 320 x 240 is 76800 bytes in and 153600 out. Widening before the multiplication keeps large sizes
// from overflowing int.
CDevSim::CDevSim(const CDevSimOptions& options, const cv::Mat& image)
    : m_options(options),
      m_image(image),
      m_pStatus(std::make_unique<CStatusLine>()),
      m_splitter(qsizetype{options.m_nWidth} * options.m_nHeight) {
    m_clock.start();
    m_paceTimer.setInterval(kPaceTickMs);
    connect(&m_paceTimer, &QTimer::timeout, this, &CDevSim::PumpSend);
    m_drainTimer.setInterval(kDrainTickMs);
    connect(&m_drainTimer, &QTimer::timeout, this, &CDevSim::CheckDrained);
    m_everyTimer.setInterval(static_cast<int>(options.m_dEverySeconds * 1000));
    connect(&m_everyTimer, &QTimer::timeout, this, [this] {
        // A line slower than the interval gets one frame waiting, not a growing pile.
        if (m_nQueued == 0) QueueFrame();
    });
    m_pauseTimer.setSingleShot(true);
    m_pauseTimer.setInterval(options.m_nPauseMs);
    connect(&m_pauseTimer, &QTimer::timeout, this, [this] {
        // Pacing starts over after the pause: the line was idle, not behind.
        m_nPaceStartMs = m_clock.elapsed();
        m_nSentAtPaceStart = m_nSent;
        // PumpSend switched both of its drivers off for the pause, so the one this mode uses is
        // turned on again.
        if (m_options.m_bFast) {
            m_pWriteNotifier->setEnabled(true);
        } else {
            m_paceTimer.start();
        }
        // m_nPausedAt still equals m_nSent, so this call gets past the pause check instead of
        // pausing again at the same byte.
        PumpSend();
    });
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(kReceiveStallMs);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        m_pStatus->Print(
            QStringLiteral("%1; 等待其余的字节 (电脑发送的是 %2 x %3 的帧吗?)")
                .arg(ReceiveProgressText(m_nReceivedFrames + 1, m_splitter.PendingBytes(),
                                         qsizetype{m_options.m_nWidth} * m_options.m_nHeight))
                .arg(m_options.m_nWidth)
                .arg(m_options.m_nHeight));
        ShowProgress(true);
    });
}

CDevSim::~CDevSim() {
    if (m_splitter.PendingBytes() > 0) {
        m_pStatus->Print(QStringLiteral("电脑发来的第 %1 帧不完整: %2/%3 字节, 未保存")
                             .arg(m_nReceivedFrames + 1)
                             .arg(m_splitter.PendingBytes())
                             .arg(qsizetype{m_options.m_nWidth} * m_options.m_nHeight));
    } else {
        m_pStatus->Clear();
    }
    // The link goes first because RemoveLink passes on both descriptors, which must still be open
    // then. A negative descriptor was never opened.
    RemoveLink();
    if (m_nMaster >= 0) close(m_nMaster);
    if (m_nSlave >= 0) close(m_nSlave);
}

// On failure it returns before a member is set, with the reason left to OpenSimLine through
// pError. On success the notifiers are made before the first QueueFrame, because that call runs
// straight into PumpSend, which uses them.
bool CDevSim::Start(QString* pError) {
    CSimLine line;
    if (!OpenSimLine(
            m_options.m_nPort, 0, [this](const QString& strNote) { m_pStatus->Print(strNote); },
            &line, pError))
        return false;
    m_nMaster = line.m_nMaster;
    // Held open for the whole run: on Linux, reads from the master fail with EIO once no one has
    // the slave open, as when the PC program closes its port. CheckDrained also queries this end.
    m_nSlave = line.m_nSlave;
    m_strSlavePath = line.m_strSlavePath;
    m_strLinkPath = line.m_strLinkPath;

    m_pReadNotifier = new QSocketNotifier(m_nMaster, QSocketNotifier::Read, this);
    connect(m_pReadNotifier, &QSocketNotifier::activated, this, &CDevSim::ReadFromPc);
    m_pWriteNotifier = new QSocketNotifier(m_nMaster, QSocketNotifier::Write, this);
    // A line with room is reported writable again and again, so the notifier is on only while a
    // fast frame is being sent.
    m_pWriteNotifier->setEnabled(false);
    connect(m_pWriteNotifier, &QSocketNotifier::activated, this, &CDevSim::PumpSend);

    const qsizetype nPixels = qsizetype{m_options.m_nWidth} * m_options.m_nHeight;
    // A wire frame's length is found by building frame 1 and measuring it; the count of sent
    // frames stays untouched.
    const qsizetype nFrameBytes =
        m_options.m_wire ? MakeWireFrame(m_options, m_image, 1).m_line.size() : nPixels * 2;
    const QString strSource = m_image.empty()
                                  ? PatternName(m_options.m_pattern) + QStringLiteral(" 图案")
                                  : QStringLiteral("图片 %1").arg(m_options.m_strImage);
    const QString strPace = m_options.m_bFast
                                ? QStringLiteral("不控制节奏 (--fast)")
                                : QStringLiteral("按 %2 波特每帧 %1 秒")
                                      .arg(LineSeconds(nFrameBytes, m_options.m_nBaud), 0, 'f', 1)
                                      .arg(m_options.m_nBaud);
    QString strMode;
    const bool bPolled = m_options.m_wire && !m_options.m_wire->m_poll.isEmpty();
    const QString strPoll =
        bPolled ? WirePatternText(WirePatternOf(m_options.m_wire->m_poll)) : QString();
    switch (m_options.m_mode) {
        case ESendMode::Once:
            strMode = m_options.m_bExitAfterSend ? QStringLiteral("现在发送一帧, 电脑读完后退出")
                                                 : QStringLiteral("现在发送一帧; Ctrl-C 退出");
            break;
        case ESendMode::Every:
            strMode = QStringLiteral("每 %1 秒一帧; Ctrl-C 退出").arg(m_options.m_dEverySeconds);
            break;
        case ESendMode::OnEnter:
            strMode = QStringLiteral("按 Enter 发送一帧; Ctrl-C 退出");
            break;
    }
    // A poll overrides the description picked above, since the PC now decides when frames go out.
    if (bPolled) {
        // arg fills the lowest-numbered place first, so the seconds go to %1 although %2 stands
        // earlier in the text.
        strMode = m_options.m_mode == ESendMode::Every
                      ? QStringLiteral("电脑发来 %2 后每 %1 秒一帧; Ctrl-C 退出")
                            .arg(m_options.m_dEverySeconds)
                            .arg(strPoll)
                      : QStringLiteral("电脑每发来一次 %1 就发送一帧; Ctrl-C 退出").arg(strPoll);
    }
    const QString strFormat = m_options.m_wire
                                  ? QStringLiteral("\"%1\"").arg(WireLine(*m_options.m_wire))
                                  : QStringLiteral("5-6-5");
    // One arg call takes at most nine strings: the first fills %1 to %9, the second %10 to %12.
    m_pStatus->Print(
        QStringLiteral("pixlane-devsim: 端口 %1 即 %2 (链接 %3)\n"
                       "  发送: %4, %5 x %6, 每帧 %7 字节, %8\n"
                       "  格式: %12\n"
                       "  何时: %9\n"
                       "  接收: %10 字节一帧, 存在 %11, 名为 recv-NNNN.png")
            .arg(QString::number(m_options.m_nPort), m_strSlavePath, m_strLinkPath, strSource,
                 QString::number(m_options.m_nWidth), QString::number(m_options.m_nHeight),
                 QString::number(nFrameBytes), strPace, strMode)
            .arg(QString::number(nPixels), QDir(m_options.m_strOutDir).absolutePath(), strFormat));

    switch (m_options.m_mode) {
        case ESendMode::Once:
            if (!bPolled) QueueFrame();
            break;
        case ESendMode::Every:
            if (bPolled) break;  // the stream starts with the PC's poll
            m_everyTimer.start();
            QueueFrame();
            break;
        case ESendMode::OnEnter:
            m_pStdinNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
            connect(m_pStdinNotifier, &QSocketNotifier::activated, this, &CDevSim::ReadStdin);
            break;
    }
    return true;
}

// m_nQueued counts requests not yet started, and an empty m_sending means the line is idle. A
// request made during a frame just waits until FinishFrame sees the count.
void CDevSim::QueueFrame() {
    ++m_nQueued;
    if (m_sending.isEmpty()) StartNextFrame();
}

// Needs at least one queued request and no frame in progress. Numbers start at 1 and also feed the
// pattern, so successive frames can differ.
void CDevSim::StartNextFrame() {
    --m_nQueued;
    ++m_nSentFrames;
    const cv::Mat frame = m_image.empty() ? MakePattern(m_options.m_pattern, m_options.m_nWidth,
                                                        m_options.m_nHeight, m_nSentFrames)
                                          : m_image;
    m_sending = m_options.m_wire ? MakeWireFrame(m_options, m_image, m_nSentFrames).m_line
                                 : EncodeFrame565(frame);
    // Without this reset, a pause could be skipped: with 1500-byte frames and a pause every 1000,
    // the last frame's mark of 1000 would hide this frame's pause at 1000.
    m_nPausedAt = 0;
    // The option counts bytes over the whole stream. To drop byte 250 with 100-byte frames, the
    // third frame has offset 200 and loses its byte 50. Later frames get a negative position, so
    // one byte at most is lost. The offset grows by the full size, before the removal.
    const qint64 nDropAt = m_options.m_nDropByte - m_nStreamOffset;
    m_nStreamOffset += m_sending.size();
    if (nDropAt >= 0 && nDropAt < m_sending.size()) {
        m_sending.remove(nDropAt, 1);
        m_pStatus->Print(QStringLiteral("第 %1 帧: 漏掉 %3 字节中偏移 %2 处的字节 (--drop-byte)")
                             .arg(m_nSentFrames)
                             .arg(nDropAt)
                             .arg(m_sending.size() + 1));
    }
    // The UART reading may have changed the pace during the last frame, so each frame starts from
    // the device's own rate.
    m_nSendBaud = m_options.m_nBaud;
    m_nSent = 0;
    m_nPaceStartMs = m_clock.elapsed();
    m_nSentAtPaceStart = 0;
    // An empty m_deviceLine switches the UART reading off. Otherwise it keeps what the device
    // really sends, while m_sending becomes what the PC makes of it.
    m_deviceLine.clear();
    if (m_options.m_bUart && !m_options.m_bFast) {
        m_deviceLine = m_sending;
        m_nDeviceFrom = 0;
        m_nReadFrom = 0;
        m_nReadBaud = m_options.m_nBaud;
        ReadAsUartAtPcRate();
    }
    if (m_options.m_bFast) {
        m_pWriteNotifier->setEnabled(true);
    } else {
        m_paceTimer.start();
    }
    PumpSend();
}

void CDevSim::ReadAsUartAtPcRate() {
    if (m_deviceLine.isEmpty()) return;
    const int nPcBaud = PcBaud(m_nMaster);
    // An unknown rate keeps the current reading, and an unchanged one needs no work, so this may
    // be called on every pump.
    if (nPcBaud <= 0 || nPcBaud == m_nReadBaud) return;
    // The device's bytes so far went out at the pace of what was read: the rest starts where
    // the same share of them is sent. A UART set to a new rate reads right from the next start
    // bit on.
    const qsizetype nRead = m_sending.size() - m_nReadFrom;
    // Example: 1000 device bytes were read as 500, and 250 of those are sent. Then 250 * 1000 /
    // 500 = 500 device bytes are done and the last 500 are read anew. The nRead test avoids a
    // division by zero.
    const qsizetype nDeviceLeft = m_deviceLine.size() - m_nDeviceFrom;
    const qsizetype nDeviceDone =
        m_nDeviceFrom + (nRead > 0 ? (m_nSent - m_nReadFrom) * nDeviceLeft / nRead : 0);
    const QByteArray rest = m_deviceLine.mid(nDeviceDone);
    // The input is the device's original bytes, not the earlier reading, so a second change of
    // rate does not distort bytes already distorted.
    const QByteArray read = UartRead(rest, m_options.m_nBaud, nPcBaud);
    // Bytes already written stay in front, which keeps m_nSent a valid position in the new buffer.
    m_sending = m_sending.left(m_nSent) + read;
    m_nReadFrom = m_nSent;
    m_nDeviceFrom = nDeviceDone;
    m_nReadBaud = nPcBaud;
    // The rest takes the device's line time; the PC gets what its UART makes of it.
    m_nSendBaud = static_cast<int>(
        std::max<int64_t>(1, int64_t{m_options.m_nBaud} * std::max<qsizetype>(1, read.size()) /
                                 std::max<qsizetype>(1, rest.size())));
    // Pacing restarts here, as time spent at the old rate must not be counted at the new one.
    m_nPaceStartMs = m_clock.elapsed();
    m_nSentAtPaceStart = m_nSent;
    // Said once for a given rate, not again at every frame, and not when the PC uses the device's
    // rate.
    if (m_nPcBaudSaid != nPcBaud && nPcBaud != m_options.m_nBaud) {
        m_nPcBaudSaid = nPcBaud;
        m_pStatus->Print(QStringLiteral("电脑按 %1 波特读, 设备按 %2 波特发送: 电脑收到的是 "
                                        "%1 波特的 UART 读到的 (%4 字节读成 %3 字节)")
                             .arg(nPcBaud)
                             .arg(m_options.m_nBaud)
                             .arg(read.size())
                             .arg(rest.size()));
    }
}

// Makes at most one write per call and keeps its place in m_nSent, so a timer tick, the notifier
// or the end of a pause can each carry the frame on.
void CDevSim::PumpSend() {
    if (m_sending.isEmpty()) return;
    if (m_pauseTimer.isActive()) return;
    // The PC may set another rate while a frame is on the line.
    ReadAsUartAtPcRate();
    // Reading at a new rate can leave nothing beyond what is already sent, so the end is checked
    // before a write.
    if (m_nSent == m_sending.size()) {
        FinishFrame();
        return;
    }
    qsizetype nWant = m_sending.size() - m_nSent;
    const qsizetype nEvery = m_options.m_nPauseEvery;
    if (nEvery > 0) {
        // No pause comes before the first byte, nor after the last, as a finished frame has
        // returned above. m_nPausedAt allows one pause per position.
        if (m_nSent > 0 && m_nSent % nEvery == 0 && m_nSent != m_nPausedAt) {
            // A board that reads its camera in pieces goes quiet between them.
            m_nPausedAt = m_nSent;
            m_paceTimer.stop();
            m_pWriteNotifier->setEnabled(false);
            m_pauseTimer.start();
            return;
        }
        // Stops the write at the next multiple, or the check above would miss it: with 1000 and
        // 2300 bytes sent, at most 700 go now.
        nWant = std::min(nWant, nEvery - m_nSent % nEvery);
    }
    if (!m_options.m_bFast) {
        // What the pace allows since its start, less what went out since then: 230 allowed and 200
        // sent leaves 30. With nothing left, the next tick tries again.
        const int64_t nBudget = PacedByteBudget(m_nSendBaud, m_clock.elapsed() - m_nPaceStartMs) -
                                (m_nSent - m_nSentAtPaceStart);
        nWant = std::min<int64_t>(nWant, nBudget);
        if (nWant <= 0) return;
    }
    const ssize_t n = write(m_nMaster, m_sending.constData() + m_nSent, nWant);
    // EAGAIN and EINTR only mean not now: m_nSent stays as it is and the next wake-up repeats the
    // write.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        m_pStatus->Print(QStringLiteral("向线路写入失败: %1").arg(ErrnoText()));
        // Queued, so it also ends a run whose event loop has not started yet.
        QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
        // The exit is only queued, so the drivers stop and the frame is dropped to keep the same
        // failing write from repeating meanwhile.
        m_paceTimer.stop();
        m_pWriteNotifier->setEnabled(false);
        m_sending.clear();
        return;
    }
    // A write refused for now gives n = -1, which also counts as less than nWant below and
    // restarts the pace.
    if (n > 0) m_nSent += n;
    if (n < nWant && !m_options.m_bFast) {
        // The PC reads slower than the pace: count from now on, so no burst follows.
        m_nPaceStartMs = m_clock.elapsed();
        m_nSentAtPaceStart = m_nSent;
    }
    if (m_nSent == m_sending.size()) {
        FinishFrame();
    } else {
        ShowProgress(false);
    }
}

void CDevSim::FinishFrame() {
    m_paceTimer.stop();
    m_pWriteNotifier->setEnabled(false);
    m_pStatus->Print(QStringLiteral("第 %1 帧: 已发送 %2 字节").arg(m_nSentFrames).arg(m_nSent));
    m_sending.clear();
    // Waiting requests go before the exit. Leaving at once would close the line on bytes the PC
    // has not read yet, so the drain timer watches for that first.
    if (m_nQueued > 0) {
        StartNextFrame();
    } else if (m_options.m_mode == ESendMode::Once && m_options.m_bExitAfterSend) {
        m_nQuietDrainChecks = 0;
        m_drainTimer.start();
    }
    ShowProgress(true);
}

// FIONREAD on the slave gives the bytes still waiting for the PC. Any that show up reset the
// count, so looks of 0, 0, 5, 0, 0, 0 end the run at the sixth. A failed query counts as empty, so
// the run can still end.
void CDevSim::CheckDrained() {
    int nWaiting = 0;
    if (ioctl(m_nSlave, FIONREAD, &nWaiting) != 0) nWaiting = 0;
    m_nQuietDrainChecks = nWaiting == 0 ? m_nQuietDrainChecks + 1 : 0;
    if (m_nQuietDrainChecks >= kDrainQuietChecks) {
        m_drainTimer.stop();
        QCoreApplication::exit(0);
    }
}

// Reads until the line has no more to give, which relies on a master that does not block;
// otherwise the last read would hold up the event loop and the sending with it.
void CDevSim::ReadFromPc() {
    QByteArray received;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(m_nMaster, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<int>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) {
                // A broken line would wake this handler forever.
                m_pStatus->Print(QStringLiteral("从线路读取失败: %1; 停止接收").arg(ErrnoText()));
                m_pReadNotifier->setEnabled(false);
            }
            break;
        }
    }
    if (received.isEmpty()) return;
    // With a poll set, all input is searched for it and none is saved as frames.
    if (m_options.m_wire && !m_options.m_wire->m_poll.isEmpty()) {
        TakePolls(received);
        return;
    }

    // One read may complete several frames or none; the splitter keeps the remainder for the next
    // call.
    const QList<QByteArray> frames = m_splitter.Append(received);
    for (const QByteArray& frame : frames) {
        // The number advances even if saving fails, so file names keep matching the order of
        // arrival.
        const int nFrame = ++m_nReceivedFrames;
        const cv::Mat grey = DecodeSendFrame(frame, m_options.m_nWidth, m_options.m_nHeight);
        std::vector<uchar> png;
        const QString strName = ReceiveFileName(nFrame);
        const QString strShown = m_options.m_strOutDir == QLatin1String(".")
                                     ? strName
                                     : QDir(m_options.m_strOutDir).filePath(strName);
        QFile file(QDir(m_options.m_strOutDir).filePath(strName));
        // QFile rather than imwrite: the folder name may be any text.
        const bool bSaved =
            cv::imencode(".png", grey, png) && file.open(QIODevice::WriteOnly) &&
            file.write(reinterpret_cast<const char*>(png.data()),
                       static_cast<qint64>(png.size())) == static_cast<qint64>(png.size());
        file.close();
        QFile raw(QDir(m_options.m_strOutDir).filePath(ReceiveFileName(nFrame, ".raw")));
        // Raw bytes are written only beside a saved PNG. A failure here gets its own message and
        // leaves the PNG's result as it is.
        if (bSaved && m_options.m_bSaveRaw &&
            (!raw.open(QIODevice::WriteOnly) || raw.write(frame) != frame.size())) {
            m_pStatus->Print(QStringLiteral("收到第 %1 帧: 无法保存 %2: %3")
                                 .arg(nFrame)
                                 .arg(raw.fileName(), raw.errorString()));
        }
        raw.close();
        m_pStatus->Print(bSaved ? QStringLiteral("收到第 %1 帧: %2 字节 -> %3")
                                      .arg(nFrame)
                                      .arg(frame.size())
                                      .arg(strShown)
                                : QStringLiteral("收到第 %1 帧: %2 字节, 无法保存 %3: %4")
                                      .arg(nFrame)
                                      .arg(frame.size())
                                      .arg(strShown, file.errorString()));
    }
    if (m_splitter.PendingBytes() > 0) {
        m_stallTimer.start();
    } else {
        m_stallTimer.stop();
    }
    ShowProgress(!frames.isEmpty());
}

// Needs a non-empty poll, which ReadFromPc checks: an empty one would match forever. Polls may be
// split between reads, so the kept tail goes in front. With poll ABC, tail AB and new bytes CAB,
// one poll is found and AB is kept again. The tail is shorter than a poll, so none is counted
// twice.
void CDevSim::TakePolls(const QByteArray& bytes) {
    const QByteArray& poll = m_options.m_wire->m_poll;
    QByteArray seen = m_pollTail + bytes;
    qsizetype nFrom = 0;
    for (qsizetype nAt = seen.indexOf(poll); nAt >= 0; nAt = seen.indexOf(poll, nFrom)) {
        nFrom = nAt + poll.size();
        ++m_nPolls;
        if (m_options.m_mode == ESendMode::Every) {
            // In this mode the first poll starts the stream and later ones are only counted; in
            // the other modes each poll asks for one frame.
            if (!m_everyTimer.isActive()) {
                m_pStatus->Print(QStringLiteral("电脑已请求: 开始连续发送"));
                m_everyTimer.start();
                QueueFrame();
            }
        } else {
            QueueFrame();
        }
    }
    // Only the bytes that may still begin a poll are kept.
    m_pollTail = seen.mid(std::max<qsizetype>(nFrom, seen.size() - poll.size() + 1));
}

void CDevSim::ReadStdin() {
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        // At end of input the descriptor stays readable, so a live notifier would call this
        // without end.
        m_pStdinNotifier->setEnabled(false);
        m_pStatus->Print(QStringLiteral("输入已关闭: Enter 不再发送帧; Ctrl-C 退出"));
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        // Input may arrive several lines at a time, and each line end asks for its own frame.
        if (buffer[i] == '\n') QueueFrame();
    }
}

// Sending and receiving can overlap, so either part, both or neither may be shown. The frame
// coming in is numbered one above the completed ones.
void CDevSim::ShowProgress(bool bForce) {
    const qsizetype nPending = m_splitter.PendingBytes();
    QStringList parts;
    if (!m_sending.isEmpty()) parts << SendProgressText(m_nSentFrames, m_nSent, m_sending.size());
    if (nPending > 0) {
        parts << ReceiveProgressText(m_nReceivedFrames + 1, nPending,
                                     qsizetype{m_options.m_nWidth} * m_options.m_nHeight);
    }
    m_pStatus->Show(parts.join(QStringLiteral("  |  ")), m_clock.elapsed(), bForce);
}

void CDevSim::RemoveLink() {
    // Another simulator may have taken the port over since: its link stays.
    RemoveSimLink({m_nMaster, m_nSlave, m_strSlavePath, m_strLinkPath});
    // With the path forgotten, a later call no longer names a link this object has given up.
    m_strLinkPath.clear();
}
