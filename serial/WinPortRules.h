// CWinPortRules: what the Windows port decides without calling Windows (its types, the device
// state an open asks for, the output still pending, what a system error means), so that it
// builds and is tested on Linux as well.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <mutex>
#include <vector>

#include "serial/LineErrors.h"

class CWinPortRules {
public:
    // Values as in QSerialPort, so settings code reads the same on both.
    enum Direction { Input = 1, Output = 2, AllDirections = Input | Output };
    enum DataBits { Data5 = 5, Data6 = 6, Data7 = 7, Data8 = 8, UnknownDataBits = -1 };
    enum Parity {
        NoParity = 0,
        EvenParity = 2,
        OddParity = 3,
        SpaceParity = 4,
        MarkParity = 5,
        UnknownParity = -1
    };
    enum StopBits { OneStop = 1, OneAndHalfStop = 3, TwoStop = 2, UnknownStopBits = -1 };
    enum FlowControl { NoFlowControl, HardwareControl, SoftwareControl, UnknownFlowControl = -1 };
    enum SerialPortError {
        NoError,
        DeviceNotFoundError,
        PermissionError,
        OpenError,
        ParityError,
        FramingError,
        BreakConditionError,
        WriteError,
        ReadError,
        ResourceError,
        UnsupportedOperationError,
        UnknownError,
        TimeoutError,
        NotOpenError
    };

    // The whole line setting, applied to the driver as one.
    struct SLine {
        qint32 nBaudRate = 9600;
        DataBits dataBits = Data8;
        Parity parity = NoParity;
        StopBits stopBits = OneStop;
        FlowControl flowControl = NoFlowControl;
    };

    // The DCB fields the port sets, with the values winbase.h gives them (checked against it
    // where it is included); the rest stay as the driver reported them.
    struct SDcbFields {
        quint32 nBaudRate = 0;
        quint8 nByteSize = 8;
        quint8 nParity = 0;    // NOPARITY 0, ODDPARITY 1, EVENPARITY 2, MARKPARITY 3, SPACEPARITY 4
        quint8 nStopBits = 0;  // ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2
        bool bParity = false;
        bool bOutxCtsFlow = false;
        quint8 nRtsControl = 1;  // RTS_CONTROL_DISABLE 0, _ENABLE 1, _HANDSHAKE 2
        quint8 nDtrControl = 1;  // DTR_CONTROL_DISABLE 0, _ENABLE 1
        bool bOutX = false;
        bool bInX = false;
        bool operator==(const SDcbFields&) const = default;
    };

    // What the port was doing when the system refused: the same code means different things.
    enum class EAction { Open, Configure, Read, Write, Wait, ModemLine };

    // Windows' own refusals, checked before the driver sees them: 1.5 stop bits with 6-8 data
    // bits, 2 with 5. Empty when the pair is allowed, else a message naming it.
    static QString RefusedPair(DataBits dataBits, StopBits stopBits);
    // The path CreateFile opens: bare COM<N> names get the device prefix, full paths are kept.
    static QString DevicePath(const QString& strName);

    // The device state for a line and the modem lines asked for, all in one SetCommState: set
    // one after the other, DTR and RTS pass through states the device reacts to (DTR low with
    // RTS high resets an ESP32 behind the usual auto-reset circuit). RTS is the driver's under
    // hardware flow control.
    static SDcbFields DcbFields(const SLine& line, bool bDtr, bool bRts);

    // Bytes the driver holds beyond the write in flight, which bytesToWrite() already counts:
    // serial.sys counts a pending write in its output queue (cbOutQue), USB drivers often do
    // not, so what goes past it is the driver's own. -1 (the driver cannot tell) stays -1.
    static qint64 DriverQueueBeyond(qint64 nDriverQueue, qint64 nInFlight);

    // The one map from a system error code (GetLastError) to the port's error kind.
    // bOwnHandleLingers: this process's own port thread still holds the device (a close that
    // gave up on a hung driver), which is why an open is refused.
    static SerialPortError ErrorKind(EAction action, quint32 nCode, bool bOwnHandleLingers = false);
    // The text for it: the system's own reason (strSystem), with what it means for the port
    // where the kind says more than the system's text does.
    static QString ErrorText(SerialPortError error, EAction action, const QString& strSystem,
                             bool bOwnHandleLingers = false);

    // Adds one ClearCommError report (its CE_* flags) to the counts: each kind at most once,
    // however many bytes it concerned, as the driver says no more.
    static void CountErrorReport(CLineErrors& errors, quint32 nFlags);

    // Ports whose close gave up on a hung driver: their thread, and the device, live on until
    // the driver lets go (the thread's share of pIo ends then). Only to tell such a port from
    // one another program holds.
    class CLingeringPorts {
    public:
        void Note(const std::shared_ptr<void>& pIo, const QString& strPath);
        // A port noted under this path (as Windows compares them: in any case) still lives.
        bool StillHeld(const QString& strPath);

    private:
        std::mutex m_mutex;
        std::vector<std::pair<std::weak_ptr<void>, QString>> m_ports;
    };

    // Bytes asked of the driver for its input queue (SetupComm), and what the port settles for
    // when a driver refuses that much. The port's thread empties the queue as bytes arrive, so
    // it only has to bridge a thread kept from running: at 15 Mbaud (1.5 MB/s) 1 MiB is about
    // 700 ms, where 64 KiB was 45 ms and users of a CH9114 at that rate needed about 300 KB to
    // stop losing bytes. serial.sys takes it from non-paged memory, once per open port; USB
    // drivers may keep a queue of their own size regardless.
    static constexpr quint32 kDriverInputQueue = quint32{1} << 20;
    static constexpr quint32 kDriverInputQueueFallback = 65536;
    static constexpr quint32 kDriverOutputQueue = 4096;
};
