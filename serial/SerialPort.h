// CSerialPort: the serial device under CMSComm. Qt SerialPort where Qt ships it; on Windows our
// own overlapped-I/O port with the same interface, as no Qt SerialPort is built there.
#pragma once

#ifdef PIXLANE_OWN_SERIAL_PORT
#include "serial/WinSerialPort.h"
using CSerialPort = CWinSerialPort;
#else
#include <QSerialPort>
using CSerialPort = QSerialPort;
#endif
