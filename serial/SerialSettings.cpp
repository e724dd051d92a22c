// Reading and writing the serial settings text "baud,parity,data,stop".
#include "serial/SerialSettings.h"

#include <QStringList>
#include <limits>

namespace {

// Strips only spaces and tabs, which is narrower than QString::trimmed(): a line break at either
// end stays and makes the item fail its parser. An item of blanks alone comes back empty, which
// ItemFault words differently.
QString TrimBlanks(const QString& strItem) {
    int nBegin = 0;
    int nEnd = strItem.size();
    auto isBlank = [](QChar ch) { return ch == QLatin1Char(' ') || ch == QLatin1Char('\t'); };
    while (nBegin < nEnd && isBlank(strItem[nBegin])) ++nBegin;
    while (nEnd > nBegin && isBlank(strItem[nEnd - 1])) --nEnd;
    return strItem.mid(nBegin, nEnd - nBegin);
}

// Digits only: toInt() would also take signs, blanks and non-ASCII digits.
std::optional<qint32> ParseBaud(const QString& strItem) {
    if (strItem.isEmpty()) return std::nullopt;
    // Wider than the result, so the range check after each digit always comes before an overflow:
    // the value is at most 2147483647 when the next digit is added. "2147483648" is refused at its
    // tenth digit, while "0009600" gives 9600.
    qint64 nValue = 0;
    for (QChar ch : strItem) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return std::nullopt;
        nValue = nValue * 10 + (ch.unicode() - '0');
        if (nValue > std::numeric_limits<qint32>::max()) return std::nullopt;
    }
    // Signs are refused above, so only zero, however many digits it has, is turned away here.
    if (nValue <= 0) return std::nullopt;
    return static_cast<qint32>(nValue);
}

std::optional<CSerialPort::Parity> ParseParity(const QString& strItem) {
    // Also keeps strItem[0] below from reading an empty item.
    if (strItem.size() != 1) return std::nullopt;
    switch (strItem[0].toLower().unicode()) {
        case 'n':
            return CSerialPort::NoParity;
        case 'e':
            return CSerialPort::EvenParity;
        case 'o':
            return CSerialPort::OddParity;
        case 'm':
            return CSerialPort::MarkParity;
        case 's':
            return CSerialPort::SpaceParity;
        default:
            return std::nullopt;
    }
}

// Matches the exact text, so "08" is refused.
std::optional<CSerialPort::DataBits> ParseDataBits(const QString& strItem) {
    if (strItem == QLatin1String("5")) return CSerialPort::Data5;
    if (strItem == QLatin1String("6")) return CSerialPort::Data6;
    if (strItem == QLatin1String("7")) return CSerialPort::Data7;
    if (strItem == QLatin1String("8")) return CSerialPort::Data8;
    return std::nullopt;
}

// Compared as text because the enumerators are not the numbers they stand for: OneAndHalfStop is
// 3.
std::optional<CSerialPort::StopBits> ParseStopBits(const QString& strItem) {
    if (strItem == QLatin1String("1")) return CSerialPort::OneStop;
    if (strItem == QLatin1String("1.5")) return CSerialPort::OneAndHalfStop;
    if (strItem == QLatin1String("2")) return CSerialPort::TwoStop;
    return std::nullopt;
}

// "<item> "x" 不可用" or "<item>为空", so the user sees which item is at fault.
QString ItemFault(const QString& strWhat, const QString& strItem) {
    if (strItem.isEmpty()) return QStringLiteral("%1为空").arg(strWhat);
    // The two-argument arg() fills both places in one pass, so a "%1" typed by the user is shown
    // as typed and not replaced.
    return QStringLiteral("%1 \"%2\" 不可用").arg(strWhat, strItem);
}

void SetError(QString* pError, const QString& strText, const QString& strReason) {
    if (pError) *pError = QStringLiteral("串口设置 \"%1\" 无效: %2。").arg(strText, strReason);
}

}  // namespace

// Checks the items from left to right and stops at the first bad one, so the message names only
// that one. On success *pError is left as it was.
std::optional<CSerialSettings> ParseSerialSettings(const QString& strText, QString* pError) {
    // Empty parts are kept: "9600,,8,1" still has four items and is reported as an empty parity,
    // not as a wrong count.
    const QStringList items = strText.split(QLatin1Char(','));
    if (items.size() != 4) {
        SetError(pError, strText,
                 QStringLiteral("须为逗号分隔的四项 \"波特率,校验位,数据位,停止位\"，"
                                "如 \"115200,n,8,1\"，此处有 %1 项")
                     .arg(items.size()));
        return std::nullopt;
    }

    const QString strBaud = TrimBlanks(items[0]);
    const QString strParity = TrimBlanks(items[1]);
    const QString strData = TrimBlanks(items[2]);
    const QString strStop = TrimBlanks(items[3]);

    CSerialSettings settings;
    if (auto baud = ParseBaud(strBaud)) {
        settings.nBaudRate = *baud;
    } else {
        SetError(pError, strText,
                 ItemFault(QStringLiteral("波特率"), strBaud) +
                     QStringLiteral("，须为 1 到 2147483647 之间的十进制整数"));
        return std::nullopt;
    }
    if (auto parity = ParseParity(strParity)) {
        settings.parity = *parity;
    } else {
        SetError(pError, strText,
                 ItemFault(QStringLiteral("校验位"), strParity) +
                     QStringLiteral("，须为 n、e、o、m 或 s"));
        return std::nullopt;
    }
    if (auto dataBits = ParseDataBits(strData)) {
        settings.dataBits = *dataBits;
    } else {
        SetError(
            pError, strText,
            ItemFault(QStringLiteral("数据位"), strData) + QStringLiteral("，须为 5、6、7 或 8"));
        return std::nullopt;
    }
    // Each item is judged alone: "9600,n,8,1.5" parses, and a pair the device refuses shows up
    // only in ApplyLineSettings.
    if (auto stopBits = ParseStopBits(strStop)) {
        settings.stopBits = *stopBits;
    } else {
        SetError(
            pError, strText,
            ItemFault(QStringLiteral("停止位"), strStop) + QStringLiteral("，须为 1、1.5 或 2"));
        return std::nullopt;
    }
    return settings;
}

// Gives one fixed spelling, with no blanks and a lower-case parity: " 115200 , N,8,1" parsed and
// formatted again is "115200,n,8,1".
QString FormatSerialSettings(const CSerialSettings& settings) {
    QString strParity;
    switch (settings.parity) {
        case CSerialPort::NoParity:
            strParity = QStringLiteral("n");
            break;
        case CSerialPort::EvenParity:
            strParity = QStringLiteral("e");
            break;
        case CSerialPort::OddParity:
            strParity = QStringLiteral("o");
            break;
        case CSerialPort::MarkParity:
            strParity = QStringLiteral("m");
            break;
        case CSerialPort::SpaceParity:
            strParity = QStringLiteral("s");
            break;
        default:
            // Not a value the parser produces; "?" makes the text fail to parse back.
            strParity = QStringLiteral("?");
            break;
    }
    QString strStop;
    switch (settings.stopBits) {
        case CSerialPort::OneStop:
            strStop = QStringLiteral("1");
            break;
        case CSerialPort::OneAndHalfStop:
            strStop = QStringLiteral("1.5");
            break;
        case CSerialPort::TwoStop:
            strStop = QStringLiteral("2");
            break;
        default:
            strStop = QStringLiteral("?");
            break;
    }
    // The data bits enumerators equal their number, so the cast prints 8 for Data8; stop bits need
    // the switch above. No inserted string holds a percent sign, so the chained arg() calls cannot
    // disturb each other.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(settings.nBaudRate)
        .arg(strParity)
        .arg(static_cast<int>(settings.dataBits))
        .arg(strStop);
}
