// Reads the sample files of every benchmark run and prints the one results table.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>

#include "bench/BenchUtil.h"

namespace {

enum class CTargetKind { None, AtLeast, AtMost, RatioAtMost };

struct CRow {
    const char* pszFigure;
    const char* pszSize;
    const char* pszKey;
    const char* pszFloorKey;
    const char* pszUnit;
    double dScale;  // stored value times this is shown
    bool bHigherIsBetter;
    CTargetKind targetKind;
    double dTarget;  // in the shown unit, or a plain ratio
};

constexpr CTargetKind kNone = CTargetKind::None;
constexpr CTargetKind kAtLeast = CTargetKind::AtLeast;
constexpr CTargetKind kAtMost = CTargetKind::AtMost;
constexpr CTargetKind kRatio = CTargetKind::RatioAtMost;

// Harness values are stored in their unit; Google Benchmark times are stored in milliseconds.
constexpr CRow kRows[] = {
    {"1 receive rate", "38400 B", "Receive/38400/MBps", "ReceiveFloor/38400/MBps", "MB/s", 1, true,
     kAtLeast, 5},
    {"1 receive rate", "614400 B", "Receive/614400/MBps", "ReceiveFloor/614400/MBps", "MB/s", 1,
     true, kAtLeast, 5},
    {"1 receive rate", "3000000 B", "Receive/3000000/MBps", "ReceiveFloor/3000000/MBps", "MB/s", 1,
     true, kAtLeast, 5},
    {"1 receive CPU", "38400 B", "Receive/38400/CpuSPerMB", "ReceiveFloor/38400/CpuSPerMB", "s/MB",
     1, false, kNone, 0},
    {"1 receive CPU", "614400 B", "Receive/614400/CpuSPerMB", "ReceiveFloor/614400/CpuSPerMB",
     "s/MB", 1, false, kNone, 0},
    {"1 receive CPU", "3000000 B", "Receive/3000000/CpuSPerMB", "ReceiveFloor/3000000/CpuSPerMB",
     "s/MB", 1, false, kNone, 0},
    {"1 longest block", "38400 B", "Receive/38400/MaxBlockMs", "ReceiveIdle/MaxBlockMs", "ms", 1,
     false, kAtMost, 50},
    {"1 longest block", "614400 B", "Receive/614400/MaxBlockMs", "ReceiveIdle/MaxBlockMs", "ms", 1,
     false, kAtMost, 50},
    {"1 longest block", "3000000 B", "Receive/3000000/MaxBlockMs", "ReceiveIdle/MaxBlockMs", "ms",
     1, false, kAtMost, 50},
    // The same receive with the live view open, against the same run without it (both counted
    // until the window has settled): at most 1.5 times the CPU, no block over 16 ms.
    {"1 receive CPU, live view", "614400 B", "ReceiveLive/614400/CpuSPerMB",
     "ReceiveSettled/614400/CpuSPerMB", "s/MB", 1, false, kRatio, 1.5},
    {"1 receive CPU, live view", "3000000 B", "ReceiveLive/3000000/CpuSPerMB",
     "ReceiveSettled/3000000/CpuSPerMB", "s/MB", 1, false, kRatio, 1.5},
    {"1 longest block, live view", "614400 B", "ReceiveLive/614400/MaxBlockMs",
     "ReceiveIdle/MaxBlockMs", "ms", 1, false, kAtMost, 16},
    {"1 longest block, live view", "3000000 B", "ReceiveLive/3000000/MaxBlockMs",
     "ReceiveIdle/MaxBlockMs", "ms", 1, false, kAtMost, 16},
    // The live view on framed 640 x 480 streams at 30 frames a second through a pseudo-terminal
    // (18.4 MB/s of 5-6-5, or JPEG). Its own CPU per frame against decoding and drawing the
    // same frames in a bare window, in the same kind of run; the window's longest block with it.
    {"1 live view, frames lost", "640x480 565", "LiveRgb565/LostFrames", "LiveRgb565/SentFrames",
     "frames", 1, false, kAtMost, 0},
    {"1 live view, frames lost", "640x480 JPEG", "LiveJpeg/LostFrames", "LiveJpeg/SentFrames",
     "frames", 1, false, kAtMost, 0},
    {"1 live view CPU/frame", "640x480 565", "LiveRgb565/ViewOwnCpuMsPerFrame",
     "LiveRgb565/FloorCpuMsPerFrame", "ms", 1, false, kRatio, 2},
    {"1 live view CPU/frame", "640x480 JPEG", "LiveJpeg/ViewOwnCpuMsPerFrame",
     "LiveJpeg/FloorCpuMsPerFrame", "ms", 1, false, kRatio, 2},
    // The whole process with the view less the same run without it (no target: noisy).
    {"1 live view process CPU", "640x480 565", "LiveRgb565/ViewCpuMsPerFrame",
     "LiveRgb565/FloorCpuMsPerFrame", "ms", 1, false, kNone, 0},
    {"1 live view process CPU", "640x480 JPEG", "LiveJpeg/ViewCpuMsPerFrame",
     "LiveJpeg/FloorCpuMsPerFrame", "ms", 1, false, kNone, 0},
    {"1 longest block, stream", "640x480 565", "LiveRgb565/MaxBlockMs",
     "LiveRgb565Without/MaxBlockMs", "ms", 1, false, kAtMost, 16},
    {"1 longest block, stream", "640x480 JPEG", "LiveJpeg/MaxBlockMs", "LiveJpegWithout/MaxBlockMs",
     "ms", 1, false, kAtMost, 16},
    // A shorter run of the 5-6-5 stream: resident memory from a third of the way to the end.
    {"1 live view soak, growth", "640x480 565", "LiveSoak/GrowthMB", "LiveSoak/ResidentMB", "MB", 1,
     false, kAtMost, 2},
    {"1 live view soak, lost", "640x480 565", "LiveSoak/LostFrames", "LiveSoak/SentFrames",
     "frames", 1, false, kAtMost, 0},
    {"1 memory", "38400 B", "Receive/38400/MemBPerB", "ReceiveFloorKeep/38400/MemBPerB", "B/B", 1,
     false, kAtMost, 10},
    {"1 memory", "614400 B", "Receive/614400/MemBPerB", "ReceiveFloorKeep/614400/MemBPerB", "B/B",
     1, false, kAtMost, 10},
    // The text (3 characters a byte) and the raw bytes, each held once: 4 B/B and some slack.
    {"1 memory", "3000000 B", "Receive/3000000/MemBPerB", "ReceiveFloorKeep/3000000/MemBPerB",
     "B/B", 1, false, kAtMost, 4.5},
    // Text lines with HEX unticked: the field breaks them at CR LF as they arrive.
    {"1 receive rate, lines", "3000000 B", "ReceiveLines/3000000/MBps", "ReceiveFloor/3000000/MBps",
     "MB/s", 1, true, kAtLeast, 5},
    {"1 longest block, lines", "3000000 B", "ReceiveLines/3000000/MaxBlockMs",
     "ReceiveIdle/MaxBlockMs", "ms", 1, false, kAtMost, 50},
    {"1 memory, lines", "3000000 B", "ReceiveLines/3000000/MemBPerB",
     "ReceiveFloorKeep/3000000/MemBPerB", "B/B", 1, false, kAtMost, 4.5},
    {"2 decode", "160x120", "Decode/160x120", "DecodeFloorMemcpy/160x120", "us", 1000, false,
     kRatio, 4},
    {"2 decode", "640x480", "Decode/640x480", "DecodeFloorMemcpy/640x480", "us", 1000, false,
     kRatio, 4},
    {"2 decode", "1920x1080", "Decode/1920x1080", "DecodeFloorMemcpy/1920x1080", "us", 1000, false,
     kRatio, 4},
    {"3 save, window", "160x120", "SaveHandler/160x120", "SaveHandlerFloor/160x120", "ms", 1, false,
     kAtMost, 10},
    {"3 save, window", "640x480", "SaveHandler/640x480", "SaveHandlerFloor/640x480", "ms", 1, false,
     kAtMost, 40},
    {"3 save, pieces", "160x120", "SavePieces/160x120", "SaveFloorImwrite/160x120", "ms", 1, false,
     kAtMost, 10},
    {"3 save, pieces", "640x480", "SavePieces/640x480", "SaveFloorImwrite/640x480", "ms", 1, false,
     kAtMost, 40},
    {"4 send, pieces", "640x480", "SendPieces/640x480", "SendFloorImread/640x480", "ms", 1, false,
     kAtMost, 30},
    {"5 start-up", "window", "Startup/pixlane", "StartupFloor/hello", "ms", 1, false, kAtMost, 500},
    {"5 start-up vs floor", "window", "Startup/pixlane", "StartupFloor/hello", "ms", 1, false,
     kRatio, 1.5},
    // The floor program started as pixlane starts itself, without Qt's xcb GL integration.
    {"5 floor, GL off", "window", "StartupFloor/helloNoGl", "StartupFloor/hello", "ms", 1, false,
     kNone, 0},
    // The floor program again, with OpenCV's image codecs linked in (no target: a diagnosis).
    {"5 floor + imgcodecs", "window", "StartupFloor/helloImgcodecs", "StartupFloor/hello", "ms", 1,
     false, kNone, 0},
    // The real program under Xvfb; the floor is the bare Qt window, idle.
    {"6 resident, idle", "window", "Footprint/idleMB", "FootprintFloor/idleMB", "MB", 1, false,
     kNone, 0},
    {"6 resident, floor GL off", "window", "FootprintFloorNoGl/idleMB", "FootprintFloor/idleMB",
     "MB", 1, false, kNone, 0},
    {"6 resident, 10 frames", "640x480", "Footprint/tenFramesMB", "FootprintFloor/idleMB", "MB", 1,
     false, kAtMost, 100},
    {"6 resident, 1st save", "160x120", "Footprint/afterSaveMB", "FootprintFloor/idleMB", "MB", 1,
     false, kNone, 0},
    {"6 libraries, idle", "window", "Footprint/idleLibraries", "FootprintFloor/idleLibraries",
     "libs", 1, false, kNone, 0},
    {"6 libraries, 1st save", "160x120", "Footprint/afterSaveLibraries",
     "FootprintFloor/idleLibraries", "libs", 1, false, kNone, 0},
    // Key press to file, the image module loaded by the first; the floor is the second save.
    {"6 first save", "160x120", "FirstSave/ms", "SecondSave/ms", "ms", 1, false, kAtMost, 500},
    // At the receive limit: capacity against the bytes held, and 保存 against the same save
    // with one frame in the buffer.
    {"7 capacity at limit", "256 MiB", "Limit/capacityMiB", "Limit/heldMiB", "MiB", 1, false,
     kRatio, 1.05},
    {"7 address space at limit", "256 MiB", "Limit/virtualGrowthMiB", "Limit/heldMiB", "MiB", 1,
     false, kRatio, 1.1},
    {"7 save at limit", "640x480", "LimitSave/ms", "LimitSaveFloor/ms", "ms", 1, false, kAtMost,
     200},
    {"7 save at limit, peak", "640x480", "LimitSave/peakGrowthMiB", "", "MiB", 1, false, kAtMost,
     16},
    // A framer fed 4 KiB pieces as a pty gives them; decoders against OpenCV alone; what a
    // stream that never matches makes a framer hold (256 MiB fed).
    // The detector taking and looking at about 10 MB of a preset's stream, feeding included.
    {"8 wire detect", "10 MB", "Detect/cpuSeconds", "", "s", 1, false, kAtMost, 1},
    {"8 wire detect, top-1", "presets", "Detect/top1Percent", "", "%", 1, true, kAtLeast, 95},
    {"8 wire framing", "gap", "WireFrame/gap/MBps", "WireFloor/memcpy/MBps", "MB/s", 1, true,
     kAtLeast, 200},
    {"8 wire framing", "marker", "WireFrame/marker/MBps", "WireFloor/memcpy/MBps", "MB/s", 1, true,
     kAtLeast, 200},
    {"8 wire framing", "marker-trailer", "WireFrame/marker-trailer/MBps", "WireFloor/memcpy/MBps",
     "MB/s", 1, true, kAtLeast, 200},
    {"8 wire framing", "jpeg", "WireFrame/jpeg/MBps", "WireFloor/memcpy/MBps", "MB/s", 1, true,
     kAtLeast, 200},
    {"8 wire framing", "length", "WireFrame/length/MBps", "WireFloor/memcpy/MBps", "MB/s", 1, true,
     kAtLeast, 200},
    {"8 wire framing", "hex", "WireFrame/hex/MBps", "WireFloor/memcpy/MBps", "MB/s", 1, true,
     kAtLeast, 200},
    {"8 wire decode rgb565be", "640x480", "WireDecode/rgb565be/us", "WireDecodeFloor/rgb565be/us",
     "us", 1, false, kRatio, 2},
    {"8 wire decode rgb565le", "640x480", "WireDecode/rgb565le/us", "WireDecodeFloor/rgb565le/us",
     "us", 1, false, kRatio, 2},
    {"8 wire decode grey8", "640x480", "WireDecode/grey8/us", "WireDecodeFloor/grey8/us", "us", 1,
     false, kRatio, 2},
    {"8 wire decode yuyv", "640x480", "WireDecode/yuyv/us", "WireDecodeFloor/yuyv/us", "us", 1,
     false, kRatio, 2},
    {"8 wire decode uyvy", "640x480", "WireDecode/uyvy/us", "WireDecodeFloor/uyvy/us", "us", 1,
     false, kRatio, 2},
    {"8 wire decode bayer-rggb", "640x480", "WireDecode/bayer-rggb/us",
     "WireDecodeFloor/bayer-rggb/us", "us", 1, false, kRatio, 2},
    {"8 wire decode bayer-bggr", "640x480", "WireDecode/bayer-bggr/us",
     "WireDecodeFloor/bayer-bggr/us", "us", 1, false, kRatio, 2},
    {"8 wire decode bayer-grbg", "640x480", "WireDecode/bayer-grbg/us",
     "WireDecodeFloor/bayer-grbg/us", "us", 1, false, kRatio, 2},
    {"8 wire decode bayer-gbrg", "640x480", "WireDecode/bayer-gbrg/us",
     "WireDecodeFloor/bayer-gbrg/us", "us", 1, false, kRatio, 2},
    {"8 wire decode rgb888", "640x480", "WireDecode/rgb888/us", "WireDecodeFloor/rgb888/us", "us",
     1, false, kRatio, 2},
    {"8 wire decode bgr888", "640x480", "WireDecode/bgr888/us", "WireDecodeFloor/bgr888/us", "us",
     1, false, kRatio, 2},
    {"8 wire decode jpeg", "640x480", "WireDecode/jpeg/us", "WireDecodeFloor/jpeg/us", "us", 1,
     false, kRatio, 2},
    {"8 wire held, no match", "marker", "WireNeverMatch/marker/HeldKB",
     "WireNeverMatchFloor/limitKB", "KB", 1, false, kAtMost, 64},
    {"8 wire held, no match", "length", "WireNeverMatch/length/HeldKB",
     "WireNeverMatchFloor/limitKB", "KB", 1, false, kAtMost, 16448},
    {"8 wire held, no match", "jpeg", "WireNeverMatch/jpeg/HeldKB", "WireNeverMatchFloor/limitKB",
     "KB", 1, false, kAtMost, 32832},
    // The session log fed 4 KiB pieces against plain writes of them; a 30 fps 640 x 480 stream
    // on a pty received and logged.
    {"9 session log CPU", "4 KiB pieces", "SessionLog/CpuSPerMB", "SessionLogFloor/CpuSPerMB",
     "s/MB", 1, false, kRatio, 2},
    {"9 session log, 30 fps", "640x480 565", "SessionLogStream/lostFrames", "", "frames", 1, false,
     kAtMost, 0},
};

// Where the time of the pieces goes; shown with --details, no targets.
constexpr const char* kDetailKeys[] = {
    "SaveHexText/160x120",   "SaveWriteJpeg/160x120", "SaveHexText/640x480",
    "SaveWriteJpeg/640x480", "SendLoad/640x480",      "SendEncode/640x480",
};

double Quantile(QVector<double> values, double dQ) {
    std::sort(values.begin(), values.end());
    const double dPos = dQ * (values.size() - 1);
    const int nLow = static_cast<int>(std::floor(dPos));
    const int nHigh = std::min<int>(nLow + 1, values.size() - 1);
    return values[nLow] + (values[nHigh] - values[nLow]) * (dPos - nLow);
}

QString Fmt(double d) {
    const double dAbs = std::fabs(d);
    if (dAbs >= 100) return QString::number(d, 'f', 0);
    if (dAbs >= 10) return QString::number(d, 'f', 1);
    if (dAbs >= 1) return QString::number(d, 'f', 2);
    return QString::number(d, 'g', 3);
}

double MillisecondsPer(const QString& strUnit) {
    if (strUnit == "ns") return 1e-6;
    if (strUnit == "us") return 1e-3;
    if (strUnit == "s") return 1e3;
    return 1;
}

// Google Benchmark's JSON: one value per repetition, converted to milliseconds.
void MergeBenchmarkJson(CSamples& into, const QJsonObject& object, QStringList& errors) {
    for (const QJsonValue& value : object.value("benchmarks").toArray()) {
        const QJsonObject run = value.toObject();
        if (run.value("run_type").toString() != "iteration") continue;
        QString strName = run.value("run_name").toString();
        strName.remove("/manual_time");
        if (run.value("error_occurred").toBool()) {
            errors << strName + ": " + run.value("error_message").toString();
            continue;
        }
        into[strName].append(run.value("real_time").toDouble() *
                             MillisecondsPer(run.value("time_unit").toString()));
    }
}

struct CStats {
    double dMedian;
    double dLow;
    double dHigh;
    int nCount;
};

std::optional<CStats> StatsOf(const CSamples& samples, const QString& strKey, double dScale) {
    const auto it = samples.find(strKey);
    if (it == samples.end() || it->isEmpty()) return std::nullopt;
    QVector<double> values = *it;
    for (double& d : values) d *= dScale;
    return CStats{Quantile(values, 0.5), Quantile(values, 0.25), Quantile(values, 0.75),
                  int(values.size())};
}

QString TargetText(const CRow& row) {
    switch (row.targetKind) {
        case CTargetKind::AtLeast:
            return ">= " + Fmt(row.dTarget) + " " + row.pszUnit;
        case CTargetKind::AtMost:
            return "<= " + Fmt(row.dTarget) + " " + row.pszUnit;
        case CTargetKind::RatioAtMost:
            return "ratio <= " + Fmt(row.dTarget);
        case CTargetKind::None:
            break;
    }
    return "-";
}

}  // namespace

int main(int argc, char** argv) {
    bool bMarkdown = false;
    bool bDetails = false;
    CSamples samples;
    QStringList errors;
    for (int i = 1; i < argc; ++i) {
        const QString strArg = QString::fromLocal8Bit(argv[i]);
        if (strArg == "--markdown") {
            bMarkdown = true;
            continue;
        }
        if (strArg == "--details") {
            bDetails = true;
            continue;
        }
        QFile file(strArg);
        if (!file.open(QIODevice::ReadOnly)) {
            errors << "cannot read " + strArg;
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        if (object.contains("benchmarks"))
            MergeBenchmarkJson(samples, object, errors);
        else
            MergeSamples(samples, object);
    }

    const QStringList header = {"figure", "size",  "median", "spread (IQR)",
                                "floor",  "ratio", "target", "result"};
    QList<QStringList> table;
    bool bAllPass = true;
    for (const CRow& row : kRows) {
        const auto stats = StatsOf(samples, row.pszKey, row.dScale);
        const auto floor = StatsOf(samples, row.pszFloorKey, row.dScale);
        if (!stats) {
            table.append(
                {row.pszFigure, row.pszSize, "missing", "", "", "", TargetText(row), "FAIL"});
            bAllPass = false;
            continue;
        }
        const QString strUnit = QString(" ") + row.pszUnit;
        // How many times worse than the floor: above 1 means slower, bigger or busier.
        std::optional<double> ratio;
        if (floor && floor->dMedian > 0 && stats->dMedian > 0)
            ratio = row.bHigherIsBetter ? floor->dMedian / stats->dMedian
                                        : stats->dMedian / floor->dMedian;
        bool bPass = true;
        switch (row.targetKind) {
            case CTargetKind::AtLeast:
                bPass = stats->dMedian >= row.dTarget;
                break;
            case CTargetKind::AtMost:
                bPass = stats->dMedian <= row.dTarget;
                break;
            case CTargetKind::RatioAtMost:
                bPass = ratio.has_value() && *ratio <= row.dTarget;
                break;
            case CTargetKind::None:
                break;
        }
        bAllPass &= bPass;
        table.append({row.pszFigure, row.pszSize, Fmt(stats->dMedian) + strUnit,
                      Fmt(stats->dLow) + "-" + Fmt(stats->dHigh) +
                          " (n=" + QString::number(stats->nCount) + ")",
                      floor ? Fmt(floor->dMedian) + strUnit : QString("missing"),
                      ratio ? Fmt(*ratio) + "x" : QString("-"), TargetText(row),
                      row.targetKind == CTargetKind::None ? "info"
                      : bPass                             ? "pass"
                                                          : "FAIL"});
    }
    if (bDetails) {
        for (const char* pszKey : kDetailKeys) {
            const auto stats = StatsOf(samples, pszKey, 1);
            if (!stats) continue;
            table.append({QString("  piece ") + pszKey, "", Fmt(stats->dMedian) + " ms",
                          Fmt(stats->dLow) + "-" + Fmt(stats->dHigh), "", "", "", "info"});
        }
    }

    QVector<int> widths(header.size(), 0);
    for (int c = 0; c < header.size(); ++c) widths[c] = header[c].size();
    for (const QStringList& line : table)
        for (int c = 0; c < line.size(); ++c) widths[c] = std::max<int>(widths[c], line[c].size());
    auto Print = [&](const QStringList& line) {
        QString strOut = bMarkdown ? "| " : "";
        for (int c = 0; c < line.size(); ++c) {
            strOut += line[c].leftJustified(widths[c]);
            strOut += bMarkdown ? " | " : "  ";
        }
        std::cout << strOut.trimmed().toStdString() << "\n";
    };
    Print(header);
    if (bMarkdown) {
        QStringList rule;
        for (int w : widths) rule << QString(w, '-');
        Print(rule);
    }
    for (const QStringList& line : table) Print(line);
    for (const QString& strError : errors) std::cout << "error: " << strError.toStdString() << "\n";
    std::cout << (bAllPass && errors.isEmpty() ? "all targets met\n" : "some targets missed\n");
    return bAllPass && errors.isEmpty() ? 0 : 1;
}
