// The live view: the window, the frame followed in the main window's buffer and the stream of
// its own line, from received bytes to the picture.
#include "app/LiveView.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "app/FrameMeter.h"
#include "app/LiveDetect.h"
#include "app/LivePicture.h"
#include "app/LiveStream.h"
#include "app/LiveViewShared.h"
#include "app/MainDlg.h"
#include "frames/FrameCodec.h"
#include "frames/FrameProgress.h"
#include "frames/WirePixels.h"
#include "serial/SerialSettings.h"

using LiveViewShared::AsImage;
using LiveViewShared::kKeyLine;
using LiveViewShared::kKeySize;
using LiveViewShared::Settings;

namespace {

// A device polled per frame that has sent nothing this long after the last ask is asked again:
// the ask or the frame's end got lost, and both sides would otherwise wait for each other.
constexpr int64_t kRepollMs = 1000;
// Received bytes wait for the next tick up to this many.
constexpr int64_t kMaxPendingBytes = 4 << 20;
// The frame being received is shown once the last whole one is this old.
constexpr int64_t kFormingAfterMs = 250;

// Counts the thread's CPU time from here to the end of the scope into dTotal: what the view
// costs, apart from the window it sits beside (the benchmark's figure).
class CCpuSpan {
public:
    explicit CCpuSpan(double& dTotal) : m_dTotal(dTotal), m_dStart(ThreadCpuSeconds()) {}
    ~CCpuSpan() { m_dTotal += ThreadCpuSeconds() - m_dStart; }
    CCpuSpan(const CCpuSpan&) = delete;
    CCpuSpan& operator=(const CCpuSpan&) = delete;

private:
    double& m_dTotal;
    double m_dStart;
};

}  // namespace

CLiveView::CLiveView(CMainDlg* pParent) : QWidget(pParent, Qt::Window), m_dlg(*pParent) {
    setWindowTitle(QStringLiteral("实时预览"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_clock.start();
    m_pWatch = new CLiveWatch(this);
    CreateControls();
    connect(m_pWatch, &CLiveWatch::Changed, this, [this] {
        const QString strOffer = m_pWatch->Offer();
        m_ctrlOffer->setText(
            strOffer.isEmpty()
                ? QString()
                : QStringLiteral("<a href=\"line\">改用 %1</a>").arg(strOffer.toHtmlEscaped()));
        m_ctrlOffer->setVisible(!strOffer.isEmpty());
        UpdateStatus();
    });

    connect(&m_dlg, &CMainDlg::Received, this, &CLiveView::OnReceived);
    connect(&m_timerTick, &QTimer::timeout, this, &CLiveView::Tick);
    connect(&m_timerPoll, &QTimer::timeout, this, &CLiveView::SendPoll);
    connect(&m_timerReconnect, &QTimer::timeout, this, &CLiveView::TryReconnect);
    m_timerResize.setSingleShot(true);
    connect(&m_timerResize, &QTimer::timeout, this, [this] { RefreshFollow(true); });
    m_bPortWasOpen = m_dlg.m_ctrlComm.GetPortOpen();
    if (!m_bPortWasOpen) m_strPortState = QStringLiteral("串口未打开。");

    m_ctrlWire->setText(Settings().value(QString::fromLatin1(kKeyLine)).toString());
    ApplyWireLine();
}

CLiveView::~CLiveView() {
    m_recorder.Stop();
}

QSize CLiveView::sizeHint() const {
    const QSize picture = m_pPicture->PreferredSize(FrameSize());
    const QSize hint = QWidget::sizeHint();
    return {std::max(hint.width(), picture.width() + 12),
            hint.height() - m_pPicture->sizeHint().height() + picture.height()};
}

void CLiveView::PlaceBeside(const QWidget& main) {
    const QRect rcMain = main.frameGeometry();
    const QScreen* pScreen = main.screen();
    const QRect rcScreen = pScreen->availableGeometry();
    // The frame the window manager adds: before the first show, as it has on the main window.
    const QSize border =
        isVisible() ? frameGeometry().size() - size() : main.frameGeometry().size() - main.size();
    QSize size = sizeHint();
    const QSize saved = Settings().value(QString::fromLatin1(kKeySize)).toSize();
    if (saved.isValid()) size = saved;
    const QSize minimum = minimumSizeHint();
    size = size.boundedTo(rcScreen.size() - border).expandedTo(minimum);
    // The side with more room; the window shrinks to fit it rather than cover the main one,
    // down to its minimum, and only then overlaps.
    const int nRight = rcScreen.right() - rcMain.right() - 8;
    const int nLeft = rcMain.left() - rcScreen.left() - 8;
    const bool bRight = nRight >= nLeft;
    const int nRoom = std::max(nRight, nLeft) - border.width();
    if (nRoom >= minimum.width()) size.setWidth(std::min(size.width(), nRoom));
    resize(size);
    const int nOuterW = size.width() + border.width();
    QPoint pt(bRight ? rcMain.right() + 8 : rcMain.left() - 8 - nOuterW, rcMain.top());
    pt.setX(std::clamp(pt.x(), rcScreen.left(),
                       std::max(rcScreen.left(), rcScreen.right() + 1 - nOuterW)));
    pt.setY(std::clamp(
        pt.y(), rcScreen.top(),
        std::max(rcScreen.top(), rcScreen.bottom() + 1 - size.height() - border.height())));
    move(pt);
}

void CLiveView::closeEvent(QCloseEvent* pEvent) {
    if (m_bRecording) StopRecording(QString());
    Settings().setValue(QString::fromLatin1(kKeySize), size());
    QWidget::closeEvent(pEvent);
}

QSize CLiveView::FrameSize() const {
    if (m_pStream) {
        const cv::Mat& image = m_pStream->Newest().image;
        if (!image.empty()) return {image.cols, image.rows};
        return {m_format.m_nWidth, m_format.m_nHeight};
    }
    return {m_frame.Width(), m_frame.Height()};
}

QRectF CLiveView::PictureRect() const {
    return m_pPicture->MainRect().translated(m_pPicture->mapTo(this, QPoint()));
}

QRectF CLiveView::FormingRect() const {
    if (!m_pStream || m_forming.empty()) return {};
    const QRectF rc = m_pStream->Frames() == 0 ? m_pPicture->MainRect() : m_pPicture->SideRect(0);
    return rc.translated(m_pPicture->mapTo(this, QPoint()));
}

// ---- Following the main window's buffer ----

void CLiveView::Refresh(const QByteArray& raw, int32_t nWidth, int32_t nHeight) {
    const CCpuSpan span(m_dCpuSeconds);
    m_pRaw = &raw;
    const QSize requested =
        m_bLineGiven ? QSize(m_format.m_nWidth, m_format.m_nHeight) : QSize(nWidth, nHeight);
    if (requested != m_requested) {
        m_requested = requested;
        // A size being typed is taken once the typing pauses: each keystroke of "6144" would
        // otherwise start over at a new size, hundreds of megabytes each at large sizes.
        if (m_bSized) m_timerResize.start(kResizeDelayMs);
    }
    if (!m_pStream) RefreshFollow(!m_bSized);
}

void CLiveView::RefreshFollow(bool bResize) {
    if (!m_pRaw || m_pStream) return;
    const QSize size = bResize ? m_requested : QSize(m_frame.Width(), m_frame.Height());
    if (bResize) {
        m_bSized = true;
        m_pWatch->Reset(NowMs());
    }
    const int nSlip = static_cast<int>(std::min<qsizetype>(m_nSlip, m_pRaw->size()));
    const QByteArray raw =
        nSlip == 0 ? *m_pRaw
                   : QByteArray::fromRawData(m_pRaw->constData() + nSlip, m_pRaw->size() - nSlip);
    try {
        if (!m_frame.Update(raw, size.width(), size.height())) {
            // The frame shown is whole; the bytes after it are the frames that follow.
            FollowWholeFrames(raw);
            return;
        }
    } catch (const std::exception&) {
        // Memory for a few rows of scratch: start over at this size next time.
        m_frame = CLiveFrame();
        SetMessage(QStringLiteral("内存不足, 无法显示 %1 × %2 的帧。")
                       .arg(size.width())
                       .arg(size.height()),
                   true);
    }
    const bool bRestarted = m_frame.Generation() != m_nShownGeneration;
    m_nShownGeneration = m_frame.Generation();
    const cv::Mat& main = m_bSwap ? m_frame.LowFirst() : m_frame.Image();
    const cv::Mat& side = m_bSwap ? m_frame.Image() : m_frame.LowFirst();
    m_pPicture->SetMain(AsImage(main), m_frame.Pixels(), bRestarted || bResize);
    m_pPicture->SetSide(
        0, AsImage(side),
        m_bSwap ? QStringLiteral("5-6-5 高字节在前") : QStringLiteral("5-6-5 低字节在前"));
    m_pPicture->SetSide(1, AsImage(m_frame.Grey()), QStringLiteral("8 位灰度"));
    m_pPicture->SetPlaceholder(
        !m_frame.Fault().isEmpty() ? m_frame.Fault() : CheckFrameSize(size.width(), size.height()));
    if (!m_frame.Fault().isEmpty()) SetMessage(m_frame.Fault(), true);
    OnHover(m_ptHover);
    RefreshSideViews(false);
    // A whole frame in the buffer is one frame of the stream: recorded, and polled after. The
    // buffer keeps growing frame after frame; each one that follows is one more.
    const int64_t nPixels = int64_t{m_frame.Width()} * m_frame.Height();
    const int64_t nFrameBytes = 2 * nPixels;
    if (bRestarted) m_nFollowEnd = -1;
    if (!m_bNudging && !m_frame.Image().empty() && m_frame.Pixels() >= nPixels &&
        m_nRecordedGeneration != m_frame.Generation()) {
        m_nRecordedGeneration = m_frame.Generation();
        // Frames that were in the buffer already are history, not news.
        m_nFollowEnd = raw.size() / nFrameBytes * nFrameBytes;
        OnFrame();
        if (m_bRecording) {
            cv::Mat bgr;
            cv::cvtColor(main, bgr, cv::COLOR_BGRA2BGR);
            m_recorder.Add(raw.left(static_cast<qsizetype>(nFrameBytes)), bgr,
                           QDateTime::currentDateTime(), 0);
        }
    } else {
        FollowWholeFrames(raw);
    }
    UpdateStatus();
}

void CLiveView::FollowWholeFrames(const QByteArray& raw) {
    const int64_t nFrameBytes = 2 * int64_t{m_frame.Width()} * m_frame.Height();
    if (m_bNudging || nFrameBytes <= 0 || m_nFollowEnd < nFrameBytes ||
        m_nFollowEnd + nFrameBytes > raw.size())
        return;
    CWireFormat format;
    // The main window's own layout: blue in bits 15-11.
    format.m_pixel = m_bSwap ? EPixelFormat::Bgr565Le : EPixelFormat::Bgr565Be;
    format.m_nWidth = m_frame.Width();
    format.m_nHeight = m_frame.Height();
    for (; m_nFollowEnd + nFrameBytes <= raw.size(); m_nFollowEnd += nFrameBytes) {
        if (!m_bRecording) continue;
        const QByteArray bytes =
            raw.mid(static_cast<qsizetype>(m_nFollowEnd), static_cast<qsizetype>(nFrameBytes));
        cv::Mat image;
        QString strError;
        if (DecodeWireFrame(format, bytes, image, &strError))
            m_recorder.Add(bytes, image, QDateTime::currentDateTime(), 0);
    }
    OnFrame();
}

void CLiveView::CheckWidth(const QByteArray& raw) {
    if (m_pStream || m_frame.Width() <= 0) return;
    // The detector's verdict, not a guess at the width alone: rows of one byte per pixel are
    // most alike at half the width, which is no width the device has.
    CWireFormat format;
    format.m_nWidth = m_frame.Width();
    format.m_nHeight = m_frame.Height();
    m_pWatch->Look(format, true, raw, NowMs());
}

const QString& CLiveView::WidthNote() const {
    return m_pWatch->Note();
}

// ---- The stream ----

void CLiveView::OnReceived(const QByteArray& input) {
    m_nLastByteMs = NowMs();
    // Bytes from a port opened since the last look: the stream starts from nothing.
    if (!m_bPortWasOpen) CheckPort();
    // Kept with their time and framed at the next tick: thousands of pieces a second cost one
    // pass each time instead of one call each. Bounded: a long wait frames them at once.
    const size_t nFrom = m_pending.size();
    PushPending(input);
    // The detector sees the pieces with the times the stream gets, whatever the line. Out of
    // memory it starts over: it only ever looks at the last megabytes.
    try {
        for (size_t i = nFrom; i < m_pending.size(); ++i)
            m_pWatch->Feed(m_pending[i].bytes, m_pending[i].nMs);
    } catch (const std::exception&) {
        m_pWatch->ClearBytes();
    }
    if (!m_pStream) {
        m_pending.clear();
        return;
    }
    ++m_nReceivedCount;
    m_nPendingBytes += input.size();
    // A device that waits for the poll is asked the moment its frame ended, not at the tick.
    const bool bPollsPerFrame = m_format.m_pollAt == EPollAt::Frame && !m_format.m_poll.isEmpty();
    if (bPollsPerFrame || m_nPendingBytes >= kMaxPendingBytes) FeedPending();
    if (bPollsPerFrame) PollIfFrameEnded();
    if (!m_timerTick.isActive()) m_timerTick.start(kTickMs);
}

void CLiveView::PushPending(const QByteArray& input) {
#ifndef PIXLANE_OWN_SERIAL_PORT
    // Linux: the port's thread stamped each piece as it came off the line, so a window thread
    // that was busy neither makes a pause the line never had nor hides one it had.
    const std::vector<CArrival>& arrivals = m_dlg.m_ctrlComm.InputArrivals();
    if (!arrivals.empty() && arrivals.back().nEnd == input.size()) {
        const int64_t nBase = m_clock.msecsSinceReference();
        qsizetype nFrom = 0;
        for (const CArrival& arrival : arrivals) {
            if (arrival.nEnd <= nFrom) continue;
            const int64_t nMs = std::min(arrival.nMs - nBase, m_nLastByteMs);
            m_pending.push_back({input.mid(nFrom, arrival.nEnd - nFrom), nMs, true});
            nFrom = arrival.nEnd;
        }
        return;
    }
#endif
    m_pending.push_back({input, m_nLastByteMs, false});
}

void CLiveView::FeedPending() {
    // Nothing may leave a signal of the receive path: a failure here is the view's own.
    try {
        for (const CPending& pending : m_pending)
            m_pStream->Feed(pending.bytes, pending.nMs, pending.bArrived);
    } catch (const std::exception&) {
        SetMessage(QStringLiteral("内存不足, 实时预览丢弃了收到的 %1 字节。")
                       .arg(GroupedNumber(m_nPendingBytes)),
                   true);
    }
    m_pending.clear();
    m_nPendingBytes = 0;
}

std::unique_ptr<CLiveStream> CLiveView::MakeStream(const CWireFormat& format) {
    const int32_t nGap = DefaultGapMs(
        ParseSerialSettings(m_dlg.m_ctrlComm.GetSettings(), nullptr).value_or(CSerialSettings()));
    auto pStream = std::make_unique<CLiveStream>(format, nGap);
    pStream->SetNudge(m_nSlip, m_bSwap);
    CLiveStream* pRaw = pStream.get();
    pStream->m_pfnFrame = [this, pRaw](const CLiveStreamFrame& frame) {
        if (!m_bRecording) return;
        cv::Mat image = frame.image;
        QString strError;
        // Raw frames are decoded when shown; the recording needs each one.
        if (image.empty()) pRaw->Decode(frame.bytes, image, &strError);
        m_recorder.Add(frame.bytes, image, frame.time, pRaw->FramesPerSecond(NowMs()));
    };
    return pStream;
}

void CLiveView::Tick() {
    const CCpuSpan span(m_dCpuSeconds);
    CheckPort();
    if (m_bHistogramStale) RefreshSideViews(false);
    const bool bOpen = m_bPortWasOpen;
    const int64_t nNow = NowMs();
    if (bOpen && m_format.m_pollAt == EPollAt::Frame && nNow - m_nLastPollMs >= kRepollMs &&
        nNow - std::max(m_nLastByteMs, m_nLastPollMs) >= kRepollMs)
        SendPoll();
    if (m_bRecording) {
        const CLiveRecorder::CStatus status = m_recorder.Status();
        const bool bSession = m_pSession->SessionOnly();
        if (!(bSession ? m_pSession->IsRunning() : status.bRunning)) {
            StopRecording(bSession ? m_pSession->StopReason() : status.strStop);
            m_bStoppedByItself = true;
        }
    }
    if (!m_pStream) {
        UpdateStatus();
        return;
    }
    try {
        FeedPending();
        // The line is quiet only when two ticks in a row saw nothing: a window that was busy may
        // run its tick before it reads what the system holds.
        m_nQuietTicks = m_nReceivedCount == m_nTickCount ? m_nQuietTicks + 1 : 0;
        m_nTickCount = m_nReceivedCount;
        if (m_nQuietTicks >= 2 && m_dlg.m_ctrlComm.BufferedInput() == 0) m_pStream->Idle(NowMs());
        ShowStream();
        m_pWatch->Tick(m_format, m_pStream->Frames(), m_pStream->Stats().BadFrames(), nNow);
    } catch (const std::exception&) {
        SetMessage(QStringLiteral("内存不足, 无法显示这一帧。"), true);
    }
}

void CLiveView::ShowStream() {
    CLiveStream& stream = *m_pStream;
    const bool bNewFrame = stream.Frames() != m_nShownStream;
    PollIfFrameEnded();
    if (bNewFrame) {
        m_nShownStream = stream.Frames();
        m_pPicture->SetMain(AsImage(stream.Newest().image), -1, true);
        m_pPicture->SetPlaceholder(QString());
    }
    const QStringList text = stream.TakeText();
    for (const QString& strLine : text)
        m_ctrlText->appendPlainText(CLiveSessionLog::Stamp() + strLine);
    // The frame forming, raw formats only: its bytes so far over a dark picture. Only on a line
    // slow enough to watch a frame grow; at camera rates it would be gone in a blink.
    const int64_t nSince = stream.SinceFrameMs(NowMs());
    const bool bSlow = nSince < 0 || nSince >= kFormingAfterMs;
    const QByteArray forming = bSlow ? stream.Forming() : QByteArray();
    const int nPixel = PixelFormatBytes(m_format.m_pixel);
    if (!forming.isEmpty() && nPixel > 0) {
        QByteArray padded = forming;
        padded.append(
            QByteArray(static_cast<qsizetype>(m_format.FrameBytes()) - forming.size(), '\0'));
        QString strError;
        if (stream.Decode(padded, m_forming, &strError)) {
            const int64_t nIn = forming.size() / nPixel;
            const int nW = m_forming.cols;
            const int nRow = static_cast<int>(nIn / nW);
            const cv::Scalar dark =
                m_forming.channels() == 1 ? cv::Scalar(40) : cv::Scalar(48, 32, 32);
            if (nRow < m_forming.rows) {
                m_forming.row(nRow).colRange(static_cast<int>(nIn % nW), nW).setTo(dark);
                m_forming.rowRange(nRow + 1, m_forming.rows).setTo(dark);
            }
            // Before the first whole frame it takes the picture's place, after it the side's.
            if (stream.Frames() == 0) {
                m_pPicture->SetMain(AsImage(m_forming), nIn, false);
                m_pPicture->SetPlaceholder(QString());
            } else {
                m_pPicture->SetSide(
                    0, AsImage(m_forming),
                    QStringLiteral("正在接收: %1 / %2 字节")
                        .arg(GroupedNumber(forming.size()), GroupedNumber(m_format.FrameBytes())),
                    nIn);
            }
        }
    } else if (!m_forming.empty() && forming.isEmpty()) {
        m_forming.release();
        if (stream.Frames() == 0) {
            m_pPicture->SetMain(QImage(), -1, true);
            m_pPicture->SetPlaceholder(QStringLiteral("等待第一帧 …"));
        }
        m_pPicture->SetSide(0, QImage(), QString());
    }
    if (bNewFrame) {
        OnHover(m_ptHover);
        RefreshSideViews(false);
    }
    UpdateStatus();
}

cv::Mat CLiveView::ShownFrame() const {
    if (m_pStream) return m_pStream->Newest().image;
    const cv::Mat& main = m_bSwap ? m_frame.LowFirst() : m_frame.Image();
    if (main.empty()) return {};
    cv::Mat bgr;
    cv::cvtColor(main, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}
