// 识别 on what each board's simulator sends: the line it names first carries the board's bytes,
// and applying it shows the board's frames.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "app/DetectDlg.h"
#include "app/LiveDetect.h"
#include "app/LiveStream.h"
#include "app/LiveView.h"
#include "frames/WireDetect.h"
#include "tests/app/LiveViewFixture.h"

namespace {

constexpr int kWaitMs = 20000;  // a failure limit for loaded machines, not a measure

QString Lines(const CDetectResult& result) {
    QStringList lines;
    for (const CDetectCandidate& candidate : result.m_candidates) lines << candidate.m_strLine;
    return lines.isEmpty() ? result.m_strSeen : lines.join(QStringLiteral(" | "));
}

using LiveDetectBoardsTest = CLiveDeviceFixture;

// A board that waits for a poll is asked by its preset's line, as its user would have to; the
// others start with no line at all. Polls and modem lines are the PC's side and no byte shows
// them, so the named line is judged by the bytes it frames.
TEST_F(LiveDetectBoardsTest, DetectNamesEveryBoardsLineFromItsStream) {
    for (const CWirePreset& preset : WirePresets()) {
        const QString strName = QString::fromLatin1(preset.m_pszName);
        const QString strLine = QString::fromUtf8(preset.m_pszLine);
        SCOPED_TRACE(strName.toStdString());
        const CWireFormat format = Format(strLine);
        const bool bPolled = !format.m_poll.isEmpty();
        QStringList args = {"--preset", strName, "--pattern", "counter", "--fast"};
        if (!bPolled)
            args << "--every"
                 << "0.2";
        ASSERT_NO_FATAL_FAILURE(StartDevice(args));
        CLiveView* pView = OpenOnDevice(bPolled ? strLine : QString());
        ASSERT_NE(pView, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pView->Watch().Bytes() > 0; }, kWaitMs))
            << "nothing came from the simulator";

        CDetectDlg* pDlg = PressDetect(pView, kWaitMs);
        ASSERT_TRUE(pDlg && pDlg->Done());
        const CDetectResult result = pDlg->Result();  // the dialog goes once a line is applied
        ASSERT_FALSE(result.m_candidates.empty()) << result.m_strSeen.toStdString();
        EXPECT_TRUE(SameWireBytes(result.m_candidates.front().m_format, format))
            << Lines(result).toStdString();
        EXPECT_FALSE(result.m_bWrongBaud);

        QTest::mouseClick(pDlg->ApplyButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pView->DetectDialog() == nullptr; }, kWaitMs));
        EXPECT_EQ(pView->WireField()->text(), result.m_candidates.front().m_strLine);
        // Without its poll a polled board stops sending; the others go on, now framed.
        if (!bPolled && pView->Stream()) {
            const int64_t nFrames = pView->Stream()->Frames();
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return pView->Stream()->Frames() > nFrames; }, kWaitMs))
                << pView->StatusText().toStdString();
        }
        CloseAll();
    }
}

}  // namespace
