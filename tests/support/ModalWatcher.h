// Answers the modal boxes and the preview window that a command puts up, recording them.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

struct CSeenBox {
    QString strTitle;
    QString strText;
    QMessageBox::Icon icon;
};

// While alive, every message box that becomes the active modal window is recorded and
// closed with OK, and (when asked) a shown preview window gets a key press.
class CModalWatcher : public QObject {
public:
    CModalWatcher();

    std::vector<CSeenBox> m_boxes;
    // Press a key in the preview window as soon as it shows.
    bool m_bAnswerPreview = true;
    int m_nPreviewsAnswered = 0;
    // Called instead of closing, for modal windows that are not message boxes.
    std::function<void(QWidget*)> m_fnOtherModal;
    // Called when a message box shows, before it is closed.
    std::function<void(const CSeenBox&)> m_fnOnBox;

    // The texts seen so far, in order.
    QStringList Texts() const;

private:
    void Poll();
    QTimer m_timer;
};

// The visible preview window, if any.
QWidget* FindPreviewWindow();
