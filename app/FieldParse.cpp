// Turns the text of a dialog edit field into a number, following the classic dialog rules.
#include "app/FieldParse.h"

#include <limits>

namespace {

bool IsBlank(QChar ch) {
    return ch == QLatin1Char(' ') || ch == QLatin1Char('\t');
}

// Only ASCII digits count: QChar::isDigit would also accept full-width and other scripts.
bool IsAsciiDigit(QChar ch) {
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

// What gets judged: the first kFieldParseChars characters, blanks cut off both ends.
QStringView FieldCore(const QString& strText) {
    QStringView view = QStringView(strText).left(kFieldParseChars);
    while (!view.isEmpty() && IsBlank(view.front())) view = view.mid(1);
    while (!view.isEmpty() && IsBlank(view.back())) view.chop(1);
    return view;
}

bool AllDigits(QStringView digits) {
    if (digits.isEmpty()) return false;
    for (QChar ch : digits) {
        if (!IsAsciiDigit(ch)) return false;
    }
    return true;
}

}  // namespace

std::optional<uint32_t> ParseUnsignedField(const QString& strText, uint32_t nMax) {
    QStringView digits = FieldCore(strText);
    if (!digits.isEmpty() && digits.front() == QLatin1Char('+')) digits = digits.mid(1);
    if (!AllDigits(digits)) return std::nullopt;

    uint64_t nValue = 0;
    for (QChar ch : digits) {
        nValue = nValue * 10 + (ch.unicode() - '0');
        // Stopping as soon as nMax is passed also keeps long digit runs from overflowing.
        if (nValue > nMax) return std::nullopt;
    }
    return static_cast<uint32_t>(nValue);
}

std::optional<int32_t> ParseSignedField(const QString& strText) {
    QStringView digits = FieldCore(strText);
    bool bNegative = false;
    if (!digits.isEmpty() &&
        (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-'))) {
        bNegative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (!AllDigits(digits)) return std::nullopt;

    // Saturating just past the 32-bit range is enough to clamp, whatever the digit count.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t nMagnitude = 0;
    for (QChar ch : digits) {
        nMagnitude = nMagnitude * 10 + (ch.unicode() - '0');
        if (nMagnitude > kLimit) nMagnitude = kLimit;
    }
    const int64_t nValue = bNegative ? -nMagnitude : nMagnitude;
    if (nValue > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (nValue < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(nValue);
}
