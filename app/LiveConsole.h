// CLiveConsole: a line to send text or hex bytes to the device once, with its history.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// Reads "01 0A ff", "0x01,0x0a" or "010AFF" as bytes; nothing with *pError set otherwise.
std::optional<QByteArray> ParseHexBytes(const QString& strText, QString* pError);

// The field, the line end to add (none, \r\n, \n, \r), hex or text, and 发送. Up and Down walk
// the lines sent before. Sending goes through m_pfnSend, which says why it could not.
class CLiveConsole : public QWidget {
public:
    static constexpr int kMaxHistory = 50;

    explicit CLiveConsole(QWidget* pParent);

    // The bytes the field says now, with the line end (text) or as typed (hex).
    std::optional<QByteArray> Bytes(QString* pError) const;
    // Sends the field's bytes; false with the reason shown by the caller.
    std::function<bool(const QByteArray& bytes, const QString& strShown, QString* pError)>
        m_pfnSend;
    // Shows an error beside the field (empty: none).
    std::function<void(const QString& strError)> m_pfnError;

    QLineEdit* Field() const { return m_ctrlField; }
    QComboBox* LineEnd() const { return m_ctrlEnd; }
    QCheckBox* Hex() const { return m_ctrlHex; }
    QPushButton* SendButton() const { return m_ctrlSend; }
    const QStringList& History() const { return m_history; }

    void Send();

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    QLineEdit* m_ctrlField = nullptr;
    QComboBox* m_ctrlEnd = nullptr;
    QCheckBox* m_ctrlHex = nullptr;
    QPushButton* m_ctrlSend = nullptr;
    QStringList m_history;  // oldest first
    int m_nBrowse = -1;     // the history line shown, -1 while typing
};
