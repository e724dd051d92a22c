// A fixture with the main window, a watcher for its modal boxes and a private working folder.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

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

    QTemporaryDir m_dir;  // the working folder while the test runs
    QString m_strOldDir;
    CModalWatcher m_watcher;
    CMainDlg m_dlg;
};
