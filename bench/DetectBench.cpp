// The wire detector: CPU time to take and look at about 10 MB of a stream, and how often its
// first line is the one the simulator sent, per preset.
//
// Usage: bench_detect OUT.json
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <vector>

#include "bench/BenchUtil.h"
#include "frames/WireDetect.h"
#include "tools/devsim/DevSimCore.h"

namespace {

constexpr int64_t kStreamBytes = int64_t{10} << 20;
constexpr int64_t kPieceBytes = 4096;  // what one read() of a pty returns

struct CPiece {
    QByteArray m_bytes;
    int64_t m_nMs = 0;
};

// Frames of the preset at nWidth x nHeight in pieces as a port gives them at 1 Mbaud, with a
// pause before each frame; made before the clock starts.
std::vector<CPiece> PresetStream(const CWireFormat& wire, int nWidth, int nHeight, int64_t nBytes) {
    CDevSimOptions options;
    options.m_nWidth = nWidth;
    options.m_nHeight = nHeight;
    options.m_wire = wire;
    if (wire.m_pixel != EPixelFormat::Jpeg) {
        options.m_wire->m_nWidth = nWidth;
        options.m_wire->m_nHeight = nHeight;
    }
    std::vector<CPiece> pieces;
    int64_t nFed = 0;
    int64_t nNow = 0;
    for (int nFrame = 1; nFed < nBytes; ++nFrame) {
        const QByteArray line = MakeWireFrame(options, cv::Mat(), nFrame).m_line;
        nNow += 150;
        for (int64_t nAt = 0; nAt < line.size() && nFed < nBytes; nAt += kPieceBytes) {
            const int64_t nPiece = std::min(kPieceBytes, line.size() - nAt);
            nNow += 1 + nPiece / 100;
            pieces.push_back({line.mid(nAt, nPiece), nNow});
            nFed += nPiece;
        }
    }
    return pieces;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_detect OUT.json\n");
        return 2;
    }
    CSamples samples;
    std::printf("%-18s %8s %9s %s\n", "preset", "MB", "CPU s", "top-1");
    int nTop1 = 0;
    int nCases = 0;
    double dWorstCpu = 0;
    for (const CWirePreset& preset : WirePresets()) {
        const std::optional<CWireFormat> wire =
            ParseWireLine(QString::fromLatin1(preset.m_pszLine), nullptr);
        if (!wire) continue;
        // The preset's own size, then two more, each stream about 10 MB.
        const int nWidth = wire->m_pixel == EPixelFormat::Jpeg ? 320 : wire->m_nWidth;
        const int nHeight = wire->m_pixel == EPixelFormat::Jpeg ? 240 : wire->m_nHeight;
        int nPresetTop1 = 0;
        double dCpu = 0;
        const std::pair<int, int> sizes[] = {{nWidth, nHeight}, {160, 120}, {176, 144}};
        for (const auto& [nW, nH] : sizes) {
            const std::vector<CPiece> pieces = PresetStream(*wire, nW, nH, kStreamBytes);
            CWireDetector detector;
            const double dStart = ProcessCpuSeconds();
            for (const CPiece& piece : pieces) detector.Feed(piece.m_bytes, piece.m_nMs);
            const CDetectResult result = detector.Detect(3);
            const double dSeconds = ProcessCpuSeconds() - dStart;
            dCpu = std::max(dCpu, dSeconds);
            CWireFormat want = *wire;
            if (want.m_pixel != EPixelFormat::Jpeg) {
                want.m_nWidth = nW;
                want.m_nHeight = nH;
            }
            const bool bTop1 = !result.m_candidates.empty() &&
                               SameWireBytes(result.m_candidates.front().m_format, want);
            nPresetTop1 += bTop1 ? 1 : 0;
            samples[QStringLiteral("Detect/cpuSeconds")].append(dSeconds);
        }
        nTop1 += nPresetTop1;
        nCases += 3;
        dWorstCpu = std::max(dWorstCpu, dCpu);
        std::printf("%-18s %8.1f %9.3f %d/3\n", preset.m_pszName, kStreamBytes / 1048576.0, dCpu,
                    nPresetTop1);
    }
    samples[QStringLiteral("Detect/top1Percent")].append(100.0 * nTop1 / std::max(1, nCases));
    std::printf("all: top-1 %d/%d, worst CPU %.3f s for %.0f MB fed and looked at\n", nTop1, nCases,
                dWorstCpu, kStreamBytes / 1048576.0);
    return WriteSamplesFile(QString::fromLocal8Bit(argv[1]), samples) ? 0 : 1;
}
