// Line time of bytes at a baud rate, and its text.
#include "serial/LineTime.h"

#include <QElapsedTimer>
#include <algorithm>

int64_t CharacterHalfBits(const CSerialSettings& settings) {
    const int64_t nStopHalves = settings.stopBits == CSerialPort::TwoStop          ? 4
                                : settings.stopBits == CSerialPort::OneAndHalfStop ? 3
                                                                                   : 2;
    // 8 data bits, no parity and one stop bit give 2 * (1 + 8) + 2 = 20 half bits.
    return 2 * (1 + static_cast<int64_t>(settings.dataBits) +
                (settings.parity == CSerialPort::NoParity ? 0 : 1)) +
           nStopHalves;
}

int64_t LineTimeMs(const CSerialSettings& settings, int64_t nBytes) {
    // A rate of 0 would otherwise divide by zero below.
    const int64_t nBaud = std::max<int64_t>(settings.nBaudRate, 1);
    // Adding the divisor less one rounds up: one 20-half-bit character at 9600 baud gives 39199 /
    // 19200 = 2 ms.
    return (nBytes * CharacterHalfBits(settings) * 1000 + 2 * nBaud - 1) / (2 * nBaud);
}

QString DurationText(int64_t nMs) {
    nMs = std::max<int64_t>(nMs, 0);
    const int64_t nTenths = (nMs + 99) / 100;
    // Testing the rounded tenths sends 9901 ms (100 tenths) on to read "10 秒", not "10.0 秒".
    if (nTenths < 100) return QStringLiteral("%1.%2 秒").arg(nTenths / 10).arg(nTenths % 10);
    const int64_t nSeconds = (nMs + 999) / 1000;
    if (nSeconds < 60) return QStringLiteral("%1 秒").arg(nSeconds);
    return QStringLiteral("%1 分 %2 秒").arg(nSeconds / 60).arg(nSeconds % 60);
}

int64_t ArrivalClockMs() {
    QElapsedTimer clock;
    // The timer was started just now, so its start time is the current time.
    clock.start();
    return clock.msecsSinceReference();
}
