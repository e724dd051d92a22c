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

int32_t HexTextToBytes(QByteArray text, QByteArray& bytes) {
    const int32_t nLen = text.size();
    const auto* pText = reinterpret_cast<const uint8_t*>(text.constData());
    bytes.resize(nLen / 2);
    char* pOut = bytes.data();
    int32_t nCount = 0;
    int32_t i = 0;
    while (i < nLen) {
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
        pOut[nCount] = static_cast<char>(hv * 16 + lv);
        ++i;
        ++nCount;
    }
    bytes.resize(nCount);
    return nCount;
}
