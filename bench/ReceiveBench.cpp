// Receive-path harness: the real dialog, shown, fed through a pseudo-terminal by a writer process;
// also this build against another, run by run.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "app/FrameMeter.h"
#include "app/Globals.h"
#include "app/LiveView.h"
#include "app/MainDlg.h"
#include "app/ReceiveEdit.h"
#include "bench/BenchUtil.h"
#include "support/ModalWatcher.h"
#include "support/Pty.h"

extern char** environ;

namespace {

constexpr qsizetype kSizes[] = {38'400, 614'400, 3'000'000};
constexpr int kIdleMs = 500;
constexpr int kGiveUpMs = 60'000;
constexpr qsizetype kWriteChunk = 65'536;
constexpr quint32 kSeed = 7;

// What the device sends: noise (shown as hex), or text lines ending in CR LF (shown as text).
enum class CContent { Random, Lines };

QByteArray MakeContent(CContent content, qsizetype nBytes) {
    if (content == CContent::Random) return RandomBytes(nBytes, kSeed);
    // Lines of 20 to 99 printable characters, like a device's log.
    QByteArray bytes;
    bytes.reserve(nBytes + 128);
    QRandomGenerator generator(kSeed);
    while (bytes.size() < nBytes) {
        const int nLength = 20 + generator.bounded(80);
        for (int n = 0; n < nLength; ++n)
            bytes.append(static_cast<char>(' ' + generator.bounded(95)));
        bytes.append("\r\n");
    }
    bytes.truncate(nBytes);
    return bytes;
}

// The device side, a process of its own (spawned, not forked, so the receiver pays nothing for
// it): makes the bytes, says it is ready on stampFd, waits for a byte on goFd, writes the bytes
// as fast as the line takes them, then reports on stampFd when it wrote the first and the last.
int RunWriter(int nFd, qsizetype nBytes, int nStampFd, int nGoFd, CContent content) {
    const QByteArray data = MakeContent(content, nBytes);
    const char* p = data.constData();
    char cSignal = 'r';
    if (write(nStampFd, &cSignal, 1) != 1 || read(nGoFd, &cSignal, 1) != 1) return 5;
    int64_t aStamps[2] = {0, 0};
    qsizetype nDone = 0;
    while (nDone < nBytes) {
        pollfd pfd{nFd, POLLOUT, 0};
        if (poll(&pfd, 1, kGiveUpMs) <= 0) return 3;
        if (nDone == 0) aStamps[0] = MonotonicNs();
        const ssize_t n = write(nFd, p + nDone, std::min(kWriteChunk, nBytes - nDone));
        if (n > 0)
            nDone += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return 2;
    }
    aStamps[1] = MonotonicNs();
    return write(nStampFd, aStamps, sizeof aStamps) == sizeof aStamps ? 0 : 4;
}

// A writer process waiting for Go(): the pipes its stamps come back on and its go goes out on.
class CWriter {
public:
    // Starts the writer on the line's device side and waits until its bytes are made, so the
    // measured span holds nothing of its start.
    CWriter(int nFd, qsizetype nBytes, CContent content = CContent::Random) {
        int aStamp[2];
        int aGo[2];
        if (pipe(aStamp) != 0) return;
        if (pipe(aGo) != 0) {
            close(aStamp[0]);
            close(aStamp[1]);
            return;
        }
        char szSelf[4096] = {};
        const ssize_t nLen = readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
        std::string args[] = {"--writer",
                              std::to_string(nFd),
                              std::to_string(nBytes),
                              std::to_string(aStamp[1]),
                              std::to_string(aGo[0]),
                              content == CContent::Lines ? "lines" : "random"};
        char* argv[] = {szSelf,         args[0].data(), args[1].data(), args[2].data(),
                        args[3].data(), args[4].data(), args[5].data(), nullptr};
        if (nLen <= 0 || posix_spawn(&m_pid, szSelf, nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
        close(aStamp[1]);
        close(aGo[0]);
        m_nStampFd = aStamp[0];
        m_nGoFd = aGo[1];
        char cReady = 0;
        if (m_pid > 0 && read(m_nStampFd, &cReady, 1) != 1) m_pid = -1;
    }
    ~CWriter() {
        if (m_nStampFd >= 0) close(m_nStampFd);
        if (m_nGoFd >= 0) close(m_nGoFd);
    }
    CWriter(const CWriter&) = delete;
    CWriter& operator=(const CWriter&) = delete;

    bool IsReady() const { return m_pid > 0; }
    void Go() {
        const char cGo = 'g';
        if (write(m_nGoFd, &cGo, 1) != 1) m_pid = -1;
    }
    // Waits for the writer to end; the time of its first write, or 0 when it failed.
    int64_t Finish() {
        if (m_pid <= 0) return 0;
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        int64_t aStamps[2] = {0, 0};
        const bool bRead = read(m_nStampFd, aStamps, sizeof aStamps) == sizeof aStamps;
        const bool bOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0 && bRead;
        return bOk ? aStamps[0] : 0;
    }

private:
    pid_t m_pid = -1;
    int m_nStampFd = -1;
    int m_nGoFd = -1;
};

void PrintSamples(const CSamples& samples) {
    std::cout << QJsonDocument(SamplesToJson(samples)).toJson(QJsonDocument::Compact).toStdString()
              << std::endl;
}

// The dialog as a user has it: shown, port open, "HEX" ticked.
struct CDialogRig {
    CPty pty;
    CPortLink link{8, pty.SlavePath()};
    CModalWatcher watcher;
    CMainDlg dlg;

    bool Open(bool bHex = true) {
        dlg.show();
        if (!QTest::qWaitForWindowExposed(&dlg)) return false;
        dlg.m_ctrlHex->setChecked(bHex);
        static_cast<QPushButton*>(dlg.GetDlgItem(IDC_OPEN))->click();
        // Start-up work (fonts, first paint) is done before anything is timed.
        QTest::qWait(200);
        return dlg.m_ctrlComm.GetPortOpen();
    }
    CReceiveEdit* Field() const { return static_cast<CReceiveEdit*>(dlg.GetDlgItem(IDC_RECEIVE)); }
};

// How a dialog run ends. Plain: as the last byte's text reaches the field. Settled: kSettleMs
// later, so that what the window does after the bytes (the meter's next look, its repaints) is
// counted too. Live: the same with the live view open at a frame size the bytes fill, and not
// before the view has decoded all it can show. Settled and Live differ only by the view.
enum class CRunEnd { Plain, Settled, Live };
constexpr int kSettleMs = 2 * CFrameMeter::kFrameMs;

// Noise in hex mode, or text lines with HEX unticked (the field then breaks lines at CR LF).
int RunDialogOnce(int argc, char** argv, qsizetype nBytes, CContent content,
                  CRunEnd end = CRunEnd::Plain) {
    QApplication app(argc, argv);
    CDialogRig rig;
    const bool bHex = content == CContent::Random;
    if (!rig.Open(bHex)) {
        std::cerr << "port did not open\n";
        return 1;
    }
    // The same frame size in every run of a size, so only the view makes a difference.
    if (nBytes > 38'400) {
        static_cast<QLineEdit*>(rig.dlg.GetDlgItem(IDC_WIDTH))->setText(QStringLiteral("640"));
        static_cast<QLineEdit*>(rig.dlg.GetDlgItem(IDC_HEIGHT))->setText(QStringLiteral("480"));
    }
    const int64_t nFramePixels = nBytes > 38'400 ? 640 * 480 : 160 * 120;
    CLiveView* pView = nullptr;
    if (end == CRunEnd::Live) {
        rig.dlg.FrameMeter()->OpenLiveView();
        pView = rig.dlg.FrameMeter()->LiveView();
        if (!pView || !QTest::qWaitForWindowExposed(pView)) {
            std::cerr << "the live view did not open\n";
            return 1;
        }
    }
    if (end != CRunEnd::Plain) QTest::qWait(200);  // the same start for both runs compared
    CReceiveEdit* pField = rig.Field();
    const QByteArray data = MakeContent(content, nBytes);
    // Made only after the measurement: a large block freed before it would move where the
    // allocator puts the received text, and with that the resident memory measured.
    const qsizetype nShownSize = bHex ? 3 * nBytes : nBytes;  // the lines hold no zero byte

    QEventLoop loop;
    int64_t nShownNs = 0;
    // Connected after the dialog's own handler, so it runs once the text is in the field.
    QObject::connect(&rig.dlg.m_ctrlComm, &CMSComm::OnComm, &loop, [&] {
        if (nShownNs != 0 || pField->Text().size() < nShownSize) return;
        nShownNs = MonotonicNs();
        if (end == CRunEnd::Plain) loop.quit();
    });
    // Settled and live runs look every millisecond whether their end has come.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (nShownNs == 0 || MonotonicNs() - nShownNs < kSettleMs * int64_t{1'000'000}) return;
        if (pView && pView->Frame().Pixels() < std::min<int64_t>(nBytes / 2, nFramePixels)) return;
        loop.quit();
    });
    if (end != CRunEnd::Plain) watch.start(1);
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
    CLoopProbe probe;

    CWriter writer(rig.pty.MasterFd(), nBytes, content);
    if (!writer.IsReady()) return 1;
    const int64_t nRss0 = ResidentBytes();
    const double dCpu0 = ProcessCpuSeconds();
    probe.Start();
    writer.Go();
    loop.exec();
    const double dMaxBlockMs = probe.StopMs();
    const double dCpu1 = ProcessCpuSeconds();
    const int64_t nRss1 = ResidentBytes();

    const int64_t nFirstWriteNs = writer.Finish();
    if (nFirstWriteNs == 0 || nShownNs == 0) {
        std::cerr << "transfer did not complete\n";
        return 1;
    }
    // What was shown must be what was sent.
    if (g_strRawData != data || pField->Text() != (bHex ? HexForm(data) : data)) {
        std::cerr << "received text differs from what was written\n";
        return 1;
    }
    const double dSeconds = (nShownNs - nFirstWriteNs) / 1e9;
    const double dMegabytes = nBytes / 1e6;
    const char* pszKind = end == CRunEnd::Live      ? "ReceiveLive"
                          : end == CRunEnd::Settled ? "ReceiveSettled"
                          : bHex                    ? "Receive"
                                                    : "ReceiveLines";
    const QString strKey = QStringLiteral("%1/%2/").arg(pszKind).arg(nBytes);
    CSamples samples;
    samples[strKey + "MBps"] = {dMegabytes / dSeconds};
    samples[strKey + "CpuSPerMB"] = {(dCpu1 - dCpu0) / dMegabytes};
    samples[strKey + "MaxBlockMs"] = {dMaxBlockMs};
    samples[strKey + "MemBPerB"] = {double(nRss1 - nRss0) / nBytes};
    PrintSamples(samples);
    return 0;
}

// The same line read by a bare loop; with bKeep the bytes are also kept, as any receiver must.
int RunFloorOnce(qsizetype nBytes, bool bKeep) {
    CPty pty;
    const int nFd = open(pty.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (nFd < 0) {
        std::cerr << "cannot open " << pty.SlavePath().toStdString() << "\n";
        return 1;
    }
    QByteArray kept;
    static char s_buffer[kWriteChunk];

    CWriter writer(pty.MasterFd(), nBytes);
    if (!writer.IsReady()) return 1;
    const int64_t nRss0 = ResidentBytes();
    const double dCpu0 = ProcessCpuSeconds();
    writer.Go();
    qsizetype nCount = 0;
    while (nCount < nBytes) {
        pollfd pfd{nFd, POLLIN, 0};
        if (poll(&pfd, 1, kGiveUpMs) <= 0) break;
        const ssize_t n = read(nFd, s_buffer, sizeof s_buffer);
        if (n > 0) {
            nCount += n;
            if (bKeep) kept.append(s_buffer, n);
        }
    }
    const int64_t nEndNs = MonotonicNs();
    const double dCpu1 = ProcessCpuSeconds();
    const int64_t nRss1 = ResidentBytes();
    close(nFd);
    const int64_t nFirstWriteNs = writer.Finish();
    if (nFirstWriteNs == 0 || nCount != nBytes || (bKeep && kept != RandomBytes(nBytes, kSeed))) {
        std::cerr << "floor transfer did not complete\n";
        return 1;
    }
    const double dSeconds = (nEndNs - nFirstWriteNs) / 1e9;
    const double dMegabytes = nBytes / 1e6;
    const QString strKey =
        QStringLiteral("%1/%2/").arg(bKeep ? "ReceiveFloorKeep" : "ReceiveFloor").arg(nBytes);
    CSamples samples;
    samples[strKey + "MBps"] = {dMegabytes / dSeconds};
    samples[strKey + "CpuSPerMB"] = {(dCpu1 - dCpu0) / dMegabytes};
    samples[strKey + "MemBPerB"] = {double(nRss1 - nRss0) / nBytes};
    PrintSamples(samples);
    return 0;
}

// The same dialog with nothing arriving: how long this machine's loop stalls on its own.
int RunIdleOnce(int argc, char** argv) {
    QApplication app(argc, argv);
    CDialogRig rig;
    if (!rig.Open()) return 1;
    CLoopProbe probe;
    QEventLoop loop;  // a real loop: QTest::qWait sleeps 10 ms between its rounds
    QTimer::singleShot(kIdleMs, &loop, &QEventLoop::quit);
    probe.Start();
    loop.exec();
    CSamples samples;
    samples["ReceiveIdle/MaxBlockMs"] = {probe.StopMs()};
    PrintSamples(samples);
    return 0;
}

// One child process per measurement, so each starts with the same memory and nothing left over.
int RunAll(int argc, char** argv, int nReps, const QString& strOut) {
    QCoreApplication app(argc, argv);
    CSamples all;
    auto Run = [&](const QStringList& args) {
        return RunSelf(args, 2 * kGiveUpMs, "receive", &all);
    };
    bool bOk = true;
    // Interleaved, so a noisy moment on the shared machine hits dialog and floor alike.
    for (int nRep = 0; nRep < nReps; ++nRep) {
        bOk &= Run({"--one", "idle"});
        for (const qsizetype nBytes : kSizes) {
            const QString strBytes = QString::number(nBytes);
            bOk &= Run({"--one", "dialog", strBytes});
            if (nBytes > 38'400) {
                bOk &= Run({"--one", "settled", strBytes});
                bOk &= Run({"--one", "live", strBytes});
            }
            bOk &= Run({"--one", "floor", strBytes});
            bOk &= Run({"--one", "keep", strBytes});
        }
        // Text lines at the largest size: the field's line breaks at full speed.
        bOk &= Run({"--one", "lines", QString::number(kSizes[std::size(kSizes) - 1])});
        std::cerr << "receive: round " << nRep + 1 << " of " << nReps << " done\n";
    }
    if (!WriteSamplesFile(strOut, all)) return 1;
    return bOk ? 0 : 1;
}

// One measurement by another build of this bench (its --one modes are the same), its samples
// merged under "Baseline/".
bool RunBaseline(const QString& strProgram, const QStringList& args, CSamples* pSamples) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(strProgram, args);
    if (!child.waitForFinished(2 * kGiveUpMs) || child.exitCode() != 0) {
        std::cerr << "baseline run failed: " << args.join(' ').toStdString() << "\n";
        return false;
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    CSamples samples;
    MergeSamples(samples, QJsonDocument::fromJson(lines.last()).object());
    for (auto it = samples.begin(); it != samples.end(); ++it)
        (*pSamples)["Baseline/" + it.key()] += it.value();
    return true;
}

double Median(QVector<double> values) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// This build against another (today's main) in one run: the dialog's runs only, each one by
// this build and then by the other, so a noisy moment on the machine hits both alike.
int RunCompare(int argc, char** argv, const QString& strBaseline, int nReps,
               const QString& strOut) {
    QCoreApplication app(argc, argv);
    CSamples all;
    bool bOk = true;
    const QStringList modes = {"dialog", "settled", "live"};
    for (int nRep = 0; nRep < nReps; ++nRep) {
        for (const qsizetype nBytes : {qsizetype{614'400}, qsizetype{3'000'000}}) {
            for (const QString& strMode : modes) {
                const QStringList args = {"--one", strMode, QString::number(nBytes)};
                // Which goes first alternates, so neither always gets the warmer machine.
                if (nRep % 2 == 0) {
                    bOk &= RunSelf(args, 2 * kGiveUpMs, "receive", &all);
                    bOk &= RunBaseline(strBaseline, args, &all);
                } else {
                    bOk &= RunBaseline(strBaseline, args, &all);
                    bOk &= RunSelf(args, 2 * kGiveUpMs, "receive", &all);
                }
            }
        }
        std::cerr << "compare: round " << nRep + 1 << " of " << nReps << " done\n";
    }
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.key().startsWith("Baseline/")) continue;
        const auto base = all.constFind("Baseline/" + it.key());
        if (base == all.constEnd()) continue;
        const double dOurs = Median(it.value());
        const double dBase = Median(base.value());
        std::cout << it.key().toStdString() << ": " << dOurs << " vs " << dBase << " ("
                  << (dBase != 0 ? 100.0 * (dOurs - dBase) / dBase : 0.0) << " %)\n";
    }
    if (!WriteSamplesFile(strOut, all)) return 1;
    return bOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Port links go to a private folder; the dialog draws offscreen.
    UsePrivateRuntimeDir();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 7 && std::strcmp(argv[1], "--writer") == 0)
        return RunWriter(std::atoi(argv[2]), std::atoll(argv[3]), std::atoi(argv[4]),
                         std::atoi(argv[5]),
                         std::strcmp(argv[6], "lines") == 0 ? CContent::Lines : CContent::Random);
    if (argc >= 3 && std::strcmp(argv[1], "--one") == 0) {
        const QString strMode = QString::fromLatin1(argv[2]);
        const qsizetype nBytes = argc >= 4 ? QByteArray(argv[3]).toLongLong() : 0;
        if (strMode == "dialog") return RunDialogOnce(argc, argv, nBytes, CContent::Random);
        if (strMode == "lines") return RunDialogOnce(argc, argv, nBytes, CContent::Lines);
        if (strMode == "settled")
            return RunDialogOnce(argc, argv, nBytes, CContent::Random, CRunEnd::Settled);
        if (strMode == "live")
            return RunDialogOnce(argc, argv, nBytes, CContent::Random, CRunEnd::Live);
        if (strMode == "floor") return RunFloorOnce(nBytes, false);
        if (strMode == "keep") return RunFloorOnce(nBytes, true);
        if (strMode == "idle") return RunIdleOnce(argc, argv);
    } else if (argc == 5 && std::strcmp(argv[1], "--compare") == 0) {
        return RunCompare(argc, argv, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                          QString::fromLocal8Bit(argv[4]));
    } else if (argc == 3) {
        return RunAll(argc, argv, std::atoi(argv[1]), QString::fromLocal8Bit(argv[2]));
    }
    std::cerr << "usage: " << argv[0] << " REPS OUT.json\n"
              << "       " << argv[0] << " --compare OTHER_BENCH_RECEIVE REPS OUT.json\n";
    return 2;
}
