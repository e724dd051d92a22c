// 识别 and the line watch of the live view: what the detector says where the user meets it, with
// streams through a real pseudo-terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "app/DetectDlg.h"
#include "app/FrameMeter.h"
#include "app/LiveDetect.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "frames/WirePixels.h"
#include "tests/app/LiveViewFixture.h"
#include "tools/devsim/DevSimCore.h"

namespace {

constexpr int kWaitMs = 20000;  // a failure limit for loaded machines, not a measure

// nFrames of the simulator's counter pattern as a device with this line sends them.
QByteArray Frames(const QString& strLine, int nFrames) {
    const CWireFormat format = Format(strLine);
    QByteArray bytes;
    for (int i = 0; i < nFrames; ++i) {
        bytes += WrapWireFrame(format, Payload(format, MakePattern(EPattern::Counter, kW, kH, i)));
    }
    return bytes;
}

QByteArray RandomBytes(int nBytes) {
    QRandomGenerator random(7);
    QByteArray bytes(nBytes, '\0');
    for (char& c : bytes) c = static_cast<char>(random.bounded(256));
    return bytes;
}

constexpr char kExitVariable[] = "PIXLANE_TEST_DETECT_AT_EXIT";

// With kExitVariable set this executable is an application that quits while a detection runs,
// then ends as a program does. It runs before main, so no test runs in that process.
const bool g_bExitProcess = [] {
    if (!qEnvironmentVariableIsSet(kExitVariable)) return false;
    const auto Threads = [] { return QDir(QStringLiteral("/proc/self/task")).count(); };
    uint nBefore = 0;
    {
        int argc = 1;
        static char s_szName[] = "detect-at-exit";
        char* argv[] = {s_szName, nullptr};
        QCoreApplication app(argc, argv);
        nBefore = Threads();
        // Frames whose pictures are scored many ways: a while of OpenCV on the thread. Made
        // here byte by byte: other files' globals are not set up yet before main.
        QByteArray frames;
        for (int nFrame = 0; nFrame < 100; ++nFrame) {
            frames += "\x55\xAA";
            for (int y = 0; y < 120; ++y) {
                for (int x = 0; x < 160; ++x) {
                    const int nValue = (x + y + nFrame) & 0x3F;
                    frames += static_cast<char>(nValue << 5);
                    frames += static_cast<char>(nValue >> 3);
                }
            }
        }
        CWireDetector detector;
        detector.Feed(frames, 0);
        DetectAside(std::move(detector), &app, [](const CDetectResult&) {});
    }
    // Past the application no detection may be left running into the static objects' end.
    std::printf("threads: %u before, %u after\n", nBefore, Threads());
    std::fflush(stdout);
    std::exit(Threads() <= nBefore ? 0 : 1);
}();

class LiveDetectTest : public CLivePortFixture {
protected:
    // Sends bytes from the device; true once the view's detector holds them all.
    bool Send(CLiveView* pView, const QByteArray& bytes) {
        const int64_t nWant = pView->Watch().Bytes() + bytes.size();
        m_pty.Write(bytes);
        return QTest::qWaitFor([&] { return pView->Watch().Bytes() >= nWant; }, kWaitMs);
    }
    // Closes the view: the next one starts with nothing received.
    void CloseView(CLiveView* pView) {
        pView->close();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return m_dlg.FrameMeter()->LiveView() == nullptr; }, kWaitMs));
    }
    CDetectDlg* Detect(CLiveView* pView) { return PressDetect(pView, kWaitMs); }
};

TEST_F(LiveDetectTest, DetectListsTheLinesThatFitAndAppliesThePickAsTyped) {
    struct CCase {
        const char* m_pszSent;     // what the device sends
        const char* m_pszApplied;  // the view's line before 识别
    };
    const CCase kCases[] = {
        {"grey8 160x120 marker=\"*RDY*\"", ""},
        {"jpeg", "rgb565be 160x120 marker=\"*RDY*\""},
        {"rgb565le 160x120 sync=55AA length=le32", "grey8 160x120"},
    };
    for (const CCase& test : kCases) {
        const QString strSent = QString::fromUtf8(test.m_pszSent);
        SCOPED_TRACE(test.m_pszSent);
        CLiveView* pView = OpenWithLine(QString::fromUtf8(test.m_pszApplied));
        ASSERT_NE(pView, nullptr);
        ASSERT_TRUE(Send(pView, Frames(strSent, 4)));
        CDetectDlg* pDlg = Detect(pView);
        ASSERT_TRUE(pDlg && pDlg->Done());
        const CDetectResult result = pDlg->Result();  // the dialog goes once a line is applied
        ASSERT_FALSE(result.m_candidates.empty()) << result.m_strSeen.toStdString();
        EXPECT_TRUE(SameWireBytes(result.m_candidates.front().m_format, Format(strSent)))
            << result.m_candidates.front().m_strLine.toStdString();
        // Each candidate shows its line, its evidence and its frame.
        ASSERT_EQ(pDlg->List()->count(), static_cast<int>(result.m_candidates.size()));
        for (int i = 0; i < pDlg->List()->count(); ++i) {
            const QListWidgetItem* pItem = pDlg->List()->item(i);
            EXPECT_TRUE(pItem->text().contains(result.m_candidates[i].m_strLine));
            EXPECT_TRUE(pItem->text().contains(result.m_candidates[i].m_strEvidence));
            EXPECT_FALSE(pItem->icon().isNull()) << "no picture for " << i;
        }
        EXPECT_FALSE(pDlg->BaudLabel()->isVisible());

        QTest::mouseClick(pDlg->ApplyButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pView->DetectDialog() == nullptr; }, kWaitMs));
        EXPECT_EQ(pView->WireField()->text(), result.m_candidates.front().m_strLine);
        EXPECT_TRUE(SameWireBytes(pView->WireFormat(), Format(strSent)));
        EXPECT_NE(pView->Stream(), nullptr) << "the line picked was not applied";
        // The stream now decodes what the device sends.
        m_pty.Write(Frames(strSent, 2));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return pView->Stream() && pView->Stream()->Frames() >= 1; }, kWaitMs));
        ASSERT_NO_FATAL_FAILURE(CloseView(pView));
    }
}

TEST_F(LiveDetectTest, BytesThatFitNoLineAreSaidUnknownAndApplyNothing) {
    CLiveView* pView = OpenWithLine(QStringLiteral("grey8 160x120"));
    ASSERT_NE(pView, nullptr);
    ASSERT_TRUE(Send(pView, RandomBytes(60'000)));
    CDetectDlg* pDlg = Detect(pView);
    ASSERT_TRUE(pDlg && pDlg->Done());
    EXPECT_TRUE(pDlg->Result().m_candidates.empty());
    EXPECT_FALSE(pDlg->List()->isVisible());
    EXPECT_TRUE(pDlg->SeenLabel()->text().contains(QStringLiteral("未能识别")))
        << pDlg->SeenLabel()->text().toStdString();
    EXPECT_TRUE(pDlg->SeenLabel()->text().contains(pDlg->Result().m_strSeen));
    EXPECT_FALSE(pDlg->ApplyButton()->isEnabled());
    pDlg->reject();
    EXPECT_EQ(pView->WireField()->text(), QStringLiteral("grey8 160x120"));
}

TEST_F(LiveDetectTest, DetectListensWhileTheViewGoesOnAndCanBeCancelled) {
    // Nothing yet: the dialog listens, with its progress, and the view keeps taking frames.
    const QString strLine = QStringLiteral("grey8 160x120 marker=\"*RDY*\"");
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    QTest::mouseClick(pView->DetectButton(), Qt::LeftButton);
    CDetectDlg* pDlg = pView->DetectDialog();
    ASSERT_NE(pDlg, nullptr);
    EXPECT_FALSE(pDlg->Done());
    EXPECT_TRUE(pDlg->Progress()->isVisible());
    m_pty.Write(Frames(strLine, 3));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return pView->Stream() && pView->Stream()->Frames() >= 2; }, kWaitMs))
        << "the view stopped while 识别 listened";
    // What came while it listened is what it looks at.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pDlg->Done(); }, kWaitMs));
    ASSERT_FALSE(pDlg->Result().m_candidates.empty()) << pDlg->Result().m_strSeen.toStdString();
    EXPECT_TRUE(SameWireBytes(pDlg->Result().m_candidates.front().m_format, Format(strLine)));

    // Cancelled while it listens: gone, and the line stays.
    pDlg->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->DetectDialog() == nullptr; }, kWaitMs));
    pView->Watch();  // the view lives on
    QTest::mouseClick(pView->DetectButton(), Qt::LeftButton);
    pDlg = pView->DetectDialog();
    ASSERT_NE(pDlg, nullptr);
    pDlg->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pView->DetectDialog() == nullptr; }, kWaitMs));
    EXPECT_EQ(pView->WireField()->text(), strLine);
}

TEST_F(LiveDetectTest, ALineThatDoesNotFitIsSaidWithTheLineThatDoes) {
    struct CCase {
        const char* m_pszApplied;
        const char* m_pszSent;
        const char* m_pszSaid;  // a part of the status line
    };
    const CCase kCases[] = {
        {"rgb565be 160x120 marker=\"*RDY*\"", "jpeg", "这像 JPEG (FF D8 FF)"},
        {"rgb565be 160x120 marker=\"*RDY*\"", "grey8 160x120 marker=\"*RDY*\"",
         "每帧 19,200 字节, 线路要 38,400"},
    };
    for (const CCase& test : kCases) {
        SCOPED_TRACE(test.m_pszSent);
        const QString strSent = QString::fromUtf8(test.m_pszSent);
        CLiveView* pView = OpenWithLine(QString::fromUtf8(test.m_pszApplied));
        ASSERT_NE(pView, nullptr);
        ASSERT_TRUE(Send(pView, Frames(strSent, 4)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pView->Watch().Note().isEmpty(); }, kWaitMs))
            << pView->StatusLine().toStdString();
        EXPECT_TRUE(pView->StatusLine().contains(QString::fromUtf8(test.m_pszSaid)))
            << pView->StatusLine().toStdString();
        EXPECT_TRUE(pView->OfferLabel()->isVisible());
        EXPECT_TRUE(SameWireBytes(Format(pView->Watch().Offer()), Format(strSent)))
            << pView->Watch().Offer().toStdString();

        // The offer applies its line as typing it would; what was said of the old one goes.
        const QString strOffer = pView->Watch().Offer();
        emit pView->OfferLabel()->linkActivated(QStringLiteral("line"));
        EXPECT_EQ(pView->WireField()->text(), strOffer);
        EXPECT_TRUE(SameWireBytes(pView->WireFormat(), Format(strSent)));
        EXPECT_TRUE(pView->Watch().Note().isEmpty());
        EXPECT_FALSE(pView->OfferLabel()->isVisible());
        ASSERT_NO_FATAL_FAILURE(CloseView(pView));
    }
}

TEST_F(LiveDetectTest, AStreamThatFitsItsLineIsNotLookedAtWhileFramesFlow) {
    const QString strLine = QStringLiteral("grey8 160x120 marker=\"*RDY*\"");
    CLiveView* pView = OpenWithLine(strLine);
    ASSERT_NE(pView, nullptr);
    QElapsedTimer timer;
    timer.start();
    // Frames one after another for longer than a line may go without one.
    int64_t nFrames = 0;
    while (timer.elapsed() < CLiveWatch::kNoFrameMs + 500) {
        m_pty.Write(Frames(strLine, 1));
        ++nFrames;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pView->Stream() && pView->Stream()->Frames() >= nFrames; }, kWaitMs));
    }
    EXPECT_EQ(pView->Watch().Looks(), 0);
    EXPECT_TRUE(pView->Watch().Note().isEmpty()) << pView->Watch().Note().toStdString();
    EXPECT_FALSE(pView->OfferLabel()->isVisible());
}

TEST_F(LiveDetectTest, TheBuffersWidthHintIsTheDetectorsWordNotAHalvedWidth) {
    // A grey board read as 5-6-5 at its own size: its rows are most alike at half the width,
    // which the old hint said. The detector names the pixel format instead.
    SetField(IDC_WIDTH, QString::number(kW));
    SetField(IDC_HEIGHT, QString::number(kH));
    CLiveView* pView = OpenWithLine(QString());
    ASSERT_NE(pView, nullptr);
    ASSERT_EQ(pView->Stream(), nullptr);
    const QString strSent = QStringLiteral("grey8 160x120");
    ASSERT_TRUE(Send(pView, Frames(strSent, 4)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pView->WidthNote().isEmpty(); }, kWaitMs));
    EXPECT_FALSE(pView->WidthNote().contains(QStringLiteral("宽度 80")))
        << pView->WidthNote().toStdString();
    EXPECT_TRUE(pView->WidthNote().contains(QStringLiteral("grey8")))
        << pView->WidthNote().toStdString();
    EXPECT_TRUE(pView->StatusLine().contains(pView->WidthNote()));
    // Frames back to back without pauses leave the height to the detector; the pixel format and
    // the width are what the old hint got wrong.
    const CWireFormat offer = Format(pView->Watch().Offer());
    EXPECT_EQ(offer.m_pixel, EPixelFormat::Grey8) << pView->Watch().Offer().toStdString();
    EXPECT_EQ(offer.m_nWidth, kW) << pView->Watch().Offer().toStdString();
    // A line applied: the hint goes.
    emit pView->OfferLabel()->linkActivated(QStringLiteral("line"));
    EXPECT_TRUE(pView->WidthNote().isEmpty());
    EXPECT_NE(pView->Stream(), nullptr);
}

// Closing Pixlane while 识别 or the line watch still looks: the program ends as usual, not with
// an abort from a detection that outlived the application.
TEST(DetectAtExit, QuittingWhileADetectionRunsEndsTheProgramCleanly) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kExitVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), QStringList());
    ASSERT_TRUE(child.waitForFinished(kWaitMs * 3));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit)
        << child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
}

TEST(LineMismatch, SaysNothingWithoutACandidateUnlessTheRateLooksWrong) {
    CDetectResult result;
    result.m_strSeen = QStringLiteral("60 KB, 无重复");
    QString strOffer = QStringLiteral("x");
    EXPECT_TRUE(LineMismatch(result, Format("grey8 160x120"), false, &strOffer).isEmpty());
    EXPECT_TRUE(strOffer.isEmpty());
    result.m_bWrongBaud = true;
    EXPECT_TRUE(LineMismatch(result, Format("grey8 160x120"), false, &strOffer)
                    .contains(QStringLiteral("波特率")));
    EXPECT_TRUE(strOffer.isEmpty());
}

TEST(LineMismatch, TheBuffersLineIsJudgedByPixelFormatAndWidthOnly) {
    struct CCase {
        const char* m_pszBest;
        const char* m_pszNext;  // the second candidate, or nothing
        const char* m_pszSaid;  // empty: nothing said
    };
    const CCase kCases[] = {
        {"rgb565be 160x120", "", ""},
        {"bgr565be 160x60", "", ""},  // red and blue, and the height, are not the bytes' to say
        {"rgb565be 320x240", "", "各行在宽度 320 时最相似 (现为 160)"},
        {"grey8 160x120", "", "数据像 grey8 160x120"},
        // A grey board: two grey rows read as one 5-6-5 row are alike too, but less.
        {"grey8 160x120", "rgb565be 160x60", "数据像 grey8 160x120"},
        {"grey8 160x120", "rgb565be 80x120", "数据像 grey8 160x120"},
    };
    CWireFormat follow;
    follow.m_nWidth = 160;
    follow.m_nHeight = 120;
    for (const CCase& test : kCases) {
        CDetectResult result;
        for (const char* pszLine : {test.m_pszBest, test.m_pszNext}) {
            if (*pszLine == '\0') continue;
            CDetectCandidate next;
            next.m_format = Format(QString::fromUtf8(pszLine));
            next.m_strLine = WireLine(next.m_format);
            result.m_candidates.push_back(next);
        }
        const CDetectCandidate& candidate = result.m_candidates.front();
        QString strOffer;
        const QString strSaid = LineMismatch(result, follow, true, &strOffer);
        if (*test.m_pszSaid == '\0') {
            EXPECT_TRUE(strSaid.isEmpty()) << test.m_pszBest << ": " << strSaid.toStdString();
            EXPECT_TRUE(strOffer.isEmpty());
        } else {
            EXPECT_TRUE(strSaid.contains(QString::fromUtf8(test.m_pszSaid)))
                << test.m_pszBest << ": " << strSaid.toStdString();
            EXPECT_EQ(strOffer, candidate.m_strLine);
        }
    }
}

}  // namespace
