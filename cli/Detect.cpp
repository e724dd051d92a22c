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

constexpr int kCandidates = 5;

void Print(const CDetectResult& result, const CCliOptions& options, CCliConsole& console) {
    if (options.m_bJson) {
        QJsonArray candidates;
        for (const CDetectCandidate& candidate : result.m_candidates) {
            QJsonObject object;
            object[QStringLiteral("line")] = candidate.m_strLine;
            object[QStringLiteral("score")] = std::round(candidate.m_dScore * 1000) / 1000;
            object[QStringLiteral("evidence")] = candidate.m_strEvidence;
            object[QStringLiteral("width")] = candidate.m_frame.cols;
            object[QStringLiteral("height")] = candidate.m_frame.rows;
            candidates.append(object);
        }
        QJsonObject root;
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
    if (QFileInfo(options.m_strInput).isDir() || !file.open(QIODevice::ReadOnly)) {
        console.Error(QStringLiteral("无法打开 \"%1\": %2")
                          .arg(strShown, QFileInfo(options.m_strInput).isDir()
                                             ? QStringLiteral("这是一个文件夹。")
                                             : file.errorString()));
        return kExitReadFailed;
    }
    // The detector holds as much; a dump's start is what a live look would have seen.
    const QByteArray bytes = file.read(CWireDetector::kMaxDetectBytes);
    if (file.error() != QFileDevice::NoError) {
        console.Error(QStringLiteral("无法读取 \"%1\": %2").arg(strShown, file.errorString()));
        return kExitReadFailed;
    }
    Print(DetectWireBytes(bytes, kCandidates), options, console);
    return kExitOk;
}

int DetectPort(const CCliOptions& options, CCliConsole& console) {
    CMSComm comm;
    const QString strOpenError = OpenCliPort(comm, options);
    if (!strOpenError.isEmpty()) {
        console.Error(strOpenError);
        return kExitPortOpen;
    }
    console.Note(QStringLiteral("在 %1 上听 %2 秒 (%3)…")
                     .arg(CliPortLabel(comm, options))
                     .arg(options.m_dSeconds)
                     .arg(options.m_strSettings));
    CWireDetector detector;
    QEventLoop loop;
    int nExit = kExitOk;
    QObject::connect(&comm, &CMSComm::OnComm, &loop, [&] {
        if (comm.GetCommEvent() == comEventPortLost) {
            console.Error(comm.LastFault());
            nExit = kExitPortLost;
            loop.quit();
            return;
        }
        try {
            const QByteArray input = comm.GetInput();
            if (!input.isEmpty()) detector.Feed(input, console.ElapsedMs());
        } catch (const CCommException&) {
        }
        console.Progress(QStringLiteral("收到 %1 字节").arg(GroupedNumber(detector.Bytes())));
    });
    QTimer::singleShot(static_cast<int>(options.m_dSeconds * 1000), &loop, [&] { loop.quit(); });
    QTimer interrupt;
    QObject::connect(&interrupt, &QTimer::timeout, &loop, [&] {
        if (InterruptSignal() != 0) loop.quit();
    });
    interrupt.start(50);
    loop.exec();
    if (comm.GetPortOpen()) comm.SetPortOpen(false);
    console.Progress(QString(), true);
    if (nExit != kExitOk) return nExit;
    Print(detector.Detect(kCandidates), options, console);
    return InterruptSignal() != 0 ? kExitInterrupted : kExitOk;
}

}  // namespace

int RunDetect(const CCliOptions& options, CCliConsole& console) {
    return options.m_strInput.isEmpty() ? DetectPort(options, console)
                                        : DetectFile(options, console);
}
