// CLiveWatch: the live view's detector. It holds what arrived, looks at it off the window's
// thread, and says when the line in effect does not fit the bytes and which line would.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "frames/WireDetect.h"

// Runs detector.Detect off the calling thread; pfnDone gets the result on pContext's thread,
// unless pContext is gone by then. Nothing waits for it: a look that is no longer wanted ends
// on its own and is dropped.
void DetectAside(CWireDetector detector, QObject* pContext,
                 std::function<void(CDetectResult)> pfnDone);

// What the result says of the line applied, in a short Chinese sentence, or nothing when the
// bytes fit it (or nothing fits them). *pOffer gets the line to offer instead, or nothing.
// bFollow: the line is the main window's own (5-6-5 high byte first at the fields' size), where
// only the pixel format and the width are the user's choice.
QString LineMismatch(const CDetectResult& result, const CWireFormat& applied, bool bFollow,
                     QString* pOffer);

class CLiveWatch : public QObject {
    Q_OBJECT
public:
    // A line that gave no good frame this long while bytes came is looked at.
    static constexpr int64_t kNoFrameMs = 2000;
    // Looks at most this often: each decodes megabytes many ways.
    static constexpr int64_t kEveryMs = 3000;
    // Fewer new bytes than this since the last look say nothing new.
    static constexpr int64_t kMinNewBytes = 4096;

    explicit CLiveWatch(QObject* pParent) : QObject(pParent) {}

    void Feed(const QByteArray& bytes, int64_t nMs);
    // A copy of what arrived, for 识别 (shares the bytes until the next feed).
    CWireDetector Snapshot() const { return m_detector; }
    int64_t Bytes() const { return m_detector.Bytes(); }
    int64_t SpanMs() const { return m_detector.SpanMs(); }
    // The port opened anew: what came before may have come at another rate.
    void ClearBytes();
    // Another line applied (or the buffer's size changed): what was said goes.
    void Reset(int64_t nNowMs);
    // Each tick of a stream: nFrames and nBad are the line's counts so far. Looks when the line
    // gives nothing good for a while or more bad frames than good ones, never while good frames
    // flow.
    void Tick(const CWireFormat& applied, int64_t nFrames, int64_t nBad, int64_t nNowMs);
    // Looks now (the buffer went quiet), at the bytes held or, when none were fed, at raw's.
    void Look(const CWireFormat& applied, bool bFollow, const QByteArray& raw, int64_t nNowMs);

    // What is said of the line, and the line offered; both empty when nothing is.
    const QString& Note() const { return m_strNote; }
    const QString& Offer() const { return m_strOffer; }
    bool Busy() const { return m_bBusy; }
    // Looks started so far: a clean stream starts none.
    int64_t Looks() const { return m_nLooks; }

signals:
    // Note() or Offer() changed.
    void Changed();

private:
    void Start(CWireDetector detector, const CWireFormat& applied, bool bFollow, int64_t nNowMs);
    void SetNote(const QString& strNote, const QString& strOffer);

    CWireDetector m_detector;
    int64_t m_nNewBytes = 0;
    int64_t m_nLookMs = -1'000'000;
    int64_t m_nFrames = 0;
    int64_t m_nBad = 0;
    int64_t m_nBadLooked = 0;
    int64_t m_nFramesLooked = 0;
    int64_t m_nGoodMs = 0;  // when the line last gave a good frame (or was applied)
    int m_nGeneration = 0;  // a look started before the last Reset is not heard
    bool m_bBusy = false;
    int64_t m_nLooks = 0;
    QString m_strNote;
    QString m_strOffer;
};
