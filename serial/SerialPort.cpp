// The parts of driving a serial device that differ between Qt SerialPort and our Windows port.
#include "serial/SerialPort.h"

#include "serial/SerialSettings.h"

#ifndef PIXLANE_OWN_SERIAL_PORT
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

bool ApplyLineSettings(CSerialPort& port, const CSerialSettings& settings, QString* pReason) {
#ifdef PIXLANE_OWN_SERIAL_PORT
    // One device state: one field at a time passes through pairs Windows refuses (from
    // "…,5,1.5" to "…,8,1" via 8 data bits with 1.5 stop bits).
    CSerialPort::SLine line;
    line.nBaudRate = settings.nBaudRate;
    line.parity = settings.parity;
    line.dataBits = settings.dataBits;
    line.stopBits = settings.stopBits;
    line.flowControl = CSerialPort::NoFlowControl;
    if (port.setLine(line)) return true;
    *pReason = port.errorString();
    port.clearError();
    return false;
#else
    // Flow control stays off: a pseudo-terminal or a three-wire cable has no modem lines.
    const struct {
        bool bApplied;
        const char* pszItem;
    } steps[] = {
        {port.setBaudRate(settings.nBaudRate), "波特率"},
        {port.setParity(settings.parity), "校验位"},
        {port.setDataBits(settings.dataBits), "数据位"},
        {port.setStopBits(settings.stopBits), "停止位"},
        {port.setFlowControl(CSerialPort::NoFlowControl), "流控制"},
    };
    for (const auto& step : steps) {
        if (step.bApplied) continue;
        // Some drivers refuse without an error code (a pseudo-terminal is always 8 data bits).
        *pReason = port.error() == CSerialPort::NoError
                       ? QStringLiteral("设备不支持这个%1").arg(QString::fromUtf8(step.pszItem))
                       : port.errorString();
        port.clearError();
        return false;
    }
    return true;
#endif
}

CLineErrors ReadLineErrors(const CSerialPort& port) {
#ifdef PIXLANE_OWN_SERIAL_PORT
    return port.lineErrors();
#else
    CLineErrors errors;
    serial_icounter_struct counts{};
    if (!port.isOpen() || ioctl(port.handle(), TIOCGICOUNT, &counts) != 0) return errors;
    errors.bCounted = true;
    errors.nOverrun = counts.overrun;
    errors.nBufferOverrun = counts.buf_overrun;
    errors.nFraming = counts.frame;
    errors.nParity = counts.parity;
    errors.nBreak = counts.brk;
    return errors;
#endif
}

CModemLines ReadModemLines(const CSerialPort& port) {
    CModemLines lines;
    if (!port.isOpen()) return lines;
#ifdef PIXLANE_OWN_SERIAL_PORT
    DWORD dwStatus = 0;
    if (!port.modemStatus(&dwStatus)) return lines;
    lines.bDtr = port.isDataTerminalReady();
    lines.bRts = port.isRequestToSend();
    lines.bCts = (dwStatus & MS_CTS_ON) != 0;
    lines.bDsr = (dwStatus & MS_DSR_ON) != 0;
    lines.bRi = (dwStatus & MS_RING_ON) != 0;
    lines.bDcd = (dwStatus & MS_RLSD_ON) != 0;
#else
    int nBits = 0;
    if (ioctl(port.handle(), TIOCMGET, &nBits) != 0) return lines;
    lines.bDtr = (nBits & TIOCM_DTR) != 0;
    lines.bRts = (nBits & TIOCM_RTS) != 0;
    lines.bCts = (nBits & TIOCM_CTS) != 0;
    lines.bDsr = (nBits & TIOCM_DSR) != 0;
    lines.bDcd = (nBits & TIOCM_CAR) != 0;
    lines.bRi = (nBits & TIOCM_RNG) != 0;
#endif
    lines.bRead = true;
    return lines;
}
