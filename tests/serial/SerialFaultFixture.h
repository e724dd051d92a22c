// The main window on a pseudo-terminal for the serial fault tests: an image to send, what the
// device receives for it, and a command pressed while a preview waits.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "app/DrainDlg.h"
#include "app/Preview.h"
#include "frames/FrameCodec.h"
#include "frames/FrameProgress.h"
#include "support/DlgFixture.h"
#include "support/Pty.h"
#include "support/SyscallTrace.h"

// Failure messages show text, not UTF-16 units.
inline void PrintTo(const QString& strText, std::ostream* pOut) {
    *pOut << strText.toStdString();
}

namespace {

class SerialFaultTest : public CDlgTest {
protected:
    void TearDown() override { ClosePreview(); }

    // A random image file for 发送 (160 x 120 unless asked), and what the device receives for it.
    QString WriteSendImage(int nWidth = 160, int nHeight = 120) {
        m_image = cv::Mat(nHeight, nWidth, CV_8UC3);
        cv::randu(m_image, cv::Scalar::all(0), cv::Scalar::all(256));
        const QString strPath = m_dir.filePath("send.png");
        EXPECT_TRUE(cv::imwrite(QFile::encodeName(strPath).toStdString(), m_image));
        m_dlg.m_pfnChooseImageFile = [this, strPath](QWidget*) {
            ++m_nChooserCalls;
            if (m_dlg.IsPreviewWaiting()) ++m_nNested;
            return strPath;
        };
        return strPath;
    }
    QByteArray ExpectedSendFrame() const {
        return EncodeSendFrame(m_image, m_image.cols, m_image.rows);
    }

    // Exactly one stop box was shown, and it says strWhat.
    void ExpectOneStopBox(const QString& strWhat) {
        ASSERT_EQ(m_watcher.m_boxes.size(), 1u) << m_watcher.Texts().join('\n').toStdString();
        EXPECT_EQ(m_watcher.m_boxes[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(m_watcher.m_boxes[0].strText.contains(strWhat))
            << m_watcher.m_boxes[0].strText.toStdString();
    }

    // A whole 160 x 120 frame received over the line in hex mode.
    void ReceiveFrameOnTheLine() {
        m_dlg.m_ctrlHex->setChecked(true);
        QByteArray frame(38400, '\0');
        QRandomGenerator generator(5);
        for (char& b : frame) b = static_cast<char>(generator.bounded(256));
        m_pty.Write(frame);
        ASSERT_TRUE(QTest::qWaitFor([&] { return g_strRawData.size() == frame.size(); }, 10000));
    }

    // Presses nID and runs fnDuring once its preview waits. Previews after that are answered
    // unless bAnswerLater is false; a preview still waiting after 5 s is answered and counted
    // in m_nForcedAnswers, so a wait that never ends fails instead of hanging.
    void PressDuringPreview(int nID, const std::function<void()>& fnDuring,
                            bool bAnswerLater = true) {
        m_watcher.m_bAnswerPreview = false;
        bool bActed = false;
        QTimer actor;
        QObject::connect(&actor, &QTimer::timeout, [&] {
            if (bActed || !m_dlg.IsPreviewWaiting() || FindPreviewWindow() == nullptr) return;
            bActed = true;
            fnDuring();
            m_watcher.m_bAnswerPreview = bAnswerLater;
        });
        actor.start(20);
        QTimer rescue;
        QObject::connect(&rescue, &QTimer::timeout, [&] {
            if (QWidget* pPreview = FindPreviewWindow()) {
                ++m_nForcedAnswers;
                QTest::keyClick(pPreview, Qt::Key_Escape);
            }
        });
        rescue.start(5000);
        Press(nID);
        EXPECT_TRUE(bActed) << "the preview never waited";
        // A command pressed during the wait runs from the event loop once the handler ends.
        EXPECT_FALSE(m_dlg.IsPreviewWaiting());
        QTest::qWait(50);
        m_watcher.m_bAnswerPreview = true;
    }

    int SavedFiles() const { return QDir(m_dir.path()).entryList({"*.jpg"}, QDir::Files).size(); }

    CPty m_pty;
    CPortLink m_link{8, m_pty.SlavePath()};
    cv::Mat m_image;
    int m_nChooserCalls = 0;
    int m_nNested = 0;  // commands that started inside another command's preview
    int m_nForcedAnswers = 0;
};
}  // namespace
