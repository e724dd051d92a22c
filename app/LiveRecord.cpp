// The live view's snapshot (Ctrl+S) and recording (Ctrl+R): where they go and what they say.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QInputDialog>
#include <QPushButton>

#include "app/LiveView.h"
#include "app/LiveViewShared.h"
#include "frames/FrameFile.h"
#include "frames/FrameProgress.h"

using LiveViewShared::kKeyRecordDir;
using LiveViewShared::Settings;

// Saves single frames and runs recordings for the live view. Snapshot writes one PNG into the
// working directory, while ToggleRecording gives a recording its own folder under RecordBase
// unless m_pfnChooseFolder supplies one. A recording can have two writers, m_recorder for frames
// and m_pSession for the session log; StopRecording ends both and joins their results into one
// closing message. m_bRecording and m_strRecordDir carry the state from start to stop, and the
// form controls stay disabled in between.
void CLiveView::Snapshot() {
    const cv::Mat image = ShownFrame();
    if (image.empty()) {
        SetMessage(QStringLiteral("没有可保存的帧。"), true);
        return;
    }
    const QString strPath = NewFramePath(QDir::currentPath(), ".png");
    QString strError;
    if (!WriteFrameImage(image, strPath, ".png", &strError)) {
        SetMessage(QStringLiteral("快照未能保存到 %1: %2")
                       .arg(QDir::toNativeSeparators(strPath), strError),
                   true);
        return;
    }
    SetMessage(QStringLiteral("快照已保存: %1").arg(QDir::toNativeSeparators(strPath)));
}

// Starts or stops by m_bRecording, not by the button's checked state, so each way out has to set
// the button to match.
void CLiveView::ToggleRecording() {
    if (m_bRecording) {
        StopRecording(QString());
        return;
    }
    // A folder of its own for each recording, named by its start, where the snapshots go
    // unless another place was chosen.
    const QString strDir = m_pfnChooseFolder ? m_pfnChooseFolder(this)
                                             : QDir(RecordBase())
                                                   .filePath(QDateTime::currentDateTime().toString(
                                                       QStringLiteral("'录制-'yyyyMMdd-HHmmss")));
    // An empty path means no folder was picked: the button goes back without a message. A folder
    // that already exists passes mkpath.
    if (strDir.isEmpty() || !QDir().mkpath(strDir)) {
        m_ctrlRecord->setChecked(false);
        if (!strDir.isEmpty())
            SetMessage(
                QStringLiteral("无法创建录制文件夹 %1。").arg(QDir::toNativeSeparators(strDir)),
                true);
        return;
    }
    m_strRecordDir = strDir;
    m_bStoppedByItself = false;
    m_ctrlOpenFolder->hide();
    const bool bRaw = m_ctrlRecordForm->currentIndex() == 1;
    const QString strExtension =
        m_format.m_pixel == EPixelFormat::Jpeg ? QStringLiteral(".jpg") : QStringLiteral(".raw");
    // In the session-only form the frame writer is not started, yet m_bRecording is still set
    // below, so stopping takes the same path either way.
    if (!m_pSession->SessionOnly())
        m_recorder.Start(strDir, bRaw ? CLiveRecorder::EForm::Raw : CLiveRecorder::EForm::Png,
                         strExtension, m_ctrlVideo->isChecked());
    m_bRecording = true;
    m_ctrlRecord->setChecked(true);
    m_ctrlRecord->setText(QStringLiteral("停止录制"));
    m_ctrlRecordForm->setEnabled(false);
    m_ctrlVideo->setEnabled(false);
    if (!m_timerTick.isActive()) m_timerTick.start(kTickMs);
    UpdateStatus();
    // Comes after UpdateStatus, which fills the message line while m_bRecording is set and would
    // overwrite the session's note at once.
    if (const QString strNote = m_pSession->Start(strDir); !strNote.isEmpty()) SetMessage(strNote);
}

// The fallback is looked up on each call, so without a stored folder recordings follow the working
// directory.
QString CLiveView::RecordBase() const {
    const QString strBase = Settings().value(QString::fromLatin1(kKeyRecordDir)).toString();
    return strBase.isEmpty() ? QDir::currentPath() : strBase;
}

void CLiveView::ChooseRecordBase() {
    // A typed path rather than Qt's own folder dialog, which speaks English here and refuses a
    // folder that does not exist yet.
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("录制文件夹"));
    dialog.setLabelText(
        QStringLiteral("每次录制在这个文件夹中新建一个以开始时间命名的文件夹 "
                       "(不存在则创建):"));
    dialog.setTextValue(QDir::toNativeSeparators(RecordBase()));
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    dialog.resize(520, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted) return;
    const QString strBase = QDir::fromNativeSeparators(dialog.textValue().trimmed());
    // Clearing the text returns to the default: with the key gone, RecordBase falls back to the
    // working directory.
    if (strBase.isEmpty()) {
        Settings().remove(QString::fromLatin1(kKeyRecordDir));
    } else {
        // Created before it is stored, so a folder that cannot be made leaves the old setting in
        // force.
        if (!QDir().mkpath(strBase)) {
            SetMessage(QStringLiteral("无法创建文件夹 %1。").arg(QDir::toNativeSeparators(strBase)),
                       true);
            return;
        }
        // Stored as an absolute path, so a relative entry keeps meaning the same folder when the
        // working directory changes later.
        Settings().setValue(QString::fromLatin1(kKeyRecordDir), QDir(strBase).absolutePath());
    }
    SetMessage(QStringLiteral("录制到: %1").arg(QDir::toNativeSeparators(RecordBase())));
}

void CLiveView::StopRecording(const QString& strWhy) {
    m_recorder.Stop();
    m_bRecording = false;
    m_ctrlRecord->setChecked(false);
    m_ctrlRecord->setText(QStringLiteral("录制"));
    m_ctrlRecordForm->setEnabled(true);
    m_ctrlVideo->setEnabled(true);
    // Read after Stop, which waits for the writer thread to finish and close the AVI: only then
    // are the counts and the video's size final.
    const CLiveRecorder::CStatus status = m_recorder.Status();
    QString strText = QStringLiteral("录制结束: %1 帧, %2 字节")
                          .arg(GroupedNumber(status.nFrames), GroupedNumber(status.nBytes));
    strText += m_pSession->Stop();
    if (!status.strVideo.isEmpty())
        strText += QStringLiteral(", 视频 %1 (%2 帧)")
                       .arg(QDir::toNativeSeparators(status.strVideo))
                       .arg(GroupedNumber(status.nVideoFrames));
    if (status.nDropped > 0)
        strText += QStringLiteral(", %1 帧未能写入").arg(GroupedNumber(status.nDropped));
    strText += QStringLiteral(", 在 %1").arg(QDir::toNativeSeparators(m_strRecordDir));
    m_ctrlOpenFolder->show();
    // The caller's reason wins over the recorder's own. With either one the message opens with it
    // and is shown as an error; with neither it is a plain closing note.
    const QString strReason = !strWhy.isEmpty() ? strWhy : status.strStop;
    SetMessage(strReason.isEmpty()
                   ? strText + QStringLiteral("。")
                   : strReason + QStringLiteral(" ") + strText + QStringLiteral("。"),
               !strReason.isEmpty());
}
