// Live-view harness: the real window and its live view on a framed stream through a
// pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "app/FrameMeter.h"
#include "app/LivePicture.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "app/MainDlg.h"
#include "bench/BenchUtil.h"
#include "frames/WirePixels.h"
#include "support/ModalWatcher.h"
#include "support/Pty.h"

extern char** environ;

namespace {

constexpr int kFps = 30;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kGiveUpMs = 120'000;
// Distinct pictures cycled through, so no frame is a copy of the one before.
constexpr int kPictures = 4;
// The main window keeps this much of the stream, then drops the rest (its own limit at work):
// its part stays the same size in every run.
constexpr qsizetype kMainLimit = 8 << 20;

enum class EKind { Rgb565, Jpeg };

const char* KindName(EKind kind) {
    return kind == EKind::Rgb565 ? "rgb565" : "jpeg";
}

QString Line(EKind kind) {
    return kind == EKind::Rgb565 ? QStringLiteral("rgb565be 640x480 marker=\"RDY\"")
                                 : QStringLiteral("jpeg");
}

CWireFormat Format(EKind kind) {
    QString strError;
    return ParseWireLine(Line(kind), &strError).value_or(CWireFormat());
}

// The payloads a camera of this kind sends: pixels, or JPEG files.
std::vector<QByteArray> Payloads(EKind kind) {
    std::vector<QByteArray> payloads;
    const cv::Mat scene = SceneImage(kWidth, kHeight);
    for (int i = 0; i < kPictures; ++i) {
        cv::Mat picture;
        cv::add(scene, cv::Scalar::all(i * 12), picture);
        if (kind == EKind::Rgb565) {
            payloads.push_back(EncodeWirePixels(EPixelFormat::Rgb565Be, picture));
        } else {
            std::vector<uchar> jpeg;
            cv::imencode(".jpg", picture, jpeg);
            payloads.emplace_back(reinterpret_cast<const char*>(jpeg.data()),
                                  static_cast<qsizetype>(jpeg.size()));
        }
    }
    return payloads;
}

// The device: nFrames framed frames at kFps, each as fast as the line takes it.
int RunWriter(int nFd, EKind kind, int nFrames, int nGoFd) {
    const CWireFormat format = Format(kind);
    std::vector<QByteArray> frames;
    for (const QByteArray& payload : Payloads(kind))
        frames.push_back(WrapWireFrame(format, payload));
    char cGo = 0;
    if (read(nGoFd, &cGo, 1) != 1) return 5;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int n = 0; n < nFrames; ++n) {
        const QByteArray& frame = frames[n % kPictures];
        qsizetype nDone = 0;
        while (nDone < frame.size()) {
            pollfd pfd{nFd, POLLOUT, 0};
            if (poll(&pfd, 1, kGiveUpMs) <= 0) return 3;
            const ssize_t nWritten = write(nFd, frame.constData() + nDone, frame.size() - nDone);
            if (nWritten > 0)
                nDone += nWritten;
            else if (nWritten < 0 && errno != EAGAIN && errno != EINTR)
                return 2;
        }
        next.tv_nsec += 1'000'000'000 / kFps;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return 0;
}

// The writer as a process of its own, waiting for Go().
class CFrameWriter {
public:
    CFrameWriter(int nFd, EKind kind, int nFrames) {
        int aGo[2];
        if (pipe(aGo) != 0) return;
        char szSelf[4096] = {};
        const ssize_t nLen = readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
        std::string args[] = {"--writer", std::to_string(nFd), KindName(kind),
                              std::to_string(nFrames), std::to_string(aGo[0])};
        char* argv[] = {szSelf,         args[0].data(), args[1].data(), args[2].data(),
                        args[3].data(), args[4].data(), nullptr};
        if (nLen <= 0 || posix_spawn(&m_pid, szSelf, nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
        close(aGo[0]);
        m_nGoFd = aGo[1];
    }
    ~CFrameWriter() {
        if (m_nGoFd >= 0) close(m_nGoFd);
    }
    CFrameWriter(const CFrameWriter&) = delete;
    CFrameWriter& operator=(const CFrameWriter&) = delete;

    void Go() {
        const char cGo = 'g';
        if (write(m_nGoFd, &cGo, 1) != 1) m_pid = -1;
    }
    // Whether it has ended (and how), without waiting.
    bool Ended(bool* pbOk) {
        if (m_pid <= 0) {
            *pbOk = false;
            return true;
        }
        int nStatus = 0;
        if (waitpid(m_pid, &nStatus, WNOHANG) != m_pid) return false;
        *pbOk = WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
        m_pid = 0;
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_nGoFd = -1;
};

void PrintSamples(const CSamples& samples) {
    std::cout << QJsonDocument(SamplesToJson(samples)).toJson(QJsonDocument::Compact).toStdString()
              << std::endl;
}

// A bare window that draws one decoded frame as it is.
class CFloorWindow : public QWidget {
public:
    QImage m_image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(QPoint(4, 4), m_image);
    }
};

// The main window with its port open, HEX unticked, and (with bView) the live view on the line.
// Without the view, the floor is measured under the same load: the same frames decoded by the
// wire decoder and each drawn at its size in a bare window, at the same rate, counting this
// thread's CPU for that work alone. With nSoakSeconds the resident memory is sampled every second.
int RunStreamOnce(int argc, char** argv, EKind kind, int nFrames, bool bView, int nSoakSeconds) {
    QApplication app(argc, argv);
    CPty pty;
    CPortLink link{8, pty.SlavePath()};
    CModalWatcher watcher;
    CMainDlg dlg;
    dlg.m_nReceiveLimit = kMainLimit;
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
    static_cast<QPushButton*>(dlg.GetDlgItem(IDC_OPEN))->click();
    if (!dlg.m_ctrlComm.GetPortOpen()) {
        std::cerr << "port did not open\n";
        return 1;
    }
    CLiveView* pView = nullptr;
    if (bView) {
        dlg.FrameMeter()->OpenLiveView();
        pView = dlg.FrameMeter()->LiveView();
        if (!pView || !QTest::qWaitForWindowExposed(pView)) return 1;
        pView->resize(kWidth + 60, kHeight + 420);
        QTest::qWait(50);
        pView->WireField()->setText(Line(kind));
        pView->ApplyWireLine();
        if (!pView->Stream()) {
            std::cerr << "the line was refused: " << pView->MessageText().toStdString() << "\n";
            return 1;
        }
    }
    QTest::qWait(300);  // fonts, first paints and the image module's load are not timed

    CFloorWindow floor;
    const CWireFormat format = Format(kind);
    const std::vector<QByteArray> payloads = Payloads(kind);
    QTimer floorTimer;
    double dFloorCpu = 0;
    int nFloorFrames = 0;
    if (!bView) {
        floor.resize(kWidth + 8, kHeight + 8);
        floor.setAttribute(Qt::WA_OpaquePaintEvent);
        floor.show();
        if (!QTest::qWaitForWindowExposed(&floor)) return 1;
        QObject::connect(&floorTimer, &QTimer::timeout, [&] {
            if (nFloorFrames >= nFrames) return;
            const double dStart = ThreadCpuSeconds();
            cv::Mat decoded;  // a new picture per frame, as a viewer keeps the one shown
            QString strError;
            DecodeWireFrame(format, payloads[nFloorFrames % kPictures], decoded, &strError);
            floor.m_image = QImage(decoded.data, decoded.cols, decoded.rows,
                                   static_cast<qsizetype>(decoded.step), QImage::Format_BGR888);
            floor.repaint();
            dFloorCpu += ThreadCpuSeconds() - dStart;
            ++nFloorFrames;
        });
        cv::Mat first;
        QString strError;
        DecodeWireFrame(format, payloads[0], first, &strError);  // loads the image module
    }
    CFrameWriter writer(pty.MasterFd(), kind, nFrames);
    QEventLoop loop;
    bool bWriterOk = false;
    bool bWriterDone = false;
    int64_t nQuietSinceNs = 0;
    int64_t nLastSize = -1;
    std::vector<double> rss;
    int64_t nNextSampleNs = MonotonicNs() + 1'000'000'000;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        const int64_t nNow = MonotonicNs();
        if (nSoakSeconds > 0 && nNow >= nNextSampleNs) {
            rss.push_back(ResidentBytes() / 1e6);
            nNextSampleNs += 1'000'000'000;
        }
        if (!bWriterDone) bWriterDone = writer.Ended(&bWriterOk);
        if (!bWriterDone) return;
        // Done when the view has all frames, or the line has been quiet a while.
        const int64_t nSeen =
            pView ? pView->Stream()->Frames() + pView->Stream()->Stats().BadFrames() : -1;
        if (nSeen != nLastSize) {
            nLastSize = nSeen;
            nQuietSinceNs = nNow;
        }
        if (pView && nSeen >= nFrames && nNow - nQuietSinceNs > 100'000'000) loop.quit();
        if (nNow - nQuietSinceNs > 500'000'000) loop.quit();
    });
    watch.start(5);
    QTimer::singleShot(kGiveUpMs + nSoakSeconds * 1000, &loop, &QEventLoop::quit);
    CLoopProbe probe;
    const double dCpu0 = ProcessCpuSeconds();
    const double dView0 = pView ? pView->CpuSeconds() : 0;
    probe.Start();
    writer.Go();
    if (!bView) floorTimer.start(1000 / kFps);
    loop.exec();
    const double dMaxBlockMs = probe.StopMs();
    const double dCpu1 = ProcessCpuSeconds();
    const double dView1 = pView ? pView->CpuSeconds() : 0;
    if (!bWriterOk) {
        std::cerr << "the writer failed\n";
        return 1;
    }
    // The frame at its own size, as the floor draws it.
    if (pView && pView->PictureRect().size() != QSizeF(kWidth, kHeight)) {
        std::cerr << "the picture is drawn at " << pView->PictureRect().width() << " x "
                  << pView->PictureRect().height() << ", not at its size\n";
        return 1;
    }

    // The soak's figures are its own, not more samples of the short runs.
    const QString strKey = nSoakSeconds > 0 ? QStringLiteral("LiveSoak/")
                                            : QStringLiteral("%1%2/").arg(
                                                  kind == EKind::Rgb565 ? "LiveRgb565" : "LiveJpeg",
                                                  bView ? "" : "Without");
    CSamples samples;
    samples[strKey + "CpuMsPerFrame"] = {(dCpu1 - dCpu0) * 1000 / nFrames};
    samples[strKey + "MaxBlockMs"] = {dMaxBlockMs};
    if (!bView && nFloorFrames > 0)
        samples[QStringLiteral("%1/FloorCpuMsPerFrame")
                    .arg(kind == EKind::Rgb565 ? "LiveRgb565" : "LiveJpeg")] = {dFloorCpu * 1000 /
                                                                                nFloorFrames};
    if (pView) {
        samples[strKey + "ViewOwnCpuMsPerFrame"] = {(dView1 - dView0) * 1000 / nFrames};
        samples[strKey + "SentFrames"] = {double(nFrames)};
        samples[strKey + "LostFrames"] = {double(nFrames - pView->Stream()->Frames())};
        samples[strKey + "BadFrames"] = {double(pView->Stream()->Stats().BadFrames())};
    }
    if (nSoakSeconds > 0 && rss.size() >= 6) {
        // After a third of the run everything the view keeps is there: from then on, flat.
        const double dFrom = rss[rss.size() / 3];
        samples["LiveSoak/GrowthMB"] = {rss.back() - dFrom};
        samples["LiveSoak/ResidentMB"] = {rss.back()};
        samples["LiveSoak/GrowthMBPerHour"] = {(rss.back() - dFrom) * 3600.0 /
                                               (rss.size() - 1 - rss.size() / 3)};
    }
    PrintSamples(samples);
    return 0;
}

// One child process per measurement; the view's CPU per frame is the run with it less the same
// run without it.
int RunAll(int argc, char** argv, int nReps, int nSoakSeconds, const QString& strOut) {
    QCoreApplication app(argc, argv);
    CSamples all;
    auto Run = [&](const QStringList& args, int nExtraMs = 0) {
        CSamples samples;
        RunSelf(args, 2 * kGiveUpMs + nExtraMs, "live view", &samples);
        return samples;
    };
    bool bOk = true;
    const QString strFrames = QString::number(5 * kFps);
    for (int nRep = 0; nRep < nReps; ++nRep) {
        for (const char* pszKind : {"rgb565", "jpeg"}) {
            const QString strKind = QString::fromLatin1(pszKind);
            const QString strPrefix = strKind == "rgb565" ? "LiveRgb565" : "LiveJpeg";
            const CSamples with = Run({"--one", "view", strKind, strFrames});
            const CSamples without = Run({"--one", "without", strKind, strFrames});
            if (with.isEmpty() || without.isEmpty()) {
                bOk = false;
                continue;
            }
            for (const CSamples* p : {&with, &without})
                for (auto it = p->begin(); it != p->end(); ++it) all[it.key()] += it.value();
            all[strPrefix + "/ViewCpuMsPerFrame"].append(
                with[strPrefix + "/CpuMsPerFrame"].value(0) -
                without[strPrefix + "Without/CpuMsPerFrame"].value(0));
        }
        std::cerr << "live view: round " << nRep + 1 << " of " << nReps << " done\n";
    }
    // The soak at the line's full rate: 640 x 480 5-6-5 frames, 18.4 MB/s.
    const CSamples soak = Run({"--one", "soak", "rgb565", QString::number(nSoakSeconds * kFps),
                               QString::number(nSoakSeconds)},
                              nSoakSeconds * 1000);
    if (soak.isEmpty()) bOk = false;
    for (auto it = soak.begin(); it != soak.end(); ++it) all[it.key()] += it.value();
    if (!WriteSamplesFile(strOut, all)) return 1;
    return bOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    UsePrivateRuntimeDir();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto Kind = [](const char* psz) {
        return std::strcmp(psz, "jpeg") == 0 ? EKind::Jpeg : EKind::Rgb565;
    };
    if (argc == 6 && std::strcmp(argv[1], "--writer") == 0)
        return RunWriter(std::atoi(argv[2]), Kind(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc >= 5 && std::strcmp(argv[1], "--one") == 0) {
        const EKind kind = Kind(argv[3]);
        const int nFrames = std::atoi(argv[4]);
        if (std::strcmp(argv[2], "view") == 0)
            return RunStreamOnce(argc, argv, kind, nFrames, true, 0);
        if (std::strcmp(argv[2], "without") == 0)
            return RunStreamOnce(argc, argv, kind, nFrames, false, 0);
        if (std::strcmp(argv[2], "soak") == 0 && argc == 6)
            return RunStreamOnce(argc, argv, kind, nFrames, true, std::atoi(argv[5]));
    } else if (argc == 4) {
        return RunAll(argc, argv, std::atoi(argv[1]), std::atoi(argv[2]),
                      QString::fromLocal8Bit(argv[3]));
    }
    std::cerr << "usage: " << argv[0] << " REPS SOAK_SECONDS OUT.json\n";
    return 2;
}
