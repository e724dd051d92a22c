// Turns the hexadecimal text of the receive field back into bytes.
#include "frames/HexText.h"

#include <array>

namespace {

// One lookup per character: the text can be megabytes long.
constexpr std::array<int8_t, 256> MakeHexTable() {
    std::array<int8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = -1;
    }
    for (int i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<int8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<int8_t>(10 + i);
        table['a' + i] = static_cast<int8_t>(10 + i);
    }
    return table;
}

constexpr std::array<int8_t, 256> kHexTable = MakeHexTable();

}  // namespace

int8_t HexCharValue(int8_t ch) {
    // Bytes 128-255 arrive as negative values; index by the unsigned byte.
    return kHexTable[static_cast<uint8_t>(ch)];
}

namespace {

// Walks the pairs as HexTextToBytes describes, handing each byte to put; returns the count.
template <typename FnPut>
int32_t ReadHexPairs(const QByteArray& text, FnPut put, int32_t nMost = INT32_MAX) {
    const int32_t nLen = text.size();
    const auto* pText = reinterpret_cast<const uint8_t*>(text.constData());
    int32_t nCount = 0;
    int32_t i = 0;
    while (i < nLen && nCount < nMost) {
        const uint8_t h = pText[i];
        if (h == ' ') {
            ++i;
            continue;
        }
        ++i;
        if (i >= nLen) {
            break;
        }
        const int8_t hv = kHexTable[h];
        const int8_t lv = kHexTable[pText[i]];
        if (hv < 0 || lv < 0) {
            break;
        }
        put(nCount, static_cast<char>(hv * 16 + lv));
        ++i;
        ++nCount;
    }
    return nCount;
}

}  // namespace

int32_t HexTextToBytes(QByteArray text, QByteArray& bytes) {
    bytes.resize(text.size() / 2);
    char* pOut = bytes.data();
    const int32_t nCount = ReadHexPairs(text, [pOut](int32_t n, char c) { pOut[n] = c; });
    bytes.resize(nCount);
    return nCount;
}

int32_t HexTextByteCount(const QByteArray& text, int32_t nMost) {
    return ReadHexPairs(
        text, [](int32_t, char) {}, nMost);
}
