// CWinSerialPort: a Windows COM port with the part of QSerialPort's interface CMSComm uses. A
// thread of its own moves the bytes, so nothing waits on the window's event loop.
#pragma once

#include <windows.h>

#include <QIODevice>
#include <QString>
#include <functional>
#include <memory>

#include "serial/LineErrors.h"
#include "serial/WinPortRules.h"

// The types (DataBits, SLine, SerialPortError, ...) and the choices that need no Windows are
// CWinPortRules'.
class CWinSerialPort : public QIODevice, public CWinPortRules {
    Q_OBJECT
public:
    Q_DECLARE_FLAGS(Directions, Direction)

    // How the received bytes were taken from the driver: woken by the driver (the event path)
    // or by looking at its queue every few milliseconds (the fallback for drivers that cannot
    // wait).
    struct SPathCounts {
        qint64 nEventWaits = 0;  // waits the driver ended with an event
        qint64 nEventBytes = 0;  // bytes read after such a wake
        qint64 nPolls = 0;       // looks at the queue on the fallback's timer
        qint64 nPollBytes = 0;   // bytes read by them
        bool bPolling = false;   // the port has fallen back to polling
    };

    explicit CWinSerialPort(QObject* pParent = nullptr);
    ~CWinSerialPort() override;

    void setPortName(const QString& strName) { m_strPortName = strName; }
    QString portName() const { return m_strPortName; }

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    // Each setter keeps the old value when the driver refuses the new one.
    bool setBaudRate(qint32 nBaudRate);
    bool setDataBits(DataBits dataBits);
    bool setParity(Parity parity);
    bool setStopBits(StopBits stopBits);
    bool setFlowControl(FlowControl flowControl);
    // All of it in one device state: no refused combination on the way from one to the other.
    // On a closed port it is kept for the open, which applies this line and no other.
    bool setLine(const SLine& line);
    const SLine& line() const { return m_line; }
    // DTR and RTS as QSerialPort sets them: applied at once on an open port, otherwise kept
    // for the next open's first device state. RTS is the driver's under hardware flow control.
    bool setDataTerminalReady(bool bSet);
    bool isDataTerminalReady() const { return m_bDtr; }
    bool setRequestToSend(bool bSet);
    bool isRequestToSend() const { return m_bRts; }
    // The driver's CTS, DSR, RING and RLSD bits (GetCommModemStatus); false on a closed port or
    // when the driver refuses.
    bool modemStatus(DWORD* pdwStatus) const;

    bool clear(Directions directions = AllDirections);
    SerialPortError error() const { return m_error; }
    void clearError() { SetError(NoError, QString()); }

    // As QSerialPort's: at most this many received bytes are held (0: the port's own bound);
    // the rest waits in the driver's queue, which drops what does not fit.
    void setReadBufferSize(qint64 nSize);
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    bool waitForReadyRead(int nMsecs) override;
    bool waitForBytesWritten(int nMsecs) override;

    // Bytes the driver still holds for the line beyond those bytesToWrite() counts (which
    // include the write in flight), -1 when it cannot tell: the two add up to what is not out.
    qint64 systemOutputQueue() const;
    // The driver's error reports since the port opened (each kind once per report).
    CLineErrors lineErrors() const;
    SPathCounts pathCounts() const;

signals:
    void errorOccurred(CWinSerialPort::SerialPortError error);

protected:
    qint64 readData(char* pData, qint64 nMax) override;
    qint64 writeData(const char* pData, qint64 nSize) override;

private:
    struct SIo;
    friend struct SIo;

    bool ApplyLine(HANDLE hPort, const SLine& line);
    void SetError(SerialPortError error, const QString& strText);
    // The system's last error as the port's, by the one map (CWinPortRules::ErrorKind).
    void SetSystemError(EAction action, DWORD dwCode, bool bOwnHandleLingers = false);
    // On the owning thread: hands over what the I/O thread did since the last call (readyRead,
    // bytesWritten, a fault). True when bytes arrived.
    bool Deliver();
    // Waits on the I/O thread's activity until done() holds, a fault, or nMsecs ran out.
    bool WaitForActivity(int nMsecs, const std::function<bool()>& done);
    void WriteTrace();

    QString m_strPortName;
    SLine m_line;
    bool m_bDtr = true;
    bool m_bRts = true;
    qint64 m_nReadBufferMax = 0;
    SerialPortError m_error = NoError;

    std::shared_ptr<SIo> m_pIo;  // shared with the I/O thread, which may outlive a hung close
    HANDLE m_hThread = nullptr;
    qint64 m_nWrittenSeen = 0;  // bytes written that bytesWritten has reported
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CWinSerialPort::Directions)
