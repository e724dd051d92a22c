// The live view's console: what the user sends to the device by hand.
#include "app/LiveConsole.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>

// All words are joined before the digits are checked, so the gaps between words do not mark byte
// limits: "0 1" is the single byte 01. Blank text passes both checks and gives an empty array, not
// nullopt, so a caller has to test for that as well.
std::optional<QByteArray> ParseHexBytes(const QString& strText, QString* pError) {
    QString strDigits;
    const QStringList words =
        strText.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
    for (QString strWord : words) {
        // A bare "0x" adds no digits, and an x anywhere else is refused by the digit check below.
        if (strWord.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
            strWord = strWord.mid(2);
            // "0x1" is one byte: a single digit after 0x is its low half.
            if (strWord.size() == 1) strWord.prepend(QLatin1Char('0'));
        }
        strDigits += strWord;
    }
    for (const QChar c : strDigits) {
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7F) {
            *pError = QStringLiteral("\"%1\" 不是十六进制数字").arg(c);
            return std::nullopt;
        }
    }
    if (strDigits.size() % 2 != 0) {
        *pError =
            QStringLiteral("十六进制数字须成对 (每字节两位), 这里有 %1 位").arg(strDigits.size());
        return std::nullopt;
    }
    // fromHex silently skips characters that are not hex digits, so a typo has to be caught above
    // or other bytes would go out.
    return QByteArray::fromHex(strDigits.toLatin1());
}

CLiveConsole::CLiveConsole(QWidget* pParent) : QWidget(pParent) {
    m_ctrlField = new QLineEdit(this);
    m_ctrlField->setObjectName(QStringLiteral("ConsoleField"));
    m_ctrlField->setPlaceholderText(QStringLiteral("发送给设备的文本或十六进制字节"));
    m_ctrlField->setToolTip(
        QStringLiteral("回车发送一次; ↑/↓ 翻看发送过的内容。发送和收到的文本带时间显示在上面。"));
    m_ctrlField->setMinimumWidth(60);
    m_ctrlField->installEventFilter(this);
    m_ctrlEnd = new QComboBox(this);
    // Bytes() uses the index of the chosen item to look up kEnds: both lists must keep the same
    // order.
    m_ctrlEnd->addItems({QStringLiteral("无结尾"), QStringLiteral("\\r\\n"), QStringLiteral("\\n"),
                         QStringLiteral("\\r")});
    m_ctrlEnd->setCurrentIndex(1);
    m_ctrlEnd->setToolTip(QStringLiteral("文本之后加的行结尾 (十六进制时不加)"));
    m_ctrlHex = new QCheckBox(QStringLiteral("十六进制"), this);
    m_ctrlSend = new QPushButton(QStringLiteral("发送"), this);
    connect(m_ctrlField, &QLineEdit::returnPressed, this, &CLiveConsole::Send);
    connect(m_ctrlSend, &QPushButton::clicked, this, &CLiveConsole::Send);
    connect(m_ctrlHex, &QCheckBox::toggled, this,
            [this](bool bHex) { m_ctrlEnd->setEnabled(!bHex); });
    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_ctrlField, 1);
    pLayout->addWidget(m_ctrlEnd);
    pLayout->addWidget(m_ctrlHex);
    pLayout->addWidget(m_ctrlSend);
}

// Text mode does not fail: "snap" with the second line end gives 73 6E 61 70 0D 0A. Hex mode
// returns before any line end is added.
std::optional<QByteArray> CLiveConsole::Bytes(QString* pError) const {
    const QString strText = m_ctrlField->text();
    if (m_ctrlHex->isChecked()) return ParseHexBytes(strText, pError);
    static const char* const kEnds[] = {"", "\r\n", "\n", "\r"};
    return strText.toUtf8() + kEnds[std::clamp(m_ctrlEnd->currentIndex(), 0, 3)];
}

void CLiveConsole::Send() {
    QString strError;
    const std::optional<QByteArray> bytes = Bytes(&strError);
    // Empty bytes are no parse error, so the reason is set here. An empty field in text mode with
    // a line end still sends that line end.
    if (bytes && bytes->isEmpty()) strError = QStringLiteral("没有要发送的字节");
    if (!bytes || bytes->isEmpty()) {
        if (m_pfnError) m_pfnError(strError);
        return;
    }
    // A refused send returns before the history and the field are touched, so the line stays there
    // to be corrected or sent again.
    if (!m_pfnSend || !m_pfnSend(*bytes, m_ctrlField->text(), &strError)) {
        if (m_pfnError) m_pfnError(strError);
        return;
    }
    if (m_pfnError) m_pfnError(QString());
    const QString strText = m_ctrlField->text();
    // Only a repeat of the newest line is left out: a, b, a stays three entries.
    if (m_history.isEmpty() || m_history.last() != strText) m_history << strText;
    while (m_history.size() > kMaxHistory) m_history.removeFirst();
    m_nBrowse = -1;
    m_ctrlField->clear();
}

bool CLiveConsole::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == m_ctrlField && pEvent->type() == QEvent::KeyPress && !m_history.isEmpty()) {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        if (nKey == Qt::Key_Up || nKey == Qt::Key_Down) {
            const int nLast = static_cast<int>(m_history.size()) - 1;
            // With three lines, Up goes from -1 to 2, 1, 0 and stays at 0; Down from 0 goes to 1,
            // 2 and then -1, which empties the field. A half-typed line is not kept when browsing
            // starts.
            if (nKey == Qt::Key_Up)
                m_nBrowse = m_nBrowse < 0 ? nLast : std::max(0, m_nBrowse - 1);
            else
                m_nBrowse = m_nBrowse < 0 || m_nBrowse >= nLast ? -1 : m_nBrowse + 1;
            m_ctrlField->setText(m_nBrowse < 0 ? QString() : m_history[m_nBrowse]);
            return true;
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}
