// Hexadecimal byte-pair text (the received text in "HEX" mode) turned back into bytes.
#pragma once

#include <QByteArray>
#include <cstdint>

// '0'-'9', 'A'-'F', 'a'-'f' give 0-15; every other character gives -1.
int8_t HexCharValue(int8_t ch);

// Reads pairs of hex digits from the start of text, skipping a blank before a pair.
// Stops at the first pair that is not two digits. Fills bytes and returns their count.
int32_t HexTextToBytes(QByteArray text, QByteArray& bytes);
// How many bytes HexTextToBytes would give, without building them: 保存 only needs the count,
// and at the receive limit the bytes would take hundreds of megabytes.
int32_t HexTextByteCount(const QByteArray& text);
