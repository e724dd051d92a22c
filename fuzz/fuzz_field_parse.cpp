// Fuzz target: ParseUnsignedField and ParseSignedField against a reference built on digit
// strings rather than arithmetic.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "app/FieldParse.h"
#include "fuzz/FuzzCheck.h"

namespace {

struct CCore {
    char16_t chSign = 0;    // '+', '-' or 0
    std::string strDigits;  // ASCII digits, leading zeros removed ("" for zero)
};

// The judged part of a field: its first kFieldParseChars units, blanks cut off both ends,
// split into an optional sign and a non-empty run of ASCII digits.
std::optional<CCore> ReferenceCore(const QString& strText, bool bMinusAllowed) {
    std::u16string text;
    for (int i = 0; i < strText.size() && i < kFieldParseChars; ++i)
        text += static_cast<char16_t>(strText[i].unicode());
    auto isBlank = [](char16_t ch) { return ch == u' ' || ch == u'\t'; };
    while (!text.empty() && isBlank(text.front())) text.erase(text.begin());
    while (!text.empty() && isBlank(text.back())) text.pop_back();

    CCore core;
    if (!text.empty() && (text[0] == u'+' || (bMinusAllowed && text[0] == u'-'))) {
        core.chSign = text[0];
        text.erase(text.begin());
    }
    if (text.empty()) return std::nullopt;
    for (char16_t ch : text) {
        if (ch < u'0' || ch > u'9') return std::nullopt;
        if (core.strDigits.empty() && ch == u'0') continue;
        core.strDigits += static_cast<char>(ch);
    }
    return core;
}

// Compares two digit strings without leading zeros as numbers.
int CompareDigits(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::optional<uint32_t> ReferenceUnsigned(const QString& strText, uint32_t nMax) {
    const std::optional<CCore> core = ReferenceCore(strText, false);
    if (!core) return std::nullopt;
    if (CompareDigits(core->strDigits, nMax == 0 ? "" : std::to_string(nMax)) > 0)
        return std::nullopt;
    return core->strDigits.empty() ? 0u : static_cast<uint32_t>(std::stoul(core->strDigits));
}

std::optional<int32_t> ReferenceSigned(const QString& strText) {
    const std::optional<CCore> core = ReferenceCore(strText, true);
    if (!core) return std::nullopt;
    const bool bNegative = core->chSign == u'-';
    const std::string strLimit = bNegative ? "2147483648" : "2147483647";
    if (CompareDigits(core->strDigits, strLimit) >= 0)
        return bNegative ? std::numeric_limits<int32_t>::min()
                         : std::numeric_limits<int32_t>::max();
    const int64_t nMagnitude = core->strDigits.empty() ? 0 : std::stoll(core->strDigits);
    return static_cast<int32_t>(bNegative ? -nMagnitude : nMagnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 5 || nSize > 512) return 0;
    uint32_t nMax = 0;
    std::memcpy(&nMax, pData, sizeof nMax);
    // Small limits are where the digit-by-digit stop matters; keep them common.
    if (pData[4] & 0x80) nMax %= 1000;
    const auto* pText = reinterpret_cast<const char*>(pData + 5);
    const int nText = static_cast<int>(nSize - 5);
    const QString strText = (pData[4] & 1)
                                ? QString(reinterpret_cast<const QChar*>(pText), nText / 2)
                                : QString::fromLatin1(pText, nText);

    FuzzRequire(ParseUnsignedField(strText, nMax) == ReferenceUnsigned(strText, nMax),
                "ParseUnsignedField differs from the reference");
    FuzzRequire(ParseSignedField(strText) == ReferenceSigned(strText),
                "ParseSignedField differs from the reference");
    return 0;
}
