// CLineErrors: the receive errors a serial driver counts, each a byte lost or damaged on the line.
#pragma once

#include <QString>
#include <QtGlobal>

struct CLineErrors {
    qint64 nOverrun = 0;        // the UART took a byte before the last was fetched
    qint64 nBufferOverrun = 0;  // the driver's input queue was full
    qint64 nFraming = 0;        // no stop bit where one belonged
    qint64 nParity = 0;
    qint64 nBreak = 0;
    // The driver counts them at all (a pseudo-terminal, a USB CDC driver on Linux do not).
    bool bCounted = false;

    qint64 Total() const { return nOverrun + nBufferOverrun + nFraming + nParity + nBreak; }
    // The counts since base was read (both from the same device).
    CLineErrors Since(const CLineErrors& base) const;
    // "线路错误 3 (溢出 2, 帧错误 1)", "线路错误 0", or "" when nothing is counted.
    QString Text() const;
};
