// The display form of received bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "serial/ReceiveFormat.h"

namespace {

struct CFormatCase {
    QByteArray before;
    QByteArray bytes;
    bool bHex;
    QByteArray expected;
};

TEST(ReceiveFormat, AppendsTheDisplayFormOfEachByte) {
    const CFormatCase kCases[] = {
        {"", QByteArray("\x00\x41\xFF", 3), true, "00 41 FF "},
        {"", QByteArray("\x00\x41\xFF", 3), false, "A\xFF"},
        {"7E ", "\x0a", true, "7E 0A "},
        {"ab", QByteArray(4, '\0'), false, "ab"},
        {"x", "", true, "x"},
        {"", "\x7f\x80\x9f", false, "\x7f\x80\x9f"},
    };
    for (const CFormatCase& c : kCases) {
        QByteArray text = c.before;
        AppendReceiveText(text, c.bytes, c.bHex);
        EXPECT_EQ(text, c.expected) << c.expected.toHex().toStdString();
    }
}

TEST(ReceiveFormat, EveryByteValueHasItsOwnGroup) {
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    QByteArray text;
    AppendReceiveText(text, all, true);
    ASSERT_EQ(text.size(), 768);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(text.mid(i * 3, 3),
                  QByteArray::number(i, 16).rightJustified(2, '0').toUpper() + ' ');
}

TEST(ReceiveFormat, RoomStopsBothStoresAtTheLimit) {
    struct CCase {
        const char* pszName;
        qsizetype nRaw, nText, nIncoming, nLimit;
        bool bHex;
        qsizetype nExpected;
    };
    constexpr qsizetype kBig = kMaxReceiveBytes;
    const CCase kCases[] = {
        {"empty stores take all", 0, 0, 100, 1000, true, 100},
        {"exactly up to the limit", 900, 2700, 100, 1000, true, 100},
        {"a chunk is cut at the limit", 950, 2850, 100, 1000, true, 50},
        {"full takes nothing", 1000, 3000, 100, 1000, true, 0},
        {"past the limit takes nothing", 1200, 3600, 5, 1000, false, 0},
        {"a pasted-in long text stops hex early", 10, 2990, 100, 1000, true, 3},
        {"character text is one a byte", 10, 2990, 100, 1000, false, 10},
        {"at the real limit", kBig - 1, 3 * (kBig - 1), 4096, kBig, true, 1},
        {"huge counts do not overflow", 0, 0, qsizetype{1} << 40, kBig, true, kBig},
    };
    for (const CCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(ReceiveRoom(c.nRaw, c.nText, c.nIncoming, c.nLimit, c.bHex), c.nExpected);
    }
    // The text of a full buffer stays far inside what a byte array can index.
    EXPECT_LT(ReceiveTextPerByte(true) * kMaxReceiveBytes, qsizetype{1} << 30);
}

// The stores' growth: by half, never past their share of the limit, never Qt's doubling.
TEST(ReceiveFormat, StoresGrowByHalfAndStopAtTheirShare) {
    constexpr qsizetype kMost = 10 << 20;
    QByteArray store;
    qsizetype nLastCapacity = 0;
    int nGrowths = 0;
    // Appends in pieces as the receive path does, up to exactly the share.
    for (qsizetype nSize = 4093; nSize <= kMost; nSize = std::min(kMost, nSize + 4093)) {
        ReserveReceiveStore(store, nSize, kMost);
        ASSERT_GE(store.capacity(), nSize);
        if (store.capacity() != nLastCapacity) {
            ++nGrowths;
            // Half again (at least 64 KiB), or just what the share leaves.
            if (nLastCapacity > 0 && store.capacity() < kMost) {
                EXPECT_EQ(store.capacity(),
                          nLastCapacity + std::max<qsizetype>(64 << 10, nLastCapacity / 2));
            }
            nLastCapacity = store.capacity();
        }
        store.resize(nSize);
        ASSERT_EQ(store.capacity(), nLastCapacity) << "the append itself grew the store";
        if (nSize == kMost) break;
    }
    // Full to the byte, not rounded up to 16 MiB; a handful of copies on the way.
    EXPECT_EQ(store.capacity(), kMost);
    EXPECT_LT(nGrowths, 20);

    // Past the share (a text pasted long) it still grows, by half.
    ReserveReceiveStore(store, kMost + 1, kMost);
    EXPECT_EQ(store.capacity(), kMost + kMost / 2);

    // A store shared with a copy gets its own block here, not at the append with Qt's growth.
    QByteArray shared = store;
    ReserveReceiveStore(store, store.size() + 1, kMost);
    EXPECT_TRUE(store.isDetached());
    EXPECT_EQ(store.capacity(), kMost + kMost / 2);

    // The hex text grows the same way through AppendReceiveText.
    QByteArray text;
    AppendReceiveText(text, QByteArray(1000, '\x41'), true, 3000);
    EXPECT_EQ(text.capacity(), 3000);
}

}  // namespace
