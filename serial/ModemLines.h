// CModemLines: the state of a serial port's modem lines, as the port reads it.
#pragma once

struct CModemLines {
    // The port answered: false on a closed port or one without modem lines (a pseudo-terminal),
    // where the rest says nothing.
    bool bRead = false;
    // Driven by the PC.
    bool bDtr = false;
    bool bRts = false;
    // Driven by the device.
    bool bCts = false;
    bool bDsr = false;
    bool bDcd = false;
    bool bRi = false;

    bool operator==(const CModemLines&) const = default;
};
