// CLiveSessionLog: the live view's session log, written beside (or instead of) the recorded
// frames, and the arrival times put before the text lines between frames.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "frames/SessionLog.h"

class CMSComm;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QWidget;

class CLiveSessionLog : public QObject {
public:
    // Adds the 仅会话 form to pRecordForm; fnStopped hears why a log stopped on its own.
    CLiveSessionLog(CMSComm& comm, QComboBox* pRecordForm, QWidget* pParent,
                    std::function<void(const QString&)> fnStopped);

    // The 会话 choice and its size limit, for the view's row of recording controls.
    QWidget* Controls() const { return m_pControls; }
    // Recording writes no frames, only the session (the form 仅会话).
    bool SessionOnly() const;
    // Starts the log in strDir when chosen; what to tell the user (where it writes, or why
    // it cannot), empty when not chosen.
    QString Start(const QString& strDir);
    // Stops it; ", 会话记录 NAME.bin (N 字节)" for the recording's end note, or empty.
    QString Stop();
    bool IsRunning() const { return m_log.IsRunning(); }
    // Why the log stopped on its own or could not start, or empty.
    QString StopReason() const {
        return m_log.StopReason().isEmpty() ? m_strStartError : m_log.StopReason();
    }
    // "12:00:01.250  " before a text line from the device: when the view took it.
    static QString Stamp();

private:
    CMSComm& m_comm;
    QComboBox* m_pRecordForm;
    QWidget* m_pControls = nullptr;
    QCheckBox* m_ctrlSession = nullptr;
    QSpinBox* m_ctrlMaxMiB = nullptr;
    CSessionLog m_log;
    bool m_bLogging = false;  // this recording started a log
    QString m_strStartError;
};
