// Tests for trying the common rates: a device's stream at each rate as a UART at each rate reads
// it, over the time a sweep listens there, must say the rate is wrong everywhere but at the
// device's rate, and score best there.
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <opencv2/core.hpp>

#include "frames/FrameCodec.h"
#include "frames/WireDetect.h"
#include "tools/devsim/DevSimCore.h"

namespace {

// The simulator's quiet time between frames.
constexpr double kPauseMs = 200;
// How often a port hands over what came in.
constexpr double kTickMs = 5;

struct CDevice {
    const char* m_pszName;
    std::function<QByteArray(int nFrame)> m_frame;
};

CDevSimOptions WireOptions(const char* pszLine, int nWidth, int nHeight, EPattern pattern) {
    CDevSimOptions options;
    options.m_nWidth = nWidth;
    options.m_nHeight = nHeight;
    options.m_pattern = pattern;
    QString strError;
    options.m_wire = ParseWireLine(QString::fromLatin1(pszLine), &strError);
    EXPECT_TRUE(options.m_wire.has_value()) << strError.toStdString();
    return options;
}

std::vector<CDevice> Devices() {
    const CDevSimOptions grey = WireOptions("grey8 96x96 marker=55AA", 96, 96, EPattern::Gradient);
    const CDevSimOptions jpeg = WireOptions("jpeg", 160, 120, EPattern::Counter);
    return {
        {"grey8 96x96 marker=55AA",
         [grey](int nFrame) { return MakeWireFrame(grey, cv::Mat(), nFrame).m_line; }},
        // What the simulator sends without a wire line: bare 5-6-5 frames.
        {"bare 5-6-5 32x24",
         [](int nFrame) { return EncodeFrame565(MakePattern(EPattern::Counter, 32, 24, nFrame)); }},
        {"jpeg 160x120",
         [jpeg](int nFrame) { return MakeWireFrame(jpeg, cv::Mat(), nFrame).m_line; }},
    };
}

// The device's line over time: frames back to back with a pause after each, from time 0.
class CDeviceLine {
public:
    CDeviceLine(const CDevice& device, int nBaud) : m_device(device), m_nBaud(nBaud) {}

    // What a UART at nPcBaud reads in [dFromMs, dToMs), with arrival times, in port-sized pieces.
    void Read(int nPcBaud, double dFromMs, double dToMs,
              std::vector<std::pair<double, QByteArray>>& pieces) {
        const double dByteMs = 10.0 * 1000 / m_nBaud;
        for (int k = 0;; ++k) {
            const CFrame& frame = FrameAt(k);
            if (frame.m_dStartMs >= dToMs) break;
            const double dEndMs = frame.m_dStartMs + frame.m_bytes.size() * dByteMs;
            if (dEndMs <= dFromMs) continue;
            // A UART switched on mid-frame starts at the next character's start bit.
            const int64_t nFirst = std::max<int64_t>(
                0, static_cast<int64_t>(std::ceil((dFromMs - frame.m_dStartMs) / dByteMs)));
            const QByteArray read = UartRead(frame.m_bytes.mid(nFirst), m_nBaud, nPcBaud);
            const double dFirstMs = frame.m_dStartMs + nFirst * dByteMs;
            // The read characters spread over the time the sent ones took.
            const double dPerReadMs = (dEndMs - dFirstMs) / std::max<qsizetype>(1, read.size());
            for (int i = 0; i < read.size(); ++i) {
                const double dAtMs = dFirstMs + (i + 1) * dPerReadMs;
                if (dAtMs >= dToMs) break;
                const double dTickMs = std::ceil(dAtMs / kTickMs) * kTickMs;
                if (pieces.empty() || pieces.back().first != dTickMs)
                    pieces.push_back({dTickMs, {}});
                pieces.back().second += read[i];
            }
        }
    }

private:
    struct CFrame {
        double m_dStartMs = 0;
        QByteArray m_bytes;
    };
    const CFrame& FrameAt(int k) {
        while (static_cast<int>(m_frames.size()) <= k) {
            CFrame frame;
            if (!m_frames.empty()) {
                const CFrame& last = m_frames.back();
                frame.m_dStartMs =
                    last.m_dStartMs + last.m_bytes.size() * 10.0 * 1000 / m_nBaud + kPauseMs;
            }
            frame.m_bytes = m_device.m_frame(static_cast<int>(m_frames.size()) + 1);
            m_frames.push_back(frame);
        }
        return m_frames[k];
    }

    const CDevice& m_device;
    int m_nBaud;
    std::vector<CFrame> m_frames;
};

struct CRateResult {
    int m_nPcBaud = 0;
    CDetectResult m_result;
    double m_dScore = 0;
    int64_t m_nListenedMs = 0;
    int64_t m_nBytes = 0;
};

// One rate's turn as the CLI takes it: for as long as CSweepListen says, from dStartMs.
CRateResult LookAt(CDeviceLine& line, int nPcBaud, double dSeconds, double dStartMs) {
    std::vector<std::pair<double, QByteArray>> pieces;
    line.Read(nPcBaud, dStartMs, dStartMs + SweepMostMs(nPcBaud, dSeconds), pieces);
    CWireDetector detector;
    size_t nNext = 0;
    CSweepListen listen(nPcBaud, dSeconds);
    for (int64_t nMs = listen.NextMs(detector); nMs > 0; nMs = listen.NextMs(detector)) {
        const double dUntilMs = dStartMs + static_cast<double>(listen.ListenedMs());
        for (; nNext < pieces.size() && pieces[nNext].first <= dUntilMs; ++nNext) {
            detector.Feed(pieces[nNext].second, static_cast<int64_t>(pieces[nNext].first));
        }
    }
    CRateResult rate;
    rate.m_nPcBaud = nPcBaud;
    rate.m_result = std::move(listen.Result());
    rate.m_dScore = SweepScore(rate.m_result);
    rate.m_nListenedMs = listen.ListenedMs();
    rate.m_nBytes = detector.Bytes();
    return rate;
}

// A sweep: each rate in turn, starting dStartMs into the device's stream.
std::vector<CRateResult> Sweep(const CDevice& device, int nDeviceBaud, double dSeconds,
                               double dStartMs) {
    CDeviceLine line(device, nDeviceBaud);
    std::vector<CRateResult> results;
    double dNowMs = dStartMs;
    for (const int nPcBaud : kSweepRates) {
        results.push_back(LookAt(line, nPcBaud, dSeconds, dNowMs));
        dNowMs += static_cast<double>(results.back().m_nListenedMs) + 50;
    }
    return results;
}

// A slow line carries less than two frames in a short look: the sweep listens on while the
// line stays busy, and only then, so mis-read bytes or a trickle of them cost no extra time.
TEST(WireSweep, ListensOnWhileASlowLineIsBusyWithFrames) {
    const std::vector<CDevice> devices = Devices();
    const CDevice& grey = devices.front();
    QString strError;
    const std::optional<CWireFormat> want =
        ParseWireLine(QString::fromLatin1(grey.m_pszName), &strError);
    ASSERT_TRUE(want.has_value()) << strError.toStdString();
    struct CCase {
        int m_nDeviceBaud;
        int m_nPcBaud;
        bool m_bOn;       // listened past the first look
        bool m_bFindsIt;  // the line found
    };
    const CCase cases[] = {
        {9600, 9600, true, true},         // 9.6 s a frame
        {57600, 57600, true, true},       // 1.6 s a frame
        {3000000, 3000000, false, true},  // dozens of frames a second
        {230400, 9600, false, false},     // the line full of mis-read characters
        {3000000, 9600, false, false},    // a trickle of them
        {9600, 3000000, false, false},    // start bits as zero bytes
    };
    for (const CCase& test : cases) {
        CDeviceLine line(grey, test.m_nDeviceBaud);
        const CRateResult rate = LookAt(line, test.m_nPcBaud, 1, 500);
        const std::string strCase = std::to_string(test.m_nDeviceBaud) + " read at " +
                                    std::to_string(test.m_nPcBaud) + ": " +
                                    std::to_string(rate.m_nListenedMs) + " ms, " +
                                    rate.m_result.m_strSeen.toStdString();
        const int64_t nFirstMs = SweepFirstMs(test.m_nPcBaud, 1);
        EXPECT_EQ(rate.m_nListenedMs > nFirstMs, test.m_bOn) << strCase;
        EXPECT_LE(rate.m_nListenedMs, SweepMostMs(test.m_nPcBaud, 1)) << strCase;
        const bool bFound = !rate.m_result.m_candidates.empty() &&
                            SameWireBytes(rate.m_result.m_candidates[0].m_format, *want);
        EXPECT_EQ(bFound, test.m_bFindsIt) << strCase;
        EXPECT_EQ(rate.m_result.m_bWrongBaud, !test.m_bFindsIt) << strCase;
    }
}

// Every pair of the common rates: each rate but the device's says the rate looks wrong, and the
// device's rate scores best. Above 1 Mbaud the nearest rates are still 8.5 % or more apart
// (921,600 against 1,000,000): a UART's mid-bit samples drift a whole bit by the character's
// end, so no pair reads right.
TEST(WireSweep, EveryWrongRateIsSaidAndTheDevicesRateScoresBest) {
    const QString strWrong = QStringLiteral("看起来波特率不对");
    // A short look and the default one, each starting somewhere else in the device's cycle.
    struct CLook {
        double m_dSeconds;
        double m_dStartMs;
    };
    const CLook looks[] = {{1, 0}, {3, 9000}};
    for (const CDevice& device : Devices()) {
        int nWrongPairs = 0;
        int nSaid = 0;
        int nFound = 0;
        int nSweeps = 0;
        for (const CLook& look : looks) {
            for (const int nDeviceBaud : kSweepRates) {
                ++nSweeps;
                const std::vector<CRateResult> rates = Sweep(device, nDeviceBaud, look.m_dSeconds,
                                                             look.m_dStartMs + nDeviceBaud % 997);
                const auto best = std::max_element(rates.begin(), rates.end(),
                                                   [](const CRateResult& a, const CRateResult& b) {
                                                       return a.m_dScore < b.m_dScore;
                                                   });
                const bool bFound = best->m_dScore > 0 && best->m_nPcBaud == nDeviceBaud;
                nFound += bFound ? 1 : 0;
                EXPECT_TRUE(bFound)
                    << device.m_pszName << " at " << nDeviceBaud << ", " << look.m_dSeconds
                    << " s: the sweep took " << best->m_nPcBaud << " ("
                    << (best->m_result.m_candidates.empty()
                            ? std::string()
                            : best->m_result.m_candidates[0].m_strLine.toStdString())
                    << ", " << best->m_dScore << ")";
                for (const CRateResult& rate : rates) {
                    const std::string strPair = std::string(device.m_pszName) + " at " +
                                                std::to_string(nDeviceBaud) + ", " +
                                                std::to_string(look.m_dSeconds) + " s, read at " +
                                                std::to_string(rate.m_nPcBaud) + " for " +
                                                std::to_string(rate.m_nListenedMs) + " ms, " +
                                                std::to_string(rate.m_nBytes) +
                                                " bytes: " + rate.m_result.m_strSeen.toStdString();
                    if (rate.m_nPcBaud == nDeviceBaud) {
                        EXPECT_FALSE(rate.m_result.m_bWrongBaud) << strPair;
                        continue;
                    }
                    ++nWrongPairs;
                    const bool bSaid =
                        rate.m_result.m_bWrongBaud && rate.m_result.m_strSeen.contains(strWrong);
                    nSaid += bSaid ? 1 : 0;
                    EXPECT_TRUE(bSaid) << strPair;
                    EXPECT_EQ(rate.m_dScore, 0) << strPair;
                }
            }
        }
        std::printf(
            "%s: wrong rate said for %d of %d pairs; the device's rate found in %d of %d "
            "sweeps\n",
            device.m_pszName, nSaid, nWrongPairs, nFound, nSweeps);
    }
}

}  // namespace
