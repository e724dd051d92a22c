// CMSComm reading a pseudo-terminal on its own thread: bytes keep coming off the line while the
// owner's thread does not run its event loop, each piece keeps the time it arrived, and the
// owner's events and takes see exactly what the line carried.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "serial/MSComm.h"

namespace {

// Generous: these only bound a wait for something that normally takes milliseconds.
constexpr int kWaitMs = 30'000;

// Waits without running the event loop, as a busy window thread would.
bool WaitBusy(const std::function<bool()>& done, int nTimeoutMs = kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > nTimeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QByteArray Bytes(qsizetype nSize, quint32 nSeed) {
    QByteArray bytes(nSize, Qt::Uninitialized);
    QRandomGenerator generator(nSeed);
    for (char& b : bytes) b = static_cast<char>(generator.bounded(256));
    return bytes;
}

// Ends strictly rising up to the size taken, times never going back.
void ExpectArrivalsCover(const std::vector<CArrival>& arrivals, qsizetype nSize) {
    ASSERT_EQ(arrivals.empty(), nSize == 0);
    if (arrivals.empty()) return;
    for (size_t n = 1; n < arrivals.size(); ++n) {
        EXPECT_LT(arrivals[n - 1].nEnd, arrivals[n].nEnd);
        EXPECT_LE(arrivals[n - 1].nMs, arrivals[n].nMs);
    }
    EXPECT_GT(arrivals.front().nEnd, 0);
    EXPECT_EQ(arrivals.back().nEnd, nSize);
}

// When the byte at nOffset of the bytes taken arrived.
int64_t ArrivalOf(const std::vector<CArrival>& arrivals, qsizetype nOffset) {
    for (const CArrival& arrival : arrivals)
        if (nOffset < arrival.nEnd) return arrival.nMs;
    ADD_FAILURE() << "offset " << nOffset << " is in no piece";
    return -1;
}

class PortReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char szName[256] = {};
        ASSERT_EQ(openpty(&m_nMaster, &m_nSlave, szName, nullptr, nullptr), 0);
        m_comm.SetCommDevice(QString::fromLocal8Bit(szName));
        m_comm.SetPortOpen(true);
        m_comm.SetSettings(QStringLiteral("921600,n,8,1"));
        m_comm.SetInputLen(0);
        m_comm.SetRThreshold(1);
    }
    void TearDown() override {
        if (m_comm.GetPortOpen()) m_comm.SetPortOpen(false);
        if (m_nSlave >= 0) close(m_nSlave);
        if (m_nMaster >= 0) close(m_nMaster);
    }
    // Writes all of bytes on the device side (blocking while the line's buffer is full).
    static bool WriteAll(int nFd, const QByteArray& bytes) {
        qsizetype nDone = 0;
        while (nDone < bytes.size()) {
            const ssize_t n = write(nFd, bytes.constData() + nDone, bytes.size() - nDone);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            nDone += n;
        }
        return true;
    }
    void Write(const QByteArray& bytes) { ASSERT_TRUE(WriteAll(m_nMaster, bytes)); }
    bool WaitBuffered(qint64 nBytes) {
        return WaitBusy([&] { return m_comm.BufferedInput() >= nBytes; });
    }

    int m_nArgc = 1;
    char m_szName[5] = "test";
    char* m_argv[2] = {m_szName, nullptr};
    QCoreApplication m_app{m_nArgc, m_argv};
    int m_nMaster = -1;
    int m_nSlave = -1;
    CMSComm m_comm;
};

TEST_F(PortReaderTest, ALineFarLargerThanTheSystemsBufferPassesWhileTheOwnerIsBusy) {
    // A pty's side holds some tens of KiB; the writer only finishes if something reads on.
    const QByteArray data = Bytes(4 << 20, 1);
    auto writer = std::async(std::launch::async, [&] { return WriteAll(m_nMaster, data); });
    ASSERT_EQ(writer.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready)
        << "the line stalled with " << m_comm.BufferedInput() << " bytes taken";
    ASSERT_TRUE(writer.get());
    ASSERT_TRUE(WaitBuffered(data.size()));
    const QByteArray taken = m_comm.GetInput();
    EXPECT_TRUE(taken == data) << taken.size() << " bytes";
    ExpectArrivalsCover(m_comm.InputArrivals(), taken.size());
}

TEST_F(PortReaderTest, EachPieceKeepsTheTimeItArrivedNotTheTimeItWasTaken) {
    const QByteArray first = Bytes(300, 2);
    const QByteArray second = Bytes(500, 3);
    constexpr int64_t kPauseMs = 80;
    Write(first);
    ASSERT_TRUE(WaitBuffered(first.size()));
    const int64_t nFirstSeen = ArrivalClockMs();
    // The pause on the line, the input of this test.
    ASSERT_TRUE(WaitBusy([&] { return ArrivalClockMs() >= nFirstSeen + kPauseMs; }));
    const int64_t nSecondSent = ArrivalClockMs();
    Write(second);
    ASSERT_TRUE(WaitBuffered(first.size() + second.size()));
    const int64_t nSecondSeen = ArrivalClockMs();
    // The owner's thread stays busy well past both.
    ASSERT_TRUE(WaitBusy([&] { return ArrivalClockMs() >= nSecondSeen + kPauseMs; }));

    const QByteArray taken = m_comm.GetInput();
    ASSERT_EQ(taken, first + second);
    const std::vector<CArrival>& arrivals = m_comm.InputArrivals();
    ExpectArrivalsCover(arrivals, taken.size());
    EXPECT_LE(ArrivalOf(arrivals, 0), nFirstSeen);
    EXPECT_LE(ArrivalOf(arrivals, first.size() - 1), nFirstSeen);
    EXPECT_GE(ArrivalOf(arrivals, first.size()), nSecondSent);
    EXPECT_LE(ArrivalOf(arrivals, taken.size() - 1), nSecondSeen);
}

struct TakeCase {
    const char* pszName;
    short nInputLen;
    int nBursts;
    qsizetype nBurstBytes;
};

class PortReaderTakeTest : public PortReaderTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(PortReaderTakeTest, TakesInAnySizeGiveTheLineInOrderWithTheirTimes) {
    const TakeCase& param = GetParam();
    QByteArray sent;
    for (int n = 0; n < param.nBursts; ++n) {
        const QByteArray burst = Bytes(param.nBurstBytes, 10 + n);
        Write(burst);
        sent += burst;
        ASSERT_TRUE(WaitBuffered(sent.size()));  // each burst a read of its own
    }
    m_comm.SetInputLen(param.nInputLen);
    QByteArray taken;
    int64_t nLastMs = 0;
    while (taken.size() < sent.size()) {
        const QByteArray piece = m_comm.GetInput();
        ASSERT_FALSE(piece.isEmpty()) << "after " << taken.size() << " bytes";
        if (param.nInputLen > 0) {
            EXPECT_LE(piece.size(), param.nInputLen);
        }
        const std::vector<CArrival>& arrivals = m_comm.InputArrivals();
        ExpectArrivalsCover(arrivals, piece.size());
        EXPECT_GE(arrivals.front().nMs, nLastMs);
        nLastMs = arrivals.back().nMs;
        taken += piece;
    }
    EXPECT_EQ(taken, sent);
    EXPECT_EQ(m_comm.BufferedInput(), 0);
    EXPECT_TRUE(m_comm.GetInput().isEmpty());
    EXPECT_TRUE(m_comm.InputArrivals().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PortReaderTakeTest,
    ::testing::Values(TakeCase{"All", 0, 3, 1000}, TakeCase{"OneByte", 1, 3, 7},
                      TakeCase{"CuttingPieces", 3, 4, 5}, TakeCase{"Chunks", 4096, 3, 10'000},
                      TakeCase{"LargerThanAll", 30'000, 2, 100}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return info.param.pszName; });

TEST_F(PortReaderTest, BytesTakenBeforeTheirEventRaiseNoEmptyEvent) {
    std::vector<QByteArray> events;
    QObject::connect(&m_comm, &CMSComm::OnComm, [&] {
        if (m_comm.GetCommEvent() == comEvReceive) events.push_back(m_comm.GetInput());
    });
    // Taken at once, while the notice for them is still on its way.
    Write("a");
    ASSERT_TRUE(WaitBuffered(1));
    EXPECT_EQ(m_comm.GetInput(), "a");
    Write("bc");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QByteArray all;
            for (const QByteArray& bytes : events) all += bytes;
            return all == "bc";
        },
        kWaitMs));
    for (const QByteArray& bytes : events) EXPECT_FALSE(bytes.isEmpty());
}

TEST_F(PortReaderTest, AnOwnerFarBehindCatchesUpInBoundedEventsThenTheFault) {
    // Each receive event hands over a bounded piece, so a window that was held redraws between.
    constexpr qsizetype kMostPerEvent = 32768;
    const QByteArray data = Bytes(300'000, 4);
    QByteArray received;
    int nEvents = 0;
    bool bLostBeforeAll = false;
    QObject::connect(&m_comm, &CMSComm::OnComm, [&] {
        if (m_comm.GetCommEvent() == comEventPortLost) {
            bLostBeforeAll = received.size() < data.size();
            return;
        }
        const QByteArray piece = m_comm.GetInput();
        ++nEvents;
        EXPECT_LE(piece.size(), kMostPerEvent);
        received += piece;
    });
    Write(data);
    ASSERT_TRUE(WaitBuffered(data.size()));
    close(m_nMaster);  // and the device goes away while all of it still waits
    m_nMaster = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_comm.GetPortOpen(); }, kWaitMs));
    EXPECT_TRUE(received == data) << received.size() << " bytes";
    EXPECT_GE(nEvents, data.size() / kMostPerEvent);
    EXPECT_FALSE(bLostBeforeAll);
}

TEST_F(PortReaderTest, ADeviceThatGoesAwayHandsOverItsBytesThenOneFault) {
    std::vector<short> events;
    QByteArray received;
    QObject::connect(&m_comm, &CMSComm::OnComm, [&] {
        events.push_back(m_comm.GetCommEvent());
        if (m_comm.GetCommEvent() == comEvReceive) received += m_comm.GetInput();
    });
    Write("xyz");
    ASSERT_TRUE(WaitBuffered(3));
    close(m_nMaster);
    m_nMaster = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_comm.GetPortOpen(); }, kWaitMs));
    EXPECT_EQ(received, "xyz");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), comEventPortLost);
    EXPECT_EQ(std::count(events.begin(), events.end(), comEventPortLost), 1);
    EXPECT_TRUE(m_comm.LastFault().contains(QStringLiteral("出错")))
        << m_comm.LastFault().toStdString();
    EXPECT_TRUE(m_comm.LastFault().contains(QStringLiteral("/dev/pts/")))
        << m_comm.LastFault().toStdString();
}

TEST_F(PortReaderTest, ClosingAndReopeningWhileTheLineRunsKeepsReading) {
    // The thread ends with each close and starts with each open, bytes flowing all the while.
    std::atomic<bool> bStop{false};
    auto writer = std::async(std::launch::async, [&] {
        const QByteArray chunk(512, 'q');
        while (!bStop) {
            if (!WriteAll(m_nMaster, chunk)) return false;
        }
        return true;
    });
    for (int n = 0; n < 20; ++n) {
        const qint64 nBefore = m_comm.BufferedInput();
        ASSERT_TRUE(WaitBuffered(nBefore + 1)) << "round " << n;
        m_comm.SetPortOpen(false);
        EXPECT_EQ(m_comm.BufferedInput(), 0);
        m_comm.SetPortOpen(true);
        const QByteArray taken = m_comm.GetInput();
        EXPECT_EQ(taken.count('q'), taken.size());
        ExpectArrivalsCover(m_comm.InputArrivals(), taken.size());
    }
    bStop = true;
    m_comm.SetPortOpen(false);
    // The writer may be blocked on a full line nobody reads now: read it free.
    fcntl(m_nSlave, F_SETFL, fcntl(m_nSlave, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    while (writer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (read(m_nSlave, buffer, sizeof buffer) < 0) std::this_thread::yield();
    }
    EXPECT_TRUE(writer.get());
}

}  // namespace
