// Answers modal boxes and preview windows for tests that drive the real commands.
#include "support/ModalWatcher.h"

#include <QApplication>
#include <QTest>

#include "app/Preview.h"

CModalWatcher::CModalWatcher() {
    connect(&m_timer, &QTimer::timeout, this, &CModalWatcher::Poll);
    m_timer.start(5);
}

QStringList CModalWatcher::Texts() const {
    QStringList texts;
    for (const CSeenBox& box : m_boxes) texts << box.strText;
    return texts;
}

QWidget* FindPreviewWindow() {
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (pWidget->isVisible() && pWidget->windowTitle() == QLatin1String(kPreviewWindow))
            return pWidget;
    return nullptr;
}

void CModalWatcher::Poll() {
    if (QWidget* pModal = QApplication::activeModalWidget()) {
        if (auto* pBox = qobject_cast<QMessageBox*>(pModal)) {
            if (pBox->property("pixlaneSeen").toBool()) return;
            pBox->setProperty("pixlaneSeen", true);
            m_boxes.push_back({pBox->windowTitle(), pBox->text(), pBox->icon()});
            if (m_fnOnBox) m_fnOnBox(m_boxes.back());
            // Close from outside this timer call, the way a user's click arrives.
            QMetaObject::invokeMethod(
                pBox, [pBox] { pBox->done(QMessageBox::Ok); }, Qt::QueuedConnection);
        } else if (m_fnOtherModal) {
            m_fnOtherModal(pModal);
        }
        return;
    }
    if (m_bAnswerPreview) {
        // A key that lands while the window is still being shown is lost, so keep pressing
        // until the window goes; count each window once.
        if (QWidget* pPreview = FindPreviewWindow()) {
            if (!pPreview->property("pixlaneAnswered").toBool()) {
                pPreview->setProperty("pixlaneAnswered", true);
                ++m_nPreviewsAnswered;
            }
            QTest::keyClick(pPreview, Qt::Key_Space);
        }
    }
}
