// Finds the wire line of a stream from its bytes and their arrival times: ranked candidate lines,
// each with its evidence and one frame decoded with it, or what was seen when none fits.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "frames/WireFormat.h"

struct CDetectCandidate {
    CWireFormat m_format;
    QString m_strLine;      // WireLine(m_format)
    double m_dScore = 0;    // 0 to 1
    QString m_strEvidence;  // one short line, Chinese
    cv::Mat m_frame;        // one frame decoded with the line (BGR or grey)
};

struct CDetectResult {
    // Best first; empty when nothing fits ("unknown").
    std::vector<CDetectCandidate> m_candidates;
    // What the bytes showed, always: "1.2 MB, 无重复, 无停顿, 无文本" when nothing fits.
    QString m_strSeen;
    // The bytes look like a UART read at the wrong rate (characters cut into pieces).
    bool m_bWrongBaud = false;
};

// Collects a stream and looks at it on demand. Memory stays bounded: past kMaxDetectBytes the
// oldest bytes are dropped.
class CWireDetector {
public:
    static constexpr int64_t kMaxDetectBytes = int64_t{8} << 20;

    // nBytes that arrived at nNowMs (any monotonic clock).
    void Feed(const char* pBytes, int64_t nBytes, int64_t nNowMs);
    void Feed(const QByteArray& bytes, int64_t nNowMs) {
        Feed(bytes.constData(), bytes.size(), nNowMs);
    }
    // Bytes held now.
    int64_t Bytes() const { return m_bytes.size(); }
    // How long the bytes held took to come: from the first to the last.
    int64_t SpanMs() const { return m_nFirstMs < 0 ? 0 : m_nLastMs - m_nFirstMs; }
    void Clear();
    // Up to nMost candidates.
    CDetectResult Detect(int nMost = 5) const;

    // A pause before the byte at m_nOffset.
    struct CPause {
        int64_t m_nOffset = 0;
        int64_t m_nMs = 0;
    };

private:
    QByteArray m_bytes;
    std::vector<CPause> m_pauses;
    int64_t m_nLastMs = -1;
    int64_t m_nFirstMs = -1;  // kept when the oldest bytes go: by then plenty have come
};

// A file's bytes (no times): frames are found by what recurs in them.
CDetectResult DetectWireBytes(const QByteArray& bytes, int nMost = 5);

// Whether two lines say the same about the bytes: pixel format, size, framing, patterns (a
// wildcard in want matches any byte), length, skip, trailer and hex. Pauses, polls and modem
// lines are the PC's side, which the bytes do not show.
bool SameWireBytes(const CWireFormat& got, const CWireFormat& want);

// ----- trying the common rates ------------------------------------------------------------

// The rates a sweep tries, slowest first.
inline constexpr std::array<int, 11> kSweepRates{9600,   19200,  38400,   57600,   115200, 230400,
                                                 460800, 921600, 1000000, 2000000, 3000000};

// How much a sweep believes the bytes read at one rate: 0 when they look mis-read or fit no
// line, else the best candidate's score, less where chance gives such a picture too.
double SweepScore(const CDetectResult& result);

// A sweep listens SweepFirstMs at each rate (dSeconds, longer at slow rates), then on in steps
// of kSweepStepMs while the bytes do not look mis-read and keep the line busy, up to
// SweepMostMs: a slow line may not have carried two whole frames yet.
inline constexpr int64_t kSweepStepMs = 1000;
int64_t SweepFirstMs(int nBaud, double dSeconds);
int64_t SweepMostMs(int nBaud, double dSeconds);

// One rate's turn in a sweep: how long to listen, step by step, and what the bytes showed.
class CSweepListen {
public:
    CSweepListen(int nBaud, double dSeconds, int nMost = 5)
        : m_nBaud(nBaud), m_dSeconds(dSeconds), m_nMost(nMost) {}
    // How long to listen next, feeding detector; 0 when done (Result() then holds the look).
    int64_t NextMs(const CWireDetector& detector);
    int64_t ListenedMs() const { return m_nListenedMs; }
    CDetectResult& Result() { return m_result; }

private:
    int m_nBaud;
    double m_dSeconds;
    int m_nMost;
    bool m_bStarted = false;
    int64_t m_nListenedMs = 0;
    int64_t m_nLastMs = 0;       // the last step's length
    int64_t m_nBytesBefore = 0;  // held before the last step
    CDetectResult m_result;
};
