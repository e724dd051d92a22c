// The display form of received bytes.
#include <gtest/gtest.h>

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

}  // namespace
