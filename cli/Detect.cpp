// pixlane-cli detect: listens to a port for a few seconds (or reads a dump) and prints the wire
// lines that fit the bytes, best first, as text or JSON.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "frames/FrameProgress.h"
#include "frames/WireDetect.h"
#include "serial/MSComm.h"

namespace {

// Works out which wire lines fit a run of bytes, taken from a dump or from a live port. A dump
// goes straight to DetectWireBytes; a port is opened once, and Listen runs an event loop that
// feeds each arrival into a CWireDetector. A sweep repeats that listening at one rate after
// another, with a new detector for each, and keeps the result with the highest score. Finding no
// candidate still counts as success: only failed reads or opens, a lost port and interrupts change
// the exit status.
constexpr int kCandidates = 5;

void Print(const CDetectResult& result, const CCliOptions& options, CCliConsole& console) {
    if (options.m_bJson) {
        QJsonArray candidates;
        for (const CDetectCandidate& candidate : result.m_candidates) {
            QJsonObject object;
            object[QStringLiteral("line")] = candidate.m_strLine;
            // Keeps three decimals: 0.87654 becomes 876.54, rounds to 877 and is written as 0.877.
            object[QStringLiteral("score")] = std::round(candidate.m_dScore * 1000) / 1000;
            object[QStringLiteral("evidence")] = candidate.m_strEvidence;
            object[QStringLiteral("width")] = candidate.m_frame.cols;
            object[QStringLiteral("height")] = candidate.m_frame.rows;
            candidates.append(object);
        }
        QJsonObject root;
        // All three keys are written even without a candidate, when the array is simply empty, so
        // a reader need not test for them.
        root[QStringLiteral("candidates")] = candidates;
        root[QStringLiteral("seen")] = result.m_strSeen;
        root[QStringLiteral("wrong_baud")] = result.m_bWrongBaud;
        console.Result(QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
        return;
    }
    if (result.m_candidates.empty()) {
        console.Result(QStringLiteral("unknown: %1").arg(result.m_strSeen));
        return;
    }
    // In text form only the ranked lines are results; what was seen, the scores and the evidence
    // go out as notes.
    console.Note(QStringLiteral("看到: %1").arg(result.m_strSeen));
    for (size_t i = 0; i < result.m_candidates.size(); ++i) {
        const CDetectCandidate& candidate = result.m_candidates[i];
        console.Result(QStringLiteral("%1. %2").arg(i + 1).arg(candidate.m_strLine));
        console.Note(QStringLiteral("   %1 分; %2")
                         .arg(candidate.m_dScore, 0, 'f', 2)
                         .arg(candidate.m_strEvidence));
    }
}

int DetectFile(const CCliOptions& options, CCliConsole& console) {
    const QString strShown = QDir::toNativeSeparators(options.m_strInput);
    QFile file(options.m_strInput);
    // A folder is caught before open is tried, because it gets a message of its own instead of the
    // system's error string.
    if (QFileInfo(options.m_strInput).isDir() || !file.open(QIODevice::ReadOnly)) {
        console.Error(QStringLiteral("无法打开 \"%1\": %2")
                          .arg(strShown, QFileInfo(options.m_strInput).isDir()
                                             ? QStringLiteral("这是一个文件夹。")
                                             : file.errorString()));
        return kExitReadFailed;
    }
    // The detector holds as much; a dump's start is what a live look would have seen.
    const QByteArray bytes = file.read(CWireDetector::kMaxDetectBytes);
    // read() returns an empty array both for an empty file and for a failure; only the error state
    // tells them apart.
    if (file.error() != QFileDevice::NoError) {
        console.Error(QStringLiteral("无法读取 \"%1\": %2").arg(strShown, file.errorString()));
        return kExitReadFailed;
    }
    Print(DetectWireBytes(bytes, kCandidates), options, console);
    return kExitOk;
}

// What kind of port the system says this is, and whether its rate matters.
QString PortKindText(const QString& strDevice) {
#ifdef Q_OS_LINUX
    // Resolves symbolic links first, so that a stable alias pointing to /dev/ttyUSB0 gives
    // ttyUSB0, the name sysfs knows the port by.
    const QString strName = QFileInfo(QFileInfo(strDevice).canonicalFilePath()).fileName();
    if (QFileInfo(strDevice).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"))) {
        return QStringLiteral("伪终端: 波特率只是两端的约定");
    }
    // The driver entry is a link, and the last part of its target is the driver's name. Without
    // such an entry the path resolves to an empty string and no kind is reported.
    const QString strDriver =
        QFileInfo(QStringLiteral("/sys/class/tty/%1/device/driver").arg(strName))
            .canonicalFilePath()
            .section(QLatin1Char('/'), -1);
    if (strDriver == QLatin1String("cdc_acm")) {
        return QStringLiteral("USB CDC-ACM: 设备不理会波特率");
    }
    if (!strDriver.isEmpty()) {
        return QStringLiteral("串口 (驱动 %1): 波特率须与设备相同").arg(strDriver);
    }
#else
    Q_UNUSED(strDevice);
#endif
    return {};
}

// Listens for nMs, feeding the detector; false when the port was lost (said on the console).
bool Listen(CMSComm& comm, CWireDetector& detector, int64_t nMs, CCliConsole& console) {
    QEventLoop loop;
    bool bLost = false;
    // The local loop is the context of the connection, so the handler goes away when Listen
    // returns. Sweep calls Listen many times on one port; handlers left behind would pile up and
    // use dead references.
    QObject::connect(&comm, &CMSComm::OnComm, &loop, [&] {
        if (comm.GetCommEvent() == comEventPortLost) {
            console.Error(comm.LastFault());
            bLost = true;
            loop.quit();
            return;
        }
        // A read that throws costs only this delivery; the port-lost event alone makes Listen
        // return false.
        try {
            const QByteArray input = comm.GetInput();
            if (!input.isEmpty()) detector.Feed(input, console.ElapsedMs());
        } catch (const CCommException&) {
        }
        console.Progress(QStringLiteral("收到 %1 字节").arg(GroupedNumber(detector.Bytes())));
    });
    QTimer::singleShot(static_cast<int>(nMs), &loop, [&] { loop.quit(); });
    QTimer interrupt;
    // Looks for a signal every 50 ms. An interrupt ends the wait early but still returns true, so
    // callers must ask InterruptSignal themselves.
    QObject::connect(&interrupt, &QTimer::timeout, &loop, [&] {
        if (InterruptSignal() != 0) loop.quit();
    });
    interrupt.start(50);
    loop.exec();
    console.Progress(QString(), true);
    return !bLost;
}

// The common rates, each for m_dSeconds or longer (CSweepListen): the one whose bytes fit a line
// best.
int Sweep(CMSComm& comm, const CCliOptions& options, CCliConsole& console) {
    // Everything after the first comma is kept for each rate: 115200,n,8,1 leaves n,8,1, and rate
    // 9600 then gives 9600,n,8,1.
    const QString strRest = options.m_strSettings.section(QLatin1Char(','), 1);
    int nBestRate = 0;
    CDetectResult best;
    double dBest = 0;
    for (const int nRate : kSweepRates) {
        const QString strSettings = QStringLiteral("%1,%2").arg(nRate).arg(strRest);
        try {
            // The rate changes before the input is emptied, so bytes read at the old rate do not
            // reach the new detector. A rate the port refuses is noted and skipped.
            comm.SetSettings(strSettings);
            comm.GetInput();  // what came at the last rate
        } catch (const CCommException& e) {
            console.Note(QStringLiteral("%1: %2").arg(strSettings, e.Description()));
            continue;
        }
        CWireDetector detector;
        CSweepListen listen(nRate, options.m_dSeconds, kCandidates);
        // CSweepListen sets the length of each further listen from what the detector holds so far,
        // and zero or less ends this rate. The same detector is fed throughout, so its bytes add
        // up.
        for (int64_t nMs = listen.NextMs(detector); nMs > 0; nMs = listen.NextMs(detector)) {
            if (!Listen(comm, detector, nMs, console)) return kExitPortLost;
            if (InterruptSignal() != 0) return kExitInterrupted;
        }
        CDetectResult result = std::move(listen.Result());
        const double dScore = SweepScore(result);
        console.Note(QStringLiteral("%1: %2").arg(
            strSettings, result.m_candidates.empty()
                             ? result.m_strSeen
                             : QStringLiteral("%1 (%2 分)")
                                   .arg(result.m_candidates.front().m_strLine)
                                   .arg(dScore, 0, 'f', 2)));
        // A score must be above zero to count, so nBestRate stays 0 when nothing fits. On a tie
        // the rate tried earlier stays.
        if (dScore > dBest) {
            dBest = dScore;
            nBestRate = nRate;
            // Moves the result out, so this has to follow the note above that reads its
            // candidates.
            best = std::move(result);
        }
    }
    if (nBestRate == 0) {
        console.Result(QStringLiteral("unknown: 没有一种波特率下的字节像一种格式"));
        return kExitOk;
    }
    console.Result(QStringLiteral("settings: %1,%2").arg(nBestRate).arg(strRest));
    Print(best, options, console);
    return kExitOk;
}

int DetectPort(const CCliOptions& options, CCliConsole& console) {
    CMSComm comm;
    const QString strOpenError = OpenCliPort(comm, options);
    if (!strOpenError.isEmpty()) {
        console.Error(strOpenError);
        return kExitPortOpen;
    }
    // With no device named in the options, the open port is asked which one it uses.
    const QString strKind =
        PortKindText(options.m_strDevice.isEmpty() ? comm.PortDevice() : options.m_strDevice);
    console.Note(QStringLiteral("在 %1 上听 %2 秒 (%3)%4…")
                     .arg(CliPortLabel(comm, options))
                     .arg(options.m_dSeconds)
                     .arg(options.m_bSweep ? QStringLiteral("每种波特率, 慢速率下更久")
                                           : options.m_strSettings)
                     .arg(strKind.isEmpty() ? QString() : QStringLiteral("; ") + strKind));
    int nExit = kExitOk;
    if (options.m_bSweep) {
        nExit = Sweep(comm, options, console);
    } else {
        CWireDetector detector;
        // Seconds may have a fraction: 2.5 gives 2500 ms.
        if (!Listen(comm, detector, static_cast<int64_t>(options.m_dSeconds * 1000), console)) {
            nExit = kExitPortLost;
        } else {
            const CDetectResult result = detector.Detect(kCandidates);
            Print(result, options, console);
            // JSON output carries the same hint in its wrong_baud key.
            if (result.m_bWrongBaud && !options.m_bJson) {
                console.Note(QStringLiteral("看起来波特率不对: 试试 --sweep。"));
            }
        }
    }
    if (comm.GetPortOpen()) comm.SetPortOpen(false);
    // Only a success turns into an interrupt; a lost port keeps its own status. At a single rate,
    // what was heard before the interrupt has already been printed.
    if (nExit == kExitOk && InterruptSignal() != 0) nExit = kExitInterrupted;
    return nExit;
}

}  // namespace

int RunDetect(const CCliOptions& options, CCliConsole& console) {
    return options.m_strInput.isEmpty() ? DetectPort(options, console)
                                        : DetectFile(options, console);
}
