// How long bytes take on the serial line, and how such a time reads in the windows.
#pragma once

#include <QString>
#include <cstdint>

#include "serial/SerialSettings.h"

// Half bits one character takes on the line: a start bit, the data bits, the parity bit if
// any, and 1, 1.5 or 2 stop bits (halves, so that 1.5 stop bits stay whole).
int64_t CharacterHalfBits(const CSerialSettings& settings);

// Milliseconds nBytes take on the line at the settings' baud rate, rounded up.
int64_t LineTimeMs(const CSerialSettings& settings, int64_t nBytes);

// "3.4 秒" below 10 s, "42 秒" below a minute, "5 分 20 秒" beyond; always rounded up, so a
// time left never reads as done before it is.
QString DurationText(int64_t nMs);
