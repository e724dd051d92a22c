// A fixture with the main window, a watcher for its modal boxes and a private working folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <opencv2/imgcodecs.hpp>

#include "app/Globals.h"
#include "app/MainDlg.h"
#include "app/ReceiveEdit.h"
#include "support/ModalWatcher.h"
#include "support/TestApp.h"

class CDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureTestApp(); }

    CDlgTest() {
        m_strOldDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        g_strRawData.clear();
    }
    ~CDlgTest() override {
        QDir::setCurrent(m_strOldDir);
        g_strRawData.clear();
    }

    void Press(int nID) { QTest::mouseClick(m_dlg.GetDlgItem(nID), Qt::LeftButton); }
    void SetField(int nID, const QString& strText) {
        static_cast<QLineEdit*>(m_dlg.GetDlgItem(nID))->setText(strText);
    }
    QString Caption() { return static_cast<QPushButton*>(m_dlg.GetDlgItem(IDC_OPEN))->text(); }
    CReceiveEdit* Field() { return static_cast<CReceiveEdit*>(m_dlg.GetDlgItem(IDC_RECEIVE)); }
    // Shows the window, ticks "HEX" and presses 打开 (port 8 must lead to a line by then).
    void ShowAndOpen() {
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
        m_dlg.m_ctrlHex->setChecked(true);
        Press(IDC_OPEN);
        ASSERT_TRUE(m_dlg.m_ctrlComm.GetPortOpen());
    }
    // Sets the frame size to nWidth x nHeight and has 发送 pick a flat picture of that size,
    // written at strPath.
    void PickToSend(const QString& strPath, int nWidth, int nHeight) {
        SetField(IDC_WIDTH, QString::number(nWidth));
        SetField(IDC_HEIGHT, QString::number(nHeight));
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(strPath).toStdString(),
                                cv::Mat(nHeight, nWidth, CV_8UC3, cv::Scalar(9, 9, 9))));
        m_dlg.m_pfnChooseImageFile = [strPath](QWidget*) { return strPath; };
    }
    // The text a tooltip event makes the control show.
    QString ShownTip(int nID) {
        // A tip shown before lingers a moment after it is told to go.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        QWidget* pWidget = m_dlg.GetDlgItem(nID);
        QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), pWidget->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(pWidget, &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    QTemporaryDir m_dir;  // the working folder while the test runs
    QString m_strOldDir;
    CModalWatcher m_watcher;
    CMainDlg m_dlg;
};
