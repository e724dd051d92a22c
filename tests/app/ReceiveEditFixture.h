// The received-text field in a dialog between a line edit and a default button, as in the main
// window, and the keys and mouse events its tests send.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <QtMath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "../support/ScreenGrab.h"
#include "app/ReceiveEdit.h"

namespace {

// gtest_main makes no QApplication, so one lives for the whole run.
class CQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int s_nArgc = 1;
        static char s_pszName[] = "test_receive_edit";
        static char* s_apArgv[] = {s_pszName, nullptr};
        m_pApp = std::make_unique<QApplication>(s_nArgc, s_apArgv);
    }
    void TearDown() override { m_pApp.reset(); }

private:
    std::unique_ptr<QApplication> m_pApp;
};

[[maybe_unused]] ::testing::Environment* const g_pQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

inline QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray str;
    for (const int n : values) str.append(static_cast<char>(n));
    return str;
}

// "00 01 02 ... " as the dialog shows received bytes.
inline QByteArray HexText(int nBytes) {
    QByteArray str;
    for (int n = 0; n < nBytes; ++n)
        str += QByteArray::number(n % 256, 16).rightJustified(2, '0').toUpper() + ' ';
    return str;
}

// One key press; a non-empty text is sent as typed, since QTest derives text only for ASCII keys.
struct CKey {
    CKey(Qt::Key nKey, Qt::KeyboardModifiers mods = Qt::NoModifier, QString strText = {})
        : nKey(nKey), mods(mods), strText(std::move(strText)) {}
    Qt::Key nKey;
    Qt::KeyboardModifiers mods;
    QString strText;
};

// Text arriving as typed, whatever key produced it (e.g. a dead key or an input method).
inline CKey Typed(const QString& strText) {
    return CKey(Qt::Key_unknown, Qt::NoModifier, strText);
}

// The edit sits in a dialog between a line edit and a default OK button, as in the main window.
class ReceiveEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pBefore = new QLineEdit(&m_dlg);
        m_pBefore->setGeometry(0, 0, 100, 24);
        m_pEdit = new CReceiveEdit(&m_dlg);
        m_pEdit->setGeometry(0, 30, 400, 200);
        m_pOk = new QPushButton(QStringLiteral("OK"), &m_dlg);
        m_pOk->setGeometry(0, 600, 80, 24);
        m_pOk->setDefault(true);
        QObject::connect(m_pOk, &QPushButton::clicked, &m_dlg, &QDialog::accept);
        m_dlg.resize(800, 640);
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
        m_pEdit->setFocus();
        ASSERT_TRUE(m_pEdit->hasFocus());
    }

    // Sizes the edit so its text area holds nColumns cells (plus half a cell) and nRows lines.
    void SetTextArea(int nColumns, int nRows) {
        const int nFrameW = m_pEdit->width() - m_pEdit->viewport()->width();
        const int nFrameH = m_pEdit->height() - m_pEdit->viewport()->height();
        const int nWidth =
            2 * CReceiveEdit::kTextMargin + qCeil((nColumns + 0.5) * m_pEdit->CharWidth());
        const int nHeight = nRows * m_pEdit->LineHeight() + m_pEdit->LineHeight() / 2;
        m_pEdit->resize(nFrameW + nWidth, nFrameH + nHeight);
    }

    void Press(const CKey& key) {
        if (key.strText.isEmpty())
            QTest::keyClick(m_pEdit, key.nKey, key.mods);
        else
            QTest::sendKeyEvent(QTest::Click, m_pEdit, key.nKey, key.strText, key.mods);
    }

    // A point dFraction of the way across cell (nLine, nColumn) of the view, in viewport
    // coordinates; a click left of a cell's centre lands on the boundary before that cell.
    QPoint CellPoint(int nLine, int nColumn, qreal dFraction = 0.25) const {
        const int nX =
            qRound(CReceiveEdit::kTextMargin + (nColumn + dFraction) * m_pEdit->CharWidth());
        return QPoint(nX, nLine * m_pEdit->LineHeight() + m_pEdit->LineHeight() / 2);
    }

    void SendMouse(QEvent::Type type, const QPoint& pt, Qt::MouseButtons buttons,
                   Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pt, m_pEdit->viewport()->mapToGlobal(pt), button, buttons, mods);
        QApplication::sendEvent(m_pEdit->viewport(), &event);
    }

    QScrollBar* Bar() const { return m_pEdit->verticalScrollBar(); }

    QDialog m_dlg;
    QLineEdit* m_pBefore = nullptr;
    CReceiveEdit* m_pEdit = nullptr;
    QPushButton* m_pOk = nullptr;
};
}  // namespace
