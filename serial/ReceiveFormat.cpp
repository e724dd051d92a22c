// The display form of received bytes, written straight into the text's storage.
#include "serial/ReceiveFormat.h"

#include <array>

namespace {

constexpr std::array<char, 256 * 3> MakeHexGroups() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<char, 256 * 3> groups{};
    for (int b = 0; b < 256; ++b) {
        groups[b * 3] = kDigits[b >> 4];
        groups[b * 3 + 1] = kDigits[b & 15];
        groups[b * 3 + 2] = ' ';
    }
    return groups;
}
constexpr std::array<char, 256 * 3> kHexGroups = MakeHexGroups();

}  // namespace

void AppendReceiveText(QByteArray& strText, const QByteArray& bytes, bool bHex) {
    const qsizetype nOld = strText.size();
    const auto* pIn = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (bHex) {
        strText.resize(nOld + bytes.size() * 3);
        char* pOut = strText.data() + nOld;
        for (qsizetype i = 0; i < bytes.size(); ++i, pOut += 3) {
            const char* pGroup = &kHexGroups[pIn[i] * 3];
            pOut[0] = pGroup[0];
            pOut[1] = pGroup[1];
            pOut[2] = pGroup[2];
        }
        return;
    }
    strText.resize(nOld + bytes.size());
    char* pOut = strText.data() + nOld;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (pIn[i] != 0) *pOut++ = static_cast<char>(pIn[i]);
    strText.resize(pOut - strText.constData());
}
