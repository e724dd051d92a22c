// The live view's session log: a 会话 choice beside 录制's forms, the log in the recording's
// folder, its size limit, and the time stamps of the text pane's lines.
#include "app/LiveSessionLog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QTime>

#include "app/SessionLogMenu.h"
#include "frames/FrameProgress.h"

namespace {

// Ties a session log to the life of a recording. The constructor adds the session-only form to the
// view's combo box and builds the check box and size limit; Start reads them, opens the log in the
// recording's folder and attaches it to the port, and Stop closes it and returns text for the
// closing message. m_bLogging remembers whether this recording opened a log, so Stop can be called
// after each recording.
constexpr int kDefaultMaxMiB = 1024;
// In MiB, so 1 TiB. In bytes that is 2^20 << 20 = 2^40, which is why Start widens the value to 64
// bits before shifting.
constexpr int kMaxMiB = 1024 * 1024;

}  // namespace

CLiveSessionLog::CLiveSessionLog(CMSComm& comm, QComboBox* pRecordForm, QWidget* pParent,
                                 std::function<void(const QString&)> fnStopped)
    : QObject(pParent), m_comm(comm), m_pRecordForm(pRecordForm) {
    m_pRecordForm->addItem(QStringLiteral("仅会话"));
    m_pControls = new QWidget(pParent);
    auto* pRow = new QHBoxLayout(m_pControls);
    pRow->setContentsMargins(0, 0, 0, 0);
    m_ctrlSession = new QCheckBox(QStringLiteral("录制会话, 上限"), m_pControls);
    m_ctrlSession->setToolTip(
        QStringLiteral("录制时另外把收到的每个字节记录到文件夹中的 session-时间.bin, 到达时间、"
                       "发出的请求和串口设置记录到同名的 .times (pixlane-devsim --replay 可重放)"));
    m_ctrlMaxMiB = new QSpinBox(m_pControls);
    m_ctrlMaxMiB->setRange(1, kMaxMiB);
    m_ctrlMaxMiB->setValue(kDefaultMaxMiB);
    m_ctrlMaxMiB->setSuffix(QStringLiteral(" MiB"));
    m_ctrlMaxMiB->setToolTip(QStringLiteral("会话记录 .bin 的大小上限, 到达即停止记录"));
    pRow->addWidget(m_ctrlSession);
    pRow->addWidget(m_ctrlMaxMiB);
    pRow->addStretch(1);
    m_log.SetStopHandler(std::move(fnStopped));
    // 仅会话 is the session and nothing else.
    connect(m_pRecordForm, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        // The tick set here stays when another form is picked afterwards; the box only becomes
        // editable again.
        if (SessionOnly()) m_ctrlSession->setChecked(true);
        m_ctrlSession->setEnabled(!SessionOnly());
    });
}

// Recognised by position: the constructor appends this form last, so an item added after it would
// take over its meaning.
bool CLiveSessionLog::SessionOnly() const {
    return m_pRecordForm->currentIndex() == m_pRecordForm->count() - 1;
}

QString CLiveSessionLog::Start(const QString& strDir) {
    // Locked even when no log is chosen; Stop unlocks them before its early return.
    m_pControls->setEnabled(false);
    if (!m_ctrlSession->isChecked() && !SessionOnly()) return QString();
    QString strError;
    m_strStartError.clear();
    // On failure m_bLogging stays false, so Stop adds nothing to the closing message.
    if (!m_log.Start(CSessionLogMenu::NewSessionName(strDir), int64_t{m_ctrlMaxMiB->value()} << 20,
                     &strError)) {
        m_strStartError = strError;
        return strError;
    }
    m_log.Attach(&m_comm);
    m_bLogging = true;
    return QStringLiteral("会话记录写入 %1").arg(QDir::toNativeSeparators(m_log.BinPath()));
}

QString CLiveSessionLog::Stop() {
    m_pControls->setEnabled(true);
    if (!m_bLogging) return QString();
    m_bLogging = false;
    m_log.Stop();
    return QStringLiteral(", 会话记录 %1 (%2 字节)")
        .arg(QDir::toNativeSeparators(m_log.BinPath()))
        .arg(GroupedNumber(m_log.BytesLogged()));
}

QString CLiveSessionLog::Stamp() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz  "));
}
