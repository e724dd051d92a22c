// The display form of received bytes, written straight into the text's storage.
#include "serial/ReceiveFormat.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>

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

// Qt 5 byte arrays index with int and keep a header and a terminating zero in the same block.
constexpr int64_t kMaxByteArraySize = std::numeric_limits<int>::max() - 64;

}  // namespace

qsizetype ReceiveRoom(qsizetype nRaw, qsizetype nText, qsizetype nIncoming, qsizetype nLimit,
                      bool bHex) {
    const int64_t nRawRoom = std::max<int64_t>(0, int64_t{nLimit} - nRaw);
    const int64_t nTextRoom =
        std::max<int64_t>(0, int64_t{nLimit} * ReceiveTextPerByte(true) - nText) /
        ReceiveTextPerByte(bHex);
    return static_cast<qsizetype>(std::min<int64_t>({nIncoming, nRawRoom, nTextRoom}));
}

void ReserveReceiveStore(QByteArray& store, qsizetype nSize, qsizetype nMost) {
    if (nSize > kMaxByteArraySize) throw std::bad_alloc();
    const int64_t nCapacity = store.capacity();
    if (nSize <= nCapacity) {
        // A shared store would be copied by the append, with Qt's growth: copy it here instead.
        if (!store.isDetached()) store.reserve(static_cast<int>(nCapacity));
        return;
    }
    constexpr int64_t kMinStep = 64 << 10;
    int64_t nGrown = std::max<int64_t>(nSize, nCapacity + std::max(kMinStep, nCapacity / 2));
    if (nSize <= nMost) nGrown = std::min<int64_t>(nGrown, nMost);
    nGrown = std::min(nGrown, kMaxByteArraySize);
    // Qt reports a failed allocation by throwing std::bad_alloc, before changing anything.
    store.reserve(static_cast<int>(nGrown));
}

void AppendReceiveText(QByteArray& strText, const QByteArray& bytes, bool bHex,
                       qsizetype nMostChars) {
    const qsizetype nOld = strText.size();
    const int64_t nNew = int64_t{nOld} + int64_t{bytes.size()} * ReceiveTextPerByte(bHex);
    if (nNew > kMaxByteArraySize) throw std::bad_alloc();
    ReserveReceiveStore(strText, static_cast<qsizetype>(nNew), nMostChars);
    const auto* pIn = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (bHex) {
        strText.resize(static_cast<int>(nNew));
        char* pOut = strText.data() + nOld;
        for (qsizetype i = 0; i < bytes.size(); ++i, pOut += 3) {
            const char* pGroup = &kHexGroups[pIn[i] * 3];
            pOut[0] = pGroup[0];
            pOut[1] = pGroup[1];
            pOut[2] = pGroup[2];
        }
        return;
    }
    strText.resize(static_cast<int>(nNew));
    char* pOut = strText.data() + nOld;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (pIn[i] != 0) *pOut++ = static_cast<char>(pIn[i]);
    strText.resize(pOut - strText.constData());
}
