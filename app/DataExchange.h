// Moving values between the dialog's fields and its members, with validation.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <utility>

class QCheckBox;
class QWidget;

// One pass of the exchange. When a field fails, it is reported, focused and selected, and
// every later DDX call in the pass leaves its member alone.
class CDataExchange {
public:
    // The exchange needs only the dialog's control lookup; pDlg parents the failure box.
    using FnDlgItem = std::function<QWidget*(int nID)>;
    CDataExchange(QWidget* pDlg, FnDlgItem pfnDlgItem, bool bSaveAndValidate)
        : m_pDlg(pDlg), m_pfnDlgItem(std::move(pfnDlgItem)), m_bSaveAndValidate(bSaveAndValidate) {}

    QWidget* GetDlgItem(int nID) const { return m_pfnDlgItem(nID); }

    QWidget* m_pDlg;
    FnDlgItem m_pfnDlgItem;
    bool m_bSaveAndValidate;
    bool m_bFailed = false;

    // Reports a field that failed and stops the pass.
    void Fail(int nID, const QString& strMessage);
};

// Message for a port-number field that does not read.
extern const char* const kParseByteMessage;
// Message for a signed number field that does not read.
extern const char* const kParseIntMessage;

void DDX_Control(CDataExchange* pDX, int nID, QCheckBox*& rControl);
void DDX_Text(CDataExchange* pDX, int nID, QString& strValue);
void DDX_Text(CDataExchange* pDX, int nID, QByteArray& strValue);  // the received-text field
void DDX_Text(CDataExchange* pDX, int nID, uint8_t& nValue);
void DDX_Text(CDataExchange* pDX, int nID, int32_t& nValue);
