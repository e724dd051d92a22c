// CDrainDlg: the small window that shows a frame still going out after the main window closed.
#pragma once

#include <QDialog>

class CMSComm;
class QLabel;
class QPushButton;

// Shows the bytes left (ours and the system's output queue) and the time they take at the set
// baud rate, and offers to give up. Ends by itself once the system has sent them all.
class CDrainDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDrainDlg(CMSComm& comm, QWidget* pParent = nullptr);

    // What the window says now.
    QString Text() const;
    // Escape and the window manager's close leave the output going: only 放弃发送 drops it.
    void reject() override {}

private:
    void Refresh();
    void GiveUp();

    CMSComm& m_comm;
    QLabel* m_ctrlText = nullptr;
    QPushButton* m_ctrlGiveUp = nullptr;
};

// Closes the port as the window goes; while output is still on its way, shows CDrainDlg
// until it is out or the user gives it up.
void FinishOutput(CMSComm& comm);
