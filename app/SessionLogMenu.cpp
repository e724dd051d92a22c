// The main window's session log: NAME.bin and NAME.times in the current folder, named after the
// local time, started and stopped from the received-text field's menu.
#include "app/SessionLogMenu.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "app/MessageBox.h"
#include "app/ReceiveEdit.h"

// Connects the field's log request to Toggle, which starts or stops m_log, and keeps the path held
// by the field in step with it. A start needs a free name first, and only a log that did start is
// attached to the port. The stop handler clears the path and shows the reason it is given.
CSessionLogMenu::CSessionLogMenu(CMSComm& comm, CReceiveEdit& field, QWidget* pDlg)
    : QObject(pDlg), m_comm(comm), m_field(field), m_pDlg(pDlg) {
    connect(&m_field, &CReceiveEdit::SessionLogRequested, this, [this] { Toggle(); });
    m_log.SetStopHandler([this](const QString& strWhy) {
        m_field.SetSessionLogPath(QString());
        PixMessageBox(m_pDlg, strWhy);
    });
}

QString CSessionLogMenu::NewSessionName(const QString& strDir) {
    const QString strBase =
        QStringLiteral("session-%1")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
    QString strName = QDir(strDir).filePath(strBase);
    // Each try builds on strBase, so suffixes count up as _1, _2 and do not pile up. A name is
    // passed over even if only one of its files exists.
    for (int n = 1;
         QFileInfo::exists(SessionBinPath(strName)) || QFileInfo::exists(SessionTimesPath(strName));
         ++n) {
        strName = QDir(strDir).filePath(QStringLiteral("%1_%2").arg(strBase).arg(n));
    }
    return strName;
}

void CSessionLogMenu::Toggle() {
    if (m_log.IsRunning()) {
        m_log.Stop();
        m_field.SetSessionLogPath(QString());
        return;
    }
    QString strError;
    if (!m_log.Start(NewSessionName(QDir::currentPath()), 0, &strError)) {
        PixMessageBox(m_pDlg, strError);
        return;
    }
    m_log.Attach(&m_comm);
    m_field.SetSessionLogPath(m_log.BinPath());
}
