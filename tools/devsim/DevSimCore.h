// The device simulator's pure logic: options, test patterns, pacing, progress text, framing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <opencv2/core.hpp>

enum class EPattern { Bars, Gradient, Counter };
enum class EFit { Resize, Crop };
enum class ESendMode { Once, Every, OnEnter };

struct CDevSimOptions {
    int m_nPort = 8;
    int m_nWidth = 160;
    int m_nHeight = 120;
    QString m_strImage;  // empty: frames come from m_pattern
    EFit m_fit = EFit::Resize;
    EPattern m_pattern = EPattern::Counter;
    ESendMode m_mode = ESendMode::Once;
    double m_dEverySeconds = 0;
    bool m_bExitAfterSend = false;
    int m_nBaud = 115200;
    bool m_bFast = false;
    QString m_strOutDir = QStringLiteral(".");
    // Offset (from 0, over everything sent) of one byte left out, as a line that loses a
    // byte would; -1 drops nothing.
    qint64 m_nDropByte = -1;
    bool m_bSaveRaw = false;  // also keep each frame from the PC as recv-NNNN.raw
};

enum class EParseResult { Run, Help, Version, Error };

// Reads the command line (without the program name). With no sending mode given, the mode is
// OnEnter when bStdinIsTty (a terminal in the foreground), otherwise Once. On Error, *pError says
// what is wrong.
EParseResult ParseDevSimArgs(const QStringList& args, bool bStdinIsTty, CDevSimOptions* pOptions,
                             QString* pError);

// The --help text.
QString DevSimHelpText();

// Lowercase name of a pattern, as --pattern takes it.
QString PatternName(EPattern pattern);

// A BGR test pattern of nWidth x nHeight. nFrame (from 1) only shows in the Counter pattern.
cv::Mat MakePattern(EPattern pattern, int nWidth, int nHeight, int nFrame);

// image (CV_8UC3) brought to exactly nWidth x nHeight: Resize stretches it, Crop scales it to
// cover the frame with its proportions kept and cuts the overflow evenly from both sides.
cv::Mat FitToFrame(const cv::Mat& image, int nWidth, int nHeight, EFit fit);

// Bytes an 8N1 line at nBaud carries in nElapsedMs: 10 bits per byte (start, 8 data, stop).
int64_t PacedByteBudget(int nBaud, int64_t nElapsedMs);

// Seconds nBytes take on the line at nBaud.
double LineSeconds(int64_t nBytes, int nBaud);

// "frame 3: 12800/38400 bytes"
QString SendProgressText(int nFrame, int64_t nDone, int64_t nTotal);
// "receiving frame 2: 100/19200 bytes"
QString ReceiveProgressText(int nFrame, int64_t nDone, int64_t nTotal);
// "recv-0001.png", or with pszExtension ".raw" "recv-0001.raw"
QString ReceiveFileName(int nFrame, const char* pszExtension = ".png");
