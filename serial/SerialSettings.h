// The serial settings text "baud,parity,data,stop", e.g. "115200,n,8,1".
#pragma once

#include "serial/SerialPort.h"
#include <QString>
#include <cstdint>
#include <optional>

struct CSerialSettings {
    qint32 nBaudRate = 9600;
    CSerialPort::Parity parity = CSerialPort::NoParity;
    CSerialPort::DataBits dataBits = CSerialPort::Data8;
    CSerialPort::StopBits stopBits = CSerialPort::OneStop;

    bool operator==(const CSerialSettings&) const = default;
};

// Parity n/e/o/m/s in either case; data bits 5-8; stop bits 1, 1.5 or 2; any positive baud.
// Blanks around each item are allowed. On a malformed text returns nothing and puts a
// message saying what is wrong in *pError.
std::optional<CSerialSettings> ParseSerialSettings(const QString& strText, QString* pError);

// The text form of settings, as ParseSerialSettings reads it.
QString FormatSerialSettings(const CSerialSettings& settings);

// Milliseconds that nBytes take on the line with these settings, rounded up: each character
// carries a start bit, its data bits, the parity bit if any, and its stop bits.
int64_t SerialLineMs(const CSerialSettings& settings, int64_t nBytes);

// A time on the line for people, in whole seconds rounded up: "20 秒", "5 分 20 秒".
QString DurationText(int64_t nMs);
