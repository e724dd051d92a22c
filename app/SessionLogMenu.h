// CSessionLogMenu: the main window's session log, started and stopped from the received-text
// field's context menu.
#pragma once

#include <QObject>

#include "frames/SessionLog.h"

class CMSComm;
class CReceiveEdit;
class QWidget;

class CSessionLogMenu : public QObject {
public:
    // Lives as long as pDlg; follows comm while a log runs.
    CSessionLogMenu(CMSComm& comm, CReceiveEdit& field, QWidget* pDlg);

    bool IsRunning() const { return m_log.IsRunning(); }

    // "session-20261217224501" in strDir (then "…_1", …): a name whose two files are both free.
    static QString NewSessionName(const QString& strDir);

private:
    void Toggle();

    CMSComm& m_comm;
    CReceiveEdit& m_field;
    QWidget* m_pDlg;
    CSessionLog m_log;
};
