// Options, test patterns, pacing and framing of the device simulator; no I/O here.
#include "tools/devsim/DevSimCore.h"

#include <QCommandLineParser>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "frames/WirePixels.h"

namespace {

constexpr int kMaxSide = 8192;
constexpr int kMaxPort = 255;
constexpr int kMinBaud = 50;
constexpr int kMaxBaud = 4000000;
constexpr double kMinEverySeconds = 0.1;
constexpr double kMaxEverySeconds = 86400;

struct COptionDef {
    const char* m_pszName;
    const char* m_pszValue;  // nullptr: a switch
    const char* m_pszHelp;
    const char* m_pszGroup;  // starts a new group in --help when set
};

constexpr COptionDef kOptionDefs[] = {
    {"image", "FILE", "Send this image (PNG, JPEG, BMP, ... anything OpenCV reads).",
     "What to send (default: the counter pattern)"},
    {"fit", "crop|resize",
     "How --image becomes W x H: resize stretches it (default), crop keeps its proportions "
     "and cuts the overflow.",
     nullptr},
    {"pattern", "bars|gradient|counter",
     "Send a test pattern: colour bars, colour ramps, or the frame number drawn large over "
     "a strip of colour bars.",
     nullptr},
    {"once", nullptr, "Send one frame at the start, then keep receiving until Ctrl-C.",
     "When to send (default: --on-enter from a terminal, otherwise --once)"},
    {"exit-after-send", nullptr, "With --once: quit as soon as the PC has read the frame.",
     nullptr},
    {"every", "SECONDS", "Start a frame every SECONDS (0.1 to 86400).", nullptr},
    {"on-enter", nullptr, "Send a frame each time Enter is pressed.", nullptr},
    {"baud", "RATE",
     "Pace the line like a real 8N1 link at RATE baud, RATE/10 bytes a second (default "
     "115200).",
     "Line"},
    {"fast", nullptr, "Send as fast as the PC reads, with no pacing.", nullptr},
    {"uart", nullptr,
     "Be a UART at --baud: when the PC set another rate on the port, send what a UART at the "
     "PC's rate reads of the device's bits (a framing error as a zero byte).",
     nullptr},
    {"drop-byte", "OFFSET",
     "Leave out the byte at OFFSET (from 0, counted over everything sent) as a line that "
     "loses a byte would, to try how the PC side recovers.",
     nullptr},
    {"port", "N", "Port number to appear as (1-255, default 8).", nullptr},
    {"wire", "LINE",
     "Send frames in this wire format instead of bare 5-6-5 ones, e.g. \"jpeg length=le32\" "
     "(pixlane-cli presets shows the grammar). A poll= in it makes the device wait for the PC "
     "to ask for each frame.",
     "Wire format"},
    {"preset", "NAME", "The wire line of a board by name, e.g. rdy-grey (pixlane-cli presets).",
     nullptr},
    {"text-between", nullptr,
     "Send text lines before and after each frame, as chatty firmware does.", nullptr},
    {"thumbnail", nullptr, "JPEG frames carry an EXIF thumbnail, a small JPEG inside the frame.",
     nullptr},
    {"corrupt-every", "N", "Cut every Nth JPEG frame short inside its data.", nullptr},
    {"garble-every", "N",
     "Send every Nth JPEG frame whole but with a header that no decoder takes (a 0 x 0 picture).",
     nullptr},
    {"pause-every", "BYTES:MS",
     "Pause MS milliseconds after every BYTES bytes of a frame (e.g. 960:25), as boards that "
     "read the camera in pieces do.",
     nullptr},
    {"width", "W", "Frame width in pixels (1-8192, default 160; with --wire: the line's).",
     "Frames"},
    {"height", "H", "Frame height in pixels (1-8192, default 120).", nullptr},
    {"out-dir", "DIR",
     "Save frames the PC sends here as recv-0001.png, recv-0002.png, ... (default: the "
     "current folder; files of the same name are replaced).",
     nullptr},
    {"raw", nullptr, "Also save each frame from the PC as recv-NNNN.raw, its bytes as they came.",
     nullptr},
    {"replay", "NAME",
     "Play back the session log NAME.bin / NAME.times (pixlane-cli log or capture --log) with "
     "its timing, once the PC has opened the port; each logged poll is waited for before the "
     "reply that followed it. Quits when all of it has been read.",
     "Replay"},
    {"speed", "F", "With --replay: play F times as fast (0.01 to 100; --fast: no pauses).",
     nullptr},
    {"help", nullptr, "Show this help and quit.", "Other"},
    {"version", nullptr, "Show the version and quit.", nullptr},
};

// Colour bar order of the usual test charts, B, G, R.
const cv::Vec3b kBarColours[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                 {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
constexpr int kBarCount = static_cast<int>(std::size(kBarColours));

bool ParseWhole(const QCommandLineParser& parser, const QString& strName, int nMin, int nMax,
                int* pValue, QString* pError) {
    if (!parser.isSet(strName)) return true;
    const QString strText = parser.value(strName);
    bool bOk = false;
    const int nValue = strText.trimmed().toInt(&bOk);
    if (!bOk || nValue < nMin || nValue > nMax) {
        *pError = QStringLiteral("--%1 needs a whole number from %2 to %3, not \"%4\".")
                      .arg(strName)
                      .arg(nMin)
                      .arg(nMax)
                      .arg(strText);
        return false;
    }
    *pValue = nValue;
    return true;
}

void DrawBars(cv::Mat& image, int nTop, int nBottom) {
    for (int y = nTop; y < nBottom; ++y) {
        auto* pRow = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x) {
            pRow[x] = kBarColours[int64_t{x} * kBarCount / image.cols];
        }
    }
}

void DrawGradients(cv::Mat& image) {
    // Blue, green, red and grey ramps, each rising from 0 at the left to 255 at the right.
    const cv::Vec3b kRamps[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    const int nRamps = static_cast<int>(std::size(kRamps));
    for (int y = 0; y < image.rows; ++y) {
        const cv::Vec3b& ramp = kRamps[int64_t{y} * nRamps / image.rows];
        auto* pRow = image.ptr<cv::Vec3b>(y);
        for (int x = 0; x < image.cols; ++x) {
            const auto nValue =
                static_cast<uint8_t>(image.cols == 1 ? 255 : int64_t{x} * 255 / (image.cols - 1));
            pRow[x] = ramp * nValue;
        }
    }
}

void DrawCounter(cv::Mat& image, int nFrame) {
    image.setTo(cv::Scalar::all(0));
    const int nStrip = std::max(1, image.rows / 8);
    const int nTextHeight = image.rows - nStrip;
    DrawBars(image, nTextHeight, image.rows);
    if (nTextHeight < 1) return;

    const std::string strText = std::to_string(nFrame);
    const int nFont = cv::FONT_HERSHEY_SIMPLEX;
    int nBaseline = 0;
    const cv::Size unit = cv::getTextSize(strText, nFont, 1.0, 1, &nBaseline);
    const double dScale = std::min(0.85 * image.cols / unit.width, 0.7 * nTextHeight / unit.height);
    const int nThickness = std::max(1, static_cast<int>(std::lround(dScale * 2.5)));
    const cv::Size size = cv::getTextSize(strText, nFont, dScale, nThickness, &nBaseline);
    const cv::Point origin((image.cols - size.width) / 2, (nTextHeight + size.height) / 2);
    cv::putText(image, strText, origin, nFont, dScale, cv::Scalar::all(255), nThickness,
                cv::LINE_AA);
}

bool ParseWireOptions(const QCommandLineParser& parser, CDevSimOptions* pOptions, QString* pError) {
    const bool bWire = parser.isSet(QStringLiteral("wire"));
    const bool bPreset = parser.isSet(QStringLiteral("preset"));
    if (bWire && bPreset) {
        *pError = QStringLiteral("--wire and --preset both give the wire format: give one.");
        return false;
    }
    if (bWire || bPreset) {
        QString strLine = parser.value(QStringLiteral("wire"));
        if (bPreset) {
            const CWirePreset* pPreset = FindWirePreset(parser.value(QStringLiteral("preset")));
            if (pPreset == nullptr) {
                *pError = QStringLiteral("no preset \"%1\" (pixlane-cli presets lists them).")
                              .arg(parser.value(QStringLiteral("preset")));
                return false;
            }
            strLine = QString::fromUtf8(pPreset->m_pszLine);
        }
        QString strWhy;
        std::optional<CWireFormat> wire = ParseWireLine(strLine, &strWhy);
        if (!wire) {
            *pError =
                QStringLiteral("the wire line \"%1\" is not valid (%2).").arg(strLine, strWhy);
            return false;
        }
        const bool bSizeGiven =
            parser.isSet(QStringLiteral("width")) || parser.isSet(QStringLiteral("height"));
        if (wire->m_pixel != EPixelFormat::Jpeg && bWire && bSizeGiven) {
            *pError = QStringLiteral("--width/--height and a size in --wire: give one.");
            return false;
        }
        if (wire->m_pixel != EPixelFormat::Jpeg && !bSizeGiven) {
            pOptions->m_nWidth = wire->m_nWidth;
            pOptions->m_nHeight = wire->m_nHeight;
        }
        if (wire->m_pixel != EPixelFormat::Jpeg) {
            wire->m_nWidth = pOptions->m_nWidth;
            wire->m_nHeight = pOptions->m_nHeight;
            if (!ParseWireLine(WireLine(*wire), &strWhy)) {
                *pError = QStringLiteral("%1 x %2 does not suit %3 (%4).")
                              .arg(pOptions->m_nWidth)
                              .arg(pOptions->m_nHeight)
                              .arg(PixelFormatName(wire->m_pixel), strWhy);
                return false;
            }
        }
        pOptions->m_wire = wire;
    }
    const bool bJpeg = pOptions->m_wire && pOptions->m_wire->m_pixel == EPixelFormat::Jpeg;
    pOptions->m_bTextBetween = parser.isSet(QStringLiteral("text-between"));
    pOptions->m_bThumbnail = parser.isSet(QStringLiteral("thumbnail"));
    for (const auto& [pszName, pnEvery] : {std::pair{"corrupt-every", &pOptions->m_nCorruptEvery},
                                           std::pair{"garble-every", &pOptions->m_nGarbleEvery}}) {
        if (!parser.isSet(QLatin1String(pszName))) continue;
        bool bOk = false;
        *pnEvery = parser.value(QLatin1String(pszName)).toInt(&bOk);
        if (!bOk || *pnEvery < 1) {
            *pError =
                QStringLiteral("--%1 needs a whole number from 1.").arg(QLatin1String(pszName));
            return false;
        }
    }
    if ((pOptions->m_bThumbnail || pOptions->m_nCorruptEvery > 0 || pOptions->m_nGarbleEvery > 0) &&
        !bJpeg) {
        *pError = QStringLiteral(
            "--thumbnail, --corrupt-every and --garble-every need a JPEG --wire or --preset.");
        return false;
    }
    if (pOptions->m_bTextBetween && !pOptions->m_wire) {
        *pError = QStringLiteral("--text-between needs --wire or --preset.");
        return false;
    }
    if (parser.isSet(QStringLiteral("pause-every"))) {
        const QStringList parts =
            parser.value(QStringLiteral("pause-every")).split(QLatin1Char(':'));
        bool bBytes = false;
        bool bMs = false;
        if (parts.size() == 2) {
            pOptions->m_nPauseEvery = parts[0].toInt(&bBytes);
            pOptions->m_nPauseMs = parts[1].toInt(&bMs);
        }
        if (!bBytes || !bMs || pOptions->m_nPauseEvery < 1 || pOptions->m_nPauseMs < 1 ||
            pOptions->m_nPauseMs > 60000) {
            *pError = QStringLiteral("--pause-every needs BYTES:MS, e.g. 960:25.");
            return false;
        }
    }
    return true;
}

bool ParseReplayOptions(const QCommandLineParser& parser, CDevSimOptions* pOptions,
                        QString* pError) {
    pOptions->m_strReplay = parser.value(QStringLiteral("replay"));
    if (parser.isSet(QStringLiteral("replay")) && pOptions->m_strReplay.isEmpty()) {
        *pError = QStringLiteral("--replay needs the name of a session log.");
        return false;
    }
    if (!parser.isSet(QStringLiteral("speed"))) return true;
    bool bOk = false;
    pOptions->m_dSpeed = parser.value(QStringLiteral("speed")).toDouble(&bOk);
    if (!bOk || !(pOptions->m_dSpeed >= 0.01 && pOptions->m_dSpeed <= 100)) {
        *pError = QStringLiteral("--speed needs a factor from 0.01 to 100.");
        return false;
    }
    if (pOptions->m_strReplay.isEmpty() || pOptions->m_bFast) {
        *pError = QStringLiteral("--speed goes with --replay, and not with --fast.");
        return false;
    }
    return true;
}

QByteArray EncodedJpeg(const cv::Mat& image) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
}

}  // namespace

EParseResult ParseDevSimArgs(const QStringList& args, bool bStdinIsTty, CDevSimOptions* pOptions,
                             QString* pError) {
    QCommandLineParser parser;
    for (const COptionDef& def : kOptionDefs) {
        QStringList names{QLatin1String(def.m_pszName)};
        if (qstrcmp(def.m_pszName, "help") == 0) names.prepend(QStringLiteral("h"));
        if (qstrcmp(def.m_pszName, "version") == 0) names.prepend(QStringLiteral("v"));
        parser.addOption(
            QCommandLineOption(names, QLatin1String(def.m_pszHelp), QLatin1String(def.m_pszValue)));
    }
    // QCommandLineParser::parse skips the first entry as the program name.
    if (!parser.parse(QStringList{QStringLiteral("pixlane-devsim")} + args)) {
        *pError = parser.errorText();
        return EParseResult::Error;
    }
    if (parser.isSet(QStringLiteral("help"))) return EParseResult::Help;
    if (parser.isSet(QStringLiteral("version"))) return EParseResult::Version;
    if (!parser.positionalArguments().isEmpty()) {
        *pError =
            QStringLiteral("unexpected argument \"%1\".").arg(parser.positionalArguments().first());
        return EParseResult::Error;
    }

    CDevSimOptions options;
    if (!ParseWhole(parser, QStringLiteral("port"), 1, kMaxPort, &options.m_nPort, pError) ||
        !ParseWhole(parser, QStringLiteral("width"), 1, kMaxSide, &options.m_nWidth, pError) ||
        !ParseWhole(parser, QStringLiteral("height"), 1, kMaxSide, &options.m_nHeight, pError) ||
        !ParseWhole(parser, QStringLiteral("baud"), kMinBaud, kMaxBaud, &options.m_nBaud, pError)) {
        return EParseResult::Error;
    }

    const bool bImage = parser.isSet(QStringLiteral("image"));
    if (bImage && parser.isSet(QStringLiteral("pattern"))) {
        *pError = QStringLiteral("--image and --pattern both choose what to send: give one.");
        return EParseResult::Error;
    }
    if (bImage) {
        options.m_strImage = parser.value(QStringLiteral("image"));
        if (options.m_strImage.isEmpty()) {
            *pError = QStringLiteral("--image needs a file name.");
            return EParseResult::Error;
        }
    }
    if (parser.isSet(QStringLiteral("fit"))) {
        const QString strFit = parser.value(QStringLiteral("fit"));
        if (!bImage) {
            *pError = QStringLiteral("--fit only applies to --image.");
            return EParseResult::Error;
        }
        if (strFit == QLatin1String("crop")) {
            options.m_fit = EFit::Crop;
        } else if (strFit == QLatin1String("resize")) {
            options.m_fit = EFit::Resize;
        } else {
            *pError = QStringLiteral("--fit takes crop or resize, not \"%1\".").arg(strFit);
            return EParseResult::Error;
        }
    }
    if (parser.isSet(QStringLiteral("pattern"))) {
        const QString strPattern = parser.value(QStringLiteral("pattern"));
        bool bKnown = false;
        for (EPattern pattern : {EPattern::Bars, EPattern::Gradient, EPattern::Counter}) {
            if (strPattern == PatternName(pattern)) {
                options.m_pattern = pattern;
                bKnown = true;
            }
        }
        if (!bKnown) {
            *pError = QStringLiteral("--pattern takes bars, gradient or counter, not \"%1\".")
                          .arg(strPattern);
            return EParseResult::Error;
        }
    }

    const bool bOnce = parser.isSet(QStringLiteral("once"));
    const bool bEvery = parser.isSet(QStringLiteral("every"));
    const bool bOnEnter = parser.isSet(QStringLiteral("on-enter"));
    if (int{bOnce} + int{bEvery} + int{bOnEnter} > 1) {
        *pError = QStringLiteral("--once, --every and --on-enter exclude each other: give one.");
        return EParseResult::Error;
    }
    if (bEvery) {
        const QString strText = parser.value(QStringLiteral("every"));
        bool bOk = false;
        const double dSeconds = strText.trimmed().toDouble(&bOk);
        if (!bOk || !std::isfinite(dSeconds) || dSeconds < kMinEverySeconds ||
            dSeconds > kMaxEverySeconds) {
            *pError = QStringLiteral("--every needs seconds from %1 to %2, not \"%3\".")
                          .arg(kMinEverySeconds)
                          .arg(kMaxEverySeconds)
                          .arg(strText);
            return EParseResult::Error;
        }
        options.m_mode = ESendMode::Every;
        options.m_dEverySeconds = dSeconds;
    } else if (bOnEnter || (!bOnce && bStdinIsTty)) {
        options.m_mode = ESendMode::OnEnter;
    } else {
        options.m_mode = ESendMode::Once;
    }
    options.m_bExitAfterSend = parser.isSet(QStringLiteral("exit-after-send"));
    if (options.m_bExitAfterSend && options.m_mode != ESendMode::Once) {
        *pError = QStringLiteral("--exit-after-send only goes with --once.");
        return EParseResult::Error;
    }

    options.m_bFast = parser.isSet(QStringLiteral("fast"));
    options.m_bUart = parser.isSet(QStringLiteral("uart"));
    if (options.m_bFast && parser.isSet(QStringLiteral("baud"))) {
        *pError = QStringLiteral("--fast and --baud both set the pace: give one.");
        return EParseResult::Error;
    }
    if (parser.isSet(QStringLiteral("drop-byte"))) {
        const QString strText = parser.value(QStringLiteral("drop-byte"));
        bool bOk = false;
        options.m_nDropByte = strText.trimmed().toLongLong(&bOk);
        if (!bOk || options.m_nDropByte < 0) {
            *pError =
                QStringLiteral("--drop-byte needs a byte offset from 0, not \"%1\".").arg(strText);
            return EParseResult::Error;
        }
    }
    if (!ParseWireOptions(parser, &options, pError)) return EParseResult::Error;
    if (!ParseReplayOptions(parser, &options, pError)) return EParseResult::Error;
    options.m_bSaveRaw = parser.isSet(QStringLiteral("raw"));
    if (parser.isSet(QStringLiteral("out-dir"))) {
        options.m_strOutDir = parser.value(QStringLiteral("out-dir"));
        if (options.m_strOutDir.isEmpty()) {
            *pError = QStringLiteral("--out-dir needs a folder name.");
            return EParseResult::Error;
        }
    }
    *pOptions = options;
    return EParseResult::Run;
}

QString DevSimHelpText() {
    QString strText = QStringLiteral(
        "pixlane-devsim plays the device at the other end of Pixlane's serial line, on this\n"
        "computer. It opens a pseudo-terminal and links it as port N (default 8) where Pixlane\n"
        "looks for ports. It sends the PC frames of W x H colour pixels, 2 bytes each (5-6-5),\n"
        "and saves each frame the PC sends (1 byte a pixel) as a grey PNG, values doubled back.\n"
        "\n"
        "Quick start:\n"
        "  1. pixlane-devsim        leave it running in a terminal\n"
        "  2. pixlane               open port 8 with frame size 160 x 120\n"
        "  3. press Enter in the simulator's terminal to send a frame; Ctrl-C stops it\n"
        "\n"
        "Usage: pixlane-devsim [options]\n");
    constexpr int kColumn = 32;
    for (const COptionDef& def : kOptionDefs) {
        if (def.m_pszGroup) strText += QStringLiteral("\n%1:\n").arg(QLatin1String(def.m_pszGroup));
        QString strLeft = QStringLiteral("  --") + QLatin1String(def.m_pszName);
        if (def.m_pszValue) strLeft += QLatin1Char(' ') + QLatin1String(def.m_pszValue);
        strText += strLeft.size() < kColumn
                       ? strLeft.leftJustified(kColumn)
                       : strLeft + QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
        // Wrap the description under its column.
        const QStringList words = QString::fromLatin1(def.m_pszHelp).split(QLatin1Char(' '));
        int nLine = kColumn;
        for (int i = 0; i < words.size(); ++i) {
            if (i > 0 && nLine + 1 + words[i].size() > 96) {
                strText += QLatin1Char('\n') + QString(kColumn, QLatin1Char(' '));
                nLine = kColumn;
            } else if (i > 0) {
                strText += QLatin1Char(' ');
                ++nLine;
            }
            strText += words[i];
            nLine += words[i].size();
        }
        strText += QLatin1Char('\n');
    }
    strText += QStringLiteral(
        "\nThe link lives in $XDG_RUNTIME_DIR/pixlane/ports and is removed when the simulator\n"
        "stops. Exit status: 0 done, 1 the line could not be set up, 2 bad arguments or image.\n");
    return strText;
}

QString PatternName(EPattern pattern) {
    switch (pattern) {
        case EPattern::Bars:
            return QStringLiteral("bars");
        case EPattern::Gradient:
            return QStringLiteral("gradient");
        case EPattern::Counter:
            return QStringLiteral("counter");
    }
    return {};
}

cv::Mat MakePattern(EPattern pattern, int nWidth, int nHeight, int nFrame) {
    if (nWidth < 1 || nHeight < 1) return {};
    cv::Mat image(nHeight, nWidth, CV_8UC3, cv::Scalar::all(0));
    switch (pattern) {
        case EPattern::Bars:
            DrawBars(image, 0, nHeight);
            break;
        case EPattern::Gradient:
            DrawGradients(image);
            break;
        case EPattern::Counter:
            DrawCounter(image, nFrame);
            break;
    }
    return image;
}

cv::Mat FitToFrame(const cv::Mat& image, int nWidth, int nHeight, EFit fit) {
    if (image.empty() || nWidth < 1 || nHeight < 1) return {};
    const auto Scaled = [&image](int nW, int nH) {
        // Area averaging shrinks without moire; it only blurs when enlarging.
        const bool bShrink = nW <= image.cols && nH <= image.rows;
        cv::Mat out;
        cv::resize(image, out, cv::Size(nW, nH), 0, 0, bShrink ? cv::INTER_AREA : cv::INTER_LINEAR);
        return out;
    };
    if (fit == EFit::Resize) return Scaled(nWidth, nHeight);

    const double dScale = std::max(static_cast<double>(nWidth) / image.cols,
                                   static_cast<double>(nHeight) / image.rows);
    const int nScaledW = std::max(nWidth, static_cast<int>(std::lround(image.cols * dScale)));
    const int nScaledH = std::max(nHeight, static_cast<int>(std::lround(image.rows * dScale)));
    const cv::Mat scaled = Scaled(nScaledW, nScaledH);
    const cv::Rect centre((nScaledW - nWidth) / 2, (nScaledH - nHeight) / 2, nWidth, nHeight);
    return scaled(centre).clone();
}

int64_t PacedByteBudget(int nBaud, int64_t nElapsedMs) {
    if (nBaud <= 0 || nElapsedMs <= 0) return 0;
    return int64_t{nBaud} * nElapsedMs / 10000;
}

double LineSeconds(int64_t nBytes, int nBaud) {
    return nBaud > 0 ? static_cast<double>(nBytes) * 10 / nBaud : 0;
}

QString SendProgressText(int nFrame, int64_t nDone, int64_t nTotal) {
    return QStringLiteral("frame %1: %2/%3 bytes").arg(nFrame).arg(nDone).arg(nTotal);
}

QString ReceiveProgressText(int nFrame, int64_t nDone, int64_t nTotal) {
    return QStringLiteral("receiving frame %1: %2/%3 bytes").arg(nFrame).arg(nDone).arg(nTotal);
}

QString ReceiveFileName(int nFrame, const char* pszExtension) {
    return QStringLiteral("recv-%1%2")
        .arg(nFrame, 4, 10, QLatin1Char('0'))
        .arg(QLatin1String(pszExtension));
}

CDevSimFrame MakeWireFrame(const CDevSimOptions& options, const cv::Mat& image, int nFrame) {
    const CWireFormat wire = options.m_wire.value_or(CWireFormat{});
    const cv::Mat picture =
        image.empty() ? MakePattern(options.m_pattern, options.m_nWidth, options.m_nHeight, nFrame)
                      : image;
    CDevSimFrame frame;
    QByteArray sent;
    if (wire.m_pixel == EPixelFormat::Jpeg) {
        QByteArray jpeg = EncodedJpeg(picture);
        if (options.m_bThumbnail) {
            cv::Mat thumbnail;
            cv::resize(picture, thumbnail,
                       cv::Size(std::max(1, picture.cols / 8), std::max(1, picture.rows / 8)), 0, 0,
                       cv::INTER_AREA);
            jpeg = InsertJpegThumbnail(jpeg, EncodedJpeg(thumbnail));
        }
        if (options.m_nGarbleEvery > 0 && nFrame % options.m_nGarbleEvery == 0) {
            // Its structure stays whole (the PC frames it), but the frame header says 0 x 0.
            const qsizetype nSof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
            if (nSof >= 0 && nSof + 9 <= jpeg.size()) {
                std::memset(jpeg.data() + nSof + 5, 0, 4);
            }
        }
        sent = WrapWireFrame(wire, jpeg);
        if (options.m_nCorruptEvery > 0 && nFrame % options.m_nCorruptEvery == 0) {
            // Cut inside the scan, as a lost stretch of a FIFO read does: no FF D9 (and no
            // trailer) follows, while a length in front still promises the whole frame.
            const qsizetype nHeader = sent.size() - jpeg.size() - wire.m_trailer.Size();
            sent = sent.left(nHeader + jpeg.size() * 3 / 4);
        } else {
            frame.m_payload = jpeg;
        }
    } else {
        frame.m_payload = EncodeWirePixels(wire.m_pixel, picture);
        sent = WrapWireFrame(wire, frame.m_payload);
    }
    if (wire.m_bHex) sent = HexDumpText(sent, PixelFormatBytes(wire.m_pixel) == 2);
    if (options.m_bTextBetween) {
        sent = QStringLiteral("ACK CMD frame %1\r\n").arg(nFrame).toLatin1() + sent +
               QByteArray("ACK IMG END\r\n");
    }
    frame.m_line = sent;
    return frame;
}

QByteArray HexDumpText(const QByteArray& bytes, bool bWords) {
    QByteArray text("+++ frame +++\n");
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (bWords) {
        for (int i = 0; i + 1 < bytes.size(); i += 2) {
            // Four digits always: "0x1F" would be one byte, not a word.
            text += QByteArray::number((p[i] << 8) | p[i + 1], 16)
                        .toUpper()
                        .rightJustified(4, '0')
                        .prepend("0x");
            text += (i / 2) % 16 == 15 ? ",\n" : ", ";
        }
        if (!text.endsWith('\n')) text += '\n';
    } else {
        for (int i = 0; i < bytes.size(); i += 16) {
            text += QByteArray::number(i, 16).rightJustified(8, '0') + ':';
            for (int k = i; k < std::min<int>(i + 16, bytes.size()); ++k) {
                text += ' ' + QByteArray::number(p[k], 16).rightJustified(2, '0');
            }
            text += '\n';
        }
    }
    text += "--- frame ---\n";
    return text;
}

QByteArray UartRead(const QByteArray& bytes, int nDeviceBaud, int nPcBaud) {
    if (nDeviceBaud <= 0 || nPcBaud <= 0 || nDeviceBaud == nPcBaud) return bytes;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int64_t nBits = int64_t{bytes.size()} * 10;
    // The device's line, one level per device bit: start (0), 8 data bits from the lowest,
    // stop (1); idle (1) after the end.
    const auto Level = [&](int64_t j) {
        if (j < 0 || j >= nBits) return 1;
        const int64_t nPos = j % 10;
        if (nPos == 0) return 0;
        if (nPos == 9) return 1;
        return (p[j / 10] >> (nPos - 1)) & 1;
    };
    const double dRatio = static_cast<double>(nDeviceBaud) / nPcBaud;  // PC bit in device bits
    QByteArray out;
    double dFrom = 0;
    while (true) {
        // The next falling edge starts a character.
        int64_t j = static_cast<int64_t>(std::ceil(dFrom));
        while (j < nBits && !(Level(j - 1) == 1 && Level(j) == 0)) ++j;
        if (j >= nBits) break;
        const auto Sample = [&](int k) {
            return Level(j + static_cast<int64_t>(std::floor((k + 0.5) * dRatio)));
        };
        if (Sample(0) != 0) {  // a glitch, not a start bit
            dFrom = static_cast<double>(j) + 1;
            continue;
        }
        int nByte = 0;
        for (int k = 1; k <= 8; ++k) nByte |= Sample(k) << (k - 1);
        // A missing stop bit is a framing error, which a raw-mode tty reads as a zero byte.
        out += static_cast<char>(Sample(9) == 1 ? nByte : 0);
        dFrom = static_cast<double>(j) + 9.5 * dRatio;
    }
    return out;
}
