// The live view's detector: fed as the stream is, looked at off the window's thread.
#include "app/LiveDetect.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <memory>
#include <new>
#include <set>

#include "frames/FrameProgress.h"

namespace {

constexpr int kCandidates = 5;

bool Is565HighFirst(EPixelFormat format) {
    return format == EPixelFormat::Rgb565Be || format == EPixelFormat::Bgr565Be;
}

// How the bytes differ from the line, the first difference that a user can check.
QString HowItDiffers(const CDetectCandidate& best, const CWireFormat& applied) {
    const CWireFormat& got = best.m_format;
    if (got.m_pixel == EPixelFormat::Jpeg && applied.m_pixel != EPixelFormat::Jpeg)
        return QStringLiteral("这像 JPEG (FF D8 FF)");
    const int64_t nGot = got.FrameBytes();
    const int64_t nWant = applied.FrameBytes();
    if (applied.m_pixel == EPixelFormat::Jpeg)
        return QStringLiteral("这不像 JPEG: %1").arg(best.m_strEvidence);
    if (nGot > 0 && nWant > 0 && nGot != nWant)
        return QStringLiteral("每帧 %1 字节, 线路要 %2")
            .arg(GroupedNumber(nGot), GroupedNumber(nWant));
    if (got.m_pixel != applied.m_pixel)
        return QStringLiteral("这像 %1 (线路为 %2)")
            .arg(PixelFormatName(got.m_pixel), PixelFormatName(applied.m_pixel));
    if (got.m_nWidth != applied.m_nWidth || got.m_nHeight != applied.m_nHeight)
        return QStringLiteral("这像 %1×%2 (线路为 %3×%4)")
            .arg(got.m_nWidth)
            .arg(got.m_nHeight)
            .arg(applied.m_nWidth)
            .arg(applied.m_nHeight);
    return QStringLiteral("帧的分隔不同: %1").arg(best.m_strEvidence);
}

// Detections still running, touched on the window's thread only. The application waits for them
// as it goes: a detection past the end of main would use OpenCV's per-thread state after the
// process's static objects took it away, and abort.
std::set<QThread*>& Running() {
    static std::set<QThread*> s_running;
    return s_running;
}

void WaitForRunning() {
    for (QThread* pThread : Running()) {
        pThread->wait();
        delete pThread;  // no event loop is left to deliver its end
    }
    Running().clear();
}

}  // namespace

void DetectAside(CWireDetector detector, QObject* pContext,
                 std::function<void(CDetectResult)> pfnDone) {
    auto pResult = std::make_shared<CDetectResult>();
    QThread* pThread = QThread::create([detector = std::move(detector), pResult] {
        try {
            *pResult = detector.Detect(kCandidates);
        } catch (const std::bad_alloc&) {
            *pResult = CDetectResult();
            pResult->m_strSeen = QStringLiteral("内存不足, 无法识别");
        }
    });
    // The thread's end reaches pContext through its event loop; a context that was deleted
    // meanwhile took the connection with it.
    QObject::connect(pThread, &QThread::finished, pContext,
                     [pResult, pfnDone = std::move(pfnDone)] { pfnDone(std::move(*pResult)); });
    QObject::connect(pThread, &QThread::finished, pThread, [pThread] {
        Running().erase(pThread);
        pThread->deleteLater();
    });
    [[maybe_unused]] static const bool s_bWaitAtExit = [] {
        qAddPostRoutine(WaitForRunning);
        return true;
    }();
    Running().insert(pThread);
    pThread->start(QThread::LowPriority);
}

QString LineMismatch(const CDetectResult& result, const CWireFormat& applied, bool bFollow,
                     QString* pOffer) {
    pOffer->clear();
    if (result.m_candidates.empty()) {
        // Nothing fits, so no line is offered; a rate that cuts characters is still worth saying.
        return result.m_bWrongBaud
                   ? QStringLiteral("看起来波特率不对: 字节像是以另一种波特率读到的。")
                   : QString();
    }
    const CDetectCandidate& best = result.m_candidates.front();
    const CWireFormat& got = best.m_format;
    if (bFollow) {
        // The buffer is read as 保存 reads it: red and blue cannot be told apart from the bytes,
        // and the height only says how much of the buffer one frame is.
        const bool b565 = Is565HighFirst(got.m_pixel);
        if (b565 && got.m_nWidth == applied.m_nWidth) return {};
        *pOffer = best.m_strLine;
        if (b565)
            return QStringLiteral("各行在宽度 %1 时最相似 (现为 %2): 宽度可能与设备不符。")
                .arg(got.m_nWidth)
                .arg(applied.m_nWidth);
        return QStringLiteral("数据像 %1: %2").arg(best.m_strLine, best.m_strEvidence);
    }
    if (SameWireBytes(got, applied)) return {};
    *pOffer = best.m_strLine;
    return QStringLiteral("线路与数据不符: %1。").arg(HowItDiffers(best, applied));
}

void CLiveWatch::Feed(const QByteArray& bytes, int64_t nMs) {
    m_detector.Feed(bytes, nMs);
    m_nNewBytes += bytes.size();
}

void CLiveWatch::ClearBytes() {
    m_detector.Clear();
    m_nNewBytes = 0;
}

void CLiveWatch::Reset(int64_t nNowMs) {
    ++m_nGeneration;
    m_nFrames = 0;
    m_nBad = 0;
    m_nBadLooked = 0;
    m_nFramesLooked = 0;
    m_nGoodMs = nNowMs;
    // The new line gets a look as soon as it too gives nothing, not kEveryMs after the old one's.
    m_nLookMs = -1'000'000;
    SetNote(QString(), QString());
}

void CLiveWatch::Tick(const CWireFormat& applied, int64_t nFrames, int64_t nBad, int64_t nNowMs) {
    if (nFrames != m_nFrames) {
        m_nFrames = nFrames;
        m_nGoodMs = nNowMs;
        // Frames flow again and none went bad: whatever was said no longer holds.
        if (nBad == m_nBadLooked && !m_strNote.isEmpty()) SetNote(QString(), QString());
    }
    m_nBad = nBad;
    // A right line on a noisy line loses a frame now and then: only more bad frames than good
    // ones since the last look are a reason to look again.
    const bool bStuck =
        nNowMs - m_nGoodMs >= kNoFrameMs || nBad - m_nBadLooked > nFrames - m_nFramesLooked;
    if (!bStuck || m_bBusy || nNowMs - m_nLookMs < kEveryMs || m_nNewBytes < kMinNewBytes) return;
    m_nBadLooked = nBad;
    m_nFramesLooked = nFrames;
    Start(m_detector, applied, false, nNowMs);
}

void CLiveWatch::Look(const CWireFormat& applied, bool bFollow, const QByteArray& raw,
                      int64_t nNowMs) {
    if (m_bBusy) return;
    if (m_detector.Bytes() > 0) {
        Start(m_detector, applied, bFollow, nNowMs);
        return;
    }
    if (raw.isEmpty()) return;
    // Bytes that came some other way than the port: a file's, without times.
    CWireDetector detector;
    detector.Feed(raw.right(static_cast<qsizetype>(CWireDetector::kMaxDetectBytes)), 0);
    Start(std::move(detector), applied, bFollow, nNowMs);
}

void CLiveWatch::Start(CWireDetector detector, const CWireFormat& applied, bool bFollow,
                       int64_t nNowMs) {
    m_bBusy = true;
    m_nLookMs = nNowMs;
    m_nNewBytes = 0;
    ++m_nLooks;
    const int nGeneration = m_nGeneration;
    DetectAside(std::move(detector), this,
                [this, applied, bFollow, nGeneration](const CDetectResult& result) {
                    m_bBusy = false;
                    if (nGeneration != m_nGeneration) return;
                    QString strOffer;
                    const QString strNote = LineMismatch(result, applied, bFollow, &strOffer);
                    SetNote(strNote, strOffer);
                });
}

void CLiveWatch::SetNote(const QString& strNote, const QString& strOffer) {
    if (strNote == m_strNote && strOffer == m_strOffer) return;
    m_strNote = strNote;
    m_strOffer = strOffer;
    emit Changed();
}
