// Field <-> member exchange with the classic dialog validation rules.
#include "app/DataExchange.h"

#include <QCheckBox>
#include <QLineEdit>

#include "app/FieldParse.h"
#include "app/MessageBox.h"
#include "app/ReceiveEdit.h"

// Each DDX call handles one field, and m_bSaveAndValidate picks the direction: field to member
// when true, member to field when false. The two number overloads share ExchangeNumber and differ
// in parser and message. A number that does not read goes to Fail, whose m_bFailed flag makes the
// later DDX_Text calls of that pass return at once, so only the first bad field is reported.
const char* const kParseByteMessage = "“请填入一个在0和255之间的整数。”";
const char* const kParseIntMessage = "请键入一个整数。";

void CDataExchange::Fail(int nID, const QString& strMessage) {
    m_bFailed = true;
    PixMessageBox(m_pDlg, strMessage);
    if (QWidget* pField = GetDlgItem(nID)) {
        // Selecting the whole text lets the next keystroke replace the rejected entry.
        pField->setFocus(Qt::OtherFocusReason);
        if (auto* pEdit = qobject_cast<QLineEdit*>(pField)) pEdit->selectAll();
        if (auto* pEdit = qobject_cast<CReceiveEdit*>(pField)) pEdit->SelectAll();
    }
}

namespace {

// Gives null for a control of another type; the callers use the result unchecked, so nID must name
// a QLineEdit.
QLineEdit* LineEdit(CDataExchange* pDX, int nID) {
    return qobject_cast<QLineEdit*>(pDX->GetDlgItem(nID));
}

}  // namespace

void DDX_Control(CDataExchange* pDX, int nID, QCheckBox*& rControl) {
    // Only a null pointer is looked up, so later passes keep the control already found. Neither
    // the direction nor m_bFailed matters here.
    if (!rControl) rControl = qobject_cast<QCheckBox*>(pDX->GetDlgItem(nID));
}

void DDX_Text(CDataExchange* pDX, int nID, QString& strValue) {
    if (pDX->m_bFailed) return;
    QLineEdit* pEdit = LineEdit(pDX, nID);
    if (pDX->m_bSaveAndValidate)
        strValue = pEdit->text();
    else
        pEdit->setText(strValue);
}

void DDX_Text(CDataExchange* pDX, int nID, QByteArray& strValue) {
    if (pDX->m_bFailed) return;
    auto* pEdit = qobject_cast<CReceiveEdit*>(pDX->GetDlgItem(nID));
    if (pDX->m_bSaveAndValidate)
        strValue = pEdit->Text();
    else
        pEdit->SetText(strValue);
}

namespace {

// A number field: written as decimal, read with fnParse, reported with pszMessage.
template <typename TValue, typename TParse>
void ExchangeNumber(CDataExchange* pDX, int nID, TValue& nValue, TParse fnParse,
                    const char* pszMessage) {
    if (pDX->m_bFailed) return;
    QLineEdit* pEdit = LineEdit(pDX, nID);
    if (!pDX->m_bSaveAndValidate) {
        // A uint8_t is promoted to int here, so 65 is written as "65" and not as a letter.
        pEdit->setText(QString::number(nValue));
        return;
    }
    // When the text does not read, the member keeps its old value.
    if (const auto nRead = fnParse(pEdit->text()))
        nValue = static_cast<TValue>(*nRead);
    else
        pDX->Fail(nID, QString::fromUtf8(pszMessage));
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int nID, uint8_t& nValue) {
    ExchangeNumber(
        pDX, nID, nValue, [](const QString& strText) { return ParseUnsignedField(strText, 255); },
        kParseByteMessage);
}

void DDX_Text(CDataExchange* pDX, int nID, int32_t& nValue) {
    ExchangeNumber(pDX, nID, nValue, ParseSignedField, kParseIntMessage);
}
