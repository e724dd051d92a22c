// CLineErrors: the receive errors a serial driver counts, in the units that driver counts them.
#pragma once

#include <QString>
#include <QtGlobal>

struct CLineErrors {
    // What one count is. Linux's TIOCGICOUNT counts damaged characters (framing, parity), the
    // characters its buffer dropped, and overruns and breaks as they happen; Windows'
    // ClearCommError only says which kinds occurred since it was last asked, so there each
    // count is one such report, however many bytes it concerned.
    enum class EUnit { Characters, Reports };

    qint64 nOverrun = 0;        // the UART took a byte before the last was fetched
    qint64 nBufferOverrun = 0;  // the driver's input queue was full
    qint64 nFraming = 0;        // no stop bit where one belonged
    qint64 nParity = 0;
    qint64 nBreak = 0;
    // The driver counts them at all (a pseudo-terminal, a USB CDC driver on Linux do not).
    bool bCounted = false;
    EUnit unit = EUnit::Characters;

    qint64 Total() const { return nOverrun + nBufferOverrun + nFraming + nParity + nBreak; }
    // The counts since base was read (both from the same device).
    CLineErrors Since(const CLineErrors& base) const;
    // What is counted, named in its unit: "线路错误 3 (溢出 2 次, 帧错误 1 字节)" on Linux,
    // "线路错误报告 3 次 (溢出 2, 帧错误 1)" on Windows, "线路错误 0", or "" when nothing is
    // counted.
    QString Text() const;
};
