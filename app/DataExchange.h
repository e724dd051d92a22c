// Moving values between the dialog's fields and its members, with validation.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

class CMainDlg;
class QCheckBox;

// One pass of the exchange. When a field fails, it is reported, focused and selected, and
// every later DDX call in the pass leaves its member alone.
class CDataExchange {
public:
    CDataExchange(CMainDlg* pDlg, bool bSaveAndValidate)
        : m_pDlg(pDlg), m_bSaveAndValidate(bSaveAndValidate) {}

    CMainDlg* m_pDlg;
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
