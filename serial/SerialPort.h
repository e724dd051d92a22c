// CSerialPort: the serial device under CMSComm. Qt SerialPort where Qt ships it; on Windows our
// own overlapped-I/O port with the same interface, as no Qt SerialPort is built there.
#pragma once

#include <QString>

#include "serial/LineErrors.h"
#include "serial/ModemLines.h"

#ifdef PIXLANE_OWN_SERIAL_PORT
#include "serial/WinSerialPort.h"
using CSerialPort = CWinSerialPort;
#else
#include <QSerialPort>
using CSerialPort = QSerialPort;
#endif

struct CSerialSettings;

// Applies baud rate, parity, data and stop bits (and no flow control) to an open port, on
// Windows as one device state. On a refusal returns false with the reason in *pReason (the
// item or the pair refused, or the system's text); the port's error is cleared.
bool ApplyLineSettings(CSerialPort& port, const CSerialSettings& settings, QString* pReason);

// The line errors the driver has counted on the port's device: since it opened on Windows,
// since the device appeared on Linux (TIOCGICOUNT). bCounted is false where the driver does
// not count them: a pseudo-terminal, a closed port.
CLineErrors ReadLineErrors(const CSerialPort& port);

// The modem lines of the open port: on Linux as the driver reports them (TIOCMGET); on Windows
// CTS, DSR, RI and DCD from the driver and DTR and RTS as the port set them. Asked directly, so
// a port without modem lines raises no port error each time it is asked.
CModemLines ReadModemLines(const CSerialPort& port);
