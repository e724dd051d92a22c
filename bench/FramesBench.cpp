// Google Benchmark cases for decoding, the save pieces and the send pieces, each with its floor.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <ctime>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/BenchUtil.h"
#include "frames/FrameCodec.h"
#include "frames/FrameFile.h"
#include "frames/HexText.h"
#include "frames/ImageLoad.h"
#include "serial/MSComm.h"
#include "support/Pty.h"

namespace {

struct CSize {
    int nWidth;
    int nHeight;
    // Makes the suffix of the case names, so {640, 480} registers as Decode/640x480.
    QString Name() const { return QStringLiteral("%1x%2").arg(nWidth).arg(nHeight); }
};

constexpr CSize kDecodeSizes[] = {{160, 120}, {640, 480}, {1920, 1080}};
constexpr CSize kSaveSizes[] = {{160, 120}, {640, 480}};
// Both the JPEG that CBenchEnv writes and the frame the send cases encode have this size, so
// changing it here keeps them in step.
constexpr CSize kSendSize = {640, 480};

using CClock = std::chrono::steady_clock;

// A steady clock does not jump when the system time is set, so the difference cannot go negative.
double SecondsSince(CClock::time_point t0) {
    return std::chrono::duration<double>(CClock::now() - t0).count();
}

// The 5-6-5 reading written out pixel by pixel: bits 15-11, 10-5 and 4-0 of each big-endian
// pair to channels 0, 1 and 2, at the top of each byte.
cv::Mat ReferenceDecode(const QByteArray& raw, int nWidth, int nHeight) {
    cv::Mat image(nHeight, nWidth, CV_8UC3);
    // Read as unsigned bytes: where plain char is signed, a byte above 0x7F would widen to a
    // negative number and spoil the shifts below. The caller must pass at least 2 * nWidth *
    // nHeight bytes, as the length is not checked.
    const auto* pIn = reinterpret_cast<const uint8_t*>(raw.constData());
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x, pIn += 2) {
            // For example, the bytes F8 1F give 0xF81F: channel 0 is 31 << 3 = 248, channel 1 is 0
            // and channel 2 is 31 << 3 = 248.
            const unsigned nValue = (pIn[0] << 8) | pIn[1];
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((nValue >> 11) << 3),
                                                  static_cast<uchar>(((nValue >> 5) & 63) << 2),
                                                  static_cast<uchar>((nValue & 31) << 3));
        }
    return image;
}

// Shared by the cases: a scratch folder, and an open port on a pseudo-terminal for sending.
struct CBenchEnv {
    QTemporaryDir dir;
    // Must stay declared before link, whose initializer asks it for the slave path. Members are
    // destroyed in reverse order, so comm goes first, while the link and the terminal still exist.
    CPty pty;
    CPortLink link{8, pty.SlavePath()};
    CMSComm comm;
    QString strJpeg;

    // Runs once for all the cases: opens port 8, the number given to link as well, and writes the
    // picture that the send cases load again and again.
    CBenchEnv() {
        comm.SetCommPort(8);
        comm.SetPortOpen(true);
        strJpeg = dir.filePath("send.jpg");
        cv::imwrite(strJpeg.toStdString(), SceneImage(kSendSize.nWidth, kSendSize.nHeight));
    }
    // Lets the port put out what it was handed, so the next case starts with it empty.
    void Drain() {
        // Both steps are needed in each pass: the event loop lets the port write, and reading the
        // other end makes room in the terminal. Without the read, the kernel's buffer could fill
        // and the pending count would stop falling.
        while (comm.PendingOutput() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pty.ReadAvailable();
        }
        // Takes what was written after the last read in the loop, or everything when nothing was
        // pending and the loop did not run.
        pty.ReadAvailable();
    }
};

// Only registers the cases; they run later, from main. The lambdas outlive the loop, so they
// capture size by value.
void RegisterDecode() {
    for (const CSize size : kDecodeSizes) {
        const std::string strName = size.Name().toStdString();
        benchmark::RegisterBenchmark(("Decode/" + strName).c_str(), [size](
                                                                        benchmark::State& state) {
            // Two input bytes a pixel: 640 x 480 gives 614400.
            const int32_t nEnd = 2 * size.nWidth * size.nHeight;
            const QByteArray raw = RandomBytes(nEnd, 3);
            // Allocated once, outside the loop, so the timing covers decoding into existing
            // memory.
            cv::Mat image(size.nHeight, size.nWidth, CV_8UC3);
            for (auto _ : state) {
                // The returned value and the written pixels are both made to look used; otherwise
                // the compiler might drop work whose result nobody reads.
                benchmark::DoNotOptimize(DecodeFrame565(raw, nEnd, image));
                benchmark::ClobberMemory();
            }
            // A fast wrong decode does not count.
            if (cv::norm(image, ReferenceDecode(raw, size.nWidth, size.nHeight), cv::NORM_INF) != 0)
                state.SkipWithError("decoded image differs from the pixel-by-pixel reading");
            // Counts the three bytes a pixel written, not the two read, so the rate can be set
            // beside that of the memcpy floor. At 640 x 480 this is 921600 bytes an iteration.
            state.SetBytesProcessed(state.iterations() * int64_t{3} * size.nWidth * size.nHeight);
        })->Unit(benchmark::kMicrosecond);
        // The floor: copying the decoded image's bytes and doing nothing else.
        benchmark::RegisterBenchmark(
            ("DecodeFloorMemcpy/" + strName).c_str(),
            [size](benchmark::State& state) {
                const size_t nBytes = size_t{3} * size.nWidth * size.nHeight;
                // Both vectors are filled on construction, so their pages are already touched when
                // the timed copying starts.
                std::vector<uint8_t> src(nBytes, 0x5A);
                std::vector<uint8_t> dst(nBytes);
                for (auto _ : state) {
                    std::memcpy(dst.data(), src.data(), nBytes);
                    benchmark::DoNotOptimize(dst.data());
                    benchmark::ClobberMemory();
                }
                state.SetBytesProcessed(state.iterations() * int64_t(nBytes));
            })
            ->Unit(benchmark::kMicrosecond);
    }
}

// The lambdas keep a reference to env, which must therefore live until the benchmarks have run.
// Cases that write files use manual time, to leave the clean-up out of the result.
void RegisterSave(CBenchEnv& env) {
    for (const CSize size : kSaveSizes) {
        const std::string strName = size.Name().toStdString();
        // What the save handler does between the click and the file on disk, without the
        // window: hex text to a byte count, decode, name, encode and write.
        benchmark::RegisterBenchmark(
            ("SavePieces/" + strName).c_str(),
            [size, &env](benchmark::State& state) {
                const QByteArray raw = EncodeFrame565(SceneImage(size.nWidth, size.nHeight));
                const QByteArray text = HexForm(raw);
                for (auto _ : state) {
                    const auto t0 = CClock::now();
                    const int32_t nEnd = HexTextByteCount(text);
                    // A new zeroed image every round, so unlike in the Decode case its allocation
                    // is part of the time.
                    cv::Mat image = cv::Mat::zeros(size.nHeight, size.nWidth, CV_8UC3);
                    DecodeFrame565(raw, nEnd, image);
                    QString strPath = NewFramePath(env.dir.path());
                    QString strError;
                    // Takes the path by address, so the removal below uses whatever path the call
                    // leaves in strPath.
                    if (!WriteNewFrameJpeg(image, &strPath, &strError)) {
                        state.SkipWithError(strError.toStdString().c_str());
                        // SkipWithError does not end the loop by itself; it has to be left
                        // explicitly.
                        break;
                    }
                    // Set before the file is removed, so the deletion is not counted.
                    state.SetIterationTime(SecondsSince(t0));
                    QFile::remove(strPath);
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        // The pieces one by one, to show where the time goes.
        benchmark::RegisterBenchmark(("SaveHexText/" + strName).c_str(), [size](benchmark::State&
                                                                                    state) {
            const QByteArray text = HexForm(EncodeFrame565(SceneImage(size.nWidth, size.nHeight)));
            for (auto _ : state) benchmark::DoNotOptimize(HexTextByteCount(text));
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("SaveWriteJpeg/" + strName).c_str(),
            [size, &env](benchmark::State& state) {
                // The scene at full colour depth. SavePieces writes one that went through 5-6-5
                // and lost its low bits, so the two JPEGs are not of identical pixels.
                const cv::Mat image = SceneImage(size.nWidth, size.nHeight);
                for (auto _ : state) {
                    const auto t0 = CClock::now();
                    QString strPath = NewFramePath(env.dir.path());
                    QString strError;
                    if (!WriteNewFrameJpeg(image, &strPath, &strError)) {
                        state.SkipWithError(strError.toStdString().c_str());
                        break;
                    }
                    state.SetIterationTime(SecondsSince(t0));
                    QFile::remove(strPath);
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        // The floor: OpenCV writing the same image to the same folder, nothing else.
        benchmark::RegisterBenchmark(
            ("SaveFloorImwrite/" + strName).c_str(),
            [size, &env](benchmark::State& state) {
                const cv::Mat image = SceneImage(size.nWidth, size.nHeight);
                const std::string strPath = env.dir.filePath("floor.jpg").toStdString();
                for (auto _ : state) {
                    const auto t0 = CClock::now();
                    if (!cv::imwrite(strPath, image)) {
                        state.SkipWithError("imwrite failed");
                        break;
                    }
                    state.SetIterationTime(SecondsSince(t0));
                    // The name is the same each round; removing the file makes every imwrite
                    // create it anew instead of overwriting it.
                    std::remove(strPath.c_str());
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
}

void RegisterSend(CBenchEnv& env) {
    const std::string strName = kSendSize.Name().toStdString();
    // The send handler's work after the file is picked: load, encode, hand to the open port.
    benchmark::RegisterBenchmark(("SendPieces/" + strName).c_str(),
                                 [&env](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const auto t0 = CClock::now();
                                         QString strError;
                                         const cv::Mat image =
                                             LoadImageFile(env.strJpeg, &strError);
                                         const QByteArray frame = EncodeSendFrame(
                                             image, kSendSize.nWidth, kSendSize.nHeight);
                                         try {
                                             // The time covers handing the frame over, not its way
                                             // down the line; Drain sees to that after the clock
                                             // is read.
                                             env.comm.SetOutput(frame);
                                         } catch (const CCommException& e) {
                                             state.SkipWithError(e.what());
                                             // Leaves the benchmark loop, not just the handler, so
                                             // a failed hand-over records no time for this round.
                                             break;
                                         }
                                         state.SetIterationTime(SecondsSince(t0));
                                         // The send format has one byte a pixel, so 640 x 480 must
                                         // give 307200 bytes. The check comes after the time is
                                         // taken and costs the result nothing.
                                         if (frame.size() != kSendSize.nWidth * kSendSize.nHeight) {
                                             state.SkipWithError("wrong frame size");
                                             break;
                                         }
                                         // Outside the timed part; without it, output would pile
                                         // up from round to round and later rounds would start
                                         // with a busy port.
                                         env.Drain();
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("SendLoad/" + strName).c_str(), [&env](benchmark::State& state) {
        for (auto _ : state) {
            QString strError;
            // The loaded image is a temporary, so freeing it is part of each iteration.
            benchmark::DoNotOptimize(LoadImageFile(env.strJpeg, &strError).data);
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("SendEncode/" + strName).c_str(), [](benchmark::State& state) {
        const cv::Mat image = SceneImage(kSendSize.nWidth, kSendSize.nHeight);
        for (auto _ : state)
            benchmark::DoNotOptimize(
                EncodeSendFrame(image, kSendSize.nWidth, kSendSize.nHeight).constData());
    })->Unit(benchmark::kMillisecond);
    // The floor: OpenCV reading the same file, nothing else.
    benchmark::RegisterBenchmark(("SendFloorImread/" + strName).c_str(),
                                 [&env](benchmark::State& state) {
                                     const std::string strPath = env.strJpeg.toStdString();
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(cv::imread(strPath).data);
                                 })
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    UsePrivateRuntimeDir();
    // Removes the library's own flags from argv, so whatever the next line still finds is a
    // mistake and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Image plugins and the serial port's notifiers need an application object.
    QCoreApplication app(argc, argv);
    // Created after app, whose event loop its port needs, and so destroyed before it. It also
    // outlives the run below, in which the registered cases use it by reference.
    CBenchEnv env;
    RegisterDecode();
    RegisterSave(env);
    RegisterSend(env);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
