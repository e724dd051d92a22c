// Session log: the CPU a megabyte logged costs against plain writes of the same pieces, and a
// 30 fps 640 x 480 stream on a pseudo-terminal received and logged without a frame lost.
//
// Usage: bench_sessionlog ROUNDS OUT.json
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/BenchUtil.h"
#include "frames/SessionLog.h"
#include "serial/MSComm.h"
#include "support/Pty.h"

namespace {

constexpr int64_t kPieceBytes = 4096;  // what one read() of a pty returns
constexpr int64_t kLoggedBytes = int64_t{64} << 20;
constexpr int kStreamFrames = 150;  // 5 s at 30 fps
constexpr int kFrameBytes = 640 * 480 * 2;

double LogCpuSPerMB(const QString& strDir, int nRound, const QByteArray& piece) {
    CSessionLog log;
    QString strError;
    if (!log.Start(QStringLiteral("%1/cpu-%2").arg(strDir).arg(nRound), 0, &strError)) {
        std::fprintf(stderr, "bench_sessionlog: %s\n", strError.toLocal8Bit().constData());
        std::exit(1);
    }
    const double dStart = ProcessCpuSeconds();
    for (int64_t n = 0; n < kLoggedBytes; n += kPieceBytes) log.Received(piece);
    log.Stop();
    const double dCpu = ProcessCpuSeconds() - dStart;
    QFile::remove(log.BinPath());
    QFile::remove(log.TimesPath());
    return dCpu / (kLoggedBytes / 1e6);
}

// The floor: the same pieces written to a file with nothing around them.
double WriteCpuSPerMB(const QString& strDir, const QByteArray& piece) {
    QFile file(strDir + QStringLiteral("/floor.bin"));
    file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    const double dStart = ProcessCpuSeconds();
    for (int64_t n = 0; n < kLoggedBytes; n += kPieceBytes) file.write(piece);
    file.close();
    const double dCpu = ProcessCpuSeconds() - dStart;
    file.remove();
    return dCpu / (kLoggedBytes / 1e6);
}

// Frame nFrame of the stream: noise, its number in the first bytes.
QByteArray StreamFrame(const QByteArray& noise, int nFrame) {
    QByteArray frame = noise;
    const QByteArray number = QByteArray::number(nFrame).rightJustified(8, '0');
    frame.replace(0, number.size(), number);
    return frame;
}

// Frames of a 30 fps stream of 640 x 480 5-6-5 frames on a pty that the log does not hold
// exactly, received the way the window's port receives them.
double StreamLostFrames(const QString& strDir, int nRound) {
    CPty pty;
    CMSComm comm;
    comm.SetCommDevice(pty.SlavePath());
    comm.SetPortOpen(true);
    comm.SetSettings(QStringLiteral("921600,n,8,1"));
    comm.SetInputMode(1);
    comm.SetRThreshold(1);
    CSessionLog log;
    QString strError;
    if (!log.Start(QStringLiteral("%1/stream-%2").arg(strDir).arg(nRound), 0, &strError)) {
        std::fprintf(stderr, "bench_sessionlog: %s\n", strError.toLocal8Bit().constData());
        std::exit(1);
    }
    log.Attach(&comm);
    QObject::connect(&comm, &CMSComm::OnComm, [&] { comm.GetInput(); });

    const QByteArray noise = RandomBytes(kFrameBytes, 7);
    std::atomic<bool> bDone{false};
    std::thread device([&] {
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; n < kStreamFrames; ++n) {
            const QByteArray frame = StreamFrame(noise, n);
            for (qsizetype nAt = 0; nAt < frame.size();) {
                const ssize_t nWritten =
                    write(pty.MasterFd(), frame.constData() + nAt, frame.size() - nAt);
                if (nWritten > 0) nAt += nWritten;
            }
            next += std::chrono::microseconds(1'000'000 / 30);
            std::this_thread::sleep_until(next);
        }
        bDone = true;
    });
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (bDone && (log.BytesLogged() >= int64_t{kStreamFrames} * kFrameBytes ||
                      clock.elapsed() > 60'000)) {
            loop.quit();
        }
    });
    check.start(50);
    loop.exec();
    device.join();
    log.Stop();
    QFile bin(log.BinPath());
    bin.open(QIODevice::ReadOnly);
    int nLost = 0;
    for (int n = 0; n < kStreamFrames; ++n) {
        if (bin.read(kFrameBytes) != StreamFrame(noise, n)) ++nLost;
    }
    bin.close();
    QFile::remove(log.BinPath());
    QFile::remove(log.TimesPath());
    return nLost;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_sessionlog ROUNDS OUT.json\n");
        return 2;
    }
    const int nRounds = std::max(1, std::atoi(argv[1]));
    QTemporaryDir dir;
    const QByteArray piece = RandomBytes(kPieceBytes, 1);
    CSamples samples;
    for (int n = 0; n < nRounds; ++n) {
        samples["SessionLog/CpuSPerMB"].append(LogCpuSPerMB(dir.path(), n, piece));
        samples["SessionLogFloor/CpuSPerMB"].append(WriteCpuSPerMB(dir.path(), piece));
        samples["SessionLogStream/lostFrames"].append(StreamLostFrames(dir.path(), n));
    }
    if (!WriteSamplesFile(QString::fromLocal8Bit(argv[2]), samples)) {
        std::fprintf(stderr, "bench_sessionlog: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
