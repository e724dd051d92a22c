// The device simulator's pure logic: options, test patterns, pacing, progress text, framing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>

#include "frames/WireFormat.h"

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
    // The device is a UART at m_nBaud: a PC reading at another rate gets mis-read characters.
    bool m_bUart = false;
    QString m_strOutDir = QStringLiteral(".");
    // Offset (from 0, over everything sent) of one byte left out, as a line that loses a
    // byte would; -1 drops nothing.
    qint64 m_nDropByte = -1;
    bool m_bSaveRaw = false;  // also keep each frame from the PC as recv-NNNN.raw
    // The wire format sent instead of bare 5-6-5 frames (--wire, --preset); its size is the
    // frame size above. With a poll in it, frames go out when the PC asks.
    std::optional<CWireFormat> m_wire;
    // Awkward things real devices do, to try the PC side with.
    bool m_bTextBetween = false;  // text lines before and after each frame
    bool m_bThumbnail = false;    // JPEG frames carry an EXIF thumbnail (its own FF D8 ... FF D9)
    int m_nCorruptEvery = 0;      // every Nth JPEG frame is cut short inside its scan
    int m_nGarbleEvery = 0;       // every Nth JPEG frame is whole but claims a 0 x 0 picture
    int m_nPauseEvery = 0;        // pause m_nPauseMs after every this many bytes of a frame
    int m_nPauseMs = 0;
    // A session log to play back instead (--replay NAME), at m_dSpeed times its pace.
    QString m_strReplay;
    double m_dSpeed = 1;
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
// Frame nFrame (from 1) in the wire format of options: what the PC's framer should give for it
// (empty for a frame sent broken on purpose), and every byte the device sends for it, text and
// framing included (the hex text of them for a hex format). image: the picture to send, or
// empty for options' pattern.
struct CDevSimFrame {
    QByteArray m_payload;
    QByteArray m_line;
};
CDevSimFrame MakeWireFrame(const CDevSimOptions& options, const cv::Mat& image, int nFrame);

// bytes as a device prints them in hex: "+++ frame +++", then "0xHHLL, " words for 2-byte
// pixels (bWords) or addressed lines of 16 bytes, then "--- frame ---".
QByteArray HexDumpText(const QByteArray& bytes, bool bWords);

// "recv-0001.png", or with pszExtension ".raw" "recv-0001.raw"
QString ReceiveFileName(int nFrame, const char* pszExtension = ".png");

// What a UART at nPcBaud reads of bytes sent 8N1 at nDeviceBaud back to back: each character
// starts at a falling edge and is sampled mid-bit at the PC's rate; a missing stop bit (a
// framing error) gives a zero byte, as a tty in raw mode reads it. bytes as they are when the
// rates agree.
QByteArray UartRead(const QByteArray& bytes, int nDeviceBaud, int nPcBaud);
