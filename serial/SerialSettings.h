// The serial settings text "baud,parity,data,stop", e.g. "115200,n,8,1".
#pragma once

#include "serial/SerialPort.h"
#include <QString>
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
