// Fuzz target: ParseSerialSettings against a reference reader, and its round trip through
// FormatSerialSettings.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "serial/SerialSettings.h"

namespace {

// The first byte picks how the rest becomes text, so the fuzzer reaches any UTF-16 unit.
QString TextFromInput(const uint8_t* pData, size_t nSize) {
    // Returns before pData[0] is read; with no bytes there is no selector, and nSize - 1 would
    // wrap around.
    if (nSize == 0) return {};
    const auto* pRest = reinterpret_cast<const char*>(pData + 1);
    const int nRest = static_cast<int>(nSize - 1);
    switch (pData[0] % 3) {
        case 0:
            return QString::fromUtf8(pRest, nRest);
        case 1:
            return QString::fromLatin1(pRest, nRest);
        default:
            // Takes the bytes as raw UTF-16 units, so lone surrogates can occur; an odd last byte
            // is dropped by the division.
            return QString(reinterpret_cast<const QChar*>(pRest), nRest / 2);
    }
}

// Cuts spaces and tabs off both ends only. A blank inside an item stays, so "96 00" is later
// refused at its space.
std::u16string Trim(std::u16string item) {
    auto isBlank = [](char16_t ch) { return ch == u' ' || ch == u'\t'; };
    while (!item.empty() && isBlank(item.front())) item.erase(item.begin());
    while (!item.empty() && isBlank(item.back())) item.pop_back();
    return item;
}

// Splits the text at commas into baud rate, parity, data bits and stop bits, in that order, and
// refuses it at the first item that does not fit. " 9600,e , 7,1.5" gives 9600, EvenParity, Data7
// and OneAndHalfStop.
std::optional<CSerialSettings> ReferenceParse(const QString& strText) {
    // Starts with one empty item, so the count is commas plus one: "9600,n,8," still has four
    // items, the last one empty, and fails at the stop bits.
    std::vector<std::u16string> items(1);
    for (QChar ch : strText) {
        if (ch == QLatin1Char(','))
            items.emplace_back();
        else
            items.back() += static_cast<char16_t>(ch.unicode());
    }
    if (items.size() != 4) return std::nullopt;
    for (auto& item : items) item = Trim(item);

    CSerialSettings settings;
    if (items[0].empty()) return std::nullopt;
    int64_t nBaud = 0;
    for (char16_t ch : items[0]) {
        if (ch < u'0' || ch > u'9') return std::nullopt;
        nBaud = nBaud * 10 + (ch - u'0');
        // Checked after each digit, so the value before a step is at most 2147483647 and the step
        // reaches at most 21474836479, which fits int64_t. Leading zeros pass: "0096" reads as 96.
        if (nBaud > INT32_MAX) return std::nullopt;
    }
    if (nBaud == 0) return std::nullopt;
    settings.nBaudRate = static_cast<qint32>(nBaud);

    // Exactly one unit is required, which also makes the [0] below valid.
    if (items[1].size() != 1) return std::nullopt;
    switch (items[1][0]) {
        case u'n':
        case u'N':
            settings.parity = QSerialPort::NoParity;
            break;
        case u'e':
        case u'E':
            settings.parity = QSerialPort::EvenParity;
            break;
        case u'o':
        case u'O':
            settings.parity = QSerialPort::OddParity;
            break;
        case u'm':
        case u'M':
            settings.parity = QSerialPort::MarkParity;
            break;
        case u's':
        case u'S':
            settings.parity = QSerialPort::SpaceParity;
            break;
        default:
            return std::nullopt;
    }

    // Items are compared as whole text, not as numbers, so "08" or "1.0" is refused.
    const std::u16string kDataBits[] = {u"5", u"6", u"7", u"8"};
    const QSerialPort::DataBits kDataValues[] = {QSerialPort::Data5, QSerialPort::Data6,
                                                 QSerialPort::Data7, QSerialPort::Data8};
    const std::u16string kStopBits[] = {u"1", u"1.5", u"2"};
    const QSerialPort::StopBits kStopValues[] = {QSerialPort::OneStop, QSerialPort::OneAndHalfStop,
                                                 QSerialPort::TwoStop};
    bool bFound = false;
    for (int i = 0; i < 4; ++i) {
        if (items[2] != kDataBits[i]) continue;
        settings.dataBits = kDataValues[i];
        bFound = true;
    }
    if (!bFound) return std::nullopt;
    // Cleared for reuse; otherwise the data bits match would let any stop bits text through.
    bFound = false;
    for (int i = 0; i < 3; ++i) {
        if (items[3] != kStopBits[i]) continue;
        settings.stopBits = kStopValues[i];
        bFound = true;
    }
    if (!bFound) return std::nullopt;
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize > 4096) return 0;
    const QString strText = TextFromInput(pData, nSize);

    // A marker that shows whether a refusal really replaced the message.
    QString strError = QStringLiteral("untouched");
    const std::optional<CSerialSettings> settings = ParseSerialSettings(strText, &strError);
    const std::optional<CSerialSettings> expected = ReferenceParse(strText);
    FuzzRequire(settings.has_value() == expected.has_value(),
                "accepts what the reference refuses, or the reverse");
    FuzzRequire(ParseSerialSettings(strText, nullptr) == settings,
                "a null error pointer changes the result");

    if (!settings) {
        FuzzRequire(strError != QLatin1String("untouched"), "refused without a message");
        FuzzRequire(strError.contains(strText), "the message does not quote the text");
        return 0;
    }
    // Both optionals hold a value here: the has_value comparison above passed and the refused case
    // has returned.
    FuzzRequire(*settings == *expected, "parsed values differ from the reference");
    const QString strFormatted = FormatSerialSettings(*settings);
    const std::optional<CSerialSettings> again = ParseSerialSettings(strFormatted, nullptr);
    FuzzRequire(again.has_value() && *again == *settings, "the formatted text does not parse back");
    // Compared with the first formatted text, not with strText, since blanks, letter case and
    // leading zeros let many inputs mean the same settings.
    FuzzRequire(FormatSerialSettings(*again) == strFormatted, "formatting is not stable");
    return 0;
}
