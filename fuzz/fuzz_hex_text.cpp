// Fuzz target: HexTextToBytes, HexTextByteCount and HexCharValue against a plain reference reader
// of hex pairs.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "frames/HexText.h"
#include "fuzz/FuzzCheck.h"

namespace {

int ReferenceDigit(uint8_t ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Blanks before a pair are skipped; reading stops at the first pair that is not two digits,
// or when fewer than two characters are left.
QByteArray ReferenceBytes(const uint8_t* pText, size_t nSize) {
    QByteArray bytes;
    size_t i = 0;
    for (;;) {
        while (i < nSize && pText[i] == ' ') ++i;
        if (nSize - i < 2) break;
        const int nHigh = ReferenceDigit(pText[i]);
        const int nLow = ReferenceDigit(pText[i + 1]);
        if (nHigh < 0 || nLow < 0) break;
        bytes.append(static_cast<char>(nHigh * 16 + nLow));
        i += 2;
    }
    return bytes;
}

void CheckDigitTable() {
    for (int ch = 0; ch < 256; ++ch)
        FuzzRequire(
            HexCharValue(static_cast<int8_t>(ch)) == ReferenceDigit(static_cast<uint8_t>(ch)),
            "HexCharValue differs from the reference digit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const bool s_bTableChecked = (CheckDigitTable(), true);
    (void)s_bTableChecked;
    if (nSize > (size_t{1} << 20)) return 0;

    // Raw data without a copy: a read past the input's end lands in ASan's red zone.
    const QByteArray text =
        QByteArray::fromRawData(reinterpret_cast<const char*>(pData), static_cast<int>(nSize));
    QByteArray bytes("left over from an earlier call");
    const int32_t nCount = HexTextToBytes(text, bytes);

    const QByteArray expected = ReferenceBytes(pData, nSize);
    FuzzRequire(nCount == expected.size(), "count differs from the reference");
    FuzzRequire(bytes.size() == nCount, "bytes and count disagree");
    FuzzRequire(bytes == expected, "bytes differ from the reference");
    FuzzRequire(HexTextByteCount(text) == nCount, "counting differs from converting");
    const int32_t nMost = nCount / 2;
    FuzzRequire(HexTextByteCount(text, nMost) == nMost, "counting goes past the most asked for");
    return 0;
}
