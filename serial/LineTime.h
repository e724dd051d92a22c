// How long bytes take on the serial line and when they arrived, and how such a time reads.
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

// Received bytes up to nEnd (an offset into the bytes one take returned) arrived at nMs, on the
// clock of ArrivalClockMs.
struct CArrival {
    qsizetype nEnd = 0;
    int64_t nMs = 0;
};

// Now in milliseconds on the monotonic clock QElapsedTimer uses (its msecsSinceReference):
// a consumer with a QElapsedTimer of its own subtracts that timer's msecsSinceReference().
int64_t ArrivalClockMs();
