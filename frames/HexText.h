// Hexadecimal byte-pair text (the received text in "HEX" mode) turned back into bytes.
#pragma once

#include <QByteArray>
#include <climits>
#include <cstdint>

// '0'-'9', 'A'-'F', 'a'-'f' give 0-15; every other character gives -1.
int8_t HexCharValue(int8_t ch);

// Reads pairs of hex digits from the start of text, skipping a blank before a pair.
// Stops at the first pair that is not two digits. Fills bytes and returns their count.
int32_t HexTextToBytes(QByteArray text, QByteArray& bytes);
// How many bytes HexTextToBytes would give, without building them, stopping at nMost: 保存
// only needs to know how far a frame's bytes go, and at the receive limit the bytes would take
// hundreds of megabytes and the text is 768 MiB long.
int32_t HexTextByteCount(const QByteArray& text, int32_t nMost = INT32_MAX);
