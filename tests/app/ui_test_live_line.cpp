// The live view's line: the nudges and the probe, the preset and size menus, nudges written into
// the line, and refused lines and polls said beside their fields.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "app/LiveView.h"
#include "tests/app/LiveViewFixture.h"

namespace {

using LiveStreamTest = CLiveStreamFixture;

// The nudges: 字节序 shows the other byte order, 错位 reads from one byte on; the probe gives
// each format's bytes and decoded value.
TEST_F(LiveStreamTest, NudgesAndTheProbeOnEachFormat) {
    QPushButton* pSlip = nullptr;
    QPushButton* pSwap = nullptr;
    // Looks the two nudge buttons up by their captions in the view passed in. The pointers belong
    // to that view, so they are good only until it closes. ASSERT_NE inside a lambda returns from
    // the lambda alone, which is why the caller wraps the call in ASSERT_NO_FATAL_FAILURE.
    auto FindButtons = [&](CLiveView* pView) {
        for (QPushButton* pButton : pView->findChildren<QPushButton*>()) {
            if (pButton->text() == QStringLiteral("错位")) pSlip = pButton;
            if (pButton->text() == QStringLiteral("字节序")) pSwap = pButton;
        }
        ASSERT_NE(pSlip, nullptr);
        ASSERT_NE(pSwap, nullptr);
    };
    const cv::Mat picture = TestPicture(40, 30, 3);
    {
        SCOPED_TRACE("5-6-5 sent low byte first, read as high byte first");
        // The sender's format and the view's line share size and marker and differ only in byte
        // order. The frames are therefore found as usual and only the colours come out wrong.
        const CWireFormat le = Format(QStringLiteral("rgb565le 40x30 marker=55AA"));
        CLiveView* pView = OpenStream(QStringLiteral("rgb565be 40x30 marker=55AA"));
        ASSERT_NE(pView, nullptr);
        ASSERT_NO_FATAL_FAILURE(FindButtons(pView));
        const QByteArray payload = Payload(le, picture);
        SendFrames(le, {payload});
        ASSERT_TRUE(WaitFrames(pView, 1));
        const cv::Mat right = Decoded(le, payload);
        // The two byte orders must give different pictures here, or the match after the click
        // would prove nothing.
        EXPECT_FALSE(SameMat(pView->ShownFrame(), right));
        QTest::mouseClick(pSwap, Qt::LeftButton);
        EXPECT_TRUE(SameMat(pView->ShownFrame(), right)) << "字节序 did not swap the bytes";
        ExpectDrawn(pView, right);
        // The probe: the pixel's bytes as they came, and what they decode to now.
        const QRectF rc = pView->PictureRect();
        // Half a pixel is added so that the pointer lands in the middle of pixel (7, 4) at
        // whatever scale the picture is drawn: 7.5 of 40 columns across, 4.5 of 30 rows down.
        HoverAt(pView,
                QPointF(rc.left() + 7.5 * rc.width() / 40, rc.top() + 4.5 * rc.height() / 30));
        // Two bytes a pixel, row by row: pixel (7, 4) starts at byte 2 * (4 * 40 + 7) = 334, so
        // the probe must show bytes 334 and 335.
        const int nAt = 2 * (4 * 40 + 7);
        // OpenCV takes the row first, so y comes before x, and the element holds blue, green, red.
        // That is why red is read from index 2 below.
        const cv::Vec3b bgr = right.at<cv::Vec3b>(4, 7);
        EXPECT_EQ(pView->StatusText(),
                  QStringLiteral("x 7, y 4: 字节 %1 → R %2, G %3, B %4")
                      .arg(QString::fromLatin1(payload.mid(nAt, 2).toHex(' ').toUpper()))
                      .arg(bgr[2])
                      .arg(bgr[1])
                      .arg(bgr[0]));
        // Back to high byte first, so that the second frame needs both nudges and the two are
        // tested together.
        QTest::mouseClick(pSwap, Qt::LeftButton);
        // A byte lost before the frame: the view reads it from its second byte on.
        QByteArray shifted = payload;
        // One stray byte goes in front and the last one is cut off, so the frame keeps its 2400
        // bytes and still fits the line. Every payload byte now sits one place late.
        shifted.prepend('\x5A');
        shifted.chop(1);
        SendFrames(le, {shifted});
        ASSERT_TRUE(WaitFrames(pView, 2));
        // Slipping lines the byte pairs up again, and the swap then reads them low byte first.
        // Neither click alone gives the sent picture.
        QTest::mouseClick(pSlip, Qt::LeftButton);
        QTest::mouseClick(pSwap, Qt::LeftButton);
        QByteArray expected = payload;
        expected[expected.size() - 1] = 0;  // the byte never sent reads as zero
        EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(le, expected))) << "错位 did not slip";
        pView->close();
        // The meter must have let go of this view before the next block opens one, so the wait
        // runs the event loop until it has.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->LiveView() == nullptr; }, 5000));
    }
    {
        SCOPED_TRACE("grey and JPEG probes");
        CLiveView* pView = OpenStream(QStringLiteral("grey8 40x30 marker=55AA"));
        ASSERT_NE(pView, nullptr);
        const CWireFormat grey = Format(QStringLiteral("grey8 40x30 marker=55AA"));
        const QByteArray payload = Payload(grey, picture);
        SendFrames(grey, {payload});
        ASSERT_TRUE(WaitFrames(pView, 1));
        QTest::qWait(2 * CLiveView::kTickMs);  // drawn, so the picture has its place
        const QRectF rc = pView->PictureRect();
        // The middle of pixel (3, 2). At one byte a pixel its value is payload byte 2 * 40 + 3 =
        // 83.
        HoverAt(pView,
                QPointF(rc.left() + 3.5 * rc.width() / 40, rc.top() + 2.5 * rc.height() / 30));
        // The cast makes arg print the byte as a number from 0 to 255; a plain char would not be
        // printed that way.
        EXPECT_EQ(pView->StatusText(),
                  QStringLiteral("x 3, y 2: 字节 %1 → 灰度 %2")
                      .arg(QString::fromLatin1(payload.mid(2 * 40 + 3, 1).toHex().toUpper()))
                      .arg(static_cast<uint8_t>(payload[2 * 40 + 3])));
        pView->WireField()->setText(QStringLiteral("jpeg"));
        // Setting the text applies nothing by itself; Return is what makes the view take the line.
        QTest::keyClick(pView->WireField(), Qt::Key_Return);
        const CWireFormat jpeg = Format(QStringLiteral("jpeg"));
        const QByteArray file = Payload(jpeg, picture);
        SendFrames(jpeg, {file});
        ASSERT_TRUE(WaitFrames(pView, 1));
        QTest::qWait(2 * CLiveView::kTickMs);
        const QRectF rcJpeg = pView->PictureRect();
        HoverAt(pView, QPointF(rcJpeg.left() + 3.5 * rcJpeg.width() / 40,
                               rcJpeg.top() + 2.5 * rcJpeg.height() / 30));
        // JPEG is lossy, so the wanted colour comes from decoding the sent file, not from the
        // picture it was made from. A compressed file has no bytes belonging to one pixel, and the
        // text expected below gives only the colour.
        const cv::Vec3b bgr = Decoded(jpeg, file).at<cv::Vec3b>(2, 3);
        EXPECT_EQ(pView->StatusText(),
                  QStringLiteral("x 3, y 2: R %1, G %2, B %3").arg(bgr[2]).arg(bgr[1]).arg(bgr[0]));
    }
}

// The presets fill the line and apply it; the sizes go into it with the bytes a frame takes in
// the line's format; a line that does not parse is said and changes nothing.
TEST_F(LiveStreamTest, PresetAndSizeMenusFillTheLine) {
    CLiveView* pView = OpenStream(QStringLiteral("grey8 160x120 marker=55AA"));
    ASSERT_NE(pView, nullptr);
    QToolButton* pPresets = nullptr;
    QToolButton* pSizes = nullptr;
    for (QToolButton* pButton : pView->findChildren<QToolButton*>()) {
        if (pButton->text() == QStringLiteral("预设")) pPresets = pButton;
        if (pButton->text() == QStringLiteral("尺寸")) pSizes = pButton;
    }
    ASSERT_NE(pPresets, nullptr);
    ASSERT_NE(pSizes, nullptr);
    // The menu is never popped up here, so its signal is sent by hand to let the view prepare the
    // entries before they are read.
    emit pSizes->menu()->aboutToShow();
    QStringList sizes;
    for (QAction* pAction : pSizes->menu()->actions()) sizes << pAction->text();
    // The byte count follows the line's format: grey8 takes one byte a pixel, so 320 * 240 =
    // 76,800.
    EXPECT_TRUE(sizes.contains(QStringLiteral("320 × 240    76,800 字节/帧")))
        << sizes.join(" | ").toStdString();
    EXPECT_TRUE(sizes.contains(QStringLiteral("324 × 244    79,056 字节/帧")))
        << sizes.join(" | ").toStdString();
    // The thermal sensors' size.
    EXPECT_TRUE(sizes.contains(QStringLiteral("32 × 24    768 字节/帧")))
        << sizes.join(" | ").toStdString();
    // The entry is picked by position, so a size added ahead of it in the menu would break this
    // step. Only the size in the line may change; the format and the marker stay.
    pSizes->menu()->actions().at(2)->trigger();  // 320 x 240
    EXPECT_EQ(pView->WireField()->text(), QStringLiteral("grey8 320x240 marker=55AA"));
    EXPECT_EQ(pView->WireFormat().m_nWidth, 320);

    QAction* pMega = nullptr;
    // The space after the name keeps out a preset whose longer name merely begins the same way.
    for (QAction* pAction : pPresets->menu()->actions())
        if (pAction->text().startsWith(QStringLiteral("arducam-mega "))) pMega = pAction;
    ASSERT_NE(pMega, nullptr);
    pMega->trigger();
    // Unlike a size, a preset replaces the whole line: the grey8 format, the size and the marker
    // are all gone.
    EXPECT_EQ(pView->WireField()->text(),
              QStringLiteral("jpeg sync=FFAA01 length=le32 skip=1 trailer=FFBB"));
    ASSERT_NE(pView->Stream(), nullptr);
    EXPECT_EQ(pView->Stream()->Format().m_framing, EFraming::Length);

    // XYZ is not hexadecimal, so the marker cannot be read and the whole line is refused.
    pView->WireField()->setText(QStringLiteral("grey8 320x240 marker=XYZ"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    EXPECT_TRUE(pView->MessageText().startsWith(QStringLiteral("线路无效")))
        << pView->MessageText().toStdString();
    // The refused line asks for a marker while the preset frames by length, so a stream still
    // framing by length shows that the preset's line is in force.
    EXPECT_EQ(pView->Stream()->Format().m_framing, EFraming::Length)
        << "a refused line was applied";
}

// 字节序 and 错位 on a stream become the line: what fixes the picture can be copied as it is.
TEST_F(LiveStreamTest, NudgesAreWrittenIntoTheLine) {
    struct CCase {
        const char* pszLine;
        const char* pszButton;
        int nClicks;
        const char* pszWant;  // the line after the clicks
    };
    // The click counts show where each nudge comes round. Byte order returns after two clicks on a
    // 5-6-5 format and after four on a Bayer one. The slip returns after two clicks at two bytes a
    // pixel. It counts from the skip already in the line, so skip=2 becomes skip=3.
    const CCase cases[] = {
        {"rgb565be 40x30 marker=2A52", "字节序", 1, "rgb565le 40x30 marker=2A52"},
        {"rgb565le 40x30 marker=2A52", "字节序", 2, "rgb565le 40x30 marker=2A52"},
        {"yuyv 40x30 marker=2A52", "字节序", 1, "uyvy 40x30 marker=2A52"},
        {"rgb888 40x30 marker=2A52", "字节序", 1, "bgr888 40x30 marker=2A52"},
        {"bayer-rggb 40x30 marker=2A52", "字节序", 1, "bayer-grbg 40x30 marker=2A52"},
        {"bayer-rggb 40x30 marker=2A52", "字节序", 4, "bayer-rggb 40x30 marker=2A52"},
        {"rgb565be 40x30 marker=2A52", "错位", 1, "rgb565be 40x30 marker=2A52 skip=1"},
        {"rgb565be 40x30 marker=2A52", "错位", 2, "rgb565be 40x30 marker=2A52"},
        {"rgb888 40x30 marker=2A52 skip=2", "错位", 1, "rgb888 40x30 marker=2A52 skip=3"},
        {"grey8 40x30 sync=AA length=le16", "错位", 1, "grey8 40x30 sync=AA length=le16 skip=1"},
    };
    const cv::Mat picture = TestPicture(40, 30, 5);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.pszLine + std::string(" ") + c.pszButton + " x" + std::to_string(c.nClicks));
        CLiveView* pView = OpenStream(QString::fromUtf8(c.pszLine));
        ASSERT_NE(pView, nullptr);
        const CWireFormat format = Format(QString::fromUtf8(c.pszLine));
        const QByteArray payload = Payload(format, picture);
        SendFrames(format, {payload});
        ASSERT_TRUE(WaitFrames(pView, 1));
        QPushButton* pButton = nullptr;
        for (QPushButton* pEach : pView->findChildren<QPushButton*>())
            if (pEach->text() == QString::fromUtf8(c.pszButton)) pButton = pEach;
        ASSERT_NE(pButton, nullptr);
        // No frame is sent between the clicks, so the view has to read the frame it already holds
        // again each time.
        for (int i = 0; i < c.nClicks; ++i) QTest::mouseClick(pButton, Qt::LeftButton);
        const CWireFormat want = Format(QString::fromUtf8(c.pszWant));
        // The wanted line is parsed and written out again, so the field is compared with the
        // spelling WireLine gives.
        EXPECT_EQ(pView->WireField()->text(), WireLine(want));
        EXPECT_TRUE(pView->WireFormat() == want);
        // The frame shown is read the new line's way (a byte later: the last one reads as 0).
        const int nShift = want.m_nSkip - format.m_nSkip;
        // The payload already starts after the old line's skip, so only the difference counts:
        // from skip=2 to skip=3 one byte is dropped and one zero added at the end. For a change of
        // byte order the shift is 0 and the payload stays whole.
        QByteArray reread = payload.mid(nShift);
        reread.append(QByteArray(payload.size() - reread.size(), '\0'));  // never sent: zero
        EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(want, reread)));
        // Reading the held frame anew is not a new frame, so the count stays at 1 and the next one
        // sent is the second.
        EXPECT_EQ(pView->Stream()->Frames(), 1);
        // The next frame comes through the new line.
        const QByteArray next = Payload(want, TestPicture(40, 30, 6));
        SendFrames(want, {next});
        ASSERT_TRUE(WaitFrames(pView, 2));
        // This picture was made with another seed, so the old frame left on show would not pass.
        EXPECT_TRUE(SameMat(pView->ShownFrame(), Decoded(want, next)));
        pView->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Meter()->LiveView() == nullptr; }, 5000));
    }
}

// An invalid line is said whole beside the field while the old line goes on; a refused poll
// does not stay in its field.
TEST_F(LiveStreamTest, RefusalsAreSaidBesideTheirFields) {
    CLiveView* pView = OpenStream(QStringLiteral("grey8 40x30 marker=2A52"));
    ASSERT_NE(pView, nullptr);
    // Kept to compare by address: a refused line must leave this very stream running.
    const CLiveStream* pStream = pView->Stream();
    pView->WireField()->setText(QStringLiteral("grey8 40x30 marker=2A52 skip=x"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    EXPECT_TRUE(pView->LineError().contains(QStringLiteral("skip")))
        << pView->LineError().toStdString();
    EXPECT_TRUE(pView->LineError().contains(QStringLiteral("仍按原来的线路")));
    EXPECT_EQ(pView->Stream(), pStream);
    // Applying a valid line, even the one already in force, clears the message.
    pView->WireField()->setText(QStringLiteral("grey8 40x30 marker=2A52"));
    QTest::keyClick(pView->WireField(), Qt::Key_Return);
    EXPECT_TRUE(pView->LineError().isEmpty());

    QLineEdit* pPoll = pView->findChild<QLineEdit*>(QStringLiteral("Poll"));
    ASSERT_NE(pPoll, nullptr);
    pPoll->setText(QStringLiteral("0x10"));
    // QLineEdit does not send this signal for setText, so the test sends it in place of the user
    // leaving the field.
    emit pPoll->editingFinished();
    EXPECT_TRUE(pView->MessageText().contains(QStringLiteral("请求无效")));
    EXPECT_TRUE(pPoll->text().isEmpty()) << pPoll->text().toStdString();
    EXPECT_TRUE(pView->LineError().contains(QStringLiteral("请求无效: 0x10")))
        << pView->LineError().toStdString();
    EXPECT_TRUE(pView->LineError().contains(QStringLiteral("仍按原来的请求发送")));
    pPoll->setText(QStringLiteral("10"));
    emit pPoll->editingFinished();
    EXPECT_TRUE(pView->LineError().isEmpty()) << pView->LineError().toStdString();
    // The field takes bare hexadecimal digits: 10 is the single byte 0x10, not the characters 1
    // and 0, while 0x10 with its prefix was refused above.
    EXPECT_EQ(pView->WireFormat().m_poll, QByteArray("\x10", 1));
    EXPECT_EQ(pPoll->text(), QStringLiteral("10"));

    // A long refusal, from each way a line is taken: whole, wrapped within the window, however
    // long the line it quotes.
    QLabel* pError = pView->findChild<QLabel*>(QStringLiteral("LineError"));
    ASSERT_NE(pError, nullptr);
    // Long enough to need wrapping, and refused for the same skip=x as the short line above.
    const QString strBad = QStringLiteral(
        "grey8 40x30 marker=2A52 poll=\"please send the next frame now\" poll-at=frame dtr=on "
        "rts=on trailer=0D0A skip=x");
    const struct {
        const char* m_pszHow;
        std::function<void()> m_fnApply;
        const char* m_pszSaid;
    } kWays[] = {
        {"Return", [&] { QTest::keyClick(pView->WireField(), Qt::Key_Return); }, "仍按原来的线路"},
        {"a size from the menu",
         [&] {
             QToolButton* pSizes = nullptr;
             for (QToolButton* pButton : pView->findChildren<QToolButton*>())
                 if (pButton->text() == QStringLiteral("尺寸")) pSizes = pButton;
             ASSERT_NE(pSizes, nullptr);
             emit pSizes->menu()->aboutToShow();
             // The size would go into the line standing in the field; as that line does not parse,
             // the size cannot be changed either.
             pSizes->menu()->actions().at(0)->trigger();
         },
         "尺寸未改"},
        {"a switch clicked",
         [&] {
             QCheckBox* pRts = nullptr;
             for (QCheckBox* pBox : pView->findChildren<QCheckBox*>())
                 if (pBox->text() == QStringLiteral("RTS")) pRts = pBox;
             ASSERT_NE(pRts, nullptr);
             // A check box may be wider than its clickable part, so the click goes near the left
             // edge, at the box itself, and not at the widget's centre.
             QTest::mouseClick(pRts, Qt::LeftButton, Qt::NoModifier, QPoint(4, pRts->height() / 2));
         },
         "仍按原来的线路"},
    };
    pStream = pView->Stream();  // the poll taken above made a new one
    for (const auto& way : kWays) {
        SCOPED_TRACE(way.m_pszHow);
        // The bad line is put back for each way, because the end of the previous round left a
        // valid one in the field.
        pView->WireField()->setText(strBad);
        way.m_fnApply();
        EXPECT_TRUE(pView->LineError().contains(QString::fromUtf8(way.m_pszSaid)))
            << pView->LineError().toStdString();
        EXPECT_TRUE(pView->LineError().contains(strBad)) << pView->LineError().toStdString();
        EXPECT_EQ(pView->Stream(), pStream) << "a refused line was applied";
        // The label gets its place only once the event loop has laid the window out, hence the
        // wait. It must be shown, be as high as its text needs when wrapped at the present width,
        // and lie wholly inside the view.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return pError->isVisible() &&
                       pError->height() >= pError->heightForWidth(pError->width()) &&
                       pView->rect().contains(pError->geometry());
            },
            5000))
            << "cut off: " << pError->width() << " x " << pError->height() << ", needs "
            << pError->heightForWidth(pError->width());
        // The line in force before the refusals, poll included, so that the next way starts
        // without a message.
        pView->WireField()->setText(QStringLiteral("grey8 40x30 marker=2A52 poll=10"));
        QTest::keyClick(pView->WireField(), Qt::Key_Return);
        ASSERT_TRUE(pView->LineError().isEmpty()) << pView->LineError().toStdString();
        // An accepted line may bring a new stream, so the address is taken again before the next
        // way is compared with it.
        pStream = pView->Stream();
    }
}

}  // namespace
